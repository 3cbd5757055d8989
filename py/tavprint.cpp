// Print sinks, padding and the printf engine.
//
// Everything the interpreter shows goes through a tav_print_t: a data pointer
// and a function that writes bytes. Padding is written in chunks from a small
// buffer, never by building the padded text. The engine knows the C
// conversions the firmware needs plus %q (interned string), %S (compressed
// message) and %b (boolean).
#include "py/tavprint.h"

#include <cmath>
#include <cstring>

#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/qstr.h"
#include "py/tavmalloc.h"
#include "supervisor/shared/serial.h"

namespace {

// Internal flags above the separator bits: how the digits that follow the
// padding are grouped, whatever the separator character. Without them, ","
// means groups of three and "_" groups of four.
constexpr unsigned int FMT_GROUP_BY_3 = 1u << 17;  // decimal integers, floats
constexpr unsigned int FMT_GROUP_BY_4 = 1u << 18;  // binary, octal, hexadecimal

constexpr size_t PAD_CHUNK = 16;

void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    tav_hal_stdout_tx_strn_cooked(str, len);
}

// Writes n pad characters. With a separator period, pad index i of a field of
// `width` characters is a separator when the distance (width - i) from the end
// of the field is a multiple of the period, which lines the separators up with
// the grouping of the digits that follow.
int print_pad(const tav_print_t *print, int n, char fill, char sep, int period, int width) {
    char chunk[PAD_CHUNK];
    int done = 0;
    while (done < n) {
        int len = n - done < (int)PAD_CHUNK ? n - done : (int)PAD_CHUNK;
        for (int j = 0; j < len; j++) {
            int i = done + j;
            chunk[j] = (period != 0 && (width - i) % period == 0) ? sep : fill;
        }
        print->print_strn(print->data, chunk, (size_t)len);
        done += len;
    }
    return n;
}

}  // namespace

const tav_print_t tav_plat_print = {nullptr, plat_print_strn};

