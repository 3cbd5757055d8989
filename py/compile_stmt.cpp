// The compiler's statements: assignment and deletion, imports, declarations,
// control flow (if, while, for, try, with and their async forms), function and
// class definitions with their defaults and decorators, and the simple
// statements.
//
// Each compile function takes the struct of its rule; the comment above it
// gives the children it reads (py/grammar.def has the rules, py/parse.h the
// simplifications that decide which nodes exist).
#include "py/compile_internal.h"
#include "py/runtime.h"
#include "py/tavstate.h"
#include "py/vstr.h"

namespace {

// Stack slots taken by an unwinding return or jump that passes through a
// finally block (the pending value and its kind, and their bookkeeping).
constexpr int FINALLY_UNWIND_RESERVE = 3;
// A finally body entered by such an unwinding has its data and kind below it
// where a body entered normally has one status word.
constexpr int FINALLY_PENDING_EXTRA = 1;

// The in-place operators follow the order of the augmented-assignment tokens.
constexpr size_t AUGASSIGN_TOKEN_TO_BINARY_OP =
    (size_t)TAV_TOKEN_DEL_PIPE_EQUAL - (size_t)TAV_BINARY_OP_INPLACE_OR;
// compile_expr_stmt turns an operator token into its opcode argument by subtracting
// AUGASSIGN_TOKEN_TO_BINARY_OP, which is derived from `|=` alone. The two enums must therefore
// list the in-place operators in the same order. These asserts pin `**=` and `+=` to that offset,
// so moving one of them in a single enum fails to build.
static_assert(TAV_TOKEN_DEL_DBL_STAR_EQUAL - AUGASSIGN_TOKEN_TO_BINARY_OP ==
              TAV_BINARY_OP_INPLACE_POWER);
static_assert(TAV_TOKEN_DEL_PLUS_EQUAL - AUGASSIGN_TOKEN_TO_BINARY_OP == TAV_BINARY_OP_INPLACE_ADD);

// Callers settle that pn is a struct first, through is_struct, a null test or the shape that the
// grammar gives the rule.
inline tav_parse_node_struct_t *pns_of(tav_parse_node_t pn) { return tav_parse_node_struct(pn); }

// Callers also pass leaves and null nodes here and count on false for them, so a true result is
// enough to go on to pns_of.
inline bool is_struct(tav_parse_node_t pn, size_t rule) {
    return tav_parse_node_is_struct_kind(pn, rule);
}

// Meaningful for identifier leaves, whose argument is the qstr itself. Operator tokens read the
// same argument without this cast.
inline qstr leaf_qstr(tav_parse_node_t pn) { return (qstr)tav_parse_node_leaf_arg(pn); }

// ---- Loops ------------------------------------------------------------------

// The break/continue targets of the loop around, restored when a loop ends.
struct loop_labels_t {
    // Copied with the TAV_EMIT_BREAK_FROM_FOR bit when the loop around is a plain for loop, so
    // restoring it brings the mark back too.
    uint16_t break_label;
    uint16_t continue_label;
    // Handler depth at which the outer loop started. It must travel with the labels, because break
    // and continue subtract it from the current depth.
    uint16_t except_level;
};

// Draws fresh break and continue labels and hands back the outer targets by value. Each caller
// keeps the result in a local and passes it to end_loop, which lets loops nest through the C++
// stack.
loop_labels_t start_loop(compiler_t *comp) {
    loop_labels_t outer = {comp->break_label, comp->continue_label,
                           comp->break_continue_except_level};
    comp->break_label = (uint16_t)comp_next_label(comp);
    comp->continue_label = (uint16_t)comp_next_label(comp);
    // Handlers opened from here on lie inside the loop. With a depth of 1 here and 3 at a `break`,
    // the jump has 2 handlers to leave.
    comp->break_continue_except_level = comp->cur_except_level;
    return outer;
}

// The loops call this before compiling their else suite, so a `break` in that suite belongs to the
// loop around. A caller that still needs its own break label copies it first.
void end_loop(compiler_t *comp, const loop_labels_t &outer) {
    comp->break_label = outer.break_label;
    comp->continue_label = outer.continue_label;
    comp->break_continue_except_level = outer.except_level;
}

// ---- Assignment -----------------------------------------------------------

// Unpacks the sequence on the stack into the n targets; one of them may be
// starred.
void c_assign_tuple(compiler_t *comp, size_t n, tav_parse_node_t *nodes) {
    // The value n means that no starred target was found, since real indexes stop at n - 1. The
    // loop further down relies on this: `i == star` is then never true.
    size_t star = n;
    for (size_t i = 0; i < n; ++i) {
        if (is_struct(nodes[i], RULE_star_expr)) {
            // A second star would leave the split ambiguous. Returning here emits no unpacking at
            // all, which is fine because the recorded error already dooms the result.
            if (star != n) {
                compile_syntax_error(comp, nodes[i], TAV_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star = i;
        }
    }
    if (star != n) {
        // For `a, *b, c = x`, n is 3 and star is 1, so one target lies on the left and n_right is
        // 3 - 1 - 1 = 1.
        size_t n_right = n - star - 1;
        // Each side of the star may hold at most 255 targets. The plain form without a star is not
        // limited here.
        if (star > 255 || n_right > 255) {
            compile_syntax_error(
                comp, nodes[star],
                TAV_ERROR_TEXT("too many expressions in star-unpacking assignment"));
            return;
        }
        tav_emit_bc_unpack_ex(comp->emit, star, n_right);
    } else {
        tav_emit_bc_unpack_sequence(comp->emit, n);
    }
    // The targets are stored left to right, each taking the top of the stack, so both unpack
    // instructions must leave the first item uppermost.
    for (size_t i = 0; i < n; ++i) {
        if (i == star) {
            // The star itself is not a target. Its child is, and it receives the list of items
            // between the left and right ones.
            c_assign(comp, pns_of(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// The targets inside parentheses or brackets, or false when pn (the child of
// atom_paren or atom_bracket) holds no tuple target.
bool testlist_comp_targets(tav_parse_node_t pn, size_t *n, tav_parse_node_t **nodes) {
    // False also covers an empty pair of parentheses and a single child that is not a list. The
    // outputs are written just before the true result, so callers must not read them after false.
    if (!is_struct(pn, RULE_testlist_comp)) {
        return false;
    }
    tav_parse_node_struct_t *pns = pns_of(pn);
    size_t num = tav_parse_node_struct_num_nodes(pns);
    // `(x for x in y)` parses to the same rule as `(x, y)`, with two children of which the second
    // is a comp_for. That second child is what tells them apart.
    if (num == 2 && is_struct(pns->nodes[1], RULE_comp_for)) {
        return false;  // a comprehension
    }
    *n = num;
    *nodes = pns->nodes;
    return true;
}

// atom_expr_normal: atom, trailers. The last trailer is the target.
void c_assign_atom_expr(compiler_t *comp, tav_parse_node_struct_t *pns, assign_kind_t kind) {
    emit_t *emit = comp->emit;
    tav_parse_node_t *trailers;
    // A lone trailer is stored directly in the slot rather than in a list node, and extraction
    // then yields a list of one. This rule has at least one trailer, so indexing n - 1 is valid.
    size_t n = tav_parse_node_extract_list(&pns->nodes[1], RULE_atom_expr_trailers, &trailers);
    tav_parse_node_t last = trailers[n - 1];
    // In the store half of an augmented assignment the object is still on the stack from the load
    // half. Compiling it again would run its effects twice: `f().x += 1` must call f once.
    if (kind != ASSIGN_AUG_STORE) {
        compile_atom_with_trailers(comp, pns->nodes[0], n - 1, trailers);
    }
    if (is_struct(last, RULE_trailer_bracket)) {
        if (kind == ASSIGN_AUG_STORE) {
            // The stack is ( obj, index, result ), while a plain store has ( value, obj, index ).
            // The rotation moves the result below the other two to match.
            tav_emit_bc_rot_three(emit);
            tav_emit_bc_subscr(emit, TAV_EMIT_SUBSCR_STORE);
        } else {
            compile_node(comp, pns_of(last)->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                // ( obj, index ) becomes ( obj, index, obj, index ). The load consumes the upper
                // pair and leaves ( obj, index, old value ), keeping the lower pair for the store
                // half.
                tav_emit_bc_dup_top_two(emit);
                tav_emit_bc_subscr(emit, TAV_EMIT_SUBSCR_LOAD);
            } else {
                tav_emit_bc_subscr(emit, TAV_EMIT_SUBSCR_STORE);
            }
        }
    } else if (is_struct(last, RULE_trailer_period)) {
        qstr attr = leaf_qstr(pns_of(last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            // One copy of the object is consumed by the load and the other stays beneath the old
            // value for the store half.
            tav_emit_bc_dup_top(emit);
            tav_emit_bc_attr(emit, attr, TAV_EMIT_ATTR_LOAD);
        } else {
            if (kind == ASSIGN_AUG_STORE) {
                // ( obj, result ) becomes ( result, obj ), the order that an attribute store sees
                // when the value was on the stack before the object was compiled.
                tav_emit_bc_rot_two(emit);
            }
            tav_emit_bc_attr(emit, attr, TAV_EMIT_ATTR_STORE);
        }
    } else {
        // A call as the last trailer ends up here, as in `f(x) = 1`. A call further left is fine:
        // in `f(x).y = 1` it is part of the base.
        compile_syntax_error(comp, last, TAV_ERROR_TEXT("can't assign to expression"));
    }
}

// ---- Parameters -----------------------------------------------------------

// One parameter of a def or lambda in the scope pass: counts it and records
// its name (rules of typedargslist or varargslist).
void compile_scope_func_lambda_param(compiler_t *comp, tav_parse_node_t pn, bool is_typed) {
    // The parameters belong to the scope being walked now, the function's own, whereas their
    // defaults are compiled in the scope around it by compile_funcdef_lambdef_param.
    scope_t *scope = comp->scope_cur;
    size_t name_rule = is_typed ? RULE_typedargslist_name : RULE_varargslist_name;
    size_t star_rule = is_typed ? RULE_typedargslist_star : RULE_varargslist_star;
    size_t dbl_star_rule = is_typed ? RULE_typedargslist_dbl_star : RULE_varargslist_dbl_star;

    // The flag is set by an earlier `**` parameter of the same list, so this test must come before
    // the kinds are told apart: it rejects plain names, stars and a second `**` alike.
    if (scope->scope_flags & TAV_SCOPE_FLAG_VARKEYWORDS) {
        // Nothing may follow **kwargs.
        compile_syntax_error(comp, pn, TAV_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr name = 0;
    uint8_t flags = ID_FLAG_IS_PARAM;
    // Stays false for `*args` and `**kwargs`. They are marked by scope flags and by the flags of
    // their identifier, not by the two argument counts.
    bool counts = false;
    // A parameter with neither annotation nor default is a bare identifier leaf. With one of them
    // it is a struct whose first child is the name.
    if (tav_parse_node_is_id(pn)) {
        name = leaf_qstr(pn);
        counts = true;
    } else if (is_struct(pn, name_rule)) {
        name = leaf_qstr(pns_of(pn)->nodes[0]);
        counts = true;
    } else if (is_struct(pn, star_rule)) {
        // Covers both a second `*args` and a bare `*` after another star, since the two forms set
        // have_star in the same way.
        if (comp->have_star) {
            compile_syntax_error(comp, pn, TAV_ERROR_TEXT("invalid syntax"));
            return;
        }
        // Set before the test for a bare star, so that named parameters after either form are
        // counted as keyword-only.
        comp->have_star = true;
        tav_parse_node_t pn_name = pns_of(pn)->nodes[0];
        if (tav_parse_node_is_null(pn_name)) {
            return;  // a bare `*` only starts the keyword-only parameters
        }
        if (is_struct(pn_name, RULE_tfpdef)) {
            pn_name = pns_of(pn_name)->nodes[0];  // the annotation is not compiled
        }
        name = leaf_qstr(pn_name);
        flags = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
        scope->scope_flags |= TAV_SCOPE_FLAG_VARARGS;
    } else if (is_struct(pn, dbl_star_rule)) {
        name = leaf_qstr(pns_of(pn)->nodes[0]);
        flags = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
        scope->scope_flags |= TAV_SCOPE_FLAG_VARKEYWORDS;
    } else {
        compile_syntax_error(comp, pn, TAV_ERROR_TEXT("invalid syntax"));
        return;
    }

    if (counts) {
        // The sum of both counts is capped at 65535. It is checked before the increment, so a
        // parameter that would exceed the cap is neither counted nor recorded.
        if ((size_t)scope->num_pos_args + scope->num_kwonly_args >= 0xffff) {
            compile_syntax_error(comp, pn, TAV_ERROR_TEXT("too many args"));
            return;
        }
        // For `def f(a, b, *args, c)` this gives num_pos_args 2 and num_kwonly_args 1, with args
        // itself in neither count.
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    }
    // A name seen for the first time comes back undecided, and one recorded by an earlier
    // parameter comes back local. That difference is the whole duplicate test, so `def f(a, a)`
    // fails at the second a.
    id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_UNDECIDED);
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, TAV_ERROR_TEXT("argument name reused"));
        return;
    }
    // Must be set here in the parameter pass. If it stayed undecided, a repeated name would go
    // unnoticed.
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = flags;
}

// One parameter while compiling the defaults of a def or lambda (in the
// enclosing scope): positional defaults stay on the stack; at the first
// keyword-only default the positional ones become a tuple and a dict starts.
void compile_funcdef_lambdef_param(compiler_t *comp, tav_parse_node_t pn) {
    emit_t *emit = comp->emit;
    // Both `*args` and a bare `*` switch to keyword-only parameters. A star parameter has no
    // default, so nothing is emitted for it.
    if (is_struct(pn, RULE_typedargslist_star) || is_struct(pn, RULE_varargslist_star)) {
        comp->have_star = true;
        return;
    }
    if (is_struct(pn, RULE_typedargslist_dbl_star) || is_struct(pn, RULE_varargslist_dbl_star)) {
        return;
    }
    // A bare identifier keeps pn_equal null and so counts as a parameter without a default.
    tav_parse_node_t pn_id = pn;
    tav_parse_node_t pn_equal = TAV_PARSE_NODE_NULL;
    if (is_struct(pn, RULE_typedargslist_name)) {
        pn_id = pns_of(pn)->nodes[0];
        // The default is child 2 of a def's parameter but child 1 of a lambda's, as below. The two
        // rules must not be mixed up.
        pn_equal = pns_of(pn)->nodes[2];
    } else if (is_struct(pn, RULE_varargslist_name)) {
        pn_id = pns_of(pn)->nodes[0];
        pn_equal = pns_of(pn)->nodes[1];
    }
    // Once a positional default has been seen, later positional parameters need one too. After a
    // star the order is free, so `def f(*, a=1, b)` passes.
    if (tav_parse_node_is_null(pn_equal)) {
        if (!comp->have_star && comp->num_default_params > 0) {
            compile_syntax_error(comp, pn,
                                 TAV_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (!comp->have_star) {
        comp->num_default_params += 1;
        // The value is left on the stack. It is gathered into a tuple either at the first
        // keyword-only default or at the end of the list in compile_funcdef_lambdef.
        compile_node(comp, pn_equal);
        return;
    }
    // For `def f(a, b=1, *, c=2)` the stack holds 1 at this point. It becomes the tuple (1,), then
    // an empty dict goes on top, and c is stored in that dict. Without positional defaults a null
    // fills the tuple's slot.
    if (comp->num_dict_params == 0) {
        if (comp->num_default_params > 0) {
            tav_emit_bc_build(emit, comp->num_default_params, TAV_EMIT_BUILD_TUPLE);
        } else {
            tav_emit_bc_load_null(emit);
        }
        tav_emit_bc_build(emit, 0, TAV_EMIT_BUILD_MAP);
    }
    // The value goes below the key, and STORE_MAP takes both and leaves the dict on top for the
    // next keyword-only default.
    compile_node(comp, pn_equal);
    tav_emit_bc_load_const_str(emit, leaf_qstr(pn_id));
    tav_emit_bc_store_map(emit);
    // Raised after the dict exists, because zero is what tells the first keyword-only default to
    // create it.
    comp->num_dict_params += 1;
}

// funcdef: NAME, parameters, return annotation, suite, scope. Makes the
// function object (not stored) and returns its name.
qstr compile_funcdef_helper(compiler_t *comp, tav_parse_node_struct_t *pns, uint16_t emit_options) {
    // The scope pass creates the scope and parks its pointer in the parse node, and later passes
    // read it back from there. The scope pass must therefore come first and reach the node once: a
    // second visit would link another scope and overwrite the slot.
    if (comp->pass == TAV_PASS_SCOPE) {
        pns->nodes[4] = (tav_parse_node_t)scope_new_and_link(comp, SCOPE_FUNCTION,
                                                             (tav_parse_node_t)pns, emit_options);
    }
    scope_t *scope = (scope_t *)pns->nodes[4];
    // Runs in the scope around the function. It emits the defaults and the function object, while
    // the body is not compiled here.
    compile_funcdef_lambdef(comp, scope, pns->nodes[1], RULE_typedargslist);
    return leaf_qstr(pns->nodes[0]);
}

// classdef: NAME, arguments, suite, scope. Calls __build_class__ with the body
// function, the name and the bases and keywords; returns the name.
qstr compile_classdef_helper(compiler_t *comp, tav_parse_node_struct_t *pns,
                             uint16_t emit_options) {
    emit_t *emit = comp->emit;
    // As for a function, the scope pass fills the slot that later passes read, here child 3
    // instead of 4.
    if (comp->pass == TAV_PASS_SCOPE) {
        pns->nodes[3] = (tav_parse_node_t)scope_new_and_link(comp, SCOPE_CLASS,
                                                             (tav_parse_node_t)pns, emit_options);
    }
    scope_t *scope = (scope_t *)pns->nodes[3];
    qstr name = leaf_qstr(pns->nodes[0]);
    // The callee goes first, then the body function, the name and the written arguments, which is
    // the layout of an ordinary call.
    tav_emit_bc_load_build_class(emit);
    // A class body takes no parameters, so there are no defaults on the stack to hand over.
    close_over_variables_etc(comp, scope, 0, 0);
    tav_emit_bc_load_const_str(emit, name);
    tav_parse_node_t pn_args = pns->nodes[1];
    // An empty pair of parentheses has its own node, which is unwrapped so that `class A():` and
    // `class A:` compile to the same call.
    if (is_struct(pn_args, RULE_classdef_2)) {
        pn_args = pns_of(pn_args)->nodes[0];  // `()`: no arguments
    }
    // The 2 stands for the body function and the name already pushed. `class A(B, C)` therefore
    // calls __build_class__ with four positional arguments.
    compile_trailer_paren_helper(comp, pn_args, false, 2);
    return name;
}

// async funcdef: compiled as def, its scope a generator and async.
qstr compile_async_funcdef_helper(compiler_t *comp, tav_parse_node_struct_t *pns_funcdef,
                                  uint16_t emit_options) {
    // The helper must run first: in the scope pass it is what creates the scope whose flags are
    // changed below.
    qstr name = compile_funcdef_helper(comp, pns_funcdef, emit_options);
    scope_t *scope = (scope_t *)pns_funcdef->nodes[4];
    // The async flag is what compile_async_stmt looks for before it accepts `async for` or `async
    // with` in this body. Later passes set the same bits again without effect.
    scope->scope_flags |= TAV_SCOPE_FLAG_GENERATOR | TAV_SCOPE_FLAG_ASYNC;
    return name;
}

// ---- Imports ----------------------------------------------------------------

// IMPORT_NAME of the dotted name pn (a NAME or a dotted_name), with the level
// and from-list already on the stack. With load_attrs the module is followed
// down to its last component (for `import a.b as c`). Returns the first
// component.
qstr do_import_name(compiler_t *comp, tav_parse_node_t pn, bool load_attrs) {
    emit_t *emit = comp->emit;
    if (tav_parse_node_is_null(pn)) {
        tav_emit_bc_import(emit, TAV_QSTR_, TAV_EMIT_IMPORT_NAME);  // `from . import x`
        return TAV_QSTR_;
    }
    // A name without periods is already interned and is the module name as it stands, so no
    // joining is needed.
    if (tav_parse_node_is_id(pn)) {
        tav_emit_bc_import(emit, leaf_qstr(pn), TAV_EMIT_IMPORT_NAME);
        return leaf_qstr(pn);
    }
    tav_parse_node_t *names;
    size_t n = tav_parse_node_extract_list(&pn, RULE_dotted_name, &names);
    // Joined with periods in a temporary buffer.
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            // The separator goes before each component except the first, so a, b and c give
            // `a.b.c`.
            vstr_add_byte(&vstr, '.');
        }
        size_t len;
        const char *str = qstr_data(leaf_qstr(names[i]), &len);
        vstr_add_strn(&vstr, str, len);
    }
    // The joined name is interned before the buffer is cleared below, because the characters are
    // read from that buffer.
    qstr q_full = qstr_from_strn(vstr_str(&vstr), vstr_len(&vstr));
    vstr_clear(&vstr);
    tav_emit_bc_import(emit, q_full, TAV_EMIT_IMPORT_NAME);
    // With None as from-list the import yields the top package. For `import a.b.c as d` the loop
    // then loads b and c from it, so that d is the innermost module.
    if (load_attrs) {
        for (size_t i = 1; i < n; ++i) {
            tav_emit_bc_attr(emit, leaf_qstr(names[i]), TAV_EMIT_ATTR_LOAD);
        }
    }
    // `import a.b` binds a, not the submodule, which is why the first component is the name the
    // caller stores.
    return leaf_qstr(names[0]);
}

// dotted_as_name: dotted_name, NAME; or a lone dotted_name.
void compile_dotted_as_name(compiler_t *comp, tav_parse_node_t pn) {
    // Level 0 makes the import absolute and None is the from-list. do_import_name expects them in
    // this order.
    tav_emit_bc_load_const_small_int(comp->emit, 0);
    tav_emit_bc_load_const_tok(comp->emit, TAV_TOKEN_KW_NONE);
    if (is_struct(pn, RULE_dotted_as_name)) {
        tav_parse_node_struct_t *pns = pns_of(pn);
        do_import_name(comp, pns->nodes[0], true);
        // The alias is bound to the module reached by the attribute loads, so the returned first
        // component is ignored.
        compile_store_id(comp, leaf_qstr(pns->nodes[1]));
    } else {
        // The argument is evaluated first, so the import is emitted before the store to the name
        // it returns.
        compile_store_id(comp, do_import_name(comp, pn, false));
    }
}

// ---- Exceptions and with ------------------------------------------------------

// try_stmt_except: the exception test (test, or try_stmt_as_name: test, NAME;
// null for a bare except), suite.
void compile_try_except(compiler_t *comp, tav_parse_node_t pn_body, size_t n_except,
                        tav_parse_node_t *pn_excepts, tav_parse_node_t pn_else) {
    emit_t *emit = comp->emit;
    // The body leaves for l_else when it finishes normally, and l_handler receives its exceptions.
    // Clauses that matched leave for l_end, which lies past the else suite.
    size_t l_handler = comp_next_label(comp);
    size_t l_else = comp_next_label(comp);
    compile_increase_except_level(comp, l_handler, TAV_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // Drops the handler before the else suite runs, so an exception raised in else is not caught
    // by these clauses.
    tav_emit_bc_pop_except_jump(emit, l_else);

    // cur_except_level stays raised across the clauses, because the handler block is still open
    // while one runs. A `break` inside a clause must therefore unwind it as well.
    tav_emit_bc_label_assign(emit, l_handler);
    tav_emit_bc_start_except_handler(emit);  // the exception is on the stack
    size_t l_end = comp_next_label(comp);
    for (size_t i = 0; i < n_except; ++i) {
        tav_parse_node_struct_t *pns_except = pns_of(pn_excepts[i]);
        tav_parse_node_t pn_test = pns_except->nodes[0];
        qstr name = 0;
        // A bare except gets this label too, although nothing jumps to it, which keeps the end of
        // the loop body the same for both forms.
        size_t l_clause_fail = comp_next_label(comp);
        if (tav_parse_node_is_null(pn_test)) {
            // Clauses after a bare except could never be tried. The error is recorded and the walk
            // goes on with this clause.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i],
                                     TAV_ERROR_TEXT("default 'except' must be last"));
            }
        } else {
            if (is_struct(pn_test, RULE_try_stmt_as_name)) {
                // A non-zero name is what marks an `as` clause further down, where it selects the
                // form with cleanup.
                name = leaf_qstr(pns_of(pn_test)->nodes[1]);
                pn_test = pns_of(pn_test)->nodes[0];
            }
            // The match consumes a copy. The original is needed afterwards, either by the `as`
            // name of this clause or by the test of the next one.
            tav_emit_bc_dup_top(emit);
            compile_node(comp, pn_test);
            tav_emit_bc_binary_op(emit, TAV_BINARY_OP_EXCEPTION_MATCH);
            tav_emit_bc_pop_jump_if(emit, false, l_clause_fail);
        }

        if (name == 0) {
            // Without a name nobody needs the exception object, so it is dropped before the suite
            // runs.
            tav_emit_bc_pop_top(emit);
            compile_node(comp, pns_except->nodes[1]);
        } else {
            // The name is unbound after the clause, however it is left.
            compile_store_id(comp, name);
            // The suite gets a finally block of its own, nested in the except handler. That makes
            // the name go away also when the suite raises, returns or breaks.
            size_t l_cleanup = comp_next_label(comp);
            compile_increase_except_level(comp, l_cleanup, TAV_EMIT_SETUP_BLOCK_FINALLY);
            compile_node(comp, pns_except->nodes[1]);
            // None is the status word of a normal finish. An exception arrives at l_cleanup with
            // itself in that place, so both paths have the same depth.
            tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
            tav_emit_bc_label_assign(emit, l_cleanup);
            // Binding None first lets the delete succeed even if the suite has already deleted the
            // name itself.
            tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
            compile_store_id(comp, name);
            compile_delete_id(comp, name);
            // Its END_FINALLY acts on the status word: None goes on to the jump below, an
            // exception is raised again.
            compile_decrease_except_level(comp);
        }
        // Leaves the except handler and skips both the remaining clauses and the else suite.
        tav_emit_bc_pop_except_jump(emit, l_end);
        tav_emit_bc_label_assign(emit, l_clause_fail);
        // A failed match arrives with the exception still on the stack.
        tav_emit_bc_adjust_stack_size(emit, 1);
    }
    // No clause matched: END_FINALLY raises the exception again.
    compile_decrease_except_level(comp);
    // Closes what start_except_handler opened after l_handler. The two must stay paired around the
    // clauses.
    tav_emit_bc_end_except_handler(emit);

    // Reached only when the body ran to its end. pn_else may be null, and compile_node then has
    // nothing to emit.
    tav_emit_bc_label_assign(emit, l_else);
    compile_node(comp, pn_else);
    tav_emit_bc_label_assign(emit, l_end);
}

// Wraps the body, or the whole try/except/else when there are clauses, in one finally block.
// Nesting the clauses inside means that the finally suite also runs when a clause or the else
// suite raises.
void compile_try_finally(compiler_t *comp, tav_parse_node_t pn_body, size_t n_except,
                         tav_parse_node_t *pn_excepts, tav_parse_node_t pn_else,
                         tav_parse_node_t pn_finally) {
    emit_t *emit = comp->emit;
    size_t l_finally = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally, TAV_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        // Raises the counted depth by 3 while the body is compiled and lowers it again afterwards.
        // No instruction results: it makes the recorded maximum leave room for an unwinding return
        // or jump.
        tav_emit_bc_adjust_stack_size(emit, FINALLY_UNWIND_RESERVE);
        compile_node(comp, pn_body);
        tav_emit_bc_adjust_stack_size(emit, -FINALLY_UNWIND_RESERVE);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_excepts, pn_else);
    }
    // The normal way in pushes None as status word, so that the finally suite and END_FINALLY find
    // the same layout as after an exception.
    tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    tav_emit_bc_label_assign(emit, l_finally);
    // The body runs above one status word (None or an exception) or above a
    // pending return or jump, which takes two: room for the second one.
    tav_emit_bc_adjust_stack_size(emit, FINALLY_PENDING_EXTRA);
    // The suite is compiled once and serves the normal, the exceptional and the unwinding way in.
    // What differs is just what lies below it on the stack.
    compile_node(comp, pn_finally);
    tav_emit_bc_adjust_stack_size(emit, -FINALLY_PENDING_EXTRA);
    // END_FINALLY then goes on, raises the exception again or resumes the pending return or jump,
    // depending on what lies on the stack.
    compile_decrease_except_level(comp);
}

// The items of `with a as x, b: body`, nested one inside the next.
void compile_with_stmt_helper(compiler_t *comp, size_t n, tav_parse_node_t *nodes,
                              tav_parse_node_t pn_body) {
    emit_t *emit = comp->emit;
    // The recursion ends in the innermost block. `with a, b: body` thus compiles as `with a:`
    // around `with b:` around the body, and b is left before a.
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    size_t l_end = comp_next_label(comp);
    if (is_struct(nodes[0], RULE_with_item)) {
        tav_parse_node_struct_t *pns = pns_of(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The block is set up before the target is stored, so a failing store still leaves through
        // the manager's exit.
        compile_increase_except_level(comp, l_end, TAV_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, TAV_EMIT_SETUP_BLOCK_WITH);
        // Without a target the value that entering the manager left on the stack is not wanted.
        tav_emit_bc_pop_top(emit);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, pn_body);
    // Takes l_end instead of a label_assign here: the cleanup instruction and the place where
    // exceptions arrive belong together.
    tav_emit_bc_with_cleanup(emit, l_end);
    // The end of the block comes after the cleanup, so the exit has had its say before an
    // exception is raised again.
    compile_decrease_except_level(comp);
}

// for_stmt: exprlist, testlist, suite, else. In an async def:
//     iterable.__aiter__()
//   loop:
//     try: target = await iter.__anext__()
//     except StopAsyncIteration: goto else
//     body; goto loop
//   else: orelse
//   end (break): the async iterator goes
void compile_async_for_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    // The break label carries no TAV_EMIT_BREAK_FROM_FOR here. The iterator is an ordinary stack
    // value that is popped explicitly after l_end.
    loop_labels_t outer = start_loop(comp);
    size_t l_else = comp_next_label(comp);
    size_t l_handler = comp_next_label(comp);
    size_t l_body = comp_next_label(comp);
    size_t l_reraise = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    tav_emit_bc_load_method(emit, TAV_QSTR___aiter__, false);
    // The result of __aiter__ is used as it is, not awaited, and stays on the stack for the whole
    // loop.
    tav_emit_bc_call_method(emit, 0, 0, 0);

    // A `continue` and the end of the body both come back to this point, where the next item is
    // fetched.
    tav_emit_bc_label_assign(emit, comp->continue_label);
    // The handler covers fetching the item and storing it in the target, but not the body. A
    // StopAsyncIteration raised by the body therefore does not end the loop quietly.
    compile_increase_except_level(comp, l_handler, TAV_EMIT_SETUP_BLOCK_EXCEPT);
    // The await consumes this copy of the iterator, and the original waits below for the next
    // round.
    tav_emit_bc_dup_top(emit);
    compile_await_object_method(comp, TAV_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    // Closes the handler for this round. The next round sets it up again at the continue label.
    tav_emit_bc_pop_except_jump(emit, l_body);

    tav_emit_bc_label_assign(emit, l_handler);
    tav_emit_bc_start_except_handler(emit);
    // The comparison uses up a copy, so the exception is still there to be raised again on a
    // mismatch.
    tav_emit_bc_dup_top(emit);
    // Loaded as a global, so a local variable of the same name in the function does not change the
    // meaning of the loop.
    tav_emit_bc_load_global(emit, TAV_QSTR_StopAsyncIteration, TAV_EMIT_IDOP_GLOBAL_GLOBAL);
    tav_emit_bc_binary_op(emit, TAV_BINARY_OP_EXCEPTION_MATCH);
    tav_emit_bc_pop_jump_if(emit, false, l_reraise);
    // The iterator has run out: the exception is dropped and the else suite follows, with the
    // iterator still on the stack.
    tav_emit_bc_pop_top(emit);
    tav_emit_bc_pop_except_jump(emit, l_else);
    tav_emit_bc_label_assign(emit, l_reraise);
    tav_emit_bc_adjust_stack_size(emit, 1);  // arriving with the exception
    compile_decrease_except_level(comp);
    // Ends the part opened by start_except_handler. Exceptions other than StopAsyncIteration have
    // been raised again by the END_FINALLY just before.
    tav_emit_bc_end_except_handler(emit);

    tav_emit_bc_label_assign(emit, l_body);
    // The handler level is back to what start_loop recorded, so a `break` directly in the body has
    // 0 handlers to unwind.
    compile_node(comp, pns->nodes[2]);
    tav_emit_bc_jump(emit, comp->continue_label);

    // Copied before end_loop, which replaces comp->break_label with that of the loop around.
    size_t l_end = comp->break_label;
    end_loop(comp, outer);
    tav_emit_bc_label_assign(emit, l_else);
    compile_node(comp, pns->nodes[3]);
    tav_emit_bc_label_assign(emit, l_end);
    // Exhaustion arrives through the else suite and `break` jumps straight to l_end, both with the
    // iterator on the stack. One pop serves the two.
    tav_emit_bc_pop_top(emit);
}

// The items of `async with a as x: body`: __aenter__ is awaited, the block
// runs under a finally handler, and __aexit__ is awaited on every way out.
void compile_async_with_stmt_helper(compiler_t *comp, size_t n, tav_parse_node_t *nodes,
                                    tav_parse_node_t pn_body) {
    emit_t *emit = comp->emit;
    // No managers are left, so the body itself is compiled inside the finally blocks of the outer
    // calls.
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    size_t l_finally = comp_next_label(comp);
    size_t l_no_exc = comp_next_label(comp);
    size_t l_unwind = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);

    // ( -- manager )
    if (is_struct(nodes[0], RULE_with_item)) {
        tav_parse_node_struct_t *pns = pns_of(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The copy is consumed by the __aenter__ call. The manager below it remains for __aexit__.
        tav_emit_bc_dup_top(emit);
        compile_await_object_method(comp, TAV_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        tav_emit_bc_dup_top(emit);
        compile_await_object_method(comp, TAV_QSTR___aenter__);
        // Without a target the awaited result is dropped, which brings the stack back to ( manager
        // ) as in the other branch.
        tav_emit_bc_pop_top(emit);
    }

    // Set up after __aenter__ has been awaited, so an exception raised by entering does not lead
    // to __aexit__.
    compile_increase_except_level(comp, l_finally, TAV_EMIT_SETUP_BLOCK_FINALLY);
    // Room for a return or jump that passes through the block, counted while the body and the
    // inner managers are compiled.
    tav_emit_bc_adjust_stack_size(emit, FINALLY_UNWIND_RESERVE);
    // The next managers are nested inside this one's block, so their __aexit__ calls come before
    // this one.
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, pn_body);
    tav_emit_bc_adjust_stack_size(emit, -FINALLY_UNWIND_RESERVE);
    // ( manager -- None, manager ) to l_no_exc; at l_finally ( manager, X ):
    // an exception falls through, anything else goes to l_unwind.
    tav_emit_bc_async_with_setup_finally(emit, l_no_exc, l_finally, l_unwind);

    // An exception: ( manager, exc ) -> __aexit__(type(exc), exc, None).
    tav_emit_bc_dup_top(emit);
    // ( manager, exc, exc ) turns into ( exc, manager, exc ), and the swap below into ( exc, exc,
    // manager ). The lowest exc is kept for re-raising.
    tav_emit_bc_rot_three(emit);
    tav_emit_bc_rot_two(emit);
    tav_emit_bc_load_method(emit, TAV_QSTR___aexit__, false);
    // A loaded method takes two slots, the function and self. Two rotations turn ( exc, exc, fn,
    // self ) into ( exc, fn, self, exc ), which puts the exception in argument position.
    tav_emit_bc_rot_three(emit);
    tav_emit_bc_rot_three(emit);
    // From ( exc, fn, self, exc ) the copy is replaced by its class and swapped, giving ( exc, fn,
    // self, type, exc ). None then fills the traceback argument.
    tav_emit_bc_dup_top(emit);
    tav_emit_bc_attr(emit, TAV_QSTR___class__, TAV_EMIT_ATTR_LOAD);
    tav_emit_bc_rot_two(emit);
    tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    tav_emit_bc_call_method(emit, 3, 0, 0);
    // Awaits what __aexit__ returned: its iterator is driven by YIELD_FROM with None as first
    // value sent, and the final result stays on the stack.
    tav_emit_bc_get_iter(emit, false);
    tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    tav_emit_bc_yield(emit, TAV_EMIT_YIELD_FROM);
    // ( exc, result ): a false result re-raises; a true one swallows.
    tav_emit_bc_pop_jump_if(emit, false, l_end);
    // A true result: the exception gives way to None, the status word with which END_FINALLY
    // simply goes on.
    tav_emit_bc_pop_top(emit);
    tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    tav_emit_bc_jump(emit, l_end);

    // A return or jump passing through: ( manager, data, cause ) -> ( data,
    // cause, manager ), then __aexit__ as for a normal exit.
    tav_emit_bc_label_assign(emit, l_unwind);
    // The jump above left the count at ( None ), one entry. Control arrives here with three, so
    // the count is corrected by 2.
    tav_emit_bc_adjust_stack_size(emit, 2);
    // ( manager, data, cause ) becomes ( cause, manager, data ) and then ( data, cause, manager ).
    // The pending pair is safely below the call and the manager is on top, as l_no_exc expects.
    tav_emit_bc_rot_three(emit);
    tav_emit_bc_rot_three(emit);

    // __aexit__(None, None, None), its result discarded.
    tav_emit_bc_label_assign(emit, l_no_exc);
    // Both ways in have the manager uppermost, above either None or the pending pair. The code
    // down to the pop touches nothing below it, so it can serve both.
    tav_emit_bc_load_method(emit, TAV_QSTR___aexit__, false);
    tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    // Two copies of None complete the three arguments for type, value and traceback.
    tav_emit_bc_dup_top(emit);
    tav_emit_bc_dup_top(emit);
    tav_emit_bc_call_method(emit, 3, 0, 0);
    tav_emit_bc_get_iter(emit, false);
    tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    tav_emit_bc_yield(emit, TAV_EMIT_YIELD_FROM);
    // With no exception in flight there is nothing to swallow, so the awaited result has no use.
    tav_emit_bc_pop_top(emit);

    // Every way in has one entry for END_FINALLY (the count above follows the
    // deepest, the unwinding one).
    tav_emit_bc_label_assign(emit, l_end);
    // The unwinding path has two entries, data and cause, where the others have a single status
    // word. Taking off 1 leaves the count that END_FINALLY expects.
    tav_emit_bc_adjust_stack_size(emit, -1);
    // What lies on the stack decides the outcome: None goes on, an exception is raised again, and
    // a pending return or jump resumes.
    compile_decrease_except_level(comp);
}

// ---- for over range -----------------------------------------------------------

// Is pn exactly `range(a[, b[, c]])` with plain positional arguments and, if
// given, a non-zero small-integer step? Fills args.
size_t range_call_args(tav_parse_node_t pn, tav_parse_node_t args[3]) {
    // The result 0 means that the general loop must be used. Otherwise it is the number of
    // arguments, 1 to 3, and just that many entries of args are filled.
    if (!is_struct(pn, RULE_atom_expr_normal)) {
        return 0;
    }
    tav_parse_node_struct_t *pns = pns_of(pn);
    // The call must be the single trailer. `range(9)[2:]` has a list of trailers in this slot and
    // is refused.
    if (!tav_parse_node_is_id(pns->nodes[0]) || leaf_qstr(pns->nodes[0]) != TAV_QSTR_range ||
        !is_struct(pns->nodes[1], RULE_trailer_paren)) {
        return 0;
    }
    tav_parse_node_t *nodes;
    size_t n = tav_parse_node_extract_list(&pns_of(pns->nodes[1])->nodes[0], RULE_arglist, &nodes);
    // `range()` and calls with more than three arguments are left to the real call, which reports
    // the error at run time.
    if (n < 1 || n > 3) {
        return 0;
    }
    // With `*args` or a keyword the number and meaning of the arguments are not known here, so
    // such calls take the general loop.
    for (size_t i = 0; i < n; ++i) {
        if (is_struct(nodes[i], RULE_arglist_star) || is_struct(nodes[i], RULE_arglist_dbl_star) ||
            is_struct(nodes[i], RULE_argument)) {
            return 0;
        }
        args[i] = nodes[i];
    }
    // The sign of the step chooses the comparison at compile time, so it must be a literal
    // integer. A zero step goes to the real range, which raises its own error.
    if (n == 3 &&
        (!tav_parse_node_is_small_int(args[2]) || tav_parse_node_leaf_small_int(args[2]) == 0)) {
        return 0;
    }
    return n;
}

// `for var in range(start, end, step)` as a counter loop. The stack holds the
// end (unless it is a small-integer constant) and the counter.
void compile_for_stmt_optimised_range(compiler_t *comp, tav_parse_node_t pn_var,
                                      tav_parse_node_t pn_start, tav_parse_node_t pn_end,
                                      tav_parse_node_t pn_step, tav_parse_node_t pn_body,
                                      tav_parse_node_t pn_else) {
    emit_t *emit = comp->emit;
    // As the counter and the end are not an iterator, the break label gets no
    // TAV_EMIT_BREAK_FROM_FOR and the slots are popped after l_break.
    loop_labels_t outer = start_loop(comp);
    size_t l_top = comp_next_label(comp);
    size_t l_cond = comp_next_label(comp);
    // A constant end is pushed anew for each test, which saves the slot it would otherwise take
    // for the whole loop.
    bool end_is_const = tav_parse_node_is_small_int(pn_end);
    int n_loop_slots = end_is_const ? 1 : 2;

    if (end_is_const) {
        compile_node(comp, pn_start);
    } else if (tav_parse_node_is_const(pn_start)) {
        // A constant start has no effects, so the end can be evaluated first. That gives ( end,
        // counter ) directly, without a swap.
        compile_node(comp, pn_end);
        compile_node(comp, pn_start);
    } else {
        // Both may have effects: evaluate them in source order.
        compile_node(comp, pn_start);
        compile_node(comp, pn_end);
        // ( start, end ) becomes ( end, start ), the layout of the other branch, with the counter
        // on top.
        tav_emit_bc_rot_two(emit);
    }
    // The condition is tested before the first round, so an empty range such as `range(0)` skips
    // the body.
    tav_emit_bc_jump(emit, l_cond);

    tav_emit_bc_label_assign(emit, l_top);
    // The loop variable gets a copy. Assigning to it in the body does not change the hidden
    // counter, so the number of rounds stays the same.
    tav_emit_bc_dup_top(emit);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);

    // `continue` lands on the increment rather than on the test. Otherwise the counter would stand
    // still.
    tav_emit_bc_label_assign(emit, comp->continue_label);
    compile_node(comp, pn_step);
    tav_emit_bc_binary_op(emit, TAV_BINARY_OP_INPLACE_ADD);

    tav_emit_bc_label_assign(emit, l_cond);
    if (end_is_const) {
        // ( i ) becomes ( i, i, end ). The comparison consumes the upper two and the counter
        // stays.
        tav_emit_bc_dup_top(emit);
        compile_node(comp, pn_end);
    } else {
        // ( end, i ) becomes ( end, i, end, i ) and after the swap ( end, i, i, end ), so the
        // comparison reads `i < end` while the lower pair stays.
        tav_emit_bc_dup_top_two(emit);
        tav_emit_bc_rot_two(emit);
    }
    // Reading the step as a small integer is valid because range_call_args accepted just that, or
    // the caller supplied 1. For `range(5, 0, -2)` the test is `i > 0`: 5, 3 and 1 run, and -1
    // stops.
    bool step_negative = tav_parse_node_leaf_small_int(pn_step) < 0;
    tav_emit_bc_binary_op(emit, step_negative ? TAV_BINARY_OP_MORE : TAV_BINARY_OP_LESS);
    tav_emit_bc_pop_jump_if(emit, true, l_top);

    // Kept in a local because end_loop restores the outer label before the else suite is compiled.
    size_t l_break = comp->break_label;
    end_loop(comp, outer);
    size_t l_end = comp_next_label(comp);
    // On exhaustion the loop's slots are popped before the else suite, so a `break` or `continue`
    // there finds the stack as the outer loop expects it. Without an else suite, both ways out
    // share the pops after l_break.
    if (!tav_parse_node_is_null(pn_else)) {
        for (int i = 0; i < n_loop_slots; ++i) {
            tav_emit_bc_pop_top(emit);
        }
        compile_node(comp, pn_else);
        // Skips the pops meant for `break`, since the slots are already gone on this path.
        tav_emit_bc_jump(emit, l_end);
        // A break arrives with the loop's slots still there.
        tav_emit_bc_adjust_stack_size(emit, n_loop_slots);
    }
    tav_emit_bc_label_assign(emit, l_break);
    for (int i = 0; i < n_loop_slots; ++i) {
        tav_emit_bc_pop_top(emit);
    }
    tav_emit_bc_label_assign(emit, l_end);
}

}  // namespace

// ---- Shared with the expressions --------------------------------------------

void c_assign(compiler_t *comp, tav_parse_node_t pn, assign_kind_t kind) {
    // Targets can nest, as in `((a, b), c) = x`, and c_assign_tuple calls back here for each of
    // them, so the native stack is checked on entry.
    tav_cstack_check();
    if (tav_parse_node_is_id(pn)) {
        // A name needs nothing kept on the stack between the two halves of `x op= y`.
        // ASSIGN_AUG_STORE is therefore an ordinary store.
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, leaf_qstr(pn));
        } else {
            compile_store_id(comp, leaf_qstr(pn));
        }
        return;
    }
    if (tav_parse_node_is_struct(pn)) {
        tav_parse_node_struct_t *pns = pns_of(pn);
        size_t n;
        tav_parse_node_t *nodes;
        switch (tav_parse_node_struct_kind(pns)) {
            case RULE_atom_expr_normal:
                c_assign_atom_expr(comp, pns, kind);
                return;
            case RULE_testlist_star_expr:
            case RULE_exprlist:
                // `a, b += 1` has a tuple as target and leaves the switch for the error at the
                // end.
                if (kind != ASSIGN_STORE) {
                    break;
                }
                c_assign_tuple(comp, tav_parse_node_struct_num_nodes(pns), pns->nodes);
                return;
            case RULE_atom_paren:
                // `()` is not a target; `(a, b)` is.
                if (kind != ASSIGN_STORE || !testlist_comp_targets(pns->nodes[0], &n, &nodes)) {
                    break;
                }
                c_assign_tuple(comp, n, nodes);
                return;
            case RULE_atom_bracket:
                // Like the tuple forms, a list is valid for a plain store but not for an augmented
                // assignment.
                if (kind != ASSIGN_STORE) {
                    break;
                }
                if (tav_parse_node_is_null(pns->nodes[0])) {
                    c_assign_tuple(comp, 0, nullptr);  // `[] = x`: x must be empty
                } else if (testlist_comp_targets(pns->nodes[0], &n, &nodes)) {
                    c_assign_tuple(comp, n, nodes);
                } else if (is_struct(pns->nodes[0], RULE_testlist_comp)) {
                    break;  // a comprehension
                } else {
                    // `[a] = x` unpacks a sequence of exactly one item. The child slot itself
                    // serves as the array of one node.
                    c_assign_tuple(comp, 1, &pns->nodes[0]);
                }
                return;
            default:
                break;
        }
    }
    // Reached by whatever is not a target: literals, operators, comprehensions, and tuples or
    // lists in an augmented assignment.
    compile_syntax_error(comp, pn, TAV_ERROR_TEXT("can't assign to expression"));
}

// Compiles a condition as jumps without leaving a truth value behind. Connectives recurse with the
// same or the opposite sense, so the short circuit goes straight to its destination.
void c_if_cond(compiler_t *comp, tav_parse_node_t pn, bool jump_if, size_t label) {
    tav_cstack_check();
    emit_t *emit = comp->emit;
    // The outcome is known, so no test is emitted: there is either a plain jump or nothing at all.
    if (tav_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            tav_emit_bc_jump(emit, label);
        }
        return;
    }
    if (tav_parse_node_is_const_true(pn)) {
        if (jump_if) {
            tav_emit_bc_jump(emit, label);
        }
        return;
    }
    if (tav_parse_node_is_struct(pn)) {
        tav_parse_node_struct_t *pns = pns_of(pn);
        size_t rule = tav_parse_node_struct_kind(pns);
        size_t n = tav_parse_node_struct_num_nodes(pns);
        if (rule == RULE_or_test || rule == RULE_and_test) {
            // `a or b` jumps when any operand is true, `a and b` when any is
            // false; the other direction needs a label past the operands.
            bool any_decides = (rule == RULE_or_test) == jump_if;
            // In `while a or b` the test jumps to the top when true. Each operand can decide that
            // alone, so all of them share the label.
            if (any_decides) {
                for (size_t i = 0; i < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // `if a or b: S` asks for a jump to the fail label when false. A true a must skip
                // the test of b, so it jumps to l_past, the start of S.
                size_t l_past = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, l_past);
                }
                // When the last operand is reached, the earlier ones have not decided, so its
                // truth is the truth of the whole and it takes the caller's sense and label.
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                tav_emit_bc_label_assign(emit, l_past);
            }
            return;
        }
        if (rule == RULE_not_test_2) {
            // `not x` emits no operator: x is tested with the opposite sense.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    // Pops the value on both ways, so the stack has the same depth at the label and after the
    // instruction.
    tav_emit_bc_pop_jump_if(emit, jump_if, label);
}

void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, tav_parse_node_t pn_params,
                             size_t list_rule) {
    // A default can itself hold a lambda with defaults: keep the counts of
    // the list this one sits in.
    bool outer_have_star = comp->have_star;
    uint16_t outer_num_dict_params = comp->num_dict_params;
    uint16_t outer_num_default_params = comp->num_default_params;
    // The parameter helper reads these fields as the state of the current list, so they must start
    // from zero for it.
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    tav_parse_node_t *params;
    size_t n = tav_parse_node_extract_list(&pn_params, list_rule, &params);
    for (size_t i = 0; i < n; ++i) {
        compile_funcdef_lambdef_param(comp, params[i]);
    }
    // With keyword-only defaults, the parameter helper has already built the tuple and the dict.
    // Here just the tuple is missing, and a null takes the dict's place. Without defaults nothing
    // is pushed.
    if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
        tav_emit_bc_build(comp->emit, comp->num_default_params, TAV_EMIT_BUILD_TUPLE);
        tav_emit_bc_load_null(comp->emit);
    }
    // The counts say whether the pair of tuple and dict is on the stack, so this must come before
    // the outer counts are put back.
    close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);

