// staticmethod and classmethod: wrappers that change how a function found in a
// class is bound (not at all, or to the class); the binding itself happens in
// the runtime's member conversion.
#include "py/objtype.h"
#include "py/runtime.h"

static tav_obj_t static_class_method_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw,
                                              const tav_obj_t *args) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(1, 1, false));
    tav_obj_static_class_method_t *o = tav_obj_malloc(tav_obj_static_class_method_t, type);
    o->fun = args[0];
    return TAV_OBJ_FROM_PTR(o);
}

// The wrapped function is readable as __func__.
static void static_class_method_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    if (dest[0] == TAV_OBJ_NULL && attr == TAV_QSTR___func__) {
        dest[0] = ((const tav_obj_static_class_method_t *)TAV_OBJ_TO_PTR(self_in))->fun;
    }
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_staticmethod, TAV_QSTR_staticmethod, TAV_TYPE_FLAG_NONE, make_new,
                          static_class_method_make_new, attr, static_class_method_attr);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_classmethod, TAV_QSTR_classmethod, TAV_TYPE_FLAG_NONE, make_new,
                          static_class_method_make_new, attr, static_class_method_attr);
