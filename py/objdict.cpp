// dict and OrderedDict: construction, update, lookups, printing, operators and
// the methods, over the map of py/map.cpp.
//
// A key's __hash__ or __eq__ may run Python code that changes a dict being
// walked, even replacing its table. Walks here index the table through the map
// record at every step and never keep an entry pointer across such a call.
#include "py/objdict.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// Gives Python its dict and OrderedDict objects by checking arguments and leaving storage and
// hashing to tav_map_lookup, whose mode decides whether a key is only found, added or removed.
// Operators, subscripts and methods reach the dict record through as_dict or dict_native, and
// those that change an existing dict call tav_ensure_not_fixed before touching the map. The entry
// pointer a lookup returns is used at once to read, write or clear the value. Both types share
// these functions; the record's type and the map's is_ordered flag select the few differences. The
// address of dict_make_new also serves as the mark by which other functions recognise the two
// types.
static tav_obj_t dict_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw,
                               const tav_obj_t *args);

// Only reinterprets the pointer, with no type check, so an instance of a user class has to go
// through dict_native instead.
static tav_obj_dict_t *as_dict(tav_obj_t o) { return (tav_obj_dict_t *)TAV_OBJ_TO_PTR(o); }

// The dict record of d: d itself, or the native dict of an instance of a user
// class deriving from dict. The callers' checks guarantee one.
static tav_obj_dict_t *dict_native(tav_obj_t d) {
    // A plain dict skips the cast below; an OrderedDict or a user class instance goes through it.
    if (tav_obj_is_type(d, &tav_type_dict)) {
        return as_dict(d);
    }
    tav_obj_t native = tav_obj_cast_to_native_base(d, &tav_type_dict);
    tav_assert(native != TAV_OBJ_NULL);
    return as_dict(native);
}

void tav_ensure_not_fixed(const tav_obj_dict_t *d) {
    if (d->map.is_fixed) {
        tav_raise_type(&tav_type_TypeError);
    }
}

// Comparing the constructor slot covers both types with one test. A user class deriving from dict
// has a constructor of its own and gives false, as does a value that is not a heap or static
// object.
bool tav_obj_is_dict_or_ordereddict(tav_const_obj_t o) {
    if (!tav_obj_is_obj(o)) {
        return false;
    }
    const tav_obj_type_t *t = tav_obj_get_type(o);
    return TAV_TYPE_HAS_SLOT(t, make_new) && TAV_TYPE_GET_SLOT(t, make_new) == dict_make_new;
}

// A new empty dict of a dict type (dict or OrderedDict) with room for n entries.
static tav_obj_dict_t *dict_new_of_type(const tav_obj_type_t *type, size_t n) {
    tav_obj_dict_t *d = as_dict(tav_obj_new_dict(n));
    // The record comes back as a plain dict, so its type is replaced. The ordered flag has to be
    // set while the map is still empty, because an ordered map keeps its entries packed from slot
    // 0 while a hashed one spreads them over the table.
    d->base.type = type;
    if (type == &tav_type_ordereddict) {
        d->map.is_ordered = 1;
    }
    return d;
}

// ---- Operations for other parts --------------------------------------------------------

static void raise_key_error(tav_obj_t key) {
    // Passes the key object itself as the only argument of the exception. It does not return, so
    // callers use the entry after their null test without another check.
    nlr_raise(tav_obj_new_exception_arg1(&tav_type_KeyError, key));
}

tav_obj_t tav_obj_dict_get(tav_obj_t d, tav_obj_t key) {
    tav_map_elem_t *e = tav_map_lookup(&dict_native(d)->map, key, TAV_MAP_LOOKUP);
    if (e == nullptr) {
        raise_key_error(key);
    }
    return e->value;
}

