// Kernel primitives of the simulated board: the interrupt mask, the current
// thread's stack bounds, uptime and the kernel log.
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zephyr-host/host.h"
#include "host_internal.h"

namespace {
// "Interrupts masked" is one global lock that every simulated interrupt
// context takes around its work; the main task takes it in irq_lock().
std::recursive_mutex irq_mutex;
thread_local k_thread *current_thread = nullptr;
int log_fd = 2;
const auto boot_time = std::chrono::steady_clock::now();
}  // namespace

void zhost::set_current_thread(k_thread *t) { current_thread = t; }

void zhost::set_log_fd(int fd) { log_fd = fd; }

extern "C" {

k_tid_t k_current_get(void) { return current_thread; }

unsigned int irq_lock(void) {
    irq_mutex.lock();
    return 0;
}

void irq_unlock(unsigned int) { irq_mutex.unlock(); }

int64_t k_uptime_ticks(void) {
    auto d = std::chrono::steady_clock::now() - boot_time;
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * 1024 / 1000000;
}

int64_t k_uptime_get(void) { return k_uptime_ticks() * 1000 / 1024; }

void printk(const char *fmt, ...) {
    if (log_fd < 0) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vdprintf(log_fd, fmt, ap);
    va_end(ap);
}

void k_panic(void) {
    fflush(stdout);
    fprintf(stderr, "velmora: kernel panic\n");
    abort();
}

void sys_reboot(int) {
    fflush(stdout);
    fprintf(stderr, "velmora: reboot requested\n");
    exit(3);
}
}
