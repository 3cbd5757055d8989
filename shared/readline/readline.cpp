// The console line editor.
//
// Every key changes the buffer first and then brings the terminal in line in
// one of three ways: moving the terminal cursor (Home, Left, ...), writing the
// bytes under the cursor (End, Right), or redrawing from the cursor: erase to
// the end of the line when the text got shorter, write everything from the
// cursor on, and move back to where the cursor now belongs.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/repl.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"
#include "supervisor/shared/serial.h"

readline_t rl;

namespace {

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;
constexpr int CHAR_CTRL_L = 12;
constexpr int CHAR_BS = 8;
constexpr int CHAR_TAB = 9;
constexpr int CHAR_CR = 13;
constexpr int CHAR_ESC = 27;
constexpr int CHAR_DEL = 127;

constexpr size_t INDENT = 4;  // columns per indentation level

// ---- Text helpers -------------------------------------------------------------

bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Continuation bytes that follow the lead byte b.
unsigned cont_bytes_of(uint8_t b) {
    if (b >= 0xC0 && b <= 0xDF) {
        return 1;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return 2;
    }
    if (b >= 0xF0 && b <= 0xF7) {
        return 3;
    }
    return 0;
}

// Terminal columns of n bytes of text: every byte but a continuation byte.
size_t columns(const char *s, size_t n) {
    size_t cols = 0;
    for (size_t i = 0; i < n; i++) {
        cols += !is_cont((uint8_t)s[i]);
    }
    return cols;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char *buf() { return rl.line->buf; }
size_t len() { return rl.line->len; }
size_t line_start() { return rl.orig_line_len; }

void write(const char *s, size_t n) { tav_hal_stdout_tx_strn(s, n); }
void write_str(const char *s) { write(s, strlen(s)); }

// Byte length of the character that starts at pos (a lead byte and its
// continuation bytes, as far as they are in the buffer).
size_t char_len_at(size_t pos) {
    size_t end = pos + 1;
    while (end < len() && is_cont((uint8_t)buf()[end])) {
        end++;
    }
    return end - pos;
}

// Byte length of the character that ends at pos (pos > line_start()).
size_t char_len_before(size_t pos) {
    size_t start = pos - 1;
    while (start > line_start() && is_cont((uint8_t)buf()[start])) {
        start--;
    }
    return pos - start;
}

// ---- History ------------------------------------------------------------------

const char *hist_entry(int i) { return (const char *)TAV_OBJ_TO_PTR(TAV_STATE_VM(readline_hist)[i]); }

// ---- Terminal updates -----------------------------------------------------------

// Redraws from the cursor after the buffer changed there; cols_before is the
// column count of the editable text before the key. The cursor then moves
// forward by step bytes (the inserted text).
void redraw_from_cursor(size_t cols_before, size_t step) {
    if (columns(buf() + line_start(), len() - line_start()) < cols_before) {
        write_str("\x1b[K");
    }
    write(buf() + rl.cursor_pos, len() - rl.cursor_pos);
    size_t new_pos = rl.cursor_pos + step;
    tav_hal_move_cursor_back((unsigned)columns(buf() + new_pos, len() - new_pos));
    rl.cursor_pos = new_pos;
}

// Inserts n bytes at the cursor, shows them and moves the cursor past them.
void insert_and_show(const char *s, size_t n) {
    size_t cols_before = columns(buf() + line_start(), len() - line_start());
    for (size_t i = 0; i < n; i++) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, (byte)s[i]);
    }
    redraw_from_cursor(cols_before, n);
}

void key_home() {
    tav_hal_move_cursor_back((unsigned)columns(buf() + line_start(), rl.cursor_pos - line_start()));
    rl.cursor_pos = line_start();
}

void key_end() {
    write(buf() + rl.cursor_pos, len() - rl.cursor_pos);
    rl.cursor_pos = len();
}

// Right and Left step over a whole character, so the cursor never stands
// inside one and an insertion cannot split it.
void key_right() {
    if (rl.cursor_pos < len()) {
        size_t n = char_len_at(rl.cursor_pos);
        write(buf() + rl.cursor_pos, n);
        rl.cursor_pos += n;
    }
}

void key_left() {
    if (rl.cursor_pos > line_start()) {
        tav_hal_move_cursor_back(1);
        rl.cursor_pos -= char_len_before(rl.cursor_pos);
    }
}

// Replaces the editable text by text (NULL: nothing) with the cursor at its end.
void replace_line(const char *text) {
    size_t cols_before = columns(buf() + line_start(), len() - line_start());
    key_home();
    rl.line->len = line_start();
    if (text != nullptr) {
        vstr_add_str(rl.line, text);
    }
    redraw_from_cursor(cols_before, len() - rl.cursor_pos);
}

void key_history_back() {
    if (rl.hist_cur < (int)TAV_READLINE_HIST_SIZE - 1 && hist_entry(rl.hist_cur + 1) != nullptr) {
        rl.hist_cur++;
        replace_line(hist_entry(rl.hist_cur));
    }
}

void key_history_forward() {
    if (rl.hist_cur >= 0) {
        rl.hist_cur--;
        replace_line(rl.hist_cur >= 0 ? hist_entry(rl.hist_cur) : nullptr);
    }
}

