// Raise helpers: build an exception object and jump to the innermost handler.
#include "py/runtime.h"

// The raise helpers below end here, directly or through one another, so code after a call to one
// of them does not run. tav_make_raise_obj is the exception: it returns its object.
void nlr_raise(tav_obj_t exc) { nlr_jump(TAV_OBJ_TO_PTR(exc)); }

void tav_raise_type(const tav_obj_type_t *exc_type) { nlr_raise(tav_obj_new_exception(exc_type)); }

void tav_raise_msg(const tav_obj_type_t *exc_type, tav_rom_error_text_t msg) {
    nlr_raise(tav_obj_new_exception_msg(exc_type, msg));
}

// The message is formatted into the exception first, and va_end comes before the raise because the
// jump leaves this frame without returning to it.
void tav_raise_msg_varg(const tav_obj_type_t *exc_type, tav_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tav_obj_t exc = tav_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    nlr_raise(exc);
}

// msg is passed as an argument of "%s" and not as the format, so a text such as "50%d" comes out
// unchanged instead of consuming arguments that were not given.
void tav_raise_msg_str(const tav_obj_type_t *exc_type, const char *msg) {
    tav_raise_msg_varg(exc_type, TAV_ERROR_TEXT("%s"), msg);
}

void tav_raise_ValueError(tav_rom_error_text_t msg) { tav_raise_msg(&tav_type_ValueError, msg); }

void tav_raise_TypeError(tav_rom_error_text_t msg) { tav_raise_msg(&tav_type_TypeError, msg); }

void tav_raise_AttributeError(tav_rom_error_text_t msg) { tav_raise_msg(&tav_type_AttributeError, msg); }

void tav_raise_IndexError(tav_rom_error_text_t msg) { tav_raise_msg(&tav_type_IndexError, msg); }

void tav_raise_OSError_msg(tav_rom_error_text_t msg) { tav_raise_msg(&tav_type_OSError, msg); }

void tav_raise_RuntimeError(tav_rom_error_text_t msg) { tav_raise_msg(&tav_type_RuntimeError, msg); }

void tav_raise_NotImplementedError(tav_rom_error_text_t msg) { tav_raise_msg(&tav_type_NotImplementedError, msg); }

// The body repeats tav_raise_msg_varg because C++ cannot forward a "..." list to another variadic
// function. The name is pasted in, so TypeError defines tav_raise_TypeError_varg, which
// tav_raise_TypeError_int_conversion uses.
#define TAV_DEFINE_RAISE_VARG(name, type)                                   \
    void tav_raise_##name##_varg(tav_rom_error_text_t fmt, ...) {           \
        va_list ap;                                                         \
        va_start(ap, fmt);                                                  \
        tav_obj_t exc = tav_obj_new_exception_msg_vlist(&type, fmt, ap);    \
        va_end(ap);                                                         \
        nlr_raise(exc);                                                     \
    }
TAV_DEFINE_RAISE_VARG(TypeError, tav_type_TypeError)
TAV_DEFINE_RAISE_VARG(ValueError, tav_type_ValueError)
TAV_DEFINE_RAISE_VARG(IndexError, tav_type_IndexError)
TAV_DEFINE_RAISE_VARG(OverflowError, tav_type_OverflowError)
TAV_DEFINE_RAISE_VARG(RuntimeError, tav_type_RuntimeError)
TAV_DEFINE_RAISE_VARG(NotImplementedError, tav_type_NotImplementedError)
#undef TAV_DEFINE_RAISE_VARG

void tav_raise_OSError(int errno_) {
    nlr_raise(tav_obj_new_exception_arg1(&tav_type_OSError, TAV_OBJ_NEW_SMALL_INT(errno_)));
}

void tav_raise_StopIteration(tav_obj_t arg) {
    // TAV_OBJ_NULL means no value and gives an exception without arguments. tav_raise_type does
    // not return, so the raise below runs only with a real arg.
    if (arg == TAV_OBJ_NULL) {
        tav_raise_type(&tav_type_StopIteration);
    }
    nlr_raise(tav_obj_new_exception_arg1(&tav_type_StopIteration, arg));
}

void tav_raise_OSError_errno_str(int errno_, tav_obj_t text) {
    // The number stays the first argument, as in tav_raise_OSError, so a handler finds it in the
    // same place with or without a text.
    tav_obj_t args[2] = {TAV_OBJ_NEW_SMALL_INT(errno_), text};
    nlr_raise(tav_obj_new_exception_args(&tav_type_OSError, 2, args));
}

void tav_raise_type_arg(const tav_obj_type_t *exc_type, tav_obj_t arg) {
    nlr_raise(tav_obj_new_exception_arg1(exc_type, arg));
}

void tav_raise_ZeroDivisionError() { tav_raise_msg(&tav_type_ZeroDivisionError, TAV_ERROR_TEXT("division by zero")); }

void tav_raise_TypeError_int_conversion(tav_const_obj_t o) {
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert %s to int"), tav_obj_get_type_str(o));
}

// Returns the exception for the caller to raise. A class is instantiated without arguments, an
// instance is passed through as it is, and anything else, such as the integer 5, is replaced by a
// TypeError instance.
tav_obj_t tav_make_raise_obj(tav_obj_t o) {
    if (tav_obj_is_exception_type(o)) {
        return tav_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (tav_obj_is_exception_instance(o)) {
        return o;
    }
    return tav_obj_new_exception_msg(&tav_type_TypeError, TAV_ERROR_TEXT("exceptions must derive from BaseException"));
}
