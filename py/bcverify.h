// The bytecode verifier: what a function-data blob from outside (a .tvx
// file) must satisfy before the interpreter, which trusts its code, may run
// it.
//
// The checks, in order:
//   1. The prelude decodes inside the blob, its counts fit the frame, and its
//      name and parameter-name indices lie in the qstr table.
//   2. The instructions cover the code exactly: every opcode is assigned,
//      every operand lies inside the blob, table indices (qstr, constant,
//      child) are in range, local slots lie in the frame, jump and handler
//      targets fall on instruction boundaries.
//   3. An abstract run over every path (bcverify_flow.cpp) follows the value
//      stack slot by slot with the kind of value each slot can hold, and the
//      handler stack entry by entry. It proves that the stack never
//      underflows, never grows into the local slots, and that every
//      instruction finds the values it relies on: an object (never null or
//      one of the interpreter's own words) wherever the runtime is handed
//      one, a cell where a closure is built, a list, dict or set where a
//      comprehension stores, an interned name as a keyword, an iterator where
//      a loop advances, the handler's status where a finally block ends.
//      Paths that meet must agree on the stack depth and the open handlers.
//      Exceptions are followed to the handler that takes them, and unwinding
//      through finally blocks (return, break, continue) to where it resumes.
//      Python types are the runtime's to check, as for compiled source. The
//      one thing taken on trust is the compiler's own: that the global
//      BaseException is the built-in class (async with tests a finally
//      block's status against it).
//   4. Children made into closures receive their cells in exactly the slots
//      their code reads as cells; other children read no cells from slots.
// Children are verified before their parent (the loader reads them first);
// a parent's check reads their preludes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"

// Why a blob failed, for tools and tests: the first fault found.
#define TAV_BC_VERIFY_FAULTS(X)                                                              \
    X(NONE)          /* passed */                                                            \
    X(PRELUDE)       /* malformed prelude, counts beyond the frame, or bad scope flags */   \
    X(NAME_INDEX)    /* a name in the code info outside the qstr table */                  \
    X(OPCODE)        /* an unassigned opcode, or an operand past the end */                 \
    X(INDEX)         /* a qstr, constant or child index out of range */                     \
    X(OPERAND)       /* an operand value the instruction cannot take */                     \
    X(SLOT)          /* a local slot outside the frame, or a cell slot used as a plain one */ \
    X(TARGET)        /* a jump or handler target off an instruction boundary */            \
    X(CHILD)         /* a child whose cells do not match how it is made */                 \
    X(YIELD)         /* a yield in code that is not a generator */                          \
    X(FALL_OFF)      /* execution can run past the last instruction */                      \
    X(STACK)         /* the stack underflows or grows into the locals */                    \
    X(KIND)          /* an instruction finds a value of the wrong kind */                   \
    X(MERGE)         /* paths meet with different stacks or handlers */                     \
    X(HANDLER)       /* a handler-stack operation without a matching entry */              \
    X(LIMIT)         /* more handlers, or more analysis work, than the code's size allows */

enum tav_bc_verify_fault_t : uint8_t {
#define TAV_BC_VERIFY_FAULT_ENUM(name) TAV_BC_VERIFY_##name,
    TAV_BC_VERIFY_FAULTS(TAV_BC_VERIFY_FAULT_ENUM)
#undef TAV_BC_VERIFY_FAULT_ENUM
};

struct tav_bc_verify_t {
    // Input.
    const byte *fun_data;               // the blob ...
    size_t len;                         // ... of this many bytes
    tav_raw_code_t *const *children;    // verified children (nullptr when none)
    size_t n_children;
    const qstr_short_t *qstr_table;     // the module's tables, filled
    size_t n_qstr;
    size_t n_obj;
    // Output: the first fault, and the bytecode offset where it was found.
    tav_bc_verify_fault_t fault;
    size_t fault_offset;
};

// True when the blob passes every check; otherwise false with the fault
// recorded in v. Raises only MemoryError (the analysis needs working memory
// in proportion to the code).
bool tav_bc_verify(tav_bc_verify_t *v);

// How many leading argument slots of a verified blob receive closure cells:
// one more than the last slot whose parameter name is "*", or 0.
size_t tav_bc_verify_closure_slots(const byte *fun_data, const qstr_short_t *qstr_table);
