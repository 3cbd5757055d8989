// Host-side control of the simulated board, used by the simulator's command
// line and by tests (never by firmware code).
#pragma once

#include <cstddef>
#include <functional>

namespace zhost {

// Default main-task stack: what the board's Zephyr configuration gives the main thread.
constexpr size_t kMainTaskStackSize = 16 * 1024;

// Sets the size of the board's free RAM region before the firmware starts.
void set_free_ram_size(size_t bytes);
size_t free_ram_size();

// Where the board's console output goes: the sink, or stdout when it is empty.
// Tests capture what the firmware writes to the console this way.
void set_console_sink(std::function<void(const char *, size_t)> sink);

// ---- Console input (the host end of the board's USB serial console) ----

// Types len bytes on the console, in order. Waits while the channel's receive
// FIFO (128 bytes) is full, so nothing is lost; after console_input_close() the
// bytes are dropped. Any thread.
void console_input_push(const char *data, size_t len);
// Ends console input (the terminal or pipe feeding the board closed) and wakes
// the main task, so a waiting reader can learn it.
void console_input_close();
// True after console_input_close() once the firmware has taken every byte out of the FIFO.
bool console_input_closed();
// Waits until the firmware has taken every pushed byte or holds the rest back
// (its queue is full). Returns at once when no firmware receive callback is installed.
void console_input_wait_delivered();
// Empties the FIFO and opens console input again (a new connection; tests).
void console_input_reset();
// Called on the main task when it waits for console input after input ended
// (closed and every byte read). `velmora run` ends the simulator there; without
// a handler the main task keeps waiting.
void set_console_input_end_handler(std::function<void()> handler);

// Runs fn as the board's main task: one thread with an explicit, fixed-size
// stack, which k_current_get() describes. Returns when fn returns.
void run_main_task(const std::function<void()> &fn, size_t stack_size = kMainTaskStackSize);

}  // namespace zhost

namespace zhost {
// Where printk (the kernel log) goes: a file descriptor, or -1 to drop it.
// The simulator logs to stderr; `velmora run` keeps its stderr for the program
// and logs only when VELMORA_LOG names a file.
void set_log_fd(int fd);
}  // namespace zhost
