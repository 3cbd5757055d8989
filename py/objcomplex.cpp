// The complex type: construction, printing, the parts and the operators, all in
// single precision.
//
// A complex number is an immutable record of two floats. Any other number
// meeting one is widened with tav_obj_get_complex_maybe (imaginary part 0), so
// the operators here always see two (real, imag) pairs.
#include "py/objcomplex.h"

#include <cmath>

#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/tavprint.h"

// Implements complex arithmetic on pairs of floats, giving a new record for each computed result.
// Construction and the operators first reduce their operands to real and imaginary parts. Binary
// operators take the left operand as bare parts and the right one as an object, fold in-place and
// reflected codes into the plain ones, convert the right operand, and then compute. Power has its
// own function working on four floats, which the operator code calls once the operands are in
// order.
tav_obj_t tav_obj_new_complex(tav_float_t real, tav_float_t imag) {
    tav_obj_complex_t *o = tav_obj_malloc(tav_obj_complex_t, &tav_type_complex);
    o->real = real;
    o->imag = imag;
    return TAV_OBJ_FROM_PTR(o);
}

void tav_obj_complex_get(tav_obj_t o, tav_float_t *real, tav_float_t *imag) {
    tav_assert(tav_obj_is_type(o, &tav_type_complex));
    const tav_obj_complex_t *c = (const tav_obj_complex_t *)TAV_OBJ_TO_PTR(o);
    *real = c->real;
    *imag = c->imag;
}

// ---- Construction and printing ------------------------------------------------

// One argument of complex(a, b): a complex gives both parts, anything else is a
// real number.
static void complex_arg_parts(tav_obj_t o, tav_float_t *real, tav_float_t *imag) {
    if (tav_obj_is_type(o, &tav_type_complex)) {
        tav_obj_complex_get(o, real, imag);
    } else {
        *real = tav_obj_get_float(o);
        *imag = 0.0f;
    }
}

// complex(), complex(text), complex(number), complex(a, b) = a + b·j.
static tav_obj_t complex_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    (void)type;
    tav_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return tav_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        tav_obj_t x = args[0];
        if (tav_obj_is_str(x)) {
            size_t len;
            const char *text = tav_obj_str_get_data(x, &len);
            return tav_parse_num_decimal(text, len, true, true, nullptr);
        }
        // Records never change after creation, so the argument itself can serve as the result.
        if (tav_obj_is_type(x, &tav_type_complex)) {
            return x;
        }
        tav_float_t real, imag;
        tav_obj_get_complex(x, &real, &imag);
        return tav_obj_new_complex(real, imag);
    }
    tav_float_t ar, ai, br, bi;
    // With a = ar + ai·j and b = br + bi·j, b·j is -bi + br·j. So complex(1+2j, 3+4j) is (1 - 4) +
    // (2 + 3)j = -3+5j.
    complex_arg_parts(args[0], &ar, &ai);
    complex_arg_parts(args[1], &br, &bi);
    return tav_obj_new_complex(ar - bi, ai + br);
}

// 2j when the real part is zero (of either sign), (1.5-2j) otherwise.
static void complex_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    (void)kind;
    const tav_obj_complex_t *c = (const tav_obj_complex_t *)TAV_OBJ_TO_PTR(o);
    // A NaN real part compares unequal to zero and so takes the parenthesised form.
    if (c->real == 0.0f) {
        tav_print_float(print, c->imag, 'g', 0, ' ', 0, TAV_FLOAT_REPR_PREC);
        tav_print_str(print, "j");
        return;
    }
    tav_print_str(print, "(");
    tav_print_float(print, c->real, 'g', 0, ' ', 0, TAV_FLOAT_REPR_PREC);
    // FMT_PLUS makes the sign of the imaginary part serve as the separator: without it 1.5 and 2
    // would run together instead of printing 1.5+2j.
    tav_print_float(print, c->imag, 'g', FMT_PLUS, ' ', 0, TAV_FLOAT_REPR_PREC);
    tav_print_str(print, "j)");
}

