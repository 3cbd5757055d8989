// Routines the sequence types share: slice resolution, repetition, index search,
// counting and lexicographic comparison over arrays of items.
//
// Comparing two items may run Python code (__eq__, __lt__) that changes a list
// being walked, even reallocating its item array. The walks therefore take a
// tav_seq_ref_t, the places where the current array and length live, and read
// both again at every step; the plain-array forms are for immutable arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// A slice resolved against a sequence length (signed words; stop may be -1).
struct tav_bound_slice_t {
    tav_int_t start;
    tav_int_t stop;
    tav_int_t step;
};

// Where a walk finds the current item array and length of a sequence.
struct tav_seq_ref_t {
    tav_obj_t *const *items;
    const size_t *len;
};

// ---- Slices -----------------------------------------------------------------------

// Resolves the start, stop and step of `slice` (a slice object) against a
// sequence of `length` items, as slice.indices(length) does. A step of 0 raises
// ValueError; a start or stop outside the sequence is clamped.
void tav_obj_slice_indices(tav_obj_t slice, size_t length, tav_bound_slice_t *bound);

// The same with 64-bit numbers, for lengths (ranges) that need not fit a signed word.
void tav_obj_slice_indices_wide(tav_obj_t slice, int64_t length, int64_t *start, int64_t *stop,
                                int64_t *step);

// Resolves `slice` for reading items of a sequence of `len` items and normalises
// the bounds for tav_seq_extract_slice: a positive step never has stop < start,
// and a negative step has an inclusive stop. True only when the step is 1, so
// that the items are the block [start, stop).
bool tav_seq_get_fast_slice_indexes(size_t len, tav_obj_t slice, tav_bound_slice_t *bound);

// A new list of the items that the bound (from tav_seq_get_fast_slice_indexes)
// selects, walking with any step.
tav_obj_t tav_seq_extract_slice(const tav_obj_t *items, const tav_bound_slice_t *bound);

// ---- Sizes and repetition -----------------------------------------------------------

// item_count * times; OverflowError "small int overflow" when the product does
// not fit a signed machine word.
size_t tav_seq_multiply_len(size_t item_count, size_t times);

// The repetition count of `seq * n` for a sequence of len items: n an integer
// or bool, a negative n counting as 0. False when n is not an integer. A count
// beyond a machine word raises OverflowError "small int overflow" unless len is 0.
bool tav_seq_get_repeat(tav_obj_t n, size_t len, size_t *times);

// The byte size of an array of n value words; MemoryError when it does not fit
// a machine word (so no allocation is ever made with a wrapped size).
size_t tav_seq_array_bytes(size_t n);

// Writes `times` copies of the block items[0 .. len * item_size bytes) to dest.
void tav_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);

// ---- Search and comparison --------------------------------------------------------

// index(x[, start[, end]]) over a sequence: args[0] is the sequence (for the
// name in messages), args[1] the item, args[2] and args[3] the optional bounds,
// clamped like slice bounds. ValueError "object not in sequence" when absent.
tav_obj_t tav_seq_index_obj(const tav_obj_t *items, size_t len, size_t n_args,
                            const tav_obj_t *args);
tav_obj_t tav_seq_index_ref(tav_seq_ref_t seq, size_t n_args, const tav_obj_t *args);

// The number of items equal to value, as a small integer.
tav_obj_t tav_seq_count_obj(const tav_obj_t *items, size_t len, tav_obj_t value);
tav_obj_t tav_seq_count_ref(tav_seq_ref_t seq, tav_obj_t value);

// Lexicographic comparison for op in <, <=, ==, >, >= (other operators: false).
bool tav_seq_cmp_bytes(tav_binary_op_t op, const byte *a, size_t alen, const byte *b, size_t blen);
bool tav_seq_cmp_objs(tav_binary_op_t op, const tav_obj_t *a, size_t alen, const tav_obj_t *b,
                      size_t blen);
bool tav_seq_cmp_refs(tav_binary_op_t op, tav_seq_ref_t a, tav_seq_ref_t b);
