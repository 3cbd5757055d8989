// set and frozenset: construction, the set algebra as methods and operators,
// hashing, printing and iteration over a hash set of value words.
//
// Looking an element up may run Python code (__hash__, __eq__) that changes a
// set being walked, even replacing its table. Walks here therefore index the
// table through the set record at every step.
#include "py/objset.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// Implements both built-in set types over one record that wraps a hash table. Methods reach that
// record through set_native, which also finds it inside an instance of a user class, whereas the
// print, operator and iteration slots cast with as_set and so must be handed the record itself.
// Both routes end in the same helpers, which either edit a target in place or work on a copy made
// by set_copy. Helpers that take an operand also take the original set, because a set combined
// with itself needs its own path. Elements are then added, removed or toggled through
// tav_set_lookup, whose mode argument chooses the action.
static tav_obj_set_t *as_set(tav_obj_t o) { return (tav_obj_set_t *)TAV_OBJ_TO_PTR(o); }

// The set record of o (a set, a frozenset or an instance of a user class
// deriving from one), or nullptr when o is neither.
static tav_obj_set_t *native_set_or_null(tav_obj_t o) {
    // The exact type comparisons settle plain sets and frozensets first; the casts below serve
    // instances of user classes.
    if (tav_obj_is_type(o, &tav_type_set) || tav_obj_is_type(o, &tav_type_frozenset)) {
        return as_set(o);
    }
    tav_obj_t native = tav_obj_cast_to_native_base(o, &tav_type_set);
    if (native == TAV_OBJ_NULL) {
        native = tav_obj_cast_to_native_base(o, &tav_type_frozenset);
    }
    // When both casts fail, native is TAV_OBJ_NULL, which converts to the null pointer that
    // callers test for.
    return as_set(native);
}

bool tav_obj_is_set_or_frozenset(tav_obj_t o) { return native_set_or_null(o) != nullptr; }

// The set record behind self of a method (the method's checks guarantee one).
static tav_obj_set_t *set_native(tav_obj_t self_in) {
    tav_obj_set_t *s = native_set_or_null(self_in);
    tav_assert(s != nullptr);
    return s;
}

// Compares the type word exactly, so s must be the native record and not an instance of a deriving
// class.
static bool is_frozen(const tav_obj_set_t *s) { return s->base.type == &tav_type_frozenset; }

// ---- Creation -----------------------------------------------------------------------------

static tav_obj_set_t *set_new_of_type(const tav_obj_type_t *type, size_t n) {
    tav_obj_set_t *s = tav_obj_malloc(tav_obj_set_t, type);
    // n is the room to reserve, not a count of elements: the new set starts out empty.
    tav_set_init(&s->set, n);
    return s;
}

