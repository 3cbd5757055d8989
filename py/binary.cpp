// Element codes and one-element conversions between value words and bytes.
//
// Every element is moved through a 64-bit integer: integers directly, floats by
// their bit pattern. That keeps byte order and unaligned access in one place
// (tav_binary_get_int / tav_binary_set_int) for all codes.
#include "py/binary.h"

#include <bit>
#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"

// ---- Codes -----------------------------------------------------------------------

[[noreturn]] static void bad_typecode() { tav_raise_ValueError(TAV_ERROR_TEXT("bad typecode")); }

// The size of an element of code; 0 for an unknown code.
static size_t code_size(char code) {
    switch (code) {
        case TAV_BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
            return 1;
        case 'h':
        case 'H':
        case 'e':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

size_t tav_binary_get_size(char struct_type, char code, size_t *align) {
    size_t size = code_size(code);
    bool native = struct_type == '@';
    if (size == 0 || !(native || struct_type == '<' || struct_type == '>' || struct_type == '!')) {
        bad_typecode();
    }
    if (align != nullptr) {
        *align = native ? size : 1;
    }
    return size;
}

bool tav_binary_code_is_unsigned(char code) {
    switch (code) {
        case TAV_BYTEARRAY_TYPECODE:
        case 'B':
        case 'H':
        case 'I':
        case 'L':
        case 'Q':
            return true;
        default:
            return false;
    }
}

bool tav_binary_code_is_float(char code) { return code == 'e' || code == 'f' || code == 'd'; }

// ---- Raw integers ------------------------------------------------------------------

long long tav_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    unsigned long long v = 0;
    for (size_t i = 0; i < size; i++) {
        byte b = big_endian ? src[i] : src[size - 1 - i];
        v = (v << 8) | b;
    }
    if (is_signed && size < 8 && (v >> (8 * size - 1)) & 1) {
        v |= ~0ULL << (8 * size);
    }
    return (long long)v;
}

void tav_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long value) {
    for (size_t i = 0; i < size; i++) {
        dest[big_endian ? size - 1 - i : i] = (byte)value;
        value >>= 8;
    }
}

// ---- Half precision ------------------------------------------------------------------

uint16_t tav_binary_float_to_half(tav_float_t f) {
    uint32_t b = std::bit_cast<uint32_t>(f);
    uint16_t sign = (uint16_t)((b >> 16) & 0x8000);
    int e = (int)((b >> 23) & 0xff);
    uint32_t m23 = b & 0x7fffff;
    if (e == 255) {
        // Infinity stays infinity; a NaN keeps a non-zero mantissa.
        uint32_t m = m23 >> 13;
        return (uint16_t)(sign | 0x7c00 | (m23 != 0 && m == 0 ? 1 : m));
    }
    if (e == 0) {
        return sign;  // single-precision subnormals are far below the half range
    }
    // Top 10 bits plus the highest dropped bit; a carry moves into the exponent.
    uint32_t m = (m23 >> 13) + ((m23 >> 12) & 1);
    if (m == 0x400) {
        m = 0;
        e++;
    }
    if (e <= 112) {
        // Below the smallest normal half: a subnormal, or zero.
        if (e < 101) {
            return sign;
        }
        uint32_t y = (m | 0x400) >> (112 - e);
        return (uint16_t)(sign | ((y >> 1) + (y & 1)));
    }
    int he = e - 112;
    if (he >= 31) {
        return (uint16_t)(sign | 0x7c00);
    }
    return (uint16_t)(sign | (he << 10) | m);
}

tav_float_t tav_binary_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1f;
    uint32_t m = h & 0x3ff;
    uint32_t bits;
    if (e == 31) {
        bits = sign | 0x7f800000 | (m << 13);
    } else if (e != 0) {
        bits = sign | ((e + 112) << 23) | (m << 13);
    } else if (m == 0) {
        bits = sign;
    } else {
        // Subnormal: shift the mantissa up until its leading one is the hidden bit.
        e = 113;
        while ((m & 0x400) == 0) {
            m <<= 1;
            e--;
        }
        bits = sign | (e << 23) | ((m & 0x3ff) << 13);
    }
    return std::bit_cast<tav_float_t>(bits);
}

