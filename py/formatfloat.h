// Float to text: the one formatter behind repr, str, %-formatting and
// str.format. It produces as few digits as make the text read back to the
// stored value through tav_parse_float_internal.
#pragma once

#include <cstddef>

#include "py/tavconfig.h"

// The precision that selects repr mode: the shortest text that reads back.
constexpr int TAV_FLOAT_REPR_PREC = 99;

// Writes f into buf (buf_size bytes, at least 19) in mode fmt: 'f'/'F' fixed,
// 'g'/'G' general, anything else exponent; bit 0x20 of fmt selects lower case.
// sign is the character for non-negative values ('+', ' ') or 0. Returns the
// length of the text, which is followed by a zero byte.
int tav_format_float(tav_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
