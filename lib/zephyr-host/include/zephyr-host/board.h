// What the simulated board offers the port beyond the Zephyr API: its free RAM
// region (what a linker script would give the firmware on the board) and the
// console byte stream. Host-only declarations implemented by lib/zephyr-host.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// The RAM left over after the program image: [start, start + size).
void z_host_free_ram(uint8_t **start, size_t *size);
// Console output of the simulated board.
void z_host_console_write(const char *data, size_t len);
// Standard error stream of a host-side program run (tracebacks of `velmora run`).
void z_host_error_write(const char *data, size_t len);
}

// ---- Console input: the receive side of the simulated USB serial console ----
// The host end types into a bounded receive FIFO (zhost::console_input_push);
// the firmware's receive callback runs in driver context (a host thread, under
// the interrupt lock) whenever bytes wait, takes what its own queue has room
// for, and leaves the rest in the FIFO, which holds the host end back.
extern "C" {
// Installs the receive callback of the console channel, or removes it (NULL).
void z_host_console_rx_set_callback(void (*cb)(void *ctx), void *ctx);
// The next byte of the receive FIFO without taking it, or -1 when it is empty.
int z_host_console_rx_peek(void);
// Takes the next byte out of the FIFO (after z_host_console_rx_peek found one).
void z_host_console_rx_take(void);
// Drops the FIFO's bytes up to and including the first c. False, dropping
// nothing, when c is not in the FIFO.
bool z_host_console_rx_drop_through(uint8_t c);
// The firmware has room again: run the callback for the bytes it left behind.
void z_host_console_rx_resume(void);
// True once the host end closed console input and the FIFO is empty.
bool z_host_console_rx_ended(void);
// The main task waits for console input that can no longer come: tells the host.
void z_host_console_rx_starved(void);

// ---- The main task's wake-up event ----
// Posts the event; callable from any thread. A post made while the main task
// is awake ends its next sleep at once.
void z_host_main_wake(void);
// Sleeps the main task until the event is posted or k_uptime_get() reaches
// deadline_ms (negative: no deadline), then clears the event.
void z_host_main_idle(int64_t deadline_ms);
}
