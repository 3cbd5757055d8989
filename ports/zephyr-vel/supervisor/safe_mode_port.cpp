// Stopping the board for a safe-mode reason, until the supervisor's safe mode
// (reason recorded across the reset, the start-up window, the messages) exists:
// for now the reason goes to the kernel log and the board stops. When the full
// safe mode lands, its reset_into_safe_mode replaces this file.
#include <zephyr/kernel.h>

#include "supervisor/shared/safe_mode.h"

namespace {

constexpr const char *reason_names[] = {
    "SAFE_MODE_NONE",
    "SAFE_MODE_BROWNOUT",
    "SAFE_MODE_FLASH_WRITE_FAIL",
    "SAFE_MODE_GC_ALLOC_OUTSIDE_VM",
    "SAFE_MODE_HARD_FAULT",
    "SAFE_MODE_INTERRUPT_ERROR",
    "SAFE_MODE_MANUAL",
    "SAFE_MODE_NLR_JUMP_FAIL",
    "SAFE_MODE_NO_VELMORA",
    "SAFE_MODE_NO_HEAP",
    "SAFE_MODE_PROGRAMMATIC",
    "SAFE_MODE_SAFEMODE_PY_ERROR",
    "SAFE_MODE_SDK_FATAL_ERROR",
    "SAFE_MODE_STACK_OVERFLOW",
    "SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO",
    "SAFE_MODE_USB_TOO_MANY_ENDPOINTS",
    "SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES",
    "SAFE_MODE_USER",
    "SAFE_MODE_WATCHDOG",
};
static_assert(sizeof(reason_names) / sizeof(reason_names[0]) == SAFE_MODE_WATCHDOG + 1);

}  // namespace

void reset_into_safe_mode(safe_mode_t reason) {
    const char *name = reason < sizeof(reason_names) / sizeof(reason_names[0]) ? reason_names[reason] : "unknown";
    printk("Resetting into safe mode: %s (%d)\n", name, reason);
    k_panic();
}
