// The struct module: packing values into bytes by a format string.
//
// A format is an optional layout character ('@' native and the default, '<',
// '>', '!', and '=' which no item accepts) followed by items: an optional
// decimal count and a code. A count before 's' is the length of one byte-string
// item; before any other code it repeats the code. 'x' items are pad bytes.
#include <cstring>

#include "py/binary.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

namespace {

// A parsed format: its layout and the items still to walk.
struct fmt_t {
    char layout;
    const char *p;
    const char *end;
};

struct fmt_item_t {
    size_t count;
    char code;
};

// What a whole format needs.
struct fmt_size_t {
    size_t size;     // bytes
    size_t n_items;  // values packed or unpacked
};

}  // namespace

[[noreturn]] static void size_overflow() {
    tav_raise_OverflowError_varg(TAV_ERROR_TEXT("small int overflow"));
}

static fmt_t fmt_open(tav_obj_t fmt_in) {
    if (!tav_obj_is_str_or_bytes(fmt_in)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                 tav_obj_get_type_qstr(fmt_in), (qstr)TAV_QSTR_str);
    }
    size_t len;
    const char *p = tav_obj_str_get_data(fmt_in, &len);
    fmt_t f = {'@', p, p + len};
    if (len > 0 && (*p == '@' || *p == '<' || *p == '>' || *p == '!' || *p == '=')) {
        f.layout = *p == '!' ? '>' : *p;
        f.p++;
    }
    return f;
}

// The next item, false at the end of the format. A count with no code after it
// is a bad typecode, as is the byte-array code, which struct does not know.
static bool fmt_next(fmt_t *f, fmt_item_t *item) {
    if (f->p == f->end) {
        return false;
    }
    bool have_count = false;
    size_t count = 0;
    while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
        if (__builtin_mul_overflow(count, (size_t)10, &count) ||
            __builtin_add_overflow(count, (size_t)(*f->p - '0'), &count)) {
            size_overflow();
        }
        have_count = true;
        f->p++;
    }
    if (f->p == f->end || *f->p == TAV_BYTEARRAY_TYPECODE) {
        tav_raise_ValueError(TAV_ERROR_TEXT("bad typecode"));
    }
    item->count = have_count ? count : 1;
    item->code = *f->p++;
    return true;
}

// Size and alignment of one element of the item's code ('s' is a byte string).
static size_t item_elem_size(const fmt_t *f, char code, size_t *align) {
    if (code == 's') {
        if (f->layout == '=') {
            tav_raise_ValueError(TAV_ERROR_TEXT("bad typecode"));
        }
        *align = 1;
        return 1;
    }
    return tav_binary_get_size(f->layout, code, align);
}

static fmt_size_t fmt_measure(tav_obj_t fmt_in) {
    fmt_t f = fmt_open(fmt_in);
    fmt_size_t total = {0, 0};
    fmt_item_t item;
    while (fmt_next(&f, &item)) {
        size_t align;
        size_t elem = item_elem_size(&f, item.code, &align);
        size_t bytes;
        size_t start = tav_align_up(total.size, align);
        if (start < total.size || __builtin_mul_overflow(item.count, elem, &bytes) ||
            __builtin_add_overflow(start, bytes, &total.size) || total.size > (size_t)INT32_MAX) {
            size_overflow();
        }
        if (item.code == 's') {
            total.n_items += 1;
        } else if (item.code != 'x') {
            total.n_items += item.count;  // cannot overflow: each item is at least a byte
        }
    }
    return total;
}

// Packs values[0 .. n_items) by the format into p_base (room already checked),
// writing every byte of the record, padding included.
static void fmt_pack(tav_obj_t fmt_in, byte *p_base, const tav_obj_t *values) {
    fmt_t f = fmt_open(fmt_in);
    byte *p = p_base;
    fmt_item_t item;
    while (fmt_next(&f, &item)) {
        size_t align;
        item_elem_size(&f, item.code, &align);
        byte *aligned = p_base + tav_align_up((size_t)(p - p_base), align);
        memset(p, 0, (size_t)(aligned - p));
        p = aligned;
        if (item.code == 's') {
            tav_buffer_info_t info;
            tav_get_buffer_raise(*values++, &info, TAV_BUFFER_READ);
            size_t n = info.len < item.count ? info.len : item.count;
            memmove(p, info.buf, n);
            memset(p + n, 0, item.count - n);
            p += item.count;
        } else if (item.code == 'x') {
            memset(p, 0, item.count);
            p += item.count;
        } else {
            for (size_t i = 0; i < item.count; i++) {
                tav_binary_set_val(f.layout, item.code, *values++, p_base, &p);
            }
        }
    }
}