int tav_print_str(const tav_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

int tav_print_strn(const tav_print_t *print, const char *str, size_t len, unsigned int flags, char fill,
                   int width) {
    if (fill == 0) {
        fill = ' ';
    }
    int left = 0;
    int right = 0;
    if (width > 0 && len < (size_t)width) {
        int pad = width - (int)len;
        if (flags & FMT_CENTER) {
            left = pad / 2;
            right = pad - left;
        } else if (flags & FMT_LEFT) {
            right = pad;
        } else {
            left = pad;
        }
    }

    // Zero padding in front of grouped digits carries the separators on; a field
    // whose width is a multiple of the period would start with a separator, so it
    // gets one more zero instead.
    char sep = (char)fmt_separator(flags);
    int period = 0;
    if (fill == '0' && sep != 0 && left > 0 && right == 0) {
        if (flags & FMT_GROUP_BY_3) {
            period = 4;
        } else if (flags & FMT_GROUP_BY_4) {
            period = 5;
        } else {
            period = sep == ',' ? 4 : 5;
        }
        if (width % period == 0) {
            left++;
            width++;
        }
    }

    int chrs = 0;
    if (left > 0) {
        chrs += print_pad(print, left, fill, sep, period, width);
    }
    if (len != 0) {
        print->print_strn(print->data, str, len);
        chrs += (int)len;
    }
    if (right > 0) {
        chrs += print_pad(print, right, fill, 0, 0, 0);
    }
    return chrs;
}

// ---- Integers ---------------------------------------------------------------

static bool int_is_negative(tav_const_obj_t x) {
    if (tav_obj_is_small_int(x)) {
        return TAV_OBJ_SMALL_INT_VALUE(x) < 0;
    }
    return mpz_is_neg(&((const tav_obj_int_t *)x)->mpz);
}

int tav_print_tav_int(const tav_print_t *print, tav_obj_t x, unsigned int base, int base_char, unsigned int flags,
                      char fill, int width, int prec) {
    tav_assert(base == 2 || base == 8 || base == 10 || base == 16);
    if (tav_obj_is_bool(x)) {
        x = TAV_OBJ_NEW_SMALL_INT(x == tav_const_true ? 1 : 0);
    } else if (!tav_obj_is_small_int(x) && !tav_obj_is_type(x, &tav_type_int)) {
        x = tav_obj_new_int(tav_obj_get_int(x));
    }
    if (fill == 0) {
        fill = ' ';
    }
    if (!(flags & (FMT_LEFT | FMT_CENTER)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    flags |= base == 10 ? FMT_GROUP_BY_3 : FMT_GROUP_BY_4;

    // prefix_buf holds the sign for a non-negative value, then the base prefix.
    char prefix_buf[4];
    char *pp = prefix_buf;
    if (!int_is_negative(x)) {
        if (flags & FMT_PLUS) {
            *pp++ = '+';
        } else if (flags & FMT_SPACE) {
            *pp++ = ' ';
        }
    }
    char sign = 0;
    const char *prefix = pp;  // the base prefix alone
    if (flags & FMT_PREFIX) {
        if (base == 2) {
            *pp++ = '0';
            *pp++ = (char)(base_char + 'b' - 'a');
        } else if (base == 8) {
            *pp++ = '0';
            if (flags & FMT_OCTAL_LETTER) {
                *pp++ = (char)(base_char + 'o' - 'a');
            }
        } else if (base == 16) {
            *pp++ = '0';
            *pp++ = (char)(base_char + 'x' - 'a');
        }
    }
    *pp = '\0';
    int prefix_len = (int)(pp - prefix);

    if (prec > 1) {
        flags |= FMT_ZERO_AFTER_SIGN;
    }
    bool split = (flags & FMT_ZERO_AFTER_SIGN) != 0;
    if (split && prefix != prefix_buf) {
        sign = prefix_buf[0];
    }

    // Every small integer fits here in any base with grouping; only large ones
    // make the formatter take a heap buffer.
    char stack_buf[48];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    const char *str = tav_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base, split ? nullptr : prefix_buf,
                                            (char)base_char, (char)fmt_separator(flags));
    if (split && *str == '-') {
        sign = '-';
        str++;
        fmt_size--;
    }

    int chrs = 0;
    if (prec > 1) {
        int number = ((int)fmt_size > prec ? (int)fmt_size : prec) + (sign != 0) + prefix_len;
        int spaces = width > number ? width - number : 0;
        if (!(flags & FMT_LEFT)) {
            chrs += print_pad(print, spaces, ' ', 0, 0, 0);
        }
        if (sign != 0) {
            print->print_strn(print->data, &sign, 1);
            chrs++;
        }
        if (prefix_len > 0) {
            print->print_strn(print->data, prefix, (size_t)prefix_len);
            chrs += prefix_len;
        }
        chrs += tav_print_strn(print, str, fmt_size, flags & ~(FMT_LEFT | FMT_CENTER), '0', prec);
        if (flags & FMT_LEFT) {
            chrs += print_pad(print, spaces, ' ', 0, 0, 0);
        }
    } else if (split) {
        if (sign != 0) {
            print->print_strn(print->data, &sign, 1);
            chrs++;
            width--;
        }
        if (prefix_len > 0) {
            print->print_strn(print->data, prefix, (size_t)prefix_len);
            chrs += prefix_len;
            width -= prefix_len;
        }
        chrs += tav_print_strn(print, str, fmt_size, flags, fill, width);
    } else {
        chrs += tav_print_strn(print, str, fmt_size, flags, fill, width);
    }

    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return chrs;
}

// ---- Floats -----------------------------------------------------------------

// Inserts sep between groups of three digits of the integer part of the text
// in buf (len bytes, room for len / 3 more) and returns the new length; *int_end
// becomes the end of the grouped integer part.
static int group_float_digits(char *buf, int len, char sep, int *int_end) {
    int start = 0;
    if (start < len && buf[start] < '0') {
        start++;  // sign
    }
    int end = start;
    while (end < len && buf[end] >= '0' && buf[end] <= '9') {
        end++;
    }
    int digits = end - start;
    int seps = digits > 3 ? (digits - 1) / 3 : 0;
    *int_end = end + seps;
    if (seps == 0) {
        return len;
    }
    memmove(buf + end + seps, buf + end, (size_t)(len - end + 1));
    int src = end - 1;
    int dst = end + seps - 1;
    for (int n = 0; src >= start; n++) {
        if (n != 0 && n % 3 == 0) {
            buf[dst--] = sep;
        }
        buf[dst--] = buf[src--];
    }
    return len + seps;
}

int tav_print_float(const tav_print_t *print, tav_float_t f, char fmt, unsigned int flags, char fill, int width,
                    int prec) {
    // The formatter gets 33 bytes; the rest is room for ".0", "%" and separators.
    char buf[33 + 16];
    char sign = (flags & FMT_PLUS) ? '+' : (flags & FMT_SPACE) ? ' ' : 0;
    int len = tav_format_float(f, buf, 33, fmt, prec, sign);

    if (flags & FMT_FORCE_POINT) {
        if (strpbrk(buf, ".eEnN") == nullptr) {
            buf[len++] = '.';
            buf[len++] = '0';
            buf[len] = '\0';
        }
    }
    // Grouping applies to the integer digits of a finite value; the text after
    // them (fraction, exponent, "%") is written after the padded digits so that
    // zero padding continues their groups.
    char sep = (char)fmt_separator(flags);
    int int_end = len;
    if (sep != 0 && std::isfinite(f)) {
        len = group_float_digits(buf, len, sep, &int_end);
        flags |= FMT_GROUP_BY_3;
    } else {
        flags &= ~(0xffu << FMT_SEP_SHIFT);
    }
    if (flags & FMT_PERCENT) {
        buf[len++] = '%';
        buf[len] = '\0';
    }

    int chrs = 0;
    const char *s = buf;
    if ((flags & FMT_ZERO_AFTER_SIGN) && *s != '\0' && *s < '0') {
        print->print_strn(print->data, s, 1);
        s++;
        len--;
        int_end--;
        chrs++;
        width--;
    }
    if (sep != 0 && !(flags & (FMT_LEFT | FMT_CENTER)) && int_end < len) {
        int tail = len - int_end;
        chrs += tav_print_strn(print, s, (size_t)int_end, flags, fill, width - tail);
        print->print_strn(print->data, s + int_end, (size_t)tail);
        return chrs + tail;
    }
    return chrs + tav_print_strn(print, s, (size_t)len, flags, fill, width);
}

// ---- The format engine ------------------------------------------------------

// Writes an unsigned magnitude in base 10 or 16 with an optional lead text (a
// sign or "0x"): in front of the digits, or with FMT_ZERO_AFTER_SIGN as its own
// piece ahead of the zero padding.
static int print_word(const tav_print_t *print, tav_uint_t x, unsigned int base, char base_char, const char *lead,
                      unsigned int flags, char fill, int width) {
    char buf[16];
    char *b = buf + sizeof(buf);
    do {
        unsigned int d = x % base;
        x /= base;
        *--b = (char)(d < 10 ? '0' + d : base_char + d - 10);
    } while (x != 0);
    int chrs = 0;
    size_t lead_len = strlen(lead);
    if (flags & FMT_ZERO_AFTER_SIGN) {
        if (lead_len != 0) {
            print->print_strn(print->data, lead, lead_len);
            chrs += (int)lead_len;
            width -= (int)lead_len;
        }
    } else {
        b -= lead_len;
        memcpy(b, lead, lead_len);
    }
    return chrs + tav_print_strn(print, b, (size_t)(buf + sizeof(buf) - b), flags, fill, width);
}

int tav_vprintf(const tav_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *run = fmt;
        while (*fmt != '\0' && *fmt != '%') {
            fmt++;
        }
        if (fmt > run) {
            print->print_strn(print->data, run, (size_t)(fmt - run));
            chrs += (int)(fmt - run);
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++;  // the '%'

        unsigned int flags = 0;
        char fill = ' ';
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= FMT_LEFT;
            } else if (*fmt == '+') {
                flags |= FMT_PLUS;
            } else if (*fmt == ' ') {
                flags |= FMT_SPACE;
            } else if (*fmt == '0') {
                fill = '0';
                flags |= FMT_ZERO_AFTER_SIGN;
            } else {
                break;
            }
        }
        int width = 0;
        for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
            width = width * 10 + (*fmt - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                fmt++;
                prec = va_arg(args, int);
                if (prec < 0) {
                    prec = 0;
                }
            } else {
                prec = 0;
                for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
                    prec = prec * 10 + (*fmt - '0');
                }
            }
        }
        if (*fmt == 'l') {
            fmt++;
        }

        char c = *fmt;
        if (c == '\0') {
            break;
        }
        fmt++;
        switch (c) {
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs++;
                break;
            case 'c': {
                char ch = (char)va_arg(args, int);
                chrs += tav_print_strn(print, &ch, 1, flags, fill, width);
                break;
            }
            case 'b':
                if (va_arg(args, int)) {
                    chrs += tav_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += tav_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            case 'd': {
                tav_int_t v = va_arg(args, tav_int_t);
                const char *lead = v < 0 ? "-" : (flags & FMT_PLUS) ? "+" : (flags & FMT_SPACE) ? " " : "";
                tav_uint_t mag = v < 0 ? 0u - (tav_uint_t)v : (tav_uint_t)v;
                chrs += print_word(print, mag, 10, 'a', lead, flags, fill, width);
                break;
            }
            case 'u':
                chrs += print_word(print, va_arg(args, tav_uint_t), 10, 'a', "", flags, fill, width);
                break;
            case 'x':
            case 'X':
                chrs += print_word(print, va_arg(args, tav_uint_t), 16, (char)(c - ('x' - 'a')), "", flags, fill,
                                   width);
                break;
            case 'p':
            case 'P':
                chrs += print_word(print, (tav_uint_t)(uintptr_t)va_arg(args, void *), 16, (char)(c - ('p' - 'a')),
                                   "0x", flags, fill, width);
                break;
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    s = "(null)";
                }
                size_t n = prec < 0 ? strlen(s) : strnlen(s, (size_t)prec);
                chrs += tav_print_strn(print, s, n, flags, fill, width);
                break;
            }
            case 'q': {
                size_t n;
                const char *s = qstr_data(va_arg(args, qstr), &n);
                if (prec >= 0 && n > (size_t)prec) {
                    n = (size_t)prec;
                }
                chrs += tav_print_strn(print, s, n, flags, fill, width);
                break;
            }
            case 'S': {
                tav_rom_error_text_t msg = va_arg(args, tav_rom_error_text_t);
                char text[256];
                decompress(msg, text);
                size_t n = decompress_length(msg) - 1;
                if (prec >= 0 && n > (size_t)prec) {
                    n = (size_t)prec;
                }
                chrs += tav_print_strn(print, text, n, flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                chrs += tav_print_float(print, (tav_float_t)va_arg(args, double), c, flags, fill, width, prec);
                break;
            default:
                tav_assert(!"unknown conversion");
        }
    }
    return chrs;
}

int tav_printf(const tav_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = tav_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

int tav_vcprintf(const tav_print_t *print, tav_rom_error_text_t msg, va_list args) {
    char fmt[256];
    decompress(msg, fmt);
    return tav_vprintf(print, fmt, args);
}

int tav_cprintf(const tav_print_t *print, tav_rom_error_text_t msg, ...) {
    va_list ap;
    va_start(ap, msg);
    int n = tav_vcprintf(print, msg, ap);
    va_end(ap);
    return n;
}
