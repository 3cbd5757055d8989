// array.array, bytearray and memoryview: construction, element access, slices,
// operators, printing, iteration, the buffer protocol and their methods.
//
// The three types share every slot function; what differs is read from the
// record: a memoryview adds its offset to every index and refuses to change its
// length, and only arrays and bytearrays own (and grow) their storage.
#include "py/objarray.h"

#include <cstring>

#include "py/gc.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objstr_methods.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// Spare elements added by an append that finds no room.
constexpr size_t ARRAY_GROW_STEP = 8;

// ---- Record helpers -------------------------------------------------------------------

static bool is_memoryview(const tav_obj_array_t *o) { return o->base.type == &tav_type_memoryview; }

static char elem_code(const tav_obj_array_t *o) { return (char)(o->typecode & ~TAV_MEMORYVIEW_WRITABLE); }

static size_t elem_size(const tav_obj_array_t *o) { return tav_binary_get_size('@', elem_code(o), nullptr); }

// The first element the record shows: a memoryview starts at its offset.
static byte *elem_start(const tav_obj_array_t *o) {
    return (byte *)o->items + (is_memoryview(o) ? o->free * elem_size(o) : 0);
}

// n elements of size bytes, or MemoryError when that does not fit a word.
static size_t bytes_for(size_t n, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    return bytes;
}

// Element storage of n bytes (never a null pointer).
static void *storage_new(size_t n) { return m_malloc_without_collect(n == 0 ? 1 : n); }

// memmove that accepts the null items of an empty bytearray made by reference.
static void copy_bytes(void *dest, const void *src, size_t n) {
    if (n > 0) {
        memmove(dest, src, n);
    }
}

// Resizes storage from old_bytes to new_bytes. It grows in place when the heap
// allows; otherwise the bytes move to a new block and the old one is left to the
// collector (a memoryview may still point at it). Caller memory (a bytearray
// made by reference) always moves to the heap.
static void *storage_resize(void *items, size_t old_bytes, size_t new_bytes) {
    if (new_bytes > old_bytes && gc_ptr_on_heap(items)) {
        void *p = m_realloc_maybe(items, new_bytes, false);
        if (p != nullptr) {
            return p;
        }
    }
    void *p = storage_new(new_bytes);
    copy_bytes(p, items, old_bytes < new_bytes ? old_bytes : new_bytes);
    return p;
}

// Makes room for `extra` more elements after len: uses the spare slots when
// there are enough, else reallocates to exactly len + extra.
static void array_reserve_exact(tav_obj_array_t *o, size_t extra) {
    if (extra <= o->free) {
        return;
    }
    size_t sz = elem_size(o);
    size_t new_len;
    if (__builtin_add_overflow(o->len, extra, &new_len)) {
        m_malloc_fail(SIZE_MAX);
    }
    o->items = storage_resize(o->items, (o->len + o->free) * sz, bytes_for(new_len, sz));
    o->free = extra;
}

// Adds n elements to the spare count; a count beyond the field's range gives the
// spare memory back by moving to storage of exactly len elements.
static void array_add_free(tav_obj_array_t *o, size_t n) {
    if (n <= TAV_ARRAY_FREE_MAX - o->free) {
        o->free += n;
        return;
    }
    size_t sz = elem_size(o);
    o->items = storage_resize(o->items, o->len * sz, o->len * sz);
    o->free = 0;
}

static tav_obj_array_t *array_new(const tav_obj_type_t *type, char code, size_t n) {
    size_t bytes = bytes_for(n, tav_binary_get_size('@', code, nullptr));
    tav_obj_array_t *o = tav_obj_malloc(tav_obj_array_t, type);
    o->typecode = (byte)code;
    o->free = 0;
    o->len = n;
    o->items = storage_new(bytes);
    return o;
}

// The record of an array, bytearray or memoryview (or of the native base of an
// instance of a user subclass of one), else nullptr.
static tav_obj_array_t *as_array_any(tav_obj_t o) {
    if (tav_obj_is_type(o, &tav_type_array) || tav_obj_is_type(o, &tav_type_bytearray) ||
        tav_obj_is_type(o, &tav_type_memoryview)) {
        return (tav_obj_array_t *)TAV_OBJ_TO_PTR(o);
    }
    if (!tav_obj_is_obj(o) || !(tav_obj_get_type(o)->flags & TAV_TYPE_FLAG_USER_CLASS)) {
        return nullptr;
    }
    static const tav_obj_type_t *const types[] = {&tav_type_array, &tav_type_bytearray, &tav_type_memoryview};
    for (const tav_obj_type_t *t : types) {
        tav_obj_t native = tav_obj_cast_to_native_base(o, t);
        if (native != TAV_OBJ_NULL) {
            return (tav_obj_array_t *)TAV_OBJ_TO_PTR(native);
        }
    }
    return nullptr;
}

