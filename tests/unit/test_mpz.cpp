// Big integers: the mpz arithmetic checked against vectors computed by the host
// Python (tests/unit/gen_int_vectors.py, generated at build time), and the int
// type's object layer (normalisation to small integers, errors, hashing,
// conversions).
//
// Operands are read from hexadecimal and results written back to hexadecimal
// by helpers here that look at the digit arrays directly, so that the text
// conversions under test are not used to check themselves.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/mpz.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

#ifndef VELMORA_INT_VECTORS
#error "VELMORA_INT_VECTORS must name the generated vector file"
#endif

namespace {

// ---- Independent number helpers ---------------------------------------------

// An operand owned by the test: its digits live in a vector and the mpz points
// at them as fixed storage, so the code under test never frees them.
struct Num {
    // Least significant digit first, four hex characters to a digit. It may hold zero padding
    // above z.len, and since z.dig points into it, it must not be resized once z is set.
    std::vector<mpz_dig_t> dig;
    mpz_t z;

    // Cuts the text into groups of four from its end, so only the top digit can come from a
    // shorter group. "-12345" gives the digits 0x2345 and 0x1, len 2 and neg 1.
    explicit Num(const std::string &text) {
        size_t start = text[0] == '-' ? 1 : 0;
        for (size_t end = text.size(); end > start;) {
            // The comparison is against start + 4, so the subtraction cannot wrap below zero and
            // the last group never reaches back over the minus sign.
            size_t begin = end >= start + 4 ? end - 4 : start;
            dig.push_back((mpz_dig_t)std::stoul(text.substr(begin, end - begin), nullptr, 16));
            end = begin;
        }
        size_t len = dig.size();
        // Zero digits at the top do not count towards len, so "0" ends with len 0 although one
        // digit was pushed.
        while (len > 0 && dig[len - 1] == 0) {
            len--;
        }
        // Pads short operands to the size of a machine integer's digit array. This has to come
        // before dig.data() is taken, because growing the vector may move its storage.
        dig.resize(std::max<size_t>(dig.size(), MPZ_NUM_DIG_FOR_INT));
        // The sign is kept only for a non-zero magnitude, so "-0" becomes a plain zero and not a
        // negative one.
        z = {.neg = (size_t)(start == 1 && len > 0),
             .fixed_dig = 1,
             .alloc = dig.size(),
             .len = len,
             .dig = dig.data()};
    }
    // A copy would carry a z that still points into the source's vector, so copying is forbidden.
    Num(const Num &) = delete;
    Num &operator=(const Num &) = delete;
};

// Prints the top digit bare and the lower ones padded to four characters: the digits 0x2345, 0x1
// give "12345". A badly formed number gets a remark in its text, so comparing with an expected
// value fails and shows the reason.
std::string to_hex(const mpz_t *z) {
    if (z->len == 0) {
        return z->neg ? "-0(bad sign)" : "0";
    }
    std::string s = z->neg ? "-" : "";
    char buf[8];
    snprintf(buf, sizeof buf, "%x", z->dig[z->len - 1]);
    s += buf;
    // The test decrements before the body runs, so the first digit printed here is number len - 2.
    // A number of one digit skips the loop.
    for (size_t i = z->len - 1; i-- > 0;) {
        snprintf(buf, sizeof buf, "%04x", z->dig[i]);
        s += buf;
    }
    // A normalised number has a non-zero top digit. Without this remark the fault would show only
    // as an extra "0" at the front of the text.
    if (z->dig[z->len - 1] == 0) {
        s += "(leading zero digit)";
    }
    return s;
}

// |value| of a hex text that fits 64 bits.
unsigned long long hex_magnitude(const std::string &text) {
    // std::stoull throws when the value needs more than 64 bits, so callers must know the range
    // before they ask.
    return std::stoull(text[0] == '-' ? text.substr(1) : text, nullptr, 16);
}

// A destination owned by the code under test (heap digits).
struct Dest {
    mpz_t z;
    Dest() { mpz_init_zero(&z); }
    // Starts from a copy of src held in digits of its own. The in-place checks need this, because
    // the result may need more digits than the operand, and a Num's fixed array belongs to the
    // test and cannot grow.
    explicit Dest(const mpz_t *src) {
        mpz_init_zero(&z);
        mpz_set(&z, src);
    }
    // Each Dest is a local of a helper or a test body, so this runs before stop_interpreter takes
    // the heap away. Keep it so when adding tests.
    ~Dest() { mpz_deinit(&z); }
    Dest(const Dest &) = delete;
    Dest &operator=(const Dest &) = delete;
};

// An empty buffer is written as "-", because the vector lines are split at blanks and an empty
// field would shift those after it.
std::string bytes_hex(const byte *buf, size_t len) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < len; i++) {
        snprintf(b, sizeof b, "%02x", buf[i]);
        s += b;
    }
    return s.empty() ? "-" : s;
}

