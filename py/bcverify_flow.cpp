// The verifier's flow analysis: an abstract run of the bytecode over every
// path, with the value stack followed slot by slot and the handler stack
// entry by entry (see bcverify.h for what it proves).
//
// A slot is a set of kinds (bit set) with a tag. Value kinds are Python
// objects the interpreter may hand to the runtime; the special kinds are
// words only particular instructions may touch:
//   ITER n      slot n of the 4-slot iterator GET_ITER_STACK builds
//   STATUS e    what a finally-like handler (entry e) starts with: None, the
//               exception (1 word), or a pending return or jump as two words
//               (data, small integer). The bits NONE, EXC and UNWIND say which
//               forms it may be; with UNWIND a slot may stand for one more
//               word than it counts. UNWIND comes in once some return or jump
//               is known to pass through the handler.
// Four value kinds are exact, kept only while every path agrees: what an
// import gave (import * reads it as a module), the BaseException global, a
// copy of a status word, and the result of matching that copy against
// BaseException, whose truth tells whether the status is an exception (the
// test an async with's finally code makes).
//
// Handler entries are nodes, one per SETUP instruction, linked to the entry
// below them; a state's handler stack is its top node. An entry whose handler
// address is at or before the instruction is running (the interpreter's own
// rule), and exceptions skip it. Any instruction may raise, before its effect
// or after it (the interpreter polls after jumps); the exception goes to the
// innermost entry not running there, with the stack cut back to that entry's
// base. So every instruction adds the stack below that base, as it is before
// and after the instruction, to the handler's first state.
//
// Unwinding: a return records, at each finally it enters, that a return may be
// pending there; a jump records its remaining handler count and destination.
// When the finally's END_FINALLY is reached, those continuations go on from
// it. Growth of these records reruns the analysis until nothing changes.
//
// States are stored only where paths join (jump and handler targets and the
// entry); straight runs of code between them are walked again when a join
// state widens.
#include <cstring>
#include <utility>

#include "py/bcverify_internal.h"
#include "py/obj.h"
#include "py/tavmalloc.h"

namespace {

// ---- Slots ------------------------------------------------------------------------------

typedef uint32_t slot_t;  // kinds in the low half, tag in the high half

enum : uint16_t {
    K_NULL = 1 << 0,
    K_NONE = 1 << 1,
    K_QSTR = 1 << 2,  // an interned str
    K_EXC = 1 << 3,   // an exception instance
    K_CELL = 1 << 4,
    K_LIST = 1 << 5,
    K_DICT = 1 << 6,
    K_SET = 1 << 7,
    K_OBJ = 1 << 8,         // any other object
    K_BASEEXC = 1 << 9,     // exact: the global BaseException
    K_STATUSWORD = 1 << 10, // exact, tagged: a copy of status e's word
    K_MATCH = 1 << 11,      // exact, tagged: status e's word matched against BaseException
    K_ITER = 1 << 12,       // special, tag = slot index 0-3
    K_STATUS = 1 << 13,     // special, tag = handler node
    K_UNWIND = 1 << 14,     // with K_STATUS: may be the 2-word form
    K_MODULE = 1 << 15,     // exact: what IMPORT_NAME gave (IMPORT_STAR reads its globals)
};
constexpr uint16_t K_VALUES = 0x0ffe | K_MODULE;
constexpr uint16_t K_EXACT = K_BASEEXC | K_STATUSWORD | K_MATCH | K_MODULE;
constexpr uint16_t K_SPECIAL = K_ITER | K_STATUS;
constexpr slot_t SLOT_FAIL = 0;

constexpr slot_t mk(uint16_t kinds, uint16_t tag = 0) { return kinds | ((slot_t)tag << 16); }
constexpr uint16_t kinds_of(slot_t s) { return (uint16_t)s; }
constexpr uint16_t tag_of(slot_t s) { return (uint16_t)(s >> 16); }

// An object the runtime may be given.
bool is_val(slot_t s) { return kinds_of(s) != 0 && (kinds_of(s) & ~K_VALUES) == 0; }
// The same, or null.
bool is_val_or_null(slot_t s) { return kinds_of(s) != 0 && (kinds_of(s) & ~(K_VALUES | K_NULL)) == 0; }
bool is_status(slot_t s) { return (kinds_of(s) & K_STATUS) != 0; }
// A slot that may stand for two words.
bool is_wide(slot_t s) { return (kinds_of(s) & K_UNWIND) != 0; }
// Status of node e in any form, or a 1-word form (None or an exception) alone.
bool is_status_of(slot_t s, uint16_t e) {
    if (is_status(s)) {
        return tag_of(s) == e;
    }
    return kinds_of(s) != 0 && (kinds_of(s) & ~(K_NONE | K_EXC)) == 0;
}

// The slot that covers both a and b, or SLOT_FAIL when no slot can.
slot_t join(slot_t a, slot_t b) {
    if (a == b) {
        return a;
    }
    uint16_t ka = kinds_of(a);
    uint16_t kb = kinds_of(b);
    if ((ka | kb) & K_SPECIAL) {
        if ((ka & K_STATUS) && (kb & K_STATUS)) {
            return tag_of(a) == tag_of(b) ? mk(ka | kb, tag_of(a)) : SLOT_FAIL;
        }
        // None and an exception are forms a status has anyway.
        if ((ka & K_STATUS) && kb != 0 && (kb & ~(K_NONE | K_EXC)) == 0) {
            return mk(ka | kb, tag_of(a));
        }
        if ((kb & K_STATUS) && ka != 0 && (ka & ~(K_NONE | K_EXC)) == 0) {
            return mk(ka | kb, tag_of(b));
        }
        return SLOT_FAIL;
    }
    uint16_t k = ka | kb;
    if (k & K_EXACT) {
        k = (uint16_t)((k & ~K_EXACT) | K_OBJ);
    }
    return mk(k);
}

// ---- Handler nodes and pending unwinds ----------------------------------------------------

struct hnode_t {
    uint32_t setup;   // offset of the SETUP instruction
    uint32_t target;  // the handler
    uint32_t val;     // stack depth the handler starts from (below its exception or status)
    uint32_t pending; // first pending jump (index + 1; 0: none)
    uint16_t parent;
    uint16_t depth;   // entries on the handler stack with this one on top
    byte kind;        // the SETUP opcode
    bool returns;     // a return may be pending when its handler runs
};

struct pending_t {
    uint32_t target;  // where the jump goes once unwound
    uint32_t next;    // next pending jump of the node (index + 1)
    uint8_t count;    // handlers still to unwind below the node
    bool pop_iter;
};

// ---- Join states ------------------------------------------------------------------------

struct jstate_t {
    uint32_t offset;
    uint32_t slots;  // first slot in the arena
    uint32_t depth;
    uint16_t node;
    bool seen;
    bool queued;
};

struct flow_t {
    vfy_t *vf;
    jstate_t *js;
    size_t n_js;
    uint32_t *queue;
    size_t n_queue;
    slot_t *arena;
    size_t arena_len;
    size_t arena_cap;
    hnode_t *nodes;  // node 0 is the empty handler stack
    size_t n_nodes;
    size_t nodes_cap;
    pending_t *pend;
    size_t n_pend;
    size_t pend_cap;
    bool rerun;  // a pending return or jump was recorded
    size_t budget;  // work left (instructions walked plus slots copied and joined)

