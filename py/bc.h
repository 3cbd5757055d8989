// The compiled form of a function: encodings shared by the emitter, the
// interpreter, argument binding, tracebacks, the module-file loader and the
// disassembler.
//
// A function-data blob is, in order:
//   signature   n_state - 1, n_exc_stack, scope flags & 0x1f and the three
//               argument counts, bit-packed; usually one or two bytes
//   size        n_info and n_cell, bit-packed, least significant part first
//   code info   (n_info bytes) var-uint qstr-table index of the name, one per
//               positional and keyword-only slot for the parameter names
//               ("*" for a slot that is a received closure cell), then the
//               line-number table up to the end of the code info
//   cell info   (n_cell bytes) the local slot of every captured variable
//   bytecode    the instructions (opcodes.def)
//
// Var-uints hold 7 bits per byte, most significant group first; bit 7 says
// more bytes follow. Names and constants are indices into the two tables of
// the module context, never stored in the blob.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/tavconfig.h"

// ---- Scope flags ----------------------------------------------------------
// A 16-bit field of the scope; the low five bits go into the signature.

enum : uint16_t {
    TAV_SCOPE_FLAG_GENERATOR = 0x01,    // contains yield/yield from/await, or is async def
    TAV_SCOPE_FLAG_VARKEYWORDS = 0x02,  // has **kwargs
    TAV_SCOPE_FLAG_VARARGS = 0x04,      // has *args
    TAV_SCOPE_FLAG_DEFKWARGS = 0x08,    // has defaults for keyword-only parameters
    TAV_SCOPE_FLAG_ASYNC = 0x10,        // async def
};
constexpr uint16_t TAV_SCOPE_FLAG_SIGNATURE_MASK = 0x1f;

// ---- The instruction table ------------------------------------------------

enum tav_bc_operand_t : uint8_t {
    TAV_BC_OPERAND_NONE,
    TAV_BC_OPERAND_MULTI,
    TAV_BC_OPERAND_QSTR,
    TAV_BC_OPERAND_UINT,
    TAV_BC_OPERAND_SMALL_INT,
    TAV_BC_OPERAND_CONST,
    TAV_BC_OPERAND_CHILD,
    TAV_BC_OPERAND_CHILD_BYTE,
    TAV_BC_OPERAND_JUMP,
    TAV_BC_OPERAND_JUMP_BYTE,
    TAV_BC_OPERAND_FJUMP,
};

enum : uint8_t {
    TAV_BC_FLAG_END = 0x01,   // no fall-through
    TAV_BC_FLAG_POLL = 0x02,  // background work and pending exceptions after it
};

// Stack effect of an instruction whose effect depends on its operand.
constexpr int8_t TAV_BC_STACK_VAR = -128;

enum tav_bc_opcode_t : uint8_t {
#define TAV_BC_OPCODE(name, value, count, operand, stack, flags) TAV_BC_##name = (value),
#include "py/opcodes.def"
#undef TAV_BC_OPCODE
};

// Bounds of the multi forms.
constexpr int TAV_BC_SMALL_INT_MULTI_MIN = -16;
constexpr int TAV_BC_SMALL_INT_MULTI_MAX = 47;
constexpr int TAV_BC_SMALL_INT_MULTI_ZERO = 0x80;  // opcode of LOAD_CONST_SMALL_INT_MULTI 0
constexpr size_t TAV_BC_FAST_MULTI_COUNT = 16;

// Everything known about one table entry.
struct tav_bc_opcode_info_t {
    const char *name;
    uint8_t first;     // first opcode byte of the entry
    uint8_t count;     // opcode bytes covered
    tav_bc_operand_t operand;
    int8_t stack;      // net stack effect, or TAV_BC_STACK_VAR
    uint8_t flags;
};

// The entry for an opcode byte, or nullptr when the byte is not an instruction.
const tav_bc_opcode_info_t *tav_bc_opcode_info(byte op);

// Signed jumps are the opcodes up to POP_JUMP_IF_FALSE; the rest are forward-only.
inline bool tav_bc_jump_is_signed(byte op) { return op <= TAV_BC_POP_JUMP_IF_FALSE; }

// ---- Var-uints ------------------------------------------------------------

constexpr size_t TAV_BC_UINT_MAX_BYTES = 5;  // a 32-bit value

size_t tav_bc_uint_size(tav_uint_t v);
// Writes v at dest (room for TAV_BC_UINT_MAX_BYTES) and returns the byte count.
size_t tav_bc_write_uint(byte *dest, tav_uint_t v);

inline tav_uint_t tav_bc_read_uint(const byte **ptr) {
    const byte *p = *ptr;
    tav_uint_t v = 0;
    byte b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return v;
}

// ---- Small-integer operand ------------------------------------------------
// Signed, 7 bits per byte, most significant group first, bit 7 set on every
// byte but the last; bit 6 of the first byte is the sign.

size_t tav_bc_small_int_size(tav_int_t v);
size_t tav_bc_write_small_int(byte *dest, tav_int_t v);

inline tav_int_t tav_bc_read_small_int(const byte **ptr) {
    const byte *p = *ptr;
    tav_uint_t v = (*p & 0x40) ? ~(tav_uint_t)0 : 0;
    byte b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return (tav_int_t)v;
}

