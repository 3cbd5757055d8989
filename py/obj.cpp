// Generic operations on any value word: type lookup, truth, equality, hashing,
// length, subscripts, conversions, buffers, protocols and printing dispatch.
#include "py/obj.h"

#include "py/map.h"
#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// Indexed by operator number: both the operators and this table come from the TAV_UNARY_OPS list,
// so its order alone keeps each name beside its operator. Entries are single bytes, so a method
// name whose qstr number is above 255 does not fit and is rejected as a narrowing conversion.
const uint8_t tav_unary_op_method_name[TAV_UNARY_OP_NUM_RUNTIME] = {
#define TAV_UNARY_OP_NAME(name, method) TAV_QSTR_##method,
    TAV_UNARY_OPS(TAV_UNARY_OP_NAME)
#undef TAV_UNARY_OP_NAME
};

const uint8_t tav_binary_op_method_name[TAV_BINARY_OP_NUM_RUNTIME] = {
#define TAV_BINARY_OP_NAME(name, method) TAV_QSTR_##method,
    TAV_BINARY_OPS(TAV_BINARY_OP_NAME)
#undef TAV_BINARY_OP_NAME
};

// Types of the words that are not pointers, indexed by bits 3-4 (see obj.h).
static const tav_obj_type_t *const immediate_types[4] = {&tav_type_str, &tav_type_NoneType, &tav_type_str,
                                                         &tav_type_bool};

// Decodes the tag bits in order: bit 0 set is a small integer, both low bits clear is a pointer
// whose record starts with its type, and what remains is an immediate or a float. A word with
// clear low bits is dereferenced at once, so it must be a real object.
const tav_obj_type_t *tav_obj_get_type_of_word(tav_const_obj_t o) {
    tav_uint_t w = tav_obj_word(o);
    if (w & 1) {
        return &tav_type_int;
    }
    if ((w & 3) == 0) {
        return ((const tav_obj_base_t *)o)->type;
    }
    // An immediate has low bits 110 and its top nine bits clear; other words ending in 10 are
    // floats. For example 0x0e gives 6 under the mask, and bits 3-4 hold 1, which selects
    // NoneType.
    if ((w & 0xff800007) == 6) {
        return immediate_types[(w >> 3) & 3];
    }
    return &tav_type_float;
}

const char *tav_obj_get_type_str(tav_const_obj_t o) { return qstr_str(tav_obj_get_type_qstr(o)); }

// A string is either a qstr held in the word itself or a string object, so both forms have to be
// tested.
bool tav_obj_is_str(tav_const_obj_t o) { return tav_obj_is_qstr(o) || tav_obj_is_type(o, &tav_type_str); }

// ---- Truth and callability ----------------------------------------------------

bool tav_obj_is_true(tav_obj_t o) {
    // Constants and small integers are settled from the word alone, without a type lookup. Other
    // values are asked for their truth first, then for their length.
    if (o == tav_const_false || o == tav_const_none) {
        return false;
    }
    if (o == tav_const_true) {
        return true;
    }
    if (tav_obj_is_small_int(o)) {
        return TAV_OBJ_SMALL_INT_VALUE(o) != 0;
    }
    const tav_obj_type_t *t = tav_obj_get_type(o);
    if (TAV_TYPE_HAS_SLOT(t, unary_op)) {
        // A null result means the type has no answer to the truth question, and the length is
        // tried next.
        tav_obj_t r = TAV_TYPE_GET_SLOT(t, unary_op)(TAV_UNARY_OP_BOOL, o);
        if (r != TAV_OBJ_NULL) {
            // A __bool__ that returns something other than a bool is taken by its truth.
            return r == tav_const_true || (r != tav_const_false && tav_obj_is_true(r));
        }
    }
    tav_obj_t len = tav_obj_len_maybe(o);
    if (len != TAV_OBJ_NULL) {
        // The length is compared as a word, so only the small integer 0 makes the object false.
        return len != TAV_OBJ_NEW_SMALL_INT(0);
    }
    // With neither a truth nor a length of its own, an object counts as true.
    return true;
}

