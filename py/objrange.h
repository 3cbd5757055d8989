// range objects: a start, stop and step in machine words, indexed, sliced and
// iterated without building the sequence. Ranges compare and hash by identity.
#pragma once

#include "py/obj.h"

struct tav_obj_range_t {
    tav_obj_base_t base;
    tav_int_t start;
    tav_int_t stop;
    tav_int_t step;  // never 0
};

// The iterator: the next value, the stop and the step.
struct tav_obj_range_it_t {
    tav_obj_base_t base;
    tav_int_t cur;
    tav_int_t stop;
    tav_int_t step;
};
static_assert(sizeof(tav_obj_range_it_t) <= sizeof(tav_obj_iter_buf_t));

extern const tav_obj_type_t tav_type_range;

// The number of values in range r (which may exceed a signed word).
int64_t tav_obj_range_len(const tav_obj_range_t *r);
