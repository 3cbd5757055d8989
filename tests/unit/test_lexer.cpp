// The lexer: token streams for tricky sources (indentation, line joins, every
// string prefix, escapes, f-string expansion, numbers, operators), positions,
// and the life cycle of its byte source (readers are closed exactly once, also
// when building the lexer raises).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

namespace {

using velmora_test::InterpTest;

// Runs the lexer over short sources and compares the result as flat text or as positions. lex_all
// and lex_positions each build a lexer, step it to END and free it inside catch_exception; the
// case tables go through check_cases, which compares the output of lex_all. The later tests swap
// the byte source for a counting reader or a scripted test_file_t, to see how often it is read and
// closed. The file callbacks get no pointer to their test_file_t and find it through the global
// the_file, which read_file sets before it builds a reader.
const char *const token_names[] = {
#define TAV_TOKEN(num, name, text, cls) #name,
#include "py/tokens.def"
#undef TAV_TOKEN
};

// The tokens of src, space separated; tokens with text as KIND:text (bytes
// outside printable ASCII as \xNN). Stops after END or after 200 tokens.
std::string lex_all(const std::string &src) {
    std::string out;
    tav_obj_t exc = velmora_test::catch_exception([&] {
        // Building the lexer already loads the first token, so the loop looks at the current token
        // before it steps. The last argument 0 means that the lexer does not own the bytes; src
        // outlives it here.
        tav_lexer_t *lex =
            tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        for (int n = 0; n < 200; ++n) {
            if (!out.empty()) {
                out += ' ';
            }
            // The kind serves as an index, so tokens.def has to list its tokens in the order of
            // their numbers, from 0 and without gaps.
            out += token_names[lex->tok_kind];
            if (lex->tok_kind == TAV_TOKEN_NAME || lex->tok_kind == TAV_TOKEN_INTEGER ||
                lex->tok_kind == TAV_TOKEN_FLOAT_OR_IMAG || lex->tok_kind == TAV_TOKEN_STRING ||
                lex->tok_kind == TAV_TOKEN_BYTES) {
                out += ':';
                for (size_t i = 0; i < lex->vstr.len; ++i) {
                    // Without the unsigned cast, a byte such as 0xc3 could be negative where char
                    // is signed; it would pass for a value below 0x20 and print as ffffffc3.
                    unsigned char c = (unsigned char)lex->vstr.buf[i];
                    // A backslash is printable and passes through unchanged, so a raw '\n' shows
                    // as backslash and n, while a real line feed shows as \x0a.
                    if (c >= 0x20 && c < 0x7f) {
                        out += (char)c;
                    } else {
                        char hex[8];
                        snprintf(hex, sizeof(hex), "\\x%02x", c);
                        out += hex;
                    }
                }
            }
            if (lex->tok_kind == TAV_TOKEN_END) {
                break;
            }
            tav_lexer_to_next(lex);
        }
        tav_lexer_free(lex);
    });
    if (exc != TAV_OBJ_NULL) {
        // The tokens gathered before the exception are dropped; the result names the exception
        // alone.
        return "raised " + velmora_test::exception_type(exc) + ": " +
               velmora_test::exception_message(exc);
    }
    return out;
}

// (kind, line, column) of every token up to END.
struct token_pos_t {
    std::string kind;
    // Lines and columns both count from 1.
    size_t line;
    size_t column;
    // EXPECT_EQ on whole vectors needs this comparison of elements.
    bool operator==(const token_pos_t &o) const {
        return kind == o.kind && line == o.line && column == o.column;
    }
};

// Unlike lex_all, this expects the source to lex without an exception. If one is raised, the
// expectation fails and the tokens seen so far are still returned.
std::vector<token_pos_t> lex_positions(const std::string &src) {
    std::vector<token_pos_t> out;
    tav_obj_t exc = velmora_test::catch_exception([&] {
        tav_lexer_t *lex =
            tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        for (int n = 0; n < 200; ++n) {
            out.push_back({token_names[lex->tok_kind], lex->tok_line, lex->tok_column});
            if (lex->tok_kind == TAV_TOKEN_END) {
                break;
            }
            tav_lexer_to_next(lex);
        }
        tav_lexer_free(lex);
    });
    EXPECT_EQ(exc, TAV_OBJ_NULL);
    return out;
}

// GoogleTest finds this function by its name and through the namespace of token_pos_t, so both
// must stay as they are. A failed comparison then shows entries such as NAME@3:9 instead of raw
// bytes.
void PrintTo(const token_pos_t &t, std::ostream *os) {
    *os << t.kind << "@" << t.line << ":" << t.column;
}

// src is a std::string and not a C string, so that a case can contain a NUL byte.
struct lex_case_t {
    const char *name;
    std::string src;
    std::string tokens;
};

// The trace adds the case name to a failure, and EXPECT lets the remaining cases run after one has
// failed.
void check_cases(const std::vector<lex_case_t> &cases) {
    for (const lex_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lex_all(c.src), c.tokens);
    }
}

