// Value words and type records: the object model every other part is written on.
//
// A value is one 32-bit word, `tav_obj_t`. The low bits tell the kind, tested in
// this order:
//
//   xxxx...xxx1  small integer, 31-bit signed, value = word >> 1 (arithmetic)
//   xxxx...xx00  pointer to an object whose first word is its type record
//   0000 0000 0qqq ... qqqq 0110   interned string, qstr = word >> 4  (mask 0xff80000f == 0x6)
//   0000 0000 0vvv ... vvvv 1110   immediate object None/False/True   (mask 0xff80000f == 0xe)
//   any other word ending in 10    single-precision float, 30 significant bits
//
// Heap and constant objects are standard-layout records beginning with
// `tav_obj_base_t`; a type record is itself such an object (its type is `type`).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/qstr.h"
#include "py/tavconfig.h"

typedef void *tav_obj_t;
typedef const void *tav_const_obj_t;

struct tav_obj_type_t;
struct tav_print_t;

struct tav_obj_base_t {
    const tav_obj_type_t *type;
};

#define TAV_OBJ_NULL ((tav_obj_t)0)
#define TAV_OBJ_STOP_ITERATION ((tav_obj_t)0)
#define TAV_OBJ_SENTINEL ((tav_obj_t)4)

// ---- Word encodings -------------------------------------------------------

inline tav_uint_t tav_obj_word(tav_const_obj_t o) { return (tav_uint_t)(uintptr_t)o; }

inline bool tav_obj_is_small_int(tav_const_obj_t o) { return (tav_obj_word(o) & 1) != 0; }
inline bool tav_obj_is_obj(tav_const_obj_t o) { return (tav_obj_word(o) & 3) == 0; }
inline bool tav_obj_is_qstr(tav_const_obj_t o) { return (tav_obj_word(o) & 0xff80000f) == 0x00000006; }
inline bool tav_obj_is_immediate_obj(tav_const_obj_t o) { return (tav_obj_word(o) & 0xff80000f) == 0x0000000e; }
inline bool tav_obj_is_float(tav_const_obj_t o) {
    return (tav_obj_word(o) & 3) == 2 && (tav_obj_word(o) & 0xff800007) != 0x00000006;
}

#define TAV_OBJ_SMALL_INT_VALUE(o) (((tav_int_t)(uintptr_t)(o)) >> 1)
#define TAV_OBJ_NEW_SMALL_INT(v) ((tav_obj_t)(((tav_uint_t)(tav_int_t)(v) << 1) | 1))
#define TAV_OBJ_QSTR_VALUE(o) (((tav_uint_t)(uintptr_t)(o)) >> 4)
#define TAV_OBJ_NEW_QSTR(q) ((tav_obj_t)((((tav_uint_t)(q)) << 4) | 0x6))
#define TAV_OBJ_IMMEDIATE_OBJ_VALUE(o) (((tav_uint_t)(uintptr_t)(o)) >> 4)
#define TAV_OBJ_NEW_IMMEDIATE_OBJ(v) ((tav_obj_t)((((tav_uint_t)(v)) << 4) | 0xe))

#define TAV_OBJ_FROM_PTR(p) ((tav_obj_t)(p))
#define TAV_OBJ_TO_PTR(o) ((void *)(o))

inline bool tav_small_int_fits(tav_int_t v) { return v >= TAV_SMALL_INT_MIN && v <= TAV_SMALL_INT_MAX; }

// Constant words for tables in flash (address and integer constants only).
#define TAV_ROM_INT(i) TAV_OBJ_NEW_SMALL_INT(i)
#define TAV_ROM_QSTR(q) TAV_OBJ_NEW_QSTR(q)
#define TAV_ROM_PTR(p) ((tav_obj_t)(p))
#define TAV_ROM_NONE tav_const_none
#define TAV_ROM_FALSE tav_const_false
#define TAV_ROM_TRUE tav_const_true

#define tav_const_none TAV_OBJ_NEW_IMMEDIATE_OBJ(0)
#define tav_const_false TAV_OBJ_NEW_IMMEDIATE_OBJ(1)
#define tav_const_true TAV_OBJ_NEW_IMMEDIATE_OBJ(3)

