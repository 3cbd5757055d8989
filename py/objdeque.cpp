// deque: the fixed-capacity ring buffer (see py/objdeque.h), its methods,
// length, truth, indexing and iteration.
#include "py/objdeque.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

// The deque record of a deque or of an instance of a user subclass of deque.
static tav_obj_deque_t *as_deque(tav_obj_t self_in) {
    // An instance of a user subclass is not itself laid out as a deque record, so code here must
    // go through this cast before touching the ring.
    return (tav_obj_deque_t *)TAV_OBJ_TO_PTR(tav_obj_cast_to_native_base(self_in, &tav_type_deque));
}

// Both steps expect i < alloc and keep it so, wrapping between slot alloc - 1 and slot 0.
static size_t ring_next(const tav_obj_deque_t *d, size_t i) { return i + 1 == d->alloc ? 0 : i + 1; }
static size_t ring_prev(const tav_obj_deque_t *d, size_t i) { return i == 0 ? d->alloc - 1 : i - 1; }

static size_t deque_len(const tav_obj_deque_t *d) {
    // When i_put has wrapped below i_get, alloc is added before subtracting so the unsigned result
    // cannot go negative: alloc 4, i_get 3, i_put 1 gives 1 + 4 - 3 = 2.
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

// ---- Construction -----------------------------------------------------------------------

tav_obj_t tav_obj_new_deque(size_t maxlen, tav_uint_t flags) {
    // Keeps maxlen + 1 and the byte count below from overflowing; a wrapped size would allocate a
    // block far smaller than alloc claims.
    if (maxlen >= SIZE_MAX / sizeof(tav_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t alloc = maxlen + 1;
    tav_obj_t *items = (tav_obj_t *)m_malloc0(alloc * sizeof(tav_obj_t));
    tav_obj_deque_t *d = tav_obj_malloc(tav_obj_deque_t, &tav_type_deque);
    d->alloc = alloc;
    d->items = items;
    d->flags = flags;
    return TAV_OBJ_FROM_PTR(d);
}

// deque(iterable, maxlen[, flags])
static tav_obj_t deque_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 2, 3, false);
    tav_int_t maxlen = tav_obj_get_int(args[1]);
    // Tested while still signed: cast to size_t, a negative length would become a huge capacity.
    if (maxlen < 0) {
        tav_raise_type(&tav_type_ValueError);
    }
    tav_uint_t flags = n_args > 2 ? (tav_uint_t)tav_obj_get_int(args[2]) : 0;
    tav_obj_t d = tav_obj_new_deque((size_t)maxlen, flags);
    // The starting items go through append, so the full rule applies to them too: deque([1, 2, 3],
    // 2) keeps 2 and 3, or raises if the check flag is set.
    tav_obj_deque_extend(d, args[0]);
    return d;
}

// ---- Adding and removing ----------------------------------------------------------------

[[noreturn]] static void raise_full() { tav_raise_IndexError(TAV_ERROR_TEXT("full")); }

tav_obj_t tav_obj_deque_append(tav_obj_t self_in, tav_obj_t item) {
    tav_obj_deque_t *d = as_deque(self_in);
    size_t next_put = ring_next(d, d->i_put);
    // Tested before anything is written, so a refused append leaves the deque as it was.
    if ((d->flags & TAV_DEQUE_FLAG_CHECK_FULL) && next_put == d->i_get) {
        raise_full();
    }
    // i_put is the spare slot, so no item is overwritten. With alloc 3, i_get 0 and i_put 2, the
    // item goes to slot 2, i_put wraps to 0 and meets i_get; slot 0 is then cleared and i_get
    // becomes 1, leaving two items.
    d->items[d->i_put] = item;
    d->i_put = next_put;
    if (d->i_put == d->i_get) {
        // Full: the oldest item makes room (with maxlen 0 that is the new one).
        d->items[d->i_get] = TAV_OBJ_NULL;
        d->i_get = ring_next(d, d->i_get);
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, tav_obj_deque_append);

tav_obj_t tav_obj_deque_appendleft(tav_obj_t self_in, tav_obj_t item) {
    tav_obj_deque_t *d = as_deque(self_in);
    // The mirror of append: here i_get moves first and the item goes into the slot it lands on.
    // With alloc 3, i_get 0 and i_put 2, that is slot 2; i_put then steps back to 1, and slot 1,
    // the old rightmost item, is cleared.
    size_t new_get = ring_prev(d, d->i_get);
    if ((d->flags & TAV_DEQUE_FLAG_CHECK_FULL) && new_get == d->i_put) {
        raise_full();
    }
    d->i_get = new_get;
    d->items[d->i_get] = item;
    if (d->i_get == d->i_put) {
        // Full: the newest item makes room.
        d->i_put = ring_prev(d, d->i_put);
        d->items[d->i_put] = TAV_OBJ_NULL;
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, tav_obj_deque_appendleft);

tav_obj_t tav_obj_deque_extend(tav_obj_t self_in, tav_obj_t iterable) {
    tav_obj_deque_t *d = as_deque(self_in);
    // Both forms are compared because for a subclass instance self_in and the native record d are
    // different objects.
    if (TAV_OBJ_FROM_PTR(d) == iterable || self_in == iterable) {
        // Walking the ring while appending to it would never reach the end:
        // take the items as they are now.
        size_t n = deque_len(d);
        tav_obj_t snapshot = tav_obj_new_list(n, nullptr);
        size_t list_len;
        tav_obj_t *list_items;
        tav_obj_list_get(snapshot, &list_len, &list_items);
        for (size_t i = 0, slot = d->i_get; i < n; i++, slot = ring_next(d, slot)) {
            list_items[i] = d->items[slot];
        }
        iterable = snapshot;
    }
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(iterable, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        // Items are added one at a time, so if the deque fills up with the check flag set, or the
        // iterator raises, those already appended stay.
        tav_obj_deque_append(TAV_OBJ_FROM_PTR(d), item);
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, tav_obj_deque_extend);

[[noreturn]] static void raise_empty() { tav_raise_IndexError(TAV_ERROR_TEXT("empty")); }

static tav_obj_t deque_pop(tav_obj_t self_in) {
    tav_obj_deque_t *d = as_deque(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    // i_put is one past the rightmost item, so it steps back before the read; popleft reads first
    // and steps after, because i_get is on the item itself.
    d->i_put = ring_prev(d, d->i_put);
    tav_obj_t item = d->items[d->i_put];
    // Clearing the slot stops the ring from keeping the removed item reachable for the collector.
    d->items[d->i_put] = TAV_OBJ_NULL;
    return item;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static tav_obj_t deque_popleft(tav_obj_t self_in) {
    tav_obj_deque_t *d = as_deque(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    tav_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = TAV_OBJ_NULL;
    d->i_get = ring_next(d, d->i_get);
    return item;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

// ---- Length, truth and indexing -------------------------------------------------------

static tav_obj_t deque_unary_op(tav_unary_op_t op, tav_obj_t self_in) {
    tav_obj_deque_t *d = as_deque(self_in);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(d->i_get != d->i_put);
        case TAV_UNARY_OP_LEN:
            return TAV_OBJ_NEW_SMALL_INT(deque_len(d));
        default:
            return TAV_OBJ_NULL;
    }
}

// d[i] reads or writes; deleting items is not supported.
static tav_obj_t deque_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    // A null value asks for deletion; TAV_OBJ_SENTINEL, tested further down, asks for a read, and
    // anything else is the item to store.
    if (value == TAV_OBJ_NULL) {
        return TAV_OBJ_NULL;
    }
    tav_obj_deque_t *d = as_deque(self_in);
    size_t i = tav_get_index(&tav_type_deque, deque_len(d), index, false);
    // Both terms are below alloc, so one subtraction is enough to wrap: alloc 4, i_get 3 and index
    // 2 give 5, then slot 1.
    size_t slot = d->i_get + i;
    if (slot >= d->alloc) {
        slot -= d->alloc;
    }
    if (value == TAV_OBJ_SENTINEL) {
        return d->items[slot];
    }
    d->items[slot] = value;
    return tav_const_none;
}

// ---- Iteration ------------------------------------------------------------------------

namespace {
// A polymorphic iterator: the deque and the slot of the next item.
struct deque_it_t {
    tav_obj_polymorph_iter_t base;
    tav_obj_deque_t *deque;
    size_t cur;
};
// The iterator may be built inside a caller's buffer of that type; a larger record would write
// past its end.
static_assert(sizeof(deque_it_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

static tav_obj_t deque_it_iternext(tav_obj_t self_in) {
    deque_it_t *it = (deque_it_t *)TAV_OBJ_TO_PTR(self_in);
    tav_obj_deque_t *d = it->deque;
    size_t len = deque_len(d);
    // Distance of the cursor from the left end, around the ring. Say alloc is 5 with items in
    // slots 0 to 3 and the cursor at 1; after three popleft calls i_get is 3 and len 1, so offset
    // is 1 + 5 - 3 = 3, beyond the items, and the cursor moves to slot 3.
    size_t offset = it->cur >= d->i_get ? it->cur - d->i_get : it->cur + d->alloc - d->i_get;
    if (offset > len) {
        // The items under the cursor were removed since the last step: go on
        // from the leftmost item there is now.
        it->cur = d->i_get;
    } else if (offset == len) {
        return TAV_OBJ_STOP_ITERATION;
    }
    // Matters after the cursor was moved to i_get: if the deque is now empty that slot holds no
    // item.
    if (it->cur == d->i_put) {
        return TAV_OBJ_STOP_ITERATION;
    }
    tav_obj_t item = d->items[it->cur];
    it->cur = ring_next(d, it->cur);
    return item;
}

tav_obj_t tav_obj_new_deque_it(tav_obj_t deque, tav_obj_iter_buf_t *iter_buf) {
    // A null iter_buf means the iterator needs heap storage of its own; otherwise it lives in the
    // caller's buffer and is valid only as long as that is.
    deque_it_t *it = iter_buf != nullptr ? (deque_it_t *)iter_buf : (deque_it_t *)m_malloc(sizeof(tav_obj_iter_buf_t));
    it->base.base.type = &tav_type_polymorph_iter_fun;
    it->base.iternext = deque_it_iternext;
    // Stores the native record, so each step can use the ring without repeating the subclass cast.
    it->deque = as_deque(deque);
    it->cur = it->deque->i_get;
    return TAV_OBJ_FROM_PTR(it);
}

// ---- The type -------------------------------------------------------------------------

static const tav_rom_map_elem_t deque_locals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_append), TAV_ROM_PTR(&deque_append_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_appendleft), TAV_ROM_PTR(&deque_appendleft_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_extend), TAV_ROM_PTR(&deque_extend_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pop), TAV_ROM_PTR(&deque_pop_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_popleft), TAV_ROM_PTR(&deque_popleft_obj)},
};
static TAV_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_deque, TAV_QSTR_deque, TAV_TYPE_FLAG_NONE, make_new, deque_make_new, unary_op,
                          deque_unary_op, subscr, deque_subscr, iter, tav_obj_new_deque_it, locals_dict,
                          &deque_locals_dict);