// ---- One element -------------------------------------------------------------------------

// The value word of an element whose bytes, read as an unsigned integer, are raw.
static tav_obj_t element_from_raw(char code, size_t size, unsigned long long raw) {
    switch (code) {
        case 'e':
            return tav_obj_new_float(tav_binary_half_to_float((uint16_t)raw));
        case 'f':
            return tav_obj_new_float(std::bit_cast<float>((uint32_t)raw));
        case 'd':
            return tav_obj_new_float((tav_float_t)std::bit_cast<double>((uint64_t)raw));
        default:
            break;
    }
    bool is_signed = !tav_binary_code_is_unsigned(code);
    if (is_signed && size < 8 && (raw >> (8 * size - 1)) & 1) {
        raw |= ~0ULL << (8 * size);
    }
    if (size == 8) {
        return is_signed ? tav_obj_new_int_from_ll((long long)raw) : tav_obj_new_int_from_ull(raw);
    }
    return is_signed ? tav_obj_new_int((tav_int_t)(long long)raw) : tav_obj_new_int_from_uint((tav_uint_t)raw);
}

// Writes value as an element of code into dest, in the given byte order.
static void element_store(char code, size_t size, bool big_endian, byte *dest, tav_obj_t value) {
    unsigned long long raw;
    switch (code) {
        case 'e':
            raw = tav_binary_float_to_half(tav_obj_get_float(value));
            break;
        case 'f':
            raw = std::bit_cast<uint32_t>(tav_obj_get_float(value));
            break;
        case 'd':
            raw = std::bit_cast<uint64_t>((double)tav_obj_get_float(value));
            break;
        default: {
            bool is_signed = !tav_binary_code_is_unsigned(code);
            if (tav_obj_is_large_int(value)) {
                // Checks the range before writing anything.
                tav_obj_int_to_bytes_impl(value, size, big_endian, is_signed, dest);
                return;
            }
            tav_int_t v = tav_obj_get_int(value);
            bool fits;
            if (is_signed) {
                fits = size >= 4 || (v >= -(1 << (8 * size - 1)) && v < (1 << (8 * size - 1)));
            } else {
                fits = v >= 0 && (size >= 4 || v < (1 << (8 * size)));
            }
            if (!fits) {
                tav_raise_OverflowError_varg(TAV_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
            }
            raw = (unsigned long long)(long long)v;
            break;
        }
    }
    tav_binary_set_int(size, big_endian, dest, raw);
}

tav_obj_t tav_binary_get_val_array(char code, const void *items, size_t index) {
    size_t size = code_size(code);
    tav_assert(size != 0);
    const byte *p = (const byte *)items + index * size;
    return element_from_raw(code, size, (unsigned long long)tav_binary_get_int(size, false, false, p));
}

void tav_binary_set_val_array(char code, void *items, size_t index, tav_obj_t value) {
    size_t size = code_size(code);
    tav_assert(size != 0);
    element_store(code, size, false, (byte *)items + index * size, value);
}

tav_obj_t tav_binary_get_val(char struct_type, char code, const byte *p_base, const byte **ptr) {
    size_t align;
    size_t size = tav_binary_get_size(struct_type, code, &align);
    const byte *p = p_base + tav_align_up((size_t)(*ptr - p_base), align);
    *ptr = p + size;
    bool big_endian = struct_type == '>' || struct_type == '!';
    return element_from_raw(code, size, (unsigned long long)tav_binary_get_int(size, false, big_endian, p));
}

void tav_binary_set_val(char struct_type, char code, tav_obj_t value, byte *p_base, byte **ptr) {
    size_t align;
    size_t size = tav_binary_get_size(struct_type, code, &align);
    byte *p = p_base + tav_align_up((size_t)(*ptr - p_base), align);
    *ptr = p + size;
    element_store(code, size, struct_type == '>' || struct_type == '!', p, value);
}
