// Lists: storage policy, subscription and slices, operators, iteration, the
// methods, and the in-place quicksort behind list.sort.
//
// Any comparison, key function or __int__ may run Python code that changes the
// list being worked on. Code here therefore never keeps the item array or the
// length across such a call: it reads them from the record again, and checks an
// index again after converting it.
#include "py/objlist.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// Lists never start with fewer than 4 slots, so the first appends do not reallocate.
constexpr size_t LIST_MIN_ALLOC = 4;

static tav_obj_list_t *as_list(tav_obj_t o) { return (tav_obj_list_t *)TAV_OBJ_TO_PTR(o); }

// The list record of o (a list or an instance of a user class deriving from
// list), or nullptr when o is no list.
static tav_obj_list_t *native_list_or_null(tav_obj_t o) {
    if (tav_obj_is_type(o, &tav_type_list)) {
        return as_list(o);
    }
    return as_list(tav_obj_cast_to_native_base(o, &tav_type_list));
}

// The list record behind self of a method (the method's checks guarantee one).
static tav_obj_list_t *list_native(tav_obj_t self_in) {
    tav_obj_list_t *o = native_list_or_null(self_in);
    tav_assert(o != nullptr);
    return o;
}

// memmove/memset over n words; nothing at all for n == 0 (the array may be null).
static void move_words(tav_obj_t *dest, const tav_obj_t *src, size_t n) {
    if (n > 0) {
        memmove(dest, src, n * sizeof(tav_obj_t));
    }
}

static void clear_words(tav_obj_t *dest, size_t n) {
    if (n > 0) {
        memset(dest, 0, n * sizeof(tav_obj_t));
    }
}

// ---- Storage ---------------------------------------------------------------------------

// Gives the list an array of new_alloc slots (at least len), clearing the new
// ones. Growth that cannot be allocated raises MemoryError with the list as it
// was; shrinking happens in place and cannot fail.
static void list_resize_array(tav_obj_list_t *o, size_t new_alloc) {
    size_t bytes = tav_seq_array_bytes(new_alloc);
    tav_obj_t *items;
    if (o->items == nullptr) {
        items = (tav_obj_t *)m_malloc(bytes);
    } else if (new_alloc < o->alloc) {
        items = (tav_obj_t *)m_realloc_maybe(o->items, bytes, false);
        if (items == nullptr) {
            return;  // keeps the larger array, which is still valid
        }
    } else {
        items = (tav_obj_t *)m_realloc(o->items, bytes);
    }
    if (new_alloc > o->alloc) {
        clear_words(items + o->alloc, new_alloc - o->alloc);
    }
    o->items = items;
    o->alloc = new_alloc;
}

void tav_obj_list_init(tav_obj_list_t *o, size_t n) {
    o->base.type = &tav_type_list;
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->items = (tav_obj_t *)m_malloc0(tav_seq_array_bytes(alloc));
    o->alloc = alloc;
    o->len = n;
}

tav_obj_t tav_obj_new_list(size_t n, const tav_obj_t *items) {
    tav_obj_list_t *o = tav_obj_malloc(tav_obj_list_t, &tav_type_list);
    tav_obj_list_init(o, n);
    if (items != nullptr) {
        move_words(o->items, items, n);
    }
    return TAV_OBJ_FROM_PTR(o);
}

void tav_obj_list_get(tav_obj_t self_in, size_t *len, tav_obj_t **items) {
    tav_obj_list_t *o = list_native(self_in);
    *len = o->len;
    *items = o->items;
}

void tav_obj_list_set_len(tav_obj_t self_in, size_t len) {
    tav_obj_list_t *o = list_native(self_in);
    tav_assert(len <= o->alloc);
    if (len < o->len) {
        clear_words(o->items + len, o->len - len);
    }
    o->len = len;
}

static void list_append(tav_obj_list_t *o, tav_obj_t item) {
    if (o->len >= o->alloc) {
        list_resize_array(o, o->alloc == 0 ? LIST_MIN_ALLOC : o->alloc * 2);
    }
    o->items[o->len++] = item;
}

tav_obj_t tav_obj_list_append(tav_obj_t self_in, tav_obj_t arg) {
    list_append(list_native(self_in), arg);
    return tav_const_none;
}

