// The stream helpers and the Python methods shared by every stream type.
//
// The methods call the type's read/write/ioctl through its protocol record and
// turn the errno results into Python results: try-again gives a partial result
// or None, any other errno raises OSError(errno). Results are str for text
// streams and bytes otherwise.
#include "py/stream.h"

#include <cstring>

#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/vstr.h"

// The step by which read() with no size grows its buffer.
constexpr size_t READ_ALL_CHUNK = 256;

// ---- Finding the protocol --------------------------------------------------------------

const tav_stream_p_t *tav_get_stream(tav_const_obj_t o) {
    return (const tav_stream_p_t *)tav_proto_get(TAV_QSTR_NULL, o);
}

const tav_stream_p_t *tav_get_stream_raise(tav_obj_t o, tav_uint_t flags) {
    const tav_stream_p_t *s = tav_get_stream(o);
    if (s == nullptr || ((flags & TAV_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & TAV_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & TAV_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        tav_raise_OSError_msg(TAV_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// ---- Native helpers ------------------------------------------------------------------------

tav_uint_t tav_stream_rw(tav_obj_t o, void *buf_in, tav_uint_t size, int *errcode, int flags) {
    bool write = (flags & TAV_STREAM_RW_WRITE) != 0;
    const tav_stream_p_t *s = tav_get_stream_raise(o, write ? TAV_STREAM_OP_WRITE : TAV_STREAM_OP_READ);
    byte *buf = (byte *)buf_in;
    tav_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        tav_uint_t n = write ? s->write(o, buf, size, errcode) : s->read(o, buf, size, errcode);
        if (n == TAV_STREAM_ERROR) {
            if (*errcode == TAV_EAGAIN && done > 0) {
                *errcode = 0;  // a partial transfer is a success
            }
            return done;
        }
        *errcode = 0;
        if (n == 0) {
            return done;  // end of stream
        }
        // A stream never reports more than it was offered.
        n = n < size ? n : size;
        buf += n;
        size -= n;
        done += n;
        if (flags & TAV_STREAM_RW_ONCE) {
            return done;
        }
    }
    return done;
}

tav_obj_t tav_stream_write(tav_obj_t o, const void *buf, size_t len, int flags) {
    int errcode;
    tav_uint_t n = tav_stream_rw(o, (void *)buf, (tav_uint_t)len, &errcode, flags | TAV_STREAM_RW_WRITE);
    if (errcode == TAV_EAGAIN) {
        return tav_const_none;
    }
    if (errcode != 0) {
        tav_raise_OSError(errcode);
    }
    return tav_obj_new_int_from_uint(n);
}

void tav_stream_write_adaptor(void *o, const char *buf, size_t len) {
    tav_stream_write(TAV_OBJ_FROM_PTR(o), buf, len, TAV_STREAM_RW_WRITE);
}

tav_uint_t tav_stream_seek(tav_obj_t o, tav_off_t offset, int whence, int *errcode) {
    const tav_stream_p_t *s = tav_get_stream_raise(o, TAV_STREAM_OP_IOCTL);
    tav_stream_seek_t seek = {offset, whence};
    if (s->ioctl(o, TAV_STREAM_SEEK, (uintptr_t)&seek, errcode) == TAV_STREAM_ERROR) {
        return TAV_STREAM_ERROR;
    }
    return (tav_uint_t)seek.offset;
}

static tav_obj_t stream_ioctl_none(tav_obj_t o, tav_uint_t request) {
    const tav_stream_p_t *s = tav_get_stream_raise(o, TAV_STREAM_OP_IOCTL);
    int errcode;
    if (s->ioctl(o, request, 0, &errcode) == TAV_STREAM_ERROR) {
        tav_raise_OSError(errcode);
    }
    return tav_const_none;
}

tav_obj_t tav_stream_flush(tav_obj_t o) { return stream_ioctl_none(o, TAV_STREAM_FLUSH); }

tav_obj_t tav_stream_close(tav_obj_t o) { return stream_ioctl_none(o, TAV_STREAM_CLOSE); }

// ---- Results ------------------------------------------------------------------------------

// The builder's bytes as the result of a read: a str (checked as UTF-8) for a
// text stream, else bytes that take over the builder's buffer.
static tav_obj_t result_from_vstr(const tav_stream_p_t *s, vstr_t *vstr) {
    if (s->is_text || vstr->len == 0) {
        tav_obj_t r = s->is_text ? tav_obj_new_str(vstr->buf, vstr->len) : tav_obj_new_bytes(nullptr, 0);
        vstr_clear(vstr);
        return r;
    }
    vstr_null_terminated_str(vstr);
    return tav_obj_new_str_from_buf(&tav_type_bytes, (byte *)vstr->buf, vstr->len);
}

// The bytes of the UTF-8 character that starts with lead; 5 for a byte that
// cannot start one, so that broken text still ends the count.
static size_t utf8_lead_len(byte lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xe0) == 0xc0) {
        return 2;
    }
    if ((lead & 0xf0) == 0xe0) {
        return 3;
    }
    if ((lead & 0xf8) == 0xf0) {
        return 4;
    }
    return 5;
}

// ---- read -------------------------------------------------------------------------------

// Everything up to the end of the stream.
static tav_obj_t stream_read_all(tav_obj_t self, const tav_stream_p_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, READ_ALL_CHUNK);
    size_t room = READ_ALL_CHUNK;
    for (;;) {
        int errcode;
        tav_uint_t n = s->read(self, vstr.buf + vstr.len, (tav_uint_t)room, &errcode);
        if (n == TAV_STREAM_ERROR) {
            if (errcode != TAV_EAGAIN) {
                tav_raise_OSError(errcode);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return tav_const_none;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        n = n < room ? n : (tav_uint_t)room;
        vstr.len += n;
        room -= n;
        if (room == 0) {
            vstr_extend(&vstr, READ_ALL_CHUNK);
            room = READ_ALL_CHUNK;
        }
    }
    return result_from_vstr(s, &vstr);
}

// n characters of a text stream: reads n bytes, then as many more as the
// characters still missing and the rest of a character cut at the end need.
static tav_obj_t stream_read_text(tav_obj_t self, const tav_stream_p_t *s, size_t n_chars) {
    vstr_t vstr;
    vstr_init(&vstr, n_chars);
    size_t more = n_chars;
    while (more > 0) {
        char *p = vstr_add_len(&vstr, more);
        int errcode;
        tav_uint_t got = tav_stream_rw(self, p, (tav_uint_t)more, &errcode, TAV_STREAM_RW_READ);
        if (errcode != 0) {
            if (errcode != TAV_EAGAIN) {
                tav_raise_OSError(errcode);
            }
            vstr.len -= more;
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return tav_const_none;
            }
            break;
        }
        if (got < more) {
            vstr.len -= more - got;  // the end of the stream
            break;
        }
        const byte *text = (const byte *)vstr.buf;
        size_t pos = 0;
        size_t chars = 0;
        while (pos < vstr.len) {
            pos += utf8_lead_len(text[pos]);
            chars++;
        }
        // pos - len: the bytes still missing from a character cut at the end.
        more = (chars < n_chars ? n_chars - chars : 0) + (pos - vstr.len);
    }
    return result_from_vstr(s, &vstr);
}

// n bytes of a binary stream, or fewer at its end.
static tav_obj_t stream_read_bytes(tav_obj_t self, const tav_stream_p_t *s, size_t n) {
    vstr_t vstr;
    vstr_init_len(&vstr, n);
    int errcode;
    tav_uint_t got = tav_stream_rw(self, vstr.buf, (tav_uint_t)n, &errcode, TAV_STREAM_RW_READ);
    if (errcode == TAV_EAGAIN) {
        vstr_clear(&vstr);
        return tav_const_none;
    }
    if (errcode != 0) {
        tav_raise_OSError(errcode);
    }
    vstr.len = got;
    return result_from_vstr(s, &vstr);
}

static tav_obj_t stream_read(size_t n_args, const tav_obj_t *args) {
    const tav_stream_p_t *s = tav_get_stream_raise(args[0], TAV_STREAM_OP_READ);
    tav_int_t n = -1;
    if (n_args > 1 && args[1] != tav_const_none) {
        n = tav_obj_get_int(args[1]);
    }
    if (n < 0) {
        return stream_read_all(args[0], s);
    }
    return s->is_text ? stream_read_text(args[0], s, (size_t)n) : stream_read_bytes(args[0], s, (size_t)n);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_stream_read_obj, 1, 2, stream_read);

// readinto(buf[, nbytes]): into a writable buffer; the count, or None if nothing was there.
static tav_obj_t stream_readinto(size_t n_args, const tav_obj_t *args) {
    tav_get_stream_raise(args[0], TAV_STREAM_OP_READ);
    tav_buffer_info_t info;
    tav_get_buffer_raise(args[1], &info, TAV_BUFFER_WRITE);
    size_t len = info.len;
    if (n_args > 2) {
        tav_int_t limit = tav_obj_get_int(args[2]);
        limit = limit < 0 ? 0 : limit;
        len = (size_t)limit < len ? (size_t)limit : len;
    }
    int errcode;
    tav_uint_t got = tav_stream_rw(args[0], info.buf, (tav_uint_t)len, &errcode, TAV_STREAM_RW_READ);
    if (errcode == TAV_EAGAIN) {
        return tav_const_none;
    }
    if (errcode != 0) {
        tav_raise_OSError(errcode);
    }
    return tav_obj_new_int_from_uint(got);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_stream_readinto_obj, 2, 3, stream_readinto);

// ---- Lines ----------------------------------------------------------------------------------

// One line, its newline kept, read a byte at a time; at most max_len bytes when
// max_len is not negative. None when the stream has nothing now.
static tav_obj_t stream_readline(tav_obj_t self, tav_int_t max_len) {
    const tav_stream_p_t *s = tav_get_stream_raise(self, TAV_STREAM_OP_READ);
    vstr_t vstr;
    vstr_init(&vstr, max_len >= 0 ? (size_t)max_len : 16);
    while (max_len < 0 || vstr.len < (size_t)max_len) {
        char *p = vstr_add_len(&vstr, 1);
        int errcode;
        tav_uint_t n = s->read(self, p, 1, &errcode);
        if (n == TAV_STREAM_ERROR) {
            vstr.len--;
            if (errcode != TAV_EAGAIN) {
                tav_raise_OSError(errcode);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return tav_const_none;
            }
            break;
        }
        if (n == 0) {
            vstr.len--;
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return result_from_vstr(s, &vstr);
}

static tav_obj_t stream_readline_method(size_t n_args, const tav_obj_t *args) {
    tav_int_t max_len = -1;
    if (n_args > 1 && args[1] != tav_const_none) {
        max_len = tav_obj_get_int(args[1]);
    }
    return stream_readline(args[0], max_len);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_stream_unbuffered_readline_obj, 1, 2, stream_readline_method);

// Whether a readline result ends the lines: None (nothing now) or an empty line.
static bool line_is_end(tav_obj_t line) {
    return line == tav_const_none || tav_obj_len(line) == TAV_OBJ_NEW_SMALL_INT(0);
}

static tav_obj_t stream_readlines(tav_obj_t self) {
    tav_obj_t lines = tav_obj_new_list(0, nullptr);
    for (;;) {
        tav_obj_t line = stream_readline(self, -1);
        if (line_is_end(line)) {
            return lines;
        }
        tav_obj_list_append(lines, line);
    }
}
TAV_DEFINE_CONST_FUN_OBJ_1(tav_stream_unbuffered_readlines_obj, stream_readlines);

tav_obj_t tav_stream_unbuffered_iter(tav_obj_t o) {
    tav_obj_t line = stream_readline(o, -1);
    return line_is_end(line) ? TAV_OBJ_STOP_ITERATION : line;
}

// ---- write, seek and the rest ----------------------------------------------------------------

// Clamps a count argument into 0 .. max.
static size_t clamp_count(tav_obj_t arg, size_t max) {
    tav_int_t v = tav_obj_get_int(arg);
    if (v < 0) {
        return 0;
    }
    return (size_t)v < max ? (size_t)v : max;
}

// write(buf), write(buf, n), write(buf, off, n).
static tav_obj_t stream_write_method(size_t n_args, const tav_obj_t *args) {
    tav_get_stream_raise(args[0], TAV_STREAM_OP_WRITE);
    tav_buffer_info_t info;
    tav_get_buffer_raise(args[1], &info, TAV_BUFFER_READ);
    size_t off = 0;
    size_t len = info.len;
    if (n_args == 3) {
        len = clamp_count(args[2], len);
    } else if (n_args == 4) {
        off = clamp_count(args[2], len);
        len = clamp_count(args[3], len - off);
    }
    return tav_stream_write(args[0], (const byte *)info.buf + off, len, TAV_STREAM_RW_WRITE);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_stream_write_obj, 2, 4, stream_write_method);

static tav_obj_t stream_seek_to(tav_obj_t self, tav_int_t offset, int whence) {
    if (whence == 0 && offset < 0) {
        tav_raise_OSError(TAV_EINVAL);
    }
    int errcode;
    tav_uint_t pos = tav_stream_seek(self, offset, whence, &errcode);
    if (pos == TAV_STREAM_ERROR) {
        tav_raise_OSError(errcode);
    }
    return tav_obj_new_int_from_uint(pos);
}

// seek(offset[, whence]): the new position.
static tav_obj_t stream_seek_method(size_t n_args, const tav_obj_t *args) {
    tav_int_t offset = tav_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)tav_obj_get_int(args[2]) : 0;
    return stream_seek_to(args[0], offset, whence);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_stream_seek_obj, 2, 3, stream_seek_method);

static tav_obj_t stream_tell(tav_obj_t self) { return stream_seek_to(self, 0, 1); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_stream_tell_obj, stream_tell);

TAV_DEFINE_CONST_FUN_OBJ_1(tav_stream_flush_obj, tav_stream_flush);
TAV_DEFINE_CONST_FUN_OBJ_1(tav_stream_close_obj, tav_stream_close);
TAV_DEFINE_CONST_FUN_OBJ_1(tav_stream___enter___obj, tav_identity);

static tav_obj_t stream___exit__(size_t, const tav_obj_t *args) { return tav_stream_close(args[0]); }
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_stream___exit___obj, 4, 4, stream___exit__);
