// The raw REPL: the byte protocol host tools use to run code (see pyexec.h).
//
// Input is collected without echo until Ctrl-D submits it; the reply is "OK",
// the output, 0x04, the error text, 0x04 and the next ">". Raw paste streams
// the source through a reader that grants the host a window of bytes at a
// time, so a device with little memory is never sent more than it can lex.
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/pyexec_internal.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr int CTRL_A = 1;
constexpr int CTRL_B = 2;
constexpr int CTRL_C = 3;
constexpr int CTRL_D = 4;
constexpr int CTRL_E = 5;

// ---- Raw-paste reader --------------------------------------------------------------------

// Next byte of pasted data. Ctrl-D ends the data; Ctrl-C ends it and raises
// KeyboardInterrupt; both are acknowledged with 0x04.
tav_uint_t stdin_readbyte(void *data) {
    tav_reader_stdin_t *r = (tav_reader_stdin_t *)data;
    if (r->eof) {
        return TAV_READER_EOF;
    }
    int c = tav_hal_stdin_rx_chr();
    if (c == CTRL_C || c == CTRL_D) {
        r->eof = true;
        pyexec_write("\x04", 1);
        if (c == CTRL_C) {
            tav_obj_t kbd = TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_kbd_exception));
            tav_obj_exception_clear_traceback(kbd);
            nlr_raise(kbd);
        }
        return TAV_READER_EOF;
    }
    if (--r->window_remain == 0) {
        pyexec_write("\x01", 1);  // the host may send another window
        r->window_remain = r->window_max;
    }
    return (tav_uint_t)c;
}

// Closing before the end of the data (a syntax error stops the lexer early):
// acknowledge the end now and drop the rest of the paste up to its Ctrl-C or Ctrl-D.
void stdin_close(void *data) {
    tav_reader_stdin_t *r = (tav_reader_stdin_t *)data;
    if (r->eof) {
        return;
    }
    r->eof = true;
    pyexec_write("\x04", 1);
    for (;;) {
        int c = tav_hal_stdin_rx_chr();
        if (c == CTRL_C || c == CTRL_D) {
            return;
        }
    }
}

}  // namespace

void tav_reader_new_stdin(tav_reader_t *reader, tav_reader_stdin_t *state, uint16_t window) {
    state->eof = false;
    state->window_max = window;
    state->window_remain = window;
    reader->data = state;
    reader->readbyte = stdin_readbyte;
    reader->close = stdin_close;
}

namespace {

// ---- Collecting a submission ---------------------------------------------------------------

// What ended the collection of input.
enum raw_action_t : uint8_t {
    RAW_RESTART,      // Ctrl-A outside a paste request: banner again
    RAW_FRIENDLY,     // Ctrl-B: back to the friendly REPL
    RAW_SOFT_REBOOT,  // Ctrl-D with nothing collected
    RAW_RUN,          // Ctrl-D: run the buffer
    RAW_PASTE,        // 0x05 'A' Ctrl-A: raw paste
};

raw_action_t collect_bytes(vstr_t *line) {
    for (;;) {
        int c = tav_hal_stdin_rx_chr();
        switch (c) {
            case CTRL_A:
                if (line->len == 2 && line->buf[0] == CTRL_E) {
                    if (line->buf[1] == 'A') {
                        return RAW_PASTE;
                    }
                    pyexec_write("R\x00", 2);  // a paste mode this device does not offer
                    vstr_reset(line);
                    pyexec_write(">", 1);
                    continue;
                }
                return RAW_RESTART;
            case CTRL_B:
                return RAW_FRIENDLY;
            case CTRL_C:
                vstr_reset(line);
                continue;
            case CTRL_D:
                pyexec_write("OK", 2);
                if (line->len == 0) {
                    pyexec_write("\r\n", 2);
                    return RAW_SOFT_REBOOT;
                }
                return RAW_RUN;
            default:
                vstr_add_byte(line, (byte)c);
        }
    }
}

// collect_bytes under a trap: an exception raised while waiting for input (or
// running out of memory for it) is printed, the input dropped, and ">" offered again.
raw_action_t collect(vstr_t *line) {
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            raw_action_t act = collect_bytes(line);
            nlr_pop();
            return act;
        }
        tav_handle_pending_internal(TAV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        pyexec_print_exception(TAV_OBJ_FROM_PTR(nlr.ret_val));
        vstr_reset(line);
        pyexec_write(">", 1);
    }
}

int run_raw_paste() {
    // "R", accepted; the window size, 16 bits little-endian; the first window grant.
    static const char reply[] = {'R', 0x01, (char)(PYEXEC_RAW_PASTE_WINDOW & 0xff),
                                 (char)(PYEXEC_RAW_PASTE_WINDOW >> 8), 0x01};
    pyexec_write(reply, sizeof(reply));
    tav_reader_stdin_t state;
    tav_reader_t reader;
    tav_reader_new_stdin(&reader, &state, PYEXEC_RAW_PASTE_WINDOW);
    return parse_compile_execute(&reader, TAV_PARSE_FILE_INPUT, EXEC_OPT_PRINT_EOF | EXEC_OPT_SOURCE_IS_READER,
                                 nullptr);
}

// Offers ">" and serves submissions until the session ends (its exit code) or
// Ctrl-A asks for a restart (-1).
int prompt_loop(vstr_t *line) {
    for (;;) {
        vstr_reset(line);
        pyexec_write(">", 1);
        int code;
        switch (collect(line)) {
            case RAW_RESTART:
                return -1;
            case RAW_FRIENDLY:
                pyexec_write("\r\n", 2);
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            case RAW_SOFT_REBOOT:
                return EXEC_RESULT_FORCED_EXIT;
            case RAW_PASTE:
                // A reload alone does not end the session here; a forced exit does.
                code = run_raw_paste();
                if (code & EXEC_RESULT_FORCED_EXIT) {
                    return code;
                }
                continue;
            case RAW_RUN:
                code = parse_compile_execute(line, TAV_PARSE_FILE_INPUT,
                                             EXEC_OPT_PRINT_EOF | EXEC_OPT_SOURCE_IS_LINE, nullptr);
                if (code & PYEXEC_FORCED_EXIT_OR_RELOAD) {
                    return code;
                }
                continue;
        }
    }
}

}  // namespace

int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    int code;
    do {
        pyexec_write_message(TAV_ERROR_TEXT("raw REPL; CTRL-B to exit\r\n"));
        code = prompt_loop(&line);
    } while (code < 0);
    vstr_clear(&line);
    return code;
}
