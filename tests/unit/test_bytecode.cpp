// The bytecode format and the emitter: exact encodings produced by driving the
// emitter through its passes, prelude and line-table round trips, jump sizing
// and its fallback, the limit errors, constant sharing and the disassembler.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/bc.h"
#include "py/codestate.h"
#include "py/emitbc.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/showbc.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

namespace {

using Bytes = std::vector<byte>;
using Body = std::function<void(emit_t *)>;

// Turns bytes into text such as "0a ff", so that a failed comparison shows both sequences in a
// readable form. No bytes give an empty string.
std::string hex(const Bytes &b) {
    std::string s;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0) {
            s += ' ';
        }
        s += digits[b[i] >> 4];
        s += digits[b[i] & 0xf];
    }
    return s;
}

// Print callback for tav_print_t: data is the std::string given in the print object, and the
// length is passed on, so str needs no NUL.
void append_to_string(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

constexpr unsigned int TOK_ELLIPSIS = TAV_TOKEN_ELLIPSIS, TOK_FALSE = TAV_TOKEN_KW_FALSE, TOK_NONE = TAV_TOKEN_KW_NONE,
                       TOK_TRUE = TAV_TOKEN_KW_TRUE;

// Drives the emitter without a parser. A test makes a scope with new_scope, describes its names
// with add_id and passes compile a body that calls the emitter; the static helpers then cut the
// finished blob into prelude, line table and bytecode. The name and constant tables in ec are
// shared by the scopes of a test, so indices carry on from one scope to the next.
class Bytecode : public velmora_test::InterpTest {
  protected:
    tav_emit_common_t ec;
    emit_t *emit = nullptr;
    // The number of emit passes the last compile took; the jump tests look at it to see that stale
    // offsets forced another pass.
    size_t emit_passes = 0;

    void SetUp() override {
        InterpTest::SetUp();
        // The emitter's tables live in this fixture, out of the collector's sight.
        TAV_STATE_MEM(gc_auto_collect_enabled) = 0;
        // The source name takes qstr index 0, so the first name a test uses gets index 1 unless it
        // is the same string.
        tav_emit_common_init(&ec, qstr_from_str("test.py"));
        emit = emit_bc_new(&ec);
        // Label numbers in the tests must stay below 64; check_targets reads this many entries of
        // the label table.
        emit_bc_set_max_num_labels(emit, 64);
    }

    void TearDown() override {
        // Restored here and not in the test that changes it, so that a failed ASSERT, which leaves
        // the test early, cannot carry the level over to the next one.
        TAV_STATE_VM(tav_optimise_value) = 0;
        // Goes before the base TearDown, in the reverse of the order in SetUp, while the
        // interpreter is still up.
        emit_bc_free(emit);
        InterpTest::TearDown();
    }

    scope_t *new_scope(const char *name, scope_kind_t kind = SCOPE_FUNCTION) {
        // Zeroed memory is a usable empty scope: no names, no locals, no arguments and no flags.
        // Tests set just the counts they need.
        scope_t *s = m_new0(scope_t, 1);
        s->kind = kind;
        s->simple_name = (uint16_t)qstr_from_str(name);
        // Made together with the scope, so that a parent can refer to a child's raw code before
        // the child has been compiled. The disassembly test compiles the module first and its
        // function second.
        s->raw_code = tav_emit_glue_new_raw_code();
        return s;
    }

    void add_id(scope_t *s, const char *name, id_info_kind_t kind, uint16_t slot, uint8_t flags = 0) {
        // Grows by one entry per call. The order of the calls need not be the order of the slots;
        // slot alone says where the name lives in the frame.
        s->id_info = m_renew(id_info_t, s->id_info, s->id_info_len, s->id_info_len + 1);
        s->id_info[s->id_info_len++] = {.kind = kind, .flags = flags, .local_num = slot, .qst = qstr_from_str(name)};
        // Capacity and length stay equal, matching the block just allocated, so code that adds
        // names later does not count on spare room.
        s->id_info_alloc = s->id_info_len;
    }

    // Runs body through every pass, as the compiler does. True when no limit
    // fault was recorded.
    bool compile(scope_t *s, const Body &body) {
        // The sizing passes run once each, before anything is written. The body is called in every
        // pass, so it must emit the same calls each time, unless a test changes them on purpose by
        // looking at the pass.
        for (tav_pass_kind_t pass : {TAV_PASS_SCOPE, TAV_PASS_STACK_SIZE, TAV_PASS_CODE_SIZE}) {
            tav_emit_bc_start_pass(emit, pass, s);
            body(emit);
            tav_emit_bc_end_pass(emit);
            // Whatever a body leaves on the modelled stack it has to take off again, which is why
            // many bodies end with a negative tav_emit_bc_adjust_stack_size.
            EXPECT_EQ(emit->stack_size, 0) << "stack unbalanced in pass " << (int)pass;
        }
        emit_passes = 0;
        bool done;
        do {
            tav_emit_bc_start_pass(emit, TAV_PASS_EMIT, s);
            body(emit);
            // False means that the pass was laid out with offsets that no longer hold, so the body
            // has to be emitted once more. The bound of 100 turns an endless loop into a test
            // failure.
            done = tav_emit_bc_end_pass(emit);
            ++emit_passes;
        } while (!done && emit_passes < 100);
        EXPECT_TRUE(done) << "the emit passes do not converge";
        // The error stays recorded in the emitter, so after a failed compile the emitter is freed
        // and a new one made before it is used again.
        return tav_emit_bc_error(emit) == nullptr;
    }

    // The pointers in the result point into fun_data, so they are good only as long as the scope
    // has not been freed.
    static tav_bc_prelude_t prelude_of(const scope_t *s) {
        tav_bc_prelude_t p;
        tav_bc_decode_prelude(s->raw_code->fun_data, &p);
        return p;
    }

    // Copies the bytes from the end of the prelude to the end of the blob. The blob's length
    // counts prelude and code together, so the end is measured from fun_data and not from the
    // bytecode.
    static Bytes bytecode_of(const scope_t *s) {
        const tav_raw_code_t *rc = s->raw_code;
        EXPECT_EQ(rc->kind, TAV_CODE_BYTECODE);
        tav_bc_prelude_t p = prelude_of(s);
        size_t len = tav_emit_glue_fun_data_len(rc);
        return Bytes(p.bytecode, rc->fun_data + len);
    }

    // The line table is the part of the code info after the names; it is empty when no line change
    // was recorded.
    static Bytes line_table_of(const scope_t *s) {
        tav_bc_prelude_t p = prelude_of(s);
        return Bytes(p.line_info, p.line_info_top);
    }

    // Gives back what a scope took, for tests that compile many.
    static void free_scope(scope_t *s) {
        // What the raw code points to goes first, then the raw code, then the scope. The children
        // array is freed but not the child raw codes in it, which belong to their own scopes.
        m_free((void *)s->raw_code->fun_data);
        m_free(s->raw_code->children);
        m_free(s->raw_code);
        m_free(s->id_info);
        m_free(s);
    }

    // The table index of a name already used by the code.
    byte qi(const char *name) { return (byte)tav_emit_common_use_qstr(&ec, qstr_from_str(name)); }
    qstr q(const char *name) { return qstr_from_str(name); }

    // n stack-neutral one-byte instructions.
    static void fill(emit_t *e, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            tav_emit_bc_rot_two(e);
        }
    }

    // Builds the constant tables from ec as it stands, so the scope and its children must have
    // been compiled before, or their names would be missing.
    std::string listing(const scope_t *s) {
        tav_module_constants_t constants;
        tav_emit_common_build_constants(&ec, &constants);
        std::string out;
        tav_print_t print = {&out, append_to_string};
        tav_showbc_print_raw_code(&print, s->raw_code, &constants);
        return out;
    }
};

// ---- Encodings of the operand forms ----------------------------------------

TEST(BytecodeFormat, VarUintEncodingAndRoundTrip) {
    // Groups of 7 bits, the most significant first, with the high bit set on all but the last
    // byte. 200 is 1 * 128 + 72, which gives 0x81 0x48; a full 32-bit value takes five bytes, the
    // first holding its top 4 bits.
    const struct {
        tav_uint_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7f}},
        {128, {0x81, 0x00}},
        {200, {0x81, 0x48}},
        {16383, {0xff, 0x7f}},
        {16384, {0x81, 0x80, 0x00}},
        {0xffffffff, {0x8f, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const auto &c : cases) {
        byte buf[TAV_BC_UINT_MAX_BYTES];
        size_t n = tav_bc_write_uint(buf, c.value);
        EXPECT_EQ(hex(Bytes(buf, buf + n)), hex(c.bytes)) << c.value;
        EXPECT_EQ(tav_bc_uint_size(c.value), c.bytes.size());
        const byte *p = buf;
        EXPECT_EQ(tav_bc_read_uint(&p), c.value);
        // The reader must stop exactly where the writer did, since operands follow one another
        // with no separator.
        EXPECT_EQ(p, buf + n);
    }
}

