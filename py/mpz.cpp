// Arbitrary-precision integer arithmetic on 16-bit digits.
//
// The file has two layers. The mpn_* helpers work on bare magnitudes (digit
// arrays with a length) and know nothing about signs or storage; the mpz_*
// functions handle signs, aliasing between destination and operands, and
// storage. A helper that may write over one of its inputs says so.
#include "py/mpz.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "py/tavmalloc.h"
#include "supervisor/shared/background_callback.h"

static_assert(sizeof(mpz_dig_t) * 8 == MPZ_DIG_SIZE);
static_assert(sizeof(mpz_dbl_dig_t) == 2 * sizeof(mpz_dig_t));
static_assert(MPZ_MAX_DIG < (size_t(1) << 30), "alloc is a 30-bit field");

// ---- Magnitudes -------------------------------------------------------------

// Copies n digits; the arrays may overlap, and src may be null when n is 0.
static void dig_copy(mpz_dig_t *dst, const mpz_dig_t *src, size_t n) {
    if (n > 0) {
        memmove(dst, src, n * sizeof(mpz_dig_t));
    }
}

// Length of a[0..len) without its leading zero digits.
static size_t mpn_norm(const mpz_dig_t *a, size_t len) {
    while (len > 0 && a[len - 1] == 0) {
        len--;
    }
    return len;
}

// -1, 0, 1 comparing two normalised magnitudes.
static int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// o = a + b with alen >= blen; o has room for alen + 1 digits and may be a or b.
// Returns the length of the result.
static size_t mpn_add(mpz_dig_t *o, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < blen; i++) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        o[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; i++) {
        carry += a[i];
        o[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        o[i++] = (mpz_dig_t)carry;
    }
    return i;
}

// o = a - b with a >= b (as magnitudes); o may be a or b. Returns the normalised length.
static size_t mpn_sub(mpz_dig_t *o, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    mpz_dbl_dig_t borrow = 0;
    size_t i = 0;
    for (; i < blen; i++) {
        mpz_dbl_dig_t t = (mpz_dbl_dig_t)a[i] - b[i] - borrow;
        o[i] = (mpz_dig_t)t;
        borrow = (t >> MPZ_DIG_SIZE) & 1;
    }
    for (; i < alen; i++) {
        mpz_dbl_dig_t t = (mpz_dbl_dig_t)a[i] - borrow;
        o[i] = (mpz_dig_t)t;
        borrow = (t >> MPZ_DIG_SIZE) & 1;
    }
    return mpn_norm(o, alen);
}

