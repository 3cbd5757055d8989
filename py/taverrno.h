// The errno numbers that firmware code reports (OSError arguments and stream
// error codes). The errno module exposes the same numbers to Python.
#pragma once

enum : int {
    TAV_EPERM = 1,
    TAV_ENOENT = 2,
    TAV_EIO = 5,
    TAV_EBADF = 9,
    TAV_EAGAIN = 11,
    TAV_ENOMEM = 12,
    TAV_EACCES = 13,
    TAV_EEXIST = 17,
    TAV_ENODEV = 19,
    TAV_EISDIR = 21,
    TAV_EINVAL = 22,
    TAV_EFBIG = 27,
    TAV_ENOSPC = 28,
    TAV_EROFS = 30,
    TAV_EOPNOTSUPP = 95,
    TAV_ENOBUFS = 105,
    TAV_ETIMEDOUT = 116,
};
