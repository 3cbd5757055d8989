// Element conversions of arrays and struct: half precision, range checks of
// integer elements, and reading elements of every code back.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/binary.h"
#include "py/parsenum.h"
#include "py/runtime.h"

using velmora_test::InterpTest;

namespace {

// The value of the binary16 bits h, computed from the definition.
double half_value(uint16_t h) {
    // Five exponent bits, biased by 15, sit above ten fraction bits. A normal value is (1024 + m)
    // * 2^(e - 25), where 1024 is the implicit leading bit: 0x3c00 has e = 15 and m = 0, giving
    // 1024 * 2^-10 = 1. With e = 0 there is no leading bit and the value is m * 2^-24. A double
    // holds every finite result exactly.
    int e = (h >> 10) & 0x1f;
    int m = h & 0x3ff;
    double v = e == 0 ? std::ldexp(m, -24) : e == 31 ? (m == 0 ? INFINITY : NAN) : std::ldexp(1024 + m, e - 25);
    return (h & 0x8000) ? -v : v;
}

// The fraction must be nonzero, because 0x7c00 and 0xfc00 are the infinities.
bool half_is_nan(uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0; }

TEST(HalfPrecision, EveryHalfConvertsExactlyAndBack) {
    // The counter is wider than 16 bits so that it can reach 0x10000 and end the loop.
    for (uint32_t h = 0; h < 0x10000; h++) {
        float f = tav_binary_half_to_float((uint16_t)h);
        double expected = half_value((uint16_t)h);
        // A NaN equals nothing, itself included, so it is checked by class only; its payload need
        // not survive the round trip.
        if (half_is_nan((uint16_t)h)) {
            EXPECT_TRUE(std::isnan(f)) << h;
            EXPECT_TRUE(half_is_nan(tav_binary_float_to_half(f))) << h;
            continue;
        }
        ASSERT_EQ((double)f, expected) << h;
        // -0.0 == 0.0 holds, so the comparison above would miss a lost sign on zero.
        ASSERT_EQ(std::signbit(f), (h & 0x8000) != 0) << h;
        ASSERT_EQ(tav_binary_float_to_half(f), h) << h;
    }
}

TEST(HalfPrecision, NormalRangeRoundsToNearestTiesAway) {
    // Every float whose nearest half is normal, in steps that hit ties and
    // near-ties of every half exponent: the nearest half, ties to the larger.
    for (uint32_t bits = 0x38800000; bits < 0x47800000; bits += 0x101) {
        // The range runs from 2^-14, the smallest normal half, up to but not including 65536. A
        // half drops 13 of the 23 fraction bits, so neighbouring halves are 8192 floats apart and
        // the step of 257 samples each gap about 32 times.
        float f = std::bit_cast<float>(bits);
        uint16_t h = tav_binary_float_to_half(f);
        // 65520 is midway between 65504, the largest finite half, and 65536, the next step if the
        // exponent went on. From there up the result is infinity, which has no upper neighbour to
        // compare with.
        if (f >= 65520.0f) {
            EXPECT_EQ(h, 0x7c00) << f;
            continue;
        }
        // Positive halves are ordered like their bit patterns, even across exponents: 0x3bff is
        // the value just below 0x3c00. So h - 1 and h + 1 are the true neighbours.
        double below = half_value((uint16_t)(h - 1)), at = half_value(h), above = half_value((uint16_t)(h + 1));
        // The lower neighbour may be equally far away, the upper one may not, which forces ties
        // upward. For example, 1 + 2^-11 is midway between 0x3c00 and 0x3c01 and has to give
        // 0x3c01. For 0x7bff the upper neighbour is infinity, so its distance is infinite.
        ASSERT_LE(std::fabs(at - f), std::fabs(below - f)) << f;
        ASSERT_LT(std::fabs(at - f), std::fabs(above - f) + (h == 0x7bff ? INFINITY : 0)) << f;
        if (std::fabs(at - f) == std::fabs(below - f)) {
            ASSERT_GT(at, below) << f;  // a tie went to the larger magnitude
        }
        // Rounding must depend on the magnitude alone, so a negative tie moves away from zero, not
        // towards the larger number.
        EXPECT_EQ(tav_binary_float_to_half(-f), h | 0x8000) << f;
    }
}

TEST(HalfPrecision, SubnormalRangeIsWithinOneUnit) {
    // From 2^-27, well below the smallest subnormal, up to the smallest normal half at 2^-14.
    for (uint32_t bits = 0x32000000; bits < 0x38800000; bits += 0x7f) {
        float f = std::bit_cast<float>(bits);
        uint16_t h = tav_binary_float_to_half(f);
        double unit = std::ldexp(1.0, -24);
        // Subnormal halves are 2^-24 apart. An error of one whole step is allowed here, which is
        // looser than rounding to nearest.
        ASSERT_LE(std::fabs(half_value(h) - f), unit) << f;
        // 0x0400 itself is allowed, because a float just under 2^-14 may round up to the smallest
        // normal.
        ASSERT_LT(h, 0x0401) << f;
    }
}

TEST(HalfPrecision, Boundaries) {
    struct {
        float f;
        uint16_t h;
    } cases[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {1e6f, 0x7c00},             // too large: infinity
        {65504.0f, 0x7bff},         // the largest half
        {65519.0f, 0x7bff},         // below the tie
        {65520.0f, 0x7c00},         // the tie rounds up into infinity
        {0x1p-14f, 0x0400},         // the smallest normal
        {0x1p-15f, 0x0200},         // a subnormal exactly at half the smallest normal
        {0x1.ff8p-15f, 0x03ff},     // the largest subnormal
        {0x1p-24f, 0x0001},         // the smallest subnormal
        {0x1p-25f, 0x0001},         // half of it: ties round up
        {0x1p-26f, 0x0000},
        {1e-40f, 0x0000},           // a single-precision subnormal
        {-0.0f, 0x8000},
        {INFINITY, 0x7c00},
        {-INFINITY, 0xfc00},
    };
    for (const auto &c : cases) {
        // Bit patterns are compared, so the sign of -0.0 counts here as well.
        EXPECT_EQ(tav_binary_float_to_half(c.f), c.h) << c.f;
    }
    EXPECT_TRUE(half_is_nan(tav_binary_float_to_half(NAN)));
}

// ---- Elements ---------------------------------------------------------------------------

class BinaryTest : public InterpTest {};

// A number from its text: an int, or a float when it has a point.
tav_obj_t number(const char *text) {
    // Only a point selects the float parser; a text such as 1e5 would go to the integer parser.
    // The result is an interpreter object, so an interpreter has to be running.
    size_t len = strlen(text);
    return strchr(text, '.') != nullptr ? tav_parse_num_decimal(text, len, false, false, nullptr)
                                        : tav_parse_num_integer(text, len, 10, nullptr);
}

std::string hex_bytes(const byte *p, size_t n) {
    std::string s;
    char two[3];
    // Bytes appear in memory order, lowest address first: -32768 stored as 'h' is 0x8000 and reads
    // "0080".
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof(two), "%02x", p[i]);
        s += two;
    }
    return s;
}

