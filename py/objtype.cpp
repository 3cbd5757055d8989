// Classes and instances: the `type` and `object` types, user classes built at
// run time, the class-hierarchy lookup behind every attribute and special
// method of an instance, construction, `super`, and the subclass tests.
//
// The lookup (class_lookup) searches a class's dict, then its bases depth-first
// from left to right, stopping at `object`. A special-method lookup also names
// a slot of the type record: when the walk reaches a native type that has that
// slot, the answer is TAV_OBJ_SENTINEL, meaning "the native base implements
// it", and the instance handler applies the native slot to subobj[0].
//
// Classes without properties, descriptors, __setattr__ or __delattr__ lack
// TAV_TYPE_FLAG_ACCESSORS: their instance stores go straight to the members
// map and their loads never look for __get__.
#include "py/objtype.h"

#include <cstddef>
#include <cstring>

#include "py/objcell.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavprint.h"

// ---- Small helpers ------------------------------------------------------------------

static const tav_obj_type_t *as_type(tav_const_obj_t o) { return (const tav_obj_type_t *)o; }

static bool is_user_class(const tav_obj_type_t *t) { return (t->flags & TAV_TYPE_FLAG_USER_CLASS) != 0; }

static tav_obj_instance_t *as_instance(tav_obj_t o) { return (tav_obj_instance_t *)TAV_OBJ_TO_PTR(o); }

// The class dict's map, or nullptr.
static tav_map_t *type_locals_map(const tav_obj_type_t *t) {
    if (!TAV_TYPE_HAS_SLOT(t, locals_dict) || TAV_TYPE_GET_SLOT(t, locals_dict) == nullptr) {
        return nullptr;
    }
    return &TAV_TYPE_GET_SLOT(t, locals_dict)->map;
}

// The parent slot: nullptr, a single base, or a tuple of bases.
static const void *type_parent(const tav_obj_type_t *t) {
    return TAV_TYPE_HAS_SLOT(t, parent) ? TAV_TYPE_GET_SLOT(t, parent) : nullptr;
}

static bool is_tuple(const void *p) { return ((const tav_obj_base_t *)p)->type == &tav_type_tuple; }

static tav_obj_t placeholder() { return TAV_OBJ_FROM_PTR(&native_base_init_wrapper_obj); }

// Calls the function of a lookup result dest = (fun, self or NULL) with n_args
// (at most 2) further positional arguments.
static tav_obj_t call_dest(const tav_obj_t *dest, size_t n_args, tav_obj_t arg1, tav_obj_t arg2) {
    tav_obj_t args[3];
    size_t n = 0;
    if (dest[1] != TAV_OBJ_NULL) {
        args[n++] = dest[1];
    }
    args[n++] = arg1;
    args[n++] = arg2;
    return tav_call_function_n_kw(dest[0], n_args + (dest[1] != TAV_OBJ_NULL ? 1 : 0), 0, args);
}