class LexerTest : public InterpTest {};

TEST_F(LexerTest, LinesAndIndentation) {
    // A tab moves to the next multiple of eight, so three spaces and a tab give width 8, the same
    // as eight spaces. In the unknown-width case the open levels are 0 and 8, and the line of
    // width 4 fits neither, so DEDENT_MISMATCH comes where the NEWLINE after b would stand. A
    // missing final line end is supplied as a NEWLINE token, but an empty source yields END alone.
    check_cases({
        {"empty source", "", "END"},
        {"one blank line", "\n", "NEWLINE END"},
        {"final newline added", "x = 1", "NAME:x DEL_EQUAL INTEGER:1 NEWLINE END"},
        {"crlf endings", "if a:\r\n  b\r\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b NEWLINE DEDENT END"},
        {"lone cr endings", "if a:\r  b\r",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b NEWLINE DEDENT END"},
        {"nested blocks close at the end", "if a:\n  if b:\n    c\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT KW_IF NAME:b DEL_COLON NEWLINE INDENT NAME:c "
         "NEWLINE DEDENT "
         "DEDENT END"},
        {"dedent two levels at once", "if a:\n  if b:\n    c\nd\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT KW_IF NAME:b DEL_COLON NEWLINE INDENT NAME:c "
         "NEWLINE DEDENT "
         "DEDENT NAME:d NEWLINE END"},
        {"blank and comment lines make no tokens", "if a:\n\n   # note\n  b\n\n  c # end\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b NEWLINE NAME:c NEWLINE DEDENT END"},
        {"indented first line", " x\n", "INDENT NEWLINE END"},
        {"comment first line", "# c\nx\n", "NEWLINE NAME:x NEWLINE END"},
        {"dedent to an unknown width", "if a:\n        b\n    c\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b DEDENT_MISMATCH DEDENT NAME:c NEWLINE END"},
        {"a tab is eight columns", "if a:\n\tb\n        c\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b NEWLINE NAME:c NEWLINE DEDENT END"},
        {"tab after spaces reaches the same stop", "if a:\n   \tb\n        c\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b NEWLINE NAME:c NEWLINE DEDENT END"},
        {"backslash joins lines", "x = 1 + \\\n    2\n",
         "NAME:x DEL_EQUAL INTEGER:1 OP_PLUS INTEGER:2 NEWLINE END"},
        {"newlines inside brackets", "f(a,\n  b)\n[\n1]\n",
         "NAME:f DEL_PAREN_OPEN NAME:a DEL_COMMA NAME:b DEL_PAREN_CLOSE NEWLINE DEL_BRACKET_OPEN "
         "INTEGER:1 "
         "DEL_BRACKET_CLOSE NEWLINE END"},
    });
}

// Neighbouring literals of the same kind become one token, while a string next to bytes stays two.
// Bad escapes give an INVALID token and lexing goes on. An unclosed single-quoted literal stops at
// the line end and the next line is read normally; an unclosed triple-quoted one runs to the end
// of the source.
TEST_F(LexerTest, StringLiterals) {
    // The table pins the difference between code points and bytes. '\xff' in a string is U+00FF
    // and is stored as the UTF-8 bytes c3 bf, while b'\xff' stays one byte. '\777' is 511, which a
    // string stores as c7 bf, but which is too large for a byte and so INVALID in a bytes literal.
    check_cases({
        {"adjacent literals join", "'a' \"b\"", "STRING:ab NEWLINE END"},
        {"bytes next to a string", "'a' b'b'", "STRING:a BYTES:b NEWLINE END"},
        {"literals joined across a bracketed newline", "('a'\n 'b')",
         "DEL_PAREN_OPEN STRING:ab DEL_PAREN_CLOSE NEWLINE END"},
        {"prefixes", "u'u' b'b' r'\\n' br'\\x' R'x'",
         "STRING:u BYTES:b STRING:\\n BYTES:\\x NAME:R STRING:x NEWLINE END"},
        {"raw bytes prefix either way round, joined", "rb'\\y' br'\\z'",
         "BYTES:\\y\\z NEWLINE END"},
        {"upper-case prefixes are names", "B'x' F'y' U'z'",
         "NAME:B STRING:x NAME:F STRING:y NAME:U STRING:z NEWLINE END"},
        {"triple quotes span lines", "'''a\n'b''c'''", "STRING:a\\x0a'b''c NEWLINE END"},
        {"empty literals", "'' \"\"\"\"\"\"", "STRING: NEWLINE END"},
        {"simple escapes", "'\\\\\\'\\\"\\a\\b\\f\\n\\r\\t\\v'",
         "STRING:\\'\"\\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b NEWLINE END"},
        {"escaped line end", "'a\\\nb'", "STRING:ab NEWLINE END"},
        {"hex, octal and unicode escapes", "'\\x41\\101\\0\\u00e9\\U0001F600'",
         "STRING:AA\\x00\\xc3\\xa9\\xf0\\x9f\\x98\\x80 NEWLINE END"},
        {"hex escape above 127 is a code point", "'\\xff' b'\\xff'",
         "STRING:\\xc3\\xbf BYTES:\\xff NEWLINE END"},
        {"octal 777 in a string", "'\\777'", "STRING:\\xc7\\xbf NEWLINE END"},
        {"octal 777 in bytes", "b'\\777'", "INVALID NEWLINE END"},
        {"unknown escape keeps the backslash", "'\\q'", "STRING:\\q NEWLINE END"},
        {"unicode escape in bytes is literal", "b'\\u1234'", "BYTES:\\u1234 NEWLINE END"},
        {"one hex digit", "'\\x4'", "INVALID NEWLINE END"},
        {"code point out of range", "'\\U00110000'", "INVALID NEWLINE END"},
        {"raw keeps backslash and quote", "r'a\\'b'", "STRING:a\\'b NEWLINE END"},
        {"non-ASCII source bytes pass through", "'\xc3\xa9' b'\xc3\xa9'",
         "STRING:\\xc3\\xa9 BYTES:\\xc3\\xa9 NEWLINE END"},
        {"unterminated at line end", "'abc\nx", "LONELY_STRING_OPEN NEWLINE NAME:x NEWLINE END"},
        {"unterminated triple quote", "'''abc\n", "LONELY_STRING_OPEN END"},
    });
}

TEST_F(LexerTest, UnicodeNameEscapeRaises) {
    // Here the escape ends in an exception and not in an INVALID token, and as the literal is the
    // first token, it is raised while the lexer is being built.
    EXPECT_EQ(lex_all("'\\N{DASH}'"), "raised NotImplementedError: unicode name escapes");
}

// The argument tokens of a format call with the given argument token text.
std::string format_call(const std::string &args) {
    // args has to bring its own trailing comma, because the expansion puts one after each field.
    return "DEL_PERIOD NAME:format DEL_PAREN_OPEN " + args + " DEL_PAREN_CLOSE";
}

TEST_F(LexerTest, FStrings) {
    // Each field expression is wrapped in parentheses and followed by a comma, so f'{x}' yields
    // the tokens of '{}'.format((x),).
    const std::string x = "DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA";
    const std::string y = "DEL_PAREN_OPEN NAME:y DEL_PAREN_CLOSE DEL_COMMA";
    // The expression moves into the call and the rest of the field stays in the literal:
    // f'a{x!r:>4}b' becomes 'a{!r:>4}b' with x as argument, and '{x=}' becomes 'x={}'. A nested
    // field adds its argument after the outer one, so '{x:{y}}' gives '{:{}}' with x, then y. A
    // colon inside brackets does not begin a format spec, and "!=" does not begin a conversion.
    check_cases({
        {"conversion and format spec", "f'a{x!r:>4}b'",
         ("STRING:a{!r:>4}b " + format_call(x) + " NEWLINE END")},
        {"self-documenting field", "f'{x=}'", ("STRING:x={} " + format_call(x) + " NEWLINE END")},
        {"self-documenting with conversion", "f'{x=!s}'",
         ("STRING:x={!s} " + format_call(x) + " NEWLINE END")},
        {"colon inside brackets", "f'{d[1:2]}'",
         "STRING:{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:d DEL_BRACKET_OPEN "
         "INTEGER:1 "
         "DEL_COLON INTEGER:2 DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE "
         "END"},
        {"not-equal is not a conversion", "f'{a!=b}'",
         "STRING:{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a OP_NOT_EQUAL "
         "NAME:b "
         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"doubled braces", "f'{{x}}'",
         "STRING:{{x}} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        {"nested field in the format spec", "f'{x:{y}}'",
         ("STRING:{:{}} " + format_call(x + " " + y) + " NEWLINE END")},
        {"joined literals share one call", "f'{x}' '{y}'",
         ("STRING:{}{y} " + format_call(x) + " NEWLINE END")},
        {"f-string joined after a plain one", "'{y}' f'{x}'",
         ("STRING:{y}{} " + format_call(x) + " NEWLINE END")},
        {"raw f-string", "rf'\\n{x}' fr'{x}'",
         ("STRING:\\n{}{} " + format_call(x + " " + x) + " NEWLINE END")},
        {"a raw backslash keeps the brace", "rf'\\{x}'",
         "STRING:\\{x} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        {"tokens after the call", "f'{x}' + 1",
         ("STRING:{} " + format_call(x) + " OP_PLUS INTEGER:1 NEWLINE END")},
        {"a second f-string later", "f'{x}', f'{y}'",
         ("STRING:{} " + format_call(x) + " DEL_COMMA STRING:{} " + format_call(y) +
          " NEWLINE END")},
        {"f-string inside a field", "f'{f\"{y}\"}'",
         "STRING:{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN MALFORMED_FSTRING "
         "DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"field cut by the line end", "f'{x\ny", "LONELY_STRING_OPEN NEWLINE NAME:y NEWLINE END"},
    });
}

TEST_F(LexerTest, NumbersAndNames) {
    // Token text is close to the source but not identical: underscores are dropped, and the
    // exponent letter of a float is lowered, so 1E+3 comes out as 1e+3. After 0x an e is a digit,
    // so 0X1E+5 is the sum of two integers and not a float. 12abc stays a single INTEGER token;
    // the lexer does not reject it.
    check_cases({
        {"integers", "0 12 0x1F 0o17 0b101 1_000",
         "INTEGER:0 INTEGER:12 INTEGER:0x1F INTEGER:0o17 INTEGER:0b101 "
         "INTEGER:1000 NEWLINE END"},
        {"hex digit e is no exponent", "0x1e5 0X1E+5",
         "INTEGER:0x1e5 INTEGER:0X1E OP_PLUS INTEGER:5 NEWLINE END"},
        {"floats", "1.5 .5 1. 1e5 1E+3 2e-7",
         "FLOAT_OR_IMAG:1.5 FLOAT_OR_IMAG:.5 FLOAT_OR_IMAG:1. FLOAT_OR_IMAG:1e5 "
         "FLOAT_OR_IMAG:1e+3 FLOAT_OR_IMAG:2e-7 NEWLINE END"},
        {"imaginary with underscores", "1_000.5j 3J",
         "FLOAT_OR_IMAG:1000.5j FLOAT_OR_IMAG:3J NEWLINE END"},
        {"letters glued to a number", "12abc", "INTEGER:12abc NEWLINE END"},
        {"attribute of a number literal needs a space", "1 .real",
         "INTEGER:1 DEL_PERIOD NAME:real NEWLINE END"},
        {"keywords and soft keywords", "match case print None async",
         "NAME:match NAME:case NAME:print KW_NONE KW_ASYNC NEWLINE END"},
        {"keyword prefixes and extensions", "i if iff _ __",
         "NAME:i KW_IF NAME:iff NAME:_ NAME:__ NEWLINE END"},
        {"non-ASCII name", "\xc3\xa9t\xc3\xa9 = 1",
         "NAME:\\xc3\\xa9t\\xc3\\xa9 DEL_EQUAL INTEGER:1 NEWLINE END"},
    });
}

TEST_F(LexerTest, OperatorsAndDelimiters) {
    // The longest operator wins: a<<=b gives one token between the names, not "<<" and "=". Two
    // periods stay two tokens, since an ellipsis takes three. The NUL case passes its length 3
    // explicitly, because a string built from the bare literal would end at the NUL; the lexer
    // must answer INVALID there and continue with b.
    check_cases({
        {"walrus and arrow", "a:=1->b",
         "NAME:a OP_ASSIGN INTEGER:1 DEL_MINUS_MORE NAME:b NEWLINE END"},
        {"periods", "a..b ... .",
         "NAME:a DEL_PERIOD DEL_PERIOD NAME:b ELLIPSIS DEL_PERIOD NEWLINE END"},
        {"shifts and powers", "<<= << <= < >>= >> >= > **= ** *= *",
         "DEL_DBL_LESS_EQUAL OP_DBL_LESS OP_LESS_EQUAL OP_LESS DEL_DBL_MORE_EQUAL OP_DBL_MORE "
         "OP_MORE_EQUAL OP_MORE "
         "DEL_DBL_STAR_EQUAL OP_DBL_STAR DEL_STAR_EQUAL OP_STAR NEWLINE END"},
        {"divisions", "//= // /= /",
         "DEL_DBL_SLASH_EQUAL OP_DBL_SLASH DEL_SLASH_EQUAL OP_SLASH NEWLINE END"},
        {"the rest", "+= + -= - &= & |= | ^= ^ %= % @= @ == = != ~ , ; :",
         "DEL_PLUS_EQUAL OP_PLUS DEL_MINUS_EQUAL OP_MINUS DEL_AMPERSAND_EQUAL OP_AMPERSAND "
         "DEL_PIPE_EQUAL OP_PIPE "
         "DEL_CARET_EQUAL OP_CARET DEL_PERCENT_EQUAL OP_PERCENT DEL_AT_EQUAL OP_AT OP_DBL_EQUAL "
         "DEL_EQUAL "
         "OP_NOT_EQUAL OP_TILDE DEL_COMMA DEL_SEMICOLON DEL_COLON NEWLINE END"},
        {"longest match without a gap", "a<<=b", "NAME:a DEL_DBL_LESS_EQUAL NAME:b NEWLINE END"},
        {"bad characters", "! $ ?", "INVALID INVALID INVALID NEWLINE END"},
        {"a NUL byte", std::string("a\0b", 3), "NAME:a INVALID NAME:b NEWLINE END"},
    });
}

TEST_F(LexerTest, DebugFollowsOptimisationLevel) {
    EXPECT_EQ(lex_all("__debug__"), "KW_TRUE NEWLINE END");
    // The level is consulted when a source is lexed, so the same text gives another token from
    // here on.
    TAV_STATE_VM(tav_optimise_value) = 1;
    EXPECT_EQ(lex_all("__debug__"), "KW_FALSE NEWLINE END");
    // Back to 0, the level the first expectation of this test relies on, so that the changed
    // setting does not linger in the interpreter state.
    TAV_STATE_VM(tav_optimise_value) = 0;
}

TEST_F(LexerTest, TokenPositions) {
    std::vector<token_pos_t> expected = {
        {"KW_IF", 1, 1},  {"NAME", 1, 4},    {"DEL_COLON", 1, 5}, {"NEWLINE", 1, 6},
        {"INDENT", 3, 9}, {"NAME", 3, 9},    {"NEWLINE", 3, 10},  {"DEDENT", 4, 1},
        {"NAME", 4, 1},   {"NEWLINE", 4, 2}, {"END", 5, 1},
    };
    EXPECT_EQ(lex_positions("if a:\n\n\tb\nc\n"), expected);
}

// The lines of the names of src (for positions after multi-line tokens).
std::vector<size_t> name_lines(const std::string &src) {
    std::vector<size_t> lines;
    for (const token_pos_t &t : lex_positions(src)) {
        if (t.kind == "NAME") {
            lines.push_back(t.line);
        }
    }
    return lines;
}

TEST_F(LexerTest, LinesAfterMultiLineLiterals) {
    // A replacement field spanning lines is lexed twice (literal, then call
    // arguments); lines after it must still count each source line once.
    EXPECT_EQ(name_lines("a = '''\n\n'''\nb\n"), (std::vector<size_t>{1, 4}));
    EXPECT_EQ(name_lines("a = f'''{x +\n\ny}'''\nb\n"), (std::vector<size_t>{1, 3, 3, 3, 4}));
    EXPECT_EQ(name_lines("a = f'''{x}\n'''\nb = f'{y}'\nc\n"),
              (std::vector<size_t>{1, 2, 2, 3, 3, 3, 4}));
}

// A reader over a text that counts how often it is closed.
struct counting_reader_t {
    // The text ends at its NUL terminator, so it cannot contain a NUL byte itself.
    const char *text;
    size_t pos;
    int closes;
};

// At the terminator pos stays where it is, so further calls keep answering EOF. The cast to byte
// keeps characters above 0x7f from being sign-extended into large values outside the byte range.
tav_uint_t counting_readbyte(void *data) {
    counting_reader_t *r = (counting_reader_t *)data;
    if (r->text[r->pos] == 0) {
        return TAV_READER_EOF;
    }
    return (byte)r->text[r->pos++];
}

// Nothing is freed, because the state lives on the stack of the test and its counter is read after
// the lexer is gone.
void counting_close(void *data) { ((counting_reader_t *)data)->closes += 1; }

TEST_F(LexerTest, ReaderClosedOnceAlsoWhenTheFirstTokenRaises) {
    // The second text raises on its first token, which is read inside tav_lexer_new. The caller
    // then never receives a lexer to free, so the constructor has to close the reader itself; with
    // the first text tav_lexer_free does it. Both ways must end with a count of 1.
    for (const char *text : {"x = 1\n", "'\\N{X}'\n"}) {
        SCOPED_TRACE(text);
        counting_reader_t state = {text, 0, 0};
        tav_reader_t reader = {&state, counting_readbyte, counting_close};
        bool raised = velmora_test::catch_exception([&] {
                          tav_lexer_t *lex = tav_lexer_new(TAV_QSTR__lt_stdin_gt_, reader);
                          tav_lexer_free(lex);
                      }) != TAV_OBJ_NULL;
        // Just the text that starts with a quote is expected to raise.
        EXPECT_EQ(raised, text[0] == '\'');
        EXPECT_EQ(state.closes, 1);
    }
}

TEST_F(LexerTest, MemoryReaderOwnsItsBuffer) {
    // An owned buffer is freed with the reader; the lexer sees its bytes.
    std::string out;
    tav_obj_t exc = velmora_test::catch_exception([&] {
        // Eight bytes are allocated and three are filled, without a terminator, so the lexer must
        // go by the length 3. The final argument 8 is the allocated size and hands the buffer
        // over, which is why the test does not free it.
        char *buf = m_new(char, 8);
        memcpy(buf, "abc", 3);
        tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, buf, 3, 8);
        // The first token is already loaded, so vstr holds the name. It is copied before
        // tav_lexer_free, since the text belongs to the lexer.
        out.assign(lex->vstr.buf, lex->vstr.len);
        tav_lexer_free(lex);
    });
    EXPECT_EQ(exc, TAV_OBJ_NULL);
    EXPECT_EQ(out, "abc");
}

// A file for the file reader: its text, handed out in reads of at most
// `chunk` bytes, failing from read number `fail_at` on (0: never).
struct test_file_t {
    std::string text;
    size_t pos = 0;
    size_t chunk = 1000;
    // The answer of file_buffer_size, a wish that the reader may adjust.
    tav_uint_t preferred = 0;
    // Counts failed reads too and starts at 1 with the first, which is the numbering fail_at uses.
    int reads = 0;
    int fail_at = 0;
    int closes = 0;
    // How many bytes the reader asked for most recently, not how many it got.
    size_t last_request = 0;
};
// Points to an object owned by the calling test, so the callbacks may run only while that object
// is alive.
test_file_t *the_file;

// The name read stands for a missing file, here errno 2. Any other name succeeds with a dummy
// handle, which the other callbacks ignore.
tav_obj_t file_open(qstr filename) {
    if (filename == TAV_QSTR_read) {
        tav_raise_OSError(2);
    }
    return TAV_OBJ_NEW_SMALL_INT(1);
}
tav_uint_t file_buffer_size(tav_obj_t) { return the_file->preferred; }
// Returns the number of bytes delivered, 0 at the end of the text, or the error value with errcode
// set.
tav_uint_t file_read(tav_obj_t, byte *buf, size_t size, int *errcode) {
    the_file->reads += 1;
    the_file->last_request = size;
    if (the_file->fail_at != 0 && the_file->reads >= the_file->fail_at) {
        *errcode = 5;
        return TAV_READER_FILE_ERROR;
    }
    // The smallest of the request, the chunk limit and the remaining text. With 600 bytes and
    // requests of 25, that is 24 full reads, and 0 for a further one.
    size_t n = std::min({size, the_file->chunk, the_file->text.size() - the_file->pos});
    memcpy(buf, the_file->text.data() + the_file->pos, n);
    the_file->pos += n;
    return (tav_uint_t)n;
}
void file_close(tav_obj_t) { the_file->closes += 1; }
const tav_reader_file_ops_t test_file_ops = {file_open, file_buffer_size, file_read, file_close};

// Reads the whole file through a file reader; "raised" and the errno on an exception.
std::string read_file(test_file_t *file, qstr name = TAV_QSTR_main) {
    the_file = file;
    std::string out;
    tav_obj_t exc = velmora_test::catch_exception([&] {
        tav_reader_t reader;
        tav_reader_new_file_ops(&reader, name, &test_file_ops);
        for (tav_uint_t b; (b = reader.readbyte(reader.data)) != TAV_READER_EOF;) {
            out += (char)b;
        }
        reader.close(reader.data);
    });
    if (exc != TAV_OBJ_NULL) {
        return "raised " + velmora_test::exception_type(exc);
    }
    return out;
}

TEST_F(LexerTest, FileReader) {
    std::string text(600, 'a');
    // The letters repeat after 26 bytes, and none of the request sizes 25, 9, 64 and 255 is a
    // multiple of that, so a skipped or repeated block would break the sequence.
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = (char)('a' + i % 26);
    }
    // The request column shows how a preference is treated: 3 is raised to 9, 4096 is cut to 255,
    // 64 is taken as it is, and 0 or an error answer gives 25. A read of 10 bytes where 64 were
    // asked for counts as the end of the input. With fail_at 2 the first block arrives and the
    // failure after it ends the text without an exception.
    struct {
        const char *name;
        tav_uint_t preferred;
        size_t chunk;
        int fail_at;
        size_t request;  // read size the reader asks for
        bool whole;      // the whole text comes out
    } cases[] = {
        {"no preference", 0, 1000, 0, 25, true},
        {"error answer", TAV_READER_FILE_ERROR, 1000, 0, 25, true},
        {"small preference", 3, 1000, 0, 9, true},
        {"large preference", 4096, 1000, 0, 255, true},
        {"short reads end the input", 64, 10, 0, 64, false},
        {"a later read error ends the input", 0, 1000, 2, 25, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_file_t file;
        file.text = text;
        file.preferred = c.preferred;
        file.chunk = c.chunk;
        file.fail_at = c.fail_at;
        std::string got = read_file(&file);
        EXPECT_EQ(file.last_request, c.request);
        EXPECT_EQ(file.closes, 1);
        if (c.whole) {
            EXPECT_EQ(got, text);
        } else {
            // The output must be a shorter but unaltered beginning of the text. The exact length
            // is left open, and the "raised" text of read_file would fail this comparison.
            EXPECT_EQ(got, text.substr(0, got.size()));
            EXPECT_LT(got.size(), text.size());
        }
    }
}

TEST_F(LexerTest, FileReaderErrorsCloseTheFile) {
    test_file_t failing;
    failing.text = "x";
    // An error on the very first read raises, unlike one on a later read, and the file that was
    // already open must still be closed once.
    failing.fail_at = 1;
    EXPECT_EQ(read_file(&failing), "raised OSError");
    EXPECT_EQ(failing.closes, 1);

    test_file_t missing;
    // Here opening itself fails, so there is no file to close and the count must stay 0.
    EXPECT_EQ(read_file(&missing, TAV_QSTR_read), "raised OSError");
    EXPECT_EQ(missing.closes, 0);
}

}  // namespace
