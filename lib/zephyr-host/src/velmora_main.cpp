// The simulator's command line.
//
// For now the board boots its interpreter core on the main task: the port heap,
// an interpreter heap and value stack carved from it, and a fresh interpreter
// state; it reports the memory it has and stops. The run cycle, the drive and
// `velmora run` are added as they are built.
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/port_heap.h"
#include "zephyr-host/host.h"
#include <zephyr/kernel.h>
#include <cstdlib>

namespace {

constexpr size_t kPystackSize = 2048;
constexpr size_t kHeapStartSize = 8192;

void boot_interpreter_core() {
    port_heap_init();
    tav_stack_ctrl_init();
    k_tid_t self = k_current_get();
    tav_stack_set_limit(self->stack_info.size - TAV_CSTACK_MARGIN);
    void *pystack = port_malloc(kPystackSize, false);
    void *heap = port_malloc(kHeapStartSize, false);
    if (pystack == nullptr || heap == nullptr) {
        fprintf(stderr, "velmora: no room for the interpreter heap\n");
        return;
    }
    tav_pystack_init(pystack, (char *)pystack + kPystackSize);
    gc_init(heap, (char *)heap + kHeapStartSize);
    tav_init();
    gc_info_t info;
    gc_info(&info);
    printf("Velmora interpreter core: heap %zu bytes (%zu free), value stack %zu bytes, "
           "port heap can still grow it by %zu bytes\n",
           info.total, info.free, kPystackSize, info.max_new_split);
    gc_deinit();
    port_free(heap);
    port_free(pystack);
}

int usage() {
    fprintf(stderr, "usage: velmora [--ram BYTES]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--ram") == 0 && i + 1 < argc) {
            zhost::set_free_ram_size(strtoul(argv[++i], nullptr, 0));
        } else {
            return usage();
        }
    }
    zhost::run_main_task(boot_interpreter_core);
    return 0;
}
