// Padding, the printf engine and integer formatting through print sinks.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/objint.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"
#include "supervisor/shared/messages_all.h"

namespace {

using velmora_test::InterpTest;

// A sink that collects into a host string and counts the writes.
struct Collector {
    // Text is gathered in host memory, so tests that print only plain strings can run without an
    // interpreter.
    std::string text;
    int writes = 0;
    // The sink holds the address of this very object. A copied Collector would go on writing into
    // the original, so each test creates its own and uses it in place. The lambda captures
    // nothing, which lets it convert to a plain function pointer.
    tav_print_t print{this, [](void *data, const char *s, size_t n) {
                          Collector *c = (Collector *)data;
                          // The length is passed on explicitly, so a piece of text needs no
                          // terminating zero.
                          c->text.append(s, n);
                          c->writes++;
                      }};
};

// Every call also checks that the returned count equals the bytes that reached the sink, so the
// tests below cover the return value without saying so. Arguments must match the conversions
// exactly, since they are read back as variadic arguments; this is why qstr values and pointers
// are cast at the calls.
std::string fmt(const char *format, ...) {
    Collector c;
    va_list ap;
    va_start(ap, format);
    int n = tav_vprintf(&c.print, format, ap);
    va_end(ap);
    EXPECT_EQ((size_t)n, c.text.size()) << format;
    return c.text;
}

// The separator character travels inside the flag word. Going through unsigned char first keeps a
// negative char from setting all the bits above it, which would disturb the other flags.
unsigned int sep_flag(char sep) { return (unsigned int)(unsigned char)sep << FMT_SEP_SHIFT; }

// With no alignment flag the text goes to the right. When centring leaves an odd amount, the extra
// fill goes to the right: for width 3 there is one space, 1 / 2 = 0 of it on the left. The
// returned count includes the fill.
TEST(PrintStrn, Padding) {
    struct Case {
        const char *text;
        unsigned int flags;
        char fill;
        int width;
        const char *result;
    };
    const Case cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", FMT_LEFT, ' ', 5, "ab   "},
        {"ab", FMT_CENTER, ' ', 7, "  ab   "},  // 2 left, 3 right
        {"ab", FMT_CENTER, ' ', 6, "  ab  "},
        {"ab", FMT_CENTER, ' ', 3, "ab "},
        {"ab", 0, ' ', 2, "ab"},
        {"ab", 0, ' ', 1, "ab"},  // never cut
        {"ab", 0, ' ', 0, "ab"},
        {"ab", 0, ' ', -4, "ab"},
        {"ab", 0, 0, 4, "  ab"},  // no fill means spaces
        {"ab", 0, '*', 4, "**ab"},
        {"ab", FMT_LEFT, '0', 4, "ab00"},
        {"42", 0, '0', 5, "00042"},
        {"", 0, '-', 3, "---"},
        {"\xc3\xa9", 0, ' ', 3, " \xc3\xa9"},  // widths count bytes
        {"x", 0, ' ', 40, "                                       x"},  // more than one chunk
    };
    for (const Case &c : cases) {
        Collector col;
        int n = tav_print_strn(&col.print, c.text, strlen(c.text), c.flags, c.fill, c.width);
        EXPECT_EQ(col.text, c.result) << c.text << " w=" << c.width;
        EXPECT_EQ((size_t)n, col.text.size());
    }
}

// The text arrives already grouped, and the zeros added in front have to continue the grouping.
// Filling "1,234" to width 8 would give ",001,234", so one more zero is added and the result is 9
// characters long, one over the width. With "_" a group and its separator take five characters, so
// the same happens at width 10.
TEST(PrintStrn, ZeroPaddingCarriesSeparators) {
    struct Case {
        const char *text;
        char sep;
        int width;
        const char *result;
    };
    const Case cases[] = {
        {"1,234", ',', 8, "0,001,234"},  // width a multiple of 4: one more zero, no leading comma
        {"1,234", ',', 9, "0,001,234"},
        {"1,234", ',', 10, "00,001,234"},
        {"1,234", ',', 12, "0,000,001,234"},
        {"1,234", ',', 5, "1,234"},
        {"7", ',', 4, "0,007"},
        {"123_4567", '_', 10, "0_0123_4567"},  // "_" groups four digits
        {"123_4567", '_', 11, "0_0123_4567"},
        {"123_4567", '_', 12, "00_0123_4567"},
    };
    for (const Case &c : cases) {
        Collector col;
        int n = tav_print_strn(&col.print, c.text, strlen(c.text), sep_flag(c.sep), '0', c.width);
        EXPECT_EQ(col.text, c.result) << c.text << " w=" << c.width;
        EXPECT_EQ((size_t)n, col.text.size());
    }
}

