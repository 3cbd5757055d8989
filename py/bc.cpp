// Encoders and decoders of the function-data format (see bc.h).
#include "py/bc.h"

#include <array>

// ---- The instruction table ------------------------------------------------

// Not defined, and not constexpr: reaching it makes the table's compile-time
// construction fail, which is how a fault in opcodes.def shows up.
void opcodes_def_entries_overlap_or_run_past_0xff();

namespace {

// Each line of opcodes.def expands to one initializer here, so an entry's position in that file is
// its index in this table. An entry covers count consecutive opcode bytes starting at first.
constexpr tav_bc_opcode_info_t opcode_table[] = {
#define TAV_BC_OPCODE(name_, value, count_, operand_, stack_, flags_)                                  \
    {.name = #name_, .first = (value), .count = (count_), .operand = TAV_BC_OPERAND_##operand_, \
     .stack = (int8_t)(stack_), .flags = (uint8_t)(flags_)},
#include "py/opcodes.def"
#undef TAV_BC_OPCODE
};
constexpr size_t NUM_ENTRIES = TAV_ARRAY_SIZE(opcode_table);
constexpr uint8_t NO_ENTRY = 0xff;
// Keeps every real index below 0xff, so none can be mistaken for NO_ENTRY.
static_assert(NUM_ENTRIES < NO_ENTRY);

// Opcode byte -> index into opcode_table, built at compile time.
consteval std::array<uint8_t, 256> make_opcode_index() {
    std::array<uint8_t, 256> index{};
    for (auto &i : index) {
        i = NO_ENTRY;
    }
    for (size_t e = 0; e < NUM_ENTRIES; ++e) {
        for (size_t k = 0; k < opcode_table[e].count; ++k) {
            size_t op = opcode_table[e].first + k;
            // The range test comes first so that index is not read out of bounds. An entry
            // starting at 0xf8 with count 9 would reach 256 and stop the build, as would two
            // entries claiming the same byte.
            if (op > 255 || index[op] != NO_ENTRY) {
                opcodes_def_entries_overlap_or_run_past_0xff();
            }
            index[op] = (uint8_t)e;
        }
    }
    return index;
}
constexpr std::array<uint8_t, 256> opcode_index = make_opcode_index();

// Bytes that must stay unassigned. Zero matters most, because tav_bc_code_length takes a zero
// opcode as the end of the code.
static_assert(opcode_index[0x00] == NO_ENTRY && opcode_index[0x41] == NO_ENTRY && opcode_index[0xfa] == NO_ENTRY);
static_assert(TAV_BC_BINARY_OP_MULTI + 34 == 0xf9, "the binary operators 0..34 end at 0xf9");
// Ensures that the opcode for zero decodes to zero: tav_bc_decode_insn subtracts the group's first
// opcode and then adds the minimum back.
static_assert(TAV_BC_LOAD_CONST_SMALL_INT_MULTI - TAV_BC_SMALL_INT_MULTI_MIN == TAV_BC_SMALL_INT_MULTI_ZERO);

}  // namespace

const tav_bc_opcode_info_t *tav_bc_opcode_info(byte op) {
    // The index has 256 entries and op is a byte, so no range check is needed.
    uint8_t i = opcode_index[op];
    return i == NO_ENTRY ? nullptr : &opcode_table[i];
}

// ---- Var-uints and small integers -----------------------------------------

size_t tav_bc_uint_size(tav_uint_t v) {
    // Starts at one because zero still takes a byte; 127 fits in one byte and 128 needs two.
    size_t n = 1;
    while (v >>= 7) {
        ++n;
    }
    return n;
}

size_t tav_bc_write_uint(byte *dest, tav_uint_t v) {
    size_t n = tav_bc_uint_size(v);
    // Filled from the last byte back, since the most significant group is stored first and the
    // lowest group is the one at hand. 300 becomes 0x82 0x2c, with the top bit set on every byte
    // but the last.
    for (size_t i = n; i-- > 0;) {
        dest[i] = (byte)((v & 0x7f) | (i + 1 < n ? 0x80 : 0));
        v >>= 7;
    }
    return n;
}

