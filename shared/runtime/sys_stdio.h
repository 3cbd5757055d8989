// The console streams sys.stdin, sys.stdout and sys.stderr.
#pragma once

#include "py/obj.h"
#include "py/tavprint.h"

// A console stream: a file descriptor, 0 (read only), 1 or 2 (write only).
struct sys_stdio_obj_t {
    tav_obj_base_t base;
    int fd;
};

// TextIOWrapper, the type of the three objects; they print as "<io.TextIOWrapper fd>".
extern const tav_obj_type_t tav_type_textiowrapper;

extern const sys_stdio_obj_t tav_sys_stdin_obj;
extern const sys_stdio_obj_t tav_sys_stdout_obj;
extern const sys_stdio_obj_t tav_sys_stderr_obj;

// A print sink that writes through sys.stdout (the stream write adaptor).
extern const tav_print_t tav_sys_stdout_print;
