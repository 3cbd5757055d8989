// Dicts, OrderedDict and the three dict views: the object layer over tav_map_t.
//
// The record (tav_obj_dict_t) and the map helpers tav_obj_new_dict,
// tav_obj_dict_init, tav_obj_dict_store and tav_obj_dict_get_map are in
// py/map.h. A plain dict iterates in hash-table order; an OrderedDict's map is
// ordered, so its entries stay packed in insertion order. A fixed map (a table
// in flash) cannot be changed through any function here: each refuses it with
// TypeError before touching anything.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// OrderedDict: a subtype of dict sharing its slots and methods (exported by `collections`).
extern const tav_obj_type_t tav_type_ordereddict;

// ---- Operations on dict objects ------------------------------------------------------
// `d` is a dict, an OrderedDict or an instance of a user class deriving from one.

// d[key], or KeyError(key).
tav_obj_t tav_obj_dict_get(tav_obj_t d, tav_obj_t key);

// del d[key], or KeyError(key).
void tav_obj_dict_delete(tav_obj_t d, tav_obj_t key);

// A new dict of the same type with the same table (copied in one block, so the
// copy iterates in the same order). The copy of a fixed table can be changed.
tav_obj_t tav_obj_dict_copy(tav_obj_t d);

// The number of entries.
size_t tav_obj_dict_len(tav_obj_t d);

// Whether o's type is built by the dict constructor (dict, OrderedDict).
bool tav_obj_is_dict_or_ordereddict(tav_const_obj_t o);

// TypeError with no message when d's map is fixed.
void tav_ensure_not_fixed(const tav_obj_dict_t *d);

// ---- Views and iteration ---------------------------------------------------------------

enum tav_dict_view_kind_t : uint8_t {
    TAV_DICT_VIEW_ITEMS = 0,
    TAV_DICT_VIEW_KEYS = 1,
    TAV_DICT_VIEW_VALUES = 2,
};

struct tav_obj_dict_view_t {
    tav_obj_base_t base;
    tav_obj_t dict;  // the native dict object
    tav_dict_view_kind_t kind;
};

extern const tav_obj_type_t tav_type_dict_items;
extern const tav_obj_type_t tav_type_dict_keys;
extern const tav_obj_type_t tav_type_dict_values;

// A new view of the native dict object `dict`.
tav_obj_t tav_obj_new_dict_view(tav_obj_t dict, tav_dict_view_kind_t kind);

// An iterator over the entries of the native dict object `dict`, yielding keys,
// values or (key, value) tuples, in iter_buf. It walks the live table by slot.
tav_obj_t tav_obj_dict_getiter_kind(tav_obj_t dict, tav_dict_view_kind_t kind,
                                    tav_obj_iter_buf_t *iter_buf);
