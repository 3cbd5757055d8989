// The lexer: tokens from a byte source through a three-character window.
//
// The window chr0, chr1, chr2 always holds the next three characters with
// carriage returns already turned into line feeds, and the text always ends with
// a line feed. While the argument text of an f-string is being lexed, the window
// reads from fstring_args instead of the reader; the real window (and position)
// is parked in the *_saved fields and comes back when that text is used up.
#include "py/lexer.h"

#include <array>
#include <iterator>
#include <cstring>
#include <string_view>

#include "py/nlr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

namespace {

// ---- Tables derived from the token definitions -----------------------------

// Reached only when a table check fails: calling it is not a constant
// expression, so the build stops with the message in the error.
inline void table_error(const char *why) { (void)why; }

enum token_class_t : uint8_t { CLS_NONE, CLS_KW, CLS_OP };

struct token_info_t {
    std::string_view text;
    token_class_t cls;
};

constexpr token_info_t token_info[] = {
#define TAV_TOKEN(num, name, text, cls) {text, CLS_##cls},
#include "py/tokens.def"
#undef TAV_TOKEN
};
static_assert(std::size(token_info) == TAV_TOKEN_NUMBER_OF);

constexpr size_t NUM_KEYWORDS = TAV_TOKEN_KW_YIELD - TAV_TOKEN_KW_FALSE + 1;

// The keywords in token order. Lookup scans them in order and stops at the first
// one that sorts after the text, so the order must be strictly ascending.
consteval std::array<std::string_view, NUM_KEYWORDS> make_keyword_table() {
    std::array<std::string_view, NUM_KEYWORDS> kw{};
    size_t n = 0;
    for (size_t i = 0; i < std::size(token_info); ++i) {
        if (token_info[i].cls == CLS_KW) {
            if (i != TAV_TOKEN_KW_FALSE + n) {
                table_error("keywords must be the contiguous kinds from KW_FALSE on");
            }
            kw[n++] = token_info[i].text;
        }
    }
    if (n != NUM_KEYWORDS) {
        table_error("wrong number of keywords");
    }
    for (size_t i = 1; i < n; ++i) {
        if (!(kw[i - 1] < kw[i])) {
            table_error("keywords are not in strictly increasing byte order");
        }
    }
    return kw;
}
constexpr std::array<std::string_view, NUM_KEYWORDS> tok_kw = make_keyword_table();
static_assert(NUM_KEYWORDS == 36 && tok_kw[0] == "False" && tok_kw[35] == "yield");

// The operators. Read left to right: a plain character is a token by itself; a
// group "e" or "c" plus a character x extends the token before it by x (after an
// "e" group the token is complete, after a "c" group further groups may extend
// the extended token). "!" and "." at the end are handled by hand.
constexpr char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";
constexpr size_t NUM_ENC_ENTRIES = 44;

consteval uint8_t find_operator(const char *text, size_t len) {
    for (size_t i = 0; i < std::size(token_info); ++i) {
        if (token_info[i].cls == CLS_OP && token_info[i].text == std::string_view(text, len)) {
            return (uint8_t)i;
        }
    }
    table_error("tok_enc spells an operator that no token has");
    return 0;
}

// The kind of each entry of tok_enc, found from the spellings in the definitions.
consteval std::array<uint8_t, NUM_ENC_ENTRIES> make_enc_kind_table() {
    std::array<uint8_t, NUM_ENC_ENTRIES> kinds{};
    size_t n = 0;
    char prefix[4] = {};  // the token that the next group extends
    size_t prefix_len = 0;
    for (size_t i = 0; tok_enc[i] != '!'; ++n) {
        if (n >= NUM_ENC_ENTRIES) {
            table_error("tok_enc has too many entries");
        }
        if (tok_enc[i] == 'e' || tok_enc[i] == 'c') {
            char text[4] = {};
            for (size_t k = 0; k < prefix_len; ++k) {
                text[k] = prefix[k];
            }
            text[prefix_len] = tok_enc[i + 1];
            kinds[n] = find_operator(text, prefix_len + 1);
            if (tok_enc[i] == 'c') {
                for (size_t k = 0; k <= prefix_len; ++k) {
                    prefix[k] = text[k];
                }
                prefix_len += 1;
            }
            i += 2;
        } else {
            prefix[0] = tok_enc[i];
            prefix_len = 1;
            kinds[n] = find_operator(prefix, 1);
            i += 1;
        }
    }
    if (n != NUM_ENC_ENTRIES) {
        table_error("tok_enc has too few entries");
    }
    return kinds;
}
constexpr std::array<uint8_t, NUM_ENC_ENTRIES> tok_enc_kind = make_enc_kind_table();
static_assert(tok_enc_kind[0] == TAV_TOKEN_DEL_PAREN_OPEN &&
              tok_enc_kind[10] == TAV_TOKEN_OP_ASSIGN);
static_assert(tok_enc_kind[14] == TAV_TOKEN_DEL_DBL_LESS_EQUAL &&
              tok_enc_kind[27] == TAV_TOKEN_DEL_MINUS_MORE);
static_assert(tok_enc_kind[43] == TAV_TOKEN_OP_DBL_EQUAL);

// Initial sizes.
constexpr size_t TOKEN_TEXT_ALLOC = 32;
constexpr size_t INDENT_LEVEL_ALLOC = 10;
constexpr size_t INDENT_LEVEL_GROW = 8;
constexpr size_t TAB_SIZE = 8;

// ---- Character tests on the window -----------------------------------------

inline bool is_end(const tav_lexer_t *lex) { return lex->chr0 == TAV_LEXER_EOF; }
inline bool is_newline(const tav_lexer_t *lex) { return lex->chr0 == '\n'; }
inline bool is_char(const tav_lexer_t *lex, uint32_t c) { return lex->chr0 == c; }
inline bool is_char_or(const tav_lexer_t *lex, uint32_t c1, uint32_t c2) {
    return lex->chr0 == c1 || lex->chr0 == c2;
}
inline bool is_char_and(const tav_lexer_t *lex, uint32_t c1, uint32_t c2) {
    return lex->chr0 == c1 && lex->chr1 == c2;
}
inline bool is_quote(uint32_t c) { return c == '\'' || c == '"'; }

// ASCII classes only: bytes above 127 are in no class.
inline bool is_space(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_letter(uint32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(uint32_t c) {
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline bool is_octal_digit(uint32_t c) { return c >= '0' && c <= '7'; }
inline uint32_t hex_digit_value(uint32_t c) {
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
inline bool is_head_of_identifier(uint32_t c) {
    return is_letter(c) || c == '_' || (c >= 0x80 && c != TAV_LEXER_EOF);
}
inline bool is_tail_of_identifier(uint32_t c) { return is_head_of_identifier(c) || is_digit(c); }

// ---- The window --------------------------------------------------------------

// Moves the window on by one character, keeping the position of chr0.
void next_char(tav_lexer_t *lex) {
    if (lex->fstring_args_idx != 0) {
        // f-string argument text: its tokens all stand at the end of the literal.
    } else if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column + TAB_SIZE - 1) & ~(TAB_SIZE - 1)) + 1;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        // Reading the argument text of an f-string; a 0 marks its end.
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (byte)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            // Back to the real source, at the position where it was left.
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            lex->line = lex->line_saved;
            lex->column = lex->column_saved;
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
    } else {
        lex->chr2 = lex->reader.readbyte(lex->reader.data);
    }

    if (lex->chr1 == '\r') {
        // CR LF and a lone CR both read as one line feed.
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = lex->reader.readbyte(lex->reader.data);
        }
    }

    // The text always ends with a newline.
    if (lex->chr2 == TAV_LEXER_EOF && lex->chr1 != TAV_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

void indent_push(tav_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
                                    lex->alloc_indent_level + INDENT_LEVEL_GROW);
        lex->alloc_indent_level += INDENT_LEVEL_GROW;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}

inline size_t indent_top(const tav_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}
inline void indent_pop(tav_lexer_t *lex) { lex->num_indent_level -= 1; }

// Skips whitespace, comments and explicit line joins. Returns true when it
// stopped at a newline that ends a logical line (only if stop_at_newline).
bool skip_whitespace(tav_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_space(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            while (!is_end(lex) && !is_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char_and(lex, '\\', '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- String and bytes literals -----------------------------------------------

// Does a string or bytes literal start here: a quote, or a lower-case prefix
// (b, f, r, u, br, rb, fr, rf) directly followed by a quote.
bool is_string_or_bytes(const tav_lexer_t *lex) {
    if (is_quote(lex->chr0)) {
        return true;
    }
    uint32_t c0 = lex->chr0;
    uint32_t c1 = lex->chr1;
    if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && is_quote(c1)) {
        return true;
    }
    bool two = (c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b') || (c0 == 'f' && c1 == 'r') ||
               (c0 == 'r' && c1 == 'f');
    return two && is_quote(lex->chr2);
}

// Reads num_digits hex digits into *value. Fails, leaving the offending
// character unread, when a character is not a hex digit.
bool get_hex(tav_lexer_t *lex, size_t num_digits, uint32_t *value) {
    uint32_t v = 0;
    for (size_t i = 0; i < num_digits; ++i) {
        if (!is_hex_digit(lex->chr0)) {
            return false;
        }
        v = (v << 4) | hex_digit_value(lex->chr0);
        next_char(lex);
    }
    *value = v;
    return true;
}

// Appends an escaped code point: UTF-8 in a string, one byte in bytes.
void add_escaped_value(tav_lexer_t *lex, uint32_t value, bool is_bytes) {
    if (is_bytes) {
        if (value <= 0xff) {
            vstr_add_byte(&lex->vstr, (byte)value);
            return;
        }
    } else if (value < 0x110000) {
        vstr_add_char(&lex->vstr, value);
        return;
    }
    lex->tok_kind = TAV_TOKEN_INVALID;
}

// The escape after a backslash (already consumed) in a literal that is not raw.
void read_escape(tav_lexer_t *lex, bool is_bytes) {
    uint32_t c = lex->chr0;
    if (c == TAV_LEXER_EOF) {
        return;  // the literal is unterminated; the caller sees the end
    }
    next_char(lex);
    uint32_t value;
    switch (c) {
        case '\\':
        case '\'':
        case '"': vstr_add_byte(&lex->vstr, (byte)c); return;
        case 'a': vstr_add_byte(&lex->vstr, 0x07); return;
        case 'b': vstr_add_byte(&lex->vstr, 0x08); return;
        case 'f': vstr_add_byte(&lex->vstr, 0x0c); return;
        case 'n': vstr_add_byte(&lex->vstr, 0x0a); return;
        case 'r': vstr_add_byte(&lex->vstr, 0x0d); return;
        case 't': vstr_add_byte(&lex->vstr, 0x09); return;
        case 'v': vstr_add_byte(&lex->vstr, 0x0b); return;
        case '\n': return;  // an escaped line end joins the lines
        case 'x':
            if (!get_hex(lex, 2, &value)) {
                lex->tok_kind = TAV_TOKEN_INVALID;
                return;
            }
            add_escaped_value(lex, value, is_bytes);
            return;
        case 'u':
        case 'U':
            if (is_bytes) {
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (byte)c);
                return;
            }
            if (!get_hex(lex, c == 'u' ? 4 : 8, &value)) {
                lex->tok_kind = TAV_TOKEN_INVALID;
                return;
            }
            add_escaped_value(lex, value, is_bytes);
            return;
        case 'N': tav_raise_NotImplementedError(TAV_ERROR_TEXT("unicode name escapes"));
        default:
            if (is_octal_digit(c)) {
                value = c - '0';
                for (int i = 0; i < 2 && is_octal_digit(lex->chr0); ++i) {
                    value = value * 8 + (lex->chr0 - '0');
                    next_char(lex);
                }
                add_escaped_value(lex, value, is_bytes);
            } else {
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (byte)c);
            }
            return;
    }
}

// A replacement field of an f-string, at its opening brace: the expression goes
// to the argument text as "(expr),", an opening brace to the literal text, and
// the rest of the field (conversion, format spec, closing brace) is left to be
// read as literal text.
void read_fstring_field(tav_lexer_t *lex, size_t num_quotes) {
    next_char(lex);  // the opening brace
    vstr_add_byte(&lex->fstring_args, '(');
    size_t expr_start = lex->fstring_args.len;
    tav_int_t depth = 0;  // of [ and {; parentheses do not count
    for (;;) {
        uint32_t c = lex->chr0;
        if (c == TAV_LEXER_EOF || (num_quotes == 1 && c == '\n')) {
            break;  // the literal is unterminated; the caller reports it
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') &&
                (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        vstr_add_byte(&lex->fstring_args, (byte)c);
        next_char(lex);
    }
    size_t expr_len = lex->fstring_args.len - expr_start;
    if (expr_len > 0 && lex->fstring_args.buf[lex->fstring_args.len - 1] == '=') {
        // {expr=}: the text shows the expression and the equals sign before the value.
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + expr_start, expr_len);
        vstr_cut_tail_bytes(&lex->fstring_args, 1);
    }
    vstr_add_strn(&lex->fstring_args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
}

// One literal, from its opening quote: the decoded text is appended to vstr.
void read_literal(tav_lexer_t *lex, bool is_raw, bool is_bytes, bool is_fstring) {
    uint32_t quote_char = lex->chr0;
    next_char(lex);
    size_t num_quotes = 1;
    if (is_char_and(lex, quote_char, quote_char)) {
        next_char(lex);
        next_char(lex);
        num_quotes = 3;
    }

    // A run of closing quotes is appended while counted, and cut off again at the end.
    size_t n_closing = 0;
    while (!is_end(lex) && (num_quotes > 1 || !is_newline(lex)) && n_closing < num_quotes) {
        uint32_t c = lex->chr0;
        if (c == quote_char) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, (byte)c);
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (is_fstring && c == '{') {
            if (lex->chr1 == '{') {
                // A doubled brace stays doubled: format() makes it one.
                vstr_add_strn(&lex->vstr, "{{", 2);
                next_char(lex);
                next_char(lex);
            } else {
                read_fstring_field(lex, num_quotes);
            }
        } else if (c == '\\') {
            next_char(lex);
            if (is_raw) {
                // The backslash keeps the next character, which is not interpreted.
                vstr_add_byte(&lex->vstr, '\\');
                if (!is_end(lex)) {
                    vstr_add_byte(&lex->vstr, (byte)lex->chr0);
                    next_char(lex);
                }
            } else {
                read_escape(lex, is_bytes);
            }
        } else {
            vstr_add_byte(&lex->vstr, (byte)c);
            next_char(lex);
        }
    }

    if (n_closing < num_quotes) {
        lex->tok_kind = TAV_TOKEN_LONELY_STRING_OPEN;
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
}

// A STRING or BYTES token: one literal and every adjacent literal of the same kind.
void read_string_token(tav_lexer_t *lex) {
    bool first = true;
    do {
        bool is_raw = false;
        bool is_bytes = false;
        bool is_fstring = false;
        size_t n_prefix = is_quote(lex->chr0) ? 0 : is_quote(lex->chr1) ? 1 : 2;
        for (size_t i = 0; i < n_prefix; ++i) {
            uint32_t c = i == 0 ? lex->chr0 : lex->chr1;
            is_raw |= c == 'r';
            is_bytes |= c == 'b';
            is_fstring |= c == 'f';
        }
        tav_token_kind_t kind = is_bytes ? TAV_TOKEN_BYTES : TAV_TOKEN_STRING;
        if (first) {
            lex->tok_kind = kind;
            first = false;
        } else if (lex->tok_kind != kind) {
            break;  // a bytes literal next to a string literal starts the next token
        }
        for (size_t i = 0; i < n_prefix; ++i) {
            next_char(lex);
        }
        if (is_fstring && lex->fstring_args_idx != 0) {
            // An f-string inside a replacement field of another one: its argument
            // text would be added to the text being read. Skip it as a plain literal.
            read_literal(lex, is_raw, is_bytes, false);
            lex->tok_kind = TAV_TOKEN_MALFORMED_FSTRING;
            return;
        }
        if (is_fstring && lex->fstring_args.len == 0) {
            vstr_add_strn(&lex->fstring_args, ".format(", 8);
        }
        read_literal(lex, is_raw, is_bytes, is_fstring);
        if (lex->tok_kind == TAV_TOKEN_LONELY_STRING_OPEN) {
            if (lex->fstring_args_idx == 0) {
                vstr_reset(&lex->fstring_args);  // no call follows a broken literal
            }
            return;
        }
        skip_whitespace(lex, true);
    } while (is_string_or_bytes(lex));
}

// ---- Names, numbers and operators -------------------------------------------

// Compares the token text with a keyword in byte order.
int compare_keyword(const vstr_t *text, std::string_view kw) {
    size_t n = text->len < kw.size() ? text->len : kw.size();
    int cmp = memcmp(text->buf, kw.data(), n);
    if (cmp != 0) {
        return cmp;
    }
    return text->len < kw.size() ? -1 : text->len > kw.size() ? 1 : 0;
}

void read_name(tav_lexer_t *lex) {
    lex->tok_kind = TAV_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, (byte)lex->chr0);
        next_char(lex);
    } while (is_tail_of_identifier(lex->chr0));

    for (size_t i = 0; i < NUM_KEYWORDS; ++i) {
        int cmp = compare_keyword(&lex->vstr, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (tav_token_kind_t)(TAV_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == TAV_TOKEN_KW___DEBUG__) {
                lex->tok_kind =
                    TAV_STATE_VM(tav_optimise_value) != 0 ? TAV_TOKEN_KW_FALSE : TAV_TOKEN_KW_TRUE;
            }
            return;
        }
        if (cmp < 0) {
            return;  // every later keyword sorts after the text too
        }
    }
}

// The characters of a number; the parser converts them. Letters glued to a number
// are part of its text, and underscores are dropped.
void read_number(tav_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = TAV_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = TAV_TOKEN_INTEGER;
        if (is_char(lex, '0')) {
            uint32_t c = lex->chr1 | 0x20;
            forced_integer = c == 'b' || c == 'o' || c == 'x';
        }
    }
    vstr_add_byte(&lex->vstr, (byte)lex->chr0);
    next_char(lex);
    for (;;) {
        uint32_t c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = TAV_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (byte)lex->chr0);
                next_char(lex);
            }
        } else if (is_letter(c) || is_digit(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = TAV_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (byte)c);
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

void read_operator(tav_lexer_t *lex) {
    // Find the plain character, counting entries.
    const char *t = tok_enc;
    size_t entry = 0;
    while (*t != 0) {
        if (*t == 'e' || *t == 'c') {
            t += 2;
            entry += 1;
        } else if (is_char(lex, (byte)*t)) {
            break;
        } else {
            t += 1;
            entry += 1;
        }
    }
    if (*t == 0) {
        // A character that starts no token; consume it so the lexer moves on.
        lex->tok_kind = TAV_TOKEN_INVALID;
        next_char(lex);
        return;
    }
    next_char(lex);

    if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = TAV_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = TAV_TOKEN_INVALID;
        }
        return;
    }
    if (*t == '.') {
        if (is_char_and(lex, '.', '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = TAV_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = TAV_TOKEN_DEL_PERIOD;
        }
        return;
    }

    // Extend the token through the groups that follow the character.
    size_t match = entry;
    t += 1;
    entry += 1;
    while (*t == 'e' || *t == 'c') {
        if (is_char(lex, (byte)t[1])) {
            next_char(lex);
            match = entry;
            if (*t == 'e') {
                break;
            }
        } else if (*t == 'c') {
            break;
        }
        t += 2;
        entry += 1;
    }
    lex->tok_kind = (tav_token_kind_t)tok_enc_kind[match];

    if (lex->tok_kind == TAV_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == TAV_TOKEN_DEL_BRACKET_OPEN ||
        lex->tok_kind == TAV_TOKEN_DEL_BRACE_OPEN) {
        lex->nested_bracket_level += 1;
    } else if (lex->tok_kind == TAV_TOKEN_DEL_PAREN_CLOSE ||
               lex->tok_kind == TAV_TOKEN_DEL_BRACKET_CLOSE ||
               lex->tok_kind == TAV_TOKEN_DEL_BRACE_CLOSE) {
        lex->nested_bracket_level -= 1;
    }
}

// Indentation of the line that starts at the current position, after a NEWLINE.
void measure_indent(tav_lexer_t *lex) {
    size_t width = lex->column - 1;
    if (width > UINT16_MAX) {
        width = UINT16_MAX;  // absurdly deep indentation all counts as one level
    }
    if (width == indent_top(lex)) {
        return;
    }
    if (width > indent_top(lex)) {
        indent_push(lex, width);
        lex->emit_dent += 1;
        return;
    }
    while (width < indent_top(lex)) {
        indent_pop(lex);
        lex->emit_dent -= 1;
    }
    if (width != indent_top(lex)) {
        lex->tok_kind = TAV_TOKEN_DEDENT_MISMATCH;
    }
}

// Frees what the lexer holds (its reader is already closed or never opened).
void free_buffers(tav_lexer_t *lex) {
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del(tav_lexer_t, lex, 1);
}

// Closes the reader if building the lexer raises: the caller never got a lexer to free.
struct lexer_new_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback receives this record's address
    tav_reader_t reader;
    tav_lexer_t *lex;
};

void lexer_new_abort(void *ctx) {
    lexer_new_guard_t *guard = (lexer_new_guard_t *)ctx;
    guard->reader.close(guard->reader.data);
    if (guard->lex != nullptr) {
        free_buffers(guard->lex);
    }
}

}  // namespace

