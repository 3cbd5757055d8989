// Formatting of str and bytes: the `%` operator and the str.format mini-language.
//
// Both build their text in a string builder and hand the pieces to the
// printing primitives (tav_print_tav_int, tav_print_float, tav_print_strn),
// which do all padding; widths and precisions count bytes. A precision that
// cuts printed text never cuts a UTF-8 character of a str result in two.
#include <cstring>

#include "py/objint.h"
#include "py/objstr_internal.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavprint.h"
#include "py/unicode.h"

// Adapter that lets a tav_print_t write into a string builder: its data pointer is the vstr_t, so
// each printed piece is appended in order.
static void vstr_sink(void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }

// Returns the number of bytes to keep, which can be below max_len for text. For "aé" (61 C3 A9)
// with max_len 2, data[2] is a continuation byte, so the cut backs up to 1 and only "a" is kept.
// Bytes are cut exactly at max_len. Reading data[max_len] stays in range because the early return
// leaves max_len below len.
size_t str_cut_len(const byte *data, size_t len, size_t max_len, bool is_text) {
    if (len <= max_len) {
        return len;
    }
    if (is_text) {
        // Back up to the lead byte of the character that the cut would split.
        while (max_len > 0 && utf8_is_continuation(data[max_len])) {
            max_len--;
        }
    }
    return max_len;
}

// Only the low byte of code counts: 0x141 gives 0x41, "A". Bytes output takes that byte raw. In a
// str a value from 0x80 up has to be added as a character, because a lone high byte would not be
// valid UTF-8; 233 becomes C3 A9.
void str_add_char_conversion(vstr_t *vstr, tav_int_t code, bool is_bytes) {
    byte b = (byte)code;
    if (is_bytes || b < 0x80) {
        vstr_add_byte(vstr, b);
    } else {
        vstr_add_char(vstr, b);
    }
}

// ---- The `%` operator ---------------------------------------------------------------------

namespace {
// The argument list of one `%` operation.
struct percent_args_t {
    // Borrowed: points into the tuple on the right of the operator, or at the single right-hand
    // value itself.
    const tav_obj_t *items;
    size_t n;
    // Index of the next unused item. The caller compares it with n at the end to find arguments
    // left over.
    size_t next;

    tav_obj_t take() {
        if (next >= n) {
            tav_raise_TypeError(TAV_ERROR_TEXT("format string needs more arguments"));
        }
        return items[next++];
    }
};
}  // namespace

[[noreturn]] static void incomplete_format() { tav_raise_ValueError(TAV_ERROR_TEXT("incomplete format")); }

// Decimal digits at *p (before end), or a "*" taking the value from the arguments.
static int percent_number(const byte **p, const byte *end, percent_args_t *args) {
    if (**p == '*') {
        (*p)++;
        return (int)tav_obj_get_int(args->take());
    }
    int n = 0;
    while (*p < end && unichar_isdigit(**p)) {
        // Once n passes 100000000 further digits are consumed but ignored, so n stays at or below
        // 1000000009 and cannot overflow an int.
        n = n > 100000000 ? n : n * 10 + (**p - '0');
        (*p)++;
    }
    return n;
}

// The text of arg for %s and %r, cut to prec bytes and padded with spaces.
static void percent_text(const tav_print_t *print, tav_obj_t arg, char conv, bool is_bytes, unsigned int flags,
                         int width, int prec) {
    // The text is built apart from the output because precision and padding need its whole length
    // before the first byte is printed.
    vstr_t text;
    vstr_init(&text, 16);
    if (conv == 's' && is_bytes && str_is_bytes_like(arg)) {
        // A bytes argument goes into a bytes format as it is.
        size_t len;
        const byte *data = str_self_data(arg, &len);
        vstr_add_strn(&text, (const char *)data, len);
    } else {
        str_print_into(&text, arg, conv == 'r' ? PRINT_REPR : PRINT_STR);
    }
    size_t len = text.len;
    // A negative prec means none was given. Precision 0 is a real limit and prints no text, only
    // padding.
    if (prec >= 0) {
        len = str_cut_len((const byte *)text.buf, len, (size_t)prec, !is_bytes);
    }
    tav_print_strn(print, text.buf, len, flags & FMT_LEFT, ' ', width);
    vstr_clear(&text);
}