// a = a * m + c in place for m, c < 2^16 + 1 (c < m when m = 2^16); a has room
// for one more digit. Returns the new length.
static size_t mpn_mul_dig_add(mpz_dig_t *a, size_t alen, mpz_dbl_dig_t m, mpz_dbl_dig_t c) {
    mpz_dbl_dig_t carry = c;
    for (size_t i = 0; i < alen; i++) {
        carry += (mpz_dbl_dig_t)a[i] * m;
        a[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        a[alen++] = (mpz_dig_t)carry;
    }
    return alen;
}

// a = a / d in place for 0 < d < 2^16; returns the remainder. *alen is renormalised.
static mpz_dig_t mpn_div_dig(mpz_dig_t *a, size_t *alen, mpz_dig_t d) {
    mpz_dbl_dig_t rem = 0;
    for (size_t i = *alen; i-- > 0;) {
        rem = (rem << MPZ_DIG_SIZE) | a[i];
        a[i] = (mpz_dig_t)(rem / d);
        rem %= d;
    }
    *alen = mpn_norm(a, *alen);
    return (mpz_dig_t)rem;
}

// o = a * b; o has alen + blen zeroed digits and is neither a nor b. Long
// products would hold up the board's background work, so it gets a turn after
// each digit of b. Returns the normalised length.
static size_t mpn_mul(mpz_dig_t *o, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    for (size_t j = 0; j < blen; j++) {
        mpz_dbl_dig_t bj = b[j];
        if (bj != 0) {
            mpz_dbl_dig_t carry = 0;
            mpz_dig_t *oj = o + j;
            for (size_t i = 0; i < alen; i++) {
                // (2^16 - 1)^2 + 2 (2^16 - 1) fits 32 bits exactly.
                carry += (mpz_dbl_dig_t)a[i] * bj + oj[i];
                oj[i] = (mpz_dig_t)carry;
                carry >>= MPZ_DIG_SIZE;
            }
            oj[alen] = (mpz_dig_t)carry;
        }
        background_callback_run_all();
    }
    return mpn_norm(o, alen + blen);
}

// Long division of u[0..ulen) by v[0..vlen), vlen >= 2, u >= v, v normalised.
// un is scratch of ulen + 1 digits, vn of vlen digits, q of ulen - vlen + 1
// digits. On return q holds the quotient and un[0..vlen) the remainder shifted
// left by the returned normalisation shift; vn holds v shifted by the same amount.
static unsigned int mpn_divmod(const mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t vlen,
                               mpz_dig_t *un, mpz_dig_t *vn, mpz_dig_t *q) {
    // Normalise so that the divisor's top digit has its high bit set; then each
    // estimated quotient digit is at most 2 above the true one.
    unsigned int s = std::countl_zero(v[vlen - 1]);
    for (size_t i = vlen - 1; i > 0; i--) {
        vn[i] = (mpz_dig_t)((v[i] << s) | ((mpz_dbl_dig_t)v[i - 1] >> (MPZ_DIG_SIZE - s)));
    }
    vn[0] = (mpz_dig_t)(v[0] << s);
    un[ulen] = (mpz_dig_t)((mpz_dbl_dig_t)u[ulen - 1] >> (MPZ_DIG_SIZE - s));
    for (size_t i = ulen - 1; i > 0; i--) {
        un[i] = (mpz_dig_t)((u[i] << s) | ((mpz_dbl_dig_t)u[i - 1] >> (MPZ_DIG_SIZE - s)));
    }
    un[0] = (mpz_dig_t)(u[0] << s);

    const mpz_dbl_dig_t vtop = vn[vlen - 1];
    const mpz_dbl_dig_t vnext = vn[vlen - 2];
    for (size_t j = ulen - vlen + 1; j-- > 0;) {
        mpz_dig_t *uj = un + j;
        // Estimate from the top two remainder digits. The estimate can reach
        // 2^16 or more when the top remainder digit equals the divisor's top
        // digit: clamp it to the largest digit (a larger one overflows the
        // 32-bit multiply-subtract), then refine with the next divisor digit
        // so that at most one add-back is needed.
        mpz_dbl_dig_t num = ((mpz_dbl_dig_t)uj[vlen] << MPZ_DIG_SIZE) | uj[vlen - 1];
        mpz_dbl_dig_t qhat = num / vtop;
        mpz_dbl_dig_t rhat = num % vtop;
        if (qhat > MPZ_DIG_MASK) {
            rhat += (qhat - MPZ_DIG_MASK) * vtop;
            qhat = MPZ_DIG_MASK;
        }
        while (rhat <= MPZ_DIG_MASK && qhat * vnext > ((rhat << MPZ_DIG_SIZE) | uj[vlen - 2])) {
            qhat--;
            rhat += vtop;
        }

        // uj -= qhat * vn
        mpz_dbl_dig_t borrow = 0;
        for (size_t i = 0; i < vlen; i++) {
            mpz_dbl_dig_t p = qhat * vn[i] + borrow;
            mpz_dig_t plo = (mpz_dig_t)p;
            borrow = p >> MPZ_DIG_SIZE;
            if (uj[i] < plo) {
                borrow++;
            }
            uj[i] = (mpz_dig_t)(uj[i] - plo);
        }
        if (uj[vlen] < borrow) {
            // The estimate was one too large: add the divisor back.
            uj[vlen] = (mpz_dig_t)(uj[vlen] - borrow);
            qhat--;
            mpz_dbl_dig_t carry = 0;
            for (size_t i = 0; i < vlen; i++) {
                carry += (mpz_dbl_dig_t)uj[i] + vn[i];
                uj[i] = (mpz_dig_t)carry;
                carry >>= MPZ_DIG_SIZE;
            }
            uj[vlen] = (mpz_dig_t)(uj[vlen] + carry);
        } else {
            uj[vlen] = (mpz_dig_t)(uj[vlen] - borrow);
        }
        q[j] = (mpz_dig_t)qhat;
    }
    return s;
}

// o = a >> s for 0 <= s < 16 over len digits; o may be a. Returns the normalised length.
static size_t mpn_shr_bits(mpz_dig_t *o, const mpz_dig_t *a, size_t len, unsigned int s) {
    if (s == 0) {
        dig_copy(o, a, len);
    } else {
        for (size_t i = 0; i < len; i++) {
            mpz_dbl_dig_t hi = i + 1 < len ? a[i + 1] : 0;
            o[i] = (mpz_dig_t)((a[i] >> s) | (hi << (MPZ_DIG_SIZE - s)));
        }
    }
    return mpn_norm(o, len);
}

// ---- Storage ----------------------------------------------------------------

// Makes room for need digits (at least 2) in z, keeping its current digits.
static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    if (need <= z->alloc) {
        return;
    }
    // Caller-provided digits are sized for what the caller puts in them.
    tav_assert(!z->fixed_dig);
    if (need > MPZ_MAX_DIG) {
        m_malloc_fail(SIZE_MAX);
    }
    z->dig =
        z->dig == nullptr ? m_new(mpz_dig_t, need) : m_renew(mpz_dig_t, z->dig, z->alloc, need);
    z->alloc = need;
}