// The inverse of bytes_hex, with "-" standing for no bytes. Characters are taken in pairs.
std::vector<byte> hex_bytes(const std::string &text) {
    std::vector<byte> out;
    if (text == "-") {
        return out;
    }
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back((byte)std::stoul(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// ---- Interpreter environment ----------------------------------------------------

// Room for the larger vectors' temporaries; collections still happen often.
constexpr size_t HEAP_BYTES = 96 * 1024;

// Each test gets an interpreter of its own. Objects made in a test body are valid only until
// TearDown, so none may be kept in a static.
class IntTest : public ::testing::Test {
protected:
    void SetUp() override { velmora_test::start_interpreter(HEAP_BYTES); }
    void TearDown() override { velmora_test::stop_interpreter(); }
};

using velmora_test::catch_exception;
using velmora_test::exception_message;

std::string int_text(tav_obj_t o) { return velmora_test::print_to_string(o, PRINT_REPR); }

// An integer object (small or large) for a hex text.
tav_obj_t int_obj(const std::string &text) {
    // n is gone when this returns while callers go on using the object, so the object must not
    // depend on n's digits.
    Num n(text);
    return tav_obj_int_from_mpz(&n.z);
}

// Hex text of an integer object, and whether its representation is the right one:
// small exactly when the value lies in the small-integer range.
std::string obj_hex(tav_obj_t o) {
    // Returning a text instead of failing here lets the caller's EXPECT_EQ report the problem next
    // to the value it expected.
    if (!tav_obj_is_int(o)) {
        return "(not an int)";
    }
    // Scratch space for an integer that has no digit array of its own. z may point into these two,
    // so they must stay in scope until the text has been made.
    mpz_t temp;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *z = tav_obj_int_get_mpz(o, &temp, dig);
    tav_int_t v;
    // The two answers must agree. A 5 stored as a large integer comes out as "5(large but fits
    // small)" and so fails any comparison with "5", even though its value is right.
    if (mpz_fits_small_int(z, &v) != tav_obj_is_small_int(o)) {
        return to_hex(z) +
               (tav_obj_is_small_int(o) ? "(small but out of range)" : "(large but fits small)");
    }
    return to_hex(z);
}

// Shifts 1 left by n and sets the sign afterwards. The magnitude is never zero, so setting neg
// cannot produce a negative zero. pow2(40, true) is -10000000000 in hex.
tav_obj_t pow2(unsigned int n, bool neg = false) {
    mpz_t z;
    mpz_init_from_int(&z, 1);
    mpz_shl_inpl(&z, &z, n);
    z.neg = neg;
    return tav_obj_int_from_mpz(&z);
}

// ---- Differential vectors ------------------------------------------------------

typedef void (*mpz_binary_fun_t)(mpz_t *, const mpz_t *, const mpz_t *);

// Ties the command word of a vector line to the mpz function and the object operator that must
// both give the result on that line.
struct BinaryOp {
    const char *name;
    mpz_binary_fun_t fun;
    tav_binary_op_t op;
};

// check_line looks a command up here before it tries the other kinds, so a new row must not reuse
// one of their words. A row added here needs no further code.
const BinaryOp BINARY_OPS[] = {
    {"add", mpz_add_inpl, TAV_BINARY_OP_ADD},      {"sub", mpz_sub_inpl, TAV_BINARY_OP_SUBTRACT},
    {"mul", mpz_mul_inpl, TAV_BINARY_OP_MULTIPLY}, {"and", mpz_and_inpl, TAV_BINARY_OP_AND},
    {"or", mpz_or_inpl, TAV_BINARY_OP_OR},         {"xor", mpz_xor_inpl, TAV_BINARY_OP_XOR},
    {"pow", mpz_pow_inpl, TAV_BINARY_OP_POWER},
};

// Each binary operator into a fresh destination, in place over each operand,
// and through the object layer.
void check_binary(const BinaryOp &op, const std::string &a_text, const std::string &b_text,
                  const std::string &expected) {
    // Both operands stay untouched through the blocks below, so each block can start again from
    // the same values.
    Num a(a_text), b(b_text);
    {
        Dest d;
        op.fun(&d.z, &a.z, &b.z);
        EXPECT_EQ(to_hex(&d.z), expected) << op.name << " into a new number";
    }
    {
        // The destination is also the left operand, so the function must not overwrite or move
        // digits it still has to read.
        Dest d(&a.z);
        op.fun(&d.z, &d.z, &b.z);
        EXPECT_EQ(to_hex(&d.z), expected) << op.name << " in place over the left operand";
    }
    {
        // Overlap with the right operand is a separate case, above all for sub and pow, whose
        // operands cannot be swapped.
        Dest d(&b.z);
        op.fun(&d.z, &a.z, &d.z);
        EXPECT_EQ(to_hex(&d.z), expected) << op.name << " in place over the right operand";
    }
    // Fresh objects are built from the texts. obj_hex also checks that the result is small exactly
    // when it fits, which the mpz blocks cannot see.
    tav_obj_t r = tav_obj_int_binary_op(op.op, int_obj(a_text), int_obj(b_text));
    EXPECT_EQ(obj_hex(r), expected) << op.name << " on objects";
}

// Runs one shift into a new number, over its own operand and on objects. Right shifts round
// towards minus infinity, so -5 shifted by 1 gives -3, not -2.
void check_shift(bool left, const std::string &a_text, size_t n, const std::string &expected) {
    Num a(a_text);
    auto fun = left ? mpz_shl_inpl : mpz_shr_inpl;
    {
        Dest d;
        fun(&d.z, &a.z, n);
        EXPECT_EQ(to_hex(&d.z), expected) << "into a new number";
    }
    {
        Dest d(&a.z);
        fun(&d.z, &d.z, n);
        EXPECT_EQ(to_hex(&d.z), expected) << "in place";
    }
    // The count is packed as a small integer here, so n must lie in that range. Larger counts are
    // covered by the object-layer tests further down.
    tav_obj_t r = tav_obj_int_binary_op(left ? TAV_BINARY_OP_LSHIFT : TAV_BINARY_OP_RSHIFT,
                                        int_obj(a_text), TAV_OBJ_NEW_SMALL_INT(n));
    EXPECT_EQ(obj_hex(r), expected) << "on objects";
}

// The quotient is rounded down and the remainder takes the divisor's sign: -7 by 2 gives -4 and 1.
void check_divmod(const std::string &a_text, const std::string &b_text, const std::string &q_text,
                  const std::string &r_text) {
    Num a(a_text), b(b_text);
    {
        Dest q, r;
        mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
        EXPECT_EQ(to_hex(&q.z), q_text) << "quotient";
        EXPECT_EQ(to_hex(&r.z), r_text) << "remainder";
    }
    {
        // Here both outputs overlap both inputs at once: q starts as the dividend and r as the
        // divisor. Storing either result too early would spoil an operand still in use.
        Dest q(&a.z), r(&b.z);
        mpz_divmod_inpl(&q.z, &r.z, &q.z, &r.z);
        EXPECT_EQ(to_hex(&q.z), q_text) << "quotient over the dividend";
        EXPECT_EQ(to_hex(&r.z), r_text) << "remainder over the divisor";
    }
    {
        // The starting values are crossed over on purpose: r begins as the dividend and q as the
        // divisor, so each lone output overlaps the operand that the block above did not pair it
        // with. A null pointer means that result is not wanted.
        Dest r(&a.z), q(&b.z);
        mpz_divmod_inpl(nullptr, &r.z, &r.z, &b.z);
        mpz_divmod_inpl(&q.z, nullptr, &a.z, &q.z);
        EXPECT_EQ(to_hex(&q.z), q_text) << "quotient alone, over the divisor";
        EXPECT_EQ(to_hex(&r.z), r_text) << "remainder alone, over the dividend";
    }
    tav_obj_t lhs = int_obj(a_text), rhs = int_obj(b_text);
    EXPECT_EQ(obj_hex(tav_obj_int_binary_op(TAV_BINARY_OP_FLOOR_DIVIDE, lhs, rhs)), q_text);
    EXPECT_EQ(obj_hex(tav_obj_int_binary_op(TAV_BINARY_OP_MODULO, lhs, rhs)), r_text);
    size_t n;
    tav_obj_t *items;
    tav_obj_tuple_get(tav_obj_int_binary_op(TAV_BINARY_OP_DIVMOD, lhs, rhs), &n, &items);
    // items is read just below, so a tuple of the wrong size has to end this helper first.
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(obj_hex(items[0]), q_text) << "divmod quotient";
    EXPECT_EQ(obj_hex(items[1]), r_text) << "divmod remainder";
}

// Checks both the text and the size estimate made before it. expected is in lower case without a
// prefix, and a comma of 0 means no grouping.
void check_text(unsigned int base, const std::string &a_text, const std::string &expected,
                char comma) {
    Num a(a_text);
    // Lower case and no prefix, as given.
    std::vector<char> buf(mpz_as_str_size(&a.z, base, nullptr, comma));
    // The character 'a' stands for digit ten and so chooses the case of the letters. The returned
    // length does not count the terminator.
    size_t len = mpz_as_str_inpl(&a.z, base, nullptr, 'a', comma, buf.data());
    EXPECT_EQ(std::string(buf.data()), expected);
    EXPECT_EQ(len, expected.size());
    EXPECT_LT(len, buf.size()) << "size estimate leaves no room for the terminator";
    // Upper case with a prefix after the sign.
    const char *prefix = "0z";
    // The second expectation is derived from the first. Upper-casing comes before the prefix is
    // inserted, so the "z" of the prefix stays in lower case: "-ff" becomes "-FF" and then
    // "-0zFF".
    std::string upper = expected;
    for (char &c : upper) {
        c = (char)toupper((unsigned char)c);
    }
    // The position is 1 after a minus sign and 0 otherwise, since the prefix belongs between the
    // sign and the digits.
    upper.insert(upper[0] == '-' ? 1 : 0, prefix);
    // Sized again, because the prefix needs room that the first buffer did not allow for.
    buf.assign(mpz_as_str_size(&a.z, base, prefix, comma), 0);
    len = mpz_as_str_inpl(&a.z, base, prefix, 'A', comma, buf.data());
    EXPECT_EQ(std::string(buf.data()), upper);
    EXPECT_LT(len, buf.size());
}

// Handles the kinds that turn one integer into something else. The command word has already been
// taken from the stream, so reading starts at the operand.
void check_conversions(const std::string &cmd, std::istringstream &in) {
    std::string a_text;
    in >> a_text;
    Num a(a_text);
    if (cmd == "hash") {
        std::string h_text;
        in >> h_text;
        Num hv(h_text);
        // A negative hash is rebuilt by subtracting its magnitude from zero in unsigned
        // arithmetic, where wrapping is defined. "-1" becomes the word with all bits set, which is
        // -1 again as a signed value.
        tav_int_t expected =
            (tav_int_t)(hv.z.neg ? 0u - (tav_uint_t)hex_magnitude(h_text) : hex_magnitude(h_text));
        EXPECT_EQ(mpz_hash(&a.z), expected);
        tav_obj_t o = int_obj(a_text);
        // The mpz hash and the truncated value of the object are expected to be the same number.
        EXPECT_EQ(tav_obj_int_get_truncated(o), expected);
        EXPECT_EQ(tav_obj_int_hash(o), TAV_OBJ_NEW_SMALL_INT(expected));
    } else if (cmd == "bitlen") {
        size_t n;
        in >> n;
        // The length is that of the magnitude and the sign does not count: -5 has 3 bits.
        EXPECT_EQ(mpz_bit_length(&a.z), n);
        EXPECT_EQ(tav_obj_int_bit_length(int_obj(a_text)), TAV_OBJ_NEW_SMALL_INT(n));
    } else if (cmd == "conv") {
        // Four flags of 0 or 1 that say which machine types can hold the value. Each conversion
        // has to succeed or refuse exactly as its flag says.
        int i32, u32, i64, u64;
        in >> i32 >> u32 >> i64 >> u64;
        bool neg = a.z.neg;
        // The text is parsed only when a flag promises that it fits 64 bits, since longer operands
        // would make hex_magnitude throw.
        unsigned long long mag = (i64 || u64) ? hex_magnitude(a_text) : 0;
        tav_int_t vi;
        tav_uint_t vu;
        long long vll;
        unsigned long long vull;
        // These are ASSERTs because the outputs are compared below. With a wrong success flag, an
        // output might never have been set.
        ASSERT_EQ(mpz_as_int_checked(&a.z, &vi), (bool)i32);
        ASSERT_EQ(mpz_as_uint_checked(&a.z, &vu), (bool)u32);
        ASSERT_EQ(mpz_as_ll_checked(&a.z, &vll), (bool)i64);
        ASSERT_EQ(mpz_as_ull_checked(&a.z, &vull), (bool)u64);
        if (i32) {
            // Negating after the narrowing is enough because the checked range is symmetric:
            // -7fffffff is accepted while -80000000 is refused, as CheckedConversions shows.
            EXPECT_EQ(vi, neg ? -(tav_int_t)mag : (tav_int_t)mag);
        }
        if (u32) {
            EXPECT_EQ(vu, (tav_uint_t)mag);
        }
        if (i64) {
            EXPECT_EQ(vll, neg ? -(long long)mag : (long long)mag);
        }
        if (u64) {
            EXPECT_EQ(vull, mag);
        }
    } else if (cmd == "float") {
        std::string bits_text;
        in >> bits_text;
        // Floats travel as the hex of their bit pattern, so a result that is off in its last bit,
        // or has the wrong sign on a zero, does not pass as equal.
        uint32_t expected = (uint32_t)std::stoul(bits_text, nullptr, 16);
        EXPECT_EQ(std::bit_cast<uint32_t>(mpz_as_float(&a.z)), expected);
        EXPECT_EQ(std::bit_cast<uint32_t>(tav_obj_int_as_float_impl(int_obj(a_text))), expected);
    }
}

// Reads the first word of a line and hands the remaining fields to the checker for that kind. The
// order in which fields are read must match the order in which the generator writes them.
void check_line(const std::string &line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    for (const BinaryOp &op : BINARY_OPS) {
        if (cmd == op.name) {
            std::string a, b, r;
            in >> a >> b >> r;
            check_binary(op, a, b, r);
            // The binary kinds are finished here. Falling through would end in the unknown-kind
            // failure.
            return;
        }
    }
    if (cmd == "divmod") {
        std::string a, b, q, r;
        in >> a >> b >> q >> r;
        check_divmod(a, b, q, r);
    } else if (cmd == "shl" || cmd == "shr") {
        std::string a, r;
        size_t n;
        in >> a >> n >> r;
        check_shift(cmd == "shl", a, n, r);
    } else if (cmd == "not") {
        std::string a_text, r;
        in >> a_text >> r;
        Num a(a_text);
        // Inverts a copy in place. The result is -x - 1, so the number gains a digit when the
        // addition carries out of the top one.
        Dest d(&a.z);
        mpz_not_inpl(&d.z, &d.z);
        EXPECT_EQ(to_hex(&d.z), r);
        EXPECT_EQ(obj_hex(tav_obj_int_unary_op(TAV_UNARY_OP_INVERT, int_obj(a_text))), r);
    } else if (cmd == "cmp") {
        std::string a_text, b_text;
        int c;
        in >> a_text >> b_text >> c;
        Num a(a_text), b(b_text);
        // The result must equal the number on the line exactly. Having the same sign is not
        // enough.
        EXPECT_EQ(mpz_cmp(&a.z, &b.z), c);
        // The five comparisons are derived from the one value c, so they are also checked to agree
        // with each other.
        tav_obj_t lhs = int_obj(a_text), rhs = int_obj(b_text);
        EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_LESS, lhs, rhs), tav_obj_new_bool(c < 0));
        EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_MORE, lhs, rhs), tav_obj_new_bool(c > 0));
        EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_EQUAL, lhs, rhs), tav_obj_new_bool(c == 0));
        EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_LESS_EQUAL, lhs, rhs),
                  tav_obj_new_bool(c <= 0));
        EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_MORE_EQUAL, lhs, rhs),
                  tav_obj_new_bool(c >= 0));
    } else if (cmd == "hash" || cmd == "bitlen" || cmd == "conv" || cmd == "float") {
        check_conversions(cmd, in);
    } else if (cmd == "truediv") {
        std::string a_text, b_text, bits_text;
        in >> a_text >> b_text >> bits_text;
        Num a(a_text), b(b_text);
        // mpz_true_divide is held to all 32 bits. The object result is compared with the expected
        // float after it has gone through tav_obj_new_float as well, so both sides lose the same
        // bits.
        uint32_t expected = (uint32_t)std::stoul(bits_text, nullptr, 16);
        EXPECT_EQ(std::bit_cast<uint32_t>(mpz_true_divide(&a.z, &b.z)), expected);
        // The value word keeps 30 bits of the float.
        EXPECT_EQ(
            tav_obj_int_binary_op(TAV_BINARY_OP_TRUE_DIVIDE, int_obj(a_text), int_obj(b_text)),
            tav_obj_new_float(std::bit_cast<tav_float_t>(expected)));
    } else if (cmd == "fromfloat") {
        std::string bits_text, v;
        in >> bits_text >> v;
        tav_float_t f = std::bit_cast<tav_float_t>((uint32_t)std::stoul(bits_text, nullptr, 16));
        Dest d;
        // The fraction is dropped towards zero, so -2.5 gives -2. This differs from the floor
        // rounding of the division checks.
        mpz_set_from_float(&d.z, f);
        EXPECT_EQ(to_hex(&d.z), v);
        EXPECT_EQ(obj_hex(tav_obj_new_int_from_float(f)), v);
    } else if (cmd == "str") {
        unsigned int base;
        std::string a, text;
        in >> base >> a >> text;
        check_text(base, a, text, 0);
    } else if (cmd == "group") {
        unsigned int base;
        std::string sep, a, text;
        in >> base >> sep >> a >> text;
        // The separator is a field of its own on the line, and its first character is the one
        // passed on.
        check_text(base, a, text, sep[0]);
    } else if (cmd == "parse") {
        unsigned int base;
        int neg;
        std::string text, v;
        size_t consumed;
        in >> base >> neg >> text >> v >> consumed;
        Dest d;
        // The sign is passed as a flag and is not part of the text. The return value counts the
        // characters used, which may be fewer than the text has.
        EXPECT_EQ(mpz_set_from_str(&d.z, text.data(), text.size(), neg, base), consumed);
        EXPECT_EQ(to_hex(&d.z), v);
        // The object function reports its progress by moving s instead of returning a count, so
        // the distance moved is compared with the same number.
        const char *s = text.data();
        EXPECT_EQ(obj_hex(tav_obj_new_int_from_str_len(&s, text.size(), neg, base)), v);
        EXPECT_EQ((size_t)(s - text.data()), consumed);
    } else if (cmd == "tobytes") {
        std::string a_text, order, data;
        size_t len;
        int fits_signed, fits_unsigned;
        in >> a_text >> len >> order >> data >> fits_signed >> fits_unsigned;
        Num a(a_text);
        bool big = order == "big";
        // One byte more than asked for, filled with 0xa5. That last byte must survive, which
        // catches a write past len.
        std::vector<byte> buf(len + 1, 0xa5);
        // This call reports no overflow, so its bytes are compared for every line, whether or not
        // the value fits.
        mpz_as_bytes(&a.z, big, len, buf.data());
        EXPECT_EQ(bytes_hex(buf.data(), len), data);
        EXPECT_EQ(buf[len], 0xa5) << "wrote past the end";
        tav_obj_t o = int_obj(a_text);
        // The same value is tried as unsigned and as signed. The bytes are the same when both fit,
        // but the limits differ: ff fits one unsigned byte and not one signed byte.
        for (int is_signed = 0; is_signed < 2; is_signed++) {
            // Refilled before each call, so that bytes left by an earlier call cannot pass for a
            // result.
            std::fill(buf.begin(), buf.end(), 0xa5);
            tav_obj_t exc = catch_exception(
                [&] { tav_obj_int_to_bytes_impl(o, len, big, is_signed, buf.data()); });
            bool fits = is_signed ? fits_signed : fits_unsigned;
            if (fits) {
                EXPECT_EQ(exc, TAV_OBJ_NULL) << "signed=" << is_signed;
                EXPECT_EQ(bytes_hex(buf.data(), len), data) << "signed=" << is_signed;
            } else {
                // Ends the check if nothing was raised, because the type and message of the
                // exception are read next.
                ASSERT_NE(exc, TAV_OBJ_NULL) << "signed=" << is_signed;
                EXPECT_EQ(tav_obj_get_type(exc), &tav_type_OverflowError);
                EXPECT_EQ(exception_message(exc),
                          "value must fit in " + std::to_string(len) + " byte(s)");
            }
        }
    } else if (cmd == "frombytes") {
        std::string order, data, v;
        in >> order >> data >> v;
        // A field of "-" gives an empty buffer, which makes zero bytes one of the possible inputs.
        std::vector<byte> buf = hex_bytes(data);
        Dest d;
        mpz_set_from_bytes(&d.z, order == "big", buf.size(), buf.data());
        EXPECT_EQ(to_hex(&d.z), v);
        EXPECT_EQ(obj_hex(tav_obj_int_from_bytes_impl(order == "big", buf.size(), buf.data())), v);
    } else {
        // A kind that this function does not know is a failure and not a skipped line, so the
        // generator cannot run ahead of it unnoticed.
        ADD_FAILURE() << "unknown vector kind " << cmd;
    }
}

