// Dicts, OrderedDict and sets at the native level: what a copy carries over,
// the slots that removal leaves behind, fixed maps refused before any change,
// the iterator over a table in flash, and the table that intersection_update
// gives back at once.
#include <cstring>
#include <initializer_list>
#include <string>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objset.h"
#include "py/objtuple.h"
#include "py/runtime.h"

using velmora_test::InterpTest;

namespace {

// Wraps a native integer as a small-int object. The value sits in the object word itself, so tests
// can compare results with EXPECT_EQ and need no equality call.
tav_obj_t I(tav_int_t v) { return TAV_OBJ_NEW_SMALL_INT(v); }
std::string repr(tav_obj_t o) { return velmora_test::print_to_string(o, PRINT_REPR); }
tav_map_t *map_of(tav_obj_t d) { return tav_obj_dict_get_map(d); }
tav_set_t *set_of(tav_obj_t s) { return &((tav_obj_set_t *)TAV_OBJ_TO_PTR(s))->set; }

// tav_load_method fills call[0] and call[1] with the method and its self object, so arguments
// start at index 2. The array has 8 entries, which leaves room for six arguments; the length of
// args is not checked. Only positional arguments are passed.
tav_obj_t call_method(tav_obj_t obj, const char *name, std::initializer_list<tav_obj_t> args) {
    tav_obj_t call[8];
    tav_load_method(obj, qstr_from_str(name), call);
    size_t n = 0;
    for (tav_obj_t a : args) {
        call[2 + n++] = a;
    }
    return tav_call_method_n_kw(n, 0, call);
}

// Calls the type with no arguments to get an empty dict, then stores k * 10 under k in list order.
// {4, 8, 2} gives 4: 40, 8: 80, 2: 20, so the expected values below follow from the keys.
tav_obj_t dict_of(const tav_obj_type_t *type, std::initializer_list<tav_int_t> keys) {
    tav_obj_t d = tav_call_function_n_kw(TAV_OBJ_FROM_PTR(type), 0, 0, nullptr);
    for (tav_int_t k : keys) {
        tav_obj_dict_store(d, I(k), I(k * 10));
    }
    return d;
}

class DictSetTest : public InterpTest {};

// ---- Copies
// --------------------------------------------------------------------------------------

TEST_F(DictSetTest, CopyKeepsTypeTableOrderAndFlags) {
    for (const tav_obj_type_t *type : {&tav_type_dict, &tav_type_ordereddict}) {
        SCOPED_TRACE(qstr_str(type->name));
        tav_obj_t d = dict_of(type, {7, 3, 12, 5, 1});
        tav_obj_t c = tav_obj_dict_copy(d);
        EXPECT_EQ(tav_obj_get_type(c), type);
        tav_map_t *a = map_of(d), *b = map_of(c);
        EXPECT_NE(a->table, b->table);
        ASSERT_EQ(a->alloc, b->alloc);
        // Compares alloc slots rather than used ones, so empty slots and the position of each
        // entry must match too. A copy that rehashed its entries could hold equal contents and
        // still fail here.
        EXPECT_EQ(memcmp(a->table, b->table, a->alloc * sizeof(tav_map_elem_t)), 0);
        EXPECT_EQ(a->used, b->used);
        EXPECT_EQ(a->is_ordered, b->is_ordered);
        EXPECT_EQ(a->all_keys_are_qstrs, b->all_keys_are_qstrs);
        EXPECT_EQ(repr(c), repr(d));
        // A store into the copy must not show in the source: the source stays at five entries
        // while the copy grows to six.
        tav_obj_dict_store(c, I(100), I(0));
        EXPECT_EQ(tav_obj_dict_len(d), 5u);
        EXPECT_EQ(tav_obj_dict_len(c), 6u);
    }
    EXPECT_EQ(map_of(dict_of(&tav_type_ordereddict, {}))->is_ordered, 1u);
    EXPECT_EQ(map_of(dict_of(&tav_type_dict, {}))->is_ordered, 0u);
}

// A copy of a table in flash is the program's own: it can be changed, and the
// original cannot.
TEST_F(DictSetTest, CopyOfAFixedTableIsWritable) {
    tav_obj_t fixed = TAV_OBJ_FROM_PTR(&tav_module_builtins_globals);
    size_t n = tav_obj_dict_len(fixed);
    tav_obj_t len_fn = tav_obj_dict_get(fixed, TAV_OBJ_NEW_QSTR(TAV_QSTR_len));
    tav_obj_t c = tav_obj_dict_copy(fixed);
    EXPECT_EQ(map_of(c)->is_fixed, 0u);
    EXPECT_EQ(tav_obj_dict_len(c), n);
    // One key is added and one removed, so the length comes back to n, while the lookup below
    // shows that the source still has its own entry for len.
    tav_obj_dict_store(c, I(1), I(2));
    tav_obj_dict_delete(c, TAV_OBJ_NEW_QSTR(TAV_QSTR_len));
    EXPECT_EQ(tav_obj_dict_get(fixed, TAV_OBJ_NEW_QSTR(TAV_QSTR_len)), len_fn);
    EXPECT_EQ(tav_obj_dict_len(c), n);

    // The table address and length are noted first. Every refused call below must raise before it
    // touches the map, so both are compared again at the end.
    const tav_map_elem_t *table = map_of(fixed)->table;
    EXPECT_RAISES("TypeError", "", tav_obj_dict_store(fixed, I(1), I(2)));
    EXPECT_RAISES("TypeError", "", tav_obj_dict_delete(fixed, TAV_OBJ_NEW_QSTR(TAV_QSTR_len)));
    EXPECT_RAISES("TypeError", "", tav_ensure_not_fixed(&tav_module_builtins_globals));
    EXPECT_RAISES("TypeError", "", call_method(fixed, "popitem", {}));
    EXPECT_RAISES("TypeError", "", call_method(fixed, "setdefault", {I(5)}));
    EXPECT_EQ(map_of(fixed)->table, table);
    EXPECT_EQ(tav_obj_dict_len(fixed), n);
}

// ---- Removal
// ---------------------------------------------------------------------------------------

// popitem takes the last entry of an ordered dict and the first occupied slot
// of a hash table; the slot is marked deleted and no longer holds the value.
TEST_F(DictSetTest, PopitemMarksTheSlotAndDropsTheValue) {
    // An ordered dict packs its entries in insertion order, so 4, 8 and 2 sit in slots 0, 1 and 2,
    // and popitem takes slot 2.
    tav_obj_t o = dict_of(&tav_type_ordereddict, {4, 8, 2});
    EXPECT_EQ(repr(call_method(o, "popitem", {})), "(2, 20)");
    tav_map_t *m = map_of(o);
    EXPECT_EQ(m->used, 2u);
    EXPECT_EQ(m->table[2].key, TAV_OBJ_SENTINEL);
    EXPECT_EQ(m->table[2].value, TAV_OBJ_NULL);
    // The next store must land after 8 in the printed order, even though the slot there carries
    // the deleted marker.
    tav_obj_dict_store(o, I(6), I(60));
    EXPECT_EQ(repr(o), "OrderedDict({4: 40, 8: 80, 6: 60})");

    tav_obj_t d = dict_of(&tav_type_dict, {});
    tav_map_t *h = map_of(d);
    tav_obj_dict_store(d, I(5), I(1));
    tav_obj_dict_store(d, I(1), I(2));
    size_t first = 0;
    // Where a key lands in a hash table depends on its hash, so the test looks for the first
    // filled slot instead of assuming one. The loop has no bound of its own and relies on the two
    // stores above.
    while (!tav_map_slot_is_filled(h, first)) {
        first++;
    }
    // The key is read before the call, because popitem overwrites it in the slot with the
    // sentinel.
    tav_obj_t key = h->table[first].key;
    tav_obj_t item = call_method(d, "popitem", {});
    size_t n;
    tav_obj_t *pair;
    tav_obj_tuple_get(item, &n, &pair);
    EXPECT_EQ(pair[0], key);
    EXPECT_EQ(h->table[first].key, TAV_OBJ_SENTINEL);
    EXPECT_EQ(h->table[first].value, TAV_OBJ_NULL);
    EXPECT_EQ(h->used, 1u);

    // pop and del leave no value behind in the vacated slot either.
    tav_obj_t e = dict_of(&tav_type_dict, {1, 2, 3});
    call_method(e, "pop", {I(2)});
    tav_obj_dict_delete(e, I(3));
    tav_map_t *em = map_of(e);
    // Slots that were never used and those vacated by pop and del both count as not filled, so
    // this scan covers the two kinds together.
    for (size_t i = 0; i < em->alloc; i++) {
        if (!tav_map_slot_is_filled(em, i)) {
            EXPECT_EQ(em->table[i].value, TAV_OBJ_NULL) << "slot " << i;
        }
    }
}

TEST_F(DictSetTest, MoveToEndShiftsThePackedEntries) {
    // Moving 2 to the end closes the gap it leaves: 1, 2, 3, 4 becomes 1, 3, 4, 2. Moving 4 to the
    // front then shifts 1 and 3 up by one, giving 4, 1, 3, 2.
    tav_obj_t o = dict_of(&tav_type_ordereddict, {1, 2, 3, 4});
    call_method(o, "move_to_end", {I(2)});
    EXPECT_EQ(repr(o), "OrderedDict({1: 10, 3: 30, 4: 40, 2: 20})");
    tav_obj_t args[4];
    tav_load_method(o, TAV_QSTR_move_to_end, args);
    args[2] = I(4);
    // The second argument false asks for the front instead of the end. The call passes two
    // positional arguments after the method and self.
    args[3] = tav_const_false;
    tav_call_method_n_kw(2, 0, args);
    EXPECT_EQ(repr(o), "OrderedDict({4: 40, 1: 10, 3: 30, 2: 20})");
    call_method(o, "move_to_end", {I(2)});  // already last
    // 4 is already first, so like the call above this one must leave the order alone.
    call_method(o, "move_to_end", {I(4), tav_const_false});
    EXPECT_EQ(repr(o), "OrderedDict({4: 40, 1: 10, 3: 30, 2: 20})");
    EXPECT_EQ(map_of(o)->used, 4u);
    // Lookups still find every key where it now is.
    for (tav_int_t k : {1, 2, 3, 4}) {
        EXPECT_EQ(tav_obj_dict_get(o, I(k)), I(k * 10));
    }
}

// ---- Iteration
// -----------------------------------------------------------------------------------

TEST_F(DictSetTest, ViewsIterateATableInFlash) {
    tav_obj_t fixed = TAV_OBJ_FROM_PTR(&tav_module_builtins_globals);
    size_t n = tav_obj_dict_len(fixed);
    for (auto kind : {TAV_DICT_VIEW_KEYS, TAV_DICT_VIEW_VALUES, TAV_DICT_VIEW_ITEMS}) {
        SCOPED_TRACE((int)kind);
        tav_obj_t view = tav_obj_new_dict_view(fixed, kind);
        EXPECT_EQ(tav_obj_len(view), I(n));
        // The caller supplies storage for the iterator, so buf has to stay in scope until the loop
        // is done.
        tav_obj_iter_buf_t buf;
        tav_obj_t it = tav_getiter(view, &buf);
        size_t count = 0;
        const tav_map_t *m = map_of(fixed);
        // count serves as the slot index as well, which works because a fixed table is expected to
        // have its entries packed without gaps: item i must come from table[i].
        for (tav_obj_t x; (x = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION; count++) {
            // Stops an iterator that runs past the end before the checks below index outside the
            // table.
            ASSERT_LT(count, n);
            if (kind == TAV_DICT_VIEW_KEYS) {
                EXPECT_EQ(x, m->table[count].key);
            } else if (kind == TAV_DICT_VIEW_VALUES) {
                EXPECT_EQ(x, m->table[count].value);
            } else {
                size_t len;
                tav_obj_t *items;
                tav_obj_tuple_get(x, &len, &items);
                EXPECT_EQ(items[0], m->table[count].key);
                EXPECT_EQ(items[1], m->table[count].value);
            }
        }
        EXPECT_EQ(count, n);
    }
    EXPECT_TRUE(tav_obj_is_dict_or_ordereddict(fixed));
    EXPECT_TRUE(tav_obj_is_dict_or_ordereddict(dict_of(&tav_type_ordereddict, {})));
    EXPECT_FALSE(tav_obj_is_dict_or_ordereddict(I(1)));
    EXPECT_FALSE(tav_obj_is_dict_or_ordereddict(tav_const_empty_tuple));
}

// ---- Sets
// ------------------------------------------------------------------------------------------

TEST_F(DictSetTest, IntersectionUpdateGivesBackTheOldTable) {
    // The second set is built from items + 2, which is 3, 4 and 5, so three of the six values
    // survive the intersection.
    tav_obj_t items[6] = {I(1), I(2), I(3), I(4), I(5), I(6)};
    tav_obj_t s = tav_obj_new_set(6, items);
    tav_obj_t *old = set_of(s)->table;
    // A non-zero size shows that the address is a live heap block, which gives the zero further
    // down its meaning.
    ASSERT_GT(gc_nbytes(old), 0u);
    call_method(s, "intersection_update", {tav_obj_new_set(3, items + 2)});
    EXPECT_NE(set_of(s)->table, old);
    // Zero means the block was freed by the call itself, as the test runs no collection in
    // between. The old pointer serves just as an address here; its contents must not be read.
    EXPECT_EQ(gc_nbytes(old), 0u);
    EXPECT_EQ(set_of(s)->used, 3u);
    for (tav_int_t v : {3, 4, 5}) {
        EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_IN, I(v), s), tav_const_true) << v;
    }
    EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_IN, I(1), s), tav_const_false);
}

}  // namespace