    // A lambda used as a default returns into the middle of the outer list. Without restoring, the
    // outer function would continue with the lambda's counts.
    comp->have_star = outer_have_star;
    comp->num_dict_params = outer_num_dict_params;
    comp->num_default_params = outer_num_default_params;
}

void compile_scope_func_lambda_params(compiler_t *comp, tav_parse_node_t pn_params,
                                      size_t list_rule) {
    // Recording parameters compiles no expressions, so no inner list can interfere and the old
    // value need not be saved.
    comp->have_star = false;
    tav_parse_node_t *params;
    size_t n = tav_parse_node_extract_list(&pn_params, list_rule, &params);
    for (size_t i = 0; i < n; ++i) {
        // The list rule also tells def from lambda, whose parameter nodes have different rules for
        // the same shapes.
        compile_scope_func_lambda_param(comp, params[i], list_rule == RULE_typedargslist);
    }
}

// ---- Statements ---------------------------------------------------------------

namespace tav_compile_rule {

// decorated: decorators, classdef | funcdef | async_funcdef.
// decorator: dotted_name, trailer_paren or null.
void compile_decorated(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    tav_parse_node_t *decorators;
    size_t n = tav_parse_node_extract_list(&pns->nodes[0], RULE_decorators, &decorators);
    // Counts the decorators left on the stack, which can be fewer than n because the `tavrin` form
    // emits nothing.
    size_t n_applied = 0;
    uint16_t emit_options = TAV_EMIT_OPT_BYTECODE;
    for (size_t i = 0; i < n; ++i) {
        tav_parse_node_struct_t *pns_dec = pns_of(decorators[i]);
        tav_parse_node_t *names;
        size_t n_names = tav_parse_node_extract_list(&pns_dec->nodes[0], RULE_dotted_name, &names);
        // A decorator whose first name is `tavrin` is a directive to the compiler. It is checked
        // here and not looked up at run time.
        if (leaf_qstr(names[0]) == TAV_QSTR_tavrin) {
            // Only the emitter choice that is always made anyway.
            if (n_names != 2 || leaf_qstr(names[1]) != TAV_QSTR_bytecode ||
                !tav_parse_node_is_null(pns_dec->nodes[1])) {
                compile_syntax_error(comp, decorators[i],
                                     TAV_ERROR_TEXT("invalid tavrin decorator"));
            }
            // Skips the count as well, so no call is emitted for it below.
            continue;
        }
        // Decorator expressions are evaluated from top to bottom and stay on the stack, beneath
        // the function or class made later.
        compile_load_id(comp, leaf_qstr(names[0]));
        for (size_t j = 1; j < n_names; ++j) {
            tav_emit_bc_attr(emit, leaf_qstr(names[j]), TAV_EMIT_ATTR_LOAD);
        }
        if (!tav_parse_node_is_null(pns_dec->nodes[1])) {
            // `@d(x)` calls d first, and the result of that call is the decorator. No extra
            // arguments are on the stack, hence the 0.
            compile_trailer_paren_helper(comp, pns_of(pns_dec->nodes[1])->nodes[0], false, 0);
        }
        n_applied += 1;
    }

    tav_parse_node_t pn_body = pns->nodes[1];
    qstr name;
    // The helpers leave the new object on the stack without binding it, so the name gets the
    // decorated result.
    if (is_struct(pn_body, RULE_funcdef)) {
        name = compile_funcdef_helper(comp, pns_of(pn_body), emit_options);
    } else if (is_struct(pn_body, RULE_classdef)) {
        name = compile_classdef_helper(comp, pns_of(pn_body), emit_options);
    } else {
        tav_assert(is_struct(pn_body, RULE_async_funcdef));
        // An async_funcdef wraps an ordinary funcdef, and the helper wants that inner struct.
        name = compile_async_funcdef_helper(comp, pns_of(pns_of(pn_body)->nodes[0]), emit_options);
    }
    // The decorator nearest the definition applies first.
    for (size_t i = 0; i < n_applied; ++i) {
        // With @d1 above @d2 the stack is ( d1, d2, f ). The first call gives ( d1, d2(f) ), the
        // second d1(d2(f)).
        tav_emit_bc_call_function(emit, 1, 0, 0);
    }
    compile_store_id(comp, name);
}

void compile_funcdef(compiler_t *comp, tav_parse_node_struct_t *pns) {
    // The helper runs as the argument, so the code making the function comes before the store.
    compile_store_id(comp, compile_funcdef_helper(comp, pns, TAV_EMIT_OPT_BYTECODE));
}

void compile_classdef(compiler_t *comp, tav_parse_node_struct_t *pns) {
    // The name is bound after __build_class__ has returned, so the class body cannot see the new
    // class under it.
    compile_store_id(comp, compile_classdef_helper(comp, pns, TAV_EMIT_OPT_BYTECODE));
}

// expr_stmt: target (or the expression), then null, an expr_stmt_augassign
// (operator token, value), an annassign (annotation, value or null), an
// expr_stmt_assign_list (targets..., value), or the value of `target = value`.
void compile_expr_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    tav_parse_node_t pn_target = pns->nodes[0];
    tav_parse_node_t pn_rhs = pns->nodes[1];

