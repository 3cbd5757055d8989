// Decimal text to single-precision float: the one parser behind float(),
// number literals, JSON and the settings reader, and the read-back check of the
// float formatter (which must agree with it digit for digit).
#pragma once

#include <cstddef>

#include "py/tavconfig.h"

// States of the parser.
enum parse_dec_in_t : uint8_t {
    PARSE_DEC_IN_INTG = 0,  // integer digits
    PARSE_DEC_IN_FRAC = 1,  // after the point
    PARSE_DEC_IN_EXP = 2,   // exponent digits
};

// Parses the longest acceptable prefix of an unsigned decimal number in
// [str, str + len) into *result. Returns the position after it, or null when an
// exponent marker has no digits after it. At most ten significant digits
// count; the rest is truncated, never rounded.
const char *tav_parse_float_internal(const char *str, size_t len, tav_float_t *result);

// num × 10^dec_exp in single precision: an exact binary-exponent change by
// 2^dec_exp, then the power of five.
tav_float_t tav_decimal_exp(tav_float_t num, int dec_exp);
