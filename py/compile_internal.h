// What the parts of the compiler share: the compiler state, the helpers the
// statement and expression code call, and the compile function of every rule
// that the parse-node dispatch reaches.
//
// Every pass walks the same tree with the same functions. Only the emitter's
// mode and name resolution differ: in the scope pass compile_load_id and its
// kin record identifiers (py/scope.h); afterwards they emit by identifier
// kind. Compiling an expression node leaves exactly one value on the stack.
// Errors are recorded, never raised mid-pass: the first one is kept and the
// walk goes on, emitting what it can, until the pass ends.
#pragma once

#include <cstdint>

#include "py/emitbc.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/scope.h"
#include "supervisor/shared/messages.h"

// break_label / continue_label outside any loop.
constexpr uint16_t COMPILE_NO_LABEL = 0xffff;
// Labels of one scope are numbered below this (bit 15 marks break-from-for
// targets, and 0x7fff | 0x8000 would read as COMPILE_NO_LABEL).
constexpr size_t COMPILE_MAX_LABELS = 0x7fff;

struct compiler_t {
    bool is_repl;  // a statement typed at the prompt
    tav_pass_kind_t pass;
    bool have_star;           // a `*` seen in the parameter list being processed
    tav_obj_t compile_error;  // the first error (an exception object), or null
    size_t compile_error_line;
    size_t cur_line;              // line of the innermost struct node being compiled
    size_t next_label;            // labels restart at 0 for every scope and pass
    uint16_t num_dict_params;     // keyword-only defaults of the parameter list at hand
    uint16_t num_default_params;  // positional defaults of it
    uint16_t break_label;  // COMPILE_NO_LABEL outside loops; may carry TAV_EMIT_BREAK_FROM_FOR
    uint16_t continue_label;
    uint16_t cur_except_level;             // handler blocks open here
    uint16_t break_continue_except_level;  // cur_except_level at the innermost loop
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    tav_emit_common_t emit_common;
    qstr source_file;
};

enum assign_kind_t : uint8_t {
    ASSIGN_STORE = 0,
    ASSIGN_AUG_LOAD = 1,   // first half of `x op= y`: load x, keeping what the store needs
    ASSIGN_AUG_STORE = 2,  // second half: store the result
};

// ---- Errors ---------------------------------------------------------------

// Records a SyntaxError with message msg at the line of pn (of the struct
// being compiled when pn is a leaf), unless an error is already recorded.
void compile_syntax_error(compiler_t *comp, tav_parse_node_t pn, tav_rom_error_text_t msg);
inline bool compile_failed(const compiler_t *comp) { return comp->compile_error != TAV_OBJ_NULL; }

// ---- Walking the tree -----------------------------------------------------

// Compiles any parse node (statement or expression) by its kind and rule.
void compile_node(compiler_t *comp, tav_parse_node_t pn);
void compile_generic_all_nodes(compiler_t *comp, tav_parse_node_struct_t *pns);
// Each child, then a tuple of them.
void compile_generic_tuple(compiler_t *comp, tav_parse_node_struct_t *pns);

size_t comp_next_label(compiler_t *comp);
// A new scope whose parent is the scope being compiled, appended to the list.
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, tav_parse_node_t pn,
                            uint16_t emit_options);

// ---- Names ----------------------------------------------------------------

void compile_load_id(compiler_t *comp, qstr q);
void compile_store_id(compiler_t *comp, qstr q);
void compile_delete_id(compiler_t *comp, qstr q);
// `global q` / `nonlocal q` in the scope being compiled (scope pass); pn gives
// the line of an error.
void compile_declare_global(compiler_t *comp, tav_parse_node_t pn, qstr q);
void compile_declare_nonlocal(compiler_t *comp, tav_parse_node_t pn, qstr q);

// ---- Shared pieces ----------------------------------------------------------

// Stores (or for AUG_LOAD loads) the value on the stack into the target pn.
void c_assign(compiler_t *comp, tav_parse_node_t pn, assign_kind_t kind);
// Jumps to label when the truth of pn equals jump_if; falls through otherwise.
void c_if_cond(compiler_t *comp, tav_parse_node_t pn, bool jump_if, size_t label);
// Makes the function object for this_scope from the scope being compiled:
// loads the cells it closes over and emits MAKE_FUNCTION or MAKE_CLOSURE, with
// the defaults (already on the stack) when there are any.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                              size_t n_kw_defaults);
// SETUP_* label (kind TAV_EMIT_SETUP_BLOCK_*) and one more handler level.
void compile_increase_except_level(compiler_t *comp, size_t label, uint8_t kind);
// END_FINALLY and one handler level less.
void compile_decrease_except_level(compiler_t *comp);