// The same groups as for unsigned values, but bit 0x40 of the first group is the sign. One byte
// therefore holds -64 to 63: -17 is 128 - 17 = 111, or 0x6f. For 8191 the groups are 63 and 127,
// giving 0xbf 0x7f.
TEST(BytecodeFormat, SmallIntOperandEncodingAndRoundTrip) {
    const struct {
        tav_int_t value;
        Bytes bytes;
    } cases[] = {
        {64, {0x80, 0x40}},  // a leading zero group: 0x40 alone would read as negative
        {-17, {0x6f}},
        {63, {0x3f}},
        {-64, {0x40}},
        {-65, {0xff, 0x3f}},  // a leading 0x7f group: 0x3f alone would read as positive
        {48, {0x30}},
        {8191, {0xbf, 0x7f}},
        {1 << 29, {0x82, 0x80, 0x80, 0x80, 0x00}},
        {TAV_SMALL_INT_MAX, {0x83, 0xff, 0xff, 0xff, 0x7f}},
        {TAV_SMALL_INT_MIN, {0xfc, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto &c : cases) {
        byte buf[TAV_BC_UINT_MAX_BYTES];
        size_t n = tav_bc_write_small_int(buf, c.value);
        EXPECT_EQ(hex(Bytes(buf, buf + n)), hex(c.bytes)) << c.value;
        EXPECT_EQ(tav_bc_small_int_size(c.value), n);
        const byte *p = buf;
        EXPECT_EQ(tav_bc_read_small_int(&p), c.value);
        EXPECT_EQ(p, buf + n);
    }
    // Every value around the group boundaries survives the trip.
    for (tav_int_t base : {0, 1 << 6, 1 << 13, 1 << 20, 1 << 27}) {
        for (tav_int_t v : {base - 1, base, base + 1, -base - 1, -base, -base + 1}) {
            byte buf[TAV_BC_UINT_MAX_BYTES];
            tav_bc_write_small_int(buf, v);
            const byte *p = buf;
            EXPECT_EQ(tav_bc_read_small_int(&p), v);
        }
    }
}

// The fields are spread over the bytes bit by bit. The first byte holds n_state - 1 from bit 3 up,
// one bit of n_exc_stack and two of n_pos_args; the following bytes carry the higher bits and the
// remaining fields. For n_state 3 with one positional and one keyword-only argument, 2 << 3 plus 1
// plus the continuation bit gives 0x91, and the keyword-only bit in the next byte gives 0x08.
TEST(BytecodeFormat, SignatureEncoding) {
    const struct {
        tav_bc_signature_t sig;
        Bytes bytes;
    } cases[] = {
        {{.n_state = 1}, {0x00}},
        {{.n_state = 3, .n_pos_args = 1, .n_kwonly_args = 1}, {0x91, 0x08}},
        {{.n_state = 16}, {0x78}},
        {{.n_state = 17}, {0x80, 0x10}},
        {{.n_state = 1, .scope_flags = TAV_SCOPE_FLAG_GENERATOR}, {0x80, 0x40}},
        {{.n_state = 1, .n_exc_stack = 1}, {0x04}},
        {{.n_state = 1, .n_exc_stack = 2}, {0x80, 0x02}},
        {{.n_state = 4, .n_pos_args = 3}, {0x1b}},
        {{.n_state = 4, .n_pos_args = 4}, {0x98, 0x04}},
        {{.n_state = 2, .n_pos_args = 1, .n_def_pos_args = 1}, {0x89, 0x01}},
        // Only the low five flag bits travel.
        {{.n_state = 1, .scope_flags = 0x20}, {0x00}},
    };
    for (const auto &c : cases) {
        byte buf[TAV_BC_SIGNATURE_MAX_BYTES];
        size_t n = tav_bc_encode_signature(buf, &c.sig);
        EXPECT_EQ(hex(Bytes(buf, buf + n)), hex(c.bytes)) << "n_state " << c.sig.n_state;
    }
}

TEST(BytecodeFormat, SignatureRoundTripOverFieldRanges) {
    const size_t values[] = {0, 1, 2, 3, 4, 7, 15, 16, 17, 255, 256, 4095, 65535};
    for (size_t v : values) {
        // Puts each value into each field in turn. This plain encoder and decoder pair does not
        // relate the fields to one another, so more defaults than positional arguments come back
        // unchanged; only the checked decoder refuses them.
        for (size_t field = 0; field < 6; ++field) {
            tav_bc_signature_t sig = {.n_state = 1};
            // The order of this array gives field its meaning. Field 0 is n_state, which must be
            // at least 1 because it is stored less one; field 2 is the flags, cut to the five bits
            // that are encoded.
            size_t *slot[] = {&sig.n_state, &sig.n_exc_stack, &sig.scope_flags,
                              &sig.n_pos_args, &sig.n_kwonly_args, &sig.n_def_pos_args};
            *slot[field] = field == 0 ? (v == 0 ? 1 : v) : (field == 2 ? (v & 0x1f) : v);
            // Mix in a second field so that the bits interleave.
            sig.n_kwonly_args += field == 4 ? 0 : v / 3;
            byte buf[TAV_BC_SIGNATURE_MAX_BYTES];
            size_t n = tav_bc_encode_signature(buf, &sig);
            // Confirms that the constant the buffers are sized by covers the largest values used
            // here.
            ASSERT_LE(n, TAV_BC_SIGNATURE_MAX_BYTES);
            tav_bc_signature_t back;
            const byte *p = buf;
            tav_bc_decode_signature(&p, &back);
            EXPECT_EQ(p, buf + n);
            EXPECT_EQ(back.n_state, sig.n_state);
            EXPECT_EQ(back.n_exc_stack, sig.n_exc_stack);
            EXPECT_EQ(back.scope_flags, sig.scope_flags);
            EXPECT_EQ(back.n_pos_args, sig.n_pos_args);
            EXPECT_EQ(back.n_kwonly_args, sig.n_kwonly_args);
            EXPECT_EQ(back.n_def_pos_args, sig.n_def_pos_args);
        }
    }
}

// Low bits come first here, unlike in the variable-length integers. Each byte takes six bits of
// n_info and, in bit 0, one bit of n_cell. For 63 and 2, the first byte is 63 << 1 with the
// continuation bit, 0xfe, and the second carries the remaining bit of n_cell, 0x01.
TEST(BytecodeFormat, PreludeSizeEncodingAndRoundTrip) {
    const struct {
        size_t n_info, n_cell;
        Bytes bytes;
    } cases[] = {
        {0, 0, {0x00}},
        {5, 0, {0x0a}},
        {5, 1, {0x0b}},
        {64, 1, {0x81, 0x02}},
        {63, 2, {0xfe, 0x01}},
        {4096, 0, {0x80, 0x80, 0x02}},
    };
    for (const auto &c : cases) {
        byte buf[TAV_BC_SIZE_MAX_BYTES];
        size_t n = tav_bc_encode_size(buf, c.n_info, c.n_cell);
        EXPECT_EQ(hex(Bytes(buf, buf + n)), hex(c.bytes)) << c.n_info << "/" << c.n_cell;
        size_t info, cell;
        const byte *p = buf;
        tav_bc_decode_size(&p, &info, &cell);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(info, c.n_info);
        EXPECT_EQ(cell, c.n_cell);
    }
}

TEST(BytecodeFormat, CheckedPreludeDecoderRejectsMalformedBlobs) {
    // Most blobs break one rule and keep to the others. In the two cell cases 0x08 means n_state 2
    // and 0x03 means one byte of code info and one cell, so slot 2 lies outside the frame and slot
    // 1 inside it.
    const struct {
        const char *what;
        Bytes blob;
        bool ok;
    } cases[] = {
        {"empty", {}, false},
        {"signature cut short", {0x80}, false},
        {"no size field", {0x00}, false},
        {"code info longer than the blob", {0x00, 0x0a, 0x01}, false},
        {"cell info longer than the blob", {0x00, 0x03, 0x01}, false},
        {"name index runs past the code info", {0x00, 0x02, 0x81, 0x01}, false},
        {"more defaults than positional parameters", {0x80, 0x01, 0x02, 0x00}, false},
        {"frame larger than 16 bits", {0xf8, 0xb0, 0xb0, 0xb0, 0xb0, 0xb0, 0xb0, 0x30, 0x02, 0x00}, false},
        {"endless signature", Bytes(64, 0xff), false},
        {"a cell slot outside the frame", {0x08, 0x03, 0x00, 0x02, 0x63}, false},
        {"a cell slot inside the frame", {0x08, 0x03, 0x00, 0x01, 0x63}, true},
        {"smallest valid blob", {0x00, 0x02, 0x00, 0x63}, true},
        {"parameter names inside the code info", {0x91, 0x08, 0x06, 0x00, 0x01, 0x02, 0x63}, true},
    };
    for (const auto &c : cases) {
        tav_bc_prelude_t p;
        // For the empty blob data() may be null, so the decoder has to look at the size before it
        // reads anything.
        EXPECT_EQ(tav_bc_decode_prelude_checked(c.blob.data(), c.blob.size(), &p), c.ok) << c.what;
        if (c.ok) {
            // The accepted blobs end in a single byte of code, 0x63, so the bytecode starts one
            // byte before the end.
            EXPECT_EQ(p.bytecode, c.blob.data() + c.blob.size() - 1) << c.what;
        }
    }
}

// Finding the end takes real decoding. The zero at offset 4 is the operand of LOAD_FAST_N and
// belongs to the code, while the zero at offset 6 stands where an opcode is due and ends it.
TEST(BytecodeFormat, CodeLengthStopsAtTheZeroedSlack) {
    // LOAD_CONST_SMALL_INT 64, LOAD_FAST_N 0 (a zero operand byte), RETURN_VALUE,
    // then zeroed slack.
    const Bytes code = {0x22, 0x80, 0x40, 0x24, 0x00, 0x63, 0x00, 0x00, 0x00};
    EXPECT_EQ(tav_bc_code_length(code.data(), code.size()), 6u);
    // A shorter limit wins over the scan: after 5 bytes RETURN_VALUE is no longer in view.
    EXPECT_EQ(tav_bc_code_length(code.data(), 5), 5u);
    const Bytes bad = {0x59, 0x41, 0x59};  // 0x41 is not an opcode
    EXPECT_EQ(tav_bc_code_length(bad.data(), bad.size()), 1u);
}

// ---- Golden encodings from the emitter -------------------------------------

TEST_F(Bytecode, InstructionEncodings) {
    // expected is a function and not a value because qi gives the index of a name in ec, and that
    // is settled once the body has run. The table grows from case to case; qi returns one byte, so
    // the indices have to stay below 128, where the encoded form is one byte as well.
    const struct {
        const char *what;
        Body body;
        std::function<Bytes()> expected;
    } cases[] = {
        {"x = 64", [&](emit_t *e) {
             tav_emit_bc_load_const_small_int(e, 64);
             tav_emit_bc_store_local(e, q("x"), 0, TAV_EMIT_IDOP_LOCAL_FAST);
         },
         [] { return Bytes{0x22, 0x80, 0x40, 0xc0}; }},
        {"x = -17", [&](emit_t *e) {
             tav_emit_bc_load_const_small_int(e, -17);
             tav_emit_bc_store_local(e, q("x"), 0, TAV_EMIT_IDOP_LOCAL_FAST);
         },
         [] { return Bytes{0x22, 0x6f, 0xc0}; }},
        {"x = 47", [&](emit_t *e) {
             // Integers from -16 to 47 are packed into the opcode as 0x80 plus the value: 47 gives
             // 0xaf and -16 gives 0x70. Outside that range the opcode 0x22 is followed by an
             // operand.
             tav_emit_bc_load_const_small_int(e, 47);
             tav_emit_bc_store_local(e, q("x"), 0, TAV_EMIT_IDOP_LOCAL_FAST);
         },
         [] { return Bytes{0xaf, 0xc0}; }},
        {"-16 and 48 at the edges of the one-byte form", [&](emit_t *e) {
             tav_emit_bc_load_const_small_int(e, -16);
             tav_emit_bc_load_const_small_int(e, 48);
             tav_emit_bc_load_const_small_int(e, -65);
             // Three constants were loaded and nothing consumed them.
             tav_emit_bc_adjust_stack_size(e, -3);
         },
         [] { return Bytes{0x70, 0x22, 0x30, 0x22, 0xff, 0x3f}; }},
        {"fast locals up to 15 in the opcode, then numbered", [&](emit_t *e) {
             // Loads of slots 0 to 15 are 0xb0 plus the slot, stores 0xc0 plus the slot. From 16
             // on the slot becomes an operand, two bytes for 200. Delete has no packed form, so
             // even slot 2 takes an operand.
             tav_emit_bc_load_local(e, q("a"), 15, TAV_EMIT_IDOP_LOCAL_FAST);
             tav_emit_bc_store_local(e, q("a"), 16, TAV_EMIT_IDOP_LOCAL_FAST);
             tav_emit_bc_load_local(e, q("a"), 16, TAV_EMIT_IDOP_LOCAL_FAST);
             tav_emit_bc_store_local(e, q("a"), 15, TAV_EMIT_IDOP_LOCAL_FAST);
             tav_emit_bc_load_local(e, q("a"), 200, TAV_EMIT_IDOP_LOCAL_FAST);
             tav_emit_bc_store_local(e, q("a"), 200, TAV_EMIT_IDOP_LOCAL_FAST);
             tav_emit_bc_delete_local(e, q("a"), 2, TAV_EMIT_IDOP_LOCAL_FAST);
         },
         [] { return Bytes{0xbf, 0x26, 0x10, 0x24, 0x10, 0xcf, 0x24, 0x81, 0x48, 0x26, 0x81, 0x48, 0x28, 0x02}; }},
        {"cells always numbered", [&](emit_t *e) {
             tav_emit_bc_load_local(e, q("c"), 3, TAV_EMIT_IDOP_LOCAL_DEREF);
             tav_emit_bc_store_local(e, q("c"), 3, TAV_EMIT_IDOP_LOCAL_DEREF);
             tav_emit_bc_delete_local(e, q("c"), 3, TAV_EMIT_IDOP_LOCAL_DEREF);
         },
         [] { return Bytes{0x25, 0x03, 0x27, 0x03, 0x29, 0x03}; }},
        {"constant keywords", [&](emit_t *e) {
             tav_emit_bc_load_const_tok(e, TOK_FALSE);
             tav_emit_bc_load_const_tok(e, TOK_NONE);
             tav_emit_bc_load_const_tok(e, TOK_TRUE);
             // Ellipsis has no opcode of its own, unlike the other three, and is loaded from the
             // constant table.
             tav_emit_bc_load_const_tok(e, TOK_ELLIPSIS);
             tav_emit_bc_adjust_stack_size(e, -4);
         },
         [&] { return Bytes{0x50, 0x51, 0x52, 0x23, (byte)tav_emit_common_use_const_obj(&ec, tav_const_ellipsis)}; }},
        {"names and globals", [&](emit_t *e) {
             tav_emit_bc_load_global(e, q("n"), TAV_EMIT_IDOP_GLOBAL_NAME);
             tav_emit_bc_store_global(e, q("g"), TAV_EMIT_IDOP_GLOBAL_GLOBAL);
             tav_emit_bc_load_global(e, q("g"), TAV_EMIT_IDOP_GLOBAL_GLOBAL);
             tav_emit_bc_store_global(e, q("n"), TAV_EMIT_IDOP_GLOBAL_NAME);
             tav_emit_bc_delete_global(e, q("n"), TAV_EMIT_IDOP_GLOBAL_NAME);
             tav_emit_bc_delete_global(e, q("g"), TAV_EMIT_IDOP_GLOBAL_GLOBAL);
             tav_emit_bc_load_const_str(e, q("s"));
             tav_emit_bc_pop_top(e);
         },
         [&] {
             return Bytes{0x11, qi("n"), 0x17, qi("g"), 0x12, qi("g"), 0x16, qi("n"),
                          0x19, qi("n"), 0x1a, qi("g"), 0x10, qi("s"), 0x59};
         }},
        {"attributes: load, store, delete by storing null", [&](emit_t *e) {
             tav_emit_bc_load_null(e);
             tav_emit_bc_attr(e, q("a"), TAV_EMIT_ATTR_LOAD);
             tav_emit_bc_load_null(e);
             tav_emit_bc_attr(e, q("a"), TAV_EMIT_ATTR_STORE);
             tav_emit_bc_load_null(e);
             // Stores take the object on top and the value below it. A delete therefore pushes
             // null, swaps it below the object and stores: 0x53, 0x5a, 0x18.
             tav_emit_bc_attr(e, q("a"), TAV_EMIT_ATTR_DELETE);
         },
         [&] { return Bytes{0x53, 0x13, qi("a"), 0x53, 0x18, qi("a"), 0x53, 0x53, 0x5a, 0x18, qi("a")}; }},
        {"subscripts: load, store, delete", [&](emit_t *e) {
             tav_emit_bc_adjust_stack_size(e, 2);
             tav_emit_bc_subscr(e, TAV_EMIT_SUBSCR_LOAD);
             tav_emit_bc_adjust_stack_size(e, 2);
             tav_emit_bc_subscr(e, TAV_EMIT_SUBSCR_STORE);
             tav_emit_bc_adjust_stack_size(e, 2);
             // The same idea as for attributes, but the null has to go below both the object and
             // the index, so ROT_THREE (0x5b) takes the place of ROT_TWO.
             tav_emit_bc_subscr(e, TAV_EMIT_SUBSCR_DELETE);
         },
         [] { return Bytes{0x55, 0x56, 0x53, 0x5b, 0x56}; }},
        {"operators; not in and is not take a NOT", [&](emit_t *e) {
             // Six operands, less one for each of the five binary operators, leave the single
             // value that the last instruction pops.
             tav_emit_bc_adjust_stack_size(e, 6);
             tav_emit_bc_unary_op(e, TAV_UNARY_OP_NEGATIVE);
             tav_emit_bc_unary_op(e, TAV_UNARY_OP_NOT);
             tav_emit_bc_binary_op(e, TAV_BINARY_OP_LESS);
             tav_emit_bc_binary_op(e, TAV_BINARY_OP_ADD);
             tav_emit_bc_binary_op(e, TAV_BINARY_OP_POWER);
             tav_emit_bc_binary_op(e, TAV_BINARY_OP_NOT_IN);
             tav_emit_bc_binary_op(e, TAV_BINARY_OP_IS_NOT);
             tav_emit_bc_pop_top(e);
         },
         [] { return Bytes{0xd1, 0xd3, 0xd7, 0xf2, 0xf9, 0xdd, 0xd3, 0xde, 0xd3, 0x59}; }},
        {"builders", [&](emit_t *e) {
             tav_emit_bc_adjust_stack_size(e, 3);
             tav_emit_bc_build(e, 3, TAV_EMIT_BUILD_TUPLE);
             tav_emit_bc_build(e, 0, TAV_EMIT_BUILD_LIST);
             // The 2 is a size for the new map and not a number of operands: the map takes nothing
             // from the stack, and its pairs arrive later through STORE_MAP. Tuple, list and set
             // do take their items from the stack.
             tav_emit_bc_build(e, 2, TAV_EMIT_BUILD_MAP);
             tav_emit_bc_build(e, 1, TAV_EMIT_BUILD_SET);
             tav_emit_bc_adjust_stack_size(e, 2);
             tav_emit_bc_store_map(e);
             tav_emit_bc_adjust_stack_size(e, 1);
             tav_emit_bc_build(e, 3, TAV_EMIT_BUILD_SLICE);
             tav_emit_bc_adjust_stack_size(e, -2);
         },
         [] { return Bytes{0x2a, 0x03, 0x2b, 0x00, 0x2c, 0x02, 0x2d, 0x01, 0x62, 0x2e, 0x03}; }},
        {"comprehension stores: the dict depth counts the key", [&](emit_t *e) {
             // The operand is the depth times 4 plus the kind of collection: 5 * 4 + 0 = 0x14 for
             // a list and 5 * 4 + 2 = 0x16 for a set. For a dict it is 6 * 4 + 1 = 0x19, one
             // deeper because key and value are both on the stack.
             tav_emit_bc_adjust_stack_size(e, 4);
             tav_emit_bc_store_comp(e, SCOPE_LIST_COMP, 5);
             tav_emit_bc_store_comp(e, SCOPE_DICT_COMP, 5);
             tav_emit_bc_store_comp(e, SCOPE_SET_COMP, 5);
         },
         [] { return Bytes{0x2f, 0x14, 0x2f, 0x19, 0x2f, 0x16}; }},
        {"unpacking", [&](emit_t *e) {
             tav_emit_bc_adjust_stack_size(e, 1);
             tav_emit_bc_unpack_sequence(e, 3);
             tav_emit_bc_adjust_stack_size(e, -2);
             // One operand holds both counts, the targets after the starred one times 256 plus
             // those before it: 2 * 256 + 1 = 513, encoded as 0x84 0x01. The single sequence
             // becomes four values, the starred list among them.
             tav_emit_bc_unpack_ex(e, 1, 2);
             tav_emit_bc_adjust_stack_size(e, -4);
         },
         [] { return Bytes{0x30, 0x03, 0x31, 0x84, 0x01}; }},
        {"calls", [&](emit_t *e) {
             // The function, two positional arguments and a name and value for the keyword one
             // make five slots, and the result takes one. The operand is keywords times 256 plus
             // positionals: 258, encoded as 0x82 0x02.
             tav_emit_bc_adjust_stack_size(e, 5);
             tav_emit_bc_call_function(e, 2, 1, 0);
             tav_emit_bc_adjust_stack_size(e, 2);
             tav_emit_bc_call_function(e, 1, 0, 1);
             tav_emit_bc_adjust_stack_size(e, 1);
             tav_emit_bc_call_method(e, 0, 0, 0);
             tav_emit_bc_adjust_stack_size(e, 6);
             // A method call has two slots below its arguments, the method and self. With one
             // positional argument, a keyword pair and one slot for the star arguments that makes
             // six.
             tav_emit_bc_call_method(e, 1, 1, 1);
             tav_emit_bc_adjust_stack_size(e, -2);
         },
         [] { return Bytes{0x34, 0x82, 0x02, 0x35, 0x01, 0x36, 0x00, 0x37, 0x82, 0x01}; }},
        {"raises end the reachable code; a label resumes it", [&](emit_t *e) {
             tav_emit_bc_raise_varargs(e, 0);
             tav_emit_bc_load_null(e);  // unreachable: dropped
             tav_emit_bc_pop_top(e);
             tav_emit_bc_label_assign(e, 0);
             tav_emit_bc_load_null(e);
             tav_emit_bc_raise_varargs(e, 1);
             tav_emit_bc_label_assign(e, 1);
             // The stack depth has to be raised after the label, once the code counts as reachable
             // again.
             tav_emit_bc_adjust_stack_size(e, 2);
             tav_emit_bc_raise_varargs(e, 2);
             tav_emit_bc_label_assign(e, 2);
             tav_emit_bc_load_null(e);
             tav_emit_bc_return_value(e);
             tav_emit_bc_load_null(e);  // unreachable: dropped
             tav_emit_bc_pop_top(e);
         },
         [] { return Bytes{0x64, 0x53, 0x65, 0x66, 0x53, 0x63}; }},
        {"imports", [&](emit_t *e) {
             // The two slots are what IMPORT_NAME consumes; it leaves the module. IMPORT_FROM
             // keeps the module and adds the attribute, and IMPORT_STAR takes the module away and
             // needs no name.
             tav_emit_bc_adjust_stack_size(e, 2);
             tav_emit_bc_import(e, q("m"), TAV_EMIT_IMPORT_NAME);
             tav_emit_bc_import(e, q("x"), TAV_EMIT_IMPORT_FROM);
             tav_emit_bc_pop_top(e);
             tav_emit_bc_import(e, q("m"), TAV_EMIT_IMPORT_STAR);
         },
         [&] { return Bytes{0x1b, qi("m"), 0x1c, qi("x"), 0x59, 0x69}; }},
        {"methods and the stack operations", [&](emit_t *e) {
             tav_emit_bc_load_build_class(e);
             tav_emit_bc_load_method(e, q("m"), false);
             tav_emit_bc_dup_top(e);
             tav_emit_bc_dup_top_two(e);
             tav_emit_bc_rot_two(e);
             tav_emit_bc_rot_three(e);
             // The super form finds three values on the stack and leaves two, while the plain form
             // turns one object into two values.
             tav_emit_bc_load_method(e, q("m"), true);
             tav_emit_bc_adjust_stack_size(e, -4);
         },
         [&] { return Bytes{0x54, 0x14, qi("m"), 0x57, 0x58, 0x5a, 0x5b, 0x15, qi("m")}; }},
        {"iteration", [&](emit_t *e) {
             tav_emit_bc_load_null(e);
             tav_emit_bc_get_iter(e, false);
             tav_emit_bc_get_iter(e, true);
             tav_emit_bc_label_assign(e, 0);
             tav_emit_bc_for_iter(e, 1);
             tav_emit_bc_pop_top(e);
             tav_emit_bc_jump(e, 0);
             tav_emit_bc_label_assign(e, 1);
             tav_emit_bc_for_iter_end(e);
         },
         // FOR_ITER skips POP_TOP and JUMP (3 bytes); the JUMP lands 5 bytes
         // before its own end.
         [] { return Bytes{0x53, 0x5e, 0x5f, 0x4b, 0x03, 0x59, 0x42, 0x3b}; }},
        {"with block", [&](emit_t *e) {
             tav_emit_bc_load_null(e);
             tav_emit_bc_setup_block(e, 0, TAV_EMIT_SETUP_BLOCK_WITH);
             tav_emit_bc_pop_top(e);
             // Emits the None that marks a normal exit, places label 0 and then emits the cleanup.
             // SETUP_WITH therefore skips two bytes, POP_TOP and LOAD_CONST_NONE.
             tav_emit_bc_with_cleanup(e, 0);
             tav_emit_bc_end_finally(e);
         },
         [] { return Bytes{0x53, 0x47, 0x02, 0x59, 0x51, 0x5c, 0x5d}; }},
        {"try blocks", [&](emit_t *e) {
             tav_emit_bc_setup_block(e, 0, TAV_EMIT_SETUP_BLOCK_EXCEPT);
             tav_emit_bc_pop_except_jump(e, 1);
             tav_emit_bc_label_assign(e, 0);
             // Starting and ending a handler changes only the modelled stack and emits no bytes,
             // so the jump over the handler skips just END_FINALLY.
             tav_emit_bc_start_except_handler(e);
             tav_emit_bc_end_except_handler(e);
             tav_emit_bc_end_finally(e);
             tav_emit_bc_label_assign(e, 1);
             // The label follows at once, which gives the smallest forward offset, 0.
             tav_emit_bc_setup_block(e, 2, TAV_EMIT_SETUP_BLOCK_FINALLY);
             tav_emit_bc_label_assign(e, 2);
         },
         [] { return Bytes{0x48, 0x02, 0x4a, 0x01, 0x5d, 0x49, 0x00}; }},
        {"break and continue", [&](emit_t *e) {
             tav_emit_bc_label_assign(e, 0);
             tav_emit_bc_unwind_jump(e, 0, 0);  // continue with no handler in between
             tav_emit_bc_label_assign(e, 2);
             // Leaving a for loop drops the four slots of its iterator. With no handler in
             // between, that is four POP_TOPs and a plain jump.
             tav_emit_bc_unwind_jump(e, 1 | TAV_EMIT_BREAK_FROM_FOR, 0);  // break out of a for loop
             tav_emit_bc_label_assign(e, 3);
             // The count of handlers follows the offset in one byte, whose high bit says that the
             // iterator must be dropped too: 3 becomes 0x83. The offset is measured from the count
             // byte: from 10 to label 1 at 14 is 4, or 0x44.
             tav_emit_bc_unwind_jump(e, 1 | TAV_EMIT_BREAK_FROM_FOR, 3);  // ... through 3 handlers
             tav_emit_bc_label_assign(e, 4);
             // 127 is the largest count that fits below the high bit; 128 is tried among the limit
             // errors.
             tav_emit_bc_unwind_jump(e, 0, 127);
             tav_emit_bc_label_assign(e, 1);
         },
         [] {
             return Bytes{0x42, 0x3e, 0x59, 0x59, 0x59, 0x59, 0x42, 0x46, 0x40, 0x44, 0x83, 0x40, 0x33, 0x7f};
         }},
        {"async with: the finally head", [&](emit_t *e) {
             tav_emit_bc_adjust_stack_size(e, 1);
             tav_emit_bc_async_with_setup_finally(e, 0, 1, 2);
             // Both labels fall on the end of the code, offset 10. The first jump ends at 4 and so
             // has offset 6 (0x46); the conditional one ends at 10 and has offset 0 (0x40).
             tav_emit_bc_label_assign(e, 2);
             tav_emit_bc_label_assign(e, 0);
             tav_emit_bc_adjust_stack_size(e, -2);
         },
         [&] { return Bytes{0x51, 0x5a, 0x42, 0x46, 0x57, 0x12, qi("BaseException"), 0xdf, 0x44, 0x40}; }},
    };
    for (const auto &c : cases) {
        // A new scope for each case, so that no flags or sizes carry over; the emitter and its
        // label numbers are reused.
        scope_t *s = new_scope("f");
        ASSERT_TRUE(compile(s, c.body)) << c.what;
        EXPECT_EQ(hex(bytecode_of(s)), hex(c.expected())) << c.what;
    }
}

TEST_F(Bytecode, FunctionsAndClosuresReferToTheirChildren) {
    scope_t *parent = new_scope("outer");
    scope_t *kids[4];
    for (auto &k : kids) {
        k = new_scope("inner");
    }
    // A child's index in the operand is its place in the parent's children array, given in the
    // order the children are first used. That works although the children themselves have not been
    // compiled.
    ASSERT_TRUE(compile(parent, [&](emit_t *e) {
        tav_emit_bc_make_function(e, kids[0], 0, 0);
        tav_emit_bc_adjust_stack_size(e, 2);
        // With defaults present, two slots are consumed, one for the positional defaults and one
        // for the keyword ones, even if one kind is missing. The closures take their two cells on
        // top of that.
        tav_emit_bc_make_function(e, kids[1], 1, 0);
        tav_emit_bc_adjust_stack_size(e, 2);
        tav_emit_bc_make_closure(e, kids[2], 2, 0, 0);
        tav_emit_bc_adjust_stack_size(e, 4);
        tav_emit_bc_make_closure(e, kids[3], 2, 0, 1);
        tav_emit_bc_adjust_stack_size(e, -4);
    }));
    EXPECT_EQ(hex(bytecode_of(parent)), hex({0x32, 0x00, 0x33, 0x01, 0x20, 0x02, 0x02, 0x21, 0x03, 0x02}));
    const tav_raw_code_t *rc = parent->raw_code;
    ASSERT_NE(rc->children, nullptr);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rc->children[i], kids[i]->raw_code) << i;
    }
}