inline tav_obj_t tav_obj_new_bool(bool b) { return b ? tav_const_true : tav_const_false; }

// Floats are packed into the word by dropping the two lowest mantissa bits and
// rotating the exponent so that no float word collides with a string or immediate.
constexpr uint32_t TAV_FLOAT_CANONICAL_NAN_BITS = 0x7fc00000;

inline tav_obj_t tav_obj_new_float(tav_float_t f) {
    uint32_t b = std::bit_cast<uint32_t>(f);
    if ((b & 0x7f800000) == 0x7f800000 && (b & 0x007fffff) != 0) {
        b = TAV_FLOAT_CANONICAL_NAN_BITS;
    }
    return (tav_obj_t)(uintptr_t)(((b & ~3u) | 2u) + 0x80800000u);
}

inline tav_float_t tav_obj_float_get(tav_const_obj_t o) {
    uint32_t t = tav_obj_word(o) + 0x7f800000u;
    uint32_t b = (t & ~3u) | ((t >> 2) & 3u);
    return std::bit_cast<tav_float_t>(b);
}

// ---- Operators and print kinds --------------------------------------------

enum tav_print_kind_t : uint8_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

#define TAV_UNARY_OPS(X) \
    X(POSITIVE, __pos__) \
    X(NEGATIVE, __neg__) \
    X(INVERT, __invert__) \
    X(NOT, NULL) \
    X(BOOL, __bool__) \
    X(LEN, __len__) \
    X(HASH, __hash__) \
    X(ABS, __abs__) \
    X(INT_MAYBE, __int__) \
    X(FLOAT_MAYBE, __float__) \
    X(COMPLEX_MAYBE, __complex__) \
    X(SIZEOF, NULL)

enum tav_unary_op_t : uint8_t {
#define TAV_UNARY_OP_ENUM(name, method) TAV_UNARY_OP_##name,
    TAV_UNARY_OPS(TAV_UNARY_OP_ENUM)
#undef TAV_UNARY_OP_ENUM
    TAV_UNARY_OP_NUM_BYTECODE = TAV_UNARY_OP_NOT + 1,
    TAV_UNARY_OP_NUM_RUNTIME = TAV_UNARY_OP_SIZEOF + 1,
};

// The order is load-bearing: comparisons, then the in-place operators in the
// order of the plain ones (plain = in-place + 13), then the reflected ones
// (reflected = plain + 15).
#define TAV_BINARY_OPS(X) \
    X(LESS, __lt__) \
    X(MORE, __gt__) \
    X(EQUAL, __eq__) \
    X(LESS_EQUAL, __le__) \
    X(MORE_EQUAL, __ge__) \
    X(NOT_EQUAL, __ne__) \
    X(IN, NULL) \
    X(IS, NULL) \
    X(EXCEPTION_MATCH, NULL) \
    X(INPLACE_OR, NULL) \
    X(INPLACE_XOR, NULL) \
    X(INPLACE_AND, NULL) \
    X(INPLACE_LSHIFT, NULL) \
    X(INPLACE_RSHIFT, NULL) \
    X(INPLACE_ADD, __iadd__) \
    X(INPLACE_SUBTRACT, __isub__) \
    X(INPLACE_MULTIPLY, NULL) \
    X(INPLACE_MAT_MULTIPLY, NULL) \
    X(INPLACE_FLOOR_DIVIDE, NULL) \
    X(INPLACE_TRUE_DIVIDE, NULL) \
    X(INPLACE_MODULO, NULL) \
    X(INPLACE_POWER, NULL) \
    X(OR, __or__) \
    X(XOR, __xor__) \
    X(AND, __and__) \
    X(LSHIFT, __lshift__) \
    X(RSHIFT, __rshift__) \
    X(ADD, __add__) \
    X(SUBTRACT, __sub__) \
    X(MULTIPLY, __mul__) \
    X(MAT_MULTIPLY, __matmul__) \
    X(FLOOR_DIVIDE, __floordiv__) \
    X(TRUE_DIVIDE, __truediv__) \
    X(MODULO, __mod__) \
    X(POWER, __pow__) \
    X(DIVMOD, __divmod__) \
    X(CONTAINS, __contains__) \
    X(REVERSE_OR, __ror__) \
    X(REVERSE_XOR, __rxor__) \
    X(REVERSE_AND, __rand__) \
    X(REVERSE_LSHIFT, __rlshift__) \
    X(REVERSE_RSHIFT, __rrshift__) \
    X(REVERSE_ADD, __radd__) \
    X(REVERSE_SUBTRACT, __rsub__) \
    X(REVERSE_MULTIPLY, __rmul__) \
    X(REVERSE_MAT_MULTIPLY, __rmatmul__) \
    X(REVERSE_FLOOR_DIVIDE, __rfloordiv__) \
    X(REVERSE_TRUE_DIVIDE, __rtruediv__) \
    X(REVERSE_MODULO, __rmod__) \
    X(REVERSE_POWER, __rpow__)

