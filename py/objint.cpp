// The int type: construction, conversions, hashing, printing and the operators
// for integers of either size.
//
// Operands are brought to mpz form (a small integer in a 2-digit array on the
// stack), the mpz routine computes into a fresh number, and the result goes
// back through tav_obj_int_from_mpz, which returns a small integer whenever the
// value fits. The runtime handles small-with-small operands itself and comes
// here when one side is large or a small result would overflow.
#include "py/objint.h"

#include <bit>
#include <cstring>

#include "py/argcheck.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"


// An integer operand in mpz form, with room for a small integer's digits.
struct int_operand_t {
    // Backs a small operand: its mpz header lives here and its digits in dig. A large operand
    // leaves both untouched.
    mpz_t temp;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    // Points either at temp in this same struct or into the heap integer, so a copied struct would
    // still point at the digits of the first one. Keep the struct in place, and the object alive,
    // for as long as z is used.
    const mpz_t *z;
};

static void operand_init(int_operand_t *op, tav_const_obj_t o) {
    op->z = tav_obj_int_get_mpz(o, &op->temp, op->dig);
}

// The result is borrowed: it points at the caller's temp for a small integer and at the object's
// own number for a large one. It must not be changed or freed, since integers are immutable and
// may be shared.
const mpz_t *tav_obj_int_get_mpz(tav_const_obj_t o, mpz_t *temp, mpz_dig_t *temp_dig) {
    if (tav_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(temp, temp_dig, MPZ_NUM_DIG_FOR_INT, TAV_OBJ_SMALL_INT_VALUE(o));
        return temp;
    }
    // Other kinds of object have to be filtered out or converted by the caller, because the cast
    // below trusts the type.
    tav_assert(tav_obj_is_large_int(o));
    return &((const tav_obj_int_t *)o)->mpz;
}

[[noreturn]] static void raise_overflow_machine_word() {
    tav_raise_msg(&tav_type_OverflowError,
                  TAV_ERROR_TEXT("overflow converting long int to machine word"));
}

[[noreturn]] static void raise_zero_division() {
    tav_raise_msg(&tav_type_ZeroDivisionError, TAV_ERROR_TEXT("division by zero"));
}

// ---- Construction -----------------------------------------------------------

tav_obj_t tav_obj_int_from_mpz(mpz_t *z) {
    // This call consumes z. Its storage is freed when the value fits a small integer, and
    // otherwise moves into the new object. Storage in a fixed digit array is copied and stays with
    // its owner.
    tav_int_t v;
    // Trying the small form first keeps the rule that a large object holds only values that do not
    // fit. tav_obj_int_sign relies on it to rule out a large zero.
    if (mpz_fits_small_int(z, &v)) {
        mpz_deinit(z);
        return TAV_OBJ_NEW_SMALL_INT(v);
    }
    tav_obj_int_t *o = tav_obj_malloc(tav_obj_int_t, &tav_type_int);
    // Fixed digits sit in an array that belongs to someone else, possibly on a stack frame about
    // to end, so the object needs digits of its own.
    if (z->fixed_dig) {
        mpz_init_zero(&o->mpz);
        mpz_set(&o->mpz, z);
        return TAV_OBJ_FROM_PTR(o);
    }
    // Working storage is often sized for the worst case; give back what the
    // value does not use.
    if (z->alloc > z->len + 4) {
        // Slack of up to four digits is kept: with len 5, an alloc of 9 stays as it is, while an
        // alloc of 20 shrinks to 5.
        z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, z->len);
        z->alloc = z->len;
    }
    // Copying the struct hands the digit pointer to the object. Resetting z afterwards leaves the
    // digits with a single owner, so a later release of z cannot free them.
    o->mpz = *z;
    mpz_init_zero(z);
    return TAV_OBJ_FROM_PTR(o);
}

tav_obj_t tav_obj_new_int(tav_int_t value) {
    if (tav_small_int_fits(value)) {
        return TAV_OBJ_NEW_SMALL_INT(value);
    }
    mpz_t z;
    mpz_init_from_int(&z, value);
    return tav_obj_int_from_mpz(&z);
}

tav_obj_t tav_obj_new_int_from_uint(tav_uint_t value) {
    // The comparison is unsigned, so a value with its top bit set counts as large and not as
    // negative. Such values then go through the unsigned initialiser, which keeps them positive.
    if (value <= (tav_uint_t)TAV_SMALL_INT_MAX) {
        return TAV_OBJ_NEW_SMALL_INT(value);
    }
    mpz_t z;
    mpz_init_from_ull(&z, value);
    return tav_obj_int_from_mpz(&z);
}

