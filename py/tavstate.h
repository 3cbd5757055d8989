// The interpreter state: every mutable field of the interpreter in one static
// record, so that a run can be set up and torn down completely and the
// collector can scan the root part as one block.
#pragma once

#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/qstr.h"

struct tav_vfs_mount_t;

enum warnings_action_t : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
};

// One area of the heap: its tables and block pool.
struct tav_state_mem_area_t {
    tav_state_mem_area_t *next;
    byte *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    byte *gc_finaliser_table_start;
    byte *gc_collect_table_start;
    byte *gc_pool_start;
    byte *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};
static_assert(sizeof(tav_state_mem_area_t) == 36, "an added area's record takes its first 36 bytes");

struct tav_state_mem_t {
    tav_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[TAV_GC_STACK_SIZE];
    tav_state_mem_area_t *gc_area_stack[TAV_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    tav_state_mem_area_t *gc_last_free_area;
};

struct tav_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    byte *pystack_start;
    byte *pystack_end;
    byte *pystack_cur;
    uint16_t gc_lock_depth;

    // Everything from here to the end of the thread part is a collector root.
    tav_obj_dict_t *dict_locals;
    tav_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile tav_obj_t tav_pending_exception;
    tav_obj_t stop_iteration_arg;
    size_t warnings_action;  // warnings_action_t, kept word-sized for the root scan
};

struct tav_state_vm_t {
    // Everything from here up to qstr_last_chunk is a collector root.
    const qstr_pool_t *last_pool;
    void *m_tracked_head;
    tav_obj_traceback_t tav_emergency_traceback_obj;
    tav_obj_exception_t tav_emergency_exception_obj;
    tav_obj_exception_t tav_kbd_exception;
    tav_obj_exception_t tav_reload_exception;
    // The GeneratorExit that close() throws (a heap object, made fresh at each start and close).
    tav_obj_exception_t *tav_generator_exit_obj;
    tav_obj_dict_t tav_loaded_modules_dict;
    tav_obj_dict_t dict_main;
    tav_obj_dict_t *tav_module_builtins_override_dict;
    const char *cwd_path;
    tav_obj_t readline_hist[TAV_READLINE_HIST_SIZE];
    tav_obj_list_t tav_sys_argv_obj;
    tav_obj_t sys_mutable[1];  // sys.path
    tav_vfs_mount_t *vfs_cur;
    tav_vfs_mount_t *vfs_mount_table;

    // Not roots: the text chunk is kept alive by the pools that point into it.
    byte *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    uint8_t tav_optimise_value;
};

struct tav_state_ctx_t {
    tav_state_thread_t thread;
    tav_state_vm_t vm;
    tav_state_mem_t mem;
};

extern tav_state_ctx_t tav_state_ctx;

#define TAV_STATE_THREAD(x) (tav_state_ctx.thread.x)
#define TAV_STATE_VM(x) (tav_state_ctx.vm.x)
#define TAV_STATE_MEM(x) (tav_state_ctx.mem.x)

// The root range the collector scans.
constexpr size_t TAV_STATE_ROOT_START = offsetof(tav_state_ctx_t, thread) + offsetof(tav_state_thread_t, dict_locals);
constexpr size_t TAV_STATE_ROOT_END = offsetof(tav_state_ctx_t, vm) + offsetof(tav_state_vm_t, qstr_last_chunk);
static_assert(offsetof(tav_state_ctx_t, vm) == sizeof(tav_state_thread_t), "thread and vm parts are contiguous");
static_assert((TAV_STATE_ROOT_END - TAV_STATE_ROOT_START) / sizeof(void *) == 56, "56 root words");
static_assert(TAV_STATE_ROOT_START % sizeof(void *) == 0 && TAV_STATE_ROOT_END % sizeof(void *) == 0);