// The record of self for a method of an array or bytearray.
static tav_obj_array_t *array_self(tav_obj_t self_in) {
    tav_obj_t native = tav_obj_cast_to_native_base(self_in, &tav_type_array);
    if (native == TAV_OBJ_NULL) {
        native = tav_obj_cast_to_native_base(self_in, &tav_type_bytearray);
    }
    if (native == TAV_OBJ_NULL) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)TAV_QSTR_self,
                                 (qstr)TAV_QSTR_array, tav_obj_get_type_qstr(self_in));
    }
    return (tav_obj_array_t *)TAV_OBJ_TO_PTR(native);
}

// The element code named by a str: its first character. The byte-array code and
// pad bytes are not element codes of arrays or views.
static char code_from_str(tav_obj_t code_in) {
    if (!tav_obj_is_str(code_in)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                 tav_obj_get_type_qstr(code_in), (qstr)TAV_QSTR_str);
    }
    size_t len;
    const char *s = tav_obj_str_get_data(code_in, &len);
    char code = len > 0 ? s[0] : 0;
    if (code == 'x' || code == TAV_BYTEARRAY_TYPECODE) {
        tav_raise_ValueError(TAV_ERROR_TEXT("bad typecode"));
    }
    tav_binary_get_size('@', code, nullptr);
    return code;
}

// ---- Constructors -------------------------------------------------------------------------

tav_obj_t tav_obj_new_bytearray(size_t n, const void *items) {
    tav_obj_array_t *o = array_new(&tav_type_bytearray, TAV_BYTEARRAY_TYPECODE, n);
    copy_bytes(o->items, items, n);
    return TAV_OBJ_FROM_PTR(o);
}

tav_obj_t tav_obj_new_bytearray_by_ref(size_t n, void *items) {
    tav_obj_array_t *o = tav_obj_malloc(tav_obj_array_t, &tav_type_bytearray);
    o->typecode = TAV_BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return TAV_OBJ_FROM_PTR(o);
}

tav_obj_t tav_obj_new_bytearray_of_zeros(size_t n) {
    return TAV_OBJ_FROM_PTR(array_new(&tav_type_bytearray, TAV_BYTEARRAY_TYPECODE, n));
}

tav_obj_t tav_obj_new_memoryview(byte typecode, size_t n, void *items) {
    tav_obj_array_t *o = tav_obj_malloc(tav_obj_array_t, &tav_type_memoryview);
    o->typecode = typecode;
    o->free = 0;
    o->len = n;
    o->items = items;
    return TAV_OBJ_FROM_PTR(o);
}

// Appends every item of an iterable; with a length known, that many elements are
// reserved first.
static void array_extend_by_iteration(tav_obj_array_t *o, tav_obj_t iterable) {
    tav_obj_t len_in = tav_obj_len_maybe(iterable);
    if (len_in != TAV_OBJ_NULL && tav_obj_is_small_int(len_in) && TAV_OBJ_SMALL_INT_VALUE(len_in) > 0 &&
        (size_t)TAV_OBJ_SMALL_INT_VALUE(len_in) <= TAV_ARRAY_FREE_MAX) {
        array_reserve_exact(o, (size_t)TAV_OBJ_SMALL_INT_VALUE(len_in));
    }
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t iter = tav_getiter(iterable, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(iter)) != TAV_OBJ_STOP_ITERATION) {
        tav_obj_array_append(TAV_OBJ_FROM_PTR(o), item);
    }
}

