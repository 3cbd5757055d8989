// The compiler: golden bytes and instruction sequences of compiled snippets,
// the compile-time errors with their messages and lines, the limits that
// source can reach, deep nesting, and (with the interpreter) the behaviour
// that depends on the code's shape.
#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

using velmora_test::catch_exception;
using velmora_test::exception_message;
using velmora_test::exception_type;
using velmora_test::InterpTest;
using velmora_test::print_to_string;

namespace {

// The subclass adds no members; it gives the tests their own suite name while set-up and tear-down
// come from InterpTest. Tests feed source text to compile_source, flatten the resulting tree of
// code objects with collect, and compare hex from blobs, instruction text from ops, fields of the
// decoded prelude, or the exception caught when compiling fails. Tests near the end execute the
// compiled module and compare the repr of a global, so a sequence and its effect are checked
// separately.
class CompileTest : public InterpTest {};

// ---- Compiling and looking at the result ----------------------------------
// A raise jumps over destructors: whatever runs under catch_exception gets its
// strings built beforehand.

struct compiled_t {
    // Root of the code tree, the module's own code; nested functions, classes, lambdas and
    // comprehensions hang below it in children.
    tav_raw_code_t *rc;
    // Holds the qstr and constant tables that operands index, so bytecode can be turned back into
    // names only together with it.
    tav_module_context_t *context;
};

// Runs lexer, parser and compiler without executing the result. src must outlive the call, since
// the lexer is given a pointer into it. Errors leave by a raise, so callers that expect one wrap
// the call in catch_exception; the locals here are plain pointers and structs, with no destructor
// that a jump would skip.
compiled_t compile_source(const std::string &src,
                          tav_parse_input_kind_t kind = TAV_PARSE_FILE_INPUT) {
    tav_lexer_t *lex =
        tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src.data(), src.size(), 0);
    tav_parse_tree_t tree = tav_parse(lex, kind);
    compiled_t c;
    // A module object built by hand around the context: m_new0 leaves the remaining fields zero,
    // so type and globals have to be filled in before the compiler is given it.
    c.context = m_new0(tav_module_context_t, 1);
    c.context->module.base.type = &tav_type_module;
    // These are the running thread's globals, not a new dict. Nothing compiled here is executed by
    // this function, so the snippets bind no names in it.
    c.context->module.globals = TAV_STATE_THREAD(dict_globals);
    // The third argument is true only for prompt input, the kind whose expression values
    // PromptAndEvalInput expects to be printed.
    c.rc = tav_compile_to_raw_code(&tree, TAV_QSTR__lt_string_gt_, kind == TAV_PARSE_SINGLE_INPUT,
                                   c.context);
    return c;
}

// Decoded view of one code object. prelude.bytecode points into rc's own data, so a view is good
// only as long as rc is. len minus code_len is the size of what comes before the first
// instruction.
struct code_view_t {
    const tav_raw_code_t *rc;
    tav_bc_prelude_t prelude;
    size_t len;       // whole blob
    size_t code_len;  // bytecode only
};

code_view_t view(const tav_raw_code_t *rc) {
    code_view_t v;
    v.rc = rc;
    v.len = tav_emit_glue_fun_data_len(rc);
    tav_bc_decode_prelude(rc->fun_data, &v.prelude);
    // The prelude has no fixed size, so the code length is what remains after it. For "x = 47" the
    // blob has 8 bytes, bytecode starts at byte 3, and code_len is 5.
    v.code_len = v.len - (size_t)(v.prelude.bytecode - rc->fun_data);
    return v;
}

// rc and its children, depth first (the child array has no length: the
// instructions that refer to it tell).
void collect(const tav_raw_code_t *rc, std::vector<const tav_raw_code_t *> *out) {
    // Adding rc before descending fixes the numbering the tests rely on. With f containing g
    // containing h, the module is 0, f is 1, g is 2 and h is 3; siblings follow in the order of
    // their child numbers, so a lambda used as a default (child #0) comes before the function that
    // owns it (child #1).
    out->push_back(rc);
    code_view_t v = view(rc);
    size_t n_children = 0;
    tav_bc_insn_t insn;
    // The walk ends quietly at an instruction that can't be decoded, and children referred to only
    // after that point are left out. ops_of reports such a spot in its text.
    for (size_t pos = 0;
         pos < v.code_len && tav_bc_decode_insn(v.prelude.bytecode, pos, v.code_len, &insn);
         pos += insn.length) {
        if (insn.info->operand == TAV_BC_OPERAND_CHILD ||
            insn.info->operand == TAV_BC_OPERAND_CHILD_BYTE) {
            // Child numbers start at 0, so the highest one seen plus one is the count: references
            // to #0 and #1 give 2, in whatever order they appear. Code with no such instruction
            // keeps 0 and has its child array left untouched.
            n_children = std::max(n_children, (size_t)insn.arg + 1);
        }
    }
    for (size_t i = 0; i < n_children; ++i) {
        collect(rc->children[i], out);
    }
}

// Writes two lower-case digits per byte, high half first, with one space between bytes and none at
// either end; an empty range gives an empty string. The golden strings are compared as text, so
// this spacing is part of what they expect.
std::string hex(const byte *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            s += ' ';
        }
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xf];
    }
    return s;
}

// Every code object of src as "prelude and code info | bytecode" in hex.
std::vector<std::string> blobs(const std::string &src) {
    // Names and constants appear in the bytes as table indices. Equal blobs therefore mean equal
    // code shape and equal numbering, while the table contents are not compared here; ops shows
    // names through the tables.
    compiled_t c = compile_source(src);
    std::vector<const tav_raw_code_t *> codes;
    collect(c.rc, &codes);
    std::vector<std::string> out;
    for (const tav_raw_code_t *rc : codes) {
        code_view_t v = view(rc);
        size_t prelude_len = v.len - v.code_len;
        // The " | " marks where bytecode starts. JumpOperandSizes searches for text beginning with
        // it, which pins a match to the first instruction and not to the same bytes further on.
        out.push_back(hex(rc->fun_data, prelude_len) + " | " + hex(v.prelude.bytecode, v.code_len));
    }
    return out;
}

// Expanded from the operator list itself, so position n is the name of operator n and a new
// operator in TAV_BINARY_OPS shows up here without an edit.
const char *const binary_op_names[] = {
#define BINARY_OP_NAME(name, method) #name,
    TAV_BINARY_OPS(BINARY_OP_NAME)
#undef BINARY_OP_NAME
};
// Written by hand, so the order must stay that of the unary operator numbers: describe uses the
// operand as an index, and a shifted entry would print a wrong name, not fail.
const char *const unary_op_names[] = {"POSITIVE", "NEGATIVE", "INVERT", "NOT"};

// One instruction: its name (the one-byte forms without "_MULTI", small
// integers as SMALL_INT), then the operand: names for qstrs, "->offset" for
// jumps, counts for calls (positional, keyword), depth and kind for
// STORE_COMP.
std::string describe(const tav_bc_insn_t &insn, const tav_module_constants_t *constants) {
    std::string name = insn.info->name;
    std::string s;
    switch (insn.info->operand) {
        case TAV_BC_OPERAND_NONE:
            return name;
        case TAV_BC_OPERAND_MULTI:
            // Checked before the suffix is cut, because small integers get a wholly different name
            // in the listing. Byte af in the golden cases prints as "SMALL_INT 47", the same text
            // that the form with a separate operand gets, so expected sequences don't depend on
            // which form was chosen.
            if (insn.info->first == TAV_BC_LOAD_CONST_SMALL_INT_MULTI) {
                return "SMALL_INT " + std::to_string(insn.arg);
            }
            // Cutting the suffix gives the one-byte form the name of its longer sibling:
            // LOAD_FAST_MULTI prints as LOAD_FAST. It relies on the names in this operand class
            // ending in "_MULTI".
            name.resize(name.size() - strlen("_MULTI"));
            if (insn.info->first == TAV_BC_BINARY_OP_MULTI) {
                return name + " " + binary_op_names[insn.arg];
            }
            if (insn.info->first == TAV_BC_UNARY_OP_MULTI) {
                return name + " " + unary_op_names[insn.arg];
            }
            return name + " " + std::to_string(insn.arg);
        case TAV_BC_OPERAND_QSTR:
            return name + " " + qstr_str(constants->qstr_table[insn.arg]);
        case TAV_BC_OPERAND_UINT:
            // The operand class says only that a number follows; for some opcodes that number
            // packs two values, so the opcode decides how it is split.
            switch (insn.opcode) {
                case TAV_BC_CALL_FUNCTION:
                case TAV_BC_CALL_FUNCTION_VAR_KW:
                case TAV_BC_CALL_METHOD:
                case TAV_BC_CALL_METHOD_VAR_KW:
                case TAV_BC_UNPACK_EX:
                    // Low byte first, then the rest. A method call with one positional and one
                    // keyword argument has operand 0x101 and prints as "1 1"; 0x003 prints as "3
                    // 0".
                    return name + " " + std::to_string(insn.arg & 0xff) + " " +
                           std::to_string(insn.arg >> 8);
                case TAV_BC_STORE_COMP: {
                    // The low two bits give the kind and the rest the stack depth: operand 20
                    // prints as "5 list", 25 as "6 dict". The fourth entry keeps the index inside
                    // the array when both bits are set.
                    static const char *const kinds[] = {"list", "dict", "set", "?"};
                    return name + " " + std::to_string(insn.arg >> 2) + " " + kinds[insn.arg & 3];
                }
                default:
                    return name + " " + std::to_string(insn.arg);
            }
        case TAV_BC_OPERAND_SMALL_INT:
            return name + " " + std::to_string(insn.arg);
        case TAV_BC_OPERAND_CONST:
        case TAV_BC_OPERAND_CHILD:
            // Shown as a bare index because the value sits in a table, which is enough to tell
            // whether two loads share an entry: equal tuples both print as LOAD_CONST_OBJ #2.
            return name + " #" + std::to_string(insn.arg);
        case TAV_BC_OPERAND_CHILD_BYTE:
            // The second number is the extra byte, for MAKE_CLOSURE the count of cells taken from
            // the stack: "#0 1" builds child 0 with one cell.
            return name + " #" + std::to_string(insn.arg) + " " + std::to_string(insn.extra);
        case TAV_BC_OPERAND_JUMP:
        case TAV_BC_OPERAND_FJUMP:
            // target is the decoded position in the bytecode, not the encoded distance, so the
            // text is the same for short and long operands that reach the same byte.
            return name + " ->" + std::to_string(insn.target);
        case TAV_BC_OPERAND_JUMP_BYTE: {
            char extra[8];
            // Printed in hex because the byte carries a flag beside a count: 0x81 is one handler
            // to unwind plus the top bit for popping the loop's iterator.
            snprintf(extra, sizeof(extra), "0x%02x", insn.extra);
            return name + " ->" + std::to_string(insn.target) + " " + extra;
        }
    }
    // Reached only for an operand class that the switch has no case for; the question mark makes
    // the comparison fail visibly.
    return name + " ?";
}

