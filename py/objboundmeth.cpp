// Bound methods: a function paired with the self it is called with.
#include <cstring>

#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavprint.h"

// Turns a call on a method into a plain function call by building an argument array with self in
// front. A bound method stores just the pair meth and self, and calling one unpacks the pair into
// tav_call_method_self_n_kw, which needs no bound method object itself. Attribute reads go to the
// function. Hash and equality both use the identity of the two words, so bound methods made
// separately from the same pair are equal and hash alike.
tav_obj_t tav_call_method_self_n_kw(tav_obj_t meth, tav_obj_t self, size_t n_args, size_t n_kw,
                                    const tav_obj_t *args) {
    // A keyword argument takes two words, its name and its value: 2 positional and 1 keyword
    // argument give 4 words, 5 with self.
    size_t n_given = n_args + 2 * n_kw;
    tav_obj_t *combined = (tav_obj_t *)tav_pystack_alloc((1 + n_given) * sizeof(tav_obj_t));
    combined[0] = self;
    // args may be absent in an empty call, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (n_given > 0) {
        memcpy(combined + 1, args, n_given * sizeof(tav_obj_t));
    }
    // Self counts as one more positional argument; the keyword pairs still follow the positional
    // ones, so n_kw is unchanged.
    tav_obj_t result = tav_call_function_n_kw(meth, n_args + 1, n_kw, combined);
    tav_pystack_free(combined);
    return result;
}

static const tav_obj_bound_meth_t *as_bound(tav_obj_t o) { return (const tav_obj_bound_meth_t *)TAV_OBJ_TO_PTR(o); }

static tav_obj_t bound_meth_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    const tav_obj_bound_meth_t *self = as_bound(self_in);
    return tav_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static void bound_meth_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    const tav_obj_bound_meth_t *self = as_bound(o);
    tav_printf(print, "<bound_method %p ", TAV_OBJ_TO_PTR(o));
    tav_obj_print_helper(print, self->self, PRINT_REPR);
    tav_print_str(print, ".");
    tav_obj_print_helper(print, self->meth, PRINT_REPR);
    tav_print_str(print, ">");
}

// Attributes are those of the function.
static void bound_meth_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    // Not a load: dest stays as it came, so the request is left unhandled and the function's
    // attributes are not changed through the bound method.
    if (dest[0] != TAV_OBJ_NULL) {
        return;
    }
    tav_load_method_maybe(as_bound(self_in)->meth, attr, dest);
}

static tav_obj_t bound_meth_unary_op(tav_unary_op_t op, tav_obj_t o) {
    if (op != TAV_UNARY_OP_HASH) {
        return TAV_OBJ_NULL;
    }
    const tav_obj_bound_meth_t *self = as_bound(o);
    // Mixes exactly the two words that equality compares; hashing anything else, such as the
    // address of this record, would give equal bound methods different hashes.
    return TAV_OBJ_NEW_SMALL_INT((tav_int_t)(tav_obj_word(self->meth) ^ tav_obj_word(self->self)));
}

// Equal when both the function and self are the same objects.
static tav_obj_t bound_meth_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    if (op != TAV_BINARY_OP_EQUAL) {
        return TAV_OBJ_NULL;
    }
    // Another type is a definite False, not an unsupported operation.
    if (!tav_obj_is_type(rhs, &tav_type_bound_meth)) {
        return tav_const_false;
    }
    const tav_obj_bound_meth_t *a = as_bound(lhs);
    const tav_obj_bound_meth_t *b = as_bound(rhs);
    return tav_obj_new_bool(a->meth == b->meth && a->self == b->self);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_bound_meth, TAV_QSTR_bound_method, TAV_TYPE_FLAG_NONE, print, bound_meth_print,
                          call, bound_meth_call, unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op,
                          attr, bound_meth_attr);

tav_obj_t tav_obj_new_bound_meth(tav_obj_t meth, tav_obj_t self) {
    tav_obj_bound_meth_t *o = tav_obj_malloc(tav_obj_bound_meth_t, &tav_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return TAV_OBJ_FROM_PTR(o);
}
