// The simulator's command line.
//
//   velmora [--ram BYTES]            boots the board (for now: the interpreter core)
//   velmora run [options] FILE.py [ARGS...]
//   velmora run [options] -c CODE [ARGS...]
//   velmora run [options]            the REPL on the terminal
//       --root DIR     host directory that is "/" (default: the current one)
//       --heap BYTES   first heap area (default 4 MiB)
//       --pystack BYTES
//       --dis          print the compiled code instead of running it
#include <zephyr/kernel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "repl_command.h"
#include "run_command.h"
#include "supervisor/port_heap.h"
#include "zephyr-host/host.h"

namespace {

constexpr size_t kPystackSize = 2048;
constexpr size_t kHeapStartSize = 8192;

// Boots the interpreter core on the main task as a run does, reports its memory and stops.
void boot_interpreter_core() {
    port_heap_init();
    tav_stack_ctrl_init();
    tav_stack_set_limit(k_current_get()->stack_info.size - TAV_CSTACK_MARGIN);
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
    fprintf(stderr,
            "usage: velmora [--ram BYTES]\n"
            "       velmora run [--root DIR] [--heap BYTES] [--pystack BYTES] [--dis] (FILE.py | -c CODE) [ARGS...]\n"
            "       velmora run [--root DIR] [--heap BYTES] [--pystack BYTES]\n");
    return 2;
}

bool parse_size(const char *text, size_t *out) {
    char *end;
    unsigned long v = strtoul(text, &end, 0);
    if (*text == 0 || *end != 0 || v == 0) {
        return false;
    }
    *out = v;
    return true;
}

int run_main(int argc, char **argv) {
    RunOptions opt;
    int i = 2;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--root") == 0 && i + 1 < argc) {
            opt.root = argv[++i];
        } else if (strcmp(a, "--heap") == 0 && i + 1 < argc) {
            if (!parse_size(argv[++i], &opt.heap_size)) {
                return usage();
            }
        } else if (strcmp(a, "--pystack") == 0 && i + 1 < argc) {
            if (!parse_size(argv[++i], &opt.pystack_size)) {
                return usage();
            }
        } else if (strcmp(a, "--dis") == 0) {
            opt.disassemble = true;
        } else if (strcmp(a, "-c") == 0 && i + 1 < argc) {
            opt.code_given = true;
            opt.code = argv[++i];
            i++;
            break;
        } else if (a[0] == '-') {
            return usage();
        } else {
            opt.file = a;
            i++;
            break;
        }
    }
    if (!opt.code_given && opt.file.empty()) {
        // No program: the REPL, which has nothing to list.
        return opt.disassemble ? usage() : repl_command(opt);
    }
    for (; i < argc; i++) {
        opt.args.push_back(argv[i]);
    }
    return run_command(opt);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "run") == 0) {
        return run_main(argc, argv);
    }
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--ram") == 0 && i + 1 < argc) {
            size_t ram;
            if (!parse_size(argv[++i], &ram)) {
                return usage();
            }
            zhost::set_free_ram_size(ram);
        } else {
            return usage();
        }
    }
    zhost::run_main_task(boot_interpreter_core);
    return 0;
}