std::string ops_of(const tav_raw_code_t *rc, const tav_module_constants_t *constants) {
    code_view_t v = view(rc);
    std::string s;
    tav_bc_insn_t insn;
    for (size_t pos = 0; pos < v.code_len; pos += insn.length) {
        // Returning the text so far puts the place of the failure into the test's message. Without
        // the return the loop would go on with a length from an instruction that was not decoded.
        if (!tav_bc_decode_insn(v.prelude.bytecode, pos, v.code_len, &insn)) {
            return s + "; <undecodable>";
        }
        if (!s.empty()) {
            s += "; ";
        }
        s += describe(insn, constants);
    }
    return s;
}

// The instructions of code object `index` (depth first, 0 = the module).
std::string ops(const std::string &src, size_t index = 0,
                tav_parse_input_kind_t kind = TAV_PARSE_FILE_INPUT) {
    // c has to stay in scope until the text is made, since the operands are looked up in the
    // tables of its context.
    compiled_t c = compile_source(src, kind);
    std::vector<const tav_raw_code_t *> codes;
    collect(c.rc, &codes);
    // A snippet that yields fewer code objects than expected gives readable text that fails the
    // comparison, where indexing past the end would be undefined.
    if (index >= codes.size()) {
        return "<no code object " + std::to_string(index) + ">";
    }
    return ops_of(codes[index], &c.context->constants);
}

// The names of the argument slots of code object `index`, space-separated.
std::string arg_names(const std::string &src, size_t index) {
    compiled_t c = compile_source(src);
    std::vector<const tav_raw_code_t *> codes;
    collect(c.rc, &codes);
    // index has to name an existing code object; unlike ops, this function doesn't check it.
    code_view_t v = view(codes[index]);
    // A moving cursor: the name indices are stored with variable length, and each tav_bc_read_uint
    // call steps p past one of them, so they can only be read in order.
    const byte *p = v.prelude.arg_names;
    std::string s;
    // The list covers positional and keyword-only arguments, the two counts in the signature.
    // Reading further would run into the line table, which is why names of star parameters can't
    // be shown.
    for (size_t i = 0; i < v.prelude.sig.n_pos_args + v.prelude.sig.n_kwonly_args; ++i) {
        s += (i > 0 ? " " : "") +
             std::string(qstr_str(c.context->constants.qstr_table[tav_bc_read_uint(&p)]));
    }
    return s;
}

std::string repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// "a0, a1, ..." with n names, joined by sep.
std::string names(const char *stem, size_t n, const char *sep = ", ") {
    // The separator goes between names only, so callers close the last one themselves: names("k",
    // 3, "=1, ") gives "k0=1, k1=1, k2", and adding "=1)" completes the call.
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += (i > 0 ? sep : "") + std::string(stem) + std::to_string(i);
    }
    return out;
}

// ---- Golden bytes -------------------------------------------------------------
// Prelude (signature, size, name and argument-name indices, line table, cell
// slots) and bytecode of every code object. Qstr index 0 is the source file,
// then names in the order of their first use: the module's name first.

struct golden_case_t {
    const char *name;
    // A std::string and not a literal pointer, because some sources are put together with repeat.
    std::string src;
    // One string per code object in the order of collect: the module first, then nested functions.
    std::vector<std::string> expected;
};

// In "00 02 01 | af 16 02 51 63" the name index 01 is the module's and 02 is x. Small integers up
// to 47 fit into the opcode byte (0x80 + 47 = af); 48 needs opcode 22 and groups of seven bits,
// highest first, with bit 6 of the first group as the sign. So 64 needs a leading 80, and -65 is
// ff 3f: -1 shifted by 7 is -128, plus 63.
TEST_F(CompileTest, GoldenBytes) {
    // Line table arithmetic: 83 64 means 3 bytes, then 0x64 = 100 lines. f0 ff is 2047 lines and
    // b0 8a is 906, so 2047 + 2047 + 906 makes 5000. One-byte entries keep bytes in the low five
    // bits and lines above them: 1f skips 31 bytes, 2d skips 13 and steps one line, together 44.
    // In the closure's size byte 09, the lowest bit stands for one cell and the rest for 4 bytes
    // of names and lines.
    const golden_case_t cases[] = {
        {"small int in the one-byte form", "x = 47", {"00 02 01 | af 16 02 51 63"}},
        {"small int with a positive operand", "x = 48", {"00 02 01 | 22 30 16 02 51 63"}},
        {"leading zero group: bit 6 of 64 would read as a sign",
         "x = 64",
         {"00 02 01 | 22 80 40 16 02 51 63"}},
        {"negative small int", "x = -17", {"00 02 01 | 22 6f 16 02 51 63"}},
        {"leading 0x7f group for a negative value", "x = -65", {"00 02 01 | 22 ff 3f 16 02 51 63"}},
        {"keyword-only parameter",
         "def f(a, *, b): pass",
         {"00 02 01 | 32 00 16 02 51 63", "91 08 06 02 03 04 | 51 63"}},
        {"closure: cell slot in the cell info, '*' for the received cell",
         "def f():\n    x = 1\n    def g(): return x\n    return g\n",
         {"00 02 01 | 32 00 16 02 51 63", "10 09 02 20 23 25 01 | 81 27 01 b1 20 00 01 c0 b0 63",
          "09 06 03 04 40 | 25 00 63"}},
        {"short jumps both ways", "while x: pass", {"00 02 01 | 42 40 11 02 43 3c 51 63"}},
        {"counter loop over a constant range",
         "for i in range(10): pass",
         {"10 02 01 | 80 42 45 57 16 02 81 e5 57 8a d7 43 36 59 51 63"}},
        {"a step of 100 lines after 3 bytes: one two-byte entry",
         "x = 1\n" + repeat("\n", 99) + "y = 2\n",
         {"00 06 01 83 64 | 81 16 02 82 16 03 51 63"}},
        {"a step of 100 lines before any code",
         repeat("\n", 100) + "x = 1\n",
         {"00 06 01 80 64 | 81 16 02 51 63"}},
        {"a step of 5000 lines: three entries",
         repeat("\n", 5000) + "x = 1\n",
         {"00 0e 01 f0 ff f0 ff b0 8a | 81 16 02 51 63"}},
        {"44 bytes on one line: the bytes are skipped before the line",
         "x = [" + repeat("a, ", 19) + "a]\ny = 1\n",
         {"98 10 06 01 1f 2d | " + repeat("11 02 ", 20) + "2b 14 16 03 81 16 04 51 63"}},
    };
    for (const golden_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole list is compared, so an extra or missing code object fails as well as a
        // changed byte.
        EXPECT_EQ(blobs(c.src), c.expected);
    }
}

// Jump operands are one byte when the distance measured in the previous pass
// (with every jump long) allows it: a signed jump over 62 bytes is short, over
// 64 bytes long (offset less one, plus 16384); a forward-only jump over 64
// bytes is still short.
TEST_F(CompileTest, JumpOperandSizes) {
    // An assignment a = b takes 4 bytes (load and store, two each) and a lone c takes 3 (load and
    // POP_TOP), so 14 * 4 + 2 * 3 = 62. The expression statements are there to reach a size that
    // is not a multiple of four.
    const std::string body_62 = repeat("    a = b\n", 14) + "    c\n    c\n";
    const std::string body_64 = repeat("    a = b\n", 16);
    // The first 37 characters are exactly the test and its jump. Target 66 is 2 bytes of load, 2
    // of short jump and 62 of body; in the next case the jump takes 3 bytes and the body 64,
    // giving 69.
    EXPECT_EQ(ops("if x:\n" + body_62).substr(0, 37), "LOAD_NAME x; POP_JUMP_IF_FALSE ->66; ");
    // Short signed operands are stored with 64 added: 62 + 64 = 126 = 7e. The largest distance one
    // byte can hold this way is 63.
    EXPECT_NE(blobs("if x:\n" + body_62)[0].find(" | 11 02 44 7e 11 "), std::string::npos);
    EXPECT_EQ(ops("if x:\n" + body_64).substr(0, 37), "LOAD_NAME x; POP_JUMP_IF_FALSE ->69; ");
    // The long form keeps seven bits in the first byte and the rest in the second: 0x40 + (0x80 <<
    // 7) = 16448, and less 16384 that is the 64 bytes of the body.
    EXPECT_NE(blobs("if x:\n" + body_64)[0].find(" | 11 02 44 c0 80 11 "), std::string::npos);

    // a and f(b, ... 30 times): the call takes 64 bytes.
    const std::string call_64 = "z = a and f(" + repeat("b, ", 29) + "b)\n";
    EXPECT_NE(blobs(call_64)[0].find(" | 11 02 46 40 11 03"), std::string::npos);
}

// ---- Instruction sequences ------------------------------------------------------

struct ops_case_t {
    const char *name;
    std::string src;
    // Which code object to look at, numbered as collect lists them; a nested function needs 1 or
    // more.
    size_t index;
    std::string expected;
};

// What the compiler puts at the end of a body that can run off its end without a value.
const char *const END = "LOAD_CONST_NONE; RETURN_VALUE";

// An empty s gives END alone, without a leading separator. Statements that can't fall through,
// such as raise, are compared without this ending, since no return follows them.
std::string with_end(const std::string &s) { return s.empty() ? END : s + "; " + END; }

