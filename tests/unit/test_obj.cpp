// Value words and the generic object operations.
#include <cmath>
#include <cstring>

#include "interp_fixture.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

using velmora_test::InterpTest;
using velmora_test::print_to_string;

namespace {

// Checks how small integers, interned strings, constants and floats are packed into 32-bit words,
// and that generic operations on them return the expected value or raise the expected Python
// exception. word() reduces an object to its raw 32 bits, so the packing tests compare exact bit
// patterns. The FloatPacking and ValueWords suites are plain tests, while the ObjTest cases run on
// the interpreter fixture, since many of them allocate tuples and strings or expect an exception.
// Results that fit the word are compared directly; larger integers are compared through their
// printed text.
uint32_t word(tav_obj_t o) { return (uint32_t)(uintptr_t)o; }

// Each expected word is the IEEE bit pattern with its two lowest bits replaced by binary 10, plus
// 0x80800000 modulo 2^32. For 1.0f, 0x3f800000 + 0x80800000 = 0xc0000000, and the tag makes it
// 0xc0000002. For infinity, 0x7f800000 + 0x80800000 wraps to 0, leaving just the tag.
TEST(FloatPacking, ExactWords) {
    struct Case {
        float value;
        uint32_t word;
    } cases[] = {
        {1.0f, 0xc0000002}, {0.0f, 0x80800002}, {INFINITY, 0x00000002}, {-INFINITY, 0x80000002},
        {NAN, 0x00400002},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(word(tav_obj_new_float(c.value)), c.word) << c.value;
        EXPECT_TRUE(tav_obj_is_float(tav_obj_new_float(c.value)));
    }
}

// Dropping the two lowest bits would destroy some NaNs: 0x7f800001 would become 0x7f800000, which
// is infinity. Folding NaNs of either sign and of differing payloads into one word before packing
// prevents that.
TEST(FloatPacking, EveryNanIsTheCanonicalWord) {
    for (uint32_t payload : {0x7f800001u, 0x7fffffffu, 0xffc00000u, 0xff800003u, 0x7fa00000u}) {
        EXPECT_EQ(word(tav_obj_new_float(std::bit_cast<float>(payload))), 0x00400002u) << std::hex << payload;
    }
}

TEST(FloatPacking, RoundTripKeepsAllButTheTwoLowestMantissaBits) {
    // Bits are compared instead of float values so that the sign of -0.0f counts. 0.1f shows why
    // the mask is needed: 0x3dcccccd comes back as 0x3dcccccf, equal only once the two lowest bits
    // are ignored.
    for (float f : {1.0f, 0.5f, -2.0f, INFINITY, -INFINITY, 3.14159f, -1e-30f, 1e30f, 0.1f, -0.0f}) {
        float back = tav_obj_float_get(tav_obj_new_float(f));
        uint32_t a = std::bit_cast<uint32_t>(f), b = std::bit_cast<uint32_t>(back);
        EXPECT_EQ(a & ~3u, b & ~3u) << f;
    }
    // These values have zeros in their four lowest mantissa bits, so the refilled bits are zero
    // too and the round trip is exact. For the infinities this matters most, as a nonzero mantissa
    // would turn them into NaN.
    for (float f : {1.0f, 0.5f, -2.0f, INFINITY, -INFINITY}) {
        EXPECT_EQ(std::bit_cast<uint32_t>(tav_obj_float_get(tav_obj_new_float(f))), std::bit_cast<uint32_t>(f));
    }
    // The dropped bits are refilled from mantissa bits 2-3.
    float f = std::bit_cast<float>(0x3f80000cu);
    EXPECT_EQ(std::bit_cast<uint32_t>(tav_obj_float_get(tav_obj_new_float(f))), 0x3f80000fu);
}

TEST(FloatPacking, NoFloatWordLooksLikeAStringOrImmediate) {
    // Sweep the exponent and sign with a spread of mantissas.
    for (uint32_t hi = 0; hi < 512; hi++) {
        // The mantissas stay below 1 << 23, so they never spill into the exponent. 0x7fffff and
        // 0x123456 give words ending in binary 110, the same ending as None's 0x0e, so the lowest
        // bits alone cannot separate floats from the other kinds. With hi at 255 or 511 the
        // nonzero mantissas are NaNs, which covers the folded word as well.
        for (uint32_t m : {0u, 1u, 0x400000u, 0x7fffffu, 0x123456u}) {
            float f = std::bit_cast<float>((hi << 23) | m);
            tav_obj_t o = tav_obj_new_float(f);
            EXPECT_TRUE(tav_obj_is_float(o));
            EXPECT_FALSE(tav_obj_is_qstr(o));
            EXPECT_FALSE(tav_obj_is_immediate_obj(o));
        }
    }
}

// A small integer is stored as value * 2 + 1, so -1 becomes 0xffffffff and 5 would become 0x0b.
// Taking the minimum and maximum through the macros and back shows that neither the sign nor the
// top bit is lost in the shift.
TEST(ValueWords, EncodingsAndTypes) {
    EXPECT_EQ(word(tav_const_none), 0x0eu);
    EXPECT_EQ(word(tav_const_false), 0x1eu);
    EXPECT_EQ(word(tav_const_true), 0x3eu);
    EXPECT_EQ(word(TAV_OBJ_NEW_SMALL_INT(-1)), 0xffffffffu);
    EXPECT_EQ(TAV_OBJ_SMALL_INT_VALUE(TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MIN)), TAV_SMALL_INT_MIN);
    EXPECT_EQ(TAV_OBJ_SMALL_INT_VALUE(TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MAX)), TAV_SMALL_INT_MAX);
    EXPECT_EQ(TAV_OBJ_QSTR_VALUE(TAV_OBJ_NEW_QSTR(TAV_QSTR_append)), (qstr)TAV_QSTR_append);

    struct Case {
        tav_obj_t o;
        const tav_obj_type_t *type;
    } cases[] = {
        {TAV_OBJ_NEW_SMALL_INT(5), &tav_type_int},       {TAV_OBJ_NEW_QSTR(TAV_QSTR_len), &tav_type_str},
        {tav_const_none, &tav_type_NoneType},            {tav_const_true, &tav_type_bool},
        {tav_const_false, &tav_type_bool},               {tav_obj_new_float(2.5f), &tav_type_float},
        {tav_const_empty_tuple, &tav_type_tuple},        {tav_const_ellipsis, &tav_type_singleton},
    };
    // Small integers, interned strings, None, the booleans and floats carry their type in the word
    // itself, so the lookup has to decode the tag and must not follow the word as a pointer. On a
    // mismatch the message names the expected type.
    for (const auto &c : cases) {
        EXPECT_EQ(tav_obj_get_type(c.o), c.type) << qstr_str(c.type->name);
    }
}