    if (tav_parse_node_is_null(pn_rhs)) {
        // At the prompt a module-level expression is passed to __repl_print__ so that its value
        // shows. Expressions inside functions typed there take the ordinary branch.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, TAV_QSTR___repl_print__);
            compile_node(comp, pn_target);
            tav_emit_bc_call_function(emit, 1, 0, 0);
            tav_emit_bc_pop_top(emit);
        } else if (tav_parse_node_is_id(pn_target) ||
                   (tav_parse_node_is_struct(pn_target) && !tav_parse_node_is_const(pn_target))) {
            // A bare name is still loaded, because an unbound one must raise. Constants such as
            // docstrings have no effect and emit nothing.
            compile_node(comp, pn_target);
            tav_emit_bc_pop_top(emit);
        }
        return;
    }

    if (is_struct(pn_rhs, RULE_expr_stmt_augassign)) {
        tav_parse_node_struct_t *pns_aug = pns_of(pn_rhs);
        size_t tok = tav_parse_node_leaf_arg(pns_aug->nodes[0]);
        // The old value is loaded before the right side is evaluated. For `x[i] += v` the stack
        // goes ( x, i, old ), ( x, i, old, v ), ( x, i, new ), and the store half consumes all
        // three.
        c_assign(comp, pn_target, ASSIGN_AUG_LOAD);
        compile_node(comp, pns_aug->nodes[1]);
        // Subtracting the offset maps the token to the operator at the same position in the other
        // enum: `|=` gives TAV_BINARY_OP_INPLACE_OR.
        tav_emit_bc_binary_op(emit, (tav_binary_op_t)(tok - AUGASSIGN_TOKEN_TO_BINARY_OP));
        c_assign(comp, pn_target, ASSIGN_AUG_STORE);
        return;
    }

    if (is_struct(pn_rhs, RULE_annassign)) {
        tav_parse_node_t pn_value = pns_of(pn_rhs)->nodes[1];
        if (tav_parse_node_is_null(pn_value)) {
            // `x: T` makes x a local of a function; the annotation is never run.
            if (comp->pass == TAV_PASS_SCOPE && comp->scope_cur->kind == SCOPE_FUNCTION &&
                tav_parse_node_is_id(pn_target)) {
                // Called for its effect on the scope: the name is noted as one that the function
                // modifies, which decides how later loads of it compile.
                tav_emit_common_get_id_for_modification(comp->scope_cur, leaf_qstr(pn_target));
            }
            return;
        }
        // `x: T = v` goes on as a plain assignment, and the annotation itself is not compiled.
        pn_rhs = pn_value;
    }

    if (is_struct(pn_rhs, RULE_expr_stmt_assign_list)) {
        // t1 = t2 = ... = value
        tav_parse_node_struct_t *pns_list = pns_of(pn_rhs);
        // For `a = b = c = 5` the list holds b, c and 5, so n is 3. That is also the number of
        // targets, because the first one, a, sits in pn_target.
        size_t n = tav_parse_node_struct_num_nodes(pns_list);
        compile_node(comp, pns_list->nodes[n - 1]);
        for (size_t i = 0; i < n; ++i) {
            // Targets are stored from left to right: index 0 is pn_target and index i is entry i -
            // 1 of the list, so the value at n - 1 is not taken for a target.
            tav_parse_node_t pn = i == 0 ? pn_target : pns_list->nodes[i - 1];
            if (i + 1 < n) {
                // Each store consumes one value. The first n - 1 targets get a copy and the last
                // takes the original, leaving the stack as it was.
                tav_emit_bc_dup_top(emit);
            }
            c_assign(comp, pn, ASSIGN_STORE);
        }
        return;
    }

    // a, b = c, d swaps without building a tuple.
    if (is_struct(pn_target, RULE_testlist_star_expr) &&
        is_struct(pn_rhs, RULE_testlist_star_expr) &&
        tav_parse_node_struct_num_nodes(pns_of(pn_target)) == 2 &&
        tav_parse_node_struct_num_nodes(pns_of(pn_rhs)) == 2) {
        tav_parse_node_struct_t *pns_target = pns_of(pn_target);
        tav_parse_node_struct_t *pns_value = pns_of(pn_rhs);
        // A starred target needs real unpacking, so it goes the general way through
        // c_assign_tuple.
        if (!is_struct(pns_target->nodes[0], RULE_star_expr) &&
            !is_struct(pns_target->nodes[1], RULE_star_expr)) {
            // Both values are on the stack before either target is stored, which is what makes `a,
            // b = b, a` a swap.
            compile_node(comp, pns_value->nodes[0]);
            compile_node(comp, pns_value->nodes[1]);
            // ( c, d ) becomes ( d, c ), so that a, stored first, takes c and the targets are
            // still filled from left to right.
            tav_emit_bc_rot_two(emit);
            c_assign(comp, pns_target->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns_target->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    // The value is evaluated before the subexpressions of the target: in `f()[0] = g()`, g runs
    // first.
    compile_node(comp, pn_rhs);
    c_assign(comp, pn_target, ASSIGN_STORE);
}

namespace {

void c_del_stmt(compiler_t *comp, tav_parse_node_t pn) {
    // Parenthesised targets nest and recurse, so the native stack is checked as in c_assign.
    tav_cstack_check();
    emit_t *emit = comp->emit;
    if (tav_parse_node_is_id(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (is_struct(pn, RULE_atom_expr_normal)) {
        tav_parse_node_struct_t *pns = pns_of(pn);
        tav_parse_node_t *trailers;
        size_t n = tav_parse_node_extract_list(&pns->nodes[1], RULE_atom_expr_trailers, &trailers);
        tav_parse_node_t last = trailers[n - 1];
        if (is_struct(last, RULE_trailer_bracket)) {
            // The trailers before the last one are loaded normally. For `del a.b[c]` that pushes
            // a.b, then c, and the delete consumes both.
            compile_atom_with_trailers(comp, pns->nodes[0], n - 1, trailers);
            compile_node(comp, pns_of(last)->nodes[0]);
            tav_emit_bc_subscr(emit, TAV_EMIT_SUBSCR_DELETE);
            return;
        }
        if (is_struct(last, RULE_trailer_period)) {
            // Called inside each accepted form rather than before the tests, so nothing is emitted
            // for a target that ends in a call.
            compile_atom_with_trailers(comp, pns->nodes[0], n - 1, trailers);
            tav_emit_bc_attr(emit, leaf_qstr(pns_of(last)->nodes[0]), TAV_EMIT_ATTR_DELETE);
            return;
        }
    } else if (is_struct(pn, RULE_atom_paren)) {
        size_t n;
        tav_parse_node_t *nodes;
        if (testlist_comp_targets(pns_of(pn)->nodes[0], &n, &nodes)) {
            for (size_t i = 0; i < n; ++i) {
                // `del (a, (b, c))` deletes a, b and c one after the other. A failure part of the
                // way leaves the earlier ones deleted.
                c_del_stmt(comp, nodes[i]);
            }
            return;
        }
    }
    // Also reached from the trailer branch when the last trailer is a call, as in `del f()`.
    compile_syntax_error(comp, pn, TAV_ERROR_TEXT("can't delete expression"));
}

}  // namespace

// del_stmt: exprlist.
void compile_del_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_parse_node_t *nodes;
    // A lone target comes back as a list of one, so `del a` and `del a, b` share the loop.
    size_t n = tav_parse_node_extract_list(&pns->nodes[0], RULE_exprlist, &nodes);
    for (size_t i = 0; i < n; ++i) {
        c_del_stmt(comp, nodes[i]);
    }
}

void compile_break_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    // The sentinel cannot clash with a real label, even one with the break-from-for bit, because
    // of the limit COMPILE_MAX_LABELS.
    if (comp->break_label == COMPILE_NO_LABEL) {
        compile_syntax_error(comp, (tav_parse_node_t)pns, TAV_ERROR_TEXT("'break' outside loop"));
        return;
    }
    // The difference is the number of handlers opened since the loop started. For a `break` inside
    // a with inside a try inside the loop it is 2. The label is passed with its break-from-for
    // bit, if set.
    tav_emit_bc_unwind_jump(comp->emit, comp->break_label,
                            comp->cur_except_level - comp->break_continue_except_level);
}

void compile_continue_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    if (comp->continue_label == COMPILE_NO_LABEL) {
        compile_syntax_error(comp, (tav_parse_node_t)pns,
                             TAV_ERROR_TEXT("'continue' outside loop"));
        return;
    }
    // The continue label carries no break-from-for bit: the iterator must stay on the stack for
    // the next round.
    tav_emit_bc_unwind_jump(comp->emit, comp->continue_label,
                            comp->cur_except_level - comp->break_continue_except_level);
}

// return_stmt: testlist or null. Finalisers on the way out are the
// interpreter's business.
void compile_return_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    // Module and class bodies are rejected, as are other scope kinds. The scope being compiled is
    // what counts, so a class body inside a function is no place for `return` either.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (tav_parse_node_t)pns,
                             TAV_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (tav_parse_node_is_null(pns->nodes[0])) {
        // RETURN_VALUE takes a value from the stack in either case, so a bare `return` supplies
        // None.
        tav_emit_bc_load_const_tok(comp->emit, TAV_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    tav_emit_bc_return_value(comp->emit);
}

// yield_stmt: yield_expr.
void compile_yield_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // As an expression, yield leaves the value sent into the generator on the stack. A statement
    // has no use for it.
    tav_emit_bc_pop_top(comp->emit);
}

// raise_stmt: null, the exception, or raise_stmt_arg (exception, cause).
void compile_raise_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_parse_node_t pn = pns->nodes[0];
    if (tav_parse_node_is_null(pn)) {
        // A bare `raise` passes no operands and raises the exception being handled again.
        tav_emit_bc_raise_varargs(comp->emit, 0);
    } else if (is_struct(pn, RULE_raise_stmt_arg)) {
        // The exception goes below its cause, and the count of 2 tells the instruction that both
        // are there.
        compile_node(comp, pns_of(pn)->nodes[0]);
        compile_node(comp, pns_of(pn)->nodes[1]);
        tav_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pn);
        tav_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// import_name: dotted_as_names.
void compile_import_name(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_parse_node_t *nodes;
    size_t n = tav_parse_node_extract_list(&pns->nodes[0], RULE_dotted_as_names, &nodes);
    for (size_t i = 0; i < n; ++i) {
        // `import a, b` is treated as two separate imports, so a is already bound if importing b
        // fails.
        compile_dotted_as_name(comp, nodes[i]);
    }
}

// import_from: the source (dotted_name, periods, or import_from_2b: periods,
// dotted_name), then `*` or the import_as_names.
void compile_import_from(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    tav_parse_node_t pn_source = pns->nodes[0];
    tav_parse_node_t pn_periods = TAV_PARSE_NODE_NULL;
    // `from ..a import x` has both periods and a name. The other branch handles periods alone, and
    // a plain name needs neither.
    if (is_struct(pn_source, RULE_import_from_2b)) {
        pn_periods = pns_of(pn_source)->nodes[0];
        pn_source = pns_of(pn_source)->nodes[1];
    } else if (tav_parse_node_is_any_token(pn_source) ||
               is_struct(pn_source, RULE_one_or_more_period_or_ellipsis)) {
        pn_periods = pn_source;
        // Null tells do_import_name that there is no module name, just a level.
        pn_source = TAV_PARSE_NODE_NULL;
    }
    // One level per period, three per ellipsis.
    size_t level = 0;
    tav_parse_node_t *periods;
    // For an absolute import pn_periods is still null, which yields no periods and leaves the
    // level at 0.
    size_t n_periods =
        tav_parse_node_extract_list(&pn_periods, RULE_one_or_more_period_or_ellipsis, &periods);
    for (size_t i = 0; i < n_periods; ++i) {
        // The tokenizer may join three periods into one ellipsis. `from ....a import x` then
        // arrives as an ellipsis and a period, 3 + 1 = level 4.
        level += tav_parse_node_is_token(periods[i], TAV_TOKEN_ELLIPSIS) ? 3 : 1;
    }

    if (tav_parse_node_is_token(pns->nodes[1], TAV_TOKEN_OP_STAR)) {
        // The names that a star import binds are not known until run time, while a function's
        // locals are settled at compile time.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (tav_parse_node_t)pns,
                                 TAV_ERROR_TEXT("import * not at module level"));
            return;
        }
        tav_emit_bc_load_const_small_int(emit, (tav_int_t)level);
        tav_emit_bc_load_const_str(emit, TAV_QSTR__star_);
        // The from-list is the tuple of the single string `*`, in the same place on the stack as a
        // list of names below.
        tav_emit_bc_build(emit, 1, TAV_EMIT_BUILD_TUPLE);
        do_import_name(comp, pn_source, false);
        // Consumes the module, so no pop follows here, unlike at the end of the form with names.
        tav_emit_bc_import(emit, TAV_QSTR_NULL, TAV_EMIT_IMPORT_STAR);
        return;
    }

    tav_emit_bc_load_const_small_int(emit, (tav_int_t)level);
    tav_parse_node_t *names;
    size_t n = tav_parse_node_extract_list(&pns->nodes[1], RULE_import_as_names, &names);
    for (size_t i = 0; i < n; ++i) {
        // The from-list holds the names as they are in the module. The aliases matter just for the
        // stores below.
        tav_emit_bc_load_const_str(emit, leaf_qstr(pns_of(names[i])->nodes[0]));
    }
    tav_emit_bc_build(emit, n, TAV_EMIT_BUILD_TUPLE);
    // The returned name is ignored: this form binds the listed names and not the module.
    do_import_name(comp, pn_source, false);
    // import_as_name: NAME, as NAME or null.
    for (size_t i = 0; i < n; ++i) {
        tav_parse_node_struct_t *pns_name = pns_of(names[i]);
        qstr name = leaf_qstr(pns_name->nodes[0]);
        // Pushes the attribute and keeps the module below it, so that each further name can be
        // taken from the same module.
        tav_emit_bc_import(emit, name, TAV_EMIT_IMPORT_FROM);
        compile_store_id(comp, tav_parse_node_is_null(pns_name->nodes[1])
                                   ? name
                                   : leaf_qstr(pns_name->nodes[1]));
    }
    // The module has served the last name and goes.
    tav_emit_bc_pop_top(emit);
}