// .real and .imag, read-only.
static void complex_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    // Stores and deletes are left unhandled, which keeps both parts read-only.
    if (dest[0] != TAV_OBJ_NULL) {
        return;
    }
    const tav_obj_complex_t *c = (const tav_obj_complex_t *)TAV_OBJ_TO_PTR(self_in);
    if (attr == TAV_QSTR_real) {
        dest[0] = tav_obj_new_float(c->real);
    } else if (attr == TAV_QSTR_imag) {
        dest[0] = tav_obj_new_float(c->imag);
    }
}

// ---- Operators ------------------------------------------------------------------

static tav_obj_t complex_unary_op(tav_unary_op_t op, tav_obj_t o) {
    const tav_obj_complex_t *c = (const tav_obj_complex_t *)TAV_OBJ_TO_PTR(o);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            // One non-zero part is enough, so 0+1j is true; a NaN part also counts, since NaN
            // differs from 0.
            return tav_obj_new_bool(c->real != 0.0f || c->imag != 0.0f);
        case TAV_UNARY_OP_HASH:
            // Each part hashes as a float, so complex(x, 0) hashes like x and
            // like an integer equal to x.
            return TAV_OBJ_NEW_SMALL_INT(TAV_OBJ_SMALL_INT_VALUE(tav_obj_float_hash(c->real)) ^
                                         TAV_OBJ_SMALL_INT_VALUE(tav_obj_float_hash(c->imag)));
        case TAV_UNARY_OP_POSITIVE:
            // Immutable, so no copy is needed.
            return o;
        case TAV_UNARY_OP_NEGATIVE:
            return tav_obj_new_complex(-c->real, -c->imag);
        case TAV_UNARY_OP_ABS:
            return tav_obj_new_float(sqrtf(c->real * c->real + c->imag * c->imag));
        default:
            return TAV_OBJ_NULL;
    }
}

tav_obj_t tav_obj_complex_power(tav_float_t ar, tav_float_t ai, tav_float_t br, tav_float_t bi) {
    tav_float_t m = sqrtf(ar * ar + ai * ai);
    // A zero base must be handled before the logarithm below, which has no finite value at 0. The
    // accepted cases give 0 ** 0 = 1 and 0 ** 2 = 0.
    if (m == 0.0f) {
        if (bi == 0.0f && br >= 0.0f) {
            return tav_obj_new_complex(br == 0.0f ? 1.0f : 0.0f, ai);
        }
        tav_raise_msg(&tav_type_ZeroDivisionError, TAV_ERROR_TEXT("0.0 to a complex power"));
    }
    // With a = m·e^(theta·j), a ** b is e^(b·(ln + theta·j)). The real part of that exponent sets
    // the magnitude x and the imaginary part the angle y. For 1j ** 2: ln = 0, theta = pi/2, so x
    // = 1 and y = pi, giving -1 and an imaginary part that is zero only up to rounding.
    tav_float_t ln = logf(m);
    tav_float_t theta = atan2f(ai, ar);
    tav_float_t x = expf(br * ln - bi * theta);
    tav_float_t y = bi * ln + br * theta;
    return tav_obj_new_complex(x * cosf(y), x * sinf(y));
}

