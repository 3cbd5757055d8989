// A host thread standing for the person (or tool) at the other end of the
// board's USB serial console: it reads stdin and types it on the console.
#include "console_feed.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "zephyr-host/host.h"

namespace {

void feed(ConsoleFeed kind) {
    char buf[256];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
        if (n > 0) {
            if (kind == ConsoleFeed::LinesAsCrLf) {
                for (ssize_t i = 0; i < n; i++) {
                    buf[i] = buf[i] == '\n' ? '\r' : buf[i];
                }
            }
            zhost::console_input_push(buf, (size_t)n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // end of file, or the terminal went away
        }
    }
    zhost::console_input_close();
}

}  // namespace

void console_feed_from_stdin(ConsoleFeed kind) { std::thread(feed, kind).detach(); }