// The scope starts with no flags. Emitting a yield of either kind marks it as a generator, and the
// mark has to reach both the raw code and the signature in the prelude.
TEST_F(Bytecode, YieldMakesAGenerator) {
    scope_t *s = new_scope("g");
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        tav_emit_bc_load_null(e);
        tav_emit_bc_yield(e, TAV_EMIT_YIELD_VALUE);
        tav_emit_bc_load_null(e);
        tav_emit_bc_yield(e, TAV_EMIT_YIELD_FROM);
        tav_emit_bc_return_value(e);
    }));
    EXPECT_EQ(hex(bytecode_of(s)), hex({0x53, 0x67, 0x53, 0x68, 0x63}));
    EXPECT_TRUE(s->raw_code->is_generator);
    EXPECT_FALSE(s->raw_code->is_async);
    EXPECT_EQ(prelude_of(s).sig.scope_flags, TAV_SCOPE_FLAG_GENERATOR);
}

TEST_F(Bytecode, StackDepthGivesTheFrameSize) {
    const struct {
        const char *what;
        Body body;
        size_t max_stack;
    } cases[] = {
        {"nothing at all", [](emit_t *) {}, 0},
        {"two loads", [](emit_t *e) {
             tav_emit_bc_load_null(e);
             tav_emit_bc_load_null(e);
             tav_emit_bc_adjust_stack_size(e, -2);
         },
         2},
        {"a with block needs room for the exit call", [](emit_t *e) {
             tav_emit_bc_load_null(e);
             tav_emit_bc_setup_block(e, 0, TAV_EMIT_SETUP_BLOCK_WITH);
             tav_emit_bc_pop_top(e);
             tav_emit_bc_with_cleanup(e, 0);
             tav_emit_bc_end_finally(e);
         },
         5},
        {"a for loop keeps 4 slots for the iterator", [](emit_t *e) {
             tav_emit_bc_load_null(e);
             tav_emit_bc_get_iter(e, true);
             tav_emit_bc_label_assign(e, 0);
             tav_emit_bc_for_iter(e, 1);
             tav_emit_bc_pop_top(e);
             tav_emit_bc_jump(e, 0);
             tav_emit_bc_label_assign(e, 1);
             tav_emit_bc_for_iter_end(e);
         },
         5},
    };
    for (const auto &c : cases) {
        scope_t *s = new_scope("f");
        // n_state is the locals plus the greatest stack depth, so with 3 locals the four cases
        // give frames of 3, 5, 8 and 8 slots.
        s->num_locals = 3;
        ASSERT_TRUE(compile(s, c.body)) << c.what;
        EXPECT_EQ(s->stack_size, c.max_stack) << c.what;
        EXPECT_EQ(prelude_of(s).sig.n_state, 3 + c.max_stack) << c.what;
    }
    // A frame has at least one slot.
    scope_t *empty = new_scope("f");
    ASSERT_TRUE(compile(empty, [](emit_t *) {}));
    // No locals and no stack would give 0, which cannot be encoded: the signature stores n_state
    // less one.
    EXPECT_EQ(prelude_of(empty).sig.n_state, 1u);
}