// The 7-bit groups of v, least significant first, with the extra leading group
// that makes bit 6 of the top group read as the sign.
static size_t small_int_groups(tav_int_t v, byte groups[TAV_BC_UINT_MAX_BYTES]) {
    size_t n = 0;
    do {
        groups[n++] = (byte)(v & 0x7f);
        v >>= 7;  // arithmetic
    } while (v != 0 && v != -1);
    // Bit 6 of the top group is read back as the sign, so a group that would give the wrong one
    // needs another above it. 64 yields 0x40, which reads as negative, and is written 0x80 0x40,
    // while -64 stays a single 0x40. In the same way -65 yields 0x3f and is written 0xff 0x3f.
    bool top_says_negative = (groups[n - 1] & 0x40) != 0;
    if (v == 0 && top_says_negative) {
        groups[n++] = 0x00;
    } else if (v == -1 && !top_says_negative) {
        groups[n++] = 0x7f;
    }
    return n;
}

size_t tav_bc_small_int_size(tav_int_t v) {
    byte groups[TAV_BC_UINT_MAX_BYTES];
    return small_int_groups(v, groups);
}

size_t tav_bc_write_small_int(byte *dest, tav_int_t v) {
    byte groups[TAV_BC_UINT_MAX_BYTES];
    size_t n = small_int_groups(v, groups);
    for (size_t i = 0; i < n; ++i) {
        // The groups are held lowest first and written highest first, hence the reversed index.
        dest[i] = (byte)(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

// ---- Prelude --------------------------------------------------------------

size_t tav_bc_encode_signature(byte *dest, const tav_bc_signature_t *sig) {
    // The frame size is stored less one, so n_state must be at least 1. The first byte holds four
    // bits of S, one of E and two of A; later bytes carry the remaining bits, lowest first.
    size_t S = sig->n_state - 1;
    size_t E = sig->n_exc_stack;
    size_t F = sig->scope_flags & TAV_SCOPE_FLAG_SIGNATURE_MASK;
    size_t A = sig->n_pos_args;
    size_t K = sig->n_kwonly_args;
    size_t D = sig->n_def_pos_args;
    size_t n = 0;
    byte z = (byte)(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // A byte is written only once it is known whether another follows, because that decides its
    // top bit. F, K and D have no place in the first byte, so any of them being nonzero forces a
    // second. With n_state 20 and two positional arguments, S is 19 and the result is 0x9a 0x10.
    while (S | E | F | A | K | D) {
        dest[n++] = z | 0x80;
        z = (byte)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    dest[n++] = z;
    return n;
}

size_t tav_bc_encode_size(byte *dest, size_t n_info, size_t n_cell) {
    size_t n = 0;
    do {
        // Each byte carries six bits of n_info above one bit of n_cell, lowest bits first. For 70
        // and 1 the bytes are 0x8d 0x02. The loop tests at its end, so two zeros still produce one
        // byte.
        byte z = (byte)(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            z |= 0x80;
        }
        dest[n++] = z;
    } while (n_info | n_cell);
    return n;
}

namespace {

// A read position that may be bounded. Reads past the end yield 0 and mark the
// reader as failed, so a bad blob from outside cannot run the decoder away.
struct reader_t {
    // Left just after the last byte consumed, which is how callers learn where the next item
    // starts.
    const byte *p;
    const byte *end;  // ignored when not bounded (trusted data)
    bool bounded;
    // Once set it stays set, so callers can do several reads and test it once at the end. Decoders
    // also set it for values that are too long.
    bool failed;

    byte next() {
        // p does not move on failure, so it never passes end, and the 0 returned has no
        // continuation bit, which lets the decoding loops finish.
        if (bounded && p >= end) {
            failed = true;
            return 0;
        }
        return *p++;
    }
};

// Ors bit value b of a field in at position shift, ignoring positions beyond
// the word (only possible in malformed data, which the checks reject).
inline void put_bits(size_t *field, size_t b, size_t shift, bool *too_big) {
    if (b == 0) {
        return;
    }
    // Shifting by the full width or more is undefined, so this test must come before the shift.
    // Zero bits have already returned, so only a set bit beyond the word counts as too big.
    if (shift >= 8 * sizeof(size_t)) {
        *too_big = true;
        return;
    }
    *field |= b << shift;
}

bool decode_signature(reader_t *r, tav_bc_signature_t *sig) {
    bool too_big = false;
    byte z = r->next();
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 1;
    size_t F = 0;
    size_t A = z & 3;
    size_t K = 0;
    size_t D = 0;
    // The shifts continue where the first byte left off: S from bit 4, A from bit 2, E from bit 1,
    // and the others from bit 0. For 0x9a 0x10, S is 3 plus 1 << 4, or 19, giving n_state 20.
    for (size_t n = 0; (z & 0x80) && !r->failed; ++n) {
        z = r->next();
        put_bits(&F, (z >> 6) & 1, n, &too_big);
        put_bits(&S, (z >> 4) & 3, 4 + 2 * n, &too_big);
        put_bits(&K, (z >> 3) & 1, n, &too_big);
        put_bits(&A, (z >> 2) & 1, 2 + n, &too_big);
        put_bits(&E, (z >> 1) & 1, 1 + n, &too_big);
        put_bits(&D, z & 1, n, &too_big);
    }
    // The fields are filled in even when decoding failed, so the result must be checked before
    // they are relied on.
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    return !too_big && !r->failed;
}

bool decode_size(reader_t *r, size_t *n_info, size_t *n_cell) {
    bool too_big = false;
    size_t info = 0;
    size_t cell = 0;
    byte z;
    size_t n = 0;
    do {
        z = r->next();
        put_bits(&info, (z >> 1) & 0x3f, 6 * n, &too_big);
        put_bits(&cell, z & 1, n, &too_big);
        ++n;
    } while ((z & 0x80) && !r->failed);
    *n_info = info;
    *n_cell = cell;
    return !too_big && !r->failed;
}

// Reads a var-uint; in bounded mode a value over 32 bits fails.
tav_uint_t read_uint(reader_t *r) {
    tav_uint_t v = 0;
    byte b;
    size_t n = 0;
    do {
        b = r->next();
        // The value is tested before the shift: below 2^25 it can take seven more bits and stay
        // within 32. The byte count catches long runs of 0x80, which leave the value at zero and
        // would pass the other test.
        if (++n > TAV_BC_UINT_MAX_BYTES || (v >> 25) != 0) {
            r->failed = true;
        }
        v = (v << 7) | (b & 0x7f);
    } while ((b & 0x80) && !r->failed);
    return v;
}

bool decode_prelude(reader_t *r, const byte *fun_data, size_t len, tav_bc_prelude_t *out) {
    // The order is fixed by the format: the signature comes first, then the sizes, and code info
    // begins where the sizes end.
    if (!decode_signature(r, &out->sig) || !decode_size(r, &out->n_info, &out->n_cell)) {
        return false;
    }
    const byte *code_info = r->p;
    out->code_info = code_info;
    if (r->bounded) {
        // Everything the size field claims must lie inside the blob.
        size_t used = (size_t)(code_info - fun_data);
        // Written as subtractions so that huge claimed sizes cannot wrap a sum. The second one is
        // evaluated only when n_info fits: with len 20, used 2 and n_info 10, n_cell may be at
        // most 8.
        if (out->n_info > len - used || out->n_cell > len - used - out->n_info) {
            return false;
        }
        // Code info is read within its own bounds from here on.
        r->end = code_info + out->n_info;
    }
    out->name_index = read_uint(r);
    out->arg_names = r->p;
    size_t n_args = out->sig.n_pos_args + out->sig.n_kwonly_args;
    // The argument names are read only to step over them, since the line table starts after the
    // last one.
    for (size_t i = 0; i < n_args && !r->failed; ++i) {
        read_uint(r);
    }
    out->line_info = r->p;
    // The line table fills the rest of code info, followed by n_cell single-byte entries and then
    // the bytecode. With code info at offset 2, n_info 10 and n_cell 1, the cells are at 12 and
    // the bytecode at 13.
    out->line_info_top = code_info + out->n_info;
    out->cell_info = out->line_info_top;
    out->bytecode = out->cell_info + out->n_cell;
    return !r->failed && out->line_info <= out->line_info_top;
}

}  // namespace

void tav_bc_decode_signature(const byte **ip, tav_bc_signature_t *sig) {
    reader_t r = {*ip, nullptr, false, false};
    decode_signature(&r, sig);
    *ip = r.p;
}

void tav_bc_decode_size(const byte **ip, size_t *n_info, size_t *n_cell) {
    reader_t r = {*ip, nullptr, false, false};
    decode_size(&r, n_info, n_cell);
    *ip = r.p;
}

void tav_bc_decode_prelude(const byte *fun_data, tav_bc_prelude_t *prelude) {
    reader_t r = {fun_data, nullptr, false, false};
    // The length 0 is not looked at, because an unbounded reader skips the size checks. The result
    // is dropped too, so this entry point is for well-formed data only; anything else belongs in
    // tav_bc_decode_prelude_checked.
    decode_prelude(&r, fun_data, 0, prelude);
}

bool tav_bc_decode_prelude_checked(const byte *fun_data, size_t len, tav_bc_prelude_t *prelude) {
    reader_t r = {fun_data, fun_data + len, true, false};
    if (!decode_prelude(&r, fun_data, len, prelude)) {
        return false;
    }
    const tav_bc_signature_t &s = prelude->sig;
    // Beyond the field limits, every parameter needs its own frame slot, including one each for
    // the extra positional and extra keyword collections. Two positional, one keyword-only and a
    // varargs parameter need n_state of at least 4.
    bool counts_ok = s.n_state <= TAV_BC_PRELUDE_FIELD_MAX && s.n_exc_stack <= TAV_BC_PRELUDE_FIELD_MAX &&
                     s.n_pos_args <= TAV_BC_PRELUDE_FIELD_MAX && s.n_kwonly_args <= TAV_BC_PRELUDE_FIELD_MAX &&
                     s.n_def_pos_args <= s.n_pos_args &&
                     s.n_pos_args + s.n_kwonly_args + ((s.scope_flags & TAV_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                             ((s.scope_flags & TAV_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0) <=
                         s.n_state;
    if (!counts_ok) {
        return false;
    }
    // Argument binding turns these slots into cells: they must be in the frame.
    for (size_t i = 0; i < prelude->n_cell; ++i) {
        if (prelude->cell_info[i] >= s.n_state) {
            return false;
        }
    }
    return true;
}

// ---- Line-number table ----------------------------------------------------

bool tav_bc_read_line_entry(const byte **ptr, const byte *top, tav_bc_line_entry_t *entry) {
    // Works on a copy, so the caller's pointer moves only when a whole entry was read.
    const byte *p = *ptr;
    if (p >= top) {
        return false;
    }
    byte c = *p++;
    // With the top bit clear, one byte holds both counts: 0x43 means 3 bytes of code and then 2
    // lines.
    if ((c & 0x80) == 0) {
        entry->bytes = c & 0x1f;
        entry->lines = (c >> 5) & 0x3;
    } else {
        if (p >= top) {
            return false;  // a truncated two-byte entry ends the table
        }
        // The long form has four bits for bytes and eleven for lines, the upper three of which sit
        // in the first byte: 0x92 0x05 means 2 bytes and 261 lines.
        entry->bytes = c & 0xf;
        entry->lines = ((size_t)(c & 0x70) << 4) | *p++;
    }
    *ptr = p;
    return true;
}

size_t tav_bc_get_line(const byte *line_info, const byte *line_info_top, size_t bc_offset) {
    size_t line = 1;
    tav_bc_line_entry_t e;
    while (tav_bc_read_line_entry(&line_info, line_info_top, &e)) {
        if (bc_offset < e.bytes) {
            break;
        }
        bc_offset -= e.bytes;
        line += e.lines;
    }
    return line;
}

// ---- Instructions ---------------------------------------------------------

bool tav_bc_decode_insn(const byte *bytecode, size_t pos, size_t end, tav_bc_insn_t *insn) {
    *insn = {};
    if (pos >= end) {
        return false;
    }
    byte op = bytecode[pos];
    insn->opcode = op;
    insn->info = tav_bc_opcode_info(op);
    // For an unassigned opcode the caller still gets the byte itself, with info null and length 0.
    if (insn->info == nullptr) {
        return false;
    }
    reader_t r = {bytecode + pos + 1, bytecode + end, true, false};
    switch (insn->info->operand) {
        case TAV_BC_OPERAND_NONE:
            break;
        case TAV_BC_OPERAND_MULTI:
            insn->arg = (tav_int_t)(op - insn->info->first);
            if (insn->info->first == TAV_BC_LOAD_CONST_SMALL_INT_MULTI) {
                insn->arg += TAV_BC_SMALL_INT_MULTI_MIN;
            }
            break;
        case TAV_BC_OPERAND_QSTR:
        case TAV_BC_OPERAND_UINT:
        case TAV_BC_OPERAND_CONST:
        case TAV_BC_OPERAND_CHILD:
            insn->arg = (tav_int_t)read_uint(&r);
            break;
        case TAV_BC_OPERAND_CHILD_BYTE:
            insn->arg = (tav_int_t)read_uint(&r);
            insn->extra = r.next();
            break;
        case TAV_BC_OPERAND_SMALL_INT: {
            byte first = r.next();
            // Starting from all ones extends the sign: 0xff 0x3f shifts in seven ones and then
            // 0x3f, giving -65.
            tav_uint_t v = (first & 0x40) ? ~(tav_uint_t)0 : 0;
            v = (v << 7) | (first & 0x7f);
            byte b = first;
            for (size_t n = 1; (b & 0x80) && !r.failed; ++n) {
                b = r.next();
                if (n >= TAV_BC_UINT_MAX_BYTES) {
                    r.failed = true;
                }
                v = (v << 7) | (b & 0x7f);
            }
            insn->arg = (tav_int_t)v;
            break;
        }
        case TAV_BC_OPERAND_JUMP:
        case TAV_BC_OPERAND_JUMP_BYTE:
        case TAV_BC_OPERAND_FJUMP: {
            tav_int_t v = r.next();
            tav_int_t bias = TAV_BC_JUMP_SHORT_BIAS;
            // The long form keeps its low seven bits in the first byte and eight higher bits in
            // the second, the reverse of the var-uint order.
            if (v & 0x80) {
                v = (v & 0x7f) | ((tav_int_t)r.next() << 7);
                bias = TAV_BC_JUMP_LONG_BIAS;
            }
            // Only the biased kinds can go backwards; a TAV_BC_OPERAND_FJUMP offset is used as it
            // stands and is never negative.
            if (insn->info->operand != TAV_BC_OPERAND_FJUMP) {
                v -= bias;
            }
            insn->arg = v;
            // Measured from the byte after the offset, so it must be computed before the extra
            // byte is read. A one-byte forward offset of 5 in an instruction at position 10 leads
            // to 17.
            insn->target = (tav_int_t)(r.p - bytecode) + v;
            if (insn->info->operand == TAV_BC_OPERAND_JUMP_BYTE) {
                insn->extra = r.next();
            }
            break;
        }
    }
    // Counts the opcode byte as well, so it is at least 1 and a caller stepping by it always
    // advances.
    insn->length = (size_t)(r.p - (bytecode + pos));
    return !r.failed;
}

size_t tav_bc_code_length(const byte *bytecode, size_t limit) {
    size_t pos = 0;
    tav_bc_insn_t insn;
    // The limit is tested before the byte is read. A result below limit means the scan met a zero
    // byte or an instruction that does not decode, and the two are not told apart.
    while (pos < limit && bytecode[pos] != 0 && tav_bc_decode_insn(bytecode, pos, limit, &insn)) {
        pos += insn.length;
    }
    return pos;
}