enum tav_binary_op_t : uint8_t {
#define TAV_BINARY_OP_ENUM(name, method) TAV_BINARY_OP_##name,
    TAV_BINARY_OPS(TAV_BINARY_OP_ENUM)
#undef TAV_BINARY_OP_ENUM
    TAV_BINARY_OP_NUM_RUNTIME,  // 50: operators with a method-name entry
    TAV_BINARY_OP_NOT_IN = TAV_BINARY_OP_NUM_RUNTIME,
    TAV_BINARY_OP_IS_NOT,
    TAV_BINARY_OP_NUM_BYTECODE = TAV_BINARY_OP_EXCEPTION_MATCH + 1,  // 0..8 come straight from bytecode
};

static_assert(TAV_BINARY_OP_ADD == TAV_BINARY_OP_INPLACE_ADD + 13);
static_assert(TAV_BINARY_OP_REVERSE_ADD == TAV_BINARY_OP_ADD + 15);
static_assert(TAV_BINARY_OP_REVERSE_POWER == 49 && TAV_BINARY_OP_IS_NOT == 51);

// Special-method qstr of each operator, 0 (TAV_QSTR_NULL) where there is none. The qstrs are
// all from the fixed pool, so they fit a byte.
extern const uint8_t tav_unary_op_method_name[TAV_UNARY_OP_NUM_RUNTIME];
extern const uint8_t tav_binary_op_method_name[TAV_BINARY_OP_NUM_RUNTIME];

// ---- Shared records -------------------------------------------------------

// What a buffer slot reports: the bytes and the element typecode.
struct tav_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};

constexpr tav_uint_t TAV_BUFFER_READ = 1;
constexpr tav_uint_t TAV_BUFFER_WRITE = 2;
constexpr tav_uint_t TAV_BUFFER_RW = 3;
constexpr tav_uint_t TAV_BUFFER_RAISE = 4;

// Stack room in which getiter may build a small iterator without allocating.
struct tav_obj_iter_buf_t {
    tav_obj_base_t base;
    tav_obj_t buf[3];
};
static_assert(sizeof(tav_obj_iter_buf_t) == 16);

// ---- Slot signatures --------------------------------------------------------

typedef tav_obj_t (*tav_make_new_fun_t)(const tav_obj_type_t *type, size_t n_args, size_t n_kw,
                                        const tav_obj_t *args);
typedef void (*tav_print_fun_t)(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind);
typedef tav_obj_t (*tav_call_fun_t)(tav_obj_t fun, size_t n_args, size_t n_kw, const tav_obj_t *args);
typedef tav_obj_t (*tav_unary_op_fun_t)(tav_unary_op_t op, tav_obj_t o);
typedef tav_obj_t (*tav_binary_op_fun_t)(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs);
typedef void (*tav_attr_fun_t)(tav_obj_t self_in, qstr attr, tav_obj_t *dest);
typedef tav_obj_t (*tav_subscr_fun_t)(tav_obj_t self_in, tav_obj_t index, tav_obj_t value);
typedef tav_obj_t (*tav_getiter_fun_t)(tav_obj_t self_in, tav_obj_iter_buf_t *iter_buf);
typedef tav_obj_t (*tav_iternext_fun_t)(tav_obj_t self_in);
typedef tav_int_t (*tav_buffer_fun_t)(tav_obj_t obj, tav_buffer_info_t *bufinfo, tav_uint_t flags);

struct tav_getiter_iternext_custom_t {
    tav_getiter_fun_t getiter;
    tav_iternext_fun_t iternext;
};