// Adds nothing to InterpTest; it gives the tests that need the interpreter their own suite name.
class ObjTest : public InterpTest {};

// For an immediate, the id is its own word read as an integer: None is 0x0e, hence 14, True is
// 0x3e, hence 62, and False is 0x1e, hence 30.
TEST_F(ObjTest, IdOfImmediatesAndPointers) {
    EXPECT_EQ(tav_obj_id(tav_const_none), TAV_OBJ_NEW_SMALL_INT(14));
    EXPECT_EQ(tav_obj_id(tav_const_true), TAV_OBJ_NEW_SMALL_INT(62));
    EXPECT_EQ(tav_obj_id(tav_const_false), TAV_OBJ_NEW_SMALL_INT(30));
    // Heap addresses on i386 lie above the small-integer range: id is a large integer
    // whose value is the address.
    tav_obj_t t = tav_obj_new_tuple(2, nullptr);
    tav_obj_t id = tav_obj_id(t);
    // Where the tuple lands depends on the allocator, so the type check is limited to addresses
    // too big for a small integer. The decimal text compared afterwards is the same whichever
    // integer form the id takes.
    if ((uintptr_t)t > (uintptr_t)TAV_SMALL_INT_MAX) {
        EXPECT_TRUE(tav_obj_is_type(id, &tav_type_int));
    }
    EXPECT_EQ(print_to_string(id, PRINT_STR), std::to_string((uintptr_t)t));
}

