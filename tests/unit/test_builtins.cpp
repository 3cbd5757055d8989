// Internals behind the built-in functions and small collections: errno texts,
// the polymorphic iterator, attribute tuples made by native code, and the
// deque's ring arithmetic against a model.
#include <deque>
#include <random>
#include <string>

#include "interp_fixture.h"
#include "py/errno_text.h"
#include "py/objdeque.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"

using velmora_test::InterpTest;
using velmora_test::print_to_string;

namespace {

// ---- Errno texts ----------------------------------------------------------------------

class ErrnoTextTest : public InterpTest {};

// A known number gives the message if buf_len has room for it and its NUL, otherwise the short
// name; 11 and 128 give their names even with 50 bytes. An unlisted number, a negative one, None
// or the string ENOENT gives nullptr.
TEST_F(ErrnoTextTest, MessageWhenItFitsElseTheName) {
    struct Case {
        tav_obj_t errno_val;
        size_t buf_len;
        const char *expected;  // nullptr: no text
    } cases[] = {
        {TAV_OBJ_NEW_SMALL_INT(2), 50, "No such file/directory"},
        {TAV_OBJ_NEW_SMALL_INT(2), 23, "No such file/directory"},  // 22 characters and the NUL
        {TAV_OBJ_NEW_SMALL_INT(2), 22, "ENOENT"},
        {TAV_OBJ_NEW_SMALL_INT(28), 50, "No space left on device"},
        {TAV_OBJ_NEW_SMALL_INT(30), 0, "EROFS"},
        {TAV_OBJ_NEW_SMALL_INT(11), 50, "EAGAIN"},
        {TAV_OBJ_NEW_SMALL_INT(128), 50, "ENOTCONN"},
        {TAV_OBJ_NEW_SMALL_INT(99), 50, nullptr},
        {TAV_OBJ_NEW_SMALL_INT(-2), 50, nullptr},
        {tav_const_none, 50, nullptr},
        {TAV_OBJ_NEW_QSTR(TAV_QSTR_ENOENT), 50, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(print_to_string(c.errno_val, PRINT_REPR) + " in " + std::to_string(c.buf_len));
        // As long as the largest buf_len in the table, so a case with a longer length needs a
        // larger buf too.
        char buf[50];
        // The result may point into buf, so it is compared before buf goes out of scope.
        const char *text = tav_common_errno_to_str(c.errno_val, buf, c.buf_len);
        if (c.expected == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.expected);
        }
    }
    // The numbers are the library's own and not the host's: on Linux 113 is EHOSTUNREACH.
    EXPECT_STREQ(qstr_str(tav_errno_name(113)), "ECONNABORTED");
    EXPECT_EQ(tav_errno_name(3), (qstr)0);
}

// ---- The polymorphic iterator -----------------------------------------------------------

struct countdown_iter_t {
    // Must stay the first member: the object pointer is cast straight to countdown_iter_t, and the
    // iterator type finds its two function pointers through the same address.
    tav_obj_polymorph_iter_with_finaliser_t base;
    tav_int_t left;
};

// Global because the finaliser is a plain function and can capture nothing; the test resets it
// before use.
int finaliser_calls = 0;

// Counts down from left, so 3 yields 3, 2, 1. At 0 it returns the stop marker without
// decrementing, which keeps an exhausted iterator exhausted on further calls.
tav_obj_t countdown_next(tav_obj_t self_in) {
    countdown_iter_t *it = (countdown_iter_t *)TAV_OBJ_TO_PTR(self_in);
    return it->left == 0 ? TAV_OBJ_STOP_ITERATION : TAV_OBJ_NEW_SMALL_INT(it->left--);
}

tav_obj_t countdown_finalise(tav_obj_t) {
    finaliser_calls++;
    return tav_const_none;
}

class PolymorphIterTest : public InterpTest {};

TEST_F(PolymorphIterTest, StepsThroughItsOwnFunctionAndFinalisesThroughDel) {
    // The counter outlives a test run, so a repeated run in the same process would otherwise start
    // from the old count.
    finaliser_calls = 0;
    tav_obj_t exc = velmora_test::catch_exception([] {
        countdown_iter_t *it = tav_obj_malloc_with_finaliser(countdown_iter_t, &tav_type_polymorph_iter_with_finaliser);
        // The type has no step or finaliser of its own for this object, so both pointers have to
        // be set before the object is first used.
        it->base.iternext = countdown_next;
        it->base.finaliser = countdown_finalise;
        it->left = 3;
        tav_obj_t o = TAV_OBJ_FROM_PTR(it);
        // An iterator is its own iterator, so no buffer is needed and nullptr will do.
        EXPECT_EQ(tav_getiter(o, nullptr), o);
        EXPECT_EQ(tav_iternext(o), TAV_OBJ_NEW_SMALL_INT(3));
        // __next__ is bound like any native iterator's.
        tav_obj_t next[2];
        // next receives the function and its self; self is not counted as an argument, hence the
        // 0, 0 in the call.
        tav_load_method(o, TAV_QSTR___next__, next);
        EXPECT_EQ(tav_call_method_n_kw(0, 0, next), TAV_OBJ_NEW_SMALL_INT(2));
        EXPECT_EQ(tav_iternext(o), TAV_OBJ_NEW_SMALL_INT(1));
        EXPECT_EQ(tav_iternext(o), TAV_OBJ_STOP_ITERATION);
        EXPECT_EQ(print_to_string(o, PRINT_REPR), "<iterator>");
        tav_obj_t del[2];
        // The finaliser is reached by calling __del__ by hand, so the count does not depend on
        // when a collection runs.
        tav_load_method(o, TAV_QSTR___del__, del);
        tav_call_method_n_kw(0, 0, del);
    });
    EXPECT_EQ(exc, TAV_OBJ_NULL);
    // Exactly one: neither the steps nor running out called the finaliser.
    EXPECT_EQ(finaliser_calls, 1);
}

// ---- Attribute tuples made at run time ---------------------------------------------------

class AttrTupleTest : public InterpTest {};

// The position of a field here is the position of its item: name is item 0, version item 1, value
// item 2.
const qstr_short_t uname_fields[] = {TAV_QSTR_name, TAV_QSTR_version, TAV_QSTR_value};

TEST_F(AttrTupleTest, ItemsReadByNameAndAsATuple) {
    tav_obj_t exc = velmora_test::catch_exception([] {
        tav_obj_t items[3] = {TAV_OBJ_NEW_QSTR(TAV_QSTR_Zephyr), TAV_OBJ_NEW_SMALL_INT(3), tav_const_none};
        tav_obj_t t = tav_obj_new_attrtuple(uname_fields, 3, items);
        EXPECT_EQ(print_to_string(t, PRINT_REPR), "(name='Zephyr', version=3, value=None)");
        EXPECT_EQ(tav_load_attr(t, TAV_QSTR_version), TAV_OBJ_NEW_SMALL_INT(3));
        EXPECT_EQ(tav_obj_len(t), TAV_OBJ_NEW_SMALL_INT(3));
        // Index -1 counts from the end and gives item 2, None. The sentinel as the value argument
        // asks for a read and not a store.
        EXPECT_EQ(tav_obj_subscr(t, TAV_OBJ_NEW_SMALL_INT(-1), TAV_OBJ_SENTINEL), tav_const_none);
        size_t len;
        tav_obj_t *array;
        tav_obj_get_array(t, &len, &array);
        EXPECT_EQ(len, 3u);
        // The field names play no part in equality, so a plain tuple with the same items is equal.
        EXPECT_TRUE(tav_obj_equal(t, tav_obj_new_tuple(3, items)));
        EXPECT_STREQ(tav_obj_get_type_str(t), "tuple");
    });
    EXPECT_EQ(exc, TAV_OBJ_NULL);
    // With no fields the items pointer may be null. The store is refused even so, with the message
    // for a tuple that cannot be written.
    EXPECT_RAISES("AttributeError", "can't set attribute",
                  tav_store_attr(tav_obj_new_attrtuple(uname_fields, 0, nullptr), TAV_QSTR_name, tav_const_none));
}

// ---- The deque against a model ----------------------------------------------------------

class DequeTest : public InterpTest {};

// Random operations on deques of every small capacity, with and without the
// full flag, compared after each step with a model of the documented rules.
TEST_F(DequeTest, RingMatchesAModelThroughManyWraps) {
    // A fixed seed makes a failing step number reproducible.
    std::mt19937 rng(1234);
    for (size_t maxlen = 0; maxlen <= 4; maxlen++) {
        // Flag 1 makes an append to a full deque raise; with 0 the item at the other end is
        // dropped.
        for (tav_uint_t flags : {0u, 1u}) {
            SCOPED_TRACE("maxlen " + std::to_string(maxlen) + " flags " + std::to_string(flags));
            tav_obj_t d = tav_obj_new_deque(maxlen, flags);
            std::deque<int> model;
            // At most 4 items over 400 steps take the put and get positions round the ring many
            // times.
            for (int step = 0; step < 400; step++) {
                int op = (int)(rng() % 4);
                int value = step;
                // Read before the call, because the model changes only after it. The -1 for an
                // empty model is not compared with anything: the pop raises first and leaves the
                // lambda.
                int back = model.empty() ? -1 : model.back();
                int front = model.empty() ? -1 : model.front();
                tav_obj_t exc = velmora_test::catch_exception([&] {
                    tav_obj_t v = TAV_OBJ_NEW_SMALL_INT(value);
                    tav_obj_t dest[2];
                    switch (op) {
                        case 0:
                            tav_obj_deque_append(d, v);
                            break;
                        case 1:
                            tav_obj_deque_appendleft(d, v);
                            break;
                        case 2:
                            tav_load_method(d, TAV_QSTR_pop, dest);
                            EXPECT_EQ(tav_call_method_n_kw(0, 0, dest), TAV_OBJ_NEW_SMALL_INT(back));
                            break;
                        default:
                            tav_load_method(d, TAV_QSTR_popleft, dest);
                            EXPECT_EQ(tav_call_method_n_kw(0, 0, dest), TAV_OBJ_NEW_SMALL_INT(front));
                            break;
                    }
                });
                // The model still holds the state from before the operation here. With maxlen 0 it
                // is full and empty at once, so under flag 1 all four operations raise.
                bool full = model.size() == maxlen;
                bool expect_raise = (op >= 2 && model.empty()) || (op < 2 && full && flags == 1);
                ASSERT_EQ(exc != TAV_OBJ_NULL, expect_raise) << "step " << step << " op " << op;
                if (exc != TAV_OBJ_NULL) {
                    EXPECT_EQ(velmora_test::exception_message(exc), op >= 2 ? "empty" : "full");
                    // A refused operation must leave the deque as it was, so the model is not
                    // touched; the next successful step compares the contents again.
                    continue;
                }
                if (op == 0) {
                    model.push_back(value);
                    // Pushing first and trimming afterwards also covers capacity 0. With maxlen 2,
                    // [5, 6] becomes [5, 6, 7] and then [6, 7]; with maxlen 0 the new item itself
                    // is dropped.
                    if (model.size() > maxlen) {
                        model.pop_front();
                    }
                } else if (op == 1) {
                    model.push_front(value);
                    if (model.size() > maxlen) {
                        model.pop_back();
                    }
                } else if (op == 2) {
                    model.pop_back();
                } else {
                    model.pop_front();
                }
                // Length, indexing and iteration agree with the model.
                ASSERT_EQ(tav_obj_len(d), TAV_OBJ_NEW_SMALL_INT(model.size()));
                // The iterator may live inside this buffer, so the buffer has to outlast it.
                tav_obj_iter_buf_t iter_buf;
                tav_obj_t it = tav_getiter(d, &iter_buf);
                for (size_t i = 0; i < model.size(); i++) {
                    ASSERT_EQ(tav_iternext(it), TAV_OBJ_NEW_SMALL_INT(model[i]));
                    ASSERT_EQ(tav_obj_subscr(d, TAV_OBJ_NEW_SMALL_INT(i), TAV_OBJ_SENTINEL),
                              TAV_OBJ_NEW_SMALL_INT(model[i]));
                }
                ASSERT_EQ(tav_iternext(it), TAV_OBJ_STOP_ITERATION);
                // Slots outside the ring hold nothing that would keep an item alive.
                tav_obj_deque_t *rec = (tav_obj_deque_t *)TAV_OBJ_TO_PTR(d);
                // The free slots run from i_put up to i_get, wrapping at alloc: with alloc 5,
                // i_put 3 and i_get 1 the slots 3, 4 and 0 are visited.
                for (size_t slot = rec->i_put; slot != rec->i_get; slot = (slot + 1) % rec->alloc) {
                    ASSERT_EQ(rec->items[slot], TAV_OBJ_NULL) << "slot " << slot;
                }
            }
        }
    }
}

}  // namespace
