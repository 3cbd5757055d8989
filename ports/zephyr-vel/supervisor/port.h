// The port layer's entry points that the portable supervisor and core call.
#pragma once

// Board hooks that do nothing on this board.
inline void port_background_task() {}

#include <cstdint>

// ---- Sleep and wake-up of the main task ----
// Wakes the main task from port_idle_until_interrupt (a queued callback, a
// reload, received console input); callable from any context. A wake-up posted
// while the main task is awake ends its next sleep at once.
void port_wake_main_task();
// Asks for a wake-up ticks raw ticks (1/1024 s) from now; the earliest request
// since the last sleep wins.
void port_interrupt_after_ticks(uint32_t ticks);
// Sleeps the main task until a wake-up or the requested deadline (none: until a
// wake-up), then forgets the deadline.
void port_idle_until_interrupt();
