// Number texts to integer, float and complex objects.
//
// Integers accumulate in a machine word while they fit the small-integer range,
// and are parsed again as a large integer from the first digit when they do not.
// Floats are read by the one decimal parser of the system (py/floatparse.h), so
// a literal, float() and the formatter's read-back all agree.
#include "py/parsenum.h"

#include <cmath>

#include "py/floatparse.h"
#include "py/lexer.h"
#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// The whitespace of number texts: tab, line feed, vertical tab, form feed,
// carriage return and space.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Raises exc as is, or, when parsing source, as a SyntaxError at the lexer's token.
[[noreturn]] void raise_number_error(tav_obj_t exc, tav_lexer_t *lex) {
    if (lex != nullptr) {
        ((tav_obj_base_t *)TAV_OBJ_TO_PTR(exc))->type = &tav_type_SyntaxError;
        tav_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, 0);
    }
    nlr_raise(exc);
}

// Does text[0..n) equal the lower-case word, ignoring case.
bool equals_ignoring_case(const char *text, const char *word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if ((text[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

size_t tav_parse_num_base(const char *str, size_t len, int *base) {
    if (len > 1 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        int prefix_base = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefix_base != 0 && (*base == 0 || *base == prefix_base)) {
            *base = prefix_base;
            return 2;
        }
        if (*base == 0) {
            *base = 1;  // a leading zero: only more zeros may follow
        }
        return 0;
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

tav_obj_t tav_parse_num_integer(const char *str, size_t len, int base, tav_lexer_t *lex) {
    if (base != 0 && (base < 2 || base > 36)) {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("%q must be %d-%d"), TAV_QSTR_base, 2, 36);
    }
    const char *top = str + len;
    while (str < top && is_space(*str)) {
        ++str;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }
    str += tav_parse_num_base(str, top - str, &base);

    // Digits, in a machine word while the value stays a small integer.
    const char *digits_start = str;
    tav_obj_t result = TAV_OBJ_NULL;
    tav_int_t value = 0;
    bool have_digit = false;
    for (; str < top; ++str) {
        unsigned int dig = (unsigned char)*str;
        if (dig == '_') {
            continue;
        }
        if (dig >= '0' && dig <= '9') {
            dig -= '0';
        } else if ((dig | 0x20) >= 'a' && (dig | 0x20) <= 'z') {
            dig = (dig | 0x20) - 'a' + 10;
        } else {
            break;
        }
        if (dig >= (unsigned int)base) {
            break;
        }
        have_digit = true;
        tav_int_t next;
        if (__builtin_mul_overflow(value, base, &next) ||
            __builtin_add_overflow(next, (tav_int_t)dig, &next) || next > TAV_SMALL_INT_MAX) {
            // Too big for a small integer: read the whole number again as a large one.
            str = digits_start;
            result = tav_obj_new_int_from_str_len(&str, top - digits_start, neg, base);
            break;
        }
        value = next;
    }
    if (result == TAV_OBJ_NULL) {
        result = TAV_OBJ_NEW_SMALL_INT(neg ? -value : value);
    }

    // Only whitespace may follow.
    while (str < top && is_space(*str)) {
        ++str;
    }
    if (!have_digit || str != top) {
        tav_obj_t exc = tav_obj_new_exception_msg_varg(
            &tav_type_ValueError, TAV_ERROR_TEXT("invalid syntax for integer with base %d"),
            base == 1 ? 0 : base);
        raise_number_error(exc, lex);
    }
    return result;
}

tav_obj_t tav_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                                tav_lexer_t *lex) {
    const char *top = str + len;
    enum : unsigned { STATE_START = 0, STATE_HAVE_REAL = 1, STATE_HAVE_IMAG = 2 };
    unsigned int state = STATE_START;
    tav_float_t real = 0;
    tav_float_t value = 0;

    for (;;) {
        // One number: whitespace, a sign, then inf, nan or digits.
        while (str < top && is_space(*str)) {
            ++str;
        }
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            ++str;
        }
        const char *number_start = str;
        size_t left = top - str;
        if (left >= 3 && equals_ignoring_case(str, "inf", 3)) {
            value = INFINITY;
            str += left >= 8 && equals_ignoring_case(str, "infinity", 8) ? 8 : 3;
        } else if (left >= 3 && equals_ignoring_case(str, "nan", 3)) {
            value = NAN;
            str += 3;
        } else {
            const char *end = tav_parse_float_internal(str, left, &value);
            if (end == nullptr) {
                break;  // an exponent marker without digits
            }
            // A mantissa needs a digit: ".", "_" or "e5" alone are not numbers.
            bool have_digit = false;
            for (const char *p = str; p < end && (*p | 0x20) != 'e'; ++p) {
                have_digit |= *p >= '0' && *p <= '9';
            }
            if (end != str && !have_digit) {
                break;
            }
            str = end;
        }
        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            if (str == number_start) {
                value = 1;  // a lone j
            }
            ++str;
            state |= STATE_HAVE_IMAG;
        }
        if (neg) {
            value = -value;
        }
        if (str == number_start) {
            break;
        }
        while (str < top && is_space(*str)) {
            ++str;
        }

        if (str == top) {
            if (state == STATE_HAVE_REAL) {
                break;  // a second number without j
            }
            if (state == STATE_START) {
                return force_complex ? tav_obj_new_complex(value, 0) : tav_obj_new_float(value);
            }
            return tav_obj_new_complex(real, value);
        }
        if (!force_complex || state != STATE_START) {
            break;
        }
        // "a+bj": this was the real part; the imaginary part follows.
        real = value;
        state = STATE_HAVE_REAL;
    }

    tav_obj_t exc = tav_obj_new_exception_msg(&tav_type_ValueError,
                                              TAV_ERROR_TEXT("invalid syntax for number"));
    raise_number_error(exc, lex);
}
