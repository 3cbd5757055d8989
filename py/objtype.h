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

// ---- Pieces of the function and class machinery the runtime's attribute
// lookup relies on (defined with the function and class types) ----------------

extern const tav_obj_type_t tav_type_property;
extern const tav_obj_type_t tav_type_staticmethod;
extern const tav_obj_type_t tav_type_classmethod;
extern const tav_obj_type_t tav_type_bound_meth;
extern const tav_obj_type_t tav_type_checked_fun;

// staticmethod and classmethod wrap one function.
struct tav_obj_static_class_method_t {
    tav_obj_base_t base;
    tav_obj_t fun;
};

// The getter, setter and deleter of a property (each may be None).
const tav_obj_t *tav_obj_property_get(tav_obj_t self_in);

// A method bound to self.
tav_obj_t tav_obj_new_bound_meth(tav_obj_t meth, tav_obj_t self);

// A native method looked up on its class: calling it checks that its first
// argument has exactly the owner type.
tav_obj_t tav_obj_new_checked_fun(const tav_obj_type_t *type, tav_obj_t fun);

// The `__build_class__` built-in.
extern const tav_obj_base_t tav_builtin___build_class___obj;
