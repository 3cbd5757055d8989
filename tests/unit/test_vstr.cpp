// The string builder: sizes and growth, UTF-8 appends, insertion and cutting,
// fixed buffers and the builder sink.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/tavprint.h"
#include "py/vstr.h"

namespace {

using velmora_test::InterpTest;

std::string contents(vstr_t *v) { return std::string(v->buf, v->len); }

TEST_F(InterpTest, VstrInitSizes) {
    struct Case {
        size_t asked;
        size_t alloc;
    };
    for (const Case &c : {Case{0, 1}, Case{1, 1}, Case{10, 10}, Case{100, 100}}) {
        vstr_t v;
        vstr_init(&v, c.asked);
        EXPECT_EQ(v.alloc, c.alloc) << c.asked;
        EXPECT_EQ(v.len, 0u);
        EXPECT_FALSE(v.fixed_buf);
        EXPECT_NE(v.buf, nullptr);
        vstr_clear(&v);
        EXPECT_EQ(v.buf, nullptr);
    }

    vstr_t v;
    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    EXPECT_EQ(v.alloc, 6u);  // room for a terminator
    vstr_clear(&v);

    vstr_t *heap_v = vstr_new(0);
    EXPECT_EQ(heap_v->alloc, 1u);
    vstr_add_str(heap_v, "abc");
    EXPECT_EQ(contents(heap_v), "abc");
    vstr_free(heap_v);
}

TEST_F(InterpTest, VstrInitLenOfLargestSizeFailsAsAllocation) {
    tav_obj_t exc = velmora_test::catch_exception([] {
        vstr_t v;
        vstr_init_len(&v, SIZE_MAX);
    });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(velmora_test::exception_type(exc), "MemoryError");
}

// Growth rule: to ((len + size + 16) rounded down to 8) + 8, only when needed.
TEST_F(InterpTest, VstrGrowth) {
    struct Case {
        size_t init;
        size_t first;   // bytes appended before
        size_t extra;   // then this many
        size_t alloc;   // resulting allocation
    };
    const Case cases[] = {
        {1, 1, 1, 24},   // 2 + 16 = 18 -> 16 -> 24
        {1, 0, 1, 1},    // fits: nothing happens
        {8, 8, 1, 32},   // 9 + 16 = 25 -> 24 -> 32
        {16, 16, 1, 40}, // 17 + 16 = 33 -> 32 -> 40
        {4, 2, 2, 4},    // exactly full still fits
        {4, 2, 30, 56},  // 32 + 16 = 48 -> 48 -> 56
    };
    for (const Case &c : cases) {
        vstr_t v;
        vstr_init(&v, c.init);
        std::string expect;
        for (size_t i = 0; i < c.first; i++) {
            vstr_add_byte(&v, (byte)('a' + i % 26));
            expect += (char)('a' + i % 26);
        }
        std::string more(c.extra, 'z');
        vstr_add_strn(&v, more.data(), more.size());
        expect += more;
        EXPECT_EQ(v.alloc, c.alloc) << c.init << " " << c.first << " " << c.extra;
        EXPECT_EQ(contents(&v), expect);  // contents survive the move
        vstr_clear(&v);
    }
}

TEST_F(InterpTest, VstrExtendAndAddLen) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "ab");
    char *p = vstr_extend(&v, 10);
    EXPECT_EQ(v.alloc, 14u);  // exactly the asked growth
    EXPECT_EQ(p, v.buf + 4);  // the new space starts at the old end of the allocation
    EXPECT_EQ(v.len, 2u);

    char *q = vstr_add_len(&v, 3);
    EXPECT_EQ(q, v.buf + 2);
    memcpy(q, "xyz", 3);
    EXPECT_EQ(contents(&v), "abxyz");
    vstr_clear(&v);
}

