// Floats and complex numbers: construction, printing, operators and hashing.
//
// Expected values are single-precision results worked out from the operator
// rules (sign of a zero remainder, floor quotient, power special cases), not
// double-precision ones. Results pass through the value word, so expected
// floats are compared after the same packing.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/map.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

using velmora_test::catch_exception;
using velmora_test::exception_message;
using velmora_test::exception_type;
using velmora_test::InterpTest;
using velmora_test::print_to_string;

namespace {

// One-letter builders keep the case tables below readable. Each one returns an interpreter object,
// so it may only be called while the fixture's interpreter is up.
tav_obj_t F(float f) { return tav_obj_new_float(f); }
tav_obj_t I(tav_int_t v) { return TAV_OBJ_NEW_SMALL_INT(v); }
// An integer of any size, built without going through floats.
tav_obj_t big(long long v) { return tav_obj_new_int_from_ll(v); }
// Shifts through the runtime operator, so the result is exact however large: pow2(100) is a true
// integer, not a rounded float. The tables use it to reach integers beyond the small-integer
// range.
tav_obj_t pow2(int n) { return tav_binary_op(TAV_BINARY_OP_LSHIFT, I(1), I(n)); }
tav_obj_t C(float re, float im) { return tav_obj_new_complex(re, im); }
tav_obj_t S(const char *s) { return tav_obj_new_str(s, strlen(s)); }

// Sends the plain float through an object and back before taking its bits. Comparing the raw bits
// of an expected 0.1f (0x3dcccccd) with a result would report a mismatch if storing the value
// changed its lowest bits.
uint32_t packed_bits(float f) { return std::bit_cast<uint32_t>(tav_obj_float_get(F(f))); }

// o is a float equal to expected bit for bit (so -0.0 and nan are told apart).
::testing::AssertionResult is_float(tav_obj_t o, float expected) {
    // The type is checked before the value is read, so an integer 1 returned where 1.0 is due
    // fails with its repr instead of being read as a float.
    if (!tav_obj_is_float(o)) {
        return ::testing::AssertionFailure() << "not a float: " << print_to_string(o, PRINT_REPR);
    }
    uint32_t got = std::bit_cast<uint32_t>(tav_obj_float_get(o));
    // Bits are compared because == would accept 0.0 for -0.0 and would reject nan against nan. A
    // nan result must therefore carry the same bits as the expected nan does after packing.
    if (got != packed_bits(expected)) {
        return ::testing::AssertionFailure() << "got " << print_to_string(o, PRINT_REPR) << " (0x" << std::hex << got
                                             << "), expected " << expected;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_complex(tav_obj_t o, float re, float im) {
    if (!tav_obj_is_type(o, &tav_type_complex)) {
        return ::testing::AssertionFailure() << "not a complex: " << print_to_string(o, PRINT_REPR);
    }
    float r, i;
    tav_obj_complex_get(o, &r, &i);
    // Unlike is_float, this compares the parts as they come, without sending the expected ones
    // through a float object. The sign of a zero part counts: (1, 0.0) does not match (1, -0.0).
    if (std::bit_cast<uint32_t>(r) != std::bit_cast<uint32_t>(re) ||
        std::bit_cast<uint32_t>(i) != std::bit_cast<uint32_t>(im)) {
        return ::testing::AssertionFailure() << "got " << print_to_string(o, PRINT_REPR) << ", expected (" << re
                                             << ", " << im << ")";
    }
    return ::testing::AssertionSuccess();
}

// Positional arguments only. The argument array belongs to the braced list at the call site and
// lives until the end of that full expression, so the pointer must not be kept after the call
// returns. Keyword calls go to tav_call_function_n_kw directly.
tav_obj_t call(const tav_obj_type_t *type, std::initializer_list<tav_obj_t> args) {
    return tav_call_function_n_kw(TAV_OBJ_FROM_PTR(type), args.size(), 0, args.begin());
}

// The hash operator's result is unpacked as a small integer without a check, so this relies on
// hashes fitting that form even for operands like 2^100.
tav_int_t hash_of(tav_obj_t o) { return TAV_OBJ_SMALL_INT_VALUE(tav_unary_op(TAV_UNARY_OP_HASH, o)); }

// The case tables hold interpreter objects and are therefore local to the test bodies, which run
// after the fixture's set-up. At namespace scope they would be built before any fixture exists.
class FloatTest : public InterpTest {};

// A remainder whose sign differs from the divisor's gets the divisor added once: 7 % -2 leaves 1,
// then 1 + -2 = -1, and -1 % inf becomes -1 + inf = inf. A zero remainder takes the divisor's
// sign, so 1 % -1 is -0.0. The floor quotient of 1.0 and 0.1 is 9, not 10, because the float
// standing for 0.1 is slightly above a tenth and ten of them exceed 1.
TEST_F(FloatTest, ArithmeticFollowsTheSignAndFloorRules) {
    const float inf = INFINITY;
    struct Case {
        const char *name;
        tav_binary_op_t op;
        tav_obj_t lhs, rhs;
        // Given as a plain float; is_float packs it in the same way as the result before
        // comparing.
        float expected;
    } cases[] = {
        {"add", TAV_BINARY_OP_ADD, F(1.5f), F(2.25f), 3.75f},
        {"int rhs", TAV_BINARY_OP_SUBTRACT, F(1.5f), I(2), -0.5f},
        {"small int lhs", TAV_BINARY_OP_MULTIPLY, I(3), F(0.5f), 1.5f},
        {"bool rhs", TAV_BINARY_OP_ADD, F(1.5f), tav_const_true, 2.5f},
        {"in-place", TAV_BINARY_OP_INPLACE_MULTIPLY, F(1.5f), I(4), 6.0f},
        {"large int rhs", TAV_BINARY_OP_MULTIPLY, F(0.5f), pow2(40), 549755813888.0f},
        {"large int lhs", TAV_BINARY_OP_TRUE_DIVIDE, pow2(40), F(4.0f), 274877906944.0f},
        {"true divide", TAV_BINARY_OP_TRUE_DIVIDE, F(1.0f), I(4), 0.25f},
        {"int over float", TAV_BINARY_OP_TRUE_DIVIDE, I(7), F(2.0f), 3.5f},
        {"mod takes divisor sign", TAV_BINARY_OP_MODULO, F(7.0f), F(-2.0f), -1.0f},
        {"mod negative dividend", TAV_BINARY_OP_MODULO, F(-7.0f), F(2.0f), 1.0f},
        {"zero mod keeps divisor sign", TAV_BINARY_OP_MODULO, F(1.0f), F(-1.0f), -0.0f},
        {"zero mod positive", TAV_BINARY_OP_MODULO, F(-1.0f), F(1.0f), 0.0f},
        {"negative zero mod", TAV_BINARY_OP_MODULO, F(-0.0f), F(5.0f), 0.0f},
        {"mod int divisor", TAV_BINARY_OP_MODULO, F(5.5f), I(2), 1.5f},
        {"mod by infinity", TAV_BINARY_OP_MODULO, F(-1.0f), F(inf), inf},
        {"floor negative", TAV_BINARY_OP_FLOOR_DIVIDE, F(-7.0f), I(2), -4.0f},
        {"floor negative divisor", TAV_BINARY_OP_FLOOR_DIVIDE, F(7.0f), F(-2.0f), -4.0f},
        {"floor exact", TAV_BINARY_OP_FLOOR_DIVIDE, F(7.5f), F(2.5f), 3.0f},
        {"floor zero quotient sign", TAV_BINARY_OP_FLOOR_DIVIDE, F(0.0f), F(-3.0f), -0.0f},
        {"floor negative zero", TAV_BINARY_OP_FLOOR_DIVIDE, F(-0.0f), F(3.0f), -0.0f},
        {"floor inexact divisor", TAV_BINARY_OP_FLOOR_DIVIDE, F(1.0f), F(0.1f), 9.0f},
        {"small int negative power", TAV_BINARY_OP_POWER, I(2), I(-2), 0.25f},
        {"float negative power", TAV_BINARY_OP_POWER, F(2.0f), I(-1), 0.5f},
        {"zero to zero", TAV_BINARY_OP_POWER, F(0.0f), I(0), 1.0f},
        {"negative base integral exponent", TAV_BINARY_OP_POWER, F(-8.0f), I(2), 64.0f},
        {"negative base integral float exponent", TAV_BINARY_OP_POWER, F(-2.0f), F(3.0f), -8.0f},
        {"minus one to infinity", TAV_BINARY_OP_POWER, F(-1.0f), F(inf), 1.0f},
        {"zero to infinity", TAV_BINARY_OP_POWER, F(0.0f), F(inf), 0.0f},
        {"zero to minus infinity", TAV_BINARY_OP_POWER, F(0.0f), F(-inf), inf},
        {"int base half exponent", TAV_BINARY_OP_POWER, I(4), F(0.5f), 2.0f},
        {"in-place power", TAV_BINARY_OP_INPLACE_POWER, F(3.0f), I(2), 9.0f},
    };
    // The trace puts the row's name into a failure message, and EXPECT rather than ASSERT lets the
    // remaining rows run after a mismatch.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(is_float(tav_binary_op(c.op, c.lhs, c.rhs), c.expected));
    }
}

// The float or complex value passed in is the right operand here and the object is the left one.
// REVERSE_SUBTRACT with 1.0 and 3.0 is 3 - 1 = 2, where the unswapped order would give -2.
TEST_F(FloatTest, ReflectedOperatorsSwapTheOperands) {
    // rhs op lhs: the form a type reaches when the left operand declined.
    EXPECT_TRUE(is_float(tav_obj_float_binary_op(TAV_BINARY_OP_REVERSE_SUBTRACT, 1.0f, F(3.0f)), 2.0f));
    // The object is the base: 3 ** 2 = 9. With the operands the other way round it would be 2 ** 3
    // = 8.
    EXPECT_TRUE(is_float(tav_obj_float_binary_op(TAV_BINARY_OP_REVERSE_POWER, 2.0f, F(3.0f)), 9.0f));
    // 7 % -2 = -1: the plain float is the divisor, so the result takes its sign.
    EXPECT_TRUE(is_float(tav_obj_float_binary_op(TAV_BINARY_OP_REVERSE_MODULO, -2.0f, F(7.0f)), -1.0f));
    // 3 - (1+1j) = 2-1j. The integer has no imaginary part, so the imaginary part of the result is
    // the negated one of the right operand.
    EXPECT_TRUE(is_complex(tav_obj_complex_binary_op(TAV_BINARY_OP_REVERSE_SUBTRACT, 1.0f, 1.0f, I(3)), 2.0f, -1.0f));
    // Not numbers, or not float operators: declined so the runtime can go on.
    EXPECT_EQ(tav_obj_float_binary_op(TAV_BINARY_OP_ADD, 1.0f, tav_const_none), TAV_OBJ_NULL);
    // Declining means returning TAV_OBJ_NULL, not raising. Through tav_binary_op the same shift of
    // a float ends in a TypeError, as ErrorsOfTheOperators checks.
    EXPECT_EQ(tav_obj_float_binary_op(TAV_BINARY_OP_LSHIFT, 1.0f, I(1)), TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_float_binary_op(TAV_BINARY_OP_AND, 1.0f, I(1)), TAV_OBJ_NULL);
    // Modulo and ordering are declined for complex numbers, while floor division raises its own
    // "can't truncate-divide" message; the error table below covers both ways.
    EXPECT_EQ(tav_obj_complex_binary_op(TAV_BINARY_OP_MODULO, 1.0f, 0.0f, I(1)), TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_complex_binary_op(TAV_BINARY_OP_LESS, 1.0f, 0.0f, I(1)), TAV_OBJ_NULL);
}

// Near 2^30 neighbouring floats are 128 apart, so 2^30 + 1 rounds to 2^30 and compares equal to
// 1073741824.0. 2^100 is about 1.27e30, hence above 1e30 yet below infinity. A nan operand makes
// each comparison false except !=, whichever side it stands on.
TEST_F(FloatTest, ComparisonsWithIntegersOfAnySize) {
    const float nan = NAN;
    struct Case {
        const char *name;
        tav_binary_op_t op;
        tav_obj_t lhs, rhs;
        bool expected;
    } cases[] = {
        {"float < int", TAV_BINARY_OP_LESS, F(1.5f), I(2), true},
        {"int < float", TAV_BINARY_OP_LESS, I(2), F(1.5f), false},
        {"int <= float", TAV_BINARY_OP_LESS_EQUAL, I(2), F(2.0f), true},
        // The integer is rounded to single precision before comparing.
        {"large int rounds", TAV_BINARY_OP_EQUAL, tav_binary_op(TAV_BINARY_OP_ADD, pow2(30), I(1)), F(1073741824.0f),
         true},
        {"float == large int", TAV_BINARY_OP_EQUAL, F(1073741824.0f), tav_binary_op(TAV_BINARY_OP_ADD, pow2(30), I(1)),
         true},
        {"huge int > float", TAV_BINARY_OP_MORE, pow2(100), F(1e30f), true},
        {"float >= huge int", TAV_BINARY_OP_MORE_EQUAL, F(1e30f), pow2(100), false},
        {"inf > huge int", TAV_BINARY_OP_MORE, F(INFINITY), pow2(100), true},
        {"signed zeros", TAV_BINARY_OP_EQUAL, F(-0.0f), I(0), true},
        {"bool", TAV_BINARY_OP_EQUAL, F(1.0f), tav_const_true, true},
        {"nan ==", TAV_BINARY_OP_EQUAL, F(nan), F(nan), false},
        {"nan !=", TAV_BINARY_OP_NOT_EQUAL, F(nan), F(nan), true},
        {"nan <", TAV_BINARY_OP_LESS, F(nan), I(1), false},
        {"nan >=", TAV_BINARY_OP_MORE_EQUAL, F(nan), F(nan), false},
        {"int > nan", TAV_BINARY_OP_MORE, I(1), F(nan), false},
        {"not a number", TAV_BINARY_OP_EQUAL, F(1.5f), tav_const_none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the result with the boolean object itself, so an integer 1 in place of True
        // would fail.
        EXPECT_EQ(tav_binary_op(c.op, c.lhs, c.rhs), tav_obj_new_bool(c.expected));
    }
}

// Quotient and remainder have to agree with each other. For -7 and 2 the truncated remainder is
// -1, which has the wrong sign; adding 2 gives 1, and the quotient is (-7 - 1) / 2 = -4. For 1 and
// -inf the same step gives the remainder -inf and the quotient -1.
TEST_F(FloatTest, DivmodGivesFloorQuotientAndDivisorSignedRemainder) {
    const float inf = INFINITY;
    struct Case {
        float a, b, q, r;
    } cases[] = {
        {-7.0f, 2.0f, -4.0f, 1.0f}, {7.0f, -2.0f, -4.0f, -1.0f}, {-0.0f, 1.0f, -0.0f, 0.0f},
        {0.0f, -2.0f, -0.0f, -0.0f}, {1.0f, -inf, -1.0f, -inf}, {5.0f, 0.5f, 10.0f, 0.0f},
        {-5.5f, 2.0f, -3.0f, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " divmod " << c.b);
        // The function works in place: x goes in as the dividend and comes out as the quotient, y
        // goes in as the divisor and comes out as the remainder. Copies are passed because the
        // table is const here and its inputs are printed in the trace.
        float x = c.a, y = c.b;
        tav_obj_float_divmod(&x, &y);
        // These floats never went through an object, so their bits are compared without packing.
        // Bits are needed because several rows differ only in the sign of a zero.
        EXPECT_EQ(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(c.q)) << x;
        EXPECT_EQ(std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(c.r)) << y;
    }
    // The operator form returns the pair as a tuple, quotient first.
    tav_obj_t pair = tav_binary_op(TAV_BINARY_OP_DIVMOD, F(-7.0f), F(2.0f));
    size_t n;
    tav_obj_t *items;
    tav_obj_tuple_get(pair, &n, &items);
    // Has to stop the test on failure, since the next lines index the items.
    ASSERT_EQ(n, 2u);
    EXPECT_TRUE(is_float(items[0], -4.0f));
    EXPECT_TRUE(is_float(items[1], 1.0f));
}

// Zero divisors are recognised by value, so -0.0 raises like 0.0. A complex operand on either side
// changes the wording to "complex divide by zero". Zero to a negative finite power raises, whereas
// zero to minus infinity gives inf in the arithmetic table above.
TEST_F(FloatTest, ErrorsOfTheOperators) {
    struct Case {
        const char *name;
        tav_binary_op_t op;
        tav_obj_t lhs, rhs;
        const char *type;
        const char *message;
    } cases[] = {
        {"divide", TAV_BINARY_OP_TRUE_DIVIDE, F(1.0f), I(0), "ZeroDivisionError", "division by zero"},
        {"int by zero float", TAV_BINARY_OP_TRUE_DIVIDE, I(1), F(0.0f), "ZeroDivisionError", "division by zero"},
        {"floor divide", TAV_BINARY_OP_FLOOR_DIVIDE, F(1.0f), F(0.0f), "ZeroDivisionError", "division by zero"},
        {"modulo by -0.0", TAV_BINARY_OP_MODULO, F(1.0f), F(-0.0f), "ZeroDivisionError", "division by zero"},
        {"divmod", TAV_BINARY_OP_DIVMOD, F(1.0f), I(0), "ZeroDivisionError", "division by zero"},
        {"zero to negative", TAV_BINARY_OP_POWER, F(0.0f), I(-1), "ZeroDivisionError", "division by zero"},
        {"zero to negative fraction", TAV_BINARY_OP_POWER, F(-0.0f), F(-0.5f), "ZeroDivisionError",
         "division by zero"},
        {"int zero to negative", TAV_BINARY_OP_POWER, I(0), I(-1), "ZeroDivisionError", "division by zero"},
        {"shift", TAV_BINARY_OP_LSHIFT, F(1.5f), I(1), "TypeError", "unsupported types for __lshift__: 'float', 'int'"},
        {"add None", TAV_BINARY_OP_ADD, F(1.5f), tav_const_none, "TypeError",
         "unsupported types for __add__: 'float', 'NoneType'"},
        {"complex divide", TAV_BINARY_OP_TRUE_DIVIDE, C(0, 1), I(0), "ZeroDivisionError", "complex divide by zero"},
        {"divide by 0j", TAV_BINARY_OP_TRUE_DIVIDE, F(1.0f), C(0, 0), "ZeroDivisionError", "complex divide by zero"},
        {"complex floor", TAV_BINARY_OP_FLOOR_DIVIDE, C(0, 1), I(2), "TypeError",
         "can't truncate-divide a complex number"},
        {"int floor complex", TAV_BINARY_OP_FLOOR_DIVIDE, I(2), C(0, 1), "TypeError",
         "can't truncate-divide a complex number"},
        {"complex modulo", TAV_BINARY_OP_MODULO, C(0, 1), I(2), "TypeError",
         "unsupported types for __mod__: 'complex', 'int'"},
        {"complex order", TAV_BINARY_OP_LESS, C(0, 1), C(0, 2), "TypeError",
         "unsupported types for __lt__: 'complex', 'complex'"},
        {"zero to negative complex", TAV_BINARY_OP_POWER, C(0, 0), I(-1), "ZeroDivisionError",
         "0.0 to a complex power"},
        {"zero to imaginary", TAV_BINARY_OP_POWER, F(0.0f), C(0, 1), "ZeroDivisionError", "0.0 to a complex power"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_RAISES(c.type, c.message, tav_binary_op(c.op, c.lhs, c.rhs));
    }
    // The unary message names one operand type and says "type", where the binary ones name two and
    // say "types".
    EXPECT_RAISES("TypeError", "unsupported type for __invert__: 'float'",
                  tav_unary_op(TAV_UNARY_OP_INVERT, F(1.5f)));
}

// The principal cube root of -8 has magnitude 2 and angle pi/3, so it is 2*cos(60°) = 1 and
// 2*sin(60°) = 1.7320508, not the real root -2. Integral exponents keep a negative base real, as
// the -8 ** 2 row above shows.
TEST_F(FloatTest, NegativeBaseWithFractionalExponentIsComplex) {
    tav_obj_t r = tav_binary_op(TAV_BINARY_OP_POWER, F(-8.0f), F(1.0f / 3.0f));
    ASSERT_TRUE(tav_obj_is_type(r, &tav_type_complex));
    float re, im;
    tav_obj_complex_get(r, &re, &im);
    // Neither the exponent 1/3 nor the angle is exact in single precision, so the parts are only
    // checked to within a tolerance.
    EXPECT_NEAR(re, 1.0f, 1e-5f);
    EXPECT_NEAR(im, 1.7320508f, 1e-5f);
    // NaN and infinite exponents stay real.
    EXPECT_TRUE(tav_obj_is_float(tav_binary_op(TAV_BINARY_OP_POWER, F(-8.0f), F(NAN))));
    // An infinite exponent has no fractional part, so it must not lead into the complex path.
    EXPECT_TRUE(tav_obj_is_float(tav_binary_op(TAV_BINARY_OP_POWER, F(-8.0f), F(-INFINITY))));
}

TEST_F(FloatTest, UnaryOperators) {
    // Negation has to flip the sign bit; computing 0 - x would give 0.0 here.
    EXPECT_TRUE(is_float(tav_unary_op(TAV_UNARY_OP_NEGATIVE, F(0.0f)), -0.0f));
    EXPECT_TRUE(is_float(tav_unary_op(TAV_UNARY_OP_ABS, F(-0.0f)), 0.0f));
    EXPECT_TRUE(is_float(tav_unary_op(TAV_UNARY_OP_ABS, F(-INFINITY)), INFINITY));
    tav_obj_t x = F(2.5f);
    EXPECT_EQ(tav_unary_op(TAV_UNARY_OP_ABS, x), x);
    EXPECT_EQ(tav_unary_op(TAV_UNARY_OP_POSITIVE, x), x);
    // Truth means "not equal to zero", which makes nan true and -0.0 false. The 1e-38 below is
    // under the smallest normal float, so it turns false if subnormals are flushed to zero.
    EXPECT_TRUE(tav_obj_is_true(F(NAN)));
    EXPECT_FALSE(tav_obj_is_true(F(-0.0f)));
    EXPECT_TRUE(tav_obj_is_true(F(1e-38f)));
}

// Truncation goes toward zero, so -2.5 hashes to -2 and not to -3. 2.5 and 2 share a hash without
// being equal, which is allowed; the reverse, equal values with different hashes, would break dict
// lookup.
TEST_F(FloatTest, HashTruncatesAndMatchesEqualIntegers) {
    EXPECT_EQ(hash_of(F(2.5f)), 2);
    EXPECT_EQ(hash_of(F(-2.5f)), -2);
    EXPECT_EQ(hash_of(F(0.99f)), 0);
    EXPECT_EQ(hash_of(F(NAN)), 0);
    EXPECT_EQ(hash_of(F(2.0f)), hash_of(I(2)));
    // Integral floats at and beyond the small-integer range hash like the equal integer.
    struct Case {
        const char *name;
        // The values need at most two significant bits (a power of two, or three times one), so
        // they are exact floats and truly equal to the integer beside them.
        float f;
        tav_obj_t i;
    } cases[] = {
        {"2^30", 1073741824.0f, pow2(30)},
        {"1.5 * 2^30", 1610612736.0f, big(1610612736LL)},
        {"-2^31", -2147483648.0f, big(-2147483648LL)},
        {"2^31", 2147483648.0f, pow2(31)},
        {"2^40", 1099511627776.0f, pow2(40)},
        {"-2^40", -1099511627776.0f, big(-1099511627776LL)},
        {"3 * 2^50", 3377699720527872.0f, big(3377699720527872LL)},
        {"2^100", 1267650600228229401496703205376.0f, pow2(100)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Checked first because equal hashes are only required of equal values; if this fails, the
        // row itself no longer tests anything.
        ASSERT_TRUE(tav_obj_equal(F(c.f), c.i));
        EXPECT_EQ(hash_of(F(c.f)), hash_of(c.i));
        // A complex number with a zero imaginary part equals its real part, so it has to hash like
        // it as well.
        EXPECT_EQ(hash_of(C(c.f, 0.0f)), hash_of(c.i));
    }
    EXPECT_EQ(hash_of(C(2.5f, 0.0f)), hash_of(F(2.5f)));
}

// Goes both ways: one key is stored as an integer and looked up by float, the other is stored as a
// float and looked up by integer. Either lookup needs matching hashes as well as equality across
// the two types.
TEST_F(FloatTest, DictFindsIntegerKeysByEqualFloats) {
    tav_obj_t d = tav_obj_new_dict(0);
    tav_obj_dict_store(d, pow2(40), I(1));
    tav_obj_dict_store(d, F(-1099511627776.0f), I(2));
    // The sentinel in the value position asks for a read instead of a store.
    EXPECT_EQ(tav_obj_subscr(d, F(1099511627776.0f), TAV_OBJ_SENTINEL), I(1));
    EXPECT_EQ(tav_obj_subscr(d, big(-1099511627776LL), TAV_OBJ_SENTINEL), I(2));
}

// Digits are added only until the text reads back to the stored value. For 16777216 six digits
// give 16777200, which is too far off; seven give 16777220, which differs only in the two bits
// that are not kept. ".0" is appended when the text would otherwise look like an integer, but not
// to exponent forms, inf or nan.
TEST_F(FloatTest, Printing) {
    struct Case {
        float value;
        const char *text;
    } cases[] = {
        {1.0f, "1.0"},       {-0.0f, "-0.0"},       {100.0f, "100.0"},           {0.1f, "0.1"},
        {2.5f, "2.5"},       {1e15f, "1000000000000000.0"}, {1e16f, "1e+16"}, {1e-4f, "0.0001"},
        {1e-5f, "1e-05"},    {1.0f / 3.0f, "0.3333333"},   {16777216.0f, "16777220.0"},
        {INFINITY, "inf"},   {-INFINITY, "-inf"},   {NAN, "nan"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(print_to_string(F(c.value), PRINT_REPR), c.text);
        EXPECT_EQ(print_to_string(F(c.value), PRINT_STR), c.text);
    }
}

// A zero real part of either sign is left out together with the parentheses, so -0.0+2j prints as
// "2j" and loses that sign. The imaginary part keeps the sign of its zero, and nan and inf get an
// explicit "+" after a real part. Parts carry no forced ".0".
TEST_F(FloatTest, ComplexPrinting) {
    struct Case {
        float re, im;
        const char *text;
    } cases[] = {
        {0.0f, 1.0f, "1j"},           {1.0f, -2.0f, "(1-2j)"},        {1.5f, 0.0f, "(1.5+0j)"},
        {-0.0f, 2.0f, "2j"},          {0.0f, -0.0f, "-0j"},           {0.5f, -0.0f, "(0.5-0j)"},
        {1.0f, NAN, "(1+nanj)"},      {-2.0f, INFINITY, "(-2+infj)"}, {0.0f, 1e16f, "1e+16j"},
        {1e16f, -1.0f, "(1e+16-1j)"}, {0.0f, 0.1f, "0.1j"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(print_to_string(C(c.re, c.im), PRINT_REPR), c.text);
        EXPECT_EQ(print_to_string(C(c.re, c.im), PRINT_STR), c.text);
    }
}

// Text out of range is not an error: "1e129" gives inf and "1e-128" gives 0.0. Malformed text
// raises ValueError, while an argument of an unsuitable type raises TypeError.
TEST_F(FloatTest, FloatConstructor) {
    EXPECT_TRUE(is_float(call(&tav_type_float, {}), 0.0f));
    struct Case {
        const char *name;
        tav_obj_t arg;
        float expected;
    } cases[] = {
        {"spaces and exponent", S("  -1.5e3  "), -1500.0f},
        {"underscore", S("1_000.5"), 1000.5f},
        {"bytes", tav_obj_new_bytes((const byte *)"2.5", 3), 2.5f},
        {"infinity", S("-Infinity"), -INFINITY},
        {"nan", S("nAn"), NAN},
        {"overflow", S("1e129"), INFINITY},
        {"underflow", S("1e-128"), 0.0f},
        {"interned", TAV_OBJ_NEW_QSTR(qstr_from_str("0.5")), 0.5f},
        {"bool", tav_const_true, 1.0f},
        {"int", I(-7), -7.0f},
        {"large int", pow2(40), 1099511627776.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_obj_t r = TAV_OBJ_NULL;
        // Catching here lets an unexpected exception be reported with its type and message under
        // the row's name. r stays null when the call raises.
        tav_obj_t exc = catch_exception([&] { r = call(&tav_type_float, {c.arg}); });
        // The streamed text is evaluated only when the assertion fails, so exception_type is not
        // called on the null object of a successful call.
        ASSERT_EQ(exc, TAV_OBJ_NULL) << exception_type(exc) << ": " << exception_message(exc);
        EXPECT_TRUE(is_float(r, c.expected));
    }
    tav_obj_t x = F(2.5f);
    EXPECT_EQ(call(&tav_type_float, {x}), x);

    // "1+2j" and "j" are well-formed for the complex constructor but are refused here, as is a
    // number with trailing text.
    for (const char *bad : {"1e", "1e+", "", "-", "1.5x", "1+2j", "j"}) {
        SCOPED_TRACE(bad);
        EXPECT_RAISES("ValueError", "invalid syntax for number", call(&tav_type_float, {S(bad)}));
    }
    EXPECT_RAISES("TypeError", "can't convert NoneType to float", call(&tav_type_float, {tav_const_none}));
    // Refused although the imaginary part is zero: the type decides, not the value.
    EXPECT_RAISES("TypeError", "can't convert complex to float", call(&tav_type_float, {C(1, 0)}));
    EXPECT_RAISES("TypeError", "function expected at most 1 arguments, got 2", call(&tav_type_float, {I(1), I(2)}));
    // Keywords are passed as name and value pairs after the positional arguments, so one keyword
    // takes two array slots while the counts are 0 and 1.
    tav_obj_t kw_args[2] = {TAV_OBJ_NEW_QSTR(TAV_QSTR_float), I(1)};
    EXPECT_RAISES("TypeError", "function doesn't take keyword arguments",
                  tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_float), 0, 1, kw_args));
}

// Two arguments combine as a + b*1j, also when they are complex themselves. For 1 and 2j this is 1
// + 2j*1j = -1; for 1j and 1j it is 1j - 1, that is (-1, 1).
TEST_F(FloatTest, ComplexConstructor) {
    EXPECT_TRUE(is_complex(call(&tav_type_complex, {}), 0.0f, 0.0f));
    struct Case {
        const char *name;
        // The list only points at its elements. Their arrays last as long as the table because it
        // is initialised in place with nested braces; a Case built in a function and returned
        // would be left with a dangling list.
        std::initializer_list<tav_obj_t> args;
        float re, im;
    };
    const Case cases[] = {
        {"both parts", {S("1+2j")}, 1.0f, 2.0f},
        {"lone j", {S("j")}, 0.0f, 1.0f},
        {"signed parts", {S("-1.5e3-2J")}, -1500.0f, -2.0f},
        {"imaginary with spaces", {S("  3j  ")}, 0.0f, 3.0f},
        {"second part after a space", {S("1 2j")}, 1.0f, 2.0f},
        {"real text", {S("2.5")}, 2.5f, 0.0f},
        {"float", {F(2.5f)}, 2.5f, 0.0f},
        {"int", {I(3)}, 3.0f, 0.0f},
        {"two numbers", {I(1), F(2.0f)}, 1.0f, 2.0f},
        {"imaginary second argument", {I(1), C(0, 2)}, -1.0f, 0.0f},
        {"two complex", {C(0, 1), C(0, 1)}, -1.0f, 1.0f},
        {"bool", {tav_const_true, I(2)}, 1.0f, 2.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_obj_t r = tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_complex), c.args.size(), 0, c.args.begin());
        EXPECT_TRUE(is_complex(r, c.re, c.im));
    }
    tav_obj_t z = C(1, 2);
    // A single complex argument comes back as the same object, not as a new one with equal parts.
    EXPECT_EQ(call(&tav_type_complex, {z}), z);

    // Spaces around the sign are refused although "1 2j" is accepted above. Parentheses are
    // refused too, so the repr of a number with both parts cannot be passed back as it stands.
    for (const char *bad : {"1 + 2j", "1+2", "(1+2j)", "", "1j2", "1+2j+3j"}) {
        SCOPED_TRACE(bad);
        EXPECT_RAISES("ValueError", "invalid syntax for number", call(&tav_type_complex, {S(bad)}));
    }
    // Text is accepted only as the sole argument. With two arguments each must be a number, even
    // if the text would parse.
    EXPECT_RAISES("TypeError", "can't convert str to float", call(&tav_type_complex, {S("1"), I(2)}));
    EXPECT_RAISES("TypeError", "can't convert NoneType to complex", call(&tav_type_complex, {tav_const_none}));
    EXPECT_RAISES("TypeError", "function expected at most 2 arguments, got 3",
                  call(&tav_type_complex, {I(1), I(2), I(3)}));
}

// These rows must match bit for bit. (1+2j)*(3-1j) = 3 - 1j + 6j + 2 = 5+5j, and (4+2j)/2j = 1-2j.
// A zero exponent gives 1 and carries over the imaginary zero of a zero base with its sign, which
// only the bit comparison can show.
TEST_F(FloatTest, ComplexArithmetic) {
    struct Case {
        const char *name;
        tav_binary_op_t op;
        tav_obj_t lhs, rhs;
        float re, im;
    } cases[] = {
        {"multiply", TAV_BINARY_OP_MULTIPLY, C(1, 2), C(3, -1), 5.0f, 5.0f},
        {"add int", TAV_BINARY_OP_ADD, C(1, 2), I(1), 2.0f, 2.0f},
        {"small int lhs", TAV_BINARY_OP_ADD, I(1), C(1, 2), 2.0f, 2.0f},
        {"float lhs", TAV_BINARY_OP_SUBTRACT, F(1.5f), C(0, 1), 1.5f, -1.0f},
        {"large int lhs", TAV_BINARY_OP_MULTIPLY, pow2(40), C(0, 1), 0.0f, 1099511627776.0f},
        {"in-place", TAV_BINARY_OP_INPLACE_SUBTRACT, C(1, 2), C(1, 2), 0.0f, 0.0f},
        {"divide by real", TAV_BINARY_OP_TRUE_DIVIDE, C(4, 2), I(2), 2.0f, 1.0f},
        {"divide by imaginary", TAV_BINARY_OP_TRUE_DIVIDE, C(4, 2), C(0, 2), 1.0f, -2.0f},
        {"int over imaginary", TAV_BINARY_OP_TRUE_DIVIDE, I(1), C(0, 2), 0.0f, -0.5f},
        {"divide general", TAV_BINARY_OP_TRUE_DIVIDE, C(2, 2), C(1, 1), 2.0f, 0.0f},
        {"zero to zero", TAV_BINARY_OP_POWER, C(0, 0), I(0), 1.0f, 0.0f},
        {"zero keeps imaginary sign", TAV_BINARY_OP_POWER, C(0, -0.0f), I(0), 1.0f, -0.0f},
        {"zero to positive", TAV_BINARY_OP_POWER, C(0, 0), I(2), 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(is_complex(tav_binary_op(c.op, c.lhs, c.rhs), c.re, c.im));
    }
    // Powers through the polar form are close, not exact.
    struct Approx {
        tav_obj_t base, exp;
        float re, im;
    } approx[] = {
        {C(0, 1), I(2), -1.0f, 0.0f},
        {C(1, 1), I(2), 0.0f, 2.0f},
        {I(2), C(0, 1), 0.7692389f, 0.6389613f},
    };
    // 1j ** 2 has magnitude 1 and angle pi, and the sine of a rounded pi is tiny but not zero, so
    // an exact check would fail. 2 ** 1j is cos(ln 2) + sin(ln 2)*1j, about 0.7692 + 0.6390j.
    for (const Approx &a : approx) {
        tav_obj_t r = tav_binary_op(TAV_BINARY_OP_POWER, a.base, a.exp);
        ASSERT_TRUE(tav_obj_is_type(r, &tav_type_complex));
        float re, im;
        tav_obj_complex_get(r, &re, &im);
        EXPECT_NEAR(re, a.re, 1e-6f);
        EXPECT_NEAR(im, a.im, 1e-6f);
    }
}

TEST_F(FloatTest, ComplexUnaryEqualityAndParts) {
    EXPECT_TRUE(is_complex(tav_unary_op(TAV_UNARY_OP_NEGATIVE, C(1, -2)), -1.0f, 2.0f));
    tav_obj_t z = C(1, 2);
    EXPECT_EQ(tav_unary_op(TAV_UNARY_OP_POSITIVE, z), z);
    EXPECT_TRUE(is_float(tav_unary_op(TAV_UNARY_OP_ABS, C(3, 4)), 5.0f));
    EXPECT_TRUE(is_float(tav_unary_op(TAV_UNARY_OP_ABS, C(-0.0f, -2.5f)), 2.5f));
    // A complex number is false only when both parts are zero, with the sign ignored; one tiny or
    // nan part is enough to make it true.
    EXPECT_FALSE(tav_obj_is_true(C(0, -0.0f)));
    EXPECT_TRUE(tav_obj_is_true(C(0, 1e-30f)));
    EXPECT_TRUE(tav_obj_is_true(C(NAN, 0)));

    EXPECT_TRUE(tav_obj_equal(C(2, 0), I(2)));
    // Equality is checked from both sides, because with the integer on the left the comparison
    // starts from the integer's type.
    EXPECT_TRUE(tav_obj_equal(I(2), C(2, 0)));
    EXPECT_TRUE(tav_obj_equal(F(2.0f), C(2, 0)));
    EXPECT_TRUE(tav_obj_equal(C(2, 0), pow2(1)));
    EXPECT_FALSE(tav_obj_equal(C(1, 1), I(1)));
    EXPECT_FALSE(tav_obj_equal(C(0, 1), tav_const_none));
    // The same object stands on both sides, so equality must not take a shortcut through identity:
    // a nan part makes the number unequal even to itself.
    tav_obj_t n = C(NAN, 0);
    EXPECT_FALSE(tav_obj_equal(n, n));

    EXPECT_TRUE(is_float(tav_load_attr(z, TAV_QSTR_real), 1.0f));
    EXPECT_TRUE(is_float(tav_load_attr(z, TAV_QSTR_imag), 2.0f));
    // The parts can be read as floats but not assigned.
    EXPECT_RAISES("AttributeError", "can't set attribute 'real'", tav_store_attr(z, TAV_QSTR_real, F(0.0f)));
    tav_obj_t exc = catch_exception([&] { tav_load_attr(z, qstr_from_str("conjugate")); });
    // Stops the test if nothing was raised, since exception_type would otherwise be handed a null
    // object.
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "AttributeError");
    // Floats carry no attributes at all.
    exc = catch_exception([&] { tav_load_attr(F(1.5f), qstr_from_str("is_integer")); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "AttributeError");
    EXPECT_EQ(exception_message(exc), "'float' object has no attribute 'is_integer'");
}

// A plain TEST, as the conversion takes and returns C++ numbers and creates no objects. A float
// keeps 24 significant bits, so 0xffffffff rounds up to 2^32 and the largest 64-bit value to 2^64.
// Near 2^40 floats are 131072 apart, so the added 3 disappears.
TEST(FloatConversion, Uint64ToFloatWorksInSinglePrecision) {
    struct Case {
        uint64_t u;
        float f;
    } cases[] = {
        {0, 0.0f},
        {1000, 1000.0f},
        {0xffffffffu, 4294967296.0f},
        {1ull << 32, 4294967296.0f},
        // The low word is lost below the high word's precision.
        {(1ull << 40) + 3, 1099511627776.0f},
        {~0ull, 18446744073709551616.0f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(uint64_to_float(c.u), c.f) << c.u;
    }
}

}  // namespace