// Appends the items of iterable: a list in one block, anything else item by item.
static void list_extend_from(tav_obj_list_t *o, tav_obj_t iterable) {
    tav_obj_list_t *other = native_list_or_null(iterable);
    if (other != nullptr) {
        size_t n = other->len;  // read once: other may be o itself
        if (o->len + n > o->alloc) {
            list_resize_array(o, o->len + n + LIST_MIN_ALLOC);
        }
        move_words(o->items + o->len, other->items, n);
        o->len += n;
        return;
    }
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(iterable, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        list_append(o, item);
    }
}

// The index of a normalised subscript, checked against the length as it is
// after the conversion (which may have run Python code).
static size_t list_index(tav_obj_list_t *o, tav_obj_t index) {
    size_t i = tav_get_index(&tav_type_list, o->len, index, false);
    if (i >= o->len) {
        tav_raise_IndexError_varg(TAV_ERROR_TEXT("%q out of range"), (qstr)TAV_QSTR_index);
    }
    return i;
}

// Removes and returns item i (< len); the array halves when it falls below half full.
static tav_obj_t list_pop_at(tav_obj_list_t *o, size_t i) {
    tav_obj_t item = o->items[i];
    o->len--;
    move_words(o->items + i, o->items + i + 1, o->len - i);
    o->items[o->len] = TAV_OBJ_NULL;
    if (o->alloc > LIST_MIN_ALLOC && 2 * o->len < o->alloc) {
        list_resize_array(o, o->alloc / 2);
    }
    return item;
}

void tav_obj_list_store(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    tav_obj_list_t *o = list_native(self_in);
    o->items[list_index(o, index)] = value;
}

// ---- Slices -----------------------------------------------------------------------------

// Resolves slice against the list. Resolving may run Python code (__int__) that
// changes the list, so the bounds are clamped to the length as it is afterwards.
static bool list_slice_bound(tav_obj_list_t *o, tav_obj_t slice, tav_bound_slice_t *b) {
    bool fast = tav_seq_get_fast_slice_indexes(o->len, slice, b);
    tav_int_t len = (tav_int_t)o->len;
    if (b->step > 0) {
        b->stop = b->stop > len ? len : b->stop;
        b->start = b->start > b->stop ? b->stop : b->start;
    } else if (b->start >= len) {
        // Walking down from past the end: nothing, or from the new last item.
        b->start = len - 1;
        if (b->start < b->stop) {
            b->stop = b->start + 1;
        }
    }
    return fast;
}

// The items of a list or tuple value (or of an instance of a user class deriving from one).
static void sequence_items(tav_obj_t value, size_t *len, tav_obj_t **items) {
    tav_obj_t native = tav_obj_cast_to_native_base(value, &tav_type_list);
    if (native == TAV_OBJ_NULL) {
        native = tav_obj_cast_to_native_base(value, &tav_type_tuple);
    }
    tav_obj_get_array(native != TAV_OBJ_NULL ? native : value, len, items);
}

// o[slice] = value for a step-1 slice; value is a list or tuple. The tail moves
// down (vacated slots cleared) or, after growing the array to exactly the new
// length, up; then the new items are copied in.
static void list_store_slice(tav_obj_list_t *o, tav_obj_t slice, tav_obj_t value) {
    tav_bound_slice_t b;
    if (!list_slice_bound(o, slice, &b)) {
        tav_raise_type(&tav_type_NotImplementedError);
    }
    size_t src_len;
    tav_obj_t *src;
    sequence_items(value, &src_len, &src);
    tav_obj_t *copy = nullptr;
    if (src_len > 0 && src == o->items) {
        // a[i:j] = a: the source moves with the array, so take it first.
        copy = (tav_obj_t *)m_malloc(tav_seq_array_bytes(src_len));
        move_words(copy, src, src_len);
        src = copy;
    }
    size_t start = (size_t)b.start;
    size_t stop = (size_t)b.stop;
    size_t old_len = o->len;
    size_t new_len = old_len - (stop - start) + src_len;
    if (new_len > old_len) {
        if (new_len > o->alloc) {
            list_resize_array(o, new_len);
        }
        move_words(o->items + start + src_len, o->items + stop, old_len - stop);
    } else {
        move_words(o->items + start + src_len, o->items + stop, old_len - stop);
        clear_words(o->items + new_len, old_len - new_len);
    }
    move_words(o->items + start, src, src_len);
    o->len = new_len;
    if (copy != nullptr) {
        m_free(copy);
    }
}

