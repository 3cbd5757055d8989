// Arbitrary-precision integers: sign and magnitude, 16-bit digits.
//
// A number is a sign bit and a magnitude stored as an array of 16-bit digits,
// least significant first, with no leading zero digits (len 0 is the value 0,
// which is never negative). Digit products and sums are formed in 32-bit
// intermediates, so nothing here needs a 64-bit multiply. Bitwise operators act
// as if negative numbers were written in infinite two's complement.
//
// Every operation `mpz_<op>_inpl(dest, ...)` writes its result into dest, which
// may be the same record as any operand. dest grows as needed unless its digits
// are caller-provided (`fixed_dig`), which must then be large enough. Digit
// storage comes from the GC heap; a magnitude that could never be allocated
// raises MemoryError before any work is done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

constexpr unsigned int MPZ_DIG_SIZE = 16;  // bits per digit
constexpr mpz_dbl_dig_t MPZ_DIG_MASK = 0xffff;

// The largest magnitude, in digits: its bit count still fits a size_t.
constexpr size_t MPZ_MAX_DIG = (SIZE_MAX / MPZ_DIG_SIZE) >> 1;

// Digits for any 32-bit machine integer, and for any 64-bit one.
constexpr size_t MPZ_NUM_DIG_FOR_INT = 2;
constexpr size_t MPZ_NUM_DIG_FOR_LL = 4;

struct mpz_t {
    size_t neg : 1;        // set only when the value is non-zero
    size_t fixed_dig : 1;  // dig is caller storage: never reallocated or freed
    size_t alloc : 30;     // capacity of dig, in digits
    size_t len;            // digits in use; the top one is never 0
    mpz_dig_t *dig;
};
static_assert(sizeof(mpz_t) == 12, "mpz record is 12 bytes");

// ---- Life cycle -----------------------------------------------------------

// Makes z the value 0 with no storage.
void mpz_init_zero(mpz_t *z);
// Makes z the machine integer val / the 64-bit integer val.
void mpz_init_from_int(mpz_t *z, tav_int_t val);
void mpz_init_from_ll(mpz_t *z, long long val);
void mpz_init_from_ull(mpz_t *z, unsigned long long val);
// Makes z the value val held in the caller's array dig of dig_alloc digits (at
// least MPZ_NUM_DIG_FOR_INT); z may later hold any value that fits the array.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, tav_int_t val);
// Gives back z's digit storage (unless fixed); z must be initialised again before use.
void mpz_deinit(mpz_t *z);

// ---- Setting --------------------------------------------------------------

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, tav_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val);
void mpz_set_from_ull(mpz_t *z, unsigned long long val);
// Sets z to src truncated towards zero; src must be finite.
void mpz_set_from_float(mpz_t *z, tav_float_t src);
// Reads the digits of a number in base (2..36) from str[0..len): 0-9 and a-z/A-Z
// as digit values, underscores skipped, stopping at the first character that is
// not a digit of the base. Sets z to the value (negated when neg) and returns the
// number of characters consumed.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// Sets z to the unsigned number in buf[0..len), most significant byte first when
// big_endian.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf);

// ---- Tests and comparison -------------------------------------------------

inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
inline bool mpz_is_odd(const mpz_t *z) { return z->len > 0 && (z->dig[0] & 1) != 0; }
// -1, 0 or 1 as lhs is below, equal to or above rhs.
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);
// Whether z lies in -(2^30) .. 2^30 - 1, the range of a small integer.
bool mpz_fits_small_int(const mpz_t *z, tav_int_t *value);

// ---- Arithmetic -----------------------------------------------------------

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
// dest = ~z = -z - 1.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Schoolbook product; runs the background callbacks once per digit of rhs.
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// dest = lhs ** rhs for rhs >= 0 (0 ** 0 is 1).
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: quo = floor(lhs / rhs), rem = lhs - quo * rhs, so the remainder
// takes the sign of rhs. rhs must not be zero (callers raise first). Either
// destination may be null when not wanted; they must not be the same record.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);
// dest = lhs * 2^n, and dest = floor(lhs / 2^n).
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t n);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t n);
// Bitwise operators with two's-complement meaning for negative operands.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);

// ---- Conversions ----------------------------------------------------------

// The value modulo 2^32, negated when negative: the integer's hash, and its
// truncation to a machine word.
tav_int_t mpz_hash(const mpz_t *z);
// Conversions that report whether the value fits. The signed ones accept the
// symmetric range -(2^(N-1) - 1) .. 2^(N-1) - 1.
bool mpz_as_int_checked(const mpz_t *z, tav_int_t *value);
bool mpz_as_uint_checked(const mpz_t *z, tav_uint_t *value);
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
bool mpz_as_ull_checked(const mpz_t *z, unsigned long long *value);
// The nearest single-precision float (ties to even); infinity beyond its range.
tav_float_t mpz_as_float(const mpz_t *z);
// The nearest single-precision float to lhs / rhs (rhs not zero), computed from
// the exact quotient, so that operands beyond the float range still divide.
tav_float_t mpz_true_divide(const mpz_t *lhs, const mpz_t *rhs);
// Number of bits of |z| (0 for 0).
size_t mpz_bit_length(const mpz_t *z);
// Writes z in two's complement as len bytes (most significant first when
// big_endian); higher bits that do not fit are dropped.
void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, byte *buf);

// Buffer size (text plus its terminating zero) that mpz_as_str_inpl may need for
// z in base with the given prefix and grouping character (0 for none); SIZE_MAX
// when the text could not be held at all.
size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma);
// Writes z in base (2..36) into str: "-" for a negative value, then prefix, then
// the digits (base_char 'a' or 'A' for digit values above 9), with comma between
// groups of 3 digits in base 10 and of 4 in other bases. Returns the text length;
// a zero byte follows the text.
size_t mpz_as_str_inpl(const mpz_t *i, unsigned int base, const char *prefix, char base_char,
                       char comma, char *str);