TEST(PrintStrn, PrintStrWritesNothingForEmptyText) {
    Collector col;
    EXPECT_EQ(tav_print_str(&col.print, ""), 0);
    // For empty text the sink must not be called at all, not even with length 0.
    EXPECT_EQ(col.writes, 0);
    EXPECT_EQ(tav_print_str(&col.print, "abc"), 3);
    EXPECT_EQ(col.text, "abc");
}

// Sign and zeros share the width, so %+05d of 42 gives the sign and four digits. INT_MIN is
// included because its magnitude does not fit in an int, and 0xffffffff because it must be read as
// unsigned. For %c only the low byte counts: 0x14b becomes 0x4b, which is K.
TEST_F(InterpTest, PrintfIntegers) {
    EXPECT_EQ(fmt("%05d", -42), "-0042");
    EXPECT_EQ(fmt("%5d", -42), "  -42");
    EXPECT_EQ(fmt("%-5d|", -42), "-42  |");
    EXPECT_EQ(fmt("%d", 0), "0");
    EXPECT_EQ(fmt("%+d %+d", 5, -5), "+5 -5");
    EXPECT_EQ(fmt("% d", 5), " 5");
    EXPECT_EQ(fmt("%+05d", 42), "+0042");
    EXPECT_EQ(fmt("%d", INT_MIN), "-2147483648");
    EXPECT_EQ(fmt("%d", INT_MAX), "2147483647");
    EXPECT_EQ(fmt("%ld", 123L), "123");
    EXPECT_EQ(fmt("%u", 4294967295u), "4294967295");
    EXPECT_EQ(fmt("%x", 255), "ff");
    EXPECT_EQ(fmt("%X", 255), "FF");
    EXPECT_EQ(fmt("%08x", 0xbeefu), "0000beef");
    EXPECT_EQ(fmt("%x", 0u), "0");
    EXPECT_EQ(fmt("%x", 0xffffffffu), "ffffffff");
    EXPECT_EQ(fmt("%c%c", 'o', 0x14b), "oK");  // the low byte
    EXPECT_EQ(fmt("%3c", 'z'), "  z");
}

// Precision cuts text, including the "(null)" that stands for a null pointer, and %.*s takes it
// from an int argument ahead of the string. For pointers the 0x counts towards the width, so %010p
// has room for eight digits. %P raises only the digits and leaves the x small. A lone percent sign
// at the end prints nothing.
TEST_F(InterpTest, PrintfTextsAndOthers) {
    EXPECT_EQ(fmt("%b %b %b", 0, 1, 7), "false true true");
    EXPECT_EQ(fmt("[%6b]", 0), "[ false]");
    EXPECT_EQ(fmt("%s-%s", "ab", ""), "ab-");
    EXPECT_EQ(fmt("%.2s", "abc"), "ab");
    EXPECT_EQ(fmt("%.5s", "abc"), "abc");
    EXPECT_EQ(fmt("%.0s|", "abc"), "|");
    EXPECT_EQ(fmt("%.*s", 1, "abc"), "a");
    EXPECT_EQ(fmt("%.*s|", -3, "abc"), "|");  // a negative precision is 0
    EXPECT_EQ(fmt("%-5s|%5s", "ab", "cd"), "ab   |   cd");
    EXPECT_EQ(fmt("%s", (const char *)nullptr), "(null)");
    EXPECT_EQ(fmt("%.3s", (const char *)nullptr), "(nu");
    EXPECT_EQ(fmt("%q", (qstr)TAV_QSTR___init__), "__init__");
    EXPECT_EQ(fmt("%.4q|%8q", (qstr)TAV_QSTR___init__, (qstr)TAV_QSTR___len__), "__in| __len__");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("%p", (void *)0x1234), "0x1234");
    EXPECT_EQ(fmt("%P", (void *)0xabc), "0xABC");
    EXPECT_EQ(fmt("%010p", (void *)0x1234), "0x00001234");
    EXPECT_EQ(fmt("%8p", (void *)0x1234), "  0x1234");
    EXPECT_EQ(fmt("no conversions"), "no conversions");
    EXPECT_EQ(fmt("dangling %"), "dangling ");
}

