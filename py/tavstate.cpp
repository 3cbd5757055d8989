// The interpreter state record and the start of each run.
#include "py/tavstate.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Holds the single static state record and fills it for a run. The record outlives a run, so
// tav_init overwrites leftovers field by field, and because it allocates the GeneratorExit object
// and the sys.path list, the heap must be ready before the call.
tav_state_ctx_t tav_state_ctx;

void tav_init() {
    qstr_init();
    TAV_STATE_THREAD(tav_pending_exception) = TAV_OBJ_NULL;
    TAV_STATE_THREAD(stop_iteration_arg) = TAV_OBJ_NULL;
    TAV_STATE_THREAD(nlr_jump_callback_top) = nullptr;

    // These two exceptions live inside the state record, so setting them up takes no heap object.
    tav_obj_exception_initialize0(&TAV_STATE_VM(tav_kbd_exception), &tav_type_KeyboardInterrupt);
    tav_obj_exception_initialize0(&TAV_STATE_VM(tav_reload_exception), &tav_type_ReloadException);
    TAV_STATE_VM(tav_generator_exit_obj) =
        (tav_obj_exception_t *)TAV_OBJ_TO_PTR(tav_obj_new_exception(&tav_type_GeneratorExit));

    TAV_STATE_VM(tav_optimise_value) = 0;

    tav_obj_dict_init(&TAV_STATE_VM(tav_loaded_modules_dict), 3);
    tav_obj_dict_init(&TAV_STATE_VM(dict_main), 1);
    tav_obj_dict_store(TAV_OBJ_FROM_PTR(&TAV_STATE_VM(dict_main)), TAV_OBJ_NEW_QSTR(TAV_QSTR___name__),
                       TAV_OBJ_NEW_QSTR(TAV_QSTR___main__));
    // Top-level code has the same dict as globals and locals, so a name assigned there is a
    // global. Both pointers aim into the record, at the dict initialised above.
    TAV_STATE_THREAD(dict_globals) = &TAV_STATE_VM(dict_main);
    TAV_STATE_THREAD(dict_locals) = &TAV_STATE_VM(dict_main);

    TAV_STATE_VM(tav_module_builtins_override_dict) = nullptr;

    tav_obj_t empty = TAV_OBJ_NEW_QSTR(TAV_QSTR_);
    TAV_STATE_VM(sys_mutable)[0] = tav_obj_new_list(1, &empty);
    tav_obj_list_init(&TAV_STATE_VM(tav_sys_argv_obj), 0);

    // Mounts, the current directory and the console history belonged to the
    // heap of the last run; the drive's start-up mounts "/" again.
    TAV_STATE_VM(vfs_mount_table) = nullptr;
    TAV_STATE_VM(vfs_cur) = nullptr;
    TAV_STATE_VM(cwd_path) = nullptr;
    // The entries lie in the collector's root range, so a leftover would be scanned as a pointer
    // into the new heap.
    for (tav_obj_t &entry : TAV_STATE_VM(readline_hist)) {
        entry = TAV_OBJ_NULL;
    }
}

void tav_deinit() {}