// The base atom followed by its first n_trailers trailers (`.name(...)` as a
// method call, `super()` and `OrderedDict({...})` recognised on the way).
void compile_atom_with_trailers(compiler_t *comp, tav_parse_node_t pn_atom, size_t n_trailers,
                                tav_parse_node_t *trailers);
// The arguments of a call and the call itself; n_positional_extra arguments
// are already on the stack (the body function and name of a class).
void compile_trailer_paren_helper(compiler_t *comp, tav_parse_node_t pn_arglist,
                                  bool is_method_call, size_t n_positional_extra);
// `name := value` leaving the value on the stack.
void compile_namedexpr_helper(compiler_t *comp, tav_parse_node_t pn_name, tav_parse_node_t pn_expr);
// Calls an awaitable's method q without arguments and awaits the result.
void compile_await_object_method(compiler_t *comp, qstr q);
// The function for a comprehension of pns (element, comp_for) called with its
// outermost iterable.
void compile_comprehension(compiler_t *comp, tav_parse_node_struct_t *pns, scope_kind_t kind);
// The body of a comprehension scope.
void compile_scope_comprehension_body(compiler_t *comp, scope_t *scope);
// Defaults of the parameter list pn_params (a list of rule list_rule) and the
// function object of scope.
void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, tav_parse_node_t pn_params,
                             size_t list_rule);
// Records the parameters of the scope being compiled (scope pass).
void compile_scope_func_lambda_params(compiler_t *comp, tav_parse_node_t pn_params,
                                      size_t list_rule);

// ---- The compile function of each rule the dispatch reaches ---------------
// Named compile_<rule>; the dispatch table (py/compile.cpp) is an expansion of
// py/grammar.def, so a rule below const_object without a function here fails
// to build.

typedef void (*compile_function_t)(compiler_t *comp, tav_parse_node_struct_t *pns);

namespace tav_compile_rule {

// Statements (py/compile_stmt.cpp).
void compile_decorated(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_funcdef(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_expr_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_del_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_break_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_continue_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_return_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_yield_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_raise_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_import_name(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_import_from(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_global_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_nonlocal_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_assert_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_async_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_if_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_while_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_for_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_try_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_with_stmt(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_classdef(compiler_t *comp, tav_parse_node_struct_t *pns);

// Expressions (py/compile_expr.cpp).
void compile_namedexpr_test(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_test_if_expr(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_lambdef(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_or_test(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_and_test(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_not_test_2(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_comparison(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_star_expr(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_expr(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_xor_expr(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_and_expr(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_shift_expr(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_arith_expr(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_term(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_factor_2(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_power(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_atom_expr_await(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_atom_expr_normal(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_atom_paren(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_atom_bracket(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_atom_brace(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_trailer_paren(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_trailer_bracket(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_trailer_period(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_subscript_2(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_subscript_3(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_dictorsetmaker_item(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_yield_expr(compiler_t *comp, tav_parse_node_struct_t *pns);
void compile_const_object(compiler_t *comp, tav_parse_node_struct_t *pns);

// Rules whose nodes only need their children compiled, or a tuple of them.
constexpr compile_function_t compile_file_input = compile_generic_all_nodes;
constexpr compile_function_t compile_file_input_2 = compile_generic_all_nodes;
constexpr compile_function_t compile_simple_stmt_2 = compile_generic_all_nodes;
constexpr compile_function_t compile_pass_stmt = compile_generic_all_nodes;
constexpr compile_function_t compile_suite_block_stmts = compile_generic_all_nodes;
constexpr compile_function_t compile_testlist_star_expr = compile_generic_tuple;
constexpr compile_function_t compile_subscriptlist = compile_generic_tuple;
constexpr compile_function_t compile_testlist = compile_generic_tuple;
constexpr compile_function_t compile_lambdef_nocond = compile_lambdef;

}  // namespace tav_compile_rule
