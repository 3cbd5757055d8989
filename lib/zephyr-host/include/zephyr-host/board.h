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