// Fresh scratch digits, zero-filled.
static mpz_dig_t *mpz_scratch(size_t n) {
    if (n > MPZ_MAX_DIG) {
        m_malloc_fail(SIZE_MAX);
    }
    mpz_dig_t *d = m_new(mpz_dig_t, n);
    memset(d, 0, n * sizeof(mpz_dig_t));
    return d;
}

// Sets z to the magnitude d[0..len) (normalised) with the given sign; d may be z's own digits.
static void mpz_set_mag(mpz_t *z, const mpz_dig_t *d, size_t len, bool neg) {
    if (d != z->dig) {
        mpz_need_dig(z, len);
        dig_copy(z->dig, d, len);
    }
    z->len = len;
    z->neg = neg && len > 0;
}

// Makes z take over the scratch array d of alloc digits holding len normalised
// digits; fixed storage gets a copy instead.
static void mpz_take_scratch(mpz_t *z, mpz_dig_t *d, size_t alloc, size_t len, bool neg) {
    if (z->fixed_dig) {
        mpz_set_mag(z, d, len, neg);
        m_del(mpz_dig_t, d, alloc);
        return;
    }
    if (z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
    }
    z->dig = d;
    z->alloc = alloc;
    z->len = len;
    z->neg = neg && len > 0;
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, tav_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_from_ll(mpz_t *z, long long val) {
    mpz_init_zero(z);
    mpz_set_from_ll(z, val);
}

void mpz_init_from_ull(mpz_t *z, unsigned long long val) {
    mpz_init_zero(z);
    mpz_set_from_ull(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, tav_int_t val) {
    tav_assert(dig_alloc >= MPZ_NUM_DIG_FOR_INT);
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = dig_alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
    }
}

// ---- Setting ----------------------------------------------------------------

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest != src) {
        mpz_set_mag(dest, src->dig, src->len, src->neg);
    }
}

void mpz_set_from_ull(mpz_t *z, unsigned long long val) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    size_t i = 0;
    for (; val != 0; val >>= MPZ_DIG_SIZE) {
        z->dig[i++] = (mpz_dig_t)val;
    }
    z->len = i;
    z->neg = 0;
}

void mpz_set_from_ll(mpz_t *z, long long val) {
    // The magnitude of the most negative value is computed without overflow.
    unsigned long long mag = val < 0 ? 0ull - (unsigned long long)val : (unsigned long long)val;
    mpz_set_from_ull(z, mag);
    z->neg = val < 0;
}

void mpz_set_from_int(mpz_t *z, tav_int_t val) {
    tav_uint_t mag = val < 0 ? 0u - (tav_uint_t)val : (tav_uint_t)val;
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    size_t i = 0;
    for (; mag != 0; mag >>= MPZ_DIG_SIZE) {
        z->dig[i++] = (mpz_dig_t)mag;
    }
    z->len = i;
    z->neg = val < 0;
}

void mpz_set_from_float(mpz_t *z, tav_float_t src) {
    uint32_t bits = std::bit_cast<uint32_t>(src);
    bool neg = (bits >> 31) != 0;
    int exp = (int)((bits >> 23) & 0xff);
    uint32_t mant = bits & 0x7fffff;
    // Non-finite values are refused by the callers.
    tav_assert(exp != 0xff);
    if (exp < 127) {
        mpz_set_from_int(z, 0);  // |src| < 1, subnormals included
        return;
    }
    mant |= 0x800000;
    int shift = exp - 150;  // value = mant * 2^shift
    if (shift <= 0) {
        mpz_set_from_int(z, (tav_int_t)(mant >> -shift));
    } else {
        mpz_set_from_int(z, (tav_int_t)mant);
        mpz_shl_inpl(z, z, (size_t)shift);
    }
    z->neg = neg && z->len > 0;
}