// %c: a str of exactly one byte, or an integer whose low byte is used.
static void percent_char(const tav_print_t *print, tav_obj_t arg, bool is_bytes, unsigned int flags, int width) {
    VSTR_FIXED(text, 4);
    if (tav_obj_is_str(arg)) {
        size_t len;
        const char *data = tav_obj_str_get_data(arg, &len);
        // The length is in bytes, so a single non-ASCII character such as "é", two bytes long, is
        // refused too.
        if (len != 1) {
            tav_raise_TypeError(TAV_ERROR_TEXT("%c needs int or char"));
        }
        vstr_add_byte(&text, (byte)data[0]);
    } else if (tav_obj_is_int(arg) || tav_obj_is_bool(arg)) {
        str_add_char_conversion(&text, tav_obj_get_int_truncated(arg), is_bytes);
    } else {
        tav_raise_TypeError(TAV_ERROR_TEXT("%c needs int or char"));
    }
    tav_print_strn(print, text.buf, text.len, flags & FMT_LEFT, ' ', width);
}

// Walks the format once, copying literal runs and expanding each conversion into the builder.
// Positional arguments are taken strictly left to right, and "*" widths and precisions draw from
// the same list: "%*.*f" uses three items, the width, the precision and then the value.
tav_obj_t tav_str_modulo_format(tav_obj_t fmt_in, tav_obj_t rhs) {
    bool is_bytes = !tav_obj_is_str(fmt_in);
    size_t fmt_len;
    const byte *fmt = (const byte *)tav_obj_str_get_data(fmt_in, &fmt_len);
    const byte *top = fmt + fmt_len;

    // By default the right-hand side is one argument. Only a tuple is spread into several, so a
    // tuple that is to be printed as a whole must be wrapped in another tuple.
    percent_args_t args = {&rhs, 1, 0};
    tav_obj_t dict = TAV_OBJ_NULL;
    tav_obj_t tuple = tav_obj_cast_to_native_base(rhs, &tav_type_tuple);
    if (tuple != TAV_OBJ_NULL) {
        tav_obj_t *items;
        tav_obj_tuple_get(tuple, &args.n, &items);
        args.items = items;
    } else {
        // A dict also stays the single positional argument, so "%s" with a dict prints the dict
        // itself, while "%(name)s" looks inside it.
        dict = tav_obj_cast_to_native_base(rhs, &tav_type_dict);
    }

    vstr_t vstr;
    vstr_init(&vstr, 16);
    tav_print_t print = {&vstr, vstr_sink};
    bool used_mapping = false;
    for (const byte *p = fmt; p < top;) {
        if (*p != '%') {
            const byte *run = p;
            while (p < top && *p != '%') {
                p++;
            }
            vstr_add_strn(&vstr, (const char *)run, (size_t)(p - run));
            continue;
        }
        if (++p == top) {
            incomplete_format();
        }
        // This is tested before any flags are parsed, so only an immediate "%%" is a percent sign.
        // In "%5%" the second "%" reaches the conversion check and raises.
        if (*p == '%') {
            vstr_add_byte(&vstr, '%');
            p++;
            continue;
        }

        tav_obj_t arg = TAV_OBJ_NULL;
        if (*p == '(') {
            if (dict == TAV_OBJ_NULL) {
                tav_raise_TypeError(TAV_ERROR_TEXT("format needs a dict"));
            }
            const byte *key = ++p;
            // The key runs to the first ")", so a key cannot contain one. Braces and other
            // characters have no special meaning here.
            while (p < top && *p != ')') {
                p++;
            }
            if (p == top) {
                tav_raise_ValueError(TAV_ERROR_TEXT("incomplete format key"));
            }
            tav_obj_t key_obj = TAV_OBJ_NEW_QSTR(qstr_from_strn((const char *)key, (size_t)(p - key)));
            tav_map_elem_t *e = tav_map_lookup(tav_obj_dict_get_map(dict), key_obj, TAV_MAP_LOOKUP);
            if (e == nullptr) {
                tav_raise_type_arg(&tav_type_KeyError, key_obj);
            }
            // Setting arg now keeps the later step from taking a positional argument for this
            // conversion.
            arg = e->value;
            used_mapping = true;
            p++;
        }

        unsigned int flags = 0;
        bool alt = false;
        bool zero = false;
        // Flags may come in any order and may repeat. A leading "0" is eaten here as a flag, so
        // "%05d" leaves "5" as the width, while the zero in "%10d" comes after a "1" and belongs
        // to the width.
        for (; p < top; p++) {
            if (*p == '-') {
                flags |= FMT_LEFT;
            } else if (*p == '+') {
                flags |= FMT_PLUS;
            } else if (*p == ' ') {
                flags |= FMT_SPACE;
            } else if (*p == '#') {
                alt = true;
            } else if (*p == '0') {
                zero = true;
            } else {
                break;
            }
        }
        // The code below reads *p without a bounds check, so the end must be tested after each
        // part that moves p. "%-" stops here.
        if (p == top) {
            incomplete_format();
        }
        int width = percent_number(&p, top, &args);
        // A negative width can only come from "*" and means left adjustment. This must happen
        // before the fill is chosen: "%0*d" with (-5, 42) pads with spaces on the right, not with
        // zeros.
        if (width < 0) {
            flags |= FMT_LEFT;
            width = -width;
        }
        if (p == top) {
            incomplete_format();
        }
        // -1 means no precision was given, which the printers must be able to tell from 0.
        int prec = -1;
        if (*p == '.') {
            if (++p == top) {
                incomplete_format();
            }
            prec = percent_number(&p, top, &args);
            if (prec < 0) {
                prec = 0;
            }
            if (p == top) {
                incomplete_format();
            }
        }
        // Zero padding goes between the sign and the digits; left adjustment pads with spaces.
        char fill = ' ';
        if (zero && !(flags & FMT_LEFT)) {
            fill = '0';
            flags |= FMT_ZERO_AFTER_SIGN;
        }

        char conv = (char)*p;
        // Byte offset of the conversion character, for the error message: in "ab%y" it is 3.
        size_t conv_index = (size_t)(p - fmt);
        p++;
        // The conversion is checked before an argument is taken, so "%y" with an empty tuple
        // reports the bad character and not a lack of arguments. It also lets the second switch
        // treat its default case as a float conversion.
        switch (conv) {
            case 'c':
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'r':
            case 's':
                break;
            default: {
                size_t n;
                // In a str conv may be just the lead byte of a longer character, so the whole
                // character is decoded from p - 1, p having already moved on. Codes from 0x80 up
                // are shown as "?" beside their hex value.
                unichar code = is_bytes ? (byte)conv : utf8_get_char(p - 1, top, &n);
                tav_raise_ValueError_varg(TAV_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                                          code < 0x80 ? (int)code : '?', (unsigned)code, (int)conv_index);
            }
        }
        if (arg == TAV_OBJ_NULL) {
            arg = args.take();
        }
        switch (conv) {
            case 'c':
                percent_char(&print, arg, is_bytes, flags, width);
                break;
            case 'd':
            case 'i':
            case 'u':
                // The decimal conversions accept a float by turning it into an integer first; the
                // hex and octal ones pass arg on unchanged.
                if (tav_obj_is_float(arg)) {
                    arg = tav_obj_new_int_from_float(tav_obj_float_get(arg));
                }
                tav_print_tav_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'x':
            case 'X':
                // Picks the case of the digit letters: 'X' gives 'A', and 'x' (120 - 88 + 65 = 97)
                // gives 'a'.
                tav_print_tav_int(&print, arg, 16, conv - 'X' + 'A', flags | (alt ? FMT_PREFIX : 0), fill, width,
                                  prec);
                break;
            case 'o':
                tav_print_tav_int(&print, arg, 8, 'a', flags | (alt ? FMT_PREFIX | FMT_OCTAL_LETTER : 0), fill,
                                  width, prec);
                break;
            case 'r':
            case 's':
                percent_text(&print, arg, conv, is_bytes, flags, width, prec);
                break;
            // Only e, f, g and their capitals get here. The argument goes through
            // tav_obj_get_float, so integers are accepted as well.
            default:
                tav_print_float(&print, tav_obj_get_float(arg), conv, flags, fill, width, prec);
                break;
        }
    }
    // Left-over arguments are an error unless the right-hand side is a dict: "abc" % 5 raises,
    // "abc" % {} does not.
    if (!used_mapping && dict == TAV_OBJ_NULL && args.next != args.n) {
        tav_raise_TypeError(TAV_ERROR_TEXT("format string didn't convert all arguments"));
    }
    // Hands the builder's buffer to the result without a UTF-8 check, so whatever is added above
    // to a str result must already be valid UTF-8.
    return tav_obj_new_str_type_from_vstr(is_bytes ? &tav_type_bytes : &tav_type_str, &vstr);
}

