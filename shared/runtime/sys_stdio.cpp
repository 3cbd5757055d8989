// sys.stdin, sys.stdout and sys.stderr: the console as three text streams.
//
// The objects are constant records of type TextIOWrapper holding a file
// descriptor. Descriptor 0 reads console bytes (blocking, CR given as LF, as
// a terminal's Enter sends CR); 1 and 2 write through the console's newline
// translation. Every Python method is a shared stream method.
#include "shared/runtime/sys_stdio.h"

#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/serial.h"

const sys_stdio_obj_t tav_sys_stdin_obj = {{&tav_type_textiowrapper}, 0};
const sys_stdio_obj_t tav_sys_stdout_obj = {{&tav_type_textiowrapper}, 1};
const sys_stdio_obj_t tav_sys_stderr_obj = {{&tav_type_textiowrapper}, 2};

const tav_print_t tav_sys_stdout_print = {(void *)&tav_sys_stdout_obj, tav_stream_write_adaptor};

namespace {

// The poll request of the stream control call; its argument and result are
// readiness flags (1: readable).
constexpr tav_uint_t STREAM_POLL = 3;

int stdio_fd(tav_obj_t o) { return ((const sys_stdio_obj_t *)TAV_OBJ_TO_PTR(o))->fd; }

void stdio_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t) {
    tav_printf(print, "<io.%s %d>", tav_obj_get_type_str(self_in), stdio_fd(self_in));
}

// Blocks until size console bytes have arrived.
tav_uint_t stdio_read(tav_obj_t self_in, void *buf, tav_uint_t size, int *errcode) {
    if (stdio_fd(self_in) != 0) {
        *errcode = TAV_EPERM;
        return TAV_STREAM_ERROR;
    }
    byte *out = (byte *)buf;
    for (tav_uint_t i = 0; i < size; i++) {
        int c = tav_hal_stdin_rx_chr();
        out[i] = c == '\r' ? '\n' : (byte)c;
    }
    return size;
}

tav_uint_t stdio_write(tav_obj_t self_in, const void *buf, tav_uint_t size, int *errcode) {
    int fd = stdio_fd(self_in);
    if (fd != 1 && fd != 2) {
        *errcode = TAV_EPERM;
        return TAV_STREAM_ERROR;
    }
    tav_hal_stdout_tx_strn_cooked((const char *)buf, size);
    return size;
}

tav_uint_t stdio_ioctl(tav_obj_t, tav_uint_t request, uintptr_t arg, int *errcode) {
    switch (request) {
        case STREAM_POLL:
            return (tav_uint_t)tav_hal_stdio_poll(arg);
        case TAV_STREAM_CLOSE:
            return 0;  // the console stays open
        default:
            *errcode = TAV_EINVAL;
            return TAV_STREAM_ERROR;
    }
}

const tav_stream_p_t stdio_stream_p = {
    .name = TAV_QSTR_NULL,
    .read = stdio_read,
    .write = stdio_write,
    .ioctl = stdio_ioctl,
    .is_text = 1,
};

const tav_rom_map_elem_t stdio_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_read), TAV_ROM_PTR(&tav_stream_read_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readinto), TAV_ROM_PTR(&tav_stream_readinto_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readline), TAV_ROM_PTR(&tav_stream_unbuffered_readline_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readlines), TAV_ROM_PTR(&tav_stream_unbuffered_readlines_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_write), TAV_ROM_PTR(&tav_stream_write_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_close), TAV_ROM_PTR(&tav_stream_close_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___enter__), TAV_ROM_PTR(&tav_stream___enter___obj)},
    {TAV_ROM_QSTR(TAV_QSTR___exit__), TAV_ROM_PTR(&tav_stream___exit___obj)},
};
TAV_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

}  // namespace

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_textiowrapper, TAV_QSTR_TextIOWrapper, TAV_TYPE_FLAG_ITER_STREAM, print,
                          stdio_print, iter, tav_stream_unbuffered_iter, protocol, &stdio_stream_p, locals_dict,
                          &stdio_locals_dict);