static unsigned int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return (unsigned int)(c - '0');
    }
    c |= 0x20;  // lower case
    if (c >= 'a' && c <= 'z') {
        return (unsigned int)(c - 'a' + 10);
    }
    return 36;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    tav_assert(base >= 2 && base <= 36);
    // A digit carries at most 6 bits, so half a digit per character is ample.
    mpz_need_dig(z, len / 2 + 1);
    z->len = 0;
    // Characters are folded in groups: chunk collects digits while the multiplier
    // base^k still fits a digit-sized step.
    mpz_dbl_dig_t chunk = 0;
    mpz_dbl_dig_t mult = 1;
    size_t i = 0;
    for (; i < len; i++) {
        char c = str[i];
        if (c == '_') {
            continue;
        }
        unsigned int d = digit_value(c);
        if (d >= base) {
            break;
        }
        if (mult * base > 0x10000) {
            z->len = mpn_mul_dig_add(z->dig, z->len, mult, chunk);
            chunk = 0;
            mult = 1;
        }
        chunk = chunk * base + d;
        mult *= base;
    }
    if (mult > 1) {
        z->len = mpn_mul_dig_add(z->dig, z->len, mult, chunk);
    }
    z->len = mpn_norm(z->dig, z->len);
    z->neg = neg && z->len > 0;
    return i;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf) {
    size_t ndig = len / 2 + (len & 1);
    mpz_need_dig(z, ndig);
    for (size_t i = 0; i < ndig; i++) {
        // Byte k counts from the least significant end.
        size_t k = 2 * i;
        mpz_dig_t lo = big_endian ? buf[len - 1 - k] : buf[k];
        mpz_dig_t hi = 0;
        if (k + 1 < len) {
            hi = big_endian ? buf[len - 2 - k] : buf[k + 1];
        }
        z->dig[i] = (mpz_dig_t)(lo | (hi << 8));
    }
    z->len = mpn_norm(z->dig, ndig);
    z->neg = 0;
}

// ---- Tests and comparison ---------------------------------------------------

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

bool mpz_fits_small_int(const mpz_t *z, tav_int_t *value) {
    if (z->len > 2) {
        return false;
    }
    tav_uint_t mag = 0;
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (z->neg) {
        if (mag > (tav_uint_t)1 << 30) {
            return false;
        }
        *value = (tav_int_t)(0u - mag);
    } else {
        if (mag > (tav_uint_t)TAV_SMALL_INT_MAX) {
            return false;
        }
        *value = (tav_int_t)mag;
    }
    return true;
}

// ---- Arithmetic -------------------------------------------------------------

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len > 0 && !z->neg;
}

