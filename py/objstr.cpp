// The core of str and bytes: creation (interned when the text is already
// interned), access to the bytes, hashing, equality and the printed forms.
#include "py/objstr.h"

#include <cstring>

#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

const tav_obj_str_t tav_const_empty_bytes_obj = {{&tav_type_bytes}, 5, 0, (const byte *)""};

// ---- Validity and creation -------------------------------------------------------

// Whether the bytes are UTF-8 as str requires: lead bytes C0..DF, E0..EF and
// F0..F7 need 1, 2 and 3 continuation bytes 80..BF.
static bool utf8_check(const byte *p, size_t len) {
    const byte *end = p + len;
    while (p < end) {
        byte c = *p++;
        int more;
        if (c < 0x80) {
            continue;
        } else if (c >= 0xc0 && c <= 0xdf) {
            more = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
        } else if (c >= 0xf0 && c <= 0xf7) {
            more = 3;
        } else {
            return false;
        }
        while (more-- > 0) {
            if (p == end || (*p & 0xc0) != 0x80) {
                return false;
            }
            p++;
        }
    }
    return true;
}

tav_obj_t tav_obj_new_str_copy(const tav_obj_type_t *type, const byte *data, size_t len) {
    tav_obj_str_t *o = tav_obj_malloc(tav_obj_str_t, type);
    o->len = len;
    if (data != nullptr) {
        byte *p = (byte *)m_malloc_without_collect(len + 1);
        memcpy(p, data, len);
        p[len] = 0;
        o->data = p;
        o->hash = qstr_compute_hash((const char *)p, len);
    }
    return TAV_OBJ_FROM_PTR(o);
}

tav_obj_t tav_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const byte *)data, len)) {
        tav_raise_type(&tav_type_UnicodeError);
    }
    qstr q = qstr_find_strn(data, len);
    if (q != 0) {
        return TAV_OBJ_NEW_QSTR(q);
    }
    return tav_obj_new_str_copy(&tav_type_str, (const byte *)data, len);
}

tav_obj_t tav_obj_new_bytes(const byte *data, size_t len) {
    if (len == 0) {
        return TAV_OBJ_FROM_PTR(&tav_const_empty_bytes_obj);
    }
    return tav_obj_new_str_copy(&tav_type_bytes, data, len);
}

tav_obj_t tav_obj_new_str_from_buf(const tav_obj_type_t *type, byte *buf, size_t len) {
    if (type == &tav_type_str) {
        qstr q = qstr_find_strn((const char *)buf, len);
        if (q != 0) {
            m_free(buf);
            return TAV_OBJ_NEW_QSTR(q);
        }
    }
    tav_obj_str_t *o = tav_obj_malloc(tav_obj_str_t, type);
    buf[len] = 0;
    o->len = len;
    o->data = buf;
    o->hash = qstr_compute_hash((const char *)buf, len);
    return TAV_OBJ_FROM_PTR(o);
}

// ---- Access -----------------------------------------------------------------------

bool tav_obj_is_str_or_bytes(tav_const_obj_t o) {
    if (tav_obj_is_qstr(o)) {
        return true;
    }
    if (!tav_obj_is_obj(o)) {
        return false;
    }
    const tav_obj_type_t *t = ((const tav_obj_base_t *)o)->type;
    return TAV_TYPE_HAS_SLOT(t, binary_op) && TAV_TYPE_GET_SLOT(t, binary_op) == tav_obj_str_binary_op;
}

const char *tav_obj_str_get_data(tav_obj_t self_in, size_t *len) {
    if (tav_obj_is_qstr(self_in)) {
        return qstr_data(TAV_OBJ_QSTR_VALUE(self_in), len);
    }
    const tav_obj_str_t *s = (const tav_obj_str_t *)TAV_OBJ_TO_PTR(self_in);
    *len = s->len;
    return (const char *)s->data;
}

const char *tav_obj_str_get_str(tav_obj_t self_in) {
    size_t len;
    return tav_obj_str_get_data(self_in, &len);
}

size_t tav_obj_str_get_hash(tav_obj_t self_in) {
    if (tav_obj_is_qstr(self_in)) {
        return qstr_hash(TAV_OBJ_QSTR_VALUE(self_in));
    }
    tav_obj_str_t *s = (tav_obj_str_t *)TAV_OBJ_TO_PTR(self_in);
    if (s->hash == 0) {
        // Constant objects cannot be written; their hash is computed each time.
        return qstr_compute_hash((const char *)s->data, s->len);
    }
    return s->hash;
}