tav_obj_t tav_obj_complex_binary_op(tav_binary_op_t op, tav_float_t lhs_real, tav_float_t lhs_imag, tav_obj_t rhs) {
    bool reflected = false;
    // Both folds rely on the in-place and reflected codes being listed in the same order as the
    // plain ones, from OR to POWER. Reordering one group alone would select the wrong operator.
    if (op >= TAV_BINARY_OP_INPLACE_OR && op <= TAV_BINARY_OP_INPLACE_POWER) {
        op = (tav_binary_op_t)(op + (TAV_BINARY_OP_OR - TAV_BINARY_OP_INPLACE_OR));
    } else if (op >= TAV_BINARY_OP_REVERSE_OR && op <= TAV_BINARY_OP_REVERSE_POWER) {
        op = (tav_binary_op_t)(op - (TAV_BINARY_OP_REVERSE_OR - TAV_BINARY_OP_OR));
        reflected = true;
    }
    // Turns down operators that complex lacks before rhs is converted, so the second switch can
    // treat its default case as POWER. A new operator has to be added to both switches.
    switch (op) {
        case TAV_BINARY_OP_EQUAL:
        case TAV_BINARY_OP_ADD:
        case TAV_BINARY_OP_SUBTRACT:
        case TAV_BINARY_OP_MULTIPLY:
        case TAV_BINARY_OP_TRUE_DIVIDE:
        case TAV_BINARY_OP_FLOOR_DIVIDE:
        case TAV_BINARY_OP_POWER:
            break;
        default:
            return TAV_OBJ_NULL;
    }
    tav_float_t rhs_real, rhs_imag;
    if (!tav_obj_get_complex_maybe(rhs, &rhs_real, &rhs_imag)) {
        return TAV_OBJ_NULL;
    }
    // Order matters for subtraction, division and power. For 5 - (1+2j) the complex is passed as
    // lhs with the reflected code; the swap makes a = 5+0j and b = 1+2j, giving 4-2j.
    tav_float_t ar = reflected ? rhs_real : lhs_real;
    tav_float_t ai = reflected ? rhs_imag : lhs_imag;
    tav_float_t br = reflected ? lhs_real : rhs_real;
    tav_float_t bi = reflected ? lhs_imag : rhs_imag;
    switch (op) {
        case TAV_BINARY_OP_EQUAL:
            return tav_obj_new_bool(ar == br && ai == bi);
        case TAV_BINARY_OP_ADD:
            return tav_obj_new_complex(ar + br, ai + bi);
        case TAV_BINARY_OP_SUBTRACT:
            return tav_obj_new_complex(ar - br, ai - bi);
        case TAV_BINARY_OP_MULTIPLY:
            return tav_obj_new_complex(ar * br - ai * bi, ar * bi + ai * br);
        case TAV_BINARY_OP_TRUE_DIVIDE: {
            // Negative zero parts compare equal to 0 and raise as well.
            if (br == 0.0f && bi == 0.0f) {
                tav_raise_msg(&tav_type_ZeroDivisionError, TAV_ERROR_TEXT("complex divide by zero"));
            }
            // Purely real and purely imaginary divisors are divided directly. That avoids squaring
            // the part, which overflows single precision for a divisor such as 1e30.
            if (bi == 0.0f) {
                return tav_obj_new_complex(ar / br, ai / br);
            }
            if (br == 0.0f) {
                // Dividing by bi·j turns the parts round: (1+2j) / 2j is 2/2 and -1/2, that is
                // 1-0.5j.
                return tav_obj_new_complex(ai / bi, -ar / bi);
            }
            // Multiply by the reciprocal conj(b) / |b|^2.
            tav_float_t n = br * br + bi * bi;
            // For (1+2j) / (3+4j), n = 25, cr = 0.12 and ci = -0.16; the result is 0.12 + 0.32 =
            // 0.44 and -0.16 + 0.24 = 0.08.
            tav_float_t cr = br / n;
            tav_float_t ci = -bi / n;
            return tav_obj_new_complex(ar * cr - ai * ci, ar * ci + ai * cr);
        }
        case TAV_BINARY_OP_FLOOR_DIVIDE:
            // Raised for any numeric operand, zero included; an operand that is not a number has
            // already returned TAV_OBJ_NULL.
            tav_raise_TypeError(TAV_ERROR_TEXT("can't truncate-divide a complex number"));
        default:  // POWER
            return tav_obj_complex_power(ar, ai, br, bi);
    }
}

static tav_obj_t complex_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    // lhs is the complex object even for a reflected code, where it stands on the right of the
    // operator in the source.
    const tav_obj_complex_t *c = (const tav_obj_complex_t *)TAV_OBJ_TO_PTR(lhs);
    return tav_obj_complex_binary_op(op, c->real, c->imag, rhs);
}

// Equality compares the parts as floats, so a complex with a NaN part is not equal even to itself;
// identity alone must not be taken as proof of equality.
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_complex, TAV_QSTR_complex, TAV_TYPE_FLAG_EQ_IRREFLEXIVE | TAV_TYPE_FLAG_EQ_ANY_TYPE,
                          make_new, complex_make_new, print, complex_print, unary_op, complex_unary_op, binary_op,
                          complex_binary_op, attr, complex_attr);
