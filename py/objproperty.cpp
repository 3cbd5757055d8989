// property: a getter, setter and deleter (each None when absent) that
// attribute access on instances runs instead of reading or writing a member.
#include <cstring>

#include "py/objtype.h"
#include "py/runtime.h"

namespace {
struct tav_obj_property_t {
    tav_obj_base_t base;
    tav_obj_t proxy[3];  // getter, setter, deleter
};
}  // namespace

enum { PROPERTY_GETTER = 0, PROPERTY_SETTER = 1, PROPERTY_DELETER = 2 };

// property(fget=None, fset=None, fdel=None, doc=None): the functions are
// positional only (no keyword names); doc is accepted and ignored.
static const tav_arg_t property_args[] = {
    {TAV_QSTR_, TAV_ARG_OBJ, {.u_obj = tav_const_none}},
    {TAV_QSTR_, TAV_ARG_OBJ, {.u_obj = tav_const_none}},
    {TAV_QSTR_, TAV_ARG_OBJ, {.u_obj = tav_const_none}},
    {TAV_QSTR_doc, TAV_ARG_OBJ, {.u_obj = tav_const_none}},
};

static tav_obj_t property_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_val_t vals[TAV_ARRAY_SIZE(property_args)];
    tav_arg_parse_all_kw_array(n_args, n_kw, args, TAV_ARRAY_SIZE(property_args), property_args, vals);
    tav_obj_property_t *o = tav_obj_malloc(tav_obj_property_t, type);
    o->proxy[PROPERTY_GETTER] = vals[0].u_obj;
    o->proxy[PROPERTY_SETTER] = vals[1].u_obj;
    o->proxy[PROPERTY_DELETER] = vals[2].u_obj;
    return TAV_OBJ_FROM_PTR(o);
}

// A copy of the property with one of its functions replaced.
static tav_obj_t property_with(tav_obj_t self_in, size_t which, tav_obj_t fun) {
    // self may be an instance of a user subclass of property.
    const tav_obj_property_t *self =
        (const tav_obj_property_t *)TAV_OBJ_TO_PTR(tav_obj_cast_to_native_base(self_in, &tav_type_property));
    tav_obj_property_t *o = tav_obj_malloc(tav_obj_property_t, &tav_type_property);
    memcpy(o->proxy, self->proxy, sizeof(o->proxy));
    o->proxy[which] = fun;
    return TAV_OBJ_FROM_PTR(o);
}

static tav_obj_t property_getter(tav_obj_t self_in, tav_obj_t fun) {
    return property_with(self_in, PROPERTY_GETTER, fun);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static tav_obj_t property_setter(tav_obj_t self_in, tav_obj_t fun) {
    return property_with(self_in, PROPERTY_SETTER, fun);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static tav_obj_t property_deleter(tav_obj_t self_in, tav_obj_t fun) {
    return property_with(self_in, PROPERTY_DELETER, fun);
}
static TAV_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const tav_rom_map_elem_t property_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_getter), TAV_ROM_PTR(&property_getter_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_setter), TAV_ROM_PTR(&property_setter_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_deleter), TAV_ROM_PTR(&property_deleter_obj)},
};
static TAV_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_property, TAV_QSTR_property, TAV_TYPE_FLAG_NONE, make_new, property_make_new,
                          locals_dict, &property_locals_dict);

const tav_obj_t *tav_obj_property_get(tav_obj_t self_in) {
    return ((const tav_obj_property_t *)TAV_OBJ_TO_PTR(self_in))->proxy;
}
