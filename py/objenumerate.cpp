// enumerate(iterable, start=0): pairs (count, item), counting from start.
#include "py/argcheck.h"
#include "py/objiter.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {
struct tav_obj_enumerate_t {
    tav_obj_base_t base;
    tav_obj_t iter;
    tav_int_t cur;  // the count paired with the next item
};
}  // namespace

static tav_obj_t enumerate_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    static const tav_arg_t allowed[] = {
        {TAV_QSTR_iterable, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_rom_obj = TAV_OBJ_NULL}},
        {TAV_QSTR_start, TAV_ARG_INT, {.u_int = 0}},
    };
    tav_arg_val_t vals[2];
    tav_arg_parse_all_kw_array(n_args, n_kw, args, TAV_ARRAY_SIZE(allowed), allowed, vals);
    // The iterator first: if the iterable is refused nothing is left half made.
    tav_obj_t iter = tav_getiter(vals[0].u_obj, nullptr);
    tav_obj_enumerate_t *self = tav_obj_malloc(tav_obj_enumerate_t, type);
    self->iter = iter;
    self->cur = vals[1].u_int;
    return TAV_OBJ_FROM_PTR(self);
}

static tav_obj_t enumerate_iternext(tav_obj_t self_in) {
    tav_obj_enumerate_t *self = (tav_obj_enumerate_t *)TAV_OBJ_TO_PTR(self_in);
    tav_obj_t item = tav_iternext(self->iter);
    if (item == TAV_OBJ_STOP_ITERATION) {
        return TAV_OBJ_STOP_ITERATION;
    }
    tav_obj_t pair[2] = {tav_obj_new_int(self->cur), item};
    self->cur = (tav_int_t)((tav_uint_t)self->cur + 1);  // wraps rather than overflowing
    return tav_obj_new_tuple(2, pair);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_enumerate, TAV_QSTR_enumerate, TAV_TYPE_FLAG_ITER_NEXT, make_new,
                          enumerate_make_new, iter, enumerate_iternext);