TEST_F(ObjTest, Truth) {
    EXPECT_FALSE(tav_obj_is_true(tav_const_none));
    EXPECT_FALSE(tav_obj_is_true(tav_const_false));
    EXPECT_TRUE(tav_obj_is_true(tav_const_true));
    EXPECT_FALSE(tav_obj_is_true(TAV_OBJ_NEW_SMALL_INT(0)));
    EXPECT_TRUE(tav_obj_is_true(TAV_OBJ_NEW_SMALL_INT(-3)));
    EXPECT_FALSE(tav_obj_is_true(TAV_OBJ_NEW_QSTR(TAV_QSTR_)));
    EXPECT_TRUE(tav_obj_is_true(TAV_OBJ_NEW_QSTR(TAV_QSTR_len)));
    EXPECT_FALSE(tav_obj_is_true(tav_const_empty_tuple));
    // No item values are supplied, so the answer has to come from the tuple's length of 1 and not
    // from its contents.
    EXPECT_TRUE(tav_obj_is_true(tav_obj_new_tuple(1, nullptr)));
    EXPECT_FALSE(tav_obj_is_true(tav_obj_new_float(0.0f)));
    EXPECT_TRUE(tav_obj_is_true(tav_const_ellipsis));  // no operators: true
}

// Both operands are the identical word here, so equality must not take a shortcut on matching
// words before it has ruled out floats.
TEST_F(ObjTest, EqualityAndNanIrreflexivity) {
    tav_obj_t nan = tav_obj_new_float(NAN);
    EXPECT_FALSE(tav_obj_equal(nan, nan));
    // The mixed int and bool comparison is tried in both orders because either type may be the
    // left operand.
    EXPECT_TRUE(tav_obj_equal(TAV_OBJ_NEW_SMALL_INT(1), tav_const_true));
    EXPECT_TRUE(tav_obj_equal(tav_const_true, TAV_OBJ_NEW_SMALL_INT(1)));
    EXPECT_TRUE(tav_obj_equal(TAV_OBJ_NEW_SMALL_INT(2), tav_obj_new_float(2.0f)));
    EXPECT_FALSE(tav_obj_equal(TAV_OBJ_NEW_SMALL_INT(2), TAV_OBJ_NEW_SMALL_INT(3)));
    const char text[] = "not interned at all";
    // Two separate strings with the same text, so equality has to compare contents and not
    // addresses.
    tav_obj_t heap = tav_obj_new_str(text, strlen(text));
    tav_obj_t heap2 = tav_obj_new_str(text, strlen(text));
    EXPECT_TRUE(tav_obj_equal(heap, heap2));
    EXPECT_EQ(tav_obj_equal_not_equal(TAV_BINARY_OP_NOT_EQUAL, heap, heap2), tav_const_false);
    // Both tuples hold the very same two words. The first pair is equal, so the result depends on
    // the NaN pair, and items must be compared by value, not by word.
    tav_obj_t items[2] = {heap, nan};
    tav_obj_t t1 = tav_obj_new_tuple(2, items);
    tav_obj_t t2 = tav_obj_new_tuple(2, items);
    EXPECT_FALSE(tav_obj_equal(t1, t2));  // nan differs from itself inside too
}

