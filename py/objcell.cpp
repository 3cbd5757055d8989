// Cells: a one-word box on the heap, with no behaviour of its own.
#include "py/objcell.h"

TAV_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(tav_type_cell, TAV_QSTR_cell, TAV_TYPE_FLAG_NONE);

tav_obj_t tav_obj_new_cell(tav_obj_t obj) {
    tav_obj_cell_t *o = tav_obj_malloc(tav_obj_cell_t, &tav_type_cell);
    o->obj = obj;
    return TAV_OBJ_FROM_PTR(o);
}