bool tav_obj_str_equal(tav_obj_t s1, tav_obj_t s2) {
    if (tav_obj_is_qstr(s1) && tav_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t h1 = tav_obj_str_get_hash(s1);
    size_t h2 = tav_obj_str_get_hash(s2);
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const char *d1 = tav_obj_str_get_data(s1, &l1);
    const char *d2 = tav_obj_str_get_data(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

qstr tav_obj_str_get_qstr(tav_obj_t self_in) {
    if (tav_obj_is_qstr(self_in)) {
        return TAV_OBJ_QSTR_VALUE(self_in);
    }
    if (!tav_obj_is_type(self_in, &tav_type_str)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                 tav_obj_get_type_qstr(self_in), (qstr)TAV_QSTR_str);
    }
    const tav_obj_str_t *s = (const tav_obj_str_t *)TAV_OBJ_TO_PTR(self_in);
    return qstr_from_strn((const char *)s->data, s->len);
}

// ---- Printing ------------------------------------------------------------------------

// Decodes one UTF-8 character starting at p (already validated text).
static uint32_t utf8_get_char(const byte *p, size_t *n_bytes) {
    byte c = p[0];
    if (c < 0x80) {
        *n_bytes = 1;
        return c;
    }
    int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
    uint32_t v = c & (0x3f >> more);
    for (int i = 1; i <= more; i++) {
        v = (v << 6) | (p[i] & 0x3f);
    }
    *n_bytes = more + 1;
    return v;
}

void tav_str_print_quoted(const tav_print_t *print, const byte *data, size_t len, bool is_bytes) {
    bool has_single = memchr(data, '\'', len) != nullptr;
    bool has_double = memchr(data, '"', len) != nullptr;
    char quote = (has_single && !has_double) ? '"' : '\'';
    tav_printf(print, "%c", quote);
    const byte *end = data + len;
    for (const byte *p = data; p < end;) {
        size_t n = 1;
        uint32_t c = is_bytes ? *p : utf8_get_char(p, &n);
        if (c == (uint32_t)quote || c == '\\') {
            tav_printf(print, "\\%c", (int)c);
        } else if (c >= 32 && c <= 126) {
            tav_printf(print, "%c", (int)c);
        } else if (c == '\n') {
            tav_print_str(print, "\\n");
        } else if (c == '\r') {
            tav_print_str(print, "\\r");
        } else if (c == '\t') {
            tav_print_str(print, "\\t");
        } else if (is_bytes || c < 32 || (c >= 127 && c <= 160) || c == 173) {
            tav_printf(print, "\\x%02x", (unsigned)c);
        } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
            tav_printf(print, "\\u%04x", (unsigned)c);
        } else if (c == 0x1ffff) {
            tav_printf(print, "\\U%08x", (unsigned)c);
        } else {
            print->print_strn(print->data, (const char *)p, n);
        }
        p += n;
    }
    tav_printf(print, "%c", quote);
}

static void str_print_json(const tav_print_t *print, const byte *data, size_t len) {
    tav_print_str(print, "\"");
    for (size_t i = 0; i < len; i++) {
        byte c = data[i];
        if (c == '"' || c == '\\') {
            tav_printf(print, "\\%c", c);
        } else if (c == '\n') {
            tav_print_str(print, "\\n");
        } else if (c == '\r') {
            tav_print_str(print, "\\r");
        } else if (c == '\t') {
            tav_print_str(print, "\\t");
        } else if (c < 32) {
            tav_printf(print, "\\u%04x", c);
        } else {
            print->print_strn(print->data, (const char *)&data[i], 1);
        }
    }
    tav_print_str(print, "\"");
}

static void str_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    size_t len;
    const byte *data = (const byte *)tav_obj_str_get_data(o, &len);
    bool is_bytes = tav_obj_is_obj(o) && tav_obj_get_type(o) == &tav_type_bytes;
    if (kind == PRINT_JSON) {
        str_print_json(print, data, len);
    } else if (is_bytes) {
        if (kind == PRINT_RAW) {
            print->print_strn(print->data, (const char *)data, len);
        } else {
            tav_print_str(print, "b");
            tav_str_print_quoted(print, data, len, true);
        }
    } else if (kind == PRINT_STR) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        tav_str_print_quoted(print, data, len, false);
    }
}

// ---- Operators -------------------------------------------------------------------------

static tav_obj_t str_unary_op(tav_unary_op_t op, tav_obj_t o) {
    size_t len;
    tav_obj_str_get_data(o, &len);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(len != 0);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(len);
        case TAV_UNARY_OP_HASH:
            return TAV_OBJ_NEW_SMALL_INT(tav_obj_str_get_hash(o));
        default:
            return TAV_OBJ_NULL;
    }
}

tav_obj_t tav_obj_str_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    if (op == TAV_BINARY_OP_EQUAL) {
        if (!tav_obj_is_str_or_bytes(rhs) || tav_obj_get_type(lhs) != tav_obj_get_type(rhs)) {
            return tav_const_false;
        }
        return tav_obj_new_bool(tav_obj_str_equal(lhs, rhs));
    }
    return TAV_OBJ_NULL;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_str, TAV_QSTR_str, TAV_TYPE_FLAG_JSON, print, str_print, unary_op, str_unary_op,
                          binary_op, tav_obj_str_binary_op);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_bytes, TAV_QSTR_bytes, TAV_TYPE_FLAG_NONE, print, str_print, binary_op,
                          tav_obj_str_binary_op);
