// Character classes and UTF-8 routines shared by the whole interpreter.
//
// Classification and case conversion are ASCII only: every code from 128 up
// has no class, so non-ASCII letters are neither alphabetic nor upper or
// lower case, and tolower/toupper leave them unchanged. The UTF-8 routines
// other than utf8_check assume text that utf8_check accepts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

typedef uint32_t unichar;

// ---- ASCII classes -------------------------------------------------------------

bool unichar_isspace(unichar c);   // space, tab, LF, VT, FF, CR
bool unichar_isalpha(unichar c);   // a-z, A-Z
bool unichar_isdigit(unichar c);   // 0-9
bool unichar_isxdigit(unichar c);  // 0-9, a-f, A-F
bool unichar_isprint(unichar c);   // 32..126
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
bool unichar_isident(unichar c);   // alphabetic, digit or "_"
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
// The value of a hexadecimal digit (the caller has checked unichar_isxdigit).
int unichar_xdigit_value(unichar c);

// ---- UTF-8 -----------------------------------------------------------------------

inline bool utf8_is_continuation(byte b) { return (b & 0xc0) == 0x80; }

// Whether len bytes at p are UTF-8 as a str requires: a lead byte C0..DF,
// E0..EF or F0..F7 is followed by 1, 2 or 3 continuation bytes 80..BF; a
// byte above F7, a stray continuation byte or a sequence cut short by the end
// is invalid. Overlong forms and surrogates are accepted.
bool utf8_check(const byte *p, size_t len);

// The number of bytes of the character whose lead byte is b (1 for a stray
// continuation byte or an invalid lead, so that a walk always advances).
size_t utf8_char_size(byte b);

// The number of characters in len bytes: the bytes that are not continuation bytes.
size_t utf8_charlen(const byte *p, size_t len);

// The code point of the character at p, reading no byte at or beyond end; a
// sequence cut short by end yields its lead byte. *size gets the bytes used.
unichar utf8_get_char(const byte *p, const byte *end, size_t *size);

// The start of the character after the one at p (at most end).
const byte *utf8_next_char(const byte *p, const byte *end);
// The start of the character before p (at least start).
const byte *utf8_prev_char(const byte *p, const byte *start);