// The same text may exist as an interned word or as a heap object. Since the two compare equal
// they must hash alike, or a hashed lookup with one form would miss an entry stored under the
// other.
TEST_F(ObjTest, StringHashesAgreeBetweenInternedAndHeapForms) {
    tav_obj_t interned = TAV_OBJ_NEW_QSTR(TAV_QSTR_append);
    tav_obj_t heap = tav_obj_new_str_copy(&tav_type_str, (const byte *)"append", 6);
    EXPECT_EQ(tav_obj_hash(interned), tav_obj_hash(heap));
    EXPECT_TRUE(tav_obj_equal(interned, heap));
    // Bytes and str with the same content share a hash yet stay unequal. A matching hash is
    // therefore no proof of equality, and the type has to be compared as well.
    tav_obj_t bytes = tav_obj_new_bytes((const byte *)"append", 6);
    EXPECT_EQ(tav_obj_hash(bytes), tav_obj_hash(interned));
    EXPECT_FALSE(tav_obj_equal(bytes, interned));
}

// A small integer hashes to itself. An object without operators hashes to its word shifted left by
// one with the small-integer tag added, which drops the top bit: a word of 0x08051230 would give
// 0x100a2461.
TEST_F(ObjTest, HashOfIntegersAndObjectsWithoutOperators) {
    EXPECT_EQ(tav_obj_hash(TAV_OBJ_NEW_SMALL_INT(-7)), TAV_OBJ_NEW_SMALL_INT(-7));
    tav_obj_t e = tav_const_ellipsis;
    EXPECT_EQ(tav_obj_hash(e), (tav_obj_t)(uintptr_t)((word(e) << 1) | 1));
}

TEST_F(ObjTest, NestedEqualityAndHashingStopAtTheStackLimit) {
    // A small native stack limit keeps the nesting within the test heap.
    tav_stack_set_limit(16 * 1024);
    // Two separate chains are built so that equality cannot finish early by finding the same tuple
    // on both sides. Each call reads the old value through the pointer before the assignment
    // replaces it, which wraps the chain one level deeper.
    tav_obj_t a = tav_const_empty_tuple, b = tav_const_empty_tuple;
    for (int i = 0; i < 1000; i++) {
        a = tav_obj_new_tuple(1, &a);
        b = tav_obj_new_tuple(1, &b);
    }
    // Equality, hashing and printing each recurse on their own, so each needs its own stack check.
    // 16 KiB over 1000 levels leaves about 16 bytes per level, too little for native recursion, so
    // the limit is met before the innermost tuple.
    EXPECT_RAISES("RuntimeError", "maximum recursion depth exceeded", tav_obj_equal(a, b));
    EXPECT_RAISES("RuntimeError", "maximum recursion depth exceeded", tav_obj_hash(a));
    EXPECT_RAISES("RuntimeError", "maximum recursion depth exceeded", print_to_string(a, PRINT_REPR));
}

TEST_F(ObjTest, PrintingDispatch) {
    // The type sets no print handler, so printing falls back to its name in angle brackets. JSON
    // has no such fallback and raises instead.
    static const tav_obj_type_t type_foo = {.base = {&tav_type_type}, .flags = 0, .name = TAV_QSTR_object};
    tav_obj_base_t foo = {&type_foo};
    EXPECT_EQ(print_to_string(TAV_OBJ_FROM_PTR(&foo), PRINT_REPR), "<object>");
    EXPECT_EQ(print_to_string(TAV_OBJ_NULL, PRINT_STR), "(nil)");
    EXPECT_EQ(print_to_string(tav_const_none, PRINT_JSON), "null");
    EXPECT_EQ(print_to_string(tav_const_true, PRINT_JSON), "true");
    EXPECT_EQ(print_to_string(tav_const_false, PRINT_REPR), "False");
    EXPECT_EQ(print_to_string(tav_const_ellipsis, PRINT_REPR), "Ellipsis");
    EXPECT_EQ(print_to_string(tav_const_notimplemented, PRINT_STR), "NotImplemented");
    EXPECT_RAISES("TypeError", "can't convert object to json", print_to_string(TAV_OBJ_FROM_PTR(&foo), PRINT_JSON));
}

