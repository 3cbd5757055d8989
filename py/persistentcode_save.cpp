// The .tvx saver (format in py/persistentcode.h).
//
// The tables of a module context carry no lengths, nor does a child array:
// the code tells. The qstr table is written up to the last entry any code
// names, the constant table up to the last constant loaded, and a raw code's
// children up to the last one its instructions make.
#include "py/persistentcode.h"

#include <cstring>

#include "py/bc.h"
#include "py/formatfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

struct saver_t {
    const tav_print_t *print;
    const tav_module_constants_t *constants;
};

[[noreturn]] void no_bytecode() { tav_raise_ValueError(TAV_ERROR_TEXT("raw code has no bytecode")); }

void write_bytes(const saver_t *s, const void *data, size_t len) {
    s->print->print_strn(s->print->data, (const char *)data, len);
}

void write_byte(const saver_t *s, byte b) { write_bytes(s, &b, 1); }

void write_uint(const saver_t *s, tav_uint_t v) {
    byte buf[TAV_BC_UINT_MAX_BYTES];
    write_bytes(s, buf, tav_bc_write_uint(buf, v));
}

// ---- What the code uses ---------------------------------------------------------------

struct usage_t {
    size_t n_qstr;      // one more than the highest qstr index named
    size_t n_obj;       // one more than the highest constant index loaded
    size_t n_children;  // of the raw code scanned last
};

void note(size_t *count, size_t index) {
    if (index + 1 > *count) {
        *count = index + 1;
    }
}

// Scans rc's blob (len bytes) for the indices it uses.
void scan_blob(const tav_raw_code_t *rc, size_t len, usage_t *u) {
    tav_bc_prelude_t p;
    if (!tav_bc_decode_prelude_checked(rc->fun_data, len, &p)) {
        no_bytecode();
    }
    note(&u->n_qstr, p.name_index);
    const byte *a = p.arg_names;
    for (size_t i = 0; i < p.sig.n_pos_args + p.sig.n_kwonly_args; ++i) {
        note(&u->n_qstr, tav_bc_read_uint(&a));
    }
    u->n_children = 0;
    size_t code_len = len - (size_t)(p.bytecode - rc->fun_data);
    tav_bc_insn_t insn;
    for (size_t pos = 0; pos < code_len && tav_bc_decode_insn(p.bytecode, pos, code_len, &insn);
         pos += insn.length) {
        switch (insn.info->operand) {
            case TAV_BC_OPERAND_QSTR:
                note(&u->n_qstr, (size_t)insn.arg);
                break;
            case TAV_BC_OPERAND_CONST:
                note(&u->n_obj, (size_t)insn.arg);
                break;
            case TAV_BC_OPERAND_CHILD:
            case TAV_BC_OPERAND_CHILD_BYTE:
                note(&u->n_children, (size_t)insn.arg);
                break;
            default:
                break;
        }
    }
}

size_t blob_len(const tav_raw_code_t *rc) {
    size_t len = rc != nullptr ? tav_emit_glue_fun_data_len(rc) : 0;
    if (len == 0) {
        no_bytecode();
    }
    return len;
}

void scan_tree(const tav_raw_code_t *rc, size_t depth, usage_t *u) {
    if (depth >= TAV_TVX_MAX_NESTING) {
        tav_raise_ValueError(TAV_ERROR_TEXT("code nested too deeply for a .tvx file"));
    }
    scan_blob(rc, blob_len(rc), u);
    size_t n_children = u->n_children;
    for (size_t i = 0; i < n_children; ++i) {
        scan_tree(rc->children[i], depth + 1, u);
    }
}

// ---- Entries -------------------------------------------------------------------------

void write_qstr(const saver_t *s, qstr q) {
    if (q != 0 && q < TAV_TVX_STATIC_QSTRS) {
        write_uint(s, (tav_uint_t)((q << 1) | 1));
        return;
    }
    size_t len;
    const char *text = qstr_data(q, &len);
    write_uint(s, (tav_uint_t)(len << 1));
    write_bytes(s, text, len);
    write_byte(s, 0);
}

// A kind byte, the length and the text (and a terminator for str and bytes).
void write_text(const saver_t *s, byte kind, const char *text, size_t len) {
    write_byte(s, kind);
    write_uint(s, (tav_uint_t)len);
    write_bytes(s, text, len);
    if (kind == TAV_TVX_OBJ_STR || kind == TAV_TVX_OBJ_BYTES) {
        write_byte(s, 0);
    }
}

// The shortest text of f that the decimal parser reads back to f, on the 30
// bits a float object keeps (which is all the parser ever produces, so the
// parts of a complex come back to the same precision).
size_t float_text(tav_float_t f, char *buf, size_t size) {
    return (size_t)tav_format_float(f, buf, size, 'g', TAV_FLOAT_REPR_PREC, 0);
}

