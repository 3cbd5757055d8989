// The compiler driver: passes over the scopes, the dispatch on parse nodes,
// the bodies of modules, functions, lambdas and classes, names and the
// helpers shared by statements and expressions.
//
// Scopes are compiled in the order they were discovered: the module first,
// then every nested scope after all scopes found before it. The scope pass of
// a parent therefore ends before any of its children is analysed, which is
// what the closing-over rule needs (a child looks its free names up in
// finished parents). The first error stops the compilation at the end of the
// pass that met it; the working memory (emitter, scopes, the parse tree) is
// released by a jump callback, so the same clean-up runs when a MemoryError or
// the native stack check leaves the compiler half-way.
#include "py/compile.h"

#include <cstddef>
#include <type_traits>

#include "py/compile_internal.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

// ---- Errors ---------------------------------------------------------------

namespace {

void record_error(compiler_t *comp, tav_obj_t exc, size_t line) {
    if (comp->compile_error == TAV_OBJ_NULL) {
        comp->compile_error = exc;
        comp->compile_error_line = line;
    }
}

// A limit the emitter met (it records them itself, see py/emitbc.h) becomes
// the compilation's error unless an earlier one is known.
void take_emit_error(compiler_t *comp) {
    tav_rom_error_text_t msg = tav_emit_bc_error(comp->emit);
    if (msg != nullptr && comp->compile_error == TAV_OBJ_NULL) {
        record_error(comp, tav_obj_new_exception_msg(tav_emit_bc_error_type(comp->emit), msg),
                     tav_emit_bc_error_line(comp->emit));
    }
}

size_t node_line(tav_parse_node_t pn) {
    return tav_parse_node_is_struct(pn) ? tav_parse_node_struct(pn)->source_line : 0;
}

}  // namespace

void compile_syntax_error(compiler_t *comp, tav_parse_node_t pn, tav_rom_error_text_t msg) {
    if (comp->compile_error != TAV_OBJ_NULL) {
        return;
    }
    take_emit_error(comp);
    size_t line = node_line(pn);
    record_error(comp, tav_obj_new_exception_msg(&tav_type_SyntaxError, msg),
                 line != 0 ? line : comp->cur_line);
}

// ---- Dispatch -------------------------------------------------------------

// The table from rule id to compile function, expanded from the grammar: a
// rule gets the function compile_<rule> declared in py/compile_internal.h, and
// a rule without one falls back to the null entry declared here.
namespace tav_compile_rule_none {
#define TAV_RULE(id, name, ...) [[maybe_unused]] constexpr std::nullptr_t compile_##name = nullptr;
#include "py/grammar.def"
#undef TAV_RULE
}  // namespace tav_compile_rule_none

namespace tav_compile_rule {
using namespace tav_compile_rule_none;  // found only where this namespace has no compile_<rule>

constexpr compile_function_t compile_function_table[TAV_PARSE_NUM_RULES] = {
#define TAV_RULE(id, name, ...) compile_##name,
#include "py/grammar.def"
#undef TAV_RULE
};

// Whether each rule has a compile function (told by the type of the name found).
constexpr bool rule_has_compile_function[TAV_PARSE_NUM_RULES] = {
#define TAV_RULE(id, name, ...) !std::is_same_v<decltype(compile_##name), const std::nullptr_t>,
#include "py/grammar.def"
#undef TAV_RULE
};

// Exactly the rules up to const_object have compile functions.
consteval bool compile_function_table_is_complete() {
    for (size_t i = 0; i < TAV_PARSE_NUM_RULES; ++i) {
        if (rule_has_compile_function[i] != (i < TAV_PARSE_NUM_COMPILED_RULES)) {
            return false;
        }
    }
    return true;
}
static_assert(compile_function_table_is_complete());

}  // namespace tav_compile_rule

