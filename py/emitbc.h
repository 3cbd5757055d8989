// The bytecode emitter: turns the compiler's operations into function-data
// blobs (py/bc.h), one scope at a time, in four passes over each scope.
//
//   TAV_PASS_SCOPE       the compiler finds identifiers; the emitter does nothing
//                        but note generators
//   TAV_PASS_STACK_SIZE  stack depths are tracked and the scope's maximum
//                        raised; labels are placed with every jump long
//   TAV_PASS_CODE_SIZE   jumps take the short form where the offsets of the
//                        previous pass allow it; the sizes found decide the
//                        one block allocated for the blob
//   TAV_PASS_EMIT        everything is written into the block; repeated until
//                        tav_emit_bc_end_pass says the pass is complete
//
// An emit pass is complete when no label moved and no size changed since the
// previous pass; only then are the jump offsets, which were computed from the
// previous pass's label positions, exact. Jumps normally only shrink from pass
// to pass. Should a label ever move forward (a jump that had to grow), the next
// passes use the long form for every jump, which always converges.
//
// Every write is checked against the block: a write that would not fit (the
// code grew) is dropped, the pass is reported incomplete and the block is
// replaced by a bigger one before the next pass.
//
// Limits. Some counts that source code can make arbitrarily large do not fit
// their encoding: a frame of more than 65535 slots, a captured variable in a
// slot above 255, more than 127 handler blocks between a break or continue and
// its loop, more than 255 closed-over variables, more than 255 positional
// arguments in one call, more than 255 targets before the starred one in an
// unpacking assignment, a qstr number above 65535. The emitter never raises for
// these in the middle of a pass: it records the first such fault, keeps the
// output well-formed, and tav_emit_bc_end_pass returns true so that no further
// emit pass is attempted. After each pass the compiler asks
// tav_emit_bc_error(); a non-null message is to be raised as an exception of
// type tav_emit_bc_error_type() (SyntaxError for the limits above,
// RuntimeError for "bytecode overflow": a jump longer than its long form) at
// the line tav_emit_bc_error_line().
//
// The stack depth must be back to 0 at the end of a pass; the emitter leaves
// checking that to the compiler (emit->stack_size), since after a recorded
// compile error an unbalanced stack is expected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/scope.h"
#include "supervisor/shared/messages.h"

enum tav_pass_kind_t : uint8_t {
    TAV_PASS_SCOPE = 1,
    TAV_PASS_STACK_SIZE = 2,
    TAV_PASS_CODE_SIZE = 3,
    TAV_PASS_EMIT = 4,
};

// Tables shared by all scopes of one compilation.
struct tav_emit_common_t {
    tav_pass_kind_t pass;
    bool qstr_too_big;      // a qstr number does not fit a 16-bit table entry
    uint16_t ct_cur_child;  // children emitted so far in the scope
    tav_raw_code_t **children;  // the scope's child array (from the code-size pass on)
    tav_map_t qstr_map;     // interned-string word -> table index (small integer)
    tav_obj_list_t const_obj_list;
};

struct emit_t {
    tav_pass_kind_t pass;
    bool suppress;             // after an unconditional transfer, until the next label
    bool overflow;             // a jump did not fit its operand in this pass
    bool force_long_jumps;     // every jump long, after a label moved forward
    bool labels_changed;       // a label is not where the previous pass put it
    bool label_moved_forward;  // ... and one of them moved forward
    bool write_failed;         // a write did not fit the block (the code grew)
    int stack_size;            // current value-stack depth
    tav_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;      // bytecode offset of every label
    size_t code_info_start;     // where the code info begins (after the size field)
    size_t code_info_offset;    // write position in prelude + code info + cell info
    size_t code_info_size;      // its size in the previous pass
    size_t bytecode_offset;     // write position in the bytecode
    size_t bytecode_size;       // its size in the previous pass
    byte *code_base;            // the blob being filled
    size_t code_capacity;       // bytes allocated at code_base
    size_t n_info;              // code-info and cell-info sizes of the previous
    size_t n_cell;              // pass, for the prelude-size field
    size_t max_stack_size;
    uint16_t n_children;        // size of the child array
    uint16_t emit_passes;       // emit passes made for the scope
    tav_rom_error_text_t error;  // first limit exceeded, or nullptr
    const tav_obj_type_t *error_type;
    size_t error_line;
};

