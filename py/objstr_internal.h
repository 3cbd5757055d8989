// Helpers shared by the str/bytes files (core, methods, formatting); not for other modules.
#pragma once

#include "py/map.h"
#include "py/objstr.h"

// The native str, bytes or bytearray object behind self_in: self_in itself, or
// the native object of an instance of a user subclass.
tav_obj_t str_native_self(tav_obj_t self_in);

// Whether o's type is bytes or bytearray, whose values stand in for each other
// as method arguments.
bool str_is_bytes_like(tav_const_obj_t o);

// The characters in len bytes of UTF-8 text (utf8_charlen, counted a word at a time).
size_t str_charlen(const byte *data, size_t len);

// Bytes and length of a native str, bytes or bytearray object.
const byte *str_self_data(tav_obj_t native, size_t *len);

// The bytes of arg as an argument of a method of a self_type value: str takes
// only str, bytes and bytearray take each other; otherwise the implicit-
// conversion TypeError. Instances of user subclasses give their native text.
const byte *str_check_arg_type(const tav_obj_type_t *self_type, tav_obj_t arg, size_t *len);

// The position of the value index in len bytes at data. For bytes and
// bytearray it is the ordinary sequence index; for str it counts characters.
// In slice mode an index out of range is clamped to the start or the end;
// otherwise it raises IndexError.
const byte *str_index_to_ptr(const tav_obj_type_t *type, const byte *data, size_t len, tav_obj_t index,
                             bool is_slice);

// The first (direction 1) or last (direction -1) position of the needle in the
// haystack, or nullptr. An empty needle matches where the search starts.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, int direction);

// The empty value of type: the interned empty str or the empty bytes constant.
tav_obj_t str_empty_of_type(const tav_obj_type_t *type);

// Appends the text of o printed with kind to the builder.
void str_print_into(vstr_t *vstr, tav_obj_t o, tav_print_kind_t kind);

// The length of the longest prefix of len bytes at data that is at most
// max_len bytes and, for text, ends on a character boundary.
size_t str_cut_len(const byte *data, size_t len, size_t max_len, bool is_text);

// Appends the character of a %c or {:c} conversion: the low byte of the
// integer; in a str result that byte is taken as a code point and written as
// UTF-8, so that the text stays valid.
void str_add_char_conversion(vstr_t *vstr, tav_int_t code, bool is_bytes);

// Appends the text of format() over a format of fmt_len bytes; is_bytes when
// the result will be bytes rather than str.
void str_format_into(vstr_t *out, const byte *fmt, size_t fmt_len, size_t n_args, const tav_obj_t *args,
                     tav_map_t *kwargs, bool is_bytes);
