// The main task's wake-up event: how other contexts end its idle sleep.
//
// The event is a kernel event counter (eventfd): a post is remembered until the
// next sleep consumes it, so a wake-up that comes between the main task's last
// check and its sleep is not lost, and no condition variable is involved.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <zephyr/kernel.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "zephyr-host/board.h"

namespace {
int wake_fd() {
    static int fd = [] {
        int f = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (f < 0) {
            perror("velmora: main task wake-up event");
            exit(2);
        }
        return f;
    }();
    return fd;
}
}  // namespace

extern "C" {

void z_host_main_wake(void) {
    uint64_t one = 1;
    // Fails only when the counter is saturated, which still means "posted".
    (void)!write(wake_fd(), &one, sizeof one);
}

void z_host_main_idle(int64_t deadline_ms) {
    int fd = wake_fd();
    for (;;) {
        int timeout = -1;
        if (deadline_ms >= 0) {
            int64_t remaining = deadline_ms - k_uptime_get();
            if (remaining <= 0) {
                break;
            }
            timeout = remaining > 1000000 ? 1000000 : (int)remaining;
        }
        pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, timeout);
        if (n > 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        // A timeout of a long deadline's slice or a signal: check again.
    }
    uint64_t count;
    (void)!read(fd, &count, sizeof count);
}
}
