// What the two halves of the verifier share: the structural pass
// (bcverify.cpp) hands the decoded blob, with its instruction boundaries and
// jump targets marked, to the flow analysis (bcverify_flow.cpp).
#pragma once

#include "py/bc.h"
#include "py/bcverify.h"

// Marks per bytecode byte.
enum : byte {
    VFY_INSN = 0x01,    // an instruction starts here
    VFY_TARGET = 0x02,  // some path arrives here other than by falling through
};

struct vfy_t {
    tav_bc_verify_t *v;
    tav_bc_prelude_t prelude;
    const byte *code;        // the first instruction ...
    size_t code_len;         // ... and the bytes of instructions
    size_t stack_limit;      // value-stack words the frame has below the locals
    byte *marks;             // code_len marks
    const byte *cell_slots;  // per local slot (n_state of them): 1 when it holds a cell
};

// Records fault at offset (the first one only) and returns false.
bool vfy_fail(vfy_t *vf, tav_bc_verify_fault_t fault, size_t offset);

// The flow analysis over the marked code.
bool vfy_flow(vfy_t *vf);