    // The state being walked.
    slot_t *w;
    size_t wd;
    size_t w_wide;    // slots in w that may stand for one more word
    uint16_t node;
    slot_t *t;   // scratch for the states of edges
    slot_t *t2;  // scratch for the states of exception edges
};

constexpr size_t MAX_NODES = 0xfffe;

bool fail(flow_t *f, tav_bc_verify_fault_t fault, size_t pos) { return vfy_fail(f->vf, fault, pos); }

// Takes n units of work from the budget. Compiled code needs a few units per
// byte; a file made to keep the analysis busy runs out and is refused.
bool charge(flow_t *f, size_t n, size_t pos) {
    if (n > f->budget) {
        return fail(f, TAV_BC_VERIFY_LIMIT, pos);
    }
    f->budget -= n;
    return true;
}

jstate_t *find_js(flow_t *f, size_t offset) {
    size_t lo = 0, hi = f->n_js;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (f->js[mid].offset < offset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < f->n_js && f->js[lo].offset == offset ? &f->js[lo] : nullptr;
}

// The words beyond d that the slots may stand for.
size_t count_wide(const slot_t *s, size_t d) {
    size_t n = 0;
    for (size_t i = 0; i < d; ++i) {
        n += is_wide(s[i]) ? 1 : 0;
    }
    return n;
}

bool is_finally_like(const hnode_t *n) { return n->kind != TAV_BC_SETUP_EXCEPT; }

// The innermost entry of the handler stack node that can receive an
// exception raised at ip (0: none, the exception leaves the function).
uint16_t catcher_at(const flow_t *f, uint16_t node, size_t ip) {
    for (uint16_t n = node; n != 0; n = f->nodes[n].parent) {
        if (f->nodes[n].target > ip) {
            return n;
        }
    }
    return 0;
}

// What the handler of node finds on top of the stack it starts from.
slot_t entry_slot(const flow_t *f, uint16_t node) {
    const hnode_t *n = &f->nodes[node];
    if (!is_finally_like(n)) {
        return mk(K_EXC);
    }
    uint16_t unwinds = n->returns || n->pending != 0 ? K_UNWIND : 0;
    return mk(K_STATUS | K_EXC | unwinds, node);
}

// Merges the state (s, d, node) into the join state at dst.
bool merge(flow_t *f, size_t src, size_t dst, const slot_t *s, size_t d, uint16_t node) {
    if (!charge(f, d + 1, src)) {
        return false;
    }
    if (d + count_wide(s, d) > f->vf->stack_limit) {
        return fail(f, TAV_BC_VERIFY_STACK, src);
    }
    jstate_t *j = find_js(f, dst);
    if (j == nullptr) {
        return fail(f, TAV_BC_VERIFY_TARGET, src);  // not reachable: every target is marked
    }
    bool changed = false;
    if (!j->seen) {
        if (f->arena_len + d > f->arena_cap) {
            size_t cap = f->arena_cap * 2 + d + 16;
            f->arena = m_renew(slot_t, f->arena, f->arena_cap, cap);
            f->arena_cap = cap;
        }
        j->slots = (uint32_t)f->arena_len;
        j->depth = (uint32_t)d;
        j->node = node;
        j->seen = true;
        memcpy(f->arena + f->arena_len, s, d * sizeof(slot_t));
        f->arena_len += d;
        changed = true;
    } else {
        if (j->depth != d || j->node != node) {
            return fail(f, TAV_BC_VERIFY_MERGE, src);
        }
        slot_t *old = f->arena + j->slots;
        for (size_t i = 0; i < d; ++i) {
            slot_t m = join(old[i], s[i]);
            if (m == SLOT_FAIL) {
                return fail(f, TAV_BC_VERIFY_MERGE, src);
            }
            if (m != old[i]) {
                old[i] = m;
                changed = true;
            }
        }
    }
    if (changed && !j->queued) {
        j->queued = true;
        f->queue[f->n_queue++] = (uint32_t)(j - f->js);
    }
    return true;
}

// An exception raised at ip while the stack is (s, d, node): the interpreter
// cuts the stack back to the catching handler's base and pushes the
// exception, so the handler's first state must cover the stack below that
// base as it is here.
bool exception_edge(flow_t *f, size_t ip, const slot_t *s, size_t d, uint16_t node) {
    uint16_t c = catcher_at(f, node, ip);
    if (c == 0) {
        return true;
    }
    const hnode_t *n = &f->nodes[c];
    if (d < n->val) {
        return fail(f, TAV_BC_VERIFY_STACK, ip);
    }
    if (!charge(f, n->val, ip)) {
        return false;
    }
    memcpy(f->t2, s, n->val * sizeof(slot_t));
    f->t2[n->val] = entry_slot(f, c);
    return merge(f, ip, n->target, f->t2, n->val + 1, c);
}

// A path from the instruction at src to dst with the state (s, d, node).
// The interpreter may raise there first (it polls after jumps).
bool edge(flow_t *f, size_t src, size_t dst, const slot_t *s, size_t d, uint16_t node) {
    return exception_edge(f, src, s, d, node) && merge(f, src, dst, s, d, node);
}

// ---- The working stack -------------------------------------------------------------------

bool push(flow_t *f, slot_t s, size_t pos) {
    size_t wide = f->w_wide + (is_wide(s) ? 1 : 0);
    if (f->wd + 1 + wide > f->vf->stack_limit) {
        return fail(f, TAV_BC_VERIFY_STACK, pos);
    }
    f->w[f->wd++] = s;
    f->w_wide = wide;
    return true;
}

void drop(flow_t *f, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        f->wd -= 1;
        f->w_wide -= is_wide(f->w[f->wd]) ? 1 : 0;
    }
}

slot_t top(const flow_t *f, size_t k) { return f->w[f->wd - 1 - k]; }

// The instruction takes the top n slots: they must be there.
bool take(flow_t *f, size_t n, size_t pos) {
    if (f->wd < n) {
        return fail(f, TAV_BC_VERIFY_STACK, pos);
    }
    return true;
}

// Takes n slots that must all be values (or values or null).
bool take_values(flow_t *f, size_t n, size_t pos, bool null_ok = false) {
    if (!take(f, n, pos)) {
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        if (!(null_ok ? is_val_or_null(top(f, k)) : is_val(top(f, k)))) {
            return fail(f, TAV_BC_VERIFY_KIND, pos);
        }
    }
    return true;
}

// Pops n values and pushes one result of kinds k.
bool op_values(flow_t *f, size_t n, slot_t result, size_t pos) {
    if (!take_values(f, n, pos)) {
        return false;
    }
    drop(f, n);
    return push(f, result, pos);
}

// ---- Unwinding ----------------------------------------------------------------------------

bool add_pending(flow_t *f, uint16_t node, size_t count, bool pop_iter, size_t target) {
    hnode_t *n = &f->nodes[node];
    for (uint32_t i = n->pending; i != 0; i = f->pend[i - 1].next) {
        const pending_t &p = f->pend[i - 1];
        if (p.target == target && p.count == count && p.pop_iter == pop_iter) {
            return true;
        }
    }
    if (f->n_pend == f->pend_cap) {
        size_t cap = f->pend_cap * 2 + 8;
        f->pend = m_renew(pending_t, f->pend, f->pend_cap, cap);
        f->pend_cap = cap;
    }
    f->pend[f->n_pend] = {(uint32_t)target, n->pending, (uint8_t)count, pop_iter};
    n->pending = (uint32_t)++f->n_pend;
    f->rerun = true;
    return true;
}

// A jump that leaves count handlers from ip, the interpreter keeping its
// destination on top of the stack s (d slots, handler stack node): finally
// code met on the way runs first (and records the rest of the jump); a running
// finally's status goes; the loop's iterator goes with pop_iter.
bool unwind(flow_t *f, size_t ip, slot_t *s, size_t d, uint16_t node, size_t count, bool pop_iter,
            size_t target) {
    for (size_t k = 0; k < count; ++k) {
        if (node == 0) {
            return fail(f, TAV_BC_VERIFY_HANDLER, ip);
        }
        const hnode_t *n = &f->nodes[node];
        if (is_finally_like(n)) {
            if (n->target > ip) {
                // Its handler gets (destination, marker) where its status goes.
                if (d != n->val) {
                    return fail(f, TAV_BC_VERIFY_STACK, ip);
                }
                return add_pending(f, node, count - k - 1, pop_iter, target);
            }
            if (d == 0 || !is_status_of(s[d - 1], node)) {
                return fail(f, TAV_BC_VERIFY_KIND, ip);
            }
            d -= 1;
        }
        node = n->parent;
    }
    if (pop_iter) {
        if (d < 4) {
            return fail(f, TAV_BC_VERIFY_STACK, ip);
        }
        for (size_t i = 1; i <= 4; ++i) {
            if (is_wide(s[d - i])) {
                return fail(f, TAV_BC_VERIFY_KIND, ip);
            }
        }
        d -= 4;
    }
    return edge(f, ip, target, s, d, node);
}

// A return from ip with the value on top of s (d slots): finally code met on
// the way runs first (and records that a return is pending); a running
// finally's status goes from under the value. When the slot under the value
// is not that status the interpreter removes one or two words there, so only
// the words left are counted from then on.
bool unwind_return(flow_t *f, size_t ip, slot_t *s, size_t d, uint16_t node) {
    bool exact = true;
    size_t words = d;  // a lower bound of the words on the stack
    for (; node != 0; node = f->nodes[node].parent) {
        hnode_t *n = &f->nodes[node];
        if (!is_finally_like(n)) {
            continue;
        }
        if (n->target > ip) {
            if (!n->returns) {
                n->returns = true;
                f->rerun = true;
            }
            return true;
        }
        if (exact && d >= 2 && is_status_of(s[d - 2], node)) {
            s[d - 2] = s[d - 1];
            d -= 1;
            words = d;
        } else {
            exact = false;
            if (words < 3) {
                return fail(f, TAV_BC_VERIFY_STACK, ip);
            }
            words -= 2;
        }
    }
    return true;
}

// ---- Instructions -------------------------------------------------------------------------

// The node for the SETUP at pos, on top of the current handler stack.
bool setup_node(flow_t *f, const tav_bc_insn_t *insn, size_t pos, size_t val, uint16_t *out) {
    for (size_t i = 1; i < f->n_nodes; ++i) {
        if (f->nodes[i].setup == pos) {
            if (f->nodes[i].parent != f->node || f->nodes[i].val != val) {
                return fail(f, TAV_BC_VERIFY_MERGE, pos);
            }
            *out = (uint16_t)i;
            return true;
        }
    }
    size_t depth = f->nodes[f->node].depth + 1u;
    if (depth > f->vf->prelude.sig.n_exc_stack) {
        return fail(f, TAV_BC_VERIFY_HANDLER, pos);
    }
    if (f->n_nodes > MAX_NODES) {
        return fail(f, TAV_BC_VERIFY_LIMIT, pos);
    }
    if (f->n_nodes == f->nodes_cap) {
        size_t cap = f->nodes_cap * 2;
        f->nodes = m_renew(hnode_t, f->nodes, f->nodes_cap, cap);
        f->nodes_cap = cap;
    }
    hnode_t *n = &f->nodes[f->n_nodes];
    *n = {};
    n->setup = (uint32_t)pos;
    n->target = (uint32_t)insn->target;
    n->val = (uint32_t)val;
    n->parent = f->node;
    n->depth = (uint16_t)depth;
    n->kind = insn->opcode;
    *out = (uint16_t)f->n_nodes++;
    return true;
}

bool op_setup(flow_t *f, const tav_bc_insn_t *insn, size_t pos) {
    if (insn->opcode == TAV_BC_SETUP_WITH) {
        // (manager) -> (exit method, self or null), the handler's base, then
        // the result of __enter__; finding the two methods takes 4 words.
        if (!take_values(f, 1, pos)) {
            return false;
        }
        drop(f, 1);
        if (f->wd + 4 + f->w_wide > f->vf->stack_limit) {
            return fail(f, TAV_BC_VERIFY_STACK, pos);
        }
        push(f, mk(K_OBJ), pos);
        push(f, mk(K_OBJ | K_NULL), pos);
    }
    size_t val = f->wd;
    uint16_t node = 0;
    if (!setup_node(f, insn, pos, val, &node)) {
        return false;
    }
    memcpy(f->t, f->w, val * sizeof(slot_t));
    f->t[val] = entry_slot(f, node);
    if (!merge(f, pos, (size_t)insn->target, f->t, val + 1, node)) {
        return false;
    }
    f->node = node;
    return insn->opcode != TAV_BC_SETUP_WITH || push(f, mk(K_OBJ), pos);
}

// END_FINALLY: pops the top handler and ends on its status: None goes on, an
// exception is raised again, a pending return or jump resumes from here.
bool op_end_finally(flow_t *f, size_t pos, bool *falls) {
    if (f->node == 0) {
        return fail(f, TAV_BC_VERIFY_HANDLER, pos);
    }
    if (!take(f, 1, pos)) {
        return false;
    }
    slot_t s = top(f, 0);
    uint16_t node = f->node;
    uint16_t parent = f->nodes[node].parent;
    if (is_status(s)) {
        if (tag_of(s) != node) {
            return fail(f, TAV_BC_VERIFY_HANDLER, pos);
        }
    } else if (!is_val(s) || (kinds_of(s) & ~(K_NONE | K_EXC)) != 0) {
        return fail(f, TAV_BC_VERIFY_KIND, pos);
    }
    *falls = (kinds_of(s) & K_NONE) != 0;
    drop(f, 1);
    f->node = parent;
    // An exception raised again is raised with the entry already popped.
    if (!exception_edge(f, pos, f->w, f->wd, parent)) {
        return false;
    }
    if (!is_wide(s)) {
        return true;
    }
    const hnode_t *n = &f->nodes[node];
    if (n->returns) {
        memcpy(f->t, f->w, f->wd * sizeof(slot_t));
        f->t[f->wd] = mk(K_OBJ);  // the value returned
        if (!unwind_return(f, pos, f->t, f->wd + 1, parent)) {
            return false;
        }
    }
    for (uint32_t i = f->nodes[node].pending; i != 0; i = f->pend[i - 1].next) {
        pending_t p = f->pend[i - 1];
        memcpy(f->t, f->w, f->wd * sizeof(slot_t));
        if (!unwind(f, pos, f->t, f->wd, parent, p.count, p.pop_iter, p.target)) {
            return false;
        }
    }
    return true;
}

// WITH_CLEANUP: (exit, self, status) -> status, having called the exit
// method; a swallowed exception leaves None.
bool op_with_cleanup(flow_t *f, size_t pos) {
    if (!take(f, 3, pos)) {
        return false;
    }
    slot_t s = top(f, 0);
    uint16_t k = kinds_of(s);
    if (!is_val(top(f, 2)) || !is_val_or_null(top(f, 1))) {
        return fail(f, TAV_BC_VERIFY_KIND, pos);
    }
    if (!is_status(s) && (k == 0 || (k & ~(K_NONE | K_EXC)) != 0)) {
        return fail(f, TAV_BC_VERIFY_KIND, pos);
    }
    // The call writes two words above the status's first word.
    if (f->wd + 2 + f->w_wide - (is_wide(s) ? 1 : 0) > f->vf->stack_limit) {
        return fail(f, TAV_BC_VERIFY_STACK, pos);
    }
    if (k & K_EXC) {
        k |= K_NONE;
    }
    drop(f, 3);
    return push(f, mk(k, tag_of(s)), pos);
}

bool op_for_iter(flow_t *f, const tav_bc_insn_t *insn, size_t pos) {
    if (!take(f, 4, pos)) {
        return false;
    }
    bool in_buffer = true;
    for (size_t i = 0; i < 4; ++i) {
        in_buffer &= top(f, 3 - i) == mk(K_ITER, (uint16_t)i);
    }
    // Or an iterator object in the second slot below a null.
    bool heap = top(f, 3) == mk(K_NULL) && is_val(top(f, 2)) && !is_status(top(f, 1)) && !is_status(top(f, 0));
    if (!in_buffer && !heap) {
        return fail(f, TAV_BC_VERIFY_KIND, pos);
    }
    if (!edge(f, pos, (size_t)insn->target, f->w, f->wd - 4, f->node)) {
        return false;
    }
    return push(f, mk(K_OBJ), pos);
}

// STORE_COMP: the item (or key and value) into the collection depth slots down.
bool op_store_comp(flow_t *f, tav_uint_t u, size_t pos) {
    size_t depth = u >> 2;
    size_t kind = u & 3;
    size_t n_items = kind == 1 ? 2 : 1;
    static const uint16_t collection[] = {K_LIST, K_DICT, K_SET};
    if (depth < n_items || f->wd < depth + 1 || !take_values(f, n_items, pos)) {
        return fail(f, TAV_BC_VERIFY_STACK, pos);
    }
    if (top(f, depth) != mk(collection[kind])) {
        return fail(f, TAV_BC_VERIFY_KIND, pos);
    }
    // The interpreter counts words: no status may sit in between.
    for (size_t k = 0; k < depth; ++k) {
        if (is_wide(top(f, k))) {
            return fail(f, TAV_BC_VERIFY_KIND, pos);
        }
    }
    drop(f, n_items);
    return true;
}

// The calls: (function [, self or null], positional, keyword pairs [, star mask]) -> result.
bool op_call(flow_t *f, byte op, tav_uint_t u, size_t pos) {
    size_t n_pos = u & 0xff;
    size_t n_kw = (u >> 8) & 0xff;
    bool method = op == TAV_BC_CALL_METHOD || op == TAV_BC_CALL_METHOD_VAR_KW;
    bool var_kw = op == TAV_BC_CALL_FUNCTION_VAR_KW || op == TAV_BC_CALL_METHOD_VAR_KW;
    size_t n = 1 + (method ? 1 : 0) + n_pos + 2 * n_kw + (var_kw ? 1 : 0);
    if (!take(f, n, pos)) {
        return false;
    }
    const slot_t *s = f->w + f->wd - n;
    size_t i = 0;
    bool ok = is_val(s[i++]);
    if (method) {
        ok &= is_val_or_null(s[i++]);
    }
    for (size_t k = 0; k < n_pos; ++k) {
        ok &= is_val(s[i++]);
    }
    for (size_t k = 0; k < n_kw; ++k) {
        // A ** argument is a pair with a null key.
        slot_t key = s[i++];
        ok &= key == mk(K_QSTR) || (var_kw && (key == mk(K_NULL) || key == mk(K_QSTR | K_NULL)));
        ok &= is_val(s[i++]);
    }
    if (var_kw) {
        ok &= is_val(s[i++]);
    }
    if (!ok) {
        return fail(f, TAV_BC_VERIFY_KIND, pos);
    }
    drop(f, n);
    return push(f, mk(K_OBJ), pos);
}

bool op_make(flow_t *f, const tav_bc_insn_t *insn, size_t pos) {
    size_t n_cells = 0;
    size_t n_defaults = 0;
    switch (insn->opcode) {
        case TAV_BC_MAKE_FUNCTION_DEFARGS:
            n_defaults = 2;
            break;
        case TAV_BC_MAKE_CLOSURE:
            n_cells = insn->extra;
            break;
        case TAV_BC_MAKE_CLOSURE_DEFARGS:
            n_cells = insn->extra;
            n_defaults = 2;
            break;
        default:
            break;
    }
    size_t n = n_cells + n_defaults;
    if (!take(f, n, pos)) {
        return false;
    }
    for (size_t k = 0; k < n_cells; ++k) {
        if (top(f, k) != mk(K_CELL)) {
            return fail(f, TAV_BC_VERIFY_KIND, pos);
        }
    }
    for (size_t k = n_cells; k < n; ++k) {
        if (!is_val_or_null(top(f, k))) {
            return fail(f, TAV_BC_VERIFY_KIND, pos);
        }
    }
    drop(f, n);
    return push(f, mk(K_OBJ), pos);
}

// A conditional jump on a match result narrows the status it was made from.
bool op_pop_jump(flow_t *f, const tav_bc_insn_t *insn, size_t pos, bool *falls) {
    if (!take_values(f, 1, pos)) {
        return false;
    }
    slot_t cond = top(f, 0);
    drop(f, 1);
    size_t status_at = f->wd;
    if (kinds_of(cond) == K_MATCH) {
        for (size_t i = f->wd; i-- > 0;) {
            if (is_status(f->w[i]) && tag_of(f->w[i]) == tag_of(cond)) {
                status_at = i;
                break;
            }
        }
    }
    if (status_at == f->wd) {
        *falls = true;
        return edge(f, pos, (size_t)insn->target, f->w, f->wd, f->node);
    }
    // True: the status is the exception; false: one of its other forms.
    slot_t s = f->w[status_at];
    uint16_t others = kinds_of(s) & (K_NONE | K_UNWIND);
    bool exc_possible = (kinds_of(s) & K_EXC) != 0;
    bool other_possible = others != 0;
    slot_t as_exc = mk(K_EXC);
    slot_t not_exc = (others & K_UNWIND) ? mk(K_STATUS | others, tag_of(s)) : mk(K_NONE);
    bool jump_on_exc = insn->opcode == TAV_BC_POP_JUMP_IF_TRUE;
    if (jump_on_exc ? exc_possible : other_possible) {
        memcpy(f->t, f->w, f->wd * sizeof(slot_t));
        f->t[status_at] = jump_on_exc ? as_exc : not_exc;
        if (!edge(f, pos, (size_t)insn->target, f->t, f->wd, f->node)) {
            return false;
        }
    }
    f->w[status_at] = jump_on_exc ? not_exc : as_exc;
    f->w_wide = count_wide(f->w, f->wd);
    *falls = jump_on_exc ? other_possible : exc_possible;
    return true;
}

// One instruction on the working state. *next is where it falls through to
// (when *falls).
bool step(flow_t *f, const tav_bc_insn_t *insn, size_t pos, size_t *next, bool *falls) {
    const vfy_t *vf = f->vf;
    byte op = insn->opcode;
    tav_uint_t u = (tav_uint_t)insn->arg;
    *falls = (insn->info->flags & TAV_BC_FLAG_END) == 0;
    *next = pos + insn->length;
    switch (insn->info->first) {
        case TAV_BC_LOAD_CONST_FALSE:
        case TAV_BC_LOAD_CONST_TRUE:
        case TAV_BC_LOAD_CONST_SMALL_INT:
        case TAV_BC_LOAD_CONST_SMALL_INT_MULTI:
        case TAV_BC_LOAD_CONST_OBJ:
        case TAV_BC_LOAD_NAME:
        case TAV_BC_LOAD_BUILD_CLASS:
        case TAV_BC_LOAD_DEREF:
            return push(f, mk(K_OBJ), pos);
        case TAV_BC_LOAD_CONST_NONE:
            return push(f, mk(K_NONE), pos);
        case TAV_BC_LOAD_NULL:
            return push(f, mk(K_NULL), pos);
        case TAV_BC_LOAD_CONST_STRING:
            return push(f, mk(K_QSTR), pos);
        case TAV_BC_LOAD_GLOBAL:
            return push(f, mk(vf->v->qstr_table[u] == TAV_QSTR_BaseException ? K_BASEEXC : K_OBJ), pos);
        case TAV_BC_LOAD_FAST_N:
        case TAV_BC_LOAD_FAST_MULTI:
            return push(f, mk(vf->cell_slots[u] ? K_CELL : K_OBJ), pos);

        case TAV_BC_IMPORT_STAR:
            if (!take(f, 1, pos) || top(f, 0) != mk(K_MODULE)) {
                return fail(f, TAV_BC_VERIFY_KIND, pos);
            }
            drop(f, 1);
            return true;
        case TAV_BC_STORE_FAST_N:
        case TAV_BC_STORE_FAST_MULTI:
        case TAV_BC_STORE_DEREF:
        case TAV_BC_STORE_NAME:
        case TAV_BC_STORE_GLOBAL:
            if (!take_values(f, 1, pos)) {
                return false;
            }
            drop(f, 1);
            return true;
        case TAV_BC_DELETE_FAST:
        case TAV_BC_DELETE_DEREF:
        case TAV_BC_DELETE_NAME:
        case TAV_BC_DELETE_GLOBAL:
            return true;

        case TAV_BC_LOAD_ATTR:
        case TAV_BC_UNARY_OP_MULTI:
        case TAV_BC_GET_ITER:
            return op_values(f, 1, mk(K_OBJ), pos);
        case TAV_BC_LOAD_METHOD:
        case TAV_BC_LOAD_SUPER_METHOD: {
            size_t n = op == TAV_BC_LOAD_METHOD ? 1 : 3;
            return op_values(f, n, mk(K_OBJ), pos) && push(f, mk(K_OBJ | K_NULL), pos);
        }
        case TAV_BC_STORE_ATTR:
            // (value or null, object): null deletes.
            if (!take(f, 2, pos) || !is_val(top(f, 0)) || !is_val_or_null(top(f, 1))) {
                return fail(f, TAV_BC_VERIFY_KIND, pos);
            }
            drop(f, 2);
            return true;
        case TAV_BC_STORE_SUBSCR:
            if (!take(f, 3, pos) || !is_val(top(f, 0)) || !is_val(top(f, 1)) || !is_val_or_null(top(f, 2))) {
                return fail(f, TAV_BC_VERIFY_KIND, pos);
            }
            drop(f, 3);
            return true;
        case TAV_BC_IMPORT_NAME:
            return op_values(f, 2, mk(K_MODULE), pos);
        case TAV_BC_LOAD_SUBSCR:
            return op_values(f, 2, mk(K_OBJ), pos);
        case TAV_BC_IMPORT_FROM:
            return take_values(f, 1, pos) && push(f, mk(K_OBJ), pos);

        case TAV_BC_BUILD_TUPLE:
        case TAV_BC_BUILD_LIST:
        case TAV_BC_BUILD_SET:
        case TAV_BC_BUILD_SLICE: {
            uint16_t k = op == TAV_BC_BUILD_LIST ? K_LIST : op == TAV_BC_BUILD_SET ? K_SET : K_OBJ;
            return op_values(f, u, mk(k), pos);
        }
        case TAV_BC_BUILD_MAP:
            return push(f, mk(K_DICT), pos);
        case TAV_BC_STORE_MAP:
            // The interpreter stores into a dict itself and into any other
            // value by subscript assignment.
            if (!take_values(f, 3, pos)) {
                return false;
            }
            drop(f, 2);
            return true;
        case TAV_BC_STORE_COMP:
            return op_store_comp(f, u, pos);
        case TAV_BC_UNPACK_SEQUENCE:
        case TAV_BC_UNPACK_EX: {
            size_t n = op == TAV_BC_UNPACK_SEQUENCE ? u : (u & 0xff) + (u >> 8) + 1;
            if (!take_values(f, 1, pos)) {
                return false;
            }
            drop(f, 1);
            for (size_t i = 0; i < n; ++i) {
                if (!push(f, mk(K_OBJ), pos)) {
                    return false;
                }
            }
            return true;
        }

        case TAV_BC_MAKE_FUNCTION:
        case TAV_BC_MAKE_FUNCTION_DEFARGS:
        case TAV_BC_MAKE_CLOSURE:
        case TAV_BC_MAKE_CLOSURE_DEFARGS:
            return op_make(f, insn, pos);
        case TAV_BC_CALL_FUNCTION:
        case TAV_BC_CALL_FUNCTION_VAR_KW:
        case TAV_BC_CALL_METHOD:
        case TAV_BC_CALL_METHOD_VAR_KW:
            return op_call(f, op, u, pos);

        case TAV_BC_BINARY_OP_MULTI: {
            if (!take_values(f, 2, pos)) {
                return false;
            }
            slot_t lhs = top(f, 1);
            bool match = (size_t)insn->arg == TAV_BINARY_OP_EXCEPTION_MATCH && kinds_of(lhs) == K_STATUSWORD &&
                         top(f, 0) == mk(K_BASEEXC);
            drop(f, 2);
            return push(f, match ? mk(K_MATCH, tag_of(lhs)) : mk(K_OBJ), pos);
        }

        case TAV_BC_DUP_TOP: {
            if (f->wd == 0) {
                return fail(f, TAV_BC_VERIFY_STACK, pos);
            }
            slot_t s = top(f, 0);
            if (is_status(s)) {
                // The status's top word: None, the exception, or the marker.
                return push(f, mk(K_STATUSWORD, tag_of(s)), pos);
            }
            if (!is_val_or_null(s)) {
                return fail(f, TAV_BC_VERIFY_KIND, pos);
            }
            return push(f, s, pos);
        }
        case TAV_BC_DUP_TOP_TWO: {
            if (f->wd < 2 || !is_val_or_null(top(f, 0)) || !is_val_or_null(top(f, 1))) {
                return fail(f, TAV_BC_VERIFY_KIND, pos);
            }
            slot_t a = top(f, 1);
            slot_t b = top(f, 0);
            return push(f, a, pos) && push(f, b, pos);
        }
        case TAV_BC_POP_TOP:
            if (!take(f, 1, pos)) {
                return false;
            }
            if (is_status(top(f, 0))) {
                return fail(f, TAV_BC_VERIFY_KIND, pos);
            }
            drop(f, 1);
            return true;
        case TAV_BC_ROT_TWO:
            if (!take_values(f, 2, pos, true)) {
                return false;
            }
            std::swap(f->w[f->wd - 1], f->w[f->wd - 2]);
            return true;
        case TAV_BC_ROT_THREE: {
            if (!take(f, 2, pos)) {
                return false;
            }
            slot_t s = top(f, 0);
            if (kinds_of(s) == (K_STATUS | K_UNWIND)) {
                // A status that is certainly a pending return or jump is two
                // words; two rotations of three move it below the slot under
                // it as a whole.
                tav_bc_insn_t second;
                size_t at = pos + insn->length;
                bool pair = at < vf->code_len && !(vf->marks[at] & VFY_TARGET) &&
                            tav_bc_decode_insn(vf->code, at, vf->code_len, &second) &&
                            second.opcode == TAV_BC_ROT_THREE;
                if (!pair || !is_val_or_null(top(f, 1))) {
                    return fail(f, TAV_BC_VERIFY_KIND, pos);
                }
                std::swap(f->w[f->wd - 1], f->w[f->wd - 2]);
                *next = at + second.length;
                return true;
            }
            if (!take_values(f, 3, pos, true)) {
                return false;
            }
            slot_t c = f->w[f->wd - 1];
            f->w[f->wd - 1] = f->w[f->wd - 2];
            f->w[f->wd - 2] = f->w[f->wd - 3];
            f->w[f->wd - 3] = c;
            return true;
        }

        case TAV_BC_JUMP:
            return edge(f, pos, (size_t)insn->target, f->w, f->wd, f->node);
        case TAV_BC_POP_JUMP_IF_TRUE:
        case TAV_BC_POP_JUMP_IF_FALSE:
            return op_pop_jump(f, insn, pos, falls);
        case TAV_BC_JUMP_IF_TRUE_OR_POP:
        case TAV_BC_JUMP_IF_FALSE_OR_POP:
            if (!take_values(f, 1, pos) || !edge(f, pos, (size_t)insn->target, f->w, f->wd, f->node)) {
                return false;
            }
            drop(f, 1);
            return true;
        case TAV_BC_SETUP_WITH:
        case TAV_BC_SETUP_EXCEPT:
        case TAV_BC_SETUP_FINALLY:
            return op_setup(f, insn, pos);
        case TAV_BC_POP_EXCEPT_JUMP:
            if (f->node == 0) {
                return fail(f, TAV_BC_VERIFY_HANDLER, pos);
            }
            return edge(f, pos, (size_t)insn->target, f->w, f->wd, f->nodes[f->node].parent);
        case TAV_BC_FOR_ITER:
            return op_for_iter(f, insn, pos);
        case TAV_BC_GET_ITER_STACK:
            if (!take_values(f, 1, pos)) {
                return false;
            }
            drop(f, 1);
            for (uint16_t i = 0; i < 4; ++i) {
                if (!push(f, mk(K_ITER, i), pos)) {
                    return false;
                }
            }
            return true;
        case TAV_BC_WITH_CLEANUP:
            return op_with_cleanup(f, pos);
        case TAV_BC_END_FINALLY:
            return op_end_finally(f, pos, falls);
        case TAV_BC_UNWIND_JUMP:
            // The destination is pushed first.
            if (f->wd + 1 + f->w_wide > vf->stack_limit) {
                return fail(f, TAV_BC_VERIFY_STACK, pos);
            }
            memcpy(f->t, f->w, f->wd * sizeof(slot_t));
            return unwind(f, pos, f->t, f->wd, f->node, insn->extra & 0x7f, (insn->extra & 0x80) != 0,
                          (size_t)insn->target);

        case TAV_BC_RETURN_VALUE:
            if (!take_values(f, 1, pos)) {
                return false;
            }
            memcpy(f->t, f->w, f->wd * sizeof(slot_t));
            return unwind_return(f, pos, f->t, f->wd, f->node);
        case TAV_BC_RAISE_LAST:
            return true;
        case TAV_BC_RAISE_OBJ:
            return take_values(f, 1, pos);
        case TAV_BC_RAISE_FROM:
            return take_values(f, 2, pos);
        case TAV_BC_YIELD_VALUE:
            return op_values(f, 1, mk(K_OBJ), pos);
        case TAV_BC_YIELD_FROM:
            return op_values(f, 2, mk(K_OBJ), pos);
        default:
            return fail(f, TAV_BC_VERIFY_OPCODE, pos);
    }
}

// Walks the straight code from join state j until it ends or reaches the next
// join state.
bool walk(flow_t *f, jstate_t *j) {
    const vfy_t *vf = f->vf;
    if (!charge(f, j->depth, j->offset)) {
        return false;
    }
    memcpy(f->w, f->arena + j->slots, j->depth * sizeof(slot_t));
    f->wd = j->depth;
    f->w_wide = count_wide(f->w, f->wd);
    f->node = j->node;
    size_t pos = j->offset;
    for (;;) {
        tav_bc_insn_t insn;
        tav_bc_decode_insn(vf->code, pos, vf->code_len, &insn);
        size_t next;
        bool falls;
        if (!charge(f, 1, pos)) {
            return false;
        }
        // Whatever the instruction raises finds the stack as before it, or
        // as after it (polling follows some instructions).
        if (!exception_edge(f, pos, f->w, f->wd, f->node) || !step(f, &insn, pos, &next, &falls)) {
            return false;
        }
        if (!falls) {
            return true;
        }
        if (!exception_edge(f, pos, f->w, f->wd, f->node)) {
            return false;
        }
        if (next >= vf->code_len) {
            return fail(f, TAV_BC_VERIFY_FALL_OFF, pos);
        }
        if (vf->marks[next] & VFY_TARGET) {
            return edge(f, pos, next, f->w, f->wd, f->node);
        }
        pos = next;
    }
}

}  // namespace

