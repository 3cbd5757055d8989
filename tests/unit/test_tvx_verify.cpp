// The bytecode verifier: hand-made blobs with one fault each (and their sound
// neighbours), closures whose cells do not match how they are made, and every
// code the compiler produces for a set of tricky constructs accepted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/bc.h"
#include "py/bcverify.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objmodule.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

namespace {

using velmora_test::catch_exception;

// The qstr table the blobs index.
enum : uint8_t { Q_FILE, Q_STAR, Q_X, Q_BASEEXC, N_QSTR };
// The constant table the verifier is told about holds two entries. Indices 0 and 1 are in range
// and 2 is the first one out, which is why the rows for constants below use 01 and 02.
constexpr size_t N_OBJ = 2;

// Frame description from which blob() writes a prelude. It is an aggregate with defaults, so a row
// can write {4} and mean four state words with no handlers, flags, parameters or cells.
struct Shape {
    size_t n_state = 1;
    size_t n_exc_stack = 0;
    size_t flags = 0;
    std::vector<uint8_t> args;   // qstr indices of the parameter names
    std::vector<uint8_t> cells;  // cell slots
};

// The blob: prelude for shape, name at qstr index 0, then the code.
std::string blob(const Shape &s, const std::string &code) {
    // The last two fields of the signature are 0 in each blob built here; of the parameter counts,
    // just the one taken from args varies.
    tav_bc_signature_t sig = {s.n_state, s.n_exc_stack, s.flags, s.args.size(), 0, 0};
    // One scratch buffer serves both encodings. That works because out takes a copy of the
    // signature bytes before the size field is encoded over them.
    byte buf[TAV_BC_SIGNATURE_MAX_BYTES];
    std::string out((const char *)buf, tav_bc_encode_signature(buf, &sig));
    // The code info starts with the name as qstr index 0, followed by one byte for each parameter.
    // With args {Q_X} it is 00 02.
    std::string info(1, '\0');
    for (uint8_t a : s.args) {
        info += (char)a;
    }
    // The size field comes before the two parts it measures, so info has to be complete at this
    // point. One parameter and one cell give the sizes 2 and 1.
    out.append((const char *)buf, tav_bc_encode_size(buf, info.size(), s.cells.size()));
    out += info;
    for (uint8_t c : s.cells) {
        out += (char)c;
    }
    return out + code;
}

// Turns pairs of hex digits into bytes and skips spaces between the pairs. Digits must come in
// twos: p moves on by two each time, so a lone last digit would carry it over the terminator. An
// empty text gives an empty string, which the row without any code uses.
std::string hex(const char *text) {
    std::string out;
    for (const char *p = text; *p != 0;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out += (char)std::stoi(std::string(p, 2), nullptr, 16);
        p += 2;
    }
    return out;
}

// Gives each test a fresh interpreter and hands blobs to the verifier. verify() checks one blob,
// alone or with child codes, and raw_code() makes those children.
class Verify : public ::testing::Test {
  protected:
    // Maps the one-byte name indices of a blob to real qstrs. It is filled in SetUp because two of
    // the names are interned at run time.
    qstr_short_t table[N_QSTR];

    void SetUp() override {
        // The interpreter has to be up before names are interned and before a test puts blobs on
        // its heap.
        velmora_test::start_interpreter(128 * 1024, 8 * 1024);
        table[Q_FILE] = (qstr_short_t)qstr_from_str("v.py");
        table[Q_STAR] = TAV_QSTR__star_;
        table[Q_X] = (qstr_short_t)qstr_from_str("x");
        table[Q_BASEEXC] = TAV_QSTR_BaseException;
    }
    void TearDown() override { velmora_test::stop_interpreter(); }

    // The blob in a heap block, as the loader holds it.
    const byte *heap_copy(const std::string &b) {
        // The block is one byte longer than the blob, and that byte stays zero. verify() passes
        // the blob's own size, so the extra byte lies outside the code under test.
        byte *p = m_new0(byte, b.size() + 1);
        memcpy(p, b.data(), b.size());
        return p;
    }

