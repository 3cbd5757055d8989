// Print sinks and the printf engine. Every text the interpreter outputs passes
// through a tav_print_t.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/obj.h"
#include "supervisor/shared/messages.h"

struct tav_print_t {
    void *data;
    void (*print_strn)(void *data, const char *str, size_t len);
};

enum : unsigned int {
    PF_FLAG_LEFT_ADJUST = 0x001,
    PF_FLAG_SHOW_SIGN = 0x002,
    PF_FLAG_SPACE_SIGN = 0x004,
    PF_FLAG_SHOW_PREFIX = 0x008,
    PF_FLAG_PAD_AFTER_SIGN = 0x010,
    PF_FLAG_CENTER_ADJUST = 0x020,
    PF_FLAG_ADD_PERCENT = 0x040,
    PF_FLAG_SHOW_OCTAL_LETTER = 0x080,
    PF_FLAG_FORCE_POINT = 0x100,
};
// The names the format code uses.
constexpr unsigned int FMT_LEFT = PF_FLAG_LEFT_ADJUST;
constexpr unsigned int FMT_PLUS = PF_FLAG_SHOW_SIGN;
constexpr unsigned int FMT_SPACE = PF_FLAG_SPACE_SIGN;
constexpr unsigned int FMT_PREFIX = PF_FLAG_SHOW_PREFIX;
constexpr unsigned int FMT_ZERO_AFTER_SIGN = PF_FLAG_PAD_AFTER_SIGN;
constexpr unsigned int FMT_CENTER = PF_FLAG_CENTER_ADJUST;
constexpr unsigned int FMT_PERCENT = PF_FLAG_ADD_PERCENT;
constexpr unsigned int FMT_OCTAL_LETTER = PF_FLAG_SHOW_OCTAL_LETTER;
constexpr unsigned int FMT_FORCE_POINT = PF_FLAG_FORCE_POINT;
constexpr unsigned int FMT_SEP_SHIFT = 9;  // bits 9..16: the digit-grouping character
inline unsigned int fmt_separator(unsigned int flags) { return (flags >> FMT_SEP_SHIFT) & 0xff; }

extern const tav_print_t tav_plat_print;  // the console (LF becomes CR LF)

// The sink that PRINT_JSON output goes to: a print record followed by the
// separators that the list, tuple and dict printers put between items and
// between a key and its value (NUL-terminated texts).
struct tav_print_ext_t {
    tav_print_t base;
    const char *item_separator;
    const char *key_separator;
};

int tav_print_str(const tav_print_t *print, const char *str);
int tav_print_strn(const tav_print_t *print, const char *str, size_t len, unsigned int flags, char fill,
                   int width);
int tav_print_tav_int(const tav_print_t *print, tav_obj_t x, unsigned int base, int base_char, unsigned int flags,
                      char fill, int width, int prec);
int tav_print_float(const tav_print_t *print, tav_float_t f, char fmt, unsigned int flags, char fill, int width,
                    int prec);

int tav_printf(const tav_print_t *print, const char *fmt, ...);
int tav_vprintf(const tav_print_t *print, const char *fmt, va_list args);
int tav_cprintf(const tav_print_t *print, tav_rom_error_text_t msg, ...);
int tav_vcprintf(const tav_print_t *print, tav_rom_error_text_t msg, va_list args);

// Formatters owned by the number types; tav_print_tav_int and tav_print_float use them.
// Writes the digits of an integer word (any size) into *buf (growing onto the heap
// when the given buffer is too small) and returns the start of the text.
char *tav_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, tav_const_obj_t self_in, int base,
                            const char *prefix, char base_char, char comma);
// Worst-case buffer size for an integer of num_bits bits in base with prefix and grouping.
size_t tav_int_format_size(size_t num_bits, int base, const char *prefix, char comma);
// Formats f into buf (buf_size bytes) as %e/%f/%g with the sign character (0 for none).
int tav_format_float(tav_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