// Uses one interpreter for the whole file and starts it by hand, outside the fixture. The objects
// left over from thousands of lines are thus collected along the way, on the same small heap.
TEST(IntVectors, MatchHostPython) {
    std::ifstream file(VELMORA_INT_VECTORS);
    // Comes before start_interpreter, so leaving the test here does not leave an interpreter
    // running.
    ASSERT_TRUE(file.good()) << "cannot read " << VELMORA_INT_VECTORS;
    std::string line;
    size_t line_no = 0;
    size_t checked = 0;
    velmora_test::start_interpreter(HEAP_BYTES);
    while (std::getline(file, line)) {
        line_no++;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Names the line in every failure raised under it. Operands can be very long, so the text
        // is cut at 120 characters.
        SCOPED_TRACE("vector line " + std::to_string(line_no) + ": " + line.substr(0, 120));
        check_line(line);
        checked++;
        // A failure on the third vector lets the run go on to the fifty-first, which shows whether
        // other kinds fail too. A failure on vector 400 stops the run there.
        if (::testing::Test::HasFailure() && checked > 50) {
            break;  // a broken build fails once, not six thousand times
        }
    }
    velmora_test::stop_interpreter();
    // Keeps an empty or cut-off vector file from passing as a success.
    EXPECT_GT(checked, 1000u) << "vector file too short";
}

