// Single-precision float formatting and the decimal parser it reads back with.
//
// Expected texts follow from the formatter's rule, not from double precision:
// the first candidate of 6, 7, 8 or 9 digits whose text reads back to the same
// 30 kept bits wins, and a tie between two candidates goes to the one whose
// last digit is 0, otherwise to the first tried.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "py/floatparse.h"
#include "py/formatfloat.h"
#include "py/tavprint.h"

namespace {

std::string format(float f, char fmt, int prec, char sign = 0, size_t buf_size = 33) {
    char buf[64];
    memset(buf, 'Z', sizeof(buf));
    int n = tav_format_float(f, buf, buf_size, fmt, prec, sign);
    EXPECT_EQ(strlen(buf), (size_t)n);
    EXPECT_LT((size_t)n, buf_size);
    EXPECT_EQ(buf[buf_size], 'Z');  // nothing written past the buffer
    return std::string(buf, (size_t)n);
}

float from_bits(uint32_t b) { return std::bit_cast<float>(b); }

struct Case {
    float value;
    char fmt;
    int prec;
    const char *text;
};

TEST(FormatFloat, ReprShortestReadBack) {
    const Case cases[] = {
        {1.0f, 'g', TAV_FLOAT_REPR_PREC, "1"},
        {0.1f, 'g', TAV_FLOAT_REPR_PREC, "0.1"},
        {0.3f, 'g', TAV_FLOAT_REPR_PREC, "0.3"},
        {-0.0f, 'g', TAV_FLOAT_REPR_PREC, "-0"},
        {0.0f, 'g', TAV_FLOAT_REPR_PREC, "0"},
        {3.14159f, 'g', TAV_FLOAT_REPR_PREC, "3.14159"},
        {100.0f, 'g', TAV_FLOAT_REPR_PREC, "100"},
        {1e10f, 'g', TAV_FLOAT_REPR_PREC, "10000000000"},
        {1e15f, 'g', TAV_FLOAT_REPR_PREC, "1000000000000000"},
        {1e16f, 'g', TAV_FLOAT_REPR_PREC, "1e+16"},
        {1e-4f, 'g', TAV_FLOAT_REPR_PREC, "0.0001"},
        {1e-5f, 'g', TAV_FLOAT_REPR_PREC, "1e-05"},
        {1.0f / 3.0f, 'g', TAV_FLOAT_REPR_PREC, "0.3333333"},
        // 6 digits miss; of the 7-digit candidates 0.6666666 already lands within
        // the two dropped bits, before 0.6666667 is tried.
        {2.0f / 3.0f, 'g', TAV_FLOAT_REPR_PREC, "0.6666666"},
        {16777216.0f, 'g', TAV_FLOAT_REPR_PREC, "16777220"},
        {FLT_MAX, 'g', TAV_FLOAT_REPR_PREC, "3.402823e+38"},
        // the smallest subnormal: 6 digits are the first attempt and already read back
        {from_bits(1), 'g', TAV_FLOAT_REPR_PREC, "1.4013e-45"},
        {-2.5f, 'g', TAV_FLOAT_REPR_PREC, "-2.5"},
        {123456.0f, 'g', TAV_FLOAT_REPR_PREC, "123456"},
        {1234567.0f, 'g', TAV_FLOAT_REPR_PREC, "1234567"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(format(c.value, c.fmt, c.prec), c.text) << c.text;
    }
}

TEST(FormatFloat, GeneralExponentAndFixed) {
    const Case cases[] = {
        // general, default precision
        {1.5f, 'g', -1, "1.5"},
        {1234567.0f, 'g', -1, "1.23457e+06"},
        {0.0001234f, 'g', -1, "0.0001234"},
        {123456.0f, 'g', -1, "123456"},
        {0.0f, 'g', -1, "0"},
        {150.0f, 'g', 0, "2e+02"},
        {1e-5f, 'G', -1, "1E-05"},
        // exponent
        {2.5f, 'e', 6, "2.500000e+00"},
        {2.5f, 'E', 2, "2.50E+00"},
        {0.0f, 'e', -1, "0.000000e+00"},
        {2.5f, 'e', 0, "3e+00"},  // |3 - 2.5| = |2 - 2.5| and 2 does not end in 0: the first candidate stays
        {FLT_MAX, 'e', 6, "3.402823e+38"},
        {1.17549435e-38f, 'e', 3, "1.175e-38"},
        {from_bits(1), 'e', 2, "1.40e-45"},
        // fixed
        {1.5f, 'f', 6, "1.500000"},
        {0.1f, 'f', -1, "0.100000"},
        {0.001234f, 'f', 6, "0.001234"},
        {1e-8f, 'f', 6, "0.000000"},
        {0.0f, 'f', 3, "0.000"},
        {-0.0f, 'f', 1, "-0.0"},
        {0.5f, 'f', 0, "0"},  // a tie: 0 ends in 0
        {1.5f, 'f', 0, "2"},
        {2.5f, 'f', 0, "3"},
        {0.3f, 'f', 0, "0"},
        {9.96f, 'f', 1, "10.0"},  // rounding carries into a new digit
        {0.96f, 'f', 1, "1.0"},
        // 0.125 is exact; 0.13 reads back closer than 0.12
        {0.125f, 'f', 2, "0.13"},
        // 0.1 and 0.0 are exactly as far from 0.05 in the kept bits; the one ending in 0 wins
        {0.05f, 'f', 1, "0.0"},
        {1e20f, 'f', 2, "100000000000000000000.00"},
        {1e30f, 'f', 6, "1e+30"},  // too wide for the buffer: general notation
        {FLT_MAX, 'f', 0, "3e+38"},
        {-1.5f, 'F', 2, "-1.50"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(format(c.value, c.fmt, c.prec), c.text) << c.text << " " << c.fmt << c.prec;
    }
}

TEST(FormatFloat, SignsAndSpecialValues) {
    struct SignCase {
        float value;
        char fmt;
        char sign;
        const char *text;
    };
    const SignCase cases[] = {
        {1.5f, 'g', '+', "+1.5"},
        {1.5f, 'g', ' ', " 1.5"},
        {-1.5f, 'g', '+', "-1.5"},
        {0.0f, 'g', '+', "+0"},
        {-0.0f, 'g', ' ', "-0"},
        {INFINITY, 'g', 0, "inf"},
        {-INFINITY, 'g', 0, "-inf"},
        {INFINITY, 'G', 0, "INF"},
        {-INFINITY, 'F', '+', "-INF"},
        {INFINITY, 'e', '+', "+inf"},
        {NAN, 'g', 0, "nan"},
        {NAN, 'E', 0, "NAN"},
        {from_bits(0xffc00000), 'g', 0, "nan"},  // a NaN never shows its sign bit
        {from_bits(0xffc00000), 'g', '+', "+nan"},
    };
    for (const SignCase &c : cases) {
        EXPECT_EQ(format(c.value, c.fmt, TAV_FLOAT_REPR_PREC, c.sign), c.text) << c.text;
    }
}

// Large precisions are limited by the buffer, never overrun it.
TEST(FormatFloat, StaysInsideTheBuffer) {
    const float values[] = {1.5f, -1.5f, 1e-30f, 9.99999f, 0.000999999f, FLT_MAX, -FLT_MAX, from_bits(1), 123456.7f};
    const char fmts[] = {'e', 'f', 'g', 'E'};
    const int precs[] = {0, 1, 6, 9, 12, 20, 30, 50, 1000};
    for (size_t size : {(size_t)19, (size_t)20, (size_t)33}) {
        for (float v : values) {
            for (char f : fmts) {
                for (int p : precs) {
                    std::string t = format(v, f, p, '+', size);
                    EXPECT_FALSE(t.empty());
                }
            }
        }
    }
}

// Repr texts read back to the stored value: a sweep over many bit patterns.
TEST(FormatFloat, ReprReadsBack) {
    int mismatches = 0;
    for (uint32_t bits = 0x00000001; bits < 0x7f800000; bits += 0x00123457) {
        float f = from_bits(bits);
        std::string t = format(f, 'g', TAV_FLOAT_REPR_PREC);
        float back = 0;
        const char *end = tav_parse_float_internal(t.data(), t.size(), &back);
        ASSERT_EQ(end, t.data() + t.size()) << t;
        if ((std::bit_cast<uint32_t>(back) & ~3u) != (bits & ~3u)) {
            mismatches++;
            ADD_FAILURE() << std::hex << bits << " -> " << t;
            if (mismatches > 5) {
                break;
            }
        }
    }
}

TEST(ParseFloat, Texts) {
    struct ParseCase {
        const char *text;
        float value;
        size_t consumed;
    };
    const ParseCase cases[] = {
        {"1.5", 1.5f, 3},
        {"0.1", 0.1f, 3},
        {"3.14159", 3.14159f, 7},
        {"1_000.5", 1000.5f, 7},
        {"1e10", 1e10f, 4},
        {"2.5E-3", 0.0025f, 6},
        {"1e+2", 100.0f, 4},
        {"1e5x", 100000.0f, 3},
        {"12.5.3", 12.5f, 4},
        {"1e5e3", 100000.0f, 3},
        {".5", 0.5f, 2},
        {"5.", 5.0f, 2},
        {"000123", 123.0f, 6},
        {"0.000", 0.0f, 5},
        {"1e129", INFINITY, 5},
        {"1e-128", 0.0f, 6},
        {"1e999999999999", INFINITY, 14},
        {"1e-999999999999", 0.0f, 15},
        {"", 0.0f, 0},
        {"-1", 0.0f, 0},  // the sign is the caller's business
    };
    for (const ParseCase &c : cases) {
        float v = -7.0f;
        const char *end = tav_parse_float_internal(c.text, strlen(c.text), &v);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ((size_t)(end - c.text), c.consumed) << c.text;
    }

    for (const char *dangling : {"1e", "1e+", "1.5E-", "e"}) {
        float v;
        EXPECT_EQ(tav_parse_float_internal(dangling, strlen(dangling), &v), nullptr) << dangling;
    }
}

// Digits beyond the tenth significant one are truncated, never rounded.
TEST(ParseFloat, TruncatesLongMantissas) {
    float a, b, c;
    tav_parse_float_internal("12345678901234", 14, &a);
    tav_parse_float_internal("12345678909999", 14, &b);
    tav_parse_float_internal("1234567890", 10, &c);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, tav_decimal_exp(c, 4));

    float d, e;
    tav_parse_float_internal("0.12345678901", 13, &d);
    tav_parse_float_internal("0.12345678909", 13, &e);
    EXPECT_EQ(d, e);
}

TEST(ParseFloat, DecimalExp) {
    EXPECT_EQ(tav_decimal_exp(1.5f, 0), 1.5f);
    EXPECT_EQ(tav_decimal_exp(0.0f, 30), 0.0f);
    EXPECT_EQ(tav_decimal_exp(3.0f, 3), 3000.0f);
    EXPECT_EQ(tav_decimal_exp(314159.0f, -5), 3.14159f);  // an exact division by 5^5
    EXPECT_EQ(tav_decimal_exp(1.0f, 39), INFINITY);
    EXPECT_EQ(tav_decimal_exp(1.0f, -60), 0.0f);
    EXPECT_GT(tav_decimal_exp(1.0f, -45), 0.0f);  // subnormal, not flushed
}

// Flags applied around the formatter: forced point, percent, zero padding
// after the sign, grouping of the integer digits.
TEST(PrintFloat, Flags) {
    struct FlagCase {
        float value;
        char fmt;
        unsigned int flags;
        char fill;
        int width;
        int prec;
        const char *text;
    };
    const unsigned int comma = (unsigned int)',' << FMT_SEP_SHIFT;
    const FlagCase cases[] = {
        {1.0f, 'g', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC, "1.0"},
        {-0.0f, 'g', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC, "-0.0"},
        {1e15f, 'g', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC, "1000000000000000.0"},
        {1e16f, 'g', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC, "1e+16"},
        {1.5f, 'g', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC, "1.5"},
        {INFINITY, 'g', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC, "inf"},
        {INFINITY, 'G', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC, "INF"},
        {NAN, 'g', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC, "nan"},
        {0.125f, 'f', FMT_PERCENT, ' ', 0, 1, "0.1%"},
        {12.5f, 'f', FMT_PERCENT, ' ', 8, 1, "   12.5%"},
        {1.5f, 'g', FMT_PLUS, ' ', 0, -1, "+1.5"},
        {1.5f, 'g', FMT_SPACE, ' ', 0, -1, " 1.5"},
        {-1.5f, 'g', FMT_ZERO_AFTER_SIGN, '0', 8, -1, "-00001.5"},
        {1.5f, 'g', FMT_ZERO_AFTER_SIGN | FMT_PLUS, '0', 8, -1, "+00001.5"},
        {1.5f, 'g', FMT_ZERO_AFTER_SIGN, '0', 8, -1, "000001.5"},
        {1.5f, 'g', FMT_LEFT, ' ', 6, -1, "1.5   "},
        {1.5f, 'g', FMT_CENTER, ' ', 7, -1, "  1.5  "},
        {1234567.0f, 'f', comma, ' ', 0, 1, "1,234,567.0"},
        {-1234.5f, 'f', comma, ' ', 0, 1, "-1,234.5"},
        {1234.5f, 'f', comma | FMT_ZERO_AFTER_SIGN, '0', 11, 1, "0,001,234.5"},
        {-1234.5f, 'f', comma | FMT_ZERO_AFTER_SIGN, '0', 12, 1, "-0,001,234.5"},
        {123.0f, 'f', comma, ' ', 0, 0, "123"},
        {INFINITY, 'f', comma | FMT_ZERO_AFTER_SIGN, '0', 6, 1, "000inf"},
    };
    for (const FlagCase &c : cases) {
        std::string out;
        tav_print_t print{&out, [](void *data, const char *s, size_t n) { ((std::string *)data)->append(s, n); }};
        int n = tav_print_float(&print, c.value, c.fmt, c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(out, c.text) << c.text;
        EXPECT_EQ((size_t)n, out.size());
    }
}

}  // namespace
