// Helpers shared by the execution core and the two REPL loops.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "supervisor/shared/messages.h"

// Writes len bytes to the console unchanged (protocol bytes, prompts, echo).
void pyexec_write(const char *str, size_t len);
// Writes a NUL-terminated text unchanged.
void pyexec_write_str(const char *str);
// Writes a message of the message table unchanged.
void pyexec_write_message(tav_rom_error_text_t msg);

// Prints exc with its traceback to the console. Printing runs user code (a
// __str__) and may run out of memory or native stack; whatever it raises is
// caught, and the line is finished with a fixed note instead, so a broken
// exception can never escape from the place that reports it.
void pyexec_print_exception(tav_obj_t exc);