TEST_F(ObjTest, StrAndBytesPrintedForms) {
    // Quotes are single unless the text holds a single quote and no double one; with both present,
    // single quotes stay and the inner one is escaped. Control characters and U+2028 are escaped,
    // while a printable character such as the two-byte c3 a9 passes through unchanged. The
    // PRINT_STR form is the raw text in each case.
    struct Case {
        const char *text;
        const char *repr;
    } cases[] = {
        {"it's", "\"it's\""},           {"say \"hi\"", "'say \"hi\"'"}, {"both ' and \"", "'both \\' and \"'"},
        {"tab\tnl\n", "'tab\\tnl\\n'"}, {"\x01\x7f", "'\\x01\\x7f'"},   {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"\xe2\x80\xa8", "'\\u2028'"},
    };
    for (const auto &c : cases) {
        tav_obj_t s = tav_obj_new_str(c.text, strlen(c.text));
        EXPECT_EQ(print_to_string(s, PRINT_REPR), c.repr) << c.text;
        EXPECT_EQ(print_to_string(s, PRINT_STR), c.text);
    }
    // Bytes are not treated as UTF-8 text, so 0xff becomes a hex escape. The quote rule is the
    // same as for str, so the single quote switches the output to double quotes.
    tav_obj_t b = tav_obj_new_bytes((const byte *)"a\xff'", 3);
    EXPECT_EQ(print_to_string(b, PRINT_REPR), "b\"a\\xff'\"");
    EXPECT_EQ(print_to_string(tav_obj_new_str("q\"\\\x01", 4), PRINT_JSON), "\"q\\\"\\\\\\u0001\"");
    // 0xc3 opens a two-byte UTF-8 sequence and nothing follows it, so the string is rejected when
    // it is created, not later when it is used.
    EXPECT_RAISES("UnicodeError", "", tav_obj_new_str("\xc3", 1));
}