// Leading spaces count as indentation: Backspace takes back a whole level.
void key_backspace() {
    if (rl.cursor_pos <= line_start()) {
        return;
    }
    size_t cols_before = columns(buf() + line_start(), len() - line_start());
    size_t n_before = rl.cursor_pos - line_start();
    bool all_spaces = true;
    for (size_t i = line_start(); i < rl.cursor_pos; i++) {
        if (buf()[i] != ' ') {
            all_spaces = false;
            break;
        }
    }
    size_t n_bytes;
    size_t n_cols;
    if (all_spaces) {
        n_bytes = n_cols = n_before >= INDENT ? INDENT : 1;
    } else {
        n_bytes = char_len_before(rl.cursor_pos);
        n_cols = 1;
    }
    rl.cursor_pos -= n_bytes;
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, n_bytes);
    tav_hal_move_cursor_back((unsigned)n_cols);
    redraw_from_cursor(cols_before, 0);
}

void key_delete() {
    if (rl.cursor_pos < len()) {
        size_t cols_before = columns(buf() + line_start(), len() - line_start());
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, char_len_at(rl.cursor_pos));
        redraw_from_cursor(cols_before, 0);
    }
}

// Writes the prompt and the editable text again, the cursor where it was.
void redraw_line() {
    write_str(rl.prompt);
    write(buf() + line_start(), rl.cursor_pos - line_start());
    redraw_from_cursor(0, 0);
}

void key_clear_screen() {
    write_str("\x1b[;H\x1b[2J");
    redraw_line();
}

// True while the character at the cursor is a lead byte still waiting for
// continuation bytes: exactly utf8_cont_chars of them follow it, fewer than it needs.
bool utf8_char_pending() {
    if (rl.cursor_pos >= len()) {
        return false;
    }
    unsigned need = cont_bytes_of((uint8_t)buf()[rl.cursor_pos]);
    if (need <= rl.utf8_cont_chars) {
        return false;
    }
    size_t end = rl.cursor_pos + 1 + rl.utf8_cont_chars;
    for (size_t i = rl.cursor_pos + 1; i < end; i++) {
        if (i >= len() || !is_cont((uint8_t)buf()[i])) {
            return false;
        }
    }
    return end >= len() || !is_cont((uint8_t)buf()[end]);
}

// A typed byte. A multi-byte character is shown once all its bytes are in;
// until then the cursor stays on its lead byte. cols_before: the editable
// text's column count before the key.
void key_insert(uint8_t b, size_t cols_before) {
    if (is_cont(b) && utf8_char_pending()) {
        rl.utf8_cont_chars++;
        vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars, b);
        unsigned need = cont_bytes_of((uint8_t)buf()[rl.cursor_pos]);
        if (rl.utf8_cont_chars == need) {
            redraw_from_cursor(cols_before, 1 + need);
            rl.utf8_cont_chars = 0;
        }
        return;
    }
    rl.utf8_cont_chars = 0;
    vstr_ins_byte(rl.line, rl.cursor_pos, b);
    if (is_cont(b) || cont_bytes_of(b) == 0) {
        // A character of one byte (a stray continuation byte stands alone).
        redraw_from_cursor(cols_before, 1);
    }
}

// A space typed right after automatic indentation: the user indents by hand.
// Three of the added spaces go; the remaining one and the typed one stay.
void take_back_auto_indent() {
    rl.auto_indent_state = 0;
    size_t n = 3;
    if (rl.cursor_pos - line_start() < n) {
        n = rl.cursor_pos - line_start();
    }
    rl.cursor_pos -= n;
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
    tav_hal_move_cursor_back((unsigned)n);
}

void print_to_console(void *, const char *s, size_t n) { tav_hal_stdout_tx_strn_cooked(s, n); }
const tav_print_t console_print = {nullptr, print_to_console};

void key_tab() {
    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        rl.auto_indent_state = 0;
        return;
    }
    if (rl.cursor_pos > 0 && is_white(buf()[rl.cursor_pos - 1])) {
        insert_and_show("    ", INDENT);
        return;
    }
    const char *completion = nullptr;
    int n = tav_repl_autocomplete(buf() + line_start(), rl.cursor_pos - line_start(), &console_print, &completion);
    if (n < 0) {
        redraw_line();
    } else if (n > 0) {
        insert_and_show(completion, (size_t)n);
    }
}

void key_escape_bracket(int c) {
    switch (c) {
        case 'A':
            key_history_back();
            break;
        case 'B':
            key_history_forward();
            break;
        case 'C':
            key_right();
            break;
        case 'D':
            key_left();
            break;
        case 'F':
            key_end();
            break;
        case 'H':
            key_home();
            break;
        default:
            break;
    }
}

void key_escape_digit_tilde(char digit) {
    switch (digit) {
        case '1':
        case '7':
            key_home();
            break;
        case '3':
            key_delete();
            break;
        case '4':
        case '8':
            key_end();
            break;
        default:
            break;
    }
}

