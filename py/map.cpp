// Hash maps and sets.
//
// A hash-table map probes linearly from hash mod alloc. Deleted entries leave a
// tombstone (TAV_OBJ_SENTINEL) so that probe chains running through them stay
// intact, except when the next slot is empty: then no chain runs through the
// slot and it becomes empty again. The table grows only when an insertion finds
// neither an empty slot nor a tombstone; there is no load-factor threshold.
//
// An ordered map keeps its entries packed in insertion order and is searched
// linearly; it grows by four entries at a time.
//
// Comparing or hashing a key that is not an interned string may run Python code
// (__eq__, __hash__), which may raise or even change the map being searched. A
// lookup therefore re-reads the table after every such call and starts again
// when the table moved, and a rehash builds the complete new table on the side
// before installing it, so that a raise leaves the old table as it was.

#include "py/map.h"

#include <cstring>

#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

namespace {

// Hash-table capacities: each about 1.3 to 1.5 times the previous, primes past 12.
constexpr uint16_t hash_allocation_sizes[] = {
    0,    2,    4,    6,    8,    10,    12,    17,    23,    29,    37,  47,
    59,   73,   97,   127,  167,  223,   293,   389,   521,   691,   919, 1223,
    1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};

// Entries an ordered map grows by when full.
constexpr size_t ORDERED_GROW_BY = 4;

// The hash of a key as the unsigned number the start position is taken from.
size_t key_hash(tav_obj_t key) {
    if (tav_obj_is_qstr(key)) {
        return qstr_hash(TAV_OBJ_QSTR_VALUE(key));
    }
    tav_obj_t h = tav_unary_op(TAV_UNARY_OP_HASH, key);
    if (tav_obj_is_small_int(h)) {
        return (tav_uint_t)TAV_OBJ_SMALL_INT_VALUE(h);
    }
    return (tav_uint_t)tav_obj_get_int_truncated(h);
}

// Two different interned-string words are never equal; only other pairs need
// the full comparison.
bool keys_equal(tav_obj_t stored, tav_obj_t key) {
    if (tav_obj_is_qstr(stored) && tav_obj_is_qstr(key)) {
        return false;
    }
    return tav_obj_equal(stored, key);
}

// The 8-bit hash of a str key when it is known without reading its text (an
// interned word, or an exact heap str whose hash is computed), else 0. Keys
// that are not of type str give 0: their equality may run Python code.
inline size_t known_str_hash(tav_obj_t key) {
    if (tav_obj_is_qstr(key)) {
        return qstr_hash(TAV_OBJ_QSTR_VALUE(key));
    }
    if (tav_obj_is_type(key, &tav_type_str)) {
        return ((const tav_obj_str_t *)TAV_OBJ_TO_PTR(key))->hash;
    }
    return 0;
}

// Whether a stored key is a heap str whose known hash differs from that of
// the str being looked up (str_hash, non-zero): such texts cannot be equal,
// and comparing two strings runs no Python code, so the full comparison can
// be skipped.
inline bool str_key_differs(tav_obj_t stored, size_t str_hash) {
    if (!tav_obj_is_obj(stored) || ((const tav_obj_base_t *)stored)->type != &tav_type_str) {
        return false;
    }
    size_t h = ((const tav_obj_str_t *)TAV_OBJ_TO_PTR(stored))->hash;
    return h != 0 && h != str_hash;
}

size_t next_pos(size_t pos, size_t alloc) { return pos + 1 == alloc ? 0 : pos + 1; }

enum probe_result_t { PROBE_FOUND, PROBE_ABSENT, PROBE_UNDECIDED };

// The linear probe of a hash table for a str key whose hash str_hash is known,
// as the general probe does it but with the comparisons done here: stored keys
// that are interned words or exact strs are compared by hash and text, which
// runs no Python code, so the table cannot change during the probe. On
// PROBE_FOUND *slot is the entry; on PROBE_ABSENT it is where an add puts the
// key (the first tombstone met, else the empty slot that ended the probe).
// PROBE_UNDECIDED, for the general probe to redo: a stored key of any other
// type (its equality may run Python code), or a full table without tombstones.
// The same for a map whose keys are all interned words, looked up by an
// interned word: keys are compared by identity alone.
probe_result_t word_probe(const tav_map_t *map, tav_obj_t key, size_t hash, tav_map_elem_t **slot) {
    tav_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    tav_map_elem_t *start = &table[hash % alloc];
    tav_map_elem_t *avail = nullptr;
    tav_map_elem_t *e = start;
    tav_map_elem_t *end = table + alloc;
    for (int part = 0; part < 2; part++, e = table, end = start) {
        for (; e < end; e++) {
            tav_obj_t k = e->key;
            if (k == key) {
                *slot = e;
                return PROBE_FOUND;
            }
            if (k == TAV_OBJ_NULL) {
                *slot = avail != nullptr ? avail : e;
                return PROBE_ABSENT;
            }
            if (k == TAV_OBJ_SENTINEL && avail == nullptr) {
                avail = e;
            }
        }
    }
    *slot = avail;
    return avail != nullptr ? PROBE_ABSENT : PROBE_UNDECIDED;
}

probe_result_t str_probe(const tav_map_t *map, tav_obj_t key, size_t hash, size_t str_hash, tav_map_elem_t **slot) {
    tav_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    tav_map_elem_t *start = &table[hash % alloc];
    tav_map_elem_t *avail = nullptr;
    bool key_is_qstr = tav_obj_is_qstr(key);
    // From the start slot to the end of the table, then from its beginning up
    // to the start slot: every slot once.
    tav_map_elem_t *e = start;
    tav_map_elem_t *end = table + alloc;
    for (int part = 0; part < 2; part++, e = table, end = start) {
        for (; e < end; e++) {
            tav_obj_t k = e->key;
            if (tav_obj_is_obj(k) && k > TAV_OBJ_SENTINEL) {
                // A record: an exact str is compared here, anything else may
                // run Python code when compared.
                if (((const tav_obj_base_t *)k)->type != &tav_type_str) {
                    if (k == key) {
                        *slot = e;
                        return PROBE_FOUND;
                    }
                    return PROBE_UNDECIDED;
                }
                size_t h = ((const tav_obj_str_t *)TAV_OBJ_TO_PTR(k))->hash;
                if ((h == str_hash || h == 0) && (k == key || tav_obj_str_equal(k, key))) {
                    *slot = e;
                    return PROBE_FOUND;
                }
            } else if (k == TAV_OBJ_NULL) {
                *slot = avail != nullptr ? avail : e;
                return PROBE_ABSENT;
            } else if (k == TAV_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = e;
                }
            } else if (k == key || (tav_obj_is_qstr(k) && !key_is_qstr && tav_obj_str_equal(k, key))) {
                // A word in the value itself: equal to a str only as the same
                // interned word or as an interned word of the same text.
                *slot = e;
                return PROBE_FOUND;
            }
        }
    }
    *slot = avail;
    return avail != nullptr ? PROBE_ABSENT : PROBE_UNDECIDED;
}

