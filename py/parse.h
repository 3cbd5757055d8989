// The parser: tokens to a compact parse tree, with constant folding.
//
// The grammar (py/grammar.def) is constant data: 176 rules, each a sequence
// (AND), a choice (OR) or a repetition (LIST) of tokens and rules. An explicit
// rule stack replaces recursion, so deeply nested source costs heap, not machine
// stack. While building the tree the parser already simplifies it: redundant
// parentheses vanish, constant expressions are folded (also `x = const(...)`
// definitions and `errno.<NAME>`), tuples of constants become tuple objects, and
// lone constant statements such as docstrings become `pass_stmt`.
//
// ---- Parse nodes -------------------------------------------------------------
//
// A parse node is one word:
//
//   word == 0                 null: an absent optional element
//   bit 0 == 1                small integer; value = word >> 1 (arithmetic), the
//                             same word as the small-integer object
//   low 4 bits == 0x2         identifier leaf, qstr = word >> 4
//   low 4 bits == 0x6         string leaf, qstr of the text = word >> 4 (the same
//                             word as the interned-string object)
//   low 4 bits == 0xa         token leaf, token kind (py/lexer.h) = word >> 4
//   low 2 bits == 00, not 0   pointer to a struct node
//
// A struct node holds the line of its rule's first token, its rule id (low 8
// bits of kind_num_nodes), its number of children (the bits above) and the
// children. The struct of rule const_object has exactly one child, and it is not
// a parse node but an object word: a large integer, a float, a complex, a heap
// string, bytes, a tuple, or any other value a const() name stands for.
//
// ---- Tree shapes the compiler sees ---------------------------------------------
//
// The children of a struct are the results of its rule's arguments in order:
// every rule argument gives one child (null when an optional rule is absent), a
// NAME token gives an identifier leaf, other tokens of AND rules give nothing.
// A LIST rule with one element and no trailing separator gives that element
// itself; otherwise a struct with the elements (separator tokens give nothing,
// separator rules such as comp_op or arith_op give their token leaves). An AND
// rule flagged pass-through (PASS in grammar.def) with exactly one non-null
// child gives that child itself. A BLANK rule (funcdef, lambdef, lambdef_nocond,
// classdef, comp_for) has one extra null child at the end for the compiler.
// Further simplifications:
//   - (x) is x; () is atom_paren(null), the empty tuple; (x,) and (x, y) are
//     testlist_comp structs inside atom_paren, or one const_object tuple when all
//     items are constants;
//   - or_test/and_test drop constant operands that cannot decide the result and
//     stop at one that does; not_test_2 of a constant is the token True or False;
//   - expr, xor_expr, and_expr, shift_expr, arith_expr, term, factor_2, power
//     over numbers are folded to their value (a small-integer leaf or a
//     const_object with line 0); a fold that raises, gives a complex number or a
//     too large integer (TAV_PARSE_FOLD_MAX_INT_BITS) is left to run time;
//   - testlist_star_expr, testlist and subscriptlist of constants are const_object
//     tuples;
//   - in file and eval input, an expr_stmt that is a lone constant is a pass_stmt
//     with no children (at the prompt it stays, so that its value is printed);
//   - `NAME = const(value)` records the constant: later uses of NAME as an atom
//     are the value; a name starting with "_" leaves only a pass_stmt with line 0.
//
// To expand the grammar into a table indexed by rule id (for example the
// compiler's compile functions for rules 0-58), define
//   #define TAV_RULE(id, name, kind, flags, ...) ...
// and #include "py/grammar.def"; the rules come in id order, without gaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/lexer.h"
#include "py/obj.h"

typedef uintptr_t tav_parse_node_t;

// Rule ids, RULE_<name>: the numbers are stored in parse trees and fixed.
enum tav_parse_rule_id_t : uint8_t {
#define TAV_RULE(id, name, kind, flags, ...) RULE_##name = id,
#include "py/grammar.def"
#undef TAV_RULE
};
constexpr size_t TAV_PARSE_NUM_RULES = 176;
// Rules below this id are dispatched on by the compiler; const_object is the last of them.
constexpr size_t TAV_PARSE_NUM_COMPILED_RULES = RULE_const_object + 1;
static_assert(RULE_const_object == 58 && RULE_yield_arg_from == TAV_PARSE_NUM_RULES - 1);

// Leaf kinds: the low 4 bits of a leaf that is not a small integer.
constexpr tav_parse_node_t TAV_PARSE_NODE_NULL = 0;
constexpr uintptr_t TAV_PARSE_NODE_SMALL_INT = 0x1;
constexpr uintptr_t TAV_PARSE_NODE_ID = 0x2;
constexpr uintptr_t TAV_PARSE_NODE_STRING = 0x6;
constexpr uintptr_t TAV_PARSE_NODE_TOKEN = 0xa;

struct tav_parse_node_struct_t {
    uint32_t source_line;     // line of the rule's first token
    uint32_t kind_num_nodes;  // rule id in bits 0-7, number of children above
    tav_parse_node_t nodes[];
};
static_assert(sizeof(tav_parse_node_struct_t) == 8);

// ---- Node tests and accessors ------------------------------------------------