static tav_obj_t list_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    tav_obj_list_t *o = as_list(self_in);
    if (tav_obj_is_type(index, &tav_type_slice)) {
        if (value == TAV_OBJ_SENTINEL) {
            tav_bound_slice_t b;
            if (list_slice_bound(o, index, &b)) {
                return tav_obj_new_list(b.stop - b.start, o->items + b.start);
            }
            return tav_seq_extract_slice(o->items, &b);
        }
        // Deleting a slice stores the empty tuple into it.
        list_store_slice(o, index, value == TAV_OBJ_NULL ? tav_const_empty_tuple : value);
        return tav_const_none;
    }
    size_t i = list_index(o, index);
    if (value == TAV_OBJ_SENTINEL) {
        return o->items[i];
    }
    if (value == TAV_OBJ_NULL) {
        list_pop_at(o, i);
    } else {
        o->items[i] = value;
    }
    return tav_const_none;
}

// ---- Printing and operators ------------------------------------------------------------

static void list_print(const tav_print_t *print, tav_obj_t o_in, tav_print_kind_t kind) {
    tav_obj_list_t *o = as_list(o_in);
    bool json = kind == PRINT_JSON;
    const char *sep = json ? ((const tav_print_ext_t *)print)->item_separator : ", ";
    tav_print_str(print, "[");
    // An item's repr may change the list: length and array are read at every step.
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            tav_print_str(print, sep);
        }
        tav_obj_print_helper(print, o->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    tav_print_str(print, "]");
}

static tav_obj_t list_unary_op(tav_unary_op_t op, tav_obj_t self_in) {
    tav_obj_list_t *o = as_list(self_in);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(o->len != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(o->len);
        default:
            return TAV_OBJ_NULL;  // lists are unhashable
    }
}

// o *= times in place: the array grows once, then the block doubles.
static void list_repeat_in_place(tav_obj_list_t *o, size_t times) {
    size_t len = o->len;
    if (times == 0 || len == 0) {
        clear_words(o->items, len);
        o->len = 0;
        return;
    }
    size_t new_len = tav_seq_multiply_len(len, times);
    if (new_len > o->alloc) {
        list_resize_array(o, new_len);
    }
    size_t done = 1;
    while (done < times) {
        size_t n = done <= times - done ? done : times - done;
        memcpy(o->items + done * len, o->items, n * len * sizeof(tav_obj_t));
        done += n;
    }
    o->len = new_len;
}

static tav_obj_t list_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_obj_list_t *a = as_list(lhs);
    switch (op) {
        case TAV_BINARY_OP_ADD: {
            tav_obj_list_t *b = native_list_or_null(rhs);
            if (b == nullptr) {
                return TAV_OBJ_NULL;
            }
            tav_obj_t result = tav_obj_new_list(a->len + b->len, nullptr);
            move_words(as_list(result)->items, a->items, a->len);
            move_words(as_list(result)->items + a->len, b->items, b->len);
            return result;
        }
        case TAV_BINARY_OP_INPLACE_ADD:
            list_extend_from(a, rhs);
            return lhs;
        case TAV_BINARY_OP_MULTIPLY:
        case TAV_BINARY_OP_REVERSE_MULTIPLY: {
            size_t times;
            if (!tav_seq_get_repeat(rhs, a->len, &times)) {
                return TAV_OBJ_NULL;
            }
            size_t len = a->len == 0 ? 0 : tav_seq_multiply_len(a->len, times);
            tav_obj_t result = tav_obj_new_list(len, nullptr);
            tav_seq_multiply(a->items, sizeof(tav_obj_t), a->len, times, as_list(result)->items);
            return result;
        }
        case TAV_BINARY_OP_INPLACE_MULTIPLY: {
            size_t times;
            if (!tav_seq_get_repeat(rhs, a->len, &times)) {
                return TAV_OBJ_NULL;
            }
            list_repeat_in_place(a, times);
            return lhs;
        }
        case TAV_BINARY_OP_EQUAL:
        case TAV_BINARY_OP_LESS:
        case TAV_BINARY_OP_LESS_EQUAL:
        case TAV_BINARY_OP_MORE:
        case TAV_BINARY_OP_MORE_EQUAL: {
            tav_obj_list_t *b = native_list_or_null(rhs);
            if (b == nullptr) {
                return op == TAV_BINARY_OP_EQUAL ? tav_const_false : TAV_OBJ_NULL;
            }
            return tav_obj_new_bool(
                tav_seq_cmp_refs(op, {&a->items, &a->len}, {&b->items, &b->len}));
        }
        default:
            return TAV_OBJ_NULL;
    }
}

// ---- Iteration ----------------------------------------------------------------------------