// ---- Kinds of the operations ----------------------------------------------

enum : uint8_t {
    TAV_EMIT_IDOP_LOCAL_FAST = 0,  // a plain local slot
    TAV_EMIT_IDOP_LOCAL_DEREF = 1, // a slot holding a cell
};
enum : uint8_t {
    TAV_EMIT_IDOP_GLOBAL_NAME = 0,    // by name (module and class bodies)
    TAV_EMIT_IDOP_GLOBAL_GLOBAL = 1,  // in the module's globals
};
enum : uint8_t {
    TAV_EMIT_ATTR_LOAD = 0,
    TAV_EMIT_ATTR_STORE = 1,
    TAV_EMIT_ATTR_DELETE = 2,
};
enum : uint8_t {
    TAV_EMIT_SUBSCR_LOAD = 0,
    TAV_EMIT_SUBSCR_STORE = 1,
    TAV_EMIT_SUBSCR_DELETE = 2,
};
enum : uint8_t {
    TAV_EMIT_SETUP_BLOCK_WITH = 0,
    TAV_EMIT_SETUP_BLOCK_EXCEPT = 1,
    TAV_EMIT_SETUP_BLOCK_FINALLY = 2,
};
enum : uint8_t {
    TAV_EMIT_BUILD_TUPLE = 0,
    TAV_EMIT_BUILD_LIST = 1,
    TAV_EMIT_BUILD_MAP = 2,
    TAV_EMIT_BUILD_SET = 3,
    TAV_EMIT_BUILD_SLICE = 4,
};
enum : uint8_t {
    TAV_EMIT_YIELD_VALUE = 0,
    TAV_EMIT_YIELD_FROM = 1,
};
enum : uint8_t {
    TAV_EMIT_IMPORT_NAME = 0,
    TAV_EMIT_IMPORT_FROM = 1,
    TAV_EMIT_IMPORT_STAR = 2,
};

// A label number (below 0x8000) may carry this mark: the break target of a
// for loop, whose iterator (4 stack slots) goes when breaking out.
constexpr uint16_t TAV_EMIT_BREAK_FROM_FOR = 0x8000;

// ---- Shared tables ---------------------------------------------------------

// Sets up the tables; the source file name gets qstr index 0.
void tav_emit_common_init(tav_emit_common_t *emit_common, qstr source_file);
// Table index of q (the next free index at its first use).
size_t tav_emit_common_use_qstr(tav_emit_common_t *emit_common, qstr q);
// Constant-table index of o; a strictly equal constant already there is shared.
size_t tav_emit_common_use_const_obj(tav_emit_common_t *emit_common, tav_obj_t o);
// Fills constants with the module's two tables, in one allocation: the qstr
// table (16-bit entries, whole words) followed by the object table.
void tav_emit_common_build_constants(tav_emit_common_t *emit_common, tav_module_constants_t *constants);

// The identifier q of scope about to be assigned (scope pass): a new or
// implicit global becomes an assigned global in a module or class body and a
// local in a function-like scope.
id_info_t *tav_emit_common_get_id_for_modification(scope_t *scope, qstr q);

// Loads, stores or deletes of an identifier, chosen by its kind.
struct tav_emit_id_ops_t {
    void (*local)(emit_t *emit, qstr q, size_t local_num, uint8_t kind);
    void (*global)(emit_t *emit, qstr q, uint8_t kind);
};
extern const tav_emit_id_ops_t tav_emit_bc_load_id_ops;
extern const tav_emit_id_ops_t tav_emit_bc_store_id_ops;
extern const tav_emit_id_ops_t tav_emit_bc_delete_id_ops;
void tav_emit_common_id_op(emit_t *emit, const tav_emit_id_ops_t *ops, scope_t *scope, qstr q);

// ---- Lifecycle ------------------------------------------------------------

emit_t *emit_bc_new(tav_emit_common_t *emit_common);
// Allocates the label table for the largest label count of any scope.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void tav_emit_bc_start_pass(emit_t *emit, tav_pass_kind_t pass, scope_t *scope);
// True when the pass is done: always for the first three passes; for an emit
// pass when it is complete (the blob is then the scope's raw code's) or when an
// error has been recorded.
bool tav_emit_bc_end_pass(emit_t *emit);