// Nothing is emitted after code that can't fall through: a loop whose body is only break has no
// jump back, and raise has no return after it. Deleting a subscript or attribute is a store of
// LOAD_NULL. An except clause with a name stores None in that name before deleting it, so the
// deletion works even when the handler has already deleted the name.
TEST_F(CompileTest, StatementSequences) {
    // Jump targets are byte offsets, not instruction counts. In the if/elif case loads, calls and
    // jumps take two bytes and POP_TOP one, so the first branch ends at 9, its own JUMP at 11, and
    // a false test goes to 11. The iterator made by GET_ITER_STACK fills four stack slots, hence
    // the four POP_TOP when break leaves the loop.
    const ops_case_t cases[] = {
        {"a, b = c, d swaps without a tuple", "a, b = c, d", 0,
         with_end("LOAD_NAME c; LOAD_NAME d; ROT_TWO; STORE_NAME a; STORE_NAME b")},
        {"chained assignment", "a = b = f()", 0,
         with_end("LOAD_NAME f; CALL_FUNCTION 0 0; DUP_TOP; STORE_NAME a; STORE_NAME b")},
        {"augmented subscript", "x[i] += 1", 0,
         with_end(
             "LOAD_NAME x; LOAD_NAME i; DUP_TOP_TWO; LOAD_SUBSCR; SMALL_INT 1; BINARY_OP INPLACE_ADD; "
             "ROT_THREE; STORE_SUBSCR")},
        {"augmented attribute", "x.y -= 1", 0,
         with_end(
             "LOAD_NAME x; DUP_TOP; LOAD_ATTR y; SMALL_INT 1; BINARY_OP INPLACE_SUBTRACT; ROT_TWO; "
             "STORE_ATTR y")},
        {"starred target", "a, *b, c = x", 0,
         with_end("LOAD_NAME x; UNPACK_EX 1 1; STORE_NAME a; STORE_NAME b; STORE_NAME c")},
        {"unpacking into brackets and nested parentheses", "[a, (b, c)] = x", 0,
         with_end(
             "LOAD_NAME x; UNPACK_SEQUENCE 2; STORE_NAME a; UNPACK_SEQUENCE 2; STORE_NAME b; STORE_NAME c")},
        {"deletion of subscript, attribute and name", "del x[i], y.z, w", 0,
         with_end(
             "LOAD_NAME x; LOAD_NAME i; LOAD_NULL; ROT_THREE; STORE_SUBSCR; LOAD_NAME y; LOAD_NULL; "
             "ROT_TWO; STORE_ATTR z; DELETE_NAME w")},
        {"deletion of a parenthesised tuple", "del (a, b)", 0,
         with_end("DELETE_NAME a; DELETE_NAME b")},
        {"annotation without value at module level", "x: int", 0, END},
        {"annotation with value", "x: int = 5", 0, with_end("SMALL_INT 5; STORE_NAME x")},
        {"import of a dotted name", "import a.b.c", 0,
         with_end("SMALL_INT 0; LOAD_CONST_NONE; IMPORT_NAME a.b.c; STORE_NAME a")},
        {"import of a dotted name as", "import a.b.c as d", 0,
         with_end(
             "SMALL_INT 0; LOAD_CONST_NONE; IMPORT_NAME a.b.c; LOAD_ATTR b; LOAD_ATTR c; STORE_NAME d")},
        {"from import", "from m import x as y, z", 0,
         with_end(
             "SMALL_INT 0; LOAD_CONST_STRING x; LOAD_CONST_STRING z; BUILD_TUPLE 2; IMPORT_NAME m; "
             "IMPORT_FROM x; STORE_NAME y; IMPORT_FROM z; STORE_NAME z; POP_TOP")},
        {"relative import of the package", "from . import x", 0,
         with_end(
             "SMALL_INT 1; LOAD_CONST_STRING x; BUILD_TUPLE 1; IMPORT_NAME ; IMPORT_FROM x; STORE_NAME x; "
             "POP_TOP")},
        {"relative levels: two periods", "from .. import y", 0,
         with_end(
             "SMALL_INT 2; LOAD_CONST_STRING y; BUILD_TUPLE 1; IMPORT_NAME ; IMPORT_FROM y; STORE_NAME y; "
             "POP_TOP")},
        {"an ellipsis counts three levels", "from ...m import *", 0,
         with_end("SMALL_INT 3; LOAD_CONST_STRING *; BUILD_TUPLE 1; IMPORT_NAME m; IMPORT_STAR")},
        {"if, elif, else", "if a:\n    x()\nelif b:\n    y()\nelse:\n    z()\n", 0,
         with_end(
             "LOAD_NAME a; POP_JUMP_IF_FALSE ->11; LOAD_NAME x; CALL_FUNCTION 0 0; POP_TOP; JUMP ->27; "
             "LOAD_NAME b; POP_JUMP_IF_FALSE ->22; LOAD_NAME y; CALL_FUNCTION 0 0; POP_TOP; JUMP ->27; "
             "LOAD_NAME z; CALL_FUNCTION 0 0; POP_TOP")},
        {"if False: no code", "if False:\n    x()\ny()\n", 0,
         with_end("LOAD_NAME y; CALL_FUNCTION 0 0; POP_TOP")},
        {"if True: no test, no else", "if True:\n    x()\nelse:\n    y()\n", 0,
         with_end("LOAD_NAME x; CALL_FUNCTION 0 0; POP_TOP")},
        {"and in a condition", "if a and b:\n    x()\n", 0,
         with_end(
             "LOAD_NAME a; POP_JUMP_IF_FALSE ->13; LOAD_NAME b; POP_JUMP_IF_FALSE ->13; LOAD_NAME x; "
             "CALL_FUNCTION 0 0; POP_TOP")},
        {"or in a condition", "if a or b:\n    x()\n", 0,
         with_end(
             "LOAD_NAME a; POP_JUMP_IF_TRUE ->8; LOAD_NAME b; POP_JUMP_IF_FALSE ->13; LOAD_NAME x; "
             "CALL_FUNCTION 0 0; POP_TOP")},
        {"not in a condition", "if not a:\n    x()\n", 0,
         with_end("LOAD_NAME a; POP_JUMP_IF_TRUE ->9; LOAD_NAME x; CALL_FUNCTION 0 0; POP_TOP")},
        {"while 0 compiles only the else", "while 0:\n    x()\nelse:\n    y()\n", 0,
         with_end("LOAD_NAME y; CALL_FUNCTION 0 0; POP_TOP")},
        {"while True has no test", "while True:\n    x()\n", 0,
         with_end("LOAD_NAME x; CALL_FUNCTION 0 0; POP_TOP; JUMP ->0")},
        {"for with else", "for x in y:\n    z()\nelse:\n    w()\n", 0,
         with_end(
             "LOAD_NAME y; GET_ITER_STACK; FOR_ITER ->14; STORE_NAME x; LOAD_NAME z; CALL_FUNCTION 0 0; "
             "POP_TOP; JUMP ->3; LOAD_NAME w; CALL_FUNCTION 0 0; POP_TOP")},
        {"break out of for pops the iterator first", "for x in y:\n    break\n", 0,
         with_end(
             "LOAD_NAME y; GET_ITER_STACK; FOR_ITER ->13; STORE_NAME x; POP_TOP; POP_TOP; POP_TOP; POP_TOP; "
             "JUMP ->13")},
        {"break through a finally unwinds and pops the iterator",
         "for x in y:\n    try:\n        break\n"
         "    finally:\n        z()\n",
         0,
         with_end(
             "LOAD_NAME y; GET_ITER_STACK; FOR_ITER ->20; STORE_NAME x; SETUP_FINALLY ->12; "
             "UNWIND_JUMP ->20 0x81; LOAD_NAME z; CALL_FUNCTION 0 0; POP_TOP; END_FINALLY; JUMP ->3")},
        {"range with a name as end", "for i in range(n):\n    pass\n", 0,
         with_end(
             "LOAD_NAME n; SMALL_INT 0; JUMP ->10; DUP_TOP; STORE_NAME i; SMALL_INT 1; "
             "BINARY_OP INPLACE_ADD; DUP_TOP_TWO; ROT_TWO; BINARY_OP LESS; POP_JUMP_IF_TRUE ->5; POP_TOP; "
             "POP_TOP")},
        {"range(f(), g()) evaluates f first", "for i in range(f(), g()):\n    pass\n", 0,
         with_end(
             "LOAD_NAME f; CALL_FUNCTION 0 0; LOAD_NAME g; CALL_FUNCTION 0 0; ROT_TWO; JUMP ->16; DUP_TOP; "
             "STORE_NAME i; SMALL_INT 1; BINARY_OP INPLACE_ADD; DUP_TOP_TWO; ROT_TWO; BINARY_OP LESS; "
             "POP_JUMP_IF_TRUE ->11; POP_TOP; POP_TOP")},
        {"range counting down compares with MORE", "for i in range(10, 0, -2):\n    pass\n", 0,
         with_end(
             "SMALL_INT 10; JUMP ->8; DUP_TOP; STORE_NAME i; SMALL_INT -2; BINARY_OP INPLACE_ADD; DUP_TOP; "
             "SMALL_INT 0; BINARY_OP MORE; POP_JUMP_IF_TRUE ->3; POP_TOP")},
        {"range loop with else", "for i in range(3):\n    pass\nelse:\n    x()\n", 0,
         with_end(
             "SMALL_INT 0; JUMP ->8; DUP_TOP; STORE_NAME i; SMALL_INT 1; BINARY_OP INPLACE_ADD; DUP_TOP; "
             "SMALL_INT 3; BINARY_OP LESS; POP_JUMP_IF_TRUE ->3; POP_TOP; LOAD_NAME x; CALL_FUNCTION 0 0; "
             "POP_TOP; JUMP ->22; POP_TOP")},
        {"range with a variable step is a plain loop", "for i in range(n, m, k):\n    pass\n", 0,
         with_end(
             "LOAD_NAME range; LOAD_NAME n; LOAD_NAME m; LOAD_NAME k; CALL_FUNCTION 3 0; GET_ITER_STACK; "
             "FOR_ITER ->17; STORE_NAME i; JUMP ->11")},
        {"range(*a) is a plain loop", "for i in range(*a):\n    pass\n", 0,
         with_end(
             "LOAD_NAME range; LOAD_NAME a; SMALL_INT 1; CALL_FUNCTION_VAR_KW 1 0; GET_ITER_STACK; "
             "FOR_ITER ->14; STORE_NAME i; JUMP ->8")},
        {"try/except with a name", "try:\n    a()\nexcept E as e:\n    b(e)\n", 0,
         with_end(
             "SETUP_EXCEPT ->9; LOAD_NAME a; CALL_FUNCTION 0 0; POP_TOP; POP_EXCEPT_JUMP ->36; DUP_TOP; "
             "LOAD_NAME E; BINARY_OP EXCEPTION_MATCH; POP_JUMP_IF_FALSE ->35; STORE_NAME e; "
             "SETUP_FINALLY ->27; LOAD_NAME b; LOAD_NAME e; CALL_FUNCTION 1 0; POP_TOP; LOAD_CONST_NONE; "
             "LOAD_CONST_NONE; STORE_NAME e; DELETE_NAME e; END_FINALLY; POP_EXCEPT_JUMP ->36; END_FINALLY")},
        {"try/finally", "try:\n    a()\nfinally:\n    b()\n", 0,
         with_end(
             "SETUP_FINALLY ->8; LOAD_NAME a; CALL_FUNCTION 0 0; POP_TOP; LOAD_CONST_NONE; LOAD_NAME b; "
             "CALL_FUNCTION 0 0; POP_TOP; END_FINALLY")},
        {"with two items", "with a as b, c:\n    d()\n", 0,
         with_end(
             "LOAD_NAME a; SETUP_WITH ->20; STORE_NAME b; LOAD_NAME c; SETUP_WITH ->17; POP_TOP; LOAD_NAME d; "
             "CALL_FUNCTION 0 0; POP_TOP; LOAD_CONST_NONE; WITH_CLEANUP; END_FINALLY; LOAD_CONST_NONE; "
             "WITH_CLEANUP; END_FINALLY")},
        {"raise from", "raise x from y", 0, "LOAD_NAME x; LOAD_NAME y; RAISE_FROM"},
        {"bare raise", "raise", 0, "RAISE_LAST"},
        {"assert with a message", "assert x, 'm'", 0,
         with_end(
             "LOAD_NAME x; POP_JUMP_IF_TRUE ->11; LOAD_GLOBAL AssertionError; LOAD_CONST_STRING m; "
             "CALL_FUNCTION 1 0; RAISE_OBJ")},
        {"defaults, positional and keyword-only", "def f(a, b=1, *, c=2): pass", 0,
         with_end(
             "SMALL_INT 1; BUILD_TUPLE 1; BUILD_MAP 0; SMALL_INT 2; LOAD_CONST_STRING c; STORE_MAP; "
             "MAKE_FUNCTION_DEFARGS #0; STORE_NAME f")},
        {"positional defaults only", "def f(a=1): pass", 0,
         with_end("SMALL_INT 1; BUILD_TUPLE 1; LOAD_NULL; MAKE_FUNCTION_DEFARGS #0; STORE_NAME f")},
        {"keyword-only defaults only", "def f(*, a=1): pass", 0,
         with_end(
             "LOAD_NULL; BUILD_MAP 0; SMALL_INT 1; LOAD_CONST_STRING a; STORE_MAP; MAKE_FUNCTION_DEFARGS #0; "
             "STORE_NAME f")},
        {"a lambda with defaults as a default", "def f(a=lambda x=1: x, b=2): pass", 0,
         with_end(
             "SMALL_INT 1; BUILD_TUPLE 1; LOAD_NULL; MAKE_FUNCTION_DEFARGS #0; SMALL_INT 2; BUILD_TUPLE 2; "
             "LOAD_NULL; MAKE_FUNCTION_DEFARGS #1; STORE_NAME f")},
        {"decorators apply nearest first", "@d\n@e(1)\ndef f(): pass\n", 0,
         with_end(
             "LOAD_NAME d; LOAD_NAME e; SMALL_INT 1; CALL_FUNCTION 1 0; MAKE_FUNCTION #0; CALL_FUNCTION 1 0; "
             "CALL_FUNCTION 1 0; STORE_NAME f")},
        {"tavrin.bytecode is accepted and ignored", "@tavrin.bytecode\ndef f(): pass\n", 0,
         with_end("MAKE_FUNCTION #0; STORE_NAME f")},
        {"class with starred bases", "class K(*bases): pass", 0,
         with_end(
             "LOAD_BUILD_CLASS; MAKE_FUNCTION #0; LOAD_CONST_STRING K; LOAD_NAME bases; SMALL_INT 4; "
             "CALL_FUNCTION_VAR_KW 3 0; STORE_NAME K")},
        {"class body", "class K: pass", 1,
         "LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING K; STORE_NAME __qualname__; " +
             std::string(END)},
        {"a module name read in a function is a global", "x = 1\ndef f():\n    return x\n", 1,
         "LOAD_GLOBAL x; RETURN_VALUE"},
        {"x: int makes x local", "def f():\n    x: int\n    return x\n", 1,
         "LOAD_FAST 0; RETURN_VALUE"},
        {"global declaration", "def f():\n    global x\n    x = 1\n", 1,
         with_end("SMALL_INT 1; STORE_GLOBAL x")},
        {"nonlocal declaration",
         "def f():\n    x = 1\n    def g():\n        nonlocal x\n        x = 2\n    return g\n", 2,
         with_end("SMALL_INT 2; STORE_DEREF 0")},
        {"a cell passed through a middle function",
         "def f():\n    x = 1\n    def g():\n        def h():\n            return x\n        return h\n    return g\n",
         2, "LOAD_FAST 0; MAKE_CLOSURE #0 1; STORE_FAST 1; LOAD_FAST 1; RETURN_VALUE"},
        {"... and used at the end",
         "def f():\n    x = 1\n    def g():\n        def h():\n            return x\n"
         "        return h\n    return g\n",
         3, "LOAD_DEREF 0; RETURN_VALUE"},
        {"super().m(): no super object",
         "class A:\n    def f(self):\n        return super().g(1)\n", 2,
         "LOAD_GLOBAL super; LOAD_DEREF 0; LOAD_FAST 1; LOAD_SUPER_METHOD g; SMALL_INT 1; CALL_METHOD 1 0; "
         "RETURN_VALUE"},
        {"super() makes __class__ a cell of the class body",
         "class A:\n    def f(self):\n        return super().g(1)\n", 1,
         "LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING A; STORE_NAME __qualname__; LOAD_FAST 0; "
         "MAKE_CLOSURE #0 1; STORE_NAME f; LOAD_FAST 0; RETURN_VALUE"},
        {"a generator function", "def f():\n    yield 1\n", 1,
         with_end("SMALL_INT 1; YIELD_VALUE; POP_TOP")},
        {"yield from", "def f():\n    yield from g\n", 1,
         with_end("LOAD_GLOBAL g; GET_ITER; LOAD_CONST_NONE; YIELD_FROM; POP_TOP")},
        {"await", "async def f():\n    await g\n", 1,
         with_end(
             "LOAD_GLOBAL g; LOAD_METHOD __await__; CALL_METHOD 0 0; LOAD_CONST_NONE; YIELD_FROM; POP_TOP")},
        {"async for", "async def f():\n    async for x in y:\n        z()\n", 1,
         with_end(
             "LOAD_GLOBAL y; LOAD_METHOD __aiter__; CALL_METHOD 0 0; SETUP_EXCEPT ->19; DUP_TOP; "
             "LOAD_METHOD __anext__; CALL_METHOD 0 0; GET_ITER; LOAD_CONST_NONE; YIELD_FROM; STORE_FAST 0; "
             "POP_EXCEPT_JUMP ->29; DUP_TOP; LOAD_GLOBAL StopAsyncIteration; BINARY_OP EXCEPTION_MATCH; "
             "POP_JUMP_IF_FALSE ->28; POP_TOP; POP_EXCEPT_JUMP ->36; END_FINALLY; LOAD_GLOBAL z; "
             "CALL_FUNCTION 0 0; POP_TOP; JUMP ->6; POP_TOP")},
        {"async with", "async def f():\n    async with a as b:\n        c()\n", 1,
         with_end(
             "LOAD_GLOBAL a; DUP_TOP; LOAD_METHOD __aenter__; CALL_METHOD 0 0; GET_ITER; LOAD_CONST_NONE; "
             "YIELD_FROM; STORE_FAST 0; SETUP_FINALLY ->22; LOAD_GLOBAL c; CALL_FUNCTION 0 0; POP_TOP; "
             "LOAD_CONST_NONE; ROT_TWO; JUMP ->53; DUP_TOP; LOAD_GLOBAL BaseException; "
             "BINARY_OP EXCEPTION_MATCH; POP_JUMP_IF_FALSE ->51; DUP_TOP; ROT_THREE; ROT_TWO; "
             "LOAD_METHOD __aexit__; ROT_THREE; ROT_THREE; DUP_TOP; LOAD_ATTR __class__; ROT_TWO; "
             "LOAD_CONST_NONE; CALL_METHOD 3 0; GET_ITER; LOAD_CONST_NONE; YIELD_FROM; POP_JUMP_IF_FALSE ->64; "
             "POP_TOP; LOAD_CONST_NONE; JUMP ->64; ROT_THREE; ROT_THREE; LOAD_METHOD __aexit__; "
             "LOAD_CONST_NONE; DUP_TOP; DUP_TOP; CALL_METHOD 3 0; GET_ITER; LOAD_CONST_NONE; YIELD_FROM; "
             "POP_TOP; END_FINALLY")},
        {"a file drops a lone constant expression", "1 + 1", 0, END},
    };
    // The trace puts the case's name into a failure message, and EXPECT lets the remaining cases
    // run after a mismatch.
    for (const ops_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ops(c.src, c.index), c.expected);
    }
}

