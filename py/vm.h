// The bytecode interpreter: runs one frame until it returns, yields or lets an
// exception escape.
#pragma once

#include "py/codestate.h"
#include "py/runtime.h"

// Runs code_state from code_state->ip. inject_exc is NULL for a normal run or
// resumption, or an exception to raise at the current instruction (a
// generator's throw() or close()); at a YIELD_FROM it is passed on to the
// delegate instead.
//
// Results: TAV_VM_RETURN_NORMAL with the return value at *code_state->sp;
// TAV_VM_RETURN_YIELD with the yielded value at *code_state->sp and ip, sp and
// exc_sp_idx saved for the next resumption; TAV_VM_RETURN_EXCEPTION with the
// exception in code_state->state[0].
tav_vm_return_kind_t tav_execute_bytecode(tav_code_state_t *code_state, tav_obj_t inject_exc);

// The interpreter exists in two dispatch variants built from the same source:
// computed goto (one indirect jump per instruction, the default with GCC) and a
// plain switch. Host builds carry both so that the tests can run each.
#if !defined(TAV_VM_COMPUTED_GOTO)
#if defined(__GNUC__)
#define TAV_VM_COMPUTED_GOTO 1
#else
#define TAV_VM_COMPUTED_GOTO 0
#endif
#endif

#if !defined(TAV_VM_BOTH_DISPATCH)
#if defined(__i386__) && TAV_VM_COMPUTED_GOTO
#define TAV_VM_BOTH_DISPATCH 1
#else
#define TAV_VM_BOTH_DISPATCH 0
#endif
#endif

#if TAV_VM_BOTH_DISPATCH
// Test support: when true, tav_execute_bytecode runs the switch variant.
extern bool tav_vm_use_switch_dispatch;
#endif