void compile_node(compiler_t *comp, tav_parse_node_t pn) {
    // Nesting in the source is nesting here: deep enough input must end in
    // RuntimeError, not in a stack overflow.
    tav_cstack_check();
    emit_t *emit = comp->emit;
    if (tav_parse_node_is_null(pn)) {
        return;
    }
    if (tav_parse_node_is_small_int(pn)) {
        tav_emit_bc_load_const_small_int(emit, tav_parse_node_leaf_small_int(pn));
        return;
    }
    if (tav_parse_node_is_leaf(pn)) {
        uintptr_t arg = tav_parse_node_leaf_arg(pn);
        switch (tav_parse_node_leaf_kind(pn)) {
            case TAV_PARSE_NODE_ID:
                compile_load_id(comp, arg);
                return;
            case TAV_PARSE_NODE_STRING:
                tav_emit_bc_load_const_str(emit, arg);
                return;
            default:
                break;
        }
        if (arg == TAV_TOKEN_NEWLINE) {
            return;
        }
        if (arg == TAV_TOKEN_ELLIPSIS || arg == TAV_TOKEN_KW_FALSE || arg == TAV_TOKEN_KW_NONE ||
            arg == TAV_TOKEN_KW_TRUE) {
            tav_emit_bc_load_const_tok(emit, (unsigned int)arg);
        } else {
            compile_syntax_error(comp, pn, TAV_ERROR_TEXT("invalid syntax"));
        }
        return;
    }

    tav_parse_node_struct_t *pns = tav_parse_node_struct(pn);
    tav_emit_bc_set_source_line(emit, pns->source_line);
    size_t outer_line = comp->cur_line;
    if (pns->source_line != 0) {
        comp->cur_line = pns->source_line;
    }
    size_t rule = tav_parse_node_struct_kind(pns);
    compile_function_t f =
        rule < TAV_PARSE_NUM_RULES ? tav_compile_rule::compile_function_table[rule] : nullptr;
    if (f != nullptr) {
        f(comp, pns);
    } else {
        // Not a node any compile function hands on: the tree is not one the
        // parser makes.
        compile_syntax_error(comp, pn, TAV_ERROR_TEXT("invalid syntax"));
    }
    comp->cur_line = outer_line;
}

void compile_generic_all_nodes(compiler_t *comp, tav_parse_node_struct_t *pns) {
    size_t n = tav_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        compile_node(comp, pns->nodes[i]);
    }
}

void compile_generic_tuple(compiler_t *comp, tav_parse_node_struct_t *pns) {
    size_t n = tav_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
    }
    tav_emit_bc_build(comp->emit, n, TAV_EMIT_BUILD_TUPLE);
}

size_t comp_next_label(compiler_t *comp) {
    if (comp->next_label >= COMPILE_MAX_LABELS) {
        // Only the scope pass can get here (later passes make the same
        // labels), and the compilation stops after it.
        compile_syntax_error(comp, TAV_PARSE_NODE_NULL, TAV_ERROR_TEXT("function too big"));
        return 0;
    }
    return comp->next_label++;
}

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, tav_parse_node_t pn,
                            uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope_t **tail = &comp->scope_head;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = scope;
    return scope;
}

// ---- Names ----------------------------------------------------------------

namespace {

// A class body's own uses of __class__ go by name: its __class__ record stands
// for the cell handed to methods and has no slot of its own unless it is one.
bool is_class_own_class_name(const compiler_t *comp, qstr q) {
    return comp->scope_cur->kind == SCOPE_CLASS && q == TAV_QSTR___class__;
}

}  // namespace

void compile_load_id(compiler_t *comp, qstr q) {
    if (is_class_own_class_name(comp, q)) {
        tav_emit_bc_load_global(comp->emit, q, TAV_EMIT_IDOP_GLOBAL_NAME);
    } else if (comp->pass == TAV_PASS_SCOPE) {
        scope_find_or_add_id(comp->scope_cur, q, ID_INFO_KIND_GLOBAL_IMPLICIT);
    } else {
        tav_emit_common_id_op(comp->emit, &tav_emit_bc_load_id_ops, comp->scope_cur, q);
    }
}

