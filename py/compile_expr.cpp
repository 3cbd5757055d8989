// The compiler's expressions: operators, comparisons, boolean and conditional
// expressions, displays, trailers (attributes, subscripts, slices, calls and
// method calls), super(), lambdas, comprehensions, named expressions, yield
// and await. Each leaves exactly one value on the stack; constant
// subexpressions were folded by the parser.
#include "py/compile_internal.h"
#include "py/runtime.h"

namespace {

inline tav_parse_node_struct_t *pns_of(tav_parse_node_t pn) { return tav_parse_node_struct(pn); }

inline bool is_struct(tav_parse_node_t pn, size_t rule) {
    return tav_parse_node_is_struct_kind(pn, rule);
}

inline qstr leaf_qstr(tav_parse_node_t pn) { return (qstr)tav_parse_node_leaf_arg(pn); }

inline bool is_id(tav_parse_node_t pn, qstr q) {
    return tav_parse_node_is_id(pn) && leaf_qstr(pn) == q;
}

// The binary operator of an operator token of shift_expr, arith_expr and term.
constexpr size_t OP_TOKEN_TO_BINARY_OP = (size_t)TAV_TOKEN_OP_PIPE - (size_t)TAV_BINARY_OP_OR;
static_assert(TAV_TOKEN_OP_DBL_LESS - OP_TOKEN_TO_BINARY_OP == TAV_BINARY_OP_LSHIFT);
static_assert(TAV_TOKEN_OP_PERCENT - OP_TOKEN_TO_BINARY_OP == TAV_BINARY_OP_MODULO);
// And of the rules expr, xor_expr and and_expr.
constexpr size_t BITWISE_RULE_TO_BINARY_OP = (size_t)RULE_expr - (size_t)TAV_BINARY_OP_OR;
static_assert(RULE_and_expr - BITWISE_RULE_TO_BINARY_OP == TAV_BINARY_OP_AND);
// The comparison tokens from < to != are the first comparison operators.
static_assert(TAV_TOKEN_OP_NOT_EQUAL - TAV_TOKEN_OP_LESS ==
              (int)TAV_BINARY_OP_NOT_EQUAL - (int)TAV_BINARY_OP_LESS);

// A bit of the star-arguments word per positional argument, kept below the
// sign bit of a small integer.
constexpr size_t MAX_STAR_ARG_POSITION = 30;
// Counts that travel in one byte of the call instruction's operand.
constexpr size_t MAX_CALL_ARGS = 255;

enum : unsigned int {
    STAR_FLAG_SINGLE = 1,  // a `*` argument
    STAR_FLAG_DOUBLE = 2,  // a `**` argument
};

bool is_comprehension_kind(scope_kind_t kind) {
    return kind >= SCOPE_LIST_COMP && kind <= SCOPE_GEN_EXPR;
}

// yield and await need a def or lambda of their own.
bool in_function_or_lambda(const compiler_t *comp) {
    scope_kind_t kind = comp->scope_cur->kind;
    return kind == SCOPE_FUNCTION || kind == SCOPE_LAMBDA;
}

// Is pn a comprehension node: an element followed by its comp_for.
bool is_comprehension(tav_parse_node_t pn) {
    return tav_parse_node_is_struct(pn) && tav_parse_node_struct_num_nodes(pns_of(pn)) == 2 &&
           is_struct(pns_of(pn)->nodes[1], RULE_comp_for);
}

// A named expression in a comprehension binds in the scope around the
// comprehensions: there it counts as assigned, and the comprehension refers
// to it as a global or a nonlocal.
void declare_comprehension_target(compiler_t *comp, tav_parse_node_t pn_name, qstr q) {
    scope_t *comp_scope = comp->scope_cur;
    scope_t *target = comp_scope->parent;
    while (target->parent != nullptr && is_comprehension_kind(target->kind)) {
        target = target->parent;
    }
    id_info_t *id_outer = tav_emit_common_get_id_for_modification(target, q);
    if (id_outer->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
        scope_find_or_add_id(comp_scope, q, ID_INFO_KIND_GLOBAL_EXPLICIT)->kind =
            ID_INFO_KIND_GLOBAL_EXPLICIT;
        return;
    }
    // A use of the name earlier in this comprehension is a use of the
    // variable being declared, not a redefinition of it.
    id_info_t *id = scope_find(comp_scope, q);
    if (id != nullptr && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = ID_INFO_KIND_UNDECIDED;
    }
    if (target->kind == SCOPE_MODULE) {
        compile_declare_global(comp, pn_name, q);
        return;
    }
    // Comprehensions in between (already analysed) that use the name must
    // reach the new variable too: close them over, the outermost first.
    size_t n_between = 0;
    for (scope_t *s = comp_scope->parent; s != target; s = s->parent) {
        ++n_between;
    }
    for (size_t k = n_between; k > 0; --k) {
        scope_t *s = comp_scope->parent;
        for (size_t i = 1; i < k; ++i) {
            s = s->parent;
        }
        id_info_t *id_between = scope_find(s, q);
        if (id_between != nullptr && id_between->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            scope_check_to_close_over(s, id_between);
        }
    }
    compile_declare_nonlocal(comp, pn_name, q);
}

// ---- Comprehensions -------------------------------------------------------------

// comp_for: target, iterable, comp_iter or null, scope. Loops over the
// iterator on the stack, filters, recurses into nested for clauses and stores
// the element into the collection 4 * for_depth + 5 slots down.
void compile_scope_comp_iter(compiler_t *comp, tav_parse_node_struct_t *pns_comp_for,
                             tav_parse_node_t pn_inner_expr, size_t for_depth) {
    tav_cstack_check();
    emit_t *emit = comp->emit;
    scope_t *scope = comp->scope_cur;
    size_t l_top = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    tav_emit_bc_label_assign(emit, l_top);
    tav_emit_bc_for_iter(emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);

    // comp_if: test, comp_iter or null.
    tav_parse_node_t pn_iter = pns_comp_for->nodes[2];
    while (is_struct(pn_iter, RULE_comp_if)) {
        c_if_cond(comp, pns_of(pn_iter)->nodes[0], false, l_top);
        pn_iter = pns_of(pn_iter)->nodes[1];
    }
    if (is_struct(pn_iter, RULE_comp_for)) {
        tav_parse_node_struct_t *pns_inner = pns_of(pn_iter);
        compile_node(comp, pns_inner->nodes[1]);
        tav_emit_bc_get_iter(emit, true);
        compile_scope_comp_iter(comp, pns_inner, pn_inner_expr, for_depth + 1);
    } else if (scope->kind == SCOPE_GEN_EXPR) {
        compile_node(comp, pn_inner_expr);
        tav_emit_bc_yield(emit, TAV_EMIT_YIELD_VALUE);
        tav_emit_bc_pop_top(emit);
    } else {
        if (scope->kind == SCOPE_DICT_COMP) {
            // dictorsetmaker_item: key, value; the value first.
            tav_parse_node_struct_t *pns_item = pns_of(pn_inner_expr);
            compile_node(comp, pns_item->nodes[1]);
            compile_node(comp, pns_item->nodes[0]);
        } else {
            compile_node(comp, pn_inner_expr);
        }
        tav_emit_bc_store_comp(emit, scope->kind, 4 * for_depth + 5);
    }
    tav_emit_bc_jump(emit, l_top);
    tav_emit_bc_label_assign(emit, l_end);
    tav_emit_bc_for_iter_end(emit);
}

// ---- Calls -------------------------------------------------------------------

enum arg_kind_t : uint8_t {
    ARG_POSITIONAL,  // plain, named expression or bare generator expression
    ARG_STAR,
    ARG_KEYWORD,
    ARG_DBL_STAR,
};

// arglist_2: arglist_star (test), arglist_dbl_star (test), argument (test,
// then comp_for, argument_3 (value of `:=`) or the value of `=`), or a test.
arg_kind_t classify_arg(tav_parse_node_t pn) {
    if (is_struct(pn, RULE_arglist_star)) {
        return ARG_STAR;
    }
    if (is_struct(pn, RULE_arglist_dbl_star)) {
        return ARG_DBL_STAR;
    }
    if (is_struct(pn, RULE_argument)) {
        tav_parse_node_t pn2 = pns_of(pn)->nodes[1];
        if (is_struct(pn2, RULE_comp_for) || is_struct(pn2, RULE_argument_3)) {
            return ARG_POSITIONAL;
        }
        return ARG_KEYWORD;
    }
    return ARG_POSITIONAL;
}

void compile_positional_arg(compiler_t *comp, tav_parse_node_t pn) {
    if (is_struct(pn, RULE_argument)) {
        tav_parse_node_struct_t *pns = pns_of(pn);
        if (is_struct(pns->nodes[1], RULE_comp_for)) {
            compile_comprehension(comp, pns, SCOPE_GEN_EXPR);
        } else {
            compile_namedexpr_helper(comp, pns->nodes[0], pns_of(pns->nodes[1])->nodes[0]);
        }
    } else {
        compile_node(comp, pn);
    }
}

// ---- Displays -------------------------------------------------------------------

// atom_brace: null, one dictorsetmaker_item (key, value), a lone value, or
// dictorsetmaker (first item, then comp_for or dictorsetmaker_list (the other
// items)). create_map is false when the dict is already on the stack.
void compile_atom_brace_helper(compiler_t *comp, tav_parse_node_struct_t *pns, bool create_map) {
    emit_t *emit = comp->emit;
    tav_parse_node_t pn = pns->nodes[0];
    if (tav_parse_node_is_null(pn)) {
        if (create_map) {
            tav_emit_bc_build(emit, 0, TAV_EMIT_BUILD_MAP);
        }
        return;
    }
    if (is_struct(pn, RULE_dictorsetmaker_item)) {
        if (create_map) {
            tav_emit_bc_build(emit, 1, TAV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pns_of(pn)->nodes[1]);
        compile_node(comp, pns_of(pn)->nodes[0]);
        tav_emit_bc_store_map(emit);
        return;
    }
    if (!is_struct(pn, RULE_dictorsetmaker)) {
        compile_node(comp, pn);
        tav_emit_bc_build(emit, 1, TAV_EMIT_BUILD_SET);
        return;
    }

    tav_parse_node_struct_t *pns_maker = pns_of(pn);
    tav_parse_node_t pn_first = pns_maker->nodes[0];
    bool is_dict = is_struct(pn_first, RULE_dictorsetmaker_item);
    if (is_struct(pns_maker->nodes[1], RULE_comp_for)) {
        compile_comprehension(comp, pns_maker, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    tav_parse_node_t *rest;
    size_t n_rest = tav_parse_node_extract_list(&pns_of(pns_maker->nodes[1])->nodes[0],
                                                RULE_dictorsetmaker_list2, &rest);
    size_t n = 1 + n_rest;
    if (is_dict && create_map) {
        tav_emit_bc_build(emit, n, TAV_EMIT_BUILD_MAP);
    }
    for (size_t i = 0; i < n; ++i) {
        tav_parse_node_t pn_item = i == 0 ? pn_first : rest[i - 1];
        bool has_key = is_struct(pn_item, RULE_dictorsetmaker_item);
        if (is_dict) {
            if (!has_key) {
                compile_syntax_error(comp, pn_item, TAV_ERROR_TEXT("expecting key:value for dict"));
                return;
            }
            compile_node(comp, pns_of(pn_item)->nodes[1]);
            compile_node(comp, pns_of(pn_item)->nodes[0]);
            tav_emit_bc_store_map(emit);
        } else {
            if (has_key) {
                compile_syntax_error(comp, pn_item,
                                     TAV_ERROR_TEXT("expecting just a value for set"));
                return;
            }
            compile_node(comp, pn_item);
        }
    }
    if (!is_dict) {
        tav_emit_bc_build(emit, n, TAV_EMIT_BUILD_SET);
    }
}

// Is pn the one argument `{...}` of OrderedDict({...}) that may be stored
// straight into the new object: empty braces or a display of key: value items.
bool is_ordered_dict_display(tav_parse_node_t pn) {
    if (!is_struct(pn, RULE_atom_brace)) {
        return false;
    }
    tav_parse_node_t pn_inner = pns_of(pn)->nodes[0];
    if (tav_parse_node_is_null(pn_inner) || is_struct(pn_inner, RULE_dictorsetmaker_item)) {
        return true;
    }
    return is_struct(pn_inner, RULE_dictorsetmaker) &&
           is_struct(pns_of(pn_inner)->nodes[0], RULE_dictorsetmaker_item) &&
           !is_struct(pns_of(pn_inner)->nodes[1], RULE_comp_for);
}

// The trailer-less end of a slice: subscript_3 (null: `a:`, subscript_3c
// (step or null): `a::c`, subscript_3d (end, sliceop (step or null)), or the
// end) after the start is on the stack.
void compile_subscript_3_helper(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    tav_parse_node_t pn = pns->nodes[0];
    tav_parse_node_t pn_step = TAV_PARSE_NODE_NULL;
    if (tav_parse_node_is_null(pn)) {
        tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    } else if (is_struct(pn, RULE_subscript_3c)) {
        tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
        pn_step = pns_of(pn)->nodes[0];
    } else if (is_struct(pn, RULE_subscript_3d)) {
        compile_node(comp, pns_of(pn)->nodes[0]);
        pn_step = pns_of(pns_of(pn)->nodes[1])->nodes[0];
    } else {
        compile_node(comp, pn);
    }
    if (tav_parse_node_is_null(pn_step)) {
        tav_emit_bc_build(emit, 2, TAV_EMIT_BUILD_SLICE);
    } else {
        compile_node(comp, pn_step);
        tav_emit_bc_build(emit, 3, TAV_EMIT_BUILD_SLICE);
    }
}

// The super() special form: `super` is loaded; adds __class__ and the first
// parameter, then either LOAD_SUPER_METHOD for super().name(...) or a plain
// two-argument super call. Returns the trailers consumed.
size_t compile_super_call(compiler_t *comp, size_t n_trailers, tav_parse_node_t *trailers) {
    emit_t *emit = comp->emit;
    compile_load_id(comp, TAV_QSTR___class__);
    const scope_t *scope = comp->scope_cur;
    const id_info_t *self = nullptr;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].flags & ID_FLAG_IS_PARAM) {
            self = &scope->id_info[i];
            break;
        }
    }
    if (self == nullptr) {
        compile_syntax_error(comp, trailers[0], TAV_ERROR_TEXT("super() can't find self"));
        return 1;
    }
    compile_load_id(comp, self->qst);
    if (n_trailers >= 3 && is_struct(trailers[1], RULE_trailer_period) &&
        is_struct(trailers[2], RULE_trailer_paren)) {
        tav_emit_bc_load_method(emit, leaf_qstr(pns_of(trailers[1])->nodes[0]), true);
        compile_trailer_paren_helper(comp, pns_of(trailers[2])->nodes[0], true, 0);
        return 3;
    }
    tav_emit_bc_call_function(emit, 2, 0, 0);
    return 1;
}

// The binary operators between the operands of shift_expr, arith_expr and
// term: operand (operator token, operand)...
void compile_term_like(compiler_t *comp, tav_parse_node_struct_t *pns) {
    size_t n = tav_parse_node_struct_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        size_t tok = tav_parse_node_leaf_arg(pns->nodes[i]);
        tav_emit_bc_binary_op(comp->emit, (tav_binary_op_t)(tok - OP_TOKEN_TO_BINARY_OP));
    }
}

