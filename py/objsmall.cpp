// The small constant types: NoneType, bool and the singletons Ellipsis and NotImplemented.
#include "py/runtime.h"
#include "py/tavprint.h"

// Only the JSON form differs: it is null, while all other print kinds give None.
static void none_print(const tav_print_t *print, tav_obj_t, tav_print_kind_t kind) {
    tav_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_NoneType, TAV_QSTR_NoneType, TAV_TYPE_FLAG_JSON, print, none_print);

// ---- bool -------------------------------------------------------------------------

static tav_obj_t bool_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num(n_args, n_kw, 0, 1, false);
    // Calling with no argument gives False. Otherwise the argument's truth value picks one of the
    // two bool constants, so no new object is built here.
    return n_args == 0 ? tav_const_false : tav_obj_new_bool(tav_obj_is_true(args[0]));
}

static void bool_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    // Bools are told apart by identity with tav_const_true, and anything else reaching this slot
    // prints as false.
    bool v = o == tav_const_true;
    tav_print_str(print, kind == PRINT_JSON ? (v ? "true" : "false") : (v ? "True" : "False"));
}

static tav_obj_t bool_as_int(tav_obj_t o) { return TAV_OBJ_NEW_SMALL_INT(o == tav_const_true ? 1 : 0); }

// Operators work on the integer 0 or 1, except that a bool has no length.
static tav_obj_t bool_unary_op(tav_unary_op_t op, tav_obj_t o) {
    // Converting first would pass the length request to the integer, so it is turned down here
    // with TAV_OBJ_NULL, the answer for an unsupported operator.
    if (op == TAV_UNARY_OP_LEN) {
        return TAV_OBJ_NULL;
    }
    return tav_unary_op(op, bool_as_int(o));
}

static tav_obj_t bool_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    // Only lhs is converted and rhs passes through as given, so True + 2 is evaluated as 1 + 2.
    return tav_binary_op(op, bool_as_int(lhs), rhs);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_bool, TAV_QSTR_bool, TAV_TYPE_FLAG_EQ_ANY_TYPE | TAV_TYPE_FLAG_JSON, make_new,
                          bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op);

// ---- Ellipsis and NotImplemented --------------------------------------------------

static void singleton_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    // The text comes from the object's own name field, which lets both constants below share one
    // type and one print function. The print kind makes no difference.
    tav_print_str(print, qstr_str(((const tav_obj_singleton_t *)o)->name));
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_singleton, TAV_QSTR_, TAV_TYPE_FLAG_NONE, print, singleton_print);

const tav_obj_singleton_t tav_const_ellipsis_obj = {{&tav_type_singleton}, TAV_QSTR_Ellipsis};
const tav_obj_singleton_t tav_const_notimplemented_obj = {{&tav_type_singleton}, TAV_QSTR_NotImplemented};
