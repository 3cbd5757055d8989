// The execution core: how each outcome of a run maps to a result code, what is
// printed for it, what the result record keeps, and that a reader source is
// closed exactly once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "extmod/vfs.h"
#include "host_fs.h"
#include "interp_fixture.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "test_vfs_support.h"
#include "zephyr-host/host.h"

namespace {

// Runs small programs through parse_compile_execute and pyexec_file and compares the returned
// code, the captured console text and the fields of the result record. One fixture passes source
// from memory; the other writes program files into a temporary directory and mounts it. Both
// redirect the console into a string that keeps growing from run to run, so a test that compares
// the output of several runs clears it in between. Namespaces also persist between the runs of one
// test, while a new test starts from a new fixture.
class PyexecTest : public velmora_test::InterpTest {
  protected:
    void SetUp() override {
        InterpTest::SetUp();
        zhost::set_console_sink([this](const char *s, size_t n) { out.append(s, n); });
    }
    void TearDown() override {
        // The sink lambda captures this, so it is removed before the fixture is destroyed; console
        // output during the base TearDown no longer reaches out.
        zhost::set_console_sink(nullptr);
        InterpTest::TearDown();
    }

    // Runs src from a line buffer as file input (or single input) with opts.
    int run(const std::string &src, pyexec_result_t *result = nullptr, uint32_t opts = 0,
            tav_parse_input_kind_t kind = TAV_PARSE_FILE_INPUT) {
        vstr_t line;
        // One byte more than the text, so the append below fits and an empty src still asks for a
        // nonzero size.
        vstr_init(&line, src.size() + 1);
        vstr_add_strn(&line, src.data(), src.size());
        // The source option tells the callee that the pointer is a vstr. Exceptions of the program
        // come back as a code instead of unwinding through here, so the vstr_clear below is
        // reached.
        int code = parse_compile_execute(&line, kind, opts | EXEC_OPT_SOURCE_IS_LINE, result);
        vstr_clear(&line);
        return code;
    }

