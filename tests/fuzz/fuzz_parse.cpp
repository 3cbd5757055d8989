// Fuzz target: source text through the lexer, the parser and the compiler.
// Any input must end in compiled code or a clean exception (syntax error,
// memory error, nesting too deep for the stack), never a crash. The first byte
// picks what is done with the rest, the source:
//   0, 1, 2  parse it as one statement, a module or an expression; check that
//            the tree is well formed; compile it;
//   3        compile it as a module and list the code with the disassembler,
//            which decodes every prelude, line table and instruction emitted.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "harness.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/runtime.h"

namespace {

// Is the struct node pn wholly inside one of the tree's chunks.
bool in_chunks(const tav_parse_tree_t &tree, tav_parse_node_t pn) {
    const byte *p = (const byte *)pn;
    size_t n = tav_parse_node_struct_num_nodes(tav_parse_node_struct(pn));
    for (const tav_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
        if (p >= c->data && p + sizeof(tav_parse_node_struct_t) + n * sizeof(tav_parse_node_t) <=
                                c->data + c->alloc) {
            return true;
        }
    }
    return false;
}

// Walks the whole tree (without recursion: trees may be deep) and stops the
// fuzzer on a node that is not well formed. Nothing here raises, so the
// vector is always destroyed.
void check_tree(const tav_parse_tree_t &tree) {
    std::vector<tav_parse_node_t> todo = {tree.root};
    while (!todo.empty()) {
        tav_parse_node_t pn = todo.back();
        todo.pop_back();
        if (!tav_parse_node_is_struct(pn)) {
            continue;
        }
        tav_parse_node_struct_t *pns = tav_parse_node_struct(pn);
        size_t kind = tav_parse_node_struct_kind(pns);
        if (kind >= TAV_PARSE_NUM_RULES) {
            fuzz_fail("parse node of unknown rule %zu", kind);
        }
        if (!in_chunks(tree, pn)) {
            fuzz_fail("parse node outside the tree's chunks");
        }
        if (kind == RULE_const_object) {
            if (tav_parse_node_struct_num_nodes(pns) != 1) {
                fuzz_fail("constant node with %zu children", tav_parse_node_struct_num_nodes(pns));
            }
            continue;  // its child is an object, not a node
        }
        for (size_t i = 0; i < tav_parse_node_struct_num_nodes(pns); ++i) {
            todo.push_back(pns->nodes[i]);
        }
    }
}

void discard_strn(void *, const char *, size_t) {}
const tav_print_t discard_print = {nullptr, discard_strn};

void parse_input(const uint8_t *data, size_t size) {
    const char *text = (const char *)data + 1;
    size_t len = size - 1;
    unsigned mode = data[0] % 4;
    if (mode == 3) {
        tav_dis_source(std::string_view(text, len), &discard_print);
        return;
    }
    tav_parse_input_kind_t kind = (tav_parse_input_kind_t)mode;
    tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, text, len, 0);
    tav_parse_tree_t tree = tav_parse(lex, kind);
    check_tree(tree);
    tav_compile(&tree, TAV_QSTR__lt_string_gt_, kind == TAV_PARSE_SINGLE_INPUT);
}

const tav_obj_type_t *const expected[] = {&tav_type_SyntaxError, &tav_type_MemoryError,
                                          &tav_type_RuntimeError, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzz_input(parse_input, data, size, expected);
    return 0;
}
