// Element codes and the conversions between value words and the bytes of one
// element, shared by array, bytearray, memoryview and the struct module.
//
// An element code is one byte: the struct/array letters below, or
// TAV_BYTEARRAY_TYPECODE (1), the code of bytearray's unsigned bytes.
//
//   code        size  element
//   1, b, B     1     signed / unsigned byte (1 is unsigned)
//   x           1     pad byte (struct only)
//   h, H        2     signed / unsigned 16-bit
//   e           2     IEEE 754 half precision
//   i, I, l, L  4     signed / unsigned 32-bit
//   f           4     single precision
//   q, Q        8     signed / unsigned 64-bit
//   d           8     double (widened from / narrowed to the single-precision float)
//
// Layouts: '@' is native (little-endian, every element aligned to its size from
// the start of the buffer); '<' is little-endian and '>' or '!' big-endian, both
// without alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

constexpr char TAV_BYTEARRAY_TYPECODE = 1;

// The size of one element of `code` in layout `struct_type`; *align (when
// given) receives its alignment (1 outside native layout). Raises ValueError
// "bad typecode" for an unknown code or layout.
size_t tav_binary_get_size(char struct_type, char code, size_t *align);

// Whether elements of `code` are unsigned integers (bytearray's code included).
bool tav_binary_code_is_unsigned(char code);
// Whether elements of `code` are floats ('e', 'f', 'd').
bool tav_binary_code_is_float(char code);

// ---- Elements of a native array ------------------------------------------------

// Element `index` of the array `items` of elements of `code`.
tav_obj_t tav_binary_get_val_array(char code, const void *items, size_t index);
// Stores value as element `index`. Integers are range-checked against the element
// (OverflowError "value must fit in %d byte(s)"); float codes take any number.
void tav_binary_set_val_array(char code, void *items, size_t index, tav_obj_t value);

// ---- Elements of a packed record -------------------------------------------------

// Reads one element at *ptr (aligned first from p_base in native layout) and
// advances *ptr past it.
tav_obj_t tav_binary_get_val(char struct_type, char code, const byte *p_base, const byte **ptr);
// Writes value as one element at *ptr (aligned first in native layout) and
// advances *ptr past it.
void tav_binary_set_val(char struct_type, char code, tav_obj_t value, byte *p_base, byte **ptr);

// ---- Raw integers -------------------------------------------------------------------

// The integer in src[0..size) (size 1 to 8), sign-extended when is_signed.
long long tav_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
// Writes the low `size` bytes (1 to 8) of value to dest.
void tav_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long value);

// ---- Half precision -------------------------------------------------------------------

// The binary16 bits nearest to f (rounding half up; too large gives infinity).
uint16_t tav_binary_float_to_half(tav_float_t f);
// The exact single-precision value of the binary16 bits h.
tav_float_t tav_binary_half_to_float(uint16_t h);

// ---- The struct module -----------------------------------------------------------------

extern const tav_obj_module_t tav_module_struct;
