// The bytecode emitter (see emitbc.h for the passes and the error protocol).
//
// Counting and writing share one code path: every append advances the write
// positions, but bytes reach memory only in the emit pass, and only when they
// fit the block allocated from the previous pass's sizes.
#include "py/emitbc.h"

#include <bit>
#include <cstring>

#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

namespace {

// Stands for a label that has no position yet. The stack-size pass fills the whole table with it,
// and insn_label treats a target that still reads so from the code-size pass on as an overflow.
constexpr size_t LABEL_UNSET = (size_t)-1;
// A label argument can carry flag bits besides its index, as tav_emit_bc_unwind_jump shows. The
// mask keeps 15 bits, so an index can be at most 32767.
constexpr uint16_t LABEL_MASK = 0x7fff;

// False, None and True load with the opcodes in token order.
static_assert(TAV_TOKEN_KW_NONE == TAV_TOKEN_KW_FALSE + 1 && TAV_TOKEN_KW_TRUE == TAV_TOKEN_KW_FALSE + 2);
static_assert(TAV_BC_LOAD_CONST_NONE == TAV_BC_LOAD_CONST_FALSE + 1 &&
              TAV_BC_LOAD_CONST_TRUE == TAV_BC_LOAD_CONST_FALSE + 2);

// Emit passes after which the fallback to long jumps is taken regardless;
// shrinking converges much sooner in practice.
constexpr uint16_t MAX_SHRINKING_PASSES = 32;

// Limits of the one-byte fields.
constexpr size_t MAX_CELL_SLOT = 255;
// Seven bits only: the top bit of the same byte tells UNWIND_JUMP that the jump leaves a for loop.
constexpr size_t MAX_UNWIND_DEPTH = 127;
// The closure instructions carry the number of closed-over cells in one trailing byte.
constexpr size_t MAX_CLOSED_OVER = 255;
// The positional count shares one operand with the keyword count, which starts at bit 8. A larger
// value would spill into the keyword count.
constexpr size_t MAX_CALL_POSITIONAL = 255;
// The same packing as for calls: the names left of the star take the low 8 bits, those on the
// right start at bit 8.
constexpr size_t MAX_UNPACK_LEFT = 255;

// The scope pass emits nothing, so it finds nothing: the stack-size pass
// records the fault with its line.
void record_error(emit_t *emit, const tav_obj_type_t *type, tav_rom_error_text_t msg) {
    // The first fault wins. tav_emit_bc_start_pass does not clear the error, so later passes that
    // meet the same fault again leave message, type and line as they were.
    if (emit->error == nullptr && emit->pass != TAV_PASS_SCOPE) {
        emit->error = msg;
        emit->error_type = type;
        emit->error_line = emit->last_source_line;
    }
}

void record_limit(emit_t *emit, tav_rom_error_text_t msg) { record_error(emit, &tav_type_SyntaxError, msg); }

// ---- Appending bytes ------------------------------------------------------

void code_info_append(emit_t *emit, const byte *data, size_t n) {
    // Before the emit pass there is nothing to write into; such a pass only measures, through the
    // offset advanced below.
    if (emit->pass == TAV_PASS_EMIT) {
        // The code info may not run into the bytecode, which starts where the
        // previous pass ended the code info.
        if (emit->code_info_offset + n <= emit->code_info_size) {
            memcpy(emit->code_base + emit->code_info_offset, data, n);
        } else {
            // A write that does not fit is dropped, but the pass goes on and still counts the
            // bytes. That way tav_emit_bc_end_pass learns the true size, enlarges the block if
            // needed and asks for another pass.
            emit->write_failed = true;
        }
    }
    emit->code_info_offset += n;
}

void code_info_uint(emit_t *emit, tav_uint_t v) {
    byte buf[TAV_BC_UINT_MAX_BYTES];
    code_info_append(emit, buf, tav_bc_write_uint(buf, v));
}

// Names are stored as indices into the shared name table, not as qstr numbers. An index is fixed
// once given, so its encoded length is the same in later passes.
void code_info_qstr(emit_t *emit, qstr q) { code_info_uint(emit, tav_emit_common_use_qstr(emit->emit_common, q)); }

void bytecode_append(emit_t *emit, const byte *data, size_t n) {
    if (emit->pass == TAV_PASS_EMIT) {
        // The bytecode follows the code info directly. Its start is the previous pass's
        // code_info_size, since this pass's code info is still growing while instructions are
        // appended. If the size turns out different, tav_emit_bc_end_pass rejects the pass.
        size_t pos = emit->code_info_size + emit->bytecode_offset;
        if (pos + n <= emit->code_capacity) {
            memcpy(emit->code_base + pos, data, n);
        } else {
            emit->write_failed = true;
        }
    }
    emit->bytecode_offset += n;
}

// ---- Instructions ---------------------------------------------------------
// Every instruction applies its stack adjustment; the bytes are dropped while
// suppress is set (unreachable code), and nothing at all happens in the scope
// pass.

void adjust_stack(emit_t *emit, int delta) {
    if (emit->pass == TAV_PASS_SCOPE) {
        return;
    }
    // The depth is tracked in suppressed code too, because the code after an unconditional jump
    // continues from this count.
    emit->stack_size += delta;
    // The test for a positive depth comes first because a negative one, cast to size_t, would
    // become a huge maximum.
    if (emit->stack_size > 0 && (size_t)emit->stack_size > emit->max_stack_size) {
        emit->max_stack_size = (size_t)emit->stack_size;
    }
}

bool writes_bytes(emit_t *emit) { return emit->pass != TAV_PASS_SCOPE && !emit->suppress; }

void insn(emit_t *emit, int stack_adj, byte op) {
    adjust_stack(emit, stack_adj);
    if (writes_bytes(emit)) {
        bytecode_append(emit, &op, 1);
    }
}

void insn_uint(emit_t *emit, int stack_adj, byte op, tav_uint_t arg) {
    adjust_stack(emit, stack_adj);
    if (writes_bytes(emit)) {
        byte buf[1 + TAV_BC_UINT_MAX_BYTES];
        buf[0] = op;
        bytecode_append(emit, buf, 1 + tav_bc_write_uint(buf + 1, arg));
    }
}

void insn_qstr(emit_t *emit, int stack_adj, byte op, qstr q) {
    adjust_stack(emit, stack_adj);
    if (writes_bytes(emit)) {
        byte buf[1 + TAV_BC_UINT_MAX_BYTES];
        buf[0] = op;
        // The index is requested only when the instruction is really written, so a name used
        // solely in unreachable code gets no table entry from here.
        size_t index = tav_emit_common_use_qstr(emit->emit_common, q);
        bytecode_append(emit, buf, 1 + tav_bc_write_uint(buf + 1, index));
    }
}

void insn_const_obj(emit_t *emit, int stack_adj, tav_obj_t obj) {
    adjust_stack(emit, stack_adj);
    if (writes_bytes(emit)) {
        byte buf[1 + TAV_BC_UINT_MAX_BYTES];
        buf[0] = TAV_BC_LOAD_CONST_OBJ;
        // As for names, a constant that occurs only in unreachable code takes no slot in the
        // object table.
        size_t index = tav_emit_common_use_const_obj(emit->emit_common, obj);
        bytecode_append(emit, buf, 1 + tav_bc_write_uint(buf + 1, index));
    }
}

// The next child index of the scope, recording child in the child array once
// that exists. Children are counted even in unreachable code, so the indices
// stay the same in every pass.
size_t use_child(emit_t *emit, scope_t *child) {
    tav_emit_common_t *ec = emit->emit_common;
    if (emit->pass == TAV_PASS_SCOPE) {
        return 0;
    }
    // tav_emit_bc_start_pass sets the counter back to 0, so the nth function made in the scope
    // gets index n - 1 in each pass. The stack-size pass only counts, as the array is allocated
    // from its result.
    size_t index = ec->ct_cur_child;
    if (emit->pass >= TAV_PASS_CODE_SIZE) {
        // The compiler makes the same calls in every pass.
        tav_assert(index < emit->n_children);
        ec->children[index] = child->raw_code;
    }
    ec->ct_cur_child = (uint16_t)(index + 1);
    return index;
}

void insn_child(emit_t *emit, int stack_adj, byte op, scope_t *child, bool with_byte, byte extra) {
    // This has to stay ahead of the writes_bytes test: skipping it in unreachable code would make
    // the count depend on suppress.
    size_t index = use_child(emit, child);
    adjust_stack(emit, stack_adj);
    if (writes_bytes(emit)) {
        byte buf[2 + TAV_BC_UINT_MAX_BYTES];
        buf[0] = op;
        size_t n = 1 + tav_bc_write_uint(buf + 1, index);
        if (with_byte) {
            buf[n++] = extra;
        }
        bytecode_append(emit, buf, n);
    }
}

// A jump to label. Before the code-size pass every jump is long with a zero
// offset. Later the offset comes from the label's position, which for a label
// not yet placed in this pass is the previous pass's: exact once no label
// moves between passes.
void insn_label(emit_t *emit, int stack_adj, byte op, size_t label, bool with_byte, byte extra) {
    adjust_stack(emit, stack_adj);
    if (!writes_bytes(emit)) {
        return;
    }
    label &= LABEL_MASK;
    tav_assert(label < emit->max_num_labels);
    bool is_signed = tav_bc_jump_is_signed(op);
    byte buf[4];
    buf[0] = op;
    size_t n = 1;
    tav_int_t value = 0;
    bool long_form = true;
    // In the stack-size pass labels ahead have no position yet, so jumps take their longest form
    // there. That makes the first layout a generous one which later passes can shrink.
    if (emit->pass >= TAV_PASS_CODE_SIZE) {
        size_t target = emit->label_offsets[label];
        if (target == LABEL_UNSET) {
            // A label the compiler never placed: not encodable.
            emit->overflow = true;
            target = emit->bytecode_offset;
        }
        // The offset counts from the end of the opcode and a one-byte operand, hence the 2; a
        // trailing extra byte is not included. A jump at 10 to a label at 30 has offset 18 in the
        // short form and 17 in the long one.
        tav_int_t offset = (tav_int_t)target - (tav_int_t)emit->bytecode_offset - 2;
        // Both kinds cover 2 * TAV_BC_JUMP_SHORT_BIAS distances. Signed jumps split them around
        // zero and are stored with the bias added; unsigned ones only go forward, so a backward
        // target falls through to the long form and is caught there as an overflow.
        bool fits_short = is_signed ? (offset >= -TAV_BC_JUMP_SHORT_BIAS && offset < TAV_BC_JUMP_SHORT_BIAS)
                                    : (offset >= 0 && offset < 2 * TAV_BC_JUMP_SHORT_BIAS);
        if (fits_short && !emit->force_long_jumps) {
            long_form = false;
            value = offset + (is_signed ? TAV_BC_JUMP_SHORT_BIAS : 0);
        } else {
            // The long operand is one byte longer.
            value = offset - 1 + (is_signed ? TAV_BC_JUMP_LONG_BIAS : 0);
            // The flag alone does not end anything. Positions may still move, so
            // tav_emit_bc_end_pass looks at it only after the layout has settled; until then a
            // zero operand keeps the instruction at its proper length.
            if (value < 0 || value > TAV_BC_JUMP_LONG_MAX) {
                emit->overflow = true;
                value = 0;
            }
        }
    }
    if (long_form) {
        // The low 7 bits come first with the top bit set, then the bits above them. The value 300
        // is 2 * 128 + 44 and becomes 0xac, 0x02.
        buf[n++] = (byte)(0x80 | (value & 0x7f));
        buf[n++] = (byte)(value >> 7);
    } else {
        buf[n++] = (byte)value;
    }
    if (with_byte) {
        buf[n++] = extra;
    }
    bytecode_append(emit, buf, n);
}

void set_suppress(emit_t *emit) {
    // Called after instructions that do not fall through. Suppression lasts until
    // tav_emit_bc_label_assign places a label or a new pass starts.
    if (emit->pass != TAV_PASS_SCOPE) {
        emit->suppress = true;
    }
}

// ---- Constant sharing -----------------------------------------------------

// Same word, or same type and equal value, with floats kept apart by sign
// (0.0 and -0.0 are distinct constants) and tuples compared item by item.
bool strictly_equal(tav_obj_t a, tav_obj_t b) {
    if (a == b) {
        return true;
    }
    const tav_obj_type_t *type = tav_obj_get_type(a);
    // Python finds 1, 1.0 and True equal, but they are different constants. Without the type test
    // one would be loaded in place of another.
    if (type != tav_obj_get_type(b)) {
        return false;
    }
    if (type == &tav_type_float) {
        // A float lives in its word: distinct words are distinct values.
        return false;
    }
    if (type == &tav_type_complex) {
        tav_float_t ra, ia, rb, ib;
        tav_obj_get_complex(a, &ra, &ia);
        tav_obj_get_complex(b, &rb, &ib);
        // Comparing the bits instead of the values keeps parts of 0.0 and -0.0 apart, and lets a
        // NaN match a NaN with the same bits.
        return std::bit_cast<uint32_t>(ra) == std::bit_cast<uint32_t>(rb) &&
               std::bit_cast<uint32_t>(ia) == std::bit_cast<uint32_t>(ib);
    }
    if (type == &tav_type_tuple) {
        size_t na, nb;
        tav_obj_t *ia, *ib;
        tav_obj_tuple_get(a, &na, &ia);
        tav_obj_tuple_get(b, &nb, &ib);
        if (na != nb) {
            return false;
        }
        for (size_t i = 0; i < na; ++i) {
            // Recursing, rather than using plain equality, carries the type and sign rules into
            // the items: (1,) and (True,) remain two constants.
            if (!strictly_equal(ia[i], ib[i])) {
                return false;
            }
        }
        return true;
    }
    return tav_obj_equal(a, b);
}

}  // namespace

