// Console output of the board: the bytes a program prints and the supervisor's
// messages. The port decides where they go (the USB serial channel, and on the
// simulator the terminal).
#pragma once

#include <cstddef>

// Writes len bytes unchanged.
void tav_hal_stdout_tx_strn(const char *str, size_t len);
// Writes len bytes with every LF sent as CR LF, as a serial terminal expects.
void tav_hal_stdout_tx_strn_cooked(const char *str, size_t len);

// ---- Console input --------------------------------------------------------

#include <cstdint>

// Console bytes waiting to be read.
uint32_t serial_bytes_available();
// Takes one waiting console byte; 0xFF when none waits (callers ask
// serial_bytes_available first).
char serial_read();
// True once console input has ended for good and every byte has been read: the
// simulator's terminal or input pipe was closed. A board's USB console never ends.
bool serial_input_ended();

// Waits for one console byte (0-255) on the main task. Meanwhile it runs the
// background callbacks and raises a pending exception (a Ctrl-C while the
// interrupt character is armed arrives here as KeyboardInterrupt); between
// checks the main task sleeps until something wakes it.
int tav_hal_stdin_rx_chr();

// Poll flags of tav_hal_stdio_poll, as the stream poll request uses them.
constexpr uintptr_t TAV_HAL_STDIO_POLL_RD = 0x0001;
// Answers TAV_HAL_STDIO_POLL_RD when flags asks for it and console input waits, else 0.
uintptr_t tav_hal_stdio_poll(uintptr_t flags);

// ---- The port's console input (ports/<port>/supervisor/serial_port.cpp) ----

// Connects the console channel's receive side (called at serial set-up; the
// input calls below also do it on first use).
void port_serial_init();

uint32_t port_serial_bytes_available();
// Takes one waiting byte (0-255), or answers -1 when none waits. One step, so
// a byte purged by the interrupt character in between is never read as 0xFF.
int port_serial_read();
bool port_serial_input_ended();
// Sleeps the main task until console input may have arrived (or another
// wake-up). When input has ended for good, the simulator is told first.
void port_serial_wait_for_input();
