// Runtime operations: names, attributes and method lookup, unary operators,
// calls (with unpacking), iteration, sequence unpacking and the import helpers.
#include "py/runtime.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/vstr.h"

#include "py/objint.h"
#include "py/objstr.h"
#include "py/tavmalloc.h"

// Applies op in stages: NOT through truthiness, small integers and string hashes inline, then the
// type's own unary_op slot, and last a generic fallback. TAV_OBJ_NULL is a possible answer for the
// MAYBE conversions, so callers using those must test for it.
tav_obj_t tav_unary_op(tav_unary_op_t op, tav_obj_t arg) {
    // NOT is settled for every type before the slot is consulted, so a type's unary_op is not
    // asked for it from here; it only has to answer BOOL.
    if (op == TAV_UNARY_OP_NOT) {
        return tav_obj_new_bool(!tav_obj_is_true(arg));
    }
    if (tav_obj_is_small_int(arg)) {
        tav_int_t v = TAV_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case TAV_UNARY_OP_BOOL:
                return tav_obj_new_bool(v != 0);
            // A small integer is its own hash, so hash(5) is 5, and unary plus and integer
            // conversion can hand back the same word without allocating.
            case TAV_UNARY_OP_HASH:
            case TAV_UNARY_OP_POSITIVE:
            case TAV_UNARY_OP_INT_MAYBE:
                return arg;
            case TAV_UNARY_OP_NEGATIVE:
                // -(-1073741824) does not fit a small integer.
                return tav_obj_new_int(-v);
            // Taking the absolute value has the same edge as negation: for -1073741824 the result
            // 1073741824 needs tav_obj_new_int rather than the small integer macro.
            case TAV_UNARY_OP_ABS:
                return tav_obj_new_int(v < 0 ? -v : v);
            case TAV_UNARY_OP_INVERT:
                // Inverting cannot leave the small range: ~(-1073741824) is 1073741823 and
                // ~1073741823 is -1073741824, so the result is packed directly.
                return TAV_OBJ_NEW_SMALL_INT(~v);
            // The remaining operations, such as FLOAT_MAYBE, go on to the type slot below.
            default:
                break;
        }
    } else if (op == TAV_UNARY_OP_HASH && tav_obj_is_str_or_bytes(arg)) {
        return TAV_OBJ_NEW_SMALL_INT(tav_obj_str_get_hash(arg));
    }
    const tav_obj_type_t *t = tav_obj_get_type(arg);
    if (TAV_TYPE_HAS_SLOT(t, unary_op)) {
        tav_obj_t r = TAV_TYPE_GET_SLOT(t, unary_op)(op, arg);
        // TAV_OBJ_NULL from the slot means the operation is not supported. The address hash below
        // belongs to the else branch, so a type that has the slot but refuses HASH ends in the
        // TypeError.
        if (r != TAV_OBJ_NULL) {
            return r;
        }
    } else if (op == TAV_UNARY_OP_HASH) {
        // An object without operators hashes by its address, as a small integer.
        return (tav_obj_t)(uintptr_t)((tav_obj_word(arg) << 1) | 1);
    }
    // Reached when nothing has answered. An object without a truth test counts as true, a MAYBE
    // conversion reports "not convertible" with TAV_OBJ_NULL, and everything else raises
    // TypeError.
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_const_true;
        case TAV_UNARY_OP_INT_MAYBE:
        case TAV_UNARY_OP_FLOAT_MAYBE:
        case TAV_UNARY_OP_COMPLEX_MAYBE:
            return TAV_OBJ_NULL;
        default:
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("unsupported type for %q: '%s'"),
                                     (qstr)tav_unary_op_method_name[op], tav_obj_get_type_str(arg));
    }
}

// ---- Namespaces -------------------------------------------------------------------

static void restore_namespaces(void *ctx) {
    // The guard is registered through the address of its node, so this cast relies on the node
    // being at the start of the guard.
    tav_namespace_guard_t *guard = (tav_namespace_guard_t *)ctx;
    TAV_STATE_THREAD(dict_globals) = guard->globals;
    TAV_STATE_THREAD(dict_locals) = guard->locals;
}

// Saves the current globals and locals in *guard and registers a callback that puts them back if
// an exception unwinds past this point. The guard is linked by address, so it must stay alive
// until its callback has been popped or has run.
void tav_namespace_guard_push(tav_namespace_guard_t *guard) {
    guard->globals = TAV_STATE_THREAD(dict_globals);
    guard->locals = TAV_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&guard->node, restore_namespaces);
}

// ---- Names ----------------------------------------------------------------------

static tav_map_elem_t *dict_lookup(tav_obj_dict_t *dict, qstr qst) {
    return tav_map_lookup(&dict->map, TAV_OBJ_NEW_QSTR(qst), TAV_MAP_LOOKUP);
}

// The entry the search of tav_load_global finds, or NULL.
static tav_map_elem_t *find_global(qstr qst) {
    // The order decides shadowing: a module's own global wins over an override, and an override
    // wins over the fixed builtin. The entry is returned instead of the value so that
    // tav_load_global_at can keep a pointer to it.
    tav_map_elem_t *e = dict_lookup(TAV_STATE_THREAD(dict_globals), qst);
    if (e == nullptr && TAV_STATE_VM(tav_module_builtins_override_dict) != nullptr) {
        e = dict_lookup(TAV_STATE_VM(tav_module_builtins_override_dict), qst);
    }
    if (e == nullptr) {
        e = dict_lookup((tav_obj_dict_t *)&tav_module_builtins_globals, qst);
    }
    return e;
}

[[noreturn]] static void name_error(qstr qst) {
    nlr_raise(tav_obj_new_exception_msg_varg(&tav_type_NameError, TAV_ERROR_TEXT("name '%q' isn't defined"), qst));
}

// Loads a global or builtin by name and raises NameError when none of the maps searched by
// find_global holds it.
tav_obj_t tav_load_global(qstr qst) {
    tav_map_elem_t *e = find_global(qst);
    if (e == nullptr) {
        name_error(qst);
    }
    return e->value;
}