    // Wraps a blob as a child that a parent's code can refer to by index. The child has no
    // children itself, hence the null list and the count 0.
    tav_raw_code_t *raw_code(const std::string &b) {
        tav_raw_code_t *rc = tav_emit_glue_new_raw_code();
        tav_emit_glue_assign_bytecode(rc, heap_copy(b), nullptr, 0);
        return rc;
    }

    // Runs the verifier on one blob and returns the fault it recorded. On the way it checks two
    // rules: the verifier reports through its record and does not raise, and its boolean answer is
    // true exactly when the fault is TAV_BC_VERIFY_NONE.
    tav_bc_verify_fault_t verify(const std::string &b, tav_raw_code_t **children = nullptr, size_t n_children = 0) {
        tav_bc_verify_t v = {};
        v.fun_data = heap_copy(b);
        v.len = b.size();
        v.children = children;
        v.n_children = n_children;
        v.qstr_table = table;
        v.n_qstr = N_QSTR;
        v.n_obj = N_OBJ;
        bool ok = false;
        EXPECT_EQ(catch_exception([&] { ok = tav_bc_verify(&v); }), TAV_OBJ_NULL);
        EXPECT_EQ(ok, v.fault == TAV_BC_VERIFY_NONE);
        return v.fault;
    }
};

constexpr auto OK = TAV_BC_VERIFY_NONE;

// Several rows come in pairs that differ in one thing, so that the fault can be pinned on it: 51
// 51 59 63 is one push too many for a frame of one word and passes with two, and 51 67 63 is
// refused or accepted by the generator flag alone.
TEST_F(Verify, HandMadeBlobs) {
    Shape one;
    Shape two;
    two.n_state = 2;
    Shape handler;
    handler.n_state = 2;
    // Room for one handler. Code that sets up a handler on a shape where this is 0 is a handler
    // fault, as the row for a handler beyond n_exc_stack shows.
    handler.n_exc_stack = 1;
    // Copied from two, so the flag is the one difference between the two yield rows.
    Shape gen = two;
    gen.flags = TAV_SCOPE_FLAG_GENERATOR;
    Shape celled = two;
    // Slot 0 is a cell, which leaves slot 1 as the single word for the stack. Three rows check
    // that a cell slot may be read as a cell but not overwritten or deleted.
    celled.cells = {0};
    struct Case {
        const char *name;
        // A reference, so rows written with {3} or {4} bind to a temporary Shape. Brace
        // initialisation of the array extends its life to that of cases; a row copied elsewhere
        // would dangle once cases is gone.
        const Shape &shape;
        const char *code;
        tav_bc_verify_fault_t fault;
    } cases[] = {
        {"return None", one, "51 63", OK},
        {"an unassigned opcode", one, "41 51 63", TAV_BC_VERIFY_OPCODE},
        {"a zero byte", one, "00", TAV_BC_VERIFY_OPCODE},
        {"an operand past the end", one, "23", TAV_BC_VERIFY_OPCODE},
        {"no code at all", one, "", TAV_BC_VERIFY_FALL_OFF},
        {"running off the end", one, "51 59", TAV_BC_VERIFY_FALL_OFF},
        {"a constant in range", one, "23 01 63", OK},
        {"a constant index out of range", one, "23 02 63", TAV_BC_VERIFY_INDEX},
        {"a qstr index out of range", one, "10 04 63", TAV_BC_VERIFY_INDEX},
        {"a jump into an instruction", one, "42 41 23 00 63", TAV_BC_VERIFY_TARGET},
        {"a jump past the end", one, "42 7f 51 63", TAV_BC_VERIFY_TARGET},
        {"a loop back to the start", two, "52 44 3d 51 63", OK},
        {"a handler off the boundaries", handler, "48 01 23 00 51 63", TAV_BC_VERIFY_TARGET},
        {"one push too many", one, "51 51 59 63", TAV_BC_VERIFY_STACK},
        {"two pushes in two words", two, "51 51 59 63", OK},
        {"a pop of nothing", one, "59 51 63", TAV_BC_VERIFY_STACK},
        {"the stack grows into a local", two, "51 c1 51 63", TAV_BC_VERIFY_STACK},
        {"a local outside the frame", two, "b2 63", TAV_BC_VERIFY_SLOT},
        {"a count of 2**32 - 1 items", two, "2a 8f ff ff ff 7f 63", TAV_BC_VERIFY_STACK},
        {"an operand over 32 bits", two, "2a 90 80 80 80 00 63", TAV_BC_VERIFY_OPCODE},
        {"a map size hint past the code", two, "2c ff ff 03 63", TAV_BC_VERIFY_OPERAND},
        {"a slice of four parts", two, "51 51 2e 04 63", TAV_BC_VERIFY_OPERAND},
        {"a yield outside a generator", two, "51 67 63", TAV_BC_VERIFY_YIELD},
        {"a yield in a generator", gen, "51 67 63", OK},
        {"a call of null", two, "53 34 00 63", TAV_BC_VERIFY_KIND},
        {"a call with a keyword that is not a name", {4}, "51 51 51 34 82 00 63", TAV_BC_VERIFY_KIND},
        {"a call with a keyword", {4}, "51 10 02 51 34 82 00 63", OK},
        {"null passed as an argument", {3}, "51 53 34 01 63", TAV_BC_VERIFY_KIND},
        {"returning null", one, "53 63", TAV_BC_VERIFY_KIND},
        {"a cell read from a plain slot", two, "25 00 63", TAV_BC_VERIFY_SLOT},
        {"a cell read from a cell slot", celled, "25 00 63", OK},
        {"a cell slot overwritten", celled, "51 c0 51 63", TAV_BC_VERIFY_SLOT},
        {"a cell slot deleted", celled, "28 00 51 63", TAV_BC_VERIFY_SLOT},
        {"a store into a list that is not one", {3}, "51 51 2f 04 63", TAV_BC_VERIFY_KIND},
        {"a store into a list", {3}, "2b 00 51 2f 04 63", OK},
        {"a dict store into a list", {4}, "2b 00 51 51 2f 09 63", TAV_BC_VERIFY_KIND},
        {"STORE_MAP into any value (stored by subscript)", {4}, "51 51 51 62 63", OK},
        {"a loop step without an iterator", {6}, "51 51 51 51 4b 01 59 51 63", TAV_BC_VERIFY_KIND},
        {"a loop over an iterator", {6}, "51 5f 4b 03 59 42 3b 51 63", OK},
        {"an iterator slot duplicated", {6}, "51 5f 57 51 63", TAV_BC_VERIFY_KIND},
        {"import * from a value no import gave", {3}, "51 69 51 63", TAV_BC_VERIFY_KIND},
        {"import * from an import", {3}, "80 51 1b 02 69 51 63", OK},
        {"END_FINALLY without a handler", two, "51 5d 51 63", TAV_BC_VERIFY_HANDLER},
        {"a handler beyond n_exc_stack", two, "48 01 51 59 51 63", TAV_BC_VERIFY_HANDLER},
        {"try/finally", handler, "49 01 51 5d 51 63", OK},
        {"a finally ending on a plain value", handler, "49 01 51 85 5d 51 63", TAV_BC_VERIFY_KIND},
        {"paths meeting at different depths", two, "52 44 41 51 51 63", TAV_BC_VERIFY_MERGE},
        {"paths meeting with different handlers", handler, "52 44 42 48 00 51 63", TAV_BC_VERIFY_MERGE},
        {"POP_EXCEPT_JUMP without a handler", two, "4a 00 51 63", TAV_BC_VERIFY_HANDLER},
        {"a break out of no handler", two, "40 41 01 51 63", TAV_BC_VERIFY_HANDLER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No child codes are passed here, so references to children are left to the closure test.
        // EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(verify(blob(c.shape, hex(c.code))), c.fault);
    }
}

TEST_F(Verify, PreludeFaults) {
    Shape s;
    // Two words: one for the parameter and one for the value the code pushes.
    s.n_state = 2;
    s.args = {Q_X};
    EXPECT_EQ(verify(blob(s, hex("51 63"))), OK);
    // N_QSTR is 4, the first index past the table. It sits in the prelude and not in an operand,
    // so the fault is NAME_INDEX and not INDEX.
    s.args = {N_QSTR};
    EXPECT_EQ(verify(blob(s, hex("51 63"))), TAV_BC_VERIFY_NAME_INDEX);
    // Async without the generator flag.
    Shape a;
    // The code bytes are the ones that pass with a plain shape of one word, so it is the flag that
    // gets refused.
    a.flags = TAV_SCOPE_FLAG_ASYNC;
    EXPECT_EQ(verify(blob(a, hex("51 63"))), TAV_BC_VERIFY_PRELUDE);
    // A size field that claims more code info than there is.
    EXPECT_EQ(verify(hex("00 7e 00")), TAV_BC_VERIFY_PRELUDE);
    // A cell slot outside the frame.
    Shape c;
    // n_state is 1, so slot 0 is the last one in the frame and slot 1 lies just past it.
    c.cells = {1};
    EXPECT_EQ(verify(blob(c, hex("51 63"))), TAV_BC_VERIFY_PRELUDE);
}

// A child may rely on its creator to hand it cells. The rows check that the parent gives cells for
// the slots the child reads that way, that what it gives is a cell, and that the child has
// positional slots to receive them.
TEST_F(Verify, ClosuresGetCellsWhereTheyReadThem) {
    // The child reads its first positional slot ("*") as a cell.
    Shape child_shape;
    // Slot 0 holds the cell passed in, and slot 1 takes the value read from it.
    child_shape.n_state = 2;
    child_shape.args = {Q_STAR};
    tav_raw_code_t *children[1] = {raw_code(blob(child_shape, hex("25 00 63")))};
    // A plain child, which reads no cells.
    tav_raw_code_t *plain[1] = {raw_code(blob(Shape(), hex("51 63")))};
    Shape parent;
    // Slot 0 is the parent's cell, which leaves two stack words, enough for the row that hands
    // over two cells.
    parent.n_state = 3;
    parent.cells = {0};
    struct Case {
        const char *name;
        // Picks the child that needs a cell or the plain one. Both lists have one entry, so child
        // index 1 is the first out of range.
        tav_raw_code_t **children;
        const char *code;
        tav_bc_verify_fault_t fault;
    } cases[] = {
        {"a closure over the parent's cell", children, "b0 20 00 01 59 51 63", OK},
        {"the same child as a plain function", children, "32 00 59 51 63", TAV_BC_VERIFY_CHILD},
        {"a closure given no cells", children, "20 00 00 59 51 63", TAV_BC_VERIFY_CHILD},
        {"a closure given a value for a cell", children, "51 20 00 01 59 51 63", TAV_BC_VERIFY_KIND},
        {"more cells than positional slots", children, "b0 b0 20 00 02 59 51 63", TAV_BC_VERIFY_CHILD},
        {"a plain child made plainly", plain, "32 00 59 51 63", OK},
        {"a child index out of range", plain, "32 01 59 51 63", TAV_BC_VERIFY_INDEX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(blob(parent, hex(c.code)), c.children, 1), c.fault);
    }
    // Asked directly, the helper answers 1 for the child that reads slot 0 as a cell and 0 for the
    // plain one.
    EXPECT_EQ(tav_bc_verify_closure_slots(children[0]->fun_data, table), 1u);
    EXPECT_EQ(tav_bc_verify_closure_slots(plain[0]->fun_data, table), 0u);
}

// Every blob of a compiled tree passes, children first.
void expect_tree_verifies(const tav_raw_code_t *rc, const qstr_short_t *table, const std::string &src) {
    size_t len = tav_emit_glue_fun_data_len(rc);
    tav_bc_prelude_t p;
    // Without a decoded prelude p is of no use, so the check must end this function. ASSERT
    // returns from this call alone; a caller higher up in the recursion goes on.
    ASSERT_TRUE(tav_bc_decode_prelude_checked(rc->fun_data, len, &p));
    // The prelude is at the front of the blob, so the rest from p.bytecode on is code. A blob of
    // 20 bytes whose code starts at offset 6 has 14 bytes of it.
    size_t code_len = len - (size_t)(p.bytecode - rc->fun_data);
    size_t n_children = 0;
    tav_bc_insn_t insn;
    // The number of children is worked out from the code. The walk ends early at an instruction
    // that does not decode, but the verifier below still gets the full length.
    for (size_t pos = 0; pos < code_len && tav_bc_decode_insn(p.bytecode, pos, code_len, &insn); pos += insn.length) {
        if (insn.info->operand == TAV_BC_OPERAND_CHILD || insn.info->operand == TAV_BC_OPERAND_CHILD_BYTE) {
            // Operands are indices, so the count is the highest one plus 1: references to 0 and 2
            // give 3. Code that refers to no child leaves 0, which ends the recursion.
            n_children = std::max(n_children, (size_t)insn.arg + 1);
        }
    }
    for (size_t i = 0; i < n_children; ++i) {
        expect_tree_verifies(rc->children[i], table, src);
    }
    tav_bc_verify_t v = {};
    v.fun_data = rc->fun_data;
    v.len = len;
    v.children = rc->children;
    v.n_children = n_children;
    v.qstr_table = table;
    // The table sizes are not at hand here, so both limits are set wide. Index ranges are covered
    // by the hand-made blobs, whose tables are tiny.
    v.n_qstr = 0xffff;
    v.n_obj = 0xffff;
    EXPECT_TRUE(tav_bc_verify(&v)) << "in " << qstr_str(table[p.name_index]) << ": fault " << (int)v.fault
                                   << " at " << v.fault_offset << " of\n" << src;
}

// Each source is compiled as a module and its tree checked. Nothing is executed, so names such as
// cm or m need not exist.
TEST_F(Verify, CompiledCodePasses) {
    const char *sources[] = {
        // Loops, breaks and continues through handlers of every kind.
        "def f(cm, xs):\n"
        "    for x in xs:\n"
        "        try:\n"
        "            with cm:\n"
        "                if x: continue\n"
        "                break\n"
        "        except ValueError as e:\n"
        "            del e\n"
        "        finally:\n"
        "            pass\n"
        "    while xs:\n"
        "        try:\n"
        "            xs.pop()\n"
        "        finally:\n"
        "            if not xs: break\n"
        "    return [y for y in range(3) if y] + list(z for z in (1, 2))\n",
        // Returns through finally code, nested.
        "def g():\n"
        "    try:\n"
        "        try:\n"
        "            return 1\n"
        "        finally:\n"
        "            return 2\n"
        "    finally:\n"
        "        x = 3\n",
        // Closures, defaults, star arguments, generators.
        "def h(a, b=1, *c, d, e=2, **f):\n"
        "    def inner(g=a):\n"
        "        nonlocal b\n"
        "        b += g\n"
        "        yield from c\n"
        "        return lambda: (a, b)\n"
        "    return inner, print(*c, sep='', **f), dict(**f)\n",
        // Async code.
        "async def k(m, it):\n"
        "    async with m as v:\n"
        "        async for i in it:\n"
        "            if i: break\n"
        "        return v\n"
        "    await m\n",
        // Classes, super, comprehensions of every kind.
        "class A(object):\n"
        "    def f(self): return {i: i for i in range(2)}, {i for i in 'ab'}\n"
        "class B(A):\n"
        "    def f(self): return super().f()\n"
        "a, *b, c = 1, 2, 3\n"
        "x = a if b else c\n"
        "try:\n"
        "    raise ValueError from None\n"
        "except (ValueError, TypeError):\n"
        "    raise\n",
    };
    for (const char *src : sources) {
        // The lexer is given a pointer into this copy, so it has to live through the parse.
        // Failure messages print it too.
        std::string text = src;
        // Both are declared outside the lambda because the check after it needs the code and the
        // qstr table that compiling left in the context.
        tav_module_context_t *context = nullptr;
        tav_raw_code_t *rc = nullptr;
        tav_obj_t exc = catch_exception([&] {
            tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, text.data(), text.size(), 0);
            tav_parse_tree_t tree = tav_parse(lex, TAV_PARSE_FILE_INPUT);
            context = m_new0(tav_module_context_t, 1);
            context->module.base.type = &tav_type_module;
            context->module.globals = &TAV_STATE_VM(dict_main);
            rc = tav_compile_to_raw_code(&tree, TAV_QSTR__lt_string_gt_, false, context);
        });
        // After an exception rc is still null or half made, so the walk must not start. ASSERT
        // ends the whole test at that source.
        ASSERT_EQ(exc, TAV_OBJ_NULL) << velmora_test::exception_message(exc) << " in\n" << text;
        expect_tree_verifies(rc, context->constants.qstr_table, text);
    }
}

}  // namespace