// global_stmt, nonlocal_stmt: name_list. Declarations act in the scope pass only.
void compile_global_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    // Later passes find the result in the kinds recorded for the identifiers, so there is nothing
    // to emit.
    if (comp->pass != TAV_PASS_SCOPE) {
        return;
    }
    tav_parse_node_t *names;
    size_t n = tav_parse_node_extract_list(&pns->nodes[0], RULE_name_list, &names);
    for (size_t i = 0; i < n; ++i) {
        // The statement node is passed instead of the name, because a leaf has no line of its own
        // for an error.
        compile_declare_global(comp, (tav_parse_node_t)pns, leaf_qstr(names[i]));
    }
}

void compile_nonlocal_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    if (comp->pass != TAV_PASS_SCOPE) {
        return;
    }
    // The module scope has no function around it whose variable could be meant.
    if (comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (tav_parse_node_t)pns,
                             TAV_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    tav_parse_node_t *names;
    size_t n = tav_parse_node_extract_list(&pns->nodes[0], RULE_name_list, &names);
    for (size_t i = 0; i < n; ++i) {
        compile_declare_nonlocal(comp, (tav_parse_node_t)pns, leaf_qstr(names[i]));
    }
}

// assert_stmt: test, message or null. Compiled only without optimisation.
void compile_assert_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    // With optimisation on, the whole statement is dropped, its test included, so effects of the
    // test do not happen either.
    if (TAV_STATE_VM(tav_optimise_value) != 0) {
        return;
    }
    emit_t *emit = comp->emit;
    size_t l_end = comp_next_label(comp);
    // Jumps over the raise when the test holds. The message is therefore evaluated only on
    // failure.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    // Loaded as a global, so a local variable called AssertionError does not interfere.
    tav_emit_bc_load_global(emit, TAV_QSTR_AssertionError, TAV_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!tav_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        // With a message the exception is AssertionError(message). Without one the class itself is
        // raised.
        tav_emit_bc_call_function(emit, 1, 0, 0);
    }
    tav_emit_bc_raise_varargs(emit, 1);
    tav_emit_bc_label_assign(emit, l_end);
}