// ---- Type records ---------------------------------------------------------

enum : uint16_t {
    TAV_TYPE_FLAG_NONE = 0x0000,
    TAV_TYPE_FLAG_SUBCLASSED = 0x0001,
    TAV_TYPE_FLAG_ACCESSORS = 0x0002,
    TAV_TYPE_FLAG_EQ_IRREFLEXIVE = 0x0004,
    TAV_TYPE_FLAG_EQ_ANY_TYPE = 0x0008,
    TAV_TYPE_FLAG_EQ_NE_SLOT = 0x0010,
    TAV_TYPE_FLAG_METHOD_BINDING = 0x0020,
    TAV_TYPE_FLAG_NATIVE_FUN = 0x0040,
    TAV_TYPE_FLAG_ITER_NEXT = 0x0080,
    TAV_TYPE_FLAG_ITER_PAIR = 0x0100,
    TAV_TYPE_FLAG_ITER_STREAM = 0x0180,
    TAV_TYPE_FLAG_USER_CLASS = 0x0200,
    TAV_TYPE_FLAG_STACK_SLICE = 0x0400,
    TAV_TYPE_FLAG_JSON = 0x0800,
};
constexpr uint16_t TAV_TYPE_FLAG_ITER_MASK = 0x0180;

// The slots, in the order of the index bytes.
#define TAV_TYPE_SLOTS(X) \
    X(make_new) X(print) X(call) X(unary_op) X(binary_op) X(attr) \
    X(subscr) X(iter) X(buffer) X(protocol) X(parent) X(locals_dict)

struct tav_obj_type_t {
    tav_obj_base_t base;  // always &tav_type_type
    uint16_t flags;
    uint16_t name;  // qstr
#define TAV_TYPE_SLOT_INDEX(s) uint8_t slot_index_##s;
    TAV_TYPE_SLOTS(TAV_TYPE_SLOT_INDEX)
#undef TAV_TYPE_SLOT_INDEX
    // Only the present slots; the slot whose index byte is n lives at slots[n-1].
#ifdef __clang__
    // clang does not initialise a flexible array in C++, so there every record
    // carries room for all slots (as run-time records always do).
    const void *slots[12];
#else
    const void *slots[];
#endif
};
static_assert(offsetof(tav_obj_type_t, slots) == 20, "type-record header is 20 bytes");

// A run-time type record (user classes) always carries every slot.
constexpr size_t TAV_TYPE_NUM_SLOTS = 12;
constexpr size_t TAV_TYPE_FULL_SIZE = offsetof(tav_obj_type_t, slots) + TAV_TYPE_NUM_SLOTS * sizeof(void *);
#ifdef __clang__
static_assert(sizeof(tav_obj_type_t) == TAV_TYPE_FULL_SIZE);
#else
static_assert(sizeof(tav_obj_type_t) == 20, "type-record header is 20 bytes");
#endif

typedef tav_obj_t tav_iter_fun_any_t;
typedef const void *tav_protocol_slot_t;
typedef const void *tav_parent_slot_t;
struct tav_obj_dict_t;

// Typed access to a slot: TAV_TYPE_HAS_SLOT(t, print), TAV_TYPE_GET_SLOT(t, print)(...).
#define tav_type_slot_t_make_new tav_make_new_fun_t
#define tav_type_slot_t_print tav_print_fun_t
#define tav_type_slot_t_call tav_call_fun_t
#define tav_type_slot_t_unary_op tav_unary_op_fun_t
#define tav_type_slot_t_binary_op tav_binary_op_fun_t
#define tav_type_slot_t_attr tav_attr_fun_t
#define tav_type_slot_t_subscr tav_subscr_fun_t
#define tav_type_slot_t_iter const void *
#define tav_type_slot_t_buffer tav_buffer_fun_t
#define tav_type_slot_t_protocol const void *
#define tav_type_slot_t_parent const void *
#define tav_type_slot_t_locals_dict tav_obj_dict_t *