// A new array or bytearray of code from an initializer: raw bytes from a buffer
// (bytes or bytearray for arrays, any buffer for bytearrays), else the items of
// an iterable.
static tav_obj_t array_from_initializer(const tav_obj_type_t *type, char code, tav_obj_t init) {
    tav_buffer_info_t info;
    bool raw = type == &tav_type_bytearray
                   ? tav_get_buffer(init, &info, TAV_BUFFER_READ)
                   : (tav_obj_is_type(init, &tav_type_bytes) || tav_obj_is_type(init, &tav_type_bytearray)) &&
                         tav_get_buffer(init, &info, TAV_BUFFER_READ);
    if (raw) {
        size_t sz = tav_binary_get_size('@', code, nullptr);
        if (info.len % sz != 0) {
            tav_raise_ValueError(TAV_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        tav_obj_array_t *o = array_new(type, code, info.len / sz);
        copy_bytes(o->items, info.buf, info.len);
        return TAV_OBJ_FROM_PTR(o);
    }
    tav_obj_array_t *o = array_new(type, code, 0);
    array_extend_by_iteration(o, init);
    return TAV_OBJ_FROM_PTR(o);
}

// array(typecode[, initializer])
static tav_obj_t array_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 1, 2, false);
    char code = code_from_str(args[0]);
    if (n_args == 1) {
        return TAV_OBJ_FROM_PTR(array_new(&tav_type_array, code, 0));
    }
    return array_from_initializer(&tav_type_array, code, args[1]);
}

// bytearray(), bytearray(n), bytearray(iterable_or_buffer), bytearray(str, encoding[, errors])
static tav_obj_t bytearray_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return tav_obj_new_bytearray_of_zeros(0);
    }
    if (tav_obj_is_str(args[0])) {
        if (n_args == 1) {
            tav_raise_TypeError(TAV_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = tav_obj_str_get_data(args[0], &len);
        return tav_obj_new_bytearray(len, data);
    }
    if (n_args > 1) {
        tav_raise_TypeError(TAV_ERROR_TEXT("wrong number of arguments"));
    }
    if (tav_obj_is_int(args[0])) {
        tav_int_t n = tav_obj_get_int(args[0]);
        if (n < 0) {
            tav_raise_msg(&tav_type_ValueError, nullptr);
        }
        return tav_obj_new_bytearray_of_zeros((size_t)n);
    }
    return array_from_initializer(&tav_type_bytearray, TAV_BYTEARRAY_TYPECODE, args[0]);
}

// memoryview(obj): a view of obj's buffer; a view of a view shares its items and offset.
static tav_obj_t memoryview_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 1, 1, false);
    tav_obj_t src_in = args[0];
    tav_obj_t view = tav_obj_is_obj(src_in) ? tav_obj_cast_to_native_base(src_in, &tav_type_memoryview)
                                            : TAV_OBJ_NULL;
    if (view != TAV_OBJ_NULL) {
        const tav_obj_array_t *src = (const tav_obj_array_t *)TAV_OBJ_TO_PTR(view);
        tav_obj_array_t *o = (tav_obj_array_t *)TAV_OBJ_TO_PTR(
            tav_obj_new_memoryview((byte)src->typecode, src->len, src->items));
        o->free = src->free;
        return TAV_OBJ_FROM_PTR(o);
    }
    tav_buffer_info_t info;
    tav_get_buffer_raise(src_in, &info, TAV_BUFFER_READ);
    char code = (char)info.typecode;
    size_t sz = tav_binary_get_size('@', code, nullptr);
    tav_buffer_info_t winfo;
    byte rw = tav_get_buffer(src_in, &winfo, TAV_BUFFER_WRITE) ? TAV_MEMORYVIEW_WRITABLE : 0;
    return tav_obj_new_memoryview((byte)(code | rw), info.len / sz, info.buf);
}

// ---- Methods of array and bytearray -------------------------------------------------------------

tav_obj_t tav_obj_array_append(tav_obj_t self_in, tav_obj_t arg) {
    tav_obj_array_t *o = array_self(self_in);
    if (o->free == 0) {
        size_t sz = elem_size(o);
        size_t new_len;
        if (__builtin_add_overflow(o->len, ARRAY_GROW_STEP, &new_len)) {
            m_malloc_fail(SIZE_MAX);
        }
        o->items = storage_resize(o->items, o->len * sz, bytes_for(new_len, sz));
        o->free = ARRAY_GROW_STEP;
    }
    tav_binary_set_val_array(elem_code(o), o->items, o->len, arg);
    o->len++;
    o->free--;
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_array_append_obj, tav_obj_array_append);

