// Generator and coroutine functions and instances: creation, the resume
// protocol, and the methods next, send, throw, close and pend_throw.
#include "py/objgenerator.h"

#include <cstddef>

#include "py/objfun.h"
#include "py/tavprint.h"
#include "py/vm.h"

// ---- Generator functions ---------------------------------------------------------

// Binds the arguments into a new instance; no code runs yet. Argument errors are
// raised here, at the call.
static tav_obj_t gen_wrap_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_obj_fun_bc_t *fun = (tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(self_in);
    size_t n_state, n_exc_stack;
    tav_obj_fun_bc_frame_counts(fun, &n_state, &n_exc_stack);
    const tav_obj_type_t *type =
        fun->base.type == &tav_type_coro_wrap ? &tav_type_coro_instance : &tav_type_gen_instance;
    auto *gen = (tav_obj_gen_instance_t *)tav_obj_malloc_helper(
        offsetof(tav_obj_gen_instance_t, code_state) + tav_code_state_size(n_state, n_exc_stack), type);
    gen->pend_exc = tav_const_none;
    gen->code_state.fun_bc = fun;
    gen->code_state.n_state = (uint16_t)n_state;
    tav_setup_code_state(&gen->code_state, n_args, n_kw, args);
    return TAV_OBJ_FROM_PTR(gen);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_gen_wrap, TAV_QSTR_generator, TAV_TYPE_FLAG_METHOD_BINDING, call, gen_wrap_call,
                          attr, tav_obj_fun_bc_attr);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_coro_wrap, TAV_QSTR_coroutine, TAV_TYPE_FLAG_METHOD_BINDING, call, gen_wrap_call,
                          attr, tav_obj_fun_bc_attr);

// ---- Resuming ----------------------------------------------------------------------------

bool tav_obj_is_gen_instance(tav_obj_t o) {
    return tav_obj_is_type(o, &tav_type_gen_instance) || tav_obj_is_type(o, &tav_type_coro_instance);
}

static inline tav_obj_gen_instance_t *as_gen(tav_obj_t o) { return (tav_obj_gen_instance_t *)TAV_OBJ_TO_PTR(o); }

[[noreturn]] static void already_executing() {
    tav_raise_ValueError(TAV_ERROR_TEXT("generator already executing"));
}

