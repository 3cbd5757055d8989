// Hash maps and sets: probing, tombstones, growth, ordered maps, the fast
// interned-string mode, fixed tables, and what happens when hashing or
// comparing a key raises or changes the map, or the heap is out of memory.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/tavstate.h"

namespace {

// Drives the map and set functions directly from C++, with no script code in between. The fixture
// gives each test a cleared interpreter state, a heap laid over a static buffer and a newly set up
// string pool, so nothing interned or allocated carries over. Raises leave through the nlr
// mechanism, and raised_by turns them into a returned object that tests can compare. Keys of the
// probe type report to the global g_probe, which has to be reset before a call number is armed,
// because setup insertions count too. After changing a table, tests usually recount it with
// check_map or check_set and then read the entries back.
char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    // Gives the lowest address of the stack, so adding the size yields the high end, where a stack
    // that grows downwards begins.
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

// Runs f and returns the object it raised, or TAV_OBJ_NULL if it returned normally. nlr_push
// answers 0 when the handler is set; a raise comes back to the same point with a non-zero answer
// and the object in ret_val.
template <typename F>
tav_obj_t raised_by(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        // The handler lives in this stack frame, so it has to be unlinked before a normal return.
        nlr_pop();
        return TAV_OBJ_NULL;
    }
    return (tav_obj_t)nlr.ret_val;
}

// A missing raise gives nullptr, so a test that expected an exception fails its comparison instead
// of dereferencing a null object.
const tav_obj_type_t *exception_type(tav_obj_t exc) {
    return exc == TAV_OBJ_NULL ? nullptr : ((tav_obj_base_t *)TAV_OBJ_TO_PTR(exc))->type;
}

// A small integer is held in the object word itself, so tests can compare two of them with a plain
// EXPECT_EQ.
tav_obj_t I(tav_int_t v) { return TAV_OBJ_NEW_SMALL_INT(v); }
// Interning gives equal texts the same object word, so Q("a") made twice compares equal without
// looking at the text.
tav_obj_t Q(const char *text) { return TAV_OBJ_NEW_QSTR(qstr_from_str(text)); }

// ---- A key type whose hashing and equality are observable ------------------
//
// Keys are equal when their ids are equal; the hash is chosen freely, so tests
// can place keys in chosen slots and force collisions. Either operation can be
// made to raise at its n-th call, or to run a hook (which may change a map).

struct probe_t {
    // Must stay the first member: the type is read by casting the object pointer to
    // tav_obj_base_t.
    tav_obj_base_t base;
    // Decides where probing starts and takes no part in equality, so keys with different ids can
    // share one hash.
    tav_int_t hash;
    int id;
};

// Counts the calls and says at which of them to act. The counters are incremented before they are
// compared, so they are at least 1 by then and a trigger of 0 cannot match. Assigning {} clears
// the counts and disarms the triggers together.
struct probe_log_t {
    int hash_calls;
    int eq_calls;
    int raise_at_hash;  // raise ValueError at this hash call (1-based), 0 = never
    int raise_at_eq;
    int hook_at_eq;  // run eq_hook at this equality call
    // A plain function pointer, so a hook cannot capture anything; whatever it needs comes in
    // through eq_hook_arg.
    void (*eq_hook)(void *);
    void *eq_hook_arg;
    int hook_at_hash;  // run hash_hook at this hash call
    void (*hash_hook)(void *);
    void *hash_hook_arg;
};
// Global because the type's operators receive just the operation and the objects, with no room for
// a test's own context.
probe_log_t g_probe;

tav_obj_t probe_unary_op(tav_unary_op_t op, tav_obj_t o) {
    if (op != TAV_UNARY_OP_HASH) {
        return TAV_OBJ_NULL;
    }
    // The raising call is counted as well, so a trigger fires once. With raise_at_hash = 2, call 1
    // passes, call 2 raises and call 3 passes again.
    if (++g_probe.hash_calls == g_probe.raise_at_hash) {
        tav_raise_type(&tav_type_ValueError);
    }
    // The count has already moved on when the hook runs, so hashing done inside the hook gets
    // higher numbers and cannot start the hook again.
    if (g_probe.hash_calls == g_probe.hook_at_hash && g_probe.hash_hook != nullptr) {
        g_probe.hash_hook(g_probe.hash_hook_arg);
    }
    return TAV_OBJ_NEW_SMALL_INT(((probe_t *)TAV_OBJ_TO_PTR(o))->hash);
}

// Declared ahead because the type record names this function, while the function's body refers
// back to the type record.
tav_obj_t probe_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs);

TAV_DEFINE_CONST_OBJ_TYPE(probe_type, TAV_QSTR_key, TAV_TYPE_FLAG_NONE, unary_op, probe_unary_op,
                          binary_op, probe_binary_op);

tav_obj_t probe_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    // Comparisons with anything but another probe are turned away before counting, so small
    // integers in the same map do not shift the call numbers that tests rely on.
    if (op != TAV_BINARY_OP_EQUAL || !tav_obj_is_type(rhs, &probe_type)) {
        return TAV_OBJ_NULL;
    }
    if (++g_probe.eq_calls == g_probe.raise_at_eq) {
        tav_raise_type(&tav_type_ValueError);
    }
    if (g_probe.eq_calls == g_probe.hook_at_eq && g_probe.eq_hook != nullptr) {
        g_probe.eq_hook(g_probe.eq_hook_arg);
    }
    // The ids are read after the hook has run. Two separate records made with the same id compare
    // equal, which lets tests search with a different object from the stored one.
    return tav_obj_new_bool(((probe_t *)TAV_OBJ_TO_PTR(lhs))->id ==
                            ((probe_t *)TAV_OBJ_TO_PTR(rhs))->id);
}