// async_stmt: funcdef, with_stmt or for_stmt.
void compile_async_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_parse_node_t pn = pns->nodes[0];
    // `async def` is accepted in any scope, so it is handled before the test for an async
    // function.
    if (is_struct(pn, RULE_funcdef)) {
        compile_store_id(comp,
                         compile_async_funcdef_helper(comp, pns_of(pn), TAV_EMIT_OPT_BYTECODE));
        return;
    }
    // The flag belongs to the scope being compiled itself. A plain def nested in an async one does
    // not have it and is refused here.
    if (!(comp->scope_cur->scope_flags & TAV_SCOPE_FLAG_ASYNC)) {
        compile_syntax_error(comp, (tav_parse_node_t)pns,
                             TAV_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (is_struct(pn, RULE_for_stmt)) {
        compile_async_for_stmt(comp, pns_of(pn));
    } else {
        // After funcdef and for_stmt, the remaining form is with_stmt.
        tav_parse_node_struct_t *pns_with = pns_of(pn);
        tav_parse_node_t *items;
        size_t n = tav_parse_node_extract_list(&pns_with->nodes[0], RULE_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, pns_with->nodes[1]);
    }
}

// if_stmt: test, suite, if_stmt_elif_list (if_stmt_elif: test, suite) or
// null, else suite or null. Branches with a constant test are decided here.
void compile_if_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    size_t l_end = comp_next_label(comp);
    tav_parse_node_t *elifs;
    // Without elif clauses the slot is null and n_elif is 0, so the loop below runs once, for the
    // `if` itself.
    size_t n_elif = tav_parse_node_extract_list(&pns->nodes[2], RULE_if_stmt_elif_list, &elifs);
    bool have_else = !tav_parse_node_is_null(pns->nodes[3]);

    for (size_t i = 0; i <= n_elif; ++i) {
        // Index 0 is the `if` and index i is elif number i - 1, which lets both kinds share one
        // body.
        tav_parse_node_t pn_test = i == 0 ? pns->nodes[0] : pns_of(elifs[i - 1])->nodes[0];
        tav_parse_node_t pn_suite = i == 0 ? pns->nodes[1] : pns_of(elifs[i - 1])->nodes[1];
        if (tav_parse_node_is_const_false(pn_test)) {
            // The branch is left out in every pass, the scope pass included. A def inside it thus
            // has no scope, and no later pass looks for one.
            continue;
        }
        size_t l_fail = comp_next_label(comp);
        // For a constant true test this emits nothing, and l_fail stays unused.
        c_if_cond(comp, pn_test, false, l_fail);
        compile_node(comp, pn_suite);
        if (tav_parse_node_is_const_true(pn_test)) {
            // Nothing after an always-taken branch is reachable.
            tav_emit_bc_label_assign(emit, l_end);
            return;
        }
        // The last branch without an else is directly followed by l_end, so it needs no jump.
        if (i < n_elif || have_else) {
            tav_emit_bc_jump(emit, l_end);
        }
        tav_emit_bc_label_assign(emit, l_fail);
    }
    // Reached when no test held. A missing else is null and emits nothing.
    compile_node(comp, pns->nodes[3]);
    tav_emit_bc_label_assign(emit, l_end);
}

