// Cells: the shared boxes through which closures and their enclosing function
// see the same variable.
#pragma once

#include "py/obj.h"

struct tav_obj_cell_t {
    tav_obj_base_t base;
    tav_obj_t obj;  // the variable's value; TAV_OBJ_NULL while unbound
};

extern const tav_obj_type_t tav_type_cell;

// A new cell holding obj (which may be TAV_OBJ_NULL: an unbound variable).
tav_obj_t tav_obj_new_cell(tav_obj_t obj);

inline tav_obj_t tav_obj_cell_get(tav_obj_t self_in) { return ((tav_obj_cell_t *)TAV_OBJ_TO_PTR(self_in))->obj; }
inline void tav_obj_cell_set(tav_obj_t self_in, tav_obj_t obj) {
    ((tav_obj_cell_t *)TAV_OBJ_TO_PTR(self_in))->obj = obj;
}
