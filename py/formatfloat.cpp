// Single-precision float to text without wider arithmetic.
//
// A float carries at most 7 to 9 significant decimal digits, so the digits of
// a candidate text fit one 32-bit word W. The formatter scales the value by a
// power of ten, rounds it into W, renders W, and reads the text back with the
// same parser the interpreter uses for float literals. If the text does not
// read back to the stored value (compared on the 30 bits a value word keeps),
// W is nudged up or down by a shrinking step; if no candidate matches, one more
// digit is tried. The first text that reads back wins, so repr gives the
// shortest text, and %f/%e/%g get correctly rounded digits in single precision.
#include "py/formatfloat.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "py/floatparse.h"
#include "py/misc.h"
#include "py/tavprint.h"

namespace {

enum class fmode : uint8_t { FIXED, GENERAL, EXPONENT };

constexpr uint64_t POW10[11] = {1,         10,         100,         1000,         10000,      100000,
                                1000000,   10000000,   100000000,   1000000000,   10000000000};

// Where one candidate is rendered and what shape it takes.
struct layout_t {
    char *start;     // first byte of the text after the sign (where read-back starts)
    char *mant;      // where the digits of W go
    char *lim;       // one before the end of the buffer: the terminator always fits
    fmode mode;
    int g;           // general mode: exponents 0 < e < g are written positionally
    bool point_out;  // the point is already written in front of the digits
    bool upper;
};

// The digits of one candidate: N digits of w, the point after digit index p,
// y zeros after them, and the decimal exponent e of the leading digit.
struct digits_t {
    uint32_t w;
    int n;
    int p;
    int y;
    int e;
};

struct writer_t {
    char *pos;
    char *lim;
    void put(char c) {
        if (pos < lim) {
            *pos++ = c;
        }
    }
};

// Renders one candidate and returns the position of its terminating zero.
char *format_mantissa(const layout_t &lay, digits_t d) {
    writer_t out{lay.mant, lay.lim};
    bool point = lay.point_out;

    // Rounding carried into a new leading digit.
    if (d.n < 10 && d.w >= POW10[d.n]) {
        if (lay.mode == fmode::FIXED) {
            d.n++;
            d.p++;
        } else {
            d.w /= 10;
            d.e++;
        }
    }

    if (lay.mode == fmode::GENERAL && d.e != 0) {
        if (d.e > 0 && d.e < lay.g) {
            d.p += d.e;
            d.e = 0;
            if (d.n <= d.p) {
                d.y = d.p - d.n + 1;
            }
        } else if (d.e >= -4 && d.e <= -1) {
            // The leading "0.000" takes room that trailing zeros would have used.
            for (int cut = 0; cut < -d.e && d.n > 1 && d.w % 10 == 0; cut++) {
                d.w /= 10;
                d.n--;
            }
            out.put('0');
            out.put('.');
            for (int i = 0; i < -d.e - 1; i++) {
                out.put('0');
            }
            point = true;
            d.e = 0;
        }
    }

    char digs[10];
    uint32_t w = d.w;
    for (int i = d.n - 1; i >= 0; i--) {
        digs[i] = (char)('0' + w % 10);
        w /= 10;
    }
    for (int i = 0; i < d.n; i++) {
        out.put(digs[i]);
        if (!point && i == d.p && d.p + 1 < d.n) {
            out.put('.');
            point = true;
        }
    }
    for (int j = 0; j < d.y; j++) {
        if (!point && d.n + j == d.p + 1) {
            out.put('.');
            point = true;
        }
        out.put('0');
    }

    if (lay.mode == fmode::GENERAL && point) {
        while (out.pos > lay.mant && out.pos[-1] == '0') {
            out.pos--;
        }
        if (out.pos > lay.start && out.pos[-1] == '.') {
            out.pos--;
        }
    }

    if (lay.mode == fmode::EXPONENT || (lay.mode == fmode::GENERAL && d.e != 0)) {
        int e = d.e;
        out.put(lay.upper ? 'E' : 'e');
        out.put(e < 0 ? '-' : '+');
        if (e < 0) {
            e = -e;
        }
        if (e > 99) {
            out.put((char)('0' + e / 100));
            e %= 100;
        }
        out.put((char)('0' + e / 10));
        out.put((char)('0' + e % 10));
    }
    *out.pos = '\0';
    return out.pos;
}

// The bits a value word keeps: the two lowest fraction bits are dropped.
float kept_bits(float f) { return std::bit_cast<float>(std::bit_cast<uint32_t>(f) & ~3u); }

// How far the text in [start, end) reads back from f: 0 means exact.
float readback_diff(const char *start, const char *end, float f) {
    float v = 0.0f;
    tav_parse_float_internal(start, (size_t)(end - start), &v);
    return kept_bits(v) - kept_bits(f);
}

// Decimal exponent of the leading digit: 10^e <= f < 10^(e+1), f > 0 finite.
int decimal_exponent(float f) {
    int biased = (int)((std::bit_cast<uint32_t>(f) >> 23) & 0xff);
    int e = (int)((float)(biased - 127) * 0.30103f);
    if (f >= 1.0f) {
        while (e < 40 && tav_decimal_exp(1.0f, e + 1) <= f) {
            e++;
        }
    } else {
        while (e > -50 && tav_decimal_exp(1.0f, e) > f) {
            e--;
        }
    }
    return e;
}

int min_int(int a, int b) { return a < b ? a : b; }

}  // namespace

