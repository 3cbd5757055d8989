// The core of dicts: the type record with printing, length, equality and item access.
#include "py/map.h"
#include "py/runtime.h"
#include "py/tavprint.h"

static void dict_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    tav_map_t *map = &((tav_obj_dict_t *)TAV_OBJ_TO_PTR(o))->map;
    tav_print_str(print, "{");
    bool first = true;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!tav_map_slot_is_filled(map, i)) {
            continue;
        }
        if (!first) {
            tav_print_str(print, ", ");
        }
        first = false;
        tav_print_kind_t item_kind = kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR;
        tav_obj_print_helper(print, map->table[i].key, item_kind);
        tav_print_str(print, kind == PRINT_JSON ? ":" : ": ");
        tav_obj_print_helper(print, map->table[i].value, item_kind);
    }
    tav_print_str(print, "}");
}

static tav_obj_t dict_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_map_t *map = &((tav_obj_dict_t *)TAV_OBJ_TO_PTR(o))->map;
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(map->used != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(map->used);
        default:
            return TAV_OBJ_NULL;
    }
}

static tav_obj_t dict_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_map_t *a = &((tav_obj_dict_t *)TAV_OBJ_TO_PTR(lhs))->map;
    if (op == TAV_BINARY_OP_CONTAINS) {
        return tav_obj_new_bool(tav_map_lookup(a, rhs, TAV_MAP_LOOKUP) != nullptr);
    }
    if (op != TAV_BINARY_OP_EQUAL) {
        return TAV_OBJ_NULL;
    }
    if (!tav_obj_is_type(rhs, &tav_type_dict)) {
        return tav_const_false;
    }
    tav_map_t *b = &((tav_obj_dict_t *)TAV_OBJ_TO_PTR(rhs))->map;
    if (a->used != b->used) {
        return tav_const_false;
    }
    for (size_t i = 0; i < a->alloc; i++) {
        if (!tav_map_slot_is_filled(a, i)) {
            continue;
        }
        tav_map_elem_t *e = tav_map_lookup(b, a->table[i].key, TAV_MAP_LOOKUP);
        if (e == nullptr || !tav_obj_equal(a->table[i].value, e->value)) {
            return tav_const_false;
        }
    }
    return tav_const_true;
}

static tav_obj_t dict_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    tav_obj_dict_t *d = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(self_in);
    if (value == TAV_OBJ_SENTINEL) {
        tav_map_elem_t *e = tav_map_lookup(&d->map, index, TAV_MAP_LOOKUP);
        if (e == nullptr) {
            nlr_raise(tav_obj_new_exception_arg1(&tav_type_KeyError, index));
        }
        return e->value;
    }
    if (d->map.is_fixed) {
        tav_raise_TypeError(TAV_ERROR_TEXT("'dict' object doesn't support item assignment"));
    }
    if (value == TAV_OBJ_NULL) {
        if (tav_map_lookup(&d->map, index, TAV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            nlr_raise(tav_obj_new_exception_arg1(&tav_type_KeyError, index));
        }
    } else {
        tav_obj_dict_store(self_in, index, value);
    }
    return tav_const_none;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_dict, TAV_QSTR_dict, TAV_TYPE_FLAG_JSON, print, dict_print, unary_op,
                          dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr);