// The key to leave in a removed hash-table slot: empty when no probe chain runs
// on through the next slot, else a tombstone.
tav_obj_t vacated_key(tav_obj_t next_key) {
    return next_key == TAV_OBJ_NULL ? TAV_OBJ_NULL : TAV_OBJ_SENTINEL;
}

// First empty slot on the probe path of hash in a table that holds no tombstones
// and at least one empty slot (a table being built by a rehash).
size_t free_pos(const tav_map_elem_t *table, size_t alloc, size_t hash) {
    size_t pos = hash % alloc;
    while (table[pos].key != TAV_OBJ_NULL) {
        pos = next_pos(pos, alloc);
    }
    return pos;
}

size_t free_pos(const tav_obj_t *table, size_t alloc, size_t hash) {
    size_t pos = hash % alloc;
    while (table[pos] != TAV_OBJ_NULL) {
        pos = next_pos(pos, alloc);
    }
    return pos;
}

// Fills new_table (zeroed, new_alloc slots) from the live entries of map. Returns
// false, leaving map untouched, when hashing a key changed the map under it.
bool map_fill_table(tav_map_t *map, tav_map_elem_t *new_table, size_t new_alloc, bool *all_qstrs) {
    tav_map_elem_t *old_table = map->table;
    size_t old_alloc = map->alloc;
    size_t old_used = map->used;
    for (size_t i = 0; i < old_alloc; ++i) {
        tav_obj_t key = old_table[i].key;
        if (key == TAV_OBJ_NULL || key == TAV_OBJ_SENTINEL) {
            continue;
        }
        size_t hash = key_hash(key);
        if (!tav_obj_is_qstr(key)) {
            *all_qstrs = false;
            if (map->table != old_table || map->alloc != old_alloc || map->used != old_used) {
                return false;
            }
        }
        // The keys are distinct already, so each one goes to the first empty
        // slot of its probe path without comparing. The slot notes where the
        // value is; values are copied once no more Python code can run, so a
        // value that a __hash__ replaced meanwhile is not lost.
        tav_map_elem_t *slot = &new_table[free_pos(new_table, new_alloc, hash)];
        slot->key = key;
        slot->value = (tav_obj_t)(uintptr_t)i;
    }
    for (size_t pos = 0; pos < new_alloc; ++pos) {
        if (new_table[pos].key != TAV_OBJ_NULL) {
            new_table[pos].value = old_table[(uintptr_t)new_table[pos].value].value;
        }
    }
    return true;
}

