/*
 * Runs an interpreter on newly allocated heap and value-stack blocks, and turns what happens
 * inside it into host strings and exception objects. set_native_stack_top() supplies the address
 * that start_interpreter() passes to the stack check, so it belongs before the first start.
 * catch_exception() turns a raise into a return value, and the other helpers build on it. The
 * print helpers raise again after dropping their host string, so their callers need a handler of
 * their own. run_python() joins these pieces: it executes source, prints the global r, or
 * describes the exception instead.
 */
#include "interp_fixture.h"

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/tavprint.h"
#include "py/vstr.h"
#include "supervisor/port_heap.h"

namespace velmora_test {

namespace {
char *native_stack_top = nullptr;
void *heap_block = nullptr;
void *pystack_block = nullptr;
}  // namespace

void set_native_stack_top(char *top) { native_stack_top = top; }

void start_interpreter(size_t heap_bytes, size_t pystack_bytes) {
    // The port heap is set up once per process; later starts only allocate their two blocks from
    // it.
    static bool port_ready = false;
    if (!port_ready) {
        port_heap_init();
        port_ready = true;
    }
    tav_stack_set_top(native_stack_top);
    // gtest's main thread has megabytes of stack; keep the Python limit modest.
    tav_stack_set_limit(256 * 1024);
    pystack_block = port_malloc(pystack_bytes, false);
    heap_block = port_malloc(heap_bytes, false);
    // A failed ASSERT returns from this function, so a null block never reaches the initialisers
    // below.
    ASSERT_NE(pystack_block, nullptr);
    ASSERT_NE(heap_block, nullptr);
    tav_pystack_init(pystack_block, (char *)pystack_block + pystack_bytes);
    gc_init(heap_block, (char *)heap_block + heap_bytes);
    TAV_STATE_THREAD(nlr_top) = nullptr;
    tav_init();
}

void stop_interpreter() {
    // The collector is shut down while its memory still exists; only then are the blocks given
    // back.
    gc_deinit();
    port_free(heap_block);
    port_free(pystack_block);
    heap_block = pystack_block = nullptr;
}

tav_obj_t catch_exception(const std::function<void()> &fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // A raise jumps straight back to nlr_push() without running destructors, so fn should hold
        // no host object that owns memory at a point where it can raise.
        fn();
        nlr_pop();
        return TAV_OBJ_NULL;
    }
    return (tav_obj_t)nlr.ret_val;
}

std::string exception_type(tav_obj_t exc) { return qstr_str(tav_obj_get_type(exc)->name); }

std::string exception_message(tav_obj_t exc) {
    tav_obj_exception_t *e = tav_obj_exception_get_native(exc);
    // Only the first argument is printed; further ones are ignored.
    if (e->args->len == 0) {
        return "";
    }
    return print_to_string(e->args->items[0], PRINT_STR);
}

namespace {
void append_to_string(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }
}  // namespace

// Prints into a host string; a raise is caught, the string released, and the
// exception raised again, so no host object is left in a frame a jump crosses.
static std::string print_with(const std::function<void(const tav_print_t *)> &fn) {
    tav_obj_t exc;
    std::string result;
    {
        std::string out;
        tav_print_t print = {&out, append_to_string};
        exc = catch_exception([&] { fn(&print); });
        result = out;
    }
    if (exc != TAV_OBJ_NULL) {
        // clear() alone keeps the capacity. shrink_to_fit() is there to let go of the buffer
        // before the jump skips the destructor.
        result.clear();
        result.shrink_to_fit();
        nlr_raise(exc);
    }
    return result;
}

std::string print_to_string(tav_obj_t o, tav_print_kind_t kind) {
    return print_with([&](const tav_print_t *print) { tav_obj_print_helper(print, o, kind); });
}

std::string print_exception_to_string(tav_obj_t exc) {
    return print_with([&](const tav_print_t *print) { tav_obj_print_exception(print, exc); });
}

std::string run_python(const std::string &src) {
    std::string out;
    tav_obj_t exc = catch_exception([&] {
        tav_obj_t globals = tav_obj_new_dict(0);
        tav_obj_dict_store(globals, TAV_OBJ_NEW_QSTR(TAV_QSTR___name__), TAV_OBJ_NEW_QSTR(TAV_QSTR___main__));
        tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        tav_obj_dict_t *dict = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(globals);
        // One dict serves as globals and locals, as for a module, so a top-level assignment to r
        // lands where the lookup below finds it. Printing r is also under the handler, so a raise
        // from its repr is reported like one from the source.
        tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, dict, dict);
        tav_map_elem_t *e = tav_map_lookup(&dict->map, TAV_OBJ_NEW_QSTR(qstr_from_str("r")), TAV_MAP_LOOKUP);
        out = e == nullptr ? "<unbound>" : print_to_string(e->value, PRINT_REPR);
    });
    if (exc != TAV_OBJ_NULL) {
        return exception_type(exc) + ": " + exception_message(exc);
    }
    return out;
}

std::string type_error_of(const std::string &stmt) {
    // stmt must fit on one line, since only its start is indented. If it raises nothing, r is
    // None; an exception other than TypeError leaves the source and shows up in the result of
    // run_python().
    return "try:\n    " + stmt + "\n    r = None\nexcept TypeError as e:\n    r = e.args[0]\n";
}

}  // namespace velmora_test
