// The float type: IEEE 754 single precision packed into the value word.
//
// A float costs no allocation: tav_obj_new_float / tav_obj_float_get (py/obj.h)
// pack and unpack it. All arithmetic here is single precision, with the
// platform's single-precision maths library for fmod, floor and pow.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objcomplex.h"

// Three readings of one float: the value, its fields and its raw bits.
union tav_float_union_t {
    tav_float_t f;
    struct {
        uint32_t frc : 23;  // fraction
        uint32_t exp : 8;   // biased exponent
        uint32_t sgn : 1;   // sign
    } p;
    uint32_t i;
};
static_assert(sizeof(tav_float_union_t) == 4);

// The binary operator op on the float lhs_val and any right operand rhs.
// TAV_OBJ_NULL when rhs is not a number (see tav_obj_get_float_maybe) or op is
// not a float operator. In-place forms act as the plain ones; reflected forms
// (rhs op lhs_val) are answered too.
tav_obj_t tav_obj_float_binary_op(tav_binary_op_t op, tav_float_t lhs_val, tav_obj_t rhs);

// Floor division with remainder: replaces *x by x // y and *y by x % y. y must
// not be zero. The remainder takes the sign of y, a zero remainder included.
void tav_obj_float_divmod(tav_float_t *x, tav_float_t *y);

// The hash of a float: equal to the hash of the integer it equals when it is
// integral, the truncated value otherwise; NaN hashes to 0.
tav_obj_t tav_obj_float_hash(tav_float_t f);

// A 64-bit unsigned count as float: float(high word) × 2^32 + float(low word),
// each step in single precision.
tav_float_t uint64_to_float(uint64_t u);
