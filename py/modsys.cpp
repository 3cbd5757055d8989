// The sys, gc and tavrin modules.
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- sys --------------------------------------------------------------------------------

static tav_obj_t sys_exit(size_t n_args, const tav_obj_t *args) {
    nlr_raise(n_args == 0 ? tav_obj_new_exception(&tav_type_SystemExit)
                          : tav_obj_new_exception_arg1(&tav_type_SystemExit, args[0]));
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_sys_exit_obj, 0, 1, sys_exit);

static const tav_rom_obj_tuple_t<3> sys_version_info_obj = {
    {&tav_type_tuple}, 3, {TAV_ROM_INT(3), TAV_ROM_INT(4), TAV_ROM_INT(0)}};

static const tav_rom_map_elem_t sys_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_sys)},
    {TAV_ROM_QSTR(TAV_QSTR_argv), TAV_ROM_PTR(&tav_state_ctx.vm.tav_sys_argv_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_byteorder), TAV_ROM_QSTR(TAV_QSTR_little)},
    {TAV_ROM_QSTR(TAV_QSTR_exit), TAV_ROM_PTR(&tav_sys_exit_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_modules), TAV_ROM_PTR(&tav_state_ctx.vm.tav_loaded_modules_dict)},
    {TAV_ROM_QSTR(TAV_QSTR_platform), TAV_ROM_QSTR(TAV_QSTR_Zephyr)},
    {TAV_ROM_QSTR(TAV_QSTR_version_info), TAV_ROM_PTR(&sys_version_info_obj)},
};
TAV_DEFINE_CONST_DICT(tav_module_sys_globals, sys_globals_table);
const tav_obj_module_t tav_module_sys = {{&tav_type_module}, (tav_obj_dict_t *)&tav_module_sys_globals};

// sys.path lives in the interpreter state, so `sys.path = [...]` replaces the search list;
// sys.maxsize is a large integer made on demand.
void tav_module_sys_attr(tav_obj_t, qstr attr, tav_obj_t *dest) {
    if (dest[0] == TAV_OBJ_NULL) {
        if (attr == TAV_QSTR_path) {
            dest[0] = TAV_STATE_VM(sys_mutable)[0];
        } else if (attr == TAV_QSTR_maxsize) {
            dest[0] = tav_obj_new_int_from_uint(2147483647u);
        }
    } else if (attr == TAV_QSTR_path && dest[1] != TAV_OBJ_NULL) {
        TAV_STATE_VM(sys_mutable)[0] = dest[1];
        dest[0] = TAV_OBJ_NULL;
    }
}

// ---- gc ----------------------------------------------------------------------------------

static tav_obj_t gc_collect_fun() {
    gc_collect();
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_collect_obj, gc_collect_fun);

static tav_obj_t gc_disable_fun() {
    TAV_STATE_MEM(gc_auto_collect_enabled) = 0;
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_disable_obj, gc_disable_fun);

static tav_obj_t gc_enable_fun() {
    TAV_STATE_MEM(gc_auto_collect_enabled) = 1;
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_enable_obj, gc_enable_fun);

static tav_obj_t gc_isenabled_fun() { return tav_obj_new_bool(TAV_STATE_MEM(gc_auto_collect_enabled) != 0); }
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_isenabled_obj, gc_isenabled_fun);

// Free heap bytes plus the largest area the heap could still add.
static tav_obj_t gc_mem_free_fun() {
    gc_info_t info;
    gc_info(&info);
    return tav_obj_new_int_from_uint(info.free + info.max_new_split);
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_mem_free_obj, gc_mem_free_fun);

static tav_obj_t gc_mem_alloc_fun() {
    gc_info_t info;
    gc_info(&info);
    return tav_obj_new_int_from_uint(info.used);
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_mem_alloc_obj, gc_mem_alloc_fun);

static const tav_rom_map_elem_t gc_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_gc)},
    {TAV_ROM_QSTR(TAV_QSTR_collect), TAV_ROM_PTR(&tav_gc_collect_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_disable), TAV_ROM_PTR(&tav_gc_disable_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_enable), TAV_ROM_PTR(&tav_gc_enable_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_isenabled), TAV_ROM_PTR(&tav_gc_isenabled_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_mem_free), TAV_ROM_PTR(&tav_gc_mem_free_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_mem_alloc), TAV_ROM_PTR(&tav_gc_mem_alloc_obj)},
};
TAV_DEFINE_CONST_DICT(tav_module_gc_globals, gc_globals_table);
const tav_obj_module_t tav_module_gc = {{&tav_type_module}, (tav_obj_dict_t *)&tav_module_gc_globals};

// ---- tavrin --------------------------------------------------------------------------------

// const(x) outside the compiler's folding is the identity.
TAV_DEFINE_CONST_FUN_OBJ_1(tav_tavrin_const_obj, tav_identity);

static const tav_rom_map_elem_t tavrin_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_tavrin)},
    {TAV_ROM_QSTR(TAV_QSTR_const), TAV_ROM_PTR(&tav_tavrin_const_obj)},
};
TAV_DEFINE_CONST_DICT(tav_module_tavrin_globals, tavrin_globals_table);
const tav_obj_module_t tav_module_tavrin = {{&tav_type_module}, (tav_obj_dict_t *)&tav_module_tavrin_globals};
