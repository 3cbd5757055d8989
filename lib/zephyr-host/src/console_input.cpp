// The receive side of the simulated USB serial console: a bounded FIFO between
// the host end (a terminal, a pipe, a test) and the firmware's receive callback.
//
// The host end pushes bytes into the FIFO and waits while it is full (the USB
// host is NAKed, nothing is lost). One delivery thread stands for the USB
// stack's receive context: whenever bytes wait and the firmware has a callback
// installed, it runs the callback under the interrupt lock. The callback takes
// what it has room for; if bytes are left, the thread waits until the firmware
// says it has made room (z_host_console_rx_resume) or more bytes come.
#include <zephyr/kernel.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "zephyr-host/board.h"
#include "zephyr-host/host.h"

namespace {

constexpr size_t kFifoSize = 128;  // the channel's receive buffer

struct Channel {
    std::mutex m;
    std::condition_variable cv;  // any change below
    uint8_t fifo[kFifoSize];
    size_t head = 0;
    size_t count = 0;
    bool closed = false;
    void (*cb)(void *) = nullptr;
    void *cb_ctx = nullptr;
    bool stalled = false;       // the callback left bytes behind: wait for a resume
    bool delivering = false;    // the callback is running
    unsigned kicks = 0;         // pushes and resume requests so far: one made during a call
                                // means the bytes left behind may be deliverable
    bool thread_started = false;
    std::function<void()> end_handler;
};

// Waits until pred holds. The wait is cut into short slices, so a wake-up lost
// by the C library's condition variable costs a few milliseconds, not a hang.
template <typename Pred>
void wait_until(Channel &ch, std::unique_lock<std::mutex> &lk, Pred pred) {
    while (!ch.cv.wait_for(lk, std::chrono::milliseconds(10), pred)) {
    }
}

// Never destroyed: the delivery thread and a waiting main task may still use it
// while the process exits.
Channel &channel() {
    static Channel *ch = new Channel;
    return *ch;
}

void delivery_loop() {
    Channel &ch = channel();
    std::unique_lock<std::mutex> lk(ch.m);
    for (;;) {
        wait_until(ch, lk, [&] { return ch.cb != nullptr && ch.count > 0 && !ch.stalled; });
        void (*cb)(void *) = ch.cb;
        void *ctx = ch.cb_ctx;
        unsigned kicks = ch.kicks;
        ch.delivering = true;
        lk.unlock();
        unsigned int key = irq_lock();
        cb(ctx);
        irq_unlock(key);
        lk.lock();
        ch.delivering = false;
        if (ch.count > 0 && ch.kicks == kicks) {
            ch.stalled = true;
        }
        ch.cv.notify_all();
    }
}

// Called with the lock held.
void start_delivery(Channel &ch) {
    if (!ch.thread_started) {
        ch.thread_started = true;
        std::thread(delivery_loop).detach();
    }
}

}  // namespace

void zhost::console_input_push(const char *data, size_t len) {
    Channel &ch = channel();
    std::unique_lock<std::mutex> lk(ch.m);
    start_delivery(ch);
    while (len > 0) {
        wait_until(ch, lk, [&] { return ch.closed || ch.count < kFifoSize; });
        if (ch.closed) {
            return;
        }
        while (len > 0 && ch.count < kFifoSize) {
            ch.fifo[(ch.head + ch.count) % kFifoSize] = (uint8_t)*data++;
            ch.count++;
            len--;
        }
        // New bytes get a delivery even when the firmware's queue is full: one
        // of them may be the interrupt character, which needs no room.
        ch.stalled = false;
        ch.kicks++;
        ch.cv.notify_all();
    }
}

void zhost::console_input_close() {
    Channel &ch = channel();
    {
        std::lock_guard<std::mutex> lk(ch.m);
        ch.closed = true;
        ch.cv.notify_all();
    }
    z_host_main_wake();
}

bool zhost::console_input_closed() { return z_host_console_rx_ended(); }

void zhost::console_input_wait_delivered() {
    Channel &ch = channel();
    std::unique_lock<std::mutex> lk(ch.m);
    wait_until(ch, lk, [&] { return !ch.delivering && (ch.cb == nullptr || ch.count == 0 || ch.stalled); });
}

void zhost::console_input_reset() {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lk(ch.m);
    ch.head = ch.count = 0;
    ch.closed = false;
    ch.stalled = false;
    ch.cv.notify_all();
}

void zhost::set_console_input_end_handler(std::function<void()> handler) {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lk(ch.m);
    ch.end_handler = std::move(handler);
}

extern "C" {

void z_host_console_rx_set_callback(void (*cb)(void *ctx), void *ctx) {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lk(ch.m);
    start_delivery(ch);
    ch.cb = cb;
    ch.cb_ctx = ctx;
    ch.stalled = false;
    ch.cv.notify_all();
}

int z_host_console_rx_peek(void) {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lk(ch.m);
    return ch.count == 0 ? -1 : ch.fifo[ch.head];
}

void z_host_console_rx_take(void) {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lk(ch.m);
    if (ch.count > 0) {
        ch.head = (ch.head + 1) % kFifoSize;
        ch.count--;
        ch.cv.notify_all();
    }
}

bool z_host_console_rx_drop_through(uint8_t c) {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lk(ch.m);
    for (size_t i = 0; i < ch.count; i++) {
        if (ch.fifo[(ch.head + i) % kFifoSize] == c) {
            ch.head = (ch.head + i + 1) % kFifoSize;
            ch.count -= i + 1;
            ch.cv.notify_all();
            return true;
        }
    }
    return false;
}

void z_host_console_rx_resume(void) {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lk(ch.m);
    ch.kicks++;
    if (ch.stalled) {
        ch.stalled = false;
        ch.cv.notify_all();
    }
}

bool z_host_console_rx_ended(void) {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lk(ch.m);
    return ch.closed && ch.count == 0;
}

void z_host_console_rx_starved(void) {
    Channel &ch = channel();
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lk(ch.m);
        handler = ch.end_handler;
    }
    if (handler) {
        handler();
    }
}
}