// A heap-style str record (not interned) for the given text.
struct heap_str_t {
    tav_obj_str_t s;
    // Keeps a pointer to the caller's text without copying it, so the text must outlive the
    // record. The hash is computed with the interner's own function, so it agrees with that of an
    // interned string of the same text.
    explicit heap_str_t(const char *text) {
        s.base.type = &tav_type_str;
        s.len = strlen(text);
        s.data = (const byte *)text;
        s.hash = qstr_compute_hash(text, s.len);
    }
    // Points into this record, which therefore has to stay in scope for as long as a map holds it
    // as a key.
    tav_obj_t obj() { return TAV_OBJ_FROM_PTR(&s); }
};

// The heap buffer and the probe records are static and shared by the tests, so SetUp has to
// rebuild whatever refers to them.
class MapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears the whole state, so it has to come before the stack bounds, the heap and the
        // string pool are set up; done later, it would wipe them.
        memset((void *)&tav_state_ctx, 0, sizeof(tav_state_ctx));
        TAV_STATE_THREAD(stack_top) = thread_stack_top();
        TAV_STATE_THREAD(stack_limit) = 1 << 20;
        gc_init(heap_, heap_ + sizeof(heap_));
        qstr_init();
        g_probe = {};
        n_probes_ = 0;
    }
    void TearDown() override {
        // Locks can nest and each takes its own unlock, hence a loop. It releases whatever a test
        // that ended early may have left locked.
        while (gc_is_locked()) {
            gc_unlock();
        }
        g_probe = {};
        gc_deinit();
        qstr_reset();
    }

    // Hands out the next record of the static array, so records are not reused within a test and
    // keep their addresses. The index is not checked, so one test may create at most 256 of them.
    tav_obj_t probe(int id, tav_int_t hash) {
        probe_t *p = &probes_[n_probes_++];
        p->base.type = &probe_type;
        p->id = id;
        p->hash = hash;
        return TAV_OBJ_FROM_PTR(p);
    }

    // Structural checks that every operation must preserve.
    static void check_map(const tav_map_t &m) {
        size_t live = 0;
        bool all_qstrs = true;
        // An ordered map packs its entries at the front, so its first `used` slots are checked for
        // holes. A hash table scatters them, so all of its slots are scanned.
        size_t n = m.is_ordered ? m.used : m.alloc;
        for (size_t i = 0; i < n; ++i) {
            tav_obj_t k = m.table[i].key;
            if (k == TAV_OBJ_NULL || k == TAV_OBJ_SENTINEL) {
                ASSERT_FALSE(m.is_ordered) << "hole in an ordered map at " << i;
                continue;
            }
            ++live;
            all_qstrs = all_qstrs && tav_obj_is_qstr(k);
        }
        ASSERT_EQ(live, m.used);
        ASSERT_LE(m.used, m.alloc);
        // Checked in one direction only. After the last other key is removed, the flag may stay
        // false although interned keys alone are left, until a rehash sets it again.
        if (m.all_keys_are_qstrs) {
            ASSERT_TRUE(all_qstrs) << "map claims only interned keys";
        }
    }
    static void check_set(const tav_set_t &s) {
        size_t live = 0;
        for (size_t i = 0; i < s.alloc; ++i) {
            // A slot counts as live if it is neither empty nor a tombstone; the comparison adds 1
            // or 0.
            live += s.table[i] != TAV_OBJ_NULL && s.table[i] != TAV_OBJ_SENTINEL;
        }
        ASSERT_EQ(live, s.used);
    }
    // Turns a missing entry into TAV_OBJ_NULL, so presence and value are tested in one comparison.
    // That works because the tests do not store a null value.
    static tav_obj_t get(tav_map_t *m, tav_obj_t key) {
        tav_map_elem_t *e = tav_map_lookup(m, key, TAV_MAP_LOOKUP);
        return e == nullptr ? TAV_OBJ_NULL : e->value;
    }
    // Inserts or overwrites: an existing entry is returned and gets the new value. The entry
    // pointer is used at once, since a later insertion may move the table.
    static void put(tav_map_t *m, tav_obj_t key, tav_obj_t value) {
        tav_map_lookup(m, key, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    // The flag is set while the map still has no entries, so nothing hashed into slots is ever
    // read as a packed list. Returning by value copies an empty map, so two copies do not end up
    // sharing a table.
    static tav_map_t ordered_map() {
        tav_map_t m;
        tav_map_init(&m, 0);
        m.is_ordered = 1;
        return m;
    }

    alignas(16) static inline byte heap_[64 * 1024];
    static inline probe_t probes_[256];
    // Back to 0 in SetUp, so the 256 records are available to each test anew.
    size_t n_probes_ = 0;
};

// ---- Sizes and growth ---------------------------------------------------------

TEST_F(MapTest, NextSize) {
    // Every result is larger than its input, even when the input is itself a size from the list:
    // 54906 gives 54907, but 54907 gives 82363. Small sizes go to the next even number, 3 to 4 and
    // 10 to 12, and 100000 gives one and a half times itself plus 1.
    struct {
        size_t current, next;
    } cases[] = {{0, 2},         {1, 2},         {2, 4},          {3, 4},          {10, 12},
                 {12, 17},       {13, 17},       {17, 23},        {2161, 3229},    {36607, 54907},
                 {54906, 54907}, {54907, 82363}, {82363, 123547}, {100000, 150001}};
    for (auto c : cases) {
        EXPECT_EQ(tav_map_next_size(c.current), c.next) << c.current;
    }
}

// A full table grows to the next size on the next insertion, not before; all
// entries survive the rehash.
TEST_F(MapTest, HashTableGrowsOnlyWhenFull) {
    // With an initial size of 0 the filling loop does not run, and the first insertion has to
    // allocate the table of 2.
    struct {
        size_t initial, grown;
    } cases[] = {{0, 2}, {2, 4}, {4, 6}, {12, 17}, {17, 23}, {5, 6}};
    for (auto c : cases) {
        tav_map_t m;
        tav_map_init(&m, c.initial);
        std::vector<tav_obj_t> keys;
        for (size_t i = 0; i < c.initial; ++i) {
            keys.push_back(Q(("g" + std::to_string(i)).c_str()));
            put(&m, keys.back(), I(i));
            // Checked after each insertion, so the table must stay at its size right up to the
            // last free slot.
            ASSERT_EQ(m.alloc, c.initial);
        }
        keys.push_back(Q(("g" + std::to_string(c.initial)).c_str()));
        put(&m, keys.back(), I(c.initial));
        EXPECT_EQ(m.alloc, c.grown) << c.initial;
        EXPECT_EQ(m.used, c.initial + 1);
        EXPECT_TRUE(m.all_keys_are_qstrs);
        // The start slot depends on the capacity, so growth can move entries; each is looked up
        // again to show that it can still be found.
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(get(&m, keys[i]), I(i));
        }
        check_map(m);
        tav_map_deinit(&m);
    }
}