// The same with a whole call array (positional values then keyword pairs).
static tav_obj_t call_dest_n_kw(const tav_obj_t *dest, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    if (dest[1] == TAV_OBJ_NULL) {
        return tav_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    return tav_call_method_self_n_kw(dest[0], dest[1], n_args, n_kw, args);
}

// ---- Native bases ------------------------------------------------------------------------

namespace {
// The walk that finds the native base of a class. Two paths to the same native
// type (a diamond), or to a native type and one of its native bases, make one
// native base: the most derived of them.
struct native_base_walk_t {
    const tav_obj_type_t *found;
    bool conflict;
};
}  // namespace

static void note_native_base(native_base_walk_t *w, const tav_obj_type_t *t) {
    if (w->found == nullptr || w->found == t ||
        tav_obj_is_subclass_fast(TAV_OBJ_FROM_PTR(w->found), TAV_OBJ_FROM_PTR(t))) {
        w->found = w->found == nullptr ? t : w->found;
    } else if (tav_obj_is_subclass_fast(TAV_OBJ_FROM_PTR(t), TAV_OBJ_FROM_PTR(w->found))) {
        w->found = t;
    } else {
        w->conflict = true;
    }
}

static void walk_native_bases(native_base_walk_t *w, const tav_obj_type_t *t) {
    for (;;) {
        if (t == &tav_type_object) {
            return;
        }
        if (!is_user_class(t)) {
            note_native_base(w, t);
            return;
        }
        const void *parent = type_parent(t);
        if (parent == nullptr) {
            return;
        }
        if (!is_tuple(parent)) {
            t = as_type(parent);
            continue;
        }
        const tav_obj_tuple_t *bases = (const tav_obj_tuple_t *)parent;
        tav_cstack_check();
        for (size_t i = 0; i < bases->len; i++) {
            walk_native_bases(w, as_type(bases->items[i]));
        }
        return;
    }
}

const tav_obj_type_t *tav_obj_find_native_base(const tav_obj_type_t *type) {
    native_base_walk_t w = {nullptr, false};
    walk_native_bases(&w, type);
    return w.found;
}

void tav_obj_assert_native_inited(tav_obj_t native) {
    if (native == placeholder()) {
        tav_raise_NotImplementedError(TAV_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

tav_obj_t tav_obj_cast_to_native_base(tav_obj_t obj, const tav_obj_type_t *native_type) {
    const tav_obj_type_t *t = tav_obj_get_type(obj);
    if (t == native_type) {
        return obj;
    }
    if (!tav_obj_is_subclass_fast(TAV_OBJ_FROM_PTR(t), TAV_OBJ_FROM_PTR(native_type))) {
        return TAV_OBJ_NULL;
    }
    if (!is_user_class(t)) {
        return obj;
    }
    // A class deriving from a native type always has the native slot.
    tav_obj_t native = as_instance(obj)->subobj[0];
    tav_obj_assert_native_inited(native);
    return native;
}

tav_obj_t tav_obj_instance_native_base(tav_obj_t self_in, const tav_obj_type_t *native_type) {
    if (!is_user_class(tav_obj_get_type(self_in))) {
        return self_in;
    }
    tav_obj_t native = tav_obj_cast_to_native_base(self_in, native_type);
    tav_assert(native != TAV_OBJ_NULL);
    return native;
}

// The native object of an instance, or NULL when its class has no native base
// or the object has not been made yet.
static tav_obj_t instance_native_or_null(tav_obj_t self_in) {
    if (tav_obj_find_native_base(tav_obj_get_type(self_in)) == nullptr) {
        return TAV_OBJ_NULL;
    }
    tav_obj_t native = as_instance(self_in)->subobj[0];
    return native == placeholder() ? TAV_OBJ_NULL : native;
}

// The native object for a slot that the native base implements.
static tav_obj_t instance_native_inited(tav_obj_t self_in) {
    tav_obj_t native = as_instance(self_in)->subobj[0];
    tav_obj_assert_native_inited(native);
    return native;
}

// ---- The class-hierarchy lookup ------------------------------------------------------------

namespace {
struct class_lookup_t {
    tav_obj_t obj;       // the instance, the class itself (class lookups), or NULL
    qstr attr;
    size_t slot_offset;  // offset of a slot index byte in the type record, 0 for none
    tav_obj_t *dest;     // (member or method, self); SENTINEL in dest[0]: the native base answers
    bool is_class;       // a lookup on a class rather than on an instance
};
}  // namespace

#define SLOT_OFFSET(slot) offsetof(tav_obj_type_t, slot_index_##slot)

// Whether the native type t answers the slot asked for.
static bool native_has_slot(const tav_obj_type_t *t, size_t slot_offset) {
    if (((const uint8_t *)t)[slot_offset] != 0) {
        return true;
    }
    return slot_offset == SLOT_OFFSET(iter) && (t->flags & TAV_TYPE_FLAG_ITER_MASK) != 0;
}

// Turns a member found in owner's dict into the result of the lookup.
static void class_lookup_found(const class_lookup_t *lookup, const tav_obj_type_t *owner, tav_obj_t member) {
    tav_obj_t *dest = lookup->dest;
    if (lookup->is_class) {
        if (tav_obj_is_type(member, &tav_type_classmethod)) {
            // Bound to the class looked up, not to the base that defines it.
            dest[0] = ((const tav_obj_static_class_method_t *)TAV_OBJ_TO_PTR(member))->fun;
            dest[1] = lookup->obj;
        } else {
            tav_convert_member_lookup(TAV_OBJ_NULL, owner, member, dest);
        }
    } else if (tav_obj_is_type(member, &tav_type_property)) {
        dest[0] = member;  // the caller runs it
    } else {
        tav_convert_member_lookup(lookup->obj, owner, member, dest);
    }
}

// Whether the instance lookup may ask obj's native object at a native type.
static bool may_ask_native(const class_lookup_t *lookup, const tav_obj_type_t *t) {
    return !lookup->is_class && lookup->obj != TAV_OBJ_NULL && t != &tav_type_object &&
           is_user_class(tav_obj_get_type(lookup->obj)) && !tav_obj_is_type(lookup->obj, &tav_type_type);
}

static void class_lookup(const class_lookup_t *lookup, const tav_obj_type_t *type) {
    tav_obj_t *dest = lookup->dest;
    for (;;) {
        if (lookup->slot_offset != 0 && !is_user_class(type) && native_has_slot(type, lookup->slot_offset)) {
            dest[0] = TAV_OBJ_SENTINEL;
            return;
        }
        if (tav_map_t *locals = type_locals_map(type)) {
            tav_map_elem_t *e = tav_map_lookup(locals, TAV_OBJ_NEW_QSTR(lookup->attr), TAV_MAP_LOOKUP);
            if (e != nullptr) {
                class_lookup_found(lookup, type, e->value);
                return;
            }
        }
        if (!is_user_class(type) && may_ask_native(lookup, type)) {
            tav_obj_t native = as_instance(lookup->obj)->subobj[0];
            if (native != placeholder()) {
                tav_load_method_maybe(native, lookup->attr, dest);
                if (dest[0] != TAV_OBJ_NULL) {
                    return;
                }
            }
        }
        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return;
        }
        if (is_tuple(parent)) {
            const tav_obj_tuple_t *bases = (const tav_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return;
            }
            tav_cstack_check();
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (bases->items[i] == TAV_OBJ_FROM_PTR(&tav_type_object)) {
                    continue;
                }
                class_lookup(lookup, as_type(bases->items[i]));
                if (dest[0] != TAV_OBJ_NULL) {
                    return;
                }
            }
            parent = bases->items[bases->len - 1];
        }
        if (parent == &tav_type_object) {
            return;
        }
        type = as_type(parent);
    }
}

// Looks attr up for the instance self_in through its class, optionally asking
// for a slot; dest is cleared first.
static void instance_lookup(tav_obj_t self_in, qstr attr, size_t slot_offset, tav_obj_t *dest) {
    dest[0] = TAV_OBJ_NULL;
    dest[1] = TAV_OBJ_NULL;
    class_lookup_t lookup = {self_in, attr, slot_offset, dest, false};
    class_lookup(&lookup, tav_obj_get_type(self_in));
}

// The same for a lookup on the class itself.
static void class_attr_lookup(const tav_obj_type_t *type, qstr attr, size_t slot_offset, tav_obj_t *dest) {
    dest[0] = TAV_OBJ_NULL;
    dest[1] = TAV_OBJ_NULL;
    class_lookup_t lookup = {TAV_OBJ_FROM_PTR(type), attr, slot_offset, dest, true};
    class_lookup(&lookup, type);
}

// ---- Instances: creation -------------------------------------------------------------------

// A new, empty instance of the user class `type`; its native object starts as
// the placeholder when the class has a native base. Instances of classes with
// __del__ get a finaliser.
static tav_obj_t new_instance(const tav_obj_type_t *type, const tav_obj_type_t *native_base) {
    size_t size = sizeof(tav_obj_instance_t) + (native_base != nullptr ? sizeof(tav_obj_t) : 0);
    tav_obj_t del[2];
    class_attr_lookup(type, TAV_QSTR___del__, 0, del);
    tav_obj_instance_t *o = (tav_obj_instance_t *)(del[0] != TAV_OBJ_NULL
                                                        ? tav_obj_malloc_with_finaliser_helper(size, type)
                                                        : tav_obj_malloc_helper(size, type));
    tav_map_init(&o->members, 0);
    if (native_base != nullptr) {
        o->subobj[0] = placeholder();
    }
    return TAV_OBJ_FROM_PTR(o);
}

// Calling a user class: __new__ (or a plain allocation), then __init__, then
// the native object if __init__ did not make it through super().__init__().
static tav_obj_t instance_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    const tav_obj_type_t *native_base = tav_obj_find_native_base(type);
    tav_obj_t dest[2];
    class_attr_lookup(type, TAV_QSTR___new__, SLOT_OFFSET(make_new), dest);
    tav_obj_t o;
    if (dest[0] == TAV_OBJ_NULL || dest[0] == TAV_OBJ_SENTINEL) {
        o = new_instance(type, native_base);
    } else {
        tav_obj_t cls = dest[1] != TAV_OBJ_NULL ? dest[1] : TAV_OBJ_FROM_PTR(type);
        o = tav_call_method_self_n_kw(dest[0], cls, n_args, n_kw, args);
        if (tav_obj_get_type(o) != type) {
            return o;  // not an instance of this class: no __init__
        }
    }

    instance_lookup(o, TAV_QSTR___init__, 0, dest);
    if (dest[0] != TAV_OBJ_NULL) {
        tav_obj_t r = call_dest_n_kw(dest, n_args, n_kw, args);
        if (r != tav_const_none) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("__init__() should return None, not '%s'"),
                                     tav_obj_get_type_str(r));
        }
    }

    if (native_base != nullptr && as_instance(o)->subobj[0] == placeholder()) {
        as_instance(o)->subobj[0] = TAV_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return o;
}

// The placeholder's function: super().__init__(...) on an instance whose class
// has a native base makes the native object from the arguments after self.
static tav_obj_t native_base_init_wrapper(size_t n_args, const tav_obj_t *args, tav_map_t *kw_args) {
    tav_obj_t self_in = args[0];
    const tav_obj_type_t *t = tav_obj_get_type(self_in);
    const tav_obj_type_t *native_base = is_user_class(t) ? tav_obj_find_native_base(t) : nullptr;
    if (native_base == nullptr) {
        tav_raise_TypeError(TAV_ERROR_TEXT("arg must be user-type"));
    }
    // The keyword pairs of the call follow its positional arguments (see the
    // keyword form of native functions), so the array after self is a call array.
    tav_assert(kw_args->used == 0 || kw_args->table == (tav_map_elem_t *)(args + n_args));
    as_instance(self_in)->subobj[0] =
        TAV_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, kw_args->used, args + 1);
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);

