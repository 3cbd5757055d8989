// Console input of the serial layer: what the line editor, the REPLs and
// sys.stdin read. The bytes come from the port's console channel.
#include "supervisor/shared/serial.h"

#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

uint32_t serial_bytes_available() { return port_serial_bytes_available(); }

char serial_read() {
    int c = port_serial_read();
    return (char)(c < 0 ? 0xFF : c);
}

bool serial_input_ended() { return port_serial_input_ended(); }

int tav_hal_stdin_rx_chr() {
    for (;;) {
        background_callback_run_all();
        tav_handle_pending_internal(TAV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        int c = port_serial_read();
        if (c >= 0) {
            // The board has no receive LED to toggle.
            return c;
        }
        // Whatever ends the sleep (a byte, a queued callback, Ctrl-C) is
        // handled by the next pass.
        port_serial_wait_for_input();
    }
}

uintptr_t tav_hal_stdio_poll(uintptr_t flags) {
    if ((flags & TAV_HAL_STDIO_POLL_RD) != 0 && serial_bytes_available() != 0) {
        return TAV_HAL_STDIO_POLL_RD;
    }
    return 0;
}