void compile_store_id(compiler_t *comp, qstr q) {
    if (is_class_own_class_name(comp, q)) {
        tav_emit_bc_store_global(comp->emit, q, TAV_EMIT_IDOP_GLOBAL_NAME);
    } else if (comp->pass == TAV_PASS_SCOPE) {
        tav_emit_common_get_id_for_modification(comp->scope_cur, q);
    } else {
        tav_emit_common_id_op(comp->emit, &tav_emit_bc_store_id_ops, comp->scope_cur, q);
    }
}

void compile_delete_id(compiler_t *comp, qstr q) {
    if (is_class_own_class_name(comp, q)) {
        tav_emit_bc_delete_global(comp->emit, q, TAV_EMIT_IDOP_GLOBAL_NAME);
    } else if (comp->pass == TAV_PASS_SCOPE) {
        tav_emit_common_get_id_for_modification(comp->scope_cur, q);
    } else {
        tav_emit_common_id_op(comp->emit, &tav_emit_bc_delete_id_ops, comp->scope_cur, q);
    }
}

// A name used before its declaration in the same scope is already decided,
// hence "redefined".
void compile_declare_global(compiler_t *comp, tav_parse_node_t pn, qstr q) {
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, q, ID_INFO_KIND_UNDECIDED);
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, TAV_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *id_module = scope_find_global(comp->scope_cur, q);
    if (id_module != nullptr) {
        id_module->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

void compile_declare_nonlocal(compiler_t *comp, tav_parse_node_t pn, qstr q) {
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, q, ID_INFO_KIND_UNDECIDED);
    if (id->kind == ID_INFO_KIND_UNDECIDED) {
        id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id);
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, TAV_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, TAV_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

// ---- Shared pieces ----------------------------------------------------------

void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    emit_t *emit = comp->emit;
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= TAV_SCOPE_FLAG_DEFKWARGS;
    }

    // The cells, in the order of this scope's records: the order in which the
    // new scope numbers its free slots (py/scope.cpp).
    size_t n_closed = 0;
    scope_t *cur = comp->scope_cur;
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; ++i) {
            const id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < this_scope->id_info_len; ++j) {
                const id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                    // The slot holds the cell itself: a fast load passes it on.
                    tav_emit_bc_load_local(emit, id->qst, id->local_num, TAV_EMIT_IDOP_LOCAL_FAST);
                    ++n_closed;
                }
            }
        }
    }
    if (n_closed > 0) {
        tav_emit_bc_make_closure(emit, this_scope, n_closed, n_pos_defaults, n_kw_defaults);
    } else {
        tav_emit_bc_make_function(emit, this_scope, n_pos_defaults, n_kw_defaults);
    }
}