// expr, xor_expr, and_expr: operands only; the operator comes from the rule.
void compile_bitwise(compiler_t *comp, tav_parse_node_struct_t *pns) {
    size_t n = tav_parse_node_struct_num_nodes(pns);
    tav_binary_op_t op =
        (tav_binary_op_t)(tav_parse_node_struct_kind(pns) - BITWISE_RULE_TO_BINARY_OP);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        tav_emit_bc_binary_op(comp->emit, op);
    }
}

void compile_or_and_test(compiler_t *comp, tav_parse_node_struct_t *pns, bool cond) {
    size_t n = tav_parse_node_struct_num_nodes(pns);
    size_t l_end = comp_next_label(comp);
    for (size_t i = 0; i + 1 < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        tav_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
    }
    compile_node(comp, pns->nodes[n - 1]);
    tav_emit_bc_label_assign(comp->emit, l_end);
}

// A comparison operator: a token, comp_op_not_in, or comp_op_is (null or
// comp_op_is_not).
tav_binary_op_t comparison_op(tav_parse_node_t pn_op) {
    if (tav_parse_node_is_any_token(pn_op)) {
        size_t tok = tav_parse_node_leaf_arg(pn_op);
        if (tok == TAV_TOKEN_KW_IN) {
            return TAV_BINARY_OP_IN;
        }
        return (tav_binary_op_t)(TAV_BINARY_OP_LESS + (tok - TAV_TOKEN_OP_LESS));
    }
    if (is_struct(pn_op, RULE_comp_op_not_in)) {
        return TAV_BINARY_OP_NOT_IN;
    }
    return tav_parse_node_is_null(pns_of(pn_op)->nodes[0]) ? TAV_BINARY_OP_IS
                                                           : TAV_BINARY_OP_IS_NOT;
}

}  // namespace

