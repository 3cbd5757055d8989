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

// ---- Namespaces ------------------------------------------------------------

// Remembers the current globals and locals and puts them back when popped or
// when an exception passes (a jump callback): exec, eval and module runs use it.
struct tav_namespace_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback receives its address
    tav_obj_dict_t *globals;
    tav_obj_dict_t *locals;
};
void tav_namespace_guard_push(tav_namespace_guard_t *guard);
inline void tav_namespace_guard_pop(tav_namespace_guard_t *) { nlr_pop_jump_callback(true); }

// ---- Names -----------------------------------------------------------------

tav_obj_t tav_load_name(qstr qst);
tav_obj_t tav_load_global(qstr qst);
tav_obj_t tav_load_build_class();
void tav_store_name(qstr qst, tav_obj_t obj);
void tav_store_global(qstr qst, tav_obj_t obj);
void tav_delete_name(qstr qst);
void tav_delete_global(qstr qst);
// The built-in table a name falls back to (the builtins module's globals).
extern const tav_obj_dict_t tav_module_builtins_globals;

// The same lookups for the interpreter, which names the instruction (site)
// so that the entry found there last time is tried first (the name cache).
tav_obj_t tav_load_global_at(qstr qst, const void *site);
tav_obj_t tav_load_name_at(qstr qst, const void *site);

// The map epoch: a counter that changes whenever a map gains or loses a key
// (the members of instances excepted, see tav_map_lookup_untracked), a map's
// table is replaced or freed, and at every collection. While it stays the
// same, an entry of a dict found earlier is still where it was and no lookup
// would now find another one. The name and attribute caches depend on it.
extern uint32_t tav_map_epoch;
void tav_map_epoch_wrapped();
// tav_map_lookup for a map that no cache refers to (the members of an
// instance): its changes leave the epoch alone.
tav_map_elem_t *tav_map_lookup_untracked(tav_map_t *map, tav_obj_t index, tav_map_lookup_kind_t lookup_kind);
inline void tav_map_epoch_bump() {
    if (++tav_map_epoch == 0) {
        tav_map_epoch_wrapped();
    }
}

// ---- Attributes ---------------------------------------------------------------
// dest[0] is the attribute or function, dest[1] NULL or the self to pass first.

void tav_load_method_maybe(tav_obj_t base, qstr attr, tav_obj_t *dest);
void tav_load_method(tav_obj_t base, qstr attr, tav_obj_t *dest);
void tav_load_method_protected(tav_obj_t obj, qstr attr, tav_obj_t *dest, bool catch_all_exc);
void tav_load_super_method(qstr attr, tav_obj_t *dest);
tav_obj_t tav_load_attr(tav_obj_t base, qstr attr);
void tav_store_attr(tav_obj_t base, qstr attr, tav_obj_t value);
// The attribute slot's work for instances of user classes, through the
// attribute cache (objtype.cpp): a load into dest (as the slot does it), and a
// store that succeeds (true) when the name is already a member; the caller
// checks first that the class has no accessors.
void tav_obj_instance_load_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest);
bool tav_obj_instance_store_member(tav_obj_t self_in, qstr attr, tav_obj_t value);
void tav_convert_member_lookup(tav_obj_t self, const tav_obj_type_t *type, tav_obj_t member, tav_obj_t *dest);

// ---- Calls ---------------------------------------------------------------------

tav_obj_t tav_call_function_n_kw(tav_obj_t fun, size_t n_args, size_t n_kw, const tav_obj_t *args);
tav_obj_t tav_call_function_0(tav_obj_t fun);
tav_obj_t tav_call_function_1(tav_obj_t fun, tav_obj_t arg);
tav_obj_t tav_call_function_2(tav_obj_t fun, tav_obj_t arg1, tav_obj_t arg2);
// args = {fun, self or NULL, positional..., keyword pairs...}
tav_obj_t tav_call_method_n_kw(size_t n_args, size_t n_kw, const tav_obj_t *args);
tav_obj_t tav_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const tav_obj_t *args);

// ---- Iteration -------------------------------------------------------------------

tav_obj_t tav_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf);
// The next item or TAV_OBJ_STOP_ITERATION; a StopIteration from __next__ is swallowed.
tav_obj_t tav_iternext(tav_obj_t o);
// The same, but a StopIteration raised by a user __next__ propagates.
tav_obj_t tav_iternext_allow_raise(tav_obj_t o);

enum tav_vm_return_kind_t : uint8_t {
    TAV_VM_RETURN_NORMAL = 0,
    TAV_VM_RETURN_YIELD = 1,
    TAV_VM_RETURN_EXCEPTION = 2,
};
// Drives `yield from` / `await` over any object; exactly one of send/throw is given.
tav_vm_return_kind_t tav_resume(tav_obj_t self_in, tav_obj_t send_value, tav_obj_t throw_value, tav_obj_t *ret_val);

// Generators and coroutines answer tav_resume themselves.
bool tav_obj_is_gen_instance(tav_obj_t o);
tav_vm_return_kind_t tav_obj_gen_resume(tav_obj_t self_in, tav_obj_t send_value, tav_obj_t throw_value,
                                        tav_obj_t *ret_val);

// The built-in `next`, bound by method lookup of __next__ on native iterators.
struct tav_obj_fun_builtin_fixed_t;
extern const tav_obj_fun_builtin_fixed_t tav_builtin_next_obj;
// The iterator over o[0], o[1], ... for objects with only __getitem__.
tav_obj_t tav_obj_new_getitem_iter(tav_obj_t *args, tav_obj_iter_buf_t *iter_buf);

// ---- Sequences and import -----------------------------------------------------------

void tav_unpack_sequence(tav_obj_t seq, size_t num, tav_obj_t *items);
void tav_unpack_ex(tav_obj_t seq, size_t num, tav_obj_t *items);
tav_obj_t tav_import_name(qstr name, tav_obj_t fromlist, tav_obj_t level);
tav_obj_t tav_import_from(tav_obj_t module, qstr name);
void tav_import_all(tav_obj_t module);
