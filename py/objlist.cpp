// The core of lists: creation, appending, printing, equality and indexing.
#include "py/objlist.h"

#include <cstring>

#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// Lists never start with fewer than 4 slots, so the first appends do not reallocate.
constexpr size_t LIST_MIN_ALLOC = 4;

void tav_obj_list_init(tav_obj_list_t *o, size_t n) {
    o->base.type = &tav_type_list;
    if (n > (SIZE_MAX / sizeof(tav_obj_t)) - LIST_MIN_ALLOC) {
        m_malloc_fail(SIZE_MAX);
    }
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new0(tav_obj_t, o->alloc);
}

tav_obj_t tav_obj_new_list(size_t n, const tav_obj_t *items) {
    tav_obj_list_t *o = tav_obj_malloc(tav_obj_list_t, &tav_type_list);
    tav_obj_list_init(o, n);
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(tav_obj_t));
    }
    return TAV_OBJ_FROM_PTR(o);
}

void tav_obj_list_get(tav_obj_t self_in, size_t *len, tav_obj_t **items) {
    tav_obj_list_t *o = (tav_obj_list_t *)TAV_OBJ_TO_PTR(self_in);
    *len = o->len;
    *items = o->items;
}

tav_obj_t tav_obj_list_append(tav_obj_t self_in, tav_obj_t arg) {
    tav_obj_list_t *o = (tav_obj_list_t *)TAV_OBJ_TO_PTR(self_in);
    if (o->len >= o->alloc) {
        if (o->alloc > SIZE_MAX / (2 * sizeof(tav_obj_t))) {
            m_malloc_fail(SIZE_MAX);
        }
        o->items = m_renew(tav_obj_t, o->items, o->alloc, o->alloc * 2);
        memset(o->items + o->alloc, 0, o->alloc * sizeof(tav_obj_t));
        o->alloc *= 2;
    }
    o->items[o->len++] = arg;
    return tav_const_none;
}

static void list_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    tav_obj_list_t *l = (tav_obj_list_t *)TAV_OBJ_TO_PTR(o);
    tav_print_str(print, "[");
    for (size_t i = 0; i < l->len; i++) {
        if (i > 0) {
            tav_print_str(print, ", ");
        }
        tav_obj_print_helper(print, l->items[i], kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR);
    }
    tav_print_str(print, "]");
}

static tav_obj_t list_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_obj_list_t *l = (tav_obj_list_t *)TAV_OBJ_TO_PTR(o);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(l->len != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(l->len);
        default:
            return TAV_OBJ_NULL;
    }
}

static tav_obj_t list_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    if (op != TAV_BINARY_OP_EQUAL) {
        return TAV_OBJ_NULL;
    }
    if (!tav_obj_is_type(rhs, &tav_type_list)) {
        return tav_const_false;
    }
    tav_obj_list_t *a = (tav_obj_list_t *)TAV_OBJ_TO_PTR(lhs);
    tav_obj_list_t *b = (tav_obj_list_t *)TAV_OBJ_TO_PTR(rhs);
    if (a->len != b->len) {
        return tav_const_false;
    }
    // A comparison may run user code that shrinks either list: recheck the length.
    for (size_t i = 0; i < a->len && i < b->len; i++) {
        if (!tav_obj_equal(a->items[i], b->items[i])) {
            return tav_const_false;
        }
    }
    return tav_obj_new_bool(a->len == b->len);
}

static tav_obj_t list_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    tav_obj_list_t *l = (tav_obj_list_t *)TAV_OBJ_TO_PTR(self_in);
    if (value == TAV_OBJ_NULL) {
        return TAV_OBJ_NULL;
    }
    size_t i = tav_get_index(&tav_type_list, l->len, index, false);
    if (value == TAV_OBJ_SENTINEL) {
        return l->items[i];
    }
    l->items[i] = value;
    return tav_const_none;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_list, TAV_QSTR_list, TAV_TYPE_FLAG_JSON, print, list_print, unary_op,
                          list_unary_op, binary_op, list_binary_op, subscr, list_subscr, iter,
                          tav_obj_generic_subscript_getiter);