bool tav_obj_is_callable(tav_obj_t o) {
    const tav_obj_type_t *t = tav_obj_get_type(o);
    if (!TAV_TYPE_HAS_SLOT(t, call)) {
        return false;
    }
    if (t->flags & TAV_TYPE_FLAG_USER_CLASS) {
        // An instance of a user class is callable only if its class defines __call__.
        tav_obj_t dest[2] = {TAV_OBJ_NULL, TAV_OBJ_NULL};
        tav_load_method_maybe(o, TAV_QSTR___call__, dest);
        return dest[0] != TAV_OBJ_NULL;
    }
    return true;
}

// ---- Equality --------------------------------------------------------------------

tav_obj_t tav_obj_equal_not_equal(tav_binary_op_t op, tav_obj_t o1, tav_obj_t o2) {
    // The two answers are chosen once, so that the code below can speak of equal and unequal while
    // serving both == and !=.
    tav_obj_t equal_result = op == TAV_BINARY_OP_EQUAL ? tav_const_true : tav_const_false;
    tav_obj_t unequal_result = op == TAV_BINARY_OP_EQUAL ? tav_const_false : tav_const_true;

    // Identical words are equal without asking the type, unless its flag says that a value may
    // differ from itself. Small integers are tested first to spare them the type lookup.
    if (o1 == o2 && (tav_obj_is_small_int(o1) || !(tav_obj_get_type(o1)->flags & TAV_TYPE_FLAG_EQ_IRREFLEXIVE))) {
        return equal_result;
    }
    int first_pass = 0;
    if (tav_obj_is_str(o1)) {
        if (tav_obj_is_str(o2)) {
            return tav_obj_str_equal(o1, o2) ? equal_result : unequal_result;
        }
        // The string side has nothing to say about a non-string, so pass 0 is skipped and only the
        // type of o2 is asked.
        first_pass = 1;
    } else if (tav_obj_is_small_int(o1)) {
        if (tav_obj_is_small_int(o2)) {
            // Equal small integers have equal words and have already returned above, so two that
            // reach this point must differ.
            return unequal_result;
        }
        // With 5 == 5.0, for instance, the loop starts at pass 1, where a is the float and b the
        // small integer.
        first_pass = 1;
    }
    // Nested containers compare recursively through their binary ops.
    tav_cstack_check();
    // Pass 0 asks the type of o1, pass 1 the type of o2 with the operands swapped. The first
    // result that is not null wins.
    for (int pass = first_pass; pass < 2; pass++) {
        tav_obj_t a = pass == 0 ? o1 : o2;
        tav_obj_t b = pass == 0 ? o2 : o1;
        const tav_obj_type_t *t = tav_obj_get_type(a);
        if (!TAV_TYPE_HAS_SLOT(t, binary_op)) {
            continue;
        }
        // Without the any-type flag, a type is asked only about operands of exactly its own type,
        // so its binary op need not expect others.
        if (!(t->flags & TAV_TYPE_FLAG_EQ_ANY_TYPE) && tav_obj_get_type(b) != t) {
            continue;
        }
        tav_binary_op_fun_t binop = TAV_TYPE_GET_SLOT(t, binary_op);
        // A type with its own != is asked that first. If it declines with null, its == is tried
        // and the answer inverted below.
        if (op == TAV_BINARY_OP_NOT_EQUAL && (t->flags & TAV_TYPE_FLAG_EQ_NE_SLOT)) {
            tav_obj_t r = binop(TAV_BINARY_OP_NOT_EQUAL, a, b);
            if (r != TAV_OBJ_NULL) {
                return r;
            }
        }
        tav_obj_t r = binop(TAV_BINARY_OP_EQUAL, a, b);
        if (r != TAV_OBJ_NULL) {
            // For == the result is handed on as it is and need not be a bool. For != it has to be
            // reduced to its truth before it can be inverted.
            if (op == TAV_BINARY_OP_EQUAL) {
                return r;
            }
            return tav_obj_is_true(r) ? equal_result : unequal_result;
        }
    }
    // Neither type answered, so identity decides. This also covers an object that skipped the
    // shortcut at the top because of its flag.
    return o1 == o2 ? equal_result : unequal_result;
}

