// Routines the sequence types share: slice bounds, repetition, index search,
// counting and lexicographic comparison.
#include "py/sequence.h"

#include <cstring>

#include "py/objint.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

// ---- Slices -----------------------------------------------------------------------

bool tav_seq_get_fast_slice_indexes(size_t len, tav_obj_t slice, tav_bound_slice_t *bound) {
    tav_obj_slice_indices(slice, len, bound);
    if (bound->step > 0) {
        // For [3:1] on five items the stop moves from 1 up to 3, so stop - start is 0 for an empty
        // slice and never negative.
        if (bound->stop < bound->start) {
            bound->stop = bound->start;
        }
    } else {
        // Walking down, the stop becomes inclusive.
        bound->stop++;
        // An empty downward walk is marked by stop = start + 1, which fails the start >= stop test
        // in tav_seq_extract_slice. For [1:3:-1] on five items the stop goes from 3 to 4 and then
        // to 2, and no item is taken.
        if (bound->start < bound->stop) {
            bound->stop = bound->start + 1;
        }
    }
    return bound->step == 1;
}

tav_obj_t tav_seq_extract_slice(const tav_obj_t *items, const tav_bound_slice_t *bound) {
    int64_t start = bound->start, stop = bound->stop, step = bound->step;
    size_t n = 0;
    // Rounding up counts a last, partial step: start 0, stop 5, step 2 gives (5 + 1) / 2 = 3
    // items. Downwards the stop itself is still selected, hence the + 1: start 4, stop 0, step -2
    // gives 4 / 2 + 1 = 3 items.
    if (step > 0 && start < stop) {
        n = (size_t)((stop - start + step - 1) / step);
    } else if (step < 0 && start >= stop) {
        n = (size_t)((start - stop) / -step + 1);
    }
    tav_obj_t list = tav_obj_new_list(n, nullptr);
    tav_obj_t *dest = ((tav_obj_list_t *)TAV_OBJ_TO_PTR(list))->items;
    // The loop runs by count, which serves both directions. After a full reverse walk start ends
    // at -1, but it is no longer used as an index then.
    for (size_t i = 0; i < n; i++, start += step) {
        dest[i] = items[start];
    }
    return list;
}

// ---- Sizes and repetition -----------------------------------------------------------

size_t tav_seq_multiply_len(size_t item_count, size_t times) {
    size_t product;
    // The builtin catches a product that wraps size_t, the second test one that is merely too
    // large: 65536 * 32768 = 2147483648 is one above INT32_MAX and raises.
    if (__builtin_mul_overflow(item_count, times, &product) || product > (size_t)INT32_MAX) {
        tav_raise_OverflowError_varg(TAV_ERROR_TEXT("small int overflow"));
    }
    return product;
}

bool tav_seq_get_repeat(tav_obj_t n, size_t len, size_t *times) {
    if (tav_obj_is_small_int(n)) {
        tav_int_t v = TAV_OBJ_SMALL_INT_VALUE(n);
        *times = v < 0 ? 0 : (size_t)v;
        return true;
    }
    if (tav_obj_is_bool(n)) {
        *times = n == tav_const_true ? 1 : 0;
        return true;
    }
    // *times is not written in this case, so a caller may read it only after a true result.
    if (!tav_obj_is_large_int(n)) {
        return false;
    }
    tav_uint_t v;
    // These tests come before the conversion, so a huge count on an empty sequence gives 0 and
    // only a positive count on a non-empty one can raise.
    if (tav_obj_int_sign(n) < 0 || len == 0) {
        v = 0;
    } else if (!mpz_as_uint_checked(&((const tav_obj_int_t *)TAV_OBJ_TO_PTR(n))->mpz, &v)) {
        tav_raise_OverflowError_varg(TAV_ERROR_TEXT("small int overflow"));
    }
    *times = v;
    return true;
}