// Unpacks the format from p_base (length already checked) into a new tuple.
static tav_obj_t fmt_unpack(tav_obj_t fmt_in, size_t n_items, const byte *p_base) {
    tav_obj_t tuple = tav_obj_new_tuple(n_items, nullptr);
    tav_obj_t *out = ((tav_obj_tuple_t *)TAV_OBJ_TO_PTR(tuple))->items;
    fmt_t f = fmt_open(fmt_in);
    const byte *p = p_base;
    fmt_item_t item;
    while (fmt_next(&f, &item)) {
        if (item.code == 's') {
            *out++ = tav_obj_new_bytes(p, item.count);
            p += item.count;
        } else if (item.code == 'x') {
            p += item.count;
        } else {
            for (size_t i = 0; i < item.count; i++) {
                *out++ = tav_binary_get_val(f.layout, item.code, p_base, &p);
            }
        }
    }
    return tuple;
}

// An offset into a buffer of len bytes that must leave room for size bytes:
// negative offsets count from the end.
static size_t checked_offset(tav_obj_t offset_in, size_t len, size_t size, tav_rom_error_text_t too_small) {
    tav_int_t offset = tav_obj_get_int(offset_in);
    int64_t pos = offset;
    if (pos < 0) {
        pos += (int64_t)len;
    }
    if (pos < 0 || pos + (int64_t)size > (int64_t)len) {
        tav_raise_RuntimeError(too_small);
    }
    return (size_t)pos;
}

// ---- Module functions --------------------------------------------------------------------

static tav_obj_t struct_calcsize(tav_obj_t fmt_in) {
    return tav_obj_new_int_from_uint((tav_uint_t)fmt_measure(fmt_in).size);
}
static TAV_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

static tav_obj_t struct_pack(size_t n_args, const tav_obj_t *args) {
    fmt_size_t need = fmt_measure(args[0]);
    tav_arg_validate_length(n_args - 1, need.n_items, TAV_QSTR_values);
    if (need.size == 0) {
        return tav_obj_new_bytes(nullptr, 0);
    }
    byte *buf = (byte *)m_malloc_without_collect(need.size + 1);
    fmt_pack(args[0], buf, args + 1);
    return tav_obj_new_str_from_buf(&tav_type_bytes, buf, need.size);
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

static tav_obj_t struct_pack_into(size_t n_args, const tav_obj_t *args) {
    fmt_size_t need = fmt_measure(args[0]);
    tav_arg_validate_length(n_args - 3, need.n_items, TAV_QSTR_values);
    tav_buffer_info_t info;
    tav_get_buffer_raise(args[1], &info, TAV_BUFFER_WRITE);
    size_t pos = checked_offset(args[2], info.len, need.size, TAV_ERROR_TEXT("Buffer too small"));
    fmt_pack(args[0], (byte *)info.buf + pos, args + 3);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static tav_obj_t struct_unpack(tav_obj_t fmt_in, tav_obj_t buffer) {
    fmt_size_t need = fmt_measure(fmt_in);
    tav_buffer_info_t info;
    tav_get_buffer_raise(buffer, &info, TAV_BUFFER_READ);
    if (info.len != need.size) {
        tav_raise_RuntimeError(TAV_ERROR_TEXT("buffer size must match format"));
    }
    return fmt_unpack(fmt_in, need.n_items, (const byte *)info.buf);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

// unpack_from(fmt, buffer, offset=0)
static tav_obj_t struct_unpack_from(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    enum { ARG_fmt, ARG_buffer, ARG_offset };
    static const tav_arg_t allowed_args[] = {
        {TAV_QSTR_, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_obj = TAV_OBJ_NULL}},
        {TAV_QSTR_buffer, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_obj = TAV_OBJ_NULL}},
        {TAV_QSTR_offset, TAV_ARG_OBJ, {.u_rom_obj = TAV_ROM_INT(0)}},
    };
    tav_arg_val_t args[TAV_ARRAY_SIZE(allowed_args)];
    tav_arg_parse_all(n_args, pos_args, kw_args, TAV_ARRAY_SIZE(allowed_args), allowed_args, args);
    fmt_size_t need = fmt_measure(args[ARG_fmt].u_obj);
    tav_buffer_info_t info;
    tav_get_buffer_raise(args[ARG_buffer].u_obj, &info, TAV_BUFFER_READ);
    size_t pos = checked_offset(args[ARG_offset].u_obj, info.len, need.size, TAV_ERROR_TEXT("buffer too small"));
    return fmt_unpack(args[ARG_fmt].u_obj, need.n_items, (const byte *)info.buf + pos);
}
static TAV_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

static const tav_rom_map_elem_t struct_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_struct)},
    {TAV_ROM_QSTR(TAV_QSTR_calcsize), TAV_ROM_PTR(&struct_calcsize_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pack), TAV_ROM_PTR(&struct_pack_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pack_into), TAV_ROM_PTR(&struct_pack_into_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_unpack), TAV_ROM_PTR(&struct_unpack_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_unpack_from), TAV_ROM_PTR(&struct_unpack_from_obj)},
};
static TAV_DEFINE_CONST_DICT(struct_globals, struct_globals_table);

const tav_obj_module_t tav_module_struct = {{&tav_type_module}, (tav_obj_dict_t *)&struct_globals};