// In the chain 1 < y < 3, DUP_TOP and ROT_THREE keep a second y beneath the first comparison. If
// that is false, the jump to 12 finds result and spare y on the stack, and ROT_TWO with POP_TOP
// drops the spare. A generator expression receives a finished iterator and pads it with LOAD_NULL
// to the four slots that FOR_ITER expects.
TEST_F(CompileTest, ExpressionSequences) {
    // STORE_COMP's depth is the way down to the container: one item plus four iterator slots is 5,
    // a dict's key and value make it 6, and a second for clause adds four more, 9. For calls with
    // stars, the integer pushed last is a bit mask of the starred positions: f(*a, *b) has bits 0
    // and 1, so 3, and f(x, *a) has bit 1 only, so 2.
    const ops_case_t cases[] = {
        {"or chain", "x = a or b or c", 0,
         with_end(
             "LOAD_NAME a; JUMP_IF_TRUE_OR_POP ->10; LOAD_NAME b; JUMP_IF_TRUE_OR_POP ->10; LOAD_NAME c; "
             "STORE_NAME x")},
        {"comparison chain evaluates the middle once", "x = 1 < y < 3", 0,
         with_end(
             "SMALL_INT 1; LOAD_NAME y; DUP_TOP; ROT_THREE; BINARY_OP LESS; JUMP_IF_FALSE_OR_POP ->12; "
             "SMALL_INT 3; BINARY_OP LESS; JUMP ->14; ROT_TWO; POP_TOP; STORE_NAME x")},
        {"is not", "x = a is not b", 0,
         with_end("LOAD_NAME a; LOAD_NAME b; BINARY_OP IS; UNARY_OP NOT; STORE_NAME x")},
        {"not in", "x = a not in b", 0,
         with_end("LOAD_NAME a; LOAD_NAME b; BINARY_OP IN; UNARY_OP NOT; STORE_NAME x")},
        {"conditional expression", "x = a if c else b", 0,
         with_end(
             "LOAD_NAME c; POP_JUMP_IF_FALSE ->8; LOAD_NAME a; JUMP ->10; LOAD_NAME b; STORE_NAME x")},
        {"arithmetic", "x = -a + ~b * c ** 2", 0,
         with_end(
             "LOAD_NAME a; UNARY_OP NEGATIVE; LOAD_NAME b; UNARY_OP INVERT; LOAD_NAME c; SMALL_INT 2; "
             "BINARY_OP POWER; BINARY_OP MULTIPLY; BINARY_OP ADD; STORE_NAME x")},
        {"bitwise", "x = a | b ^ c & d << 1", 0,
         with_end(
             "LOAD_NAME a; LOAD_NAME b; LOAD_NAME c; LOAD_NAME d; SMALL_INT 1; BINARY_OP LSHIFT; "
             "BINARY_OP AND; BINARY_OP XOR; BINARY_OP OR; STORE_NAME x")},
        {"slices", "x = a[1:2], a[:], a[::3], a[1:2:], a[:b]", 0,
         with_end(
             "LOAD_NAME a; SMALL_INT 1; SMALL_INT 2; BUILD_SLICE 2; LOAD_SUBSCR; "
             "LOAD_NAME a; LOAD_CONST_NONE; LOAD_CONST_NONE; BUILD_SLICE 2; LOAD_SUBSCR; "
             "LOAD_NAME a; LOAD_CONST_NONE; LOAD_CONST_NONE; SMALL_INT 3; BUILD_SLICE 3; LOAD_SUBSCR; "
             "LOAD_NAME a; SMALL_INT 1; SMALL_INT 2; BUILD_SLICE 2; LOAD_SUBSCR; "
             "LOAD_NAME a; LOAD_CONST_NONE; LOAD_NAME b; BUILD_SLICE 2; LOAD_SUBSCR; BUILD_TUPLE 5; "
             "STORE_NAME x")},
        {"subscript by a tuple", "x = a[b, c]", 0,
         with_end(
             "LOAD_NAME a; LOAD_NAME b; LOAD_NAME c; BUILD_TUPLE 2; LOAD_SUBSCR; STORE_NAME x")},
        {"displays", "x = [], [a], [a, b], (), (a,), {}, {a: b}, {a}, {a, b}, {a: b, c: d}", 0,
         with_end(
             "BUILD_LIST 0; LOAD_NAME a; BUILD_LIST 1; LOAD_NAME a; LOAD_NAME b; BUILD_LIST 2; BUILD_TUPLE 0; "
             "LOAD_NAME a; BUILD_TUPLE 1; BUILD_MAP 0; BUILD_MAP 1; LOAD_NAME b; LOAD_NAME a; STORE_MAP; "
             "LOAD_NAME a; BUILD_SET 1; LOAD_NAME a; LOAD_NAME b; BUILD_SET 2; BUILD_MAP 2; LOAD_NAME b; "
             "LOAD_NAME a; STORE_MAP; LOAD_NAME d; LOAD_NAME c; STORE_MAP; BUILD_TUPLE 10; STORE_NAME x")},
        {"constants: 0.0 and -0.0 apart, equal tuples shared",
         "a = 0.0\nb = -0.0\nc = (1, 2)\nd = (1, 2)\n", 0,
         with_end(
             "LOAD_CONST_OBJ #0; STORE_NAME a; LOAD_CONST_OBJ #1; STORE_NAME b; LOAD_CONST_OBJ #2; "
             "STORE_NAME c; LOAD_CONST_OBJ #2; STORE_NAME d")},
        {"method call", "a.b(c, d=e)", 0,
         with_end(
             "LOAD_NAME a; LOAD_METHOD b; LOAD_NAME c; LOAD_CONST_STRING d; LOAD_NAME e; CALL_METHOD 1 1; "
             "POP_TOP")},
        {"attributes", "a.b.c", 0, with_end("LOAD_NAME a; LOAD_ATTR b; LOAD_ATTR c; POP_TOP")},
        {"two star arguments set bits 0 and 1", "f(*a, *b)", 0,
         with_end(
             "LOAD_NAME f; LOAD_NAME a; LOAD_NAME b; SMALL_INT 3; CALL_FUNCTION_VAR_KW 2 0; POP_TOP")},
        {"a star argument after a positional sets bit 1", "f(x, *a)", 0,
         with_end(
             "LOAD_NAME f; LOAD_NAME x; LOAD_NAME a; SMALL_INT 2; CALL_FUNCTION_VAR_KW 2 0; POP_TOP")},
        {"a star argument after a keyword goes with the positionals", "f(a=1, *b)", 0,
         with_end("LOAD_NAME f; LOAD_NAME b; LOAD_CONST_STRING a; SMALL_INT 1; SMALL_INT 1; "
                  "CALL_FUNCTION_VAR_KW 1 1; POP_TOP")},
        {"double star: a null key", "f(**k)", 0,
         with_end(
             "LOAD_NAME f; LOAD_NULL; LOAD_NAME k; SMALL_INT 0; CALL_FUNCTION_VAR_KW 0 1; POP_TOP")},
        {"bare generator argument", "f(x for x in y)", 0,
         with_end(
             "LOAD_NAME f; MAKE_FUNCTION #0; LOAD_NAME y; GET_ITER; CALL_FUNCTION 1 0; CALL_FUNCTION 1 0; "
             "POP_TOP")},
        {"OrderedDict filled in source order", "x = OrderedDict({'b': 1, 'a': 2})", 0,
         with_end(
             "LOAD_NAME OrderedDict; CALL_FUNCTION 0 0; SMALL_INT 1; LOAD_CONST_STRING b; STORE_MAP; "
             "SMALL_INT 2; LOAD_CONST_STRING a; STORE_MAP; STORE_NAME x")},
        {"OrderedDict of a comprehension is a plain call", "x = OrderedDict({k: v for k, v in p})",
         0,
         with_end(
             "LOAD_NAME OrderedDict; MAKE_FUNCTION #0; LOAD_NAME p; CALL_FUNCTION 1 0; CALL_FUNCTION 1 0; "
             "STORE_NAME x")},
        {"list comprehension: the call", "x = [a for a in y if a]", 0,
         with_end("MAKE_FUNCTION #0; LOAD_NAME y; CALL_FUNCTION 1 0; STORE_NAME x")},
        {"list comprehension: the body", "x = [a for a in y if a]", 1,
         "BUILD_LIST 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER ->15; STORE_FAST 1; LOAD_FAST 1; "
         "POP_JUMP_IF_FALSE ->4; LOAD_FAST 1; STORE_COMP 5 list; JUMP ->4; RETURN_VALUE"},
        {"generator expression: iter() in the defining scope", "x = (a for a in y)", 0,
         with_end("MAKE_FUNCTION #0; LOAD_NAME y; GET_ITER; CALL_FUNCTION 1 0; STORE_NAME x")},
        {"generator expression: the body", "x = (a for a in y)", 1,
         "LOAD_NULL; LOAD_FAST 0; LOAD_NULL; LOAD_NULL; FOR_ITER ->12; STORE_FAST 1; LOAD_FAST 1; YIELD_VALUE; "
         "POP_TOP; JUMP ->4; LOAD_CONST_NONE; RETURN_VALUE"},
        {"dict comprehension: value before key", "x = {k: v for k, v in p}", 1,
         "BUILD_MAP 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER ->16; UNPACK_SEQUENCE 2; STORE_FAST 1; STORE_FAST 2; "
         "LOAD_FAST 2; LOAD_FAST 1; STORE_COMP 6 dict; JUMP ->4; RETURN_VALUE"},
        {"nested for clauses", "x = [a for b in c for a in b]", 1,
         "BUILD_LIST 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER ->19; STORE_FAST 1; LOAD_FAST 1; GET_ITER_STACK; "
         "FOR_ITER ->17; STORE_FAST 2; LOAD_FAST 2; STORE_COMP 9 list; JUMP ->9; JUMP ->4; RETURN_VALUE"},
        {"named expression in a comprehension binds in the function",
         "def f(data):\n"
         "    return [y := g(x) for x in data]\n",
         1, "LOAD_FAST 1; MAKE_CLOSURE #0 1; LOAD_FAST 0; CALL_FUNCTION 1 0; RETURN_VALUE"},
        {"... as a cell of it", "def f(data):\n    return [y := g(x) for x in data]\n", 2,
         "BUILD_LIST 0; LOAD_FAST 1; GET_ITER_STACK; FOR_ITER ->19; STORE_FAST 2; LOAD_GLOBAL g; LOAD_FAST 2; "
         "CALL_FUNCTION 1 0; DUP_TOP; STORE_DEREF 0; STORE_COMP 5 list; JUMP ->4; RETURN_VALUE"},
        {"named expression in a comprehension at module level is a global",
         "x = [y := 1 for a in b]", 1,
         "BUILD_LIST 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER ->15; STORE_FAST 1; SMALL_INT 1; DUP_TOP; "
         "STORE_GLOBAL y; STORE_COMP 5 list; JUMP ->4; RETURN_VALUE"},
        {"lambda with a default", "f = lambda a, b=2: a", 0,
         with_end("SMALL_INT 2; BUILD_TUPLE 1; LOAD_NULL; MAKE_FUNCTION_DEFARGS #0; STORE_NAME f")},
        {"lambda body", "f = lambda a, b=2: a", 1, "LOAD_FAST 0; RETURN_VALUE"},
        {"a lambda that yields returns None", "f = lambda: (yield)", 1,
         "LOAD_CONST_NONE; YIELD_VALUE; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
        {"a tuple of constants is one constant", "def f():\n    return 1, 2\n", 1,
         "LOAD_CONST_OBJ #0; RETURN_VALUE"},
    };
    for (const ops_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ops(c.src, c.index), c.expected);
    }
}

