// Fatal paths of the port: internal assertions, a jump with no handler, and the
// port's share of garbage collection.
#include "ports/zephyr-vel/supervisor/port.h"

#include <zephyr/kernel.h>

#include "py/misc.h"
#include "py/nlr.h"
#include "supervisor/shared/safe_mode.h"

void tav_assert_fail(const char *file, int line, const char *expr) {
    printk("Assertion '%s' failed, at file %s:%d\n", expr, file, line);
    k_panic();
}

void nlr_jump_fail(void *) { reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL); }

// The main task's sleep is not built yet; until then there is nothing to wake.
void port_wake_main_task() {}