// ---- Targeted mpz cases ---------------------------------------------------------

// q * v + r == u with r of v's sign and |r| < |v|: the division identity.
void expect_division_identity(const mpz_t *u, const mpz_t *v) {
    // Needs no expected values, since it multiplies the quotient back and adds the remainder. For
    // -7 and 2 that is -4 * 2 + 1 = -7. The identity alone would also hold for other pairs, so the
    // sign and size of r are checked as well.
    Dest q, r, back, absr, absv;
    mpz_divmod_inpl(&q.z, &r.z, u, v);
    mpz_mul_inpl(&back.z, &q.z, v);
    mpz_add_inpl(&back.z, &back.z, &r.z);
    EXPECT_EQ(to_hex(&back.z), to_hex(u)) << "q = " << to_hex(&q.z) << ", r = " << to_hex(&r.z);
    // A zero remainder carries no sign, so it is accepted with a divisor of either sign.
    EXPECT_TRUE(mpz_is_zero(&r.z) || r.z.neg == v->neg) << "remainder sign";
    mpz_abs_inpl(&absr.z, &r.z);
    mpz_abs_inpl(&absv.z, v);
    // The comparison is strict: a remainder as large as the divisor means that the quotient is one
    // too small.
    EXPECT_LT(mpz_cmp(&absr.z, &absv.z), 0) << "remainder magnitude";
}

