// Iterator objects: the polymorphic iterator that native types fill with their
// own step function and state, and the built-in iterator types enumerate, zip,
// map, filter and reversed.
//
// A polymorphic iterator is one type for many native iterators: its record
// starts with the step function, and the creating type appends whatever state
// the step needs (typically the object and an index). An iterator of at most
// four words is built in the caller's tav_obj_iter_buf_t, so a `for` loop over
// it allocates nothing.
#pragma once

#include "py/obj.h"

// ---- Polymorphic iterators -----------------------------------------------------------

struct tav_obj_polymorph_iter_t {
    tav_obj_base_t base;          // &tav_type_polymorph_iter_fun
    tav_iternext_fun_t iternext;  // called with the iterator itself
    // The creating type's state follows.
};

// The same with a clean-up run by the iterator's __del__ when the collector
// frees it (for iterators that hold a resource). Allocate it with
// tav_obj_malloc_with_finaliser, never in an iterator buffer.
struct tav_obj_polymorph_iter_with_finaliser_t {
    tav_obj_base_t base;  // &tav_type_polymorph_iter_with_finaliser
    tav_iternext_fun_t iternext;
    tav_obj_t (*finaliser)(tav_obj_t self_in);
    // The creating type's state follows.
};

extern const tav_obj_type_t tav_type_polymorph_iter_fun;
extern const tav_obj_type_t tav_type_polymorph_iter_with_finaliser;

// ---- The built-in iterator types -------------------------------------------------------

extern const tav_obj_type_t tav_type_enumerate;
extern const tav_obj_type_t tav_type_zip;
extern const tav_obj_type_t tav_type_map;
extern const tav_obj_type_t tav_type_filter;
extern const tav_obj_type_t tav_type_reversed;