#define TAV_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
#define TAV_TYPE_GET_SLOT(t, f) ((tav_type_slot_t_##f)(t)->slots[(t)->slot_index_##f - 1])
#define TAV_TYPE_GET_SLOT_OR_NULL(t, f) \
    (TAV_TYPE_HAS_SLOT(t, f) ? TAV_TYPE_GET_SLOT(t, f) : (tav_type_slot_t_##f)nullptr)
#define TAV_TYPE_SET_SLOT(t, f, v, n) ((t)->slot_index_##f = (n) + 1, (t)->slots[(n)] = (const void *)(v))

// Defines a constant type record from (slot, value) pairs, listed in the order of
// TAV_TYPE_SLOTS (designated initialisers must follow declaration order):
//   TAV_DEFINE_CONST_OBJ_TYPE(tav_type_bool, TAV_QSTR_bool, TAV_TYPE_FLAG_JSON,
//                             make_new, bool_make_new, print, bool_print);
#define TAV_TYPE_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, \
                        _19, _20, _21, _22, _23, _24, _25, _26, _27, N, ...) N
// Number of (slot, value) pairs in the arguments.
#define TAV_TYPE_NARGS(...) \
    TAV_TYPE_NARGS_(__VA_ARGS__, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1)
#define TAV_TYPE_CAT_(a, b) a##b
#define TAV_TYPE_CAT(a, b) TAV_TYPE_CAT_(a, b)

#define TAV_TYPE_IDX_1(s1, v1) .slot_index_##s1 = 1
#define TAV_TYPE_IDX_2(s1, v1, s2, v2) TAV_TYPE_IDX_1(s1, v1), .slot_index_##s2 = 2
#define TAV_TYPE_IDX_3(s1, v1, s2, v2, s3, v3) TAV_TYPE_IDX_2(s1, v1, s2, v2), .slot_index_##s3 = 3
#define TAV_TYPE_IDX_4(s1, v1, s2, v2, s3, v3, s4, v4) TAV_TYPE_IDX_3(s1, v1, s2, v2, s3, v3), .slot_index_##s4 = 4
#define TAV_TYPE_IDX_5(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5) \
    TAV_TYPE_IDX_4(s1, v1, s2, v2, s3, v3, s4, v4), .slot_index_##s5 = 5
#define TAV_TYPE_IDX_6(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6) \
    TAV_TYPE_IDX_5(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5), .slot_index_##s6 = 6
#define TAV_TYPE_IDX_7(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7) \
    TAV_TYPE_IDX_6(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6), .slot_index_##s7 = 7
#define TAV_TYPE_IDX_8(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8) \
    TAV_TYPE_IDX_7(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7), .slot_index_##s8 = 8
#define TAV_TYPE_IDX_9(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9) \
    TAV_TYPE_IDX_8(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8), .slot_index_##s9 = 9
#define TAV_TYPE_IDX_10(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10) \
    TAV_TYPE_IDX_9(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9), .slot_index_##s10 = 10
#define TAV_TYPE_IDX_11(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10, s11, v11) \
    TAV_TYPE_IDX_10(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10),          \
        .slot_index_##s11 = 11
#define TAV_TYPE_IDX_12(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10, s11, v11, \
                        s12, v12)                                                                                   \
    TAV_TYPE_IDX_11(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10, s11, v11),   \
        .slot_index_##s12 = 12

#define TAV_TYPE_VAL_1(s1, v1) (const void *)(v1)
#define TAV_TYPE_VAL_2(s1, v1, s2, v2) TAV_TYPE_VAL_1(s1, v1), (const void *)(v2)
#define TAV_TYPE_VAL_3(s1, v1, s2, v2, s3, v3) TAV_TYPE_VAL_2(s1, v1, s2, v2), (const void *)(v3)
#define TAV_TYPE_VAL_4(s1, v1, s2, v2, s3, v3, s4, v4) TAV_TYPE_VAL_3(s1, v1, s2, v2, s3, v3), (const void *)(v4)
#define TAV_TYPE_VAL_5(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5) \
    TAV_TYPE_VAL_4(s1, v1, s2, v2, s3, v3, s4, v4), (const void *)(v5)
#define TAV_TYPE_VAL_6(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6) \
    TAV_TYPE_VAL_5(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5), (const void *)(v6)
#define TAV_TYPE_VAL_7(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7) \
    TAV_TYPE_VAL_6(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6), (const void *)(v7)