tav_obj_t tav_obj_new_int_from_ll(long long value) {
    mpz_t z;
    mpz_init_from_ll(&z, value);
    return tav_obj_int_from_mpz(&z);
}

tav_obj_t tav_obj_new_int_from_ull(unsigned long long value) {
    mpz_t z;
    mpz_init_from_ull(&z, value);
    return tav_obj_int_from_mpz(&z);
}

tav_obj_t tav_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    mpz_t z;
    mpz_init_zero(&z);
    // The count returned here moves the caller's pointer past the characters used, so the caller
    // can see where the number ended.
    size_t n = mpz_set_from_str(&z, *str, len, neg, base);
    *str += n;
    return tav_obj_int_from_mpz(&z);
}

tav_obj_t tav_obj_new_int_from_float(tav_float_t f) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    // An exponent field of all ones marks the values that are not finite: a non-zero fraction
    // means NaN, a zero one infinity. They must be caught before the casts below, which have no
    // meaning for them.
    if ((bits & 0x7f800000u) == 0x7f800000u) {
        if ((bits & 0x007fffffu) != 0) {
            tav_raise_msg_varg(&tav_type_ValueError, TAV_ERROR_TEXT("can't convert %s to int"),
                               "NaN");
        }
        tav_raise_OverflowError_varg(TAV_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // The bounds are -2^30 and 2^30, both exact as floats. The upper one is excluded because 2^30
    // is one more than the largest small integer. The cast drops the fraction towards zero, so
    // -2.7 gives -2.
    if (f >= -1073741824.0f && f < 1073741824.0f) {
        return TAV_OBJ_NEW_SMALL_INT((tav_int_t)f);
    }
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_float(&z, f);
    return tav_obj_int_from_mpz(&z);
}

tav_obj_t tav_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    // Most significant byte first into a machine word while the value is sure
    // to stay a small integer; past that, the whole buffer as a large number.
    tav_uint_t value = 0;
    // Both byte orders are read from the most significant end: little-endian data is indexed from
    // its last byte back. The big-endian bytes 01 02 give 1, then 1 * 256 + 2 = 258. An empty
    // buffer gives 0.
    for (size_t k = 0; k < len; k++) {
        // The test comes before the shift: a value of at most MAX >> 8 stays within MAX after
        // eight more bits are added. Leading zero bytes keep the value at 0, so a long buffer
        // holding a small number stays on this path.
        if (value > ((tav_uint_t)TAV_SMALL_INT_MAX >> 8)) {
            mpz_t z;
            mpz_init_zero(&z);
            // The conversion restarts from the complete buffer, and the partial word built so far
            // is dropped.
            mpz_set_from_bytes(&z, big_endian, len, buf);
            return tav_obj_int_from_mpz(&z);
        }
        value = (value << 8) | (big_endian ? buf[k] : buf[len - 1 - k]);
    }
    return TAV_OBJ_NEW_SMALL_INT(value);
}

// ---- Conversions ------------------------------------------------------------

