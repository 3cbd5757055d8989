// Scope analysis: identifier records, closing over and slot numbering.
//
// The compiler reports every use, assignment and declaration of a name during
// its first pass over a scope (py/compile.cpp); this file keeps the records
// those reports create. When the first pass of a scope ends, every name that
// is still only used (an implicit global) is looked up in the enclosing
// functions: a variable found there becomes a cell of its owner and a free
// variable of every scope between, so the cell travels down as a closure
// argument. Once all first passes are done the slots are numbered; the
// emitter reads the records in every later pass.
#include "py/scope.h"

#include "py/parse.h"
#include "py/tavmalloc.h"

// Indexed by scope kind, in the order of scope_kind_t.
const uint16_t scope_simple_name_table[SCOPE_FUNCTION + 1] = {
    TAV_QSTR__lt_module_gt_,    // SCOPE_MODULE
    0,                          // SCOPE_CLASS: its own name
    TAV_QSTR__lt_lambda_gt_,    // SCOPE_LAMBDA
    TAV_QSTR__lt_listcomp_gt_,  // SCOPE_LIST_COMP
    TAV_QSTR__lt_dictcomp_gt_,  // SCOPE_DICT_COMP
    TAV_QSTR__lt_setcomp_gt_,   // SCOPE_SET_COMP
    TAV_QSTR__lt_genexpr_gt_,   // SCOPE_GEN_EXPR
    0,                          // SCOPE_FUNCTION: its own name
};
static_assert(SCOPE_MODULE == 0 && SCOPE_GEN_EXPR == 6 && SCOPE_FUNCTION == 7);

namespace {

constexpr uint16_t ID_INFO_INITIAL = 4;
constexpr uint16_t ID_INFO_GROW = 6;

bool is_bound_locally(uint8_t kind) {
    return kind == ID_INFO_KIND_LOCAL || kind == ID_INFO_KIND_CELL || kind == ID_INFO_KIND_FREE;
}

}  // namespace

scope_t *scope_new(scope_kind_t kind, tav_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    scope->emit_options = emit_options;
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        // funcdef and classdef nodes start with the name leaf.
        tav_assert(tav_parse_node_is_struct(pn));
        scope->simple_name = (uint16_t)tav_parse_node_leaf_arg(tav_parse_node_struct(pn)->nodes[0]);
    } else {
        scope->simple_name = scope_simple_name_table[kind];
    }
    scope->raw_code = tav_emit_glue_new_raw_code();
    scope->id_info_alloc = ID_INFO_INITIAL;
    scope->id_info = m_new(id_info_t, ID_INFO_INITIAL);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= SCOPE_MAX_IDS) {
        // The compiler turns this into an error once the pass ends; until then
        // the excess names share the last record.
        scope->id_info_full = true;
        return &scope->id_info[scope->id_info_len - 1];
    }
    if (scope->id_info_len == scope->id_info_alloc) {
        size_t new_alloc = (size_t)scope->id_info_alloc + ID_INFO_GROW;
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, new_alloc);
        scope->id_info_alloc = (uint16_t)new_alloc;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Looks for the variable id of scope in the enclosing functions (never in the
// module). If the first enclosing scope that knows the name binds it in a
// slot, id becomes free here, every scope in between passes the cell on, and
// a plain local of the owner becomes its cell. A name the first such scope
// binds any other way stays as it is.
void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        id_info_t *owner = scope_find(s, id->qst);
        if (owner == nullptr) {
            continue;
        }
        if (!is_bound_locally(owner->kind)) {
            return;
        }
        qstr qst = id->qst;
        id->kind = ID_INFO_KIND_FREE;
        for (scope_t *between = scope->parent; between != s; between = between->parent) {
            scope_find_or_add_id(between, qst, ID_INFO_KIND_FREE);
        }
        if (owner->kind == ID_INFO_KIND_LOCAL) {
            owner->kind = ID_INFO_KIND_CELL;
        }
        return;
    }
}

bool scope_assign_slots(scope_t *scope) {
    id_info_t *ids = scope->id_info;
    size_t len = scope->id_info_len;

    // The star parameter goes behind the last plain parameter after it, so
    // the slots run: positional, keyword-only, *args, **kwargs.
    if (scope->scope_flags & TAV_SCOPE_FLAG_VARARGS) {
        size_t last_plain = len;
        for (size_t i = len; i > 0; --i) {
            id_info_t *id = &ids[i - 1];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (last_plain != len) {
                    id_info_t tmp = *id;
                    *id = ids[last_plain];
                    ids[last_plain] = tmp;
                }
                break;
            }
            if (id->flags == ID_FLAG_IS_PARAM && last_plain == len) {
                last_plain = i - 1;
            }
        }
    }

    bool function_like = scope_kind_is_function_like(scope->kind);
    size_t num_locals = 0;
    for (size_t i = 0; i < len; ++i) {
        id_info_t *id = &ids[i];
        if (scope->kind == SCOPE_CLASS && id->qst == TAV_QSTR___class__) {
            // Only a slot if it turned into a cell (below).
            continue;
        }
        if (function_like && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }
    // Cells follow the plain locals (a parameter that is a cell keeps its slot).
    for (size_t i = 0; i < len; ++i) {
        id_info_t *id = &ids[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }

    // Free variables take the first slots, in the parent's order: they arrive
    // as the leading positional arguments of the closure.
    size_t num_free = 0;
    if (scope->parent != nullptr) {
        const scope_t *parent = scope->parent;
        for (size_t j = 0; j < parent->id_info_len; ++j) {
            const id_info_t *pid = &parent->id_info[j];
            if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t i = 0; i < len; ++i) {
                id_info_t *id = &ids[i];
                if (id->kind == ID_INFO_KIND_FREE && id->qst == pid->qst) {
                    id->local_num = (uint16_t)num_free++;
                }
            }
        }
        if (num_free > 0) {
            for (size_t i = 0; i < len; ++i) {
                id_info_t *id = &ids[i];
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num = (uint16_t)(id->local_num + num_free);
                }
            }
        }
    }

    size_t num_pos_args = (size_t)scope->num_pos_args + num_free;
    num_locals += num_free;
    if (num_locals > 0xffff || num_pos_args + scope->num_kwonly_args > 0xffff) {
        return false;
    }
    scope->num_pos_args = (uint16_t)num_pos_args;
    scope->num_locals = (uint16_t)num_locals;
    return true;
}