namespace {
// Walks a list by index, reading its length and array at every step: a
// polymorphic iterator in the caller's buffer.
struct list_iter_t {
    tav_obj_base_t base;
    tav_iternext_fun_t iternext;
    tav_obj_list_t *list;
    size_t cur;
};
static_assert(sizeof(list_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t list_iternext(tav_obj_t self_in) {
    list_iter_t *it = (list_iter_t *)TAV_OBJ_TO_PTR(self_in);
    if (it->cur < it->list->len) {
        return it->list->items[it->cur++];
    }
    return TAV_OBJ_STOP_ITERATION;
}

static tav_obj_t list_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    list_iter_t *it = (list_iter_t *)iter_buf;
    it->base.type = &tav_type_polymorph_iter_fun;
    it->iternext = list_iternext;
    it->list = as_list(o);
    it->cur = 0;
    return TAV_OBJ_FROM_PTR(it);
}

// ---- Sorting --------------------------------------------------------------------------------

namespace {
struct sort_ctx_t {
    tav_obj_t key;      // the key function, or NULL
    tav_obj_t success;  // the result of `<` that counts as "less": True, or False when reversed
};
}  // namespace

static tav_obj_t sort_key(const sort_ctx_t *c, tav_obj_t item) {
    return c->key == TAV_OBJ_NULL ? item : tav_call_function_1(c->key, item);
}

static bool sort_less(const sort_ctx_t *c, tav_obj_t a, tav_obj_t b) {
    return tav_binary_op(TAV_BINARY_OP_LESS, a, b) == c->success;
}

// Quicksort of items[lo..hi] (inclusive) with the last item's key as pivot.
// Keys are computed afresh at every comparison. Recursing only into the smaller
// part keeps the native stack depth logarithmic.
static void quicksort(tav_obj_t *items, tav_int_t lo, tav_int_t hi, const sort_ctx_t *c) {
    tav_cstack_check();
    while (lo < hi) {
        tav_obj_t v = sort_key(c, items[hi]);
        tav_int_t i = lo - 1;
        tav_int_t j = hi;
        for (;;) {
            ++i;
            while (i < j && sort_less(c, sort_key(c, items[i]), v)) {
                ++i;
            }
            --j;
            while (i < j && sort_less(c, v, sort_key(c, items[j]))) {
                --j;
            }
            if (i >= j) {
                break;
            }
            tav_obj_t t = items[i];
            items[i] = items[j];
            items[j] = t;
        }
        tav_obj_t t = items[i];
        items[i] = items[hi];
        items[hi] = t;
        if (j - lo + 1 < hi - i) {
            quicksort(items, lo, j, c);
            lo = i + 1;
        } else {
            quicksort(items, i + 1, hi, c);
            hi = j;
        }
    }
}

// The array is detached from the list while it is sorted: the key function and
// __lt__ then see an empty list, and whatever they do to it cannot touch the
// array being sorted. Afterwards the sorted array goes back; if the list was
// changed meanwhile, those changes are dropped and ValueError is raised.
tav_obj_t tav_obj_list_sort(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    static const tav_arg_t allowed[] = {
        {TAV_QSTR_key, TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_rom_obj = TAV_ROM_NONE}},
        {TAV_QSTR_reverse, TAV_ARG_BOOL | TAV_ARG_KW_ONLY, {.u_bool = false}},
    };
    tav_arg_val_t vals[2];
    tav_arg_parse_all(n_args - 1, pos_args + 1, kw_args, TAV_ARRAY_SIZE(allowed), allowed, vals);
    tav_obj_list_t *o = list_native(pos_args[0]);
    if (o->len < 2) {
        return tav_const_none;
    }
    sort_ctx_t ctx = {vals[0].u_obj == tav_const_none ? TAV_OBJ_NULL : vals[0].u_obj,
                      vals[1].u_bool ? tav_const_false : tav_const_true};
    tav_obj_t *volatile items = o->items;
    volatile size_t len = o->len;
    volatile size_t alloc = o->alloc;
    o->items = nullptr;
    o->len = 0;
    o->alloc = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        quicksort(items, 0, (tav_int_t)len - 1, &ctx);
        nlr_pop();
    } else {
        o->items = items;
        o->len = len;
        o->alloc = alloc;
        nlr_jump(nlr.ret_val);
    }
    bool modified = o->items != nullptr || o->len != 0;
    o->items = items;
    o->len = len;
    o->alloc = alloc;
    if (modified) {
        tav_raise_ValueError(TAV_ERROR_TEXT("list modified during sort"));
    }
    return tav_const_none;
}

// ---- Methods ----------------------------------------------------------------------------------