tav_obj_t tav_load_name(qstr qst) {
    // At module level locals and globals are the same dict, and searching it here would only
    // repeat the first step of tav_load_global. They differ, for example, while a class body runs.
    if (TAV_STATE_THREAD(dict_locals) != TAV_STATE_THREAD(dict_globals)) {
        tav_map_elem_t *e = dict_lookup(TAV_STATE_THREAD(dict_locals), qst);
        if (e != nullptr) {
            return e->value;
        }
    }
    return tav_load_global(qst);
}

// ---- The name cache ----------------------------------------------------------------
// A global name is looked up in up to three maps, and a program loads the same
// few names at the same instructions over and over. Each slot remembers, for
// the instructions that hash to it, the entry last found, the globals it was
// found for and the map epoch of that moment. While the epoch and the globals
// are the same, no map has changed shape and no dict has been freed, so the
// entry still holds the name (checked: slots are shared) and is what a new
// search would find. The value is read from the entry, so stores to existing
// names need no invalidation. Static memory, not heap: 12 bytes a slot.

uint32_t tav_map_epoch = 1;

namespace {
// One remembered lookup. It is a hit only if the epoch, the globals and the key of the entry all
// agree; instructions that hash to the same slot simply overwrite each other.
struct name_cache_slot_t {
    uint32_t epoch;  // 0 never matches: the epoch skips it
    const tav_obj_dict_t *globals;
    tav_map_elem_t *elem;
};
// Six bits give 64 slots; the same constant sets the shift in name_cache_slot, so index and array
// size stay in step.
constexpr size_t NAME_CACHE_BITS = 6;
name_cache_slot_t name_cache[1 << NAME_CACHE_BITS];

// The 32-bit product wraps and its top six bits become the index, which spreads neighbouring
// instruction addresses: address 4 gives slot 30 and address 5 gives slot 5. The shift by 26 keeps
// the index within 0-63.
inline name_cache_slot_t *name_cache_slot(const void *site) {
    return &name_cache[((uint32_t)(uintptr_t)site * 2654435761u) >> (32 - NAME_CACHE_BITS)];
}
}  // namespace

void tav_map_epoch_wrapped() {
    // Slots filled four thousand million changes ago must not match again.
    memset(name_cache, 0, sizeof(name_cache));
    // Restarts at 1 because the slots just cleared hold epoch 0, which must not equal the current
    // epoch.
    tav_map_epoch = 1;
}

// Does what tav_load_global does, but remembers the entry under site, the address of the loading
// instruction. A name that is not found raises before the slot is touched, so failures are not
// cached.
tav_obj_t tav_load_global_at(qstr qst, const void *site) {
    name_cache_slot_t *slot = name_cache_slot(site);
    tav_obj_dict_t *globals = TAV_STATE_THREAD(dict_globals);
    // The order of the tests matters: an unused slot has a null elem, and an outdated one may
    // point into a table that has been freed. Only after the epoch has matched may elem be read.
    if (slot->epoch == tav_map_epoch && slot->globals == globals && slot->elem->key == TAV_OBJ_NEW_QSTR(qst)) {
        return slot->elem->value;
    }
    // Miss: the full search runs and its result replaces whatever the slot held.
    tav_map_elem_t *e = find_global(qst);
    if (e == nullptr) {
        name_error(qst);
    }
    // The epoch after the search: comparing keys may have run Python code.
    slot->epoch = tav_map_epoch;
    slot->globals = globals;
    slot->elem = e;
    return e->value;
}

tav_obj_t tav_load_name_at(qstr qst, const void *site) {
    // The cache knows only about globals. With separate locals a local of the same name could
    // shadow the global, so the uncached search is used.
    if (TAV_STATE_THREAD(dict_locals) != TAV_STATE_THREAD(dict_globals)) {
        return tav_load_name(qst);
    }
    return tav_load_global_at(qst, site);
}

// Finds the function behind the class statement. Unlike an ordinary name it is not looked up in
// the module's globals: only the builtins override can replace it.
tav_obj_t tav_load_build_class() {
    tav_obj_dict_t *override = TAV_STATE_VM(tav_module_builtins_override_dict);
    if (override != nullptr) {
        tav_map_elem_t *e = dict_lookup(override, TAV_QSTR___build_class__);
        if (e != nullptr) {
            return e->value;
        }
    }
    return TAV_OBJ_FROM_PTR(&tav_builtin___build_class___obj);
}

void tav_store_name(qstr qst, tav_obj_t obj) {
    tav_obj_dict_store(TAV_OBJ_FROM_PTR(TAV_STATE_THREAD(dict_locals)), TAV_OBJ_NEW_QSTR(qst), obj);
}

void tav_store_global(qstr qst, tav_obj_t obj) {
    tav_obj_dict_store(TAV_OBJ_FROM_PTR(TAV_STATE_THREAD(dict_globals)), TAV_OBJ_NEW_QSTR(qst), obj);
}

// Deletion is a subscript operation with TAV_OBJ_NULL in place of the value; tav_delete_global
// does the same on the globals.
void tav_delete_name(qstr qst) {
    tav_obj_subscr(TAV_OBJ_FROM_PTR(TAV_STATE_THREAD(dict_locals)), TAV_OBJ_NEW_QSTR(qst), TAV_OBJ_NULL);
}

void tav_delete_global(qstr qst) {
    tav_obj_subscr(TAV_OBJ_FROM_PTR(TAV_STATE_THREAD(dict_globals)), TAV_OBJ_NEW_QSTR(qst), TAV_OBJ_NULL);
}

// ---- Attributes -------------------------------------------------------------------