// while_stmt: test, suite, else suite or null.
void compile_while_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    loop_labels_t outer = start_loop(comp);
    // Copied because end_loop runs before the label is assigned.
    size_t l_break = comp->break_label;
    tav_parse_node_t pn_test = pns->nodes[0];
    // With a constant false test the body is not compiled, in any pass, and just the else suite
    // remains.
    if (!tav_parse_node_is_const_false(pn_test)) {
        size_t l_top = comp_next_label(comp);
        if (!tav_parse_node_is_const_true(pn_test)) {
            // The test sits at the bottom, so the first round enters through it. One jump per
            // round is then enough. With a constant true test the body can be entered directly.
            tav_emit_bc_jump(emit, comp->continue_label);
        }
        tav_emit_bc_label_assign(emit, l_top);
        compile_node(comp, pns->nodes[1]);
        tav_emit_bc_label_assign(emit, comp->continue_label);
        // `continue` arrives at the test. For a constant true test this becomes a plain jump back
        // to the top.
        c_if_cond(comp, pn_test, true, l_top);
    }
    // Restored before the else suite, so a `break` in it leaves the loop around this one.
    end_loop(comp, outer);
    // Reached when the test fails; break jumps past it.
    compile_node(comp, pns->nodes[2]);
    tav_emit_bc_label_assign(emit, l_break);
}