tav_obj_t tav_obj_array_extend(tav_obj_t self_in, tav_obj_t arg) {
    tav_obj_array_t *o = array_self(self_in);
    tav_buffer_info_t info;
    if (!tav_get_buffer(arg, &info, TAV_BUFFER_READ)) {
        array_extend_by_iteration(o, arg);
        return tav_const_none;
    }
    size_t sz = elem_size(o);
    size_t n = info.len / sz;
    array_reserve_exact(o, n);
    // The argument may be this array: read its buffer again after the move.
    tav_get_buffer(arg, &info, TAV_BUFFER_READ);
    size_t bytes = n * sz <= info.len ? n * sz : info.len;
    copy_bytes((byte *)o->items + o->len * sz, info.buf, bytes);
    o->len += n;
    o->free -= n;
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_array_extend_obj, tav_obj_array_extend);

// ---- Methods of memoryview ---------------------------------------------------------------------

static tav_obj_array_t *memoryview_self(tav_obj_t self_in) {
    return (tav_obj_array_t *)TAV_OBJ_TO_PTR(tav_obj_cast_to_native_base(self_in, &tav_type_memoryview));
}

[[noreturn]] static void not_multiple_of_itemsize() {
    tav_raise_TypeError(TAV_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
}

[[noreturn]] static void offset_too_large() {
    tav_raise_OverflowError_varg(TAV_ERROR_TEXT("memoryview offset too large"));
}

// memoryview.cast(typecode): the same bytes as elements of another code. An
// offset that does not fall on an element of the new code cannot be expressed
// and is refused like a length that does not divide.
static tav_obj_t memoryview_cast(tav_obj_t self_in, tav_obj_t code_in) {
    tav_obj_array_t *self = memoryview_self(self_in);
    char code = code_from_str(code_in);
    size_t new_sz = tav_binary_get_size('@', code, nullptr);
    size_t old_sz = elem_size(self);
    size_t total = self->len * old_sz;
    size_t offset_bytes = self->free * old_sz;
    if (total % new_sz != 0 || offset_bytes % new_sz != 0) {
        not_multiple_of_itemsize();
    }
    if (offset_bytes / new_sz > TAV_ARRAY_FREE_MAX) {
        offset_too_large();
    }
    tav_obj_array_t *o = (tav_obj_array_t *)TAV_OBJ_TO_PTR(tav_obj_new_memoryview(
        (byte)(code | (self->typecode & TAV_MEMORYVIEW_WRITABLE)), total / new_sz, self->items));
    o->free = offset_bytes / new_sz;
    return TAV_OBJ_FROM_PTR(o);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// memoryview.hex([sep]): lower-case hexadecimal text, the first character of
// sep (when given) between bytes.
static tav_obj_t memoryview_hex(size_t n_args, const tav_obj_t *args) {
    tav_obj_array_t *self = memoryview_self(args[0]);
    const byte *data = elem_start(self);
    size_t len = self->len * elem_size(self);
    const char *sep = "";
    size_t sep_len = 0;
    if (n_args > 1) {
        if (!tav_obj_is_str_or_bytes(args[1])) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                     tav_obj_get_type_qstr(args[1]), (qstr)TAV_QSTR_str);
        }
        size_t text_len;
        sep = tav_obj_str_get_data(args[1], &text_len);
        if (text_len > 0) {
            // One whole UTF-8 character.
            byte lead = (byte)sep[0];
            sep_len = lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
            sep_len = sep_len < text_len ? sep_len : text_len;
        }
    }
    if (len == 0) {
        return TAV_OBJ_NEW_QSTR(TAV_QSTR_);
    }
    vstr_t vstr;
    vstr_init(&vstr, len * (2 + sep_len));
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        if (i > 0) {
            vstr_add_strn(&vstr, sep, sep_len);
        }
        vstr_add_byte(&vstr, (byte)digits[data[i] >> 4]);
        vstr_add_byte(&vstr, (byte)digits[data[i] & 15]);
    }
    tav_obj_t text = tav_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

// ---- Subscripts -------------------------------------------------------------------------------