bool set_fill_table(tav_set_t *set, tav_obj_t *new_table, size_t new_alloc) {
    tav_obj_t *old_table = set->table;
    size_t old_alloc = set->alloc;
    size_t old_used = set->used;
    for (size_t i = 0; i < old_alloc; ++i) {
        tav_obj_t key = old_table[i];
        if (key == TAV_OBJ_NULL || key == TAV_OBJ_SENTINEL) {
            continue;
        }
        size_t hash = key_hash(key);
        if (set->table != old_table || set->alloc != old_alloc || set->used != old_used) {
            return false;
        }
        new_table[free_pos(new_table, new_alloc, hash)] = key;
    }
    return true;
}

// Runs fill(args...) under an exception handler; on a raise frees new_table
// (nothing else can refer to it yet) and passes the exception on.
template <typename Table, typename Fill, typename... Args>
bool fill_guarded(Table *new_table, Fill fill, Args... args) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        bool ok = fill(args...);
        nlr_pop();
        return ok;
    }
    m_del(Table, new_table, 0);
    nlr_jump(nlr.ret_val);
}

}  // namespace

// ---- Maps -------------------------------------------------------------------

size_t tav_map_next_size(size_t current) {
    size_t min = current + 1;
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= min) {
            return size;
        }
    }
    return (min + min / 2) | 1;
}

void tav_map_init(tav_map_t *map, size_t n) {
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
    if (n > 0) {
        map->table = m_new0(tav_map_elem_t, n);
        map->alloc = n;
    }
}

void tav_map_init_fixed_table(tav_map_t *map, size_t n, const tav_obj_t *table) {
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->used = n;
    map->alloc = n;
    map->table = (tav_map_elem_t *)table;
}

tav_map_t *tav_map_new(size_t n) {
    tav_map_t *map = m_new_obj(tav_map_t);
    tav_map_init(map, n);
    return map;
}

