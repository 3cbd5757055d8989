// The float type: construction, printing and the operators, all in single
// precision.
//
// A float meeting an integer, a boolean or an object with __float__ converts
// that operand to float first (tav_obj_get_float_maybe), so comparisons with
// integers of any size are comparisons of single-precision values. A float
// meeting a complex number hands the operation to the complex operator.
#include "py/objfloat.h"

#include <cmath>

#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/tavprint.h"

// ---- Construction and printing ------------------------------------------------

// float(), float(text or buffer), float(number).
static tav_obj_t float_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    (void)type;
    tav_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return tav_obj_new_float(0.0f);
    }
    tav_obj_t x = args[0];
    // Text: str and bytes directly (an interned str has no record to take a
    // buffer of), any other readable buffer through the buffer protocol.
    if (tav_obj_is_str_or_bytes(x)) {
        size_t len;
        const char *text = tav_obj_str_get_data(x, &len);
        return tav_parse_num_decimal(text, len, false, false, nullptr);
    }
    tav_buffer_info_t info;
    if (tav_get_buffer(x, &info, TAV_BUFFER_READ)) {
        return tav_parse_num_decimal((const char *)info.buf, info.len, false, false, nullptr);
    }
    if (tav_obj_is_float(x)) {
        return x;
    }
    return tav_obj_new_float(tav_obj_get_float(x));
}

// The shortest text that reads back, always showing that it is a float (1.0).
static void float_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    (void)kind;
    tav_print_float(print, tav_obj_float_get(o), 'g', FMT_FORCE_POINT, ' ', 0, TAV_FLOAT_REPR_PREC);
}

// ---- Unary operators ------------------------------------------------------------

tav_obj_t tav_obj_float_hash(tav_float_t f) {
    if (std::isnan(f)) {
        return TAV_OBJ_NEW_SMALL_INT(0);
    }
    if (std::isinf(f)) {
        return TAV_OBJ_NEW_SMALL_INT(f > 0 ? INT32_MAX : INT32_MIN);
    }
    // Below 2^31 this is the value truncated towards zero. Above, every float is
    // an integer, and it hashes as that integer does (its value modulo 2^32), so
    // that {2**40: v}[2.0**40] finds the entry.
    return tav_obj_int_hash_of_float(f);
}

static tav_obj_t float_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_float_union_t u = {.f = tav_obj_float_get(o)};
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(u.f != 0.0f);
        case TAV_UNARY_OP_HASH:
            return tav_obj_float_hash(u.f);
        case TAV_UNARY_OP_POSITIVE:
            return o;
        case TAV_UNARY_OP_NEGATIVE:
            return tav_obj_new_float(-u.f);
        case TAV_UNARY_OP_ABS:
            // The sign bit decides, so abs(-0.0) is 0.0.
            return u.p.sgn ? tav_obj_new_float(-u.f) : o;
        default:
            return TAV_OBJ_NULL;
    }
}

// ---- Binary operators -----------------------------------------------------------

void tav_obj_float_divmod(tav_float_t *x, tav_float_t *y) {
    tav_float_t a = *x;
    tav_float_t b = *y;
    tav_float_t mod = fmodf(a, b);
    tav_float_t div = (a - mod) / b;
    if (mod == 0.0f) {
        mod = copysignf(0.0f, b);
    } else if ((mod < 0.0f) != (b < 0.0f)) {
        mod += b;
        div -= 1.0f;
    }
    tav_float_t q;
    if (div != 0.0f) {
        // div is an integer up to rounding error: snap it to the nearest one.
        q = floorf(div);
        if (div - q > 0.5f) {
            q += 1.0f;
        }
    } else {
        q = copysignf(0.0f, a / b);
    }
    *x = q;
    *y = mod;
}

tav_float_t uint64_to_float(uint64_t u) {
    return (tav_float_t)(uint32_t)(u >> 32) * 4294967296.0f + (tav_float_t)(uint32_t)u;
}

// Whether op (after normalisation) is answered by floats.
static bool is_float_op(tav_binary_op_t op) {
    switch (op) {
        case TAV_BINARY_OP_LESS:
        case TAV_BINARY_OP_MORE:
        case TAV_BINARY_OP_EQUAL:
        case TAV_BINARY_OP_LESS_EQUAL:
        case TAV_BINARY_OP_MORE_EQUAL:
        case TAV_BINARY_OP_ADD:
        case TAV_BINARY_OP_SUBTRACT:
        case TAV_BINARY_OP_MULTIPLY:
        case TAV_BINARY_OP_TRUE_DIVIDE:
        case TAV_BINARY_OP_FLOOR_DIVIDE:
        case TAV_BINARY_OP_MODULO:
        case TAV_BINARY_OP_POWER:
        case TAV_BINARY_OP_DIVMOD:
            return true;
        default:
            return false;
    }
}

