// The iterator over o[0], o[1], ... for objects that have only __getitem__:
// IndexError or StopIteration from __getitem__ ends the iteration.
#include "py/runtime.h"

namespace {
struct tav_obj_getitem_iter_t {
    tav_obj_base_t base;
    tav_obj_t args[3];  // the bound __getitem__ method, its self, the next index
};
static_assert(sizeof(tav_obj_getitem_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t getitem_iternext(tav_obj_t self_in) {
    tav_obj_getitem_iter_t *self = (tav_obj_getitem_iter_t *)TAV_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tav_obj_t value = tav_call_method_n_kw(1, 0, self->args);
        self->args[2] = TAV_OBJ_NEW_SMALL_INT(TAV_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        nlr_pop();
        return value;
    }
    tav_obj_t exc = TAV_OBJ_FROM_PTR(nlr.ret_val);
    if (tav_obj_exception_match(exc, &tav_type_StopIteration) || tav_obj_exception_match(exc, &tav_type_IndexError)) {
        return TAV_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_getitem_iter, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter, getitem_iternext);

tav_obj_t tav_obj_new_getitem_iter(tav_obj_t *args, tav_obj_iter_buf_t *iter_buf) {
    tav_obj_getitem_iter_t *it = iter_buf != nullptr ? (tav_obj_getitem_iter_t *)iter_buf
                                                      : tav_obj_malloc(tav_obj_getitem_iter_t, &tav_type_getitem_iter);
    it->base.type = &tav_type_getitem_iter;
    it->args[0] = args[0];
    it->args[1] = args[1];
    it->args[2] = TAV_OBJ_NEW_SMALL_INT(0);
    return TAV_OBJ_FROM_PTR(it);
}