// ---- str.format ------------------------------------------------------------------------------

namespace {
// The state of one format() call shared by nested fields.
struct format_ctx_t {
    size_t n_args;
    const tav_obj_t *args;
    tav_map_t *kwargs;
    // Starts at 0, which also means that neither numbering style has been used yet.
    int arg_i;  // next automatic index; -1 once a field was numbered by hand
    bool is_bytes;
};

// A parsed format spec: [[fill]align][sign][#][0][width][,|_][.precision][type].
struct spec_t {
    char fill;
    char align;
    char sign;
    bool alt;
    int width;
    int prec;
    char sep;
    char type;
};
}  // namespace

[[noreturn]] static void unmatched(char brace) {
    tav_raise_ValueError_varg(TAV_ERROR_TEXT("unmatched '%c' in format"), brace);
}

static bool is_align(byte c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

// The argument a field name selects: automatic or manual numbering, or a keyword.
static tav_obj_t field_arg(format_ctx_t *ctx, const byte *name, const byte *end) {
    // An empty name is not a number; it selects automatic numbering below.
    bool digits = name < end;
    for (const byte *p = name; p < end; p++) {
        if (*p == '.' || *p == '[') {
            tav_raise_NotImplementedError(TAV_ERROR_TEXT("attributes not supported"));
        }
        digits = digits && unichar_isdigit(*p);
    }
    size_t index;
    if (name == end) {
        if (ctx->arg_i < 0) {
            tav_raise_ValueError(
                TAV_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        index = (size_t)ctx->arg_i++;
    } else if (digits) {
        // Above 0 means an automatic field came earlier. At 0 nothing has been numbered yet, so
        // manual numbering may still begin. Keyword fields leave the counter alone and mix with
        // either style.
        if (ctx->arg_i > 0) {
            tav_raise_ValueError(
                TAV_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        ctx->arg_i = -1;
        index = 0;
        for (const byte *p = name; p < end; p++) {
            // Stops growing once the index exceeds n_args, as it is out of range by then. With 2
            // arguments "999" stays at 9 and raises IndexError without overflowing.
            index = index > ctx->n_args ? index : index * 10 + (*p - '0');
        }
    } else {
        // Keyword names are interned, so a text that is not interned names none of them.
        qstr q = qstr_find_strn((const char *)name, (size_t)(end - name));
        tav_map_elem_t *e = nullptr;
        if (q != TAV_QSTR_NULL && ctx->kwargs != nullptr) {
            e = tav_map_lookup(ctx->kwargs, TAV_OBJ_NEW_QSTR(q), TAV_MAP_LOOKUP);
        }
        if (e == nullptr) {
            tav_raise_type_arg(&tav_type_KeyError, tav_obj_new_str((const char *)name, (size_t)(end - name)));
        }
        return e->value;
    }
    if (index >= ctx->n_args) {
        tav_raise_IndexError_varg(TAV_ERROR_TEXT("%q index out of range"), (qstr)TAV_QSTR_tuple);
    }
    return ctx->args[index];
}

// Saturates just as percent_number does, but knows no "*"; in a format spec a computed width comes
// from a nested field.
static int spec_number(const byte **p, const byte *end) {
    int n = 0;
    while (*p < end && unichar_isdigit(**p)) {
        n = n > 100000000 ? n : n * 10 + (**p - '0');
        (*p)++;
    }
    return n;
}

// Each part is optional but the order is fixed, and whatever is left at the end raises. For
// ">+08.2f" this gives align '>', sign '+', fill '0', width 8, precision 2 and type 'f'. Width and
// precision stay at -1 and the characters at 0 when absent.
static void parse_spec(const byte *s, const byte *e, bool is_numeric, spec_t *spec) {
    *spec = spec_t{0, 0, 0, false, -1, -1, 0, 0};
    // The second byte is tried first so that an alignment character can itself be the fill: "<<5"
    // fills with "<" on the right of the text.
    if (e - s >= 2 && is_align(s[1])) {
        spec->fill = (char)s[0];
        spec->align = (char)s[1];
        s += 2;
    } else if (s < e && is_align(*s)) {
        spec->align = (char)*s++;
    }
    if (s < e && (*s == '+' || *s == '-' || *s == ' ')) {
        spec->sign = (char)*s++;
    }
    if (s < e && *s == '#') {
        spec->alt = true;
        s++;
    }
    // A leading zero only supplies defaults; an explicit fill or alignment wins. For numbers it
    // pads after the sign, so -42 with "05" becomes "-0042". For text the alignment stays unset
    // and becomes '<' later, so "ab" becomes "ab000".
    if (s < e && *s == '0') {
        if (spec->fill == 0) {
            spec->fill = '0';
        }
        if (spec->align == 0 && is_numeric) {
            spec->align = '=';
        }
        s++;
    }
    if (s < e && unichar_isdigit(*s)) {
        spec->width = spec_number(&s, e);
    }
    if (s < e && (*s == ',' || *s == '_')) {
        spec->sep = (char)*s++;
    }
    if (s < e && *s == '.') {
        s++;
        if (s == e || !unichar_isdigit(*s)) {
            tav_raise_ValueError(TAV_ERROR_TEXT("invalid format specifier"));
        }
        spec->prec = spec_number(&s, e);
    }
    // The test for 0 is needed because strchr also finds the terminator of its string, which would
    // let a zero byte pass as a type.
    if (s < e && *s != 0 && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
        spec->type = (char)*s++;
    }
    if (s != e) {
        tav_raise_ValueError(TAV_ERROR_TEXT("invalid format specifier"));
    }
}

[[noreturn]] static void unknown_code(char type, tav_obj_t arg) {
    tav_raise_ValueError_varg(TAV_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                              tav_obj_get_type_qstr(arg));
}

// Formats arg by the format text [s, e) into print.
static void format_with_spec(const format_ctx_t *ctx, const tav_print_t *print, tav_obj_t arg, const byte *s,
                             const byte *e) {
    // Bools count as integers, so True formatted with "5" prints as a right-aligned 1. The value
    // then takes one of three paths: integer, float or text.
    bool is_int = tav_obj_is_int(arg) || tav_obj_is_bool(arg);
    bool is_numeric = is_int || tav_obj_is_float(arg);
    spec_t spec;
    parse_spec(s, e, is_numeric, &spec);
    if (spec.align == 0) {
        spec.align = is_numeric ? '>' : '<';
    }
    if (spec.sign != 0 && spec.type == 's') {
        tav_raise_ValueError(TAV_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (spec.sign != 0 && spec.type == 'c') {
        tav_raise_ValueError(TAV_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }
    unsigned int flags = 0;
    switch (spec.align) {
        case '<':
            flags |= FMT_LEFT;
            break;
        case '^':
            flags |= FMT_CENTER;
            break;
        case '=':
            flags |= FMT_ZERO_AFTER_SIGN;
            break;
        default:
            break;
    }
    if (spec.sign == '+') {
        flags |= FMT_PLUS;
    } else if (spec.sign == ' ') {
        flags |= FMT_SPACE;
    }
    // The separator character itself travels in the upper bits of flags. The cast to byte prevents
    // sign extension from setting other bits.
    flags |= (unsigned int)(byte)spec.sep << FMT_SEP_SHIFT;
    char fill = spec.fill == 0 ? ' ' : spec.fill;

    if (is_int) {
        // Stays 0 for the float types, which sends an integer on to the float path below.
        unsigned int base = 0;
        int base_char = 'a';
        switch (spec.type) {
            case 0:
            case 'd':
            case 'n':
                base = 10;
                break;
            case 'x':
                base = 16;
                break;
            case 'X':
                base = 16;
                base_char = 'A';
                break;
            case 'b':
                base = 2;
                break;
            case 'o':
                base = 8;
                break;
            case 'c': {
                VSTR_FIXED(text, 4);
                str_add_char_conversion(&text, tav_obj_get_int_truncated(arg), ctx->is_bytes);
                tav_print_strn(print, text.buf, text.len, flags, fill, spec.width);
                return;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case '%':
                break;  // as a float, below
            default:
                unknown_code(spec.type, arg);
        }
        if (base != 0) {
            if (spec.alt) {
                flags |= FMT_PREFIX | (base == 8 ? FMT_OCTAL_LETTER : 0);
            }
            tav_print_tav_int(print, arg, base, base_char, flags, fill, spec.width, 0);
            return;
        }
    }
    if (is_numeric) {
        tav_float_t f = tav_obj_get_float(arg);
        char fmt = spec.type;
        switch (fmt) {
            case 0:
            case 'n':
                fmt = 'g';
                break;
            case '%':
                // Scales the value, so 0.25 prints as 25 in 'f' form. The percent sign is left to
                // the printer through FMT_PERCENT, as nothing is added here.
                f *= 100.0f;
                fmt = 'f';
                flags |= FMT_PERCENT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                break;
            default:
                unknown_code(spec.type, arg);
        }
        tav_print_float(print, f, fmt, flags, fill, spec.width, spec.prec);
        return;
    }
    if (spec.type != 0 && spec.type != 's') {
        unknown_code(spec.type, arg);
    }
    // For text '=' can only have been written out, since parse_spec picks it by default for
    // numbers alone.
    if (spec.align == '=') {
        tav_raise_ValueError(TAV_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    vstr_t text;
    vstr_init(&text, 16);
    str_print_into(&text, arg, PRINT_STR);
    size_t len = text.len;
    if (spec.prec >= 0) {
        len = str_cut_len((const byte *)text.buf, len, (size_t)spec.prec, !ctx->is_bytes);
    }
    // Only the alignment bits are passed on; sign and separator bits concern numbers.
    tav_print_strn(print, text.buf, len, flags & (FMT_LEFT | FMT_CENTER), fill, spec.width);
    vstr_clear(&text);
}

// Formats [str, top) into out; nested fields of a spec come back here first.
static void format_run(format_ctx_t *ctx, vstr_t *out, const byte *str, const byte *top) {
    tav_print_t print = {out, vstr_sink};
    while (str < top) {
        const byte *run = str;
        while (str < top && *str != '{' && *str != '}') {
            str++;
        }
        vstr_add_strn(out, (const char *)run, (size_t)(str - run));
        if (str == top) {
            break;
        }
        byte brace = *str++;
        // Doubling is checked before anything else, so "{{" never opens a field and a "}" that is
        // not doubled is an error outside one.
        if (str < top && *str == brace) {
            // A doubled brace is the brace itself.
            vstr_add_byte(out, brace);
            str++;
            continue;
        }
        if (brace == '}') {
            unmatched('}');
        }

        // A field: name ["!" conversion] [":" spec] "}".
        const byte *name = str;
        // If no end mark is found, str reaches top, the blocks below are skipped and the unmatched
        // brace is reported.
        while (str < top && *str != '}' && *str != '!' && *str != ':') {
            str++;
        }
        const byte *name_end = str;
        char conversion = 0;
        if (str < top && *str == '!') {
            str++;
            if (str == top) {
                unmatched('{');
            }
            if (*str != 'r' && *str != 's') {
                tav_raise_ValueError(TAV_ERROR_TEXT("bad conversion specifier"));
            }
            conversion = (char)*str++;
            if (str == top) {
                unmatched('{');
            }
            if (*str != ':' && *str != '}') {
                tav_raise_ValueError(TAV_ERROR_TEXT("expected ':' after format specifier"));
            }
        }
        const byte *spec = nullptr;
        const byte *spec_end = nullptr;
        bool nested = false;
        if (str < top && *str == ':') {
            spec = ++str;
            // Counts braces so that the spec ends at the field's own brace: in "{:>{}}" the first
            // "}" closes the inner field and the spec is ">{}".
            for (int depth = 0; str < top; str++) {
                if (*str == '{') {
                    depth++;
                    nested = true;
                } else if (*str == '}') {
                    if (depth == 0) {
                        break;
                    }
                    depth--;
                }
            }
            spec_end = str;
        }
        if (str == top) {
            unmatched('{');
        }
        str++;  // the closing brace

        // The argument is selected before the spec is expanded, so the outer field is numbered
        // first: "{:{}}" takes the value from argument 0 and the width from argument 1.
        tav_obj_t arg = field_arg(ctx, name, name_end);
        vstr_t spec_text;
        // A null buf marks that no nested spec was built, which the clean-up at the end of the
        // loop tests.
        spec_text.buf = nullptr;
        if (nested) {
            // The nesting depth is set by the format text, so the C stack is checked before each
            // recursion.
            tav_cstack_check();
            vstr_init(&spec_text, 16);
            format_run(ctx, &spec_text, spec, spec_end);
            spec = (const byte *)spec_text.buf;
            spec_end = spec + spec_text.len;
        }
        tav_print_kind_t kind = conversion == 'r' ? PRINT_REPR : PRINT_STR;
        // Also true without any ":", when both pointers are null. The value is then printed
        // directly, so a plain "{}" bypasses the number formatting of format_with_spec.
        if (spec == spec_end) {
            str_print_into(out, arg, kind);
        } else {
            if (conversion != 0) {
                vstr_t text;
                vstr_init(&text, 16);
                str_print_into(&text, arg, kind);
                // After a conversion the spec applies to text, not to the original value: 42 under
                // "{!r:5}" is left-aligned as a string, and "{!r:d}" raises. The new str takes
                // over the buffer of text, so it is not cleared here.
                arg = tav_obj_new_str_from_utf8_vstr(&text);
            }
            format_with_spec(ctx, &print, arg, spec, spec_end);
        }
        // Only now may the buffer go, because spec points into it while the value is formatted.
        if (spec_text.buf != nullptr) {
            vstr_clear(&spec_text);
        }
    }
}

// Entry point for format(). The caller supplies an initialised builder and keeps ownership of it;
// kwargs may be null when there are no keywords. Each call starts with fresh numbering.
void str_format_into(vstr_t *out, const byte *fmt, size_t fmt_len, size_t n_args, const tav_obj_t *args,
                     tav_map_t *kwargs, bool is_bytes) {
    format_ctx_t ctx = {n_args, args, kwargs, 0, is_bytes};
    format_run(&ctx, out, fmt, fmt + fmt_len);
}
