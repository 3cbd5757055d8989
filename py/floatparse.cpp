// Decimal text to float in one pass, with a 32-bit mantissa.
//
// Digits accumulate in an unsigned word W while 10·W + 9 still fits; later
// digits only move the decimal exponent (integer part) or are dropped
// (fraction). Zeros are held back as counts and multiplied in only when a
// nonzero digit follows, so trailing zeros never push significant digits out.
// The value is then float(W) scaled by the power of ten in single precision.
#include "py/floatparse.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "genhdr/pow5.generated.h"

namespace {

// The largest W for which 10·W + 9 fits in 32 bits.
constexpr uint32_t W_LIMIT = 429496727;
// Beyond this an exponent stops growing instead of overflowing.
constexpr uint32_t EXP_LIMIT = 107374180;

// 5^1 .. 5^10 are exact in single precision.
constexpr float POW5[11] = {1.0f, 5.0f, 25.0f, 125.0f, 625.0f, 3125.0f, 15625.0f, 78125.0f, 390625.0f,
                            1953125.0f, 9765625.0f};

}  // namespace

tav_float_t tav_decimal_exp(tav_float_t num, int dec_exp) {
    if (dec_exp == 0 || num == 0.0f) {
        return num;
    }
    // 10^k = 2^k · 5^k: the power of two is exact (also for subnormal results).
    num = std::ldexp(num, dec_exp);
    if (dec_exp >= -10 && dec_exp <= -1) {
        return num / POW5[-dec_exp];
    }
    // The other powers of five come from a table rounded once at build time, so
    // a literal reads the same whatever the maths library's powf does.
    if (dec_exp > TAV_POW5_K_MAX) {
        return num * INFINITY;
    }
    if (dec_exp < TAV_POW5_K_MIN) {
        return num * 0.0f;
    }
    return num * std::bit_cast<float>(tav_pow5_bits[dec_exp - TAV_POW5_K_MIN]);
}

const char *tav_parse_float_internal(const char *str, size_t len, tav_float_t *result) {
    const char *top = str + len;
    parse_dec_in_t in = PARSE_DEC_IN_INTG;
    uint32_t w = 0;
    size_t int_zeros = 0;   // held-back zeros of the integer part
    size_t frac_zeros = 0;  // held-back zeros of the fraction
    int64_t exp_adj = 0;    // decimal exponent from digits beyond the limit and fraction digits
    uint32_t exp_val = 0;
    bool exp_neg = false;

    while (str < top) {
        unsigned int c = (unsigned char)*str;
        unsigned int dig = c - '0';
        if (dig <= 9) {
            if (in == PARSE_DEC_IN_EXP) {
                if (exp_val <= EXP_LIMIT) {
                    exp_val = 10 * exp_val + dig;
                }
            } else if (dig == 0 || w > W_LIMIT) {
                if (in == PARSE_DEC_IN_INTG) {
                    ++int_zeros;
                } else {
                    ++frac_zeros;
                }
            } else {
                for (; int_zeros > 0; --int_zeros) {
                    if (w <= W_LIMIT) {
                        w *= 10;
                    } else {
                        ++exp_adj;
                    }
                }
                for (; frac_zeros > 0; --frac_zeros) {
                    if (w <= W_LIMIT) {
                        w *= 10;
                        --exp_adj;
                    }
                }
                if (w > W_LIMIT) {
                    if (in == PARSE_DEC_IN_INTG) {
                        ++exp_adj;
                    }
                } else {
                    w = 10 * w + dig;
                    if (in == PARSE_DEC_IN_FRAC) {
                        --exp_adj;
                    }
                }
            }
        } else if (c == '.' && in == PARSE_DEC_IN_INTG) {
            in = PARSE_DEC_IN_FRAC;
        } else if ((c | 0x20) == 'e' && in != PARSE_DEC_IN_EXP) {
            ++str;
            if (str < top && (*str == '+' || *str == '-')) {
                exp_neg = *str == '-';
                ++str;
            }
            if (str == top) {
                return nullptr;
            }
            in = PARSE_DEC_IN_EXP;
            continue;
        } else if (c != '_') {
            break;
        }
        ++str;
    }

    int64_t dec_exp = (int64_t)int_zeros + exp_adj + (exp_neg ? -(int64_t)exp_val : (int64_t)exp_val);
    // Far outside the float range either way; keep the scaling arithmetic in int.
    if (dec_exp > 100000) {
        dec_exp = 100000;
    } else if (dec_exp < -100000) {
        dec_exp = -100000;
    }
    *result = tav_decimal_exp((tav_float_t)w, (int)dec_exp);
    return str;
}