// ---- Shared tables ---------------------------------------------------------

void tav_emit_common_init(tav_emit_common_t *ec, qstr source_file) {
    *ec = {};
    tav_map_init(&ec->qstr_map, 0);
    tav_obj_list_init(&ec->const_obj_list, 0);
    // The source file is the first name entered, so it has index 0 in the name table.
    tav_emit_common_use_qstr(ec, source_file);
}

size_t tav_emit_common_use_qstr(tav_emit_common_t *ec, qstr q) {
    // There is no emitter here to record an error on. The flag stays set in the shared tables, and
    // tav_emit_bc_end_pass turns it into a SyntaxError.
    if (q > 0xffff) {
        ec->qstr_too_big = true;
    }
    tav_map_elem_t *elem = tav_map_lookup(&ec->qstr_map, TAV_OBJ_NEW_QSTR(q), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value means the lookup has just added the name. The map already counts it, so the new
    // index is used - 1: the third distinct name gets 2. Nothing is removed here, so indices run
    // without gaps and hold for all scopes and passes that share the table.
    if (elem->value == TAV_OBJ_NULL) {
        elem->value = TAV_OBJ_NEW_SMALL_INT(ec->qstr_map.used - 1);
    }
    return (size_t)TAV_OBJ_SMALL_INT_VALUE(elem->value);
}

size_t tav_emit_common_use_const_obj(tav_emit_common_t *ec, tav_obj_t o) {
    size_t len;
    tav_obj_t *items;
    tav_obj_list_get(TAV_OBJ_FROM_PTR(&ec->const_obj_list), &len, &items);
    // A linear search under strict equality. An object seen in an earlier pass is found again at
    // its old index, so repeating a pass does not lengthen the list.
    for (size_t i = 0; i < len; ++i) {
        if (strictly_equal(items[i], o)) {
            return i;
        }
    }
    tav_obj_list_append(TAV_OBJ_FROM_PTR(&ec->const_obj_list), o);
    // The length was read before the append, so it is the index of the new item.
    return len;
}

void tav_emit_common_build_constants(tav_emit_common_t *ec, tav_module_constants_t *constants) {
    size_t n_qstr = ec->qstr_map.used;
    // Rounded up to whole words so that the object table behind the names is aligned. With 2-byte
    // entries and 4-byte words, 5 names need (10 + 3) / 4 = 3 words.
    size_t qstr_words = (n_qstr * sizeof(qstr_short_t) + sizeof(tav_obj_t) - 1) / sizeof(tav_obj_t);
    size_t n_obj;
    tav_obj_t *items;
    tav_obj_list_get(TAV_OBJ_FROM_PTR(&ec->const_obj_list), &n_obj, &items);
    // One block holds both tables, names first. obj_table points into the middle of it, so the two
    // share one lifetime.
    tav_obj_t *block = m_new(tav_obj_t, qstr_words + n_obj);
    qstr_short_t *qstr_table = (qstr_short_t *)block;
    // The map is walked in slot order, not in the order names were added. The value of each
    // element says where the name belongs, which restores the indices already written into the
    // bytecode.
    for (size_t pos = 0; pos < ec->qstr_map.alloc; ++pos) {
        if (tav_map_slot_is_filled(&ec->qstr_map, pos)) {
            const tav_map_elem_t &e = ec->qstr_map.table[pos];
            qstr_table[TAV_OBJ_SMALL_INT_VALUE(e.value)] = (qstr_short_t)TAV_OBJ_QSTR_VALUE(e.key);
        }
    }
    constants->qstr_table = qstr_table;
    constants->obj_table = block + qstr_words;
    for (size_t i = 0; i < n_obj; ++i) {
        constants->obj_table[i] = items[i];
    }
}

id_info_t *tav_emit_common_get_id_for_modification(scope_t *scope, qstr q) {
    id_info_t *id = scope_find_or_add_id(scope, q, ID_INFO_KIND_GLOBAL_IMPLICIT);
    // Only a name still undecided changes its kind. One declared global, or already local, cell or
    // free, keeps it. In a function-like scope an assignment makes the name local; elsewhere it
    // becomes an assigned global, still accessed by name.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = scope_kind_is_function_like(scope->kind) ? ID_INFO_KIND_LOCAL
                                                            : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

void tav_emit_common_id_op(emit_t *emit, const tav_emit_id_ops_t *ops, scope_t *scope, qstr q) {
    id_info_t *id = scope_find(scope, q);
    // A name the scope has no entry for is handled like an implicit global. The ops table decides
    // whether the result is a load, a store or a delete, so all three resolve a name in the same
    // way.
    uint8_t kind = id != nullptr ? id->kind : (uint8_t)ID_INFO_KIND_GLOBAL_IMPLICIT;
    switch (kind) {
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            ops->global(emit, q, TAV_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            ops->local(emit, q, id->local_num, TAV_EMIT_IDOP_LOCAL_FAST);
            break;
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            ops->local(emit, q, id->local_num, TAV_EMIT_IDOP_LOCAL_DEREF);
            break;
        default:
            // Implicit and assigned globals, and anything undecided: by name.
            ops->global(emit, q, TAV_EMIT_IDOP_GLOBAL_NAME);
            break;
    }
}

const tav_emit_id_ops_t tav_emit_bc_load_id_ops = {tav_emit_bc_load_local, tav_emit_bc_load_global};
const tav_emit_id_ops_t tav_emit_bc_store_id_ops = {tav_emit_bc_store_local, tav_emit_bc_store_global};
const tav_emit_id_ops_t tav_emit_bc_delete_id_ops = {tav_emit_bc_delete_local, tav_emit_bc_delete_global};

// ---- Lifecycle ------------------------------------------------------------

emit_t *emit_bc_new(tav_emit_common_t *emit_common) {
    // The zeroed struct matters: a null error means no fault so far, and emit_bc_free may pass
    // label_offsets on before a table was allocated. The shared tables are only borrowed and are
    // not freed with the emitter.
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    // Offsets only: the table needs no scanning.
    emit->max_num_labels = max_num_labels;
    // The entries are uninitialised here. The stack-size pass sets them to LABEL_UNSET before any
    // label is read.
    emit->label_offsets =
        max_num_labels == 0 ? nullptr : (size_t *)m_malloc_without_collect(max_num_labels * sizeof(size_t));
}

void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit);
}

tav_rom_error_text_t tav_emit_bc_error(const emit_t *emit) { return emit->error; }
const tav_obj_type_t *tav_emit_bc_error_type(const emit_t *emit) { return emit->error_type; }
size_t tav_emit_bc_error_line(const emit_t *emit) { return emit->error_line; }

// The name of argument slot i: the parameter in that slot, or "*" for a slot
// that receives a closure cell.
static qstr arg_slot_name(const scope_t *scope, size_t slot) {
    // Matches on the slot number, since id_info need not be in slot order.
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == slot) {
            return id->qst;
        }
    }
    return TAV_QSTR__star_;
}