// ---- Jump operand ---------------------------------------------------------
// One byte with bit 7 clear holds v (0..127); two bytes hold
// v = (first & 0x7f) + (second << 7) (0..32767). Signed jumps subtract 64 or
// 16384. The offset counts from the end of the jump operand (an extra byte of
// UNWIND_JUMP comes after that point).

constexpr tav_int_t TAV_BC_JUMP_SHORT_BIAS = 64;
constexpr tav_int_t TAV_BC_JUMP_LONG_BIAS = 16384;
constexpr tav_int_t TAV_BC_JUMP_LONG_MAX = 32767;

inline tav_int_t tav_bc_read_jump(const byte **ptr, bool is_signed) {
    const byte *p = *ptr;
    tav_int_t v = *p++;
    tav_int_t bias = TAV_BC_JUMP_SHORT_BIAS;
    if (v & 0x80) {
        v = (v & 0x7f) | ((tav_int_t)*p++ << 7);
        bias = TAV_BC_JUMP_LONG_BIAS;
    }
    *ptr = p;
    return is_signed ? v - bias : v;
}

// ---- Prelude --------------------------------------------------------------

struct tav_bc_signature_t {
    size_t n_state;  // local slots plus the deepest value stack, at least 1
    size_t n_exc_stack;
    size_t scope_flags;  // only the low five bits travel in the signature
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// Longest signature or size field for 16-bit counts.
constexpr size_t TAV_BC_SIGNATURE_MAX_BYTES = 17;
constexpr size_t TAV_BC_SIZE_MAX_BYTES = 17;
// Signature counts are encoded for values up to this limit (16-bit fields).
constexpr size_t TAV_BC_PRELUDE_FIELD_MAX = 0xffff;

// Writes the signature into dest (TAV_BC_SIGNATURE_MAX_BYTES) and returns its
// length; every count must be at most TAV_BC_PRELUDE_FIELD_MAX and n_state >= 1.
size_t tav_bc_encode_signature(byte *dest, const tav_bc_signature_t *sig);
// Writes the prelude-size field (n_cell at most 0xffff) and returns its length.
size_t tav_bc_encode_size(byte *dest, size_t n_info, size_t n_cell);

// Decoders for trusted blobs (made by the emitter or checked by the loader).
void tav_bc_decode_signature(const byte **ip, tav_bc_signature_t *sig);
void tav_bc_decode_size(const byte **ip, size_t *n_info, size_t *n_cell);

// The whole prelude, decoded.
struct tav_bc_prelude_t {
    tav_bc_signature_t sig;
    size_t n_info;
    size_t n_cell;
    const byte *code_info;       // start of the code info: the name index
    tav_uint_t name_index;       // qstr-table index of the function's name
    const byte *arg_names;       // n_pos_args + n_kwonly_args var-uint qstr-table indices
    const byte *line_info;       // line-number table ...
    const byte *line_info_top;   // ... up to here (the cell info follows)
    const byte *cell_info;       // n_cell slot bytes
    const byte *bytecode;        // first instruction
};

void tav_bc_decode_prelude(const byte *fun_data, tav_bc_prelude_t *prelude);

// The same for a blob of len bytes from outside (a module file): false when
// the prelude is malformed or does not fit, the counts exceed the limits or do
// not fit the frame, or a cell slot lies outside the frame. The instructions
// themselves are not checked.
bool tav_bc_decode_prelude_checked(const byte *fun_data, size_t len, tav_bc_prelude_t *prelude);

// ---- Line-number table ----------------------------------------------------
// Entries advance a bytecode offset by b and a line by l, from offset 0, line 1:
//   0LLBBBBB            b 0..31, l 0..3
//   1LLLBBBB LLLLLLLL   b 0..15, l 0..2047 (the three high bits first)

struct tav_bc_line_entry_t {
    size_t bytes;
    size_t lines;
};

// Decodes the entry at *ptr (before top) and advances; false at the end.
bool tav_bc_read_line_entry(const byte **ptr, const byte *top, tav_bc_line_entry_t *entry);

// Source line of the instruction at bytecode offset bc_offset.
size_t tav_bc_get_line(const byte *line_info, const byte *line_info_top, size_t bc_offset);

// ---- Instructions ---------------------------------------------------------

// One decoded instruction.
struct tav_bc_insn_t {
    const tav_bc_opcode_info_t *info;  // nullptr: not an instruction
    byte opcode;
    size_t length;     // bytes including the opcode
    tav_int_t arg;     // the operand: index, count, small integer, jump offset or multi argument
    byte extra;        // the byte after a CHILD_BYTE or JUMP_BYTE operand
    tav_int_t target;  // jumps: bytecode offset of the destination
};

// Decodes the instruction at offset pos of the bytecode that ends at end.
// False when the byte is not an opcode or the operand runs past end.
bool tav_bc_decode_insn(const byte *bytecode, size_t pos, size_t end, tav_bc_insn_t *insn);

// The end of the instructions starting at bytecode, within limit bytes: the
// first instruction boundary that holds a 0x00 byte (not an opcode, as in the
// zeroed slack after a blob) or the limit itself.
size_t tav_bc_code_length(const byte *bytecode, size_t limit);
