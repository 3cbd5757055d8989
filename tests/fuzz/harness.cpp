// The interpreter the fuzz targets share (see harness.h).
#include "harness.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/tavprint.h"
#include "py/tavstate.h"
#include "supervisor/port_heap.h"

namespace {

// The whole GC heap of the interpreter. It is fixed, so the half-full test at the end of
// fuzz_input() works out at a little under 64 KiB.
constexpr size_t HEAP_BYTES = 128 * 1024;
constexpr size_t PYSTACK_BYTES = 4096;
// The native stack an input may use before the interpreter's own check raises
// (the sanitizers make frames several times larger than on the board).
constexpr size_t STACK_LIMIT = 512 * 1024;

// Both blocks are allocated by the first start_interpreter() and held until the process ends. A
// restart initialises the same memory again instead of allocating more.
void *heap_block;
void *pystack_block;
bool running;  // an interpreter is set up and may take the next input

void stderr_strn(void *, const char *str, size_t len) {
    while (len > 0) {
        // write may take fewer bytes than asked for, so the loop carries on from where it stopped.
        // An error or a zero return drops the rest of the text.
        ssize_t n = write(2, str, len);
        if (n <= 0) {
            return;
        }
        str += n;
        len -= (size_t)n;
    }
}
const tav_print_t stderr_print = {nullptr, stderr_strn};

void start_interpreter() {
    if (heap_block == nullptr) {
        port_heap_init();
        heap_block = port_malloc(HEAP_BYTES, false);
        pystack_block = port_malloc(PYSTACK_BYTES, false);
        if (heap_block == nullptr || pystack_block == nullptr) {
            fuzz_fail("no room for the interpreter's heap");
        }
    }
    tav_pystack_init(pystack_block, (char *)pystack_block + PYSTACK_BYTES);
    gc_init(heap_block, (char *)heap_block + HEAP_BYTES);
    // The handler chain starts empty on a restart too, so a new interpreter never links to a frame
    // of an earlier input.
    TAV_STATE_THREAD(nlr_top) = nullptr;
    tav_init();
    running = true;
}

// Keeps the two blocks for reuse. Clearing running is what makes the next fuzz_input() start a new
// interpreter.
void stop_interpreter() {
    tav_deinit();
    gc_deinit();
    running = false;
}

bool fresh_for_every_input() {
    // The environment is read on the first call and the answer kept. Unset, empty and exactly "0"
    // mean no; any other text means yes.
    static const bool fresh = [] {
        const char *v = getenv("VELMORA_FUZZ_FRESH");
        return v != nullptr && strcmp(v, "0") != 0 && *v != '\0';
    }();
    return fresh;
}

bool is_expected(tav_obj_t exc, const tav_obj_type_t *const *expected) {
    // The list must end in null. One that holds nothing else accepts no exception at all.
    for (; *expected != nullptr; ++expected) {
        if (tav_obj_exception_match(exc, *expected)) {
            return true;
        }
    }
    return false;
}

// The interpreter is at rest between inputs: everything an input pushed has
// been popped, whichever way it ended.
void check_at_rest() {
    if (TAV_STATE_THREAD(nlr_jump_callback_top) != nullptr) {
        fuzz_fail("a jump callback is still registered after the input");
    }
    if (TAV_STATE_THREAD(pystack_cur) != TAV_STATE_THREAD(pystack_start)) {
        fuzz_fail("%zu bytes of the value stack are still in use after the input",
                  (size_t)(TAV_STATE_THREAD(pystack_cur) - TAV_STATE_THREAD(pystack_start)));
    }
    if (gc_is_locked()) {
        fuzz_fail("the heap is still locked after the input");
    }
    // Compared by address: a body that switched namespaces must have put dict_main itself back,
    // for globals and locals alike.
    if (TAV_STATE_THREAD(dict_globals) != &TAV_STATE_VM(dict_main) ||
        TAV_STATE_THREAD(dict_locals) != &TAV_STATE_VM(dict_main)) {
        fuzz_fail("the current namespaces were not restored after the input");
    }
}

struct sink_t {
    char *buf;
    size_t cap;
    size_t len;
    bool overflow;
};

void sink_strn(void *data, const char *str, size_t len) {
    sink_t *s = (sink_t *)data;
    // len never exceeds cap, so the subtraction cannot wrap. With cap 8 and len 6, a piece of 5
    // bytes is cut to 2 and overflow is set; later pieces then add nothing.
    if (len > s->cap - s->len) {
        len = s->cap - s->len;
        s->overflow = true;
    }
    memcpy(s->buf + s->len, str, len);
    s->len += len;
}

}  // namespace

void fuzz_fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "fuzz: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    abort();
}

void fuzz_print_exception(tav_obj_t exc) { tav_obj_print_exception(&stderr_print, exc); }

// The text gets no terminating zero. *len is the number of bytes kept, at most cap, and is set
// even when the result is false; if printing raises, it is left unwritten.
bool fuzz_repr(tav_obj_t o, char *buf, size_t cap, size_t *len, bool as_str) {
    sink_t sink = {buf, cap, 0, false};
    const tav_print_t print = {&sink, sink_strn};
    tav_obj_print_helper(&print, o, as_str ? PRINT_STR : PRINT_REPR);
    *len = sink.len;
    return !sink.overflow;
}

const tav_obj_type_t *fuzz_try(void (*fn)(void *arg), void *arg, tav_obj_t *exc) {
    nlr_buf_t nlr;
    // nlr_push() returns 0 when the handler is set and nonzero when a raise jumps back here.
    // nlr_pop() belongs only to the path where fn returned.
    if (nlr_push(&nlr) == 0) {
        fn(arg);
        nlr_pop();
        return nullptr;
    }
    tav_obj_t e = TAV_OBJ_FROM_PTR(nlr.ret_val);
    if (!tav_obj_is_exception_instance(e)) {
        fuzz_fail("something other than an exception was raised");
    }
    if (exc != nullptr) {
        *exc = e;
    }
    return tav_obj_get_type(e);
}

// Not inlined: its frame address bounds the native stack the collector scans,
// and every frame of the input lies below it.
__attribute__((noinline)) void fuzz_input(fuzz_body_t body, const uint8_t *data, size_t size,
                                          const tav_obj_type_t *const *expected) {
    // True for the first input, after the heap stayed more than half full, and for every input in
    // fresh mode. Only the last case can find an interpreter that still has to be stopped.
    if (!running || fresh_for_every_input()) {
        if (running) {
            stop_interpreter();
        }
        start_interpreter();
    }
    tav_stack_set_top(__builtin_frame_address(0));
    tav_stack_set_limit(STACK_LIMIT);

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body(data, size);
        nlr_pop();
    } else {
        tav_obj_t exc = TAV_OBJ_FROM_PTR(nlr.ret_val);
        if (!tav_obj_is_exception_instance(exc)) {
            fuzz_fail("something other than an exception was raised");
        }
        if (!is_expected(exc, expected)) {
            // Printed first, because fuzz_fail() does not return.
            fuzz_print_exception(exc);
            fuzz_fail("the input raised an exception of an unexpected type");
        }
    }
    // Reached after a normal return and after an expected exception, so both ways of ending must
    // leave the same resting state.
    check_at_rest();

    // Collecting before measuring makes info.used count what survives rather than garbage. Exactly
    // half in use still keeps the interpreter.
    gc_collect();
    gc_info_t info;
    gc_info(&info);
    if (info.used > info.total / 2) {
        stop_interpreter();
    }
}
