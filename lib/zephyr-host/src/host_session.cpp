// Interpreter set-up and tear-down shared by the host-side runs.
#include "host_session.h"

#include <limits.h>
#include <unistd.h>
#include <zephyr/kernel.h>

#include <cstdio>
#include <cstring>

#include "extmod/vfs.h"
#include "host_fs.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "supervisor/port_heap.h"

namespace {

tav_obj_t new_str(const std::string &s) { return tav_obj_new_str(s.data(), s.size()); }

// The directory the process started in, taken before anything could change it:
// a relative root names a folder below it, wherever the process is now.
const std::string start_dir = [] {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof(buf)) != nullptr ? std::string(buf) : std::string(".");
}();

std::string absolute_root(const std::string &root) {
    if (!root.empty() && root[0] == '/') {
        return root;
    }
    return start_dir + "/" + (root.empty() ? std::string(".") : root);
}

void forget_mounts() {
    TAV_STATE_VM(vfs_mount_table) = nullptr;
    TAV_STATE_VM(vfs_cur) = TAV_VFS_ROOT;
    TAV_STATE_VM(cwd_path) = nullptr;
}

// Mounts the host directory root as the "/" entry, the last of the table, and
// makes "/" the current directory, as a program run on the board starts.
void mount_root(const char *root) {
    forget_mounts();
    tav_vfs_mount_t *m = m_new_obj(tav_vfs_mount_t);
    m->str = "/";
    m->len = 1;
    m->next = nullptr;
    m->obj = host_fs_new(root);
    TAV_STATE_VM(vfs_mount_table) = m;
    common_hal_os_chdir("/");
}

}  // namespace

bool host_session_run(const HostSessionOptions &opt, const std::function<void()> &body) {
    port_heap_init();
    // The top is this frame's, so the collector sees the objects this function
    // keeps in its own locals while it sets up sys.path and the root mount.
    tav_stack_set_top(TAV_CURRENT_STACK_ADDR());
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
    forget_mounts();
    std::string root = absolute_root(opt.root);

    volatile bool started = false;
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
        started = true;
    } else {
        fprintf(stderr, "velmora: no room to start the interpreter\n");
    }
    if (started) {
        if (nlr_push(&nlr) == 0) {
            mount_root(root.c_str());
            nlr_pop();
            body();
        } else {
            started = false;
            fprintf(stderr, "velmora: can't use '%s' as the root directory\n", opt.root.c_str());
        }
    }
    forget_mounts();
    gc_deinit();
    port_free(heap);
    port_free(pystack);
    return started;
}
