// The core of tuples: creation, access, printing, equality, hashing and iteration.
#include "py/objtuple.h"

#include <cstring>

#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

const tav_obj_tuple_t tav_const_empty_tuple_obj = {{&tav_type_tuple}, 0};

tav_obj_t tav_obj_new_tuple(size_t n, const tav_obj_t *items) {
    if (n == 0) {
        return tav_const_empty_tuple;
    }
    if (n > (SIZE_MAX - sizeof(tav_obj_tuple_t)) / sizeof(tav_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    tav_obj_tuple_t *t = tav_obj_malloc_var(tav_obj_tuple_t, items, tav_obj_t, n, &tav_type_tuple);
    t->len = n;
    if (items != nullptr) {
        memcpy(t->items, items, n * sizeof(tav_obj_t));
    }
    return TAV_OBJ_FROM_PTR(t);
}

void tav_obj_tuple_get(tav_obj_t self_in, size_t *len, tav_obj_t **items) {
    tav_obj_tuple_t *t = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(self_in);
    *len = t->len;
    *items = t->items;
}

void tav_obj_tuple_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    tav_obj_tuple_t *t = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(o);
    tav_print_str(print, kind == PRINT_JSON ? "[" : "(");
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) {
            tav_print_str(print, ", ");
        }
        tav_obj_print_helper(print, t->items[i], kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR);
    }
    if (kind != PRINT_JSON && t->len == 1) {
        tav_print_str(print, ",");
    }
    tav_print_str(print, kind == PRINT_JSON ? "]" : ")");
}

static tav_obj_t tuple_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_obj_tuple_t *t = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(o);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(t->len != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(t->len);
        case TAV_UNARY_OP_HASH: {
            // Nested tuples hash recursively.
            tav_cstack_check();
            tav_int_t hash = (tav_int_t)(uintptr_t)&tav_type_tuple;
            for (size_t i = 0; i < t->len; i++) {
                hash += TAV_OBJ_SMALL_INT_VALUE(tav_unary_op(TAV_UNARY_OP_HASH, t->items[i]));
            }
            return TAV_OBJ_NEW_SMALL_INT(hash);
        }
        default:
            return TAV_OBJ_NULL;
    }
}

static tav_obj_t tuple_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    if (op != TAV_BINARY_OP_EQUAL) {
        return TAV_OBJ_NULL;
    }
    if (tav_obj_get_type(rhs) != tav_obj_get_type(lhs)) {
        return tav_const_false;
    }
    tav_obj_tuple_t *a = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(lhs);
    tav_obj_tuple_t *b = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(rhs);
    if (a->len != b->len) {
        return tav_const_false;
    }
    for (size_t i = 0; i < a->len; i++) {
        if (!tav_obj_equal(a->items[i], b->items[i])) {
            return tav_const_false;
        }
    }
    return tav_const_true;
}

static tav_obj_t tuple_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    if (value != TAV_OBJ_SENTINEL) {
        return TAV_OBJ_NULL;
    }
    tav_obj_tuple_t *t = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(self_in);
    return t->items[tav_get_index(tav_obj_get_type(self_in), t->len, index, false)];
}

namespace {
// Iterates a tuple or list snapshot of items; lives in the caller's iterator buffer.
struct tuple_iter_t {
    tav_obj_base_t base;
    tav_obj_tuple_t *tuple;
    size_t cur;
};
static_assert(sizeof(tuple_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t tuple_iternext(tav_obj_t self_in) {
    tuple_iter_t *it = (tuple_iter_t *)TAV_OBJ_TO_PTR(self_in);
    if (it->cur < it->tuple->len) {
        return it->tuple->items[it->cur++];
    }
    return TAV_OBJ_STOP_ITERATION;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_tuple_iterator, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter, tuple_iternext);

tav_obj_t tav_obj_tuple_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    tuple_iter_t *it = (tuple_iter_t *)iter_buf;
    it->base.type = &tav_type_tuple_iterator;
    it->tuple = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(o);
    it->cur = 0;
    return TAV_OBJ_FROM_PTR(it);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_tuple, TAV_QSTR_tuple, TAV_TYPE_FLAG_JSON, print, tav_obj_tuple_print, unary_op,
                          tuple_unary_op, binary_op, tuple_binary_op, subscr, tuple_subscr, iter,
                          tav_obj_tuple_getiter);
