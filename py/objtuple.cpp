// Tuples: creation, printing, hashing, comparison, concatenation, repetition,
// subscription (step-1 slices only), iteration and the count/index methods.
#include "py/objtuple.h"

#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// Builds, compares and reads immutable arrays of object words held in a single allocation behind
// their header. tav_obj_new_tuple sizes that allocation for the constructor, operators and slices;
// concatenation and repetition ask it for an unfilled record and write the items before returning
// it. The slot functions cast self directly, since the instance handlers of user classes pass them
// the native tuple. Right-hand operands and method receivers may still be user instances, so they
// go through native_tuple_or_null first. A request for zero items gives the shared constant below,
// which must never be written to or freed.
const tav_obj_tuple_t tav_const_empty_tuple_obj = {{&tav_type_tuple}, 0};

// Unchecked cast: o's own record must be a tuple record. An instance of a user class keeps its
// tuple in subobj[0] and would be misread here.
static tav_obj_tuple_t *as_tuple(tav_obj_t o) { return (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(o); }

// The tuple record of o (a tuple-like object or an instance of a user class
// deriving from tuple), or nullptr when o is no tuple.
static tav_obj_tuple_t *native_tuple_or_null(tav_obj_t o) {
    if (tav_obj_is_type(o, &tav_type_tuple)) {
        return as_tuple(o);
    }
    // This can raise instead of returning: a user instance whose native tuple has not been made
    // yet gives NotImplementedError in the cast.
    return (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(tav_obj_cast_to_native_base(o, &tav_type_tuple));
}

// ---- Creation and access ------------------------------------------------------------

tav_obj_t tav_obj_new_tuple(size_t n, const tav_obj_t *items) {
    if (n == 0) {
        return tav_const_empty_tuple;
    }
    size_t bytes = tav_seq_array_bytes(n);
    // Adding the 8-byte header must not wrap. With a 32-bit size_t, an array of 0xFFFFFFFC bytes
    // plus 8 would come to 4, and the copy below would overrun the block.
    if (bytes > SIZE_MAX - sizeof(tav_obj_tuple_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    tav_obj_tuple_t *t =
        (tav_obj_tuple_t *)tav_obj_malloc_helper(sizeof(tav_obj_tuple_t) + bytes, &tav_type_tuple);
    t->len = n;
    if (items != nullptr) {
        memcpy(t->items, items, bytes);
    }
    return TAV_OBJ_FROM_PTR(t);
}

void tav_obj_tuple_get(tav_obj_t self_in, size_t *len, tav_obj_t **items) {
    tav_obj_tuple_t *t = native_tuple_or_null(self_in);
    // Callers must already know that self_in is a tuple. The items pointer handed back points into
    // the record itself, not at a copy.
    tav_assert(t != nullptr);
    *len = t->len;
    *items = t->items;
}

void tav_obj_tuple_del(tav_obj_t t) {
    // The heap test spares tuples in static memory, such as the shared empty one. The caller must
    // hold the last reference, as the memory is released at once.
    if (tav_obj_is_type(t, &tav_type_tuple) && gc_ptr_on_heap(TAV_OBJ_TO_PTR(t))) {
        m_free(TAV_OBJ_TO_PTR(t));
    }
}

// tuple() and tuple(iterable): an exact tuple is returned as it is; anything
// else is read into a temporary array that doubles as it fills.
static tav_obj_t tuple_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw,
                                const tav_obj_t *args) {
    tav_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return tav_const_empty_tuple;
    }
    tav_obj_t iterable = args[0];
    // Sharing is harmless because a tuple cannot change. Instances of subclasses fail this exact
    // test and are read item by item into a plain tuple.
    if (tav_obj_is_type(iterable, &tav_type_tuple)) {
        return iterable;
    }
    size_t alloc = 4;
    size_t len = 0;
    tav_obj_t *items = m_new(tav_obj_t, alloc);
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(iterable, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        // Grows only when another item has arrived and the array is full: 9 items take it from 4
        // to 8 to 16 slots.
        if (len == alloc) {
            size_t bytes = tav_seq_array_bytes(alloc * 2);
            items = (tav_obj_t *)m_realloc(items, bytes);
            alloc *= 2;
        }
        items[len++] = item;
    }
    // Copies just the len items read, so the spare slots of the temporary array are not kept. An
    // empty iterable ends up as the shared empty tuple.
    tav_obj_t t = tav_obj_new_tuple(len, items);
    m_del(tav_obj_t, items, alloc);
    return t;
}

// ---- Printing -----------------------------------------------------------------------

void tav_obj_tuple_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    tav_obj_tuple_t *t = as_tuple(o);
    bool json = kind == PRINT_JSON;
    // For JSON, print must be the first part of a tav_print_ext_t, because the separator is read
    // from that larger record.
    const char *sep = json ? ((const tav_print_ext_t *)print)->item_separator : ", ";
    tav_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) {
            tav_print_str(print, sep);
        }
        // Items print in repr form even when the tuple itself is printed with str, so strings
        // inside keep their quotes.
        tav_obj_print_helper(print, t->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    // The trailing comma tells a one-item tuple from a parenthesised value: (1,) in Python form,
    // but [1] in JSON.
    if (!json && t->len == 1) {
        tav_print_str(print, ",");
    }
    tav_print_str(print, json ? "]" : ")");
}

// ---- Operators ----------------------------------------------------------------------

tav_obj_t tav_obj_tuple_unary_op(tav_unary_op_t op, tav_obj_t self_in) {
    tav_obj_tuple_t *t = as_tuple(self_in);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(t->len != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(t->len);
        case TAV_UNARY_OP_HASH: {
            // Nested tuples hash recursively.
            tav_cstack_check();
            // The seed is a fixed address and item hashes are added with wraparound. Order does
            // not count, so (1, 2) and (2, 1) get the same hash and equality has to separate them.
            tav_uint_t hash = (tav_uint_t)(uintptr_t)&tav_const_empty_tuple_obj;
            for (size_t i = 0; i < t->len; i++) {
                tav_obj_t h = tav_unary_op(TAV_UNARY_OP_HASH, t->items[i]);
                hash += (tav_uint_t)(tav_obj_is_small_int(h) ? TAV_OBJ_SMALL_INT_VALUE(h)
                                                             : tav_obj_get_int_truncated(h));
            }
            return TAV_OBJ_NEW_SMALL_INT((tav_int_t)hash);
        }
        default:
            return TAV_OBJ_NULL;
    }
}

// TAV_OBJ_NULL means that this operand pair is not supported, which differs from a false result.
tav_obj_t tav_obj_tuple_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_obj_tuple_t *a = as_tuple(lhs);
    switch (op) {
        case TAV_BINARY_OP_ADD:
        case TAV_BINARY_OP_INPLACE_ADD: {
            tav_obj_tuple_t *b = native_tuple_or_null(rhs);
            if (b == nullptr) {
                return TAV_OBJ_NULL;
            }
            size_t len = a->len + b->len;  // both fit in memory, so no wrap
            // The in-place form also builds a new tuple, leaving both operands untouched. For (1,
            // 2) + (3,) the length is 3 and the second copy starts at slot 2.
            tav_obj_t result = tav_obj_new_tuple(len, nullptr);
            if (len > 0) {
                memcpy(as_tuple(result)->items, a->items, a->len * sizeof(tav_obj_t));
                memcpy(as_tuple(result)->items + a->len, b->items, b->len * sizeof(tav_obj_t));
            }
            return result;
        }
        case TAV_BINARY_OP_MULTIPLY:
        case TAV_BINARY_OP_INPLACE_MULTIPLY:
        case TAV_BINARY_OP_REVERSE_MULTIPLY: {
            size_t times;
            if (!tav_seq_get_repeat(rhs, a->len, &times)) {
                return TAV_OBJ_NULL;
            }
            // Settled before allocating, so the code below only writes to a fresh tuple and not to
            // the shared constant.
            if (times == 0 || a->len == 0) {
                return tav_const_empty_tuple;
            }
            tav_obj_t result = tav_obj_new_tuple(tav_seq_multiply_len(a->len, times), nullptr);
            tav_seq_multiply(a->items, sizeof(tav_obj_t), a->len, times, as_tuple(result)->items);
            return result;
        }
        case TAV_BINARY_OP_EQUAL:
        case TAV_BINARY_OP_LESS:
        case TAV_BINARY_OP_LESS_EQUAL:
        case TAV_BINARY_OP_MORE:
        case TAV_BINARY_OP_MORE_EQUAL: {
            tav_obj_tuple_t *b = native_tuple_or_null(rhs);
            if (b == nullptr) {
                return TAV_OBJ_NULL;
            }
            return tav_obj_new_bool(tav_seq_cmp_objs(op, a->items, a->len, b->items, b->len));
        }
        default:
            return TAV_OBJ_NULL;
    }
}