// The bounds of a step-1 slice of a sequence of len elements: start <= stop.
static void slice_bounds(tav_obj_t index, const tav_obj_type_t *type, size_t len, size_t *start, size_t *stop) {
    const tav_obj_slice_t *slice = (const tav_obj_slice_t *)TAV_OBJ_TO_PTR(index);
    if (slice->step != tav_const_none && slice->step != TAV_OBJ_NEW_SMALL_INT(1)) {
        tav_raise_NotImplementedError(TAV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    *start = slice->start == tav_const_none ? 0 : tav_get_index(type, len, slice->start, true);
    *stop = slice->stop == tav_const_none ? len : tav_get_index(type, len, slice->stop, true);
    if (*stop < *start) {
        *stop = *start;
    }
}

// self[start:stop] = value.
static void array_store_slice(tav_obj_array_t *o, size_t start, size_t stop, tav_obj_t value) {
    size_t sz = elem_size(o);
    const byte *src;
    size_t src_len;
    tav_obj_array_t *src_arr = as_array_any(value);
    if (src_arr != nullptr) {
        if (elem_size(src_arr) != sz) {
            tav_raise_ValueError(TAV_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src = elem_start(src_arr);
        src_len = src_arr->len;
    } else if (sz == 1 && tav_obj_is_type(value, &tav_type_bytes)) {
        src = (const byte *)tav_obj_str_get_data(value, &src_len);
    } else {
        tav_raise_NotImplementedError(TAV_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t old_n = stop - start;
    byte *dest = elem_start(o);
    if (is_memoryview(o)) {
        if (!(o->typecode & TAV_MEMORYVIEW_WRITABLE) || src_len != old_n) {
            tav_raise_ValueError(TAV_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        copy_bytes(dest + start * sz, src, src_len * sz);
        return;
    }
    size_t src_bytes = src_len * sz;
    byte *storage = (byte *)o->items;
    if (src_bytes > 0 && src < storage + (o->len + o->free) * sz && src + src_bytes > storage) {
        // The value shares this array's memory, which the tail move below changes.
        byte *copy = (byte *)storage_new(src_bytes);
        copy_bytes(copy, src, src_bytes);
        src = copy;
    }
    if (src_len >= old_n) {
        size_t grow = src_len - old_n;
        array_reserve_exact(o, grow);
        byte *items = (byte *)o->items;
        copy_bytes(items + (stop + grow) * sz, items + stop * sz, (o->len - stop) * sz);
        o->len += grow;
        o->free -= grow;
    } else {
        size_t shrink = old_n - src_len;
        byte *items = (byte *)o->items;
        copy_bytes(items + (stop - shrink) * sz, items + stop * sz, (o->len - stop) * sz);
        o->len -= shrink;
        array_add_free(o, shrink);
    }
    copy_bytes((byte *)o->items + start * sz, src, src_bytes);
}

static tav_obj_t array_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    tav_obj_array_t *o = (tav_obj_array_t *)TAV_OBJ_TO_PTR(self_in);
    if (value == TAV_OBJ_NULL) {
        return TAV_OBJ_NULL;  // elements cannot be deleted
    }
    const tav_obj_type_t *type = o->base.type;
    if (tav_obj_is_type(index, &tav_type_slice)) {
        size_t start, stop;
        slice_bounds(index, type, o->len, &start, &stop);
        if (value != TAV_OBJ_SENTINEL) {
            array_store_slice(o, start, stop, value);
            return tav_const_none;
        }
        if (is_memoryview(o)) {
            size_t offset = o->free + start;
            if (offset > TAV_ARRAY_FREE_MAX) {
                offset_too_large();
            }
            tav_obj_array_t *view = (tav_obj_array_t *)TAV_OBJ_TO_PTR(
                tav_obj_new_memoryview((byte)o->typecode, stop - start, o->items));
            view->free = offset;
            return TAV_OBJ_FROM_PTR(view);
        }
        size_t sz = elem_size(o);
        tav_obj_array_t *res = array_new(type, elem_code(o), stop - start);
        copy_bytes(res->items, (byte *)o->items + start * sz, (stop - start) * sz);
        return TAV_OBJ_FROM_PTR(res);
    }
    size_t i = tav_get_index(type, o->len, index, false);
    size_t offset = is_memoryview(o) ? o->free : 0;
    if (value == TAV_OBJ_SENTINEL) {
        return tav_binary_get_val_array(elem_code(o), o->items, offset + i);
    }
    if (is_memoryview(o) && !(o->typecode & TAV_MEMORYVIEW_WRITABLE)) {
        return TAV_OBJ_NULL;  // a read-only view: item assignment is unsupported
    }
    tav_binary_set_val_array(elem_code(o), o->items, offset + i, value);
    return tav_const_none;
}

// ---- Operators --------------------------------------------------------------------------------

static tav_obj_t array_unary_op(tav_unary_op_t op, tav_obj_t self_in) {
    tav_obj_array_t *o = (tav_obj_array_t *)TAV_OBJ_TO_PTR(self_in);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(o->len != 0);
        case TAV_UNARY_OP_LEN:
            return tav_obj_new_int_from_uint((tav_uint_t)o->len);
        default:
            return TAV_OBJ_NULL;
    }
}

// The code used to decide whether two buffers compare: bytes read as 'b', and
// upper case (unsigned) as lower case.
static char comparable_code(char code) {
    if (code == TAV_BYTEARRAY_TYPECODE) {
        return 'b';
    }
    return code >= 'A' && code <= 'Z' ? (char)(code - 'A' + 'a') : code;
}

// Compares the element sequences a and b of unsigned elements of sz bytes, as
// sequences: element by element, then by length.
static bool compare_elements(tav_binary_op_t op, const byte *a, size_t alen, const byte *b, size_t blen, size_t sz) {
    size_t n = alen < blen ? alen : blen;
    int cmp = 0;
    for (size_t i = 0; i < n && cmp == 0; i++) {
        unsigned long long x = (unsigned long long)tav_binary_get_int(sz, false, false, a + i * sz);
        unsigned long long y = (unsigned long long)tav_binary_get_int(sz, false, false, b + i * sz);
        cmp = x < y ? -1 : x > y ? 1 : 0;
    }
    if (cmp == 0) {
        cmp = alen < blen ? -1 : alen > blen ? 1 : 0;
    }
    switch (op) {
        case TAV_BINARY_OP_LESS:
            return cmp < 0;
        case TAV_BINARY_OP_LESS_EQUAL:
            return cmp <= 0;
        case TAV_BINARY_OP_MORE:
            return cmp > 0;
        case TAV_BINARY_OP_MORE_EQUAL:
            return cmp >= 0;
        default:
            return cmp == 0;
    }
}

static tav_obj_t array_compare(tav_binary_op_t op, tav_obj_array_t *lhs, tav_obj_t rhs_in) {
    tav_buffer_info_t rhs;
    if (!tav_get_buffer(rhs_in, &rhs, TAV_BUFFER_READ)) {
        return tav_const_false;
    }
    char lcode = elem_code(lhs);
    char rcode = (char)rhs.typecode;
    if (comparable_code(lcode) != comparable_code(rcode) || tav_binary_code_is_float(lcode) ||
        (op != TAV_BINARY_OP_EQUAL && !(tav_binary_code_is_unsigned(lcode) && tav_binary_code_is_unsigned(rcode)))) {
        tav_raise_type(&tav_type_NotImplementedError);
    }
    size_t sz = elem_size(lhs);
    const byte *a = elem_start(lhs);
    size_t alen = lhs->len;
    if (op == TAV_BINARY_OP_EQUAL) {
        return tav_obj_new_bool(alen * sz == rhs.len && (rhs.len == 0 || memcmp(a, rhs.buf, rhs.len) == 0));
    }
    return tav_obj_new_bool(compare_elements(op, a, alen, (const byte *)rhs.buf, rhs.len / sz, sz));
}

// Whether needle[0..nlen) occurs in hay[0..hlen).
static bool contains_bytes(const byte *hay, size_t hlen, const byte *needle, size_t nlen) {
    if (nlen == 0) {
        return true;
    }
    for (size_t i = 0; i + nlen <= hlen; i++) {
        if (hay[i] == needle[0] && memcmp(hay + i, needle, nlen) == 0) {
            return true;
        }
    }
    return false;
}

// The repetition count of a sequence operator, or -1 when rhs is not an integer.
static tav_int_t repeat_count(tav_obj_t rhs) {
    if (!tav_obj_is_int(rhs) && !tav_obj_is_bool(rhs)) {
        return -1;
    }
    tav_int_t n = tav_obj_get_int(rhs);
    return n < 0 ? 0 : n;
}

static tav_obj_t array_binary_op(tav_binary_op_t op, tav_obj_t lhs_in, tav_obj_t rhs_in) {
    tav_obj_array_t *lhs = (tav_obj_array_t *)TAV_OBJ_TO_PTR(lhs_in);
    bool view = is_memoryview(lhs);
    size_t sz = elem_size(lhs);
    switch (op) {
        case TAV_BINARY_OP_ADD: {
            tav_buffer_info_t rhs;
            if (view || !tav_get_buffer(rhs_in, &rhs, TAV_BUFFER_READ)) {
                return TAV_OBJ_NULL;
            }
            size_t n = rhs.len / sz;
            size_t total;
            if (__builtin_add_overflow(lhs->len, n, &total)) {
                m_malloc_fail(SIZE_MAX);
            }
            tav_obj_array_t *res = array_new(lhs->base.type, elem_code(lhs), total);
            copy_bytes(res->items, lhs->items, lhs->len * sz);
            copy_bytes((byte *)res->items + lhs->len * sz, rhs.buf, n * sz);
            return TAV_OBJ_FROM_PTR(res);
        }
        case TAV_BINARY_OP_INPLACE_ADD:
            if (view) {
                return TAV_OBJ_NULL;
            }
            tav_obj_array_extend(lhs_in, rhs_in);
            return lhs_in;
        case TAV_BINARY_OP_MULTIPLY:
        case TAV_BINARY_OP_REVERSE_MULTIPLY:
        case TAV_BINARY_OP_INPLACE_MULTIPLY: {
            tav_int_t times = repeat_count(rhs_in);
            if (view || times < 0) {
                return TAV_OBJ_NULL;
            }
            size_t len = lhs->len;
            size_t total = bytes_for(len, (size_t)times);
            size_t block = len * sz;
            byte *dest;
            tav_obj_t result;
            if (op == TAV_BINARY_OP_INPLACE_MULTIPLY) {
                if (times == 0) {
                    lhs->len = 0;
                    array_add_free(lhs, len);
                    return lhs_in;
                }
                size_t capacity = len + lhs->free;
                if (total <= capacity) {
                    lhs->free = capacity - total;
                } else {
                    lhs->items = storage_resize(lhs->items, capacity * sz, bytes_for(total, sz));
                    lhs->free = 0;
                }
                lhs->len = total;
                result = lhs_in;
                // The first copy is already in place.
                dest = (byte *)lhs->items + block;
                times--;
            } else {
                tav_obj_array_t *res = array_new(lhs->base.type, elem_code(lhs), total);
                dest = (byte *)res->items;
                result = TAV_OBJ_FROM_PTR(res);
            }
            for (tav_int_t i = 0; i < times; i++) {
                copy_bytes(dest, lhs->items, block);
                dest += block;
            }
            return result;
        }
        case TAV_BINARY_OP_CONTAINS: {
            if (lhs->base.type != &tav_type_bytearray) {
                return TAV_OBJ_NULL;  // membership by iteration
            }
            tav_buffer_info_t needle;
            if (tav_get_buffer(rhs_in, &needle, TAV_BUFFER_READ)) {
                return tav_obj_new_bool(
                    contains_bytes((const byte *)lhs->items, lhs->len, (const byte *)needle.buf, needle.len));
            }
            if (tav_obj_is_int(rhs_in)) {
                tav_raise_type(&tav_type_NotImplementedError);
            }
            return tav_const_false;
        }
        case TAV_BINARY_OP_EQUAL:
        case TAV_BINARY_OP_LESS:
        case TAV_BINARY_OP_LESS_EQUAL:
        case TAV_BINARY_OP_MORE:
        case TAV_BINARY_OP_MORE_EQUAL:
            return array_compare(op, lhs, rhs_in);
        default:
            return TAV_OBJ_NULL;
    }
}

// ---- Printing, iteration and the buffer protocol --------------------------------------------------

static void array_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t kind) {
    tav_obj_array_t *o = (tav_obj_array_t *)TAV_OBJ_TO_PTR(self_in);
    if (o->base.type == &tav_type_bytearray) {
        if (kind == PRINT_RAW) {
            print->print_strn(print->data, (const char *)o->items, o->len);
            return;
        }
        tav_print_str(print, "bytearray(b");
        tav_str_print_quoted(print, (const byte *)o->items, o->len, true);
        tav_print_str(print, ")");
        return;
    }
    char code = elem_code(o);
    tav_printf(print, "array('%c'", code);
    if (o->len > 0) {
        tav_print_str(print, ", [");
        // An element printer may run no Python code, but re-read len anyway.
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                tav_print_str(print, ", ");
            }
            tav_obj_print_helper(print, tav_binary_get_val_array(code, o->items, i), PRINT_REPR);
        }
        tav_print_str(print, "]");
    }
    tav_print_str(print, ")");
}

namespace {
// Walks the elements; the length and offset are read at every step, so an array
// that changes while iterated is followed as it is.
struct array_it_t {
    tav_obj_base_t base;
    tav_obj_t array;
    size_t cur;
};
static_assert(sizeof(array_it_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t array_it_iternext(tav_obj_t self_in) {
    array_it_t *it = (array_it_t *)TAV_OBJ_TO_PTR(self_in);
    const tav_obj_array_t *o = (const tav_obj_array_t *)TAV_OBJ_TO_PTR(it->array);
    if (it->cur >= o->len) {
        return TAV_OBJ_STOP_ITERATION;
    }
    size_t offset = is_memoryview(o) ? o->free : 0;
    return tav_binary_get_val_array(elem_code(o), o->items, offset + it->cur++);
}

static TAV_DEFINE_CONST_OBJ_TYPE(array_it_type, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter, array_it_iternext);

static tav_obj_t array_getiter(tav_obj_t self_in, tav_obj_iter_buf_t *iter_buf) {
    array_it_t *it = (array_it_t *)iter_buf;
    it->base.type = &array_it_type;
    it->array = self_in;
    it->cur = 0;
    return TAV_OBJ_FROM_PTR(it);
}

static tav_int_t array_get_buffer(tav_obj_t self_in, tav_buffer_info_t *info, tav_uint_t flags) {
    tav_obj_array_t *o = (tav_obj_array_t *)TAV_OBJ_TO_PTR(self_in);
    if (is_memoryview(o) && (flags & TAV_BUFFER_WRITE) && !(o->typecode & TAV_MEMORYVIEW_WRITABLE)) {
        return 1;
    }
    char code = elem_code(o);
    info->buf = elem_start(o);
    info->len = o->len * elem_size(o);
    info->typecode = code == TAV_BYTEARRAY_TYPECODE ? 'B' : code;
    return 0;
}

// ---- Type records -------------------------------------------------------------------------------

static const tav_rom_map_elem_t array_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_append), TAV_ROM_PTR(&tav_array_append_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_extend), TAV_ROM_PTR(&tav_array_extend_obj)},
};
static TAV_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

// bytearray: the two array methods, then every text method of bytes (the
// function objects that bytes and str share).
static const tav_rom_map_elem_t bytearray_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_append), TAV_ROM_PTR(&tav_array_append_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_extend), TAV_ROM_PTR(&tav_array_extend_obj)},
    TAV_BYTES_METHOD_ROWS(TAV_METHOD_ROW)
};
static_assert(TAV_ARRAY_SIZE(bytearray_locals_dict_table) == 31);
static TAV_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_dict_table);

