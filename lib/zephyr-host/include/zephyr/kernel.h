// The subset of the Zephyr kernel API the firmware uses, implemented for Linux
// by lib/zephyr-host. Declarations only; the behaviour is ours.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct k_thread_stack_info {
    uintptr_t start;
    size_t size;
};

struct k_thread {
    k_thread_stack_info stack_info;
};
typedef k_thread *k_tid_t;

k_tid_t k_current_get(void);

// Masks the simulated interrupts (the tick timer, USB and serial contexts).
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);

int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void);

void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Stops the simulated board after a fatal error.
[[noreturn]] void k_panic(void);
}