inline bool tav_parse_node_is_null(tav_parse_node_t pn) { return pn == TAV_PARSE_NODE_NULL; }
inline bool tav_parse_node_is_leaf(tav_parse_node_t pn) { return (pn & 3) != 0; }
inline bool tav_parse_node_is_struct(tav_parse_node_t pn) { return pn != 0 && (pn & 3) == 0; }
inline bool tav_parse_node_is_small_int(tav_parse_node_t pn) { return (pn & 1) != 0; }
inline bool tav_parse_node_is_id(tav_parse_node_t pn) { return (pn & 0x0f) == TAV_PARSE_NODE_ID; }
inline bool tav_parse_node_is_string(tav_parse_node_t pn) {
    return (pn & 0x0f) == TAV_PARSE_NODE_STRING;
}
inline bool tav_parse_node_is_any_token(tav_parse_node_t pn) {
    return (pn & 0x0f) == TAV_PARSE_NODE_TOKEN;
}
// Is pn the token leaf of kind tok.
inline bool tav_parse_node_is_token(tav_parse_node_t pn, tav_token_kind_t tok) {
    return pn == (((tav_parse_node_t)tok << 4) | TAV_PARSE_NODE_TOKEN);
}

// The kind (0x2, 0x6 or 0xa) and argument (qstr or token kind) of a leaf that is
// not a small integer.
inline uintptr_t tav_parse_node_leaf_kind(tav_parse_node_t pn) { return pn & 0x0f; }
inline uintptr_t tav_parse_node_leaf_arg(tav_parse_node_t pn) { return pn >> 4; }
inline tav_int_t tav_parse_node_leaf_small_int(tav_parse_node_t pn) { return (tav_int_t)pn >> 1; }

inline tav_parse_node_t tav_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return (arg << 4) | kind;
}
inline tav_parse_node_t tav_parse_node_new_small_int(tav_int_t value) {
    return ((tav_parse_node_t)value << 1) | TAV_PARSE_NODE_SMALL_INT;
}

inline tav_parse_node_struct_t *tav_parse_node_struct(tav_parse_node_t pn) {
    return (tav_parse_node_struct_t *)pn;
}
inline size_t tav_parse_node_struct_kind(const tav_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
inline size_t tav_parse_node_struct_num_nodes(const tav_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
// Is pn a struct of the rule with the given id.
inline bool tav_parse_node_is_struct_kind(tav_parse_node_t pn, size_t rule_id) {
    return tav_parse_node_is_struct(pn) &&
           tav_parse_node_struct_kind(tav_parse_node_struct(pn)) == rule_id;
}
// The object held by a const_object struct.
inline tav_obj_t tav_parse_node_const_object(const tav_parse_node_struct_t *pns) {
    return (tav_obj_t)pns->nodes[0];
}

// Is pn a constant: a small integer, a string leaf, the token ELLIPSIS, False,
// None or True, a const_object struct, or () (atom_paren with a null child).
bool tav_parse_node_is_const(tav_parse_node_t pn);
// The value of a constant node (pn must satisfy tav_parse_node_is_const).
tav_obj_t tav_parse_node_convert_to_obj(tav_parse_node_t pn);
// Is pn a constant whose truth value is false / true.
bool tav_parse_node_is_const_false(tav_parse_node_t pn);
bool tav_parse_node_is_const_true(tav_parse_node_t pn);
// For a small integer, or a const_object holding an int or a float: stores the
// value in *o and returns true.
bool tav_parse_node_get_number_maybe(tav_parse_node_t pn, tav_obj_t *o);
// The children of a struct of rule rule_id: stores them in *nodes and returns their
// count. Null gives 0; any other node gives the one-element list *pn itself.
size_t tav_parse_node_extract_list(tav_parse_node_t *pn, size_t rule_id, tav_parse_node_t **nodes);

// ---- Parsing ---------------------------------------------------------------------

// A chunk of struct-node memory. While it is the parser's current chunk `used`
// counts the bytes handed out; once full it is linked into the tree by `next`.
struct tav_parse_chunk_t {
    size_t alloc;  // capacity of data in bytes
    union {
        size_t used;
        tav_parse_chunk_t *next;
    } union_;
    byte data[];
};

struct tav_parse_tree_t {
    tav_parse_node_t root;
    tav_parse_chunk_t *chunk;  // every chunk holding the tree's struct nodes
};

enum tav_parse_input_kind_t : uint8_t {
    TAV_PARSE_SINGLE_INPUT = 0,  // one statement typed at the prompt (single_input)
    TAV_PARSE_FILE_INPUT = 1,    // a module (file_input)
    TAV_PARSE_EVAL_INPUT = 2,    // an expression for eval (eval_input)
};

// Integer constants of more bits than this are not folded (they are computed at
// run time), so that compiling `2**10**8` neither hangs nor exhausts the heap.
constexpr size_t TAV_PARSE_FOLD_MAX_INT_BITS = 4096;

// Parses the whole input of lex as input_kind and returns the tree. Takes the
// lexer and frees it when done, also when an exception leaves the parser.
// Raises SyntaxError or IndentationError (with a traceback entry for the source
// name and the line of the offending token) on bad input.
tav_parse_tree_t tav_parse(tav_lexer_t *lex, tav_parse_input_kind_t input_kind);

// Frees every chunk of the tree. Objects of const_object nodes are left to the
// collector: compiled code may refer to them.
void tav_parse_tree_clear(tav_parse_tree_t *tree);