bool vfy_flow(vfy_t *vf) {
    flow_t f = {};
    f.vf = vf;
    f.budget = 64 * vf->code_len + 4 * vf->prelude.sig.n_state + 65536;
    for (size_t i = 0; i < vf->code_len; ++i) {
        f.n_js += (vf->marks[i] & VFY_TARGET) ? 1 : 0;
    }
    f.js = m_new0(jstate_t, f.n_js);
    for (size_t i = 0, k = 0; i < vf->code_len; ++i) {
        if (vf->marks[i] & VFY_TARGET) {
            f.js[k++].offset = (uint32_t)i;
        }
    }
    f.queue = (uint32_t *)m_malloc_without_collect(f.n_js * sizeof(uint32_t));
    f.w = (slot_t *)m_malloc_without_collect((vf->stack_limit + 2) * sizeof(slot_t));
    f.t = (slot_t *)m_malloc_without_collect((vf->stack_limit + 2) * sizeof(slot_t));
    f.t2 = (slot_t *)m_malloc_without_collect((vf->stack_limit + 2) * sizeof(slot_t));
    f.arena_cap = 16;
    f.arena = (slot_t *)m_malloc_without_collect(f.arena_cap * sizeof(slot_t));
    f.nodes_cap = 8;
    f.nodes = (hnode_t *)m_malloc_without_collect(f.nodes_cap * sizeof(hnode_t));
    f.nodes[0] = {};
    f.n_nodes = 1;

    bool ok = edge(&f, 0, 0, f.w, 0, 0);
    while (ok) {
        while (ok && f.n_queue > 0) {
            jstate_t *j = &f.js[f.queue[--f.n_queue]];
            j->queued = false;
            ok = walk(&f, j);
        }
        if (!ok || !f.rerun) {
            break;
        }
        // Continuations were recorded: walk everything again with them known.
        f.rerun = false;
        for (size_t i = 0; i < f.n_js; ++i) {
            if (f.js[i].seen && !f.js[i].queued) {
                f.js[i].queued = true;
                f.queue[f.n_queue++] = (uint32_t)i;
            }
        }
    }

    m_free(f.js);
    m_free(f.queue);
    m_free(f.w);
    m_free(f.t);
    m_free(f.t2);
    m_free(f.nodes);
    m_free(f.arena);
    m_free(f.pend);
    return ok;
}