TEST_F(IntTest, DivisionWhereTheDigitEstimateOverflows) {
    // After normalisation the remainder's top digit equals the divisor's top
    // digit, so top-two-digits / top-digit is 0x10000 or more and must be
    // clamped to the largest digit before the multiply-subtract, whose 32-bit
    // products and borrows overflow with an estimate of 0x10000.
    struct Case {
        const char *u, *v;
    };
    // In the first row the top digits give 0xffffffff / 0xffff = 0x10001, more than a 16-bit digit
    // can hold, while the true quotient is ffff. The two rows with a minus sign send the same
    // magnitudes through the sign handling.
    const Case cases[] = {
        {"fffffffffffe0000", "ffffffffffff"},     {"ffffffff0000fffe", "ffffffff7fff"},
        {"ffffffff000100010000", "ffffffff7fff"}, {"571fffffffeffff0001", "ffffffffffff"},
        {"-fffffffffffe0000", "ffffffffffff"},    {"fffffffffffe0000", "-ffffffffffff"},
        {"ffffffffffff0000", "ffffffff"},         {"7fff800000000000", "7fffffff"},
        {"80000000000000000000", "800000000001"}, {"fffeffff00000001", "ffff0001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.u) + " / " + c.v);
        Num u(c.u), v(c.v);
        expect_division_identity(&u.z, &v.z);
    }
}

TEST_F(IntTest, ToStringOfZeroAndGroupingExamples) {
    struct Case {
        const char *hex;
        unsigned int base;
        const char *prefix;
        char comma;
        const char *text;
    };
    // In these rows decimal digits are grouped by three and hexadecimal ones by four. 999 and
    // 1,000 sit on either side of the point where the first separator appears.
    const Case cases[] = {
        {"0", 10, nullptr, 0, "0"},
        {"0", 16, "0x", 0, "0x0"},
        {"-ff", 16, "0x", 0, "-0xff"},
        {"12d687", 10, nullptr, ',', "1,234,567"},
        {"1234567", 16, nullptr, '_', "123_4567"},
        {"3e7", 10, nullptr, ',', "999"},
        {"3e8", 10, nullptr, ',', "1,000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Num n(c.hex);
        std::vector<char> buf(mpz_as_str_size(&n.z, c.base, c.prefix, c.comma));
        size_t len = mpz_as_str_inpl(&n.z, c.base, c.prefix, 'a', c.comma, buf.data());
        // The string is built from the returned length, so a missing terminator does not upset
        // this comparison and is caught by the next line.
        EXPECT_EQ(std::string(buf.data(), len), c.text);
        EXPECT_EQ(buf[len], 0);
    }
}

// Goes one step beyond the in-place checks of the vectors: destination, left and right operand are
// all the same record, as in x *= x.
TEST_F(IntTest, SameRecordAsBothOperands) {
    Num a("-1234567890abcdef1234567890abcdef");
    struct Case {
        mpz_binary_fun_t fun;
        const char *name;
    };
    const Case cases[] = {{mpz_add_inpl, "add"}, {mpz_sub_inpl, "sub"}, {mpz_mul_inpl, "mul"},
                          {mpz_and_inpl, "and"}, {mpz_or_inpl, "or"},   {mpz_xor_inpl, "xor"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // expected is computed into a separate number, so this test shows that the overlap changes
        // nothing. Whether the values themselves are right is left to the vectors.
        Dest expected, x(&a.z);
        c.fun(&expected.z, &a.z, &a.z);
        c.fun(&x.z, &x.z, &x.z);
        EXPECT_EQ(to_hex(&x.z), to_hex(&expected.z));
    }
}

TEST_F(IntTest, FixedStorageHoldsMachineIntegers) {
    // A small operand in a two-digit array on the stack, as the object layer
    // makes them, holds both ends of the machine-word range.
    const tav_int_t values[] = {
        0, 1, -1, 65535, 65536, -65536, TAV_SMALL_INT_MIN, TAV_SMALL_INT_MAX, INT32_MAX, INT32_MIN};
    for (tav_int_t v : values) {
        SCOPED_TRACE(v);
        mpz_t z;
        mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
        // The digits are on the stack, so z needs no mpz_deinit and must not be used after this
        // pass of the loop.
        mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_INT, v);
        // For values of a machine word the hash is the value itself, INT32_MIN included.
        EXPECT_EQ(mpz_hash(&z), v);
        EXPECT_EQ(z.neg, (size_t)(v < 0));
        tav_int_t back;
        // The magnitude of INT32_MIN is 2^31, one more than the largest positive value, and the
        // checked conversion refuses it.
        EXPECT_EQ(mpz_as_int_checked(&z, &back), v != INT32_MIN);
        if (v != INT32_MIN) {
            EXPECT_EQ(back, v);
        }
    }
}

// ---- The object layer -----------------------------------------------------------

TEST_F(IntTest, ResultsAreSmallWheneverTheyFit) {
    // Small integers run from -(2^30) to 2^30 - 1, so 2^30 is the first positive value that needs
    // a large object. The checks below step over both ends of that range.
    tav_obj_t big = pow2(30);
    EXPECT_TRUE(tav_obj_is_large_int(big));
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_SUBTRACT, big, TAV_OBJ_NEW_SMALL_INT(1)),
              TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MAX));
    // The range has one more negative value than positive ones, so negating 2^30 makes it small,
    // and negating the minimum makes it large.
    EXPECT_EQ(tav_obj_int_unary_op(TAV_UNARY_OP_NEGATIVE, big),
              TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MIN));
    EXPECT_TRUE(tav_obj_is_large_int(
        tav_obj_int_unary_op(TAV_UNARY_OP_NEGATIVE, TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MIN))));
    EXPECT_TRUE(tav_obj_is_large_int(tav_obj_new_int(1 << 30)));
    EXPECT_EQ(tav_obj_new_int(-(1 << 30)), TAV_OBJ_NEW_SMALL_INT(-(1 << 30)));
    EXPECT_EQ(tav_obj_new_int_from_uint((1u << 30) - 1), TAV_OBJ_NEW_SMALL_INT((1 << 30) - 1));
    EXPECT_TRUE(tav_obj_is_large_int(tav_obj_new_int_from_uint(1u << 30)));
    EXPECT_EQ(tav_obj_new_int_from_ll(-5), TAV_OBJ_NEW_SMALL_INT(-5));
    // The magnitude 2^63 has no positive counterpart in a long long, so the conversion cannot
    // simply negate its argument.
    EXPECT_EQ(obj_hex(tav_obj_new_int_from_ll(INT64_MIN)), "-8000000000000000");
    EXPECT_EQ(obj_hex(tav_obj_new_int_from_ull(UINT64_MAX)), "ffffffffffffffff");
    // A product of two large numbers that cancels back into the small range.
    tav_obj_t q = tav_obj_int_binary_op(TAV_BINARY_OP_FLOOR_DIVIDE, pow2(100), pow2(90));
    EXPECT_EQ(q, TAV_OBJ_NEW_SMALL_INT(1024));
    // The bit operators act as if on two's complement of unlimited width. The low 40 bits of
    // -(2^40) are all zero there, so the mask leaves nothing.
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_AND, pow2(40, true), TAV_OBJ_NEW_SMALL_INT(0xff)),
              TAV_OBJ_NEW_SMALL_INT(0));
}

TEST_F(IntTest, PythonSemanticsOfEdgeCases) {
    struct Case {
        const char *name;
        tav_binary_op_t op;
        tav_obj_t lhs, rhs;
        std::string expected;  // hex
    };
    // Shared by many rows below. This works because integer objects are not changed by the
    // operators, not even by the in-place one.
    tav_obj_t p40 = pow2(40), m40 = pow2(40, true);
    // For a reverse operator the left-hand field is the right operand, so that row computes 1 -
    // 2^40. The shift count 7fffffff is itself a large object. Bases 1, 0 and -1 must be answered
    // without working through the exponent; for -1 it only matters that 2^40 + 1 is odd.
    const Case cases[] = {
        {"-7 // 2", TAV_BINARY_OP_FLOOR_DIVIDE, TAV_OBJ_NEW_SMALL_INT(-7), TAV_OBJ_NEW_SMALL_INT(2),
         "-4"},
        {"-7 % 2", TAV_BINARY_OP_MODULO, TAV_OBJ_NEW_SMALL_INT(-7), TAV_OBJ_NEW_SMALL_INT(2), "1"},
        {"7 % -2", TAV_BINARY_OP_MODULO, TAV_OBJ_NEW_SMALL_INT(7), TAV_OBJ_NEW_SMALL_INT(-2), "-1"},
        {"-(2**40) >> 1", TAV_BINARY_OP_RSHIFT, m40, TAV_OBJ_NEW_SMALL_INT(1), "-8000000000"},
        {"-5 >> 1", TAV_BINARY_OP_RSHIFT, TAV_OBJ_NEW_SMALL_INT(-5), TAV_OBJ_NEW_SMALL_INT(1),
         "-3"},
        {"-(2**40) | 1", TAV_BINARY_OP_OR, m40, TAV_OBJ_NEW_SMALL_INT(1), "-ffffffffff"},
        {"2**40 >> (2**31 - 1)", TAV_BINARY_OP_RSHIFT, p40, int_obj("7fffffff"), "0"},
        {"-(2**40) >> (2**31 - 1)", TAV_BINARY_OP_RSHIFT, m40, int_obj("7fffffff"), "-1"},
        {"2**40 + True", TAV_BINARY_OP_ADD, p40, tav_const_true, "10000000001"},
        {"2**40 * False", TAV_BINARY_OP_MULTIPLY, p40, tav_const_false, "0"},
        {"in-place 2**40 -= 1", TAV_BINARY_OP_INPLACE_SUBTRACT, p40, TAV_OBJ_NEW_SMALL_INT(1),
         "ffffffffff"},
        {"reflected 1 - 2**40", TAV_BINARY_OP_REVERSE_SUBTRACT, p40, TAV_OBJ_NEW_SMALL_INT(1),
         "-ffffffffff"},
        {"(-1) ** (2**40 + 1)", TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(-1),
         int_obj("10000000001"), "-1"},
        {"1 ** (2**100)", TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(1), pow2(100), "1"},
        {"0 ** (2**100)", TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(0), pow2(100), "0"},
        {"(2**40) ** 0", TAV_BINARY_OP_POWER, p40, TAV_OBJ_NEW_SMALL_INT(0), "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(obj_hex(tav_obj_int_binary_op(c.op, c.lhs, c.rhs)), c.expected);
    }
    EXPECT_EQ(obj_hex(tav_obj_int_unary_op(TAV_UNARY_OP_INVERT, p40)), "-10000000001");
    // Compares the object words: the absolute value of a positive number is expected to be the
    // very same object, as are unary plus and the integer conversion below.
    EXPECT_EQ(tav_obj_int_unary_op(TAV_UNARY_OP_ABS, p40), p40);
    EXPECT_EQ(obj_hex(tav_obj_int_unary_op(TAV_UNARY_OP_ABS, m40)), "10000000000");
    EXPECT_EQ(tav_obj_int_unary_op(TAV_UNARY_OP_POSITIVE, m40), m40);
    EXPECT_EQ(tav_obj_int_unary_op(TAV_UNARY_OP_INT_MAYBE, m40), m40);
    EXPECT_EQ(tav_obj_int_unary_op(TAV_UNARY_OP_BOOL, m40), tav_const_true);
    // TAV_OBJ_NULL means that the operator is declined, which is different from raising an
    // exception. The same answer is expected for not-equal, matrix multiplication and an operand
    // of None.
    EXPECT_EQ(tav_obj_int_unary_op(TAV_UNARY_OP_LEN, m40), TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_NOT_EQUAL, p40, p40), TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_MAT_MULTIPLY, p40, p40), TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_ADD, p40, tav_const_none), TAV_OBJ_NULL);
}