TEST_F(Bytecode, IdentifiersByKind) {
    // An assignment makes a new name an assigned global in module and class
    // bodies and a local in function-like scopes; other kinds stay.
    const struct {
        scope_kind_t scope_kind;
        id_info_kind_t before;  // UNDECIDED: the name is new
        id_info_kind_t after;
    } modifications[] = {
        {SCOPE_MODULE, ID_INFO_KIND_UNDECIDED, ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED},
        {SCOPE_CLASS, ID_INFO_KIND_GLOBAL_IMPLICIT, ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED},
        {SCOPE_FUNCTION, ID_INFO_KIND_UNDECIDED, ID_INFO_KIND_LOCAL},
        {SCOPE_LIST_COMP, ID_INFO_KIND_GLOBAL_IMPLICIT, ID_INFO_KIND_LOCAL},
        {SCOPE_FUNCTION, ID_INFO_KIND_GLOBAL_EXPLICIT, ID_INFO_KIND_GLOBAL_EXPLICIT},
        {SCOPE_FUNCTION, ID_INFO_KIND_CELL, ID_INFO_KIND_CELL},
    };
    for (const auto &m : modifications) {
        scope_t *s = new_scope("f", m.scope_kind);
        // For UNDECIDED the scope is left without the name, so the call below has to create the
        // entry itself.
        if (m.before != ID_INFO_KIND_UNDECIDED) {
            scope_find_or_add_id(s, q("v"), m.before);
        }
        id_info_t *id = tav_emit_common_get_id_for_modification(s, q("v"));
        EXPECT_EQ(id->kind, m.after) << (int)m.scope_kind << "/" << (int)m.before;
        // One entry in either case: an existing name is changed in place and not added a second
        // time.
        EXPECT_EQ(s->id_info_len, 1u);
    }

    // Loads, stores and deletes follow the kind.
    scope_t *s = new_scope("f");
    scope_find_or_add_id(s, q("n"), ID_INFO_KIND_GLOBAL_IMPLICIT);
    scope_find_or_add_id(s, q("g"), ID_INFO_KIND_GLOBAL_EXPLICIT);
    // The slots are set by hand, since no compiler pass assigns them here. num_locals is 4 so that
    // slot 3 lies within the frame.
    scope_find_or_add_id(s, q("l"), ID_INFO_KIND_LOCAL)->local_num = 2;
    scope_find_or_add_id(s, q("c"), ID_INFO_KIND_CELL)->local_num = 3;
    scope_find_or_add_id(s, q("fr"), ID_INFO_KIND_FREE)->local_num = 0;
    s->num_locals = 4;
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        for (const char *name : {"n", "g", "l", "c", "fr"}) {
            // Each helper looks the name up in the scope and picks the function for its kind from
            // the table it is given. Cells and free variables end up at the same instructions;
            // just the slot differs.
            tav_emit_common_id_op(e, &tav_emit_bc_load_id_ops, s, q(name));
            tav_emit_common_id_op(e, &tav_emit_bc_store_id_ops, s, q(name));
            tav_emit_common_id_op(e, &tav_emit_bc_delete_id_ops, s, q(name));
        }
    }));
    EXPECT_EQ(hex(bytecode_of(s)), hex({0x11, qi("n"), 0x16, qi("n"), 0x19, qi("n"),  //
                                        0x12, qi("g"), 0x17, qi("g"), 0x1a, qi("g"),  //
                                        0xb2, 0xc2, 0x28, 0x02,                       //
                                        0x25, 0x03, 0x27, 0x03, 0x29, 0x03,           //
                                        0x25, 0x00, 0x27, 0x00, 0x29, 0x00}));
}

