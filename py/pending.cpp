// Pending exceptions: how the console's interrupt character and the reload
// request stop running Python code. The interrupt side only stores one word;
// everything else happens on the main task when the exception is raised.
#include "py/runtime.h"

void tav_sched_keyboard_interrupt() {
    tav_sched_exception(TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_kbd_exception)));
}

void tav_sched_exception(tav_obj_t exc) {
    __atomic_store_n(&TAV_STATE_THREAD(tav_pending_exception), exc, __ATOMIC_SEQ_CST);
}

bool tav_hal_is_interrupted() {
    return __atomic_load_n(&TAV_STATE_THREAD(tav_pending_exception), __ATOMIC_SEQ_CST) != TAV_OBJ_NULL;
}

void tav_handle_pending_internal(tav_handle_pending_behaviour_t behaviour) {
    if (behaviour == TAV_HANDLE_PENDING_CALLBACKS_ONLY || !tav_hal_is_interrupted()) {
        return;
    }
    // Read and clear in one step, so an interrupt arriving in between is not lost.
    tav_obj_t exc = __atomic_exchange_n(&TAV_STATE_THREAD(tav_pending_exception), TAV_OBJ_NULL, __ATOMIC_SEQ_CST);
    if (exc == TAV_OBJ_NULL || behaviour != TAV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        return;
    }
    if (exc == TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_kbd_exception))) {
        // A fresh start for the preallocated object: no traceback from an earlier raise.
        tav_obj_exception_clear_traceback(exc);
    }
    nlr_raise(exc);
}
