// Module objects: a globals dict with a type.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// The record, tav_obj_module_t {base, globals}, is in py/obj.h.

extern const tav_obj_type_t tav_type_module;

inline tav_obj_dict_t *tav_obj_module_get_globals(tav_obj_t module) {
    return ((tav_obj_module_t *)TAV_OBJ_TO_PTR(module))->globals;
}

struct tav_obj_fun_builtin_var_t;

// The default `__import__(name, globals=None, locals=None, fromlist=None, level=0)`.
extern const tav_obj_fun_builtin_var_t tav_builtin___import___obj;

// The module registered under name, creating and registering an empty one if none.
tav_obj_t tav_obj_new_module(qstr module_name);
// A built-in module from the not-overridable or the extensible table, or NULL.
tav_obj_t tav_module_get_builtin(qstr module_name, bool extensible);

// The two built-in module tables: names that a file on the drive never
// replaces, and names that a file found on sys.path takes over.
extern const tav_map_t tav_builtin_module_map;
extern const tav_map_t tav_builtin_extensible_module_map;

// The built-in modules of the core.
extern const tav_obj_module_t tav_module_builtins;
extern const tav_obj_module_t tav_module_sys;
extern const tav_obj_module_t tav_module_gc;
extern const tav_obj_module_t tav_module_errno;
extern const tav_obj_module_t tav_module_tavrin;
extern const tav_obj_module_t tav_module_collections;
extern const tav_obj_module_t tav_module_io;

// The sys module's handler for attributes its table does not hold (path).
void tav_module_sys_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest);
