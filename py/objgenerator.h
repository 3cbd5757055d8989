// Generators and coroutines: a bytecode frame kept inside a heap object and run
// step by step.
//
// Calling a generator function (the type tav_type_gen_wrap or
// tav_type_coro_wrap that a bytecode function gets when its code yields) binds
// the arguments into a frame inside a new instance and runs nothing. Each
// resumption (next, send, throw, close, a for loop, yield from, await)
// re-enters the interpreter on that same frame.
//
//   created -> suspended at the start (empty value stack) -> running
//           -> suspended at a yield -> ... -> finished (code_state.ip NULL)
//
// pend_exc tells the instance's state apart: None when idle with nothing
// pending, an exception to throw at the next resumption (pend_throw), NULL while
// the frame runs.
#pragma once

#include "py/codestate.h"
#include "py/runtime.h"

struct tav_obj_gen_instance_t {
    tav_obj_base_t base;
    tav_obj_t pend_exc;
    tav_code_state_t code_state;  // the frame, with its state and handler stack inline
};

extern const tav_obj_type_t tav_type_gen_instance;
extern const tav_obj_type_t tav_type_coro_instance;

// The generator-function types are declared in py/emitglue.h, and
// tav_obj_is_gen_instance / tav_obj_gen_resume (the resume protocol that
// tav_resume uses for delegates) in py/runtime.h.