// ---- Shared with the statements -----------------------------------------------

void compile_namedexpr_helper(compiler_t *comp, tav_parse_node_t pn_name,
                              tav_parse_node_t pn_expr) {
    if (!tav_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, TAV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    qstr q = leaf_qstr(pn_name);
    if (comp->pass == TAV_PASS_SCOPE && is_comprehension_kind(comp->scope_cur->kind)) {
        declare_comprehension_target(comp, pn_name, q);
    }
    compile_node(comp, pn_expr);
    tav_emit_bc_dup_top(comp->emit);
    compile_store_id(comp, q);
}

void compile_await_object_method(compiler_t *comp, qstr q) {
    emit_t *emit = comp->emit;
    tav_emit_bc_load_method(emit, q, false);
    tav_emit_bc_call_method(emit, 0, 0, 0);
    tav_emit_bc_get_iter(emit, false);
    tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    tav_emit_bc_yield(emit, TAV_EMIT_YIELD_FROM);
}

void compile_comprehension(compiler_t *comp, tav_parse_node_struct_t *pns, scope_kind_t kind) {
    emit_t *emit = comp->emit;
    tav_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
    if (comp->pass == TAV_PASS_SCOPE) {
        pns_comp_for->nodes[3] = (tav_parse_node_t)scope_new_and_link(
            comp, kind, (tav_parse_node_t)pns, comp->scope_cur->emit_options);
    }
    scope_t *scope = (scope_t *)pns_comp_for->nodes[3];
    close_over_variables_etc(comp, scope, 0, 0);
    // The outermost iterable is evaluated here, in the defining scope.
    compile_node(comp, pns_comp_for->nodes[1]);
    if (kind == SCOPE_GEN_EXPR) {
        tav_emit_bc_get_iter(emit, false);
    }
    tav_emit_bc_call_function(emit, 1, 0, 0);
}

void compile_scope_comprehension_body(compiler_t *comp, scope_t *scope) {
    emit_t *emit = comp->emit;
    tav_parse_node_struct_t *pns = pns_of(scope->pn);
    tav_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
    tav_emit_bc_set_source_line(emit, pns->source_line);
    if (comp->pass == TAV_PASS_SCOPE) {
        // The iterable arrives as the one parameter, under a name no source
        // can spell.
        id_info_t *id = scope_find_or_add_id(scope, TAV_QSTR_, ID_INFO_KIND_LOCAL);
        id->kind = ID_INFO_KIND_LOCAL;
        id->flags = ID_FLAG_IS_PARAM;
        scope->num_pos_args = 1;
    }
    switch (scope->kind) {
        case SCOPE_LIST_COMP:
            tav_emit_bc_build(emit, 0, TAV_EMIT_BUILD_LIST);
            break;
        case SCOPE_DICT_COMP:
            tav_emit_bc_build(emit, 0, TAV_EMIT_BUILD_MAP);
            break;
        case SCOPE_SET_COMP:
            tav_emit_bc_build(emit, 0, TAV_EMIT_BUILD_SET);
            break;
        default:
            break;
    }
    if (scope->kind == SCOPE_GEN_EXPR) {
        // An iterator made by the caller, in the 4-slot form.
        tav_emit_bc_load_null(emit);
        compile_load_id(comp, TAV_QSTR_);
        tav_emit_bc_load_null(emit);
        tav_emit_bc_load_null(emit);
    } else {
        compile_load_id(comp, TAV_QSTR_);
        tav_emit_bc_get_iter(emit, true);
    }
    compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
    if (scope->kind == SCOPE_GEN_EXPR) {
        tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    }
    tav_emit_bc_return_value(emit);
}

void compile_atom_with_trailers(compiler_t *comp, tav_parse_node_t pn_atom, size_t n_trailers,
                                tav_parse_node_t *trailers) {
    emit_t *emit = comp->emit;
    size_t i = 0;
    compile_node(comp, pn_atom);
    if (n_trailers > 0 && is_struct(trailers[0], RULE_trailer_paren)) {
        tav_parse_node_t pn_args = pns_of(trailers[0])->nodes[0];
        if (is_id(pn_atom, TAV_QSTR_super) && tav_parse_node_is_null(pn_args) &&
            in_function_or_lambda(comp)) {
            i = compile_super_call(comp, n_trailers, trailers);
        } else if (is_id(pn_atom, TAV_QSTR_OrderedDict) && is_ordered_dict_display(pn_args)) {
            // Filled in source order, with no dict built in between.
            tav_emit_bc_call_function(emit, 0, 0, 0);
            compile_atom_brace_helper(comp, pns_of(pn_args), false);
            i = 1;
        }
    }
    for (; i < n_trailers; ++i) {
        if (i + 1 < n_trailers && is_struct(trailers[i], RULE_trailer_period) &&
            is_struct(trailers[i + 1], RULE_trailer_paren)) {
            // obj.name(...) calls the method without a bound-method object.
            tav_emit_bc_load_method(emit, leaf_qstr(pns_of(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, pns_of(trailers[i + 1])->nodes[0], true, 0);
            i += 1;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

// The positional arguments (plain and `*`) are pushed first and the keyword
// arguments (`name=` and `**`) after them, whatever their order in the
// source: a `*` argument after a keyword one is still unpacked among the
// positionals, as the language defines.
void compile_trailer_paren_helper(compiler_t *comp, tav_parse_node_t pn_arglist,
                                  bool is_method_call, size_t n_positional_extra) {
    emit_t *emit = comp->emit;
    tav_parse_node_t *args;
    size_t n_args = tav_parse_node_extract_list(&pn_arglist, RULE_arglist, &args);

    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    unsigned int star_flags = 0;
    tav_uint_t star_args = 0;
    bool seen_keyword = false;
    bool seen_dbl_star = false;
    for (size_t i = 0; i < n_args; ++i) {
        tav_parse_node_t pn = args[i];
        switch (classify_arg(pn)) {
            case ARG_STAR:
                if (seen_dbl_star) {
                    compile_syntax_error(comp, pn, TAV_ERROR_TEXT("* arg after **"));
                    return;
                }
                if (n_positional >= MAX_STAR_ARG_POSITION) {
                    compile_syntax_error(comp, pn, TAV_ERROR_TEXT("too many args"));
                    return;
                }
                compile_node(comp, pns_of(pn)->nodes[0]);
                star_flags |= STAR_FLAG_SINGLE;
                star_args |= (tav_uint_t)1 << n_positional;
                n_positional += 1;
                break;
            case ARG_POSITIONAL:
                if (seen_dbl_star) {
                    compile_syntax_error(comp, pn, TAV_ERROR_TEXT("positional arg after **"));
                    return;
                }
                if (seen_keyword) {
                    compile_syntax_error(comp, pn,
                                         TAV_ERROR_TEXT("positional arg after keyword arg"));
                    return;
                }
                compile_positional_arg(comp, pn);
                n_positional += 1;
                break;
            case ARG_KEYWORD:
                if (!tav_parse_node_is_id(pns_of(pn)->nodes[0])) {
                    compile_syntax_error(comp, pn,
                                         TAV_ERROR_TEXT("LHS of keyword arg must be an id"));
                    return;
                }
                seen_keyword = true;
                n_keyword += 1;
                break;
            case ARG_DBL_STAR:
                seen_dbl_star = true;
                star_flags |= STAR_FLAG_DOUBLE;
                n_keyword += 1;
                break;
        }
    }
    for (size_t i = 0; i < n_args; ++i) {
        tav_parse_node_t pn = args[i];
        arg_kind_t kind = classify_arg(pn);
        if (kind == ARG_KEYWORD) {
            tav_emit_bc_load_const_str(emit, leaf_qstr(pns_of(pn)->nodes[0]));
            compile_node(comp, pns_of(pn)->nodes[1]);
        } else if (kind == ARG_DBL_STAR) {
            tav_emit_bc_load_null(emit);  // a null key marks the mapping to unpack
            compile_node(comp, pns_of(pn)->nodes[0]);
        }
    }

    if (n_positional > MAX_CALL_ARGS || n_keyword > MAX_CALL_ARGS) {
        compile_syntax_error(comp, pn_arglist, TAV_ERROR_TEXT("too many args"));
        return;
    }
    if (star_flags != 0) {
        tav_emit_bc_load_const_small_int(emit, (tav_int_t)star_args);
    }
    if (is_method_call) {
        tav_emit_bc_call_method(emit, n_positional, n_keyword, star_flags);
    } else {
        tav_emit_bc_call_function(emit, n_positional, n_keyword, star_flags);
    }
}

// ---- Expressions ----------------------------------------------------------------

namespace tav_compile_rule {

// namedexpr_test: name, value.
void compile_namedexpr_test(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// test_if_expr: value, test_if_else (test, other value).
void compile_test_if_expr(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    tav_parse_node_struct_t *pns_else = pns_of(pns->nodes[1]);
    size_t l_fail = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    tav_emit_bc_jump(emit, l_end);
    tav_emit_bc_label_assign(emit, l_fail);
    tav_emit_bc_adjust_stack_size(emit, -1);  // only one of the two values is there
    compile_node(comp, pns_else->nodes[1]);
    tav_emit_bc_label_assign(emit, l_end);
}

// lambdef: parameters, body, scope.
void compile_lambdef(compiler_t *comp, tav_parse_node_struct_t *pns) {
    if (comp->pass == TAV_PASS_SCOPE) {
        pns->nodes[2] = (tav_parse_node_t)scope_new_and_link(
            comp, SCOPE_LAMBDA, (tav_parse_node_t)pns, comp->scope_cur->emit_options);
    }
    compile_funcdef_lambdef(comp, (scope_t *)pns->nodes[2], pns->nodes[0], RULE_varargslist);
}

void compile_or_test(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_or_and_test(comp, pns, true);
}

void compile_and_test(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_or_and_test(comp, pns, false);
}

void compile_not_test_2(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    tav_emit_bc_unary_op(comp->emit, TAV_UNARY_OP_NOT);
}

// comparison: operand (operator, operand)... A chain evaluates each middle
// operand once and stops at the first false comparison.
void compile_comparison(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    size_t n = tav_parse_node_struct_num_nodes(pns);
    bool chain = n > 3;
    size_t l_fail = chain ? comp_next_label(comp) : 0;
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        bool more = i + 2 < n;
        compile_node(comp, pns->nodes[i + 1]);
        if (more) {
            tav_emit_bc_dup_top(emit);
            tav_emit_bc_rot_three(emit);
        }
        tav_emit_bc_binary_op(emit, comparison_op(pns->nodes[i]));
        if (more) {
            tav_emit_bc_jump_if_or_pop(emit, false, l_fail);
        }
    }
    if (chain) {
        size_t l_end = comp_next_label(comp);
        tav_emit_bc_jump(emit, l_end);
        tav_emit_bc_label_assign(emit, l_fail);
        tav_emit_bc_adjust_stack_size(emit, 1);  // the operand kept for the next comparison
        tav_emit_bc_rot_two(emit);
        tav_emit_bc_pop_top(emit);
        tav_emit_bc_label_assign(emit, l_end);
    }
}

void compile_star_expr(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_syntax_error(comp, (tav_parse_node_t)pns,
                         TAV_ERROR_TEXT("*x must be assignment target"));
}

void compile_expr(compiler_t *comp, tav_parse_node_struct_t *pns) { compile_bitwise(comp, pns); }
void compile_xor_expr(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_bitwise(comp, pns);
}
void compile_and_expr(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_bitwise(comp, pns);
}
void compile_shift_expr(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_term_like(comp, pns);
}
void compile_arith_expr(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_term_like(comp, pns);
}
void compile_term(compiler_t *comp, tav_parse_node_struct_t *pns) { compile_term_like(comp, pns); }

// factor_2: operator token, operand.
void compile_factor_2(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    tav_unary_op_t op = TAV_UNARY_OP_INVERT;
    if (tav_parse_node_is_token(pns->nodes[0], TAV_TOKEN_OP_PLUS)) {
        op = TAV_UNARY_OP_POSITIVE;
    } else if (tav_parse_node_is_token(pns->nodes[0], TAV_TOKEN_OP_MINUS)) {
        op = TAV_UNARY_OP_NEGATIVE;
    }
    tav_emit_bc_unary_op(comp->emit, op);
}

// power: base, exponent.
void compile_power(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    tav_emit_bc_binary_op(comp->emit, TAV_BINARY_OP_POWER);
}

// atom_expr_await: atom, trailers or null.
void compile_atom_expr_await(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    if (!in_function_or_lambda(comp)) {
        compile_syntax_error(comp, (tav_parse_node_t)pns,
                             TAV_ERROR_TEXT("'await' outside function"));
        return;
    }
    tav_parse_node_t *trailers;
    size_t n = tav_parse_node_extract_list(&pns->nodes[1], RULE_atom_expr_trailers, &trailers);
    compile_atom_with_trailers(comp, pns->nodes[0], n, trailers);
    tav_emit_bc_load_method(emit, TAV_QSTR___await__, false);
    tav_emit_bc_call_method(emit, 0, 0, 0);
    tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
    tav_emit_bc_yield(emit, TAV_EMIT_YIELD_FROM);
}

// atom_expr_normal: atom, trailers.
void compile_atom_expr_normal(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_parse_node_t *trailers;
    size_t n = tav_parse_node_extract_list(&pns->nodes[1], RULE_atom_expr_trailers, &trailers);
    compile_atom_with_trailers(comp, pns->nodes[0], n, trailers);
}

// atom_paren: null (the empty tuple), a testlist_comp (a tuple, or a
// generator expression), or anything the parser left in parentheses.
void compile_atom_paren(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_parse_node_t pn = pns->nodes[0];
    if (tav_parse_node_is_null(pn)) {
        tav_emit_bc_build(comp->emit, 0, TAV_EMIT_BUILD_TUPLE);
    } else if (is_struct(pn, RULE_testlist_comp)) {
        if (is_comprehension(pn)) {
            compile_comprehension(comp, pns_of(pn), SCOPE_GEN_EXPR);
        } else {
            compile_generic_tuple(comp, pns_of(pn));
        }
    } else {
        compile_node(comp, pn);
    }
}

// atom_bracket: null, a testlist_comp (items or a comprehension) or one item.
void compile_atom_bracket(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    tav_parse_node_t pn = pns->nodes[0];
    if (tav_parse_node_is_null(pn)) {
        tav_emit_bc_build(emit, 0, TAV_EMIT_BUILD_LIST);
    } else if (is_struct(pn, RULE_testlist_comp)) {
        if (is_comprehension(pn)) {
            compile_comprehension(comp, pns_of(pn), SCOPE_LIST_COMP);
        } else {
            tav_parse_node_struct_t *pns_items = pns_of(pn);
            size_t n = tav_parse_node_struct_num_nodes(pns_items);
            for (size_t i = 0; i < n; ++i) {
                compile_node(comp, pns_items->nodes[i]);
            }
            tav_emit_bc_build(emit, n, TAV_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pn);
        tav_emit_bc_build(emit, 1, TAV_EMIT_BUILD_LIST);
    }
}

void compile_atom_brace(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

// trailer_paren: arglist or null.
void compile_trailer_paren(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

// trailer_bracket: subscriptlist or one subscript.
void compile_trailer_bracket(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    tav_emit_bc_subscr(comp->emit, TAV_EMIT_SUBSCR_LOAD);
}

// trailer_period: NAME.
void compile_trailer_period(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_emit_bc_attr(comp->emit, leaf_qstr(pns->nodes[0]), TAV_EMIT_ATTR_LOAD);
}

// subscript_2: start, subscript_3.
void compile_subscript_2(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_subscript_3_helper(comp, pns_of(pns->nodes[1]));
}

// subscript_3: a slice without a start.
void compile_subscript_3(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_emit_bc_load_const_tok(comp->emit, TAV_TOKEN_KW_NONE);
    compile_subscript_3_helper(comp, pns);
}

// Only meaningful inside braces, which compile it themselves.
void compile_dictorsetmaker_item(compiler_t *comp, tav_parse_node_struct_t *pns) {
    compile_syntax_error(comp, (tav_parse_node_t)pns, TAV_ERROR_TEXT("invalid syntax"));
}

// yield_expr: null, yield_arg_from (iterable) or the value.
void compile_yield_expr(compiler_t *comp, tav_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    if (!in_function_or_lambda(comp)) {
        compile_syntax_error(comp, (tav_parse_node_t)pns,
                             TAV_ERROR_TEXT("'yield' outside function"));
        return;
    }
    tav_parse_node_t pn = pns->nodes[0];
    if (tav_parse_node_is_null(pn)) {
        tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
        tav_emit_bc_yield(emit, TAV_EMIT_YIELD_VALUE);
    } else if (is_struct(pn, RULE_yield_arg_from)) {
        if (comp->scope_cur->scope_flags & TAV_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (tav_parse_node_t)pns,
                                 TAV_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pns_of(pn)->nodes[0]);
        tav_emit_bc_get_iter(emit, false);
        tav_emit_bc_load_const_tok(emit, TAV_TOKEN_KW_NONE);
        tav_emit_bc_yield(emit, TAV_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, pn);
        tav_emit_bc_yield(emit, TAV_EMIT_YIELD_VALUE);
    }
}

void compile_const_object(compiler_t *comp, tav_parse_node_struct_t *pns) {
    tav_emit_bc_load_const_obj(comp->emit, tav_parse_node_const_object(pns));
}

}  // namespace tav_compile_rule
