// The frame of a running bytecode function, and the bytecode function record
// that a frame runs.
//
// A frame is one contiguous block: the 20-byte header, n_state value words,
// then the exception-handler stack. The words of `state` serve two purposes:
// local variable i lives in state[n_state - 1 - i] (locals count down from the
// top), and the value stack grows upward from state[0]. An empty value stack
// has sp == state - 1. Plain calls take the frame from the Python value stack;
// a generator keeps its frame inside the generator object, where it survives
// between resumptions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/obj.h"

// A bytecode function: code and module context, plus its default arguments.
// Generator and coroutine functions are the same record with another type.
struct tav_obj_fun_bc_t {
    tav_obj_base_t base;
    const tav_module_context_t *context;  // globals, qstr table, constant table
    tav_raw_code_t *const *child_table;   // raw codes of the functions defined inside
    const byte *bytecode;                 // the function-data blob (prelude first)
    // Defaults of the last positional parameters, in order, then (with keyword-only
    // defaults) the dict of keyword-only defaults.
    tav_obj_t extra_args[];
};
static_assert(sizeof(tav_obj_fun_bc_t) == 16, "bytecode function header is 16 bytes");

// One entry of a frame's exception-handler stack (3 words).
struct tav_exc_stack_t {
    const byte *handler;  // the target of the SETUP_* instruction
    // The value-stack pointer at setup time; bit 1 set for finally-like blocks
    // (SETUP_FINALLY, SETUP_WITH), clear for SETUP_EXCEPT.
    tav_obj_t *val_sp;
    // NULL while the protected code runs; once the handler has been entered
    // because of an exception, that exception (the one being handled).
    tav_obj_base_t *prev_exc;
};
static_assert(sizeof(tav_exc_stack_t) == 12, "handler entry is 3 words");

constexpr uintptr_t TAV_EXC_SP_FINALLY_TAG = 2;

inline tav_obj_t *tav_exc_val_sp(const tav_exc_stack_t *e) {
    return (tav_obj_t *)((uintptr_t)e->val_sp & ~TAV_EXC_SP_FINALLY_TAG);
}
inline bool tav_exc_is_finally(const tav_exc_stack_t *e) {
    return ((uintptr_t)e->val_sp & TAV_EXC_SP_FINALLY_TAG) != 0;
}

struct tav_code_state_t {
    tav_obj_fun_bc_t *fun_bc;
    const byte *ip;   // next instruction; during binding, the prelude read position;
                      // NULL in a generator that has finished
    tav_obj_t *sp;    // top of the value stack (state - 1 when empty)
    uint16_t n_state;
    uint16_t exc_sp_idx;  // handler-stack depth: entries 0 .. exc_sp_idx - 1 are live
    tav_obj_dict_t *old_globals;  // the caller's globals, restored when the call ends
    tav_obj_t state[];
};
static_assert(sizeof(tav_code_state_t) == 20, "frame header is 20 bytes");

// The handler stack that follows the n_state words of a frame.
inline tav_exc_stack_t *tav_code_state_exc_stack(tav_code_state_t *cs) {
    return (tav_exc_stack_t *)(cs->state + cs->n_state);
}

// Bytes of a frame with n_state value words and n_exc_stack handler entries.
constexpr size_t tav_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(tav_code_state_t) + n_state * sizeof(tav_obj_t) + n_exc_stack * sizeof(tav_exc_stack_t);
}

// Binds a call's arguments into a frame whose fun_bc and n_state are set: n_args
// positional values, then n_kw (interned name, value) pairs. Leaves ip at the
// first instruction, sp empty and no handler entries (defined with the function
// objects).
void tav_setup_code_state(tav_code_state_t *code_state, size_t n_args, size_t n_kw, const tav_obj_t *args);

// Attribute lookup of bytecode functions (`__name__`, `__globals__`), shared by
// generator and coroutine functions (defined with the function objects).
void tav_obj_fun_bc_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest);
