// Hash maps and sets: the one key/value store of dicts, namespaces, instance
// attributes, keyword arguments and the constant tables of native modules.
//
// Keys that are interned strings are compared as words and hashed by their
// stored qstr hash; a map stays in that fast mode (all_keys_are_qstrs) until the
// first other key is stored. Constant tables in flash are fixed, ordered maps
// searched linearly.
#pragma once

#include "py/obj.h"

struct tav_map_elem_t {
    tav_obj_t key;
    tav_obj_t value;
};
typedef tav_map_elem_t tav_rom_map_elem_t;

struct tav_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    tav_map_elem_t *table;
};
static_assert(sizeof(tav_map_t) == 12, "map record is 12 bytes");
static_assert(sizeof(tav_map_elem_t) == 8);

struct tav_set_t {
    size_t alloc;
    size_t used;
    tav_obj_t *table;
};
static_assert(sizeof(tav_set_t) == 12, "set record is 12 bytes");

enum tav_map_lookup_kind_t : uint8_t {
    TAV_MAP_LOOKUP = 0,
    TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    TAV_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
};

// A slot holds a live entry unless its key is empty (NULL) or a tombstone (SENTINEL).
inline bool tav_map_slot_is_filled(const tav_map_t *map, size_t pos) {
    return map->table[pos].key != TAV_OBJ_NULL && map->table[pos].key != TAV_OBJ_SENTINEL;
}
inline bool tav_set_slot_is_filled(const tav_set_t *set, size_t pos) {
    return set->table[pos] != TAV_OBJ_NULL && set->table[pos] != TAV_OBJ_SENTINEL;
}

void tav_map_init(tav_map_t *map, size_t n);
void tav_map_init_fixed_table(tav_map_t *map, size_t n, const tav_obj_t *table);
tav_map_t *tav_map_new(size_t n);
void tav_map_deinit(tav_map_t *map);
void tav_map_free(tav_map_t *map);
tav_map_elem_t *tav_map_lookup(tav_map_t *map, tav_obj_t index, tav_map_lookup_kind_t lookup_kind);
tav_obj_t tav_map_remove(tav_map_t *map, tav_obj_t key);  // value, or NULL if absent
void tav_map_clear(tav_map_t *map);
void tav_map_rehash(tav_map_t *map);
// The next hash-table size after `current` (at least current + 1).
size_t tav_map_next_size(size_t current);

void tav_set_init(tav_set_t *set, size_t n);
tav_obj_t tav_set_lookup(tav_set_t *set, tav_obj_t index, tav_map_lookup_kind_t lookup_kind);
void tav_set_rehash(tav_set_t *set);
tav_obj_t tav_set_remove_first(tav_set_t *set);
void tav_set_clear(tav_set_t *set);

// A dict object: the map plus its type. Constant module and class tables are
// dicts in flash built with TAV_DEFINE_CONST_DICT.
struct tav_obj_dict_t {
    tav_obj_base_t base;
    tav_map_t map;
};
static_assert(sizeof(tav_obj_dict_t) == 16);

extern const tav_obj_dict_t tav_const_empty_dict_obj;

#define TAV_DEFINE_CONST_MAP(map_name, table_name)                                                      \
    const tav_map_t map_name = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1,                \
                                .used = TAV_ARRAY_SIZE(table_name), .alloc = TAV_ARRAY_SIZE(table_name), \
                                .table = (tav_map_elem_t *)(tav_rom_map_elem_t *)table_name}

#define TAV_DEFINE_CONST_DICT(dict_name, table_name)                                                    \
    const tav_obj_dict_t dict_name = {                                                                  \
        .base = {&tav_type_dict},                                                                       \
        .map = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, .used = TAV_ARRAY_SIZE(table_name), \
                .alloc = TAV_ARRAY_SIZE(table_name), .table = (tav_map_elem_t *)(tav_rom_map_elem_t *)table_name}}

tav_obj_t tav_obj_new_dict(size_t n_args);
tav_obj_t tav_obj_dict_store(tav_obj_t self_in, tav_obj_t key, tav_obj_t value);
tav_map_t *tav_obj_dict_get_map(tav_obj_t self_in);
void tav_obj_dict_init(tav_obj_dict_t *dict, size_t n_args);

// Sets built by the interpreter's BUILD_SET and set comprehensions (defined with the set type).
tav_obj_t tav_obj_new_set(size_t n_args, tav_obj_t *items);
void tav_obj_set_store(tav_obj_t self_in, tav_obj_t item);
