// The line editor driven byte by byte: what it writes to the console and what
// it leaves in the buffer, for editing keys, escape sequences, history, UTF-8,
// Tab, auto-indent and the control bytes that end a line.
#include <gtest/gtest.h>

#include <string>

#include "interp_fixture.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/serial.h"
#include "zephyr-host/host.h"

namespace {

// Drives the line editor through readline_process_char and compares the exact console bytes, the
// vstr buffer and the cursor with expected values. The fixture routes console output into one
// string; type() feeds keys and take() hands over and empties that string, so a test calls take()
// after its setup keys to keep the prompt and earlier echo out of the next check. The editor's
// state is the global rl, which readline_init points at a buffer, and the history sits in the VM
// state. Multi-line statements reuse one buffer: the caller adds the LF itself and calls
// readline_init again with the continuation prompt.
std::string text_of(const vstr_t *v) { return std::string(v->buf, v->len); }

// Slot 0 is the newest entry; an unused slot gives nullptr, so callers test for that before
// comparing text.
const char *hist_entry_for_test(int i) { return (const char *)TAV_OBJ_TO_PTR(TAV_STATE_VM(readline_hist)[i]); }

class ReadlineTest : public velmora_test::InterpTest {
  protected:
    // Everything the console has written since the last take().
    std::string out;
    void SetUp() override {
        InterpTest::SetUp();
        // The history lives in the VM state, so this runs after the interpreter is set up.
        readline_init0();
        zhost::set_console_sink([this](const char *s, size_t n) { out.append(s, n); });
    }
    void TearDown() override {
        // The sink holds this fixture's address, so it is removed before the fixture goes away;
        // output written later would otherwise be appended to a destroyed string.
        zhost::set_console_sink(nullptr);
        InterpTest::TearDown();
    }
    // Feeds keys; returns the result of the last byte.
    static int type(const std::string &keys) {
        // -1 is also what the editor returns while a line is still open, so empty keys read as
        // "not finished". Results of bytes before the last are dropped.
        int r = -1;
        // As unsigned char, a UTF-8 byte such as 0xc3 arrives as 195; a plain char may be signed
        // and would pass a negative number.
        for (unsigned char c : keys) {
            r = readline_process_char(c);
        }
        return r;
    }
    std::string take() {
        std::string s;
        // The swap empties out in the same step, so the next check sees only newer output.
        s.swap(out);
        return s;
    }
    // Enters one whole line on a fresh buffer, as the REPL does, so it reaches the history.
    void enter_line(const std::string &s) {
        vstr_t line;
        vstr_init(&line, 32);
        readline_init(&line, ">>> ");
        // 0 is the result for Enter; the editor adds the line to its history at that point.
        EXPECT_EQ(type(s + "\r"), 0);
        take();
    }
};

// A std::string rather than a literal, so that ESC + "[D" joins text instead of failing to add two
// pointers.
const std::string ESC = "\x1b";

// Keys are checked by their exact echo. For "backspace in the middle", abc with the cursor at 2
// loses the b: one step back, erase to the end of the line, write the c again, and step back over
// it, which leaves "ac" with the cursor at 1.
TEST_F(ReadlineTest, EditingKeys) {
    struct Case {
        const char *name;
        std::string setup;  // typed first; its output is not checked
        std::string keys;
        std::string out;
        std::string buffer;
        // Counted in bytes from the start of the buffer, not in screen columns.
        size_t cursor;
    };
    // Short moves left are plain backspaces; from five columns on the editor sends ESC [ n D, as
    // the "home far" row shows with 8.
    const std::string home3 = "\b\b\b";
    // Backspace takes four spaces at once when only spaces precede the cursor and there are at
    // least four: 8 leave 4 and 5 leave 1, but 3 leave 2. Once text comes before the spaces, one
    // goes at a time. The row of control bytes passes its length because its first byte is NUL,
    // where a plain C string would end.
    const Case cases[] = {
        {"left", "abc", ESC + "[D", "\b", "abc", 2},
        {"left at start", "abc" + ESC + "[H", ESC + "[D", "", "abc", 0},
        {"right", "abc" + ESC + "[D" + ESC + "[D", ESC + "[C", "b", "abc", 2},
        {"right at end", "abc", ESC + "[C", "", "abc", 3},
        {"home ESC [ H", "abc", ESC + "[H", home3, "abc", 0},
        {"home ESC [ 1 ~", "abc", ESC + "[1~", home3, "abc", 0},
        {"home ESC [ 7 ~", "abc", ESC + "[7~", home3, "abc", 0},
        {"home ESC O H", "abc", ESC + "OH", home3, "abc", 0},
        {"home Ctrl-A", "abc", "\x01", home3, "abc", 0},
        {"home far", "abcdefgh", ESC + "[H", ESC + "[8D", "abcdefgh", 0},
        {"end ESC [ F", "abc" + ESC + "[H", ESC + "[F", "abc", "abc", 3},
        {"end ESC [ 4 ~", "abc" + ESC + "[H", ESC + "[4~", "abc", "abc", 3},
        {"end ESC [ 8 ~", "abc" + ESC + "[H", ESC + "[8~", "abc", "abc", 3},
        {"end ESC O F", "abc" + ESC + "[H", ESC + "OF", "abc", "abc", 3},
        {"end Ctrl-E", "abc" + ESC + "[H", "\x05", "abc", "abc", 3},
        {"insert in the middle", "abc" + ESC + "[H", "x", "xabc\b\b\b", "xabc", 1},
        {"backspace at end", "abc", "\x08", "\b" + ESC + "[K", "ab", 2},
        {"DEL as backspace", "abc", "\x7f", "\b" + ESC + "[K", "ab", 2},
        {"backspace in the middle", "abc" + ESC + "[D", "\x08", "\b" + ESC + "[Kc\b", "ac", 1},
        {"backspace at start", "abc" + ESC + "[H", "\x08", "", "abc", 0},
        {"delete", "abc" + ESC + "[H", ESC + "[3~", ESC + "[Kbc\b\b", "bc", 0},
        {"delete at end", "abc", ESC + "[3~", "", "abc", 3},
        {"Ctrl-B with text", "abc", "\x02", "", "abc", 3},
        {"Ctrl-D with text", "abc", "\x04", "", "abc", 3},
        {"LF", "abc", "\n", "", "abc", 3},
        {"other control bytes", "abc", std::string("\x00\x06\x07\x0b\x0e\x1a\x1c\x1f", 8), "", "abc", 3},
        {"Ctrl-L", "abc" + ESC + "[D", "\x0c", ESC + "[;H" + ESC + "[2J>>> abc\b", "abc", 2},
        {"ESC then a letter", "abc", ESC + "xy", "y", "abcy", 4},
        {"unknown ESC [ letter", "abc", ESC + "[Zy", "y", "abcy", 4},
        {"ESC [ digit without ~", "abc" + ESC + "[H", ESC + "[3x", "", "abc", 0},
        {"unknown ESC [ digit ~", "abc" + ESC + "[H", ESC + "[5~", "", "abc", 0},
        {"unknown ESC O byte", "abc", ESC + "OAy", "y", "abcy", 4},
        {"leading spaces: 8 then BS", "        ", "\x08", "\b\b\b\b" + ESC + "[K", "    ", 4},
        {"leading spaces: 5 then BS", "     ", "\x08", "\b\b\b\b" + ESC + "[K", " ", 1},
        {"leading spaces: 3 then BS", "   ", "\x08", "\b" + ESC + "[K", "  ", 2},
        {"spaces before text", "  x" + ESC + "[D", "\x08", "\b" + ESC + "[Kx\b", " x", 1},
        {"spaces after text", "x    ", "\x08", "\b" + ESC + "[K", "x   ", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vstr_t line;
        vstr_init(&line, 32);
        readline_init(&line, ">>> ");
        // The setup keys must leave the line open, or the keys under test would reach an editor
        // that has already finished.
        EXPECT_EQ(type(c.setup), -1);
        // Drops the prompt written by readline_init together with the echo of the setup keys.
        take();
        EXPECT_EQ(type(c.keys), -1);
        EXPECT_EQ(take(), c.out);
        EXPECT_EQ(text_of(&line), c.buffer);
        EXPECT_EQ(rl.cursor_pos, c.cursor);
    }
}

TEST_F(ReadlineTest, ControlBytesEndAnEmptyLine) {
    // Codes 1 to 5 are Ctrl-A to Ctrl-E. On an empty line each is returned as the result and
    // nothing is written; with text on the line, Ctrl-A and Ctrl-E move the cursor instead.
    for (int c = 1; c <= 5; c++) {
        SCOPED_TRACE(c);
        vstr_t line;
        vstr_init(&line, 32);
        readline_init(&line, ">>> ");
        EXPECT_EQ(take(), ">>> ");
        EXPECT_EQ(readline_process_char(c), c);
        EXPECT_EQ(take(), "");
    }
    // With text, only Ctrl-C ends the line; it does not reach the history.
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    EXPECT_EQ(type("abc\x03"), 3);
    // The history was empty at the start of the test, so a null newest slot proves that the
    // interrupted line was not stored.
    EXPECT_EQ(hist_entry_for_test(0), nullptr);
}

TEST_F(ReadlineTest, EnterWritesCrLfAndKeepsTheLine) {
    // The statement starts on an empty line, which turns auto-indent on for
    // its continuation lines.
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    EXPECT_EQ(type("if x:\r"), 0);
    // Enter leaves no LF in the buffer. The caller adds it before the next line starts, which is
    // why the final text has exactly one between the two lines.
    vstr_add_byte(&line, '\n');
    // Started on a buffer that already holds text, the editor treats what is there as earlier
    // lines and appends four spaces, because the line before ends with a colon.
    readline_init(&line, "... ");
    take();
    EXPECT_EQ(type("y = 1"), -1);
    take();
    EXPECT_EQ(type("\r"), 0);
    EXPECT_EQ(take(), "\r\n");
    EXPECT_EQ(text_of(&line), "if x:\n    y = 1");
    // Only the line's own part goes to the history.
    ASSERT_NE(hist_entry_for_test(0), nullptr);
    // The stored entry includes the added indentation but not "if x:".
    EXPECT_STREQ(hist_entry_for_test(0), "    y = 1");
}

TEST_F(ReadlineTest, HistoryKeepsTheNewestEight) {
    // Ten lines go into eight slots, so l2 to l9 remain.
    for (int i = 0; i < 10; i++) {
        enter_line("l" + std::to_string(i));
    }
    enter_line("l9");  // equal to the newest: not stored again
    enter_line("");    // empty: not stored
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    take();
    EXPECT_EQ(type(ESC + "[A"), -1);
    EXPECT_EQ(take(), "l9");
    EXPECT_EQ(text_of(&line), "l9");
    EXPECT_EQ(type(ESC + "[A"), -1);
    // The old line is overwritten in place: two backspaces, then the new text. Nothing needs
    // erasing because both lines have two characters.
    EXPECT_EQ(take(), "\b\bl8");
    // Six more steps up from l8 pass l7, l6, l5, l4 and l3 and end on l2.
    for (int i = 0; i < 6; i++) {
        type(ESC + "[A");
    }
    EXPECT_EQ(text_of(&line), "l2");  // the eighth entry; l0 and l1 dropped out
    take();
    type(ESC + "[A");  // no ninth entry
    EXPECT_EQ(take(), "");
    EXPECT_EQ(text_of(&line), "l2");
    type(ESC + "[B");
    EXPECT_EQ(take(), "\b\bl3");
    // Six steps down from l3 end on l9, the newest.
    for (int i = 0; i < 6; i++) {
        type(ESC + "[B");
    }
    EXPECT_EQ(text_of(&line), "l9");
    take();
    type(ESC + "[B");  // past the newest: the empty line
    EXPECT_EQ(take(), "\b\b" + ESC + "[K");
    EXPECT_EQ(text_of(&line), "");
    type(ESC + "[B");
    EXPECT_EQ(take(), "");
}

// Shows when a replaced line has to be erased. A new text at least as long as the old one covers
// it, so x over q and abcdef over x need no ESC [ K; going from six characters to one does, or
// "bcdef" would stay on screen.
TEST_F(ReadlineTest, HistoryOfDifferentLengths) {
    enter_line("abcdef");
    enter_line("x");
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    type("q");
    take();
    type(ESC + "[A");
    EXPECT_EQ(take(), "\bx");
    type(ESC + "[A");
    EXPECT_EQ(take(), "\babcdef");
    type(ESC + "[B");
    EXPECT_EQ(take(), ESC + "[6D" + ESC + "[Kx");
    EXPECT_EQ(text_of(&line), "x");
    EXPECT_EQ(rl.cursor_pos, 1u);
}

// The cursor counts bytes while console moves count columns. "a", the euro sign and the accented e
// make 6 bytes but 3 columns, so Home writes three backspaces. The bytes of an unfinished
// character go into the buffer at once, but they are not shown and the cursor does not pass them
// until the last one arrives.
TEST_F(ReadlineTest, Utf8Characters) {
    struct Case {
        const char *name;
        std::string setup;
        std::string keys;
        std::string out;
        std::string buffer;
        size_t cursor;
    };
    const std::string e_acute = "\xc3\xa9";
    const std::string euro = "\xe2\x82\xac";
    const Case cases[] = {
        {"first byte shows nothing", "", "\xc3", "", "\xc3", 0},
        {"second byte shows the character", "\xc3", "\xa9", e_acute, e_acute, 2},
        {"three bytes", "\xe2\x82", "\xac", euro, euro, 3},
        {"two of three show nothing", "\xe2", "\x82", "", "\xe2\x82", 0},
        {"backspace removes both bytes", e_acute, "\x08", "\b" + ESC + "[K", "", 0},
        {"inserted before text", "ab" + ESC + "[D", e_acute, e_acute + "b\b", "a" + e_acute + "b", 3},
        {"left over a character", "a" + e_acute, ESC + "[D", "\b", "a" + e_acute, 1},
        {"right over a character", "a" + e_acute + ESC + "[H" + ESC + "[C", ESC + "[C", e_acute, "a" + e_acute, 3},
        {"delete a character", euro + "x" + ESC + "[H", ESC + "[3~", ESC + "[Kx\b", "x", 0},
        {"home counts columns", "a" + euro + e_acute, ESC + "[H", "\b\b\b", "a" + euro + e_acute, 0},
        {"stray continuation byte", "a", "\xa9", "\xa9", "a\xa9", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vstr_t line;
        vstr_init(&line, 32);
        readline_init(&line, ">>> ");
        type(c.setup);
        take();
        EXPECT_EQ(type(c.keys), -1);
        EXPECT_EQ(take(), c.out);
        EXPECT_EQ(text_of(&line), c.buffer);
        EXPECT_EQ(rl.cursor_pos, c.cursor);
    }
}

// The change-over lies between 4 and 5 columns: ESC [ 5 D is four bytes long, the same as four
// backspaces, so from there on the sequence is shorter. Zero writes nothing.
TEST_F(ReadlineTest, MoveCursorBack) {
    const std::pair<unsigned, std::string> cases[] = {
        {0, ""}, {1, "\b"}, {4, "\b\b\b\b"}, {5, ESC + "[5D"}, {12, ESC + "[12D"}, {300, ESC + "[300D"},
    };
    for (const auto &[n, expected] : cases) {
        SCOPED_TRACE(n);
        tav_hal_move_cursor_back(n);
        EXPECT_EQ(take(), expected);
    }
}

// Runs a statement through the editor the way the friendly REPL does: a line,
// then continuation lines while the statement is incomplete.
class AutoIndentTest : public ReadlineTest {
  protected:
    // Starts the next continuation line of line and returns what that wrote.
    std::string next_line(vstr_t *line) {
        take();
        // The test for completeness comes before the LF is added, since a trailing LF after an
        // indented line would already count as the empty line that ends a block.
        EXPECT_TRUE(tav_repl_continue_with_input(vstr_null_terminated_str(line)));
        vstr_add_byte(line, '\n');
        readline_init(line, "... ");
        // What is left here is only the new prompt and any indentation the editor added.
        return take();
    }
};

TEST_F(AutoIndentTest, BlockIsIndentedAndFinished) {
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    EXPECT_EQ(type("for i in range(2):\r"), 0);
    take();
    EXPECT_EQ(next_line(&line), "...     ");
    // The second flag marks indentation the user has not yet touched; a Tab or space typed in this
    // state is handled specially, as the tests below show.
    EXPECT_EQ(rl.auto_indent_state, AUTO_INDENT_ENABLED | AUTO_INDENT_JUST_ADDED);
    EXPECT_EQ(type("print(i)\r"), 0);
    EXPECT_EQ(next_line(&line), "...     ");  // same level as the line before
    EXPECT_EQ(type("\r"), 0);                 // Enter on an indented blank line
    EXPECT_EQ(next_line(&line), "...     ");
    EXPECT_EQ(type("\r"), 0);                 // again: the block is done
    EXPECT_EQ(next_line(&line), "... ");
    // Enter on the bare line adds nothing to the buffer. The text then ends in the LF that
    // next_line added, and that makes the statement complete.
    EXPECT_EQ(type("\r"), 0);
    EXPECT_EQ(text_of(&line), "for i in range(2):\n    print(i)\n    \n    \n");
    EXPECT_FALSE(tav_repl_continue_with_input(vstr_null_terminated_str(&line)));
}

TEST_F(AutoIndentTest, NestedBlocksAndLevels) {
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    type("def f():\r");
    take();
    next_line(&line);
    type("if x:\r");
    EXPECT_EQ(next_line(&line), "...         ");  // two levels
    // The position covers the whole statement, not just the current line: 9 bytes for "def f():"
    // and its LF, 10 for the indented "if x:" and its LF, and 8 spaces give 27.
    EXPECT_EQ(rl.cursor_pos, line.len);
    // Backspace takes back one level at a time.
    type("\x08");
    EXPECT_EQ(take(), "\b\b\b\b" + ESC + "[K");
    EXPECT_EQ(text_of(&line), "def f():\n    if x:\n    ");
}

TEST_F(AutoIndentTest, CtrlDEndsAnUnindentedContinuationLine) {
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    type("x = (1,\r");
    take();
    EXPECT_EQ(next_line(&line), "... ");  // no colon, no leading spaces: no indentation
    // Whether the line is empty is judged for the current line alone, so Ctrl-D ends it although
    // the buffer still holds "x = (1,".
    EXPECT_EQ(readline_process_char(4), 4);
}

TEST_F(AutoIndentTest, TabAfterAddedIndentationTurnsItOff) {
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    type("while x:\r");
    take();
    next_line(&line);
    EXPECT_EQ(type("\t"), -1);
    EXPECT_EQ(take(), "");
    EXPECT_EQ(rl.auto_indent_state, 0);
    EXPECT_EQ(text_of(&line), "while x:\n    ");
    // This line ends in a colon and would normally indent the next one, so the bare prompt shows
    // that the switch-off outlasts the line where Tab was pressed.
    type("if y:\r");
    EXPECT_EQ(next_line(&line), "... ");  // off for the rest of the statement
}

TEST_F(AutoIndentTest, SpaceAfterAddedIndentationIsHandIndentation) {
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    type("if x:\r");
    take();
    next_line(&line);
    EXPECT_EQ(type(" "), -1);
    // The four added spaces shrink to one by three steps back and an erase, then the typed space
    // is written, leaving two. A user who indents by hand therefore does not start from four.
    EXPECT_EQ(take(), "\b\b\b" + ESC + "[K ");
    EXPECT_EQ(text_of(&line), "if x:\n  ");
    EXPECT_EQ(rl.cursor_pos, line.len);
    EXPECT_EQ(rl.auto_indent_state, 0);
}

TEST_F(AutoIndentTest, TabAfterWhiteSpaceInsertsFourSpaces) {
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    // The trailing space matters: with white space before the cursor, Tab inserts spaces instead
    // of looking for a name to complete.
    type("x = 1 ");
    take();
    EXPECT_EQ(type("\t"), -1);
    EXPECT_EQ(take(), "    ");
    EXPECT_EQ(text_of(&line), "x = 1     ");
    // At the start of a continuation line whose indentation was taken back,
    // the byte before the cursor is the LF.
    vstr_t block;
    vstr_init(&block, 32);
    readline_init(&block, ">>> ");
    type("if x:\r");
    next_line(&block);
    // One backspace removes the whole added level, so the Tab that follows starts right after the
    // LF.
    type("\x08");
    take();
    EXPECT_EQ(type("\t"), -1);
    EXPECT_EQ(take(), "    ");
    EXPECT_EQ(text_of(&block), "if x:\n    ");
}

TEST_F(ReadlineTest, TabCompletesAndListsNames) {
    // Two globals that differ only in their last character, so completion can add the common part
    // "alpha" but not choose between them.
    tav_store_global(qstr_from_str("velmo_alpha1"), tav_const_none);
    tav_store_global(qstr_from_str("velmo_alpha2"), tav_const_none);
    vstr_t line;
    vstr_init(&line, 32);
    readline_init(&line, ">>> ");
    type("x = velmo_");
    take();
    EXPECT_EQ(type("\t"), -1);
    EXPECT_EQ(take(), "alpha");
    EXPECT_EQ(text_of(&line), "x = velmo_alpha");
    type(ESC + "[D");
    take();
    // Nothing to add: the names are listed, then the line is written again.
    EXPECT_EQ(type(ESC + "[C\t"), -1);
    EXPECT_EQ(take(), "a\r\nvelmo_alpha1    velmo_alpha2\r\n>>> x = velmo_alpha");
    EXPECT_EQ(text_of(&line), "x = velmo_alpha");
    // "impo" at the start completes the keyword.
    vstr_t other;
    vstr_init(&other, 32);
    readline_init(&other, ">>> ");
    type("impo");
    take();
    type("\t");
    // The completed keyword brings its trailing space, ready for a module name.
    EXPECT_EQ(take(), "rt ");
    EXPECT_EQ(text_of(&other), "import ");
}

TEST_F(ReadlineTest, ReadlineReadsConsoleInput) {
    zhost::console_input_reset();
    // Drains input left in the serial layer, which would otherwise be read as the first keys.
    while (serial_bytes_available() != 0) {
        serial_read();
    }
    const char keys[] = "1+2" "\x1b[D" "\x08" "*\r";
    // The length leaves out the terminating NUL. The keys end in CR because readline returns only
    // once a byte ends the line.
    zhost::console_input_push(keys, sizeof keys - 1);
    vstr_t line;
    vstr_init(&line, 32);
    EXPECT_EQ(readline(&line, ">>> "), 0);
    EXPECT_EQ(text_of(&line), "1*2");
    // After the echo of 1+2, the left arrow writes one backspace. Deleting the plus writes
    // another, erases, writes the 2 again and steps back. The star is then inserted before the 2
    // in the same way, and Enter writes CR LF.
    EXPECT_EQ(take(), ">>> 1+2\b\b" + ESC + "[K2\b*2\b\r\n");
}

}  // namespace