// dest = (lhs or -lhs) + rhs where rhs_neg replaces rhs's sign.
static void mpz_add_signed(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool rhs_neg) {
    const mpz_t *a = lhs;
    const mpz_t *b = rhs;
    bool a_neg = lhs->neg;
    bool b_neg = rhs_neg;
    if (mpn_cmp(a->dig, a->len, b->dig, b->len) < 0) {
        const mpz_t *t = a;
        a = b;
        b = t;
        bool tn = a_neg;
        a_neg = b_neg;
        b_neg = tn;
    }
    size_t alen = a->len;
    size_t blen = b->len;
    // dest may be a or b: fetch their digit pointers only after it has grown.
    mpz_need_dig(dest, alen + 1);
    size_t len;
    if (a_neg == b_neg) {
        len = mpn_add(dest->dig, a->dig, alen, b->dig, blen);
    } else {
        len = mpn_sub(dest->dig, a->dig, alen, b->dig, blen);
    }
    dest->len = len;
    dest->neg = a_neg && len > 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, rhs, rhs->neg);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, rhs, rhs->len > 0 && !rhs->neg);
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~z = -(z + 1).
    static const mpz_dig_t one_dig[1] = {1};
    const mpz_t one = {
        .neg = 0, .fixed_dig = 1, .alloc = 1, .len = 1, .dig = const_cast<mpz_dig_t *>(one_dig)};
    mpz_add_signed(dest, z, &one, false);
    dest->neg = dest->len > 0 && !dest->neg;
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bool neg = lhs->neg != rhs->neg;
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    size_t n = lhs->len + rhs->len;
    mpz_dig_t *o = mpz_scratch(n);
    size_t len = mpn_mul(o, lhs->dig, lhs->len, rhs->dig, rhs->len);
    mpz_take_scratch(dest, o, n, len, neg);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    tav_assert(!rhs->neg);
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    bool neg = lhs->neg && mpz_is_odd(rhs);
    if (lhs->len == 1 && lhs->dig[0] == 1) {
        mpz_set_from_int(dest, neg ? -1 : 1);  // (+-1) ** n
        return;
    }
    // |lhs| >= 2, so the result has at least (bits(lhs) - 1) * rhs + 1 bits. A
    // result that could never be stored fails now, and so does one for which
    // the heap has no room, before any squaring is done.
    tav_uint_t e;
    size_t min_bits;
    if (!mpz_as_uint_checked(rhs, &e) ||
        __builtin_mul_overflow(mpz_bit_length(lhs) - 1, e, &min_bits) ||
        min_bits / MPZ_DIG_SIZE >= MPZ_MAX_DIG) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t min_dig = min_bits / MPZ_DIG_SIZE + 1;
    if (min_dig > 64) {
        m_del(mpz_dig_t, m_new(mpz_dig_t, min_dig), min_dig);
    }

    // Square-and-multiply over the exponent's bits from the lowest.
    mpz_t base;
    mpz_init_zero(&base);
    mpz_set(&base, lhs);
    base.neg = 0;
    mpz_t res;
    mpz_init_from_int(&res, 1);
    for (;;) {
        if (e & 1) {
            mpz_mul_inpl(&res, &res, &base);
        }
        e >>= 1;
        if (e == 0) {
            break;
        }
        mpz_mul_inpl(&base, &base, &base);
    }
    mpz_deinit(&base);
    res.neg = neg;
    if (dest->fixed_dig) {
        mpz_set(dest, &res);
        mpz_deinit(&res);
    } else {
        mpz_deinit(dest);
        *dest = res;
    }
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    tav_assert(rhs->len > 0);
    tav_assert(dest_quo == nullptr || dest_quo != dest_rem);
    const size_t ulen = lhs->len;
    const size_t vlen = rhs->len;
    const bool lhs_neg = lhs->neg;
    const bool rhs_neg = rhs->neg;

    // Scratch in one block: un (the remainder, which may end up as long as the
    // divisor), vn (the divisor) and q (the quotient, with room for the floor
    // step's carry). The operands are read only while filling it, so the
    // destinations may be the operands themselves.
    const size_t un_size = (ulen > vlen ? ulen : vlen) + 2;
    const size_t q_size = ulen + 2;
    const size_t scratch_size = un_size + vlen + q_size;
    mpz_dig_t *scratch = mpz_scratch(scratch_size);
    mpz_dig_t *un = scratch;
    mpz_dig_t *vn = un + un_size;
    mpz_dig_t *q = vn + vlen;
    size_t qlen = 0;
    size_t rlen;
    unsigned int shift = 0;
    if (mpn_cmp(lhs->dig, ulen, rhs->dig, vlen) < 0) {
        dig_copy(un, lhs->dig, ulen);
        dig_copy(vn, rhs->dig, vlen);
        rlen = ulen;
    } else if (vlen == 1) {
        dig_copy(q, lhs->dig, ulen);
        vn[0] = rhs->dig[0];
        qlen = ulen;
        un[0] = mpn_div_dig(q, &qlen, vn[0]);
        rlen = un[0] != 0;
    } else {
        shift = mpn_divmod(lhs->dig, ulen, rhs->dig, vlen, un, vn, q);
        qlen = mpn_norm(q, ulen - vlen + 1);
        rlen = mpn_norm(un, vlen);
    }

    // Truncating division gives a remainder with the dividend's sign. Floor
    // division differs when the signs differ and the remainder is not zero:
    // the quotient is one lower and the remainder becomes divisor + remainder,
    // that is |divisor| - |remainder| with the divisor's sign.
    bool quo_neg = lhs_neg != rhs_neg;
    bool rem_neg = lhs_neg;
    if (quo_neg && rlen > 0) {
        rlen = mpn_sub(un, vn, vlen, un, rlen);
        rem_neg = rhs_neg;
        static const mpz_dig_t one = 1;
        qlen = mpn_add(q, q, qlen, &one, qlen > 0 ? 1 : 0);
        if (qlen == 0) {
            q[0] = 1;
            qlen = 1;
        }
    }
    if (shift != 0) {
        rlen = mpn_shr_bits(un, un, rlen, shift);
    }
    if (dest_quo != nullptr) {
        mpz_set_mag(dest_quo, q, qlen, quo_neg);
    }
    if (dest_rem != nullptr) {
        mpz_set_mag(dest_rem, un, rlen, rem_neg);
    }
    m_del(mpz_dig_t, scratch, scratch_size);
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t n) {
    size_t len = lhs->len;
    if (len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    size_t ds = n / MPZ_DIG_SIZE;
    unsigned int bs = n % MPZ_DIG_SIZE;
    if (ds >= MPZ_MAX_DIG - len) {
        m_malloc_fail(SIZE_MAX);
    }
    bool neg = lhs->neg;
    mpz_need_dig(dest, len + ds + 1);
    const mpz_dig_t *src = lhs->dig;  // after the growth: lhs may be dest
    mpz_dig_t *out = dest->dig;
    // From the top down, so that shifting within one array is safe.
    if (bs == 0) {
        out[len + ds] = 0;
        for (size_t i = len; i-- > 0;) {
            out[i + ds] = src[i];
        }
    } else {
        out[len + ds] = (mpz_dig_t)(src[len - 1] >> (MPZ_DIG_SIZE - bs));
        for (size_t i = len - 1; i > 0; i--) {
            out[i + ds] =
                (mpz_dig_t)(((mpz_dbl_dig_t)src[i] << bs) | (src[i - 1] >> (MPZ_DIG_SIZE - bs)));
        }
        out[ds] = (mpz_dig_t)((mpz_dbl_dig_t)src[0] << bs);
    }
    memset(out, 0, ds * sizeof(mpz_dig_t));
    dest->len = mpn_norm(out, len + ds + 1);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t n) {
    size_t len = lhs->len;
    bool neg = lhs->neg;
    size_t ds = n / MPZ_DIG_SIZE;
    unsigned int bs = n % MPZ_DIG_SIZE;
    if (ds >= len) {
        // Everything is shifted out: 0, or -1 for a negative number.
        mpz_set_from_int(dest, neg ? -1 : 0);
        return;
    }
    // A negative number rounds towards negative infinity: if any 1 bit is lost,
    // the magnitude of the result is one more.
    bool lost = false;
    if (neg) {
        for (size_t i = 0; i < ds && !lost; i++) {
            lost = lhs->dig[i] != 0;
        }
        lost = lost || (lhs->dig[ds] & ((1u << bs) - 1)) != 0;
    }
    mpz_need_dig(dest, len - ds + 1);
    const mpz_dig_t *src = lhs->dig;
    mpz_dig_t *out = dest->dig;
    // From the bottom up: out[i] only reads src[i + ds] and above.
    size_t olen = mpn_shr_bits(out, src + ds, len - ds, bs);
    if (lost) {
        static const mpz_dig_t one = 1;
        olen = mpn_add(out, out, olen, &one, olen > 0 ? 1 : 0);
        if (olen == 0) {
            out[0] = 1;
            olen = 1;
        }
    }
    dest->len = olen;
    dest->neg = neg && olen > 0;
}

enum bitwise_op_t : uint8_t { BITWISE_AND, BITWISE_OR, BITWISE_XOR };

// The three bitwise operators. A negative operand is turned into two's
// complement on the fly (invert, add the carry that starts at 1); digits beyond
// an operand's length are its sign extension. A negative result is turned back
// the same way.
static void mpz_bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitwise_op_t op) {
    bool an = lhs->neg;
    bool bn = rhs->neg;
    bool rn = op == BITWISE_AND ? (an && bn) : op == BITWISE_OR ? (an || bn) : (an != bn);
    size_t alen = lhs->len;
    size_t blen = rhs->len;
    size_t n = alen > blen ? alen : blen;
    mpz_need_dig(dest, n + 1);
    const mpz_dig_t *a = lhs->dig;
    const mpz_dig_t *b = rhs->dig;
    mpz_dig_t *out = dest->dig;
    mpz_dbl_dig_t ac = 1;
    mpz_dbl_dig_t bc = 1;
    mpz_dbl_dig_t rc = 1;
    for (size_t i = 0; i < n; i++) {
        mpz_dbl_dig_t ad = i < alen ? a[i] : 0;
        mpz_dbl_dig_t bd = i < blen ? b[i] : 0;
        if (an) {
            ad = (~ad & MPZ_DIG_MASK) + ac;
            ac = ad >> MPZ_DIG_SIZE;
            ad &= MPZ_DIG_MASK;
        }
        if (bn) {
            bd = (~bd & MPZ_DIG_MASK) + bc;
            bc = bd >> MPZ_DIG_SIZE;
            bd &= MPZ_DIG_MASK;
        }
        mpz_dbl_dig_t rd = op == BITWISE_AND ? (ad & bd) : op == BITWISE_OR ? (ad | bd) : (ad ^ bd);
        if (rn) {
            rd = (~rd & MPZ_DIG_MASK) + rc;
            rc = rd >> MPZ_DIG_SIZE;
        }
        out[i] = (mpz_dig_t)rd;
    }
    // Above the top the result is all sign bits: 0 for a non-negative result; for
    // a negative one the inverted ones plus the carry leave just the carry.
    out[n] = rn ? (mpz_dig_t)rc : 0;
    dest->len = mpn_norm(out, n + 1);
    dest->neg = rn && dest->len > 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_AND);
}
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_OR);
}
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_XOR);
}