#define TAV_TYPE_VAL_8(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8) \
    TAV_TYPE_VAL_7(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7), (const void *)(v8)
#define TAV_TYPE_VAL_9(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9) \
    TAV_TYPE_VAL_8(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8), (const void *)(v9)
#define TAV_TYPE_VAL_10(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10) \
    TAV_TYPE_VAL_9(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9), (const void *)(v10)
#define TAV_TYPE_VAL_11(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10, s11, v11) \
    TAV_TYPE_VAL_10(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10),            \
        (const void *)(v11)
#define TAV_TYPE_VAL_12(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10, s11, v11, \
                        s12, v12)                                                                                   \
    TAV_TYPE_VAL_11(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10, s11, v11),   \
        (const void *)(v12)

#define TAV_DEFINE_CONST_OBJ_TYPE(var, type_name, type_flags, ...)                               \
    const tav_obj_type_t var = {                                                                 \
        .base = {&tav_type_type},                                                                \
        .flags = (uint16_t)(type_flags),                                                         \
        .name = (uint16_t)(type_name),                                                           \
        TAV_TYPE_CAT(TAV_TYPE_IDX_, TAV_TYPE_NARGS(__VA_ARGS__))(__VA_ARGS__),                   \
        .slots = {TAV_TYPE_CAT(TAV_TYPE_VAL_, TAV_TYPE_NARGS(__VA_ARGS__))(__VA_ARGS__)},        \
    }

// A constant type record with no slots at all.
#define TAV_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(var, type_name, type_flags) \
    const tav_obj_type_t var = {.base = {&tav_type_type}, .flags = (uint16_t)(type_flags), .name = (uint16_t)(type_name)}

// ---- Built-in types of the core -------------------------------------------

extern const tav_obj_type_t tav_type_type;
extern const tav_obj_type_t tav_type_object;
extern const tav_obj_type_t tav_type_NoneType;
extern const tav_obj_type_t tav_type_bool;
extern const tav_obj_type_t tav_type_int;
extern const tav_obj_type_t tav_type_str;
extern const tav_obj_type_t tav_type_bytes;
extern const tav_obj_type_t tav_type_float;
extern const tav_obj_type_t tav_type_complex;
extern const tav_obj_type_t tav_type_tuple;
extern const tav_obj_type_t tav_type_list;
extern const tav_obj_type_t tav_type_dict;
extern const tav_obj_type_t tav_type_set;
extern const tav_obj_type_t tav_type_frozenset;
extern const tav_obj_type_t tav_type_singleton;
extern const tav_obj_type_t tav_type_polymorph_iter;

// A slice: start, stop and step, each None when absent (defined with the sequence types).
struct tav_obj_slice_t {
    tav_obj_base_t base;
    tav_obj_t start;
    tav_obj_t stop;
    tav_obj_t step;
};
extern const tav_obj_type_t tav_type_slice;
tav_obj_t tav_obj_new_slice(tav_obj_t start, tav_obj_t stop, tav_obj_t step);

// Ellipsis and NotImplemented: {base, 16-bit qstr name}.
struct tav_obj_singleton_t {
    tav_obj_base_t base;
    uint16_t name;
};
extern const tav_obj_singleton_t tav_const_ellipsis_obj;
extern const tav_obj_singleton_t tav_const_notimplemented_obj;
#define tav_const_ellipsis TAV_ROM_PTR(&tav_const_ellipsis_obj)
#define tav_const_notimplemented TAV_ROM_PTR(&tav_const_notimplemented_obj)

// A module: its namespace. Compiled code embeds one in its module context.
struct tav_obj_module_t {
    tav_obj_base_t base;
    tav_obj_dict_t *globals;
};

// ---- Generic operations ---------------------------------------------------

// The type of a word that is not a pointer (small integer, interned string,
// immediate object or float).
const tav_obj_type_t *tav_obj_get_type_of_word(tav_const_obj_t o);
// Pointers, the common case, are decided inline.
inline const tav_obj_type_t *tav_obj_get_type(tav_const_obj_t o) {
    if (tav_obj_is_obj(o)) {
        return ((const tav_obj_base_t *)o)->type;
    }
    return tav_obj_get_type_of_word(o);
}
const char *tav_obj_get_type_str(tav_const_obj_t o);
inline qstr tav_obj_get_type_qstr(tav_const_obj_t o) { return tav_obj_get_type(o)->name; }

