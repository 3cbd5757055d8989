// The .tvx loader (format in py/persistentcode.h).
//
// Every byte comes through one checked read: the end of the input, a count
// past its limit, a text that is not UTF-8 or a blob the verifier refuses all
// raise ValueError "incompatible .tvx file". Buffers grow as their bytes
// arrive, so a length field that lies about a short file cannot make the
// loader reserve memory the file never fills.
#include "py/persistentcode.h"

#include <cstring>

#include "py/bc.h"
#include "py/bcverify.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objcomplex.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/unicode.h"

namespace {

struct loader_t {
    tav_reader_t *reader;
    tav_module_constants_t *constants;
    size_t n_qstr;
    size_t n_obj;
};

[[noreturn]] void incompatible() { tav_raise_ValueError(TAV_ERROR_TEXT("incompatible .tvx file")); }

byte read_byte(loader_t *ld) {
    tav_uint_t b = ld->reader->readbyte(ld->reader->data);
    if (b > 0xff) {
        incompatible();  // the end of the input, inside the file
    }
    return (byte)b;
}

// A var-uint of at most 32 bits.
tav_uint_t read_uint(loader_t *ld) {
    tav_uint_t v = 0;
    byte b;
    do {
        b = read_byte(ld);
        if ((v >> 25) != 0) {
            incompatible();
        }
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

// A count that sizes a table, a tuple or a child array.
size_t read_count(loader_t *ld) {
    tav_uint_t n = read_uint(ld);
    if (n > TAV_TVX_MAX_ENTRIES) {
        incompatible();
    }
    return n;
}

// len bytes from the file in a new heap block of len + 1 bytes whose last
// byte, and any slack of the block after it, is zero. The block is bytes
// only (not scanned) and grows as the bytes arrive.
byte *read_block(loader_t *ld, size_t len) {
    if (len >= SIZE_MAX / 2) {
        m_malloc_fail(SIZE_MAX);
    }
    constexpr size_t FIRST_CHUNK = 256;
    size_t cap = len < FIRST_CHUNK ? len : FIRST_CHUNK;
    byte *buf = (byte *)m_malloc_without_collect(cap + 1);
    for (size_t i = 0; i < len; ++i) {
        if (i == cap) {
            size_t grown = cap * 2 < len ? cap * 2 : len;
            buf = (byte *)m_realloc(buf, grown + 1);
            cap = grown;
        }
        buf[i] = read_byte(ld);
    }
    size_t block = gc_nbytes(buf);
    memset(buf + len, 0, block > len ? block - len : 1);
    return buf;
}

// ---- The qstr table ---------------------------------------------------------------

qstr read_qstr(loader_t *ld) {
    tav_uint_t v = read_uint(ld);
    if (v & 1) {
        // A built-in name; 0 is the null qstr, which names nothing.
        tav_uint_t q = v >> 1;
        if (q == 0 || q >= TAV_TVX_STATIC_QSTRS) {
            incompatible();
        }
        return q;
    }
    size_t len = v >> 1;
    if (len > QSTR_MAX_LEN) {
        incompatible();
    }
    char *text = m_new(char, len + 1);
    for (size_t i = 0; i < len; ++i) {
        text[i] = (char)read_byte(ld);
    }
    read_byte(ld);  // the terminator
    if (!utf8_check((const byte *)text, len)) {
        incompatible();
    }
    qstr q = qstr_from_strn(text, len);
    m_del(char, text, len + 1);
    if (q > 0xffff) {
        // The table holds 16-bit numbers: the pool has run out of them.
        tav_raise_msg(&tav_type_MemoryError, TAV_ERROR_TEXT("too many names"));
    }
    return q;
}

// ---- The constant table ---------------------------------------------------------------

// A str or bytes entry: length, bytes, terminator.
tav_obj_t read_text_obj(loader_t *ld, const tav_obj_type_t *type) {
    size_t len = read_uint(ld);
    byte *buf = read_block(ld, len);
    read_byte(ld);  // the terminator
    if (type == &tav_type_str && !utf8_check(buf, len)) {
        incompatible();
    }
    if (len == 0) {
        m_free(buf);
        return type == &tav_type_bytes ? tav_const_empty_bytes : TAV_OBJ_NEW_QSTR(TAV_QSTR_);
    }
    return tav_obj_new_str_from_buf(type, buf, len);
}

// An int, float or complex entry: length and decimal text, parsed as the
// number parsers do (their ValueError for bad text).
tav_obj_t read_number_obj(loader_t *ld, byte kind) {
    size_t len = read_uint(ld);
    byte *text = read_block(ld, len);
    tav_obj_t o;
    if (kind == TAV_TVX_OBJ_INT) {
        o = tav_parse_num_integer((const char *)text, len, 10, nullptr);
    } else {
        bool is_complex = kind == TAV_TVX_OBJ_COMPLEX;
        o = tav_parse_num_decimal((const char *)text, len, is_complex, is_complex, nullptr);
    }
    m_free(text);
    return o;
}

tav_obj_t read_obj(loader_t *ld, size_t depth) {
    byte kind = read_byte(ld);
    switch (kind) {
        case TAV_TVX_OBJ_NONE:
            return tav_const_none;
        case TAV_TVX_OBJ_FALSE:
            return tav_const_false;
        case TAV_TVX_OBJ_TRUE:
            return tav_const_true;
        case TAV_TVX_OBJ_ELLIPSIS:
            return tav_const_ellipsis;
        case TAV_TVX_OBJ_STR:
            return read_text_obj(ld, &tav_type_str);
        case TAV_TVX_OBJ_BYTES:
            return read_text_obj(ld, &tav_type_bytes);
        case TAV_TVX_OBJ_INT:
        case TAV_TVX_OBJ_FLOAT:
        case TAV_TVX_OBJ_COMPLEX:
            return read_number_obj(ld, kind);
        case TAV_TVX_OBJ_TUPLE: {
            if (depth >= TAV_TVX_MAX_NESTING) {
                incompatible();
            }
            size_t n = read_count(ld);
            tav_obj_t t = tav_obj_new_tuple(n, nullptr);
            size_t len;
            tav_obj_t *items;
            tav_obj_tuple_get(t, &len, &items);
            for (size_t i = 0; i < n; ++i) {
                items[i] = TAV_OBJ_NULL;
            }
            for (size_t i = 0; i < n; ++i) {
                items[i] = read_obj(ld, depth + 1);
            }
            return t;
        }
        default:
            incompatible();
    }
}

// ---- Raw codes ----------------------------------------------------------------------

tav_raw_code_t *read_raw_code(loader_t *ld, size_t depth) {
    if (depth >= TAV_TVX_MAX_NESTING) {
        incompatible();
    }
    tav_uint_t h = read_uint(ld);
    if ((h & 3) != 0) {
        incompatible();  // only bytecode
    }
    size_t len = h >> 3;
    byte *fun_data = read_block(ld, len);
    size_t n_children = 0;
    tav_raw_code_t **children = nullptr;
    if (h & 4) {
        n_children = read_count(ld);
        if (n_children > 0) {
            children = m_new0(tav_raw_code_t *, n_children);
            for (size_t i = 0; i < n_children; ++i) {
                children[i] = read_raw_code(ld, depth + 1);
            }
        }
    }

    tav_bc_verify_t v = {
        .fun_data = fun_data,
        .len = len,
        .children = children,
        .n_children = n_children,
        .qstr_table = ld->constants->qstr_table,
        .n_qstr = ld->n_qstr,
        .n_obj = ld->n_obj,
        .fault = TAV_BC_VERIFY_NONE,
        .fault_offset = 0,
    };
    if (!tav_bc_verify(&v)) {
        incompatible();
    }

    const byte *ip = fun_data;
    tav_bc_signature_t sig;
    tav_bc_decode_signature(&ip, &sig);
    tav_raw_code_t *rc = tav_emit_glue_new_raw_code();
    tav_emit_glue_assign_bytecode(rc, fun_data, children, (uint16_t)sig.scope_flags);
    return rc;
}

// ---- The file ---------------------------------------------------------------------------

void read_header(loader_t *ld) {
    byte header[4];
    for (byte &b : header) {
        b = read_byte(ld);
    }
    if (header[0] == TAV_TVX_MAGIC_TAVRIN) {
        tav_raise_ValueError(TAV_ERROR_TEXT("Tavrin .tvx file; use Velmora tvx-cross"));
    }
    byte flags = header[2];
    byte arch = (flags >> 2) & 0x2f;
    if (header[0] != TAV_TVX_MAGIC || header[1] != TAV_TVX_VERSION ||
        (arch != 0 && (flags & 3) != TAV_TVX_SUB_VERSION) || header[3] > TAV_TVX_SMALL_INT_BITS) {
        incompatible();
    }
    if (arch != 0) {
        tav_raise_ValueError(TAV_ERROR_TEXT("native code in .tvx unsupported"));
    }
    if (flags & 0x40) {
        incompatible();
    }
}

void read_constants(loader_t *ld) {
    size_t n_qstr = read_count(ld);
    size_t n_obj = read_count(ld);
    if (n_qstr == 0) {
        incompatible();  // entry 0 names the source file
    }
    // One block: the 16-bit qstr numbers in whole words, then the objects.
    size_t qstr_words = (n_qstr * sizeof(qstr_short_t) + sizeof(tav_obj_t) - 1) / sizeof(tav_obj_t);
    tav_obj_t *block = m_new0(tav_obj_t, qstr_words + n_obj);
    tav_module_constants_t *constants = ld->constants;
    constants->qstr_table = (qstr_short_t *)block;
    constants->obj_table = block + qstr_words;
    for (size_t i = 0; i < n_qstr; ++i) {
        constants->qstr_table[i] = (qstr_short_t)read_qstr(ld);
    }
    ld->n_qstr = n_qstr;
    for (size_t i = 0; i < n_obj; ++i) {
        constants->obj_table[i] = read_obj(ld, 0);
    }
    ld->n_obj = n_obj;
}

// Closes the reader when an exception leaves the loader.
struct close_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback gets the node
    tav_reader_t *reader;
};

void close_reader(void *ctx) {
    tav_reader_t *reader = ((close_guard_t *)ctx)->reader;
    reader->close(reader->data);
}

}  // namespace

void tav_raw_code_load(tav_reader_t *reader, tav_compiled_module_t *cm) {
    close_guard_t guard;
    guard.reader = reader;
    nlr_push_jump_callback(&guard.node, close_reader);
    loader_t ld = {reader, &cm->context->constants, 0, 0};
    read_header(&ld);
    read_constants(&ld);
    tav_raw_code_t *rc = read_raw_code(&ld, 0);
    // The module's code is called with no arguments: it receives no cells.
    if (tav_bc_verify_closure_slots(rc->fun_data, ld.constants->qstr_table) != 0) {
        incompatible();
    }
    cm->rc = rc;
    nlr_pop_jump_callback(true);
}

void tav_raw_code_load_file(qstr filename, tav_compiled_module_t *cm) {
    tav_reader_t reader;
    tav_reader_new_file(&reader, filename);
    tav_raw_code_load(&reader, cm);
}