bool tav_obj_equal(tav_obj_t o1, tav_obj_t o2) {
    // The comparison may yield an arbitrary object, so its truth is taken instead of comparing it
    // with True.
    return tav_obj_is_true(tav_obj_equal_not_equal(TAV_BINARY_OP_EQUAL, o1, o2));
}

// ---- Identity and hashing ----------------------------------------------------------

tav_obj_t tav_obj_id(tav_obj_t o) {
    if (tav_obj_is_obj(o)) {
        // Addresses are unsigned; most of them do not fit a small integer.
        return tav_obj_new_int_from_uint((tav_uint_t)(uintptr_t)o);
    }
    // An immediate has no address; its tagged word, read as a signed number, serves as the id.
    return tav_obj_new_int((tav_int_t)tav_obj_word(o));
}

tav_obj_t tav_obj_hash(tav_obj_t o) { return tav_unary_op(TAV_UNARY_OP_HASH, o); }

// ---- Length and subscripts ---------------------------------------------------------

tav_obj_t tav_obj_len_maybe(tav_obj_t o) {
    // Bytes objects keep their length in the record, so it is read directly instead of through the
    // unary op.
    if (tav_obj_is_type(o, &tav_type_bytes)) {
        return TAV_OBJ_NEW_SMALL_INT(((tav_obj_str_t *)o)->len);
    }
    const tav_obj_type_t *t = tav_obj_get_type(o);
    // Null means "no length" and is not an error here: tav_obj_len turns it into a TypeError,
    // while tav_obj_is_true treats the object as true.
    if (!TAV_TYPE_HAS_SLOT(t, unary_op)) {
        return TAV_OBJ_NULL;
    }
    tav_obj_t len = TAV_TYPE_GET_SLOT(t, unary_op)(TAV_UNARY_OP_LEN, o);
    if (len != TAV_OBJ_NULL && !tav_obj_is_small_int(len) && !tav_obj_is_type(len, &tav_type_int)) {
        // A user __len__ must answer an integer.
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
                                 tav_obj_get_type_str(len));
    }
    return len;
}

tav_obj_t tav_obj_len(tav_obj_t o) {
    tav_obj_t len = tav_obj_len_maybe(o);
    if (len == TAV_OBJ_NULL) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("object of type '%s' has no len()"), tav_obj_get_type_str(o));
    }
    return len;
}

// One entry point for three operations, told apart by value: TAV_OBJ_SENTINEL loads the item,
// TAV_OBJ_NULL deletes it, and anything else is stored.
tav_obj_t tav_obj_subscr(tav_obj_t o, tav_obj_t index, tav_obj_t value) {
    const tav_obj_type_t *t = tav_obj_get_type(o);
    if (TAV_TYPE_HAS_SLOT(t, subscr)) {
        tav_obj_t r = TAV_TYPE_GET_SLOT(t, subscr)(o, index, value);
        // A slot that returns null declines the operation, which then ends in the same errors as a
        // type with no subscr slot.
        if (r != TAV_OBJ_NULL) {
            return r;
        }
    }
    if (value == TAV_OBJ_SENTINEL) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%s' object isn't subscriptable"), tav_obj_get_type_str(o));
    } else if (value == TAV_OBJ_NULL) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%s' object doesn't support item deletion"), tav_obj_get_type_str(o));
    }
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%s' object doesn't support item assignment"), tav_obj_get_type_str(o));
}