void write_obj(const saver_t *s, tav_obj_t o, size_t depth) {
    if (o == tav_const_none) {
        write_byte(s, TAV_TVX_OBJ_NONE);
    } else if (o == tav_const_false) {
        write_byte(s, TAV_TVX_OBJ_FALSE);
    } else if (o == tav_const_true) {
        write_byte(s, TAV_TVX_OBJ_TRUE);
    } else if (o == tav_const_ellipsis) {
        write_byte(s, TAV_TVX_OBJ_ELLIPSIS);
    } else if (tav_obj_is_float(o)) {
        char buf[32];
        write_text(s, TAV_TVX_OBJ_FLOAT, buf, float_text(tav_obj_float_get(o), buf, sizeof(buf)));
    } else if (tav_obj_is_small_int(o) || tav_obj_is_type(o, &tav_type_int)) {
        vstr_t vstr;
        tav_print_t print;
        vstr_init_print(&vstr, 16, &print);
        tav_obj_print_helper(&print, o, PRINT_REPR);
        write_text(s, TAV_TVX_OBJ_INT, vstr.buf, vstr.len);
        vstr_clear(&vstr);
    } else if (tav_obj_is_qstr(o) || tav_obj_is_type(o, &tav_type_str) || tav_obj_is_type(o, &tav_type_bytes)) {
        size_t len;
        const char *data = tav_obj_str_get_data(o, &len);
        write_text(s, tav_obj_is_type(o, &tav_type_bytes) ? TAV_TVX_OBJ_BYTES : TAV_TVX_OBJ_STR, data, len);
    } else if (tav_obj_is_type(o, &tav_type_complex)) {
        // "re+imj" (or "re-imj"): both parts as float texts.
        tav_float_t real, imag;
        tav_obj_get_complex(o, &real, &imag);
        char buf[72];
        size_t n = float_text(real, buf, 32);
        char im[32];
        size_t n_im = float_text(imag, im, sizeof(im));
        if (im[0] != '-') {
            buf[n++] = '+';
        }
        memcpy(buf + n, im, n_im);
        n += n_im;
        buf[n++] = 'j';
        write_text(s, TAV_TVX_OBJ_COMPLEX, buf, n);
    } else if (tav_obj_is_type(o, &tav_type_tuple)) {
        if (depth >= TAV_TVX_MAX_NESTING) {
            tav_raise_ValueError(TAV_ERROR_TEXT("code nested too deeply for a .tvx file"));
        }
        size_t n;
        tav_obj_t *items;
        tav_obj_tuple_get(o, &n, &items);
        write_byte(s, TAV_TVX_OBJ_TUPLE);
        write_uint(s, (tav_uint_t)n);
        for (size_t i = 0; i < n; ++i) {
            write_obj(s, items[i], depth + 1);
        }
    } else {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("can't save a constant of type '%q' in a .tvx file"),
                                  (qstr)tav_obj_get_type(o)->name);
    }
}

void write_raw_code(const saver_t *s, const tav_raw_code_t *rc) {
    size_t len = blob_len(rc);
    usage_t u = {};
    scan_blob(rc, len, &u);
    size_t n_children = u.n_children;
    write_uint(s, (tav_uint_t)((len << 3) | (n_children > 0 ? 4 : 0)));
    write_bytes(s, rc->fun_data, len);
    if (n_children > 0) {
        write_uint(s, (tav_uint_t)n_children);
        for (size_t i = 0; i < n_children; ++i) {
            write_raw_code(s, rc->children[i]);
        }
    }
}

}  // namespace

void tav_raw_code_save(const tav_compiled_module_t *cm, const tav_print_t *print) {
    const tav_module_constants_t *constants = &cm->context->constants;
    saver_t s = {print, constants};
    usage_t u = {1, 0, 0};  // entry 0, the source name, is always there
    scan_tree(cm->rc, 0, &u);
    if (u.n_qstr > TAV_TVX_MAX_ENTRIES || u.n_obj > TAV_TVX_MAX_ENTRIES) {
        tav_raise_ValueError(TAV_ERROR_TEXT("too many names or constants for a .tvx file"));
    }

    const byte header[4] = {TAV_TVX_MAGIC, TAV_TVX_VERSION, TAV_TVX_FLAGS, TAV_TVX_SMALL_INT_BITS};
    write_bytes(&s, header, sizeof(header));
    write_uint(&s, (tav_uint_t)u.n_qstr);
    write_uint(&s, (tav_uint_t)u.n_obj);
    for (size_t i = 0; i < u.n_qstr; ++i) {
        write_qstr(&s, constants->qstr_table[i]);
    }
    for (size_t i = 0; i < u.n_obj; ++i) {
        write_obj(&s, constants->obj_table[i], 0);
    }
    write_raw_code(&s, cm->rc);
}
