// str and bytes at the native level: UTF-8 checks and character classes,
// interning on creation, taking over string builders, shared data between str
// and bytes, the buffer slot and the JSON form.
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/objstr_methods.h"
#include "py/objtype.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

using velmora_test::InterpTest;
using velmora_test::print_to_string;

namespace {

class StrTest : public InterpTest {};

// The length comes from strlen, so text with an embedded NUL must be built with tav_obj_new_str
// and an explicit length, as the JSON cases do.
tav_obj_t str_of(const char *text) { return tav_obj_new_str(text, strlen(text)); }

// Drops the length and gives only the address, which is what the tests compare to tell shared data
// from a copy.
const byte *data_of(tav_obj_t o) {
    size_t len;
    return (const byte *)tav_obj_str_get_data(o, &len);
}

// The check looks at structure only: a lead byte up to F7 must be followed by as many continuation
// bytes as it announces, within the given length. Overlong forms and surrogates therefore pass.
// Each case states its length because "a\0b" holds a NUL that strlen would stop at.
TEST(Utf8, CheckAcceptsWhatStrRequires) {
    struct Case {
        const char *name;
        const char *bytes;
        size_t len;
        bool valid;
    } cases[] = {
        {"empty", "", 0, true},
        {"ascii with NUL", "a\0b", 3, true},
        {"two-byte", "\xc3\xa9", 2, true},
        {"three-byte", "\xe2\x82\xac", 3, true},
        {"four-byte", "\xf0\x9f\x98\x80", 4, true},
        {"overlong accepted", "\xc0\x80", 2, true},
        {"surrogate accepted", "\xed\xa0\x80", 3, true},
        {"highest lead F7", "\xf7\xbf\xbf\xbf", 4, true},
        {"lead above F7", "\xf8\x80\x80\x80", 4, false},
        {"FF", "\xff", 1, false},
        {"stray continuation", "a\x80", 2, false},
        {"cut short by the end", "\xe2\x82", 2, false},
        {"lead without continuation", "\xc3" "a", 2, false},
        {"continuation missing in the middle", "\xf0\x9f\x98" "a", 4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_check((const byte *)c.bytes, c.len), c.valid);
    }
}

TEST(Utf8, WalkersStayInsideTheText) {
    // The characters start at offsets 0, 1, 3 and 6: one byte, two bytes, three bytes, one byte.
    // That makes 4 characters in 7 bytes, and stepping back from offset 6 has to skip two
    // continuation bytes to land on 3.
    const byte text[] = {'a', 0xc3, 0xa9, 0xe2, 0x82, 0xac, 'z'};
    const byte *end = text + sizeof(text);
    EXPECT_EQ(utf8_charlen(text, sizeof(text)), 4u);
    EXPECT_EQ(utf8_next_char(text + 1, end), text + 3);
    // At either end the walkers return the pointer they were given, so a loop that steps once too
    // often does not leave the text.
    EXPECT_EQ(utf8_next_char(end, end), end);
    EXPECT_EQ(utf8_prev_char(text + 6, text), text + 3);
    EXPECT_EQ(utf8_prev_char(text, text), text);
    size_t n;
    // The three bytes give 0x2000 from the low bits of e2, 0x80 from 82 and 0x2c from ac, together
    // 0x20ac. The count in n tells the caller how far to advance.
    EXPECT_EQ(utf8_get_char(text + 3, end, &n), 0x20acu);
    EXPECT_EQ(n, 3u);
    // A sequence cut short by the end yields its lead byte alone.
    EXPECT_EQ(utf8_get_char(text + 3, text + 5, &n), 0xe2u);
    EXPECT_EQ(n, 1u);
}

// Characters from 0x80 up belong to no class, not even printable, although 0xe9 is a letter and
// 0x2003 a space in Unicode. The underscore and the digits count as identifier characters without
// being letters.
TEST(CharClasses, AsciiOnly) {
    struct Case {
        unichar c;
        bool space, alpha, digit, xdigit, upper, lower, ident, print;
    } cases[] = {
        {' ', true, false, false, false, false, false, false, true},
        {'\t', true, false, false, false, false, false, false, false},
        {'\v', true, false, false, false, false, false, false, false},
        {'\f', true, false, false, false, false, false, false, false},
        {'\r', true, false, false, false, false, false, false, false},
        {'a', false, true, false, true, false, true, true, true},
        {'F', false, true, false, true, true, false, true, true},
        {'G', false, true, false, false, true, false, true, true},
        {'7', false, false, true, true, false, false, true, true},
        {'_', false, false, false, false, false, false, true, true},
        {'~', false, false, false, false, false, false, false, true},
        {0x7f, false, false, false, false, false, false, false, false},
        {0xe9, false, false, false, false, false, false, false, false},
        {0x2003, false, false, false, false, false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(unichar_isspace(c.c), c.space);
        EXPECT_EQ(unichar_isalpha(c.c), c.alpha);
        EXPECT_EQ(unichar_isdigit(c.c), c.digit);
        EXPECT_EQ(unichar_isxdigit(c.c), c.xdigit);
        EXPECT_EQ(unichar_isupper(c.c), c.upper);
        EXPECT_EQ(unichar_islower(c.c), c.lower);
        EXPECT_EQ(unichar_isident(c.c), c.ident);
        EXPECT_EQ(unichar_isprint(c.c), c.print);
    }
    EXPECT_EQ(unichar_tolower('Q'), (unichar)'q');
    EXPECT_EQ(unichar_tolower('q'), (unichar)'q');
    EXPECT_EQ(unichar_toupper('z'), (unichar)'Z');
    // Case conversion changes ASCII letters only: 0xe9 stays as it is, and so does '[', which
    // comes directly after 'Z'.
    EXPECT_EQ(unichar_toupper(0xe9), 0xe9u);
    EXPECT_EQ(unichar_toupper('['), (unichar)'[');
    EXPECT_EQ(unichar_xdigit_value('9'), 9);
    EXPECT_EQ(unichar_xdigit_value('a'), 10);
    EXPECT_EQ(unichar_xdigit_value('F'), 15);
}

// ---- Creation ------------------------------------------------------------------------

TEST_F(StrTest, NewTextIsTheInternedWordWhenOneExists) {
    // An interned word is encoded in the object value itself, so EXPECT_EQ on two objects shows
    // that they are the same word, not merely equal text.
    tav_obj_t known = str_of("append");
    EXPECT_EQ(known, TAV_OBJ_NEW_QSTR(TAV_QSTR_append));
    EXPECT_EQ(str_of(""), TAV_OBJ_NEW_QSTR(TAV_QSTR_));
    tav_obj_t fresh = str_of("zq-not-interned");
    ASSERT_TRUE(tav_obj_is_type(fresh, &tav_type_str));
    EXPECT_EQ(data_of(fresh)[15], 0);  // a copy carries a 0 byte after the text
    // Looking up never adds to the pool; tav_obj_new_str_via_qstr does.
    EXPECT_FALSE(tav_obj_is_qstr(str_of("zq-not-interned")));
    // This has to come after the checks above, because it adds the text to the pool and every
    // later lookup of the same 15 bytes finds it.
    tav_obj_t interned = tav_obj_new_str_via_qstr("zq-not-interned", 15);
    ASSERT_TRUE(tav_obj_is_qstr(interned));
    EXPECT_EQ(str_of("zq-not-interned"), interned);
    // The object made before interning stays a separate heap string. It must still compare equal
    // to the interned word and have the same hash, or a dict filled with one could not be searched
    // with the other.
    EXPECT_TRUE(tav_obj_str_equal(fresh, interned));
    EXPECT_EQ(tav_obj_str_get_hash(fresh), tav_obj_str_get_hash(interned));
    // Bytes are never interned.
    EXPECT_FALSE(tav_obj_is_qstr(tav_obj_new_bytes((const byte *)"append", 6)));
    EXPECT_EQ(tav_obj_new_bytes(nullptr, 0), tav_const_empty_bytes);
    EXPECT_EQ(tav_obj_new_bytes_of_zeros(0), tav_const_empty_bytes);
}

TEST_F(StrTest, BuilderTakeOver) {
    struct Case {
        const char *name;
        const char *text;
        // The sizes select the path taken: "zq-full" has 7 bytes in a buffer of 7, leaving no room
        // for the closing 0 byte, while "zq-exact" has 8 bytes in 9, leaving exactly that room.
        size_t alloc;
        bool interned;
    } cases[] = {
        {"interned text frees the buffer", "append", 32, true},
        {"larger buffer is shrunk", "zq-longer-text", 64, false},
        {"full buffer gains the 0 byte", "zq-full", 7, false},
        {"exact buffer", "zq-exact", 9, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vstr_t vstr;
        vstr_init(&vstr, c.alloc);
        vstr_add_str(&vstr, c.text);
        tav_obj_t s = tav_obj_new_str_from_vstr(&vstr);
        // The builder is left empty on both paths, whether its buffer went to the new string or
        // was freed because the word was already interned. The caller must not use or release the
        // old buffer again.
        EXPECT_EQ(vstr.buf, nullptr);
        EXPECT_EQ(vstr.len, 0u);
        EXPECT_EQ(tav_obj_is_qstr(s), c.interned);
        EXPECT_EQ(print_to_string(s, PRINT_STR), c.text);
        EXPECT_EQ(data_of(s)[strlen(c.text)], 0);
    }
    // A caller's fixed buffer is copied, never taken.
    char fixed[16];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof(fixed), fixed);
    vstr_add_str(&vstr, "zq-fixed");
    tav_obj_t s = tav_obj_new_bytes_from_vstr(&vstr);
    // The fixed array lives on the stack, so an object pointing into it would dangle once the test
    // returns; the differing addresses show that a copy was made.
    EXPECT_NE((const void *)data_of(s), (const void *)fixed);
    EXPECT_EQ(print_to_string(s, PRINT_REPR), "b'zq-fixed'");
    // Empty bytes from a builder is the shared constant.
    vstr_init(&vstr, 8);
    EXPECT_EQ(tav_obj_new_bytes_from_vstr(&vstr), tav_const_empty_bytes);
    // Outside text is checked; the builder is released either way.
    vstr_init(&vstr, 8);
    vstr_add_strn(&vstr, "a\xff", 2);
    EXPECT_RAISES("UnicodeError", "", tav_obj_new_str_from_vstr(&vstr));
    // The exception leaves the constructor before it can return, so the caller gets no object; the
    // null buffer shows that the memory was given up before the raise.
    EXPECT_EQ(vstr.buf, nullptr);
}

TEST_F(StrTest, StrAndBytesConversionsShareTheData) {
    // The text must not be an interned word. Decoding such a word gives the pool's own object, as
    // the "append" step below shows, and the address comparison would then fail.
    tav_obj_t bytes = tav_obj_new_bytes((const byte *)"zq-shared text", 14);
    tav_obj_t utf8 = str_of("utf-8");
    tav_obj_t args[2] = {bytes, utf8};
    tav_obj_t s = tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_str), 2, 0, args);
    ASSERT_TRUE(tav_obj_is_type(s, &tav_type_str));
    EXPECT_EQ(data_of(s), data_of(bytes));
    // A str and a bytes object with the same contents have the same hash, so a conversion that
    // shares the data has no need of a different one.
    EXPECT_EQ(tav_obj_hash(s), tav_obj_hash(bytes));
    args[0] = s;
    tav_obj_t back = tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_bytes), 2, 0, args);
    ASSERT_TRUE(tav_obj_is_type(back, &tav_type_bytes));
    EXPECT_EQ(data_of(back), data_of(bytes));
    // Decoding text that is interned gives the interned word, allocating nothing.
    args[0] = tav_obj_new_bytes((const byte *)"append", 6);
    EXPECT_EQ(tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_str), 2, 0, args),
              TAV_OBJ_NEW_QSTR(TAV_QSTR_append));
    // bytes(b) is b itself.
    EXPECT_EQ(tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_bytes), 1, 0, &bytes), bytes);
}

