// The main task: one thread with an explicit, fixed-size stack.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "host_internal.h"
#include "zephyr-host/host.h"

namespace {
struct TaskStart {
    const std::function<void()> *fn;
    k_thread thread;
};

void *task_entry(void *arg) {
    auto *start = static_cast<TaskStart *>(arg);
    // The current-thread pointer is thread-local, so it must be set on this thread before fn runs:
    // host_session_run reads its stack size through k_current_get().
    zhost::set_current_thread(&start->thread);
    (*start->fn)();
    zhost::set_current_thread(nullptr);
    return nullptr;
}
}  // namespace

void zhost::run_main_task(const std::function<void()> &fn, size_t stack_size) {
    // Rounds up to whole 4096-byte pages, so 10000 becomes 12288 and an exact multiple stays as it
    // is.
    stack_size = (stack_size + 4095) & ~size_t(4095);
    void *stack = nullptr;
    if (posix_memalign(&stack, 4096, stack_size) != 0) {
        perror("velmora: main task stack");
        exit(2);
    }
    TaskStart start{&fn, {{reinterpret_cast<uintptr_t>(stack), stack_size}}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, stack_size);
    pthread_t tid;
    if (pthread_create(&tid, &attr, task_entry, &start) != 0) {
        perror("velmora: main task");
        exit(2);
    }
    // The thread uses start, fn and the stack by pointer, so none may go away before it has ended.
    pthread_join(tid, nullptr);
    pthread_attr_destroy(&attr);
    free(stack);
}
