// The disassembler: a readable, stable listing of compiled code, for
// `velmora run --dis` and for tests that compare listings.
//
// Each code object prints as a block:
//
//   code <module>.f
//     prelude: n_state=3 n_exc_stack=0 flags=0x00 n_pos_args=1 n_kwonly_args=1 n_def_pos_args=0
//     sizes: prelude=2 info=4 cells=0 bytecode=4
//     args: a b
//     lines: 0=2
//     cells: -
//         0  b0              LOAD_FAST_MULTI 0
//         1  b1              LOAD_FAST_MULTI 1
//         2  f2              BINARY_OP_MULTI ADD
//         3  63              RETURN_VALUE
//
// The header names the code by the names of its enclosing codes joined with
// dots. "lines" lists offset=line where the line table starts a new line.
// Instructions show their bytecode offset, raw bytes and mnemonic with the
// decoded operand: names for qstr operands, the representation of constants,
// the destination offset of jumps, the child's index and name. Children follow
// their parent, each after an empty line, depth first.
#pragma once

#include <cstddef>

#include "py/emitglue.h"
#include "py/tavprint.h"

// Lists rc and its children. constants may be nullptr: table indices are then
// printed as #n instead of names and values.
void tav_showbc_print_raw_code(const tav_print_t *print, const tav_raw_code_t *rc,
                               const tav_module_constants_t *constants);

// Lists a blob of len bytes (with its children), as a bytecode function holds
// it; len 0: the blob is on the heap and its length is found there.
void tav_showbc_print_fun_data(const tav_print_t *print, const byte *fun_data, size_t len,
                               tav_raw_code_t *const *children, const tav_module_constants_t *constants);
