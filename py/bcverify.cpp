// The verifier's structural pass: the prelude, then every instruction in
// order with its operands, then the jump targets (see bcverify.h).
#include "py/bcverify.h"

#include <cstring>

#include "py/bcverify_internal.h"
#include "py/tavmalloc.h"

bool vfy_fail(vfy_t *vf, tav_bc_verify_fault_t fault, size_t offset) {
    if (vf->v->fault == TAV_BC_VERIFY_NONE) {
        vf->v->fault = fault;
        vf->v->fault_offset = offset;
    }
    return false;
}

size_t tav_bc_verify_closure_slots(const byte *fun_data, const qstr_short_t *qstr_table) {
    tav_bc_prelude_t p;
    tav_bc_decode_prelude(fun_data, &p);
    size_t n_args = p.sig.n_pos_args + p.sig.n_kwonly_args;
    const byte *a = p.arg_names;
    size_t n = 0;
    for (size_t i = 0; i < n_args; ++i) {
        if (qstr_table[tav_bc_read_uint(&a)] == TAV_QSTR__star_) {
            n = i + 1;
        }
    }
    return n;
}

namespace {

bool is_cell(const vfy_t *vf, size_t slot) { return vf->cell_slots[slot] != 0; }

// A child made by MAKE_FUNCTION reads no cells from its argument slots; one
// made by MAKE_CLOSURE with n cells has its cell slots among the first n of
// its positional slots, which the closure fills.
bool check_child(vfy_t *vf, const tav_bc_insn_t *insn, size_t pos) {
    const tav_bc_verify_t *v = vf->v;
    if ((size_t)insn->arg >= v->n_children) {
        return vfy_fail(vf, TAV_BC_VERIFY_INDEX, pos);
    }
    const tav_raw_code_t *child = v->children[insn->arg];
    size_t n_cells = tav_bc_verify_closure_slots(child->fun_data, v->qstr_table);
    bool closure = insn->opcode == TAV_BC_MAKE_CLOSURE || insn->opcode == TAV_BC_MAKE_CLOSURE_DEFARGS;
    bool ok;
    if (closure) {
        const byte *ip = child->fun_data;
        tav_bc_signature_t sig;
        tav_bc_decode_signature(&ip, &sig);
        ok = n_cells <= insn->extra && insn->extra <= sig.n_pos_args;
    } else {
        ok = n_cells == 0;
    }
    return ok || vfy_fail(vf, TAV_BC_VERIFY_CHILD, pos);
}

// The checks of an unsigned operand, by instruction. *n_locals grows to cover
// every slot named.
bool check_uint(vfy_t *vf, const tav_bc_insn_t *insn, size_t pos, size_t *n_locals) {
    tav_uint_t u = (tav_uint_t)insn->arg;
    switch (insn->opcode) {
        case TAV_BC_LOAD_FAST_N:
        case TAV_BC_STORE_FAST_N:
        case TAV_BC_DELETE_FAST:
        case TAV_BC_LOAD_DEREF:
        case TAV_BC_STORE_DEREF:
        case TAV_BC_DELETE_DEREF: {
            if (u >= vf->prelude.sig.n_state) {
                return vfy_fail(vf, TAV_BC_VERIFY_SLOT, pos);
            }
            bool deref = insn->opcode == TAV_BC_LOAD_DEREF || insn->opcode == TAV_BC_STORE_DEREF ||
                         insn->opcode == TAV_BC_DELETE_DEREF;
            // A cell slot is only ever read as a cell (a fast load passes the
            // cell itself on to a closure); nothing may replace its cell.
            if (deref ? !is_cell(vf, u) : (insn->opcode != TAV_BC_LOAD_FAST_N && is_cell(vf, u))) {
                return vfy_fail(vf, TAV_BC_VERIFY_SLOT, pos);
            }
            if (u + 1 > *n_locals) {
                *n_locals = u + 1;
            }
            return true;
        }
        case TAV_BC_BUILD_MAP:
            // Only a size hint, but the map is allocated by it.
            return u <= vf->code_len || vfy_fail(vf, TAV_BC_VERIFY_OPERAND, pos);
        case TAV_BC_BUILD_SLICE:
            return u == 2 || u == 3 || vfy_fail(vf, TAV_BC_VERIFY_OPERAND, pos);
        case TAV_BC_STORE_COMP:
            return (u & 3) != 3 || vfy_fail(vf, TAV_BC_VERIFY_OPERAND, pos);
        case TAV_BC_UNPACK_EX:
        case TAV_BC_CALL_FUNCTION:
        case TAV_BC_CALL_FUNCTION_VAR_KW:
        case TAV_BC_CALL_METHOD:
        case TAV_BC_CALL_METHOD_VAR_KW:
            // Two 8-bit counts.
            return u <= 0xffff || vfy_fail(vf, TAV_BC_VERIFY_OPERAND, pos);
        default:
            // Counts of stack items: the flow analysis bounds them.
            return true;
    }
}

bool check_multi(vfy_t *vf, const tav_bc_insn_t *insn, size_t pos, size_t *n_locals) {
    byte first = insn->info->first;
    if (first != TAV_BC_LOAD_FAST_MULTI && first != TAV_BC_STORE_FAST_MULTI) {
        return true;
    }
    size_t slot = (size_t)insn->arg;
    if (slot >= vf->prelude.sig.n_state || (first == TAV_BC_STORE_FAST_MULTI && is_cell(vf, slot))) {
        return vfy_fail(vf, TAV_BC_VERIFY_SLOT, pos);
    }
    if (slot + 1 > *n_locals) {
        *n_locals = slot + 1;
    }
    return true;
}

bool check_insn(vfy_t *vf, const tav_bc_insn_t *insn, size_t pos, size_t *n_locals) {
    const tav_bc_verify_t *v = vf->v;
    switch (insn->info->operand) {
        case TAV_BC_OPERAND_QSTR:
            return (size_t)insn->arg < v->n_qstr || vfy_fail(vf, TAV_BC_VERIFY_INDEX, pos);
        case TAV_BC_OPERAND_CONST:
            return (size_t)insn->arg < v->n_obj || vfy_fail(vf, TAV_BC_VERIFY_INDEX, pos);
        case TAV_BC_OPERAND_CHILD:
        case TAV_BC_OPERAND_CHILD_BYTE:
            return check_child(vf, insn, pos);
        case TAV_BC_OPERAND_UINT:
            return check_uint(vf, insn, pos, n_locals);
        case TAV_BC_OPERAND_MULTI:
            return check_multi(vf, insn, pos, n_locals);
        case TAV_BC_OPERAND_NONE:
            if (insn->opcode == TAV_BC_YIELD_VALUE || insn->opcode == TAV_BC_YIELD_FROM) {
                // Only a generator's caller knows what a yield means.
                bool gen = (vf->prelude.sig.scope_flags & TAV_SCOPE_FLAG_GENERATOR) != 0;
                return gen || vfy_fail(vf, TAV_BC_VERIFY_YIELD, pos);
            }
            return true;
        default:
            return true;  // small integers and jumps (targets come next)
    }
}

// The prelude: decodable inside the blob, sane flags, names in the table.
// Marks the cell slots: those of the cell info and the closure slots.
bool check_prelude(vfy_t *vf, byte *cell_slots, size_t *n_locals) {
    const tav_bc_verify_t *v = vf->v;
    tav_bc_prelude_t *p = &vf->prelude;
    if (!tav_bc_decode_prelude_checked(v->fun_data, v->len, p)) {
        return vfy_fail(vf, TAV_BC_VERIFY_PRELUDE, 0);
    }
    const tav_bc_signature_t &s = p->sig;
    if ((s.scope_flags & TAV_SCOPE_FLAG_ASYNC) && !(s.scope_flags & TAV_SCOPE_FLAG_GENERATOR)) {
        return vfy_fail(vf, TAV_BC_VERIFY_PRELUDE, 0);
    }
    if (p->name_index >= v->n_qstr) {
        return vfy_fail(vf, TAV_BC_VERIFY_NAME_INDEX, 0);
    }
    size_t n_args = s.n_pos_args + s.n_kwonly_args;
    const byte *a = p->arg_names;
    for (size_t i = 0; i < n_args; ++i) {
        tav_uint_t index = tav_bc_read_uint(&a);
        if (index >= v->n_qstr) {
            return vfy_fail(vf, TAV_BC_VERIFY_NAME_INDEX, 0);
        }
        if (v->qstr_table[index] == TAV_QSTR__star_) {
            cell_slots[i] = 1;
        }
    }
    *n_locals = n_args + ((s.scope_flags & TAV_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                ((s.scope_flags & TAV_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    for (size_t i = 0; i < p->n_cell; ++i) {
        size_t slot = p->cell_info[i];
        cell_slots[slot] = 1;
        if (slot + 1 > *n_locals) {
            *n_locals = slot + 1;
        }
    }
    return true;
}

bool check_code(vfy_t *vf, size_t *n_locals) {
    const byte *code = vf->code;
    size_t len = vf->code_len;
    if (len == 0) {
        return vfy_fail(vf, TAV_BC_VERIFY_FALL_OFF, 0);
    }
    tav_bc_insn_t insn;
    for (size_t pos = 0; pos < len; pos += insn.length) {
        if (!tav_bc_decode_insn(code, pos, len, &insn)) {
            return vfy_fail(vf, TAV_BC_VERIFY_OPCODE, pos);
        }
        vf->marks[pos] = VFY_INSN;
        if (!check_insn(vf, &insn, pos, n_locals)) {
            return false;
        }
    }
    // Now that the boundaries are known: every target must be one.
    vf->marks[0] |= VFY_TARGET;
    for (size_t pos = 0; pos < len; pos += insn.length) {
        tav_bc_decode_insn(code, pos, len, &insn);
        tav_bc_operand_t kind = insn.info->operand;
        if (kind != TAV_BC_OPERAND_JUMP && kind != TAV_BC_OPERAND_JUMP_BYTE && kind != TAV_BC_OPERAND_FJUMP) {
            continue;
        }
        if (insn.target < 0 || (size_t)insn.target >= len || !(vf->marks[insn.target] & VFY_INSN)) {
            return vfy_fail(vf, TAV_BC_VERIFY_TARGET, pos);
        }
        vf->marks[insn.target] |= VFY_TARGET;
    }
    return true;
}

}  // namespace

bool tav_bc_verify(tav_bc_verify_t *v) {
    v->fault = TAV_BC_VERIFY_NONE;
    v->fault_offset = 0;
    vfy_t vf = {};
    vf.v = v;
    // The prelude decoder bounds n_state (and with it this map) to 16 bits.
    tav_bc_prelude_t probe;
    if (!tav_bc_decode_prelude_checked(v->fun_data, v->len, &probe)) {
        return vfy_fail(&vf, TAV_BC_VERIFY_PRELUDE, 0);
    }
    size_t n_state = probe.sig.n_state;
    byte *cell_slots = (byte *)m_malloc_without_collect(n_state);
    memset(cell_slots, 0, n_state);
    vf.cell_slots = cell_slots;
    size_t n_locals = 0;
    bool ok = check_prelude(&vf, cell_slots, &n_locals);
    if (ok) {
        vf.code = vf.prelude.bytecode;
        vf.code_len = v->len - (size_t)(vf.prelude.bytecode - v->fun_data);
        vf.marks = (byte *)m_malloc_without_collect(vf.code_len + 1);
        memset(vf.marks, 0, vf.code_len + 1);
        ok = check_code(&vf, &n_locals);
        if (ok) {
            // Locals take the top n_locals words of the frame; the stack grows
            // from the bottom and may not reach them.
            vf.stack_limit = n_state - n_locals;
            ok = vfy_flow(&vf);
        }
        m_free(vf.marks);
    }
    m_free(cell_slots);
    return ok;
}
