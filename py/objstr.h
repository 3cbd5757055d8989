// Heap strings and bytes: header, cached hash (0 = not yet computed), length, data.
#pragma once

#include "py/obj.h"

struct tav_obj_str_t {
    tav_obj_base_t base;
    size_t hash;
    size_t len;
    const byte *data;
};
static_assert(sizeof(tav_obj_str_t) == 16, "str record is 16 bytes");

extern const tav_obj_str_t tav_const_empty_bytes_obj;

// New str/bytes objects copying the bytes; a str of a short known name may come
// back as an interned word.
tav_obj_t tav_obj_new_str(const char *data, size_t len);
tav_obj_t tav_obj_new_str_copy(const tav_obj_type_t *type, const byte *data, size_t len);
tav_obj_t tav_obj_new_bytes(const byte *data, size_t len);
// Takes over a heap buffer of len + 1 bytes (the text and a NUL).
tav_obj_t tav_obj_new_str_from_buf(const tav_obj_type_t *type, byte *buf, size_t len);

// Text and length of an interned or heap string/bytes word.
const char *tav_obj_str_get_data(tav_obj_t self_in, size_t *len);
const char *tav_obj_str_get_str(tav_obj_t self_in);  // NUL-terminated
size_t tav_obj_str_get_hash(tav_obj_t self_in);
bool tav_obj_str_equal(tav_obj_t s1, tav_obj_t s2);
qstr tav_obj_str_get_qstr(tav_obj_t self_in);  // interns a heap string

// Is this a str or bytes word: interned, or a heap object whose type uses the string binary op.
bool tav_obj_is_str_or_bytes(tav_const_obj_t o);
tav_obj_t tav_obj_str_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs);
void tav_str_print_quoted(const tav_print_t *print, const byte *str_data, size_t str_len, bool is_bytes);
