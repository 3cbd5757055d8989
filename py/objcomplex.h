// The complex type: a pair of single-precision floats in a small heap record.
#pragma once

#include "py/obj.h"

// Never changed after creation.
struct tav_obj_complex_t {
    tav_obj_base_t base;  // &tav_type_complex
    tav_float_t real;
    tav_float_t imag;
};
static_assert(sizeof(tav_obj_complex_t) == 12);

// A new complex number real + imag·j.
tav_obj_t tav_obj_new_complex(tav_float_t real, tav_float_t imag);

// The parts of o, whose type must be exactly complex (callers test it first).
void tav_obj_complex_get(tav_obj_t o, tav_float_t *real, tav_float_t *imag);

// The binary operator op on the complex lhs_real + lhs_imag·j and any right
// operand rhs (anything tav_obj_get_complex_maybe converts). TAV_OBJ_NULL when
// rhs is not a number or op is not a complex operator. In-place forms act as the
// plain ones; reflected forms (rhs op lhs) are answered too.
tav_obj_t tav_obj_complex_binary_op(tav_binary_op_t op, tav_float_t lhs_real, tav_float_t lhs_imag, tav_obj_t rhs);

// (ar + ai·j) ** (br + bi·j) by the polar form. A zero base takes only a real,
// non-negative exponent; any other raises ZeroDivisionError.
tav_obj_t tav_obj_complex_power(tav_float_t ar, tav_float_t ai, tav_float_t br, tav_float_t bi);
