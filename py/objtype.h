// Types as objects: `type`, `object`, subclass tests and the instance record of
// user classes.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// An instance of a user class: its class, its attributes and, when the class
// has a native base, the native base object in subobj[0].
struct tav_obj_instance_t {
    tav_obj_base_t base;
    tav_map_t members;
    tav_obj_t subobj[];
};

// Whether `object` (a type) is `classinfo` or derives from it through the parent slots.
bool tav_obj_is_subclass_fast(tav_const_obj_t object, tav_const_obj_t classinfo);

// The native object inside an instance whose class derives from the native type
// `native_type` (the instance itself when its type is native).
tav_obj_t tav_obj_instance_native_base(tav_obj_t self_in, const tav_obj_type_t *native_type);
