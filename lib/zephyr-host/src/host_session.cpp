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

void *session_heap = nullptr;
void *session_pystack = nullptr;

tav_obj_t new_str(const std::string &s) { return tav_obj_new_str(s.data(), s.size()); }

}  // namespace

bool host_session_start(const HostSessionOptions &opt) {
    port_heap_init();
    tav_stack_ctrl_init();
    tav_stack_set_limit(k_current_get()->stack_info.size - 8 * TAV_CSTACK_MARGIN);
    session_pystack = port_malloc(opt.pystack_size, false);
    session_heap = port_malloc(opt.heap_size, false);
    if (session_pystack == nullptr || session_heap == nullptr) {
        fprintf(stderr, "velmora: no room for a %zu-byte heap\n", opt.heap_size);
        port_free(session_heap);
        port_free(session_pystack);
        session_heap = session_pystack = nullptr;
        return false;
    }
    tav_pystack_init(session_pystack, (char *)session_pystack + opt.pystack_size);
    gc_init(session_heap, (char *)session_heap + opt.heap_size);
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
        return true;
    }
    fprintf(stderr, "velmora: no room to start the interpreter\n");
    host_session_end();
    return false;
}

void host_session_end() {
    gc_deinit();
    port_free(session_heap);
    port_free(session_pystack);
    session_heap = session_pystack = nullptr;
}