// Turns a Python index into an offset from the start. With len 5, index -2 becomes 3; index -7
// becomes -2, which a slice clamps to 0 and a plain index rejects with IndexError.
size_t tav_get_index(const tav_obj_type_t *type, size_t len, tav_obj_t index, bool is_slice) {
    tav_int_t i;
    if (tav_obj_is_small_int(index)) {
        i = TAV_OBJ_SMALL_INT_VALUE(index);
    } else if (!tav_obj_get_int_maybe(index, &i)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)type->name,
                                 tav_obj_get_type_str(index));
    }
    // The sum is formed in 64 bits so that adding a 32-bit len to a negative index, or comparing
    // with it, cannot wrap.
    int64_t pos = i;
    if (pos < 0) {
        pos += len;
    }
    if (is_slice) {
        if (pos < 0) {
            pos = 0;
        } else if (pos > (int64_t)len) {
            // A slice bound may equal len, one past the last item, whereas a plain index must stay
            // below it.
            pos = len;
        }
    } else if (pos < 0 || pos >= (int64_t)len) {
        tav_raise_IndexError_varg(TAV_ERROR_TEXT("%q out of range"), (qstr)TAV_QSTR_index);
    }
    return (size_t)pos;
}

// ---- Conversions --------------------------------------------------------------------

bool tav_obj_get_int_maybe(tav_const_obj_t arg, tav_int_t *value) {
    // On a false return *value has not been written, so callers must not read it then.
    tav_obj_t o = (tav_obj_t)arg;
    if (o == tav_const_false) {
        *value = 0;
    } else if (o == tav_const_true) {
        *value = 1;
    } else if (tav_obj_is_small_int(o)) {
        *value = TAV_OBJ_SMALL_INT_VALUE(o);
    } else if (tav_obj_is_type(o, &tav_type_int)) {
        *value = tav_obj_int_get_checked(o);
    } else {
        // Other types are asked to convert themselves. An answer that is not an integer is treated
        // like no answer, leaving the caller to choose the error.
        tav_obj_t r = tav_unary_op(TAV_UNARY_OP_INT_MAYBE, o);
        if (r == TAV_OBJ_NULL || !(tav_obj_is_small_int(r) || tav_obj_is_type(r, &tav_type_int))) {
            return false;
        }
        *value = tav_obj_is_small_int(r) ? TAV_OBJ_SMALL_INT_VALUE(r) : tav_obj_int_get_checked(r);
    }
    return true;
}

tav_int_t tav_obj_get_int(tav_const_obj_t o) {
    tav_int_t v;
    if (!tav_obj_get_int_maybe(o, &v)) {
        tav_raise_TypeError_int_conversion(o);
    }
    return v;
}

tav_int_t tav_obj_get_int_truncated(tav_const_obj_t o) {
    // Only integer objects are cut down to a machine word; the rest take the ordinary conversion
    // and its TypeError.
    if (tav_obj_is_type(o, &tav_type_int)) {
        return tav_obj_int_get_truncated((tav_obj_t)o);
    }
    return tav_obj_get_int(o);
}

bool tav_obj_get_float_maybe(tav_obj_t o, tav_float_t *value) {
    if (o == tav_const_false) {
        *value = 0.0f;
    } else if (o == tav_const_true) {
        *value = 1.0f;
    } else if (tav_obj_is_small_int(o)) {
        *value = (tav_float_t)TAV_OBJ_SMALL_INT_VALUE(o);
    } else if (tav_obj_is_float(o)) {
        *value = tav_obj_float_get(o);
    } else if (tav_obj_is_type(o, &tav_type_int)) {
        *value = tav_obj_int_as_float_impl(o);
    } else {
        // As for integers, the type may offer a conversion, but only an actual float is accepted
        // from it.
        tav_obj_t r = tav_unary_op(TAV_UNARY_OP_FLOAT_MAYBE, o);
        if (r == TAV_OBJ_NULL || !tav_obj_is_float(r)) {
            return false;
        }
        *value = tav_obj_float_get(r);
    }
    return true;
}

