// reversed(seq): seq.__reversed__() when the object has it, otherwise the
// items seq[len - 1] down to seq[0] through the generic subscript, so any
// object with a length and integer indexing can be reversed.
#include "py/argcheck.h"
#include "py/objiter.h"
#include "py/runtime.h"

namespace {
struct tav_obj_reversed_t {
    tav_obj_base_t base;
    tav_obj_t seq;
    size_t cur_index;  // items still to give; the next is seq[cur_index - 1]
};
}  // namespace

static tav_obj_t reversed_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 1, 1, false);
    tav_obj_t seq = args[0];
    tav_obj_t dest[2];
    tav_load_method_maybe(seq, TAV_QSTR___reversed__, dest);
    if (dest[0] != TAV_OBJ_NULL) {
        return tav_call_method_n_kw(0, 0, dest);
    }
    tav_int_t len = tav_obj_get_int(tav_obj_len(seq));
    tav_obj_reversed_t *self = tav_obj_malloc(tav_obj_reversed_t, type);
    self->seq = seq;
    self->cur_index = len < 0 ? 0 : (size_t)len;
    return TAV_OBJ_FROM_PTR(self);
}

static tav_obj_t reversed_iternext(tav_obj_t self_in) {
    tav_obj_reversed_t *self = (tav_obj_reversed_t *)TAV_OBJ_TO_PTR(self_in);
    if (self->cur_index == 0) {
        return TAV_OBJ_STOP_ITERATION;
    }
    self->cur_index--;
    return tav_obj_subscr(self->seq, TAV_OBJ_NEW_SMALL_INT(self->cur_index), TAV_OBJ_SENTINEL);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_reversed, TAV_QSTR_reversed, TAV_TYPE_FLAG_ITER_NEXT, make_new, reversed_make_new,
                          iter, reversed_iternext);
