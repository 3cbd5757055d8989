// The main task's wake-up event: how other contexts end its idle sleep.
//
// A post is remembered until the next sleep consumes it, so a wake-up that
// comes between the main task's last check and its sleep is not lost.
#include <zephyr/kernel.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "zephyr-host/board.h"

namespace {
struct WakeEvent {
    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
};

// Never destroyed: a sleeping main task may still wait on it while the process exits.
WakeEvent &wake_event() {
    static WakeEvent *ev = new WakeEvent;
    return *ev;
}
}  // namespace

extern "C" {

void z_host_main_wake(void) {
    WakeEvent &ev = wake_event();
    std::lock_guard<std::mutex> lk(ev.m);
    ev.posted = true;
    ev.cv.notify_all();
}

void z_host_main_idle(int64_t deadline_ms) {
    WakeEvent &ev = wake_event();
    std::unique_lock<std::mutex> lk(ev.m);
    if (deadline_ms < 0) {
        ev.cv.wait(lk, [&] { return ev.posted; });
    } else {
        int64_t remaining = deadline_ms - k_uptime_get();
        if (remaining > 0) {
            ev.cv.wait_for(lk, std::chrono::milliseconds(remaining), [&] { return ev.posted; });
        }
    }
    ev.posted = false;
}
}
