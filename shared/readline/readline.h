// The console line editor: one line of input with cursor movement, history,
// auto-indent, tab completion and UTF-8 aware insertion and deletion.
//
// The editor works on the caller's line buffer, which may already hold the
// earlier lines of the same statement (joined by LF); only the part after them
// is edited. Keys arrive one byte at a time (readline_process_char), so escape
// sequences and multi-byte characters are assembled across calls. The terminal
// cursor is kept on the buffer's cursor: positions are byte offsets, but the
// terminal moves by characters, and a UTF-8 continuation byte takes no column.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vstr.h"

// Escape-sequence states.
enum : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,               // ESC received
    ESEQ_ESC_BRACKET = 2,       // ESC [
    ESEQ_ESC_BRACKET_DIGIT = 3, // ESC [ digit, waiting for ~
    ESEQ_ESC_O = 4,             // ESC O
};

// Bits of auto_indent_state.
enum : uint8_t {
    AUTO_INDENT_ENABLED = 0x01,  // for every continuation line of this statement
    AUTO_INDENT_JUST_ADDED = 0x02,  // indentation was added and no key came since
};

struct readline_t {
    vstr_t *line;             // the caller's buffer
    size_t orig_line_len;     // its length when this line started: the editable part follows
    int escape_seq;           // ESEQ_*
    int hist_cur;             // history entry shown, -1 when not browsing
    size_t cursor_pos;        // byte index into line
    uint8_t utf8_cont_chars;  // continuation bytes of the character being typed received so far
    char escape_seq_buf[1];   // the digit of ESC [ digit ~
    uint8_t auto_indent_state;  // AUTO_INDENT_* bits
    const char *prompt;       // kept for redrawing
};

// The editor's state (one console, one line at a time).
extern readline_t rl;

// Clears the history: called at every interpreter start, so history lasts one REPL session.
void readline_init0();

// Starts a line: remembers line and prompt, writes the prompt and, on a
// continuation line of a statement, the automatic indentation.
void readline_init(vstr_t *line, const char *prompt);

// Handles one input byte c. Returns -1 while the line goes on, 0 when Enter
// finished it, or the control byte 1-5 that ended it (Ctrl-A/B/D/E on an empty
// line, Ctrl-C at any time).
int readline_process_char(int c);

// Reads one line from the console into line after writing prompt: readline_init,
// then console bytes until readline_process_char ends the line; returns its result.
int readline(vstr_t *line, const char *prompt);

// Stores a copy of the NUL-terminated text as the newest history entry, unless
// it is empty or equals the newest entry. Without heap room nothing is stored.
void readline_push_history(const char *text);

// Moves the terminal cursor n columns left: n backspaces up to 4, else ESC [ n D.
void tav_hal_move_cursor_back(unsigned n);
