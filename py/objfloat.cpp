// The core of floats: printing, truth, hashing and comparisons of the packed
// single-precision values.
#include <cmath>

#include "py/objint.h"
#include "py/runtime.h"
#include "py/tavprint.h"

static void float_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    char buf[32];
    tav_float_t f = tav_obj_float_get(o);
    tav_format_float(f, buf, sizeof(buf), 'g', 8, '\0');
    // A float always shows that it is one: 1.0 rather than 1.
    tav_print_str(print, buf);
    if (std::isfinite(f) && !__builtin_strchr(buf, '.') && !__builtin_strchr(buf, 'e')) {
        tav_print_str(print, kind == PRINT_JSON ? ".0" : ".0");
    }
}

// Equal numbers hash equal: an integral float hashes like the integer it
// equals, whatever its magnitude.
static tav_obj_t float_hash(tav_float_t f) {
    if (std::isfinite(f) && f == std::floor(f)) {
        if (f >= (tav_float_t)TAV_SMALL_INT_MIN && f <= (tav_float_t)TAV_SMALL_INT_MAX) {
            return TAV_OBJ_NEW_SMALL_INT((tav_int_t)f);
        }
        return tav_unary_op(TAV_UNARY_OP_HASH, tav_obj_new_int_from_float(f));
    }
    uint32_t bits = std::bit_cast<uint32_t>(f);
    return TAV_OBJ_NEW_SMALL_INT((tav_int_t)(bits >> 1));
}

static tav_obj_t float_unary_op(tav_unary_op_t op, tav_obj_t o) {
    tav_float_t f = tav_obj_float_get(o);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(f != 0.0f);
        case TAV_UNARY_OP_HASH:
            return float_hash(f);
        case TAV_UNARY_OP_POSITIVE:
            return o;
        case TAV_UNARY_OP_NEGATIVE:
            return tav_obj_new_float(-f);
        case TAV_UNARY_OP_ABS:
            return tav_obj_new_float(std::fabs(f));
        default:
            return TAV_OBJ_NULL;
    }
}

static tav_obj_t float_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_float_t a = tav_obj_float_get(lhs);
    tav_float_t b;
    if (!tav_obj_get_float_maybe(rhs, &b)) {
        return TAV_OBJ_NULL;
    }
    switch (op) {
        case TAV_BINARY_OP_EQUAL:
            return tav_obj_new_bool(a == b);
        case TAV_BINARY_OP_LESS:
            return tav_obj_new_bool(a < b);
        case TAV_BINARY_OP_MORE:
            return tav_obj_new_bool(a > b);
        case TAV_BINARY_OP_LESS_EQUAL:
            return tav_obj_new_bool(a <= b);
        case TAV_BINARY_OP_MORE_EQUAL:
            return tav_obj_new_bool(a >= b);
        default:
            return TAV_OBJ_NULL;
    }
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_float, TAV_QSTR_float,
                          TAV_TYPE_FLAG_EQ_IRREFLEXIVE | TAV_TYPE_FLAG_EQ_ANY_TYPE | TAV_TYPE_FLAG_JSON, print,
                          float_print, unary_op, float_unary_op, binary_op, float_binary_op);

TAV_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(tav_type_complex, TAV_QSTR_complex,
                                   TAV_TYPE_FLAG_EQ_IRREFLEXIVE | TAV_TYPE_FLAG_EQ_ANY_TYPE);
