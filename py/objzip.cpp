// zip(*iterables): tuples of one item from each iterable, ending with the shortest.
#include "py/argcheck.h"
#include "py/objiter.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {
struct tav_obj_zip_t {
    tav_obj_base_t base;
    size_t n_iters;
    tav_obj_t iters[];
};
}  // namespace

static tav_obj_t zip_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 0, TAV_OBJ_FUN_ARGS_MAX, false);
    tav_obj_zip_t *self = tav_obj_malloc_var(tav_obj_zip_t, iters, tav_obj_t, n_args, type);
    self->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        self->iters[i] = tav_getiter(args[i], nullptr);
    }
    return TAV_OBJ_FROM_PTR(self);
}

// The result tuple is made first and filled in order; when one iterator is
// exhausted the partial tuple is freed at once and the items already taken
// from the iterators before it are dropped.
static tav_obj_t zip_iternext(tav_obj_t self_in) {
    tav_obj_zip_t *self = (tav_obj_zip_t *)TAV_OBJ_TO_PTR(self_in);
    if (self->n_iters == 0) {
        return TAV_OBJ_STOP_ITERATION;
    }
    tav_obj_t result = tav_obj_new_tuple(self->n_iters, nullptr);
    tav_obj_t *items = ((tav_obj_tuple_t *)TAV_OBJ_TO_PTR(result))->items;
    for (size_t i = 0; i < self->n_iters; i++) {
        tav_obj_t item = tav_iternext(self->iters[i]);
        if (item == TAV_OBJ_STOP_ITERATION) {
            tav_obj_tuple_del(result);
            return TAV_OBJ_STOP_ITERATION;
        }
        items[i] = item;
    }
    return result;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_zip, TAV_QSTR_zip, TAV_TYPE_FLAG_ITER_NEXT, make_new, zip_make_new, iter,
                          zip_iternext);
