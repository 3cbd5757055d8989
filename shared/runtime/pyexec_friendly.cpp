// The friendly REPL: the prompt a person types at.
//
// Each statement is read with the line editor: ">>> " for its first line and
// "... " for as long as the completeness test says more must follow. Control
// keys on an empty line leave the prompt (Ctrl-A raw REPL, Ctrl-B banner again,
// Ctrl-D soft reboot, Ctrl-E paste mode); Ctrl-C drops what was typed. Reading
// runs under a trap of its own, so an exception raised while the REPL waits
// (by a background task, say) is printed and the prompt carries on.
#include <cstring>

#include "py/gc.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/tavversion.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/pyexec_internal.h"
#include "supervisor/shared/serial.h"

// ---- The banner ----------------------------------------------------------------------------

namespace {

template <size_t N>
struct banner_text_t {
    char chars[N];
};

// "Brackwell Velmora <version> on <build date>; <board> with <chip>"
consteval auto make_banner() {
    constexpr char head[] = "Brackwell " TAV_PRODUCT_NAME " " TAV_FIRMWARE_VERSION " on ";
    constexpr char tail[] = "; " TAV_BOARD_NAME " with " TAV_CHIP_NAME;
    constexpr size_t date_len = sizeof(tav_build_date.text) - 1;
    banner_text_t<sizeof(head) - 1 + date_len + sizeof(tail)> t = {};
    size_t n = 0;
    for (size_t i = 0; i + 1 < sizeof(head); i++) {
        t.chars[n++] = head[i];
    }
    for (size_t i = 0; i < date_len; i++) {
        t.chars[n++] = tav_build_date.text[i];
    }
    for (size_t i = 0; i < sizeof(tail); i++) {
        t.chars[n++] = tail[i];
    }
    return t;
}

constexpr auto banner = make_banner();

}  // namespace

const char *pyexec_banner() { return banner.chars; }

// ---- Reading a statement ------------------------------------------------------------------------

namespace {

constexpr int CTRL_A = 1;
constexpr int CTRL_B = 2;
constexpr int CTRL_C = 3;
constexpr int CTRL_D = 4;
constexpr int CTRL_E = 5;

// What the prompt does next after a statement has been read.
enum repl_action_t : uint8_t {
    ACT_PROMPT,       // nothing to run: new prompt
    ACT_BANNER,       // Ctrl-B: banner and new prompt
    ACT_RAW,          // Ctrl-A: leave for the raw REPL
    ACT_SOFT_REBOOT,  // Ctrl-D: leave with a soft reboot
    ACT_RUN_LINES,    // run the buffer as one interactive statement
    ACT_RUN_PASTE,    // run the buffer as pasted file input
};

// Paste mode: every byte is taken as it comes, without editing, until Ctrl-D
// runs the lot or Ctrl-C drops it.
repl_action_t read_paste(vstr_t *line) {
    pyexec_write_message(TAV_ERROR_TEXT("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "));
    for (;;) {
        int c = tav_hal_stdin_rx_chr();
        if (c == CTRL_C) {
            pyexec_write_str("\r\n");
            return ACT_PROMPT;
        }
        if (c == CTRL_D) {
            pyexec_write_str("\r\n");
            return ACT_RUN_PASTE;
        }
        vstr_add_byte(line, (byte)c);
        if (c == '\r') {
            pyexec_write_str("\r\n=== ");
        } else {
            char ch = (char)c;
            pyexec_write(&ch, 1);
        }
    }
}

// Reads one statement into line. With resume, line already holds text that was
// entered before an exception interrupted the reading; it is taken as if Enter
// had just finished it.
repl_action_t read_statement(vstr_t *line, bool resume) {
    if (!resume) {
        switch (readline(line, ">>> ")) {
            case CTRL_A:
                pyexec_write_str("\r\n");
                return ACT_RAW;
            case CTRL_B:
                pyexec_write_str("\r\n");
                return ACT_BANNER;
            case CTRL_C:
                pyexec_write_str("\r\n");
                return ACT_PROMPT;
            case CTRL_D:
                pyexec_write_str("\r\n");
                return ACT_SOFT_REBOOT;
            case CTRL_E:
                return read_paste(line);
            default:
                break;
        }
    }
    if (line->len == 0) {
        return ACT_PROMPT;
    }
    while (tav_repl_continue_with_input(vstr_null_terminated_str(line))) {
        vstr_add_byte(line, '\n');
        int r = readline(line, "... ");
        if (r == CTRL_C) {
            pyexec_write_str("\r\n");
            return ACT_PROMPT;
        }
        if (r == CTRL_D) {
            break;  // run what was entered so far
        }
    }
    return ACT_RUN_LINES;
}

// Prompts until the session ends (its exit code) or Ctrl-B asks for the banner (-1).
int prompt_loop(vstr_t *line) {
    volatile bool resume = false;
    for (;;) {
        if (!resume) {
            // A run that stopped with the collector locked must not leave it locked.
            TAV_STATE_THREAD(gc_lock_depth) = 0;
            vstr_reset(line);
        }
        repl_action_t act;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            act = read_statement(line, resume);
            nlr_pop();
        } else {
            tav_handle_pending_internal(TAV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
            pyexec_write_str("\r\n");
            pyexec_print_exception(TAV_OBJ_FROM_PTR(nlr.ret_val));
            resume = true;
            continue;
        }
        resume = false;
        int code;
        switch (act) {
            case ACT_PROMPT:
                continue;
            case ACT_BANNER:
                return -1;
            case ACT_RAW:
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            case ACT_SOFT_REBOOT:
                return EXEC_RESULT_FORCED_EXIT;
            case ACT_RUN_LINES:
            case ACT_RUN_PASTE:
                code = parse_compile_execute(
                    line, act == ACT_RUN_LINES ? TAV_PARSE_SINGLE_INPUT : TAV_PARSE_FILE_INPUT,
                    EXEC_OPT_ALLOW_DEBUGGING | EXEC_OPT_IS_REPL | EXEC_OPT_SOURCE_IS_LINE, nullptr);
                if (code & PYEXEC_FORCED_EXIT_OR_RELOAD) {
                    return code;
                }
                continue;
        }
    }
}

}  // namespace

int pyexec_friendly_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    int code;
    do {
        pyexec_write_str("\r\n");
        pyexec_write_str(pyexec_banner());
        pyexec_write_str("\r\n");
        code = prompt_loop(&line);
    } while (code < 0);
    vstr_clear(&line);
    return code;
}
