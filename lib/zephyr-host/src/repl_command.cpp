// `velmora run` without a program: the board's REPL on the terminal.
//
// The terminal is the board's USB serial console. A host thread reads stdin
// and types every byte on the console; the main task runs REPL sessions one
// after another, each in a fresh interpreter, switching flavour on Ctrl-A and
// Ctrl-B and starting over after a soft reboot, as the board's run cycle does
// (without a program to run in between). When stdin is a terminal it is put in
// raw mode, so that control keys reach the line editor instead of raising
// signals, and restored on every way out. When stdin ends and the REPL waits
// for more, the simulator exits with status 0.
#include "repl_command.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console_feed.h"
#include "host_session.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"
#include "zephyr-host/host.h"

namespace {

// ---- The terminal -----------------------------------------------------------------

termios saved_termios;
volatile sig_atomic_t terminal_is_raw = 0;

// Async-signal-safe: called from the signal handler too.
void restore_terminal() {
    if (terminal_is_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        terminal_is_raw = 0;
    }
}

void on_fatal_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Bytes pass through untouched in both directions: no echo, no line buffering,
// no signals from Ctrl-C or Ctrl-Z, no output translation (the console writes
// CR LF itself).
void enter_raw_mode() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0) {
        return;
    }
    termios raw = saved_termios;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return;
    }
    terminal_is_raw = 1;
    atexit(restore_terminal);
    struct sigaction sa = {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        sigaction(sig, &sa, nullptr);
    }
}

// The REPL waits for a key that can never come: the session is over.
[[noreturn]] void exit_at_end_of_input() {
    restore_terminal();
    fflush(stdout);
    _exit(0);
}

// ---- Sessions -------------------------------------------------------------------------

struct ReplState {
    const RunOptions *options;
    int status;
};

// One REPL session after another, each in its own interpreter. A session ends
// with 0 (flavour changed) or with a soft reboot; both start a new one.
void run_sessions(ReplState *rs) {
    const RunOptions &opt = *rs->options;
    HostSessionOptions session;
    session.heap_size = opt.heap_size;
    session.pystack_size = opt.pystack_size;
    session.root = opt.root;
    for (;;) {
        int code = 0;
        bool started = host_session_run(session, [&code] {
            readline_init0();
            code = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
        });
        if (!started) {
            rs->status = 2;
            return;
        }
        if (code & PYEXEC_FORCED_EXIT_OR_RELOAD) {
            static const char message[] = "soft reboot\r\n";
            tav_hal_stdout_tx_strn(message, sizeof(message) - 1);
        }
    }
}

}  // namespace

int repl_command(const RunOptions &options) {
    const char *log_path = getenv("VELMORA_LOG");
    zhost::set_log_fd(log_path != nullptr ? open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1);
    zhost::set_free_ram_size(
        std::max(zhost::free_ram_size(), 2 * options.heap_size + options.pystack_size + 65536));
    enter_raw_mode();
    zhost::set_console_input_end_handler(exit_at_end_of_input);
    console_feed_from_stdin(ConsoleFeed::Raw);
    ReplState rs{&options, 0};
    zhost::run_main_task([&] { run_sessions(&rs); }, options.stack_size);
    restore_terminal();
    fflush(stdout);
    return rs.status;
}