void tav_emit_bc_start_pass(emit_t *emit, tav_pass_kind_t pass, scope_t *scope) {
    tav_emit_common_t *ec = emit->emit_common;
    emit->pass = pass;
    ec->pass = pass;
    emit->scope = scope;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->overflow = false;
    emit->labels_changed = false;
    emit->label_moved_forward = false;
    emit->write_failed = false;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    // Only the running offsets restart. code_info_size, bytecode_size, n_info and n_cell keep the
    // previous pass's figures, which this pass needs to place the bytecode, write the size field
    // and detect a change at its end.
    emit->code_info_offset = 0;
    emit->bytecode_offset = 0;
    if (pass == TAV_PASS_SCOPE) {
        return;
    }

    // This pass starts the real work on a scope, so everything that lasts over several passes is
    // reset here and not above. Resetting label_offsets in later passes would lose the positions
    // that forward jumps rely on.
    if (pass == TAV_PASS_STACK_SIZE) {
        for (size_t i = 0; i < emit->max_num_labels; ++i) {
            emit->label_offsets[i] = LABEL_UNSET;
        }
        emit->max_stack_size = 0;
        emit->force_long_jumps = false;
        emit->emit_passes = 0;
        emit->n_info = 0;
        emit->n_cell = 0;
        emit->code_base = nullptr;
        emit->code_capacity = 0;
        emit->n_children = 0;
        ec->children = nullptr;
    } else if (pass == TAV_PASS_CODE_SIZE) {
        // The stack-size pass counted the children.
        emit->n_children = ec->ct_cur_child;
        // Filled by use_child from this pass on, and handed over with the finished bytecode.
        ec->children = emit->n_children == 0 ? nullptr : m_new0(tav_raw_code_t *, emit->n_children);
    }
    // Must follow the branch above, which reads the stack-size pass's count from this same
    // counter.
    ec->ct_cur_child = 0;

    tav_bc_signature_t sig;
    // The frame holds the locals and the deepest stack: 3 locals and a depth of 4 give 7. The
    // depth is set at the end of the stack-size pass, so the signature can change length after it.
    // The value is kept between 1 and what the prelude field can hold.
    size_t n_state = (size_t)scope->num_locals + scope->stack_size;
    sig.n_state = n_state == 0 ? 1 : (n_state > TAV_BC_PRELUDE_FIELD_MAX ? TAV_BC_PRELUDE_FIELD_MAX : n_state);
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    byte buf[TAV_BC_SIGNATURE_MAX_BYTES];
    code_info_append(emit, buf, tav_bc_encode_signature(buf, &sig));
    // The size field describes the code info and cells, whose sizes are known only after a full
    // pass. The stack-size pass leaves it out; later passes write the previous pass's figures,
    // which are right once two passes agree.
    if (pass >= TAV_PASS_CODE_SIZE) {
        size_t n_cell = emit->n_cell > TAV_BC_PRELUDE_FIELD_MAX ? TAV_BC_PRELUDE_FIELD_MAX : emit->n_cell;
        code_info_append(emit, buf, tav_bc_encode_size(buf, emit->n_info, n_cell));
    }

    // n_info is measured from here, so it covers the names and the line table but not the
    // signature and size fields before them.
    emit->code_info_start = emit->code_info_offset;
    code_info_qstr(emit, scope->simple_name);
    // The argument names follow the function's name in slot order, positional ones first, then
    // keyword-only ones.
    size_t n_args = (size_t)scope->num_pos_args + scope->num_kwonly_args;
    for (size_t i = 0; i < n_args; ++i) {
        code_info_qstr(emit, arg_slot_name(scope, i));
    }
}