// Equal items collapse into one entry, so the set may end up with fewer than n_args elements:
// items 1, 1, 2 give a set of two.
tav_obj_t tav_obj_new_set(size_t n_args, tav_obj_t *items) {
    tav_obj_set_t *s = set_new_of_type(&tav_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        tav_set_lookup(&s->set, items[i], TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return TAV_OBJ_FROM_PTR(s);
}

void tav_obj_set_store(tav_obj_t self_in, tav_obj_t item) {
    tav_set_lookup(&set_native(self_in)->set, item, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// Adds every element of iterable to set.
static void set_add_all(tav_set_t *set, tav_obj_t iterable) {
    // The iterator may live inside this buffer, so the buffer has to stay in scope until the loop
    // has ended.
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(iterable, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        tav_set_lookup(set, item, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// A new set of the same type with the same table, copied in one block.
static tav_obj_set_t *set_copy(const tav_obj_set_t *s) {
    tav_obj_set_t *copy = tav_obj_malloc(tav_obj_set_t, s->base.type);
    // Slots keep their positions, so the copy needs the same alloc even when few slots are filled.
    // In return no element is hashed or compared again, and no Python code runs during the copy.
    size_t alloc = s->set.alloc;
    tav_obj_t *table = nullptr;
    // A set without a table has alloc 0; the copy then keeps a null table and allocates nothing.
    if (alloc > 0) {
        table = (tav_obj_t *)m_malloc(tav_seq_array_bytes(alloc));
        memcpy(table, s->set.table, alloc * sizeof(tav_obj_t));
    }
    copy->set.alloc = alloc;
    copy->set.used = s->set.used;
    copy->set.table = table;
    return copy;
}

// set(iterable) and frozenset(iterable).
static tav_obj_t set_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw,
                              const tav_obj_t *args) {
    tav_arg_check_num(n_args, n_kw, 0, 1, false);
    // The type argument tells whether a set or a frozenset is being built. Filling the table
    // directly works for both, since the new object has not been handed to anyone yet.
    tav_obj_set_t *s = set_new_of_type(type, 0);
    if (n_args == 1) {
        set_add_all(&s->set, args[0]);
    }
    return TAV_OBJ_FROM_PTR(s);
}

// ---- The set algebra ---------------------------------------------------------------------
// `self` is the set a method was called on, so that an argument that is that
// very set is recognised even when the result is built in a copy.

// Whether every element of a is in b (and, when proper, b has more elements).
static bool set_is_subset(tav_set_t *a, tav_set_t *b, bool proper) {
    // The counts settle many cases without a lookup. A larger a cannot fit in b, and with equal
    // counts a is either equal to b or not contained in it, so a proper subset is ruled out: {1,
    // 2} < {1, 2} fails on 2 == 2. Past this test a proper check needs nothing more, because b is
    // known to hold an extra element.
    if (a->used > b->used || (proper && a->used == b->used)) {
        return false;
    }
    // An empty a has no filled slot, so the loop falls through to true.
    for (size_t i = 0; i < a->alloc; i++) {
        if (tav_set_slot_is_filled(a, i) &&
            tav_set_lookup(b, a->table[i], TAV_MAP_LOOKUP) == TAV_OBJ_NULL) {
            return false;
        }
    }
    return true;
}

// target -= other.
static void set_remove_all(tav_obj_set_t *target, tav_obj_t other, const tav_obj_set_t *self) {
    // Removing a set from itself leaves nothing, so the target is emptied directly. When target is
    // self, this also avoids removing entries from the table that the iterator would be walking.
    // An operand that is not a set gives nullptr here and cannot match self.
    if (native_set_or_null(other) == self) {
        tav_set_clear(&target->set);
        return;
    }
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(other, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        // The lookup result is ignored, so elements of other that target lacks, or that other
        // repeats, have no effect.
        tav_set_lookup(&target->set, item, TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
}

// Toggles each element of the set `from` in target: added if absent, removed if present.
static void set_toggle_all(tav_set_t *target, tav_set_t *from) {
    for (size_t i = 0; i < from->alloc; i++) {
        if (tav_set_slot_is_filled(from, i)) {
            tav_set_lookup(target, from->table[i],
                           TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
        }
    }
}

// target ^= other. Each distinct element of other toggles once, however often
// the iterable repeats it, so a non-set iterable is made a set first.
static void set_toggle_iterable(tav_obj_set_t *target, tav_obj_t other, const tav_obj_set_t *self) {
    tav_obj_set_t *o = native_set_or_null(other);
    // A set toggled with itself is empty. The test is against self and not target, because target
    // may be a fresh copy whose address never equals that of the operand.
    if (o == self) {
        tav_set_clear(&target->set);
        return;
    }
    if (o != nullptr) {
        set_toggle_all(&target->set, &o->set);
        return;
    }
    // For target {1} and other [2, 2], toggling straight from the list would add 2 and then remove
    // it again. Through the temporary set 2 toggles once and the result is {1, 2}.
    tav_set_t temp;
    tav_set_init(&temp, 0);
    set_add_all(&temp, other);
    set_toggle_all(&target->set, &temp);
    // The temporary header is a local variable, but its table is not, so it is released
    // explicitly.
    tav_set_clear(&temp);
}

// A new set of self's type with the elements of other that self holds.
static tav_obj_set_t *set_intersect(tav_obj_set_t *self, tav_obj_t other) {
    // The intersection of a set with itself is the set, so a block copy replaces a lookup for each
    // element.
    if (native_set_or_null(other) == self) {
        return set_copy(self);
    }
    tav_obj_set_t *result = set_new_of_type(self->base.type, 0);
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(other, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        // The loop walks other and probes self, so other may be any iterable. The objects stored
        // in the result are those from other, and repeats are absorbed by the add: {1, 2, 3} with
        // [3, 3, 4] gives {3}.
        if (tav_set_lookup(&self->set, item, TAV_MAP_LOOKUP) != TAV_OBJ_NULL) {
            tav_set_lookup(&result->set, item, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return result;
}

// self takes over the table of the intersection; the old table is freed at once.
static void set_intersect_in_place(tav_obj_set_t *self, tav_obj_t other) {
    // The result is completed before self is touched, since the lookups read self's table while
    // other is being iterated. If the iteration raises, self still has its elements.
    tav_obj_set_t *result = set_intersect(self, other);
    tav_set_clear(&self->set);
    // This copies the table pointer and the counts, which makes self the owner of the new table.
    // Only the record of result may be freed after this; clearing its set as well would release
    // the table self now uses.
    self->set = result->set;
    m_free(result);  // nothing else refers to the temporary record
}

// Whether a is a subset of other; a non-set other becomes a temporary set first.
static bool set_is_subset_of(tav_set_t *a, tav_obj_t other, bool superset) {
    tav_obj_set_t *o = native_set_or_null(other);
    if (o != nullptr) {
        return superset ? set_is_subset(&o->set, a, false) : set_is_subset(a, &o->set, false);
    }
    // set_is_subset compares element counts, so it needs distinct elements. For {1,
    // 2}.issuperset([1, 1, 1]) the temporary set holds one element, and 1 against 2 passes the
    // count test, where the list's three items would not.
    tav_set_t temp;
    tav_set_init(&temp, 0);
    set_add_all(&temp, other);
    bool result = superset ? set_is_subset(&temp, a, false) : set_is_subset(a, &temp, false);
    tav_set_clear(&temp);
    return result;
}

// ---- Methods ------------------------------------------------------------------------------

static tav_obj_t set_add(tav_obj_t self_in, tav_obj_t item) {
    tav_set_lookup(&set_native(self_in)->set, item, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static tav_obj_t set_clear(tav_obj_t self_in) {
    tav_set_clear(&set_native(self_in)->set);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static tav_obj_t set_copy_method(tav_obj_t self_in) {
    return TAV_OBJ_FROM_PTR(set_copy(set_native(self_in)));
}
static TAV_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy_method);

static tav_obj_t set_discard(tav_obj_t self_in, tav_obj_t item) {
    // The lookup result is dropped, so discarding an absent element does nothing; set_remove uses
    // the same lookup and raises in that case.
    tav_set_lookup(&set_native(self_in)->set, item, TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static tav_obj_t set_difference(size_t n_args, const tav_obj_t *args) {
    tav_obj_set_t *self = set_native(args[0]);
    // Works on a copy so that self stays unchanged, and with no further arguments that copy is the
    // answer.
    tav_obj_set_t *result = set_copy(self);
    for (size_t i = 1; i < n_args; i++) {
        // Each operand is compared with the original self, not with the copy, so s.difference(s)
        // is recognised and empties the result.
        set_remove_all(result, args[i], self);
    }
    return TAV_OBJ_FROM_PTR(result);
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

static tav_obj_t set_difference_update(size_t n_args, const tav_obj_t *args) {
    tav_obj_set_t *self = set_native(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        // Target and self are the same record here, so s.difference_update(s) takes the clearing
        // path instead of removing from a table under iteration.
        set_remove_all(self, args[i], self);
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static tav_obj_t set_intersection(tav_obj_t self_in, tav_obj_t other) {
    return TAV_OBJ_FROM_PTR(set_intersect(set_native(self_in), other));
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);

static tav_obj_t set_intersection_update(tav_obj_t self_in, tav_obj_t other) {
    set_intersect_in_place(set_native(self_in), other);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);

static tav_obj_t set_isdisjoint(tav_obj_t self_in, tav_obj_t other) {
    tav_obj_set_t *self = set_native(self_in);
    // Stops at the first shared element, so the rest of other is not read. An empty other gives
    // true, and a non-empty set compared with itself gives false at its first element.
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(other, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        if (tav_set_lookup(&self->set, item, TAV_MAP_LOOKUP) != TAV_OBJ_NULL) {
            return tav_const_false;
        }
    }
    return tav_const_true;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

static tav_obj_t set_issubset(tav_obj_t self_in, tav_obj_t other) {
    return tav_obj_new_bool(set_is_subset_of(&set_native(self_in)->set, other, false));
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static tav_obj_t set_issuperset(tav_obj_t self_in, tav_obj_t other) {
    return tav_obj_new_bool(set_is_subset_of(&set_native(self_in)->set, other, true));
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static tav_obj_t set_pop(tav_obj_t self_in) {
    tav_obj_t item = tav_set_remove_first(&set_native(self_in)->set);
    // Which element comes out depends on the table's layout, not on the order of insertion. A null
    // result means that there was nothing to remove.
    if (item == TAV_OBJ_NULL) {
        tav_raise_msg_varg(&tav_type_KeyError, TAV_ERROR_TEXT("pop from empty %q"),
                           (qstr)TAV_QSTR_set);
    }
    return item;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static tav_obj_t set_remove(tav_obj_t self_in, tav_obj_t item) {
    // The lookup reports whether an element was removed, so testing and removing take one probe.
    // The missing item itself becomes the argument of the KeyError.
    if (tav_set_lookup(&set_native(self_in)->set, item, TAV_MAP_LOOKUP_REMOVE_IF_FOUND) ==
        TAV_OBJ_NULL) {
        nlr_raise(tav_obj_new_exception_arg1(&tav_type_KeyError, item));
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static tav_obj_t set_symmetric_difference(tav_obj_t self_in, tav_obj_t other) {
    tav_obj_set_t *self = set_native(self_in);
    tav_obj_set_t *result = set_copy(self);
    // self goes along with the copy because the copy's address would not match when other is self.
    set_toggle_iterable(result, other, self);
    return TAV_OBJ_FROM_PTR(result);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static tav_obj_t set_symmetric_difference_update(tav_obj_t self_in, tav_obj_t other) {
    tav_obj_set_t *self = set_native(self_in);
    set_toggle_iterable(self, other, self);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj,
                                  set_symmetric_difference_update);

static tav_obj_t set_union(tav_obj_t self_in, tav_obj_t other) {
    // The copy keeps the type of self's record, so the union of a frozenset with a list is again a
    // frozenset.
    tav_obj_set_t *result = set_copy(set_native(self_in));
    set_add_all(&result->set, other);
    return TAV_OBJ_FROM_PTR(result);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

static tav_obj_t set_update(size_t n_args, const tav_obj_t *args) {
    tav_obj_set_t *self = set_native(args[0]);
    // Operands are added one after another, so if a later one raises, the elements already added
    // stay in the set.
    for (size_t i = 1; i < n_args; i++) {
        set_add_all(&self->set, args[i]);
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static tav_obj_t set_contains(tav_obj_t self_in, tav_obj_t item) {
    return tav_obj_new_bool(tav_set_lookup(&set_native(self_in)->set, item, TAV_MAP_LOOKUP) !=
                            TAV_OBJ_NULL);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

// ---- Slots ----------------------------------------------------------------------------------

static void set_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_obj_set_t *s = as_set(o);
    bool frozen = is_frozen(s);
    // An empty set is spelled out, because "{}" is how Python writes an empty dict.
    if (s->set.used == 0) {
        tav_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    tav_print_str(print, frozen ? "frozenset({" : "{");
    bool first = true;
    // The bound is alloc and not used, since the elements lie scattered among empty slots. The
    // flag first, rather than i == 0, decides on the separator because slot 0 may be empty.
    for (size_t i = 0; i < s->set.alloc; i++) {
        if (!tav_set_slot_is_filled(&s->set, i)) {
            continue;
        }
        if (!first) {
            tav_print_str(print, ", ");
        }
        first = false;
        tav_obj_print_helper(print, s->set.table[i], PRINT_REPR);
    }
    tav_print_str(print, frozen ? "})" : "}");
}

static tav_obj_t set_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_obj_set_t *s = as_set(o);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(s->set.used != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(s->set.used);
        case TAV_UNARY_OP_HASH: {
            if (!is_frozen(s)) {
                return TAV_OBJ_NULL;  // sets are unhashable
            }
            // Hashing an element can lead back here when a frozenset contains frozensets, so the
            // stack depth is checked before going deeper.
            tav_cstack_check();
            // Element hashes are added up because a sum does not depend on slot order: two equal
            // sets may have tables of different sizes or layouts and must still hash alike. Hashes
            // of 5 and 7 contribute 12 whichever is met first. The sum is unsigned, so overflow
            // wraps and is well defined.
            tav_uint_t hash = (tav_uint_t)(uintptr_t)&tav_type_frozenset;
            for (size_t i = 0; i < s->set.alloc; i++) {
                if (tav_set_slot_is_filled(&s->set, i)) {
                    tav_obj_t h = tav_unary_op(TAV_UNARY_OP_HASH, s->set.table[i]);
                    hash += (tav_uint_t)(tav_obj_is_small_int(h) ? TAV_OBJ_SMALL_INT_VALUE(h)
                                                                 : tav_obj_get_int_truncated(h));
                }
            }
            return TAV_OBJ_NEW_SMALL_INT((tav_int_t)hash);
        }
        default:
            return TAV_OBJ_NULL;
    }
}

// A new set (of lhs's type) that is lhs combined with the set b by op, which is
// one of the plain forms OR, XOR, AND, SUBTRACT.
static tav_obj_set_t *set_combined(tav_binary_op_t op, tav_obj_set_t *a, tav_obj_t b) {
    // An intersection is built up from an empty set, while the other three forms start from a copy
    // of a and edit it.
    if (op == TAV_BINARY_OP_AND) {
        return set_intersect(a, b);
    }
    tav_obj_set_t *result = set_copy(a);
    if (op == TAV_BINARY_OP_OR) {
        set_add_all(&result->set, b);
    } else if (op == TAV_BINARY_OP_XOR) {
        // The operands swap their usual order here: b is what gets applied, and a is passed so
        // that x ^ x is noticed although result is a copy.
        set_toggle_iterable(result, b, a);
    } else {
        set_remove_all(result, b, a);
    }
    return result;
}

static tav_obj_t set_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_obj_set_t *a = as_set(lhs);
    // Membership has to come first, since rhs is then an element of any type and would fail the
    // set check below.
    if (op == TAV_BINARY_OP_CONTAINS) {
        return tav_obj_new_bool(tav_set_lookup(&a->set, rhs, TAV_MAP_LOOKUP) != TAV_OBJ_NULL);
    }
    tav_obj_set_t *b = native_set_or_null(rhs);
    // Operators accept only sets on the right, unlike the methods: s.update([1]) works, but s |=
    // [1] gets the null result here.
    if (b == nullptr) {
        return TAV_OBJ_NULL;
    }
    switch (op) {
        case TAV_BINARY_OP_LESS:
            return tav_obj_new_bool(set_is_subset(&a->set, &b->set, true));
        // The greater-than forms are the subset tests with the operands exchanged.
        case TAV_BINARY_OP_MORE:
            return tav_obj_new_bool(set_is_subset(&b->set, &a->set, true));
        case TAV_BINARY_OP_LESS_EQUAL:
            return tav_obj_new_bool(set_is_subset(&a->set, &b->set, false));
        case TAV_BINARY_OP_MORE_EQUAL:
            return tav_obj_new_bool(set_is_subset(&b->set, &a->set, false));
        case TAV_BINARY_OP_EQUAL:
            // With equal counts, a being a subset of b already means that both hold the same
            // elements. Types are not compared, so a set and a frozenset with equal elements are
            // equal.
            return tav_obj_new_bool(a->set.used == b->set.used &&
                                    set_is_subset(&a->set, &b->set, false));
        case TAV_BINARY_OP_OR:
        case TAV_BINARY_OP_XOR:
        case TAV_BINARY_OP_AND:
        case TAV_BINARY_OP_SUBTRACT:
            return TAV_OBJ_FROM_PTR(set_combined(op, a, rhs));
        case TAV_BINARY_OP_INPLACE_OR:
        case TAV_BINARY_OP_INPLACE_XOR:
        case TAV_BINARY_OP_INPLACE_AND:
        case TAV_BINARY_OP_INPLACE_SUBTRACT: {
            // Each in-place operator is mapped to its plain form so that the frozen and the
            // changeable branch below can share one set of tests.
            tav_binary_op_t plain = op == TAV_BINARY_OP_INPLACE_OR    ? TAV_BINARY_OP_OR
                                    : op == TAV_BINARY_OP_INPLACE_XOR ? TAV_BINARY_OP_XOR
                                    : op == TAV_BINARY_OP_INPLACE_AND ? TAV_BINARY_OP_AND
                                                                      : TAV_BINARY_OP_SUBTRACT;
            // A frozenset must not change, so the operator returns a new object and leaves the old
            // one as it was.
            if (is_frozen(a)) {
                return TAV_OBJ_FROM_PTR(set_combined(plain, a, rhs));
            }
            if (plain == TAV_BINARY_OP_OR) {
                set_add_all(&a->set, rhs);
            } else if (plain == TAV_BINARY_OP_XOR) {
                // Passing a as both target and self makes x ^= x clear the set rather than toggle
                // entries under its own walk.
                set_toggle_iterable(a, rhs, a);
            } else if (plain == TAV_BINARY_OP_AND) {
                set_intersect_in_place(a, rhs);
            } else {
                set_remove_all(a, rhs, a);
            }
            // Returning lhs keeps the object's identity, so other references to this set see the
            // change too.
            return lhs;
        }
        default:
            return TAV_OBJ_NULL;
    }
}

namespace {
// Walks the live table of a set by slot index: a polymorphic iterator in the caller's buffer.
struct set_iter_t {
    // The type word is a shared one, so the function that advances this iterator is stored in the
    // record itself.
    tav_obj_base_t base;
    tav_iternext_fun_t iternext;
    tav_set_t *set;
    size_t cur;
};
static_assert(sizeof(set_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t set_iternext(tav_obj_t self_in) {
    set_iter_t *it = (set_iter_t *)TAV_OBJ_TO_PTR(self_in);
    while (it->cur < it->set->alloc) {
        // cur moves on before the slot is examined, so the next call resumes after the element
        // returned here and empty slots are not visited twice.
        size_t i = it->cur++;
        if (tav_set_slot_is_filled(it->set, i)) {
            return it->set->table[i];
        }
    }
    return TAV_OBJ_STOP_ITERATION;
}

static tav_obj_t set_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    // The record is laid over the caller's buffer, so no memory is allocated, and the iterator
    // must not be used once that buffer is gone.
    set_iter_t *it = (set_iter_t *)iter_buf;
    it->base.type = &tav_type_polymorph_iter_fun;
    it->iternext = set_iternext;
    // Points at the set held in the object, not at a copy, so changes made during iteration are
    // visible to it.
    it->set = &as_set(o)->set;
    it->cur = 0;
    return TAV_OBJ_FROM_PTR(it);
}

// ---- Type records ----------------------------------------------------------------------------

static const tav_rom_map_elem_t set_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_add), TAV_ROM_PTR(&set_add_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_clear), TAV_ROM_PTR(&set_clear_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_copy), TAV_ROM_PTR(&set_copy_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_discard), TAV_ROM_PTR(&set_discard_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_difference), TAV_ROM_PTR(&set_difference_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_difference_update), TAV_ROM_PTR(&set_difference_update_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_intersection), TAV_ROM_PTR(&set_intersection_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_intersection_update), TAV_ROM_PTR(&set_intersection_update_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_isdisjoint), TAV_ROM_PTR(&set_isdisjoint_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_issubset), TAV_ROM_PTR(&set_issubset_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_issuperset), TAV_ROM_PTR(&set_issuperset_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pop), TAV_ROM_PTR(&set_pop_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_remove), TAV_ROM_PTR(&set_remove_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_symmetric_difference), TAV_ROM_PTR(&set_symmetric_difference_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_symmetric_difference_update),
     TAV_ROM_PTR(&set_symmetric_difference_update_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_union), TAV_ROM_PTR(&set_union_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_update), TAV_ROM_PTR(&set_update_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___contains__), TAV_ROM_PTR(&set_contains_obj)},
};
static TAV_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Methods that change their set are left out, since a frozenset can be hashed and changing its
// elements would change its hash.
static const tav_rom_map_elem_t frozenset_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_copy), TAV_ROM_PTR(&set_copy_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_difference), TAV_ROM_PTR(&set_difference_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_intersection), TAV_ROM_PTR(&set_intersection_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_isdisjoint), TAV_ROM_PTR(&set_isdisjoint_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_issubset), TAV_ROM_PTR(&set_issubset_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_issuperset), TAV_ROM_PTR(&set_issuperset_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_symmetric_difference), TAV_ROM_PTR(&set_symmetric_difference_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_union), TAV_ROM_PTR(&set_union_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___contains__), TAV_ROM_PTR(&set_contains_obj)},
};
static TAV_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_set, TAV_QSTR_set, TAV_TYPE_FLAG_NONE, make_new, set_make_new,
                          print, set_print, unary_op, set_unary_op, binary_op, set_binary_op, iter,
                          set_getiter, locals_dict, &set_locals_dict);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_frozenset, TAV_QSTR_frozenset, TAV_TYPE_FLAG_EQ_ANY_TYPE,
                          make_new, set_make_new, print, set_print, unary_op, set_unary_op,
                          binary_op, set_binary_op, iter, set_getiter, locals_dict,
                          &frozenset_locals_dict);