// ---- Conversions ------------------------------------------------------------

tav_int_t mpz_hash(const mpz_t *z) {
    tav_uint_t h = 0;
    for (size_t i = z->len; i-- > 0;) {
        h = (h << MPZ_DIG_SIZE) + z->dig[i];
    }
    return (tav_int_t)(z->neg ? 0u - h : h);
}

// |z| as an unsigned 64-bit number if it has at most 64 bits.
static bool mpz_mag_as_ull(const mpz_t *z, unsigned long long *mag) {
    if (z->len > MPZ_NUM_DIG_FOR_LL) {
        return false;
    }
    unsigned long long m = 0;
    for (size_t i = z->len; i-- > 0;) {
        m = (m << MPZ_DIG_SIZE) | z->dig[i];
    }
    *mag = m;
    return true;
}

bool mpz_as_int_checked(const mpz_t *z, tav_int_t *value) {
    unsigned long long mag;
    if (!mpz_mag_as_ull(z, &mag) || mag > 0x7fffffffu) {
        return false;
    }
    *value = z->neg ? -(tav_int_t)mag : (tav_int_t)mag;
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, tav_uint_t *value) {
    unsigned long long mag;
    if (z->neg || !mpz_mag_as_ull(z, &mag) || mag > 0xffffffffu) {
        return false;
    }
    *value = (tav_uint_t)mag;
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    unsigned long long mag;
    if (!mpz_mag_as_ull(z, &mag) || mag > 0x7fffffffffffffffull) {
        return false;
    }
    *value = z->neg ? -(long long)mag : (long long)mag;
    return true;
}