// Allocates the blob block: bytes only, nothing to scan.
static void allocate_code(emit_t *emit, size_t size) {
    // The old contents need not be kept, as the next pass writes the code again from its start.
    m_free(emit->code_base);
    emit->code_base = (byte *)m_malloc_without_collect(size == 0 ? 1 : size);
    emit->code_capacity = size;
}

bool tav_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == TAV_PASS_SCOPE) {
        return true;
    }
    scope_t *scope = emit->scope;

    // The code info ends with the line table; the cell info follows.
    size_t n_info = emit->code_info_offset - emit->code_info_start;
    // The cells are counted apart from n_info, which was taken just above, before their bytes are
    // appended. Each cell variable adds one byte with its slot number.
    size_t n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            if (id->local_num > MAX_CELL_SLOT) {
                record_limit(emit, TAV_ERROR_TEXT("too many local variables for a closure"));
            }
            byte slot = (byte)id->local_num;
            code_info_append(emit, &slot, 1);
            ++n_cell;
        }
    }
    if (emit->emit_common->qstr_too_big) {
        record_limit(emit, TAV_ERROR_TEXT("too many names"));
    }

    size_t code_info_size = emit->code_info_offset;
    size_t bytecode_size = emit->bytecode_offset;
    // The comparison has to come before the four assignments below, which overwrite the previous
    // pass's figures.
    bool sizes_same = code_info_size == emit->code_info_size && bytecode_size == emit->bytecode_size &&
                      n_info == emit->n_info && n_cell == emit->n_cell;
    emit->code_info_size = code_info_size;
    emit->bytecode_size = bytecode_size;
    emit->n_info = n_info;
    emit->n_cell = n_cell;

    switch (emit->pass) {
        case TAV_PASS_STACK_SIZE:
            // Locals and stack together must fit the prelude field. After the error the depth is
            // cut down so that the remaining passes can still run with a valid value.
            if ((size_t)scope->num_locals + emit->max_stack_size > TAV_BC_PRELUDE_FIELD_MAX) {
                record_limit(emit, TAV_ERROR_TEXT("function too big"));
                emit->max_stack_size = TAV_BC_PRELUDE_FIELD_MAX - scope->num_locals;
            }
            // From here the depth reaches the signature, through n_state in
            // tav_emit_bc_start_pass.
            scope->stack_size = (uint16_t)emit->max_stack_size;
            return true;
        case TAV_PASS_CODE_SIZE:
            // The first block is sized by the code-size pass. Later passes may need less, or more
            // once long jumps are forced.
            allocate_code(emit, code_info_size + bytecode_size);
            return true;
        default:
            break;
    }

    // With an error recorded there is nothing to repeat: true ends the passes, and no bytecode is
    // assigned to the scope.
    if (emit->error != nullptr) {
        return true;
    }
    ++emit->emit_passes;
    // Equal sizes are not enough. If a label moved while the totals stayed the same, jumps written
    // before it used its old position and would land in the wrong place.
    if (!sizes_same || emit->labels_changed || emit->write_failed) {
        // A label moving forward means something ahead of it grew, and jumps could then switch
        // between short and long without end. With long jumps forced, each jump has a fixed length
        // and the layout can settle.
        if (emit->label_moved_forward || emit->emit_passes >= MAX_SHRINKING_PASSES) {
            emit->force_long_jumps = true;
        }
        // The block is replaced only when it is too small; otherwise the next pass overwrites it
        // in place.
        if (code_info_size + bytecode_size > emit->code_capacity) {
            allocate_code(emit, code_info_size + bytecode_size);
        }
        return false;
    }
    // Checked only now, because distances in the earlier passes were provisional and an overflow
    // there may have gone away.
    if (emit->overflow) {
        record_error(emit, &tav_type_RuntimeError, TAV_ERROR_TEXT("bytecode overflow"));
        return true;
    }
    // Give back what earlier, longer passes needed and leave the slack zeroed:
    // nothing after the last instruction reads as an instruction.
    size_t total = code_info_size + bytecode_size;
    if (total < emit->code_capacity) {
        // The clearing comes before the shrink, since the tail may no longer belong to the block
        // afterwards. The result of the shrink is not used, so code_base has to stay where it is.
        memset(emit->code_base + total, 0, emit->code_capacity - total);
        m_realloc_maybe(emit->code_base, total, false);
    }
    tav_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, emit->emit_common->children, scope->scope_flags);
    // The block now belongs to the raw code. Dropping the pointer keeps a later allocate_code from
    // freeing it.
    emit->code_base = nullptr;
    emit->code_capacity = 0;
    return true;
}

