// Lists, tuples and the shared sequence routines at the native level: the
// list storage policy (allocation sizes, cleared spare slots), growth that
// fails for lack of memory, size arithmetic at the word limits, byte
// comparison, slice bounds, and the array a sort detaches.
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"

using velmora_test::InterpTest;

namespace {

// Checks lists, tuples and the shared sequence routines by calling the native functions and
// reading the list structure directly. Tests build lists with list_of, change them through method
// lookup, subscripts or binary operators, then look at len, alloc and items as well as the printed
// value; check_list confirms the storage rule after changes. Failing calls are caught as
// exceptions, so a test can examine what the list looks like afterwards. The numeric limits assume
// a 32-bit word and 4-byte object slots. The sort test passes data through two globals, because
// its key function receives only the item.
tav_obj_t I(tav_int_t v) { return TAV_OBJ_NEW_SMALL_INT(v); }
std::string repr(tav_obj_t o) { return velmora_test::print_to_string(o, PRINT_REPR); }

// The cast checks nothing, so o must really be a list.
tav_obj_list_t *L(tav_obj_t o) { return (tav_obj_list_t *)TAV_OBJ_TO_PTR(o); }

// Items are appended one by one, so the array follows the append policy: four values give alloc 4
// with no spare slot, and a fifth would give 8. Tests rely on this for a list that is exactly
// full.
tav_obj_t list_of(std::initializer_list<tav_int_t> values) {
    tav_obj_t l = tav_obj_new_list(0, nullptr);
    for (tav_int_t v : values) {
        tav_obj_list_append(l, I(v));
    }
    return l;
}

// obj.name(args...) through the method lookup, as Python code calls it.
tav_obj_t call_method(tav_obj_t obj, const char *name, std::initializer_list<tav_obj_t> args) {
    // The lookup fills the first two slots with the method and its self, which leaves room for at
    // most six arguments; the length of args is not checked.
    tav_obj_t call[8];
    tav_load_method(obj, qstr_from_str(name), call);
    size_t n = 0;
    for (tav_obj_t a : args) {
        call[2 + n++] = a;
    }
    return tav_call_method_n_kw(n, 0, call);
}

tav_obj_t slice(tav_obj_t start, tav_obj_t stop, tav_obj_t step = tav_const_none) {
    return tav_obj_new_slice(start, stop, step);
}

class SeqTest : public InterpTest {
  protected:
    // The invariant every list keeps: len <= alloc and the spare slots are null.
    static void check_list(tav_obj_t o) {
        tav_obj_list_t *l = L(o);
        // A failing ASSERT here returns from this helper only; the calling test carries on.
        ASSERT_LE(l->len, l->alloc);
        for (size_t i = l->len; i < l->alloc; i++) {
            ASSERT_EQ(l->items[i], TAV_OBJ_NULL) << "spare slot " << i << " of " << l->alloc;
        }
    }
};

// ---- Storage policy
// ------------------------------------------------------------------------------

TEST_F(SeqTest, AppendDoublesAndPopHalvesDownToFour) {
    tav_obj_t l = tav_obj_new_list(0, nullptr);
    EXPECT_EQ(L(l)->alloc, 4u);
    std::vector<size_t> allocs;
    // The 33rd append is the one that outgrows 32 slots, so the loop crosses each doubling from 4
    // up to 64.
    for (int i = 0; i < 33; i++) {
        tav_obj_list_append(l, I(i));
        allocs.push_back(L(l)->alloc);
        check_list(l);
    }
    EXPECT_EQ(allocs[3], 4u);  // 4 items fill the first array
    EXPECT_EQ(allocs[4], 8u);  // the fifth doubles it
    EXPECT_EQ(allocs[8], 16u);
    EXPECT_EQ(allocs[32], 64u);

    // Popping halves the array whenever fewer than half the slots are used.
    std::vector<std::pair<size_t, size_t>> seen;  // (len, alloc) after each change of alloc
    size_t last = L(l)->alloc;
    // With 32 of 64 slots used the array stays, as that is exactly half; the next pop leaves 31
    // and halves it. The last change is at 3 items, from 8 slots to 4, and after that the array
    // keeps 4 slots even when empty.
    while (L(l)->len > 0) {
        call_method(l, "pop", {});
        check_list(l);
        if (L(l)->alloc != last) {
            last = L(l)->alloc;
            seen.push_back({L(l)->len, last});
        }
    }
    std::vector<std::pair<size_t, size_t>> expected = {{31, 32}, {15, 16}, {7, 8}, {3, 4}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(L(l)->alloc, 4u);
}

TEST_F(SeqTest, ExtendClearInsertAndSliceStoreSizes) {
    tav_obj_t l = list_of({1, 2, 3, 4});
    call_method(l, "extend", {list_of({5, 6})});
    EXPECT_EQ(L(l)->alloc, 10u);  // len + other + 4
    check_list(l);
    // 6 items and 4 more fill the 10 slots exactly, so the spare room from the first extend is
    // used up without a new array.
    call_method(l, "extend", {list_of({7, 8, 9, 10})});
    EXPECT_EQ(L(l)->alloc, 10u);  // fits: no reallocation
    call_method(l, "extend", {l});
    EXPECT_EQ(L(l)->len, 20u);
    // Extending a list with itself follows the same sum: 10 + 10 + 4.
    EXPECT_EQ(L(l)->alloc, 24u);
    // Index 10 is the first item of the second copy. Source and destination are the same list
    // here, and the array grows during the call, so this checks that the copy still reads the
    // right items.
    EXPECT_EQ(L(l)->items[10], I(1));
    check_list(l);

    call_method(l, "clear", {});
    EXPECT_EQ(L(l)->len, 0u);
    EXPECT_EQ(L(l)->alloc, 4u);
    check_list(l);

    // Growing a slice reallocates to exactly the new length; shrinking keeps the array.
    l = list_of({1, 2, 3, 4});
    tav_obj_subscr(l, slice(I(0), I(1)), list_of({7, 8, 9}));
    EXPECT_EQ(repr(l), "[7, 8, 9, 2, 3, 4]");
    // One item is replaced by three, so the length goes from 4 to 6, with no spare slots added.
    EXPECT_EQ(L(l)->alloc, 6u);
    tav_obj_subscr(l, slice(I(1), I(5)), tav_const_empty_tuple);
    EXPECT_EQ(repr(l), "[7, 4]");
    EXPECT_EQ(L(l)->alloc, 6u);
    check_list(l);
    // A null value asks for deletion of the slice.
    tav_obj_subscr(l, slice(I(0), I(2)), TAV_OBJ_NULL);
    EXPECT_EQ(L(l)->len, 0u);
    check_list(l);

    l = list_of({1, 2, 3, 4});
    call_method(l, "insert", {I(2), I(9)});
    EXPECT_EQ(repr(l), "[1, 2, 9, 3, 4]");
    EXPECT_EQ(L(l)->alloc, 8u);  // grown by the append that makes room
    check_list(l);

    l = list_of({1, 2});
    tav_obj_t r = tav_binary_op(TAV_BINARY_OP_INPLACE_MULTIPLY, l, I(3));
    // The in-place operator must hand back the same object, not a new list.
    EXPECT_EQ(r, l);
    EXPECT_EQ(repr(l), "[1, 2, 1, 2, 1, 2]");
    check_list(l);
    tav_binary_op(TAV_BINARY_OP_INPLACE_MULTIPLY, l, I(0));
    EXPECT_EQ(L(l)->len, 0u);
    check_list(l);
}

TEST_F(SeqTest, NewListCopiesAndSetLenClears) {
    tav_obj_t items[6] = {I(1), I(2), I(3), I(4), I(5), I(6)};
    tav_obj_t l = tav_obj_new_list(6, items);
    // A list made from a known number of items gets exactly that many slots, without the spare
    // room that append and extend leave.
    EXPECT_EQ(L(l)->alloc, 6u);
    // Cutting the length to 2 leaves four slots unused; check_list confirms that they were set to
    // null.
    tav_obj_list_set_len(l, 2);
    EXPECT_EQ(repr(l), "[1, 2]");
    check_list(l);
    // A negative index counts from the end of the current length, so -1 is slot 1 here, not the
    // last slot of the array.
    tav_obj_list_store(l, I(-1), I(7));
    EXPECT_EQ(repr(l), "[1, 7]");
    // Slot 2 still exists in the array, but the index is checked against the length.
    EXPECT_RAISES("IndexError", "index out of range", tav_obj_list_store(l, I(2), I(0)));
}

// ---- Growth without memory ---------------------------------------------------------------------

// Every operation that must grow the array raises MemoryError and leaves the
// list exactly as it was when the heap cannot give the memory.
TEST_F(SeqTest, GrowthWithoutMemoryLeavesTheListUnchanged) {
    struct Case {
        const char *name;
        std::function<void(tav_obj_t)> grow;
    };
    // Built before the heap is locked, since making it needs memory too.
    tav_obj_t other = list_of({5, 6});
    std::vector<Case> cases = {
        {"append", [](tav_obj_t l) { tav_obj_list_append(l, I(9)); }},
        {"extend list", [&](tav_obj_t l) { call_method(l, "extend", {other}); }},
        {"extend self", [](tav_obj_t l) { call_method(l, "extend", {l}); }},
        {"insert",
         [](tav_obj_t l) {
             call_method(l, "insert", {I(0), I(9)});
         }},
        {"slice store", [&](tav_obj_t l) { tav_obj_subscr(l, slice(I(0), I(1)), other); }},
        {"slice store self", [](tav_obj_t l) { tav_obj_subscr(l, slice(I(0), I(1)), l); }},
        {"in-place repeat",
         [](tav_obj_t l) { tav_binary_op(TAV_BINARY_OP_INPLACE_MULTIPLY, l, I(2)); }},
        {"in-place add", [&](tav_obj_t l) { tav_binary_op(TAV_BINARY_OP_INPLACE_ADD, l, other); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Four items in four slots: with no spare room, each case has to ask for a bigger array.
        tav_obj_t l = list_of({1, 2, 3, 4});
        tav_obj_t *items = L(l)->items;
        // While the collector is locked the heap gives out no memory, which makes the growth fail
        // on demand.
        gc_lock();
        tav_obj_t exc = velmora_test::catch_exception([&] { c.grow(l); });
        gc_unlock();
        ASSERT_NE(exc, TAV_OBJ_NULL);
        EXPECT_EQ(velmora_test::exception_type(exc), "MemoryError");
        // The same pointer and alloc show that the old array was neither replaced nor resized
        // before the error was raised.
        EXPECT_EQ(L(l)->items, items);
        EXPECT_EQ(L(l)->alloc, 4u);
        EXPECT_EQ(repr(l), "[1, 2, 3, 4]");
    }
}

// ---- Sizes at the word limits ------------------------------------------------------------------

TEST_F(SeqTest, RepetitionSizesNeverWrap) {
    // The limit is the largest signed word, 0x7fffffff. 3 * 715827882 is 2147483646 and fits,
    // while one more repetition gives 2147483649 and must raise. 0x40000001 * 4 would wrap round
    // to 4, so looking only at the wrapped product would miss it. A zero on either side is valid
    // however large the other number is.
    struct {
        size_t count, times;
        bool overflows;
    } products[] = {
        {0, SIZE_MAX, false},     {SIZE_MAX, 0, false},   {1, 0x7fffffff, false},
        {1, 0x80000000u, true},   {2, 0x3fffffff, false}, {2, 0x40000000, true},
        {3, 715827882, false},    {3, 715827883, true},   {0x10000, 0x10000, true},
        {0x10000, 0x7fff, false}, {SIZE_MAX, 2, true},    {0x40000001, 4, true},
    };
    for (const auto &p : products) {
        SCOPED_TRACE(std::to_string(p.count) + " * " + std::to_string(p.times));
        if (p.overflows) {
            EXPECT_RAISES("OverflowError", "small int overflow",
                          tav_seq_multiply_len(p.count, p.times));
        } else {
            // The plain product is a fair expected value here only because these rows do not
            // overflow.
            EXPECT_EQ(tav_seq_multiply_len(p.count, p.times), p.count * p.times);
        }
    }
    // An item count that fits a signed word but whose byte size does not.
    EXPECT_EQ(tav_seq_array_bytes(0x3fffffff), 0xfffffffcu);
    tav_obj_t exc = velmora_test::catch_exception([] { tav_seq_array_bytes(0x40000000); });
    EXPECT_EQ(velmora_test::exception_type(exc), "MemoryError");
    // 0x40000001 items would wrap to a size of 4 bytes, so without the check a tiny array would
    // pass for a huge one.
    exc = velmora_test::catch_exception([] { tav_obj_new_list(0x40000001, nullptr); });
    EXPECT_EQ(velmora_test::exception_type(exc), "MemoryError");
    exc = velmora_test::catch_exception([] { tav_obj_new_tuple(0x40000001, nullptr); });
    EXPECT_EQ(velmora_test::exception_type(exc), "MemoryError");
    // The items alone still fit the word at 0xfffffff8 bytes, but the tuple's own fields need room
    // on top of them.
    exc = velmora_test::catch_exception([] { tav_obj_new_tuple(0x3ffffffe, nullptr); });
    EXPECT_EQ(velmora_test::exception_type(exc), "MemoryError");
}

TEST_F(SeqTest, MultiplyCopiesBlocks) {
    const byte src[3] = {1, 2, 3};
    // Zero repetitions must write nothing, and 5 is a count that doubling the copied block alone
    // would not reach.
    for (size_t times : {0u, 1u, 2u, 5u, 8u}) {
        SCOPED_TRACE(times);
        byte out[32];
        // The filler differs from the source bytes, so a missed byte or a write past the end shows
        // up. The longest result is 24 bytes, which leaves byte 24 inside the array for the check
        // after the loop.
        memset(out, 0xee, sizeof(out));
        tav_seq_multiply(src, 1, 3, times, out);
        for (size_t i = 0; i < 3 * times; i++) {
            ASSERT_EQ(out[i], src[i % 3]) << i;
        }
        EXPECT_EQ(out[3 * times], 0xee);  // nothing written past the copies
    }
}

// ---- Comparison and slice bounds
// -----------------------------------------------------------------

TEST_F(SeqTest, CompareBytes) {
    // Order is decided by the first differing byte, and if there is none the shorter string is the
    // smaller one. The row with 0xff holds only if bytes compare as unsigned, since as a signed
    // char it would be -1 and sort below 1. The last row records that NOT_EQUAL gives false even
    // for different strings, so this routine does not answer that operator.
    struct {
        tav_binary_op_t op;
        const char *a, *b;
        bool expected;
    } cases[] = {
        {TAV_BINARY_OP_EQUAL, "ab", "ab", true},
        {TAV_BINARY_OP_EQUAL, "ab", "abc", false},
        {TAV_BINARY_OP_EQUAL, "", "", true},
        {TAV_BINARY_OP_LESS, "ab", "abc", true},
        {TAV_BINARY_OP_LESS, "abc", "ab", false},
        {TAV_BINARY_OP_LESS, "ab", "ab", false},
        {TAV_BINARY_OP_LESS_EQUAL, "ab", "ab", true},
        {TAV_BINARY_OP_LESS, "b", "abc", false},
        {TAV_BINARY_OP_MORE, "b", "abc", true},
        {TAV_BINARY_OP_MORE_EQUAL, "a", "a", true},
        {TAV_BINARY_OP_MORE, "a", "a", false},
        {TAV_BINARY_OP_MORE, "", "a", false},
        {TAV_BINARY_OP_LESS, "", "a", true},
        {TAV_BINARY_OP_MORE_EQUAL, "\xff", "\x01\x02", true},
        {TAV_BINARY_OP_NOT_EQUAL, "a", "b", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " op " + std::to_string(c.op) + " " + c.b);
        // Lengths come from strlen, so a row cannot contain a NUL byte.
        EXPECT_EQ(
            tav_seq_cmp_bytes(c.op, (const byte *)c.a, strlen(c.a), (const byte *)c.b, strlen(c.b)),
            c.expected);
    }
}

TEST_F(SeqTest, FastSliceBounds) {
    tav_obj_t N = tav_const_none;
    // The b_ fields are the expected bounds, and fast is the return value, true only for step 1.
    // Negative positions count from the end and are then clamped: with length 5, -2 becomes 3, -9
    // becomes 0 and 9 becomes 5. With a negative step, 9 becomes 4, the last item, because walking
    // starts on an item and not after it.
    struct {
        size_t len;
        tav_obj_t start, stop, step;
        tav_int_t b_start, b_stop, b_step;
        bool fast;
    } cases[] = {
        {5, N, N, N, 0, 5, 1, true},
        {5, I(3), I(1), N, 3, 3, 1, true},  // stop below start becomes start
        {5, I(-2), N, N, 3, 5, 1, true},
        {5, I(-9), I(9), N, 0, 5, 1, true},
        {5, N, N, I(2), 0, 5, 2, false},
        {5, N, N, I(-1), 4, 0, -1, false},  // inclusive stop walking down
        {5, I(1), N, I(-1), 1, 0, -1, false},
        {5, I(1), I(3), I(-1), 1, 2, -1, false},  // nothing to walk: stop = start + 1
        {0, N, N, I(-1), -1, 0, -1, false},
        {5, I(9), I(-9), I(-2), 4, 0, -2, false},
    };
    for (const auto &c : cases) {
        tav_bound_slice_t b;
        tav_obj_t s = slice(c.start, c.stop, c.step);
        SCOPED_TRACE(repr(s) + " of " + std::to_string(c.len));
        EXPECT_EQ(tav_seq_get_fast_slice_indexes(c.len, s, &b), c.fast);
        EXPECT_EQ(b.start, c.b_start);
        EXPECT_EQ(b.stop, c.b_stop);
        EXPECT_EQ(b.step, c.b_step);
    }
    tav_bound_slice_t b;
    EXPECT_RAISES("ValueError", "slice step cannot be zero",
                  tav_seq_get_fast_slice_indexes(3, slice(N, N, I(0)), &b));
}

// ---- Tuples
// --------------------------------------------------------------------------------------

TEST_F(SeqTest, TupleDelFreesOnlyHeapTuples) {
    tav_obj_t items[2] = {I(1), I(2)};
    tav_obj_t t = tav_obj_new_tuple(2, items);
    // gc_nbytes gives the size of a heap block, so a positive value first proves that the tuple is
    // on the heap and can be freed.
    ASSERT_GT(gc_nbytes(TAV_OBJ_TO_PTR(t)), 0u);
    tav_obj_tuple_del(t);
    // The old address is only looked up in the heap and the freed tuple is not read.
    EXPECT_EQ(gc_nbytes(TAV_OBJ_TO_PTR(t)), 0u);
    tav_obj_tuple_del(tav_const_empty_tuple);  // a constant: left alone
    tav_obj_tuple_del(list_of({1}));           // not a tuple: left alone
    // Empty tuples share one constant, which is why deleting it must have no effect.
    EXPECT_EQ(tav_obj_new_tuple(0, nullptr), tav_const_empty_tuple);
}

// ---- Sorting
// ---------------------------------------------------------------------------------------

tav_obj_t g_sorted_list;
size_t g_len_seen;

// Looks at the list from inside the sort and notes its length as Python code would see it. The
// item 0 makes it raise, which interrupts the sort halfway; other items serve as their own keys.
tav_obj_t key_that_looks(tav_obj_t item) {
    size_t len;
    tav_obj_t *items;
    tav_obj_list_get(g_sorted_list, &len, &items);
    g_len_seen = len;
    if (item == I(0)) {
        tav_raise_type(&tav_type_ValueError);
    }
    return item;
}
// Wraps the native function in a function object, so the sort can call it like a Python function
// with one argument.
TAV_DEFINE_CONST_FUN_OBJ_1(key_that_looks_obj, key_that_looks);

// While the key function runs the list is empty; a raise puts back the very
// array the sort was working on.
TEST_F(SeqTest, SortDetachesTheArray) {
    tav_obj_t l = list_of({3, 1, 0, 2});
    g_sorted_list = l;
    // Any value but 0 would do: reading 0 afterwards then proves that the key function ran and saw
    // an empty list.
    g_len_seen = 99;
    tav_obj_t *items = L(l)->items;
    // Slots 0 and 1 take the method and self, slots 2 and 3 the keyword name and its value; the
    // call below therefore passes 0 positional arguments and 1 keyword pair.
    tav_obj_t call[4];
    tav_load_method(l, TAV_QSTR_sort, call);
    call[2] = TAV_OBJ_NEW_QSTR(TAV_QSTR_key);
    call[3] = TAV_OBJ_FROM_PTR(&key_that_looks_obj);
    EXPECT_RAISES("ValueError", "", tav_call_method_n_kw(0, 1, call));
    EXPECT_EQ(g_len_seen, 0u);
    // The pointer was saved before the sort, so equality means the original array is back and not
    // a copy. The order of its items is left unchecked.
    EXPECT_EQ(L(l)->items, items);
    EXPECT_EQ(L(l)->len, 4u);
    EXPECT_EQ(L(l)->alloc, 4u);
    // Clears the global so that it does not refer to this list after the test ends.
    g_sorted_list = TAV_OBJ_NULL;
}

}  // namespace