    std::string out;
};

struct Case {
    const char *name;
    const char *src;
    int code;
    const char *output;  // the whole console output, or with contains a part of it
    // Rows that leave this out are compared exactly, so an empty output there means that nothing
    // may be printed.
    bool contains = false;
};

TEST_F(PyexecTest, ResultCodesAndWhatIsPrinted) {
    // An exit with an integer gives 0x100 combined with the low 32 bits of the value: 3 becomes
    // 0x103, 2048 (0x800) becomes 0x900, and 2**32 + 7 is cut to 7 and becomes 0x107. Any other
    // value except None is printed and counts as 1, hence 0x101.
    const Case cases[] = {
        {"success", "x = 1", 0, ""},
        {"output kept", "print('a')\nprint('b')", 0, "a\r\nb\r\n"},
        {"exit no value", "raise SystemExit", 0x100, ""},
        {"exit None", "import sys\nsys.exit(None)", 0x100, ""},
        {"exit int", "import sys\nsys.exit(3)", 0x103, ""},
        {"exit 2048 is also a reload", "import sys\nsys.exit(2048)", 0x900, ""},
        {"exit negative", "raise SystemExit(-1)", -1, ""},  // 0x100 | -1 is all ones
        {"exit big int truncated", "raise SystemExit(2**32 + 7)", 0x107, ""},
        {"exit True", "raise SystemExit(True)", 0x101, ""},
        {"exit text", "raise SystemExit('bye')", 0x101, "bye\r\n"},
        {"exit list", "raise SystemExit([1, 'a'])", 0x101, "[1, 'a']\r\n"},
        {"exit subclass", "class E(SystemExit):\n    pass\nraise E(5)", 0x105, ""},
        {"keyboard interrupt", "raise KeyboardInterrupt", 130,
         "Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\nKeyboardInterrupt",
         true},
        {"keyboard interrupt subclass", "class K(KeyboardInterrupt):\n    pass\nraise K", 130,
         "Traceback (most recent call last):\r\n  File \"<stdin>\", line 3, in <module>\r\nK", true},
        {"exception", "1/0", 1,
         "Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\n"
         "ZeroDivisionError: division by zero\r\n"},
        {"syntax error", "x = (", 1, "SyntaxError", true},
        {"__file__ of a line", "print(__file__)", 0, "<stdin>\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        EXPECT_EQ(run(c.src), c.code);
        if (c.contains) {
            EXPECT_NE(out.find(c.output), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, c.output);
        }
    }
}

// Program files run through the virtual filesystem, here a host directory mounted at "/".
class PyexecFileTest : public velmora_test::VfsTest {
  protected:
    void SetUp() override {
        VfsTest::SetUp();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velmora-pyexec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::string r = root;
        ASSERT_EQ(velmora_test::error_of([&] {
                      common_hal_storage_mount(host_fs_new(r.c_str()), "/", false);
                      // Makes relative names such as "prog.py" resolve inside the mounted
                      // directory.
                      common_hal_os_chdir("/");
                  }),
                  "");
        zhost::set_console_sink([this](const char *s, size_t n) { out.append(s, n); });
    }
    void TearDown() override {
        zhost::set_console_sink(nullptr);
        // The interpreter and its mount go first, the host directory behind them afterwards.
        VfsTest::TearDown();
        std::filesystem::remove_all(root);
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a run can open it.
    void write(const std::string &name, const std::string &text) { std::ofstream(root + "/" + name) << text; }

    std::string root, out;
};

TEST_F(PyexecFileTest, ProgramFile) {
    write("prog.py", "print(__file__)\ndef f():\n    raise ValueError('bad')\n\nf()\n");
    pyexec_result_t result;
    EXPECT_EQ(pyexec_file("prog.py", &result), 1);
    EXPECT_EQ(out, "prog.py\r\nTraceback (most recent call last):\r\n  File \"prog.py\", line 5, in <module>\r\n"
                   "  File \"prog.py\", line 3, in f\r\nValueError: bad\r\n");
    EXPECT_EQ(result.exception_line, 3);
    EXPECT_STREQ(result.exception_filename, "prog.py");

    // The name kept in the result is cut at 32 bytes.
    std::string long_name = std::string(40, 'n') + ".py";
    write(long_name, "x = 1\n1/0\n");
    EXPECT_EQ(pyexec_file(long_name.c_str(), &result), 1);
    EXPECT_EQ(result.exception_line, 2);
    EXPECT_STREQ(result.exception_filename, std::string(32, 'n').c_str());

    write("ok.py", "import sys\nsys.exit(7)\n");
    EXPECT_EQ(pyexec_file("ok.py", &result), 0x107);
    EXPECT_EQ(result.return_code, 0x107);
}

TEST_F(PyexecTest, MissingFileIsAnOSError) {
    pyexec_result_t result;
    EXPECT_EQ(pyexec_file("/no/such/program.py", &result), 1);
    EXPECT_NE(out.find("OSError"), std::string::npos) << out;
    EXPECT_EQ(result.return_code, 1);
    // The failure comes before any line of the program has run, so there is no line to record and
    // the field holds -1.
    EXPECT_EQ(result.exception_line, -1);
}

TEST_F(PyexecTest, InteractiveInputPrintsExpressionValues) {
    // Single input alone does not print the value; the REPL option does. The second run differs
    // only in that option and stays silent.
    EXPECT_EQ(run("1 + 1", nullptr, EXEC_OPT_IS_REPL, TAV_PARSE_SINGLE_INPUT), 0);
    EXPECT_EQ(out, "2\r\n");
    out.clear();
    EXPECT_EQ(run("1 + 1", nullptr, 0, TAV_PARSE_SINGLE_INPUT), 0);
    EXPECT_EQ(out, "");
}

TEST_F(PyexecTest, ResultRecordKeepsInnermostEntry) {
    struct RecordCase {
        const char *name;
        const char *src;
        int line;
        const char *file;
    };
    const RecordCase cases[] = {
        {"module level", "x = 1\n1/0", 2, "<stdin>"},
        {"innermost function", "def f():\n    raise ValueError\n\ndef g():\n    f()\ng()", 2, "<stdin>"},
        // A 40-byte source name keeps its first 32 bytes.
        {"long file name", "exec(compile('1/0', 'abcdefghij' * 4, 'exec'))", 1, "abcdefghijabcdefghijabcdefghijab"},
        {"syntax error", "\n\nx = )", 3, "<stdin>"},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        pyexec_result_t result;
        // A nonzero fill makes a field that the run leaves unwritten show up as a wrong value
        // instead of passing as a zero.
        memset(&result, 0x55, sizeof(result));
        EXPECT_EQ(run(c.src, &result), 1);
        EXPECT_EQ(result.return_code, 1);
        EXPECT_NE(result.exception, TAV_OBJ_NULL);
        EXPECT_EQ(result.exception_line, c.line);
        EXPECT_STREQ(result.exception_filename, c.file);
    }
}

TEST_F(PyexecTest, ResultRecordWithoutTraceback) {
    // The preallocated reload request has no traceback and prints nothing.
    pyexec_result_t result;
    memset(&result, 0x55, sizeof(result));
    // Scheduled before the run and raised inside it. The result is plain 0x800, without the 0x100
    // that sys.exit(2048) adds.
    tav_sched_exception(TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_reload_exception)));
    EXPECT_EQ(run("x = 1", &result), 0x800);
    EXPECT_EQ(out, "");
    EXPECT_EQ(result.return_code, 0x800);
    EXPECT_EQ(result.exception, TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_reload_exception)));
    EXPECT_EQ(result.exception_line, -1);
    EXPECT_STREQ(result.exception_filename, "");

    pyexec_result_t ok;
    // A value that no outcome here produces, so the 0 below proves that success writes the field
    // too.
    ok.return_code = 77;
    EXPECT_EQ(run("x = 2", &ok), 0);
    EXPECT_EQ(ok.return_code, 0);
}