// ---- Line numbers ---------------------------------------------------------

void tav_emit_bc_set_source_line(emit_t *emit, size_t line) {
    // Line numbers only go forward within a scope. A line equal to or before the last one adds no
    // entry, and its code counts towards the last line recorded.
    if (emit->pass == TAV_PASS_SCOPE || TAV_STATE_VM(tav_optimise_value) >= 3 || line <= emit->last_source_line) {
        return;
    }
    // The entries describe the gap since the last recorded position: so many bytes of code, then
    // so many lines. A large gap is spread over several entries by the loop.
    size_t bytes = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines = line - emit->last_source_line;
    while (bytes > 0 || lines > 0) {
        byte entry[2];
        // Six lines still fit two one-byte entries of three, no longer than the two-byte form.
        // That form has only 4 bits for the byte count, so more than 15 bytes also go this way.
        if (lines <= 6 || bytes > 15) {
            // One byte; a long run of code is skipped before any line.
            size_t b = bytes < 31 ? bytes : 31;
            size_t l = bytes > 31 ? 0 : (lines < 3 ? lines : 3);
            // Lines in bits 5 and 6, bytes in the low 5 bits, top bit clear. A gap of 40 bytes and
            // 2 lines gives 0x1f (31 bytes, no line) and then 0x49 (9 bytes, 2 lines).
            entry[0] = (byte)((l << 5) | b);
            code_info_append(emit, entry, 1);
            bytes -= b;
            lines -= l;
        } else {
            size_t l = lines < 2047 ? lines : 2047;
            // The set top bit marks the two-byte form: 4 bits of bytes and 11 bits of lines, whose
            // upper 3 go into bits 4 to 6. For 5 bytes and 300 lines (0x12c) the entry is 0x95,
            // 0x2c.
            entry[0] = (byte)(0x80 | ((l >> 4) & 0x70) | bytes);
            entry[1] = (byte)(l & 0xff);
            code_info_append(emit, entry, 2);
            bytes = 0;
            lines -= l;
        }
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = line;
}

void tav_emit_bc_adjust_stack_size(emit_t *emit, int delta) { adjust_stack(emit, delta); }

// ---- Constants ------------------------------------------------------------

void tav_emit_bc_load_const_tok(emit_t *emit, unsigned int tok) {
    // Ellipsis is outside the run of three keyword tokens, so it is loaded through the constant
    // table.
    if (tok == TAV_TOKEN_ELLIPSIS) {
        insn_const_obj(emit, 1, tav_const_ellipsis);
        return;
    }
    tav_assert(tok >= TAV_TOKEN_KW_FALSE && tok <= TAV_TOKEN_KW_TRUE);
    insn(emit, 1, (byte)(TAV_BC_LOAD_CONST_FALSE + (tok - TAV_TOKEN_KW_FALSE)));
}

void tav_emit_bc_load_const_small_int(emit_t *emit, tav_int_t value) {
    // Values in this range, negative ones included, are part of the opcode itself and need no
    // operand.
    if (value >= TAV_BC_SMALL_INT_MULTI_MIN && value <= TAV_BC_SMALL_INT_MULTI_MAX) {
        insn(emit, 1, (byte)(TAV_BC_SMALL_INT_MULTI_ZERO + value));
        return;
    }
    adjust_stack(emit, 1);
    if (!writes_bytes(emit)) {
        return;
    }
    byte buf[1 + TAV_BC_UINT_MAX_BYTES];
    size_t n;
    // Out of range for a small integer, the value is boxed as an integer object. This runs only
    // when bytes are written, so unreachable code creates no object.
    if (tav_small_int_fits(value)) {
        buf[0] = TAV_BC_LOAD_CONST_SMALL_INT;
        n = 1 + tav_bc_write_small_int(buf + 1, value);
    } else {
        // Not a small integer after all: an integer constant does the same.
        buf[0] = TAV_BC_LOAD_CONST_OBJ;
        size_t index = tav_emit_common_use_const_obj(emit->emit_common, tav_obj_new_int(value));
        n = 1 + tav_bc_write_uint(buf + 1, index);
    }
    bytecode_append(emit, buf, n);
}

void tav_emit_bc_load_const_str(emit_t *emit, qstr q) { insn_qstr(emit, 1, TAV_BC_LOAD_CONST_STRING, q); }

void tav_emit_bc_load_const_obj(emit_t *emit, tav_obj_t obj) { insn_const_obj(emit, 1, obj); }

void tav_emit_bc_load_null(emit_t *emit) { insn(emit, 1, TAV_BC_LOAD_NULL); }

// ---- Identifiers ----------------------------------------------------------

void tav_emit_bc_load_local(emit_t *emit, qstr, size_t local_num, uint8_t kind) {
    // Low-numbered fast locals have the slot in the opcode and take one byte. Cell and free
    // variables go through the deref form whatever their slot.
    if (kind == TAV_EMIT_IDOP_LOCAL_FAST && local_num < TAV_BC_FAST_MULTI_COUNT) {
        insn(emit, 1, (byte)(TAV_BC_LOAD_FAST_MULTI + local_num));
    } else {
        insn_uint(emit, 1, kind == TAV_EMIT_IDOP_LOCAL_FAST ? TAV_BC_LOAD_FAST_N : TAV_BC_LOAD_DEREF, local_num);
    }
}

void tav_emit_bc_store_local(emit_t *emit, qstr, size_t local_num, uint8_t kind) {
    if (kind == TAV_EMIT_IDOP_LOCAL_FAST && local_num < TAV_BC_FAST_MULTI_COUNT) {
        insn(emit, -1, (byte)(TAV_BC_STORE_FAST_MULTI + local_num));
    } else {
        insn_uint(emit, -1, kind == TAV_EMIT_IDOP_LOCAL_FAST ? TAV_BC_STORE_FAST_N : TAV_BC_STORE_DEREF, local_num);
    }
}

void tav_emit_bc_delete_local(emit_t *emit, qstr, size_t local_num, uint8_t kind) {
    insn_uint(emit, 0, kind == TAV_EMIT_IDOP_LOCAL_FAST ? TAV_BC_DELETE_FAST : TAV_BC_DELETE_DEREF, local_num);
}

void tav_emit_bc_load_global(emit_t *emit, qstr q, uint8_t kind) {
    insn_qstr(emit, 1, kind == TAV_EMIT_IDOP_GLOBAL_NAME ? TAV_BC_LOAD_NAME : TAV_BC_LOAD_GLOBAL, q);
}

void tav_emit_bc_store_global(emit_t *emit, qstr q, uint8_t kind) {
    insn_qstr(emit, -1, kind == TAV_EMIT_IDOP_GLOBAL_NAME ? TAV_BC_STORE_NAME : TAV_BC_STORE_GLOBAL, q);
}

void tav_emit_bc_delete_global(emit_t *emit, qstr q, uint8_t kind) {
    insn_qstr(emit, 0, kind == TAV_EMIT_IDOP_GLOBAL_NAME ? TAV_BC_DELETE_NAME : TAV_BC_DELETE_GLOBAL, q);
}

// ---- Attributes, subscripts, stack ----------------------------------------

void tav_emit_bc_load_method(emit_t *emit, qstr q, bool is_super) {
    // The plain form leaves one more value than it found, and tav_emit_bc_call_method takes off
    // this extra slot with its trailing + 1. The super form ends one slot lower than it began.
    insn_qstr(emit, is_super ? -1 : 1, is_super ? TAV_BC_LOAD_SUPER_METHOD : TAV_BC_LOAD_METHOD, q);
}

void tav_emit_bc_load_build_class(emit_t *emit) { insn(emit, 1, TAV_BC_LOAD_BUILD_CLASS); }

void tav_emit_bc_attr(emit_t *emit, qstr q, uint8_t kind) {
    if (kind == TAV_EMIT_ATTR_LOAD) {
        insn_qstr(emit, 0, TAV_BC_LOAD_ATTR, q);
        return;
    }
    if (kind == TAV_EMIT_ATTR_DELETE) {
        // Storing null deletes.
        tav_emit_bc_load_null(emit);
        // The store expects the object on top of the value, so the null has to move below it. In
        // total a delete takes off just the object: 1 - 2 = -1.
        tav_emit_bc_rot_two(emit);
    }
    insn_qstr(emit, -2, TAV_BC_STORE_ATTR, q);
}

void tav_emit_bc_subscr(emit_t *emit, uint8_t kind) {
    if (kind == TAV_EMIT_SUBSCR_LOAD) {
        insn(emit, -1, TAV_BC_LOAD_SUBSCR);
        return;
    }
    if (kind == TAV_EMIT_SUBSCR_DELETE) {
        tav_emit_bc_load_null(emit);
        // The null goes below the container and the index, where the store expects its value. The
        // net effect is 1 - 3 = -2, the container and the index.
        tav_emit_bc_rot_three(emit);
    }
    insn(emit, -3, TAV_BC_STORE_SUBSCR);
}

void tav_emit_bc_dup_top(emit_t *emit) { insn(emit, 1, TAV_BC_DUP_TOP); }
void tav_emit_bc_dup_top_two(emit_t *emit) { insn(emit, 2, TAV_BC_DUP_TOP_TWO); }
void tav_emit_bc_pop_top(emit_t *emit) { insn(emit, -1, TAV_BC_POP_TOP); }
void tav_emit_bc_rot_two(emit_t *emit) { insn(emit, 0, TAV_BC_ROT_TWO); }
void tav_emit_bc_rot_three(emit_t *emit) { insn(emit, 0, TAV_BC_ROT_THREE); }

// ---- Control flow ---------------------------------------------------------

void tav_emit_bc_label_assign(emit_t *emit, size_t label) {
    if (emit->pass == TAV_PASS_SCOPE) {
        return;
    }
    // A label may be the target of a jump, so the code after it counts as reachable again even if
    // the code before it ended in a jump or return.
    emit->suppress = false;
    label &= LABEL_MASK;
    tav_assert(label < emit->max_num_labels);
    size_t old = emit->label_offsets[label];
    size_t now = emit->bytecode_offset;
    // In the stack-size pass every label is new, so there is no earlier position to compare with.
    if (emit->pass >= TAV_PASS_CODE_SIZE && old != now) {
        emit->labels_changed = true;
        // Normally labels move back as jumps shrink. A forward move is the warning that the passes
        // may not settle. Once long jumps are forced it is ignored, as the switch itself pushes
        // labels forward.
        if (old != LABEL_UNSET && now > old && !emit->force_long_jumps) {
            emit->label_moved_forward = true;
        }
    }
    // Jumps emitted later in this pass see the new position; those already emitted used the old
    // one, which is why a change calls for another pass.
    emit->label_offsets[label] = now;
}

void tav_emit_bc_jump(emit_t *emit, size_t label) {
    insn_label(emit, 0, TAV_BC_JUMP, label, false, 0);
    set_suppress(emit);
}

void tav_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    insn_label(emit, -1, cond ? TAV_BC_POP_JUMP_IF_TRUE : TAV_BC_POP_JUMP_IF_FALSE, label, false, 0);
}