// ---- Tombstones and the next-slot rule ------------------------------------------
//
// Small integers hash to themselves, so key k starts probing at slot k mod alloc.
// Each scenario applies its operations to a map of capacity `alloc` and states
// the final slots: a number is that key, 'E' empty, 'T' a tombstone.

struct slot_scenario_t {
    const char *name;
    size_t alloc;
    // The complement is used rather than the negative because key 0 must be removable too: -0 is
    // 0, while ~0 is -1.
    std::vector<int> ops;  // k adds key k, ~k removes it
    std::vector<std::string> slots;
    size_t final_alloc;
};

// A search stops at an empty slot. A removed entry's slot may therefore be emptied only if the
// slot after it is empty, since no run of collisions then continues past it. Otherwise a tombstone
// stays, so that keys further along can still be reached.
TEST_F(MapTest, TombstonesFollowTheNextSlotRule) {
    // In the wrapping cases, key 3 takes slot 3 and key 7, also 7 mod 4 = 3, wraps to slot 0.
    // Removing 3 leaves a tombstone because slot 0 is filled; removing 7 empties slot 0 because
    // slot 1 is empty. In the last case, 0 leaves a tombstone that 2 takes, so the table is full
    // again and 3 makes it grow from 2 to 4.
    const slot_scenario_t scenarios[] = {
        {"delete before a filled slot leaves a tombstone", 4, {0, 1, ~0}, {"T", "1", "E", "E"}, 4},
        {"delete before an empty slot empties it", 4, {0, 1, ~1}, {"0", "E", "E", "E"}, 4},
        {"emptying cascades one slot at a time", 4, {0, 1, ~1, ~0}, {"E", "E", "E", "E"}, 4},
        {"re-adding reuses the tombstone", 4, {0, 1, ~0, 0}, {"0", "1", "E", "E"}, 4},
        {"wrapping: last slot before a filled slot 0", 4, {3, 7, ~3}, {"7", "E", "E", "T"}, 4},
        {"wrapping: slot 0 before an empty slot 1", 4, {3, 7, ~7}, {"E", "E", "E", "3"}, 4},
        {"a full table with a tombstone takes the new key there",
         4,
         {0, 1, 2, 3, ~1, 5},
         {"0", "5", "2", "3"},
         4},
        {"collisions probe onward", 4, {0, 4, 8}, {"0", "4", "8", "E"}, 4},
        {"the first tombstone met is used", 4, {0, 4, 8, ~0, ~4, 12}, {"12", "T", "8", "E"}, 4},
        {"a full table without tombstones grows",
         4,
         {0, 1, 2, 3, 9},
         {"0", "1", "2", "3", "9", "E"},
         6},
        {"a tombstone is used before the table grows",
         2,
         {0, 1, ~0, 2, 3},
         {"E", "1", "2", "3"},
         4},
    };
    for (const slot_scenario_t &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        tav_map_t m;
        tav_map_init(&m, sc.alloc);
        std::vector<int> present;
        for (int op : sc.ops) {
            if (op >= 0) {
                // The value is ten times the key, so an entry handed back for the wrong key shows
                // up in its value.
                put(&m, I(op), I(op * 10));
                present.push_back(op);
            } else {
                tav_map_elem_t *e = tav_map_lookup(&m, I(~op), TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->value, I(~op * 10)) << "a removed entry hands back its value";
                std::erase(present, ~op);
            }
            check_map(m);
        }
        ASSERT_EQ(m.alloc, sc.final_alloc);
        ASSERT_EQ(sc.slots.size(), m.alloc);
        for (size_t i = 0; i < m.alloc; ++i) {
            tav_obj_t k = m.table[i].key;
            // The two markers are tested first because they are not small integers and must not be
            // decoded as such.
            std::string got = k == TAV_OBJ_NULL       ? "E"
                              : k == TAV_OBJ_SENTINEL ? "T"
                                                      : std::to_string(TAV_OBJ_SMALL_INT_VALUE(k));
            EXPECT_EQ(got, sc.slots[i]) << "slot " << i;
        }
        for (int k : present) {
            EXPECT_EQ(get(&m, I(k)), I(k * 10)) << k;
        }
        // Key 99 is stored in none of the scenarios. Where the final table has no empty slot, as
        // in 0, 5, 2, 3, the search has to end after one full round.
        EXPECT_EQ(get(&m, I(99)), TAV_OBJ_NULL);
        EXPECT_EQ(tav_map_remove(&m, I(99)), TAV_OBJ_NULL);
        tav_map_deinit(&m);
    }
}

