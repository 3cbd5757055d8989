// The dict views (keys, values, items) and the iterator shared by dicts and views.
//
// A view is a light record made on demand: the dict and which part of its
// entries it shows. The iterator walks the live table by slot index from 0
// upward, skipping empty and deleted slots, so entries added or removed while
// it runs may be seen, skipped or seen twice, but it never reads outside the
// current table.
#include "py/objdict.h"

#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

static tav_obj_dict_view_t *as_view(tav_obj_t o) {
    return (tav_obj_dict_view_t *)TAV_OBJ_TO_PTR(o);
}

static tav_map_t *map_of(tav_obj_t dict) { return &((tav_obj_dict_t *)TAV_OBJ_TO_PTR(dict))->map; }

// ---- The iterator -------------------------------------------------------------------------

namespace {
struct dict_iter_t {
    tav_obj_base_t base;
    size_t kind;     // a tav_dict_view_kind_t
    tav_obj_t dict;  // the native dict object
    size_t cur;      // next slot to look at
};
static_assert(sizeof(dict_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t dict_iternext(tav_obj_t self_in) {
    dict_iter_t *it = (dict_iter_t *)TAV_OBJ_TO_PTR(self_in);
    tav_map_t *map = map_of(it->dict);
    while (it->cur < map->alloc) {
        size_t i = it->cur++;
        if (!tav_map_slot_is_filled(map, i)) {
            continue;
        }
        switch (it->kind) {
            case TAV_DICT_VIEW_KEYS:
                return map->table[i].key;
            case TAV_DICT_VIEW_VALUES:
                return map->table[i].value;
            default: {
                tav_obj_t pair[2] = {map->table[i].key, map->table[i].value};
                return tav_obj_new_tuple(2, pair);
            }
        }
    }
    return TAV_OBJ_STOP_ITERATION;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_dict_iterator, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter,
                          dict_iternext);

tav_obj_t tav_obj_dict_getiter_kind(tav_obj_t dict, tav_dict_view_kind_t kind,
                                    tav_obj_iter_buf_t *iter_buf) {
    dict_iter_t *it = (dict_iter_t *)iter_buf;
    it->base.type = &tav_type_dict_iterator;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return TAV_OBJ_FROM_PTR(it);
}

// ---- Views --------------------------------------------------------------------------------

static const tav_obj_type_t *const view_types[] = {&tav_type_dict_items, &tav_type_dict_keys,
                                                   &tav_type_dict_values};

tav_obj_t tav_obj_new_dict_view(tav_obj_t dict, tav_dict_view_kind_t kind) {
    tav_obj_dict_view_t *v = tav_obj_malloc(tav_obj_dict_view_t, view_types[kind]);
    v->dict = dict;
    v->kind = kind;
    return TAV_OBJ_FROM_PTR(v);
}

// dict_keys([k1, k2, ...]) and so on.
static void view_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_obj_dict_view_t *v = as_view(o);
    tav_printf(print, "%q([", (qstr)v->base.type->name);
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_obj_dict_getiter_kind(v->dict, v->kind, &iter_buf);
    tav_obj_t item;
    bool first = true;
    while ((item = dict_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        if (!first) {
            tav_print_str(print, ", ");
        }
        first = false;
        tav_obj_print_helper(print, item, PRINT_REPR);
    }
    tav_print_str(print, "])");
}

static tav_obj_t view_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_obj_dict_view_t *v = as_view(o);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(map_of(v->dict)->used != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(map_of(v->dict)->used);
        case TAV_UNARY_OP_HASH:
            // A values view hashes by identity; keys and items views are unhashable.
            if (v->kind == TAV_DICT_VIEW_VALUES) {
                return TAV_OBJ_NEW_SMALL_INT((tav_int_t)tav_obj_word(o));
            }
            return TAV_OBJ_NULL;
        default:
            return TAV_OBJ_NULL;
    }
}

// Only the keys view answers `in` directly; the others are searched by iteration.
static tav_obj_t view_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_obj_dict_view_t *v = as_view(lhs);
    if (op == TAV_BINARY_OP_CONTAINS && v->kind == TAV_DICT_VIEW_KEYS) {
        return tav_obj_new_bool(tav_map_lookup(map_of(v->dict), rhs, TAV_MAP_LOOKUP) != nullptr);
    }
    return TAV_OBJ_NULL;
}

static tav_obj_t view_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    tav_obj_dict_view_t *v = as_view(o);
    return tav_obj_dict_getiter_kind(v->dict, v->kind, iter_buf);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_dict_items, TAV_QSTR_dict_items, TAV_TYPE_FLAG_NONE, print,
                          view_print, unary_op, view_unary_op, binary_op, view_binary_op, iter,
                          view_getiter);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_dict_keys, TAV_QSTR_dict_keys, TAV_TYPE_FLAG_NONE, print,
                          view_print, unary_op, view_unary_op, binary_op, view_binary_op, iter,
                          view_getiter);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_dict_values, TAV_QSTR_dict_values, TAV_TYPE_FLAG_NONE, print,
                          view_print, unary_op, view_unary_op, binary_op, view_binary_op, iter,
                          view_getiter);