// ---- Instances: attributes -------------------------------------------------------------------

// The names that never fall back to __getattr__.
static bool is_descriptor_protocol_name(qstr attr) {
    switch (attr) {
        case TAV_QSTR___getattr__:
        case TAV_QSTR___get__:
        case TAV_QSTR___set__:
        case TAV_QSTR___delete__:
        case TAV_QSTR___setattr__:
        case TAV_QSTR___delattr__:
        case TAV_QSTR___set_name__:
            return true;
        default:
            return false;
    }
}

// Runs a property's getter for obj.
static tav_obj_t property_load(tav_obj_t property, tav_obj_t obj) {
    tav_obj_t getter = tav_obj_property_get(property)[0];
    if (getter == tav_const_none) {
        tav_raise_AttributeError(TAV_ERROR_TEXT("unreadable attribute"));
    }
    return tav_call_function_1(getter, obj);
}

// Replaces a found member that is a descriptor (has __get__) by
// member.__get__(obj, owner_class). Bound methods are never descriptors.
static void apply_get_descriptor(tav_obj_t *dest, tav_obj_t obj, tav_obj_t owner_class) {
    if (dest[1] != TAV_OBJ_NULL) {
        return;
    }
    tav_obj_t get[4];
    tav_load_method_maybe(dest[0], TAV_QSTR___get__, get);
    if (get[0] != TAV_OBJ_NULL) {
        get[2] = obj;
        get[3] = owner_class;
        dest[0] = tav_call_method_n_kw(2, 0, get);
    }
}

// A read-only copy of the instance attributes.
static tav_obj_t members_copy(tav_map_t *members) {
    tav_obj_t dict = tav_obj_new_dict(members->used);
    for (size_t i = 0; i < members->alloc; i++) {
        if (tav_map_slot_is_filled(members, i)) {
            tav_obj_dict_store(dict, members->table[i].key, members->table[i].value);
        }
    }
    tav_obj_dict_get_map(dict)->is_fixed = 1;
    return dict;
}

// The last steps of an instance attribute load, after the members map and
// __dict__: dest holds what the class lookup found (or nothing).
static void finish_instance_load(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    const tav_obj_type_t *type = as_instance(self_in)->base.type;
    if (dest[0] != TAV_OBJ_NULL) {
        if (tav_obj_is_type(dest[0], &tav_type_property)) {
            dest[0] = property_load(dest[0], self_in);
        } else if (type->flags & TAV_TYPE_FLAG_ACCESSORS) {
            apply_get_descriptor(dest, self_in, TAV_OBJ_FROM_PTR(type));
        }
        return;
    }
    if (is_descriptor_protocol_name(attr)) {
        return;
    }
    tav_obj_t getattr[2];
    instance_lookup(self_in, TAV_QSTR___getattr__, 0, getattr);
    if (getattr[0] != TAV_OBJ_NULL) {
        dest[0] = call_dest(getattr, 1, TAV_OBJ_NEW_QSTR(attr), TAV_OBJ_NULL);
    }
}

// Stores (value non-NULL) or deletes through a property or data descriptor of
// the class, or through a __setattr__/__delattr__ it defines. Returns false
// when none of these applies and the members map is to be used.
static bool instance_store_through_class(tav_obj_t self_in, qstr attr, tav_obj_t value, bool *ok) {
    tav_obj_t member[2];
    instance_lookup(self_in, attr, 0, member);
    *ok = true;
    if (member[0] != TAV_OBJ_NULL && tav_obj_is_type(member[0], &tav_type_property)) {
        tav_obj_t fn = tav_obj_property_get(member[0])[value != TAV_OBJ_NULL ? 1 : 2];
        if (fn == tav_const_none) {
            *ok = false;
        } else if (value != TAV_OBJ_NULL) {
            tav_call_function_2(fn, self_in, value);
        } else {
            tav_call_function_1(fn, self_in);
        }
        return true;
    }
    if (member[0] != TAV_OBJ_NULL && member[1] == TAV_OBJ_NULL) {
        tav_obj_t set[5];
        tav_load_method_maybe(member[0], value != TAV_OBJ_NULL ? TAV_QSTR___set__ : TAV_QSTR___delete__, set);
        if (set[0] != TAV_OBJ_NULL) {
            set[2] = self_in;
            set[3] = value;
            tav_call_method_n_kw(value != TAV_OBJ_NULL ? 2 : 1, 0, set);
            return true;
        }
    }
    tav_obj_t hook[2];
    instance_lookup(self_in, value != TAV_OBJ_NULL ? TAV_QSTR___setattr__ : TAV_QSTR___delattr__, 0, hook);
    if (hook[0] != TAV_OBJ_NULL) {
        call_dest(hook, value != TAV_OBJ_NULL ? 2 : 1, TAV_OBJ_NEW_QSTR(attr), value);
        return true;
    }
    return false;
}

static void instance_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    if (dest[0] == TAV_OBJ_NULL) {
        tav_obj_instance_load_attr(self_in, attr, dest);
        return;
    }
    tav_obj_t value = dest[1];
    if (tav_obj_get_type(self_in)->flags & TAV_TYPE_FLAG_ACCESSORS) {
        bool ok;
        if (instance_store_through_class(self_in, attr, value, &ok)) {
            if (ok) {
                dest[0] = TAV_OBJ_NULL;
            }
            return;
        }
    }
    tav_map_t *members = &as_instance(self_in)->members;
    if (value != TAV_OBJ_NULL) {
        tav_map_lookup_untracked(members, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        dest[0] = TAV_OBJ_NULL;
    } else if (tav_map_lookup_untracked(members, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP_REMOVE_IF_FOUND) !=
               nullptr) {
        dest[0] = TAV_OBJ_NULL;
    }
}

// ---- The attribute cache ----------------------------------------------------------------
// Attribute loads and stores on instances of user classes are the commonest
// lookups of object-oriented code. Two small tables in static memory spare
// them most of the work, without changing what they find:
// - by name: the name's hash (so that probing a members map costs no hash
//   computation) and the slot where the name was last found in a members map
//   (a hint, checked before use: instances of one class tend to lay out their
//   attributes alike); 4 bytes a slot;
// - by class and name: the class-dict entry that the last class lookup found,
//   with the map epoch of that moment (runtime.h). While the epoch is the same
//   no class dict has changed shape and no class has been freed, so that entry
//   is still the one the depth-first walk would find. Its value is read again
//   and converted afresh, so stores to existing class attributes and flags set
//   since are seen. Only walks that met user classes alone are kept: a native
//   base may answer differently for each instance. 20 bytes a slot.

