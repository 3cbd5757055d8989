// map(function, iterable, ...): function applied to one item from each iterable.
#include "py/argcheck.h"
#include "py/objiter.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

namespace {
struct tav_obj_map_t {
    tav_obj_base_t base;
    size_t n_iters;
    tav_obj_t fun;
    tav_obj_t iters[];
};
}  // namespace

static tav_obj_t map_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 2, TAV_OBJ_FUN_ARGS_MAX, false);
    tav_obj_map_t *self = tav_obj_malloc_var(tav_obj_map_t, iters, tav_obj_t, n_args - 1, type);
    self->n_iters = n_args - 1;
    self->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        self->iters[i] = tav_getiter(args[i + 1], nullptr);
    }
    return TAV_OBJ_FROM_PTR(self);
}

// Each step gathers its arguments in a heap array that is given back once the
// call has them (or at once when an iterator is exhausted).
static tav_obj_t map_iternext(tav_obj_t self_in) {
    tav_obj_map_t *self = (tav_obj_map_t *)TAV_OBJ_TO_PTR(self_in);
    tav_obj_t *call_args = m_new(tav_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        tav_obj_t item = tav_iternext(self->iters[i]);
        if (item == TAV_OBJ_STOP_ITERATION) {
            m_del(tav_obj_t, call_args, self->n_iters);
            return TAV_OBJ_STOP_ITERATION;
        }
        call_args[i] = item;
    }
    tav_obj_t result = tav_call_function_n_kw(self->fun, self->n_iters, 0, call_args);
    m_del(tav_obj_t, call_args, self->n_iters);
    return result;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_map, TAV_QSTR_map, TAV_TYPE_FLAG_ITER_NEXT, make_new, map_make_new, iter,
                          map_iternext);
