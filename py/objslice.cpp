// Slice objects: start, stop and step, each any object (None when absent), and
// their resolution against a sequence length.
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/tavprint.h"

tav_obj_t tav_obj_new_slice(tav_obj_t start, tav_obj_t stop, tav_obj_t step) {
    tav_obj_slice_t *s = tav_obj_malloc(tav_obj_slice_t, &tav_type_slice);
    s->start = start;
    s->stop = stop;
    s->step = step;
    return TAV_OBJ_FROM_PTR(s);
}

// ---- Resolution -------------------------------------------------------------------

// Beyond any sequence length (lengths fit 32 bits), so a larger bound means the same.
constexpr int64_t SLICE_BOUND_MAX = (int64_t)1 << 40;

// A slice part as a number: integers of any size (huge ones saturate, which
// changes no result), booleans and objects with __int__.
static int64_t slice_part(tav_obj_t o) {
    if (tav_obj_is_small_int(o)) {
        return TAV_OBJ_SMALL_INT_VALUE(o);
    }
    if (tav_obj_is_large_int(o)) {
        const tav_obj_int_t *i = (const tav_obj_int_t *)TAV_OBJ_TO_PTR(o);
        long long v;
        // A value that does not fit, or that reaches the limit, becomes the limit with the same
        // sign: 2**50 turns into 2**40. Keeping parts this small also means that adding a length
        // later cannot overflow 64 bits.
        if (mpz_as_ll_checked(&i->mpz, &v) && v < SLICE_BOUND_MAX && v > -SLICE_BOUND_MAX) {
            return v;
        }
        return mpz_is_neg(&i->mpz) ? -SLICE_BOUND_MAX : SLICE_BOUND_MAX;
    }
    return tav_obj_get_int(o);
}

void tav_obj_slice_indices_wide(tav_obj_t slice, int64_t length, int64_t *start_out,
                                int64_t *stop_out, int64_t *step_out) {
    tav_obj_slice_t *s = (tav_obj_slice_t *)TAV_OBJ_TO_PTR(slice);
    // The step is resolved first because its sign decides the defaults and the clamping range of
    // the other two.
    int64_t step = s->step == tav_const_none ? 1 : slice_part(s->step);
    if (step == 0) {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("%q step cannot be zero"), (qstr)TAV_QSTR_slice);
    }
    int64_t start, stop;
    if (step > 0) {
        start = s->start == tav_const_none ? 0 : slice_part(s->start);
        stop = s->stop == tav_const_none ? length : slice_part(s->stop);
        if (start < 0) {
            // A negative bound counts from the end: with length 10, a start of -3 becomes 7. One
            // that is still negative after this is clamped to 0 below.
            start += length;
        }
        if (stop < 0) {
            stop += length;
        }
        // Both bounds end up in 0..length. stop may still lie below start, as in slice(4, 1),
        // which means an empty selection.
        start = start < 0 ? 0 : start > length ? length : start;
        stop = stop < 0 ? 0 : stop > length ? length : stop;
    } else {
        if (s->start == tav_const_none) {
            // Walking backwards, the bounds lie in -1..length - 1, where -1 is the position before
            // the first item and not a count from the end. With length 5 and both parts None,
            // start is 4 and stop is -1, which visits 4 down to 0. With length 0 both are -1 and
            // nothing is selected.
            start = length - 1;
        } else {
            start = slice_part(s->start);
            if (start < 0) {
                start += length;
                if (start < 0) {
                    // A start of -8 with length 5 gives -3, which becomes -1, so a backward walk
                    // has nothing to visit.
                    start = -1;
                }
            } else if (start >= length) {
                start = length - 1;
            }
        }
        if (s->stop == tav_const_none) {
            stop = -1;
        } else {
            stop = slice_part(s->stop);
            if (stop < 0) {
                stop += length;
                if (stop < 0) {
                    stop = -1;
                }
            } else if (stop >= length) {
                stop = length - 1;
            }
        }
    }
    *start_out = start;
    *stop_out = stop;
    *step_out = step;
}

void tav_obj_slice_indices(tav_obj_t slice, size_t length, tav_bound_slice_t *bound) {
    int64_t start, stop, step;
    tav_obj_slice_indices_wide(slice, (int64_t)length, &start, &stop, &step);
    // A step beyond the word range selects at most one item, as the word's largest does.
    if (step > INT32_MAX) {
        step = INT32_MAX;
    } else if (step < -INT32_MAX) {
        // The lower limit is -INT32_MAX rather than INT32_MIN, so the step can be negated without
        // overflow.
        step = -INT32_MAX;
    }
    // start and stop already lie between -1 and length, so they need no clamp of their own when
    // the length fits the word.
    bound->start = (tav_int_t)start;
    bound->stop = (tav_int_t)stop;
    bound->step = (tav_int_t)step;
}

// ---- The type ---------------------------------------------------------------------

static tav_obj_t slice_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw,
                                const tav_obj_t *args) {
    if (type != &tav_type_slice) {
        tav_raise_NotImplementedError(TAV_ERROR_TEXT("Cannot subclass slice"));
    }
    tav_arg_check_num(n_args, n_kw, 1, 3, false);
    // A single argument is the stop, not the start: slice(5) has start None and stop 5.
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
    // On a load dest[0] arrives null and receives the value.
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
    } else {
        dest[1] = TAV_OBJ_SENTINEL;  // go on to the methods
    }
}

// slice.indices(length): the resolved (start, stop, step).
static tav_obj_t slice_indices(tav_obj_t self_in, tav_obj_t length_in) {
    tav_int_t length = tav_obj_get_int(length_in);
    // Checked before the cast to size_t, which would turn -1 into a huge length.
    if (length < 0) {
        tav_raise_ValueError(TAV_ERROR_TEXT("length should not be negative"));
    }
    tav_bound_slice_t bound;
    tav_obj_slice_indices(tav_obj_cast_to_native_base(self_in, &tav_type_slice), (size_t)length,
                          &bound);
    // For slice(None, None, -1).indices(5) the tuple is (4, -1, -1); its stop of -1 is a resolved
    // position, so feeding the tuple into a new slice would read it as counted from the end.
    tav_obj_t items[3] = {tav_obj_new_int(bound.start), tav_obj_new_int(bound.stop),
                          tav_obj_new_int(bound.step)};
    return tav_obj_new_tuple(3, items);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static const tav_rom_map_elem_t slice_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_indices), TAV_ROM_PTR(&slice_indices_obj)},
};
static TAV_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_dict_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_slice, TAV_QSTR_slice, TAV_TYPE_FLAG_NONE, make_new,
                          slice_make_new, print, slice_print, attr, slice_attr, locals_dict,
                          &slice_locals_dict);