void tav_convert_member_lookup(tav_obj_t self, const tav_obj_type_t *type, tav_obj_t member, tav_obj_t *dest) {
    // Turns a member found in a type into the dest pair: dest[0] is the value or function, dest[1]
    // the object to pass as first argument. dest[1] is written only when something is bound, so
    // the caller must have set it to TAV_OBJ_NULL. A null self means the lookup was made on the
    // type itself.
    const tav_obj_type_t *mt = tav_obj_get_type(member);
    if (mt->flags & TAV_TYPE_FLAG_METHOD_BINDING) {
        if (mt->flags & TAV_TYPE_FLAG_NATIVE_FUN) {
            if (type->flags & TAV_TYPE_FLAG_USER_CLASS) {
                // Native functions stored in a user class behave like static functions.
                dest[0] = member;
            } else if (self == TAV_OBJ_NULL && type != &tav_type_object) {
                // A native method taken from its type, not from an instance, gets its first
                // argument from the caller. The wrapper carries the type along with the function
                // for that case.
                dest[0] = tav_obj_new_checked_fun(type, member);
            } else {
                dest[0] = member;
                dest[1] = self;
            }
        } else if (self != TAV_OBJ_NULL) {
            // An ordinary function found through an instance is paired with it, without allocating
            // a bound method; tav_load_attr creates one only when the pair has to become a single
            // value.
            dest[0] = member;
            dest[1] = self;
        } else {
            dest[0] = member;
        }
    } else if (mt == &tav_type_staticmethod) {
        dest[0] = ((tav_obj_static_class_method_t *)TAV_OBJ_TO_PTR(member))->fun;
    } else if (mt == &tav_type_classmethod) {
        dest[0] = ((tav_obj_static_class_method_t *)TAV_OBJ_TO_PTR(member))->fun;
        // A class method binds a class, never a plain instance: the searched type when there is no
        // self, self when it is already a type, otherwise the type of self.
        if (self == TAV_OBJ_NULL) {
            dest[1] = TAV_OBJ_FROM_PTR(type);
        } else if (tav_obj_is_type(self, &tav_type_type)) {
            dest[1] = self;
        } else {
            dest[1] = TAV_OBJ_FROM_PTR(tav_obj_get_type(self));
        }
    } else if (mt == &tav_type_property && self != TAV_OBJ_NULL && !(type->flags & TAV_TYPE_FLAG_USER_CLASS)) {
        // Index 0 of the property's functions is the getter. It is called at once, so this lookup
        // can run Python code and raise. Properties of user classes do not take this branch: the
        // property object itself is returned for them.
        tav_obj_t getter = tav_obj_property_get(member)[0];
        if (getter == tav_const_none) {
            tav_raise_AttributeError(TAV_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = tav_call_function_1(getter, self);
    } else {
        dest[0] = member;
    }
}

// The locals dict of a type, or NULL.
static tav_map_t *type_locals(const tav_obj_type_t *t) {
    // The slot may be absent, or present but hold null; both mean there is nothing to search.
    if (!TAV_TYPE_HAS_SLOT(t, locals_dict) || TAV_TYPE_GET_SLOT(t, locals_dict) == nullptr) {
        return nullptr;
    }
    tav_obj_dict_t *locals = TAV_TYPE_GET_SLOT(t, locals_dict);
    tav_assert(locals->base.type == &tav_type_dict);
    return &locals->map;
}

// Looks up attr without raising for a missing name. Afterwards dest[0] null means not found,
// dest[1] null means a plain value, and otherwise dest holds a function and its self, as
// tav_call_method_n_kw expects. Property getters and attribute slots run here, so other exceptions
// can still come out.
void tav_load_method_maybe(tav_obj_t obj, qstr attr, tav_obj_t *dest) {
    dest[0] = TAV_OBJ_NULL;
    dest[1] = TAV_OBJ_NULL;
    const tav_obj_type_t *type = tav_obj_get_type(obj);
    // Answered ahead of all other lookups, so neither a type's attribute slot nor an instance
    // member can change what __class__ gives.
    if (attr == TAV_QSTR___class__) {
        dest[0] = TAV_OBJ_FROM_PTR(type);
        return;
    }
    if (type->flags & TAV_TYPE_FLAG_USER_CLASS) {
        // The attribute slot of every user class, which never asks for the
        // locals dict to be searched as well (user classes have no iteration flags).
        tav_obj_instance_load_attr(obj, attr, dest);
        return;
    }
    uint16_t iter_kind = type->flags & TAV_TYPE_FLAG_ITER_MASK;
    // These types keep their iternext as a C function in a slot and not as a named method, so
    // __next__ is represented by the builtin next bound to the object.
    if (attr == TAV_QSTR___next__ && (iter_kind == TAV_TYPE_FLAG_ITER_NEXT || iter_kind == TAV_TYPE_FLAG_ITER_PAIR ||
                                      iter_kind == TAV_TYPE_FLAG_ITER_STREAM)) {
        dest[0] = TAV_OBJ_FROM_PTR(&tav_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (TAV_TYPE_HAS_SLOT(type, attr)) {
        TAV_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // A slot that leaves TAV_OBJ_SENTINEL in dest[1] asks for the locals dict to be searched
        // as well. Any other value makes its answer final, including "not found".
        if (dest[1] != TAV_OBJ_SENTINEL) {
            return;
        }
        // The sentinel must not survive: tav_convert_member_lookup leaves dest[1] alone for
        // unbound members, and a caller would take the leftover for a self.
        dest[1] = TAV_OBJ_NULL;
    }
    tav_map_t *locals = type_locals(type);
    if (locals == nullptr) {
        return;
    }
    tav_map_elem_t *e = tav_map_lookup(locals, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP);
    if (e == nullptr) {
        return;
    }
    // Without the accessors flag a property in the locals dict is treated as a missing attribute,
    // so a type must carry the flag for its properties to be readable here.
    if (tav_obj_is_type(e->value, &tav_type_property) && !(type->flags & TAV_TYPE_FLAG_ACCESSORS)) {
        return;
    }
    tav_convert_member_lookup(obj, type, e->value, dest);
}

// Same result as tav_load_method_maybe, but a missing attribute raises AttributeError. The message
// differs for a type object, which is named itself instead of by its type.
void tav_load_method(tav_obj_t base, qstr attr, tav_obj_t *dest) {
    tav_load_method_maybe(base, attr, dest);
    if (dest[0] != TAV_OBJ_NULL) {
        return;
    }
    if (tav_obj_is_type(base, &tav_type_type)) {
        nlr_raise(tav_obj_new_exception_msg_varg(&tav_type_AttributeError,
                                                 TAV_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                                                 (qstr)((const tav_obj_type_t *)TAV_OBJ_TO_PTR(base))->name, attr));
    }
    nlr_raise(tav_obj_new_exception_msg_varg(&tav_type_AttributeError,
                                             TAV_ERROR_TEXT("'%s' object has no attribute '%q'"),
                                             tav_obj_get_type_str(base), attr));
}

// Runs the lookup under an exception handler and reports a caught exception as "not found". With
// catch_all_exc false only AttributeError is absorbed, and anything else is raised again.
void tav_load_method_protected(tav_obj_t obj, qstr attr, tav_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tav_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        tav_obj_t exc = TAV_OBJ_FROM_PTR(nlr.ret_val);
        if (!catch_all_exc && !tav_obj_exception_match(exc, &tav_type_AttributeError)) {
            nlr_jump(nlr.ret_val);
        }
        // The lookup may have written part of dest before it raised, so both words are reset.
        dest[0] = TAV_OBJ_NULL;
        dest[1] = TAV_OBJ_NULL;
    }
}

tav_obj_t tav_load_attr(tav_obj_t base, qstr attr) {
    tav_obj_t dest[2];
    tav_load_method(base, attr, dest);
    // With no self the value stands alone; otherwise function and self are joined in a bound
    // method object on the heap.
    if (dest[1] == TAV_OBJ_NULL) {
        return dest[0];
    }
    return tav_obj_new_bound_meth(dest[0], dest[1]);
}

// Stores value as attribute attr, or deletes the attribute when value is TAV_OBJ_NULL. The type's
// attribute slot gets the request if there is one, otherwise a property in the locals dict;
// whatever is left unhandled raises AttributeError.
void tav_store_attr(tav_obj_t base, qstr attr, tav_obj_t value) {
    const tav_obj_type_t *type = tav_obj_get_type(base);
    // The comparison demands the user class bit set and the accessors bit clear, since a class
    // with accessors may have to run a setter. Deletions and members that do not exist yet take
    // the general path.
    if ((type->flags & (TAV_TYPE_FLAG_USER_CLASS | TAV_TYPE_FLAG_ACCESSORS)) == TAV_TYPE_FLAG_USER_CLASS &&
        value != TAV_OBJ_NULL && tav_obj_instance_store_member(base, attr, value)) {
        // What the attribute slot of a class without accessors does with a name
        // that is already a member: its value is replaced.
        return;
    }
    if (TAV_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the attribute slot that this is a store or delete and not
        // a load. The slot reports success by setting dest[0] to TAV_OBJ_NULL.
        tav_obj_t dest[2] = {TAV_OBJ_SENTINEL, value};
        TAV_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == TAV_OBJ_NULL) {
            return;
        }
    } else if (tav_map_t *locals = type_locals(type)) {
        tav_map_elem_t *e = tav_map_lookup(locals, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP);
        if (e != nullptr && tav_obj_is_type(e->value, &tav_type_property)) {
            const tav_obj_t *fns = tav_obj_property_get(e->value);
            // Entry 1 is the setter and entry 2 the deleter. When the one needed is None, control
            // falls through to the AttributeError below, which makes the property read-only or
            // undeletable.
            if (value != TAV_OBJ_NULL && fns[1] != tav_const_none) {
                tav_call_function_2(fns[1], base, value);
                return;
            }
            if (value == TAV_OBJ_NULL && fns[2] != tav_const_none) {
                tav_call_function_1(fns[2], base);
                return;
            }
        }
    }
    nlr_raise(tav_obj_new_exception_msg_varg(&tav_type_AttributeError, TAV_ERROR_TEXT("can't set attribute '%q'"),
                                             attr));
}

// ---- Calls ---------------------------------------------------------------------------

tav_obj_t tav_call_function_n_kw(tav_obj_t fun, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    const tav_obj_type_t *t = tav_obj_get_type(fun);
    if (TAV_TYPE_HAS_SLOT(t, call)) {
        return TAV_TYPE_GET_SLOT(t, call)(fun, n_args, n_kw, args);
    }
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' object isn't callable"), (qstr)t->name);
}

tav_obj_t tav_call_function_0(tav_obj_t fun) { return tav_call_function_n_kw(fun, 0, 0, nullptr); }

// The address of the parameter serves as a one-element argument array, so it is valid only until
// this call returns.
tav_obj_t tav_call_function_1(tav_obj_t fun, tav_obj_t arg) { return tav_call_function_n_kw(fun, 1, 0, &arg); }

tav_obj_t tav_call_function_2(tav_obj_t fun, tav_obj_t arg1, tav_obj_t arg2) {
    tav_obj_t args[2] = {arg1, arg2};
    return tav_call_function_n_kw(fun, 2, 0, args);
}

tav_obj_t tav_call_method_n_kw(size_t n_args, size_t n_kw, const tav_obj_t *args) {
    // args holds the function, self or null, then the arguments, and n_args does not count self.
    // With one argument and a self, the call gets 2 arguments starting at args + 1; without a self
    // it gets 1 starting at args + 2, so nothing has to be moved.
    int adjust = args[1] == TAV_OBJ_NULL ? 0 : 1;
    return tav_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

namespace {
// The argument array of an extended call, on the value stack; it doubles when
// an unpacked iterable turns out longer than estimated.
struct call_args_t {
    tav_obj_t *items;
    size_t alloc;
    size_t len;
};

void call_args_push(call_args_t *a, tav_obj_t value) {
    if (a->len >= a->alloc) {
        // A full array of 7 grows to 18. The added 4 makes the step worthwhile for small arrays
        // too.
        size_t new_alloc = a->alloc * 2 + 4;
        tav_obj_t *grown = (tav_obj_t *)tav_pystack_alloc(new_alloc * sizeof(tav_obj_t));
        memcpy(grown, a->items, a->len * sizeof(tav_obj_t));
        // The old block lies below the new one; both are released together after the call.
        a->items = grown;
        a->alloc = new_alloc;
    }
    a->items[a->len++] = value;
}

void call_args_push_kw(call_args_t *a, tav_obj_t key, tav_obj_t value) {
    // Keys from an unpacked mapping can be strings built at run time; they are interned here so
    // that unpacked keywords reach the callee as qstrs.
    if (!tav_obj_is_qstr(key)) {
        key = TAV_OBJ_NEW_QSTR(tav_obj_str_get_qstr(key));
    }
    call_args_push(a, key);
    call_args_push(a, value);
}
}  // namespace

// Calls with * and ** arguments by flattening them into one array on the value stack. args holds
// the function, a self slot if have_self, the positional arguments, the key and value pairs, and
// the star mask. The counts share one word: 0x0203 means 3 positional arguments and 2 pairs.
tav_obj_t tav_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const tav_obj_t *args) {
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    tav_obj_t fun = args[0];
    const tav_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const tav_obj_t *kw = pos + n_args;
    // Bit i of the mask marks positional argument i as starred: for f(a, *b) it is 2. A ** mapping
    // is marked differently, by a null key in its pair.
    tav_uint_t star_mask = (tav_uint_t)TAV_OBJ_SMALL_INT_VALUE(kw[2 * n_kw]);

    // The first guess counts each starred argument as one item and each ** mapping as one pair;
    // the loops below correct that. For f(a, *b) with five items in b it is 2, then 2 + 4 = 6. An
    // estimate that is too low only costs a regrowth in call_args_push.
    size_t estimate = (have_self ? 1 : 0) + n_args + 2 * n_kw;
    for (size_t i = 0; i < n_args; i++) {
        if (star_mask & (1u << i)) {
            tav_obj_t len = tav_obj_len_maybe(pos[i]);
            if (len != TAV_OBJ_NULL && TAV_OBJ_SMALL_INT_VALUE(len) > 0) {
                estimate += TAV_OBJ_SMALL_INT_VALUE(len) - 1;
            }
        }
    }
    for (size_t i = 0; i < n_kw; i++) {
        if (kw[2 * i] == TAV_OBJ_NULL && tav_obj_is_type(kw[2 * i + 1], &tav_type_dict)) {
            size_t used = ((tav_obj_dict_t *)TAV_OBJ_TO_PTR(kw[2 * i + 1]))->map.used;
            estimate += used > 0 ? 2 * (used - 1) : 0;
        }
    }

    // Taken before the first allocation, so freeing to this mark releases the initial block and
    // every larger one that replaced it.
    void *mark = TAV_STATE_THREAD(pystack_cur);
    call_args_t a = {(tav_obj_t *)tav_pystack_alloc((estimate + 1) * sizeof(tav_obj_t)), estimate + 1, 0};
    // A method slot without self (a plain function found as an attribute) passes nothing.
    if (have_self && args[1] != TAV_OBJ_NULL) {
        call_args_push(&a, args[1]);
    }
    for (size_t i = 0; i < n_args; i++) {
        if (!(star_mask & (1u << i))) {
            call_args_push(&a, pos[i]);
            continue;
        }
        tav_obj_t arg = pos[i];
        if (tav_obj_is_type(arg, &tav_type_tuple) || tav_obj_is_type(arg, &tav_type_list)) {
            // Tuples and lists are copied straight from their item array; pushing runs no Python
            // code, so the array cannot change during the loop.
            size_t len;
            tav_obj_t *items;
            tav_obj_get_array(arg, &len, &items);
            for (size_t j = 0; j < len; j++) {
                call_args_push(&a, items[j]);
            }
        } else {
            // The buffer gives tav_getiter room for the iterator, which spares a heap allocation.
            // It must live as long as the loop.
            tav_obj_iter_buf_t iter_buf;
            tav_obj_t it = tav_getiter(arg, &iter_buf);
            tav_obj_t item;
            while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
                call_args_push(&a, item);
            }
        }
    }
    // Read before any keyword is pushed: up to here the array holds only self and positional
    // arguments, and all that follows is pairs.
    size_t n_pos_total = a.len;
    for (size_t i = 0; i < n_kw; i++) {
        tav_obj_t key = kw[2 * i], value = kw[2 * i + 1];
        if (key != TAV_OBJ_NULL) {
            call_args_push(&a, key);
            call_args_push(&a, value);
        } else if (tav_obj_is_type(value, &tav_type_dict)) {
            tav_map_t *map = &((tav_obj_dict_t *)TAV_OBJ_TO_PTR(value))->map;
            for (size_t j = 0; j < map->alloc; j++) {
                // The table is a hash table with gaps, so the walk covers its whole allocation and
                // passes over the unused slots.
                if (tav_map_slot_is_filled(map, j)) {
                    call_args_push_kw(&a, map->table[j].key, map->table[j].value);
                }
            }
        } else {
            // Any other mapping: its keys(), each value through __getitem__.
            tav_obj_t dest[3];
            tav_load_method(value, TAV_QSTR_keys, dest);
            tav_obj_t keys = tav_call_method_n_kw(0, 0, dest);
            tav_obj_iter_buf_t iter_buf;
            tav_obj_t it = tav_getiter(keys, &iter_buf);
            tav_obj_t key_item;
            while ((key_item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
                tav_load_method(value, TAV_QSTR___getitem__, dest);
                // The slot after function and self is where tav_call_method_n_kw expects the first
                // argument. The method is loaded afresh for each key.
                dest[2] = key_item;
                tav_obj_t item_value = tav_call_method_n_kw(1, 0, dest);
                call_args_push_kw(&a, key_item, item_value);
            }
        }
    }
    // Keys and values were pushed separately, so the number of keywords is half of the added
    // entries.
    size_t n_kw_total = (a.len - n_pos_total) / 2;
    tav_obj_t result = tav_call_function_n_kw(fun, n_pos_total, n_kw_total, a.items);
    tav_pystack_free(mark);
    return result;
}

// Packs the limits into a signature word and leaves the checking to tav_arg_check_num_sig.
void tav_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(n_args_min, n_args_max, takes_kw));
}