tav_obj_t tav_obj_tuple_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    // The sentinel marks a load; a null value would be a delete and anything else a store.
    if (value != TAV_OBJ_SENTINEL) {
        return TAV_OBJ_NULL;  // tuples cannot be changed
    }
    tav_obj_tuple_t *t = as_tuple(self_in);
    if (tav_obj_is_type(index, &tav_type_slice)) {
        tav_bound_slice_t bound;
        if (!tav_seq_get_fast_slice_indexes(t->len, index, &bound)) {
            tav_raise_NotImplementedError(
                TAV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The length is stop - start, so stop must not lie below start. On four items, [1:3]
        // copies 2 items beginning at slot 1; equal bounds give the shared empty tuple.
        return tav_obj_new_tuple(bound.stop - bound.start, t->items + bound.start);
    }
    return t->items[tav_get_index(tav_obj_get_type(self_in), t->len, index, false)];
}

// ---- Iteration ----------------------------------------------------------------------

namespace {
// Walks a tuple (which cannot change): a polymorphic iterator in the caller's buffer.
struct tuple_iter_t {
    tav_obj_base_t base;
    tav_iternext_fun_t iternext;
    tav_obj_tuple_t *tuple;
    // Index of the next item to hand out; it stops at the tuple's length, so an exhausted iterator
    // keeps reporting the end.
    size_t cur;
};
// The iterator is written over the caller's buffer, so a field added here must still fit or it
// would overwrite neighbouring memory.
static_assert(sizeof(tuple_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t tuple_iternext(tav_obj_t self_in) {
    tuple_iter_t *it = (tuple_iter_t *)TAV_OBJ_TO_PTR(self_in);
    if (it->cur < it->tuple->len) {
        return it->tuple->items[it->cur++];
    }
    return TAV_OBJ_STOP_ITERATION;
}

// Nothing is allocated: the returned object is iter_buf itself and is valid only while the caller
// keeps that buffer alive and unused for anything else.
tav_obj_t tav_obj_tuple_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    tuple_iter_t *it = (tuple_iter_t *)iter_buf;
    it->base.type = &tav_type_polymorph_iter_fun;
    it->iternext = tuple_iternext;
    it->tuple = as_tuple(o);
    it->cur = 0;
    return TAV_OBJ_FROM_PTR(it);
}

// ---- Methods ------------------------------------------------------------------------

static tav_obj_t tuple_count(tav_obj_t self_in, tav_obj_t value) {
    tav_obj_tuple_t *t = native_tuple_or_null(self_in);
    return tav_seq_count_obj(t->items, t->len, value);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static tav_obj_t tuple_index(size_t n_args, const tav_obj_t *args) {
    tav_obj_tuple_t *t = native_tuple_or_null(args[0]);
    return tav_seq_index_obj(t->items, t->len, n_args, args);
}
// The 2 to 4 arguments include self: the value to find, then an optional start and stop.
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const tav_rom_map_elem_t tuple_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_count), TAV_ROM_PTR(&tuple_count_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_index), TAV_ROM_PTR(&tuple_index_obj)},
};
static TAV_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

// There is no parent slot, so base-class walks end here and __bases__ reports object.
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_tuple, TAV_QSTR_tuple,
                          TAV_TYPE_FLAG_JSON | TAV_TYPE_FLAG_STACK_SLICE, make_new, tuple_make_new,
                          print, tav_obj_tuple_print, unary_op, tav_obj_tuple_unary_op, binary_op,
                          tav_obj_tuple_binary_op, subscr, tav_obj_tuple_subscr, iter,
                          tav_obj_tuple_getiter, locals_dict, &tuple_locals_dict);