inline bool tav_obj_is_type(tav_const_obj_t o, const tav_obj_type_t *t) {
    return tav_obj_is_obj(o) && ((const tav_obj_base_t *)o)->type == t;
}
inline bool tav_obj_is_exact_type(tav_const_obj_t o, const tav_obj_type_t *t) { return tav_obj_get_type(o) == t; }
bool tav_obj_is_str(tav_const_obj_t o);  // interned or heap object of exact type str
inline bool tav_obj_is_bool(tav_const_obj_t o) { return o == tav_const_false || o == tav_const_true; }

bool tav_obj_is_true(tav_obj_t o);
bool tav_obj_is_callable(tav_obj_t o);
tav_obj_t tav_obj_equal_not_equal(tav_binary_op_t op, tav_obj_t o1, tav_obj_t o2);
bool tav_obj_equal(tav_obj_t o1, tav_obj_t o2);
tav_obj_t tav_obj_id(tav_obj_t o);
tav_obj_t tav_obj_hash(tav_obj_t o);  // the HASH operator: a small integer
tav_obj_t tav_obj_len_maybe(tav_obj_t o);
tav_obj_t tav_obj_len(tav_obj_t o);
tav_obj_t tav_obj_subscr(tav_obj_t o, tav_obj_t index, tav_obj_t value);
size_t tav_get_index(const tav_obj_type_t *type, size_t len, tav_obj_t index, bool is_slice);

bool tav_obj_get_int_maybe(tav_const_obj_t o, tav_int_t *value);
tav_int_t tav_obj_get_int(tav_const_obj_t o);
tav_int_t tav_obj_get_int_truncated(tav_const_obj_t o);
bool tav_obj_get_float_maybe(tav_obj_t o, tav_float_t *value);
tav_float_t tav_obj_get_float(tav_obj_t o);
bool tav_obj_get_complex_maybe(tav_obj_t o, tav_float_t *real, tav_float_t *imag);
void tav_obj_get_complex(tav_obj_t o, tav_float_t *real, tav_float_t *imag);
void tav_obj_get_array(tav_obj_t o, size_t *len, tav_obj_t **items);
void tav_obj_get_array_fixed_n(tav_obj_t o, size_t n, tav_obj_t **items);
bool tav_get_buffer(tav_obj_t o, tav_buffer_info_t *info, tav_uint_t flags);
inline void tav_get_buffer_raise(tav_obj_t o, tav_buffer_info_t *info, tav_uint_t flags) {
    tav_get_buffer(o, info, flags | TAV_BUFFER_RAISE);
}
const void *tav_proto_get(uint16_t name, tav_const_obj_t o);
const void *tav_proto_get_or_throw(uint16_t name, tav_const_obj_t o);

void tav_obj_print_helper(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind);
void tav_obj_print(tav_obj_t o, tav_print_kind_t kind);

tav_obj_t tav_obj_generic_subscript_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf);
tav_obj_t tav_identity(tav_obj_t o);

// Object allocation: zero-filled, scanned, raising MemoryError when out of memory.
void *tav_obj_malloc_helper(size_t num_bytes, const tav_obj_type_t *type);
void *tav_obj_malloc_with_finaliser_helper(size_t num_bytes, const tav_obj_type_t *type);
#define tav_obj_malloc(struct_type, obj_type) ((struct_type *)tav_obj_malloc_helper(sizeof(struct_type), obj_type))
#define tav_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type)                            \
    ((struct_type *)tav_obj_malloc_helper(offsetof(struct_type, var_field) + sizeof(var_type) * (var_num), \
                                          obj_type))
#define tav_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)tav_obj_malloc_with_finaliser_helper(sizeof(struct_type), obj_type))

// Integers: a small integer when it fits, a large integer object otherwise.
tav_obj_t tav_obj_new_int(tav_int_t value);
tav_obj_t tav_obj_new_int_from_uint(tav_uint_t value);
tav_obj_t tav_obj_new_int_from_ll(long long value);
tav_obj_t tav_obj_new_int_from_ull(unsigned long long value);