TEST_F(InterpTest, VstrAddCharEncodesUtf8) {
    struct Case {
        uint32_t code;
        const char *utf8;
    };
    const Case cases[] = {
        {0x41, "A"},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x20ac, "\xe2\x82\xac"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    for (const Case &c : cases) {
        vstr_t v;
        vstr_init(&v, 0);
        vstr_add_char(&v, c.code);
        EXPECT_EQ(contents(&v), c.utf8) << std::hex << c.code;
        vstr_clear(&v);
    }
}

TEST_F(InterpTest, VstrInsert) {
    struct Case {
        size_t pos;
        uint32_t chr;
        bool as_char;
        const char *result;
    };
    const Case cases[] = {
        {0, 'x', false, "xabc"},
        {1, 'x', false, "axbc"},
        {3, 'x', false, "abcx"},
        {99, 'x', false, "abcx"},  // clamped to the end
        {1, 'x', true, "axbc"},
        {1, 0xe9, true, "a\xc3\xa9" "bc"},  // a whole UTF-8 sequence
        {7, 0x20ac, true, "abc\xe2\x82\xac"},
    };
    for (const Case &c : cases) {
        vstr_t v;
        vstr_init(&v, 3);
        vstr_add_str(&v, "abc");
        if (c.as_char) {
            vstr_ins_char(&v, c.pos, c.chr);
        } else {
            vstr_ins_byte(&v, c.pos, (byte)c.chr);
        }
        EXPECT_EQ(contents(&v), c.result) << c.pos;
        vstr_clear(&v);
    }
}

TEST_F(InterpTest, VstrCut) {
    enum Op { HEAD, TAIL, OUT };
    struct Case {
        Op op;
        size_t pos;
        size_t n;
        const char *result;
    };
    const Case cases[] = {
        {TAIL, 0, 2, "abcd"},       {TAIL, 0, 6, ""},          {TAIL, 0, 99, ""},
        {HEAD, 0, 2, "cdef"},       {HEAD, 0, 6, ""},          {HEAD, 0, 99, ""},
        {OUT, 2, 2, "abef"},        {OUT, 0, 1, "bcdef"},      {OUT, 2, 0, "abcdef"},
        {OUT, 2, 4, "ab"},          // the range ends exactly at the end
        {OUT, 2, 10, "ab"},         // past the end: truncated at the start of the range
        {OUT, 2, SIZE_MAX, "ab"},   // no wrap-around in pos + n
        {OUT, 6, 1, "abcdef"},      // at the end: nothing
        {OUT, 9, 1, "abcdef"},      // past the end: nothing
    };
    for (const Case &c : cases) {
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_str(&v, "abcdef");
        switch (c.op) {
            case HEAD:
                vstr_cut_head_bytes(&v, c.n);
                break;
            case TAIL:
                vstr_cut_tail_bytes(&v, c.n);
                break;
            case OUT:
                vstr_cut_out_bytes(&v, c.pos, c.n);
                break;
        }
        EXPECT_EQ(contents(&v), c.result) << c.op << " " << c.pos << " " << c.n;
        vstr_clear(&v);
    }
}

TEST_F(InterpTest, VstrNullTerminated) {
    vstr_t v;
    vstr_init(&v, 3);
    vstr_add_str(&v, "abc");
    char *s = vstr_null_terminated_str(&v);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(v.alloc, 4u);  // a full builder grows by exactly one
    EXPECT_EQ(v.len, 3u);    // the terminator is not part of the text
    vstr_clear(&v);

    vstr_init(&v, 10);
    vstr_add_str(&v, "ab");
    EXPECT_STREQ(vstr_null_terminated_str(&v), "ab");
    EXPECT_EQ(v.alloc, 10u);
    vstr_clear(&v);
}

TEST_F(InterpTest, VstrFixedBufferNeverGrows) {
    char storage[4];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(storage), storage);
    EXPECT_TRUE(v.fixed_buf);
    vstr_add_str(&v, "abcd");
    EXPECT_EQ(v.buf, storage);
    EXPECT_EQ(contents(&v), "abcd");

    EXPECT_RAISES("RuntimeError", "", vstr_add_byte(&v, 'e'));
    EXPECT_RAISES("RuntimeError", "", vstr_null_terminated_str(&v));
    EXPECT_RAISES("RuntimeError", "", vstr_extend(&v, 1));
    EXPECT_EQ(contents(&v), "abcd");  // a failed append leaves the text as it was

    // Clearing leaves the caller's buffer alone.
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
    EXPECT_EQ(memcmp(storage, "abcd", 4), 0);
}

TEST_F(InterpTest, VstrSinkAndPrintf) {
    vstr_t v;
    tav_print_t print;
    vstr_init_print(&v, 0, &print);
    EXPECT_EQ(print.data, &v);
    tav_print_str(&print, "n=");
    tav_printf(&print, "%d", 42);
    vstr_printf(&v, ",%s", "end");
    EXPECT_EQ(contents(&v), "n=42,end");
    vstr_clear(&v);
}

}  // namespace
