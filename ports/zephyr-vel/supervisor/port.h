// The port layer's entry points that the portable supervisor and core call.
#pragma once

// Board hooks that do nothing on this board.
inline void port_background_task() {}

// Wakes the main task from port_idle_until_interrupt (a queued callback, a reload).
void port_wake_main_task();
