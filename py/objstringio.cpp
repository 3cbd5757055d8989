// io.StringIO and io.BytesIO: streams over a string builder in memory.
//
// They implement the three stream functions and take every Python method from
// the shared stream methods, adding only getvalue(). The functions may be
// called with an instance of a user subclass (its class inherits the protocol
// record), so each one first finds the native record.
#include "py/objstringio.h"

#include <cstring>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// The builder size of a stream made with no initial contents.
constexpr size_t STRINGIO_DEFAULT_ALLOC = 16;

// The native record of a StringIO or BytesIO, or of the native base of an
// instance of a user subclass of either.
static tav_obj_stringio_t *stringio_native(tav_obj_t o) {
    tav_obj_t native = tav_obj_cast_to_native_base(o, &tav_type_stringio);
    if (native == TAV_OBJ_NULL) {
        native = tav_obj_cast_to_native_base(o, &tav_type_bytesio);
    }
    if (native == TAV_OBJ_NULL) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)TAV_QSTR_self,
                                 (qstr)TAV_QSTR_StringIO, tav_obj_get_type_qstr(o));
    }
    return (tav_obj_stringio_t *)TAV_OBJ_TO_PTR(native);
}

static tav_obj_stringio_t *stringio_open(tav_obj_t o) {
    tav_obj_stringio_t *self = stringio_native(o);
    if (self->vstr == nullptr) {
        tav_raise_ValueError(TAV_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

// ---- The stream functions --------------------------------------------------------------

static tav_uint_t stringio_read(tav_obj_t o, void *buf, tav_uint_t size, int *) {
    tav_obj_stringio_t *self = stringio_open(o);
    vstr_t *v = self->vstr;
    if (self->pos >= v->len) {
        return 0;
    }
    size_t remaining = v->len - self->pos;
    size_t n = size < remaining ? size : remaining;
    memmove(buf, v->buf + self->pos, n);
    self->pos += n;
    return (tav_uint_t)n;
}

// Gives a borrowed buffer its own memory before the first change.
static void stringio_copy_on_write(tav_obj_stringio_t *self) {
    if (self->ref_obj == TAV_OBJ_NULL) {
        return;
    }
    vstr_t *v = self->vstr;
    size_t alloc = v->alloc > 0 ? v->alloc : 1;
    char *p = m_new(char, alloc);
    memcpy(p, v->buf, v->len);
    v->buf = p;
    v->alloc = alloc;
    v->fixed_buf = false;
    self->ref_obj = TAV_OBJ_NULL;
}

static tav_uint_t stringio_write(tav_obj_t o, const void *buf, tav_uint_t size, int *errcode) {
    tav_obj_stringio_t *self = stringio_open(o);
    size_t end;
    if (__builtin_add_overflow(self->pos, (size_t)size, &end)) {
        *errcode = TAV_EFBIG;
        return TAV_STREAM_ERROR;
    }
    stringio_copy_on_write(self);
    vstr_t *v = self->vstr;
    if (end > v->len) {
        vstr_ensure_extra(v, end - v->len);
    }
    if (self->pos > v->len) {
        memset(v->buf + v->len, 0, self->pos - v->len);  // writing past the end leaves zeros
    }
    memmove(v->buf + self->pos, buf, size);
    self->pos = end;
    if (end > v->len) {
        v->len = end;
    }
    return size;
}

static tav_uint_t stringio_seek(tav_obj_stringio_t *self, tav_stream_seek_t *seek, int *errcode) {
    int64_t ref;
    switch (seek->whence) {
        case 0:
            ref = 0;
            break;
        case 1:
            ref = (int64_t)self->pos;
            break;
        case 2:
            ref = (int64_t)self->vstr->len;
            break;
        default:
            *errcode = TAV_EINVAL;
            return TAV_STREAM_ERROR;
    }
    int64_t pos = ref + seek->offset;
    if (seek->offset < 0 && seek->whence == 0) {
        *errcode = TAV_EINVAL;
        return TAV_STREAM_ERROR;
    }
    if (pos < 0) {
        pos = 0;  // relative seeks stop at the start
    }
    if (pos > INT32_MAX) {
        *errcode = TAV_EINVAL;  // a position the record cannot report
        return TAV_STREAM_ERROR;
    }
    self->pos = (size_t)pos;
    seek->offset = (tav_off_t)pos;
    return 0;
}

static tav_uint_t stringio_ioctl(tav_obj_t o, tav_uint_t request, uintptr_t arg, int *errcode) {
    switch (request) {
        case TAV_STREAM_SEEK:
            return stringio_seek(stringio_open(o), (tav_stream_seek_t *)arg, errcode);
        case TAV_STREAM_FLUSH:
            return 0;
        case TAV_STREAM_CLOSE: {
            tav_obj_stringio_t *self = stringio_native(o);
            // Nothing else holds the builder: getvalue and read copy out of it.
            vstr_free(self->vstr);
            self->vstr = nullptr;
            self->ref_obj = TAV_OBJ_NULL;
            return 0;
        }
        default:
            *errcode = TAV_EINVAL;
            return TAV_STREAM_ERROR;
    }
}

static const tav_stream_p_t stringio_stream_p = {
    .name = TAV_QSTR_NULL,
    .read = stringio_read,
    .write = stringio_write,
    .ioctl = stringio_ioctl,
    .is_text = 1,
};

static const tav_stream_p_t bytesio_stream_p = {
    .name = TAV_QSTR_NULL,
    .read = stringio_read,
    .write = stringio_write,
    .ioctl = stringio_ioctl,
    .is_text = 0,
};

// ---- Construction, printing, getvalue ------------------------------------------------------

// StringIO([initial]) and BytesIO([initial]): empty, pre-sized by an integer,
// borrowing an immutable str or bytes, or copying any other buffer.
static tav_obj_t stringio_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 0, 1, false);
    tav_obj_stringio_t *o = tav_obj_malloc(tav_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = TAV_OBJ_NULL;
    if (n_args == 0) {
        o->vstr = vstr_new(STRINGIO_DEFAULT_ALLOC);
        return TAV_OBJ_FROM_PTR(o);
    }
    tav_obj_t init = args[0];
    if (tav_obj_is_int(init)) {
        tav_int_t n = tav_arg_validate_int_min(tav_obj_get_int(init), 0, TAV_QSTR_size);
        o->vstr = vstr_new((size_t)n);
    } else if (tav_obj_is_str_or_bytes(init)) {
        size_t len;
        const char *data = tav_obj_str_get_data(init, &len);
        vstr_t *v = m_new_obj(vstr_t);
        vstr_init_fixed_buf(v, len, (char *)data);
        v->len = len;
        o->vstr = v;
        o->ref_obj = init;
    } else {
        tav_buffer_info_t info;
        tav_get_buffer_raise(init, &info, TAV_BUFFER_READ);
        vstr_t *v = vstr_new(info.len);
        if (info.len > 0) {
            memcpy(v->buf, info.buf, info.len);
        }
        v->len = info.len;
        o->vstr = v;
    }
    return TAV_OBJ_FROM_PTR(o);
}

static void stringio_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t) {
    tav_printf(print, "<io.%q 0x%x>", tav_obj_get_type_qstr(self_in), (unsigned int)(uintptr_t)self_in);
}

// getvalue(): the whole contents, whatever the position.
static tav_obj_t stringio_getvalue(tav_obj_t self_in) {
    tav_obj_stringio_t *self = stringio_open(self_in);
    vstr_t *v = self->vstr;
    if (self->base.type == &tav_type_stringio) {
        return tav_obj_new_str(v->buf, v->len);
    }
    return tav_obj_new_bytes((const byte *)v->buf, v->len);
}
static TAV_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static const tav_rom_map_elem_t stringio_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_read), TAV_ROM_PTR(&tav_stream_read_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readinto), TAV_ROM_PTR(&tav_stream_readinto_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readline), TAV_ROM_PTR(&tav_stream_unbuffered_readline_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readlines), TAV_ROM_PTR(&tav_stream_unbuffered_readlines_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_write), TAV_ROM_PTR(&tav_stream_write_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_seek), TAV_ROM_PTR(&tav_stream_seek_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_tell), TAV_ROM_PTR(&tav_stream_tell_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_flush), TAV_ROM_PTR(&tav_stream_flush_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_close), TAV_ROM_PTR(&tav_stream_close_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_getvalue), TAV_ROM_PTR(&stringio_getvalue_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___enter__), TAV_ROM_PTR(&tav_stream___enter___obj)},
    {TAV_ROM_QSTR(TAV_QSTR___exit__), TAV_ROM_PTR(&tav_stream___exit___obj)},
};
static TAV_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_stringio, TAV_QSTR_StringIO, TAV_TYPE_FLAG_ITER_STREAM, make_new,
                          stringio_make_new, print, stringio_print, iter, tav_stream_unbuffered_iter, protocol,
                          &stringio_stream_p, locals_dict, &stringio_locals_dict);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_bytesio, TAV_QSTR_BytesIO, TAV_TYPE_FLAG_ITER_STREAM, make_new,
                          stringio_make_new, print, stringio_print, iter, tav_stream_unbuffered_iter, protocol,
                          &bytesio_stream_p, locals_dict, &stringio_locals_dict);