// The first limit fault recorded (see the top of this file), or nullptr.
tav_rom_error_text_t tav_emit_bc_error(const emit_t *emit);
const tav_obj_type_t *tav_emit_bc_error_type(const emit_t *emit);
size_t tav_emit_bc_error_line(const emit_t *emit);

// ---- Operations ------------------------------------------------------------

void tav_emit_bc_set_source_line(emit_t *emit, size_t line);
void tav_emit_bc_adjust_stack_size(emit_t *emit, int delta);

void tav_emit_bc_load_const_tok(emit_t *emit, unsigned int tok);  // False, None, True, Ellipsis
void tav_emit_bc_load_const_small_int(emit_t *emit, tav_int_t value);
void tav_emit_bc_load_const_str(emit_t *emit, qstr q);
void tav_emit_bc_load_const_obj(emit_t *emit, tav_obj_t obj);
void tav_emit_bc_load_null(emit_t *emit);

void tav_emit_bc_load_local(emit_t *emit, qstr q, size_t local_num, uint8_t kind);
void tav_emit_bc_store_local(emit_t *emit, qstr q, size_t local_num, uint8_t kind);
void tav_emit_bc_delete_local(emit_t *emit, qstr q, size_t local_num, uint8_t kind);
void tav_emit_bc_load_global(emit_t *emit, qstr q, uint8_t kind);
void tav_emit_bc_store_global(emit_t *emit, qstr q, uint8_t kind);
void tav_emit_bc_delete_global(emit_t *emit, qstr q, uint8_t kind);

void tav_emit_bc_load_method(emit_t *emit, qstr q, bool is_super);
void tav_emit_bc_load_build_class(emit_t *emit);
void tav_emit_bc_attr(emit_t *emit, qstr q, uint8_t kind);
void tav_emit_bc_subscr(emit_t *emit, uint8_t kind);

void tav_emit_bc_dup_top(emit_t *emit);
void tav_emit_bc_dup_top_two(emit_t *emit);
void tav_emit_bc_pop_top(emit_t *emit);
void tav_emit_bc_rot_two(emit_t *emit);
void tav_emit_bc_rot_three(emit_t *emit);

void tav_emit_bc_label_assign(emit_t *emit, size_t label);
void tav_emit_bc_jump(emit_t *emit, size_t label);
void tav_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void tav_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// depth: handler blocks between the jump and the loop. The label may carry
// TAV_EMIT_BREAK_FROM_FOR.
void tav_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t depth);
void tav_emit_bc_setup_block(emit_t *emit, size_t label, uint8_t kind);
void tav_emit_bc_with_cleanup(emit_t *emit, size_t label);
void tav_emit_bc_end_finally(emit_t *emit);
void tav_emit_bc_get_iter(emit_t *emit, bool use_stack);
void tav_emit_bc_for_iter(emit_t *emit, size_t label);
void tav_emit_bc_for_iter_end(emit_t *emit);
void tav_emit_bc_pop_except_jump(emit_t *emit, size_t label);

void tav_emit_bc_unary_op(emit_t *emit, tav_unary_op_t op);
void tav_emit_bc_binary_op(emit_t *emit, tav_binary_op_t op);

void tav_emit_bc_build(emit_t *emit, size_t n_args, uint8_t kind);
void tav_emit_bc_store_map(emit_t *emit);
void tav_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void tav_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void tav_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);

void tav_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void tav_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                              size_t n_kw_defaults);
// star_flags non-zero: the _VAR_KW form, with the star-arguments word on top.
void tav_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned int star_flags);
void tav_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned int star_flags);
void tav_emit_bc_return_value(emit_t *emit);
void tav_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void tav_emit_bc_yield(emit_t *emit, uint8_t kind);
void tav_emit_bc_import(emit_t *emit, qstr q, uint8_t kind);

void tav_emit_bc_start_except_handler(emit_t *emit);
void tav_emit_bc_end_except_handler(emit_t *emit);
void tav_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_no_exc, size_t label_finally,
                                          size_t label_unwind);