static tav_obj_t list_append_method(tav_obj_t self_in, tav_obj_t arg) {
    return tav_obj_list_append(self_in, arg);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append_method);

static tav_obj_t list_clear(tav_obj_t self_in) {
    tav_obj_list_t *o = list_native(self_in);
    clear_words(o->items, o->len);
    o->len = 0;
    list_resize_array(o, LIST_MIN_ALLOC);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);

static tav_obj_t list_copy(tav_obj_t self_in) {
    tav_obj_list_t *o = list_native(self_in);
    return tav_obj_new_list(o->len, o->items);
}
static TAV_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static tav_obj_t list_count(tav_obj_t self_in, tav_obj_t value) {
    tav_obj_list_t *o = list_native(self_in);
    return tav_seq_count_ref({&o->items, &o->len}, value);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static tav_obj_t list_extend(tav_obj_t self_in, tav_obj_t iterable) {
    list_extend_from(list_native(self_in), iterable);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);

static tav_obj_t list_index_method(size_t n_args, const tav_obj_t *args) {
    tav_obj_list_t *o = list_native(args[0]);
    return tav_seq_index_ref({&o->items, &o->len}, n_args, args);
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index_method);

static tav_obj_t list_insert(tav_obj_t self_in, tav_obj_t index, tav_obj_t item) {
    tav_obj_list_t *o = list_native(self_in);
    tav_int_t i = tav_obj_get_int(index);
    tav_int_t len = (tav_int_t)o->len;
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    } else if (i > len) {
        i = len;
    }
    list_append(o, tav_const_none);  // grows before anything moves
    move_words(o->items + i + 1, o->items + i, (size_t)(len - i));
    o->items[i] = item;
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

static tav_obj_t list_pop(size_t n_args, const tav_obj_t *args) {
    tav_obj_list_t *o = list_native(args[0]);
    if (o->len == 0) {
        tav_raise_IndexError_varg(TAV_ERROR_TEXT("pop from empty %q"), (qstr)TAV_QSTR_list);
    }
    size_t i = n_args == 2 ? list_index(o, args[1]) : o->len - 1;
    return list_pop_at(o, i);
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

static tav_obj_t list_remove(tav_obj_t self_in, tav_obj_t value) {
    tav_obj_list_t *o = list_native(self_in);
    tav_obj_t args[2] = {self_in, value};
    size_t i = (size_t)TAV_OBJ_SMALL_INT_VALUE(tav_seq_index_ref({&o->items, &o->len}, 2, args));
    // The comparison that found the item may have shortened the list.
    if (i >= o->len) {
        tav_raise_ValueError(TAV_ERROR_TEXT("object not in sequence"));
    }
    list_pop_at(o, i);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove);

static tav_obj_t list_reverse(tav_obj_t self_in) {
    tav_obj_list_t *o = list_native(self_in);
    if (o->len < 2) {
        return tav_const_none;
    }
    for (size_t i = 0, j = o->len - 1; i < j; i++, j--) {
        tav_obj_t t = o->items[i];
        o->items[i] = o->items[j];
        o->items[j] = t;
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

static TAV_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, tav_obj_list_sort);

static const tav_rom_map_elem_t list_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_append), TAV_ROM_PTR(&list_append_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_clear), TAV_ROM_PTR(&list_clear_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_copy), TAV_ROM_PTR(&list_copy_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_count), TAV_ROM_PTR(&list_count_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_extend), TAV_ROM_PTR(&list_extend_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_index), TAV_ROM_PTR(&list_index_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_insert), TAV_ROM_PTR(&list_insert_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pop), TAV_ROM_PTR(&list_pop_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_remove), TAV_ROM_PTR(&list_remove_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_reverse), TAV_ROM_PTR(&list_reverse_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_sort), TAV_ROM_PTR(&list_sort_obj)},
};
static TAV_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

// list() and list(iterable).
static tav_obj_t list_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw,
                               const tav_obj_t *args) {
    tav_arg_check_num(n_args, n_kw, 0, 1, false);
    tav_obj_t list = tav_obj_new_list(0, nullptr);
    if (n_args == 1) {
        list_extend_from(as_list(list), args[0]);
    }
    return list;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_list, TAV_QSTR_list,
                          TAV_TYPE_FLAG_JSON | TAV_TYPE_FLAG_STACK_SLICE, make_new, list_make_new,
                          print, list_print, unary_op, list_unary_op, binary_op, list_binary_op,
                          subscr, list_subscr, iter, list_getiter, locals_dict, &list_locals_dict);
