// sys.stdin, sys.stdout and sys.stderr over the simulated console: what each
// descriptor allows, CR read as LF, blocking reads of exact sizes, and the
// newline translation of writes.
#include <gtest/gtest.h>

#include <string>

#include "interp_fixture.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/sys_stdio.h"
#include "supervisor/shared/serial.h"
#include "zephyr-host/host.h"

using velmora_test::run_python;

namespace {

class StdioTest : public velmora_test::InterpTest {
  protected:
    // The host queue is reset before the serial side is drained. In the other order, a byte still
    // queued could arrive after the loop had finished and be read by the test.
    void SetUp() override {
        InterpTest::SetUp();
        tav_hal_set_interrupt_char(-1);
        zhost::console_input_reset();
        while (serial_bytes_available() != 0) {
            serial_read();
        }
        // The sink captures a pointer to this fixture, so TearDown must clear it before the object
        // goes away; later output would otherwise be appended to a destroyed string.
        zhost::set_console_sink([this](const char *s, size_t n) { out.append(s, n); });
    }
    void TearDown() override {
        zhost::set_console_sink(nullptr);
        zhost::console_input_reset();
        InterpTest::TearDown();
    }
    // Waits until the pushed bytes are delivered, so the script that runs next finds its input
    // there and the drain loop after each case does not stop too early.
    static void type(const std::string &s) {
        zhost::console_input_push(s.data(), s.size());
        zhost::console_input_wait_delivered();
    }
    std::string out;
};

TEST_F(StdioTest, Reads) {
    struct Case {
        const char *name;
        const char *typed;
        const char *src;
        const char *result;  // repr of r
    };
    const Case cases[] = {
        {"one byte after Enter", "\r", "import sys\nr = sys.stdin.read(1)", "'\\n'"},
        {"exact count, CR as LF", "ab\rcd", "import sys\nr = sys.stdin.read(4)", "'ab\\nc'"},
        {"two characters of UTF-8", "\xc3\xa9z", "import sys\nr = sys.stdin.read(2)", "'\xc3\xa9z'"},
        {"readline ends at Enter", "hi\rnext", "import sys\nr = sys.stdin.readline()", "'hi\\n'"},
        {"readline with a size", "abcdef", "import sys\nr = sys.stdin.readline(3)", "'abc'"},
        {"readinto", "xyz", "import sys\nb = bytearray(2)\nr = (sys.stdin.readinto(b), b)", "(2, bytearray(b'xy'))"},
        {"read is denied on stdout", "", "import sys\ntry:\n    sys.stdout.read(1)\nexcept OSError as e:\n    r = e.errno",
         "1"},
        {"write is denied on stdin", "",
         "import sys\ntry:\n    sys.stdin.write('x')\nexcept OSError as e:\n    r = e.errno", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        type(c.typed);
        EXPECT_EQ(run_python(c.src), c.result);
        // Several cases leave input behind: read(4) takes four of the five bytes typed, and
        // readline stops before "next". Without this drain the following case would start with
        // those bytes.
        while (serial_bytes_available() != 0) {
            serial_read();
        }
    }
}

TEST_F(StdioTest, WritesAndObjects) {
    EXPECT_EQ(run_python("import sys\n"
                         "r = [sys.stdout.write('a\\nb'), sys.stderr.write(b'c\\r\\n'), sys.stdout.write('xyz', 2)]"),
              "[3, 3, 2]");
    // The counts returned above are of the caller's text, not of what was sent: 'a\nb' counts 3
    // but goes out as four bytes. The CR LF already in the second write gains no further CR, and
    // the size 2 cuts 'xyz' to 'xy'.
    EXPECT_EQ(out, "a\r\nbc\r\nxy");
    EXPECT_EQ(run_python("import sys\nr = [str(s) for s in (sys.stdin, sys.stdout, sys.stderr)]"),
              "['<io.TextIOWrapper 0>', '<io.TextIOWrapper 1>', '<io.TextIOWrapper 2>']");
    // close() leaves the console usable; the with statement returns the stream itself.
    out.clear();
    EXPECT_EQ(run_python("import sys\nsys.stdout.close()\nwith sys.stdout as f:\n    f.write('ok')\n"
                         "r = f is sys.stdout"),
              "True");
    EXPECT_EQ(out, "ok");
    out.clear();
    tav_print_str(&tav_sys_stdout_print, "sink\n");
    EXPECT_EQ(out, "sink\r\n");
}

}  // namespace