TEST_F(ObjTest, LengthAndSubscriptErrors) {
    EXPECT_EQ(tav_obj_len(tav_obj_new_tuple(3, nullptr)), TAV_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(tav_obj_len(TAV_OBJ_NEW_QSTR(TAV_QSTR_append)), TAV_OBJ_NEW_SMALL_INT(6));
    // Length counts characters, interned or not.
    EXPECT_EQ(tav_obj_len(TAV_OBJ_NEW_QSTR(qstr_from_str("h\xc3\xa9llo"))), TAV_OBJ_NEW_SMALL_INT(5));
    // The maybe form reports a missing length with a null object, leaving the caller to decide;
    // tav_obj_len turns the same case into a TypeError.
    EXPECT_EQ(tav_obj_len_maybe(tav_const_true), TAV_OBJ_NULL);
    EXPECT_RAISES("TypeError", "object of type 'bool' has no len()", tav_obj_len(tav_const_true));
    // The last argument selects the operation: the sentinel loads, null deletes, and another
    // object is stored. The three error texts below follow from that choice.
    EXPECT_RAISES("TypeError", "'NoneType' object isn't subscriptable",
                  tav_obj_subscr(tav_const_none, TAV_OBJ_NEW_SMALL_INT(0), TAV_OBJ_SENTINEL));
    EXPECT_RAISES("TypeError", "'tuple' object doesn't support item deletion",
                  tav_obj_subscr(tav_const_empty_tuple, TAV_OBJ_NEW_SMALL_INT(0), TAV_OBJ_NULL));
    EXPECT_RAISES("TypeError", "'tuple' object doesn't support item assignment",
                  tav_obj_subscr(tav_const_empty_tuple, TAV_OBJ_NEW_SMALL_INT(0), tav_const_none));
}

// The last argument turns on clamping, as slices need. With length 5, -1 becomes 4; -9 becomes -4
// and is clamped to 0; 9 is clamped to 5, one past the last item. Without clamping, 5 raises
// IndexError. True counts as 1, but 1.0 is refused although it is a whole number. The type
// argument supplies the name in the message.
TEST_F(ObjTest, GetIndex) {
    EXPECT_EQ(tav_get_index(&tav_type_tuple, 5, TAV_OBJ_NEW_SMALL_INT(-1), false), 4u);
    EXPECT_EQ(tav_get_index(&tav_type_tuple, 5, TAV_OBJ_NEW_SMALL_INT(-9), true), 0u);
    EXPECT_EQ(tav_get_index(&tav_type_tuple, 5, TAV_OBJ_NEW_SMALL_INT(9), true), 5u);
    EXPECT_EQ(tav_get_index(&tav_type_tuple, 5, tav_const_true, false), 1u);
    EXPECT_RAISES("IndexError", "index out of range",
                  tav_get_index(&tav_type_tuple, 5, TAV_OBJ_NEW_SMALL_INT(5), false));
    EXPECT_RAISES("TypeError", "tuple indices must be integers, not float",
                  tav_get_index(&tav_type_tuple, 5, tav_obj_new_float(1.0f), false));
}

TEST_F(ObjTest, Conversions) {
    tav_int_t i;
    EXPECT_TRUE(tav_obj_get_int_maybe(tav_const_true, &i));
    EXPECT_EQ(i, 1);
    // A float is refused even when it holds a whole number, so no fraction can be lost silently.
    // The maybe form returns false where tav_obj_get_int raises.
    EXPECT_FALSE(tav_obj_get_int_maybe(tav_obj_new_float(1.0f), &i));
    EXPECT_RAISES("TypeError", "can't convert float to int", tav_obj_get_int(tav_obj_new_float(1.0f)));
    EXPECT_EQ(tav_obj_get_float(TAV_OBJ_NEW_SMALL_INT(3)), 3.0f);
    EXPECT_RAISES("TypeError", "can't convert NoneType to float", tav_obj_get_float(tav_const_none));
    tav_float_t re, im;
    EXPECT_TRUE(tav_obj_get_complex_maybe(tav_obj_new_float(2.5f), &re, &im));
    EXPECT_EQ(re, 2.5f);
    EXPECT_EQ(im, 0.0f);
    size_t len;
    tav_obj_t *items;
    tav_obj_get_array(tav_obj_new_tuple(2, nullptr), &len, &items);
    EXPECT_EQ(len, 2u);
    EXPECT_RAISES("TypeError", "object 'int' isn't a tuple or list", tav_obj_get_array(TAV_OBJ_NEW_SMALL_INT(1), &len, &items));
    // The fixed-length form takes the expected count as input and raises on a mismatch, so a
    // caller may index the items without checking the length itself.
    EXPECT_RAISES("ValueError", "requested length 3 but object has length 2",
                  tav_obj_get_array_fixed_n(tav_obj_new_tuple(2, nullptr), 3, &items));
}

TEST_F(ObjTest, BoolConstructorAndOperators) {
    tav_obj_t one = TAV_OBJ_NEW_SMALL_INT(1);
    tav_obj_t two[2] = {one, one};
    EXPECT_EQ(tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_bool), 0, 0, nullptr), tav_const_false);
    // The count, not the array size, sets how many arguments are passed: the same two-item array
    // serves the valid call with 1 and the failing call with 2.
    EXPECT_EQ(tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_bool), 1, 0, two), tav_const_true);
    EXPECT_RAISES("TypeError", "function expected at most 1 arguments, got 2",
                  tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_bool), 2, 0, two));
    // A keyword argument takes two slots, name then value, so a keyword count of 1 covers both
    // items.
    tav_obj_t kw[2] = {TAV_OBJ_NEW_QSTR(TAV_QSTR_value), one};
    EXPECT_RAISES("TypeError", "function doesn't take keyword arguments",
                  tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_bool), 0, 1, kw));
    // Arithmetic on booleans yields integers: True + True is the small integer 2, not a bool.
    EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_ADD, tav_const_true, tav_const_true), TAV_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(tav_unary_op(TAV_UNARY_OP_NEGATIVE, tav_const_true), TAV_OBJ_NEW_SMALL_INT(-1));
}

