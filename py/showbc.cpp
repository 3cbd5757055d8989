// The disassembler (see showbc.h for the listing format).
#include "py/showbc.h"

#include "py/bc.h"
#include "py/runtime.h"

namespace {

// Deeper codes are still listed; only their names are left out of the header path.
constexpr size_t MAX_PATH_DEPTH = 16;

// Names of the enclosing codes, for the header line.
struct path_t {
    qstr names[MAX_PATH_DEPTH];
    // Counts the real nesting and may exceed MAX_PATH_DEPTH, so each access to names needs its own
    // bound check.
    size_t depth;
};

// Passed unchanged through the whole listing. constants may be null, and names and constants then
// appear as bare indexes; otherwise it must hold the tables the listed code was compiled against,
// as indexes from the code go straight into them.
struct listing_t {
    const tav_print_t *print;
    const tav_module_constants_t *constants;
};

// print_operand indexes this table and the next with the decoded operand, so the order of the
// operator lists has to match the operator numbering in the opcodes.
const char *const unary_op_names[] = {
#define UNARY_OP_NAME(name, method) #name,
    TAV_UNARY_OPS(UNARY_OP_NAME)
#undef UNARY_OP_NAME
};

const char *const binary_op_names[] = {
#define BINARY_OP_NAME(name, method) #name,
    TAV_BINARY_OPS(BINARY_OP_NAME)
#undef BINARY_OP_NAME
};

// A qstr-table entry by name, or #index without tables.
void print_qstr_index(const listing_t *l, tav_uint_t index) {
    if (l->constants != nullptr) {
        tav_printf(l->print, "%q", (qstr)l->constants->qstr_table[index]);
    } else {
        tav_printf(l->print, "#%u", (unsigned int)index);
    }
}

// names[i] belongs to bit i, so 0x05 prints as 0x05(generator,varargs). A set bit without a name
// shows in the hex value only.
void print_flags(const listing_t *l, size_t flags) {
    static const char *const names[] = {"generator", "varkeywords", "varargs", "defkwargs", "async"};
    tav_printf(l->print, "0x%02x", (unsigned int)flags);
    const char *sep = "(";
    for (size_t i = 0; i < TAV_ARRAY_SIZE(names); ++i) {
        if (flags & (1u << i)) {
            tav_printf(l->print, "%s%s", sep, names[i]);
            sep = ",";
        }
    }
    // sep turns into a comma once a name has been printed, so it also tells whether a parenthesis
    // is open.
    if (*sep == ',') {
        tav_print_str(l->print, ")");
    }
}

void print_line_table(const listing_t *l, const tav_bc_prelude_t *p) {
    tav_print_str(l->print, "  lines:");
    const byte *ptr = p->line_info;
    size_t offset = 0;
    size_t line = 1;
    bool any = false;
    tav_bc_line_entry_t e;
    while (tav_bc_read_line_entry(&ptr, p->line_info_top, &e)) {
        offset += e.bytes;
        line += e.lines;
        // Such an entry only moves the offset, which the next printed pair then includes.
        if (e.lines == 0) {
            continue;
        }
        // A big step is written as several entries at one offset: show it once.
        const byte *peek = ptr;
        // The look-ahead reads through a copy of the pointer, so the entry is still there for the
        // next round. With entries of 4 bytes, 15 lines and then 0 bytes, 10 lines, the first is
        // held back and the second prints 4=26.
        tav_bc_line_entry_t next;
        if (tav_bc_read_line_entry(&peek, p->line_info_top, &next) && next.bytes == 0 && next.lines > 0) {
            continue;
        }
        tav_printf(l->print, " %u=%u", (unsigned int)offset, (unsigned int)line);
        any = true;
    }
    tav_print_str(l->print, any ? "\n" : " -\n");
}

void print_operand(const listing_t *l, const tav_bc_insn_t *insn, tav_raw_code_t *const *children) {
    const tav_bc_opcode_info_t *info = insn->info;
    const tav_print_t *print = l->print;
    switch (info->operand) {
        case TAV_BC_OPERAND_NONE:
            break;
        case TAV_BC_OPERAND_MULTI:
            // info->first tells which opcode family this is. Only the unary and binary families
            // have operands that are operator numbers; the others print the plain number.
            if (info->first == TAV_BC_UNARY_OP_MULTI) {
                tav_printf(print, " %s", unary_op_names[insn->arg]);
            } else if (info->first == TAV_BC_BINARY_OP_MULTI) {
                tav_printf(print, " %s", binary_op_names[insn->arg]);
            } else {
                tav_printf(print, " %d", (int)insn->arg);
            }
            break;
        case TAV_BC_OPERAND_QSTR:
            tav_print_str(print, " ");
            print_qstr_index(l, (tav_uint_t)insn->arg);
            break;
        case TAV_BC_OPERAND_SMALL_INT:
            tav_printf(print, " %d", (int)insn->arg);
            break;
        case TAV_BC_OPERAND_CONST:
            tav_printf(print, " #%u", (unsigned int)insn->arg);
            if (l->constants != nullptr) {
                tav_print_str(print, " ");
                tav_obj_print_helper(print, l->constants->obj_table[insn->arg], PRINT_REPR);
            }
            break;
        case TAV_BC_OPERAND_UINT: {
            tav_uint_t v = (tav_uint_t)insn->arg;
            // Several of these operands pack two values into one number, which only the opcode
            // itself reveals.
            switch (insn->opcode) {
                case TAV_BC_CALL_FUNCTION:
                case TAV_BC_CALL_FUNCTION_VAR_KW:
                case TAV_BC_CALL_METHOD:
                case TAV_BC_CALL_METHOD_VAR_KW:
                    // The low byte is the positional count and the rest the keyword count: 0x0203
                    // prints n_pos=3 n_kw=2.
                    tav_printf(print, " n_pos=%u n_kw=%u", v & 0xff, v >> 8);
                    break;
                case TAV_BC_UNPACK_EX:
                    tav_printf(print, " n_left=%u n_right=%u", v & 0xff, v >> 8);
                    break;
                case TAV_BC_STORE_COMP: {
                    // The low two bits select the kind and the rest is the depth: 9 prints depth=2
                    // dict. The "?" fills the fourth value the mask can yield.
                    static const char *const kinds[] = {"list", "dict", "set", "?"};
                    tav_printf(print, " depth=%u %s", v >> 2, kinds[v & 3]);
                    break;
                }
                default:
                    tav_printf(print, " %u", v);
                    break;
            }
            break;
        }
        case TAV_BC_OPERAND_CHILD:
        case TAV_BC_OPERAND_CHILD_BYTE: {
            tav_printf(print, " #%u", (unsigned int)insn->arg);
            // The operand holds just an index, so the name comes from the child's own prelude.
            // Without a child array, or for a child that is not bytecode, the index stands alone.
            const tav_raw_code_t *child = children != nullptr ? children[insn->arg] : nullptr;
            if (child != nullptr && child->kind == TAV_CODE_BYTECODE) {
                tav_bc_prelude_t cp;
                tav_bc_decode_prelude(child->fun_data, &cp);
                tav_print_str(print, " ");
                print_qstr_index(l, cp.name_index);
            }
            if (info->operand == TAV_BC_OPERAND_CHILD_BYTE) {
                tav_printf(print, " n_closed=%u", (unsigned int)insn->extra);
            }
            break;
        }
        case TAV_BC_OPERAND_JUMP:
        case TAV_BC_OPERAND_FJUMP:
        case TAV_BC_OPERAND_JUMP_BYTE:
            tav_printf(print, " -> %d", (int)insn->target);
            if (info->operand == TAV_BC_OPERAND_JUMP_BYTE) {
                // The top bit of the extra byte is a flag and the lower seven are the unwind
                // count: 0x82 prints unwind=2 pop-iter.
                tav_printf(print, " unwind=%u", (unsigned int)(insn->extra & 0x7f));
                if (insn->extra & 0x80) {
                    tav_print_str(print, " pop-iter");
                }
            }
            break;
    }
}

// One instruction line; false when the listing cannot go on.
bool print_insn(const listing_t *l, const byte *code, size_t pos, size_t end, tav_raw_code_t *const *children,
                size_t *length) {
    tav_bc_insn_t insn;
    bool ok = tav_bc_decode_insn(code, pos, end, &insn);
    // An instruction that fails to decode has no length to rely on, so a single byte is shown for
    // it.
    size_t n = ok ? insn.length : 1;
    // Up to 7 bytes; longer instructions show their first 6 and "..".
    static const char hex[] = "0123456789abcdef";
    // The longest text is 20 characters, either 7 bytes with 6 spaces or 6 bytes with 5 spaces and
    // " ..", plus the terminator. Showing more bytes needs a larger buffer.
    char bytes[24];
    size_t k = 0;
    size_t shown = n > 7 ? 6 : n;
    for (size_t i = 0; i < shown && pos + i < end; ++i) {
        if (k > 0) {
            bytes[k++] = ' ';
        }
        bytes[k++] = hex[code[pos + i] >> 4];
        bytes[k++] = hex[code[pos + i] & 0xf];
    }
    if (shown < n) {
        bytes[k++] = ' ';
        bytes[k++] = '.';
        bytes[k++] = '.';
    }
    bytes[k] = '\0';
    tav_printf(l->print, "  %5u  %-15s ", (unsigned int)pos, bytes);
    if (!ok) {
        // The decoder's info pointer tells the two failures apart, so it must be set on failure
        // too: null for an unknown opcode, non-null for a cut-off operand.
        tav_print_str(l->print, insn.info == nullptr ? "?? not an opcode\n" : "?? operand runs past the end\n");
        // *length stays unset, as the start of the next instruction is unknown; print_code must
        // stop here.
        return false;
    }
    tav_print_str(l->print, insn.info->name);
    print_operand(l, &insn, children);
    tav_print_str(l->print, "\n");
    *length = n;
    return true;
}

// Declared ahead because print_code and print_children call each other, once per nesting level.
void print_code(const listing_t *l, const byte *fun_data, size_t len, tav_raw_code_t *const *children,
                path_t *path);

void print_children(const listing_t *l, const byte *code, size_t end, tav_raw_code_t *const *children,
                    path_t *path) {
    if (children == nullptr) {
        return;
    }
    // The child array carries no length: the operands that refer to it tell.
    size_t n_children = 0;
    tav_bc_insn_t insn;
    // The scan ends at the first instruction that does not decode, so children referred to only
    // after it are not listed.
    for (size_t pos = 0; pos < end && tav_bc_decode_insn(code, pos, end, &insn); pos += insn.length) {
        tav_bc_operand_t kind = insn.info->operand;
        if ((kind == TAV_BC_OPERAND_CHILD || kind == TAV_BC_OPERAND_CHILD_BYTE) &&
            (size_t)insn.arg + 1 > n_children) {
            n_children = (size_t)insn.arg + 1;
        }
    }
    // The count is the highest index seen plus one: with operands #0 and #2, child 1 is listed as
    // well.
    for (size_t i = 0; i < n_children; ++i) {
        const tav_raw_code_t *child = children[i];
        tav_print_str(l->print, "\n");
        if (child == nullptr || child->kind != TAV_CODE_BYTECODE) {
            tav_printf(l->print, "child #%u: no bytecode\n", (unsigned int)i);
            continue;
        }
        size_t child_len = tav_emit_glue_fun_data_len(child);
        print_code(l, child->fun_data, child_len, child->children, path);
    }
}

void print_code(const listing_t *l, const byte *fun_data, size_t len, tav_raw_code_t *const *children,
                path_t *path) {
    const tav_print_t *print = l->print;
    // The recursion goes as deep as the listed code is nested, so the C stack is checked at every
    // level.
    tav_cstack_check();
    tav_bc_prelude_t p;
    // A len of 0 means the length could not be found out. It is tested first, before the prelude
    // is touched, and the caller goes on with the next child after this message.
    if (len == 0 || !tav_bc_decode_prelude_checked(fun_data, len, &p)) {
        tav_print_str(print, "code ?: malformed or unknown-length prelude\n");
        return;
    }
    qstr name = l->constants != nullptr ? (qstr)l->constants->qstr_table[p.name_index] : 0;

    tav_print_str(print, "code ");
    // A function g inside f of a module gets the header "code <module>.f.g": the enclosing names
    // from the path, then its own. Beyond the limit the outermost names are kept and dots stand
    // for the rest.
    for (size_t i = 0; i < path->depth && i < MAX_PATH_DEPTH; ++i) {
        tav_printf(print, "%q.", path->names[i]);
    }
    if (path->depth > MAX_PATH_DEPTH) {
        tav_print_str(print, "...");
    }
    print_qstr_index(l, p.name_index);
    tav_print_str(print, "\n");

    const tav_bc_signature_t &s = p.sig;
    tav_printf(print, "  prelude: n_state=%u n_exc_stack=%u flags=", (unsigned int)s.n_state,
               (unsigned int)s.n_exc_stack);
    print_flags(l, s.scope_flags);
    tav_printf(print, " n_pos_args=%u n_kwonly_args=%u n_def_pos_args=%u\n", (unsigned int)s.n_pos_args,
               (unsigned int)s.n_kwonly_args, (unsigned int)s.n_def_pos_args);
    size_t code_start = (size_t)(p.bytecode - fun_data);
    // The bytecode has no length field of its own here; it is whatever follows the prelude, so a
    // wrong len shows up as wrong instructions at the end.
    size_t code_len = len - code_start;
    tav_printf(print, "  sizes: prelude=%u info=%u cells=%u bytecode=%u\n", (unsigned int)(p.code_info - fun_data),
               (unsigned int)p.n_info, (unsigned int)p.n_cell, (unsigned int)code_len);

    tav_print_str(print, "  args:");
    const byte *a = p.arg_names;
    // *args and **kwargs are not in these counts and show only in the flags. The names are read
    // strictly in order, as each read moves a on to the next one.
    size_t n_args = s.n_pos_args + s.n_kwonly_args;
    for (size_t i = 0; i < n_args; ++i) {
        tav_print_str(print, " ");
        print_qstr_index(l, tav_bc_read_uint(&a));
    }
    tav_print_str(print, n_args == 0 ? " -\n" : "\n");

    print_line_table(l, &p);

    tav_print_str(print, "  cells:");
    for (size_t i = 0; i < p.n_cell; ++i) {
        tav_printf(print, " %u", (unsigned int)p.cell_info[i]);
    }
    tav_print_str(print, p.n_cell == 0 ? " -\n" : "\n");

    const byte *code = p.bytecode;
    for (size_t pos = 0; pos < code_len;) {
        size_t n;
        // A failed instruction ends only this loop; the children found before that point are still
        // listed below.
        if (!print_insn(l, code, pos, code_len, children, &n)) {
            break;
        }
        pos += n;
    }

    // All levels share one path. The name is stored only while there is room, but depth is raised
    // regardless, so the decrement after the children restores it exactly and a sibling overwrites
    // the same entry.
    if (path->depth < MAX_PATH_DEPTH) {
        path->names[path->depth] = name;
    }
    ++path->depth;
    print_children(l, code, code_len, children, path);
    --path->depth;
}

}  // namespace

void tav_showbc_print_raw_code(const tav_print_t *print, const tav_raw_code_t *rc,
                               const tav_module_constants_t *constants) {
    listing_t l = {print, constants};
    path_t path = {};
    // The function data is read as bytecode below, so other kinds have to stop here.
    if (rc->kind != TAV_CODE_BYTECODE) {
        tav_print_str(print, "code ?: no bytecode\n");
        return;
    }
    print_code(&l, rc->fun_data, tav_emit_glue_fun_data_len(rc), rc->children, &path);
}

void tav_showbc_print_fun_data(const tav_print_t *print, const byte *fun_data, size_t len,
                               tav_raw_code_t *const *children, const tav_module_constants_t *constants) {
    listing_t l = {print, constants};
    path_t path = {};
    // A len of 0 asks for the length to be worked out from the data itself. If that yields 0 too,
    // print_code prints its one-line message instead of a listing.
    print_code(&l, fun_data, len != 0 ? len : tav_emit_glue_blob_len(fun_data), children, &path);
}