// for_stmt: exprlist, testlist, suite, else suite or null.
void compile_for_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    tav_parse_node_t range_args[3];
    // The counter loop is tried only for a plain name as target, and other targets take the
    // general loop.
    size_t n_range =
        tav_parse_node_is_id(pns->nodes[0]) ? range_call_args(pns->nodes[1], range_args) : 0;
    if (n_range > 0) {
        // `range(5)` gives start 0, end 5 and step 1. `range(2, 8)` gives 2, 8 and 1, and
        // `range(8, 2, -3)` is taken as written.
        tav_parse_node_t pn_start = n_range == 1 ? tav_parse_node_new_small_int(0) : range_args[0];
        tav_parse_node_t pn_end = n_range == 1 ? range_args[0] : range_args[1];
        tav_parse_node_t pn_step = n_range == 3 ? range_args[2] : tav_parse_node_new_small_int(1);
        compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step,
                                         pns->nodes[2], pns->nodes[3]);
        return;
    }

    loop_labels_t outer = start_loop(comp);
    comp->break_label |= TAV_EMIT_BREAK_FROM_FOR;  // breaking out pops the iterator
    // Taken after the flag is added, so the label assigned at the end of the loop is written with
    // the same bit as the breaks that refer to it.
    size_t l_break = comp->break_label;
    size_t l_exhausted = comp_next_label(comp);

    // The iterable is evaluated once, before the continue label, and so are the steps that turn it
    // into an iterator.
    compile_node(comp, pns->nodes[1]);
    tav_emit_bc_get_iter(emit, true);
    tav_emit_bc_label_assign(emit, comp->continue_label);
    // Pushes the next item for the store below, or goes to l_exhausted when there is none.
    tav_emit_bc_for_iter(emit, l_exhausted);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    tav_emit_bc_jump(emit, comp->continue_label);
    tav_emit_bc_label_assign(emit, l_exhausted);
    // Belongs to FOR_ITER and brings the counted depth back in line for the exhausted iterator. It
    // must come before the else suite.
    tav_emit_bc_for_iter_end(emit);

    end_loop(comp, outer);
    // Runs on exhaustion alone: a `break` goes to l_break behind it, having popped the iterator
    // itself.
    compile_node(comp, pns->nodes[3]);
    tav_emit_bc_label_assign(emit, l_break);
}

