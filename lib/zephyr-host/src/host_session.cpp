// Interpreter set-up and tear-down shared by the host-side runs.
#include "host_session.h"

#include <zephyr/kernel.h>

#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/port_heap.h"

namespace {

tav_obj_t new_str(const std::string &s) { return tav_obj_new_str(s.data(), s.size()); }

}  // namespace

bool host_session_run(const HostSessionOptions &opt, const std::function<void()> &body) {
    port_heap_init();
    tav_stack_ctrl_init();
    tav_stack_set_limit(k_current_get()->stack_info.size - 8 * TAV_CSTACK_MARGIN);
    void *pystack = port_malloc(opt.pystack_size, false);
    void *heap = port_malloc(opt.heap_size, false);
    if (pystack == nullptr || heap == nullptr) {
        fprintf(stderr, "velmora: no room for a %zu-byte heap\n", opt.heap_size);
        port_free(heap);
        port_free(pystack);
            return false;
    }
    tav_pystack_init(pystack, (char *)pystack + opt.pystack_size);
    gc_init(heap, (char *)heap + opt.heap_size);
    TAV_STATE_THREAD(nlr_top) = nullptr;
    tav_init();

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // sys.path and sys.argv as at the start of a program run on the board.
        tav_obj_t path[3] = {TAV_OBJ_NEW_QSTR(TAV_QSTR_), new_str("/"), new_str("/lib")};
        TAV_STATE_VM(sys_mutable)[0] = tav_obj_new_list(3, path);
        tav_obj_t argv = TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_sys_argv_obj));
        if (!opt.argv0.empty()) {
            tav_obj_list_append(argv, new_str(opt.argv0));
        }
        for (const auto &a : opt.args) {
            tav_obj_list_append(argv, new_str(a));
        }
        nlr_pop();
        body();
    } else {
        fprintf(stderr, "velmora: no room to start the interpreter\n");
    }
    gc_deinit();
    port_free(heap);
    port_free(pystack);
    return true;
}