// ---- The prelude as the emitter writes it ----------------------------------

TEST_F(Bytecode, PreludeOfAFunctionWithKeywordOnlyParameter) {
    // def f(a, *, b): return b
    scope_t *s = new_scope("f");
    s->num_pos_args = 1;
    s->num_kwonly_args = 1;
    // The parameters are locals too, so the two of them account for both slots.
    s->num_locals = 2;
    add_id(s, "a", ID_INFO_KIND_LOCAL, 0, ID_FLAG_IS_PARAM);
    add_id(s, "b", ID_INFO_KIND_LOCAL, 1, ID_FLAG_IS_PARAM);
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        tav_emit_bc_load_local(e, q("b"), 1, TAV_EMIT_IDOP_LOCAL_FAST);
        tav_emit_bc_return_value(e);
    }));
    const byte *blob = s->raw_code->fun_data;
    tav_bc_prelude_t p = prelude_of(s);
    // n_state 3 (2 locals + 1 stack), A = 1, K = 1; code info: the three names.
    EXPECT_EQ(hex(Bytes(blob, p.bytecode)), hex({0x91, 0x08, 0x06, qi("f"), qi("a"), qi("b")}));
    EXPECT_EQ(p.sig.n_state, 3u);
    EXPECT_EQ(p.sig.n_pos_args, 1u);
    EXPECT_EQ(p.sig.n_kwonly_args, 1u);
    // The code info starts with the function's own name, followed by the parameter names in slot
    // order and then the line table. The size byte 0x06 is 3 << 1: three bytes of code info and no
    // cells.
    EXPECT_EQ(p.name_index, qi("f"));
    EXPECT_EQ(hex(bytecode_of(s)), hex({0xb1, 0x63}));

    // The checked decoder agrees on the emitter's blob.
    tav_bc_prelude_t checked;
    ASSERT_TRUE(tav_bc_decode_prelude_checked(blob, tav_emit_glue_fun_data_len(s->raw_code), &checked));
    EXPECT_EQ(checked.bytecode, p.bytecode);
    // The emitter's two sizes cover the blob without a gap, so no unused room is counted at the
    // end.
    EXPECT_EQ(tav_emit_glue_fun_data_len(s->raw_code), emit->code_info_size + emit->bytecode_size);
}

TEST_F(Bytecode, PreludeOfAClosureNamesItsCellSlotsStar) {
    // An inner function with parameter c that closes over x and y of its
    // parent: the two cells come first, as unnamed positional slots.
    scope_t *s = new_scope("inner");
    // The two cells count as positional arguments in front of c, so the frame is x, y, c and then
    // rest. The names are added below in another order, to show that slots and not entries decide
    // the result.
    s->num_pos_args = 3;
    s->num_locals = 4;
    s->scope_flags = TAV_SCOPE_FLAG_VARARGS;
    add_id(s, "c", ID_INFO_KIND_LOCAL, 2, ID_FLAG_IS_PARAM);
    add_id(s, "x", ID_INFO_KIND_FREE, 0);
    add_id(s, "y", ID_INFO_KIND_FREE, 1);
    add_id(s, "rest", ID_INFO_KIND_LOCAL, 3, ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM);
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        tav_emit_bc_load_local(e, q("x"), 0, TAV_EMIT_IDOP_LOCAL_DEREF);
        tav_emit_bc_return_value(e);
    }));
    tav_bc_prelude_t p = prelude_of(s);
    EXPECT_EQ(p.sig.n_pos_args, 3u);
    EXPECT_EQ(p.sig.scope_flags, TAV_SCOPE_FLAG_VARARGS);
    const byte *a = p.arg_names;
    std::vector<size_t> names;
    // The names have no length field of their own; the counts in the signature say how many to
    // read. The name rest is not among them, since the varargs flag alone stands for it.
    for (size_t i = 0; i < 3; ++i) {
        names.push_back(tav_bc_read_uint(&a));
    }
    EXPECT_EQ(names, (std::vector<size_t>{qi("*"), qi("*"), qi("c")}));
    // Free variables arrive as ready-made cells from the closure, so they are not listed among the
    // slots that need a new cell on entry.
    EXPECT_EQ(p.n_cell, 0u);
}

// Slot 0 shows that a captured parameter is listed like any other captured local; slot 1 is a
// plain local and is left out.
TEST_F(Bytecode, CellInfoListsTheCapturedSlots) {
    scope_t *s = new_scope("f");
    s->num_pos_args = 1;
    s->num_locals = 3;
    add_id(s, "p", ID_INFO_KIND_CELL, 0, ID_FLAG_IS_PARAM);
    add_id(s, "t", ID_INFO_KIND_LOCAL, 1);
    add_id(s, "c", ID_INFO_KIND_CELL, 2);
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        tav_emit_bc_load_const_tok(e, TOK_NONE);
        tav_emit_bc_return_value(e);
    }));
    tav_bc_prelude_t p = prelude_of(s);
    EXPECT_EQ(p.n_cell, 2u);
    EXPECT_EQ(hex(Bytes(p.cell_info, p.bytecode)), hex({0x00, 0x02}));
}

