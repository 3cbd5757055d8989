// Binary operators: identity and equality, exception matching, the small-integer
// fast paths, then the types' own operators with in-place and reflected fallbacks.
#include <cmath>

#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Floor division and modulo with the sign rules of Python.
static tav_int_t small_int_floor_divide(tav_int_t a, tav_int_t b) {
    // b must not be 0, which the caller checks first. C++ division truncates toward zero, so a
    // quotient that is inexact and negative comes out one too high: -7 / 2 gives -3, and the step
    // down makes it -4.
    tav_int_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q--;
    }
    return q;
}

static tav_int_t small_int_modulo(tav_int_t a, tav_int_t b) {
    // The C++ remainder takes the sign of a; adding b once moves it to the sign of b. -7 % 2 gives
    // -1, then 1, which agrees with the floored quotient: -4 * 2 + 1 is -7.
    tav_int_t m = a % b;
    if (m != 0 && ((m < 0) != (b < 0))) {
        m += b;
    }
    return m;
}

// Both operands small integers; NULL when the operator does not apply to them.
static tav_obj_t small_int_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_int_t a = TAV_OBJ_SMALL_INT_VALUE(lhs);
    tav_int_t b = TAV_OBJ_SMALL_INT_VALUE(rhs);
    // In-place operators become the plain ones by a constant offset, which relies on both enum
    // ranges listing the operators in the same order.
    if (op >= TAV_BINARY_OP_INPLACE_OR && op <= TAV_BINARY_OP_INPLACE_POWER) {
        op = (tav_binary_op_t)(op + (TAV_BINARY_OP_OR - TAV_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case TAV_BINARY_OP_LESS:
            return tav_obj_new_bool(a < b);
        case TAV_BINARY_OP_MORE:
            return tav_obj_new_bool(a > b);
        case TAV_BINARY_OP_LESS_EQUAL:
            return tav_obj_new_bool(a <= b);
        case TAV_BINARY_OP_MORE_EQUAL:
            return tav_obj_new_bool(a >= b);
        case TAV_BINARY_OP_OR:
            // OR, XOR and AND of two values in the small range stay in that range, so no boxing
            // check is needed here.
            return TAV_OBJ_NEW_SMALL_INT(a | b);
        case TAV_BINARY_OP_XOR:
            return TAV_OBJ_NEW_SMALL_INT(a ^ b);
        case TAV_BINARY_OP_AND:
            return TAV_OBJ_NEW_SMALL_INT(a & b);
        case TAV_BINARY_OP_LSHIFT:
            if (b < 0) {
                tav_raise_ValueError(TAV_ERROR_TEXT("negative shift count"));
            }
            // Shifts below 32 bits are exact in 64 bits; the result is boxed only
            // when it does not fit 31 bits (so -1 << 31 is -2147483648).
            if (b < 32) {
                // Multiplying by a power of two avoids left-shifting a negative value.
                return tav_obj_new_int_from_ll((long long)a * (1LL << b));
            }
            // Zero stays zero however large the count; any other value needs the general integer
            // operator.
            return a == 0 ? lhs : tav_obj_int_binary_op(op, lhs, rhs);
        case TAV_BINARY_OP_RSHIFT:
            if (b < 0) {
                tav_raise_ValueError(TAV_ERROR_TEXT("negative shift count"));
            }
            // The count is capped because a shift by the full width of the type or more is
            // undefined. By 31 a small value has already settled at 0 or -1, so -5 >> 100 is -1.
            return TAV_OBJ_NEW_SMALL_INT(a >> (b < 31 ? b : 31));
        case TAV_BINARY_OP_ADD:
            // One operand is widened before the arithmetic so that the sum cannot overflow:
            // 1073741823 + 1 is computed exactly and then boxed.
            return tav_obj_new_int_from_ll((long long)a + b);
        case TAV_BINARY_OP_SUBTRACT:
            return tav_obj_new_int_from_ll((long long)a - b);
        case TAV_BINARY_OP_MULTIPLY:
            return tav_obj_new_int_from_ll((long long)a * b);
        case TAV_BINARY_OP_FLOOR_DIVIDE:
        case TAV_BINARY_OP_MODULO:
        case TAV_BINARY_OP_DIVMOD:
        case TAV_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                tav_raise_ZeroDivisionError();
            }
            if (op == TAV_BINARY_OP_TRUE_DIVIDE) {
                return tav_obj_new_float((tav_float_t)a / (tav_float_t)b);
            }
            if (op == TAV_BINARY_OP_DIVMOD) {
                // Only the quotient may need boxing; the remainder is smaller in magnitude than b.
                // divmod(-7, 2) gives (-4, 1).
                tav_obj_t pair[2] = {tav_obj_new_int(small_int_floor_divide(a, b)),
                                     TAV_OBJ_NEW_SMALL_INT(small_int_modulo(a, b))};
                return tav_obj_new_tuple(2, pair);
            }
            // -1073741824 // -1 is the one quotient that leaves the small range.
            return op == TAV_BINARY_OP_MODULO ? TAV_OBJ_NEW_SMALL_INT(small_int_modulo(a, b))
                                              : tav_obj_new_int(small_int_floor_divide(a, b));
        case TAV_BINARY_OP_POWER: {
            if (b < 0) {
                // A fraction: the float power, which also refuses 0 ** -n.
                return tav_obj_float_binary_op(TAV_BINARY_OP_POWER, (tav_float_t)a, rhs);
            }
            // Power by repeated squaring over the bits of e. For 3 ** 5, result becomes 3, base
            // goes to 9 and 81, and the last bit gives 3 * 81 = 243. With e = 0 nothing is
            // multiplied and the result is 1, also for 0 ** 0.
            long long result = 1, base = a;
            tav_int_t e = b;
            for (;;) {
                if (e & 1) {
                    if (__builtin_mul_overflow(result, base, &result) || result > TAV_SMALL_INT_MAX ||
                        result < TAV_SMALL_INT_MIN) {
                        // The partial product is dropped and the general operator starts again
                        // from the untouched operands.
                        return tav_obj_int_binary_op(op, lhs, rhs);
                    }
                }
                e >>= 1;
                // Leaving before the next squaring keeps an unused square from forcing the slow
                // path: 40000 ** 1 would otherwise square to 1600000000, beyond the small range.
                if (e == 0) {
                    break;
                }
                if (__builtin_mul_overflow(base, base, &base) || base > TAV_SMALL_INT_MAX || base < -TAV_SMALL_INT_MAX) {
                    return tav_obj_int_binary_op(op, lhs, rhs);
                }
            }
            return TAV_OBJ_NEW_SMALL_INT((tav_int_t)result);
        }
        default:
            // NULL hands the decision back to tav_binary_op, which raises the TypeError.
            return TAV_OBJ_NULL;
    }
}