size_t tav_seq_array_bytes(size_t n) {
    size_t bytes;
    // On overflow bytes holds a wrapped value, so the failure is reported with SIZE_MAX in its
    // place.
    if (__builtin_mul_overflow(n, sizeof(tav_obj_t), &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    return bytes;
}

void tav_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t block = item_size * len;
    // With times 0 even the first copy below would write past an empty dest. The caller provides
    // room for all the copies; no size is checked here.
    if (block == 0 || times == 0) {
        return;
    }
    // One copy, then double the filled part until all copies are there.
    memcpy(dest, items, block);
    size_t done = 1;
    byte *out = (byte *)dest;
    while (done < times) {
        // n never exceeds done, so source and target do not overlap and memcpy is allowed. For
        // times 5 the filled part grows 1, 2, 4, 5, the last step copying just the one block still
        // needed.
        size_t n = done <= times - done ? done : times - done;
        memcpy(out + done * block, out, n * block);
        done += n;
    }
}

// ---- Search and comparison --------------------------------------------------------

tav_obj_t tav_seq_index_ref(tav_seq_ref_t seq, size_t n_args, const tav_obj_t *args) {
    const tav_obj_type_t *type = tav_obj_get_type(args[0]);
    size_t start = 0;
    size_t stop = *seq.len;
    if (n_args >= 3) {
        start = tav_get_index(type, *seq.len, args[2], true);
        if (n_args >= 4) {
            stop = tav_get_index(type, *seq.len, args[3], true);
        }
    }
    // stop is fixed before the walk, but the length is read again because tav_obj_equal may shrink
    // the sequence. Items appended during the walk are not searched when stop was the old length.
    for (size_t i = start; i < stop && i < *seq.len; i++) {
        if (tav_obj_equal((*seq.items)[i], args[1])) {
            return TAV_OBJ_NEW_SMALL_INT(i);
        }
    }
    tav_raise_ValueError(TAV_ERROR_TEXT("object not in sequence"));
}

tav_obj_t tav_seq_index_obj(const tav_obj_t *items, size_t len, size_t n_args,
                            const tav_obj_t *args) {
    // The cast only lets the address fit tav_seq_ref_t; nothing is written through it. The
    // reference points at this call's own variables and must not outlive it.
    tav_obj_t *array = (tav_obj_t *)items;
    return tav_seq_index_ref({&array, &len}, n_args, args);
}

tav_obj_t tav_seq_count_ref(tav_seq_ref_t seq, tav_obj_t value) {
    size_t n = 0;
    // There is no fixed stop here, so items that a comparison appends are counted as well.
    for (size_t i = 0; i < *seq.len; i++) {
        if (tav_obj_equal((*seq.items)[i], value)) {
            n++;
        }
    }
    return TAV_OBJ_NEW_SMALL_INT(n);
}

tav_obj_t tav_seq_count_obj(const tav_obj_t *items, size_t len, tav_obj_t value) {
    tav_obj_t *array = (tav_obj_t *)items;
    return tav_seq_count_ref({&array, &len}, value);
}

// The answer of a comparison whose compared prefixes were all equal.
static bool cmp_by_length(tav_binary_op_t op, size_t alen, size_t blen) {
    // Both callers have already turned < and <= round, so op is ==, > or >= here.
    if (alen == blen) {
        return op == TAV_BINARY_OP_MORE_EQUAL || op == TAV_BINARY_OP_EQUAL;
    }
    return op != TAV_BINARY_OP_EQUAL && alen > blen;
}

static bool is_ordering_or_equal(tav_binary_op_t op) {
    return op == TAV_BINARY_OP_LESS || op == TAV_BINARY_OP_LESS_EQUAL ||
           op == TAV_BINARY_OP_EQUAL || op == TAV_BINARY_OP_MORE || op == TAV_BINARY_OP_MORE_EQUAL;
}

bool tav_seq_cmp_bytes(tav_binary_op_t op, const byte *a, size_t alen, const byte *b, size_t blen) {
    if (!is_ordering_or_equal(op) || (op == TAV_BINARY_OP_EQUAL && alen != blen)) {
        return false;
    }
    if (op == TAV_BINARY_OP_LESS || op == TAV_BINARY_OP_LESS_EQUAL) {
        op = op == TAV_BINARY_OP_LESS ? TAV_BINARY_OP_MORE : TAV_BINARY_OP_MORE_EQUAL;
        const byte *t = a;
        a = b;
        b = t;
        size_t tl = alen;
        alen = blen;
        blen = tl;
    }
    size_t n = alen < blen ? alen : blen;
    // memcmp must not be given a null pointer even for 0 bytes, so an empty side skips it. It
    // compares bytes as unsigned: 0xff ranks above 0x01.
    int r = n == 0 ? 0 : memcmp(a, b, n);
    if (r != 0) {
        return op != TAV_BINARY_OP_EQUAL && r > 0;
    }
    return cmp_by_length(op, alen, blen);
}

bool tav_seq_cmp_refs(tav_binary_op_t op, tav_seq_ref_t a, tav_seq_ref_t b) {
    // Unequal lengths settle == before any item comparison can run Python code.
    if (!is_ordering_or_equal(op) || (op == TAV_BINARY_OP_EQUAL && *a.len != *b.len)) {
        return false;
    }
    if (op == TAV_BINARY_OP_LESS || op == TAV_BINARY_OP_LESS_EQUAL) {
        // a < b is b > a: only the greater-than forms are evaluated.
        op = op == TAV_BINARY_OP_LESS ? TAV_BINARY_OP_MORE : TAV_BINARY_OP_MORE_EQUAL;
        tav_seq_ref_t t = a;
        a = b;
        b = t;
    }
    for (size_t i = 0; i < *a.len && i < *b.len; i++) {
        // Both items are held in locals because tav_obj_equal may change the arrays; the ordering
        // below must judge the same pair.
        tav_obj_t x = (*a.items)[i];
        tav_obj_t y = (*b.items)[i];
        if (!tav_obj_equal(x, y)) {
            if (op == TAV_BINARY_OP_EQUAL) {
                return false;
            }
            // The first unequal pair decides alone. [1, 5] < [1, 7] was swapped to [1, 7] > [1,
            // 5], so the answer is that of 7 > 5.
            return tav_binary_op(op, x, y) == tav_const_true;
        }
    }
    return cmp_by_length(op, *a.len, *b.len);
}

bool tav_seq_cmp_objs(tav_binary_op_t op, const tav_obj_t *a, size_t alen, const tav_obj_t *b,
                      size_t blen) {
    tav_obj_t *aa = (tav_obj_t *)a;
    tav_obj_t *bb = (tav_obj_t *)b;
    return tav_seq_cmp_refs(op, {&aa, &alen}, {&bb, &blen});
}