void tav_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The count follows the fall-through path, where the value is popped. When the jump is taken
    // the value stays, so the code up to the label has to leave one value in its place.
    insn_label(emit, -1, cond ? TAV_BC_JUMP_IF_TRUE_OR_POP : TAV_BC_JUMP_IF_FALSE_OR_POP, label, false, 0);
}

void tav_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t depth) {
    // Read here because insn_label masks the flag off together with the other high bits.
    bool from_for = (label & TAV_EMIT_BREAK_FROM_FOR) != 0;
    if (depth > 0) {
        if (depth > MAX_UNWIND_DEPTH) {
            record_limit(emit, TAV_ERROR_TEXT("too many nested blocks to unwind"));
            depth = MAX_UNWIND_DEPTH;
        }
        // The extra byte joins the depth and the flag: 3 blocks unwound out of a for loop give
        // 0x83, otherwise 0x03.
        insn_label(emit, 0, TAV_BC_UNWIND_JUMP, label, true, (byte)(depth | (from_for ? 0x80 : 0)));
    } else {
        if (from_for) {
            // The iterator's 4 slots go; the stack count stays, since the code
            // after the jump is reached with the iterator still there.
            for (int i = 0; i < 4; ++i) {
                insn(emit, 0, TAV_BC_POP_TOP);
            }
        }
        insn_label(emit, 0, TAV_BC_JUMP, label, false, 0);
    }
    set_suppress(emit);
}