TEST_F(StrTest, SingleCharactersFromIndexingAndIterationAreInterned) {
    tav_obj_t s = str_of("zq\xc3\xa9x");
    ASSERT_FALSE(tav_obj_is_qstr(s));
    // The index counts characters, not bytes: the two bytes at offsets 2 and 3 form the one
    // character at index 2.
    tav_obj_t c = tav_obj_subscr(s, TAV_OBJ_NEW_SMALL_INT(2), TAV_OBJ_SENTINEL);
    ASSERT_TRUE(tav_obj_is_qstr(c));
    EXPECT_EQ(print_to_string(c, PRINT_STR), "\xc3\xa9");
    // The iterator may be placed in this buffer instead of on the heap, so buf has to live for as
    // long as the iterator is used.
    tav_obj_iter_buf_t buf;
    tav_obj_t it = tav_getiter(s, &buf);
    std::string seen;
    for (tav_obj_t item; (item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION;) {
        EXPECT_TRUE(tav_obj_is_qstr(item));
        seen += print_to_string(item, PRINT_STR) + "|";
    }
    EXPECT_EQ(seen, "z|q|\xc3\xa9|x|");
    // With four characters, -2 means index 2 again. Comparing the objects directly works because
    // both results are the same interned word.
    EXPECT_EQ(tav_obj_subscr(s, TAV_OBJ_NEW_SMALL_INT(-2), TAV_OBJ_SENTINEL), c);
}

TEST_F(StrTest, BufferIsReadOnlyBytes) {
    for (tav_obj_t o : {str_of("zq-buffer"), tav_obj_new_bytes((const byte *)"\x01\x02", 2),
                        TAV_OBJ_NEW_QSTR(TAV_QSTR_append)}) {
        tav_buffer_info_t info;
        ASSERT_TRUE(tav_get_buffer(o, &info, TAV_BUFFER_READ));
        size_t len;
        // The buffer points at the object's own data, so no copy is made. That is why write access
        // has to be refused: the bytes may belong to an interned word or be shared between a str
        // and a bytes object.
        EXPECT_EQ(info.buf, (const void *)tav_obj_str_get_data(o, &len));
        EXPECT_EQ(info.len, len);
        EXPECT_EQ(info.typecode, 'B');
        EXPECT_FALSE(tav_get_buffer(o, &info, TAV_BUFFER_WRITE));
        EXPECT_FALSE(tav_get_buffer(o, &info, TAV_BUFFER_RW));
    }
}

TEST_F(StrTest, OnlyStrAndBytesHaveTextData) {
    size_t len;
    EXPECT_RAISES("TypeError", "can't convert 'int' object to str implicitly",
                  tav_obj_str_get_data(TAV_OBJ_NEW_SMALL_INT(1), &len));
    // Having text data is not enough for tav_obj_str_get_qstr: it refuses bytes, even though
    // tav_obj_is_str_or_bytes accepts them.
    EXPECT_RAISES("TypeError", "can't convert 'bytes' object to str implicitly",
                  tav_obj_str_get_qstr(tav_obj_new_bytes((const byte *)"a", 1)));
    EXPECT_TRUE(tav_obj_is_str_or_bytes(tav_const_empty_bytes));
    EXPECT_FALSE(tav_obj_is_str_or_bytes(tav_const_none));
}

TEST_F(StrTest, JsonForm) {
    struct Case {
        const char *text;
        size_t len;
        const char *json;
    } cases[] = {
        {"", 0, "\"\""},
        {"plain", 5, "\"plain\""},
        {"q\"b\\s/", 6, "\"q\\\"b\\\\s/\""},
        {"\n\r\t", 3, "\"\\n\\r\\t\""},
        {"\x01\x1f\x7f", 3, "\"\\u0001\\u001f\x7f\""},
        {"a\0b", 3, "\"a\\u0000b\""},
        {"caf\xc3\xa9", 5, "\"caf\xc3\xa9\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(print_to_string(tav_obj_new_str(c.text, c.len), PRINT_JSON), c.json);
    }
    EXPECT_EQ(print_to_string(tav_obj_new_bytes((const byte *)"raw\n", 4), PRINT_RAW), "raw\n");
}

// The shared text methods take a bytearray self and make bytearray results;
// bytes and bytearray arguments stand in for each other.
TEST_F(StrTest, SharedMethodsWorkOnBytearray) {
    // The length 8 is in bytes: the accented letter takes two. Counting the empty separator gives
    // 9, one more than the bytes, where counting characters would give 8.
    tav_obj_t ba = tav_obj_new_bytearray(8, " a,b,\xc3\xa9 ");
    tav_obj_t comma = tav_obj_new_bytes((const byte *)",", 1);
    tav_obj_t comma_ba = tav_obj_new_bytearray(1, ",");
    tav_obj_t parts[2] = {tav_obj_new_bytes((const byte *)"x", 1), tav_obj_new_bytearray(1, "y")};
    tav_obj_t list = tav_obj_new_list(2, parts);
    struct Case {
        const char *name;
        // The table mixes function objects of different C types, so it keeps plain addresses. Only
        // the first n_args entries of args are passed; the rest are padding.
        const void *fun;
        size_t n_args;
        tav_obj_t args[3];
        const char *repr;
    } cases[] = {
        {"split", &tav_str_split_obj, 2, {ba, comma}, "[bytearray(b' a'), bytearray(b'b'), bytearray(b'\\xc3\\xa9 ')]"},
        {"strip", &tav_str_strip_obj, 1, {ba}, "bytearray(b'a,b,\\xc3\\xa9')"},
        {"find", &tav_str_find_obj, 2, {ba, comma_ba}, "2"},
        {"count", &tav_str_count_obj, 2, {ba, tav_const_empty_bytes}, "9"},
        {"replace", &tav_str_replace_obj, 3, {ba, comma, comma_ba}, "bytearray(b' a,b,\\xc3\\xa9 ')"},
        {"upper", &tav_str_upper_obj, 1, {ba}, "bytearray(b' A,B,\\xc3\\xa9 ')"},
        {"partition", &tav_str_partition_obj, 2, {ba, comma},
         "(bytearray(b' a'), bytearray(b','), bytearray(b'b,\\xc3\\xa9 '))"},
        {"join", &tav_str_join_obj, 2, {comma_ba, list}, "bytearray(b'x,y')"},
        {"join into bytes", &tav_str_join_obj, 2, {comma, list}, "b'x,y'"},
        {"hex", &tav_bytes_hex_obj, 1, {comma_ba}, "'2c'"},
        {"decode", &tav_bytes_decode_obj, 1, {ba}, "' a,b,\xc3\xa9 '"},
        {"fromhex", ((const tav_obj_static_class_method_t *)&tav_bytes_fromhex_obj)->fun, 2,
         {TAV_OBJ_FROM_PTR(&tav_type_bytearray), str_of("41 42")}, "bytearray(b'AB')"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The type of the result follows self, or the separator for join: the same list joins to a
        // bytearray with comma_ba and to bytes with comma. fromhex is a class method, so its inner
        // function is called directly with the type as first argument.
        tav_obj_t r = tav_call_function_n_kw(TAV_OBJ_FROM_PTR(c.fun), c.n_args, 0, c.args);
        EXPECT_EQ(print_to_string(r, PRINT_REPR), c.repr);
    }
    // A str separator is refused, as bytes and text are never converted into each other
    // implicitly.
    tav_obj_t args[2] = {ba, str_of(",")};
    EXPECT_RAISES("TypeError", "can't convert 'str' object to bytes implicitly",
                  tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_str_split_obj), 2, 0, args));
}

TEST_F(StrTest, RepetitionThatDoesNotFitTheHeapRaisesMemoryError) {
    tav_obj_t s = str_of("zqr");
    // A million copies of three bytes, plus the closing 0 byte, make the 3000001 in the message.
    EXPECT_RAISES("MemoryError", "memory allocation failed, allocating 3000001 bytes",
                  tav_binary_op(TAV_BINARY_OP_MULTIPLY, s, TAV_OBJ_NEW_SMALL_INT(1000000)));
    // 3 * (2^30 - 1) bytes do not fit a signed word.
    EXPECT_RAISES("OverflowError", "small int overflow",
                  tav_binary_op(TAV_BINARY_OP_MULTIPLY, s, TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MAX)));
    // The heap is still usable afterwards.
    tav_obj_t r = tav_binary_op(TAV_BINARY_OP_MULTIPLY, s, TAV_OBJ_NEW_SMALL_INT(100));
    // 100 copies of three characters. The failed requests must have left the heap in a state where
    // an ordinary allocation still works.
    EXPECT_EQ(tav_obj_len(r), TAV_OBJ_NEW_SMALL_INT(300));
}

}  // namespace