TEST_F(Bytecode, FunctionObjectsFromRawCodes) {
    // An empty context is enough, because the functions are created here but not run.
    tav_module_context_t *context = m_new0(tav_module_context_t, 1);
    const struct {
        uint16_t flags;
        const tav_obj_type_t *type;
    } kinds[] = {
        {0, &tav_type_fun_bc},
        {TAV_SCOPE_FLAG_GENERATOR, &tav_type_gen_wrap},
        {TAV_SCOPE_FLAG_GENERATOR | TAV_SCOPE_FLAG_ASYNC, &tav_type_coro_wrap},
    };
    for (const auto &k : kinds) {
        scope_t *s = new_scope("f");
        // The flags are set directly, without a yield in the body, so the type depends on the raw
        // code's flags alone.
        s->scope_flags = k.flags;
        ASSERT_TRUE(compile(s, [](emit_t *e) {
            tav_emit_bc_load_const_tok(e, TOK_NONE);
            tav_emit_bc_return_value(e);
        }));
        tav_obj_t fun = tav_make_function_from_proto_fun(s->raw_code, context, nullptr);
        EXPECT_EQ(tav_obj_get_type(fun), k.type) << k.flags;
        auto *f = (tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(fun);
        // The function points at the raw code's blob and does not copy it, so the blob has to live
        // as long as the function.
        EXPECT_EQ(f->bytecode, s->raw_code->fun_data);
        EXPECT_EQ(f->context, context);
    }

    // A closure with positional defaults: the two default entries come first,
    // then the cells.
    scope_t *s = new_scope("g");
    // Two closed-over values and one real parameter; the single default belongs to the last of the
    // three.
    s->num_pos_args = 3;
    s->num_def_pos_args = 1;
    s->num_locals = 3;
    ASSERT_TRUE(compile(s, [](emit_t *e) {
        tav_emit_bc_load_const_tok(e, TOK_NONE);
        tav_emit_bc_return_value(e);
    }));
    tav_obj_t defaults_item = TAV_OBJ_NEW_SMALL_INT(9);
    tav_obj_t args[] = {tav_obj_new_tuple(1, &defaults_item), TAV_OBJ_NULL, TAV_OBJ_NEW_SMALL_INT(1),
                        TAV_OBJ_NEW_SMALL_INT(2)};
    // The number 2 counts just the closed-over values. The flag says that args starts with two
    // default entries, here a tuple and a null for the keyword ones, so the closed values begin at
    // args[2].
    tav_obj_t closure = tav_make_closure_from_proto_fun(s->raw_code, context, 2 | TAV_CLOSURE_HAS_DEFARGS, args);
    ASSERT_EQ(tav_obj_get_type(closure), &tav_type_closure);
    auto *c = (tav_obj_closure_t *)TAV_OBJ_TO_PTR(closure);
    EXPECT_EQ(c->n_closed, 2u);
    EXPECT_EQ(c->closed[0], args[2]);
    EXPECT_EQ(c->closed[1], args[3]);
    auto *inner = (tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(c->fun);
    // The defaults tuple is unpacked: its item, and not the tuple, is stored with the inner
    // function.
    EXPECT_EQ(inner->extra_args[0], defaults_item);
}

// ---- Line-number table -----------------------------------------------------

TEST_F(Bytecode, LineTableEntries) {
    // An entry says how many bytes to go forward and how many lines to add. One byte holds up to 3
    // lines and 31 bytes, as lines * 32 + bytes: 1 line after 3 bytes is 0x23. Two bytes hold up
    // to 2047 lines and 15 bytes, marked by the high bit, with the top three bits of the line
    // count in the first byte.
    const struct {
        const char *what;
        size_t code_bytes;  // bytes of code before the new line
        size_t new_line;    // from line 1
        Bytes table;
    } cases[] = {
        {"one line after 3 bytes", 3, 2, {0x23}},
        {"100 lines and no code: one two-byte entry", 0, 101, {0x80, 0x64}},
        {"5000 lines: 2047 + 2047 + 906", 0, 5001, {0xf0, 0xff, 0xf0, 0xff, 0xb0, 0x8a}},
        {"40 bytes are skipped before the line", 40, 2, {0x1f, 0x29}},
        {"5 lines in one-byte steps", 10, 6, {0x6a, 0x40}},
        {"7 lines after a short run: two bytes", 5, 8, {0x85, 0x07}},
        {"10 lines after a long run", 20, 11, {0x74, 0x80, 0x07}},
    };
    for (const auto &c : cases) {
        scope_t *s = new_scope("f");
        ASSERT_TRUE(compile(s, [&](emit_t *e) {
            fill(e, c.code_bytes);
            tav_emit_bc_set_source_line(e, c.new_line);
            // The new line needs code of its own: the loop below looks up these two offsets as
            // well.
            fill(e, 2);
        }));
        EXPECT_EQ(hex(line_table_of(s)), hex(c.table)) << c.what;
        tav_bc_prelude_t p = prelude_of(s);
        for (size_t off = 0; off < c.code_bytes + 2; ++off) {
            EXPECT_EQ(tav_bc_get_line(p.line_info, p.line_info_top, off), off < c.code_bytes ? 1 : c.new_line)
                << c.what << " at " << off;
        }
    }
}

TEST_F(Bytecode, LineTableFollowsEveryInstruction) {
    // Statements of random sizes on increasing (sometimes repeated) lines.
    std::mt19937 rng(12345);
    std::vector<std::pair<size_t, size_t>> statements;  // (line, bytes)
    size_t line = 1;
    for (int i = 0; i < 200; ++i) {
        // About a quarter of the steps may be as large as 2999, more than one entry can hold; the
        // others are 0 to 4, so that repeated lines occur too.
        size_t step = rng() % 4 == 0 ? rng() % 3000 : rng() % 5;
        line += step;
        // From 0 to 39 bytes, which reaches past the 31 bytes of a one-byte entry.
        statements.push_back({line, rng() % 40});
    }
    scope_t *s = new_scope("f");
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        for (const auto &st : statements) {
            tav_emit_bc_set_source_line(e, st.first);
            fill(e, st.second);
        }
    }));
    tav_bc_prelude_t p = prelude_of(s);
    size_t off = 0;
    size_t current = 1;
    for (const auto &st : statements) {
        if (st.second > 0) {
            current = st.first;  // a line with no code of its own leaves no trace
        }
        for (size_t k = 0; k < st.second; ++k, ++off) {
            ASSERT_EQ(tav_bc_get_line(p.line_info, p.line_info_top, off), current) << "offset " << off;
        }
    }
}

TEST_F(Bytecode, NoLineTableAtOptimisationLevel3) {
    TAV_STATE_VM(tav_optimise_value) = 3;
    scope_t *s = new_scope("f");
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        tav_emit_bc_set_source_line(e, 5);
        fill(e, 3);
        tav_emit_bc_set_source_line(e, 9);
        fill(e, 3);
    }));
    EXPECT_TRUE(line_table_of(s).empty());
    tav_bc_prelude_t p = prelude_of(s);
    EXPECT_EQ(tav_bc_get_line(p.line_info, p.line_info_top, 4), 1u);
}

// ---- Jumps -----------------------------------------------------------------

struct JumpCase {
    const char *what;
    byte op;            // POP_JUMP_IF_TRUE (signed) or JUMP_IF_TRUE_OR_POP (forward only)
    bool backward;
    size_t filler;      // bytes between the jump (or the label) and the label (or the jump)
    Bytes jump;         // the jump instruction as emitted
};

TEST_F(Bytecode, ShortAndLongJumps) {
    // A short signed offset is stored as offset + 64, so 10 gives 0x4a and -64 gives 0x00. The
    // long form adds 0x4000 and puts the low 7 bits, with the high bit set, in the first byte and
    // the rest in the second: 64 gives 0xc0 0x80. Forward-only offsets have nothing added, so 200
    // gives 0xc8 0x01.
    const JumpCase cases[] = {
        {"signed forward, short", TAV_BC_POP_JUMP_IF_TRUE, false, 10, {0x43, 0x4a}},
        {"signed forward, last short", TAV_BC_POP_JUMP_IF_TRUE, false, 62, {0x43, 0x7e}},
        {"signed forward 64: long", TAV_BC_POP_JUMP_IF_TRUE, false, 64, {0x43, 0xc0, 0x80}},
        {"forward-only 64: short", TAV_BC_JUMP_IF_TRUE_OR_POP, false, 64, {0x45, 0x40}},
        {"forward-only, last short", TAV_BC_JUMP_IF_TRUE_OR_POP, false, 126, {0x45, 0x7e}},
        {"forward-only 200: long", TAV_BC_JUMP_IF_TRUE_OR_POP, false, 200, {0x45, 0xc8, 0x01}},
        {"signed back -64: short", TAV_BC_POP_JUMP_IF_TRUE, true, 62, {0x43, 0x00}},
        {"signed back -65: long", TAV_BC_POP_JUMP_IF_TRUE, true, 63, {0x43, 0xbe, 0x7f}},
        {"signed back to itself", TAV_BC_POP_JUMP_IF_TRUE, true, 0, {0x43, 0x3e}},
    };
    for (const auto &c : cases) {
        scope_t *s = new_scope("f");
        auto jump = [&](emit_t *e) {
            // Provides the condition that the jump tests, so that the body ends with an empty
            // stack.
            tav_emit_bc_adjust_stack_size(e, 1);
            if (c.op == TAV_BC_POP_JUMP_IF_TRUE) {
                tav_emit_bc_pop_jump_if(e, true, 0);
            } else {
                tav_emit_bc_jump_if_or_pop(e, true, 0);
            }
        };
        ASSERT_TRUE(compile(s, [&](emit_t *e) {
            // A backward offset includes the jump itself. After 62 bytes the two-byte jump goes
            // back 64. After 63 the short form would have to go back 65, so the three-byte form is
            // used, and it goes back 66.
            if (c.backward) {
                tav_emit_bc_label_assign(e, 0);
                fill(e, c.filler);
                jump(e);
            } else {
                jump(e);
                fill(e, c.filler);
                tav_emit_bc_label_assign(e, 0);
            }
        })) << c.what;
        Bytes code = bytecode_of(s);
        size_t at = c.backward ? c.filler : 0;
        ASSERT_GE(code.size(), at + c.jump.size());
        EXPECT_EQ(hex(Bytes(code.begin() + at, code.begin() + at + c.jump.size())), hex(c.jump)) << c.what;
        tav_bc_insn_t insn;
        ASSERT_TRUE(tav_bc_decode_insn(code.data(), at, code.size(), &insn));
        // The decoder gives an absolute target. A forward label sits at the very end, so its
        // target is the code size, one past the last instruction.
        EXPECT_EQ(insn.target, (tav_int_t)(c.backward ? 0 : code.size())) << c.what;
    }
}

// A program of jumps and fillers, checked after compilation: every jump must
// land on its label.
struct JumpOp {
    // SIGNED may go either way. FORWARD is made with SETUP_EXCEPT, whose offset cannot be
    // negative, so its label must come later in the program.
    enum Kind { FILL, LABEL, SIGNED, FORWARD } kind;
    size_t arg;  // filler bytes, or the label
};

class JumpPrograms : public Bytecode {
  protected:
    void emit_program(emit_t *e, const std::vector<JumpOp> &prog) {
        for (const JumpOp &op : prog) {
            switch (op.kind) {
                case JumpOp::FILL:
                    fill(e, op.arg);
                    break;
                case JumpOp::LABEL:
                    tav_emit_bc_label_assign(e, op.arg);
                    break;
                case JumpOp::SIGNED:
                    tav_emit_bc_adjust_stack_size(e, 1);
                    tav_emit_bc_pop_jump_if(e, true, op.arg);
                    break;
                case JumpOp::FORWARD:
                    tav_emit_bc_setup_block(e, op.arg, TAV_EMIT_SETUP_BLOCK_EXCEPT);
                    break;
            }
        }
    }

