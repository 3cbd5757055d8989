// The int type: small integers in the value word, large ones as heap objects.
//
// An integer that fits 31 bits is always a small integer (see the value
// word encoding in py/obj.h); anything else is a `tav_obj_int_t` holding an mpz.
// Every function here that produces an integer returns a small integer whenever
// the value fits, so a heap integer always has a magnitude of at least 2^30.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct tav_obj_int_t {
    tav_obj_base_t base;  // &tav_type_int
    mpz_t mpz;
};
static_assert(sizeof(tav_obj_int_t) == 16, "large integer record is 16 bytes");

// Whether o is an integer of either size (booleans are not).
inline bool tav_obj_is_large_int(tav_const_obj_t o) { return tav_obj_is_type(o, &tav_type_int); }
inline bool tav_obj_is_int(tav_const_obj_t o) {
    return tav_obj_is_small_int(o) || tav_obj_is_large_int(o);
}

// ---- Construction (the machine-integer constructors are in py/obj.h) --------

// The integer held in z, taking over z's digit storage (z is left deinitialised).
tav_obj_t tav_obj_int_from_mpz(mpz_t *z);
// Reads the digits of a number in base (2..36) at *str, up to len characters
// (underscores skipped), and advances *str past the characters consumed.
tav_obj_t tav_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
// int(f): truncated towards zero. NaN raises ValueError, an infinity OverflowError.
tav_obj_t tav_obj_new_int_from_float(tav_float_t f);
// The unsigned number in buf[0..len), most significant byte first when big_endian.
tav_obj_t tav_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf);

// ---- Conversions ------------------------------------------------------------

// o (an integer of either size) as a machine integer; a large value outside
// -(2^31 - 1) .. 2^31 - 1 raises OverflowError. Other objects go through
// tav_obj_get_int.
tav_int_t tav_obj_int_get_checked(tav_const_obj_t o);
// The same for 0 .. 2^32 - 1 and for the 64-bit ranges.
tav_uint_t tav_obj_int_get_uint_checked(tav_const_obj_t o);
long long tav_obj_int_get_ll_checked(tav_const_obj_t o);
unsigned long long tav_obj_int_get_ull_checked(tav_const_obj_t o);
// o reduced modulo 2^32 with its sign applied (the number behind its hash).
tav_int_t tav_obj_int_get_truncated(tav_const_obj_t o);
// -1, 0 or 1.
int tav_obj_int_sign(tav_const_obj_t o);
// o as the nearest single-precision float.
tav_float_t tav_obj_int_as_float_impl(tav_const_obj_t o);
// The mpz behind integer o. A small integer is placed in temp, whose digits are
// temp_dig (MPZ_NUM_DIG_FOR_INT of them, usually on the caller's stack).
const mpz_t *tav_obj_int_get_mpz(tav_const_obj_t o, mpz_t *temp, mpz_dig_t *temp_dig);

// ---- Hashing ----------------------------------------------------------------

// The HASH operator's answer for integer o: a small integer keeps its value; a
// large one hashes to its value modulo 2^32, negated when negative, stored as a
// small integer (so the top bit is lost).
tav_obj_t tav_obj_int_hash(tav_const_obj_t o);
// The hash of the integer that the finite float f truncates to, computed without
// building it. An integral float and the equal integer hash alike through this.
tav_obj_t tav_obj_int_hash_of_float(tav_float_t f);

// ---- Methods of int ---------------------------------------------------------

// o.bit_length(): bits of the absolute value.
tav_obj_t tav_obj_int_bit_length(tav_const_obj_t o);
// o.to_bytes(len, ...) into buf[0..len): two's complement, most significant
// byte first when big_endian. A value outside the range of len bytes (signed or
// unsigned) raises OverflowError before buf is touched.
void tav_obj_int_to_bytes_impl(tav_const_obj_t o, size_t len, bool big_endian, bool is_signed,
                               byte *buf);

// ---- Slots of int -----------------------------------------------------------

void tav_obj_int_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t kind);
tav_obj_t tav_obj_int_unary_op(tav_unary_op_t op, tav_obj_t o_in);
// lhs is an integer of either size. Integer right operands (and booleans) are
// handled here; anything else goes to tav_obj_int_binary_op_extra_cases.
tav_obj_t tav_obj_int_binary_op(tav_binary_op_t op, tav_obj_t lhs_in, tav_obj_t rhs_in);
// An integer lhs with a right operand that is not an integer: floats, complex
// numbers, booleans, and sequence repetition; TAV_OBJ_NULL for anything else.
tav_obj_t tav_obj_int_binary_op_extra_cases(tav_binary_op_t op, tav_obj_t lhs_in, tav_obj_t rhs_in);
