// Console output on the simulated board: straight to the board's console
// stream. The full serial console (USB channel, terminal, input) builds on these.
#include <cstring>

#include "supervisor/shared/serial.h"
#include "zephyr-host/board.h"

void tav_hal_stdout_tx_strn(const char *str, size_t len) {
    if (len != 0) {
        z_host_console_write(str, len);
    }
}

void tav_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    const char *end = str + len;
    while (str < end) {
        const char *lf = (const char *)memchr(str, '\n', (size_t)(end - str));
        if (lf == nullptr) {
            tav_hal_stdout_tx_strn(str, (size_t)(end - str));
            return;
        }
        tav_hal_stdout_tx_strn(str, (size_t)(lf - str));
        tav_hal_stdout_tx_strn("\r\n", 2);
        str = lf + 1;
    }
}
