// deque: a double-ended queue of fixed capacity in one ring buffer.
//
// The ring has alloc = maxlen + 1 slots and is empty when i_get == i_put, so
// it holds at most maxlen items. It never grows: appending to a full deque
// drops the item at the other end, or raises IndexError "full" when bit 0 of
// flags is set.
#pragma once

#include "py/obj.h"

struct tav_obj_deque_t {
    tav_obj_base_t base;
    size_t alloc;  // slots in items: maxlen + 1
    size_t i_get;  // slot of the leftmost item
    size_t i_put;  // slot after the rightmost item
    tav_obj_t *items;
    tav_uint_t flags;  // TAV_DEQUE_FLAG_*
};

constexpr tav_uint_t TAV_DEQUE_FLAG_CHECK_FULL = 1;  // raise rather than drop when full

extern const tav_obj_type_t tav_type_deque;

// A new empty deque of capacity maxlen (>= 0).
tav_obj_t tav_obj_new_deque(size_t maxlen, tav_uint_t flags);
// The iterator over the deque's items, from the left end to the right end as
// they are at each step.
tav_obj_t tav_obj_new_deque_it(tav_obj_t deque, tav_obj_iter_buf_t *iter_buf);

// d.append(x), d.appendleft(x), d.extend(iterable); each returns None.
tav_obj_t tav_obj_deque_append(tav_obj_t self_in, tav_obj_t item);
tav_obj_t tav_obj_deque_appendleft(tav_obj_t self_in, tav_obj_t item);
tav_obj_t tav_obj_deque_extend(tav_obj_t self_in, tav_obj_t iterable);