namespace {
struct attr_name_slot_t {
    uint16_t attr;
    uint8_t hash;
    uint8_t members_pos;
};
constexpr size_t ATTR_NAME_BITS = 8;
attr_name_slot_t attr_names[1 << ATTR_NAME_BITS];

struct class_member_slot_t {
    uint32_t epoch;               // 0: empty
    const tav_obj_type_t *type;   // the class looked up
    tav_map_elem_t *member;       // the class-dict entry found
    const tav_obj_type_t *owner;  // the class whose dict holds it
    qstr attr;
};
static_assert(sizeof(class_member_slot_t) == 20);
constexpr size_t CLASS_MEMBER_BITS = 7;
class_member_slot_t class_members[1 << CLASS_MEMBER_BITS];

__attribute__((noinline)) void attr_name_refill(attr_name_slot_t *slot, qstr attr) {
    slot->attr = (uint16_t)attr;
    slot->hash = (uint8_t)qstr_hash(attr);
    slot->members_pos = 0;
}

inline attr_name_slot_t *attr_name_slot(qstr attr) {
    attr_name_slot_t *slot = &attr_names[attr & ((1 << ATTR_NAME_BITS) - 1)];
    if (slot->attr != attr) {
        attr_name_refill(slot, attr);
    }
    return slot;
}

// The slot holding (type, attr), or the one to fill for them. The table is
// two-way set associative: a pair may sit in either slot of its set, and a
// new one pushes the older occupant out to the second slot.
inline class_member_slot_t *class_member_slot(const tav_obj_type_t *type, qstr attr) {
    uint32_t h = ((uint32_t)(uintptr_t)type >> 4) * 0x9e3779b1u + (uint32_t)attr * 0x85ebca6bu;
    class_member_slot_t *set = &class_members[(h >> (32 - CLASS_MEMBER_BITS)) & ~(size_t)1];
    if (set[0].type == type && set[0].attr == attr) {
        return &set[0];
    }
    if (set[1].type == type && set[1].attr == attr) {
        return &set[1];
    }
    set[1] = set[0];
    set[0].epoch = 0;
    return &set[0];
}

// The entry of attr in an instance's members, as tav_map_lookup finds it:
// the hinted slot first, else the linear probe of a hash table whose keys are
// all interned (those of instance attributes always are).
__attribute__((always_inline)) inline tav_map_elem_t *members_find(tav_map_t *members, qstr attr) {
    attr_name_slot_t *slot = attr_name_slot(attr);
    tav_obj_t key = TAV_OBJ_NEW_QSTR(attr);
    size_t alloc = members->alloc;
    tav_map_elem_t *table = members->table;
    if (slot->members_pos < alloc && table[slot->members_pos].key == key) {
        return &table[slot->members_pos];
    }
    if (!members->all_keys_are_qstrs || members->is_ordered) {
        return tav_map_lookup(members, key, TAV_MAP_LOOKUP);
    }
    if (alloc == 0) {
        return nullptr;
    }
    size_t pos = slot->hash % alloc;
    for (size_t n = alloc; n > 0; --n) {
        tav_obj_t k = table[pos].key;
        if (k == key) {
            if (pos <= 0xff) {
                slot->members_pos = (uint8_t)pos;
            }
            return &table[pos];
        }
        if (k == TAV_OBJ_NULL) {
            return nullptr;
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
    }
    return nullptr;
}

// The class-dict entry of attr for an instance lookup on type, following
// class_lookup, when the walk meets only user classes; *cacheable is cleared
// when it reaches a native type first (whose object may answer as well).
tav_map_elem_t *find_in_user_classes(const tav_obj_type_t *type, qstr attr, const tav_obj_type_t **owner,
                                     bool *cacheable) {
    for (;;) {
        if (!is_user_class(type)) {
            *cacheable = false;
            return nullptr;
        }
        if (tav_map_t *locals = type_locals_map(type)) {
            tav_map_elem_t *e = tav_map_lookup(locals, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP);
            if (e != nullptr) {
                *owner = type;
                return e;
            }
        }
        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return nullptr;
        }
        if (is_tuple(parent)) {
            const tav_obj_tuple_t *bases = (const tav_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return nullptr;
            }
            tav_cstack_check();
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (bases->items[i] == TAV_OBJ_FROM_PTR(&tav_type_object)) {
                    continue;
                }
                tav_map_elem_t *e = find_in_user_classes(as_type(bases->items[i]), attr, owner, cacheable);
                if (e != nullptr || !*cacheable) {
                    return e;
                }
            }
            parent = bases->items[bases->len - 1];
        }
        if (parent == &tav_type_object) {
            return nullptr;
        }
        type = as_type(parent);
    }
}

// instance_lookup(self_in, attr, 0, dest), through the class-member table.
void cached_instance_lookup(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    const tav_obj_type_t *type = as_instance(self_in)->base.type;
    class_member_slot_t *slot = class_member_slot(type, attr);
    if (slot->epoch != tav_map_epoch || slot->type != type || slot->attr != attr) {
        const tav_obj_type_t *owner = nullptr;
        bool cacheable = true;
        tav_map_elem_t *member = find_in_user_classes(type, attr, &owner, &cacheable);
        if (member == nullptr) {
            // Not found, or a native base takes part: the full lookup decides.
            instance_lookup(self_in, attr, 0, dest);
            return;
        }
        // The epoch after the search: comparing keys may have run Python code.
        slot->epoch = tav_map_epoch;
        slot->type = type;
        slot->member = member;
        slot->owner = owner;
        slot->attr = attr;
    }
    dest[0] = TAV_OBJ_NULL;
    dest[1] = TAV_OBJ_NULL;
    class_lookup_t lookup = {self_in, attr, 0, dest, false};
    class_lookup_found(&lookup, slot->owner, slot->member->value);
}
}  // namespace

void tav_obj_instance_load_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    tav_obj_instance_t *self = as_instance(self_in);
    if (tav_map_elem_t *e = members_find(&self->members, attr)) {
        dest[0] = e->value;
        return;
    }
    if (attr == TAV_QSTR___dict__) {
        dest[0] = members_copy(&self->members);
        return;
    }
    cached_instance_lookup(self_in, attr, dest);
    finish_instance_load(self_in, attr, dest);
}

bool tav_obj_instance_store_member(tav_obj_t self_in, qstr attr, tav_obj_t value) {
    tav_map_elem_t *e = members_find(&as_instance(self_in)->members, attr);
    if (e == nullptr) {
        return false;
    }
    e->value = value;
    return true;
}

// ---- Instances: special methods ---------------------------------------------------------------