int tav_format_float(tav_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    tav_assert(buf_size >= 19);
    char *s = buf;
    uint32_t bits = std::bit_cast<uint32_t>(f);
    bool is_nan = (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0;
    if ((bits >> 31) != 0 && !is_nan) {
        *s++ = '-';
        f = -f;
    } else if (sign != 0) {
        *s++ = sign;
    }
    int S = (int)(buf_size - (size_t)(s - buf));
    bool upper = (fmt & 0x20) == 0;

    if (is_nan || std::isinf(f)) {
        const char *t = is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        for (int i = 0; i < 3; i++) {
            *s++ = t[i];
        }
        *s = '\0';
        return (int)(s - buf);
    }

    // Beyond the buffer a larger precision changes nothing; the cap keeps the sums below in range.
    if (prec > 0x10000) {
        prec = 0x10000;
    }
    int room = S - 3;
    int g;
    if (prec < 0) {
        prec = 6;
        g = min_int(6, room);
    } else if (prec == TAV_FLOAT_REPR_PREC) {
        prec = 9;
        g = 16;
    } else {
        g = min_int(prec, room);
    }

    char lower_fmt = (char)(fmt | 0x20);
    fmode mode = lower_fmt == 'f' ? fmode::FIXED : lower_fmt == 'g' ? fmode::GENERAL : fmode::EXPONENT;
    int e = f == 0.0f ? 0 : decimal_exponent(f);

    // Digit plan: L significant digits, Z zeros written ahead of them, X extra zeros.
    int L;
    int Z = 0;
    int X = 0;
    bool positional = false;
    if (mode == fmode::FIXED) {
        if (e < 1 || S >= prec + e + 2) {
            positional = true;
            int D = min_int(prec, room);
            if (e >= 0) {
                L = e + 1 + D;
            } else if (D <= 2 || e >= -2) {
                L = D + 1;
            } else {
                Z = min_int(-e, D) - 2;
                L = D - Z;
            }
        } else {
            // Too wide for the buffer: general notation (1e30 with %f gives 1e+30).
            mode = fmode::GENERAL;
            L = prec + 1;
        }
    } else if (mode == fmode::GENERAL) {
        L = prec == 0 ? 1 : prec;
    } else {
        L = prec + 1;
    }
    if (L > 9) {
        X = L - 9;
        L = 9;
    }
    X = min_int(X, S - L - (positional ? 3 : 7));
    if (X < 0) {
        X = 0;
    }

    layout_t lay{s, s, buf + buf_size - 1, mode, g, false, upper};
    if (positional && e < 0 && Z > 0) {
        *s = '0';
        s[1] = '.';
        for (int i = 0; i < Z; i++) {
            s[2 + i] = '0';
        }
        lay.mant = s + 2 + Z;
        lay.point_out = true;
    }

    int n = min_int(L, 6);
    for (;;) {
        digits_t d{0, n, 0, L + X - n, e};
        int k = n - e - 1;
        if (f == 0.0f) {
            k = 0;
        } else if (positional) {
            if (e >= 0) {
                d.p = e;
            } else if (Z == 0) {
                k = n - 1;  // the first digit is the leading 0
            } else {
                k = n + Z;
            }
        }

        // The float itself supplies at most 7 digits; the rest are zeros to correct.
        uint32_t mult = 1;
        if (n >= 7 && k >= 2) {
            if (n == 7 || k == 2) {
                k -= 1;
                mult = 10;
            } else {
                k -= 2;
                mult = 100;
            }
        }
        float scaled = tav_decimal_exp(f, k) + 0.5f;
        d.w = scaled < 4294967040.0f ? mult * (uint32_t)scaled : 4294967040u;

        char *end = format_mantissa(lay, d);
        float diff = readback_diff(lay.start, end, f);
        if (diff == 0.0f) {
            return (int)(end - buf);
        }

        uint32_t step = n > 6 ? 1u << (3 * n - 18) : 1u;
        digits_t best = d;
        float best_diff = diff;
        uint32_t last_w = d.w;
        for (int i = 0; i < 12; i++) {
            if (diff < 0.0f) {
                d.w += step;
            } else {
                if (d.w < step) {
                    break;
                }
                d.w -= step;
            }
            end = format_mantissa(lay, d);
            last_w = d.w;
            diff = readback_diff(lay.start, end, f);
            if (diff == 0.0f) {
                return (int)(end - buf);
            }
            float ad = std::fabs(diff);
            float abd = std::fabs(best_diff);
            if (ad < abd || (ad == abd && d.w % 10 == 0)) {
                best = d;
                best_diff = diff;
            }
            if (step == 1) {
                break;
            }
            step /= 2;
        }

        if (n < L) {
            n++;
            continue;
        }
        if (best.w != last_w) {
            end = format_mantissa(lay, best);
        }
        return (int)(end - buf);
    }
}