    // Decodes the code and checks each jump against the final label offsets.
    void check_targets(const scope_t *s, const std::vector<JumpOp> &prog) {
        Bytes code = bytecode_of(s);
        std::vector<size_t> label_at(64, SIZE_MAX);
        // Jumps appear in the code in program order, so the n-th jump decoded belongs to the n-th
        // label number collected here.
        std::vector<size_t> jump_label;
        for (const JumpOp &op : prog) {
            if (op.kind == JumpOp::SIGNED || op.kind == JumpOp::FORWARD) {
                jump_label.push_back(op.arg);
            }
        }
        // Labels: the offsets the last pass recorded.
        for (size_t l = 0; l < 64; ++l) {
            // The emitter keeps the offsets of its latest pass only, so the targets have to be
            // checked before another scope is compiled.
            label_at[l] = emit->label_offsets[l];
        }
        size_t j = 0;
        tav_bc_insn_t insn;
        // The step uses the length of the instruction just decoded. A wrong length would lead into
        // the middle of an operand, and a jump would be missed or invented; the count after the
        // loop shows that.
        for (size_t pos = 0; pos < code.size(); pos += insn.length) {
            ASSERT_TRUE(tav_bc_decode_insn(code.data(), pos, code.size(), &insn)) << "at " << pos;
            if (insn.info->operand == TAV_BC_OPERAND_JUMP || insn.info->operand == TAV_BC_OPERAND_FJUMP) {
                ASSERT_LT(j, jump_label.size());
                EXPECT_EQ(insn.target, (tav_int_t)label_at[jump_label[j]]) << "jump " << j << " at " << pos;
                ++j;
            }
        }
        EXPECT_EQ(j, jump_label.size());
    }
};

TEST_F(JumpPrograms, RandomProgramsConvergeWithExactTargets) {
    std::mt19937 rng(777);
    // The lengths crowd around 64 and 128, where signed and forward-only jumps change from the
    // short to the long form, so that the length of one jump can decide that of another.
    const size_t fillers[] = {0, 1, 2, 5, 30, 58, 59, 60, 61, 62, 63, 64, 65, 120, 124, 125, 126, 127, 128, 300};
    for (int trial = 0; trial < 2000; ++trial) {
        // Lay out labels first, then jumps to earlier or later labels.
        std::vector<JumpOp> prog;
        size_t n_labels = 1 + rng() % 6;
        size_t n_ops = 4 + rng() % 14;
        std::vector<size_t> kinds;
        for (size_t i = 0; i < n_ops; ++i) {
            // 0 is a filler, 1 a signed jump and 2 a forward-only jump if the target allows it.
            kinds.push_back(rng() % 3);
        }
        for (size_t l = 0; l < n_labels; ++l) {
            // Each label goes in exactly once at a random place, coded as 3 plus its number to
            // keep it apart from the three operations.
            kinds.insert(kinds.begin() + rng() % (kinds.size() + 1), 3 + l);
        }
        size_t placed = 0;
        for (size_t k : kinds) {
            if (k >= 3) {
                prog.push_back({JumpOp::LABEL, k - 3});
                ++placed;
            } else if (k == 0) {
                prog.push_back({JumpOp::FILL, fillers[rng() % TAV_ARRAY_SIZE(fillers)]});
            } else {
                size_t target = rng() % n_labels;
                bool is_later = true;
                // A label already in the program lies behind this point, so the forward-only form
                // cannot reach it and the signed one is taken instead.
                for (size_t p = 0; p < prog.size(); ++p) {
                    if (prog[p].kind == JumpOp::LABEL && prog[p].arg == target) {
                        is_later = false;
                    }
                }
                bool forward_only = is_later && k == 2;
                prog.push_back({forward_only ? JumpOp::FORWARD : JumpOp::SIGNED, target});
            }
        }
        scope_t *s = new_scope("f");
        ASSERT_TRUE(compile(s, [&](emit_t *e) { emit_program(e, prog); })) << "trial " << trial;
        EXPECT_LE(emit_passes, 34u) << "trial " << trial;
        check_targets(s, prog);
        // check_targets is a separate function, so a failed ASSERT there ends just that function.
        // Stopping here keeps the first failing trial from being buried under later ones.
        if (HasFailure()) {
            FAIL() << "trial " << trial;
        }
        // Automatic collection is off in this fixture, so 2000 trials would otherwise pile up in
        // the heap.
        free_scope(s);
    }
}

TEST_F(JumpPrograms, CodeThatGrowsBetweenPassesFallsBackToLongJumps) {
    // Code can come out longer in an emit pass than in the sizing pass before
    // it, as when a jump needs its long form after all. Model that with 10
    // bytes more in front of a label in the emit passes. The label moves
    // forward, the writes outgrow the block, and the emitter must still end
    // with exact targets.
    const std::vector<JumpOp> head = {{JumpOp::SIGNED, 0}, {JumpOp::FORWARD, 1}, {JumpOp::FILL, 20}};
    const std::vector<JumpOp> tail = {{JumpOp::LABEL, 0}, {JumpOp::FILL, 30}, {JumpOp::SIGNED, 0},
                                      {JumpOp::LABEL, 1}};
    // prog describes the layout of the emit passes, including the 10 extra bytes, because
    // check_targets compares the final code with it.
    std::vector<JumpOp> prog = head;
    prog.push_back({JumpOp::FILL, 10});
    prog.insert(prog.end(), tail.begin(), tail.end());
    scope_t *s = new_scope("f");
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        // False in the scope and sizing passes, so the block is sized for code that is 10 bytes
        // shorter than what is written.
        bool grown = e->pass == TAV_PASS_EMIT;
        emit_program(e, head);
        if (grown) {
            fill(e, 10);
        }
        emit_program(e, tail);
    }));
    EXPECT_TRUE(emit->force_long_jumps);
    EXPECT_GE(emit_passes, 3u);
    check_targets(s, prog);
    // Every jump is in its long form now.
    Bytes code = bytecode_of(s);
    // Both offsets would fit the short form. Label 0 is at 3 + 3 + 20 + 10 = 36, which is 33 after
    // the first jump: 0x4021, or 0xa1 0x80. Label 1 is at 36 + 30 + 3 = 69, which is 63 after the
    // second: 0xbf 0x00.
    EXPECT_EQ(hex(Bytes(code.begin(), code.begin() + 6)), hex({0x43, 0xa1, 0x80, 0x48, 0xbf, 0x00}));
}

TEST_F(JumpPrograms, AMovedLabelMakesThePassIncompleteEvenAtTheSameSize) {
    // In the emit passes 10 bytes move from after the label to before it: the
    // total stays, the label does not. Only the label check can tell that the
    // jump offsets computed from the previous pass are stale.
    const std::vector<JumpOp> prog = {{JumpOp::FORWARD, 0}, {JumpOp::FILL, 30}, {JumpOp::LABEL, 0},
                                      {JumpOp::FILL, 20}};
    scope_t *s = new_scope("f");
    ASSERT_TRUE(compile(s, [&](emit_t *e) {
        bool moved = e->pass == TAV_PASS_EMIT;
        tav_emit_bc_setup_block(e, 0, TAV_EMIT_SETUP_BLOCK_EXCEPT);
        // The label is sized at offset 2 + 20 = 22 and written at 2 + 30 = 32. The first emit pass
        // still uses an offset of 20 where 30 is right, so a second pass is needed.
        fill(e, moved ? 30 : 20);
        tav_emit_bc_label_assign(e, 0);
        fill(e, moved ? 20 : 30);
    }));
    EXPECT_GE(emit_passes, 2u);
    check_targets(s, prog);
}

// ---- Limits and overflow ---------------------------------------------------

TEST_F(Bytecode, LimitsBecomeErrors) {
    // Needed for the closure case; only its raw code is referred to, so it is not compiled.
    scope_t *child = new_scope("g");
    const struct {
        const char *what;
        Body body;
        const tav_obj_type_t *type;
        tav_rom_error_text_t message;
    } cases[] = {
        {"break through 128 handler blocks", [](emit_t *e) {
             tav_emit_bc_label_assign(e, 0);
             tav_emit_bc_unwind_jump(e, 0, 128);
         },
         &tav_type_SyntaxError, TAV_ERROR_TEXT("too many nested blocks to unwind")},
        {"256 closed-over variables", [child](emit_t *e) {
             tav_emit_bc_adjust_stack_size(e, 256);
             // One past what a single byte can count. The argument and unpacking cases likewise
             // sit at 256, where a count would spill into the neighbouring half of the shared
             // operand.
             tav_emit_bc_make_closure(e, child, 256, 0, 0);
             tav_emit_bc_pop_top(e);
         },
         &tav_type_SyntaxError, TAV_ERROR_TEXT("too many closed-over variables")},
        {"256 positional arguments", [](emit_t *e) {
             tav_emit_bc_adjust_stack_size(e, 257);
             tav_emit_bc_call_function(e, 256, 0, 0);
             tav_emit_bc_pop_top(e);
         },
         &tav_type_SyntaxError, TAV_ERROR_TEXT("too many positional arguments")},
        {"256 targets before the starred one", [](emit_t *e) {
             tav_emit_bc_adjust_stack_size(e, 1);
             tav_emit_bc_unpack_ex(e, 256, 0);
             // Even after an error is recorded the stack depth must come out at zero, since
             // compile checks it after the sizing passes. Here that is 256 targets and the starred
             // list.
             tav_emit_bc_adjust_stack_size(e, -257);
         },
         &tav_type_SyntaxError, TAV_ERROR_TEXT("too many expressions in star-unpacking assignment")},
        {"a loop longer than the long jump", [](emit_t *e) {
             tav_emit_bc_label_assign(e, 0);
             // More than the 16384 bytes that a long signed jump can go back.
             fill(e, 16400);
             tav_emit_bc_jump(e, 0);
         },
         &tav_type_RuntimeError, TAV_ERROR_TEXT("bytecode overflow")},
    };
    for (const auto &c : cases) {
        scope_t *s = new_scope("f");
        EXPECT_FALSE(compile(s, [&](emit_t *e) {
            // A line other than the starting one shows that the error keeps the line it occurred
            // on.
            tav_emit_bc_set_source_line(e, 7);
            c.body(e);
        })) << c.what;
        EXPECT_EQ(tav_emit_bc_error(emit), c.message) << c.what;
        EXPECT_EQ(tav_emit_bc_error_type(emit), c.type) << c.what;
        EXPECT_EQ(tav_emit_bc_error_line(emit), 7u) << c.what;
        // The raw code is not turned into runnable bytecode when a limit was hit.
        EXPECT_NE(s->raw_code->kind, TAV_CODE_BYTECODE) << c.what;
        // The next compilation starts without the fault.
        emit_bc_free(emit);
        emit = emit_bc_new(&ec);
        emit_bc_set_max_num_labels(emit, 64);
    }
}