bool mpz_as_ull_checked(const mpz_t *z, unsigned long long *value) {
    return !z->neg && mpz_mag_as_ull(z, value);
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * MPZ_DIG_SIZE + (MPZ_DIG_SIZE - std::countl_zero(z->dig[z->len - 1]));
}

// Bit k of |z|.
static unsigned int mpz_mag_bit(const mpz_t *z, size_t k) {
    size_t i = k / MPZ_DIG_SIZE;
    return i < z->len ? (z->dig[i] >> (k % MPZ_DIG_SIZE)) & 1 : 0;
}

tav_float_t mpz_as_float(const mpz_t *z) {
    size_t nbits = mpz_bit_length(z);
    if (nbits == 0) {
        return 0.0f;
    }
    uint32_t sign = z->neg ? 0x80000000u : 0;
    if (nbits > 128) {
        return std::bit_cast<tav_float_t>(sign | 0x7f800000u);
    }
    // The top 24 bits form the significand; the bit below decides the rounding,
    // with any lower 1 bit breaking a tie upwards (round half to even).
    uint32_t mant = 0;
    for (size_t k = nbits; k-- > (nbits > 24 ? nbits - 24 : 0);) {
        mant = (mant << 1) | mpz_mag_bit(z, k);
    }
    int exp = (int)nbits - 1;
    if (nbits > 24) {
        size_t r = nbits - 25;
        if (mpz_mag_bit(z, r)) {
            bool sticky = false;
            for (size_t i = 0; i < r / MPZ_DIG_SIZE && !sticky; i++) {
                sticky = z->dig[i] != 0;
            }
            sticky = sticky || (z->dig[r / MPZ_DIG_SIZE] & ((1u << (r % MPZ_DIG_SIZE)) - 1)) != 0;
            if (sticky || (mant & 1)) {
                mant++;
                if (mant == (1u << 24)) {
                    mant >>= 1;
                    exp++;
                }
            }
        }
        if (exp > 127) {
            return std::bit_cast<tav_float_t>(sign | 0x7f800000u);
        }
    } else {
        mant <<= 24 - nbits;
    }
    return std::bit_cast<tav_float_t>(sign | ((uint32_t)(exp + 127) << 23) | (mant & 0x7fffff));
}

tav_float_t mpz_true_divide(const mpz_t *lhs, const mpz_t *rhs) {
    tav_assert(rhs->len > 0);
    const bool neg = lhs->neg != rhs->neg;
    const uint32_t sign = neg ? 0x80000000u : 0;
    const long long na = (long long)mpz_bit_length(lhs);
    const long long nb = (long long)mpz_bit_length(rhs);
    if (na <= 24 && nb <= 24) {
        // Both exact as floats: one IEEE division rounds once.
        return mpz_as_float(lhs) / mpz_as_float(rhs);
    }
    // 2^(d-1) < |lhs / rhs| < 2^(d+1).
    const long long d = na - nb;
    if (na == 0 || d < -151) {
        return std::bit_cast<tav_float_t>(sign);  // below half the smallest subnormal
    }
    if (d > 129) {
        return std::bit_cast<tav_float_t>(sign | 0x7f800000u);
    }
    mpz_t num, den, q, r;
    mpz_init_zero(&num);
    mpz_init_zero(&den);
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    mpz_abs_inpl(&num, lhs);
    mpz_abs_inpl(&den, rhs);
    // Scale so that the integer quotient has 26 or 27 bits.
    int shift = (int)(26 - d);
    if (shift > 0) {
        mpz_shl_inpl(&num, &num, (size_t)shift);
    } else {
        mpz_shl_inpl(&den, &den, (size_t)-shift);
    }
    mpz_divmod_inpl(&q, &r, &num, &den);
    int exp = (int)mpz_bit_length(&q) - 1 - shift;
    uint32_t bits;
    if (exp >= -126) {
        // A normal result: the remainder becomes a sticky bit below the 27
        // bits, which the 24-bit rounding then sees; the scaling is exact.
        mpz_shl_inpl(&q, &q, 1);
        if (r.len > 0) {
            q.dig[0] |= 1;
        }
        bits = std::bit_cast<uint32_t>(ldexpf(mpz_as_float(&q), -(shift + 1)));
    } else {
        // A subnormal result counts in units of 2^-149: round |lhs| * 2^149 / |rhs|
        // to an integer, half to even. Its bits are the float's bits (a count of
        // 2^23 is the smallest normal float).
        mpz_abs_inpl(&num, lhs);
        mpz_shl_inpl(&num, &num, 149);
        mpz_abs_inpl(&den, rhs);
        mpz_divmod_inpl(&q, &r, &num, &den);
        mpz_shl_inpl(&r, &r, 1);
        int c = mpz_cmp(&r, &den);
        bits = q.len > 0 ? q.dig[0] | (q.len > 1 ? (uint32_t)q.dig[1] << 16 : 0) : 0;
        if (c > 0 || (c == 0 && (bits & 1))) {
            bits++;
        }
    }
    mpz_deinit(&num);
    mpz_deinit(&den);
    mpz_deinit(&q);
    mpz_deinit(&r);
    return std::bit_cast<tav_float_t>(sign | (bits & 0x7fffffffu));
}