TEST_F(PyexecTest, PendingInterruptAtTheEndIsKeyboardInterrupt) {
    // Ctrl-C that lands after the last bytecode is still reported for this run,
    // and the interrupt character is disarmed afterwards.
    tav_sched_keyboard_interrupt();
    EXPECT_EQ(run("pass"), 130);
    EXPECT_NE(out.find("KeyboardInterrupt"), std::string::npos) << out;
    EXPECT_EQ(tav_interrupt_char, -1);
    EXPECT_FALSE(tav_hal_is_interrupted());
}

TEST_F(PyexecTest, UnprintableExceptionsStillEndTheRun) {
    struct BadCase {
        const char *name;
        const char *src;
        int code;
        const char *tail;  // how the output ends
    };
    const BadCase cases[] = {
        // Exceptions print their arguments, so user code runs while printing.
        {"argument's __str__ raises",
         "class V:\n    def __str__(self):\n        raise RuntimeError\nraise ValueError(V())", 1,
         "ValueError: <exception str() failed>\r\n"},
        {"argument's __repr__ recurses",
         "class V:\n    def __repr__(self):\n        return repr(self)\nraise ValueError(V(), 2)", 1,
         "<exception str() failed>\r\n"},
        {"argument's __str__ runs out of memory",
         "class V:\n    def __str__(self):\n        return 'x' * 100000000\nraise ValueError(V())", 1,
         "ValueError: <exception str() failed>\r\n"},
        {"exit value whose __str__ raises",
         "class V:\n    def __str__(self):\n        raise ValueError\nraise SystemExit(V())", 0x101,
         "<exception str() failed>\r\n"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        EXPECT_EQ(run(c.src), c.code);
        std::string tail = c.tail;
        // Without this check a shorter output would make the unsigned subtraction below wrap, and
        // substr would throw.
        ASSERT_GE(out.size(), tail.size()) << out;
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    }
    // The interpreter is still sound afterwards.
    out.clear();
    EXPECT_EQ(run("print(6 * 7)"), 0);
    EXPECT_EQ(out, "42\r\n");
}

TEST_F(PyexecTest, PrintEofMarksOutputAndErrorText) {
    EXPECT_EQ(run("print(1)", nullptr, EXEC_OPT_PRINT_EOF), 0);
    // One mark ends the normal output and one ends the error text. With no error they stand side
    // by side; in the failing run the traceback lies between them.
    EXPECT_EQ(out, "1\r\n\x04\x04");
    out.clear();
    EXPECT_EQ(run("print(1)\nraise ValueError('v')", nullptr, EXEC_OPT_PRINT_EOF), 1);
    EXPECT_EQ(out, "1\r\n\x04Traceback (most recent call last):\r\n  File \"<stdin>\", line 2, in <module>\r\n"
                   "ValueError: v\r\n\x04");
}

TEST_F(PyexecTest, RunsInMainNamespaceAndKeepsIt) {
    EXPECT_EQ(run("a = 5"), 0);
    EXPECT_EQ(run("def f():\n    return a * 2"), 0);
    EXPECT_EQ(run("print(f(), __name__)"), 0);
    EXPECT_EQ(out, "10 __main__\r\n");
    // An exception leaves the namespaces as they were.
    EXPECT_EQ(run("exec('raise ValueError', {})"), 1);
    EXPECT_EQ(TAV_STATE_THREAD(dict_globals), &TAV_STATE_VM(dict_main));
}

// A reader over a text that counts how often it is closed.
struct CountingReader {
    const char *text;
    size_t pos;
    int closes;
};

tav_uint_t counting_readbyte(void *data) {
    CountingReader *r = (CountingReader *)data;
    // At the terminating zero pos stays put, so further reads keep returning the end marker. The
    // cast to byte keeps a char above 0x7f from being sign-extended into a huge value that could
    // pass for that marker.
    return r->text[r->pos] == 0 ? TAV_READER_EOF : (tav_uint_t)(byte)r->text[r->pos++];
}

void counting_close(void *data) { ((CountingReader *)data)->closes++; }

TEST_F(PyexecTest, ReaderSourceIsClosedOnce) {
    struct ReaderCase {
        const char *name;
        const char *text;
        int code;
    };
    // The syntax error sits on the first of two lines, so parsing can fail with text still unread,
    // and the source must be closed on that path as well.
    const ReaderCase cases[] = {
        {"success", "print('r')", 0},
        {"syntax error", "x = = 1\nprint(2)", 1},
        {"runtime error", "raise ValueError", 1},
        {"exit", "raise SystemExit(4)", 0x104},
    };
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        CountingReader state = {c.text, 0, 0};
        // The reader holds only a pointer to state, so the count can be read here after the run.
        // state must outlive the call.
        tav_reader_t reader = {&state, counting_readbyte, counting_close};
        EXPECT_EQ(parse_compile_execute(&reader, TAV_PARSE_FILE_INPUT, EXEC_OPT_SOURCE_IS_READER, nullptr), c.code);
        // Exactly one: 0 would mean a leaked source, 2 a second close of one already released.
        EXPECT_EQ(state.closes, 1);
    }
}

}  // namespace
