// Compiled module files: the header checks and their messages, the object
// and qstr entries, damaged and truncated files, and the saver's output read
// back (determinism, the raw-code tree, constants that must come back
// identical).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objcomplex.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

namespace {

using velmora_test::catch_exception;
using velmora_test::exception_message;
using velmora_test::exception_type;

// ---- Building files by hand -----------------------------------------------------------

std::string uv(uint32_t v) {
    // Encodes v the way the file format stores counts and lengths, in as many bytes as it needs.
    // The explicit length keeps zero bytes that a C string would end at.
    byte buf[TAV_BC_UINT_MAX_BYTES];
    size_t n = tav_bc_write_uint(buf, v);
    return std::string((const char *)buf, n);
}

// The arguments are not in file order: the bytes go out as magic, version, flags, small-int bits.
// The defaults give 'V', 6, 3, 31, a header that loads.
std::string header(byte flags = 0x03, byte version = 6, byte magic = 'V', byte bits = 31) {
    return std::string{(char)magic, (char)version, (char)flags, (char)bits};
}

// A qstr entry with its text.
std::string qtext(const std::string &t) { return uv((uint32_t)(t.size() << 1)) + t + std::string(1, '\0'); }

// A blob that returns None: one state word, the name at qstr index 0.
const std::string kReturnNone("\x00\x02\x00\x51\x63", 5);

// The length sits above three low bits that hold kind and flags. Left at zero they mean bytecode
// without children, so the 5 bytes of kReturnNone get the prefix 5 << 3 = 40.
std::string raw_code(const std::string &blob) { return uv((uint32_t)(blob.size() << 3)) + blob; }

// Joins the parts in the order the loader reads them: header, both counts, qstr entries, object
// entries, code. The counts come from the vectors and so agree with the entries; a test that needs
// a wrong count has to build its bytes itself.
std::string file(const std::vector<std::string> &qstrs, const std::vector<std::string> &objs,
                 const std::string &code = raw_code(kReturnNone), const std::string &head = header()) {
    std::string f = head + uv((uint32_t)qstrs.size()) + uv((uint32_t)objs.size());
    for (const auto &q : qstrs) {
        f += q;
    }
    for (const auto &o : objs) {
        f += o;
    }
    return f + code;
}

// Kind byte, length, then the text. Str and bytes entries (5 and 6) end in a zero byte that the
// length leaves out; the number entries (7 to 9) have none.
std::string text_obj(byte kind, const std::string &text, bool terminated) {
    return std::string(1, (char)kind) + uv((uint32_t)text.size()) + text + (terminated ? std::string(1, '\0') : "");
}

// ---- Loading ----------------------------------------------------------------------------

// A memory reader that counts how often it is closed.
struct CountingReader {
    tav_reader_t inner;
    int closes;
};

// The loader passes back the CountingReader, while the wrapped reader expects its own data
// pointer, so each call has to swap one for the other.
tav_uint_t counting_readbyte(void *data) {
    CountingReader *c = (CountingReader *)data;
    return c->inner.readbyte(c->inner.data);
}

void counting_close(void *data) {
    CountingReader *c = (CountingReader *)data;
    // Counts every call, so a second close shows up as 2 and a forgotten one as 0.
    c->closes += 1;
    c->inner.close(c->inner.data);
}

// The context comes from the interpreter's heap, so an interpreter must be running. The module
// gets an empty globals dict, in which run_loaded() runs the code.
tav_module_context_t *new_context() {
    tav_module_context_t *context = m_new0(tav_module_context_t, 1);
    context->module.base.type = &tav_type_module;
    context->module.globals = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(tav_obj_new_dict(0));
    return context;
}

// Loads bytes into *cm: the exception raised, or null. The reader must be
// closed exactly once either way.
tav_obj_t load(const std::string &bytes, tav_compiled_module_t *cm) {
    // Declared outside the lambda so that the count can still be read after an exception has left
    // it.
    CountingReader counting = {};
    tav_obj_t exc = catch_exception([&] {
        tav_reader_new_mem(&counting.inner, (const byte *)bytes.data(), bytes.size(), 0);
        cm->context = new_context();
        // Cleared before the load, so a failed load does not leave the caller's uninitialised
        // pointer in place.
        cm->rc = nullptr;
        tav_reader_t reader = {&counting, counting_readbyte, counting_close};
        tav_raw_code_load(&reader, cm);
    });
    EXPECT_EQ(counting.closes, 1);
    return exc;
}

// ---- Compiling and saving -------------------------------------------------------------------

void append_to_string(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

tav_compiled_module_t compile(const std::string &src, const char *name = "m.py") {
    // Starts empty, so a source that fails to compile gives back null pointers together with a
    // test failure.
    tav_compiled_module_t cm = {};
    tav_obj_t exc = catch_exception([&] {
        qstr source_name = qstr_from_str(name);
        tav_lexer_t *lex = tav_lexer_new_from_str_len(source_name, src.data(), src.size(), 0);
        tav_parse_tree_t tree = tav_parse(lex, TAV_PARSE_FILE_INPUT);
        cm.context = new_context();
        // The compiler fills the constant tables of this same context, so raw code and context
        // must stay together as a pair.
        cm.rc = tav_compile_to_raw_code(&tree, source_name, false, cm.context);
    });
    EXPECT_EQ(exc, TAV_OBJ_NULL);
    return cm;
}

// The saved bytes (empty, with a test failure, when the saver raised).
std::string save(const tav_compiled_module_t &cm) {
    std::string out;
    tav_obj_t exc = catch_exception([&] {
        // The saver writes through a print callback, which here appends each piece to out.
        tav_print_t sink = {&out, append_to_string};
        tav_raw_code_save(&cm, &sink);
    });
    EXPECT_EQ(exc, TAV_OBJ_NULL) << (exc != TAV_OBJ_NULL ? exception_message(exc) : "");
    // Bytes written before an exception are dropped, so no test can take half a file for a whole
    // one.
    return exc == TAV_OBJ_NULL ? out : std::string();
}

// Runs a loaded module in its own globals and returns repr(r).
std::string run_loaded(const tav_compiled_module_t &cm) {
    std::string out;
    tav_obj_t exc = catch_exception([&] {
        tav_obj_dict_t *globals = cm.context->module.globals;
        tav_obj_t fun = tav_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
        tav_namespace_guard_t guard;
        // Must be pushed before the two slots change and popped after the call, so that the guard
        // brackets the whole time the module's namespaces are in place.
        tav_namespace_guard_push(&guard);
        // Module code has one dict as both globals and locals. That is why a top-level assignment
        // to r can be found in globals afterwards.
        TAV_STATE_THREAD(dict_globals) = globals;
        TAV_STATE_THREAD(dict_locals) = globals;
        tav_call_function_0(fun);
        tav_namespace_guard_pop(&guard);
        tav_map_elem_t *e = tav_map_lookup(&globals->map, TAV_OBJ_NEW_QSTR(qstr_from_str("r")), TAV_MAP_LOOKUP);
        out = e == nullptr ? "<unbound>" : velmora_test::print_to_string(e->value, PRINT_REPR);
    });
    // An exception becomes text such as "TypeError: ...", so a failed comparison shows the cause.
    return exc == TAV_OBJ_NULL ? out : exception_type(exc) + ": " + exception_message(exc);
}

// A module whose code loads each of constants once: the saver writes them all.
tav_compiled_module_t module_of_constants(const std::vector<tav_obj_t> &constants) {
    // The same three opening bytes as kReturnNone. The length is given because two of them are
    // zero.
    std::string blob("\x00\x02\x00", 3);
    for (size_t i = 0; i < constants.size(); ++i) {
        blob += '\x23' + uv((uint32_t)i) + '\x59';  // LOAD_CONST_OBJ i, POP_TOP
    }
    // Ends like kReturnNone, returning None, so the module can finish.
    blob += "\x51\x63";
    tav_compiled_module_t cm = {};
    cm.context = new_context();
    // Copied to the interpreter's heap because the string holding the blob is gone when this
    // function returns.
    byte *fun_data = m_new0(byte, blob.size());
    memcpy(fun_data, blob.data(), blob.size());
    cm.rc = tav_emit_glue_new_raw_code();
    // No children: a null table with a count of 0.
    tav_emit_glue_assign_bytecode(cm.rc, fun_data, nullptr, 0);
    qstr_short_t *qstrs = m_new(qstr_short_t, 2);
    // The blob names its code by qstr index 0, so this slot must be filled; it is also the source
    // name.
    qstrs[0] = (qstr_short_t)qstr_from_str("consts.py");
    cm.context->constants.qstr_table = qstrs;
    // The extra slot keeps the allocation above zero bytes when there are no constants.
    cm.context->constants.obj_table = m_new(tav_obj_t, constants.size() + 1);
    for (size_t i = 0; i < constants.size(); ++i) {
        cm.context->constants.obj_table[i] = constants[i];
    }
    return cm;
}

class Tvx : public ::testing::Test {
  protected:
    // Each test gets an interpreter of its own, so no object or qstr number may be kept from one
    // test to the next.
    void SetUp() override { velmora_test::start_interpreter(128 * 1024, 8 * 1024); }
    void TearDown() override { velmora_test::stop_interpreter(); }
};

// Shared by the cases that refuse a damaged or unknown file; the tests compare the whole text.
constexpr const char *kIncompatible = "incompatible .tvx file";

// ---- The header ---------------------------------------------------------------------------

TEST_F(Tvx, HeaderChecks) {
    // The two low flag bits are the sub-version and the architecture starts above them: 0x0b is
    // 1011 in binary, so sub-version 3 and architecture 2, while 0x08 is sub-version 0 with
    // architecture 2. Both are refused, but with different messages.
    struct Case {
        const char *name;
        std::string head;
        const char *message;  // nullptr: loads
    } cases[] = {
        {"the other interpreter's magic", header(0x03, 6, 'T'), "Tavrin .tvx file; use Velmora tvx-cross"},
        {"unknown magic", header(0x03, 6, 'X'), kIncompatible},
        {"version 5", header(0x03, 5), kIncompatible},
        {"version 7", header(0x03, 7), kIncompatible},
        {"flags 0x03", header(0x03), nullptr},
        {"flags 0x00", header(0x00), nullptr},
        {"sub-version 1 without architecture", header(0x01), nullptr},
        {"architecture 2, sub-version 3", header(0x0b), "native code in .tvx unsupported"},
        {"architecture 2, sub-version 0", header(0x08), kIncompatible},
        {"flag bit 6", header(0x43), kIncompatible},
        {"flag bit 6 alone", header(0x40), kIncompatible},
        {"small-int bits 31", header(0x03, 6, 'V', 31), nullptr},
        {"small-int bits 16", header(0x03, 6, 'V', 16), nullptr},
        {"small-int bits 32", header(0x03, 6, 'V', 32), kIncompatible},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_compiled_module_t cm;
        // The rest of the file is the same valid module in every case, so only the header can
        // decide the outcome.
        tav_obj_t exc = load(file({qtext("m.py")}, {}, raw_code(kReturnNone), c.head), &cm);
        if (c.message == nullptr) {
            EXPECT_EQ(exc, TAV_OBJ_NULL);
            // The code only returns None and never binds r, so "<unbound>" is the sign of a normal
            // run.
            EXPECT_EQ(run_loaded(cm), "<unbound>");
        } else {
            ASSERT_NE(exc, TAV_OBJ_NULL);
            EXPECT_EQ(exception_type(exc), "ValueError");
            EXPECT_EQ(exception_message(exc), c.message);
        }
    }
}

// ---- Entries --------------------------------------------------------------------------------

TEST_F(Tvx, ObjectEntries) {
    // Kinds 1 to 4 are a single byte, 5 to 9 carry a length and text, and 0x0a is a tuple with a
    // count and then complete entries. In the tuple case the count is 3 and the items are None
    // (0x01), the int 7 and an empty tuple (0x0a 0x00), giving (None, 7, ()).
    struct Case {
        const char *name;
        std::string entry;
        const char *repr;      // of the loaded constant; nullptr: refused
        // Bad number texts keep the number parser's own message, unlike the other refusals. The
        // same kind of text can pass or fail by entry kind: an imaginary number is accepted as
        // complex (9) and refused as float (8).
        const char *error;     // the refusal's message
    } cases[] = {
        {"None", "\x01", "None", nullptr},
        {"False", "\x02", "False", nullptr},
        {"True", "\x03", "True", nullptr},
        {"Ellipsis", "\x04", "Ellipsis", nullptr},
        {"str", text_obj(5, "h\xc3\xa9llo", true), "'h\xc3\xa9llo'", nullptr},
        {"empty str", text_obj(5, "", true), "''", nullptr},
        {"bytes", text_obj(6, std::string("\x00\xff", 2), true), "b'\\x00\\xff'", nullptr},
        {"int", text_obj(7, "-12345678901234567890", false), "-12345678901234567890", nullptr},
        {"small int", text_obj(7, "42", false), "42", nullptr},
        {"float", text_obj(8, "2.5e-3", false), "0.0025", nullptr},
        {"complex", text_obj(9, "1-2j", false), "(1-2j)", nullptr},
        {"imaginary", text_obj(9, "3j", false), "3j", nullptr},
        {"tuple", std::string("\x0a\x03\x01", 3) + text_obj(7, "7", false) + std::string("\x0a\x00", 2), "(None, 7, ())", nullptr},
        {"kind 0", std::string(1, '\0'), nullptr, kIncompatible},
        {"kind 11", "\x0b", nullptr, kIncompatible},
        {"str that is not UTF-8", text_obj(5, "\xff", true), nullptr, kIncompatible},
        {"int text", text_obj(7, "12a", false), nullptr, "invalid syntax for integer with base 10"},
        {"int text in another base", text_obj(7, "0x10", false), nullptr, "invalid syntax for integer with base 10"},
        {"float text", text_obj(8, "1.2.3", false), nullptr, "invalid syntax for number"},
        {"float with an imaginary part", text_obj(8, "2j", false), nullptr, "invalid syntax for number"},
        {"complex text", text_obj(9, "1+", false), nullptr, "invalid syntax for number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_compiled_module_t cm;
        tav_obj_t exc = load(file({qtext("m.py")}, {c.entry}), &cm);
        if (c.repr != nullptr) {
            // The message is only built when the assertion fails, and then exc is not null.
            ASSERT_EQ(exc, TAV_OBJ_NULL) << exception_message(exc);
            // Read straight from the table, since the code in this file never loads the constant.
            EXPECT_EQ(velmora_test::print_to_string(cm.context->constants.obj_table[0], PRINT_REPR), c.repr);
        } else {
            ASSERT_NE(exc, TAV_OBJ_NULL);
            EXPECT_EQ(exception_type(exc), "ValueError");
            EXPECT_EQ(exception_message(exc), c.error);
        }
    }
}

TEST_F(Tvx, EmptyBytesAndTupleAreTheSharedObjects) {
    tav_compiled_module_t cm;
    ASSERT_EQ(load(file({qtext("m.py")}, {text_obj(6, "", true), std::string("\x0a\x00", 2)}), &cm), TAV_OBJ_NULL);
    // Compares the object words themselves: an equal but newly made empty object would fail.
    EXPECT_EQ(cm.context->constants.obj_table[0], tav_const_empty_bytes);
    EXPECT_EQ(cm.context->constants.obj_table[1], tav_const_empty_tuple);
}

TEST_F(Tvx, QstrEntries) {
    // The low bit of an entry tells its two forms apart. Set, the rest is a built-in number: 0x03
    // is (1 << 1) | 1, qstr 1, and 0x01 is number 0. Clear, the rest is the length of the text
    // that follows. The limits tested are 216 for numbers and 255 bytes for text.
    struct Case {
        const char *name;
        std::string entry;
        // The expected numbers are interned while this table is built, before the load, so the
        // loader has to find the existing qstr and not add another.
        qstr q;  // 0: refused
    } cases[] = {
        {"0x03 is built-in qstr 1", "\x03", 1},
        {"the last built-in qstr", uv((216 << 1) | 1), 216},
        {"a number past the built-in pool", uv((217 << 1) | 1), 0},
        {"the null qstr", "\x01", 0},
        {"text", qtext("\xc3\xa9t\xc3\xa9"), qstr_from_str("\xc3\xa9t\xc3\xa9")},
        {"text of a built-in name", qtext("__init__"), TAV_QSTR___init__},
        {"text that is not UTF-8", qtext("\xc3"), 0},
        {"text of 255 bytes", qtext(std::string(255, 'n')), qstr_from_strn(std::string(255, 'n').data(), 255)},
        {"text too long to be a name", qtext(std::string(256, 'n')), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_compiled_module_t cm;
        // The entry under test is at index 0, which the code block also uses as its name.
        tav_obj_t exc = load(file({c.entry}, {}), &cm);
        if (c.q != 0) {
            ASSERT_EQ(exc, TAV_OBJ_NULL);
            EXPECT_EQ(cm.context->constants.qstr_table[0], c.q);
        } else {
            ASSERT_NE(exc, TAV_OBJ_NULL);
            EXPECT_EQ(exception_message(exc), kIncompatible);
        }
    }
}

TEST_F(Tvx, MalformedStructure) {
    std::string rn = kReturnNone;
    // The prefix of a raw code is (length << 3) plus low bits: 1 and 2 are kinds that are refused,
    // and 4 says that a child count follows. "children that never come" promises 3 children and
    // holds one. "no qstr table" has valid code, but its name index 0 points at nothing.
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"no qstr table", header() + uv(0) + uv(0) + raw_code(rn)},
        {"a count over 32 bits", header() + std::string("\x90\x80\x80\x80\x80\x00", 6)},
        {"a count past the limit", header() + uv(0x10000) + uv(0)},
        {"a raw code of native kind", file({qtext("m.py")}, {}, uv((5 << 3) | 1) + rn)},
        {"a raw code of kind 2", file({qtext("m.py")}, {}, uv((5 << 3) | 2) + rn)},
        {"a blob that is not code", file({qtext("m.py")}, {}, raw_code("\x00\x02\x00\x41"))},
        {"children that never come", file({qtext("m.py")}, {}, uv((5 << 3) | 4) + rn + uv(3) + raw_code(rn))},
        {"a str length past the file", file({qtext("m.py")}, {std::string("\x05\xff\xff\xff\x0f", 5)})},
        {"tuples nested past the limit", file({qtext("m.py")}, {std::string(40, '\x0a') + "\x01"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_compiled_module_t cm;
        // The bytes go in as they are, because several cases break the counts that file() would
        // keep right.
        tav_obj_t exc = load(c.bytes, &cm);
        ASSERT_NE(exc, TAV_OBJ_NULL);
        // This matters for the huge str length: it must be refused as a bad file and not end in a
        // MemoryError from trying to allocate it.
        EXPECT_EQ(exception_type(exc), "ValueError");
        EXPECT_EQ(exception_message(exc), kIncompatible);
    }
}

TEST_F(Tvx, RawCodesNestedPastTheLimit) {
    // Each level a code with one child that it never makes.
    std::string code = raw_code(kReturnNone);
    // Builds from the inside out: each pass makes the code so far the only child of a new one, so
    // 40 passes give 41 levels.
    for (int i = 0; i < 40; ++i) {
        // (5 << 3) | 4 is 44: a blob of 5 bytes, the size of kReturnNone, with the bit that
        // announces a child count, here 1.
        code = uv((5 << 3) | 4) + kReturnNone + uv(1) + code;
    }
    tav_compiled_module_t cm;
    tav_obj_t exc = load(file({qtext("m.py")}, {}, code), &cm);
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_message(exc), kIncompatible);
}

// ---- Saved files read back ------------------------------------------------------------------------

const char kProgram[] =
    "import sys\n"
    "K = (1, 2.5, -0.0, 3+4j, b'\\x00b', 'long text ' * 1, 2**80, None, True, ..., ('t', (1,)))\n"
    "class C:\n"
    "    def __init__(self, v): self.v = v\n"
    "    def get(self): return self.v\n"
    "def gen(n):\n"
    "    for i in range(n):\n"
    "        yield i * 2\n"
    "async def coro():\n"
    "    return 5\n"
    "def outer(a, *args, b=3, **kw):\n"
    "    x = a\n"
    "    def inner():\n"
    "        nonlocal x\n"
    "        x += 1\n"
    "        return x + b\n"
    "    try:\n"
    "        return inner() + len(args) + len(kw)\n"
    "    finally:\n"
    "        x = 0\n"
    "r = (K[0], K[2], K[6], C(4).get(), list(gen(3)), outer(1, 2, 3, z=4), [i for i in 'ab'],\n"
    "     {k: 1 for k in 'c'}, type(coro()).__name__)\n";

// The 8 is outer(1, 2, 3, z=4): inner() raises x from 1 to 2 and adds b = 3, giving 5, then come 2
// extra arguments and 1 keyword. The finally block sets x to 0 only after the return value has
// been worked out. The long number is 2**80.
const char kProgramResult[] =
    "(1, -0.0, 1208925819614629174706176, 4, [0, 2, 4], 8, ['a', 'b'], {'c': 1}, 'coroutine')";

TEST_F(Tvx, SavedModuleLoadsAndRuns) {
    tav_compiled_module_t cm = compile(kProgram);
    std::string bytes = save(cm);
    ASSERT_FALSE(bytes.empty());
    // The four bytes that header() makes by default; 0x1f is 31.
    EXPECT_EQ(bytes.substr(0, 4), std::string("V\x06\x03\x1f", 4));
    tav_compiled_module_t back;
    ASSERT_EQ(load(bytes, &back), TAV_OBJ_NULL);
    // Runs with the context that the loader filled, not the compiler's, so the constants and names
    // really come from the file.
    EXPECT_EQ(run_loaded(back), kProgramResult);
    // The source name travels as entry 0.
    EXPECT_STREQ(qstr_str(back.context->constants.qstr_table[0]), "m.py");
}

TEST_F(Tvx, SavingIsDeterministic) {
    tav_compiled_module_t a = compile(kProgram);
    tav_compiled_module_t b = compile(kProgram);
    std::string first = save(a);
    // A second save of the same module must not be affected by anything the first one left behind.
    EXPECT_EQ(save(a), first);
    // A separate compile puts its objects elsewhere in memory, so the bytes must not depend on
    // addresses.
    EXPECT_EQ(save(b), first);
    // And what loads back saves as the same bytes.
    tav_compiled_module_t back;
    ASSERT_EQ(load(first, &back), TAV_OBJ_NULL);
    // Holds only if loading keeps the order of both tables and every entry reads back to something
    // that is written the same way.
    EXPECT_EQ(save(back), first);
}

// The loaded tree has the compiled tree's shape, blobs and flags.
void expect_same_tree(const tav_raw_code_t *a, const tav_raw_code_t *b, int *n_generators, int *n_async) {
    ASSERT_EQ(b->kind, TAV_CODE_BYTECODE);
    size_t len = tav_emit_glue_fun_data_len(a);
    // Must stop here on a difference, because the memcmp below reads len bytes from both blobs.
    ASSERT_EQ(tav_emit_glue_fun_data_len(b), len);
    EXPECT_EQ(memcmp(a->fun_data, b->fun_data, len), 0);
    EXPECT_EQ(a->is_generator, b->is_generator);
    EXPECT_EQ(a->is_async, b->is_async);
    *n_generators += b->is_generator;
    *n_async += b->is_async;
    tav_bc_prelude_t p;
    tav_bc_decode_prelude(a->fun_data, &p);
    // The length covers the whole blob, so the part before the first instruction is taken off.
    size_t code_len = len - (size_t)(p.bytecode - a->fun_data);
    tav_bc_insn_t insn;
    // Steps by the length of each decoded instruction and stops at the end of the code or at the
    // first one that does not decode.
    for (size_t pos = 0; pos < code_len && tav_bc_decode_insn(p.bytecode, pos, code_len, &insn); pos += insn.length) {
        // Children are found through the instructions that name them. One named twice would be
        // visited, and counted, twice.
        if (insn.info->operand == TAV_BC_OPERAND_CHILD || insn.info->operand == TAV_BC_OPERAND_CHILD_BYTE) {
            // An ASSERT that fails inside the recursion ends only that call; the caller's loop
            // goes on.
            expect_same_tree(a->children[insn.arg], b->children[insn.arg], n_generators, n_async);
        }
    }
}

TEST_F(Tvx, RawCodeTreeAndFlagsSurvive) {
    tav_compiled_module_t cm = compile(kProgram);
    tav_compiled_module_t back;
    ASSERT_EQ(load(save(cm), &back), TAV_OBJ_NULL);
    int n_generators = 0;
    int n_async = 0;
    expect_same_tree(cm.rc, back.rc, &n_generators, &n_async);
    // gen and coro (a coroutine is a generator too), and the comprehensions are not.
    EXPECT_EQ(n_generators, 2);
    // Only coro is async. The exact totals also show that the walk went into the children, as the
    // module code itself is neither.
    EXPECT_EQ(n_async, 1);
}

TEST_F(Tvx, EveryTruncationIsRefused) {
    tav_compiled_module_t cm = compile(kProgram);
    std::string bytes = save(cm);
    ASSERT_FALSE(bytes.empty());
    // Stops one byte short of the whole file, which would load. Length 0 is the empty file.
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        tav_compiled_module_t back;
        tav_obj_t exc = load(bytes.substr(0, n), &back);
        // ASSERT and not EXPECT, so the first wrong length ends the test instead of repeating the
        // failure for every longer one.
        ASSERT_NE(exc, TAV_OBJ_NULL);
        ASSERT_EQ(exception_type(exc), "ValueError");
        ASSERT_EQ(exception_message(exc), kIncompatible);
    }
}

TEST_F(Tvx, FloatAndComplexConstantsComeBackIdentical) {
    std::mt19937 rng(1234);
    // Both zeros, the smallest subnormal and normal values, the largest magnitude, and 16777217,
    // which a float cannot hold and rounds to 16777216.
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.1f, 1e-45f, -3.4028235e38f, 1.17549435e-38f, 16777217.0f,
                                 INFINITY, -INFINITY, NAN};
    for (int i = 0; i < 400; ++i) {
        // Random bit patterns rather than random numbers, so every exponent can occur, NaN and
        // subnormals included.
        values.push_back(std::bit_cast<float>((uint32_t)rng()));
    }
    std::vector<tav_obj_t> constants;
    for (size_t i = 0; i < values.size(); ++i) {
        constants.push_back(tav_obj_new_float(values[i]));
        // The imaginary part is taken from the other end of the list, so a mix-up of the two parts
        // would show in nearly all pairs.
        constants.push_back(tav_obj_new_complex(values[i], values[values.size() - 1 - i]));
    }
    tav_compiled_module_t cm = module_of_constants(constants);
    tav_compiled_module_t back;
    ASSERT_EQ(load(save(cm), &back), TAV_OBJ_NULL);
    // A float object keeps 30 bits of its value; the parts of a complex keep
    // all 32, but the decimal parser only ever produces them to 30 bits, so
    // texts of the parts can promise no more.
    auto same = [](float a, float b) {
        // Clearing the two low bits leaves the 30 that count. Comparing bits and not values also
        // tells -0.0 from 0.0, which == would treat as equal. Any NaN matches any other.
        return (std::isnan(a) && std::isnan(b)) ||
               (std::bit_cast<uint32_t>(a) & ~3u) == (std::bit_cast<uint32_t>(b) & ~3u);
    };
    for (size_t i = 0; i < constants.size(); ++i) {
        SCOPED_TRACE(i);
        tav_obj_t a = constants[i];
        // The same index on both sides, so the saver and loader must also keep the order of the
        // table.
        tav_obj_t b = back.context->constants.obj_table[i];
        if (tav_obj_is_float(a)) {
            // Identical objects (the same word, NaN aside).
            ASSERT_TRUE(tav_obj_is_float(b));
            float fa = tav_obj_float_get(a);
            EXPECT_TRUE(a == b || (std::isnan(fa) && std::isnan(tav_obj_float_get(b))));
        } else {
            ASSERT_TRUE(tav_obj_is_type(b, &tav_type_complex));
            tav_float_t ra, ia, rb, ib;
            tav_obj_get_complex(a, &ra, &ia);
            tav_obj_get_complex(b, &rb, &ib);
            EXPECT_TRUE(same(ra, rb) && same(ia, ib));
        }
    }
}

TEST_F(Tvx, SaverRefusesWhatTheFormatCannotHold) {
    // Built by hand because the object entries have no kind for a list; the saver must raise and
    // name the type.
    tav_compiled_module_t cm = module_of_constants({tav_obj_new_list(0, nullptr)});
    std::string out;
    tav_obj_t exc = catch_exception([&] {
        tav_print_t sink = {&out, append_to_string};
        tav_raw_code_save(&cm, &sink);
    });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "ValueError");
    EXPECT_EQ(exception_message(exc), "can't save a constant of type 'list' in a .tvx file");
}

TEST_F(Tvx, RunningOutOfMemoryIsMemoryError) {
    // The bytes are in a std::string outside the interpreter's heap, so they survive the restarts
    // in the loop.
    std::string bytes = save(compile(kProgram));
    ASSERT_FALSE(bytes.empty());
    int loaded = 0;
    int out_of_memory = 0;
    // The heap filled up, then a little more room given back each time.
    for (size_t room = 0; room <= 40 * 1024; room += 512) {
        SCOPED_TRACE(room);
        // A fresh heap for each amount of room, so that one round's leftovers cannot change the
        // next. The first stop ends the interpreter from SetUp, and TearDown stops the last one.
        velmora_test::stop_interpreter();
        velmora_test::start_interpreter(128 * 1024, 8 * 1024);
        CountingReader counting = {};
        tav_reader_new_mem(&counting.inner, (const byte *)bytes.data(), bytes.size(), 0);
        // Reader and context are made before the heap is filled, so only the load itself can run
        // out of memory.
        tav_compiled_module_t cm = {new_context(), nullptr};
        void **chain = nullptr;
        // Takes 64-byte blocks until none is left. The first word of each holds the address of the
        // block before it, so the list needs no memory of its own.
        while (void **p = (void **)m_malloc_maybe(64)) {
            *p = chain;
            chain = p;
        }
        // A room of 512 gives back 8 blocks of 64 bytes, and a room of 0 gives back none.
        for (size_t freed = 0; freed < room && chain != nullptr; freed += 64) {
            // Read before the free, because the link is stored in the block being freed.
            void **next = (void **)*chain;
            m_free(chain);
            chain = next;
        }
        tav_obj_t exc = catch_exception([&] {
            tav_reader_t reader = {&counting, counting_readbyte, counting_close};
            tav_raw_code_load(&reader, &cm);
        });
        // The reader must be closed once even when the load stops halfway for lack of memory.
        EXPECT_EQ(counting.closes, 1);
        if (exc != TAV_OBJ_NULL) {
            EXPECT_EQ(exception_type(exc), "MemoryError");
            out_of_memory += 1;
        } else {
            loaded += 1;
        }
        chain = nullptr;
    }
    // Both outcomes have to occur; otherwise the range of room never crossed the point where the
    // load begins to fit.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(out_of_memory, 0);
}

TEST_F(Tvx, OptimisationLevelThreeSavesNoLineTable) {
    // Set only around the compile, since the line table is left out there; saving and loading run
    // at level 0 again.
    TAV_STATE_VM(tav_optimise_value) = 3;
    tav_compiled_module_t cm = compile("x = 1\ny = 2\nr = x + y\n");
    TAV_STATE_VM(tav_optimise_value) = 0;
    tav_compiled_module_t back;
    ASSERT_EQ(load(save(cm), &back), TAV_OBJ_NULL);
    tav_bc_prelude_t p;
    tav_bc_decode_prelude(back.rc->fun_data, &p);
    // Start and end of the line table are equal, so it is empty after the round trip.
    EXPECT_EQ(p.line_info, p.line_info_top);
    // The code still works without line numbers: 1 + 2 gives 3.
    EXPECT_EQ(run_loaded(back), "3");
}

}  // namespace
