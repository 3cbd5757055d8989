// Number literals and number texts to objects: integers in bases 2-36, and
// decimal floats and complex numbers.
//
// Called by the parser for number tokens, and by int(), float(), complex(),
// compiled-module loading and JSON. With a lexer, bad text raises SyntaxError
// carrying the lexer's source name and the line of its current token; without
// one it raises ValueError.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct tav_lexer_t;

// The prefix of an integer text str[0..len): "0x", "0o" or "0b" (either case)
// when *base is 0 or the matching 16, 8 or 2, which sets *base and gives 2 (the
// characters to skip). Otherwise 0; with *base 0, a text of two or more
// characters starting with "0" sets *base to 1 (only zeros may follow) and
// anything else to 10.
size_t tav_parse_num_base(const char *str, size_t len, int *base);

// The integer written in str[0..len) in base (0: from the prefix, else 2-36):
// surrounding whitespace and one sign allowed, underscores ignored. A small
// integer when it fits, else a large one. Raises "invalid syntax for integer
// with base %d" for bad text and "base must be 2-36" for a bad base.
tav_obj_t tav_parse_num_integer(const char *str, size_t len, int base, tav_lexer_t *lex);

// The float (or complex, with allow_imag and a "j" suffix) written in
// str[0..len): surrounding whitespace, a sign, "inf", "infinity" and "nan" in
// any case. force_complex always gives a complex and also accepts a real and an
// imaginary part ("1+2j"). Raises "invalid syntax for number" for bad text.
tav_obj_t tav_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                                tav_lexer_t *lex);
