// The execution core and the two interactive consoles.
//
// parse_compile_execute takes one source (a line buffer, a byte reader or a
// file name), parses, compiles and runs it under an exception trap with Ctrl-C
// armed, and turns the outcome into a result code. Everything that runs Python
// for the supervisor goes through it: program files, REPL lines, pasted blocks
// and raw-REPL submissions.
//
// The friendly REPL is the prompt a person types at (line editor, continuation
// lines, paste mode). The raw REPL is a byte protocol for host tools:
//
//   device                                   host
//   "raw REPL; CTRL-B to exit\r\n" ">"
//                                            source bytes, then 0x04
//   "OK", output, 0x04, error text, 0x04, ">"
//
// Raw paste (host sends 0x05 'A' 0x01 at an empty ">") streams the source under
// flow control: the device answers "R" 0x01, the window size 128 as two
// little-endian bytes and one window grant 0x01, and sends another 0x01 each
// time the host may send 128 more bytes. The host ends the data with 0x04,
// which the device echoes; then the run goes on as for a 0x04 submission.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/parse.h"
#include "py/reader.h"

// ---- REPL flavour ---------------------------------------------------------------

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};

// The flavour the next REPL session opens with; it survives soft reboots.
extern pyexec_mode_kind_t pyexec_mode_kind;

// ---- Results ----------------------------------------------------------------------

// Result codes of a run.
enum : int {
    EXEC_RESULT_SUCCESS = 0,
    EXEC_RESULT_EXCEPTION = 1,              // an uncaught exception (traceback printed)
    EXEC_RESULT_KEYBOARD_INTERRUPT = 130,   // an uncaught KeyboardInterrupt (traceback printed)
    EXEC_RESULT_FORCED_EXIT = 0x100,        // SystemExit, bit-or its exit value
    EXEC_RESULT_RELOAD = 0x800,             // the reload exception ended the run
};
// The bits that end a REPL session: forced exit (soft reboot) or reload.
constexpr int PYEXEC_FORCED_EXIT_OR_RELOAD = EXEC_RESULT_FORCED_EXIT | EXEC_RESULT_RELOAD;

// Length of the file name kept in a result, not counting its NUL.
constexpr size_t PYEXEC_RESULT_FILENAME_MAX = 32;

// The outcome of one run.
struct pyexec_result_t {
    int32_t return_code;    // result code above
    tav_obj_t exception;    // the object that ended the run; TAV_OBJ_NULL when return_code is 0
    int32_t exception_line; // line of the innermost traceback entry, -1 without a traceback
    char exception_filename[PYEXEC_RESULT_FILENAME_MAX + 1];  // its file name, NUL-terminated
};
static_assert(offsetof(pyexec_result_t, exception_filename) == 12);
static_assert(sizeof(pyexec_result_t) == 48, "record, 33 name bytes and padding");

// ---- The execution core ---------------------------------------------------------------

// Execution options (bit set).
enum : uint32_t {
    EXEC_OPT_PRINT_EOF = 0x01,           // write 0x04 after the output and after the error text
    EXEC_OPT_ALLOW_DEBUGGING = 0x02,     // passed by the friendly REPL; no effect
    EXEC_OPT_IS_REPL = 0x04,             // expression statements print their value
    EXEC_OPT_SOURCE_IS_LINE = 0x10,      // source is a vstr_t * holding the text
    EXEC_OPT_SOURCE_IS_FILENAME = 0x20,  // source is a NUL-terminated file name (opened through the VFS)
    EXEC_OPT_SOURCE_IS_READER = 0x40,    // source is a tav_reader_t *
    EXEC_OPT_NO_INTERRUPT = 0x80,        // leave Ctrl-C disarmed during the run
};

// Parses source as input_kind, compiles and runs it in __main__'s namespace and
// returns the result code. Nothing raised escapes: the traceback (or a
// SystemExit value that is neither None nor an int) is printed to the console.
// result, when not null, receives the code, the ending exception and where it
// was raised. A reader source is closed exactly once, whatever happens.
int parse_compile_execute(const void *source, tav_parse_input_kind_t input_kind, uint32_t exec_options,
                          pyexec_result_t *result);

// Runs the named file as a program.
int pyexec_file(const char *filename, pyexec_result_t *result);

// ---- The consoles -----------------------------------------------------------------------

// One friendly REPL session. Returns 0 after Ctrl-A (pyexec_mode_kind is then
// raw), EXEC_RESULT_FORCED_EXIT for Ctrl-D on an empty line, or the code of a
// run that had a bit of PYEXEC_FORCED_EXIT_OR_RELOAD.
int pyexec_friendly_repl();

// One raw REPL session. Returns 0 after Ctrl-B (pyexec_mode_kind is then
// friendly), EXEC_RESULT_FORCED_EXIT for Ctrl-D on an empty buffer, or the code
// of a run that ended the session.
int pyexec_raw_repl();

// The firmware banner: maker and product, version, build date, board and chip.
const char *pyexec_banner();

// ---- Raw-paste input ----------------------------------------------------------------------

// State of the byte source that reads raw-paste data from the console.
struct tav_reader_stdin_t {
    bool eof;                // the end of the data was seen (or forced by close)
    uint16_t window_max;     // bytes per window grant
    uint16_t window_remain;  // bytes the host may still send in the current window
};

// Raw-paste flow control: bytes per window.
constexpr uint16_t PYEXEC_RAW_PASTE_WINDOW = 128;

// Fills *reader with a source over the console for raw paste, with state in
// *state (which must outlive the reader) and windows of window bytes.
void tav_reader_new_stdin(tav_reader_t *reader, tav_reader_stdin_t *state, uint16_t window);