tav_float_t tav_obj_get_float(tav_obj_t o) {
    tav_float_t v;
    if (!tav_obj_get_float_maybe(o, &v)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert %s to float"), tav_obj_get_type_str(o));
    }
    return v;
}

bool tav_obj_get_complex_maybe(tav_obj_t o, tav_float_t *real, tav_float_t *imag) {
    // Whatever converts to a float is a complex number with imaginary part 0, so the complex types
    // are looked at only after that fails.
    if (tav_obj_get_float_maybe(o, real)) {
        *imag = 0.0f;
        return true;
    }
    if (!tav_obj_is_type(o, &tav_type_complex)) {
        // The converted object replaces o, so that the parts are read from it below and not from
        // the original argument.
        o = tav_unary_op(TAV_UNARY_OP_COMPLEX_MAYBE, o);
        if (o == TAV_OBJ_NULL || !tav_obj_is_type(o, &tav_type_complex)) {
            return false;
        }
    }
    tav_obj_complex_get(o, real, imag);
    return true;
}

void tav_obj_get_complex(tav_obj_t o, tav_float_t *real, tav_float_t *imag) {
    if (!tav_obj_get_complex_maybe(o, real, imag)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert %s to complex"), tav_obj_get_type_str(o));
    }
}

void tav_obj_get_array(tav_obj_t o, size_t *len, tav_obj_t **items) {
    const tav_obj_type_t *t = tav_obj_get_type(o);
    // Tuples are recognised by their iterator function instead of their type, so other types that
    // use the same iterator are accepted as well. Lists must be of exactly the list type.
    if (TAV_TYPE_HAS_SLOT(t, iter) && TAV_TYPE_GET_SLOT(t, iter) == (const void *)tav_obj_tuple_getiter) {
        tav_obj_tuple_get(o, len, items);
    } else if (t == &tav_type_list) {
        tav_obj_list_get(o, len, items);
    } else {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("object '%s' isn't a tuple or list"), tav_obj_get_type_str(o));
    }
}

void tav_obj_get_array_fixed_n(tav_obj_t o, size_t n, tav_obj_t **items) {
    size_t len;
    tav_obj_get_array(o, &len, items);
    if (len != n) {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("requested length %d but object has length %d"), (int)n, (int)len);
    }
}

// ---- Buffers and protocols --------------------------------------------------------