// %G keeps six significant digits and changes to an exponent for 1234567, while 0.0001234 is still
// printed plainly by %g. Zero padding goes between the sign and the digits, and the sign is part
// of the width, as in "-0003.14".
TEST_F(InterpTest, PrintfFloats) {
    EXPECT_EQ(fmt("%f", 1.5), "1.500000");
    EXPECT_EQ(fmt("%.3f", 2.5), "2.500");
    EXPECT_EQ(fmt("%e", 2.5), "2.500000e+00");
    EXPECT_EQ(fmt("%.2E", 2.5), "2.50E+00");
    EXPECT_EQ(fmt("%g", 0.0001234), "0.0001234");
    EXPECT_EQ(fmt("%G", 1234567.0), "1.23457E+06");
    EXPECT_EQ(fmt("%8.2f|%-8.2f|", 3.14159, 3.14159), "    3.14|3.14    |");
    EXPECT_EQ(fmt("%+.1f", 2.0), "+2.0");
    EXPECT_EQ(fmt("%08.2f", -3.14159), "-0003.14");
    // The argument is a double, printed as the single-precision value it rounds to.
    EXPECT_EQ(fmt("%.10g", 0.1), "0.1");
}

// Finds a message with exactly one "%q" and no other conversion.
const tav_message_text_t *message_with_one_qstr() {
    for (size_t i = 0; i < tav_message_all_count; i++) {
        const char *t = tav_message_all[i].text;
        const char *q = strstr(t, "%q");
        // The first percent sign must be the one of %q and no other may follow, so a message
        // containing %% is passed over too.
        if (q != nullptr && strchr(t, '%') == q && strchr(q + 1, '%') == nullptr) {
            return &tav_message_all[i];
        }
    }
    return nullptr;
}

TEST_F(InterpTest, PrintfCompressedMessages) {
    ASSERT_GT(tav_message_all_count, 0u);
    const tav_message_text_t &m = tav_message_all[0];
    std::string text = m.text;
    // %S expands the message and prints it as it stands; conversions inside it are not carried
    // out, so the raw table text is expected.
    EXPECT_EQ(fmt("<%S>", m.msg), "<" + text + ">");
    EXPECT_EQ(fmt("%.3S", m.msg), text.substr(0, 3));

    const tav_message_text_t *mq = message_with_one_qstr();
    // Which messages exist depends on the build, so finding none is a reason to skip and not a
    // failure.
    if (mq == nullptr) {
        GTEST_SKIP() << "no message of the build has exactly one %q";
    }
    std::string expect = mq->text;
    expect.replace(expect.find("%q"), 2, "__init__");
    Collector col;
    // Here the message itself is the format, so its %q is replaced by the argument.
    int n = tav_cprintf(&col.print, mq->msg, (qstr)TAV_QSTR___init__);
    EXPECT_EQ(col.text, expect);
    EXPECT_EQ((size_t)n, expect.size());
}