TEST_F(IntTest, ErrorsAndTheirMessages) {
    struct Case {
        const char *name;
        tav_binary_op_t op;
        tav_obj_t lhs, rhs;
        const tav_obj_type_t *type;
        const char *message;  // nullptr: not checked
    };
    // Large enough for the object to be a large integer, so the zero-division rows are not
    // answered by small-integer arithmetic.
    tav_obj_t p40 = pow2(40);
    tav_obj_t zero = TAV_OBJ_NEW_SMALL_INT(0);
    // A count beyond the machine word is reported as an overflow even when it is negative, so
    // "negative shift count" is tested with -1. 7 ** 2**26 needs about 188 million bits, or 23 MB,
    // against a heap of 96 KB.
    const Case cases[] = {
        {"2**40 // 0", TAV_BINARY_OP_FLOOR_DIVIDE, p40, zero, &tav_type_ZeroDivisionError,
         "division by zero"},
        {"2**40 % 0", TAV_BINARY_OP_MODULO, p40, zero, &tav_type_ZeroDivisionError,
         "division by zero"},
        {"divmod(2**40, 0)", TAV_BINARY_OP_DIVMOD, p40, zero, &tav_type_ZeroDivisionError,
         "division by zero"},
        {"2**40 / 0", TAV_BINARY_OP_TRUE_DIVIDE, p40, zero, &tav_type_ZeroDivisionError,
         "division by zero"},
        {"7 // False", TAV_BINARY_OP_FLOOR_DIVIDE, TAV_OBJ_NEW_SMALL_INT(7), tav_const_false,
         &tav_type_ZeroDivisionError, "division by zero"},
        {"1 << -1", TAV_BINARY_OP_LSHIFT, TAV_OBJ_NEW_SMALL_INT(1), TAV_OBJ_NEW_SMALL_INT(-1),
         &tav_type_ValueError, "negative shift count"},
        {"2**40 >> -(2**40)", TAV_BINARY_OP_RSHIFT, p40, pow2(40, true), &tav_type_OverflowError,
         "overflow converting long int to machine word"},
        {"1 << 2**40", TAV_BINARY_OP_LSHIFT, TAV_OBJ_NEW_SMALL_INT(1), p40, &tav_type_OverflowError,
         "overflow converting long int to machine word"},
        // Results that could never be stored fail at once, before any work.
        {"2 ** 2**40", TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(2), p40, &tav_type_MemoryError,
         nullptr},
        {"3 ** (2**31 - 1)", TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(3), int_obj("7fffffff"),
         &tav_type_MemoryError, nullptr},
        {"2**40 << (2**31 - 1)", TAV_BINARY_OP_LSHIFT, p40, int_obj("7fffffff"),
         &tav_type_MemoryError, nullptr},
        // Larger than this heap: fails when the result is sized, not after squaring.
        {"7 ** 2**26", TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(7), pow2(26),
         &tav_type_MemoryError, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_obj_t exc = catch_exception([&] { tav_obj_int_binary_op(c.op, c.lhs, c.rhs); });
        // Stops here if nothing was raised, since the next lines look into the exception.
        ASSERT_NE(exc, TAV_OBJ_NULL);
        EXPECT_EQ(tav_obj_get_type(exc), c.type);
        if (c.message != nullptr) {
            EXPECT_EQ(exception_message(exc), c.message);
        }
    }
}

TEST_F(IntTest, CheckedConversions) {
    struct Case {
        const char *hex;
        bool fits_int, fits_uint;
    };
    // The signed limits are symmetric at 7fffffff on both sides, while the unsigned range goes up
    // to ffffffff and accepts nothing negative. 40000000 is the smallest positive large integer
    // and fits both.
    const Case cases[] = {
        {"40000000", true, true},    {"7fffffff", true, true},    {"-7fffffff", true, false},
        {"80000000", false, true},   {"-80000000", false, false}, {"ffffffff", false, true},
        {"100000000", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        tav_obj_t o = int_obj(c.hex);
        // Written inside a callback that an exception may cut short and read after it. volatile
        // makes every write a real store and every read a real load.
        volatile tav_int_t vi = 0;
        volatile tav_uint_t vu = 0;
        tav_obj_t exc = catch_exception([&] { vi = tav_obj_int_get_checked(o); });
        EXPECT_EQ(exc == TAV_OBJ_NULL, c.fits_int);
        if (exc != TAV_OBJ_NULL) {
            EXPECT_EQ(tav_obj_get_type(exc), &tav_type_OverflowError);
            EXPECT_EQ(exception_message(exc), "overflow converting long int to machine word");
        } else {
            // Compares by converting back to an object, which avoids a second table of machine
            // values.
            EXPECT_EQ(obj_hex(tav_obj_new_int(vi)), c.hex);
        }
        exc = catch_exception([&] { vu = tav_obj_int_get_uint_checked(o); });
        EXPECT_EQ(exc == TAV_OBJ_NULL, c.fits_uint);
        if (exc == TAV_OBJ_NULL) {
            EXPECT_EQ(obj_hex(tav_obj_new_int_from_uint(vu)), c.hex);
        }
    }
    EXPECT_EQ(tav_obj_int_sign(TAV_OBJ_NEW_SMALL_INT(0)), 0);
    EXPECT_EQ(tav_obj_int_sign(pow2(40, true)), -1);
    EXPECT_EQ(tav_obj_int_sign(pow2(40)), 1);
}

TEST_F(IntTest, FromFloat) {
    struct Case {
        tav_float_t f;
        const char *hex;
    };
    // The conversion drops the fraction. The two rows of magnitude 2^30 land on different sides of
    // the small range, which obj_hex checks. The last row is the largest finite float: 24 one bits
    // followed by 104 zero bits.
    const Case cases[] = {
        {1099511627776.0f, "10000000000"},  // float(2**40)
        {-2.5f, "-2"},
        {0.75f, "0"},
        {-1073741824.0f, "-40000000"},
        {1073741824.0f, "40000000"},
        {3.4028234663852886e38f, "ffffff00000000000000000000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(obj_hex(tav_obj_new_int_from_float(c.f)), c.hex);
    }
    tav_obj_t exc = catch_exception(
        [] { tav_obj_new_int_from_float(std::bit_cast<tav_float_t>(0x7fc00000u)); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_get_type(exc), &tav_type_ValueError);
    EXPECT_EQ(exception_message(exc), "can't convert NaN to int");
    // The two patterns differ in the sign bit alone, and both infinities must give the same
    // message.
    for (uint32_t inf : {0x7f800000u, 0xff800000u}) {
        exc = catch_exception([&] { tav_obj_new_int_from_float(std::bit_cast<tav_float_t>(inf)); });
        ASSERT_NE(exc, TAV_OBJ_NULL);
        EXPECT_EQ(tav_obj_get_type(exc), &tav_type_OverflowError);
        EXPECT_EQ(exception_message(exc), "can't convert inf to int");
    }
}

TEST_F(IntTest, IntegralFloatsHashLikeTheEqualInteger) {
    // Every integral single-precision float of magnitude 2^29 and up, both
    // signs, against the integer it converts to.
    for (uint32_t exp = 127 + 29; exp < 255; exp++) {
        // The fraction field has 23 bits. The values cover it empty, with its lowest bit, its
        // highest bit and all bits set, and with a mixed pattern.
        for (uint32_t frac : {0u, 1u, 0x400000u, 0x7fffffu, 0x123457u}) {
            for (uint32_t sign : {0u, 0x80000000u}) {
                // Puts the float together from sign, biased exponent and fraction. The exponent
                // starts at 29, above the 23 fraction bits, so each value is integral, and the
                // loop ends before 255, which encodes infinities and NaN.
                tav_float_t f = std::bit_cast<tav_float_t>(sign | (exp << 23) | frac);
                SCOPED_TRACE(f);
                // Equal keys must have equal hashes, or a dictionary would miss an entry stored
                // under the integer when it is looked up with the float.
                EXPECT_EQ(tav_obj_int_hash_of_float(f),
                          tav_obj_int_hash(tav_obj_new_int_from_float(f)));
            }
        }
    }
    // The low bits of 2^40 are all zero, and the hash is made from those.
    EXPECT_EQ(tav_obj_int_hash(pow2(40)), TAV_OBJ_NEW_SMALL_INT(0));
    // A float with a fraction hashes as its truncated value, so -2.9 gives -2.
    EXPECT_EQ(tav_obj_int_hash_of_float(-2.9f), TAV_OBJ_NEW_SMALL_INT(-2));
}

TEST_F(IntTest, ToAndFromBytesExamples) {
    struct Case {
        const char *hex;
        size_t len;
        bool big, is_signed;
        const char *bytes;  // nullptr: OverflowError
    };
    // One signed byte holds -80 to 7f in hex, which is why -81 and 80 are refused. 10000000000 has
    // 41 bits and needs six bytes. Zero fits in no bytes at all, and its expected text is "-".
    const Case cases[] = {
        {"ff", 1, true, false, "ff"},
        {"100", 1, true, false, nullptr},
        {"-1", 2, false, true, "ffff"},
        {"5", 1, true, false, "05"},
        {"0", 0, true, true, "-"},
        {"-80", 1, true, true, "80"},
        {"-81", 1, true, true, nullptr},
        {"-1", 1, true, false, nullptr},
        {"7f", 1, true, true, "7f"},
        {"80", 1, true, true, nullptr},
        {"-10000000000", 6, true, true, "ff0000000000"},
        {"10000000000", 5, false, false, nullptr},
        {"10000000000", 6, false, false, "000000000001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hex) + " in " + std::to_string(c.len));
        tav_obj_t o = int_obj(c.hex);
        // Eight bytes are enough for these rows, the longest of which asks for six. Raise this
        // with any longer row.
        byte buf[8];
        tav_obj_t exc =
            catch_exception([&] { tav_obj_int_to_bytes_impl(o, c.len, c.big, c.is_signed, buf); });
        if (c.bytes == nullptr) {
            ASSERT_NE(exc, TAV_OBJ_NULL);
            EXPECT_EQ(tav_obj_get_type(exc), &tav_type_OverflowError);
        } else {
            ASSERT_EQ(exc, TAV_OBJ_NULL);
            EXPECT_EQ(bytes_hex(buf, c.len), c.bytes);
        }
    }
    // Read from the low end these bytes are 1, and read from the high end they are 256.
    const byte one_little[] = {0x01, 0x00};
    EXPECT_EQ(tav_obj_int_from_bytes_impl(false, 2, one_little), TAV_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(tav_obj_int_from_bytes_impl(true, 2, one_little), TAV_OBJ_NEW_SMALL_INT(256));
    // Four bytes give a large integer in one order (2^30) and a small one in the other (0x40), so
    // the form must follow from the value and not from the number of bytes.
    const byte high[] = {0x40, 0, 0, 0};
    EXPECT_TRUE(tav_obj_is_large_int(tav_obj_int_from_bytes_impl(true, 4, high)));
    EXPECT_EQ(tav_obj_int_from_bytes_impl(false, 4, high), TAV_OBJ_NEW_SMALL_INT(0x40));
}

TEST_F(IntTest, BitLengthAndPrinting) {
    // The magnitude of the smallest small integer is 2^30, which takes 31 bits, one more than any
    // other small integer.
    EXPECT_EQ(tav_obj_int_bit_length(TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MIN)),
              TAV_OBJ_NEW_SMALL_INT(31));
    EXPECT_EQ(tav_obj_int_bit_length(TAV_OBJ_NEW_SMALL_INT(0)), TAV_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(tav_obj_int_bit_length(pow2(100)), TAV_OBJ_NEW_SMALL_INT(101));
    EXPECT_EQ(int_text(TAV_OBJ_NEW_SMALL_INT(TAV_SMALL_INT_MIN)), "-1073741824");
    EXPECT_EQ(int_text(TAV_OBJ_NEW_SMALL_INT(0)), "0");
    EXPECT_EQ(int_text(pow2(100, true)), "-1267650600228229401496703205376");
    // Long enough that the text needs a heap buffer: 10**300 and -(10**300 - 1).
    tav_obj_t p = tav_obj_int_binary_op(TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(10),
                                        TAV_OBJ_NEW_SMALL_INT(300));
    // A one and 300 zeros. An error in splitting the digits into decimal would show up among the
    // zeros.
    EXPECT_EQ(int_text(p), "1" + std::string(300, '0'));
    // 1 - 10^300 is the negative of 300 nines, so every decimal place differs from the number
    // before.
    tav_obj_t n = tav_obj_int_binary_op(TAV_BINARY_OP_SUBTRACT, TAV_OBJ_NEW_SMALL_INT(1), p);
    EXPECT_EQ(int_text(n), "-" + std::string(300, '9'));
}

TEST_F(IntTest, TextToIntegerAdvancesPastTheDigits) {
    struct Case {
        const char *text;
        unsigned int base;
        bool neg;
        const char *hex;
        size_t consumed;
    };
    // The separators count as consumed, hence 17 characters for 1_000_000_000_000. Parsing stops
    // at the first character that is no digit of the base, so "ffz" uses two. Empty text gives 0
    // with nothing consumed. "Zz" in base 36 is 35 * 36 + 35 = 1295, or 50f in hex.
    const Case cases[] = {
        {"1073741823", 10, false, "3fffffff", 10},
        {"1073741824", 10, false, "40000000", 10},
        {"1073741824", 10, true, "-40000000", 10},
        {"1_000_000_000_000", 10, false, "e8d4a51000", 17},
        {"ffz", 16, false, "ff", 2},
        {"", 10, false, "0", 0},
        {"Zz", 36, true, "-50f", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Moved forward by the call below, while c.text keeps the start for the subtraction.
        const char *s = c.text;
        EXPECT_EQ(obj_hex(tav_obj_new_int_from_str_len(&s, strlen(c.text), c.neg, c.base)), c.hex);
        EXPECT_EQ((size_t)(s - c.text), c.consumed);
    }
}

TEST_F(IntTest, Constructor) {
    // Calls the type's constructor slot directly. args holds the positional values followed by
    // name and value pairs, so each keyword takes two entries away from the positional count.
    auto make = [](std::initializer_list<tav_obj_t> args, size_t n_kw = 0) {
        return TAV_TYPE_GET_SLOT(&tav_type_int, make_new)(&tav_type_int, args.size() - 2 * n_kw,
                                                          n_kw, args.begin());
    };
    auto str = [](const char *s) { return tav_obj_new_str(s, strlen(s)); };
    tav_obj_t p40 = pow2(40);
    EXPECT_EQ(make({}), TAV_OBJ_NEW_SMALL_INT(0));
    // A large integer passed to the constructor is expected back as the same object.
    EXPECT_EQ(make({p40}), p40);
    EXPECT_EQ(make({tav_const_true}), TAV_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(make({tav_obj_new_float(-2.5f)}), TAV_OBJ_NEW_SMALL_INT(-2));
    EXPECT_EQ(obj_hex(make({tav_obj_new_float(1099511627776.0f)})), "10000000000");
    // Blanks around the number are skipped, and a 0x prefix is accepted because it agrees with
    // base 16.
    EXPECT_EQ(make({str("  -0x1F  "), TAV_OBJ_NEW_SMALL_INT(16)}), TAV_OBJ_NEW_SMALL_INT(-31));
    // Leading zeros are allowed in the default base 10. With base 0, where the text itself chooses
    // the base, the same text is refused further down.
    EXPECT_EQ(make({str("012")}), TAV_OBJ_NEW_SMALL_INT(12));
    EXPECT_EQ(make({str("1_000")}), TAV_OBJ_NEW_SMALL_INT(1000));
    EXPECT_EQ(obj_hex(make({str("1_000_000_000_000")})), "e8d4a51000");
    EXPECT_RAISES("ValueError", "invalid syntax for integer with base 10",
                  make({str("0x1F"), TAV_OBJ_NEW_SMALL_INT(10)}));
    EXPECT_RAISES("ValueError", "invalid syntax for integer with base 0",
                  make({str("012"), TAV_OBJ_NEW_SMALL_INT(0)}));
    EXPECT_RAISES("ValueError", "can't convert NaN to int", make({tav_obj_new_float(NAN)}));
    EXPECT_RAISES("TypeError", "can't convert NoneType to int", make({tav_const_none}));
    EXPECT_RAISES("TypeError", "can't convert NoneType to int",
                  make({tav_const_none, TAV_OBJ_NEW_SMALL_INT(10)}));
    tav_obj_t exc = catch_exception([&] { make({p40, p40, p40}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_get_type(exc), &tav_type_TypeError);
    // One keyword and no positional argument: the two entries are the name and its value.
    exc = catch_exception([&] { make({TAV_OBJ_NEW_QSTR(TAV_QSTR_int), p40}, 1); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_get_type(exc), &tav_type_TypeError);
}

// obj.name(*pos, **kw) through attribute lookup, as a program's call goes. kw
// holds (name, value) pairs.
tav_obj_t call_method(tav_obj_t obj, qstr name, std::initializer_list<tav_obj_t> pos,
                      std::initializer_list<tav_obj_t> kw = {}) {
    // tav_load_method fills the first two entries, so ten remain. Each positional argument takes
    // one and each keyword pair takes two.
    tav_obj_t args[12];
    tav_load_method(obj, name, args);
    size_t n = 2;
    for (tav_obj_t o : pos) {
        args[n++] = o;
    }
    // Keyword pairs must follow the positional values, because the call is given only the two
    // counts and the array.
    for (tav_obj_t o : kw) {
        args[n++] = o;
    }
    return tav_call_method_n_kw(pos.size(), kw.size() / 2, args);
}

// Goes by the stored length and not by a terminator, so zero bytes inside the data are shown.
std::string bytes_obj_hex(tav_obj_t o) {
    size_t len;
    const char *data = tav_obj_str_get_data(o, &len);
    return bytes_hex((const byte *)data, len);
}

TEST_F(IntTest, Methods) {
    tav_obj_t big = TAV_OBJ_NEW_QSTR(TAV_QSTR_big);
    tav_obj_t little = TAV_OBJ_NEW_QSTR(TAV_QSTR_little);
    tav_obj_t kw_signed = TAV_OBJ_NEW_QSTR(TAV_QSTR_signed);
    // from_bytes is looked up on the type and not on an integer, so the type object takes the
    // place of the receiver.
    tav_obj_t int_type = TAV_OBJ_FROM_PTR(&tav_type_int);

    EXPECT_EQ(call_method(pow2(100), TAV_QSTR_bit_length, {}), TAV_OBJ_NEW_SMALL_INT(101));
    EXPECT_EQ(call_method(TAV_OBJ_NEW_SMALL_INT(-5), TAV_QSTR_bit_length, {}),
              TAV_OBJ_NEW_SMALL_INT(3));

    EXPECT_EQ(bytes_obj_hex(call_method(TAV_OBJ_NEW_SMALL_INT(255), TAV_QSTR_to_bytes,
                                        {TAV_OBJ_NEW_SMALL_INT(1), big})),
              "ff");
    // Without arguments the result is a single byte.
    EXPECT_EQ(bytes_obj_hex(call_method(TAV_OBJ_NEW_SMALL_INT(5), TAV_QSTR_to_bytes, {})), "05");
    EXPECT_EQ(
        bytes_obj_hex(call_method(TAV_OBJ_NEW_SMALL_INT(-1), TAV_QSTR_to_bytes,
                                  {TAV_OBJ_NEW_SMALL_INT(2), little}, {kw_signed, tav_const_true})),
        "ffff");
    EXPECT_EQ(
        bytes_obj_hex(call_method(pow2(40), TAV_QSTR_to_bytes, {TAV_OBJ_NEW_SMALL_INT(6), little})),
        "000000000001");
    // Any byteorder but "little" is big-endian.
    EXPECT_EQ(
        bytes_obj_hex(call_method(TAV_OBJ_NEW_SMALL_INT(258), TAV_QSTR_to_bytes,
                                  {TAV_OBJ_NEW_SMALL_INT(2), TAV_OBJ_NEW_QSTR(TAV_QSTR_int)})),
        "0102");
    EXPECT_RAISES("OverflowError", "value must fit in 1 byte(s)",
                  call_method(TAV_OBJ_NEW_SMALL_INT(256), TAV_QSTR_to_bytes,
                              {TAV_OBJ_NEW_SMALL_INT(1), big}));
    EXPECT_RAISES(
        "ValueError", "",
        call_method(TAV_OBJ_NEW_SMALL_INT(1), TAV_QSTR_to_bytes, {TAV_OBJ_NEW_SMALL_INT(-1)}));

    const byte one_little[] = {0x01, 0x00};
    tav_obj_t data = tav_obj_new_bytes(one_little, 2);
    EXPECT_EQ(call_method(int_type, TAV_QSTR_from_bytes, {data, little}), TAV_OBJ_NEW_SMALL_INT(1));
    // With no byteorder given the bytes are read from the high end, so 01 00 is 256.
    EXPECT_EQ(call_method(int_type, TAV_QSTR_from_bytes, {data}), TAV_OBJ_NEW_SMALL_INT(256));
    EXPECT_EQ(
        call_method(int_type, TAV_QSTR_from_bytes, {data, little}, {kw_signed, tav_const_false}),
        TAV_OBJ_NEW_SMALL_INT(1));
    // from_bytes is stricter than to_bytes here: the name that to_bytes took for big-endian above
    // is refused.
    EXPECT_RAISES(
        "ValueError", "Invalid byteorder",
        call_method(int_type, TAV_QSTR_from_bytes, {data, TAV_OBJ_NEW_QSTR(TAV_QSTR_int)}));
    EXPECT_RAISES(
        "NotImplementedError", "signed=True",
        call_method(int_type, TAV_QSTR_from_bytes, {data, big}, {kw_signed, tav_const_true}));
}

TEST_F(IntTest, MixedOperands) {
    tav_obj_t p40 = pow2(40);
    // A power of two within the float range, so it is represented exactly and the results below
    // can be compared without a tolerance.
    const tav_float_t two40 = 1099511627776.0f;
    // A float right operand: the integer as a float, then the float operator.
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_MULTIPLY, p40, tav_obj_new_float(2.0f)),
              tav_obj_new_float(2 * two40));
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_LESS, p40, tav_obj_new_float(2 * two40)),
              tav_const_true);
    // A negative exponent is a float power.
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_POWER, p40, TAV_OBJ_NEW_SMALL_INT(-1)),
              tav_obj_new_float(1.0f / two40));
    // A complex right operand takes the integer as its real part.
    tav_obj_t c = tav_obj_int_binary_op(TAV_BINARY_OP_ADD, p40, tav_obj_new_complex(0.0f, 1.0f));
    tav_float_t re, im;
    tav_obj_complex_get(c, &re, &im);
    // Adding 1j leaves the real part as the converted integer and brings in only the imaginary
    // part.
    EXPECT_EQ(re, two40);
    EXPECT_EQ(im, 1.0f);
    tav_obj_t ab = tav_obj_new_str("ab", 2);
    // Operands the integer does not know are declined, for the runtime's fallbacks.
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_REVERSE_ADD, p40, tav_obj_new_float(1.0f)),
              TAV_OBJ_NULL);
    // Declined with TAV_OBJ_NULL, not raised, so the caller can still try the other operand.
    EXPECT_EQ(tav_obj_int_binary_op(TAV_BINARY_OP_SUBTRACT, p40, ab), TAV_OBJ_NULL);
}

}  // namespace