void tav_obj_dict_delete(tav_obj_t d, tav_obj_t key) {
    tav_obj_dict_t *o = dict_native(d);
    tav_ensure_not_fixed(o);
    // The lookup itself takes the entry out, yet the pointer it returns still reaches the removed
    // slot, so the value can be cleared there.
    tav_map_elem_t *e = tav_map_lookup(&o->map, key, TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (e == nullptr) {
        raise_key_error(key);
    }
    e->value = TAV_OBJ_NULL;  // the removed slot no longer keeps the value alive
}

tav_obj_t tav_obj_dict_copy(tav_obj_t d) {
    tav_obj_dict_t *src = dict_native(d);
    // The type comes from the native record, so copying an instance of a user class gives a dict
    // or an OrderedDict, not an instance of that class.
    tav_obj_dict_t *copy = tav_obj_malloc(tav_obj_dict_t, src->base.type);
    size_t alloc = src->map.alloc;
    tav_map_elem_t *table = nullptr;
    if (alloc > 0) {
        // The whole table is copied, unfilled slots included, so every entry keeps its position
        // and no key is hashed or compared again. With 8 slots, 16 words are allocated and 8
        // entries copied. Keys and values are shared with the source, not cloned.
        table = (tav_map_elem_t *)m_malloc(tav_seq_array_bytes(2 * alloc));  // two words an entry
        memcpy(table, src->map.table, alloc * sizeof(tav_map_elem_t));
    }
    // The map record brings over the counts and the ordered flag, but also the source's table
    // pointer and fixed flag. Both must be replaced afterwards, or the two dicts would share one
    // table. An unallocated source leaves the copy's table null.
    copy->map = src->map;
    copy->map.is_fixed = 0;
    copy->map.table = table;
    return TAV_OBJ_FROM_PTR(copy);
}

size_t tav_obj_dict_len(tav_obj_t d) { return dict_native(d)->map.used; }

// ---- Update ---------------------------------------------------------------------------------

// Adds the entries of other: another dict's entries in its iteration order, or
// the (key, value) pairs that iterating other yields.
static void dict_update_from(tav_obj_dict_t *d, tav_obj_t other) {
    // The cast also finds the dict inside an OrderedDict or a user class instance, so such an
    // argument is read straight from its table and iteration methods its class may override are
    // not called.
    tav_obj_t other_native = tav_obj_cast_to_native_base(other, &tav_type_dict);
    if (other_native != TAV_OBJ_NULL) {
        // Updating a dict from itself changes nothing, and returning here keeps the loop below
        // from storing into the table it is walking.
        if (other_native == TAV_OBJ_FROM_PTR(d)) {
            return;
        }
        tav_map_t *src = &as_dict(other_native)->map;
        for (size_t i = 0; i < src->alloc; i++) {
            if (tav_map_slot_is_filled(src, i)) {
                // Key and value are both read before the lookup, since a key's __hash__ or __eq__
                // could replace the source table in the middle of it.
                tav_obj_t key = src->table[i].key;
                tav_obj_t value = src->table[i].value;
                tav_map_lookup(&d->map, key, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
        return;
    }
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(other, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        // The pair needs its own buffer because the outer iterator may still be living in
        // iter_buf.
        tav_obj_iter_buf_t pair_buf;
        tav_obj_t pair = tav_getiter(item, &pair_buf);
        tav_obj_t key = tav_iternext(pair);
        tav_obj_t value =
            key == TAV_OBJ_STOP_ITERATION ? TAV_OBJ_STOP_ITERATION : tav_iternext(pair);
        // A third step must report the end, so only items of exactly two elements pass. The string
        // "ab" stores 'a' with value 'b'; "a" fails for lack of a value and "abc" because a third
        // element arrives. Pairs stored before a bad item stay in the dict.
        if (value == TAV_OBJ_STOP_ITERATION || tav_iternext(pair) != TAV_OBJ_STOP_ITERATION) {
            tav_raise_ValueError(TAV_ERROR_TEXT("dict update sequence has wrong length"));
        }
        tav_map_lookup(&d->map, key, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

// Stores the keyword pairs of a keyword map, in the order of its table.
static void dict_update_from_kw(tav_obj_dict_t *d, tav_map_t *kw_args) {
    for (size_t i = 0; i < kw_args->alloc; i++) {
        if (tav_map_slot_is_filled(kw_args, i)) {
            tav_map_lookup(&d->map, kw_args->table[i].key, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                kw_args->table[i].value;
        }
    }
}

// dict(...) and OrderedDict(...): an empty dict of the called type, then the
// positional argument (at most one) and the keywords as by update().
static tav_obj_t dict_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw,
                               const tav_obj_t *args) {
    // Allows no positional argument or one, with any number of keywords.
    tav_arg_check_num(n_args, n_kw, 0, 1, true);
    tav_obj_dict_t *d = dict_new_of_type(type, 0);
    if (n_args == 1) {
        dict_update_from(d, args[0]);
    }
    // Keywords follow the positional arguments as alternating names and values: with n_args 1 and
    // n_kw 2, the names are args[1] and args[3] and the values args[2] and args[4]. Being stored
    // last, they replace equal keys from the positional argument.
    for (size_t i = 0; i < n_kw; i++) {
        tav_map_lookup(&d->map, args[n_args + 2 * i], TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            args[n_args + 2 * i + 1];
    }
    return TAV_OBJ_FROM_PTR(d);
}

// ---- Printing -------------------------------------------------------------------------------

static void dict_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    tav_obj_dict_t *d = as_dict(o);
    bool json = kind == PRINT_JSON;
    // The separators exist only in the extended print record, so the cast is made only for the
    // JSON kind; other kinds may pass a plain tav_print_t.
    const char *item_sep = json ? ((const tav_print_ext_t *)print)->item_separator : ", ";
    const char *key_sep = json ? ((const tav_print_ext_t *)print)->key_separator : ": ";
    bool wrapped = !json && d->base.type == &tav_type_ordereddict;
    if (wrapped) {
        tav_printf(print, "%q(", (qstr)d->base.type->name);
    }
    tav_print_str(print, "{");
    // Outside JSON, keys and values print in repr form even when the dict itself is printed with
    // str, so strings inside it keep their quotes.
    tav_print_kind_t item_kind = json ? PRINT_JSON : PRINT_REPR;
    bool first = true;
    // The bound and the table are read again at each step, because printing an element may run a
    // user's __repr__ that changes this dict.
    for (size_t i = 0; i < d->map.alloc; i++) {
        if (!tav_map_slot_is_filled(&d->map, i)) {
            continue;
        }
        // The separator goes before each entry except the first: slots after the current one may
        // all be unfilled, so the last entry cannot be known in advance.
        if (!first) {
            tav_print_str(print, item_sep);
        }
        first = false;
        tav_obj_t key = d->map.table[i].key;
        tav_obj_t value = d->map.table[i].value;
        // JSON object keys are strings: a key of another type has no JSON
        // form (quoting its text could make invalid JSON, e.g. for a tuple
        // holding strings).
        if (json && !tav_obj_is_str(key)) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert %q to %q"), (qstr)tav_obj_get_type(key)->name,
                                     (qstr)TAV_QSTR_json);
        }
        tav_obj_print_helper(print, key, item_kind);
        tav_print_str(print, key_sep);
        tav_obj_print_helper(print, value, item_kind);
    }
    tav_print_str(print, "}");
    if (wrapped) {
        tav_print_str(print, ")");
    }
}

// ---- Operators ------------------------------------------------------------------------------

static tav_obj_t dict_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_map_t *map = &as_dict(o)->map;
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(map->used != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(map->used);
        default:
            return TAV_OBJ_NULL;  // dicts are unhashable
    }
}

// Two ordered dicts: the same entries in the same order.
static bool ordered_equal(tav_map_t *a, tav_map_t *b) {
    if (a->used != b->used) {
        return false;
    }
    // Ordered entries are packed, so the index runs over the used count with no test for filled
    // slots. Comparing {a: 1, b: 2} with {b: 2, a: 1} fails at index 0, where a meets b. Both
    // counts are checked at each step since an __eq__ may shrink either dict.
    for (size_t i = 0; i < a->used && i < b->used; i++) {
        // All four words are copied out first, because comparing the keys may run Python code that
        // replaces a table before the values are compared.
        tav_obj_t ka = a->table[i].key, va = a->table[i].value;
        tav_obj_t kb = b->table[i].key, vb = b->table[i].value;
        if (!tav_obj_equal(ka, kb) || !tav_obj_equal(va, vb)) {
            return false;
        }
    }
    // An __eq__ that added or removed entries can end the loop early or leave entries uncompared,
    // so the counts are compared once more.
    return a->used == b->used;
}

// Every entry of a is in b with an equal value, and the counts agree.
static bool unordered_equal(tav_map_t *a, tav_map_t *b) {
    // Keys are unique within a dict, so with equal counts, finding every key of a in b also shows
    // that b has no extra key. That makes a walk in one direction enough.
    if (a->used != b->used) {
        return false;
    }
    for (size_t i = 0; i < a->alloc; i++) {
        if (!tav_map_slot_is_filled(a, i)) {
            continue;
        }
        tav_obj_t key = a->table[i].key;
        tav_obj_t value = a->table[i].value;
        tav_map_elem_t *e = tav_map_lookup(b, key, TAV_MAP_LOOKUP);
        if (e == nullptr) {
            return false;
        }
        // Taken out of the entry at once, since the comparison may run Python code that moves b's
        // table and leaves e dangling.
        tav_obj_t other = e->value;
        if (!tav_obj_equal(value, other)) {
            return false;
        }
    }
    return a->used == b->used;
}

static tav_obj_t dict_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_obj_dict_t *a = as_dict(lhs);
    switch (op) {
        case TAV_BINARY_OP_CONTAINS:
            return tav_obj_new_bool(tav_map_lookup(&a->map, rhs, TAV_MAP_LOOKUP) != nullptr);
        case TAV_BINARY_OP_EQUAL:
            // Order counts only when both sides are OrderedDicts. An exact dict on the right is
            // compared without order, whichever of the two types is on the left, and any other
            // right operand gives False.
            if (a->base.type == &tav_type_ordereddict &&
                tav_obj_is_type(rhs, &tav_type_ordereddict)) {
                return tav_obj_new_bool(ordered_equal(&a->map, &as_dict(rhs)->map));
            }
            if (tav_obj_is_type(rhs, &tav_type_dict)) {
                return tav_obj_new_bool(unordered_equal(&a->map, &as_dict(rhs)->map));
            }
            return tav_const_false;
        case TAV_BINARY_OP_OR: {
            // The copy fixes the type of the result from the left operand, and values from the
            // right win: {a: 1, b: 2} | {b: 3} gives {a: 1, b: 3}. No fixed check is needed
            // because a copy can always be changed.
            tav_obj_t copy = tav_obj_dict_copy(lhs);
            dict_update_from(as_dict(copy), rhs);
            return copy;
        }
        case TAV_BINARY_OP_INPLACE_OR:
            tav_ensure_not_fixed(a);
            dict_update_from(a, rhs);
            // The in-place form hands back the same object, which the assignment then binds again.
            return lhs;
        default:
            return TAV_OBJ_NULL;
    }
}

// One slot serves three operations, told apart by value: the sentinel asks for a load, null for a
// deletion, and anything else is stored. Only the load gives a meaningful result.
static tav_obj_t dict_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    if (value == TAV_OBJ_SENTINEL) {
        return tav_obj_dict_get(self_in, index);
    }
    if (value == TAV_OBJ_NULL) {
        tav_obj_dict_delete(self_in, index);
    } else {
        tav_ensure_not_fixed(as_dict(self_in));
        tav_map_lookup(&as_dict(self_in)->map, index, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            value;
    }
    return tav_const_none;
}

// Iterating a dict itself yields its keys, through the same iterator the views use.
static tav_obj_t dict_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    return tav_obj_dict_getiter_kind(o, TAV_DICT_VIEW_KEYS, iter_buf);
}

// ---- Methods --------------------------------------------------------------------------------

static tav_obj_t dict_clear(tav_obj_t self_in) {
    tav_obj_dict_t *d = dict_native(self_in);
    tav_ensure_not_fixed(d);
    tav_map_clear(&d->map);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static tav_obj_t dict_copy_method(tav_obj_t self_in) { return tav_obj_dict_copy(self_in); }
static TAV_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy_method);

// fromkeys(iterable, value=None), called with the class first.
static tav_obj_t dict_fromkeys(size_t n_args, const tav_obj_t *args) {
    tav_obj_t cls = args[0];
    tav_obj_t iterable = args[1];
    tav_obj_t value = n_args == 3 ? args[2] : tav_const_none;
    tav_obj_t result;
    tav_obj_dict_t *d;
    if (tav_obj_is_type(cls, &tav_type_type) &&
        TAV_TYPE_HAS_SLOT((const tav_obj_type_t *)cls, make_new) &&
        TAV_TYPE_GET_SLOT((const tav_obj_type_t *)cls, make_new) == dict_make_new) {
        // The length is only a size hint: one that no table could have is ignored.
        tav_obj_t len = tav_obj_len_maybe(iterable);
        // An iterable without a length, or with one that is no small int, gives 0, and the table
        // then grows as keys arrive.
        tav_int_t hint =
            len != TAV_OBJ_NULL && tav_obj_is_small_int(len) ? TAV_OBJ_SMALL_INT_VALUE(len) : 0;
        // The bound keeps the size in bytes of a table of n entries within size_t, with a factor
        // of four to spare. With a 32-bit size_t and 8-byte entries, it is 4294967295 / 32 =
        // 134217727 entries.
        size_t n =
            hint > 0 && (size_t)hint <= SIZE_MAX / (4 * sizeof(tav_map_elem_t)) ? (size_t)hint : 0;
        d = dict_new_of_type((const tav_obj_type_t *)cls, n);
        result = TAV_OBJ_FROM_PTR(d);
    } else {
        // A user class deriving from dict: an instance made as a call makes it.
        result = tav_call_function_0(cls);
        tav_obj_t native = tav_obj_cast_to_native_base(result, &tav_type_dict);
        // Calling the class may return any object, so the result must prove to contain a dict
        // before entries are stored.
        if (native == TAV_OBJ_NULL) {
            tav_raise_type(&tav_type_TypeError);
        }
        // Keys go straight into the native dict, so a __setitem__ defined by the user class is not
        // called, while the caller still receives the outer instance.
        d = as_dict(native);
    }
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(iterable, &iter_buf);
    tav_obj_t key;
    while ((key = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        // Each key gets the same value object, so a mutable one, such as a list, is shared by all
        // entries. A repeated key just stores it again.
        tav_map_lookup(&d->map, key, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return result;
}
// The limits count the class: fromkeys(it) arrives with 2 arguments and fromkeys(it, v) with 3.
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static const tav_obj_static_class_method_t dict_fromkeys_obj = {
    {&tav_type_classmethod}, TAV_ROM_PTR(&dict_fromkeys_fun_obj)};

// get, setdefault and pop: (self, key[, default]) through one lookup.
static tav_obj_t dict_get_helper(size_t n_args, const tav_obj_t *args, tav_map_lookup_kind_t kind) {
    tav_obj_dict_t *d = dict_native(args[0]);
    // pop and setdefault are refused on a fixed dict before the lookup, so they raise even when
    // the call would have changed nothing.
    if (kind != TAV_MAP_LOOKUP) {
        tav_ensure_not_fixed(d);
    }
    tav_obj_t key = args[1];
    tav_map_elem_t *e = tav_map_lookup(&d->map, key, kind);
    // Only get and pop can end up here, since the adding mode returns an entry in any case. A
    // given default wins for both; without one, pop raises and get returns None.
    if (e == nullptr) {
        if (n_args == 3) {
            return args[2];
        }
        if (kind == TAV_MAP_LOOKUP_REMOVE_IF_FOUND) {
            raise_key_error(key);
        }
        return tav_const_none;
    }
    // After an adding lookup, a null value marks an entry that has just been created, which
    // setdefault must fill before returning. For {a: 1}, setdefault(a, 5) finds 1 and keeps it,
    // while setdefault(b, 5) finds null, stores 5 and returns it.
    tav_obj_t value = e->value;
    if (kind == TAV_MAP_LOOKUP_REMOVE_IF_FOUND) {
        e->value = TAV_OBJ_NULL;
    } else if (kind == TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND && value == TAV_OBJ_NULL) {
        value = n_args == 3 ? args[2] : tav_const_none;
        e->value = value;
    }
    return value;
}

static tav_obj_t dict_get(size_t n_args, const tav_obj_t *args) {
    return dict_get_helper(n_args, args, TAV_MAP_LOOKUP);
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static tav_obj_t dict_pop(size_t n_args, const tav_obj_t *args) {
    return dict_get_helper(n_args, args, TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static tav_obj_t dict_setdefault(size_t n_args, const tav_obj_t *args) {
    return dict_get_helper(n_args, args, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

// The view is given the native dict, so the view code can read the map without resolving user
// classes again.
static tav_obj_t dict_view(tav_obj_t self_in, tav_dict_view_kind_t kind) {
    return tav_obj_new_dict_view(TAV_OBJ_FROM_PTR(dict_native(self_in)), kind);
}

static tav_obj_t dict_items(tav_obj_t self_in) { return dict_view(self_in, TAV_DICT_VIEW_ITEMS); }
static TAV_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static tav_obj_t dict_keys(tav_obj_t self_in) { return dict_view(self_in, TAV_DICT_VIEW_KEYS); }
static TAV_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static tav_obj_t dict_values(tav_obj_t self_in) { return dict_view(self_in, TAV_DICT_VIEW_VALUES); }
static TAV_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

// move_to_end(key, last=True) of an OrderedDict: the entries between the key's
// place and the chosen end shift by one slot and the key's entry takes the end.
static tav_obj_t dict_move_to_end(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    static const tav_arg_t allowed[] = {
        {TAV_QSTR_key, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_rom_obj = TAV_OBJ_NULL}},
        {TAV_QSTR_last, TAV_ARG_BOOL, {.u_bool = true}},
    };
    tav_obj_dict_t *d = dict_native(pos_args[0]);
    // Both types share one method table, so a plain dict also offers this method and must be
    // refused here: the shifting below is valid only for packed entries.
    if (d->base.type != &tav_type_ordereddict) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q, not %q"),
                                 (qstr)TAV_QSTR_self, (qstr)TAV_QSTR_OrderedDict,
                                 tav_obj_get_type_qstr(pos_args[0]));
    }
    tav_arg_val_t vals[2];
    // Self is left out of the count and the array, so the key is the first argument to be parsed.
    tav_arg_parse_all(n_args - 1, pos_args + 1, kw_args, TAV_ARRAY_SIZE(allowed), allowed, vals);
    tav_ensure_not_fixed(d);
    tav_map_t *map = &d->map;
    tav_map_elem_t *e = tav_map_lookup(map, vals[0].u_obj, TAV_MAP_LOOKUP);
    if (e == nullptr) {
        raise_key_error(vals[0].u_obj);
    }
    size_t i = (size_t)(e - map->table);
    // Kept aside because the shift overwrites the entry's slot.
    tav_map_elem_t moved = *e;
    if (vals[1].u_bool) {
        // With 4 entries and the key at index 1, the 4 - 1 - 1 = 2 entries after it move down to
        // slots 1 and 2, and the moved one takes slot 3. For the last entry, zero bytes are moved.
        // The ranges overlap, so memmove is required.
        memmove(&map->table[i], &map->table[i + 1], (map->used - 1 - i) * sizeof(tav_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // With the key at index 2, entries 0 and 1 move up to slots 1 and 2 and slot 0 becomes
        // free.
        memmove(&map->table[1], &map->table[0], i * sizeof(tav_map_elem_t));
        map->table[0] = moved;
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);

// popitem(): the last entry of an ordered dict, else the one in the first
// occupied slot; its slot is marked deleted and its value cleared.
static tav_obj_t dict_popitem(tav_obj_t self_in) {
    tav_obj_dict_t *d = dict_native(self_in);
    tav_ensure_not_fixed(d);
    tav_map_t *map = &d->map;
    // Both ways of choosing a slot rely on this test: with no entries, used - 1 would wrap, and
    // the scan for a filled slot has no bound of its own.
    if (map->used == 0) {
        tav_raise_msg_varg(&tav_type_KeyError, TAV_ERROR_TEXT("pop from empty %q"),
                           (qstr)TAV_QSTR_dict);
    }
    size_t i = 0;
    if (map->is_ordered) {
        i = map->used - 1;
    } else {
        while (!tav_map_slot_is_filled(map, i)) {
            i++;
        }
    }
    tav_obj_t pair[2] = {map->table[i].key, map->table[i].value};
    tav_obj_t result = tav_obj_new_tuple(2, pair);  // allocates before the dict changes
    // The entry is removed by hand rather than by a lookup, so the key, value, count and epoch all
    // have to be brought up to date here.
    map->table[i].key = TAV_OBJ_SENTINEL;
    map->table[i].value = TAV_OBJ_NULL;
    map->used--;
    tav_map_epoch_bump();
    return result;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static tav_obj_t dict_update(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    tav_arg_check_num_range(n_args - 1, 0, 0, 1, false);  // counted without self
    tav_obj_dict_t *d = dict_native(pos_args[0]);
    tav_ensure_not_fixed(d);
    // The positional source goes first, so a keyword with an equal key overrides it. If that
    // source fails part way, the entries already stored remain.
    if (n_args == 2) {
        dict_update_from(d, pos_args[1]);
    }
    dict_update_from_kw(d, kw_args);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

static tav_obj_t dict_getitem_method(tav_obj_t self_in, tav_obj_t key) {
    return tav_obj_dict_get(self_in, key);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem_method);

static tav_obj_t dict_setitem_method(tav_obj_t self_in, tav_obj_t key, tav_obj_t value) {
    // Resolving the native dict lets a user class call this method on its own instance, and the
    // entry then lands in the dict inside it.
    tav_obj_dict_t *d = dict_native(self_in);
    tav_ensure_not_fixed(d);
    tav_map_lookup(&d->map, key, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem_method);

static tav_obj_t dict_delitem_method(tav_obj_t self_in, tav_obj_t key) {
    tav_obj_dict_delete(self_in, key);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem_method);

// One table serves both types, so a method added here appears on dict and OrderedDict alike and
// must check the type itself if it needs ordered entries.
static const tav_rom_map_elem_t dict_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_clear), TAV_ROM_PTR(&dict_clear_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_copy), TAV_ROM_PTR(&dict_copy_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_fromkeys), TAV_ROM_PTR(&dict_fromkeys_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_get), TAV_ROM_PTR(&dict_get_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_items), TAV_ROM_PTR(&dict_items_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_keys), TAV_ROM_PTR(&dict_keys_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_move_to_end), TAV_ROM_PTR(&dict_move_to_end_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pop), TAV_ROM_PTR(&dict_pop_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_popitem), TAV_ROM_PTR(&dict_popitem_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_setdefault), TAV_ROM_PTR(&dict_setdefault_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_update), TAV_ROM_PTR(&dict_update_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_values), TAV_ROM_PTR(&dict_values_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___getitem__), TAV_ROM_PTR(&dict_getitem_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___setitem__), TAV_ROM_PTR(&dict_setitem_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___delitem__), TAV_ROM_PTR(&dict_delitem_obj)},
};
static TAV_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

// Equality must ask the dict even against other types: `OrderedDict == dict` can
// be true while `dict == OrderedDict` is not.
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_dict, TAV_QSTR_dict,
                          TAV_TYPE_FLAG_JSON | TAV_TYPE_FLAG_EQ_ANY_TYPE, make_new, dict_make_new,
                          print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op,
                          subscr, dict_subscr, iter, dict_getiter, locals_dict, &dict_locals_dict);

// Naming dict as the parent lets an OrderedDict pass wherever a dict is accepted through the
// native cast. The constructor is the same; the type it receives is what turns ordering on.
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_ordereddict, TAV_QSTR_OrderedDict,
                          TAV_TYPE_FLAG_JSON | TAV_TYPE_FLAG_EQ_ANY_TYPE, make_new, dict_make_new,
                          print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op,
                          subscr, dict_subscr, iter, dict_getiter, parent, &tav_type_dict,
                          locals_dict, &dict_locals_dict);
