// The polymorphic iterator: one type whose records carry their own step
// function, so native types need no iterator type of their own.
#include "py/map.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/runtime.h"

static tav_obj_t polymorph_iter_iternext(tav_obj_t self_in) {
    tav_obj_polymorph_iter_t *self = (tav_obj_polymorph_iter_t *)TAV_OBJ_TO_PTR(self_in);
    return self->iternext(self_in);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_polymorph_iter_fun, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter,
                          polymorph_iter_iternext);

// __del__ hands the iterator to its creator's clean-up.
static tav_obj_t polymorph_iter_del(tav_obj_t self_in) {
    tav_obj_polymorph_iter_with_finaliser_t *self =
        (tav_obj_polymorph_iter_with_finaliser_t *)TAV_OBJ_TO_PTR(self_in);
    return self->finaliser(self_in);
}
static TAV_DEFINE_CONST_FUN_OBJ_1(polymorph_iter_del_obj, polymorph_iter_del);

static const tav_rom_map_elem_t polymorph_iter_with_finaliser_locals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___del__), TAV_ROM_PTR(&polymorph_iter_del_obj)},
};
static TAV_DEFINE_CONST_DICT(polymorph_iter_with_finaliser_locals_dict, polymorph_iter_with_finaliser_locals_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_polymorph_iter_with_finaliser, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter,
                          polymorph_iter_iternext, locals_dict, &polymorph_iter_with_finaliser_locals_dict);