// The input kind decides what becomes of an expression's value. A file discards it, and
// StatementSequences shows that a lone constant there yields no code at all; the prompt passes it
// to __repl_print__, and eval input makes it the return value, with no extra None return behind
// it.
TEST_F(CompileTest, PromptAndEvalInput) {
    // At the prompt an expression's value is printed; 1 + 1 is folded to 2.
    EXPECT_EQ(ops("1 + 1\n", 0, TAV_PARSE_SINGLE_INPUT),
              with_end("LOAD_NAME __repl_print__; SMALL_INT 2; CALL_FUNCTION 1 0; POP_TOP"));
    // An expression for eval returns its value.
    EXPECT_EQ(ops("a + 1", 0, TAV_PARSE_EVAL_INPUT),
              "LOAD_NAME a; SMALL_INT 1; BINARY_OP ADD; RETURN_VALUE");
}

TEST_F(CompileTest, AssertVanishesWhenOptimising) {
    // The setting is read while compiling, so it has to be in place before ops is called.
    TAV_STATE_VM(tav_optimise_value) = 1;
    std::string code = ops("assert x\n");
    // Put back before the check, with the result kept in code, so the raised level covers this one
    // compilation.
    TAV_STATE_VM(tav_optimise_value) = 0;
    EXPECT_EQ(code, END);
}