tav_int_t tav_obj_int_get_checked(tav_const_obj_t o) {
    if (tav_obj_is_small_int(o)) {
        return TAV_OBJ_SMALL_INT_VALUE(o);
    }
    // Anything that is not an integer object is left to tav_obj_get_int, which either converts it
    // or raises.
    if (!tav_obj_is_large_int(o)) {
        return tav_obj_get_int(o);
    }
    tav_int_t v;
    if (!mpz_as_int_checked(&((const tav_obj_int_t *)o)->mpz, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

tav_uint_t tav_obj_int_get_uint_checked(tav_const_obj_t o) {
    if (!tav_obj_is_int(o)) {
        // Turning the operand into an integer object first lets the single range check below serve
        // converted values too.
        o = tav_obj_new_int(tav_obj_get_int(o));
    }
    int_operand_t a;
    operand_init(&a, o);
    tav_uint_t v;
    if (!mpz_as_uint_checked(a.z, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

long long tav_obj_int_get_ll_checked(tav_const_obj_t o) {
    if (!tav_obj_is_int(o)) {
        // No range check is needed on this path, since widening a machine integer to long long
        // keeps its value.
        return tav_obj_get_int(o);
    }
    int_operand_t a;
    operand_init(&a, o);
    long long v;
    if (!mpz_as_ll_checked(a.z, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

unsigned long long tav_obj_int_get_ull_checked(tav_const_obj_t o) {
    if (!tav_obj_is_int(o)) {
        o = tav_obj_new_int(tav_obj_get_int(o));
    }
    int_operand_t a;
    operand_init(&a, o);
    unsigned long long v;
    if (!mpz_as_ull_checked(a.z, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

tav_int_t tav_obj_int_get_truncated(tav_const_obj_t o) {
    if (tav_obj_is_small_int(o)) {
        return TAV_OBJ_SMALL_INT_VALUE(o);
    }
    if (!tav_obj_is_large_int(o)) {
        return tav_obj_get_int(o);
    }
    // A large value is reduced to a machine word here, where tav_obj_int_get_checked would raise
    // OverflowError.
    return mpz_hash(&((const tav_obj_int_t *)o)->mpz);
}

int tav_obj_int_sign(tav_const_obj_t o) {
    if (tav_obj_is_small_int(o)) {
        tav_int_t v = TAV_OBJ_SMALL_INT_VALUE(o);
        return (v > 0) - (v < 0);
    }
    // Zero needs no case here, because it is always stored as a small integer.
    return mpz_is_neg(&((const tav_obj_int_t *)o)->mpz) ? -1 : 1;
}

tav_float_t tav_obj_int_as_float_impl(tav_const_obj_t o) {
    if (tav_obj_is_small_int(o)) {
        return (tav_float_t)TAV_OBJ_SMALL_INT_VALUE(o);
    }
    return mpz_as_float(&((const tav_obj_int_t *)o)->mpz);
}

// ---- Hashing ----------------------------------------------------------------

tav_obj_t tav_obj_int_hash(tav_const_obj_t o) {
    if (tav_obj_is_small_int(o)) {
        return (tav_obj_t)o;
    }
    // The reduction has to match the one in tav_obj_int_hash_of_float, so that an integer and a
    // float of equal value find the same dictionary entry.
    return TAV_OBJ_NEW_SMALL_INT(mpz_hash(&((const tav_obj_int_t *)o)->mpz));
}

tav_obj_t tav_obj_int_hash_of_float(tav_float_t f) {
    // Whole floats hash like the equal integer, so 1.0 gives 1. The fraction is dropped, and 2.5
    // shares the hash of 2, which is only a collision. NaN fails both comparisons and takes the
    // path below.
    if (f > -1073741824.0f && f < 1073741824.0f) {
        return TAV_OBJ_NEW_SMALL_INT((tav_int_t)f);
    }
    // |f| >= 2^30: f = mant * 2^shift with shift >= 7, an integer. Its value
    // modulo 2^32 is the mantissa shifted, or 0 once the shift reaches 32.
    uint32_t bits = std::bit_cast<uint32_t>(f);
    // The 150 is the exponent bias of 127 plus the 23 fraction bits, which makes the mantissa a
    // whole number. For 2^30 the field is 157, so the shift is 7 and 0x800000 << 7 gives 2^30
    // again.
    int shift = (int)((bits >> 23) & 0xff) - 150;
    // The leading 1 bit of a normal float is implied and not stored, so it is put back here.
    uint32_t mant = (bits & 0x7fffffu) | 0x800000u;
    // The test for 32 also keeps the shift defined: the exponent can ask for more than 100 places,
    // beyond the width of the 64-bit operand. Infinities and NaNs come out with a shift of 105 and
    // hash to 0.
    tav_uint_t h = shift >= 32 ? 0 : (tav_uint_t)((uint64_t)mant << shift);
    if (bits >> 31) {
        // Negating as unsigned wraps modulo 2^32, which matches the two's complement form of the
        // negative value.
        h = 0u - h;
    }
    return TAV_OBJ_NEW_SMALL_INT((tav_int_t)h);
}

// ---- Methods ----------------------------------------------------------------

tav_obj_t tav_obj_int_bit_length(tav_const_obj_t o) {
    int_operand_t a;
    operand_init(&a, o);
    return tav_obj_new_int_from_uint((tav_uint_t)mpz_bit_length(a.z));
}

void tav_obj_int_to_bytes_impl(tav_const_obj_t o, size_t len, bool big_endian, bool is_signed,
                               byte *buf) {
    int_operand_t a;
    operand_init(&a, o);
    const mpz_t *z = a.z;
    // Zero skips the size check, so it is accepted even with a length of 0.
    if (!mpz_is_zero(z)) {
        // Bits needed: |v| for unsigned, plus a sign bit for signed, where a
        // negative v needs only the bits of |v| - 1 (so -128 fits one byte).
        size_t bits = mpz_bit_length(z);
        bool fits;
        if (!is_signed) {
            // A negative value has no unsigned form, whatever the length.
            fits = !mpz_is_neg(z);
        } else {
            // Traced for -128: the magnitude has 8 bits and is a power of two, so 7 remain, and
            // the sign bit makes 8, one byte. For -129 there is no reduction, so 8 + 1 = 9 bits
            // take two bytes, as they do for +128.
            if (mpz_is_neg(z)) {
                // |v| - 1 is one bit shorter exactly when |v| is a power of two.
                bool pow2 = std::has_single_bit((unsigned int)z->dig[z->len - 1]);
                // A single bit in the top digit is not enough: each lower digit must be zero as
                // well. The loop stops at the first one that is not.
                for (size_t i = 0; pow2 && i + 1 < z->len; i++) {
                    pow2 = z->dig[i] == 0;
                }
                bits -= pow2;
            }
            bits += 1;
            fits = true;
        }
        // The bit count is rounded up to whole bytes, so 9 bits need (9 + 7) / 8 = 2. The error is
        // raised before anything is written to buf.
        if (!fits || (bits + 7) / 8 > len) {
            tav_raise_OverflowError_varg(TAV_ERROR_TEXT("value must fit in %d byte(s)"), (int)len);
        }
    }
    mpz_as_bytes(z, big_endian, len, buf);
}

// ---- Printing ---------------------------------------------------------------

void tav_obj_int_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t kind) {
    (void)kind;  // decimal text in every kind, JSON included
    int_operand_t a;
    operand_init(&a, self_in);
    char stack_buf[48];
    size_t size = mpz_as_str_size(a.z, 10, nullptr, 0);
    // Short numbers are formatted on the stack without touching the heap, and only longer ones
    // allocate.
    char *buf = size <= sizeof(stack_buf) ? stack_buf : m_new(char, size);
    size_t len = mpz_as_str_inpl(a.z, 10, nullptr, 'a', 0, buf);
    print->print_strn(print->data, buf, len);
    if (buf != stack_buf) {
        // The size given back must be the allocated one, not the printed length in len.
        m_del(char, buf, size);
    }
}

// ---- Operators --------------------------------------------------------------

tav_obj_t tav_obj_int_unary_op(tav_unary_op_t op, tav_obj_t o_in) {
    int_operand_t a;
    operand_init(&a, o_in);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(!mpz_is_zero(a.z));
        case TAV_UNARY_OP_HASH:
            return tav_obj_int_hash(o_in);
        case TAV_UNARY_OP_POSITIVE:
        case TAV_UNARY_OP_INT_MAYBE:
            // The same object can be returned because integers are immutable. int_make_new uses
            // INT_MAYBE to ask a value for its integer form.
            return o_in;
        case TAV_UNARY_OP_ABS:
            // A negative value falls through to the negation, which gives its absolute value.
            if (!mpz_is_neg(a.z)) {
                return o_in;
            }
            [[fallthrough]];
        case TAV_UNARY_OP_NEGATIVE: {
            mpz_t res;
            mpz_init_zero(&res);
            mpz_neg_inpl(&res, a.z);
            return tav_obj_int_from_mpz(&res);
        }
        case TAV_UNARY_OP_INVERT: {
            mpz_t res;
            mpz_init_zero(&res);
            mpz_not_inpl(&res, a.z);
            return tav_obj_int_from_mpz(&res);
        }
        default:
            return TAV_OBJ_NULL;
    }
}

tav_obj_t tav_obj_int_binary_op_extra_cases(tav_binary_op_t op, tav_obj_t lhs_in,
                                            tav_obj_t rhs_in) {
    // The boolean becomes 0 or 1 and the operator starts again. The right operand is then an
    // integer, so the call cannot come back here a second time.
    if (tav_obj_is_bool(rhs_in)) {
        return tav_obj_int_binary_op(op, lhs_in, TAV_OBJ_NEW_SMALL_INT(rhs_in == tav_const_true));
    }
    // This test depends on the order of the operator enum: everything from REVERSE_OR upwards is
    // turned away.
    if (op >= TAV_BINARY_OP_REVERSE_OR || op == TAV_BINARY_OP_CONTAINS || !tav_obj_is_int(lhs_in)) {
        // The reflected forms only meet integers on the right; other operand
        // kinds answer these operators from their own side.
        return TAV_OBJ_NULL;
    }
    // The integer is converted to a float first, so a magnitude above 2^24 may be rounded before
    // the operation.
    if (tav_obj_is_float(rhs_in)) {
        return tav_obj_float_binary_op(op, tav_obj_int_as_float_impl(lhs_in), rhs_in);
    }
    if (tav_obj_is_type(rhs_in, &tav_type_complex)) {
        return tav_obj_complex_binary_op(op, tav_obj_int_as_float_impl(lhs_in), 0, rhs_in);
    }
    // Repetition is written once, on the sequence's side, so the operands are swapped: 3 * "ab" is
    // computed as "ab" * 3. The in-place form becomes the plain one, since the left operand is an
    // immutable integer.
    if ((op == TAV_BINARY_OP_MULTIPLY || op == TAV_BINARY_OP_INPLACE_MULTIPLY) &&
        (tav_obj_is_str_or_bytes(rhs_in) || tav_obj_is_type(rhs_in, &tav_type_tuple) ||
         tav_obj_is_type(rhs_in, &tav_type_list))) {
        // n * sequence is the sequence's repetition.
        return tav_binary_op(TAV_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
    }
    return TAV_OBJ_NULL;
}

// The shift count of a shift operator: a non-negative machine integer.
static size_t shift_count(tav_obj_t rhs_in) {
    // A count too large for a machine integer already raises OverflowError in this call, before
    // the sign is looked at.
    tav_int_t n = tav_obj_int_get_checked(rhs_in);
    if (n < 0) {
        tav_raise_ValueError(TAV_ERROR_TEXT("negative shift count"));
    }
    return (size_t)n;
}

// The value of an integer of up to three digits (under 2^48 in magnitude), the
// range in which sums, differences and quotients of two of them cannot
// overflow 64 bits; false for longer ones.
static bool int_as_medium(tav_obj_t o, long long *v) {
    if (tav_obj_is_small_int(o)) {
        *v = TAV_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    const mpz_t *z = &((const tav_obj_int_t *)TAV_OBJ_TO_PTR(o))->mpz;
    if (z->len > 3) {
        return false;
    }
    long long m = 0;
    // Digits are stored least significant first, so the loop runs down from the top one. The
    // digits {5, 1} give 1, then (1 << 16) | 5 = 65541. The sign is kept apart from the digits and
    // applied last.
    for (size_t i = z->len; i-- > 0;) {
        m = (m << MPZ_DIG_SIZE) | z->dig[i];
    }
    *v = z->neg ? -m : m;
    return true;
}

// The operators on two integers below 2^48 that 64-bit arithmetic computes
// exactly (in two's complement for the bitwise ones, which is what Python's
// infinite-precision rules give for them); NULL for the rest and for results
// that overflow, which the digit arithmetic computes.
static tav_obj_t medium_int_binary_op(tav_binary_op_t op, long long a, long long b) {
    long long r;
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
        case TAV_BINARY_OP_OR:
            return tav_obj_new_int_from_ll(a | b);
        case TAV_BINARY_OP_XOR:
            return tav_obj_new_int_from_ll(a ^ b);
        case TAV_BINARY_OP_AND:
            return tav_obj_new_int_from_ll(a & b);
        case TAV_BINARY_OP_ADD:
            return tav_obj_new_int_from_ll(a + b);
        case TAV_BINARY_OP_SUBTRACT:
            return tav_obj_new_int_from_ll(a - b);
        case TAV_BINARY_OP_MULTIPLY:
            // Two values below 2^48 can have a product of up to 96 bits: 2^20 * 2^20 fits, 2^40 *
            // 2^40 does not. NULL then sends the caller on to the digit arithmetic.
            if (__builtin_mul_overflow(a, b, &r)) {
                return TAV_OBJ_NULL;
            }
            return tav_obj_new_int_from_ll(r);
        case TAV_BINARY_OP_FLOOR_DIVIDE:
        case TAV_BINARY_OP_MODULO: {
            // The test must come before the division, since dividing by zero is undefined in C++.
            if (b == 0) {
                raise_zero_division();
            }
            long long q = a / b;
            long long m = a % b;
            // C++ division rounds towards zero, while Python rounds down and gives the remainder
            // the sign of the divisor. For -7 and 2, q = -3 and m = -1 become -4 and 1. For 7 and
            // -2, -3 and 1 become -4 and -1. An exact division needs no correction.
            if (m != 0 && ((m < 0) != (b < 0))) {
                q -= 1;
                m += b;
            }
            return tav_obj_new_int_from_ll(op == TAV_BINARY_OP_MODULO ? m : q);
        }
        default:
            // Shifts, powers, divmod and true division end up here, and the caller computes them
            // on digits.
            return TAV_OBJ_NULL;
    }
}

tav_obj_t tav_obj_int_binary_op(tav_binary_op_t op, tav_obj_t lhs_in, tav_obj_t rhs_in) {
    if (!tav_obj_is_int(rhs_in)) {
        return tav_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }
    // Adding a constant offset works only while the in-place and plain operators are listed in the
    // same order in the enum. The reflected group below relies on the same rule.
    if (op >= TAV_BINARY_OP_INPLACE_OR && op <= TAV_BINARY_OP_INPLACE_POWER) {
        // Integers are immutable: in place is the plain operator.
        op = (tav_binary_op_t)(op + (TAV_BINARY_OP_OR - TAV_BINARY_OP_INPLACE_OR));
    } else if (op >= TAV_BINARY_OP_REVERSE_OR && op <= TAV_BINARY_OP_REVERSE_POWER) {
        // A reflected operator has its operands the wrong way round, so they are swapped along
        // with the change of operator: reflected subtract on 3 and 10 computes 10 - 3.
        op = (tav_binary_op_t)(op - (TAV_BINARY_OP_REVERSE_OR - TAV_BINARY_OP_OR));
        tav_obj_t t = lhs_in;
        lhs_in = rhs_in;
        rhs_in = t;
    }
    // A boolean on the left counts as 0 or 1, so True + 2 is computed as 1 + 2.
    if (tav_obj_is_bool(lhs_in)) {
        lhs_in = TAV_OBJ_NEW_SMALL_INT(lhs_in == tav_const_true);
    }
    if (!tav_obj_is_int(lhs_in)) {
        return TAV_OBJ_NULL;
    }

    long long a_val, b_val;
    if (int_as_medium(lhs_in, &a_val) && int_as_medium(rhs_in, &b_val)) {
        tav_obj_t r = medium_int_binary_op(op, a_val, b_val);
        // NULL here means only that the shortcut did not apply. The digit arithmetic below still
        // gets its turn.
        if (r != TAV_OBJ_NULL) {
            return r;
        }
    }

    int_operand_t a;
    int_operand_t b;
    operand_init(&a, lhs_in);
    operand_init(&b, rhs_in);
    const mpz_t *za = a.z;
    const mpz_t *zb = b.z;
    mpz_t res;
    // The cases that leave the switch with break have put their result here, and the shared exit
    // hands it to tav_obj_int_from_mpz. A case that returns by itself must not leave digits behind
    // in it.
    mpz_init_zero(&res);

    switch (op) {
        case TAV_BINARY_OP_LESS:
            return tav_obj_new_bool(mpz_cmp(za, zb) < 0);
        case TAV_BINARY_OP_MORE:
            return tav_obj_new_bool(mpz_cmp(za, zb) > 0);
        case TAV_BINARY_OP_EQUAL:
            return tav_obj_new_bool(mpz_cmp(za, zb) == 0);
        case TAV_BINARY_OP_LESS_EQUAL:
            return tav_obj_new_bool(mpz_cmp(za, zb) <= 0);
        case TAV_BINARY_OP_MORE_EQUAL:
            return tav_obj_new_bool(mpz_cmp(za, zb) >= 0);

        case TAV_BINARY_OP_OR:
            mpz_or_inpl(&res, za, zb);
            break;
        case TAV_BINARY_OP_XOR:
            mpz_xor_inpl(&res, za, zb);
            break;
        case TAV_BINARY_OP_AND:
            mpz_and_inpl(&res, za, zb);
            break;
        case TAV_BINARY_OP_LSHIFT:
            mpz_shl_inpl(&res, za, shift_count(rhs_in));
            break;
        case TAV_BINARY_OP_RSHIFT:
            mpz_shr_inpl(&res, za, shift_count(rhs_in));
            break;
        case TAV_BINARY_OP_ADD:
            mpz_add_inpl(&res, za, zb);
            break;
        case TAV_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(&res, za, zb);
            break;
        case TAV_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(&res, za, zb);
            break;

        case TAV_BINARY_OP_FLOOR_DIVIDE:
        case TAV_BINARY_OP_MODULO:
        case TAV_BINARY_OP_DIVMOD: {
            // One check covers all three operators, and it has to run before the division routine
            // is called.
            if (mpz_is_zero(zb)) {
                raise_zero_division();
            }
            if (op == TAV_BINARY_OP_FLOOR_DIVIDE) {
                // The null pointer stands for the half of the result that is not wanted.
                mpz_divmod_inpl(&res, nullptr, za, zb);
                break;
            }
            if (op == TAV_BINARY_OP_MODULO) {
                mpz_divmod_inpl(nullptr, &res, za, zb);
                break;
            }
            mpz_t rem;
            mpz_init_zero(&rem);
            mpz_divmod_inpl(&res, &rem, za, zb);
            tav_obj_t items[2];
            // Each number is consumed separately, so the quotient and the remainder may come out
            // in different sizes. The tuple order is quotient, then remainder.
            items[0] = tav_obj_int_from_mpz(&res);
            items[1] = tav_obj_int_from_mpz(&rem);
            return tav_obj_new_tuple(2, items);
        }
        case TAV_BINARY_OP_TRUE_DIVIDE:
            if (mpz_is_zero(zb)) {
                raise_zero_division();
            }
            return tav_obj_new_float(mpz_true_divide(za, zb));
        case TAV_BINARY_OP_POWER:
            if (mpz_is_neg(zb)) {
                // A negative exponent gives a fraction: float power.
                return tav_obj_float_binary_op(TAV_BINARY_OP_POWER, mpz_as_float(za),
                                               tav_obj_new_float(mpz_as_float(zb)));
            }
            mpz_pow_inpl(&res, za, zb);
            break;

        default:
            return TAV_OBJ_NULL;
    }
    // Even large operands can give a small result: 2**64 - 2**64 leaves here as the small integer
    // 0.
    return tav_obj_int_from_mpz(&res);
}

// ---- The type ------------------------------------------------------------------

// The bytes of str and bytes values (interned or not) and of objects with a
// readable buffer.
static bool get_bytes(tav_obj_t o, tav_buffer_info_t *info) {
    if (tav_obj_is_str_or_bytes(o)) {
        // The const is cast away only to fit the shared buffer struct. The data belongs to the
        // string object, so callers may read it but must not write to it.
        info->buf = const_cast<char *>(tav_obj_str_get_data(o, &info->len));
        return true;
    }
    return tav_get_buffer(o, info, TAV_BUFFER_READ);
}

// int(), int(x), int(text, base).
static tav_obj_t int_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw,
                              const tav_obj_t *args) {
    (void)type;
    tav_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return TAV_OBJ_NEW_SMALL_INT(0);
    }
    tav_obj_t x = args[0];
    if (n_args == 1) {
        // Integers, booleans and objects with __int__ answer for themselves.
        tav_obj_t i = tav_unary_op(TAV_UNARY_OP_INT_MAYBE, x);
        // NULL means the value has no integer form of its own, and the text and float readings are
        // tried next.
        if (i != TAV_OBJ_NULL) {
            return i;
        }
        // Text in base 10: str, bytes or anything else with a readable buffer.
        tav_buffer_info_t info;
        if (get_bytes(x, &info)) {
            return tav_parse_num_integer((const char *)info.buf, info.len, 10, nullptr);
        }
        if (tav_obj_is_float(x)) {
            return tav_obj_new_int_from_float(tav_obj_float_get(x));
        }
        tav_raise_TypeError_int_conversion(x);
    }
    // A base makes sense only for text, so int(5, 10) raises TypeError, as does any buffer that is
    // not str or bytes.
    if (!tav_obj_is_str_or_bytes(x)) {
        tav_raise_TypeError_int_conversion(x);
    }
    size_t len;
    const char *text = tav_obj_str_get_data(x, &len);
    return tav_parse_num_integer(text, len, tav_obj_get_int(args[1]), nullptr);
}

// Whether a byteorder argument is the text "little" (interned or not).
static bool is_little(tav_obj_t order) {
    if (!tav_obj_is_str(order)) {
        return false;
    }
    size_t len;
    const char *text = tav_obj_str_get_data(order, &len);
    // The length is compared first, so memcmp does not read past the end of a shorter string.
    return len == 6 && memcmp(text, "little", 6) == 0;
}

static tav_obj_t int_bit_length(tav_obj_t self_in) {
    // The cast gets at the native integer when self is an instance of a subclass of int.
    return tav_obj_int_bit_length(tav_obj_cast_to_native_base(self_in, &tav_type_int));
}
static TAV_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// int.from_bytes(bytes, byteorder="big", *, signed=False), called with the class first.
static tav_obj_t int_from_bytes(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    // These indexes must stay in the order of the table below, because the parser fills args by
    // position.
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const tav_arg_t allowed_args[] = {
        {TAV_QSTR_bytes, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_obj = TAV_OBJ_NULL}},
        {TAV_QSTR_byteorder, TAV_ARG_OBJ, {.u_rom_obj = TAV_ROM_QSTR(TAV_QSTR_big)}},
        {TAV_QSTR_signed, TAV_ARG_BOOL | TAV_ARG_KW_ONLY, {.u_bool = false}},
    };
    tav_arg_val_t args[TAV_ARRAY_SIZE(allowed_args)];
    // The class in pos_args[0] is skipped, which is why both the count and the pointer move by
    // one.
    tav_arg_parse_all(n_args - 1, pos_args + 1, kw_args, TAV_ARRAY_SIZE(allowed_args), allowed_args,
                      args);
    tav_obj_t order = args[ARG_byteorder].u_obj;
    bool little = is_little(order);
    // Only "little" and "big" are accepted here, and other values raise an error. int_to_bytes is
    // more lenient.
    if (!little &&
        !(tav_obj_is_str(order) && tav_obj_str_equal(order, TAV_OBJ_NEW_QSTR(TAV_QSTR_big)))) {
        tav_arg_error_invalid(TAV_QSTR_byteorder);
    }
    // Reading signed data is not supported, so asking for it raises an error that names
    // signed=True.
    if (args[ARG_signed].u_bool) {
        tav_raise_msg_varg(&tav_type_NotImplementedError, TAV_ERROR_TEXT("%q=%q"), TAV_QSTR_signed,
                           TAV_QSTR_True);
    }
    tav_buffer_info_t info;
    if (!get_bytes(args[ARG_bytes].u_obj, &info)) {
        // No bytes to read: this raises the TypeError.
        tav_get_buffer_raise(args[ARG_bytes].u_obj, &info, TAV_BUFFER_READ);
    }
    return tav_obj_int_from_bytes_impl(!little, info.len, (const byte *)info.buf);
}
// The minimum of 2 counts the class and the bytes argument.
static TAV_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
// The classmethod wrapper makes the lookup pass the class as the first argument, also when the
// method is reached through an instance.
static const tav_obj_static_class_method_t int_from_bytes_obj = {
    {&tav_type_classmethod}, TAV_ROM_PTR(&int_from_bytes_fun_obj)};

// int.to_bytes(length=1, byteorder="big", *, signed=False).
static tav_obj_t int_to_bytes(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const tav_arg_t allowed_args[] = {
        {TAV_QSTR_length, TAV_ARG_INT, {.u_int = 1}},
        {TAV_QSTR_byteorder, TAV_ARG_OBJ, {.u_rom_obj = TAV_ROM_QSTR(TAV_QSTR_big)}},
        {TAV_QSTR_signed, TAV_ARG_BOOL | TAV_ARG_KW_ONLY, {.u_bool = false}},
    };
    tav_arg_val_t args[TAV_ARRAY_SIZE(allowed_args)];
    tav_arg_parse_all(n_args - 1, pos_args + 1, kw_args, TAV_ARRAY_SIZE(allowed_args), allowed_args,
                      args);
    tav_int_t len = args[ARG_length].u_int;
    // This must be tested while the length is still signed: cast to size_t, a negative one would
    // become a huge allocation.
    if (len < 0) {
        tav_raise_msg(&tav_type_ValueError, nullptr);
    }
    // Any byteorder other than "little" is big-endian.
    bool big = !is_little(args[ARG_byteorder].u_obj);
    // The extra byte holds the terminating zero written below, and it is not counted in the length
    // of the bytes object.
    byte *buf = m_new(byte, (size_t)len + 1);
    tav_obj_int_to_bytes_impl(tav_obj_cast_to_native_base(pos_args[0], &tav_type_int), (size_t)len, big,
                              args[ARG_signed].u_bool, buf);
    buf[len] = 0;
    return tav_obj_new_str_from_buf(&tav_type_bytes, buf, (size_t)len);
}
static TAV_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const tav_rom_map_elem_t int_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_bit_length), TAV_ROM_PTR(&int_bit_length_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_from_bytes), TAV_ROM_PTR(&int_from_bytes_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_to_bytes), TAV_ROM_PTR(&int_to_bytes_obj)},
};
static TAV_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

// The runtime reaches this code through these slots: calling int runs int_make_new, operators go
// to the unary and binary functions, and method names are looked up in the dictionary above.
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_int, TAV_QSTR_int, TAV_TYPE_FLAG_JSON, make_new, int_make_new,
                          print, tav_obj_int_print, unary_op, tav_obj_int_unary_op, binary_op,
                          tav_obj_int_binary_op, locals_dict, &int_locals_dict);