static tav_obj_t float_power(tav_float_t a, tav_float_t b) {
    if (a == 0.0f && b < 0.0f && std::isfinite(b)) {
        tav_raise_ZeroDivisionError();
    }
    if (a < 0.0f && !std::isnan(b) && floorf(b) != b) {
        // A negative base with a fractional exponent has a complex result.
        return tav_obj_complex_power(a, 0.0f, b, 0.0f);
    }
    return tav_obj_new_float(powf(a, b));
}

tav_obj_t tav_obj_float_binary_op(tav_binary_op_t op, tav_float_t lhs_val, tav_obj_t rhs) {
    bool reflected = false;
    if (op >= TAV_BINARY_OP_INPLACE_OR && op <= TAV_BINARY_OP_INPLACE_POWER) {
        op = (tav_binary_op_t)(op + (TAV_BINARY_OP_OR - TAV_BINARY_OP_INPLACE_OR));
    } else if (op >= TAV_BINARY_OP_REVERSE_OR && op <= TAV_BINARY_OP_REVERSE_POWER) {
        op = (tav_binary_op_t)(op - (TAV_BINARY_OP_REVERSE_OR - TAV_BINARY_OP_OR));
        reflected = true;
    }
    if (!is_float_op(op)) {
        return TAV_OBJ_NULL;
    }
    tav_float_t rhs_val;
    if (!tav_obj_get_float_maybe(rhs, &rhs_val)) {
        return TAV_OBJ_NULL;
    }
    tav_float_t a = reflected ? rhs_val : lhs_val;
    tav_float_t b = reflected ? lhs_val : rhs_val;
    switch (op) {
        case TAV_BINARY_OP_LESS:
            return tav_obj_new_bool(a < b);
        case TAV_BINARY_OP_MORE:
            return tav_obj_new_bool(a > b);
        case TAV_BINARY_OP_EQUAL:
            return tav_obj_new_bool(a == b);
        case TAV_BINARY_OP_LESS_EQUAL:
            return tav_obj_new_bool(a <= b);
        case TAV_BINARY_OP_MORE_EQUAL:
            return tav_obj_new_bool(a >= b);
        case TAV_BINARY_OP_ADD:
            return tav_obj_new_float(a + b);
        case TAV_BINARY_OP_SUBTRACT:
            return tav_obj_new_float(a - b);
        case TAV_BINARY_OP_MULTIPLY:
            return tav_obj_new_float(a * b);
        case TAV_BINARY_OP_POWER:
            return float_power(a, b);
        default:
            break;
    }
    // The divisions.
    if (b == 0.0f) {
        tav_raise_ZeroDivisionError();
    }
    switch (op) {
        case TAV_BINARY_OP_TRUE_DIVIDE:
            return tav_obj_new_float(a / b);
        case TAV_BINARY_OP_MODULO: {
            tav_float_t r = fmodf(a, b);
            if (r == 0.0f) {
                r = copysignf(0.0f, b);
            } else if ((r < 0.0f) != (b < 0.0f)) {
                r += b;
            }
            return tav_obj_new_float(r);
        }
        case TAV_BINARY_OP_FLOOR_DIVIDE:
            tav_obj_float_divmod(&a, &b);
            return tav_obj_new_float(a);
        default: {  // DIVMOD
            tav_obj_float_divmod(&a, &b);
            tav_obj_t items[2] = {tav_obj_new_float(a), tav_obj_new_float(b)};
            return tav_obj_new_tuple(2, items);
        }
    }
}

static tav_obj_t float_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_float_t a = tav_obj_float_get(lhs);
    if (tav_obj_is_type(rhs, &tav_type_complex)) {
        return tav_obj_complex_binary_op(op, a, 0.0f, rhs);
    }
    return tav_obj_float_binary_op(op, a, rhs);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_float, TAV_QSTR_float,
                          TAV_TYPE_FLAG_EQ_IRREFLEXIVE | TAV_TYPE_FLAG_EQ_ANY_TYPE | TAV_TYPE_FLAG_JSON, make_new,
                          float_make_new, print, float_print, unary_op, float_unary_op, binary_op, float_binary_op);
