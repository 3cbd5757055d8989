// The simulated board's serial console: output to the board's console stream,
// input from the receive side of its USB serial console.
//
// Received bytes go through the shared receive routine (the interrupt
// character) into a 128-byte queue, the console channel's receive buffer. The
// routine runs in driver context, under the interrupt lock; the main task takes
// bytes out under the same lock. When the queue is full, the bytes stay in the
// channel's FIFO, which holds the sender back, and the channel is asked to
// deliver again once a read has made room.
#include <zephyr/kernel.h>

#include <cstring>

#include "ports/zephyr-vel/supervisor/port.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/serial.h"
#include "zephyr-host/board.h"

// ---- Output ---------------------------------------------------------------

void tav_hal_stdout_tx_strn(const char *str, size_t len) {
    if (len != 0) {
        z_host_console_write(str, len);
    }
}

// An LF already preceded by CR (in this same text) is written unchanged.
void tav_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    const char *start = str;
    const char *end = str + len;
    while (str < end) {
        const char *lf = (const char *)memchr(str, '\n', (size_t)(end - str));
        if (lf == nullptr) {
            tav_hal_stdout_tx_strn(str, (size_t)(end - str));
            return;
        }
        if (lf > start && lf[-1] == '\r') {
            tav_hal_stdout_tx_strn(str, (size_t)(lf + 1 - str));
        } else {
            tav_hal_stdout_tx_strn(str, (size_t)(lf - str));
            tav_hal_stdout_tx_strn("\r\n", 2);
        }
        str = lf + 1;
    }
}

// ---- Input ----------------------------------------------------------------

namespace {

constexpr uint32_t RX_QUEUE_SIZE = 128;

struct rx_queue_t {
    uint8_t buf[RX_QUEUE_SIZE];
    uint32_t head;   // next byte to read
    uint32_t count;  // bytes queued
};

rx_queue_t console_rx;
bool console_rx_installed;

bool rx_put(void *queue, uint8_t c) {
    rx_queue_t *q = (rx_queue_t *)queue;
    if (q->count == RX_QUEUE_SIZE) {
        return false;
    }
    q->buf[(q->head + q->count) % RX_QUEUE_SIZE] = c;
    q->count++;
    return true;
}

void rx_purge(void *queue) {
    rx_queue_t *q = (rx_queue_t *)queue;
    q->head = 0;
    q->count = 0;
}

constexpr tav_rx_queue_ops_t rx_ops = {.put = rx_put, .purge = rx_purge};

// The channel's receive callback (driver context, interrupt lock held).
void console_rx_callback(void *queue) {
    bool received = false;
    for (;;) {
        int c = z_host_console_rx_peek();
        if (c < 0) {
            break;
        }
        if (tav_interrupt_char_receive((uint8_t)c, &rx_ops, queue)) {
            z_host_console_rx_take();
            received = true;
            continue;
        }
        // The queue is full. An interrupt character further on still counts:
        // everything before it would be discarded by it anyway.
        int ic = __atomic_load_n(&tav_interrupt_char, __ATOMIC_SEQ_CST);
        if (ic >= 0 && z_host_console_rx_drop_through((uint8_t)ic)) {
            tav_interrupt_char_hit(&rx_ops, queue);
            received = true;
            continue;
        }
        break;
    }
    if (received) {
        port_wake_main_task();
    }
}

// The callback is installed by port_serial_init, or by the first read when
// console input is used without the supervisor (a host run's REPL, tests).
void ensure_installed() {
    if (!console_rx_installed) {
        console_rx_installed = true;
        z_host_console_rx_set_callback(console_rx_callback, &console_rx);
    }
}

}  // namespace

void port_serial_init() { ensure_installed(); }

uint32_t port_serial_bytes_available() {
    ensure_installed();
    unsigned int key = irq_lock();
    uint32_t n = console_rx.count;
    irq_unlock(key);
    return n;
}

int port_serial_read() {
    ensure_installed();
    unsigned int key = irq_lock();
    int c = -1;
    bool was_full = console_rx.count == RX_QUEUE_SIZE;
    if (console_rx.count != 0) {
        c = console_rx.buf[console_rx.head];
        console_rx.head = (console_rx.head + 1) % RX_QUEUE_SIZE;
        console_rx.count--;
    }
    irq_unlock(key);
    if (was_full) {
        z_host_console_rx_resume();
    }
    return c;
}

bool port_serial_input_ended() {
    ensure_installed();
    // Under the lock, so a delivery cannot move the last byte between the two tests.
    unsigned int key = irq_lock();
    bool ended = console_rx.count == 0 && z_host_console_rx_ended();
    irq_unlock(key);
    return ended;
}

void port_serial_wait_for_input() {
    ensure_installed();
    if (port_serial_input_ended()) {
        z_host_console_rx_starved();
    }
    port_idle_until_interrupt();
}