void tav_emit_bc_setup_block(emit_t *emit, size_t label, uint8_t kind) {
    // Indexed by the block kind, so the order here has to match the TAV_EMIT_SETUP_BLOCK values.
    static const byte ops[] = {TAV_BC_SETUP_WITH, TAV_BC_SETUP_EXCEPT, TAV_BC_SETUP_FINALLY};
    tav_assert(kind < TAV_ARRAY_SIZE(ops));
    // SETUP_WITH leaves the exit method and self below the result of __enter__.
    insn_label(emit, kind == TAV_EMIT_SETUP_BLOCK_WITH ? 2 : 0, ops[kind], label, false, 0);
}

void tav_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    // A block that ends normally comes to the cleanup with None as its X, so both ways to the
    // label have one value above the exit method and self.
    insn(emit, 1, TAV_BC_LOAD_CONST_NONE);
    tav_emit_bc_label_assign(emit, label);
    // Calling the exit method takes two more slots; afterwards only the
    // result (or the pending action) remains of (exit, self, X).
    insn(emit, 2, TAV_BC_WITH_CLEANUP);
    // Raising the count by 2 and then taking off 4 lets max_stack_size see the peak during the
    // call. With the None pushed first, the net effect is 1 + 2 - 4 = -1.
    adjust_stack(emit, -4);
}

void tav_emit_bc_end_finally(emit_t *emit) { insn(emit, -1, TAV_BC_END_FINALLY); }

void tav_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    // On the stack the iterator takes 4 slots in place of the one iterable, hence 3 more. The
    // other form swaps the iterable for an iterator object.
    insn(emit, use_stack ? 3 : 0, use_stack ? TAV_BC_GET_ITER_STACK : TAV_BC_GET_ITER);
}

void tav_emit_bc_for_iter(emit_t *emit, size_t label) { insn_label(emit, 1, TAV_BC_FOR_ITER, label, false, 0); }

// Emits no bytes, only corrects the count at the loop's exit, where the iterator's 4 slots are
// gone. With the value consumed in the body, a loop adds up to 3 + 1 - 1 - 4 = -1: the iterable is
// used up.
void tav_emit_bc_for_iter_end(emit_t *emit) { adjust_stack(emit, -4); }

void tav_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    insn_label(emit, 0, TAV_BC_POP_EXCEPT_JUMP, label, false, 0);
    set_suppress(emit);
}

// ---- Operators ------------------------------------------------------------

void tav_emit_bc_unary_op(emit_t *emit, tav_unary_op_t op) {
    tav_assert(op < TAV_UNARY_OP_NUM_BYTECODE);
    insn(emit, 0, (byte)(TAV_BC_UNARY_OP_MULTI + (unsigned int)op));
}

void tav_emit_bc_binary_op(emit_t *emit, tav_binary_op_t op) {
    bool negate = false;
    // The two negated operators have no opcode of their own here. They become the positive test
    // followed by a NOT, which replaces the result in place and needs no extra slot.
    if (op == TAV_BINARY_OP_NOT_IN) {
        op = TAV_BINARY_OP_IN;
        negate = true;
    } else if (op == TAV_BINARY_OP_IS_NOT) {
        op = TAV_BINARY_OP_IS;
        negate = true;
    }
    // Checked after the replacement above, as the operator's number is added straight to the base
    // opcode.
    tav_assert(op <= TAV_BINARY_OP_POWER);
    insn(emit, -1, (byte)(TAV_BC_BINARY_OP_MULTI + (unsigned int)op));
    if (negate) {
        insn(emit, 0, (byte)(TAV_BC_UNARY_OP_MULTI + (unsigned int)TAV_UNARY_OP_NOT));
    }
}

// ---- Builders -------------------------------------------------------------

void tav_emit_bc_build(emit_t *emit, size_t n_args, uint8_t kind) {
    tav_assert(kind <= TAV_EMIT_BUILD_SLICE);
    // A map starts out without taking anything from the stack; tav_emit_bc_store_map adds its
    // entries later, two slots each. The other kinds swap n_args values for one object, so a tuple
    // of 3 gives -2. The kinds must be numbered in opcode order from BUILD_TUPLE.
    int stack_adj = kind == TAV_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    insn_uint(emit, stack_adj, (byte)(TAV_BC_BUILD_TUPLE + kind), n_args);
}

void tav_emit_bc_store_map(emit_t *emit) { insn(emit, -2, TAV_BC_STORE_MAP); }

void tav_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    // Collection kinds of the operand's low bits: list 0, dict 1, set 2.
    size_t collection;
    int stack_adj = -1;
    if (kind == SCOPE_LIST_COMP) {
        collection = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        collection = 1;
        stack_adj = -2;
        // Key and value sit above the collection's depth.
        collection_stack_index += 1;
    } else {
        tav_assert(kind == SCOPE_SET_COMP);
        collection = 2;
    }
    // The depth sits above the two kind bits. With index 3 a list gives 3 * 4 + 0 = 12, and a
    // dict, whose index was raised to 4, gives 17.
    insn_uint(emit, stack_adj, TAV_BC_STORE_COMP, (tav_uint_t)((collection_stack_index << 2) | collection));
}

void tav_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    // The sequence is replaced by its items: 3 targets add 2 slots, and no targets at all take one
    // off.
    insn_uint(emit, (int)n_args - 1, TAV_BC_UNPACK_SEQUENCE, n_args);
}