void compile_increase_except_level(compiler_t *comp, size_t label, uint8_t kind) {
    tav_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_decrease_except_level(compiler_t *comp) {
    tav_assert(comp->cur_except_level > 0);
    tav_emit_bc_end_finally(comp->emit);
    comp->cur_except_level -= 1;
}

// ---- Scope bodies -----------------------------------------------------------

namespace {

void compile_scope_module(compiler_t *comp, scope_t *scope) {
    emit_t *emit = comp->emit;
    tav_parse_node_t pn = scope->pn;
    if (tav_parse_node_is_struct_kind(pn, RULE_eval_input)) {
        // An expression for eval: its value is the result.
        compile_node(comp, tav_parse_node_struct(pn)->nodes[0]);
    } else {
        compile_node(comp, pn);
        tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    }
    tav_emit_bc_return_value(emit);
}

// funcdef: NAME, parameters, return annotation, suite, scope. Annotations are
// never compiled.
void compile_scope_function(compiler_t *comp, scope_t *scope) {
    tav_parse_node_struct_t *pns = tav_parse_node_struct(scope->pn);
    if (comp->pass == TAV_PASS_SCOPE) {
        compile_scope_func_lambda_params(comp, pns->nodes[1], RULE_typedargslist);
    }
    compile_node(comp, pns->nodes[3]);
    tav_emit_bc_load_const_tok(comp->emit, TAV_TOKEN_KW_NONE);
    tav_emit_bc_return_value(comp->emit);
}

// lambdef: parameters, body, scope. A lambda that yields is a generator whose
// result is None.
void compile_scope_lambda(compiler_t *comp, scope_t *scope) {
    emit_t *emit = comp->emit;
    tav_parse_node_struct_t *pns = tav_parse_node_struct(scope->pn);
    tav_emit_bc_set_source_line(emit, pns->source_line);
    if (comp->pass == TAV_PASS_SCOPE) {
        compile_scope_func_lambda_params(comp, pns->nodes[0], RULE_varargslist);
    }
    compile_node(comp, pns->nodes[1]);
    if (scope->scope_flags & TAV_SCOPE_FLAG_GENERATOR) {
        tav_emit_bc_pop_top(emit);
        tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    }
    tav_emit_bc_return_value(emit);
}

// classdef: NAME, arguments, suite, scope. The body returns the __class__ cell
// (or None when no method needed it) for __build_class__ to fill.
void compile_scope_class(compiler_t *comp, scope_t *scope) {
    emit_t *emit = comp->emit;
    tav_parse_node_struct_t *pns = tav_parse_node_struct(scope->pn);
    if (comp->pass == TAV_PASS_SCOPE) {
        scope_find_or_add_id(scope, TAV_QSTR___class__, ID_INFO_KIND_LOCAL);
    }
    compile_load_id(comp, TAV_QSTR___name__);
    compile_store_id(comp, TAV_QSTR___module__);
    tav_emit_bc_load_const_str(emit, scope->simple_name);
    compile_store_id(comp, TAV_QSTR___qualname__);
    compile_node(comp, pns->nodes[2]);

    const id_info_t *id = scope_find(scope, TAV_QSTR___class__);
    if (id == nullptr || id->kind == ID_INFO_KIND_LOCAL) {
        tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    } else {
        tav_emit_bc_load_local(emit, TAV_QSTR___class__, id->local_num, TAV_EMIT_IDOP_LOCAL_FAST);
    }
    tav_emit_bc_return_value(emit);
}

// One pass over scope; true when the emitter reports the pass complete.
bool compile_scope(compiler_t *comp, scope_t *scope, tav_pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->cur_line = node_line(scope->pn);
    comp->break_label = COMPILE_NO_LABEL;
    comp->continue_label = COMPILE_NO_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    tav_emit_bc_start_pass(comp->emit, pass, scope);

    switch (scope->kind) {
        case SCOPE_MODULE:
            compile_scope_module(comp, scope);
            break;
        case SCOPE_FUNCTION:
            compile_scope_function(comp, scope);
            break;
        case SCOPE_LAMBDA:
            compile_scope_lambda(comp, scope);
            break;
        case SCOPE_CLASS:
            compile_scope_class(comp, scope);
            break;
        default:
            compile_scope_comprehension_body(comp, scope);
            break;
    }

    if (!compile_failed(comp) && tav_emit_bc_error(comp->emit) == nullptr) {
        tav_assert(comp->cur_except_level == 0);
        tav_assert(pass == TAV_PASS_SCOPE || comp->emit->stack_size == 0);
    }
    bool complete = tav_emit_bc_end_pass(comp->emit);
    take_emit_error(comp);
    return complete;
}

// The working memory of a compilation, released however it ends.
struct compile_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback receives its address
    compiler_t *comp;
    tav_parse_tree_t *parse_tree;
};

void compile_release(void *ctx) {
    compile_guard_t *guard = (compile_guard_t *)ctx;
    compiler_t *comp = guard->comp;
    if (comp->emit != nullptr) {
        emit_bc_free(comp->emit);
        comp->emit = nullptr;
    }
    tav_parse_tree_clear(guard->parse_tree);
    scope_t *scope = comp->scope_head;
    while (scope != nullptr) {
        scope_t *next = scope->next;
        scope_free(scope);
        scope = next;
    }
    comp->scope_head = nullptr;
    comp->scope_cur = nullptr;
    tav_map_deinit(&comp->emit_common.qstr_map);
}

// The scope pass of every scope, closing over after each, then slot numbers.
// Returns the largest label count of any scope.
size_t analyse_scopes(compiler_t *comp) {
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && !compile_failed(comp); s = s->next) {
        compile_scope(comp, s, TAV_PASS_SCOPE);
        // Closing over adds records to the enclosing scopes only, so this
        // scope's array stays where it is.
        for (size_t i = 0; i < s->id_info_len; ++i) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    for (scope_t *s = comp->scope_head; s != nullptr && !compile_failed(comp); s = s->next) {
        if (s->id_info_full || !scope_assign_slots(s)) {
            comp->scope_cur = s;
            compile_syntax_error(comp, s->pn, TAV_ERROR_TEXT("function too big"));
        }
    }
    return max_num_labels;
}

void emit_scopes(compiler_t *comp) {
    for (scope_t *s = comp->scope_head; s != nullptr && !compile_failed(comp); s = s->next) {
        compile_scope(comp, s, TAV_PASS_STACK_SIZE);
        if (compile_failed(comp)) {
            break;
        }
        compile_scope(comp, s, TAV_PASS_CODE_SIZE);
        while (!compile_failed(comp) && !compile_scope(comp, s, TAV_PASS_EMIT)) {
        }
    }
}

}  // namespace

