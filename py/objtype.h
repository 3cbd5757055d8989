// Types as objects: `type`, `object`, user classes and their instances, the
// class-hierarchy lookup, `super`, and the subclass tests.
//
// A user class is a type record built at run time with all 12 slots: the
// instance handlers of this module, its class dict as locals_dict, its bases
// as parent. Attribute and special-method lookups walk the bases depth-first,
// left to right, and stop at `object`. A class may derive from one native type
// (a list, a dict, an exception, a hardware class, ...): its instances then
// carry the native object in subobj[0], which starts as the placeholder
// `native_base_init_wrapper_obj` until the native constructor has run.
//
// Native methods and instances of user subclasses. A native method found in a
// native base's dict is bound to the user instance itself, not to its native
// object. Therefore EVERY native method (and property getter/setter, and every
// slot function reached by method binding) of a native type that can be
// subclassed from Python must obtain its native record with
// tav_obj_cast_to_native_base(self_in, &its_type) instead of casting self_in.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

// An instance of a user class: its class, its attributes and, when the class
// has a native base, the native base object in subobj[0].
struct tav_obj_instance_t {
    tav_obj_base_t base;
    tav_map_t members;
    tav_obj_t subobj[];
};
static_assert(sizeof(tav_obj_instance_t) == 16, "instance header is 16 bytes");

// ---- Classes ------------------------------------------------------------------

// A new user class named `name` with the bases in the tuple `bases` and the
// class dict `locals_dict` (an exact dict), as type(name, bases, dict) makes it.
tav_obj_t tav_obj_new_type(qstr name, tav_obj_t bases, tav_obj_t locals_dict);

// Whether `object` (a type) is `classinfo` or derives from it through the parent slots.
bool tav_obj_is_subclass_fast(tav_const_obj_t object, tav_const_obj_t classinfo);

// The native type a user class derives from, or nullptr when it has none.
const tav_obj_type_t *tav_obj_find_native_base(const tav_obj_type_t *type);

// ---- Native objects inside instances ---------------------------------------------

// The native record of obj as an object of native_type: obj itself when its
// type is native_type or a native subtype of it; the native object when obj is
// an instance of a user class deriving from native_type; TAV_OBJ_NULL
// otherwise. Raises NotImplementedError when the native object has not been
// made yet (see tav_obj_assert_native_inited). Every native method of a
// subclassable type reaches its record through this function.
tav_obj_t tav_obj_cast_to_native_base(tav_obj_t obj, const tav_obj_type_t *native_type);

// Raises NotImplementedError "Call super().__init__() before accessing native
// object." when native is the placeholder of an instance under construction.
void tav_obj_assert_native_inited(tav_obj_t native);

// The native object inside an instance whose class derives from the native type
// `native_type` (the instance itself when its type is native).
tav_obj_t tav_obj_instance_native_base(tav_obj_t self_in, const tav_obj_type_t *native_type);

// What subobj[0] holds until the native object exists. Called as
// super().__init__(...), it makes the native object from the arguments after self.
TAV_DECLARE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj);

// ---- super --------------------------------------------------------------------

extern const tav_obj_type_t tav_type_super;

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
// argument has the owner type (or is an instance of a user subclass of it).
tav_obj_t tav_obj_new_checked_fun(const tav_obj_type_t *type, tav_obj_t fun);

// ---- Built-in functions of this module --------------------------------------------

// __build_class__(body, name, *bases): runs a class body and makes the class.
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_builtin___build_class___obj);
// isinstance(obj, classinfo) and issubclass(cls, classinfo).
TAV_DECLARE_CONST_FUN_OBJ_2(tav_builtin_isinstance_obj);
TAV_DECLARE_CONST_FUN_OBJ_2(tav_builtin_issubclass_obj);
