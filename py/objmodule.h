// Module objects: a globals dict with a type.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// The record, tav_obj_module_t {base, globals}, is in py/obj.h.

extern const tav_obj_type_t tav_type_module;

inline tav_obj_dict_t *tav_obj_module_get_globals(tav_obj_t module) {
    return ((tav_obj_module_t *)TAV_OBJ_TO_PTR(module))->globals;
}

// The default `__import__`.
extern const tav_obj_base_t tav_builtin___import___obj;
