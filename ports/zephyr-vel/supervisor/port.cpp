// Fatal paths of the port (internal assertions, a jump with no handler), the
// port's share of garbage collection, and the main task's sleep and wake-up.
#include "ports/zephyr-vel/supervisor/port.h"

#include <zephyr/kernel.h>

#include "py/misc.h"
#include "py/nlr.h"
#include "supervisor/shared/safe_mode.h"
#include "zephyr-host/board.h"

void tav_assert_fail(const char *file, int line, const char *expr) {
    printk("Assertion '%s' failed, at file %s:%d\n", expr, file, line);
    k_panic();
}

void nlr_jump_fail(void *) { reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL); }

// The earliest wake-up asked for since the last sleep, in uptime milliseconds
// (rounded up, so a sleep never ends before its tick); -1 when none was.
static int64_t next_deadline_ms = -1;

void port_wake_main_task() { z_host_main_wake(); }

void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t deadline = k_uptime_get() + ((int64_t)ticks * 1000 + 1023) / 1024;
    if (next_deadline_ms < 0 || deadline < next_deadline_ms) {
        next_deadline_ms = deadline;
    }
}

void port_idle_until_interrupt() {
    z_host_main_idle(next_deadline_ms);
    next_deadline_ms = -1;
}
