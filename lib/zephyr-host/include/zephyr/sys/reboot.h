// Processor reset.
#pragma once

extern "C" {
#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1
// Does not return, so code placed after a call never runs.
[[noreturn]] void sys_reboot(int type);
}