// The prefix and sign count towards the width but not towards the precision: -42 with precision 5
// gives "-00042". With zero fill the larger of the two is used as the width, sign included, so -42
// with precision 6 gives the same text. For 255 at width 8 the prefix takes two places, leaving
// "0000ff". Separators follow the base, with groups of three in decimal and four in hexadecimal
// and binary, whichever character is used.
TEST_F(InterpTest, PrintIntPrefixesPrecisionAndWidth) {
    struct Case {
        tav_int_t value;
        unsigned int base;
        char base_char;
        unsigned int flags;
        char fill;
        int width;
        int prec;
        const char *result;
    };
    const Case cases[] = {
        {255, 16, 'a', FMT_PREFIX, ' ', 0, 0, "0xff"},
        {255, 16, 'A', FMT_PREFIX, ' ', 0, 0, "0XFF"},
        {-255, 16, 'a', FMT_PREFIX, ' ', 0, 0, "-0xff"},
        {5, 2, 'a', FMT_PREFIX, ' ', 0, 0, "0b101"},
        {5, 2, 'A', FMT_PREFIX, ' ', 0, 0, "0B101"},
        {8, 8, 'a', FMT_PREFIX, ' ', 0, 0, "010"},
        {8, 8, 'a', FMT_PREFIX | FMT_OCTAL_LETTER, ' ', 0, 0, "0o10"},
        {0, 16, 'a', FMT_PREFIX, ' ', 0, 0, "0x0"},
        {42, 10, 'a', FMT_PLUS, ' ', 0, 0, "+42"},
        {42, 10, 'a', FMT_SPACE, ' ', 0, 0, " 42"},
        {-42, 10, 'a', FMT_PLUS, ' ', 0, 0, "-42"},
        {255, 16, 'a', FMT_PREFIX | FMT_PLUS, ' ', 0, 0, "+0xff"},
        // width alone
        {42, 10, 'a', 0, ' ', 5, 0, "   42"},
        {42, 10, 'a', FMT_LEFT, ' ', 5, 0, "42   "},
        {42, 10, 'a', FMT_CENTER, ' ', 6, 0, "  42  "},
        {-255, 16, 'a', FMT_PREFIX, ' ', 8, 0, "   -0xff"},
        // zero padding after the sign and prefix
        {-42, 10, 'a', FMT_ZERO_AFTER_SIGN, '0', 6, 0, "-00042"},
        {255, 16, 'a', FMT_PREFIX | FMT_ZERO_AFTER_SIGN, '0', 8, 0, "0x0000ff"},
        {255, 16, 'a', FMT_PREFIX | FMT_PLUS | FMT_ZERO_AFTER_SIGN, '0', 8, 0, "+0x000ff"},
        {-255, 16, 'a', FMT_PREFIX | FMT_ZERO_AFTER_SIGN, '0', 8, 0, "-0x000ff"},
        // precision: the digits are zero-padded to it, the width is filled with spaces
        {42, 10, 'a', 0, ' ', 0, 5, "00042"},
        {-42, 10, 'a', 0, ' ', 0, 5, "-00042"},
        {42, 10, 'a', 0, ' ', 8, 5, "   00042"},
        {42, 10, 'a', FMT_LEFT, ' ', 8, 5, "00042   "},
        {-42, 10, 'a', FMT_PLUS, ' ', 8, 5, "  -00042"},
        {42, 10, 'a', FMT_PLUS, ' ', 8, 5, "  +00042"},
        {255, 16, 'a', FMT_PREFIX, ' ', 10, 4, "    0x00ff"},
        {12345, 10, 'a', 0, ' ', 0, 3, "12345"},  // precision below the digit count
        {7, 10, 'a', 0, ' ', 0, 1, "7"},
        // zero fill without alignment takes the larger of width and precision as the width
        {42, 10, 'a', FMT_ZERO_AFTER_SIGN, '0', 3, 6, "000042"},
        {-42, 10, 'a', FMT_ZERO_AFTER_SIGN, '0', 0, 6, "-00042"},
        // grouping
        {1234567, 10, 'a', sep_flag(','), ' ', 0, 0, "1,234,567"},
        {1234567, 10, 'a', sep_flag('_'), ' ', 0, 0, "1_234_567"},
        {0x1234567, 16, 'a', sep_flag('_'), ' ', 0, 0, "123_4567"},
        {-1234567, 10, 'a', sep_flag(','), ' ', 0, 0, "-1,234,567"},
        {123, 10, 'a', sep_flag(','), ' ', 0, 0, "123"},
        {1234, 10, 'a', sep_flag(',') | FMT_ZERO_AFTER_SIGN, '0', 8, 0, "0,001,234"},
        {1234, 10, 'a', sep_flag(',') | FMT_ZERO_AFTER_SIGN, '0', 9, 0, "0,001,234"},
        {-1234, 10, 'a', sep_flag(',') | FMT_ZERO_AFTER_SIGN, '0', 10, 0, "-0,001,234"},
        {1234, 10, 'a', sep_flag('_') | FMT_ZERO_AFTER_SIGN, '0', 8, 0, "0_001_234"},  // decimal groups of 3
        {0x1234567, 16, 'a', sep_flag('_') | FMT_ZERO_AFTER_SIGN, '0', 11, 0, "0_0123_4567"},
        {0x1234567, 16, 'a', sep_flag(',') | FMT_ZERO_AFTER_SIGN, '0', 11, 0, "0,0123,4567"},  // groups of 4
        {-1073741824, 2, 'a', FMT_PREFIX | sep_flag('_'), ' ', 0, 0,
         "-0b100_0000_0000_0000_0000_0000_0000_0000"},
        {1073741823, 8, 'a', FMT_PREFIX | FMT_OCTAL_LETTER, ' ', 0, 0, "0o7777777777"},
    };
    for (const Case &c : cases) {
        Collector col;
        // Each value is wrapped as a small integer, so the table has to stay within that range;
        // its extremes are -2**30 and 2**30 - 1. Larger numbers are covered by the next test.
        int n = tav_print_tav_int(&col.print, TAV_OBJ_NEW_SMALL_INT(c.value), c.base, c.base_char, c.flags, c.fill,
                                  c.width, c.prec);
        EXPECT_EQ(col.text, c.result) << c.value << " base " << c.base << " flags " << std::hex << c.flags;
        EXPECT_EQ((size_t)n, col.text.size());
    }
}