[[noreturn]] static void unsupported_types(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    // The name table is indexed only for operators below TAV_BINARY_OP_NUM_RUNTIME; others are
    // reported with qstr 0.
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                             (qstr)(op < TAV_BINARY_OP_NUM_RUNTIME ? tav_binary_op_method_name[op] : 0),
                             tav_obj_get_type_qstr(lhs), tav_obj_get_type_qstr(rhs));
}

// Cases are tried from the most specific to the most general, and each either returns, raises or
// falls through to the next. The order matters: equality, identity and exception matching are
// settled before the loop, so this function never passes them to a type's binary_op slot.
tav_obj_t tav_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    if (tav_obj_is_small_int(lhs) && tav_obj_is_small_int(rhs)) {
        // Two small integers are equal exactly when their words are (what
        // equality finds for them); the rest is their own operators, and an
        // exception match with an integer is unsupported like any other.
        if (op == TAV_BINARY_OP_EQUAL || op == TAV_BINARY_OP_IS) {
            return tav_obj_new_bool(lhs == rhs);
        }
        if (op == TAV_BINARY_OP_NOT_EQUAL) {
            return tav_obj_new_bool(lhs != rhs);
        }
        tav_obj_t r = small_int_binary_op(op, lhs, rhs);
        if (r == TAV_OBJ_NULL) {
            unsupported_types(op, lhs, rhs);
        }
        return r;
    }
    if (op == TAV_BINARY_OP_EQUAL || op == TAV_BINARY_OP_NOT_EQUAL) {
        return tav_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == TAV_BINARY_OP_IS) {
        return tav_obj_new_bool(lhs == rhs);
    }
    if (op == TAV_BINARY_OP_EXCEPTION_MATCH) {
        if (tav_obj_is_exception_type(rhs)) {
            return tav_obj_new_bool(tav_obj_exception_match(lhs, (const tav_obj_type_t *)TAV_OBJ_TO_PTR(rhs)));
        }
        if (tav_obj_is_type(rhs, &tav_type_tuple)) {
            size_t n;
            tav_obj_t *items;
            tav_obj_tuple_get(rhs, &n, &items);
            // Items are checked as they are reached, so a match returns before a later invalid
            // item is noticed. An empty tuple matches nothing.
            for (size_t i = 0; i < n; i++) {
                if (!tav_obj_is_exception_type(items[i])) {
                    unsupported_types(op, lhs, rhs);
                }
                if (tav_obj_exception_match(lhs, (const tav_obj_type_t *)TAV_OBJ_TO_PTR(items[i]))) {
                    return tav_const_true;
                }
            }
            return tav_const_false;
        }
        unsupported_types(op, lhs, rhs);
    }
    if (tav_obj_is_small_int(lhs)) {
        // A small integer meeting a float or complex number: the float or
        // complex operator on float(lhs).
        tav_float_t a = (tav_float_t)TAV_OBJ_SMALL_INT_VALUE(lhs);
        tav_obj_t r = TAV_OBJ_NULL;
        if (tav_obj_is_float(rhs)) {
            r = tav_obj_float_binary_op(op, a, rhs);
        } else if (tav_obj_is_type(rhs, &tav_type_complex)) {
            r = tav_obj_complex_binary_op(op, a, 0.0f, rhs);
        }
        // NULL here is not yet an error: the general loop below still gets its turn, as it does
        // for any other type of rhs.
        if (r != TAV_OBJ_NULL) {
            return r;
        }
    }

    // Membership is answered by the container, so the operands are swapped to put it on the left,
    // where the loop looks up the type.
    if (op == TAV_BINARY_OP_IN) {
        op = TAV_BINARY_OP_CONTAINS;
        tav_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    // At most three rounds. For a += b: the in-place operator on a, then plain add on a, then
    // reflected add on b. A slot returns NULL to decline. Operators outside these ranges, such as
    // comparisons and CONTAINS, get a single round.
    for (;;) {
        const tav_obj_type_t *type = tav_obj_get_type(lhs);
        if (TAV_TYPE_HAS_SLOT(type, binary_op)) {
            tav_obj_t r = TAV_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (r != TAV_OBJ_NULL) {
                return r;
            }
        }
        if (op >= TAV_BINARY_OP_INPLACE_OR && op <= TAV_BINARY_OP_INPLACE_POWER) {
            op = (tav_binary_op_t)(op + (TAV_BINARY_OP_OR - TAV_BINARY_OP_INPLACE_OR));
        } else if (op >= TAV_BINARY_OP_OR && op <= TAV_BINARY_OP_POWER) {
            // The swap makes the right operand's type the one asked next, with its own object as
            // lhs. The reflected operator lies in neither range tested here, so the round after it
            // ends the loop.
            op = (tav_binary_op_t)(op + (TAV_BINARY_OP_REVERSE_OR - TAV_BINARY_OP_OR));
            tav_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    // Undoes the reflection so that the error names the plain operator and the two types in the
    // order they were written.
    if (op >= TAV_BINARY_OP_REVERSE_OR && op <= TAV_BINARY_OP_REVERSE_POWER) {
        op = (tav_binary_op_t)(op - (TAV_BINARY_OP_REVERSE_OR - TAV_BINARY_OP_OR));
        tav_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    // Membership that no type answered is left to iteration, which the
    // execution layer provides (tav_getiter/tav_iternext).
    if (op == TAV_BINARY_OP_CONTAINS) {
        // The operands are still in container, item order here, as this call expects.
        return tav_contains_by_iteration(lhs, rhs);
    }
    unsupported_types(op, lhs, rhs);
}
