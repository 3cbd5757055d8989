// range objects and their iterator.
//
// Bounds are machine words, but lengths, products and the next value are
// computed in 64 bits or with overflow checks, so that a range whose bounds lie
// near the ends of the word range still has the right length and an iteration
// over it ends.
#include "py/objrange.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/tavprint.h"

static tav_obj_range_t *as_range(tav_obj_t o) { return (tav_obj_range_t *)TAV_OBJ_TO_PTR(o); }

static tav_obj_t new_range(tav_int_t start, tav_int_t stop, tav_int_t step) {
    tav_obj_range_t *r = tav_obj_malloc(tav_obj_range_t, &tav_type_range);
    r->start = start;
    r->stop = stop;
    r->step = step;
    return TAV_OBJ_FROM_PTR(r);
}

int64_t tav_obj_range_len(const tav_obj_range_t *r) {
    int64_t start = r->start, stop = r->stop, step = r->step;
    int64_t len;
    if (step > 0) {
        len = (stop - start + step - 1) / step;
    } else if (step == -1) {
        len = start - stop;
    } else {
        len = (stop - start + step + 1) / step;
    }
    return len < 0 ? 0 : len;
}

// range(stop) or range(start, stop[, step]).
static tav_obj_t range_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw,
                                const tav_obj_t *args) {
    tav_arg_check_num(n_args, n_kw, 1, 3, false);
    tav_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = tav_obj_get_int(args[0]);
    } else {
        start = tav_obj_get_int(args[0]);
        stop = tav_obj_get_int(args[1]);
        if (n_args == 3) {
            step = tav_obj_get_int(args[2]);
            if (step == 0) {
                tav_raise_ValueError_varg(TAV_ERROR_TEXT("%q step cannot be zero"),
                                          (qstr)TAV_QSTR_range);
            }
        }
    }
    return new_range(start, stop, step);
}

static void range_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_obj_range_t *r = as_range(o);
    tav_printf(print, "range(%d, %d", (int)r->start, (int)r->stop);
    if (r->step == 1) {
        tav_print_str(print, ")");
    } else {
        tav_printf(print, ", %d)", (int)r->step);
    }
}

static tav_obj_t range_unary_op(tav_unary_op_t op, tav_obj_t o) {
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(tav_obj_range_len(as_range(o)) > 0);
        case TAV_UNARY_OP_LEN:
            return tav_obj_new_int_from_ll(tav_obj_range_len(as_range(o)));
        case TAV_UNARY_OP_HASH:
            return TAV_OBJ_NEW_SMALL_INT((tav_int_t)tav_obj_word(o));  // identity
        default:
            return TAV_OBJ_NULL;
    }
}

static bool fits_word(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// r[slice]: start + step * s.start, start + step * s.stop, step * s.step. When
// those do not fit words, an equal range that does is made if there is one (a
// stop pulled in to the end of the word range, a single value with step ±1);
// otherwise OverflowError, as for a range built from such bounds.
static tav_obj_t range_slice(tav_obj_range_t *r, tav_obj_t slice) {
    int64_t s_start, s_stop, s_step;
    tav_obj_slice_indices_wide(slice, tav_obj_range_len(r), &s_start, &s_stop, &s_step);
    int64_t n;  // values selected
    if (s_step > 0) {
        n = s_stop > s_start ? (s_stop - s_start + s_step - 1) / s_step : 0;
    } else {
        n = s_start > s_stop ? (s_start - s_stop - s_step - 1) / -s_step : 0;
    }
    int64_t start = r->start + r->step * s_start;
    int64_t stop = r->start + r->step * s_stop;
    int64_t step;
    bool step_fits = !__builtin_mul_overflow((int64_t)r->step, s_step, &step) && fits_word(step);
    if (step_fits && fits_word(start) && fits_word(stop)) {
        return new_range((tav_int_t)start, (tav_int_t)stop, (tav_int_t)step);
    }
    tav_int_t dir = (r->step > 0) == (s_step > 0) ? 1 : -1;
    if (n == 0) {
        tav_int_t at = fits_word(start) ? (tav_int_t)start : dir > 0 ? INT32_MAX : INT32_MIN;
        return new_range(at, at, step_fits ? (tav_int_t)step : dir);
    }
    // Here start is a value of r, so it fits.
    if (n == 1) {
        tav_int_t one = start == INT32_MAX ? -1 : 1;
        return new_range((tav_int_t)start, (tav_int_t)(start + one), one);
    }
    if (step_fits) {
        tav_int_t end = dir > 0 ? INT32_MAX : INT32_MIN;
        if (start + (n - 1) * step != end) {
            return new_range((tav_int_t)start, end, (tav_int_t)step);
        }
    }
    tav_raise_msg(&tav_type_OverflowError,
                  TAV_ERROR_TEXT("overflow converting long int to machine word"));
}

static tav_obj_t range_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    if (value != TAV_OBJ_SENTINEL) {
        return TAV_OBJ_NULL;
    }
    tav_obj_range_t *r = as_range(self_in);
    if (tav_obj_is_type(index, &tav_type_slice)) {
        return range_slice(r, index);
    }
    size_t i = tav_get_index(&tav_type_range, (size_t)tav_obj_range_len(r), index, false);
    return tav_obj_new_int((tav_int_t)(r->start + (int64_t)r->step * (int64_t)i));
}

static void range_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    if (dest[0] != TAV_OBJ_NULL) {
        return;  // read-only
    }
    tav_obj_range_t *r = as_range(self_in);
    if (attr == TAV_QSTR_start) {
        dest[0] = tav_obj_new_int(r->start);
    } else if (attr == TAV_QSTR_stop) {
        dest[0] = tav_obj_new_int(r->stop);
    } else if (attr == TAV_QSTR_step) {
        dest[0] = tav_obj_new_int(r->step);
    }
}

// ---- Iteration ----------------------------------------------------------------------

static tav_obj_t range_iternext(tav_obj_t self_in) {
    tav_obj_range_it_t *it = (tav_obj_range_it_t *)TAV_OBJ_TO_PTR(self_in);
    if ((it->step > 0 && it->cur < it->stop) || (it->step < 0 && it->cur > it->stop)) {
        tav_int_t value = it->cur;
        if (__builtin_add_overflow(it->cur, it->step, &it->cur)) {
            it->cur = it->stop;  // the next value is beyond the word range: done
        }
        return tav_obj_new_int(value);
    }
    return TAV_OBJ_STOP_ITERATION;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_range_iterator, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter,
                          range_iternext);

static tav_obj_t range_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    tav_obj_range_t *r = as_range(o);
    tav_obj_range_it_t *it = (tav_obj_range_it_t *)iter_buf;
    it->base.type = &tav_type_range_iterator;
    it->cur = r->start;
    it->stop = r->stop;
    it->step = r->step;
    return TAV_OBJ_FROM_PTR(it);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_range, TAV_QSTR_range, TAV_TYPE_FLAG_NONE, make_new,
                          range_make_new, print, range_print, unary_op, range_unary_op, attr,
                          range_attr, subscr, range_subscr, iter, range_getiter);