// ---- Entry points -------------------------------------------------------------

tav_raw_code_t *tav_compile_to_raw_code(tav_parse_tree_t *parse_tree, qstr source_file,
                                        bool is_repl, tav_module_context_t *context) {
    compiler_t comp = {};
    compile_guard_t guard;
    guard.comp = &comp;
    guard.parse_tree = parse_tree;
    comp.is_repl = is_repl;
    comp.source_file = source_file;
    comp.break_label = COMPILE_NO_LABEL;
    comp.continue_label = COMPILE_NO_LABEL;
    tav_emit_common_init(&comp.emit_common, source_file);
    nlr_push_jump_callback(&guard.node, compile_release);

    comp.emit = emit_bc_new(&comp.emit_common);
    scope_t *module_scope =
        scope_new_and_link(&comp, SCOPE_MODULE, parse_tree->root, TAV_EMIT_OPT_BYTECODE);
    size_t max_num_labels = analyse_scopes(&comp);
    if (!compile_failed(&comp)) {
        emit_bc_set_max_num_labels(comp.emit, max_num_labels);
        emit_scopes(&comp);
    }

    if (compile_failed(&comp)) {
        tav_obj_t exc = comp.compile_error;
        scope_t *scope = comp.scope_cur != nullptr ? comp.scope_cur : module_scope;
        size_t line = comp.compile_error_line;
        if (line == 0) {
            line = node_line(scope->pn);
        }
        tav_obj_exception_add_traceback(exc, source_file, line != 0 ? line : 1, scope->simple_name);
        nlr_pop_jump_callback(true);
        nlr_raise(exc);
    }

    tav_emit_common_build_constants(&comp.emit_common, &context->constants);
    tav_raw_code_t *rc = module_scope->raw_code;
    nlr_pop_jump_callback(true);
    return rc;
}

tav_obj_t tav_compile(tav_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    tav_module_context_t *context = m_new0(tav_module_context_t, 1);
    context->module.base.type = &tav_type_module;
    context->module.globals = TAV_STATE_THREAD(dict_globals);
    tav_raw_code_t *rc = tav_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    return tav_make_function_from_proto_fun(rc, context, nullptr);
}