// The collector runs during these compilations (the heap fills with the
// previous results); everything the compiler holds must survive it.
TEST_F(CompileTest, CollectionsDuringCompilationChangeNothing) {
    // The classes mix what the compiler has to keep hold of while it works: nested scopes, a cell
    // shared with inner, star parameters, a keyword default, a comprehension, long strings, a
    // float and a constant tuple. The number in each name makes the twelve classes need separate
    // names and strings.
    std::string src;
    for (size_t i = 0; i < 12; ++i) {
        std::string n = std::to_string(i);
        src += "class C" + n + ":\n    def m(self, a, *b, k=" + n + ", **c):\n        v" + n +
               " = [x + a for x in b if x]\n        def inner():\n            return v" + n +
               ", 'a long string constant " + n + "', 1.5, (" + n +
               ", 'x')\n        return inner\n";
    }
    // The reference is the first compilation in this same test, so no golden bytes need updating
    // when the encoding changes; the check is only that later rounds agree with it.
    std::vector<std::string> first = blobs(src);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // ASSERT ends the test at the first differing round, since further rounds would only
        // repeat the failure.
        ASSERT_EQ(blobs(src), first);
    }
}

// ---- Slots and preludes ---------------------------------------------------------

TEST_F(CompileTest, ParameterSlots) {
    // Named slots must come first, because the prelude's name list is read as slot 0 onwards for
    // the positional and keyword-only counts. In f(*args, a, b) args starts in slot 0 and swaps
    // with b, which gives b 0, a 1, args 2; the body loads 2, 1, 0 to build (args, a, b). With
    // **kw last, args swaps with a and kw stays in slot 2.
    struct {
        const char *src;
        const char *named_slots;  // the code info names positional and keyword-only slots only
        const char *body;
    } cases[] = {
        // The star parameter trades places with the last plain one after it.
        {"def f(*args, a, b): return args, a, b", "b a",
         "LOAD_FAST 2; LOAD_FAST 1; LOAD_FAST 0; BUILD_TUPLE 3; RETURN_VALUE"},
        {"def f(*args, a, **kw): return args, a, kw", "a",
         "LOAD_FAST 1; LOAD_FAST 0; LOAD_FAST 2; BUILD_TUPLE 3; RETURN_VALUE"},
        {"def f(a, *args, **kw): return a, args, kw", "a",
         "LOAD_FAST 0; LOAD_FAST 1; LOAD_FAST 2; BUILD_TUPLE 3; RETURN_VALUE"},
        {"def f(a, *, b, c=1): return c", "a b c", "LOAD_FAST 2; RETURN_VALUE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        // Slot names and body are checked together: if only one side changed its numbering, the
        // code would load the wrong argument.
        EXPECT_EQ(arg_names(c.src, 1), c.named_slots);
        EXPECT_EQ(ops(c.src, 1), c.body);
    }
    // Received cells come first, as "*".
    EXPECT_EQ(arg_names("def f():\n    x = y = 1\n    def g(a): return x + y\n", 2), "* * a");
}

TEST_F(CompileTest, PreludeSignatures) {
    // Cells received by a closure count as positional arguments, so g(a) over x and y has 3. A
    // comprehension or generator expression has one positional argument, the iterable or iterator
    // passed by the enclosing code. Keyword-only defaults show as a flag and not in n_def_pos:
    // f(a, b=1, *, c=2) gives 2, 1, 1 and DEFKWARGS.
    struct {
        const char *name;
        const char *src;
        size_t index;
        size_t n_pos, n_kwonly, n_def_pos, flags;
    } cases[] = {
        {"positional and keyword-only", "def f(a, *, b): pass", 1, 1, 1, 0, 0},
        {"defaults", "def f(a, b=1, *, c=2): pass", 1, 2, 1, 1, TAV_SCOPE_FLAG_DEFKWARGS},
        {"varargs and varkeywords", "def f(*a, **k): pass", 1, 0, 0, 0,
         TAV_SCOPE_FLAG_VARARGS | TAV_SCOPE_FLAG_VARKEYWORDS},
        {"generator", "def f():\n    yield\n", 1, 0, 0, 0, TAV_SCOPE_FLAG_GENERATOR},
        {"async def", "async def f(): pass", 1, 0, 0, 0,
         TAV_SCOPE_FLAG_GENERATOR | TAV_SCOPE_FLAG_ASYNC},
        {"closure over two variables", "def f():\n    x = y = 1\n    def g(a): return x + y\n", 2,
         3, 0, 0, 0},
        {"comprehension", "x = [a for a in b]", 1, 1, 0, 0, 0},
        {"generator expression", "x = (a for a in b)", 1, 1, 0, 0, TAV_SCOPE_FLAG_GENERATOR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        compiled_t comp = compile_source(c.src);
        std::vector<const tav_raw_code_t *> codes;
        collect(comp.rc, &codes);
        // A fatal check, as the next line indexes the list.
        ASSERT_GT(codes.size(), c.index);
        // Binding the reference to a member keeps the temporary view alive to the end of the loop
        // body, so sig stays readable in the checks below.
        const tav_bc_signature_t &sig = view(codes[c.index]).prelude.sig;
        EXPECT_EQ(sig.n_pos_args, c.n_pos);
        EXPECT_EQ(sig.n_kwonly_args, c.n_kwonly);
        EXPECT_EQ(sig.n_def_pos_args, c.n_def_pos);
        EXPECT_EQ(sig.scope_flags, c.flags);
    }
}

TEST_F(CompileTest, HandlerDepthInThePrelude) {
    compiled_t c = compile_source("try:\n    pass\nexcept E as e:\n    with a:\n        pass\n");
    // Three handlers are open at once inside the with: the except handler, which stays active
    // until its closing jump; the hidden finally that unbinds e; and the with itself. The prelude
    // records this deepest point, not the number of handlers in the code.
    EXPECT_EQ(view(c.rc).prelude.sig.n_exc_stack, 3u);
}

TEST_F(CompileTest, ListingHook) {
    std::string out;
    // A lambda without captures converts to the plain function pointer that the printer needs, so
    // the string travels through the data pointer and is cast back inside.
    tav_print_t print = {
        &out, [](void *data, const char *s, size_t n) { ((std::string *)data)->append(s, n); }};
    tav_dis_source("def f(a):\n    return a\n", &print);
    // rfind with position 0 can match only at the start, so this tests that the listing begins
    // with the module. The nested function may come anywhere after it.
    EXPECT_EQ(out.rfind("code <module>\n", 0), 0u) << out;
    EXPECT_NE(out.find("code <module>.f\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MAKE_FUNCTION"), std::string::npos) << out;
}

// ---- Compile-time errors --------------------------------------------------------

struct error_case_t {
    const char *name;
    std::string src;
    const char *type;
    const char *message;
    // Source line expected in the traceback, counted from 1.
    size_t line;
};

// The line of the innermost traceback entry (the compiler's or the parser's).
size_t error_line(tav_obj_t exc) {
    // The traceback is a flat array of file, line and scope name in threes, as
    // ErrorTracebackNamesFileAndScope checks, so the line of the first entry is values[1]. An
    // exception without an entry gives 0, which no case expects.
    size_t n;
    size_t *values;
    tav_obj_exception_get_traceback(exc, &n, &values);
    return n >= 3 ? values[1] : 0;
}

// Returns void because ASSERT_NE leaves the function by a bare return. If a case compiles without
// error, the cases after it are skipped, but only in this call.
void check_errors(const error_case_t *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const error_case_t &c = cases[i];
        SCOPED_TRACE(c.name);
        // Only a reference to the ready-made c.src is used inside the lambda, so no std::string is
        // under construction when the raise jumps out.
        tav_obj_t exc = catch_exception([&] { compile_source(c.src); });
        ASSERT_NE(exc, TAV_OBJ_NULL) << "compiled without error";
        // Type, message and line are checked separately, so one wrong property still lets the
        // others be reported.
        EXPECT_EQ(exception_type(exc), c.type);
        EXPECT_EQ(exception_message(exc), c.message);
        EXPECT_EQ(error_line(exc), c.line);
    }
}

TEST_F(CompileTest, SyntaxErrors) {
    // The line belongs to the construct at fault and not to the start of the statement: [*a] on
    // the third line of a split tuple reports 3, and a global declaration after an assignment
    // reports the declaration. For a bare except that is not last, it is the line of the bare
    // clause, 3, not of the clause that follows it.
    const error_case_t cases[] = {
        // Lexer and parser.
        {"indented first line", " x = 1\n", "IndentationError", "unexpected indent", 1},
        {"dedent to no open level (the NEWLINE token's line)", "if x:\n    a\n  b\n",
         "IndentationError", "unindent doesn't match any outer indent level", 2},
        {"f-string in a replacement field", "x = f\"{f'{y}'}\"\n", "SyntaxError",
         "malformed f-string", 1},
        {"grammar", "x = = 1\n", "SyntaxError", "invalid syntax", 1},
        {"unterminated string", "x = 1\ny = 'abc\n", "SyntaxError", "invalid syntax", 2},
        {"const() of a non-constant", "X = const(y)\n", "SyntaxError", "not a constant", 1},
        {"starred item in a set display", "x = {*a}\n", "SyntaxError", "invalid syntax", 1},
        // Parameters and declarations.
        {"argument name reused", "def f(a, a): pass\n", "SyntaxError", "argument name reused", 1},
        {"lambda argument name reused", "f = lambda a, a: 1\n", "SyntaxError",
         "argument name reused", 1},
        {"parameter after **", "def f(**k, a): pass\n", "SyntaxError", "invalid syntax", 1},
        {"second star", "def f(*a, *b): pass\n", "SyntaxError", "invalid syntax", 1},
        {"non-default after default", "def f(a=1, b): pass\n", "SyntaxError",
         "non-default argument follows default argument", 1},
        {"assigned before global", "def f():\n    x = 1\n    global x\n", "SyntaxError",
         "identifier redefined as global", 3},
        {"nonlocal without binding", "def f():\n    nonlocal x\n", "SyntaxError",
         "no binding for nonlocal found", 2},
        {"nonlocal of a module global", "x = 1\ndef f():\n    nonlocal x\n", "SyntaxError",
         "no binding for nonlocal found", 3},
        {"nonlocal at module level", "nonlocal x\n", "SyntaxError",
         "can't declare nonlocal in outer code", 1},
        {"local redeclared nonlocal",
         "def f():\n    x = 1\n    def g():\n        x = 2\n        nonlocal x\n", "SyntaxError",
         "identifier redefined as nonlocal", 5},
        // Statements.
        {"break at module level", "x = 1\nbreak\n", "SyntaxError", "'break' outside loop", 2},
        {"continue in a function", "def f():\n    continue\n", "SyntaxError",
         "'continue' outside loop", 2},
        {"break in a def inside a loop", "while x:\n    def f():\n        break\n", "SyntaxError",
         "'break' outside loop", 3},
        {"return at module level", "return 1\n", "SyntaxError", "'return' outside function", 1},
        {"return in a class body", "class A:\n    return\n", "SyntaxError",
         "'return' outside function", 2},
        {"assignment to a call", "f() = 1\n", "SyntaxError", "can't assign to expression", 1},
        {"augmented assignment to a tuple", "(a, b) += 1\n", "SyntaxError",
         "can't assign to expression", 1},
        {"assignment to ()", "() = x\n", "SyntaxError", "can't assign to expression", 1},
        {"assignment to a literal", "1 = x\n", "SyntaxError", "can't assign to expression", 1},
        {"named expression to an attribute", "(a.b := 1)\n", "SyntaxError",
         "can't assign to expression", 1},
        {"two starred targets", "*a, *b = x\n", "SyntaxError", "multiple *x in assignment", 1},
        {"del of a list", "del [a, b]\n", "SyntaxError", "can't delete expression", 1},
        {"del of ()", "del ()\n", "SyntaxError", "can't delete expression", 1},
        {"del of a call", "del f()\n", "SyntaxError", "can't delete expression", 1},
        {"del of a generator expression", "del (x for x in y)\n", "SyntaxError",
         "can't delete expression", 1},
        {"import * in a function", "def f():\n    from . import *\n", "SyntaxError",
         "import * not at module level", 2},
        {"bare except not last", "try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n",
         "SyntaxError", "default 'except' must be last", 3},
        {"unknown tavrin decorator", "@tavrin.native\ndef f(): pass\n", "SyntaxError",
         "invalid tavrin decorator", 1},
        {"async with in a plain def", "def f():\n    async with x:\n        pass\n", "SyntaxError",
         "async for/with outside async function", 2},
        {"async for at module level", "async for x in y:\n    pass\n", "SyntaxError",
         "async for/with outside async function", 1},
        // Expressions and calls.
        {"starred item in a list display", "x = [*a]\n", "SyntaxError",
         "*x must be assignment target", 1},
        {"line of the innermost node", "x = 1\ny = (1,\n     [*a])\n", "SyntaxError",
         "*x must be assignment target", 3},
        {"value item in a dict display", "x = {1: 2, 3}\n", "SyntaxError",
         "expecting key:value for dict", 1},
        {"key item in a set display", "x = {1, 2: 3}\n", "SyntaxError",
         "expecting just a value for set", 1},
        {"positional after **", "f(**k, x)\n", "SyntaxError", "positional arg after **", 1},
        {"positional after keyword", "f(a=1, 2)\n", "SyntaxError",
         "positional arg after keyword arg", 1},
        {"* after **", "f(**k, *a)\n", "SyntaxError", "* arg after **", 1},
        {"keyword that is not a name", "f(1=2)\n", "SyntaxError",
         "LHS of keyword arg must be an id", 1},
        {"super() without a parameter", "class A:\n    def f():\n        super()\n", "SyntaxError",
         "super() can't find self", 3},
        {"yield at module level", "yield 1\n", "SyntaxError", "'yield' outside function", 1},
        {"yield in a class body", "class A:\n    yield 1\n", "SyntaxError",
         "'yield' outside function", 2},
        {"yield in a comprehension", "def f():\n    return [(yield x) for x in y]\n", "SyntaxError",
         "'yield' outside function", 2},
        {"yield from in async def", "async def f():\n    yield from x\n", "SyntaxError",
         "'yield from' inside async function", 2},
        {"await at module level", "await x\n", "SyntaxError", "'await' outside function", 1},
    };
    check_errors(cases, std::size(cases));
}

// Counts that source can push past their encodings are compile-time errors.
TEST_F(CompileTest, LimitsBecomeErrors) {
    std::string closure_256 = "def f():\n    " + names("a", 256, " = ") +
                              " = 0\n    def g():\n        return (" + names("a", 256) + ")\n";
    // Cells come after the plain locals, as in the golden closure where g has slot 0 and x slot 1.
    // Here b0 to b255 and g take slots 0 to 256 and the cell c lands in 257, too high for the
    // single byte that records it. One closed-over variable is enough to fail.
    std::string cell_above_255 = "def f():\n    " + names("b", 256, " = ") +
                                 " = 0\n    c = 1\n    def g():\n        return c\n";
    // The counts sit just past what the operands can hold. Star positions are bits in a small
    // integer, so position 30 already fails. Positional arguments and targets before the star
    // share an operand with a second count and are held to 255. The unwind count shares its byte
    // with the 0x80 flag seen in 0x81, which leaves 127 as the highest, hence 127 copies of "a, "
    // plus one more.
    const error_case_t cases[] = {
        {"* argument in position 30", "f(" + repeat("x, ", 30) + "*a)\n", "SyntaxError",
         "too many args", 1},
        {"256 positional arguments", "f(" + repeat("x, ", 256) + ")\n", "SyntaxError",
         "too many args", 1},
        {"256 keyword arguments", "f(" + names("k", 256, "=1, ") + "=1)\n", "SyntaxError",
         "too many args", 1},
        {"256 targets before the star", names("a", 256) + ", *b = x\n", "SyntaxError",
         "too many expressions in star-unpacking assignment", 1},
        {"256 targets after the star", "*b, " + names("a", 256) + " = x\n", "SyntaxError",
         "too many expressions in star-unpacking assignment", 1},
        {"128 handlers between break and its loop",
         "while x:\n    with " + repeat("a, ", 127) + "a:\n        break\n", "SyntaxError",
         "too many nested blocks to unwind", 3},
        {"256 closed-over variables", closure_256, "SyntaxError", "too many closed-over variables",
         3},
        {"a cell in slot 257", cell_above_255, "SyntaxError",
         "too many local variables for a closure", 4},
    };
    check_errors(cases, std::size(cases));
}

TEST_F(CompileTest, BackwardJumpBeyondTheLongFormOverflows) {
    // 28 lines of 100 six-byte constants: 16800 bytes of loop body.
    std::string line = "    a = [" + repeat("536870911, ", 99) + "536870911]\n";
    // The long form holds distances of about 16384 either way, and the loop's jump has to cross
    // more than 16800 bytes.
    std::string src = "while x:\n" + repeat(line, 28);
    tav_obj_t exc = catch_exception([&] { compile_source(src); });
    // Guards the two calls below, which need a real exception object.
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "RuntimeError");
    EXPECT_EQ(exception_message(exc), "bytecode overflow");
}

