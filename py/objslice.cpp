// Slice objects: start, stop and step, each any object (None when absent).
#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/tavprint.h"

tav_obj_t tav_obj_new_slice(tav_obj_t start, tav_obj_t stop, tav_obj_t step) {
    tav_obj_slice_t *s = tav_obj_malloc(tav_obj_slice_t, &tav_type_slice);
    s->start = start;
    s->stop = stop;
    s->step = step;
    return TAV_OBJ_FROM_PTR(s);
}

static tav_obj_t slice_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    if (type != &tav_type_slice) {
        tav_raise_NotImplementedError(TAV_ERROR_TEXT("Cannot subclass slice"));
    }
    tav_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return tav_obj_new_slice(tav_const_none, args[0], tav_const_none);
    }
    return tav_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : tav_const_none);
}

static void slice_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_obj_slice_t *s = (tav_obj_slice_t *)TAV_OBJ_TO_PTR(o);
    tav_print_str(print, "slice(");
    tav_obj_print_helper(print, s->start, PRINT_REPR);
    tav_print_str(print, ", ");
    tav_obj_print_helper(print, s->stop, PRINT_REPR);
    tav_print_str(print, ", ");
    tav_obj_print_helper(print, s->step, PRINT_REPR);
    tav_print_str(print, ")");
}

static void slice_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    if (dest[0] != TAV_OBJ_NULL) {
        return;  // read-only
    }
    tav_obj_slice_t *s = (tav_obj_slice_t *)TAV_OBJ_TO_PTR(self_in);
    if (attr == TAV_QSTR_start) {
        dest[0] = s->start;
    } else if (attr == TAV_QSTR_stop) {
        dest[0] = s->stop;
    } else if (attr == TAV_QSTR_step) {
        dest[0] = s->step;
    }
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_slice, TAV_QSTR_slice, TAV_TYPE_FLAG_NONE, make_new, slice_make_new, print,
                          slice_print, attr, slice_attr);