// ---- Iteration ----------------------------------------------------------------------

tav_obj_t tav_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    tav_assert(o != TAV_OBJ_NULL);
    const tav_obj_type_t *t = tav_obj_get_type(o);
    uint16_t iter_kind = t->flags & TAV_TYPE_FLAG_ITER_MASK;
    // This must come before the slot is used: for these two kinds the iter slot holds the iternext
    // function, and calling it as a getiter would consume an item.
    if (iter_kind == TAV_TYPE_FLAG_ITER_NEXT || iter_kind == TAV_TYPE_FLAG_ITER_STREAM) {
        return o;
    }
    if (TAV_TYPE_HAS_SLOT(t, iter)) {
        // For the pair kind the slot points to a structure with both functions; otherwise it is
        // the getiter function itself.
        tav_getiter_fun_t getiter =
            iter_kind == TAV_TYPE_FLAG_ITER_PAIR
                ? ((const tav_getiter_iternext_custom_t *)TAV_TYPE_GET_SLOT(t, iter))->getiter
                : (tav_getiter_fun_t)TAV_TYPE_GET_SLOT(t, iter);
        if (iter_buf == nullptr && !(t->flags & TAV_TYPE_FLAG_USER_CLASS)) {
            iter_buf = (tav_obj_iter_buf_t *)m_malloc(sizeof(tav_obj_iter_buf_t));
        }
        tav_obj_t it = getiter(o, iter_buf);
        // A null answer is no error yet, because the object may still offer __getitem__.
        if (it != TAV_OBJ_NULL) {
            return it;
        }
    }
    // Sequences with only __getitem__ are iterated by index.
    tav_obj_t dest[2];
    tav_load_method_maybe(o, TAV_QSTR___getitem__, dest);
    if (dest[0] != TAV_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = (tav_obj_iter_buf_t *)m_malloc(sizeof(tav_obj_iter_buf_t));
        }
        return tav_obj_new_getitem_iter(dest, iter_buf);
    }
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' object isn't iterable"), (qstr)t->name);
}