TEST_F(CompileTest, ErrorTracebackNamesFileAndScope) {
    const std::string src = "def f():\n    return [*a]\n";
    tav_obj_t exc = catch_exception([&] { compile_source(src); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    size_t n;
    size_t *values;
    tav_obj_exception_get_traceback(exc, &n, &values);
    // Exactly one entry of three values: the error is recorded once, with the innermost scope f,
    // and not again for the module around it.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[0], (size_t)TAV_QSTR__lt_string_gt_);
    EXPECT_EQ(values[1], 2u);
    // The scope is stored as a qstr number, so it has to be turned into text before it can be
    // compared.
    EXPECT_STREQ(qstr_str(values[2]), "f");
}

// Nesting deeper than the native stack allows ends in RuntimeError, and the
// compiler's memory is released on the way out.
TEST_F(CompileTest, DeepNestingRaisesRecursionError) {
    // A little native stack beyond what the test already uses, given back however the test ends.
    struct limit_restorer_t {
        // Initialised when restorer is created, so the object must exist before the limit is
        // changed; otherwise it would save the lowered value.
        size_t limit = TAV_STATE_THREAD(stack_limit);
        // Also runs when an ASSERT below returns early. The raises in this test are caught inside
        // catch_exception, further down the stack, and so don't skip it.
        ~limit_restorer_t() { tav_stack_set_limit(limit); }
    } restorer;
    // Measured from the current use, because a fixed number would depend on how deep the test
    // runner already is. 12 KiB leaves room for ordinary snippets but not for the nesting below.
    tav_stack_set_limit(tav_stack_usage() + 12 * 1024);
    // Two ways of nesting: 2000 minus signs go deep within one expression, 150 if statements go
    // deep in blocks. Both strings are built here, outside catch_exception.
    struct {
        const char *name;
        std::string src;
    } cases[] = {
        {"expression", "x = " + repeat("-", 2000) + "a\n"},
        {"blocks",
         [] {
             std::string s;
             for (size_t i = 0; i < 150; ++i) {
                 // One more space per level is enough to open a block; the final pass stands at
                 // 150 spaces, one deeper than the last if at 149.
                 s += std::string(i, ' ') + "if x:\n";
             }
             return s + std::string(150, ' ') + "pass\n";
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tav_obj_t exc = catch_exception([&] { compile_source(c.src); });
        ASSERT_NE(exc, TAV_OBJ_NULL);
        EXPECT_EQ(exception_type(exc), "RuntimeError");
        EXPECT_EQ(exception_message(exc), "maximum recursion depth exceeded");
    }
    // Put back before the next check so that it runs with the usual stack. The destructor later
    // sets the same value again, which changes nothing.
    tav_stack_set_limit(restorer.limit);
    // The compiler is whole again: shallow nesting compiles.
    const std::string shallow = "x = " + repeat("-", 40) + "a\n";
    // A null result means that no exception was raised; state left over from the two aborted
    // compilations would show up here.
    EXPECT_EQ(catch_exception([&] { compile_source(shallow); }), TAV_OBJ_NULL);
}

// ---- Running compiled code ------------------------------------------------------

// Runs src as a module with fresh globals and returns repr(globals[result]).
std::string run(const char *src, const char *result) {
    // A new dict per call keeps names bound by one snippet from being seen by the next.
    tav_obj_t globals = tav_obj_new_dict(0);
    tav_map_t *map = tav_obj_dict_get_map(globals);
    // Class bodies start by loading __name__ to set __module__, so it has to be bound before a
    // snippet with a class runs. The lookup adds the key and returns its slot, and the value is
    // stored through that.
    tav_map_lookup(map, TAV_OBJ_NEW_QSTR(TAV_QSTR___name__), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)
        ->value = TAV_OBJ_NEW_QSTR(TAV_QSTR___main__);
    tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src, strlen(src), 0);
    tav_obj_dict_t *dict = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(globals);
    // The same dict serves as globals and locals, as for a module, so top-level names can be found
    // in it afterwards. No std::string is alive in this function while the snippet executes, so a
    // raise from it skips no destructor here.
    tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, dict, dict);
    tav_map_elem_t *elem =
        tav_map_lookup(map, TAV_OBJ_NEW_QSTR(qstr_from_str(result)), TAV_MAP_LOOKUP);
    // An unbound result becomes text that matches no expected value. Otherwise the repr is
    // returned, so strings carry quotes: 'unbound' is expected with them.
    return elem == nullptr ? "<unbound>" : print_to_string(elem->value, PRINT_REPR);
}

TEST_F(CompileTest, CompiledCodeBehaves) {
    // Results are built so that order shows in the digits. For range(f(), g()) log goes 0, 1, 12,
    // then 125 and 1256 in the loop; calling g first would start with 21. Counting down visits 10,
    // 7, 4, 1, which gives 10070401. A range loop leaves its last bound value in i, so after
    // range(3) the else computes 2 + 10 = 12, and a break at 2 leaves 2.
    struct {
        const char *name;
        const char *src;
        const char *result;
        const char *expected;
    } cases[] = {
        {"starred unpacking", "a, *b, c = (0, 1, 2, 3, 4)\n", "b", "[1, 2, 3]"},
        {"range(f(), g()) calls f first",
         "log = 0\ndef f():\n    global log\n    log = log * 10 + 1\n    return 0\n"
         "def g():\n    global log\n    log = log * 10 + 2\n    return 2\n"
         "for i in range(f(), g()):\n    log = log * 10 + 5 + i\n",
         "log", "1256"},
        {"counting down", "r = 0\nfor i in range(10, 0, -3):\n    r = r * 100 + i\n", "r",
         "10070401"},
        {"break leaves a range loop past its else",
         "r = 0\nfor i in range(5):\n    if i == 2:\n        break\nelse:\n    r = -1\nr = r + i\n",
         "r", "2"},
        {"a range loop that ends runs its else",
         "r = 0\nfor i in range(3):\n    pass\nelse:\n    r = i + 10\n", "r", "12"},
        {"a star argument after a keyword", "def f(x, a):\n    return (x, a)\nr = f(a=1, *(2,))\n",
         "r", "(2, 1)"},
        {"the except name is unbound after the handler",
         "try:\n    raise ValueError\nexcept ValueError as e:\n    pass\ntry:\n    e\n    r = 'bound'\n"
         "except NameError:\n    r = 'unbound'\n",
         "r", "'unbound'"},
        {"break inside for inside try/finally",
         "r = 0\nfor i in (1, 2):\n    try:\n        break\n    finally:\n        r = r + i\n", "r",
         "1"},
        {"a cell passed through a middle function",
         "def f():\n    x = 1\n    def g():\n        def h():\n            return x\n        return h\n    return g\n"
         "r = f()()()\n",
         "r", "1"},
        {"named expression in a comprehension",
         "def f(data):\n    r = [y := v * 2 for v in data]\n    return y\nr = f((1, 2, 3))\n", "r",
         "6"},
        {"comprehension filter", "r = [x for x in (0, 1, 2) if x]\n", "r", "[1, 2]"},
        {"a comprehension reads the global its named expression binds",
         "y = 0\nr = [(y, y := v) for v in (1, 2)]\n", "r", "[(0, 1), (1, 2)]"},
        {"a comprehension between reaches the variable of a named expression",
         "def f():\n    r = [[(b := n) for a in ((b,) if n > 1 else (0,))] for n in (1, 2)]\n"
         "    return r, b\nr = f()\n",
         "r", "([[1], [2]], 2)"},
        {"super() in a method",
         "class A:\n    def f(self):\n        return 1\nclass B(A):\n    def f(self):\n"
         "        return 10 + super().f()\nr = B().f()\n",
         "r", "11"},
        {"chained comparison false first", "r = 1 < 0 < 3\n", "r", "False"},
        {"x: int makes a local",
         "def f():\n    x: int\n    return x\ntry:\n    f()\n    r = 'no error'\nexcept NameError:\n"
         "    r = 'NameError'\n",
         "r", "'NameError'"},
        {"a generator expression gets its iterator at once",
         "try:\n    g = (x for x in 5)\n    r = 'later'\nexcept TypeError:\n    r = 'at creation'\n",
         "r", "'at creation'"},
        {"a lambda that yields", "f = lambda: (yield)\nr = 1\nfor v in f():\n    r = v\n", "r",
         "None"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the lambda so that its destructor is not among those a raise would jump
        // over.
        std::string got;
        tav_obj_t exc = catch_exception([&] { got = run(c.src, c.result); });
        // An unexpected exception is reported with its type and message, and continue goes on to
        // the next case; comparing the empty string in got would add nothing.
        if (exc != TAV_OBJ_NULL) {
            ADD_FAILURE() << exception_type(exc) << ": " << exception_message(exc);
            continue;
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(CompileTest, NamespacesAreRestoredAfterAnError) {
    // Saved before the run for comparison by address: after the error the thread must point at the
    // very same dicts, not at others with equal contents.
    tav_obj_dict_t *globals_before = TAV_STATE_THREAD(dict_globals);
    tav_obj_dict_t *locals_before = TAV_STATE_THREAD(dict_locals);
    tav_obj_dict_t *dict = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(tav_obj_new_dict(0));
    // The assignment before the raise makes sure that the module is already running in the new
    // namespace when the error occurs.
    std::string src = "x = 1\nraise ValueError\n";
    tav_obj_t exc = catch_exception([&] {
        tav_lexer_t *lex =
            tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        // The raise leaves this call without a normal return, so the two pointers must be put back
        // on the error path as well. Otherwise later code would go on binding names in dict.
        tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, dict, dict);
    });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "ValueError");
    // Both pointers are checked, since the call replaces globals and locals separately and
    // restoring one says nothing about the other.
    EXPECT_EQ(TAV_STATE_THREAD(dict_globals), globals_before);
    EXPECT_EQ(TAV_STATE_THREAD(dict_locals), locals_before);
    // Without globals the compiled function comes back unrun.
    std::string src2 = "x = 1\n";
    tav_lexer_t *lex =
        tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src2.data(), src2.size(), 0);
    // Null for both dicts asks for compilation only. Since x = 1 is not executed, the result is
    // the module's function and not the None that running it would return.
    tav_obj_t fun = tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, nullptr, nullptr);
    EXPECT_TRUE(tav_obj_is_callable(fun));
}

}  // namespace