TEST_F(InterpTest, PrintIntOfBoolsAndLargeIntegers) {
    struct Case {
        tav_obj_t value;
        unsigned int base;
        unsigned int flags;
        const char *result;
    };
    // Some entries create integer objects as the array is built, which needs the interpreter that
    // the fixture has running. The value 2**40 is easy to check by eye: a 1 with forty zeros in
    // binary and ten in hexadecimal.
    const Case cases[] = {
        {tav_const_true, 10, 0, "1"},
        {tav_const_false, 16, FMT_PREFIX, "0x0"},
        {tav_obj_new_int_from_ll(1LL << 40), 10, 0, "1099511627776"},
        {tav_obj_new_int_from_ll(1LL << 40), 10, sep_flag(','), "1,099,511,627,776"},
        {tav_obj_new_int_from_ll(-(1LL << 40)), 16, FMT_PREFIX, "-0x10000000000"},
        {tav_obj_new_int_from_ll(1LL << 40), 10, FMT_PLUS, "+1099511627776"},
        {tav_obj_new_int_from_ll(1LL << 40), 2, 0, "10000000000000000000000000000000000000000"},
    };
    for (const Case &c : cases) {
        Collector col;
        tav_print_tav_int(&col.print, c.value, c.base, 'a', c.flags, ' ', 0, 0);
        EXPECT_EQ(col.text, c.result);
    }

    Collector col;
    // The number has 13 digits and the sign takes one of the 16 places, so two zeros are inserted
    // after the minus.
    tav_print_tav_int(&col.print, tav_obj_new_int_from_ll(-(1LL << 40)), 10, 'a', FMT_ZERO_AFTER_SIGN, '0', 16, 0);
    EXPECT_EQ(col.text, "-001099511627776");
}

// The formatter takes a heap buffer when the caller's is too small for the worst case.
TEST_F(InterpTest, IntFormattedReplacesSmallBuffer) {
    char small[4];
    char *buf = small;
    size_t size = sizeof(small);
    size_t len = 0;
    // Buffer and size are passed by address because the formatter may replace both. The text has
    // to be read through the returned pointer and len, not from the start of buf.
    char *s = tav_obj_int_formatted(&buf, &size, &len, TAV_OBJ_NEW_SMALL_INT(-123456), 10, "", 'a', 0);
    EXPECT_NE(buf, small);
    // The new buffer is sized for the longest 32-bit number in this base, not for the digits
    // actually needed.
    EXPECT_GE(size, tav_int_format_size(32, 10, "", 0));
    EXPECT_EQ(std::string(s, len), "-123456");
    // A replaced buffer belongs to the caller, who has to free it.
    m_free(buf);

    char big[64];
    // With 64 bytes there is enough room, so the caller's buffer stays in use and there is nothing
    // to free. Zero must still give one digit after the prefix, with no separator.
    buf = big;
    size = sizeof(big);
    s = tav_obj_int_formatted(&buf, &size, &len, TAV_OBJ_NEW_SMALL_INT(0), 16, "0x", 'a', '_');
    EXPECT_EQ(buf, big);
    EXPECT_EQ(std::string(s, len), "0x0");
}

}  // namespace