TEST_F(BinaryTest, IntegerElementsAreRangeChecked) {
    struct {
        char code;
        const char *value;
        const char *stored;  // little-endian bytes, or the exception
    } cases[] = {
        {'b', "127", "7f"},
        {'b', "-128", "80"},
        {'b', "128", "OverflowError value must fit in 1 byte(s)"},
        {'b', "-129", "OverflowError value must fit in 1 byte(s)"},
        {'B', "255", "ff"},
        {'B', "256", "OverflowError value must fit in 1 byte(s)"},
        {'B', "-1", "OverflowError value must fit in 1 byte(s)"},
        {TAV_BYTEARRAY_TYPECODE, "255", "ff"},
        {TAV_BYTEARRAY_TYPECODE, "-1", "OverflowError value must fit in 1 byte(s)"},
        {'h', "-32768", "0080"},
        {'h', "32768", "OverflowError value must fit in 2 byte(s)"},
        {'H', "65535", "ffff"},
        {'H', "65536", "OverflowError value must fit in 2 byte(s)"},
        {'i', "-2147483648", "00000080"},
        {'i', "2147483648", "OverflowError value must fit in 4 byte(s)"},
        {'l', "1073741823", "ffffff3f"},
        {'I', "4294967295", "ffffffff"},
        {'I', "4294967296", "OverflowError value must fit in 4 byte(s)"},
        {'L', "-1", "OverflowError value must fit in 4 byte(s)"},
        {'q', "-1", "ffffffffffffffff"},
        {'q', "9223372036854775807", "ffffffffffffff7f"},
        {'q', "9223372036854775808", "OverflowError value must fit in 8 byte(s)"},
        {'Q', "18446744073709551615", "ffffffffffffffff"},
        {'Q', "18446744073709551616", "OverflowError value must fit in 8 byte(s)"},
        {'Q', "-1", "OverflowError value must fit in 8 byte(s)"},
        {'i', "1.5", "TypeError can't convert float to int"},
        {'f', "1.5", "0000c03f"},
        {'f', "3", "00004040"},
        {'d', "1.5", "000000000000f83f"},
        {'e', "1.0", "003c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(1, c.code) + " " + c.value);
        // Eight bytes hold the widest elements in the table, those of 'q', 'Q' and 'd'.
        byte buf[8] = {};
        // The text is parsed under the handler as well, so a raise from number() would show up as
        // a mismatch instead of escaping the test.
        tav_obj_t exc = velmora_test::catch_exception([&] { tav_binary_set_val_array(c.code, buf, 0, number(c.value)); });
        // Success and failure both become one string, so a single comparison covers them. Only the
        // bytes of the element are dumped, two digits for 'b' and sixteen for 'q'.
        std::string got = exc != TAV_OBJ_NULL
                              ? velmora_test::exception_type(exc) + " " + velmora_test::exception_message(exc)
                              : hex_bytes(buf, tav_binary_get_size('@', c.code, nullptr));
        EXPECT_EQ(got, c.stored);
        // Float codes are left out because their text can change: "3" stored as 'f' reads back as
        // 3.0.
        if (exc == TAV_OBJ_NULL && !tav_binary_code_is_float(c.code)) {
            // What was stored reads back as the same integer.
            EXPECT_EQ(velmora_test::print_to_string(tav_binary_get_val_array(c.code, buf, 0), PRINT_REPR), c.value);
        }
    }
}

TEST_F(BinaryTest, ElementsReadBackWithTheirLayout) {
    struct {
        char layout;
        char code;
        const char *bytes;
        const char *value;
    } cases[] = {
        {'<', 'b', "\xff", "-1"},
        {'<', 'B', "\xff", "255"},
        {'<', 'H', "\x01\x02", "513"},
        {'>', 'H', "\x01\x02", "258"},
        {'!', 'h', "\xff\xfe", "-2"},
        {'<', 'I', "\xff\xff\xff\xff", "4294967295"},
        {'<', 'i', "\x00\x00\x00\x80", "-2147483648"},
        {'>', 'q', "\xff\xff\xff\xff\xff\xff\xff\xff", "-1"},
        {'<', 'Q', "\xff\xff\xff\xff\xff\xff\xff\xff", "18446744073709551615"},
        {'>', 'f', "\x3f\xc0\x00\x00", "1.5"},
        {'<', 'd', "\x00\x00\x00\x00\x00\x00\xf8\x7f", "nan"},
        {'<', 'd', "\x9c\x75\x00\x88\x3c\xe4\x37\x7e", "inf"},  // 1e300 narrows to infinity
        {'<', 'e', "\x00\x7c", "inf"},
        {'>', 'e', "\x3c\x00", "1.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(1, c.layout) + c.code + " " + c.value);
        const byte *base = (const byte *)c.bytes;
        // tav_binary_get_val() moves p past the element, while base stays put as the origin for
        // alignment. The same two bytes 01 02 give 0x0201 = 513 under '<' and 0x0102 = 258 under
        // '>'.
        const byte *p = base;
        tav_obj_t v = TAV_OBJ_NULL;
        tav_obj_t exc = velmora_test::catch_exception([&] { v = tav_binary_get_val(c.layout, c.code, base, &p); });
        ASSERT_EQ(exc, TAV_OBJ_NULL);
        EXPECT_EQ(velmora_test::print_to_string(v, PRINT_REPR), c.value);
        // The element starts at offset 0, where no padding is needed, so p must advance by exactly
        // its size.
        EXPECT_EQ((size_t)(p - base), tav_binary_get_size(c.layout, c.code, nullptr));
    }
}

TEST_F(BinaryTest, NativeLayoutAlignsFromTheBase) {
    byte buf[24] = {};
    byte *p = buf;
    tav_obj_t exc = velmora_test::catch_exception([&] {
        // Offsets traced: 'b' takes 0, 'h' skips to 2, 'i' takes 4 to 7, 'b' takes 8, and 'q'
        // skips to 16 and ends at 24. The buffer starts zeroed, so the gaps show as 00 in the
        // dump.
        tav_binary_set_val('@', 'b', TAV_OBJ_NEW_SMALL_INT(1), buf, &p);
        tav_binary_set_val('@', 'h', TAV_OBJ_NEW_SMALL_INT(2), buf, &p);
        tav_binary_set_val('@', 'i', TAV_OBJ_NEW_SMALL_INT(3), buf, &p);
        tav_binary_set_val('@', 'b', TAV_OBJ_NEW_SMALL_INT(4), buf, &p);
        tav_binary_set_val('@', 'q', TAV_OBJ_NEW_SMALL_INT(5), buf, &p);
    });
    ASSERT_EQ(exc, TAV_OBJ_NULL);
    EXPECT_EQ(p - buf, 24);
    EXPECT_EQ(hex_bytes(buf, 24), "0100020003000000" "0400000000000000" "0500000000000000");
    // Standard layouts pack without gaps.
    p = buf;
    // The 'i' follows directly at offset 1 and ends at 5, where native alignment would end at 8.
    // The returned exception is not looked at, but a raise would leave p short of 5 and fail the
    // check.
    velmora_test::catch_exception([&] {
        tav_binary_set_val('<', 'b', TAV_OBJ_NEW_SMALL_INT(1), buf, &p);
        tav_binary_set_val('<', 'i', TAV_OBJ_NEW_SMALL_INT(2), buf, &p);
    });
    EXPECT_EQ(p - buf, 5);
}

TEST_F(BinaryTest, UnknownCodesAndLayouts) {
    // Apart from 'x', each of these codes must be refused, the zero character included.
    for (char code : {'x', 'c', 's', 'P', '?', 'n', '\0'}) {
        tav_obj_t exc = velmora_test::catch_exception([&] { tav_binary_get_size('<', code, nullptr); });
        if (code == 'x') {
            EXPECT_EQ(exc, TAV_OBJ_NULL);  // pad bytes have a size
            continue;
        }
        ASSERT_NE(exc, TAV_OBJ_NULL) << code;
        EXPECT_EQ(velmora_test::exception_message(exc), "bad typecode");
    }
    // 'i' is a valid code with other layouts, so the refusal here comes from '='. An unknown
    // layout gives the same message as an unknown code.
    tav_obj_t exc = velmora_test::catch_exception([&] { tav_binary_get_size('=', 'i', nullptr); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(velmora_test::exception_message(exc), "bad typecode");
}

}  // namespace