void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, byte *buf) {
    // Byte k (from the least significant end) of the two's complement: invert
    // the magnitude's bytes and add a carry that starts at 1.
    unsigned int carry = 1;
    for (size_t k = 0; k < len; k++) {
        size_t i = k / 2;
        unsigned int b = i < z->len ? (z->dig[i] >> (8 * (k & 1))) & 0xff : 0;
        if (z->neg) {
            b = (~b & 0xff) + carry;
            carry = b >> 8;
            b &= 0xff;
        }
        buf[big_endian ? len - 1 - k : k] = (byte)b;
    }
}

// floor(log2(base)) for bases 2..36.
static unsigned int log2_floor(unsigned int base) {
    return 31 - (unsigned int)std::countl_zero(base);
}

size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma) {
    tav_assert(base >= 2 && base <= 36);
    size_t bits = z->len == 0 ? 1 : z->len * MPZ_DIG_SIZE;  // fits: len <= MPZ_MAX_DIG
    size_t digits = bits / log2_floor(base) + 1;
    size_t size = digits;
    if (comma) {
        size_t seps = (digits + 1) / (base == 10 ? 3 : 4);
        if (__builtin_add_overflow(size, seps, &size)) {
            return SIZE_MAX;
        }
    }
    size_t plen = prefix != nullptr ? strlen(prefix) : 0;
    // sign, terminating zero and one spare
    if (__builtin_add_overflow(size, plen + 3, &size)) {
        return SIZE_MAX;
    }
    return size;
}

size_t mpz_as_str_inpl(const mpz_t *i, unsigned int base, const char *prefix, char base_char,
                       char comma, char *str) {
    tav_assert(base >= 2 && base <= 36);
    // The digits come out least significant first and the text is reversed at
    // the end. Each pass divides by the largest power of base that fits a digit
    // and yields that many text digits at once.
    mpz_dbl_dig_t chunk_div = base;
    unsigned int chunk_len = 1;
    while (chunk_div * base <= MPZ_DIG_MASK) {
        chunk_div *= base;
        chunk_len++;
    }
    const unsigned int group = base == 10 ? 3 : 4;

    mpz_dig_t small_copy[8];
    size_t n = i->len;
    mpz_dig_t *work = n <= TAV_ARRAY_SIZE(small_copy) ? small_copy : m_new(mpz_dig_t, n);
    dig_copy(work, i->dig, n);

    char *s = str;
    size_t ndigits = 0;
    auto emit = [&](unsigned int d) {
        if (comma && ndigits > 0 && ndigits % group == 0) {
            *s++ = comma;
        }
        *s++ = (char)(d < 10 ? '0' + d : base_char + (d - 10));
        ndigits++;
    };
    if (n == 0) {
        emit(0);
    }
    while (n > 0) {
        mpz_dbl_dig_t r = mpn_div_dig(work, &n, (mpz_dig_t)chunk_div);
        // A chunk below the top one always contributes all of its digits.
        for (unsigned int k = 0; k < chunk_len && (n > 0 || r != 0); k++) {
            emit(r % base);
            r /= base;
        }
    }
    if (work != small_copy) {
        m_del(mpz_dig_t, work, i->len);
    }

    if (prefix != nullptr) {
        for (size_t k = strlen(prefix); k-- > 0;) {
            *s++ = prefix[k];
        }
    }
    if (i->neg) {
        *s++ = '-';
    }
    size_t len = (size_t)(s - str);
    for (char *lo = str, *hi = s - 1; lo < hi; lo++, hi--) {
        char t = *lo;
        *lo = *hi;
        *hi = t;
    }
    *s = 0;
    return len;
}
