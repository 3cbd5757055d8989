// The interrupt character and the receive routine of UART-style channels.
#include "shared/runtime/interrupt_char.h"

#include "ports/zephyr-vel/supervisor/port.h"
#include "py/runtime.h"

int tav_interrupt_char = -1;

void tav_hal_set_interrupt_char(int c) {
    // Read by the receive routine in driver context: one word, stored whole.
    __atomic_store_n(&tav_interrupt_char, c, __ATOMIC_SEQ_CST);
}

void tav_interrupt_char_hit(const tav_rx_queue_ops_t *ops, void *queue) {
    ops->purge(queue);
    tav_sched_keyboard_interrupt();
    // A program asleep (time.sleep) or waiting for input stops at once, not at
    // its next deadline.
    port_wake_main_task();
}

bool tav_interrupt_char_receive(uint8_t c, const tav_rx_queue_ops_t *ops, void *queue) {
    if ((int)c == __atomic_load_n(&tav_interrupt_char, __ATOMIC_SEQ_CST)) {
        tav_interrupt_char_hit(ops, queue);
        return true;
    }
    return ops->put(queue, c);
}
