// The stream protocol and the file methods every stream type shares.
//
// A stream is an object whose type's protocol slot points to a tav_stream_p_t:
// three functions (read, write, ioctl) that move bytes and report failures as
// an errno, never by raising for an ordinary I/O condition. The Python methods
// (read, readline, write, seek, ...) are written once here over that record,
// so a new stream type supplies the three functions and lists the shared method
// objects in its locals dict.
//
// errno TAV_EAGAIN ("try again") means that no data is available now. It is not
// an error: the methods turn it into a partial result, or None when nothing at
// all was transferred.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/objfun.h"
#include "py/taverrno.h"

// The value read, write and ioctl return on failure, with the errno in *errcode.
constexpr tav_uint_t TAV_STREAM_ERROR = (tav_uint_t)-1;

struct tav_stream_p_t {
    uint16_t name;  // the null qstr: what marks a protocol record as a stream
    // Up to size bytes into buf: the count, 0 at the end of the stream, or TAV_STREAM_ERROR.
    tav_uint_t (*read)(tav_obj_t obj, void *buf, tav_uint_t size, int *errcode);
    // Up to size bytes from buf: the count, or TAV_STREAM_ERROR.
    tav_uint_t (*write)(tav_obj_t obj, const void *buf, tav_uint_t size, int *errcode);
    // A request of the list below: its result, or TAV_STREAM_ERROR.
    tav_uint_t (*ioctl)(tav_obj_t obj, tav_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;  // read results are str rather than bytes
    // Variations of serial ports, not used by the shared methods.
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// Operations named by tav_get_stream_raise.
enum : tav_uint_t {
    TAV_STREAM_OP_READ = 1,
    TAV_STREAM_OP_WRITE = 2,
    TAV_STREAM_OP_IOCTL = 4,
};

// Ioctl requests.
enum : tav_uint_t {
    TAV_STREAM_FLUSH = 1,
    TAV_STREAM_SEEK = 2,  // arg: a tav_stream_seek_t, in which the new position is returned
    TAV_STREAM_CLOSE = 4,
    TAV_STREAM_GET_BUFFER_SIZE = 11,  // the stream's preferred read size in bytes
};

struct tav_stream_seek_t {
    tav_off_t offset;  // in: relative to whence; out: the new position from the start
    int whence;        // 0 from the start, 1 from the current position, 2 from the end
};

// Flags of the read/write loop.
enum : int {
    TAV_STREAM_RW_READ = 0,
    TAV_STREAM_RW_ONCE = 1,   // return after the first transfer of any bytes
    TAV_STREAM_RW_WRITE = 2,  // use the write function
};

// ---- Native helpers ----------------------------------------------------------------

// The stream record of o's type, or nullptr when o is not a stream.
const tav_stream_p_t *tav_get_stream(tav_const_obj_t o);
// The same, raising OSError "stream operation not supported" when o is not a
// stream or its record lacks an operation named in flags (TAV_STREAM_OP_*).
const tav_stream_p_t *tav_get_stream_raise(tav_obj_t o, tav_uint_t flags);

// Reads (or, with TAV_STREAM_RW_WRITE, writes) up to size bytes, calling the
// stream again for the remainder until all is done, the stream ends, or it fails.
// *errcode is 0 unless it failed; try-again after some bytes counts as success.
// Returns the bytes transferred.
tav_uint_t tav_stream_rw(tav_obj_t o, void *buf, tav_uint_t size, int *errcode, int flags);

// Writes len bytes: their count as an integer, or None when the stream said
// try-again before taking any. Other errors raise OSError(errno).
tav_obj_t tav_stream_write(tav_obj_t o, const void *buf, size_t len, int flags);
// The print_strn of a print sink whose data is a stream: try-again drops the text.
void tav_stream_write_adaptor(void *o, const char *buf, size_t len);

// The new position after a seek, or TAV_STREAM_ERROR with *errcode.
tav_uint_t tav_stream_seek(tav_obj_t o, tav_off_t offset, int whence, int *errcode);
// The flush and close requests; a failure raises OSError(errno).
tav_obj_t tav_stream_flush(tav_obj_t o);
tav_obj_t tav_stream_close(tav_obj_t o);

// The iternext of stream types (TAV_TYPE_FLAG_ITER_STREAM): the next line, and
// the end of iteration at the first empty one.
tav_obj_t tav_stream_unbuffered_iter(tav_obj_t o);

// ---- The shared Python methods -------------------------------------------------------

TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_stream_read_obj);                  // read([n])
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_stream_readinto_obj);              // readinto(buf[, nbytes])
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_stream_unbuffered_readline_obj);   // readline([size])
TAV_DECLARE_CONST_FUN_OBJ_1(tav_stream_unbuffered_readlines_obj);    // readlines()
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_stream_write_obj);                 // write(buf[, n]), write(buf, off, n)
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_stream_seek_obj);                  // seek(offset[, whence])
TAV_DECLARE_CONST_FUN_OBJ_1(tav_stream_tell_obj);                    // tell()
TAV_DECLARE_CONST_FUN_OBJ_1(tav_stream_flush_obj);                   // flush()
TAV_DECLARE_CONST_FUN_OBJ_1(tav_stream_close_obj);                   // close()
TAV_DECLARE_CONST_FUN_OBJ_1(tav_stream___enter___obj);               // __enter__(): self
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_stream___exit___obj);              // __exit__(a, b, c): close
