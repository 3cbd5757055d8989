// The parser: a table-driven backtracking parser with an explicit rule stack.
//
// Each entry of the rule stack is a rule and the index of its next argument.
// Processing a rule either matches tokens (pushing leaves onto the result
// stack), or pushes itself back (to resume after a child) and then the child
// rule. A child that fails sets `backtrack`, and the rule below it decides:
// an OR tries its next alternative, an optional argument becomes a null result,
// a LIST ends, and an AND that has already consumed input is a syntax error.
// When a rule completes, its results are replaced by one node, and that is where
// the tree is simplified and constants are folded (push_result_rule).
#include "py/parse.h"

#include <array>
#include <cstring>

#include "py/map.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

namespace {

// ---- Grammar tables --------------------------------------------------------------

// rule_act_table: bits 0-3 the number of arguments (AND, OR) or the list form
// (1 item-separator, 2 items only, 3 item-separator with a trailing separator);
// bits 4-5 the kind; bit 6 pass-through; bit 7 blank.
constexpr unsigned RULE_ACT_ARG_MASK = 0x0f;
constexpr unsigned RULE_ACT_KIND_MASK = 0x30;
constexpr unsigned RULE_ACT_OR = 0x10;
constexpr unsigned RULE_ACT_AND = 0x20;
constexpr unsigned RULE_ACT_LIST = 0x30;
constexpr unsigned RULE_ACT_PASS = 0x40;
constexpr unsigned RULE_ACT_BLANK = 0x80;

// rule_arg_combined_table: bits 12-15 what the argument is, bits 0-11 its token or rule.
constexpr unsigned RULE_ARG_KIND_MASK = 0xf000;
constexpr unsigned RULE_ARG_ARG_MASK = 0x0fff;
constexpr unsigned RULE_ARG_TOK = 0x1000;
constexpr unsigned RULE_ARG_RULE = 0x2000;
constexpr unsigned RULE_ARG_OPT_RULE = 0x3000;

enum rule_kind_t : uint8_t {
    KIND_AND,
    KIND_OR,
    KIND_LIST,
    KIND_LIST_TRAIL,
    KIND_ONE_OR_MORE,
    KIND_CONST
};
enum rule_flags_t : uint8_t { FLAG_NONE = 0, FLAG_PASS = 0x40, FLAG_BLANK = 0x80 };
static_assert(FLAG_PASS == RULE_ACT_PASS && FLAG_BLANK == RULE_ACT_BLANK);

// Reached only when a grammar check fails: not a constant expression, so the
// build stops there.
inline void grammar_error(const char *why) { (void)why; }

template <typename... T>
consteval size_t count_args(T...) {
    return sizeof...(T);
}

consteval uint8_t make_act(rule_kind_t kind, rule_flags_t flags, size_t n_args) {
    if (flags != FLAG_NONE && kind != KIND_AND) {
        grammar_error("only AND rules can pass through or be blank");
    }
    switch (kind) {
        case KIND_AND:
        case KIND_OR:
            if (n_args == 0 || n_args > RULE_ACT_ARG_MASK) {
                grammar_error("an AND or OR rule has 1-15 arguments");
            }
            return (uint8_t)((kind == KIND_AND ? RULE_ACT_AND : RULE_ACT_OR) | (unsigned)flags |
                             n_args);
        case KIND_LIST:
        case KIND_LIST_TRAIL:
            if (n_args != 2) {
                grammar_error("a list with separators has an item and a separator");
            }
            return (uint8_t)(RULE_ACT_LIST | (kind == KIND_LIST ? 1 : 3));
        case KIND_ONE_OR_MORE:
            if (n_args != 1) {
                grammar_error("a one-or-more list has one item");
            }
            return RULE_ACT_LIST | 2;
        case KIND_CONST:
            if (n_args != 0) {
                grammar_error("const_object has no arguments");
            }
            return 0;
    }
    return 0;
}

#define TOK(t) (uint16_t)(RULE_ARG_TOK | (unsigned)TAV_TOKEN_##t)
#define RULE(r) (uint16_t)(RULE_ARG_RULE | (unsigned)RULE_##r)
#define OPT(r) (uint16_t)(RULE_ARG_OPT_RULE | (unsigned)RULE_##r)

constexpr uint8_t rule_act_table[] = {
#define TAV_RULE(id, name, kind, flags, ...) \
    make_act(KIND_##kind, FLAG_##flags, count_args(__VA_ARGS__)),
#include "py/grammar.def"
#undef TAV_RULE
};

constexpr uint16_t rule_arg_combined_table[] = {
#define TAV_RULE(id, name, kind, flags, ...) __VA_OPT__(__VA_ARGS__, )
#include "py/grammar.def"
#undef TAV_RULE
};

constexpr uint8_t rule_arg_count[] = {
#define TAV_RULE(id, name, kind, flags, ...) (uint8_t)count_args(__VA_ARGS__),
#include "py/grammar.def"
#undef TAV_RULE
};

constexpr uint8_t rule_id_order[] = {
#define TAV_RULE(id, name, kind, flags, ...) id,
#include "py/grammar.def"
#undef TAV_RULE
};

#undef TOK
#undef RULE
#undef OPT

static_assert(std::size(rule_act_table) == TAV_PARSE_NUM_RULES);

consteval bool rule_ids_in_order() {
    for (size_t i = 0; i < std::size(rule_id_order); ++i) {
        if (rule_id_order[i] != i) {
            grammar_error("rule ids must run 0, 1, 2, ... in grammar.def");
        }
    }
    return true;
}
static_assert(rule_ids_in_order());

// The index of each rule's first argument word; 256 is added for rules 100 and up.
consteval std::array<uint8_t, TAV_PARSE_NUM_RULES> make_arg_offsets() {
    std::array<uint8_t, TAV_PARSE_NUM_RULES> offsets{};
    size_t offset = 0;
    for (size_t i = 0; i < TAV_PARSE_NUM_RULES; ++i) {
        size_t stored = i < 100 ? offset : offset - 256;
        if (stored > 0xff || (i >= 100 && offset < 256)) {
            grammar_error("argument offsets do not fit the offset table");
        }
        offsets[i] = (uint8_t)stored;
        offset += rule_arg_count[i];
    }
    if (offset != std::size(rule_arg_combined_table)) {
        grammar_error("argument count mismatch");
    }
    return offsets;
}
constexpr std::array<uint8_t, TAV_PARSE_NUM_RULES> rule_arg_offset_table = make_arg_offsets();

static_assert(rule_act_table[RULE_file_input] == (RULE_ACT_AND | RULE_ACT_PASS | 1));
static_assert(rule_act_table[RULE_funcdef] == (RULE_ACT_AND | RULE_ACT_BLANK | 8));
static_assert(rule_act_table[RULE_atom] == (RULE_ACT_OR | 12));
static_assert(rule_act_table[RULE_testlist] == (RULE_ACT_LIST | 3));

inline const uint16_t *get_rule_arg(size_t rule_id) {
    size_t offset = rule_arg_offset_table[rule_id] + (rule_id >= 100 ? 256 : 0);
    return &rule_arg_combined_table[offset];
}

// Binary operators of the operator tokens: from OP_PIPE on, the kind - 36.
constexpr size_t TOKEN_TO_BINARY_OP = 36;
static_assert(TAV_TOKEN_OP_PIPE - TOKEN_TO_BINARY_OP == TAV_BINARY_OP_OR);
static_assert(TAV_TOKEN_OP_DBL_LESS - TOKEN_TO_BINARY_OP == TAV_BINARY_OP_LSHIFT);
static_assert(TAV_TOKEN_OP_PLUS - TOKEN_TO_BINARY_OP == TAV_BINARY_OP_ADD);
static_assert(TAV_TOKEN_OP_PERCENT - TOKEN_TO_BINARY_OP == TAV_BINARY_OP_MODULO);
static_assert(TAV_TOKEN_OP_DBL_STAR - TOKEN_TO_BINARY_OP == TAV_BINARY_OP_POWER);

// ---- Parser state ---------------------------------------------------------------

constexpr size_t RULE_STACK_ALLOC_INIT = 64;
constexpr size_t RESULT_STACK_ALLOC_INIT = 32;
constexpr size_t STACK_GROW = 16;
constexpr size_t CHUNK_ALLOC_MIN = 16;
constexpr size_t MAX_SRC_LINE = 0xffffff;  // lines are kept in 24 bits on the rule stack

struct rule_stack_t {
    size_t src_line_rule;  // source line in bits 8-31, rule id in bits 0-7
    size_t arg_i;          // next argument of the rule to process
};

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    tav_parse_node_t *result_stack;

    tav_lexer_t *lexer;
    tav_parse_tree_t tree;
    tav_parse_chunk_t *cur_chunk;

    tav_map_t consts;  // names defined with const(), to their values
};

// Frees the lexer when an exception leaves the parser.
struct parse_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback receives this record's address
    tav_lexer_t *lexer;
};

