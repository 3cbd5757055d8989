// str and bytes: immutable texts. A str is UTF-8; a bytes value is any bytes.
//
// A str value is either an interned word (its bytes, length and hash live in
// the qstr pool) or a heap record; bytes are always records, and the one empty
// bytes value is the constant tav_const_empty_bytes_obj. A new str is first
// looked up in the pool without adding: when the text is already interned the
// interned word is returned and nothing is allocated. Only single characters
// from indexing and iteration, tav_obj_new_str_via_qstr and keyword names add
// to the pool.
//
// Code elsewhere recognises a str/bytes record by its type's binary_op slot,
// which is always tav_obj_str_binary_op.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

// Heap strings and bytes: header, cached hash (0 = not yet computed), length, data.
struct tav_obj_str_t {
    tav_obj_base_t base;
    size_t hash;
    size_t len;        // bytes, not characters
    const byte *data;  // a copy always has one 0 byte after len bytes
};
static_assert(sizeof(tav_obj_str_t) == 16, "str record is 16 bytes");

extern const tav_obj_str_t tav_const_empty_bytes_obj;
#define tav_const_empty_bytes TAV_ROM_PTR(&tav_const_empty_bytes_obj)

// ---- Creation -----------------------------------------------------------------------

// A str from outside data: checks UTF-8 (UnicodeError), returns the interned
// word when the text is interned, else a heap copy.
tav_obj_t tav_obj_new_str(const char *data, size_t len);
tav_obj_t tav_obj_new_str_from_cstr(const char *s);
// A new record of type holding a copy of len bytes plus a 0 byte, with its hash.
// With a null data only len is set; the caller fills data and hash.
tav_obj_t tav_obj_new_str_copy(const tav_obj_type_t *type, const byte *data, size_t len);
// Interns the bytes (adding them to the pool) and returns the interned word.
tav_obj_t tav_obj_new_str_via_qstr(const char *data, size_t len);
// Takes over the builder's buffer: for str, an interned text is returned and
// the buffer freed; otherwise the buffer is shrunk to len + 1, terminated and
// wrapped; a bytearray is made over the buffer. The builder is left cleared.
// No UTF-8 check.
tav_obj_t tav_obj_new_str_type_from_vstr(const tav_obj_type_t *type, vstr_t *vstr);
// The same for str, after the UTF-8 check (UnicodeError).
tav_obj_t tav_obj_new_str_from_vstr(vstr_t *vstr);
// The same for str built from pieces already known to be valid UTF-8.
tav_obj_t tav_obj_new_str_from_utf8_vstr(vstr_t *vstr);
tav_obj_t tav_obj_new_bytes(const byte *data, size_t len);
tav_obj_t tav_obj_new_bytes_from_vstr(vstr_t *vstr);
tav_obj_t tav_obj_new_bytes_of_zeros(size_t len);
// A str (interned when possible, not checked again), bytearray or bytes, by type.
tav_obj_t tav_obj_new_str_of_type(const tav_obj_type_t *type, const byte *data, size_t len);
// Wraps a heap buffer of len + 1 bytes holding the text; a str that is
// already interned frees the buffer and comes back as the interned word.
tav_obj_t tav_obj_new_str_from_buf(const tav_obj_type_t *type, byte *buf, size_t len);

// ---- Access ---------------------------------------------------------------------------

// Is this a str or bytes word: interned, or a record whose type uses the string binary op.
bool tav_obj_is_str_or_bytes(tav_const_obj_t o);
// Bytes and length of a str or bytes value; anything else raises the
// implicit-conversion TypeError.
const char *tav_obj_str_get_data(tav_obj_t self_in, size_t *len);
// The same data pointer (0-terminated for copies and interned texts).
const char *tav_obj_str_get_str(tav_obj_t self_in);
// The 8-bit pool hash of the bytes (never 0); computed when not cached.
size_t tav_obj_str_get_hash(tav_obj_t self_in);
// Equal bytes; two interned words are equal only when they are the same word.
bool tav_obj_str_equal(tav_obj_t s1, tav_obj_t s2);
// The interned number of a str, interning a heap string if needed.
qstr tav_obj_str_get_qstr(tav_obj_t self_in);
// TypeError "can't convert '<type>' object to str implicitly" (bytes when o is a str).
[[noreturn]] void tav_raise_str_implicit_conversion(tav_const_obj_t o);

// ---- Slots and printing -------------------------------------------------------------------

tav_obj_t tav_obj_str_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs);
// The repr body: the text between quotes chosen as a repr chooses them, with
// escapes; in byte mode every byte outside 32..126 is shown as \xNN.
void tav_str_print_quoted(const tav_print_t *print, const byte *str_data, size_t str_len, bool is_bytes);
// The text as a JSON string: double quotes, escapes for ", \, control bytes.
void tav_str_print_json(const tav_print_t *print, const byte *str_data, size_t str_len);

// `fmt % rhs` for a str or bytes format (the result has the format's type).
tav_obj_t tav_str_modulo_format(tav_obj_t fmt, tav_obj_t rhs);

// str(obj, encoding) and bytes(str, encoding) without copying: a new record
// sharing the immutable data of src.
tav_obj_t tav_str_decode_shared(tav_obj_t src);
tav_obj_t tav_bytes_encode_shared(tav_obj_t src);
