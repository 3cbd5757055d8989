// Raw codes and module contexts: compiled code before it is bound into
// function objects.
//
// Every scope gets a raw code when it is created, so that the code of its
// parent can refer to it before it is compiled; the final emit pass gives it
// its function-data blob (py/bc.h) and the array of the raw codes created
// inside it. All functions compiled from one module share one module context:
// the module object with its globals, the qstr table and the constant table
// that the instructions index.
#pragma once

#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"
#include "py/qstr.h"

enum tav_raw_code_kind_t : uint8_t {
    TAV_CODE_UNUSED = 0,
    TAV_CODE_RESERVED = 1,  // created, bytecode not yet assigned
    TAV_CODE_BYTECODE = 2,
    // Only numbers of the enumeration: native code is never produced or run.
    TAV_CODE_NATIVE_PY = 3,
    TAV_CODE_NATIVE_VIPER = 4,
    TAV_CODE_NATIVE_ASM = 5,
};

struct tav_raw_code_t {
    uint8_t proto_fun_indicator[2];  // both 0: the record is a raw code, not a blob
    uint8_t kind;                    // tav_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const byte *fun_data;
    // The raw codes of the functions defined inside, indexed by the child
    // operands (nullptr when there are none).
    tav_raw_code_t **children;
};
static_assert(sizeof(tav_raw_code_t) == 12, "raw code is 12 bytes");

struct tav_module_constants_t {
    qstr_short_t *qstr_table;  // entry 0 is the source file name
    tav_obj_t *obj_table;
};

struct tav_module_context_t {
    tav_obj_module_t module;
    tav_module_constants_t constants;
};
static_assert(sizeof(tav_module_context_t) == 16, "module context is 16 bytes");

// A zeroed raw code of kind TAV_CODE_RESERVED.
tav_raw_code_t *tav_emit_glue_new_raw_code();

// Gives rc its blob and children; the generator and async bits come from the
// scope flags.
void tav_emit_glue_assign_bytecode(tav_raw_code_t *rc, const byte *fun_data, tav_raw_code_t **children,
                                   uint16_t scope_flags);

// The number of bytes of a blob on the heap, found by walking its
// instructions to the end of its heap block (the slack after the code is
// zero); 0 when the blob is not on the heap or its prelude is malformed.
size_t tav_emit_glue_blob_len(const byte *fun_data);
// The same for rc's blob; 0 when rc has no bytecode.
size_t tav_emit_glue_fun_data_len(const tav_raw_code_t *rc);

// A function object for rc (which must be bytecode) in context. def_args is
// nullptr or two words: the positional defaults (a tuple, or null) and the
// keyword-only defaults (a dict, or null). Generator code gives a generator
// function, async code a coroutine function.
tav_obj_t tav_make_function_from_proto_fun(const tav_raw_code_t *rc, const tav_module_context_t *context,
                                           const tav_obj_t *def_args);

// A closure of rc: the low 8 bits of n_closed_over count the cells; bit 8 says
// args starts with the two default entries, the cells following them.
constexpr tav_uint_t TAV_CLOSURE_HAS_DEFARGS = 0x100;
tav_obj_t tav_make_closure_from_proto_fun(const tav_raw_code_t *rc, const tav_module_context_t *context,
                                          tav_uint_t n_closed_over, const tav_obj_t *args);

// ---- Provided by the function objects -------------------------------------

// A bytecode function over code (a blob) with its module context and child
// raw codes; def_args as above.
tav_obj_t tav_obj_new_fun_bc(const tav_obj_t *def_args, const byte *code, const tav_module_context_t *context,
                             tav_raw_code_t *const *child_table);
tav_obj_t tav_obj_new_closure(tav_obj_t fun, size_t n_closed, const tav_obj_t *closed);
extern const tav_obj_type_t tav_type_gen_wrap;
extern const tav_obj_type_t tav_type_coro_wrap;