void tav_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // One sequence becomes the left items, a list for the star and the right items, so the growth
    // is left plus right. For a, *b, c that is 2, with operand 1 | 1 << 8 = 257. It is computed
    // before the limit below cuts n_left.
    int stack_adj = (int)(n_left + n_right);
    if (n_left > MAX_UNPACK_LEFT) {
        record_limit(emit, TAV_ERROR_TEXT("too many expressions in star-unpacking assignment"));
        n_left = MAX_UNPACK_LEFT;
    }
    insn_uint(emit, stack_adj, TAV_BC_UNPACK_EX, (tav_uint_t)(n_left | (n_right << 8)));
}

// ---- Functions and calls --------------------------------------------------

void tav_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        insn_child(emit, 1, TAV_BC_MAKE_FUNCTION, scope, false, 0);
    } else {
        // If either kind of default is present, two values are taken, one for each kind, and the
        // function takes their place. The one not used still has to occupy its slot.
        insn_child(emit, -1, TAV_BC_MAKE_FUNCTION_DEFARGS, scope, false, 0);
    }
}

void tav_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    if (n_closed_over > MAX_CLOSED_OVER) {
        record_limit(emit, TAV_ERROR_TEXT("too many closed-over variables"));
    }
    // The stack effect uses the true count even above the limit, so the depth stays in step with
    // the cells the compiler pushed; only the encoded byte is cut. Two cells give -1 without
    // defaults and -3 with them.
    int n = (int)n_closed_over;
    byte count = (byte)(n_closed_over > MAX_CLOSED_OVER ? MAX_CLOSED_OVER : n_closed_over);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        insn_child(emit, 1 - n, TAV_BC_MAKE_CLOSURE, scope, true, count);
    } else {
        insn_child(emit, -1 - n, TAV_BC_MAKE_CLOSURE_DEFARGS, scope, true, count);
    }
}

static void emit_call(emit_t *emit, int stack_adj, byte op, size_t n_positional, size_t n_keyword) {
    if (n_positional > MAX_CALL_POSITIONAL) {
        record_limit(emit, TAV_ERROR_TEXT("too many positional arguments"));
        n_positional = MAX_CALL_POSITIONAL;
    }
    // Two positional and one keyword argument are encoded as 2 | 1 << 8 = 258. The stack effect
    // comes from the caller and is based on the uncut counts.
    insn_uint(emit, stack_adj, op, (tav_uint_t)(n_positional | (n_keyword << 8)));
}

void tav_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned int star_flags) {
    // A keyword argument takes two slots, name and value, and star arguments add one more. The
    // callable is not counted since the result takes its slot: f(a, b, k=c) gives -(2 + 2) = -4.
    int stack_adj = -(int)(n_positional + 2 * n_keyword + (star_flags ? 1 : 0));
    emit_call(emit, stack_adj, star_flags ? TAV_BC_CALL_FUNCTION_VAR_KW : TAV_BC_CALL_FUNCTION, n_positional,
              n_keyword);
}

void tav_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned int star_flags) {
    // One slot more than a plain call, because tav_emit_bc_load_method left two values below the
    // arguments and a single result replaces them.
    int stack_adj = -(int)(n_positional + 2 * n_keyword + (star_flags ? 1 : 0) + 1);
    emit_call(emit, stack_adj, star_flags ? TAV_BC_CALL_METHOD_VAR_KW : TAV_BC_CALL_METHOD, n_positional,
              n_keyword);
}

void tav_emit_bc_return_value(emit_t *emit) {
    insn(emit, -1, TAV_BC_RETURN_VALUE);
    set_suppress(emit);
}

void tav_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    tav_assert(n_args <= 2);
    // The three raise opcodes must be consecutive, as the number of arguments, 0 to 2, selects
    // among them.
    insn(emit, -(int)n_args, (byte)(TAV_BC_RAISE_LAST + n_args));
    set_suppress(emit);
}

void tav_emit_bc_yield(emit_t *emit, uint8_t kind) {
    // Set outside the suppress logic and in the scope pass too: in Python a function is a
    // generator even if its yield can't be reached. Coming this early, the flag is there before
    // the signature is encoded.
    emit->scope->scope_flags |= TAV_SCOPE_FLAG_GENERATOR;
    if (kind == TAV_EMIT_YIELD_VALUE) {
        insn(emit, 0, TAV_BC_YIELD_VALUE);
    } else {
        insn(emit, -1, TAV_BC_YIELD_FROM);
    }
}

void tav_emit_bc_import(emit_t *emit, qstr q, uint8_t kind) {
    // Importing a name turns two values into the module. Importing from it leaves the module in
    // place and pushes the attribute, so several names can follow one another. The star form uses
    // the module up.
    switch (kind) {
        case TAV_EMIT_IMPORT_NAME:
            insn_qstr(emit, -1, TAV_BC_IMPORT_NAME, q);
            break;
        case TAV_EMIT_IMPORT_FROM:
            insn_qstr(emit, 1, TAV_BC_IMPORT_FROM, q);
            break;
        default:
            insn(emit, -1, TAV_BC_IMPORT_STAR);
            break;
    }
}

// ---- Handlers -------------------------------------------------------------

// A handler is entered with the exception and the handler entry on the stack.
void tav_emit_bc_start_except_handler(emit_t *emit) { adjust_stack(emit, 4); }
// One slot less than was added at the start: the last one is left for the instructions around the
// handler to take off.
void tav_emit_bc_end_except_handler(emit_t *emit) { adjust_stack(emit, -3); }

void tav_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_no_exc, size_t label_finally,
                                          size_t label_unwind) {
    // Normal completion: None below the result and straight on to the exit call.
    insn(emit, 1, TAV_BC_LOAD_CONST_NONE);
    // Puts the None under the block's result, which has to be on top for the code at label_no_exc.
    tav_emit_bc_rot_two(emit);
    tav_emit_bc_jump(emit, label_no_exc);
    // The finally handler: an exception, or an unwinding return or break.
    tav_emit_bc_label_assign(emit, label_finally);
    // The test works on a copy. The steps add up to 1 + 1 - 1 - 1 = 0, so both the exception path
    // and label_unwind still find the original value on top.
    tav_emit_bc_dup_top(emit);
    tav_emit_bc_load_global(emit, TAV_QSTR_BaseException, TAV_EMIT_IDOP_GLOBAL_GLOBAL);
    tav_emit_bc_binary_op(emit, TAV_BINARY_OP_EXCEPTION_MATCH);
    // Anything that is not an exception stands for a pending return or break and goes to
    // label_unwind; an exception falls through to the code that follows.
    tav_emit_bc_pop_jump_if(emit, false, label_unwind);
}