static void instance_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t kind) {
    tav_print_kind_t base_kind = (tav_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    tav_obj_t dest[2];
    instance_lookup(self_in, base_kind == PRINT_STR ? TAV_QSTR___str__ : TAV_QSTR___repr__, SLOT_OFFSET(print), dest);
    if (dest[0] == TAV_OBJ_NULL && base_kind == PRINT_STR) {
        instance_lookup(self_in, TAV_QSTR___repr__, SLOT_OFFSET(print), dest);
    }
    if (dest[0] == TAV_OBJ_SENTINEL) {
        tav_obj_t native = as_instance(self_in)->subobj[0];
        if (native != placeholder()) {
            if (tav_obj_is_native_exception_instance(native)) {
                // The exception prints under the subclass's name.
                if (base_kind != PRINT_STR) {
                    tav_print_str(print, tav_obj_get_type_str(self_in));
                }
                tav_obj_print_helper(print, native, (tav_print_kind_t)(kind | PRINT_EXC_SUBCLASS));
            } else {
                tav_obj_print_helper(print, native, kind);
            }
            return;
        }
    } else if (dest[0] != TAV_OBJ_NULL) {
        tav_obj_t text = call_dest(dest, 0, TAV_OBJ_NULL, TAV_OBJ_NULL);
        tav_obj_print_helper(print, text, PRINT_STR);
        return;
    }
    tav_printf(print, "<%q object at %p>", tav_obj_get_type_qstr(self_in), TAV_OBJ_TO_PTR(self_in));
}

static bool is_int_object(tav_obj_t o) { return tav_obj_is_small_int(o) || tav_obj_is_type(o, &tav_type_int); }

static tav_obj_t instance_unary_op(tav_unary_op_t op, tav_obj_t self_in) {
    qstr name = tav_unary_op_method_name[op];
    if (name == TAV_QSTR_NULL) {
        return TAV_OBJ_NULL;
    }
    tav_obj_t dest[2];
    instance_lookup(self_in, name, SLOT_OFFSET(unary_op), dest);
    if (dest[0] == TAV_OBJ_SENTINEL) {
        tav_obj_t native = instance_native_inited(self_in);
        const tav_obj_type_t *nt = tav_obj_get_type(native);
        return TAV_TYPE_HAS_SLOT(nt, unary_op) ? TAV_TYPE_GET_SLOT(nt, unary_op)(op, native) : TAV_OBJ_NULL;
    }
    if (dest[0] == tav_const_none) {
        return TAV_OBJ_NULL;  // __hash__ = None and the like: explicitly unsupported
    }
    if (dest[0] == TAV_OBJ_NULL) {
        if (op != TAV_UNARY_OP_HASH) {
            return TAV_OBJ_NULL;
        }
        // A class that defines equality but not hashing is unhashable.
        instance_lookup(self_in, TAV_QSTR___eq__, 0, dest);
        if (dest[0] != TAV_OBJ_NULL) {
            return TAV_OBJ_NULL;
        }
        return TAV_OBJ_NEW_SMALL_INT((tav_int_t)tav_obj_word(self_in));
    }
    tav_obj_t r = call_dest(dest, 0, TAV_OBJ_NULL, TAV_OBJ_NULL);
    switch (op) {
        case TAV_UNARY_OP_HASH:
            return TAV_OBJ_NEW_SMALL_INT(tav_obj_get_int_truncated(r));
        case TAV_UNARY_OP_INT_MAYBE:
            if (!is_int_object(r)) {
                tav_raise_type(&tav_type_TypeError);
            }
            return r;
        case TAV_UNARY_OP_BOOL:
            // Whatever __bool__ returns counts by its truth, as in tav_obj_is_true.
            return tav_obj_new_bool(tav_obj_is_true(r));
        case TAV_UNARY_OP_LEN:
            if (!is_int_object(r)) {
                tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
                                         tav_obj_get_type_str(r));
            }
            return r;
        default:
            return r;
    }
}

static tav_obj_t instance_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    if (op >= TAV_BINARY_OP_NUM_RUNTIME) {
        return TAV_OBJ_NULL;
    }
    qstr name = tav_binary_op_method_name[op];
    if (name == TAV_QSTR_NULL) {
        return TAV_OBJ_NULL;
    }
    tav_obj_t dest[2];
    instance_lookup(lhs, name, SLOT_OFFSET(binary_op), dest);
    if (dest[0] == TAV_OBJ_SENTINEL) {
        tav_obj_t native = instance_native_inited(lhs);
        const tav_obj_type_t *nt = tav_obj_get_type(native);
        tav_obj_t r = TAV_TYPE_HAS_SLOT(nt, binary_op) ? TAV_TYPE_GET_SLOT(nt, binary_op)(op, native, rhs)
                                                       : TAV_OBJ_NULL;
        // An in-place operator that changed the native object answers the instance
        // itself, so `x += [1]` on a list subclass keeps x an instance of the subclass.
        return r == native ? lhs : r;
    }
    if (dest[0] == TAV_OBJ_NULL || dest[0] == tav_const_none) {
        return TAV_OBJ_NULL;
    }
    tav_obj_t r = call_dest(dest, 1, rhs, TAV_OBJ_NULL);
    if (r == tav_const_notimplemented) {
        return TAV_OBJ_NULL;
    }
    if (op == TAV_BINARY_OP_CONTAINS) {
        return tav_obj_new_bool(tav_obj_is_true(r));
    }
    return r;
}

static tav_obj_t instance_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    qstr name = value == TAV_OBJ_SENTINEL ? TAV_QSTR___getitem__
                : value == TAV_OBJ_NULL   ? TAV_QSTR___delitem__
                                          : TAV_QSTR___setitem__;
    tav_obj_t dest[2];
    instance_lookup(self_in, name, SLOT_OFFSET(subscr), dest);
    if (dest[0] == TAV_OBJ_SENTINEL) {
        tav_obj_t native = instance_native_inited(self_in);
        const tav_obj_type_t *nt = tav_obj_get_type(native);
        return TAV_TYPE_HAS_SLOT(nt, subscr) ? TAV_TYPE_GET_SLOT(nt, subscr)(native, index, value) : TAV_OBJ_NULL;
    }
    if (dest[0] == TAV_OBJ_NULL || dest[0] == tav_const_none) {
        return TAV_OBJ_NULL;
    }
    if (value == TAV_OBJ_SENTINEL) {
        return call_dest(dest, 1, index, TAV_OBJ_NULL);
    }
    if (value == TAV_OBJ_NULL) {
        call_dest(dest, 1, index, TAV_OBJ_NULL);
    } else {
        call_dest(dest, 2, index, value);
    }
    return tav_const_none;
}

static tav_obj_t instance_getiter(tav_obj_t self_in, tav_obj_iter_buf_t *iter_buf) {
    tav_obj_t dest[2];
    instance_lookup(self_in, TAV_QSTR___iter__, SLOT_OFFSET(iter), dest);
    if (dest[0] == TAV_OBJ_SENTINEL) {
        return tav_getiter(instance_native_inited(self_in), iter_buf);
    }
    if (dest[0] == TAV_OBJ_NULL || dest[0] == tav_const_none) {
        return TAV_OBJ_NULL;  // tav_getiter then tries __getitem__
    }
    return call_dest(dest, 0, TAV_OBJ_NULL, TAV_OBJ_NULL);
}

static tav_obj_t instance_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_obj_t dest[2];
    instance_lookup(self_in, TAV_QSTR___call__, SLOT_OFFSET(call), dest);
    if (dest[0] == TAV_OBJ_SENTINEL) {
        return tav_call_function_n_kw(instance_native_inited(self_in), n_args, n_kw, args);
    }
    if (dest[0] == TAV_OBJ_NULL || dest[0] == tav_const_none) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' object isn't callable"), tav_obj_get_type_qstr(self_in));
    }
    return call_dest_n_kw(dest, n_args, n_kw, args);
}

static tav_int_t instance_buffer(tav_obj_t self_in, tav_buffer_info_t *info, tav_uint_t flags) {
    tav_obj_t native = instance_native_or_null(self_in);
    if (native == TAV_OBJ_NULL) {
        return 1;
    }
    const tav_obj_type_t *nt = tav_obj_get_type(native);
    return TAV_TYPE_HAS_SLOT(nt, buffer) ? TAV_TYPE_GET_SLOT(nt, buffer)(native, info, flags) : 1;
}

// ---- Creating classes ------------------------------------------------------------------------