bool tav_get_buffer(tav_obj_t o, tav_buffer_info_t *info, tav_uint_t flags) {
    const tav_obj_type_t *t = tav_obj_get_type(o);
    // The slot reports success with 0. It is passed only the read and write bits; TAV_BUFFER_RAISE
    // is acted on here, so with that flag set the function never returns false.
    if (TAV_TYPE_HAS_SLOT(t, buffer) && TAV_TYPE_GET_SLOT(t, buffer)(o, info, flags & TAV_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & TAV_BUFFER_RAISE) {
        tav_raise_TypeError(TAV_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

const void *tav_proto_get(uint16_t name, tav_const_obj_t o) {
    const tav_obj_type_t *t = tav_obj_get_type(o);
    if (!TAV_TYPE_HAS_SLOT(t, protocol)) {
        return nullptr;
    }
    const void *proto = TAV_TYPE_GET_SLOT(t, protocol);
    // A protocol record must begin with its 16-bit name, which is read here before the rest of the
    // layout is known. A mismatch means the type implements some other protocol.
    if (proto == nullptr || *(const uint16_t *)proto != name) {
        return nullptr;
    }
    return proto;
}

const void *tav_proto_get_or_throw(uint16_t name, tav_const_obj_t o) {
    const void *proto = tav_proto_get(name, o);
    if (proto == nullptr) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' object does not support '%q'"), tav_obj_get_type_qstr(o),
                                 (qstr)name);
    }
    return proto;
}

// ---- Printing dispatch -----------------------------------------------------------------

void tav_obj_print_helper(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    // Printing a container can come back here for its items, so deep nesting is caught before the
    // native stack runs out.
    tav_cstack_check();
    // Output stops early once the console has seen the interrupt character.
    if (tav_hal_is_interrupted()) {
        return;
    }
    if (o == TAV_OBJ_NULL) {
        tav_print_str(print, "(nil)");
        return;
    }
    const tav_obj_type_t *t = tav_obj_get_type(o);
    // The subclass bit is masked off because it may be combined with the kind; PRINT_JSON with
    // that bit set must still be refused for types without a JSON form.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON && !(t->flags & TAV_TYPE_FLAG_JSON)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert %q to %q"), (qstr)t->name, (qstr)TAV_QSTR_json);
    }
    if (TAV_TYPE_HAS_SLOT(t, print)) {
        TAV_TYPE_GET_SLOT(t, print)(print, o, kind);
    } else {
        tav_printf(print, "<%q>", (qstr)t->name);
    }
}

void tav_obj_print(tav_obj_t o, tav_print_kind_t kind) { tav_obj_print_helper(&tav_plat_print, o, kind); }

// ---- Generic subscript iteration --------------------------------------------------------

namespace {
// Yields o[0], o[1], ... while the index is below the current length.
struct subscript_iter_t {
    // Must stay first: the record is passed around as an object, and its type is read from the
    // start.
    tav_obj_base_t base;
    tav_obj_t obj;
    size_t index;
};
// The iterator is built inside a caller's tav_obj_iter_buf_t when one is given, so it must not
// outgrow that buffer.
static_assert(sizeof(subscript_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t subscript_iternext(tav_obj_t self_in) {
    subscript_iter_t *it = (subscript_iter_t *)TAV_OBJ_TO_PTR(self_in);
    const tav_obj_type_t *t = tav_obj_get_type(it->obj);
    // An unsuitable object is reported on the first step and not when the iterator is made, since
    // the getiter does no checks.
    if (!TAV_TYPE_HAS_SLOT(t, unary_op) || !TAV_TYPE_HAS_SLOT(t, subscr)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%s' object isn't iterable"), tav_obj_get_type_str(it->obj));
    }
    // The length is asked for again on each step, so changes during iteration count: if the object
    // shrinks to 2 items while index is 3, iteration ends.
    tav_obj_t len = TAV_TYPE_GET_SLOT(t, unary_op)(TAV_UNARY_OP_LEN, it->obj);
    // A missing length, or one that is not a small integer, ends the iteration quietly instead of
    // raising.
    if (len == TAV_OBJ_NULL || !tav_obj_is_small_int(len) || (tav_int_t)it->index >= TAV_OBJ_SMALL_INT_VALUE(len)) {
        return TAV_OBJ_STOP_ITERATION;
    }
    tav_obj_t item = TAV_TYPE_GET_SLOT(t, subscr)(it->obj, TAV_OBJ_NEW_SMALL_INT(it->index), TAV_OBJ_SENTINEL);
    // Advanced only after the item was fetched: if the subscript raises, the index still points at
    // the same item.
    it->index++;
    return item;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_polymorph_iter, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter,
                          subscript_iternext);

// Given a buffer, the iterator lives in it without allocating and is valid only as long as that
// buffer. A null iter_buf puts it on the heap instead.
tav_obj_t tav_obj_generic_subscript_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    subscript_iter_t *it = iter_buf != nullptr ? (subscript_iter_t *)iter_buf
                                               : (subscript_iter_t *)m_malloc(sizeof(tav_obj_iter_buf_t));
    it->base.type = &tav_type_polymorph_iter;
    it->obj = o;
    it->index = 0;
    return TAV_OBJ_FROM_PTR(it);
}

tav_obj_t tav_identity(tav_obj_t o) { return o; }