// Continues an escape sequence with byte c.
void process_escape(int c) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            break;
        case ESEQ_ESC_BRACKET:
            if (c >= '0' && c <= '9') {
                rl.escape_seq_buf[0] = (char)c;
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
            } else {
                rl.escape_seq = ESEQ_NONE;
                key_escape_bracket(c);
            }
            break;
        case ESEQ_ESC_BRACKET_DIGIT:
            rl.escape_seq = ESEQ_NONE;
            if (c == '~') {
                key_escape_digit_tilde(rl.escape_seq_buf[0]);
            }
            break;
        case ESEQ_ESC_O:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'F') {
                key_end();
            } else if (c == 'H') {
                key_home();
            }
            break;
        default:
            rl.escape_seq = ESEQ_NONE;
            break;
    }
}

// Adds the indentation a continuation line starts with (see readline_init).
void auto_indent() {
    size_t n = len();
    if (n < 2 || buf()[n - 1] != '\n') {
        return;
    }
    size_t last_end = n - 1;  // the final LF
    size_t last_start = last_end;
    while (last_start > 0 && buf()[last_start - 1] != '\n') {
        last_start--;
    }
    bool last_blank = true;
    for (size_t i = last_start; i < last_end; i++) {
        if (buf()[i] != ' ') {
            last_blank = false;
            break;
        }
    }
    if (last_blank && last_start > 0) {
        // The earlier line ends at last_start - 1.
        size_t prev_end = last_start - 1;
        size_t prev_start = prev_end;
        while (prev_start > 0 && buf()[prev_start - 1] != '\n') {
            prev_start--;
        }
        bool prev_blank = true;
        for (size_t i = prev_start; i < prev_end; i++) {
            if (buf()[i] != ' ') {
                prev_blank = false;
                break;
            }
        }
        if (prev_blank) {
            // Two blank lines in a row: the block is finished.
            return;
        }
    }
    size_t spaces = 0;
    while (last_start + spaces < last_end && buf()[last_start + spaces] == ' ') {
        spaces++;
    }
    size_t levels = spaces / INDENT;
    if (last_end > last_start && buf()[last_end - 1] == ':') {
        levels++;
    }
    for (size_t i = 0; i < levels; i++) {
        vstr_add_strn(rl.line, "    ", INDENT);
        write("    ", INDENT);
        rl.cursor_pos += INDENT;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

}  // namespace

void tav_hal_move_cursor_back(unsigned n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        write("\b\b\b\b", n);
        return;
    }
    char seq[16];
    size_t i = sizeof seq;
    seq[--i] = 'D';
    do {
        seq[--i] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    seq[--i] = '[';
    seq[--i] = '\x1b';
    write(seq + i, sizeof seq - i);
}

void readline_init0() {
    for (size_t i = 0; i < TAV_READLINE_HIST_SIZE; i++) {
        TAV_STATE_VM(readline_hist)[i] = TAV_OBJ_NULL;
    }
}

void readline_push_history(const char *text) {
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    const char *newest = hist_entry(0);
    if (newest != nullptr && strcmp(newest, text) == 0) {
        return;
    }
    size_t n = strlen(text) + 1;
    char *copy = (char *)m_malloc_maybe(n);
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, text, n);
    tav_obj_t *hist = TAV_STATE_VM(readline_hist);
    for (size_t i = TAV_READLINE_HIST_SIZE - 1; i > 0; i--) {
        hist[i] = hist[i - 1];
    }
    hist[0] = TAV_OBJ_FROM_PTR(copy);
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = rl.cursor_pos = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    write_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    } else {
        rl.auto_indent_state &= AUTO_INDENT_ENABLED;
    }
    if (rl.auto_indent_state & AUTO_INDENT_ENABLED) {
        auto_indent();
    }
}

int readline_process_char(int c) {
    if (rl.escape_seq != ESEQ_NONE) {
        process_escape(c);
    } else if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && len() == line_start()) {
        return c;
    } else if (c == CHAR_CTRL_A) {
        key_home();
    } else if (c == CHAR_CTRL_B || c == CHAR_CTRL_D) {
        // Ignored while the line holds text.
    } else if (c == CHAR_CTRL_C) {
        return c;
    } else if (c == CHAR_CTRL_E) {
        key_end();
    } else if (c == CHAR_BS || c == CHAR_DEL) {
        key_backspace();
    } else if (c == CHAR_TAB) {
        key_tab();
    } else if (c == CHAR_CTRL_L) {
        key_clear_screen();
    } else if (c == CHAR_CR) {
        write_str("\r\n");
        readline_push_history(vstr_null_terminated_str(rl.line) + line_start());
        return 0;
    } else if (c == CHAR_ESC) {
        rl.escape_seq = ESEQ_ESC;
    } else if (c >= 0x20 && c <= 0xFF) {
        size_t cols_before = columns(buf() + line_start(), len() - line_start());
        if (c == ' ' && (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED)) {
            take_back_auto_indent();
        }
        key_insert((uint8_t)c, cols_before);
    }
    // Any other byte (LF and the remaining control bytes) is ignored.
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    return -1;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int r = readline_process_char(tav_hal_stdin_rx_chr());
        if (r != -1) {
            return r;
        }
    }
}