void tav_lexer_to_next(tav_lexer_t *lex) {
    if (lex->fstring_args.len > 0 && lex->fstring_args_idx == 0) {
        // An f-string token has just been delivered: lex its `.format(...)` next.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->line_saved = lex->line;
        lex->column_saved = lex->column;
        lex->chr0 = (byte)lex->fstring_args.buf[0];
        lex->chr1 = (byte)lex->fstring_args.buf[1];
        lex->chr2 = (byte)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = TAV_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = TAV_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_newline) {
        // Blank lines and comments after the newline are part of it.
        skip_whitespace(lex, false);
        lex->tok_kind = TAV_TOKEN_NEWLINE;
        measure_indent(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = TAV_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        read_string_token(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        read_name(lex);
    } else if (is_digit(lex->chr0) || (is_char(lex, '.') && is_digit(lex->chr1))) {
        read_number(lex);
    } else {
        read_operator(lex);
    }
}

tav_lexer_t *tav_lexer_new(qstr src_name, tav_reader_t reader) {
    lexer_new_guard_t guard;
    guard.reader = reader;
    guard.lex = nullptr;
    nlr_push_jump_callback(&guard.node, lexer_new_abort);

    tav_lexer_t *lex = m_new0(tav_lexer_t, 1);
    guard.lex = lex;
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2;  // three advances bring it to column 1
    vstr_init(&lex->vstr, TOKEN_TEXT_ALLOC);
    vstr_init(&lex->fstring_args, 0);
    lex->indent_level = m_new(uint16_t, INDENT_LEVEL_ALLOC);
    lex->alloc_indent_level = INDENT_LEVEL_ALLOC;
    lex->num_indent_level = 1;
    lex->indent_level[0] = 0;

    // The window starts as "end of input", so that an empty source stays empty
    // instead of gaining the final newline.
    lex->chr0 = lex->chr1 = lex->chr2 = TAV_LEXER_EOF;
    next_char(lex);
    next_char(lex);
    next_char(lex);

    tav_lexer_to_next(lex);
    if (lex->tok_column != 1 && lex->tok_kind != TAV_TOKEN_NEWLINE) {
        lex->tok_kind = TAV_TOKEN_INDENT;  // an indented first line
    }

    nlr_pop_jump_callback(false);
    return lex;
}

tav_lexer_t *tav_lexer_new_from_str_len(qstr src_name, const char *str, size_t len,
                                        size_t free_len) {
    tav_reader_t reader;
    tav_reader_new_mem(&reader, (const byte *)str, len, free_len);
    return tav_lexer_new(src_name, reader);
}

void tav_lexer_free(tav_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    free_buffers(lex);
}