// The iternext of a type with iteration flags, or NULL.
static tav_iternext_fun_t type_iternext(const tav_obj_type_t *t) {
    // The iter slot means different things depending on the flags, so it may be read as an
    // iternext only after checking the kind. NULL tells callers to try a __next__ method instead.
    uint16_t iter_kind = t->flags & TAV_TYPE_FLAG_ITER_MASK;
    if (iter_kind == TAV_TYPE_FLAG_ITER_NEXT || iter_kind == TAV_TYPE_FLAG_ITER_STREAM) {
        return (tav_iternext_fun_t)TAV_TYPE_GET_SLOT(t, iter);
    }
    if (iter_kind == TAV_TYPE_FLAG_ITER_PAIR) {
        return ((const tav_getiter_iternext_custom_t *)TAV_TYPE_GET_SLOT(t, iter))->iternext;
    }
    return nullptr;
}

[[noreturn]] static void not_an_iterator(tav_obj_t o) {
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' object isn't an iterator"), tav_obj_get_type_qstr(o));
}

// Iterators with iteration flags answer directly (and NULL is returned here);
// others have their __next__ loaded into dest.
static tav_obj_t iternext_prepare(tav_obj_t o, tav_obj_t *dest, bool *direct) {
    // An iterator may wrap another, and each layer advances the next through C calls, so a deep
    // chain has to be stopped before the C stack runs out.
    tav_cstack_check();
    const tav_obj_type_t *t = tav_obj_get_type(o);
    if (tav_iternext_fun_t next = type_iternext(t)) {
        // Cleared first so that a return value left by an earlier iterator is not mistaken for
        // this one's.
        TAV_STATE_THREAD(stop_iteration_arg) = TAV_OBJ_NULL;
        *direct = true;
        return next(o);
    }
    tav_load_method_maybe(o, TAV_QSTR___next__, dest);
    if (dest[0] == TAV_OBJ_NULL) {
        not_an_iterator(o);
    }
    *direct = false;
    return TAV_OBJ_NULL;
}