TEST_F(Bytecode, ScopeLimitsBecomeErrors) {
    scope_t *cells = new_scope("f");
    cells->num_locals = 300;
    // Cell slots are listed in the prelude as single bytes, so 256 is the first slot that cannot
    // be written. The 300 locals alone are not what is refused.
    add_id(cells, "c", ID_INFO_KIND_CELL, 256);
    EXPECT_FALSE(compile(cells, [](emit_t *) {}));
    EXPECT_EQ(tav_emit_bc_error(emit), TAV_ERROR_TEXT("too many local variables for a closure"));
    EXPECT_EQ(tav_emit_bc_error_type(emit), &tav_type_SyntaxError);

    emit_bc_free(emit);
    emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, 64);
    scope_t *big = new_scope("f");
    // One stack slot on top of these locals makes a frame of 65536, one more than 16 bits can
    // hold; the body exists to need that slot.
    big->num_locals = 65535;
    EXPECT_FALSE(compile(big, [](emit_t *e) {
        tav_emit_bc_load_null(e);
        tav_emit_bc_pop_top(e);
    }));
    EXPECT_EQ(tav_emit_bc_error(emit), TAV_ERROR_TEXT("function too big"));
}

TEST_F(Bytecode, LongestJumpsStillFit) {
    scope_t *s = new_scope("f");
    ASSERT_TRUE(compile(s, [](emit_t *e) {
        tav_emit_bc_label_assign(e, 0);
        // These bytes and the three of the jump make 16384. Adding 0x4000 to -16384 gives 0, so
        // the operand bytes are 0x00 with the long-form bit, and 0x00.
        fill(e, 16381);
        tav_emit_bc_jump(e, 0);  // back 16384: the longest backward jump
    }));
    Bytes code = bytecode_of(s);
    EXPECT_EQ(hex(Bytes(code.end() - 3, code.end())), hex({0x42, 0x80, 0x00}));
}

// ---- Shared tables ---------------------------------------------------------

TEST_F(Bytecode, QstrIndicesInOrderOfFirstUse) {
    // The source name was entered when ec was set up, so asking for it again finds index 0 and
    // adds nothing.
    EXPECT_EQ(tav_emit_common_use_qstr(&ec, q("test.py")), 0u);
    size_t a = tav_emit_common_use_qstr(&ec, q("alpha"));
    size_t b = tav_emit_common_use_qstr(&ec, q("beta"));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(tav_emit_common_use_qstr(&ec, q("alpha")), a);
    tav_module_constants_t constants;
    // The built table keeps the order of first use, so the indices already written into bytecode
    // stay right.
    tav_emit_common_build_constants(&ec, &constants);
    EXPECT_EQ(constants.qstr_table[0], q("test.py"));
    EXPECT_EQ(constants.qstr_table[1], q("alpha"));
    EXPECT_EQ(constants.qstr_table[2], q("beta"));
}

TEST_F(Bytecode, ConstantsAreSharedOnlyWhenStrictlyEqual) {
    // The two pairs are equal under ==, since True equals 1, but code that loads the constant
    // would see a different type. The same holds for 1 and 1.0, and 0.0 and -0.0 differ in sign,
    // so none of these may share an entry.
    tav_obj_t one_two[] = {TAV_OBJ_NEW_SMALL_INT(1), tav_obj_new_float(2.5f)};
    tav_obj_t true_two[] = {tav_const_true, tav_obj_new_float(2.5f)};
    const struct {
        const char *what;
        tav_obj_t a, b;
        bool shared;
    } cases[] = {
        {"0.0 and -0.0", tav_obj_new_float(0.0f), tav_obj_new_float(-0.0f), false},
        {"the same float twice", tav_obj_new_float(1.5f), tav_obj_new_float(1.5f), true},
        {"equal tuples", tav_obj_new_tuple(2, one_two), tav_obj_new_tuple(2, one_two), true},
        {"(1, 2.5) and (True, 2.5)", tav_obj_new_tuple(2, one_two), tav_obj_new_tuple(2, true_two), false},
        {"1 and 1.0", TAV_OBJ_NEW_SMALL_INT(1), tav_obj_new_float(1.0f), false},
        {"equal large integers", tav_obj_new_int_from_ll(1LL << 40), tav_obj_new_int_from_ll(1LL << 40), true},
        {"different large integers", tav_obj_new_int_from_ll(1LL << 40), tav_obj_new_int_from_ll(1LL << 41), false},
    };
    for (const auto &c : cases) {
        tav_emit_common_t fresh;
        // New tables for each case, so that the first constant gets index 0 and the second shows
        // by 0 or 1 whether it was shared.
        tav_emit_common_init(&fresh, q("t.py"));
        size_t ia = tav_emit_common_use_const_obj(&fresh, c.a);
        size_t ib = tav_emit_common_use_const_obj(&fresh, c.b);
        EXPECT_EQ(ia, 0u) << c.what;
        EXPECT_EQ(ib, c.shared ? 0u : 1u) << c.what;
    }
}

// ---- The disassembler --------------------------------------------------------

TEST_F(Bytecode, DisassemblyOfAModuleWithAFunction) {
    // def f(a, b):
    //     return a + b
    // f(1, 1.5)
    scope_t *mod = new_scope("<module>", SCOPE_MODULE);
    scope_t *f = new_scope("f");
    f->num_pos_args = 2;
    f->num_locals = 2;
    add_id(f, "a", ID_INFO_KIND_LOCAL, 0, ID_FLAG_IS_PARAM);
    add_id(f, "b", ID_INFO_KIND_LOCAL, 1, ID_FLAG_IS_PARAM);
    // The module is compiled before f, which fixes the order of the names: those of the module
    // come first, then the parameters of f.
    ASSERT_TRUE(compile(mod, [&](emit_t *e) {
        tav_emit_bc_set_source_line(e, 1);
        tav_emit_bc_make_function(e, f, 0, 0);
        tav_emit_bc_store_global(e, q("f"), TAV_EMIT_IDOP_GLOBAL_NAME);
        tav_emit_bc_set_source_line(e, 3);
        tav_emit_bc_load_global(e, q("f"), TAV_EMIT_IDOP_GLOBAL_NAME);
        tav_emit_bc_load_const_small_int(e, 1);
        tav_emit_bc_load_const_obj(e, tav_obj_new_float(1.5f));
        // The function and its two arguments are the deepest point of the module's stack, and with
        // no locals they give n_state=3.
        tav_emit_bc_call_function(e, 2, 0, 0);
        tav_emit_bc_pop_top(e);
        tav_emit_bc_load_const_tok(e, TOK_NONE);
        tav_emit_bc_return_value(e);
    }));
    // Has to be done before the listing, which prints the child's code after the module's own.
    ASSERT_TRUE(compile(f, [&](emit_t *e) {
        tav_emit_bc_set_source_line(e, 2);
        tav_emit_bc_load_local(e, q("a"), 0, TAV_EMIT_IDOP_LOCAL_FAST);
        tav_emit_bc_load_local(e, q("b"), 1, TAV_EMIT_IDOP_LOCAL_FAST);
        tav_emit_bc_binary_op(e, TAV_BINARY_OP_ADD);
        tav_emit_bc_return_value(e);
    }));
    // qstr indices: test.py 0, <module> 1, f 2, a 3, b 4.
    EXPECT_EQ(listing(mod),
              "code <module>\n"
              "  prelude: n_state=3 n_exc_stack=0 flags=0x00 n_pos_args=0 n_kwonly_args=0 n_def_pos_args=0\n"
              "  sizes: prelude=2 info=2 cells=0 bytecode=14\n"
              "  args: -\n"
              "  lines: 4=3\n"
              "  cells: -\n"
              "      0  32 00           MAKE_FUNCTION #0 f\n"
              "      2  16 02           STORE_NAME f\n"
              "      4  11 02           LOAD_NAME f\n"
              "      6  81              LOAD_CONST_SMALL_INT_MULTI 1\n"
              "      7  23 00           LOAD_CONST_OBJ #0 1.5\n"
              "      9  34 02           CALL_FUNCTION n_pos=2 n_kw=0\n"
              "     11  59              POP_TOP\n"
              "     12  51              LOAD_CONST_NONE\n"
              "     13  63              RETURN_VALUE\n"
              "\n"
              "code <module>.f\n"
              "  prelude: n_state=4 n_exc_stack=0 flags=0x00 n_pos_args=2 n_kwonly_args=0 n_def_pos_args=0\n"
              "  sizes: prelude=2 info=4 cells=0 bytecode=4\n"
              "  args: a b\n"
              "  lines: 0=2\n"
              "  cells: -\n"
              "      0  b0              LOAD_FAST_MULTI 0\n"
              "      1  b1              LOAD_FAST_MULTI 1\n"
              "      2  f2              BINARY_OP_MULTI ADD\n"
              "      3  63              RETURN_VALUE\n");
}

TEST_F(Bytecode, DisassemblyOfJumpsFlagsAndBadBytes) {
    // A hand-made blob: n_state 2 with the generator and varargs flags (a
    // signature of 4 bytes), code info of the name index 5 and one line entry
    // (2 bytes, 2 lines), jumps, and a byte that is no opcode. No tables are
    // given, so names show as indices.
    const Bytes blob = {0x88, 0xc0, 0x80, 0x40, 0x04, 0x05, 0x42,  // prelude
                        0x48, 0x03, 0x40, 0x42, 0x81, 0x67, 0x4a, 0x7e, 0x41};
    std::string out;
    tav_print_t print = {&out, append_to_string};
    // Null for the tables and for the children: the code is printed from its bytes alone.
    tav_showbc_print_fun_data(&print, blob.data(), blob.size(), nullptr, nullptr);
    // The targets follow from the end of each offset: SETUP_EXCEPT ends at 2 and adds 3, and
    // UNWIND_JUMP has its offset end at 4 and adds 2. POP_EXCEPT_JUMP gives 8 + 126 = 134, past
    // the end, and is still printed. The bad byte ends the listing.
    EXPECT_EQ(out,
              "code #5\n"
              "  prelude: n_state=2 n_exc_stack=0 flags=0x05(generator,varargs) n_pos_args=0 n_kwonly_args=0 "
              "n_def_pos_args=0\n"
              "  sizes: prelude=5 info=2 cells=0 bytecode=9\n"
              "  args: -\n"
              "  lines: 2=3\n"
              "  cells: -\n"
              "      0  48 03           SETUP_EXCEPT -> 5\n"
              "      2  40 42 81        UNWIND_JUMP -> 6 unwind=1 pop-iter\n"
              "      5  67              YIELD_VALUE\n"
              "      6  4a 7e           POP_EXCEPT_JUMP -> 134\n"
              "      8  41              ?? not an opcode\n");
}

}  // namespace