tav_vm_return_kind_t tav_obj_gen_resume(tav_obj_t self_in, tav_obj_t send_value, tav_obj_t throw_value,
                                        tav_obj_t *ret_val) {
    tav_cstack_check();
    tav_obj_gen_instance_t *self = as_gen(self_in);
    tav_code_state_t *cs = &self->code_state;

    if (cs->ip == nullptr) {
        // Finished: a value sent ends at once, an exception thrown propagates.
        if (throw_value != TAV_OBJ_NULL) {
            *ret_val = tav_make_raise_obj(throw_value);
            return TAV_VM_RETURN_EXCEPTION;
        }
        *ret_val = tav_const_none;
        return TAV_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == TAV_OBJ_NULL) {
        already_executing();
    }
    if (self->pend_exc != tav_const_none) {
        // An exception left by pend_throw replaces whatever this resumption brings.
        throw_value = self->pend_exc;
        send_value = TAV_OBJ_NULL;
    }

    if (cs->sp < cs->state) {
        // Not started: nothing waits for a value, and only None may be sent.
        if (send_value != TAV_OBJ_NULL && send_value != tav_const_none) {
            tav_raise_TypeError(TAV_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else if (send_value != TAV_OBJ_NULL) {
        // The result of the suspended yield.
        *cs->sp = send_value;
    }

    self->pend_exc = TAV_OBJ_NULL;
    cs->old_globals = TAV_STATE_THREAD(dict_globals);
    TAV_STATE_THREAD(dict_globals) = cs->fun_bc->context->module.globals;
    tav_vm_return_kind_t kind = tav_execute_bytecode(cs, throw_value);
    TAV_STATE_THREAD(dict_globals) = cs->old_globals;
    self->pend_exc = tav_const_none;

    switch (kind) {
        case TAV_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            // The slot receives the value of the next send; keep nothing alive meanwhile.
            *cs->sp = tav_const_none;
            break;
        case TAV_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
        default:
            cs->ip = nullptr;
            *ret_val = cs->state[0];
            if (tav_obj_exception_match(*ret_val, &tav_type_StopIteration)) {
                *ret_val = tav_obj_new_exception_msg(&tav_type_RuntimeError,
                                                     TAV_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// Resumes and speaks Python: a yielded value is returned, an exception raised.
// At the end, send and throw raise StopIteration with the return value (no
// argument for None); iteration returns TAV_OBJ_STOP_ITERATION and leaves the
// value in stop_iteration_arg instead, creating no exception object.
static tav_obj_t gen_resume_and_raise(tav_obj_t self_in, tav_obj_t send_value, tav_obj_t throw_value,
                                      bool raise_stop) {
    tav_obj_t ret;
    switch (tav_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case TAV_VM_RETURN_YIELD:
            return ret;
        case TAV_VM_RETURN_NORMAL:
            if (ret == tav_const_none) {
                ret = TAV_OBJ_NULL;
            }
            if (raise_stop) {
                tav_raise_StopIteration(ret);
            }
            TAV_STATE_THREAD(stop_iteration_arg) = ret;
            return TAV_OBJ_STOP_ITERATION;
        default:
            nlr_raise(ret);
    }
}

// ---- Instances ------------------------------------------------------------------------

static tav_obj_t gen_instance_iternext(tav_obj_t self_in) {
    return gen_resume_and_raise(self_in, tav_const_none, TAV_OBJ_NULL, false);
}

static tav_obj_t gen_instance_send(tav_obj_t self_in, tav_obj_t value) {
    return gen_resume_and_raise(self_in, value, TAV_OBJ_NULL, true);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(exc) or throw(type, value): the value when given and not None.
static tav_obj_t gen_instance_throw(size_t n_args, const tav_obj_t *args) {
    tav_obj_t exc = (n_args > 2 && args[2] != tav_const_none) ? args[2] : args[1];
    return gen_resume_and_raise(args[0], TAV_OBJ_NULL, exc, true);
}
static TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 3, gen_instance_throw);

// Throws GeneratorExit in. The exception object is preallocated and made fresh
// here, so that closing needs no heap memory.
static tav_obj_t gen_instance_close(tav_obj_t self_in) {
    tav_obj_exception_t *exit_exc = TAV_STATE_VM(tav_generator_exit_obj);
    tav_obj_exception_initialize0(exit_exc, &tav_type_GeneratorExit);
    tav_obj_t ret;
    switch (tav_obj_gen_resume(self_in, TAV_OBJ_NULL, TAV_OBJ_FROM_PTR(exit_exc), &ret)) {
        case TAV_VM_RETURN_YIELD:
            tav_raise_RuntimeError(TAV_ERROR_TEXT("generator ignored GeneratorExit"));
        case TAV_VM_RETURN_EXCEPTION:
            if (!tav_obj_exception_match(ret, &tav_type_GeneratorExit)) {
                nlr_raise(ret);
            }
            return tav_const_none;
        default:
            return tav_const_none;
    }
}
static TAV_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Leaves exc to be thrown at the next resumption; returns what was pending before.
static tav_obj_t gen_instance_pend_throw(tav_obj_t self_in, tav_obj_t exc) {
    tav_obj_gen_instance_t *self = as_gen(self_in);
    if (self->pend_exc == TAV_OBJ_NULL) {
        already_executing();
    }
    tav_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

// A coroutine is its own awaitable iterator.
static tav_obj_t coro_instance_await(tav_obj_t self_in) { return self_in; }
static TAV_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static void gen_instance_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t) {
    tav_obj_gen_instance_t *self = as_gen(self_in);
    tav_printf(print, "<%q object '%q' at %p>", (qstr)self->base.type->name,
               tav_obj_fun_get_name(TAV_OBJ_FROM_PTR(self->code_state.fun_bc)), TAV_OBJ_TO_PTR(self_in));
}

static const tav_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_close), TAV_ROM_PTR(&gen_instance_close_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_send), TAV_ROM_PTR(&gen_instance_send_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_throw), TAV_ROM_PTR(&gen_instance_throw_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pend_throw), TAV_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static TAV_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

static const tav_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_close), TAV_ROM_PTR(&gen_instance_close_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_send), TAV_ROM_PTR(&gen_instance_send_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_throw), TAV_ROM_PTR(&gen_instance_throw_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pend_throw), TAV_ROM_PTR(&gen_instance_pend_throw_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___await__), TAV_ROM_PTR(&coro_instance_await_obj)},
};
static TAV_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_gen_instance, TAV_QSTR_generator, TAV_TYPE_FLAG_ITER_NEXT, print,
                          gen_instance_print, iter, gen_instance_iternext, locals_dict, &gen_instance_locals_dict);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_coro_instance, TAV_QSTR_coroutine, TAV_TYPE_FLAG_ITER_NEXT, print,
                          gen_instance_print, iter, gen_instance_iternext, locals_dict, &coro_instance_locals_dict);