// Small integers run from -1073741824 to 1073741823, so negating the minimum lands one past the
// maximum and must produce a large integer. Shifting -1 left by 30 gives exactly the minimum and
// stays small; shifting by 31 does not.
TEST_F(ObjTest, SmallIntegerOperatorsLeaveTheRangeCorrectly) {
    // -(-1073741824) and -1 << 31 do not fit 31 bits.
    tav_obj_t neg = tav_unary_op(TAV_UNARY_OP_NEGATIVE, TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MIN));
    EXPECT_EQ(print_to_string(neg, PRINT_STR), "1073741824");
    tav_obj_t shifted =
        tav_binary_op(TAV_BINARY_OP_LSHIFT, TAV_OBJ_NEW_SMALL_INT(-1), TAV_OBJ_NEW_SMALL_INT(31));
    EXPECT_EQ(print_to_string(shifted, PRINT_STR), "-2147483648");
    EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_LSHIFT, TAV_OBJ_NEW_SMALL_INT(-1), TAV_OBJ_NEW_SMALL_INT(30)),
              TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MIN));
    // Division rounds toward negative infinity and the remainder takes the divisor's sign, unlike
    // C, where -7 / 2 is -3 and -7 % 2 is -1. Here -4 * 2 + 1 = -7, so the two results must change
    // together.
    EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_FLOOR_DIVIDE, TAV_OBJ_NEW_SMALL_INT(-7), TAV_OBJ_NEW_SMALL_INT(2)),
              TAV_OBJ_NEW_SMALL_INT(-4));
    EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_MODULO, TAV_OBJ_NEW_SMALL_INT(-7), TAV_OBJ_NEW_SMALL_INT(2)),
              TAV_OBJ_NEW_SMALL_INT(1));
    EXPECT_RAISES("ZeroDivisionError", "division by zero",
                  tav_binary_op(TAV_BINARY_OP_MODULO, TAV_OBJ_NEW_SMALL_INT(1), TAV_OBJ_NEW_SMALL_INT(0)));
    EXPECT_RAISES("ValueError", "negative shift count",
                  tav_binary_op(TAV_BINARY_OP_RSHIFT, TAV_OBJ_NEW_SMALL_INT(1), TAV_OBJ_NEW_SMALL_INT(-1)));
    // 3 to the 40th is above 2^63 - 1, so the result would not fit even a signed 64-bit integer.
    EXPECT_EQ(print_to_string(tav_binary_op(TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(3), TAV_OBJ_NEW_SMALL_INT(40)),
                              PRINT_STR),
              "12157665459056928801");
    EXPECT_RAISES("TypeError", "unsupported types for __add__: 'int', 'NoneType'",
                  tav_binary_op(TAV_BINARY_OP_ADD, TAV_OBJ_NEW_SMALL_INT(1), tav_const_none));
}

// Both lookups come in a quiet and a raising form. For buffers the TAV_BUFFER_RAISE flag turns a
// false result into a TypeError; for protocols a separate function raises where tav_proto_get
// returns null.
TEST_F(ObjTest, BufferAndProtocolLookups) {
    tav_buffer_info_t info;
    EXPECT_FALSE(tav_get_buffer(tav_const_none, &info, TAV_BUFFER_READ));
    EXPECT_RAISES("TypeError", "object with buffer protocol required",
                  tav_get_buffer(tav_const_none, &info, TAV_BUFFER_READ | TAV_BUFFER_RAISE));
    EXPECT_EQ(tav_proto_get(0, tav_const_none), nullptr);
    EXPECT_RAISES("TypeError", "'NoneType' object does not support 'protocol_vfs'",
                  tav_proto_get_or_throw(TAV_QSTR_protocol_vfs, tav_const_none));
}

}  // namespace