// Whether a class-dict entry makes attribute access go through the class:
// __setattr__, __delattr__, a property, or a value with __get__, __set__ or
// __delete__ (looked up with errors swallowed).
static bool is_accessor(qstr key, tav_obj_t value) {
    if (key == TAV_QSTR___setattr__ || key == TAV_QSTR___delattr__) {
        return true;
    }
    if (!tav_obj_is_obj(value)) {
        return false;  // values in the word have no descriptor methods
    }
    const tav_obj_type_t *t = tav_obj_get_type(value);
    if (t == &tav_type_property) {
        return true;
    }
    if ((t->flags & TAV_TYPE_FLAG_METHOD_BINDING) || t == &tav_type_staticmethod || t == &tav_type_classmethod) {
        return false;  // functions bind by their flag, not through descriptor methods
    }
    static const uint16_t descriptor_names[] = {TAV_QSTR___get__, TAV_QSTR___set__, TAV_QSTR___delete__};
    for (uint16_t name : descriptor_names) {
        tav_obj_t dest[2];
        tav_load_method_protected(value, name, dest, true);
        if (dest[0] != TAV_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

static bool is_plain_function(tav_obj_t o) {
    return tav_obj_is_type(o, &tav_type_fun_bc) || tav_obj_is_type(o, &tav_type_closure);
}

tav_obj_t tav_obj_new_type(qstr name, tav_obj_t bases_in, tav_obj_t locals_dict) {
    const tav_obj_tuple_t *bases = (const tav_obj_tuple_t *)TAV_OBJ_TO_PTR(bases_in);
    uint16_t flags = TAV_TYPE_FLAG_USER_CLASS | TAV_TYPE_FLAG_EQ_IRREFLEXIVE | TAV_TYPE_FLAG_EQ_ANY_TYPE |
                     TAV_TYPE_FLAG_EQ_NE_SLOT;
    for (size_t i = 0; i < bases->len; i++) {
        tav_obj_t b = bases->items[i];
        if (!tav_obj_is_type(b, &tav_type_type)) {
            tav_raise_type(&tav_type_TypeError);
        }
        tav_obj_type_t *base = (tav_obj_type_t *)TAV_OBJ_TO_PTR(b);
        if (!TAV_TYPE_HAS_SLOT(base, make_new)) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)base->name);
        }
        if (is_user_class(base)) {
            // User classes live on the heap, so their flags can change.
            base->flags |= TAV_TYPE_FLAG_SUBCLASSED;
        }
        flags |= base->flags & TAV_TYPE_FLAG_ACCESSORS;
    }

    tav_obj_type_t *o = (tav_obj_type_t *)tav_obj_malloc_helper(TAV_TYPE_FULL_SIZE, &tav_type_type);
    o->name = (uint16_t)name;
    TAV_TYPE_SET_SLOT(o, make_new, instance_make_new, 0);
    TAV_TYPE_SET_SLOT(o, print, instance_print, 1);
    TAV_TYPE_SET_SLOT(o, call, instance_call, 2);
    TAV_TYPE_SET_SLOT(o, unary_op, instance_unary_op, 3);
    TAV_TYPE_SET_SLOT(o, binary_op, instance_binary_op, 4);
    TAV_TYPE_SET_SLOT(o, attr, instance_attr, 5);
    TAV_TYPE_SET_SLOT(o, subscr, instance_subscr, 6);
    TAV_TYPE_SET_SLOT(o, iter, instance_getiter, 7);
    TAV_TYPE_SET_SLOT(o, buffer, instance_buffer, 8);
    TAV_TYPE_SET_SLOT(o, locals_dict, TAV_OBJ_TO_PTR(locals_dict), 9);
    if (bases->len == 1) {
        TAV_TYPE_SET_SLOT(o, parent, TAV_OBJ_TO_PTR(bases->items[0]), 10);
    } else if (bases->len > 1) {
        TAV_TYPE_SET_SLOT(o, parent, bases, 10);
    }
    if (bases->len > 0 && TAV_TYPE_HAS_SLOT(as_type(bases->items[0]), protocol)) {
        TAV_TYPE_SET_SLOT(o, protocol, TAV_TYPE_GET_SLOT(as_type(bases->items[0]), protocol), 11);
    }

    // Entries with __set_name__ are collected first and called afterwards, so
    // that a __set_name__ changing the class dict cannot disturb the scan.
    tav_map_t *locals = tav_obj_dict_get_map(locals_dict);
    tav_obj_t set_name_list = TAV_OBJ_NULL;
    for (size_t i = 0; i < locals->alloc; i++) {
        if (!tav_map_slot_is_filled(locals, i)) {
            continue;
        }
        tav_obj_t key = locals->table[i].key;
        tav_obj_t value = locals->table[i].value;
        if (!(flags & TAV_TYPE_FLAG_ACCESSORS) && tav_obj_is_qstr(key) &&
            is_accessor(TAV_OBJ_QSTR_VALUE(key), value)) {
            flags |= TAV_TYPE_FLAG_ACCESSORS;
        }
        if (tav_obj_is_obj(value) && !(tav_obj_get_type(value)->flags & TAV_TYPE_FLAG_METHOD_BINDING)) {
            tav_obj_t dest[2];
            tav_load_method_protected(value, TAV_QSTR___set_name__, dest, true);
            if (dest[0] != TAV_OBJ_NULL) {
                if (set_name_list == TAV_OBJ_NULL) {
                    set_name_list = tav_obj_new_list(0, nullptr);
                }
                tav_obj_list_append(set_name_list, key);
                tav_obj_list_append(set_name_list, value);
            }
        }
    }
    o->flags = flags;

    native_base_walk_t walk = {nullptr, false};
    walk_native_bases(&walk, o);
    if (walk.conflict) {
        tav_raise_TypeError(TAV_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    if (!locals->is_fixed) {
        tav_map_elem_t *e = tav_map_lookup(locals, TAV_OBJ_NEW_QSTR(TAV_QSTR___new__), TAV_MAP_LOOKUP);
        if (e != nullptr && is_plain_function(e->value)) {
            tav_obj_static_class_method_t *sm = tav_obj_malloc(tav_obj_static_class_method_t, &tav_type_staticmethod);
            sm->fun = e->value;
            e->value = TAV_OBJ_FROM_PTR(sm);
        }
    }

    if (set_name_list != TAV_OBJ_NULL) {
        size_t len;
        tav_obj_t *items;
        tav_obj_list_get(set_name_list, &len, &items);
        for (size_t i = 0; i < len; i += 2) {
            tav_obj_t dest[4];
            tav_load_method(items[i + 1], TAV_QSTR___set_name__, dest);
            dest[2] = TAV_OBJ_FROM_PTR(o);
            dest[3] = items[i];
            tav_call_method_n_kw(2, 0, dest);
        }
    }
    return TAV_OBJ_FROM_PTR(o);
}

// ---- type -------------------------------------------------------------------------------------

static void type_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_printf(print, "<class '%q'>", (qstr)as_type(o)->name);
}

// A class dict may be given as a dict or an OrderedDict (a native subtype of
// dict); the class keeps an exact dict.
static tav_obj_t class_dict_from(tav_obj_t d) {
    if (tav_obj_is_type(d, &tav_type_dict)) {
        return d;
    }
    const tav_obj_type_t *t = tav_obj_get_type(d);
    if (!tav_obj_is_obj(d) || is_user_class(t) ||
        !tav_obj_is_subclass_fast(TAV_OBJ_FROM_PTR(t), TAV_OBJ_FROM_PTR(&tav_type_dict))) {
        tav_raise_type(&tav_type_TypeError);
    }
    tav_map_t *src = tav_obj_dict_get_map(d);
    tav_obj_t copy = tav_obj_new_dict(src->used);
    for (size_t i = 0; i < src->alloc; i++) {
        if (tav_map_slot_is_filled(src, i)) {
            tav_obj_dict_store(copy, src->table[i].key, src->table[i].value);
        }
    }
    return copy;
}

static tav_obj_t type_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(1, 3, false));
    if (n_args == 1) {
        return TAV_OBJ_FROM_PTR(tav_obj_get_type(args[0]));
    }
    if (n_args != 3) {
        tav_raise_TypeError(TAV_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
    if (!tav_obj_is_str(args[0]) || !tav_obj_is_type(args[1], &tav_type_tuple)) {
        tav_raise_type(&tav_type_TypeError);
    }
    tav_obj_t locals_dict = class_dict_from(args[2]);
    return tav_obj_new_type(tav_obj_str_get_qstr(args[0]), args[1], locals_dict);
}

// Calling a type object makes an instance through its make_new slot.
static tav_obj_t type_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    const tav_obj_type_t *self = as_type(self_in);
    if (!TAV_TYPE_HAS_SLOT(self, make_new)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't create '%q' instances"), (qstr)self->name);
    }
    return TAV_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

static tav_obj_t type_bases(const tav_obj_type_t *self) {
    if (self == &tav_type_object) {
        return tav_const_empty_tuple;
    }
    const void *parent = type_parent(self);
    if (parent == nullptr) {
        tav_obj_t object = TAV_OBJ_FROM_PTR(&tav_type_object);
        return tav_obj_new_tuple(1, &object);
    }
    if (is_tuple(parent)) {
        return TAV_OBJ_FROM_PTR(parent);
    }
    tav_obj_t base = TAV_OBJ_FROM_PTR(parent);
    return tav_obj_new_tuple(1, &base);
}

static tav_obj_t type_dict(const tav_obj_type_t *self) {
    if (!TAV_TYPE_HAS_SLOT(self, locals_dict) || TAV_TYPE_GET_SLOT(self, locals_dict) == nullptr) {
        return TAV_OBJ_FROM_PTR(&tav_const_empty_dict_obj);
    }
    tav_obj_dict_t *locals = TAV_TYPE_GET_SLOT(self, locals_dict);
    if (locals->map.is_fixed) {
        return TAV_OBJ_FROM_PTR(locals);
    }
    return members_copy(&locals->map);
}

static void type_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    tav_obj_type_t *self = (tav_obj_type_t *)TAV_OBJ_TO_PTR(self_in);
    if (dest[0] == TAV_OBJ_NULL) {
        switch (attr) {
            case TAV_QSTR___name__:
                dest[0] = TAV_OBJ_NEW_QSTR(self->name);
                return;
            case TAV_QSTR___dict__:
                dest[0] = type_dict(self);
                return;
            case TAV_QSTR___bases__:
                dest[0] = type_bases(self);
                return;
            default:
                class_attr_lookup(self, attr, 0, dest);
                return;
        }
    }
    // Store or delete: only classes with a changeable dict take it.
    tav_map_t *locals = type_locals_map(self);
    if (locals == nullptr || locals->is_fixed) {
        return;
    }
    tav_obj_t value = dest[1];
    if (value != TAV_OBJ_NULL) {
        if (!(self->flags & TAV_TYPE_FLAG_ACCESSORS) && is_accessor(attr, value)) {
            // Subclasses copied the flag when they were made and would miss the accessor.
            if (self->flags & TAV_TYPE_FLAG_SUBCLASSED) {
                tav_raise_AttributeError(TAV_ERROR_TEXT("can't add special method to already-subclassed class"));
            }
            self->flags |= TAV_TYPE_FLAG_ACCESSORS;
        }
        tav_map_lookup(locals, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    } else if (tav_map_lookup(locals, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        return;
    }
    dest[0] = TAV_OBJ_NULL;
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_type, TAV_QSTR_type, TAV_TYPE_FLAG_NONE, make_new, type_make_new, print,
                          type_print, call, type_call, attr, type_attr);

// ---- object -----------------------------------------------------------------------------------

static tav_obj_t object_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(0, 0, false));
    return TAV_OBJ_FROM_PTR(tav_obj_malloc(tav_obj_base_t, type));
}