void parse_abort(void *ctx) { tav_lexer_free(((parse_guard_t *)ctx)->lexer); }

// ---- Struct-node memory -------------------------------------------------------

// Moves the current chunk, shrunk to what it used, into the tree's list.
void retire_chunk(parser_t *parser) {
    tav_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    size_t used = chunk->union_.used;
    (void)m_renew_maybe(byte, chunk, sizeof(tav_parse_chunk_t) + chunk->alloc,
                        sizeof(tav_parse_chunk_t) + used, false);
    chunk->alloc = used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// Hands out num_bytes of the current chunk, growing it in place when the heap
// allows and starting a new chunk otherwise.
void *parser_alloc(parser_t *parser, size_t num_bytes) {
    tav_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        size_t old_size = sizeof(tav_parse_chunk_t) + chunk->alloc;
        if (m_renew_maybe(byte, chunk, old_size, old_size + num_bytes, false) != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            retire_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_ALLOC_MIN ? num_bytes : CHUNK_ALLOC_MIN;
        chunk = (tav_parse_chunk_t *)m_new(byte, sizeof(tav_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    byte *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

inline size_t struct_size(size_t num_nodes) {
    return sizeof(tav_parse_node_struct_t) + num_nodes * sizeof(tav_parse_node_t);
}

// Gives a struct node's bytes back to the current chunk, when it is the chunk's
// last allocation (so that nothing handed out after it is overwritten).
bool give_back_struct(parser_t *parser, tav_parse_node_t pn) {
    tav_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr || !tav_parse_node_is_struct(pn)) {
        return false;
    }
    tav_parse_node_struct_t *pns = tav_parse_node_struct(pn);
    size_t size = struct_size(tav_parse_node_struct_num_nodes(pns));
    byte *end = chunk->data + chunk->union_.used;
    if ((byte *)pns < chunk->data || (byte *)pns + size != end) {
        return false;
    }
    chunk->union_.used -= size;
    return true;
}

// ---- The two stacks ---------------------------------------------------------------

void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc,
                                     parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    if (src_line > MAX_SRC_LINE) {
        src_line = MAX_SRC_LINE;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line_rule = (src_line << 8) | rule_id;
    rs->arg_i = arg_i;
}

// Pushes the rule of an argument word as a new child, at the current token's line.
void push_rule_from_arg(parser_t *parser, uint16_t arg) {
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

void pop_rule(parser_t *parser, size_t *rule_id, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *rule_id = rs->src_line_rule & 0xff;
    *src_line = rs->src_line_rule >> 8;
    *arg_i = rs->arg_i;
}

// The rule of the entry `depth` places below the top of the rule stack (0 = top).
size_t peek_rule(const parser_t *parser, size_t depth) {
    tav_assert(depth < parser->rule_stack_top);
    return parser->rule_stack[parser->rule_stack_top - 1 - depth].src_line_rule & 0xff;
}

void push_result_node(parser_t *parser, tav_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack =
            m_renew(tav_parse_node_t, parser->result_stack, parser->result_stack_alloc,
                    parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

tav_parse_node_t pop_result(parser_t *parser) {
    tav_assert(parser->result_stack_top > 0);
    return parser->result_stack[--parser->result_stack_top];
}

// The result `pos` places below the top (0 = top).
tav_parse_node_t peek_result(const parser_t *parser, size_t pos) {
    tav_assert(pos < parser->result_stack_top);
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

tav_parse_node_t *result_slot(parser_t *parser, size_t pos) {
    return &parser->result_stack[parser->result_stack_top - 1 - pos];
}

// ---- Nodes ---------------------------------------------------------------------------

tav_parse_node_t make_struct(parser_t *parser, size_t src_line, size_t rule_id, size_t num_nodes) {
    tav_parse_node_struct_t *pns =
        (tav_parse_node_struct_t *)parser_alloc(parser, struct_size(num_nodes));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = (uint32_t)(rule_id | (num_nodes << 8));
    return (tav_parse_node_t)pns;
}

tav_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, tav_obj_t obj) {
    tav_parse_node_t pn = make_struct(parser, src_line, RULE_const_object, 1);
    tav_parse_node_struct(pn)->nodes[0] = (tav_parse_node_t)obj;
    return pn;
}

// A small integer becomes its leaf (the same word), any other value a const_object.
tav_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line,
                                                  tav_obj_t obj) {
    if (tav_obj_is_small_int(obj)) {
        return (tav_parse_node_t)obj;
    }
    return make_node_const_object(parser, src_line, obj);
}

// Pops the n results and pushes a struct of the rule holding them in order.
void push_struct_from_results(parser_t *parser, size_t src_line, size_t rule_id, size_t num_nodes) {
    tav_parse_node_t pn = make_struct(parser, src_line, rule_id, num_nodes);
    tav_parse_node_struct_t *pns = tav_parse_node_struct(pn);
    for (size_t i = num_nodes; i > 0; --i) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, pn);
}

// A leaf (or constant) for the current token, matched as an argument of rule_id.
void push_result_token(parser_t *parser, size_t rule_id) {
    tav_lexer_t *lex = parser->lexer;
    tav_parse_node_t pn;
    switch (lex->tok_kind) {
        case TAV_TOKEN_NAME: {
            qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            pn = tav_parse_node_new_leaf(TAV_PARSE_NODE_ID, id);
            if (rule_id == RULE_atom) {
                tav_map_elem_t *elem =
                    tav_map_lookup(&parser->consts, TAV_OBJ_NEW_QSTR(id), TAV_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
                }
            }
            break;
        }
        case TAV_TOKEN_INTEGER: {
            tav_obj_t o = tav_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex);
            pn = make_node_const_object_optimised(parser, lex->tok_line, o);
            break;
        }
        case TAV_TOKEN_FLOAT_OR_IMAG: {
            tav_obj_t o = tav_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        case TAV_TOKEN_STRING: {
            // Short strings are interned; long ones (docstrings, messages) only
            // reuse an interned string that already exists.
            qstr q = lex->vstr.len <= 10 ? qstr_from_strn(lex->vstr.buf, lex->vstr.len)
                                         : qstr_find_strn(lex->vstr.buf, lex->vstr.len);
            if (q != 0) {
                pn = tav_parse_node_new_leaf(TAV_PARSE_NODE_STRING, q);
            } else {
                tav_obj_t o =
                    tav_obj_new_str_copy(&tav_type_str, (const byte *)lex->vstr.buf, lex->vstr.len);
                pn = make_node_const_object(parser, lex->tok_line, o);
            }
            break;
        }
        case TAV_TOKEN_BYTES: {
            tav_obj_t o = tav_obj_new_bytes((const byte *)lex->vstr.buf, lex->vstr.len);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        default: pn = tav_parse_node_new_leaf(TAV_PARSE_NODE_TOKEN, lex->tok_kind); break;
    }
    push_result_node(parser, pn);
}

// ---- Simplifications -------------------------------------------------------------

// Replaces the top num_args results by one const_object tuple if all are
// constant. Struct nodes popped on the way give their bytes back to the chunk.
bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    for (size_t i = 0; i < num_args; ++i) {
        if (!tav_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    tav_obj_tuple_t *tuple =
        (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(tav_obj_new_tuple(num_args, nullptr));
    for (size_t i = 0; i < num_args; ++i) {
        tuple->items[num_args - 1 - i] = tav_parse_node_convert_to_obj(peek_result(parser, i));
    }
    // The most recent results are the most recent allocations: give back from the top.
    bool giving_back = true;
    for (size_t i = 0; i < num_args; ++i) {
        tav_parse_node_t pn = pop_result(parser);
        if (giving_back && tav_parse_node_is_struct(pn)) {
            giving_back = give_back_struct(parser, pn);
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, TAV_OBJ_FROM_PTR(tuple)));
    return true;
}

// or_test / and_test: drops the constant operands that cannot decide the result
// and stops at the first one that does. Returns the number of operands kept.
size_t fold_logical_constants(parser_t *parser, size_t rule_id, size_t num_args) {
    bool is_or = rule_id == RULE_or_test;
    tav_parse_node_t *first = result_slot(parser, num_args - 1);
    size_t kept = 0;
    for (size_t i = 0; i < num_args; ++i) {
        tav_parse_node_t pn = first[i];
        bool last = i + 1 == num_args;
        bool skip = is_or ? tav_parse_node_is_const_false(pn) : tav_parse_node_is_const_true(pn);
        if (skip && !last) {
            continue;
        }
        first[kept++] = pn;
        bool decides = is_or ? tav_parse_node_is_const_true(pn) : tav_parse_node_is_const_false(pn);
        if (decides) {
            break;
        }
    }
    parser->result_stack_top -= num_args - kept;
    return kept;
}

// The number of bits of an integer's magnitude.
uint64_t int_bit_length(tav_obj_t o) {
    tav_obj_t bits = tav_obj_int_bit_length(o);
    return tav_obj_is_small_int(bits) ? (uint64_t)TAV_OBJ_SMALL_INT_VALUE(bits) : UINT64_MAX / 2;
}

// Could o op arg give an integer of more than TAV_PARSE_FOLD_MAX_INT_BITS bits?
// Only the operators that multiply sizes can; the others add at most one bit.
bool fold_result_too_big(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    if (op != TAV_BINARY_OP_MULTIPLY && op != TAV_BINARY_OP_POWER && op != TAV_BINARY_OP_LSHIFT) {
        return false;
    }
    bool lhs_int = tav_obj_is_small_int(lhs) || tav_obj_is_type(lhs, &tav_type_int);
    bool rhs_int = tav_obj_is_small_int(rhs) || tav_obj_is_type(rhs, &tav_type_int);
    if (!lhs_int || !rhs_int) {
        return false;  // a float result
    }
    constexpr uint64_t limit = TAV_PARSE_FOLD_MAX_INT_BITS;
    uint64_t lhs_bits = int_bit_length(lhs);
    if (op == TAV_BINARY_OP_MULTIPLY) {
        return lhs_bits + int_bit_length(rhs) > limit;
    }
    if (!tav_obj_is_small_int(rhs)) {
        // A huge exponent or shift count: only 0, 1 and -1 keep their size.
        return lhs_bits > 1;
    }
    tav_int_t n = TAV_OBJ_SMALL_INT_VALUE(rhs);
    if (n < 0) {
        return false;  // a float power, or a negative shift count that raises
    }
    if (op == TAV_BINARY_OP_LSHIFT) {
        return lhs_bits != 0 && lhs_bits + (uint64_t)n > limit;
    }
    return lhs_bits > 1 && lhs_bits * (uint64_t)n > limit;
}

// lhs op rhs, or NULL when it raises, gives a complex number or would be too
// large: the expression is then left for run time.
tav_obj_t fold_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tav_obj_t result = TAV_OBJ_NULL;
        if (!fold_result_too_big(op, lhs, rhs)) {
            result = tav_binary_op(op, lhs, rhs);
            if (tav_obj_is_type(result, &tav_type_complex)) {
                result = TAV_OBJ_NULL;
            }
        }
        nlr_pop();
        return result;
    }
    return TAV_OBJ_NULL;
}

// Compile-time constants: modules whose attributes fold to their values.
struct fold_module_t {
    uint16_t name;
    const tav_obj_module_t *module;
};
const fold_module_t fold_modules[] = {
    {TAV_QSTR_errno, &tav_module_errno},
};

// MODULE.NAME, for a module of fold_modules, is its int or float attribute.
bool fold_module_attr(tav_parse_node_t pn_module, tav_parse_node_t pn_trailer, tav_obj_t *value) {
    if (!tav_parse_node_is_id(pn_module) ||
        !tav_parse_node_is_struct_kind(pn_trailer, RULE_trailer_period)) {
        return false;
    }
    qstr q_module = tav_parse_node_leaf_arg(pn_module);
    qstr q_attr = tav_parse_node_leaf_arg(tav_parse_node_struct(pn_trailer)->nodes[0]);
    for (const fold_module_t &m : fold_modules) {
        if (m.name != q_module) {
            continue;
        }
        tav_obj_t dest[2];
        tav_load_method_maybe(TAV_OBJ_FROM_PTR((void *)m.module), q_attr, dest);
        if (dest[0] == TAV_OBJ_NULL || dest[1] != TAV_OBJ_NULL) {
            return false;  // absent, or a method
        }
        if (tav_obj_is_small_int(dest[0]) || tav_obj_is_type(dest[0], &tav_type_int) ||
            tav_obj_is_float(dest[0])) {
            *value = dest[0];
            return true;
        }
        return false;
    }
    return false;
}

// Numeric folding of a completed rule over num_args results; on success the
// results are replaced by the value.
bool fold_constants(parser_t *parser, size_t rule_id, size_t num_args) {
    tav_obj_t value;
    switch (rule_id) {
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr:
        case RULE_power: {
            // Every result is an operand (separators leave none).
            tav_binary_op_t op = rule_id == RULE_expr       ? TAV_BINARY_OP_OR
                                 : rule_id == RULE_xor_expr ? TAV_BINARY_OP_XOR
                                 : rule_id == RULE_and_expr ? TAV_BINARY_OP_AND
                                                            : TAV_BINARY_OP_POWER;
            for (size_t i = 0; i < num_args; ++i) {
                tav_obj_t o;
                if (!tav_parse_node_get_number_maybe(peek_result(parser, i), &o)) {
                    return false;
                }
            }
            tav_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &value);
            for (size_t i = num_args - 1; i > 0; --i) {
                tav_obj_t rhs;
                tav_parse_node_get_number_maybe(peek_result(parser, i - 1), &rhs);
                value = fold_binary_op(op, value, rhs);
                if (value == TAV_OBJ_NULL) {
                    return false;
                }
            }
            break;
        }
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term: {
            // Operand, operator token, operand, ...
            for (size_t i = 0; i < num_args; i += 2) {
                tav_obj_t o;
                if (!tav_parse_node_get_number_maybe(peek_result(parser, i), &o)) {
                    return false;
                }
            }
            tav_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &value);
            for (size_t i = num_args - 1; i > 1; i -= 2) {
                tav_parse_node_t pn_op = peek_result(parser, i - 1);
                tav_obj_t rhs;
                tav_parse_node_get_number_maybe(peek_result(parser, i - 2), &rhs);
                tav_binary_op_t op =
                    (tav_binary_op_t)(tav_parse_node_leaf_arg(pn_op) - TOKEN_TO_BINARY_OP);
                value = fold_binary_op(op, value, rhs);
                if (value == TAV_OBJ_NULL) {
                    return false;
                }
            }
            break;
        }
        case RULE_factor_2: {
            // Operator token, operand.
            if (!tav_parse_node_get_number_maybe(peek_result(parser, 0), &value)) {
                return false;
            }
            tav_parse_node_t pn_op = peek_result(parser, 1);
            if (tav_parse_node_is_token(pn_op, TAV_TOKEN_OP_TILDE)) {
                if (!tav_obj_is_small_int(value) && !tav_obj_is_type(value, &tav_type_int)) {
                    return false;
                }
                value = tav_unary_op(TAV_UNARY_OP_INVERT, value);
            } else if (tav_parse_node_is_token(pn_op, TAV_TOKEN_OP_PLUS)) {
                value = tav_unary_op(TAV_UNARY_OP_POSITIVE, value);
            } else {
                value = tav_unary_op(TAV_UNARY_OP_NEGATIVE, value);
            }
            break;
        }
        case RULE_atom_expr_normal:
            if (num_args != 2 ||
                !fold_module_attr(peek_result(parser, 1), peek_result(parser, 0), &value)) {
                return false;
            }
            break;
        default: return false;
    }
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, value));
    return true;
}

[[noreturn]] void raise_syntax_error_at(parser_t *parser, tav_obj_t exc, size_t line) {
    tav_obj_exception_add_traceback(exc, parser->lexer->source_name, line, 0);
    nlr_raise(exc);
}

// `NAME = const(value)`: records the constant. Returns true when the statement
// has already been replaced (by a pass_stmt).
bool define_constant(parser_t *parser) {
    tav_parse_node_t pn_target = peek_result(parser, 1);
    tav_parse_node_t pn_value = peek_result(parser, 0);
    if (tav_parse_node_is_null(pn_value) || !tav_parse_node_is_id(pn_target) ||
        !tav_parse_node_is_struct_kind(pn_value, RULE_atom_expr_normal)) {
        return false;
    }
    tav_parse_node_struct_t *pns_call = tav_parse_node_struct(pn_value);
    if (tav_parse_node_struct_num_nodes(pns_call) != 2 ||
        pns_call->nodes[0] != tav_parse_node_new_leaf(TAV_PARSE_NODE_ID, TAV_QSTR_const) ||
        !tav_parse_node_is_struct_kind(pns_call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    tav_parse_node_t pn_arg = tav_parse_node_struct(pns_call->nodes[1])->nodes[0];
    if (!tav_parse_node_is_const(pn_arg)) {
        tav_obj_t exc =
            tav_obj_new_exception_msg(&tav_type_SyntaxError, TAV_ERROR_TEXT("not a constant"));
        raise_syntax_error_at(parser, exc, pns_call->source_line);
    }
    qstr id = tav_parse_node_leaf_arg(pn_target);
    tav_map_elem_t *elem =
        tav_map_lookup(&parser->consts, TAV_OBJ_NEW_QSTR(id), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = tav_parse_node_convert_to_obj(pn_arg);

    if (qstr_str(id)[0] == '_') {
        // A private constant exists only at compile time.
        parser->result_stack_top -= 2;
        push_result_node(parser, make_struct(parser, 0, RULE_pass_stmt, 0));
        return true;
    }
    // The module still assigns the name, with the constant as its value.
    *result_slot(parser, 0) = pn_arg;
    return false;
}

// A rule has matched with num_args results on the stack: replace them by its
// node, simplifying on the way.
void push_result_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    switch (rule_id) {
        case RULE_atom_paren: {
            // (x) is x, unless x is a tuple-building testlist_comp.
            tav_parse_node_t pn = peek_result(parser, 0);
            if (!tav_parse_node_is_null(pn) &&
                !tav_parse_node_is_struct_kind(pn, RULE_testlist_comp)) {
                return;
            }
            break;
        }
        case RULE_testlist_comp: {
            tav_assert(num_args == 2);
            tav_parse_node_t pn = peek_result(parser, 0);
            if (tav_parse_node_is_struct_kind(pn, RULE_testlist_comp_3b)) {
                // (x,): the comma leaves nothing.
                pop_result(parser);
                num_args = 1;
            } else if (tav_parse_node_is_struct_kind(pn, RULE_testlist_comp_3c)) {
                // (x, y, ...): the list node already holds every element.
                pop_result(parser);
                tav_parse_node_struct_t *pns = tav_parse_node_struct(peek_result(parser, 0));
                pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | RULE_testlist_comp;
                return;
            }
            break;
        }
        case RULE_testlist_comp_3c: {
            // The first element is still on the result stack below this list's
            // elements, and testlist_comp_3b and testlist_comp wait on the rule stack.
            tav_assert(parser->rule_stack_top >= 2 &&
                       peek_rule(parser, 0) == RULE_testlist_comp_3b &&
                       peek_rule(parser, 1) == RULE_testlist_comp);
            num_args += 1;
            if (parser->rule_stack_top >= 3 && peek_rule(parser, 2) == RULE_atom_paren &&
                build_tuple_from_stack(parser, src_line, num_args)) {
                parser->rule_stack_top -= 2;
                return;
            }
            // The node is pushed twice: the copy stands in for the first element
            // in the waiting testlist_comp, whose completion merges the two.
            push_struct_from_results(parser, src_line, rule_id, num_args);
            push_result_node(parser, peek_result(parser, 0));
            return;
        }
        case RULE_or_test:
        case RULE_and_test:
            num_args = fold_logical_constants(parser, rule_id, num_args);
            if (num_args == 1) {
                return;
            }
            break;
        case RULE_not_test_2: {
            tav_parse_node_t pn = peek_result(parser, 0);
            if (tav_parse_node_is_const_false(pn)) {
                *result_slot(parser, 0) =
                    tav_parse_node_new_leaf(TAV_PARSE_NODE_TOKEN, TAV_TOKEN_KW_TRUE);
                return;
            }
            if (tav_parse_node_is_const_true(pn)) {
                *result_slot(parser, 0) =
                    tav_parse_node_new_leaf(TAV_PARSE_NODE_TOKEN, TAV_TOKEN_KW_FALSE);
                return;
            }
            break;
        }
        case RULE_expr_stmt:
            if (define_constant(parser)) {
                return;
            }
            break;
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr:
        case RULE_power:
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term:
        case RULE_factor_2:
        case RULE_atom_expr_normal:
            if (fold_constants(parser, rule_id, num_args)) {
                return;
            }
            break;
        default: break;
    }

    bool tuple_rule = rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist ||
                      rule_id == RULE_subscriptlist ||
                      (rule_id == RULE_testlist_comp && parser->rule_stack_top > 0 &&
                       peek_rule(parser, 0) == RULE_atom_paren);
    if (tuple_rule && build_tuple_from_stack(parser, src_line, num_args)) {
        return;
    }

    push_struct_from_results(parser, src_line, rule_id, num_args);
}

[[noreturn]] void raise_syntax_error(parser_t *parser) {
    tav_lexer_t *lex = parser->lexer;
    tav_obj_t exc;
    switch (lex->tok_kind) {
        case TAV_TOKEN_INDENT:
            exc = tav_obj_new_exception_msg(&tav_type_IndentationError,
                                            TAV_ERROR_TEXT("unexpected indent"));
            break;
        case TAV_TOKEN_DEDENT_MISMATCH:
            exc = tav_obj_new_exception_msg(
                &tav_type_IndentationError,
                TAV_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case TAV_TOKEN_MALFORMED_FSTRING:
            exc = tav_obj_new_exception_msg(&tav_type_SyntaxError,
                                            TAV_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc =
                tav_obj_new_exception_msg(&tav_type_SyntaxError, TAV_ERROR_TEXT("invalid syntax"));
            break;
    }
    raise_syntax_error_at(parser, exc, lex->tok_line);
}

// Allocates a stack of up to n_init entries, halving the request while it fails.
void *alloc_stack_maybe(size_t entry_size, size_t n_init, size_t *alloc) {
    for (size_t n = n_init; n > 1; n /= 2) {
        void *p = m_malloc_maybe(entry_size * n);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    *alloc = 0;
    return nullptr;
}

}  // namespace

// ---- Node functions ----------------------------------------------------------------

bool tav_parse_node_is_const(tav_parse_node_t pn) {
    if (tav_parse_node_is_small_int(pn) || tav_parse_node_is_string(pn)) {
        return true;
    }
    if (tav_parse_node_is_any_token(pn)) {
        uintptr_t tok = tav_parse_node_leaf_arg(pn);
        return tok == TAV_TOKEN_ELLIPSIS || tok == TAV_TOKEN_KW_FALSE || tok == TAV_TOKEN_KW_NONE ||
               tok == TAV_TOKEN_KW_TRUE;
    }
    if (tav_parse_node_is_struct_kind(pn, RULE_const_object)) {
        return true;
    }
    return tav_parse_node_is_struct_kind(pn, RULE_atom_paren) &&
           tav_parse_node_is_null(tav_parse_node_struct(pn)->nodes[0]);
}

tav_obj_t tav_parse_node_convert_to_obj(tav_parse_node_t pn) {
    tav_assert(tav_parse_node_is_const(pn));
    if (tav_parse_node_is_small_int(pn) || tav_parse_node_is_string(pn)) {
        return (tav_obj_t)pn;  // the leaf is the value word
    }
    if (tav_parse_node_is_any_token(pn)) {
        switch (tav_parse_node_leaf_arg(pn)) {
            case TAV_TOKEN_KW_FALSE: return tav_const_false;
            case TAV_TOKEN_KW_NONE: return tav_const_none;
            case TAV_TOKEN_KW_TRUE: return tav_const_true;
            default: return tav_const_ellipsis;
        }
    }
    if (tav_parse_node_is_struct_kind(pn, RULE_const_object)) {
        return tav_parse_node_const_object(tav_parse_node_struct(pn));
    }
    return tav_const_empty_tuple;
}

bool tav_parse_node_is_const_false(tav_parse_node_t pn) {
    return tav_parse_node_is_const(pn) && !tav_obj_is_true(tav_parse_node_convert_to_obj(pn));
}

bool tav_parse_node_is_const_true(tav_parse_node_t pn) {
    return tav_parse_node_is_const(pn) && tav_obj_is_true(tav_parse_node_convert_to_obj(pn));
}

bool tav_parse_node_get_number_maybe(tav_parse_node_t pn, tav_obj_t *o) {
    if (tav_parse_node_is_small_int(pn)) {
        *o = (tav_obj_t)pn;
        return true;
    }
    if (tav_parse_node_is_struct_kind(pn, RULE_const_object)) {
        tav_obj_t value = tav_parse_node_const_object(tav_parse_node_struct(pn));
        if (tav_obj_is_small_int(value) || tav_obj_is_type(value, &tav_type_int) ||
            tav_obj_is_float(value)) {
            *o = value;
            return true;
        }
    }
    return false;
}

size_t tav_parse_node_extract_list(tav_parse_node_t *pn, size_t rule_id, tav_parse_node_t **nodes) {
    if (tav_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (tav_parse_node_is_struct_kind(*pn, rule_id)) {
        tav_parse_node_struct_t *pns = tav_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return tav_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

// ---- The parse loop --------------------------------------------------------------

tav_parse_tree_t tav_parse(tav_lexer_t *lex, tav_parse_input_kind_t input_kind) {
    parse_guard_t guard;
    guard.lexer = lex;
    nlr_push_jump_callback(&guard.node, parse_abort);

    parser_t parser;
    memset(&parser, 0, sizeof(parser));
    parser.lexer = lex;
    parser.rule_stack = (rule_stack_t *)alloc_stack_maybe(
        sizeof(rule_stack_t), RULE_STACK_ALLOC_INIT, &parser.rule_stack_alloc);
    parser.result_stack = (tav_parse_node_t *)alloc_stack_maybe(
        sizeof(tav_parse_node_t), RESULT_STACK_ALLOC_INIT, &parser.result_stack_alloc);
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        tav_raise_msg(&tav_type_MemoryError, TAV_ERROR_TEXT("Unable to init parser"));
    }
    tav_map_init(&parser.consts, 0);

    size_t top_level_rule = input_kind == TAV_PARSE_SINGLE_INPUT ? RULE_single_input
                            : input_kind == TAV_PARSE_EVAL_INPUT ? RULE_eval_input
                                                                 : RULE_file_input;
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        size_t rule_id, i, rule_src_line;
        pop_rule(&parser, &rule_id, &i, &rule_src_line);
        uint8_t act = rule_act_table[rule_id];
        const uint16_t *arg = get_rule_arg(rule_id);
        size_t n = act & RULE_ACT_ARG_MASK;

        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                if (i > 0 && !backtrack) {
                    break;  // an alternative matched: its result is the rule's
                }
                backtrack = false;
                bool pushed = false;
                for (; i < n; ++i) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            tav_lexer_to_next(lex);
                            pushed = true;
                            break;
                        }
                    } else {
                        if (i + 1 < n) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, arg[i]);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // The child at i - 1 failed.
                    if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        push_result_node(&parser, TAV_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        raise_syntax_error(&parser);  // input has already been consumed
                    } else {
                        break;  // the rule fails
                    }
                }
                bool descended = false;
                for (; i < n; ++i) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        size_t tok = arg[i] & RULE_ARG_ARG_MASK;
                        if (lex->tok_kind == tok) {
                            if (tok == TAV_TOKEN_NAME) {
                                push_result_token(&parser, rule_id);
                            }
                            tav_lexer_to_next(lex);
                        } else if (i > 0) {
                            raise_syntax_error(&parser);
                        } else {
                            backtrack = true;
                            descended = true;  // the rule fails
                            break;
                        }
                    } else {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg[i]);
                        descended = true;
                        break;
                    }
                }
                if (descended) {
                    break;
                }

                // Every argument matched.
                if (input_kind != TAV_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt &&
                    tav_parse_node_is_null(peek_result(&parser, 0))) {
                    tav_parse_node_t pn = peek_result(&parser, 1);
                    if ((tav_parse_node_is_leaf(pn) && !tav_parse_node_is_id(pn)) ||
                        tav_parse_node_is_struct_kind(pn, RULE_const_object)) {
                        // A lone constant statement (a docstring) compiles to nothing.
                        parser.result_stack_top -= 2;
                        push_result_node(&parser,
                                         make_struct(&parser, rule_src_line, RULE_pass_stmt, 0));
                        break;
                    }
                }

                // Count the rule's results, from the last argument back.
                size_t num_results = 0;
                size_t num_not_null = 0;
                tav_parse_node_t pn_not_null = TAV_PARSE_NODE_NULL;
                for (size_t x = n; x > 0; --x) {
                    uint16_t a = arg[x - 1];
                    if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK &&
                        (a & RULE_ARG_ARG_MASK) != TAV_TOKEN_NAME) {
                        continue;
                    }
                    tav_parse_node_t pn = peek_result(&parser, num_results++);
                    if (!tav_parse_node_is_null(pn)) {
                        num_not_null += 1;
                        pn_not_null = pn;
                    }
                }
                if ((act & RULE_ACT_PASS) && num_not_null == 1) {
                    parser.result_stack_top -= num_results;
                    push_result_node(&parser, pn_not_null);
                } else {
                    if (act & RULE_ACT_BLANK) {
                        push_result_node(&parser, TAV_PARSE_NODE_NULL);
                        num_results += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, num_results);
                }
                break;
            }

            default: {
                // LIST: n is the form. Forms 1 and 3 alternate item (even i) and
                // separator (odd i); form 2 is items only.
                tav_assert((act & RULE_ACT_KIND_MASK) == RULE_ACT_LIST);
                bool had_trailing_sep = false;
                bool finished = false;
                bool descended = false;
                for (;;) {
                    if (backtrack) {
                        // The element at i - 1 failed.
                        if (i == 1) {
                            descended = true;  // the first item failed: the rule fails
                            break;
                        }
                        if (n != 2 && (i & 1) == 1) {
                            // An item after a separator failed.
                            if (n == 1) {
                                raise_syntax_error(&parser);
                            }
                            had_trailing_sep = true;
                        }
                        backtrack = false;
                        finished = true;
                        break;
                    }
                    uint16_t a = arg[i & 1 & n];
                    if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (a & RULE_ARG_ARG_MASK)) {
                            if ((i & 1) == 0 || n == 2) {
                                push_result_token(&parser, rule_id);
                            }
                            tav_lexer_to_next(lex);
                            i += 1;
                        } else {
                            i += 1;
                            backtrack = true;  // a failure at i - 1, handled above
                        }
                    } else {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, a);
                        descended = true;
                        break;
                    }
                }
                if (descended) {
                    break;
                }
                tav_assert(finished);
                (void)finished;

                size_t num_elements = i - 1;
                if (n != 2 && (arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    num_elements = i / 2;  // token separators left no results
                }
                if (num_elements == 1 && !had_trailing_sep) {
                    break;  // a single element is its own result
                }
                push_result_rule(&parser, rule_src_line, rule_id, num_elements);
                break;
            }
        }
    }

    // Text for eval ends in the added final newline unless its last line ends in a
    // continuation backslash: then the input is incomplete, not an expression.
    if (input_kind == TAV_PARSE_EVAL_INPUT && parser.result_stack_top == 1 &&
        !tav_parse_node_is_struct_kind(parser.result_stack[0], RULE_eval_input)) {
        raise_syntax_error(&parser);
    }

    tav_map_deinit(&parser.consts);
    retire_chunk(&parser);

    if (lex->tok_kind != TAV_TOKEN_END || parser.result_stack_top == 0) {
        raise_syntax_error(&parser);
    }
    tav_assert(parser.result_stack_top == 1);
    parser.tree.root = parser.result_stack[0];

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(tav_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    nlr_pop_jump_callback(true);  // frees the lexer
    return parser.tree;
}

void tav_parse_tree_clear(tav_parse_tree_t *tree) {
    tav_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        tav_parse_chunk_t *next = chunk->union_.next;
        m_del(byte, chunk, sizeof(tav_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    tree->chunk = nullptr;
}
