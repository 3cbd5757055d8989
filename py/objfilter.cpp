// filter(function_or_None, iterable): the items that are true by themselves
// (None) or for which the function returns a true value.
#include "py/argcheck.h"
#include "py/objiter.h"
#include "py/runtime.h"

namespace {
struct tav_obj_filter_t {
    tav_obj_base_t base;
    tav_obj_t fun;  // None: each item's own truth
    tav_obj_t iter;
};
}  // namespace

static tav_obj_t filter_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 2, 2, false);
    tav_obj_t iter = tav_getiter(args[1], nullptr);
    tav_obj_filter_t *self = tav_obj_malloc(tav_obj_filter_t, type);
    self->fun = args[0];
    self->iter = iter;
    return TAV_OBJ_FROM_PTR(self);
}

static tav_obj_t filter_iternext(tav_obj_t self_in) {
    tav_obj_filter_t *self = (tav_obj_filter_t *)TAV_OBJ_TO_PTR(self_in);
    tav_obj_t item;
    while ((item = tav_iternext(self->iter)) != TAV_OBJ_STOP_ITERATION) {
        tav_obj_t verdict = self->fun == tav_const_none ? item : tav_call_function_1(self->fun, item);
        if (tav_obj_is_true(verdict)) {
            return item;
        }
    }
    return TAV_OBJ_STOP_ITERATION;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_filter, TAV_QSTR_filter, TAV_TYPE_FLAG_ITER_NEXT, make_new, filter_make_new,
                          iter, filter_iternext);