static void object_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_printf(print, "<%q object at %p>", tav_obj_get_type_qstr(o), TAV_OBJ_TO_PTR(o));
}

static tav_obj_t object___init__(tav_obj_t) { return tav_const_none; }
static TAV_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static tav_obj_t object___new__(tav_obj_t cls) {
    if (!tav_obj_is_type(cls, &tav_type_type) || !is_user_class(as_type(cls))) {
        tav_raise_TypeError(TAV_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    return new_instance(as_type(cls), tav_obj_find_native_base(as_type(cls)));
}
static TAV_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// A static method, so that both object.__new__(cls) and super().__new__(cls) pass cls once.
static const tav_obj_static_class_method_t object___new___obj = {{&tav_type_staticmethod},
                                                                  TAV_ROM_PTR(&object___new___fun_obj)};

// The members map of a user instance, for the direct attribute functions.
static tav_map_t *user_members(tav_obj_t self_in, tav_obj_t name) {
    if (!tav_obj_is_obj(self_in) || !is_user_class(tav_obj_get_type(self_in))) {
        tav_raise_TypeError(TAV_ERROR_TEXT("arg must be user-type"));
    }
    if (!tav_obj_is_str(name)) {
        tav_raise_type(&tav_type_TypeError);
    }
    return &as_instance(self_in)->members;
}

static tav_obj_t object___setattr__(tav_obj_t self_in, tav_obj_t name, tav_obj_t value) {
    tav_map_t *members = user_members(self_in, name);
    tav_obj_t key = TAV_OBJ_NEW_QSTR(tav_obj_str_get_qstr(name));
    tav_map_lookup_untracked(members, key, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static tav_obj_t object___delattr__(tav_obj_t self_in, tav_obj_t name) {
    tav_map_t *members = user_members(self_in, name);
    tav_obj_t key = TAV_OBJ_NEW_QSTR(tav_obj_str_get_qstr(name));
    if (tav_map_lookup_untracked(members, key, TAV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        tav_raise_AttributeError(TAV_ERROR_TEXT("no such attribute"));
    }
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const tav_rom_map_elem_t object_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___init__), TAV_ROM_PTR(&object___init___obj)},
    {TAV_ROM_QSTR(TAV_QSTR___new__), TAV_ROM_PTR(&object___new___obj)},
    {TAV_ROM_QSTR(TAV_QSTR___setattr__), TAV_ROM_PTR(&object___setattr___obj)},
    {TAV_ROM_QSTR(TAV_QSTR___delattr__), TAV_ROM_PTR(&object___delattr___obj)},
};
static TAV_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_object, TAV_QSTR_object, TAV_TYPE_FLAG_NONE, make_new, object_make_new, print,
                          object_print, locals_dict, &object_locals_dict);

// ---- Subclass tests -------------------------------------------------------------------------

bool tav_obj_is_subclass_fast(tav_const_obj_t object, tav_const_obj_t classinfo) {
    // Depth-first over the parents; a tuple of bases recurses for all but its
    // last entry, which the loop continues with.
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!tav_obj_is_type(object, &tav_type_type)) {
            return false;
        }
        const void *parent = type_parent(as_type(object));
        if (parent == nullptr) {
            return false;
        }
        if (is_tuple(parent)) {
            const tav_obj_tuple_t *bases = (const tav_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return false;
            }
            tav_cstack_check();
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (tav_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            object = bases->items[bases->len - 1];
        } else {
            object = parent;
        }
    }
}

// issubclass with the class already checked: classinfo is a type or a tuple of
// types, any of which may match; every class counts as a subclass of object.
static tav_obj_t subclass_of_any(tav_obj_t cls, tav_obj_t classinfo) {
    size_t len = 1;
    tav_obj_t *items = &classinfo;
    if (tav_obj_is_type(classinfo, &tav_type_tuple)) {
        tav_obj_tuple_get(classinfo, &len, &items);
    }
    for (size_t i = 0; i < len; i++) {
        if (!tav_obj_is_type(items[i], &tav_type_type)) {
            tav_raise_TypeError(TAV_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
    }
    for (size_t i = 0; i < len; i++) {
        if (items[i] == TAV_OBJ_FROM_PTR(&tav_type_object) || tav_obj_is_subclass_fast(cls, items[i])) {
            return tav_const_true;
        }
    }
    return tav_const_false;
}

static tav_obj_t builtin_issubclass(tav_obj_t cls, tav_obj_t classinfo) {
    if (!tav_obj_is_type(cls, &tav_type_type)) {
        tav_raise_TypeError(TAV_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return subclass_of_any(cls, classinfo);
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_builtin_issubclass_obj, builtin_issubclass);

static tav_obj_t builtin_isinstance(tav_obj_t obj, tav_obj_t classinfo) {
    return subclass_of_any(TAV_OBJ_FROM_PTR(tav_obj_get_type(obj)), classinfo);
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_builtin_isinstance_obj, builtin_isinstance);

// ---- super -------------------------------------------------------------------------------------

namespace {
struct tav_obj_super_t {
    tav_obj_base_t base;
    tav_obj_t type;  // the class whose bases the lookup starts from
    tav_obj_t obj;   // the instance (or class) the result is bound to
};
}  // namespace

static tav_obj_t super_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(2, 2, false));
    if (!tav_obj_is_type(args[0], &tav_type_type)) {
        tav_raise_TypeError(TAV_ERROR_TEXT("first argument to super() must be type"));
    }
    tav_obj_t obj_class =
        tav_obj_is_type(args[1], &tav_type_type) ? args[1] : TAV_OBJ_FROM_PTR(tav_obj_get_type(args[1]));
    if (!tav_obj_is_subclass_fast(obj_class, args[0])) {
        tav_raise_type(&tav_type_TypeError);
    }
    tav_obj_super_t *o = tav_obj_malloc(tav_obj_super_t, type);
    o->type = args[0];
    o->obj = args[1];
    return TAV_OBJ_FROM_PTR(o);
}

static void super_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t) {
    const tav_obj_super_t *self = (const tav_obj_super_t *)TAV_OBJ_TO_PTR(self_in);
    tav_print_str(print, "<super: ");
    tav_obj_print_helper(print, self->type, PRINT_STR);
    tav_print_str(print, ", ");
    tav_obj_print_helper(print, self->obj, PRINT_STR);
    tav_print_str(print, ">");
}

// super(type, obj).attr: the bases of type, then object. For __init__ a native
// base's constructor counts, giving the placeholder bound to obj.
static void super_lookup(tav_obj_t type_in, tav_obj_t obj, qstr attr, tav_obj_t *dest) {
    dest[0] = TAV_OBJ_NULL;
    dest[1] = TAV_OBJ_NULL;
    bool obj_is_class = tav_obj_is_type(obj, &tav_type_type);
    size_t slot = attr == TAV_QSTR___init__ && !obj_is_class ? SLOT_OFFSET(make_new) : 0;
    class_lookup_t lookup = {obj, attr, slot, dest, obj_is_class};
    const void *parent = type_parent(as_type(type_in));
    if (parent != nullptr) {
        tav_obj_t single = TAV_OBJ_FROM_PTR(parent);
        size_t len = 1;
        tav_obj_t *items = &single;
        if (is_tuple(parent)) {
            tav_obj_tuple_get(TAV_OBJ_FROM_PTR(parent), &len, &items);
        }
        for (size_t i = 0; i < len && dest[0] == TAV_OBJ_NULL; i++) {
            if (items[i] != TAV_OBJ_FROM_PTR(&tav_type_object)) {
                class_lookup(&lookup, as_type(items[i]));
            }
        }
    }
    if (dest[0] == TAV_OBJ_SENTINEL) {
        dest[0] = placeholder();
        dest[1] = obj;
        return;
    }
    if (dest[0] == TAV_OBJ_NULL) {
        tav_map_elem_t *e = tav_map_lookup(type_locals_map(&tav_type_object), TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP);
        if (e == nullptr) {
            return;
        }
        tav_convert_member_lookup(obj, &tav_type_object, e->value, dest);
    }
    if (tav_obj_is_type(dest[0], &tav_type_property)) {
        dest[0] = property_load(dest[0], obj);
    } else {
        apply_get_descriptor(dest, obj, TAV_OBJ_FROM_PTR(tav_obj_get_type(obj)));
    }
}

static void super_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    if (dest[0] != TAV_OBJ_NULL) {
        return;  // super objects take no stores
    }
    const tav_obj_super_t *self = (const tav_obj_super_t *)TAV_OBJ_TO_PTR(self_in);
    super_lookup(self->type, self->obj, attr, dest);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_super, TAV_QSTR_super, TAV_TYPE_FLAG_NONE, make_new, super_make_new, print,
                          super_print, attr, super_attr);

void tav_load_super_method(qstr attr, tav_obj_t *dest) {
    tav_obj_t type_in = dest[1];
    tav_obj_t obj = dest[2];
    super_lookup(type_in, obj, attr, dest);
    if (dest[0] == TAV_OBJ_NULL) {
        nlr_raise(tav_obj_new_exception_msg_varg(&tav_type_AttributeError,
                                                 TAV_ERROR_TEXT("'%s' object has no attribute '%q'"), "super", attr));
    }
}

// ---- __build_class__ -----------------------------------------------------------------------------

namespace {
// Puts the caller's locals back when the class body raises.
struct locals_restore_t {
    nlr_jump_callback_node_t node;
    tav_obj_dict_t *saved;
};
}  // namespace

static void restore_locals(void *ctx) {
    TAV_STATE_THREAD(dict_locals) = ((locals_restore_t *)ctx)->saved;
}

// Runs the class body with a fresh dict as its locals, then calls the
// metaclass (type, or the type of the first base) with name, bases and that dict.
static tav_obj_t builtin___build_class__(size_t n_args, const tav_obj_t *args) {
    tav_obj_t body = args[0];
    tav_obj_t class_locals = tav_obj_new_dict(0);
    locals_restore_t restore;
    restore.saved = TAV_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&restore.node, restore_locals);
    TAV_STATE_THREAD(dict_locals) = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(class_locals);
    // The body returns its __class__ cell, or None when no method needs it.
    tav_obj_t cell = tav_call_function_0(body);
    nlr_pop_jump_callback(true);

    tav_obj_t metaclass =
        n_args == 2 ? TAV_OBJ_FROM_PTR(&tav_type_type) : TAV_OBJ_FROM_PTR(tav_obj_get_type(args[2]));
    tav_obj_t meta_args[3] = {args[1], tav_obj_new_tuple(n_args - 2, args + 2), class_locals};
    tav_obj_t new_class = tav_call_function_n_kw(metaclass, 3, 0, meta_args);
    if (tav_obj_is_type(cell, &tav_type_cell)) {
        tav_obj_cell_set(cell, new_class);
    }
    return new_class;
}
TAV_DEFINE_CONST_FUN_OBJ_VAR(tav_builtin___build_class___obj, 2, builtin___build_class__);
