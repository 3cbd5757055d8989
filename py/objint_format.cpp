// Integer to text in bases 2 to 16, with an optional prefix and grouping.
//
// Small integers are converted here, digit by digit from the least significant
// end, into the caller's buffer; large integers are converted by the
// arbitrary-precision code. Either way a buffer that is too small for the worst
// case is replaced by a heap buffer, which the caller frees.
#include <cstring>

#include "py/mpz.h"
#include "py/objint.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

namespace {

// floor(log2(base)) for bases 1 to 16: the fewest bits one digit stands for.
constexpr uint8_t LOG_BASE2_FLOOR[16] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

// Every small integer, as a magnitude, fits 31 bits; count it as a whole word.
constexpr size_t SMALL_INT_BITS = 32;

}  // namespace

size_t tav_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    tav_assert(base >= 2 && base <= 16);
    size_t num_digits = num_bits / LOG_BASE2_FLOOR[base - 1];
    size_t num_commas = 0;
    if (comma != 0) {
        num_commas = base == 10 ? (num_digits + 1) / 3 : (num_digits + 1) / 4;
    }
    size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    // Room for the sign, the terminator and one spare.
    return num_digits + num_commas + prefix_len + 3;
}

char *tav_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, tav_const_obj_t self_in, int base,
                            const char *prefix, char base_char, char comma) {
    tav_assert(base >= 2 && base <= 16);

    if (!tav_obj_is_small_int(self_in)) {
        const mpz_t *z = &((const tav_obj_int_t *)self_in)->mpz;
        size_t needed = mpz_as_str_size(z, (unsigned int)base, prefix, comma);
        if (needed == SIZE_MAX) {
            m_malloc_fail(needed);
        }
        if (needed > *buf_size) {
            *buf = m_new(char, needed);
            *buf_size = needed;
        }
        *fmt_size = mpz_as_str_inpl(z, (unsigned int)base, prefix, base_char, comma, *buf);
        return *buf;
    }

    size_t needed = tav_int_format_size(SMALL_INT_BITS, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }

    tav_int_t value = TAV_OBJ_SMALL_INT_VALUE(self_in);
    bool neg = value < 0;
    tav_uint_t mag = neg ? 0u - (tav_uint_t)value : (tav_uint_t)value;
    size_t group = base == 10 ? 3 : 4;

    // Written backwards from the end of the buffer: terminator, digits, prefix, sign.
    char *b = *buf + *buf_size;
    *--b = '\0';
    char *last_digit = b;
    size_t n = 0;
    do {
        if (comma != 0 && n != 0 && n % group == 0) {
            *--b = comma;
        }
        unsigned int d = mag % (unsigned int)base;
        mag /= (unsigned int)base;
        *--b = (char)(d < 10 ? '0' + d : base_char + d - 10);
        n++;
    } while (mag != 0);
    if (prefix != nullptr) {
        size_t plen = strlen(prefix);
        b -= plen;
        memcpy(b, prefix, plen);
    }
    if (neg) {
        *--b = '-';
    }
    *fmt_size = (size_t)(last_digit - b);
    return b;
}
