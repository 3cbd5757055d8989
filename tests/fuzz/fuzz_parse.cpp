// Fuzz target: source text through the lexer and the parser, as each of the
// three input kinds. Any input must end in a tree or a clean exception (syntax
// error, memory error), never a crash. The first byte picks the input kind;
// the rest is the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "supervisor/port_heap.h"

namespace {

constexpr size_t HEAP_BYTES = 96 * 1024;
constexpr size_t PYSTACK_BYTES = 2048;

void *heap_block;
void *pystack_block;

// A fresh interpreter for every input, as every program run gets one.
void start_interpreter(char *stack_top) {
    if (heap_block == nullptr) {
        port_heap_init();
        heap_block = port_malloc(HEAP_BYTES, false);
        pystack_block = port_malloc(PYSTACK_BYTES, false);
    }
    tav_stack_set_top(stack_top);
    tav_stack_set_limit(256 * 1024);
    tav_pystack_init(pystack_block, (char *)pystack_block + PYSTACK_BYTES);
    gc_init(heap_block, (char *)heap_block + HEAP_BYTES);
    TAV_STATE_THREAD(nlr_top) = nullptr;
    tav_init();
}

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
// fuzzer on a node that is not well formed.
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
        if (kind >= TAV_PARSE_NUM_RULES || !in_chunks(tree, pn) ||
            (kind == RULE_const_object && tav_parse_node_struct_num_nodes(pns) != 1)) {
            abort();
        }
        if (kind == RULE_const_object) {
            continue;  // its child is an object, not a node
        }
        for (size_t i = 0; i < tav_parse_node_struct_num_nodes(pns); ++i) {
            todo.push_back(pns->nodes[i]);
        }
    }
}

void parse_input(const uint8_t *data, size_t size) {
    tav_parse_input_kind_t kind = (tav_parse_input_kind_t)(data[0] % 3);
    tav_lexer_t *lex =
        tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, (const char *)data + 1, size - 1, 0);
    tav_parse_tree_t tree = tav_parse(lex, kind);
    check_tree(tree);
    tav_parse_tree_clear(&tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    volatile char stack_top = 0;
    start_interpreter((char *)&stack_top);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        parse_input(data, size);
        nlr_pop();
    }
    gc_deinit();
    return 0;
}