void tav_map_deinit(tav_map_t *map) {
    tav_map_epoch_bump();
    if (!map->is_fixed && map->table != nullptr) {
        m_del(tav_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

void tav_map_free(tav_map_t *map) {
    tav_map_deinit(map);
    m_del(tav_map_t, map, 1);
}

void tav_map_clear(tav_map_t *map) {
    tav_map_deinit(map);
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
}

namespace {
// Where a map's changes move the map epoch (runtime.h). Maps that no lookup
// cache refers to, the members of instances, change without moving it: the
// caches only keep entries of dicts (namespaces and class dicts).
template <bool kTracked>
inline void epoch_bump() {
    if constexpr (kTracked) {
        tav_map_epoch_bump();
    }
}

template <bool kTracked>
void map_rehash(tav_map_t *map) {
    tav_assert(!map->is_fixed);
    size_t new_alloc = tav_map_next_size(map->alloc);
    tav_map_elem_t *new_table = m_new0(tav_map_elem_t, new_alloc);  // raises before any change
    tav_map_elem_t *old_table = map->table;
    bool all_qstrs = true;
    if (map->is_ordered) {
        // Entries 0..used-1 are all live; the order is kept as it is.
        memcpy(new_table, old_table, map->used * sizeof(tav_map_elem_t));
        for (size_t i = 0; i < map->used && all_qstrs; ++i) {
            all_qstrs = tav_obj_is_qstr(new_table[i].key);
        }
    } else if (map->all_keys_are_qstrs) {
        // Hashing interned strings runs no Python code and cannot raise.
        map_fill_table(map, new_table, new_alloc, &all_qstrs);
    } else if (!fill_guarded(new_table, map_fill_table, map, new_table, new_alloc, &all_qstrs)) {
        // A __hash__ changed the map itself; that change stands and the caller
        // looks again at the map as it is now.
        m_del(tav_map_elem_t, new_table, new_alloc);
        return;
    }
    map->table = new_table;
    map->alloc = new_alloc;
    map->all_keys_are_qstrs = all_qstrs;
    epoch_bump<kTracked>();
    if (old_table != nullptr) {
        m_free(old_table);
    }
}
}  // namespace

void tav_map_rehash(tav_map_t *map) { map_rehash<true>(map); }

namespace {

template <bool kTracked>
tav_map_elem_t *ordered_lookup(tav_map_t *map, tav_obj_t index, tav_map_lookup_kind_t kind,
                               bool compare_only_ptrs) {
restart:
    for (size_t i = 0; i < map->used; ++i) {
        tav_obj_t key = map->table[i].key;
        if (key != index) {
            if (compare_only_ptrs) {
                continue;
            }
            tav_map_elem_t *table = map->table;
            size_t used = map->used;
            if (!keys_equal(key, index)) {
                if (map->table != table || map->used != used) {
                    goto restart;
                }
                continue;
            }
            // __eq__ may have changed the map; the match holds only if the
            // entry it was made with is still in place.
            if (map->table != table || map->used != used || map->table[i].key != key) {
                goto restart;
            }
        }
        tav_map_elem_t *elem = &map->table[i];
        if (kind == TAV_MAP_LOOKUP_REMOVE_IF_FOUND) {
            epoch_bump<kTracked>();
            tav_obj_t value = elem->value;
            size_t used = --map->used;
            memmove(elem, elem + 1, (used - i) * sizeof(tav_map_elem_t));
            elem = &map->table[used];
            elem->key = TAV_OBJ_NULL;
            elem->value = value;
        }
        return elem;
    }
    if (kind != TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = map->alloc + ORDERED_GROW_BY;
        if (map->table == nullptr) {
            map->table = m_new0(tav_map_elem_t, new_alloc);
        } else {
            map->table = m_renew(tav_map_elem_t, map->table, map->alloc, new_alloc);
            memset(&map->table[map->alloc], 0, ORDERED_GROW_BY * sizeof(tav_map_elem_t));
        }
        map->alloc = new_alloc;
    }
    epoch_bump<kTracked>();
    tav_map_elem_t *elem = &map->table[map->used++];
    elem->key = index;
    elem->value = TAV_OBJ_NULL;
    if (!tav_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

}  // namespace

namespace {
template <bool kTracked>
tav_map_elem_t *map_lookup(tav_map_t *map, tav_obj_t index, tav_map_lookup_kind_t lookup_kind) {
    if (map->is_fixed && lookup_kind != TAV_MAP_LOOKUP) {
        // Constant tables cannot change; the dict layer refuses this first.
        tav_raise_type(&tav_type_TypeError);
    }
    bool adding = lookup_kind == TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    bool removing = lookup_kind == TAV_MAP_LOOKUP_REMOVE_IF_FOUND;

    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !tav_obj_is_qstr(index)) {
        if (tav_obj_is_type(index, &tav_type_str)) {
            // A heap string may equal one of the interned keys.
            compare_only_ptrs = false;
        } else if (!adding) {
            // Nothing but interned strings is stored, so this key is absent.
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_lookup<kTracked>(map, index, lookup_kind, compare_only_ptrs);
    }

    if (map->alloc == 0 && !adding) {
        return nullptr;
    }
    // Hashing may raise (unhashable key) and must do so before the map changes.
    size_t hash = key_hash(index);
    size_t str_hash = compare_only_ptrs ? 0 : known_str_hash(index);
    if (map->alloc == 0) {
        map_rehash<kTracked>(map);
    }

    if ((compare_only_ptrs || str_hash != 0) && !removing) {
        tav_map_elem_t *slot;
        probe_result_t found = compare_only_ptrs ? word_probe(map, index, hash, &slot)
                                                 : str_probe(map, index, hash, str_hash, &slot);
        switch (found) {
            case PROBE_FOUND:
                return slot;
            case PROBE_ABSENT:
                if (!adding) {
                    return nullptr;
                }
                epoch_bump<kTracked>();
                ++map->used;
                slot->key = index;
                slot->value = TAV_OBJ_NULL;
                if (!tav_obj_is_qstr(index)) {
                    map->all_keys_are_qstrs = 0;
                }
                return slot;
            case PROBE_UNDECIDED:
                break;
        }
    }

    for (;;) {
        tav_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        if (alloc == 0) {
            // Emptied by a __hash__ or __eq__ of this very lookup.
            if (!adding) {
                return nullptr;
            }
            map_rehash<kTracked>(map);
            continue;
        }
        size_t pos = hash % alloc;
        tav_map_elem_t *avail = nullptr;
        bool moved = false;
        for (size_t n = alloc; n > 0; --n, pos = next_pos(pos, alloc)) {
            tav_map_elem_t *slot = &table[pos];
            tav_obj_t key = slot->key;
            if (key == TAV_OBJ_NULL) {
                if (!adding) {
                    return nullptr;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            }
            if (key == TAV_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
                continue;
            }
            if (key != index) {
                if (compare_only_ptrs || (str_hash != 0 && str_key_differs(key, str_hash))) {
                    continue;
                }
                size_t used = map->used;
                bool equal = keys_equal(key, index);
                if (map->table != table || map->alloc != alloc || map->used != used ||
                    slot->key != key) {
                    moved = true;
                    break;
                }
                if (!equal) {
                    continue;
                }
            }
            if (removing) {
                epoch_bump<kTracked>();
                --map->used;
                slot->key = vacated_key(table[next_pos(pos, alloc)].key);
            }
            return slot;
        }
        if (moved) {
            continue;
        }
        if (!adding) {
            return nullptr;
        }
        if (avail == nullptr) {
            map_rehash<kTracked>(map);
            continue;
        }
        epoch_bump<kTracked>();
        ++map->used;
        avail->key = index;
        avail->value = TAV_OBJ_NULL;
        if (!tav_obj_is_qstr(index)) {
            map->all_keys_are_qstrs = 0;
        }
        return avail;
    }
}
}  // namespace

tav_map_elem_t *tav_map_lookup(tav_map_t *map, tav_obj_t index, tav_map_lookup_kind_t lookup_kind) {
    return map_lookup<true>(map, index, lookup_kind);
}

tav_map_elem_t *tav_map_lookup_untracked(tav_map_t *map, tav_obj_t index, tav_map_lookup_kind_t lookup_kind) {
    return map_lookup<false>(map, index, lookup_kind);
}

tav_obj_t tav_map_remove(tav_map_t *map, tav_obj_t key) {
    tav_map_elem_t *elem = tav_map_lookup(map, key, TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
    return elem != nullptr ? elem->value : TAV_OBJ_NULL;
}

// ---- Sets -------------------------------------------------------------------

void tav_set_init(tav_set_t *set, size_t n) {
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
    if (n > 0) {
        set->table = m_new0(tav_obj_t, n);
        set->alloc = n;
    }
}

void tav_set_rehash(tav_set_t *set) {
    size_t new_alloc = tav_map_next_size(set->alloc);
    tav_obj_t *new_table = m_new0(tav_obj_t, new_alloc);  // raises before any change
    tav_obj_t *old_table = set->table;
    if (!fill_guarded(new_table, set_fill_table, set, new_table, new_alloc)) {
        m_del(tav_obj_t, new_table, new_alloc);
        return;
    }
    set->table = new_table;
    set->alloc = new_alloc;
    if (old_table != nullptr) {
        m_free(old_table);
    }
}

tav_obj_t tav_set_lookup(tav_set_t *set, tav_obj_t index, tav_map_lookup_kind_t lookup_kind) {
    bool adding = (lookup_kind & TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool removing = (lookup_kind & TAV_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0 && !adding) {
        return TAV_OBJ_NULL;
    }
    size_t hash = key_hash(index);
    if (set->alloc == 0) {
        tav_set_rehash(set);
    }
    for (;;) {
        tav_obj_t *table = set->table;
        size_t alloc = set->alloc;
        if (alloc == 0) {
            if (!adding) {
                return TAV_OBJ_NULL;
            }
            tav_set_rehash(set);
            continue;
        }
        size_t pos = hash % alloc;
        tav_obj_t *avail = nullptr;
        bool moved = false;
        for (size_t n = alloc; n > 0; --n, pos = next_pos(pos, alloc)) {
            tav_obj_t *slot = &table[pos];
            tav_obj_t key = *slot;
            if (key == TAV_OBJ_NULL) {
                if (!adding) {
                    return TAV_OBJ_NULL;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            }
            if (key == TAV_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
                continue;
            }
            if (key != index) {
                size_t used = set->used;
                bool equal = keys_equal(key, index);
                if (set->table != table || set->alloc != alloc || set->used != used ||
                    *slot != key) {
                    moved = true;
                    break;
                }
                if (!equal) {
                    continue;
                }
            }
            if (removing) {
                --set->used;
                *slot = vacated_key(table[next_pos(pos, alloc)]);
            }
            return key;
        }
        if (moved) {
            continue;
        }
        if (!adding) {
            return TAV_OBJ_NULL;
        }
        if (avail == nullptr) {
            tav_set_rehash(set);
            continue;
        }
        ++set->used;
        *avail = index;
        return index;
    }
}

tav_obj_t tav_set_remove_first(tav_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        tav_obj_t key = set->table[pos];
        if (key != TAV_OBJ_NULL && key != TAV_OBJ_SENTINEL) {
            --set->used;
            set->table[pos] = vacated_key(set->table[next_pos(pos, set->alloc)]);
            return key;
        }
    }
    return TAV_OBJ_NULL;
}

void tav_set_clear(tav_set_t *set) {
    if (set->table != nullptr) {
        m_del(tav_obj_t, set->table, set->alloc);
    }
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}

// ---- Dict objects -----------------------------------------------------------

const tav_obj_dict_t tav_const_empty_dict_obj = {
    .base = {&tav_type_dict},
    .map = {.all_keys_are_qstrs = 1,
            .is_fixed = 1,
            .is_ordered = 1,
            .used = 0,
            .alloc = 0,
            .table = nullptr},
};

void tav_obj_dict_init(tav_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &tav_type_dict;
    tav_map_init(&dict->map, n_args);
}

tav_obj_t tav_obj_new_dict(size_t n_args) {
    tav_obj_dict_t *dict = tav_obj_malloc(tav_obj_dict_t, &tav_type_dict);
    tav_obj_dict_init(dict, n_args);
    return TAV_OBJ_FROM_PTR(dict);
}

tav_map_t *tav_obj_dict_get_map(tav_obj_t self_in) {
    return &((tav_obj_dict_t *)TAV_OBJ_TO_PTR(self_in))->map;
}

tav_obj_t tav_obj_dict_store(tav_obj_t self_in, tav_obj_t key, tav_obj_t value) {
    tav_map_t *map = tav_obj_dict_get_map(self_in);
    if (map->is_fixed) {
        tav_raise_type(&tav_type_TypeError);
    }
    tav_map_lookup(map, key, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}