// Advances o without catching anything. The end can arrive in two ways: TAV_OBJ_STOP_ITERATION
// from a direct iternext, or a StopIteration raised by a __next__ method. Callers must be ready
// for both.
tav_obj_t tav_iternext_allow_raise(tav_obj_t o) {
    tav_obj_t dest[2];
    bool direct;
    tav_obj_t value = iternext_prepare(o, dest, &direct);
    return direct ? value : tav_call_method_n_kw(0, 0, dest);
}

// Advances o with a single way to signal the end: TAV_OBJ_STOP_ITERATION. The exception handler is
// set up only for __next__ methods, so direct iterators do not pay for it.
tav_obj_t tav_iternext(tav_obj_t o) {
    tav_obj_t dest[2];
    bool direct;
    tav_obj_t value = iternext_prepare(o, dest, &direct);
    if (direct) {
        return value;
    }
    // A StopIteration from __next__ ends the iteration, keeping its value.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        value = tav_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return value;
    }
    tav_obj_t exc = TAV_OBJ_FROM_PTR(nlr.ret_val);
    if (tav_obj_exception_match(exc, &tav_type_StopIteration)) {
        TAV_STATE_THREAD(stop_iteration_arg) = tav_obj_exception_get_value(exc);
        return TAV_OBJ_STOP_ITERATION;
    }
    // Anything other than StopIteration is a real error and continues to the caller's handler.
    nlr_jump(nlr.ret_val);
}

