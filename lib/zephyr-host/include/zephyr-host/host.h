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
