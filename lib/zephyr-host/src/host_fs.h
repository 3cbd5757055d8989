// A filesystem over one host directory: what `velmora run` mounts at "/".
//
// A HostFs object answers the filesystem methods of the virtual filesystem
// (extmod/vfs.h) with POSIX calls on the files below its root directory, and
// its files are the board's file types, FileIO (binary) and TextIOWrapper
// (text), over host file descriptors. It keeps its own current directory for
// the relative paths it is given.
//
// Every path it is given, absolute or relative, is resolved by the filesystem
// itself: empty and "." components are dropped and ".." steps back one
// component but never above the root, so no path names anything outside the
// root directory (symbolic links inside the root are followed as the host
// follows them).
#pragma once

#include "py/obj.h"

extern const tav_obj_type_t host_fs_type;
extern const tav_obj_type_t host_fileio_type;  // FileIO
extern const tav_obj_type_t host_textio_type;  // TextIOWrapper

// A new filesystem over the host directory root, which must exist (OSError
// with the host's errno otherwise). Its current directory is "/".
tav_obj_t host_fs_new(const char *root);