TEST_F(MapTest, NegativeIntegerKeysUseTheirUnsignedValue) {
    const tav_int_t keys[] = {-1, -2, -5, -17, -1000, TAV_SMALL_INT_MIN, TAV_SMALL_INT_MAX};
    for (tav_int_t k : keys) {
        tav_map_t m;
        tav_map_init(&m, 17);
        tav_map_elem_t *e = tav_map_lookup(&m, I(k), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        // The map is new for each key, so the entry sits exactly at its start slot. For -2 the
        // unsigned value is 4294967294, which is slot 16 modulo 17; a signed remainder would be
        // -2, outside the table.
        EXPECT_EQ(e - m.table, (ptrdiff_t)((uint32_t)k % 17)) << k;
        tav_map_deinit(&m);
    }
    tav_map_t m;
    // This map starts without slots and takes all seven keys, so negative keys are also rehashed
    // as it grows.
    tav_map_init(&m, 0);
    for (tav_int_t k : keys) {
        put(&m, I(k), I(k / 2));
    }
    for (tav_int_t k : keys) {
        EXPECT_EQ(get(&m, I(k)), I(k / 2)) << k;
    }
    EXPECT_FALSE(m.all_keys_are_qstrs);
    check_map(m);
}

// ---- The interned-string mode ---------------------------------------------------

TEST_F(MapTest, HeapStringFindsItsInternedKey) {
    tav_map_t maps[2];
    tav_map_init(&maps[0], 0);
    maps[1] = ordered_map();
    for (tav_map_t &m : maps) {
        SCOPED_TRACE(m.is_ordered ? "ordered" : "hash table");
        put(&m, TAV_OBJ_NEW_QSTR(TAV_QSTR_append), I(1));  // a flash name
        put(&m, Q("runtime_name"), I(2));                  // a name interned now
        // None of these records is interned, so a map of interned keys has to match them by text;
        // comparing object words would miss them all.
        heap_str_t flash_text("append"), runtime_text("runtime_name"), other("absent");
        EXPECT_EQ(get(&m, flash_text.obj()), I(1));
        EXPECT_EQ(get(&m, runtime_text.obj()), I(2));
        EXPECT_EQ(get(&m, other.obj()), TAV_OBJ_NULL);
        // Adding an equal heap string finds the entry instead of duplicating it.
        EXPECT_EQ(tav_map_lookup(&m, runtime_text.obj(), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value,
                  I(2));
        EXPECT_EQ(m.used, 2u);
        EXPECT_TRUE(m.all_keys_are_qstrs);
        EXPECT_EQ(tav_map_remove(&m, flash_text.obj()), I(1));
        EXPECT_EQ(get(&m, TAV_OBJ_NEW_QSTR(TAV_QSTR_append)), TAV_OBJ_NULL);
        // A heap string with new text is stored as it is and ends the fast mode.
        put(&m, other.obj(), I(3));
        EXPECT_FALSE(m.all_keys_are_qstrs);
        // The key in the map is still the heap record, so the interned string has to be matched
        // with it by text. This call also interns "absent", so in the second pass the text is
        // already interned, and adding the heap record must end the fast mode all the same.
        EXPECT_EQ(get(&m, Q("absent")), I(3));
        check_map(m);
    }
}

// A key that is neither an interned nor a heap string cannot be in a map of
// interned keys: reading or removing answers at once, without hashing.
TEST_F(MapTest, OtherKeysInQstrMapAreAbsentWithoutHashing) {
    tav_map_t maps[2];
    tav_map_init(&maps[0], 4);
    maps[1] = ordered_map();
    for (tav_map_t &m : maps) {
        SCOPED_TRACE(m.is_ordered ? "ordered" : "hash table");
        put(&m, Q("x"), I(1));
        // Clears the counts, so the zeros expected below belong to these lookups alone.
        g_probe = {};
        tav_obj_t p = probe(1, 0);
        EXPECT_EQ(tav_map_lookup(&m, p, TAV_MAP_LOOKUP), nullptr);
        // Removing a key that cannot be there must also leave the fast mode on, as the flag check
        // below requires; adding one would end it.
        EXPECT_EQ(tav_map_lookup(&m, p, TAV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
        EXPECT_EQ(tav_map_lookup(&m, I(7), TAV_MAP_LOOKUP), nullptr);
        EXPECT_EQ(g_probe.hash_calls, 0);
        EXPECT_EQ(g_probe.eq_calls, 0);
        EXPECT_EQ(m.used, 1u);
        EXPECT_TRUE(m.all_keys_are_qstrs);
    }
}

TEST_F(MapTest, FastModeEndsWithFirstOtherKeyAndReturnsAfterRehash) {
    tav_map_t m;
    tav_map_init(&m, 2);
    put(&m, Q("a"), I(1));
    EXPECT_TRUE(m.all_keys_are_qstrs);
    put(&m, I(5), I(2));
    EXPECT_FALSE(m.all_keys_are_qstrs);
    EXPECT_EQ(get(&m, I(5)), I(2));
    // The removal does not look at the remaining keys, so the flag stays false although "a" alone
    // is left.
    EXPECT_EQ(tav_map_remove(&m, I(5)), I(2));
    // Only interned keys are left; the next rehash notices.
    put(&m, Q("b"), I(3));
    // The slot freed by 5 went to "b", so the table of 2 is full again. "c" makes it grow to 4,
    // and that rehash goes through the keys and finds them all interned.
    put(&m, Q("c"), I(4));
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    check_map(m);
}

// ---- Ordered maps ----------------------------------------------------------------

TEST_F(MapTest, OrderedMapKeepsInsertionOrder) {
    tav_map_t m = ordered_map();
    tav_obj_t a = Q("a"), b = Q("b"), c = Q("c"), d = Q("d"), e = Q("e"), f = Q("f");
    put(&m, a, I(1));
    put(&m, b, I(2));
    put(&m, c, I(3));
    // Ordered maps take room four entries at a time, so three keys already have a capacity of 4.
    EXPECT_EQ(m.alloc, 4u);

    tav_map_elem_t *removed = tav_map_lookup(&m, a, TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(removed, nullptr);
    // Removal shifts the later entries down, so b and c move to slots 0 and 1. The removed value
    // is parked in slot 2, now outside the map, where the caller can read it until the next
    // insertion overwrites it.
    EXPECT_EQ(removed, &m.table[2]) << "handed back in the slot just past the end";
    EXPECT_EQ(removed->key, TAV_OBJ_NULL);
    EXPECT_EQ(removed->value, I(1));

    put(&m, d, I(4));
    put(&m, e, I(5));
    // b, c, d and e fill the four slots, so f is the one that makes the map grow.
    put(&m, f, I(6));
    EXPECT_EQ(m.alloc, 8u) << "grows by four entries";
    EXPECT_EQ(tav_map_remove(&m, d), I(4));  // from the middle

    const tav_obj_t order[] = {b, c, e, f};
    ASSERT_EQ(m.used, 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.table[i].key, order[i]) << i;
    }
    EXPECT_EQ(get(&m, e), I(5));
    EXPECT_EQ(get(&m, a), TAV_OBJ_NULL);
    check_map(m);
}

// A non-interned key in an ordered map ends the fast mode; otherwise it could
// never be found again (od[1] = 2; od[1]).
TEST_F(MapTest, OrderedMapWithOtherKeys) {
    tav_map_t m = ordered_map();
    put(&m, Q("s"), I(0));
    put(&m, I(1), I(2));
    EXPECT_FALSE(m.all_keys_are_qstrs);
    EXPECT_EQ(get(&m, I(1)), I(2));
    put(&m, I(-3), I(4));
    tav_obj_t p = probe(9, 123);
    put(&m, p, I(5));
    // A second record with the same id: the stored one is a different object, so comparing
    // addresses would not find it.
    EXPECT_EQ(get(&m, probe(9, 123)), I(5)) << "found by equality";
    EXPECT_EQ(get(&m, I(-3)), I(4));
    EXPECT_EQ(get(&m, Q("s")), I(0));
    EXPECT_EQ(tav_map_remove(&m, I(1)), I(2));
    // The entries were "s", 1, -3 and the probe; with 1 gone, -3 moves down from slot 2 to slot 1.
    EXPECT_EQ(m.table[1].key, I(-3));
    check_map(m);
}

TEST_F(MapTest, OrderedMapRehashKeepsOrder) {
    tav_map_t m = ordered_map();
    const char *names[] = {"q", "w", "e", "r"};
    for (const char *n : names) {
        put(&m, Q(n), Q(n));
    }
    put(&m, I(1), I(1));
    tav_map_rehash(&m);
    // Four names fill the first four slots and the key 1 raises the capacity to 8, which is the
    // size the explicit rehash starts from.
    EXPECT_EQ(m.alloc, tav_map_next_size(8));
    EXPECT_FALSE(m.all_keys_are_qstrs);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.table[i].key, Q(names[i]));
    }
    EXPECT_EQ(m.table[4].key, I(1));
    check_map(m);
}

// ---- Hashing and comparing that raise or change the map ----------------------------

// The table is full, so adding one more key rehashes; a __hash__ that raises at
// the n-th call must leave the old table exactly as it was.
TEST_F(MapTest, RaisingHashLeavesTheMapIntact) {
    for (int raise_at = 1; raise_at <= 4; ++raise_at) {
        SCOPED_TRACE(raise_at);
        tav_map_t m;
        tav_map_init(&m, 3);
        tav_obj_t keys[] = {probe(0, 0), probe(1, 1), probe(2, 2)};
        for (tav_obj_t k : keys) {
            put(&m, k, k);
        }
        // Kept to show that a failed rehash did not swap the table: the pointer must be the same
        // afterwards, not just the contents.
        tav_map_elem_t *table = m.table;
        g_probe = {};
        g_probe.raise_at_hash = raise_at;  // 1: the new key; 2-4: a key being moved
        // Created after the reset, but creating a record does not hash it, so call 1 is still the
        // lookup's own.
        tav_obj_t extra = probe(3, 3);
        tav_obj_t exc =
            raised_by([&] { tav_map_lookup(&m, extra, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
        EXPECT_EQ(exception_type(exc), &tav_type_ValueError);
        g_probe.raise_at_hash = 0;
        EXPECT_EQ(m.table, table);
        EXPECT_EQ(m.alloc, 3u);
        EXPECT_EQ(m.used, 3u);
        for (tav_obj_t k : keys) {
            EXPECT_EQ(get(&m, k), k);
        }
        EXPECT_EQ(get(&m, extra), TAV_OBJ_NULL);
        check_map(m);
        put(&m, extra, extra);  // and the map still works
        // The attempts that raised must not have used up or enlarged anything: the table still
        // grows from 3 to the next size, 4.
        EXPECT_EQ(m.alloc, 4u);
        EXPECT_EQ(get(&m, extra), extra);
        tav_map_deinit(&m);
    }
}

// A __hash__ called while the table is rebuilt stores a new value for a key that
// has already been moved: the grown map holds the new value.
TEST_F(MapTest, ValueStoredByHashDuringRehashIsKept) {
    tav_map_t m;
    tav_map_init(&m, 2);
    tav_obj_t a = probe(0, 0), b = probe(1, 1);
    put(&m, a, I(1));
    put(&m, b, I(2));
    // Carries the map and the key into the hook, which cannot capture them.
    struct ctx_t {
        tav_map_t *map;
        tav_obj_t key;
    } ctx = {&m, a};
    g_probe = {};
    // When b is hashed, the map still uses its old table, so the hook's store lands there. Copying
    // a's value before that call would lose the 99. The hook's own lookup hashes a as call 4, so
    // it does not run the hook again.
    g_probe.hook_at_hash = 3;  // 1: the new key, 2: a moved, 3: b moved
    g_probe.hash_hook = [](void *arg) {
        ctx_t *c = (ctx_t *)arg;
        tav_map_lookup(c->map, c->key, TAV_MAP_LOOKUP)->value = I(99);
    };
    g_probe.hash_hook_arg = &ctx;
    put(&m, probe(2, 2), I(3));
    g_probe = {};
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(get(&m, a), I(99));
    EXPECT_EQ(get(&m, b), I(2));
    EXPECT_EQ(get(&m, probe(2, 2)), I(3));
    check_map(m);
}

TEST_F(MapTest, RaisingEqualityLeavesTheMapIntact) {
    tav_map_t maps[2];
    tav_map_init(&maps[0], 4);
    maps[1] = ordered_map();
    for (tav_map_t &m : maps) {
        SCOPED_TRACE(m.is_ordered ? "ordered" : "hash table");
        // Both start at slot 0, so b lands behind a, and a search for an equal of b has to compare
        // with a first.
        tav_obj_t a = probe(0, 0), b = probe(1, 0);  // colliding
        put(&m, a, I(1));
        put(&m, b, I(2));
        g_probe = {};
        g_probe.raise_at_eq = 1;
        tav_obj_t exc =
            raised_by([&] { tav_map_lookup(&m, probe(1, 0), TAV_MAP_LOOKUP_REMOVE_IF_FOUND); });
        EXPECT_EQ(exception_type(exc), &tav_type_ValueError);
        g_probe = {};
        EXPECT_EQ(m.used, 2u);
        EXPECT_EQ(get(&m, a), I(1));
        EXPECT_EQ(get(&m, b), I(2));
        check_map(m);
    }
}

// An __eq__ that changes the very map being searched, while comparing with a key
// that does not match (call 1) or with the one that does (call 2): the lookup
// starts again on the changed map and hands back an entry of the current table.
TEST_F(MapTest, EqualityThatChangesTheMap) {
    // Forty insertions push the map well past its capacity, so the table being searched is
    // replaced by a larger one in the middle of the comparison.
    auto grow_map = [](void *arg) {
        for (int i = 0; i < 40; ++i) {
            put((tav_map_t *)arg, I(1000 + i), I(i));
        }
    };
    // Slot 0 holds a in both kinds of map. In the ordered map its removal shifts b from slot 1 to
    // slot 0, so a position remembered from before the call would be wrong; in the hash table b
    // stays where it is and slot 0 becomes a tombstone.
    auto remove_first_key = [](void *arg) {
        tav_map_t *m = (tav_map_t *)arg;
        tav_map_remove(m, m->table[0].key);
    };
    void (*hooks[])(void *) = {grow_map, remove_first_key};
    for (auto hook : hooks) {
        for (int at = 1; at <= 2; ++at) {
            for (int ordered = 0; ordered < 2; ++ordered) {
                SCOPED_TRACE(std::string(ordered ? "ordered" : "hash table") +
                             (hook == grow_map ? ", grow" : ", remove") + ", at call " +
                             std::to_string(at));
                tav_map_t m;
                if (ordered) {
                    m = ordered_map();
                } else {
                    tav_map_init(&m, 4);
                }
                tav_obj_t a = probe(0, 0), b = probe(1, 0);  // colliding
                put(&m, a, I(1));
                put(&m, b, I(2));
                // Inserting b already compared it with a, so the count is cleared to make call 1
                // the first comparison of the lookup below.
                g_probe = {};
                g_probe.hook_at_eq = at;
                g_probe.eq_hook = hook;
                g_probe.eq_hook_arg = &m;
                // Searches with a third record that equals b, so the match has to go through the
                // equality call and cannot be settled by identity.
                tav_map_elem_t *e = tav_map_lookup(&m, probe(1, 0), TAV_MAP_LOOKUP);
                ASSERT_NE(e, nullptr);
                // The entry must lie inside the table the map has now. A pointer into a table
                // replaced by the hook would fall outside it, and in an ordered map so would the
                // slots past `used`.
                EXPECT_GE(e, m.table);
                EXPECT_LT(e, m.table + (ordered ? m.used : m.alloc));
                EXPECT_EQ(e->key, b);
                EXPECT_EQ(e->value, I(2));
                check_map(m);
                tav_map_deinit(&m);
            }
        }
    }
}

// ---- Out of memory ----------------------------------------------------------------

TEST_F(MapTest, GrowthWithoutMemoryLeavesTheMapValid) {
    for (int ordered = 0; ordered < 2; ++ordered) {
        SCOPED_TRACE(ordered ? "ordered" : "hash table");
        tav_map_t m;
        if (ordered) {
            m = ordered_map();
        } else {
            tav_map_init(&m, 2);
        }
        // The number of entries that fills the map: an ordered map allocates four at first, and
        // the hash table was created with 2. The next insertion must therefore allocate.
        size_t n = ordered ? 4 : 2;
        for (size_t i = 0; i < n; ++i) {
            put(&m, I(i), I(i));
        }
        tav_map_elem_t *table = m.table;
        size_t alloc = m.alloc;
        // Locking makes allocation fail without having to fill the heap, and it can be undone at
        // once for the checks below.
        gc_lock();
        tav_obj_t exc = raised_by([&] { put(&m, I(100), I(0)); });
        gc_unlock();
        EXPECT_EQ(exception_type(exc), &tav_type_MemoryError);
        EXPECT_EQ(m.table, table);
        EXPECT_EQ(m.alloc, alloc);
        EXPECT_EQ(m.used, n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(get(&m, I(i)), I(i));
        }
        // The key whose insertion failed must not have been left behind in the table.
        EXPECT_EQ(get(&m, I(100)), TAV_OBJ_NULL);
        check_map(m);
    }
}

// ---- Fixed tables, clearing, dict helpers ----------------------------------------------

const tav_rom_map_elem_t fixed_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_append), TAV_ROM_INT(1)},
    {TAV_ROM_QSTR(TAV_QSTR_clear), TAV_ROM_INT(2)},
    {TAV_ROM_QSTR(TAV_QSTR_copy), TAV_ROM_INT(3)},
};
// The same table wrapped as a constant at compile time; the test below expects it to behave like a
// map set up at run time by tav_map_init_fixed_table.
TAV_DEFINE_CONST_MAP(fixed_map, fixed_table);

TEST_F(MapTest, FixedTablesAreReadOnly) {
    tav_map_t wrapped;
    // The count has to match the rows of the table, as nothing else tells the map where it ends.
    tav_map_init_fixed_table(&wrapped, 3, (const tav_obj_t *)fixed_table);
    tav_map_t *maps[] = {&wrapped, (tav_map_t *)&fixed_map};
    for (tav_map_t *m : maps) {
        EXPECT_TRUE(m->is_fixed && m->is_ordered && m->all_keys_are_qstrs);
        EXPECT_EQ(m->used, 3u);
        EXPECT_EQ(get(m, TAV_OBJ_NEW_QSTR(TAV_QSTR_clear)), I(2));
        heap_str_t text("copy");
        EXPECT_EQ(get(m, text.obj()), I(3));
        EXPECT_EQ(get(m, TAV_OBJ_NEW_QSTR(TAV_QSTR_pop)), TAV_OBJ_NULL);
        for (tav_map_lookup_kind_t kind :
             {TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND, TAV_MAP_LOOKUP_REMOVE_IF_FOUND}) {
            // The key is already present, yet adding still raises: the caller of an add receives
            // an entry it may write to, and this table is constant.
            tav_obj_t exc =
                raised_by([&] { tav_map_lookup(m, TAV_OBJ_NEW_QSTR(TAV_QSTR_append), kind); });
            EXPECT_EQ(exception_type(exc), &tav_type_TypeError);
        }
        EXPECT_EQ(m->used, 3u);
        EXPECT_EQ(fixed_table[0].key, TAV_ROM_QSTR(TAV_QSTR_append));
    }
    tav_map_deinit(&wrapped);  // does not free the constant table
    // Deinit drops the table but leaves the map marked as fixed. Clearing it also takes the mark
    // off, and only then can it allocate a table of its own and accept a key.
    EXPECT_EQ(wrapped.alloc, 0u);
    EXPECT_TRUE(wrapped.is_fixed);
    tav_map_clear(&wrapped);
    EXPECT_FALSE(wrapped.is_fixed);
    put(&wrapped, Q("now_owned"), I(1));
    EXPECT_EQ(get(&wrapped, Q("now_owned")), I(1));
}

TEST_F(MapTest, ClearLeavesAnEmptyOwnedMap) {
    tav_map_t m = ordered_map();
    put(&m, I(1), I(1));
    // The integer key had ended the fast mode. With no keys left, clearing turns it back on, while
    // the ordering is kept as a property of the map.
    tav_map_clear(&m);
    EXPECT_EQ(m.used, 0u);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_TRUE(m.is_ordered);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_EQ(get(&m, Q("a")), TAV_OBJ_NULL);
    put(&m, Q("a"), I(2));
    EXPECT_EQ(get(&m, Q("a")), I(2));

    // Here the map structure itself is allocated as well, so it is released with tav_map_free
    // rather than tav_map_deinit.
    tav_map_t *h = tav_map_new(5);
    EXPECT_EQ(h->alloc, 5u);
    put(h, I(3), I(4));
    EXPECT_EQ(get(h, I(3)), I(4));
    tav_map_free(h);
}

TEST_F(MapTest, DictHelpers) {
    tav_obj_t d = tav_obj_new_dict(3);
    ASSERT_TRUE(tav_obj_is_type(d, &tav_type_dict));
    // This is the dict's own map, not a copy, so the stores made through d below are visible
    // through m.
    tav_map_t *m = tav_obj_dict_get_map(d);
    EXPECT_EQ(m->alloc, 3u);
    EXPECT_EQ(tav_obj_dict_store(d, Q("k"), I(1)), d);
    tav_obj_dict_store(d, Q("k"), I(2));
    EXPECT_EQ(m->used, 1u);
    EXPECT_EQ(get(m, Q("k")), I(2));

    // The dict object itself sits on the stack; init fills in its type, so the dict functions
    // accept it like an allocated one.
    tav_obj_dict_t local;
    tav_obj_dict_init(&local, 0);
    EXPECT_EQ(local.base.type, &tav_type_dict);
    tav_obj_dict_store(TAV_OBJ_FROM_PTR(&local), I(1), I(1));
    EXPECT_EQ(get(&local.map, I(1)), I(1));

    // The shared empty dict can be read like any other, but storing must raise and leave it empty,
    // as everyone who uses it sees the same object.
    tav_obj_t empty = TAV_OBJ_FROM_PTR(&tav_const_empty_dict_obj);
    EXPECT_EQ(get(tav_obj_dict_get_map(empty), Q("k")), TAV_OBJ_NULL);
    tav_obj_t exc = raised_by([&] { tav_obj_dict_store(empty, Q("k"), I(1)); });
    EXPECT_EQ(exception_type(exc), &tav_type_TypeError);
    EXPECT_EQ(tav_const_empty_dict_obj.map.used, 0u);
}

// ---- Sets ----------------------------------------------------------------------------

TEST_F(MapTest, SetLookupKinds) {
    tav_set_t s;
    tav_set_init(&s, 0);
    // With no slots there is nothing to take a hash modulo of, so reading and removing have to
    // answer early, and neither may allocate a table.
    EXPECT_EQ(tav_set_lookup(&s, I(1), TAV_MAP_LOOKUP), TAV_OBJ_NULL);
    EXPECT_EQ(tav_set_lookup(&s, I(1), TAV_MAP_LOOKUP_REMOVE_IF_FOUND), TAV_OBJ_NULL);
    EXPECT_EQ(s.alloc, 0u);

    struct {
        tav_obj_t key;
        tav_map_lookup_kind_t kind;
        bool returns_key;
        size_t used_after;
    } steps[] = {
        {I(1), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND, true, 1},
        {I(1), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND, true, 1},
        {Q("one"), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND, true, 2},
        {I(2), TAV_MAP_LOOKUP, false, 2},
        {I(1), TAV_MAP_LOOKUP, true, 2},
        {I(2), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND, true, 3},  // toggled in
        {I(2), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND, true, 2},  // toggled out
        {I(2), TAV_MAP_LOOKUP, false, 2},
        {Q("one"), TAV_MAP_LOOKUP_REMOVE_IF_FOUND, true, 1},
        {Q("one"), TAV_MAP_LOOKUP_REMOVE_IF_FOUND, false, 1},
        {I(-7), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND, true, 2},
    };
    int n = 0;
    // The steps run on one set and build on each other, so their order matters. The lookup returns
    // the key when it was found, added or removed, and null when there was nothing to find;
    // toggling returns it both ways.
    for (auto st : steps) {
        SCOPED_TRACE(n++);
        tav_obj_t r = tav_set_lookup(&s, st.key, st.kind);
        EXPECT_EQ(r, st.returns_key ? st.key : TAV_OBJ_NULL);
        EXPECT_EQ(s.used, st.used_after);
        check_set(s);
    }
    // An equal key that is a different object is found and handed back.
    tav_obj_t p = probe(5, 5);
    tav_set_lookup(&s, p, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // The result is the stored p and not the record used for the search, so a caller can get at
    // the original object.
    EXPECT_EQ(tav_set_lookup(&s, probe(5, 5), TAV_MAP_LOOKUP), p);
    tav_set_clear(&s);
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(tav_set_lookup(&s, I(1), TAV_MAP_LOOKUP), TAV_OBJ_NULL);
}

TEST_F(MapTest, SetGrowthAndTombstones) {
    tav_set_t s;
    tav_set_init(&s, 2);
    tav_set_lookup(&s, I(0), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    tav_set_lookup(&s, I(1), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(s.alloc, 2u);
    tav_set_lookup(&s, I(2), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(s.alloc, 4u);
    for (int k : {0, 1, 2}) {
        EXPECT_EQ(tav_set_lookup(&s, I(k), TAV_MAP_LOOKUP), I(k));
    }
    check_set(s);

    // In a set of 8, keys 0, 8 and 16 collide in slots 0, 1 and 2.
    tav_set_t t;
    tav_set_init(&t, 8);
    for (int k : {0, 8, 16}) {
        tav_set_lookup(&t, I(k), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    tav_set_lookup(&t, I(0), TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(t.table[0], TAV_OBJ_SENTINEL);
    // 16 sits in slot 2, and the search starts at slot 0, which is now a tombstone. It has to go
    // on past it and past 8 in slot 1.
    EXPECT_EQ(tav_set_lookup(&t, I(16), TAV_MAP_LOOKUP), I(16));
    tav_set_lookup(&t, I(16), TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
    // Slot 3 is empty, so this one is emptied rather than marked, by the same rule as for maps.
    EXPECT_EQ(t.table[2], TAV_OBJ_NULL);
    // 24 also starts at slot 0. The search remembers the tombstone there, passes 8 and reaches the
    // empty slot 2, which proves 24 absent; the key then goes into the remembered slot.
    tav_set_lookup(&t, I(24), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(t.table[0], I(24)) << "the tombstone is reused";
    EXPECT_EQ(t.alloc, 8u);
    check_set(t);
}

TEST_F(MapTest, SetRemoveFirstGoesInSlotOrder) {
    tav_set_t s;
    tav_set_init(&s, 8);
    // The keys go to the slots of their own number, so they come out as 1, 2, 3, 5 whatever the
    // order of insertion.
    for (int k : {5, 1, 3, 2}) {
        tav_set_lookup(&s, I(k), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    const struct {
        int key;
        int slot;
        bool tombstone;  // whether the slot is left as a tombstone
    } expect[] = {{1, 1, true}, {2, 2, true}, {3, 3, false}, {5, 5, false}};
    // 1 and 2 are each followed by a filled slot and leave tombstones. 3 is followed by the empty
    // slot 4, and 5 by the empty slot 6, so theirs are emptied.
    for (auto e : expect) {
        EXPECT_EQ(tav_set_remove_first(&s), I(e.key));
        EXPECT_EQ(s.table[e.slot], e.tombstone ? TAV_OBJ_SENTINEL : TAV_OBJ_NULL) << e.key;
        check_set(s);
    }
    // Slots 1 and 2 still hold tombstones, which must not be handed out as keys.
    EXPECT_EQ(tav_set_remove_first(&s), TAV_OBJ_NULL);
    EXPECT_EQ(s.used, 0u);
    tav_set_t empty;
    tav_set_init(&empty, 0);
    EXPECT_EQ(tav_set_remove_first(&empty), TAV_OBJ_NULL);
}

TEST_F(MapTest, SetRehashWithRaisingHashLeavesTheSetIntact) {
    for (int raise_at = 1; raise_at <= 3; ++raise_at) {
        SCOPED_TRACE(raise_at);
        tav_set_t s;
        tav_set_init(&s, 2);
        tav_obj_t a = probe(0, 0), b = probe(1, 1);
        tav_set_lookup(&s, a, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        tav_set_lookup(&s, b, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        tav_obj_t *table = s.table;
        g_probe = {};
        // Call 1 hashes the new key, and calls 2 and 3 hash a and b as they are moved to the
        // larger table.
        g_probe.raise_at_hash = raise_at;
        tav_obj_t exc =
            raised_by([&] { tav_set_lookup(&s, probe(2, 2), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
        EXPECT_EQ(exception_type(exc), &tav_type_ValueError);
        g_probe = {};
        EXPECT_EQ(s.table, table);
        EXPECT_EQ(s.alloc, 2u);
        EXPECT_EQ(s.used, 2u);
        EXPECT_EQ(tav_set_lookup(&s, a, TAV_MAP_LOOKUP), a);
        EXPECT_EQ(tav_set_lookup(&s, b, TAV_MAP_LOOKUP), b);
        check_set(s);
    }
}

TEST_F(MapTest, SetGrowthWithoutMemory) {
    tav_set_t s;
    tav_set_init(&s, 2);
    tav_set_lookup(&s, I(0), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    tav_set_lookup(&s, I(1), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    gc_lock();
    tav_obj_t exc = raised_by([&] { tav_set_lookup(&s, I(2), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    gc_unlock();
    EXPECT_EQ(exception_type(exc), &tav_type_MemoryError);
    EXPECT_EQ(s.alloc, 2u);
    EXPECT_EQ(s.used, 2u);
    EXPECT_EQ(tav_set_lookup(&s, I(1), TAV_MAP_LOOKUP), I(1));
    // The table is full and has no empty slot to stop at, so the search for the missing key must
    // end after going round once.
    EXPECT_EQ(tav_set_lookup(&s, I(2), TAV_MAP_LOOKUP), TAV_OBJ_NULL);
}

}  // namespace