static const tav_rom_map_elem_t memoryview_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_cast), TAV_ROM_PTR(&memoryview_cast_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_hex), TAV_ROM_PTR(&memoryview_hex_obj)},
};
static TAV_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_array, TAV_QSTR_array, TAV_TYPE_FLAG_NONE, make_new, array_make_new, print,
                          array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr,
                          iter, array_getiter, buffer, array_get_buffer, locals_dict, &array_locals_dict);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_bytearray, TAV_QSTR_bytearray, TAV_TYPE_FLAG_EQ_ANY_TYPE | TAV_TYPE_FLAG_STACK_SLICE,
                          make_new, bytearray_make_new, print, array_print, unary_op, array_unary_op, binary_op,
                          array_binary_op, subscr, array_subscr, iter, array_getiter, buffer, array_get_buffer,
                          locals_dict, &bytearray_locals_dict);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_memoryview, TAV_QSTR_memoryview,
                          TAV_TYPE_FLAG_EQ_ANY_TYPE | TAV_TYPE_FLAG_STACK_SLICE, make_new, memoryview_make_new,
                          unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, iter,
                          array_getiter, buffer, array_get_buffer, locals_dict, &memoryview_locals_dict);

// ---- The array module ------------------------------------------------------------------------------

static const tav_rom_map_elem_t array_module_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_array)},
    {TAV_ROM_QSTR(TAV_QSTR_array), TAV_ROM_PTR(&tav_type_array)},
};
static TAV_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

const tav_obj_module_t tav_module_array = {{&tav_type_module}, (tav_obj_dict_t *)&array_module_globals};
