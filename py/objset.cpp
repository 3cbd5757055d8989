// The core of set and frozenset: creation, adding, membership, printing,
// equality and iteration over a hash set of value words.
#include "py/map.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

namespace {
struct tav_obj_set_t {
    tav_obj_base_t base;
    tav_set_t set;
};
static_assert(sizeof(tav_obj_set_t) == 16);

tav_set_t *set_of(tav_obj_t o) { return &((tav_obj_set_t *)TAV_OBJ_TO_PTR(o))->set; }
}  // namespace

tav_obj_t tav_obj_new_set(size_t n_args, tav_obj_t *items) {
    tav_obj_set_t *s = tav_obj_malloc(tav_obj_set_t, &tav_type_set);
    tav_set_init(&s->set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        tav_set_lookup(&s->set, items[i], TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return TAV_OBJ_FROM_PTR(s);
}

void tav_obj_set_store(tav_obj_t self_in, tav_obj_t item) {
    tav_set_lookup(set_of(self_in), item, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

static void set_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_set_t *set = set_of(o);
    bool frozen = tav_obj_get_type(o) == &tav_type_frozenset;
    if (set->used == 0) {
        tav_printf(print, "%s()", frozen ? "frozenset" : "set");
        return;
    }
    if (frozen) {
        tav_print_str(print, "frozenset(");
    }
    tav_print_str(print, "{");
    bool first = true;
    for (size_t i = 0; i < set->alloc; i++) {
        if (!tav_set_slot_is_filled(set, i)) {
            continue;
        }
        if (!first) {
            tav_print_str(print, ", ");
        }
        first = false;
        tav_obj_print_helper(print, set->table[i], PRINT_REPR);
    }
    tav_print_str(print, frozen ? "})" : "}");
}

static tav_obj_t set_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_set_t *set = set_of(o);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(set->used != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(set->used);
        default:
            return TAV_OBJ_NULL;
    }
}

static bool is_set_or_frozenset(tav_obj_t o) {
    return tav_obj_is_type(o, &tav_type_set) || tav_obj_is_type(o, &tav_type_frozenset);
}

static tav_obj_t set_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_set_t *a = set_of(lhs);
    if (op == TAV_BINARY_OP_CONTAINS) {
        return tav_obj_new_bool(tav_set_lookup(a, rhs, TAV_MAP_LOOKUP) != TAV_OBJ_NULL);
    }
    if (op != TAV_BINARY_OP_EQUAL) {
        return TAV_OBJ_NULL;
    }
    if (!is_set_or_frozenset(rhs)) {
        return tav_const_false;
    }
    tav_set_t *b = set_of(rhs);
    if (a->used != b->used) {
        return tav_const_false;
    }
    for (size_t i = 0; i < a->alloc; i++) {
        if (tav_set_slot_is_filled(a, i) && tav_set_lookup(b, a->table[i], TAV_MAP_LOOKUP) == TAV_OBJ_NULL) {
            return tav_const_false;
        }
    }
    return tav_const_true;
}

namespace {
struct set_iter_t {
    tav_obj_base_t base;
    tav_set_t *set;
    size_t cur;
};
static_assert(sizeof(set_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t set_iternext(tav_obj_t self_in) {
    set_iter_t *it = (set_iter_t *)TAV_OBJ_TO_PTR(self_in);
    while (it->cur < it->set->alloc) {
        size_t i = it->cur++;
        if (tav_set_slot_is_filled(it->set, i)) {
            return it->set->table[i];
        }
    }
    return TAV_OBJ_STOP_ITERATION;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_set_iterator, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter, set_iternext);

static tav_obj_t set_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    set_iter_t *it = (set_iter_t *)iter_buf;
    it->base.type = &tav_type_set_iterator;
    it->set = set_of(o);
    it->cur = 0;
    return TAV_OBJ_FROM_PTR(it);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_set, TAV_QSTR_set, TAV_TYPE_FLAG_NONE, print, set_print, unary_op, set_unary_op,
                          binary_op, set_binary_op, iter, set_getiter);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_frozenset, TAV_QSTR_frozenset, TAV_TYPE_FLAG_EQ_ANY_TYPE, print, set_print,
                          unary_op, set_unary_op, binary_op, set_binary_op, iter, set_getiter);
