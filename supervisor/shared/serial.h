// Console output of the board: the bytes a program prints and the supervisor's
// messages. The port decides where they go (the USB serial channel, and on the
// simulator the terminal).
#pragma once

#include <cstddef>

// Writes len bytes unchanged.
void tav_hal_stdout_tx_strn(const char *str, size_t len);
// Writes len bytes with every LF sent as CR LF, as a serial terminal expects.
void tav_hal_stdout_tx_strn_cooked(const char *str, size_t len);
