// Compiled module files (.tvx): the loader the board runs on import, and the
// saver the cross-compiler uses.
//
// A .tvx file holds one compiled module: its qstr table, its constant table
// and the tree of its raw codes (py/emitglue.h), each with the function-data
// blob of py/bc.h. Counts are var-uints (7 bits per byte, most significant
// group first, bit 7 = more follow), limited here to 32 bits.
//
//   item            encoding                 meaning
//   magic           1 byte 'V' (0x56)        a file of this system ('T': of the other interpreter)
//   version         1 byte, 6                bytecode format version
//   feature flags   1 byte                   bits 0-1 sub-version, bits 2-7 native architecture
//                                            field (0: bytecode only); bit 6 must be clear
//   small-int bits  1 byte, at most 31       small-integer width of the compiling tool
//   n_qstr          var-uint                 entries of the qstr table (at least 1)
//   n_obj           var-uint                 entries of the constant table
//   qstr entries    n_qstr times             var-uint v: odd, the built-in qstr v >> 1 (1-216);
//                                            even, v >> 1 bytes of UTF-8 text and one skipped
//                                            terminator byte. Entry 0 is the source file name.
//   object entries  n_obj times              a kind byte, then:
//                                              1 None, 2 False, 3 True, 4 Ellipsis: nothing
//                                              5 str, 6 bytes: var-uint length, the bytes, one
//                                                skipped terminator byte
//                                              7 int, 8 float, 9 complex: var-uint length, the
//                                                decimal text
//                                              10 tuple: var-uint count, the items as entries
//   module raw code recursive                var-uint (length << 3) | (has_children << 2) | kind
//                                            (kind 0: bytecode), length bytes of blob, then with
//                                            children a var-uint count and the child entries
//
// The loader trusts nothing in the file: every read checks for the end of
// the input, texts must be UTF-8, nesting is bounded, and every blob passes
// the bytecode verifier (py/bcverify.h) before any of it can run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/reader.h"
#include "py/tavprint.h"

// ---- The header ---------------------------------------------------------------------

constexpr byte TAV_TVX_MAGIC = 'V';
constexpr byte TAV_TVX_MAGIC_TAVRIN = 'T';
constexpr byte TAV_TVX_VERSION = 6;
constexpr byte TAV_TVX_SUB_VERSION = 3;
constexpr byte TAV_TVX_FLAGS = TAV_TVX_SUB_VERSION;  // what the saver writes: no native code
constexpr byte TAV_TVX_SMALL_INT_BITS = 31;

// Built-in qstrs below this number are written by number; they are the fixed
// pool shared with every tool that writes these files.
constexpr size_t TAV_TVX_STATIC_QSTRS = 217;

// Object kinds.
enum tav_tvx_obj_kind_t : byte {
    TAV_TVX_OBJ_NONE = 1,
    TAV_TVX_OBJ_FALSE = 2,
    TAV_TVX_OBJ_TRUE = 3,
    TAV_TVX_OBJ_ELLIPSIS = 4,
    TAV_TVX_OBJ_STR = 5,
    TAV_TVX_OBJ_BYTES = 6,
    TAV_TVX_OBJ_INT = 7,
    TAV_TVX_OBJ_FLOAT = 8,
    TAV_TVX_OBJ_COMPLEX = 9,
    TAV_TVX_OBJ_TUPLE = 10,
};

// Deepest nesting of tuples inside constants, and of raw codes inside the
// module's code, that a file may have (the loader recurses on both).
constexpr size_t TAV_TVX_MAX_NESTING = 32;
// Most entries a qstr table, a constant table, a tuple or a child array may have.
constexpr size_t TAV_TVX_MAX_ENTRIES = 0xffff;

// ---- Loading --------------------------------------------------------------------------

// A compiled module: the caller prepares context (its module object); the
// loader fills context->constants and rc.
struct tav_compiled_module_t {
    tav_module_context_t *context;
    tav_raw_code_t *rc;
};

// Loads a whole file from reader into cm. The reader is closed whether this
// returns or raises. A file that is not a compatible .tvx file, or that is
// damaged or truncated, raises ValueError ("incompatible .tvx file" unless
// a more specific message applies); out of memory raises MemoryError.
void tav_raw_code_load(tav_reader_t *reader, tav_compiled_module_t *cm);

// The same for the named file, opened with the file reader (OSError when it
// cannot be opened or read).
void tav_raw_code_load_file(qstr filename, tav_compiled_module_t *cm);

// ---- Saving ----------------------------------------------------------------------------

// Writes cm (a compiled module: the context's constants and the raw code
// tree) as a .tvx file to print, as bytes. The output depends only on the
// compiled code: saving the same module twice gives the same bytes. Raises
// ValueError for a constant that has no kind in the format, for code nested
// deeper than the loader accepts, and for a raw code without bytecode.
void tav_raw_code_save(const tav_compiled_module_t *cm, const tav_print_t *print);
