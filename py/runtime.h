// Interpreter start-up, stack limits, pending exceptions and the raise helpers.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/objexcept.h"
#include "py/tavstate.h"
#include "supervisor/shared/messages.h"

// ---- Interpreter start and the two stacks --------------------------------

void tav_init();
void tav_deinit();

void tav_stack_ctrl_init();
void tav_stack_set_top(void *top);
void tav_stack_set_limit(size_t bytes);
size_t tav_stack_usage();
void tav_cstack_check();

void tav_pystack_init(void *start, void *end);
void *tav_pystack_alloc(size_t n_bytes);
void tav_pystack_free(void *ptr);
inline size_t tav_pystack_usage() { return TAV_STATE_THREAD(pystack_cur) - TAV_STATE_THREAD(pystack_start); }

// ---- Pending exceptions ---------------------------------------------------

enum tav_handle_pending_behaviour_t : uint8_t {
    TAV_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    TAV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    TAV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};

// Safe to call from interrupt context: stores one word.
void tav_sched_keyboard_interrupt();
void tav_sched_exception(tav_obj_t exc);
void tav_handle_pending_internal(tav_handle_pending_behaviour_t behaviour);
inline void tav_handle_pending(bool raise_exc) {
    tav_handle_pending_internal(raise_exc ? TAV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                          : TAV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}
bool tav_hal_is_interrupted();

// ---- Creating and raising exceptions --------------------------------------

tav_obj_t tav_obj_new_exception(const tav_obj_type_t *exc_type);
tav_obj_t tav_obj_new_exception_args(const tav_obj_type_t *exc_type, size_t n_args, const tav_obj_t *args);
tav_obj_t tav_obj_new_exception_arg1(const tav_obj_type_t *exc_type, tav_obj_t arg);
tav_obj_t tav_obj_new_exception_msg(const tav_obj_type_t *exc_type, tav_rom_error_text_t msg);
tav_obj_t tav_obj_new_exception_msg_varg(const tav_obj_type_t *exc_type, tav_rom_error_text_t fmt, ...);
tav_obj_t tav_obj_new_exception_msg_vlist(const tav_obj_type_t *exc_type, tav_rom_error_text_t fmt, va_list args);

[[noreturn]] void nlr_raise(tav_obj_t exc);
[[noreturn]] void tav_raise_type(const tav_obj_type_t *exc_type);
[[noreturn]] void tav_raise_msg(const tav_obj_type_t *exc_type, tav_rom_error_text_t msg);
[[noreturn]] void tav_raise_msg_varg(const tav_obj_type_t *exc_type, tav_rom_error_text_t fmt, ...);
[[noreturn]] void tav_raise_msg_str(const tav_obj_type_t *exc_type, const char *msg);
[[noreturn]] void tav_raise_ValueError(tav_rom_error_text_t msg);
[[noreturn]] void tav_raise_TypeError(tav_rom_error_text_t msg);
[[noreturn]] void tav_raise_TypeError_varg(tav_rom_error_text_t fmt, ...);
[[noreturn]] void tav_raise_ValueError_varg(tav_rom_error_text_t fmt, ...);
[[noreturn]] void tav_raise_RuntimeError(tav_rom_error_text_t msg);
[[noreturn]] void tav_raise_IndexError_varg(tav_rom_error_text_t fmt, ...);
[[noreturn]] void tav_raise_NotImplementedError(tav_rom_error_text_t msg);
[[noreturn]] void tav_raise_OverflowError_varg(tav_rom_error_text_t fmt, ...);
[[noreturn]] void tav_raise_OSError(int errno_);
[[noreturn]] void tav_raise_StopIteration(tav_obj_t arg);
[[noreturn]] void tav_raise_recursion_depth();
[[noreturn]] void tav_raise_AttributeError(tav_rom_error_text_t msg);
[[noreturn]] void tav_raise_IndexError(tav_rom_error_text_t msg);
[[noreturn]] void tav_raise_OSError_msg(tav_rom_error_text_t msg);
[[noreturn]] void tav_raise_RuntimeError_varg(tav_rom_error_text_t fmt, ...);
[[noreturn]] void tav_raise_NotImplementedError_varg(tav_rom_error_text_t fmt, ...);
[[noreturn]] void tav_raise_OSError_errno_str(int errno_, tav_obj_t text);
[[noreturn]] void tav_raise_type_arg(const tav_obj_type_t *exc_type, tav_obj_t arg);
[[noreturn]] void tav_raise_ZeroDivisionError();
[[noreturn]] void tav_raise_TypeError_int_conversion(tav_const_obj_t o);
// An exception class is instantiated, an instance used as is, anything else is a TypeError.
tav_obj_t tav_make_raise_obj(tav_obj_t o);

// Native argument-count check: keywords only when takes_kw; min..max positional.
void tav_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw);

// ---- Unary and binary operators (the HASH operator is used by maps) -------

tav_obj_t tav_unary_op(tav_unary_op_t op, tav_obj_t arg);
tav_obj_t tav_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs);
// `item in container` by iterating the container and comparing each item.
tav_obj_t tav_contains_by_iteration(tav_obj_t container, tav_obj_t item);

// Attribute lookup used by the collector to find __del__; returns NULL in dest[0] when absent.
void tav_load_method_maybe(tav_obj_t base, qstr attr, tav_obj_t *dest);
tav_obj_t tav_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf);
// The next item, or TAV_OBJ_STOP_ITERATION; a raised StopIteration propagates.
tav_obj_t tav_iternext_allow_raise(tav_obj_t o);
tav_obj_t tav_call_function_n_kw(tav_obj_t fun, size_t n_args, size_t n_kw, const tav_obj_t *args);
