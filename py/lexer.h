// The lexer: Python source bytes to tokens, one token at a time.
//
// The lexer holds exactly one current token (kind, text, position) and reads its
// byte source through a three-character window, so it never needs the whole text
// in memory. Indentation becomes INDENT/DEDENT tokens, owed in emit_dent and
// delivered one per call. Adjacent string literals are joined into one token. An
// f-string becomes a plain STRING token followed by the tokens of a
// `.format(...)` call whose argument text the lexer collects while reading the
// literal and then reads back through the same window, so neither the parser
// nor the compiler knows about f-strings. Numbers are only delimited here; the
// parser computes their values.
//
// Errors are reported as token kinds (INVALID, DEDENT_MISMATCH,
// LONELY_STRING_OPEN, MALFORMED_FSTRING, and INDENT for an indented first
// line), which the parser turns into exceptions. The lexer raises only for a
// \N{...} escape (NotImplementedError), for lack of memory and for file errors.
#pragma once

#include <cstdint>

#include "py/qstr.h"
#include "py/reader.h"
#include "py/vstr.h"

// Token kinds. The numbers are stored in parse trees and never change.
enum tav_token_kind_t : uint8_t {
#define TAV_TOKEN(num, name, text, cls) TAV_TOKEN_##name = num,
#include "py/tokens.def"
#undef TAV_TOKEN
    TAV_TOKEN_NUMBER_OF = 96,
};

// Each token's number is one more than the one before: the definition has no gaps.
namespace tav_token_check {
enum : unsigned {
#define TAV_TOKEN(num, name, text, cls) CHECK_##name,
#include "py/tokens.def"
#undef TAV_TOKEN
    CHECK_COUNT
};
#define TAV_TOKEN(num, name, text, cls)                                 \
    static_assert((unsigned)TAV_TOKEN_##name == (unsigned)CHECK_##name, \
                  "token numbers run 0, 1, 2, ...");
#include "py/tokens.def"
#undef TAV_TOKEN
static_assert((unsigned)CHECK_COUNT == (unsigned)TAV_TOKEN_NUMBER_OF);
}  // namespace tav_token_check

static_assert(TAV_TOKEN_KW_FALSE == 14 && TAV_TOKEN_KW_YIELD == 49 && TAV_TOKEN_OP_ASSIGN == 50);
static_assert(TAV_TOKEN_DEL_MINUS_MORE == 95);

// Lexer state, one heap block. The parser reads tok_kind, tok_line, tok_column,
// vstr and source_name directly.
struct tav_lexer_t {
    qstr source_name;  // file name or "<stdin>"/"<string>", for tracebacks
    tav_reader_t reader;

    // The window: the current character and the next two; 0xffffffff is the end
    // of input. The saved copy is the real window while f-string arguments are read.
    uint32_t chr0, chr1, chr2;
    uint32_t chr0_saved, chr1_saved, chr2_saved;

    size_t line;    // line of chr0, from 1
    size_t column;  // column of chr0, from 1

    tav_int_t emit_dent;             // INDENTs (> 0) or DEDENTs (< 0) still to deliver
    tav_int_t nested_bracket_level;  // open ( [ {: newlines inside are not tokens

    size_t alloc_indent_level;  // capacity of indent_level
    size_t num_indent_level;    // entries in use; entry 0 is always 0
    uint16_t *indent_level;     // indentation width of each open block

    size_t tok_line;    // position of the current token's first character
    size_t tok_column;
    tav_token_kind_t tok_kind;
    vstr_t vstr;  // text of the current token: the name, the number, the decoded literal

    vstr_t fstring_args;      // pending `.format(...)` argument text of an f-string
    size_t fstring_args_idx;  // read position in fstring_args while it is being lexed, else 0

    size_t line_saved;  // the real position while f-string arguments are read
    size_t column_saved;
};

// The character value of the end of input in the window.
constexpr uint32_t TAV_LEXER_EOF = 0xffffffff;

// Makes a lexer over reader and reads the first token. The reader belongs to the
// lexer from here on: it is closed by tav_lexer_free, or at once if this raises.
// An indented first line is reported as INDENT (the parser's "unexpected indent").
tav_lexer_t *tav_lexer_new(qstr src_name, tav_reader_t reader);

// A lexer over str[0..len); free_len as for tav_reader_new_mem.
tav_lexer_t *tav_lexer_new_from_str_len(qstr src_name, const char *str, size_t len,
                                        size_t free_len);

// A lexer over the file named by filename, which is also the source name.
tav_lexer_t *tav_lexer_new_from_file(qstr filename);

// Replaces the current token by the next one; at the end of the input the token
// stays END.
void tav_lexer_to_next(tav_lexer_t *lex);

// Closes the reader and frees the lexer (lex may be null).
void tav_lexer_free(tav_lexer_t *lex);