// try_stmt: suite, then try_stmt_finally (suite), try_stmt_except_and_more
// (except clauses, else or null, finally or null), or the except clauses.
void compile_try_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_parse_node_t pn_body = pns->nodes[0];
    tav_parse_node_t pn_rest = pns->nodes[1];
    if (is_struct(pn_rest, RULE_try_stmt_finally)) {
        // There are no clauses and, by the grammar, no else suite in this form.
        compile_try_finally(comp, pn_body, 0, nullptr, TAV_PARSE_NODE_NULL,
                            pns_of(pn_rest)->nodes[0]);
        return;
    }
    tav_parse_node_t *excepts;
    if (is_struct(pn_rest, RULE_try_stmt_except_and_more)) {
        tav_parse_node_struct_t *pns_more = pns_of(pn_rest);
        size_t n =
            tav_parse_node_extract_list(&pns_more->nodes[0], RULE_try_stmt_except_list, &excepts);
        // Without a finally suite the clauses stand alone. The else suite may be null in both
        // calls.
        if (tav_parse_node_is_null(pns_more->nodes[2])) {
            compile_try_except(comp, pn_body, n, excepts, pns_more->nodes[1]);
        } else {
            // The finally slot holds a try_stmt_finally node, so its suite is one level further
            // down.
            compile_try_finally(comp, pn_body, n, excepts, pns_more->nodes[1],
                                pns_of(pns_more->nodes[2])->nodes[0]);
        }
        return;
    }
    // A single clause sits directly in the slot and yields a list of one.
    size_t n = tav_parse_node_extract_list(&pns->nodes[1], RULE_try_stmt_except_list, &excepts);
    compile_try_except(comp, pn_body, n, excepts, TAV_PARSE_NODE_NULL);
}

// with_stmt: with_stmt_list (with_item: test, target; or a lone test), suite.
void compile_with_stmt(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_parse_node_t *items;
    // A single manager is not wrapped in a list node, and extraction gives a list of one for it.
    size_t n = tav_parse_node_extract_list(&pns->nodes[0], RULE_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}

}  // namespace tav_compile_rule