// Tests membership one item at a time and stops at the first equal one. If container is itself an
// iterator, the items up to the match are used up: looking for 3 in an iterator over 1, 3, 5
// leaves only 5.
tav_obj_t tav_contains_by_iteration(tav_obj_t container, tav_obj_t item) {
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(container, &iter_buf);
    tav_obj_t next;
    while ((next = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        if (tav_obj_equal(next, item)) {
            return tav_const_true;
        }
    }
    return tav_const_false;
}

// Calls the method `name` of o with the given arguments, or returns NULL when o has none.
static tav_obj_t call_method_if_present(tav_obj_t o, qstr name, size_t n_args, tav_obj_t arg) {
    tav_obj_t dest[3];
    tav_load_method_maybe(o, name, dest);
    if (dest[0] == TAV_OBJ_NULL) {
        return TAV_OBJ_NULL;
    }
    // With n_args of 0 this word is not passed on, so callers may give TAV_OBJ_NULL for arg.
    dest[2] = arg;
    return tav_call_method_n_kw(n_args, 0, dest);
}

// Advances a generator or any other iterator by one step, sending a value or throwing an exception
// into it. The return kind says how to read *ret_val: a yielded value, the final value, or an
// exception to raise. Methods called here may also raise directly, which bypasses the return kind.
tav_vm_return_kind_t tav_resume(tav_obj_t self_in, tav_obj_t send_value, tav_obj_t throw_value, tav_obj_t *ret_val) {
    tav_assert((send_value != TAV_OBJ_NULL) ^ (throw_value != TAV_OBJ_NULL));
    if (tav_obj_is_gen_instance(self_in)) {
        return tav_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    const tav_obj_type_t *t = tav_obj_get_type(self_in);
    if (throw_value != TAV_OBJ_NULL) {
        // GeneratorExit asks the iterator to finish, so close() is called and its result counts as
        // a normal end. Any other exception goes to throw(), whose result counts as a yielded
        // value.
        if (tav_obj_exception_match(throw_value, &tav_type_GeneratorExit)) {
            tav_obj_t r = call_method_if_present(self_in, TAV_QSTR_close, 0, TAV_OBJ_NULL);
            if (r != TAV_OBJ_NULL) {
                *ret_val = r;
                return TAV_VM_RETURN_NORMAL;
            }
        } else {
            tav_obj_t r = call_method_if_present(self_in, TAV_QSTR_throw, 1, throw_value);
            if (r != TAV_OBJ_NULL) {
                *ret_val = r;
                return TAV_VM_RETURN_YIELD;
            }
        }
        // The iterator has no method to receive the exception, so it comes straight back.
        // StopIteration is replaced by RuntimeError, since otherwise it would look like an
        // ordinary end of iteration.
        if (tav_obj_exception_match(throw_value, &tav_type_StopIteration)) {
            *ret_val = tav_obj_new_exception_msg(&tav_type_RuntimeError,
                                                 TAV_ERROR_TEXT("generator raised StopIteration"));
        } else {
            *ret_val = tav_make_raise_obj(throw_value);
        }
        return TAV_VM_RETURN_EXCEPTION;
    }
    // Sending None is the same as asking for the next item, so plain iterators without a send
    // method work too.
    if (send_value == tav_const_none) {
        if (tav_iternext_fun_t next = type_iternext(t)) {
            TAV_STATE_THREAD(stop_iteration_arg) = TAV_OBJ_NULL;
            tav_obj_t r = next(self_in);
            if (r != TAV_OBJ_STOP_ITERATION) {
                *ret_val = r;
                return TAV_VM_RETURN_YIELD;
            }
            // The iternext function leaves its return value here when it ends; when it left
            // nothing, the result is None.
            tav_obj_t arg = TAV_STATE_THREAD(stop_iteration_arg);
            *ret_val = arg == TAV_OBJ_NULL ? tav_const_none : arg;
            return TAV_VM_RETURN_NORMAL;
        }
        tav_obj_t r = call_method_if_present(self_in, TAV_QSTR___next__, 0, TAV_OBJ_NULL);
        if (r != TAV_OBJ_NULL) {
            *ret_val = r;
            return TAV_VM_RETURN_YIELD;
        }
    }
    tav_obj_t dest[3];
    // Used for a value other than None, or when there is no __next__ either. An object without
    // send raises AttributeError here.
    tav_load_method(self_in, TAV_QSTR_send, dest);
    dest[2] = send_value;
    *ret_val = tav_call_method_n_kw(1, 0, dest);
    return TAV_VM_RETURN_YIELD;
}

// ---- Unpacking -------------------------------------------------------------------------

[[noreturn]] static void too_few_values(size_t got) {
    // The number is the count actually received: unpacking two values into three names reports
    // "need more than 2 values".
    tav_raise_ValueError_varg(TAV_ERROR_TEXT("need more than %d values to unpack"), (int)got);
}

[[noreturn]] static void too_many_values(size_t expected) {
    tav_raise_ValueError_varg(TAV_ERROR_TEXT("too many values to unpack (expected %d)"), (int)expected);
}

// Unpacks exactly num values into items in reverse order: (a, b, c) is stored as c, b, a, so the
// first value lands at the highest index.
void tav_unpack_sequence(tav_obj_t seq, size_t num, tav_obj_t *items) {
    if (tav_obj_is_type(seq, &tav_type_tuple) || tav_obj_is_type(seq, &tav_type_list)) {
        size_t len;
        tav_obj_t *seq_items;
        tav_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            too_few_values(len);
        }
        if (len > num) {
            too_many_values(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        tav_obj_t item = tav_iternext(it);
        if (item == TAV_OBJ_STOP_ITERATION) {
            too_few_values(i);
        }
        items[num - 1 - i] = item;
    }
    // One more item is requested to prove that the iterator is at its end. This also covers num of
    // 0, where the first item is already one too many.
    if (tav_iternext(it) != TAV_OBJ_STOP_ITERATION) {
        too_many_values(num);
    }
}

// Unpacks with one starred target. The low byte of num_in counts the names before it and the next
// byte those after it. For a, *b, c = [1, 2, 3, 4] num_in is 0x101 and items becomes 4, [2, 3], 1:
// reversed, with the list at index num_right.
void tav_unpack_ex(tav_obj_t seq, size_t num_in, tav_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    if (tav_obj_is_type(seq, &tav_type_tuple) || tav_obj_is_type(seq, &tav_type_list)) {
        size_t len;
        tav_obj_t *seq_items;
        tav_obj_get_array(seq, &len, &seq_items);
        // The starred target may end up empty, so only the fixed names set a minimum length.
        if (len < num_left + num_right) {
            too_few_values(len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = tav_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        tav_obj_t item = tav_iternext(it);
        if (item == TAV_OBJ_STOP_ITERATION) {
            too_few_values(i);
        }
        // The left values fill the indexes above the list from the top down: with two left and one
        // right, they go to 3 and 2.
        items[num_right + num_left - i] = item;
    }
    // An iterator does not tell how much is left, so everything after the left values is collected
    // first, including the ones meant for the right.
    tav_obj_t rest = tav_obj_new_list(0, nullptr);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        tav_obj_list_append(rest, item);
    }
    size_t rest_len;
    tav_obj_t *rest_items;
    tav_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        too_few_values(num_left + rest_len);
    }
    // The right values are taken from the tail before the list is shortened to the starred part,
    // and then the same list object becomes that part.
    for (size_t i = 0; i < num_right; i++) {
        items[i] = rest_items[rest_len - 1 - i];
    }
    ((tav_obj_list_t *)TAV_OBJ_TO_PTR(rest))->len = rest_len - num_right;
    items[num_right] = rest;
}

// ---- Import helpers ------------------------------------------------------------------------

tav_obj_t tav_import_name(qstr name, tav_obj_t fromlist, tav_obj_t level) {
    tav_obj_t import_fun = TAV_OBJ_FROM_PTR(&tav_builtin___import___obj);
    // The override dict can replace __import__ for import statements as well; as in
    // tav_load_build_class, the module's globals are not consulted.
    if (tav_obj_dict_t *override = TAV_STATE_VM(tav_module_builtins_override_dict)) {
        tav_map_elem_t *e = tav_map_lookup(&override->map, TAV_OBJ_NEW_QSTR(TAV_QSTR___import__), TAV_MAP_LOOKUP);
        if (e != nullptr) {
            import_fun = e->value;
        }
    }
    // The order is that of Python's __import__: name, globals, locals, fromlist, level. Locals are
    // passed as None.
    tav_obj_t args[5] = {TAV_OBJ_NEW_QSTR(name), TAV_OBJ_FROM_PTR(TAV_STATE_THREAD(dict_globals)), tav_const_none,
                         fromlist, level};
    return tav_call_function_n_kw(import_fun, 5, 0, args);
}

// Fetches name for "from module import name": first as an attribute, then, if module is a package,
// by importing a submodule of that name.
tav_obj_t tav_import_from(tav_obj_t module, qstr name) {
    tav_obj_t dest[2];
    tav_load_method_maybe(module, name, dest);
    if (dest[1] != TAV_OBJ_NULL) {
        return tav_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != TAV_OBJ_NULL) {
        return dest[0];
    }
    // A submodule of a package is imported by its dotted name.
    tav_obj_t path[2];
    tav_load_method_maybe(module, TAV_QSTR___path__, path);
    // Having __path__ is what makes a module a package; without it there can be no submodule and
    // the ImportError follows.
    if (path[0] != TAV_OBJ_NULL) {
        tav_obj_t pkg_name = tav_load_attr(module, TAV_QSTR___name__);
        size_t pkg_len;
        const char *pkg = tav_obj_str_get_data(pkg_name, &pkg_len);
        size_t name_len;
        const char *sub = qstr_data(name, &name_len);
        vstr_t dotted;
        // Room for both names and the dot: "a.b" and "c" need 3 + 1 + 1 bytes for "a.b.c".
        vstr_init(&dotted, pkg_len + 1 + name_len);
        vstr_add_strn(&dotted, pkg, pkg_len);
        vstr_add_byte(&dotted, '.');
        vstr_add_strn(&dotted, sub, name_len);
        qstr full = qstr_from_strn(dotted.buf, dotted.len);
        vstr_clear(&dotted);
        // A true fromlist makes __import__ return the submodule and not the top-level package.
        // Level 0 makes the import absolute, which suits the full dotted name.
        return tav_import_name(full, tav_const_true, TAV_OBJ_NEW_SMALL_INT(0));
    }
    nlr_raise(tav_obj_new_exception_msg_varg(&tav_type_ImportError, TAV_ERROR_TEXT("can't import name %q"), name));
}

void tav_import_all(tav_obj_t module) {
    // An __import__ given to builtins may answer anything; only a module has globals.
    if (!tav_obj_is_type(module, &tav_type_module)) {
        tav_raise_msg(&tav_type_TypeError, TAV_ERROR_TEXT("import * needs a module"));
    }
    // Copies the module's names into the current locals through tav_store_name. The values are
    // shared, but later rebinding in the module does not show in the importer.
    tav_map_t *globals = &tav_obj_module_get_globals(module)->map;
    for (size_t i = 0; i < globals->alloc; i++) {
        if (!tav_map_slot_is_filled(globals, i)) {
            continue;
        }
        tav_obj_t key = globals->table[i].key;
        size_t len;
        const char *name = tav_obj_str_get_data(key, &len);
        // Names that start with an underscore count as private and stay behind, which also keeps
        // out entries such as __name__.
        if (len > 0 && name[0] == '_') {
            continue;
        }
        tav_store_name(tav_obj_str_get_qstr(key), globals->table[i].value);
    }
}
