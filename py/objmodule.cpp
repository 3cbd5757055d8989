// Module objects, the built-in module tables and `__import__`.
#include "py/objmodule.h"

#include <cstring>

#include "extmod/modjson.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavprint.h"

static void module_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t) {
    tav_map_t *globals = &tav_obj_module_get_globals(self_in)->map;
    tav_map_elem_t *name = tav_map_lookup(globals, TAV_OBJ_NEW_QSTR(TAV_QSTR___name__), TAV_MAP_LOOKUP);
    const char *text = name != nullptr ? tav_obj_str_get_str(name->value) : "";
    tav_map_elem_t *file = tav_map_lookup(globals, TAV_OBJ_NEW_QSTR(TAV_QSTR___file__), TAV_MAP_LOOKUP);
    if (file != nullptr) {
        tav_printf(print, "<module '%s' from '%s'>", text, tav_obj_str_get_str(file->value));
    } else {
        tav_printf(print, "<module '%s'>", text);
    }
}

static void module_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    tav_obj_module_t *self = (tav_obj_module_t *)TAV_OBJ_TO_PTR(self_in);
    tav_obj_dict_t *globals = self->globals;
    if (dest[0] == TAV_OBJ_NULL) {
        tav_obj_dict_t *override = TAV_STATE_VM(tav_module_builtins_override_dict);
        if (self == &tav_module_builtins && override != nullptr) {
            // Names a program gave to builtins come before the table, as for name lookups.
            tav_map_elem_t *e = tav_map_lookup(&override->map, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP);
            if (e != nullptr) {
                dest[0] = e->value;
                return;
            }
        }
        tav_map_elem_t *e = tav_map_lookup(&globals->map, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP);
        if (e != nullptr) {
            dest[0] = e->value;
            return;
        }
        if (attr == TAV_QSTR___dict__) {
            dest[0] = TAV_OBJ_FROM_PTR(globals);
            return;
        }
        if (self == &tav_module_sys) {
            tav_module_sys_attr(self_in, attr, dest);
            return;
        }
        if (attr != TAV_QSTR___getattr__) {
            tav_map_elem_t *getattr =
                tav_map_lookup(&globals->map, TAV_OBJ_NEW_QSTR(TAV_QSTR___getattr__), TAV_MAP_LOOKUP);
            if (getattr != nullptr) {
                dest[0] = tav_call_function_1(getattr->value, TAV_OBJ_NEW_QSTR(attr));
            }
        }
        return;
    }
    // Store or delete.
    if (!globals->map.is_fixed) {
        if (dest[1] == TAV_OBJ_NULL) {
            tav_map_lookup(&globals->map, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
        } else {
            tav_obj_dict_store(TAV_OBJ_FROM_PTR(globals), TAV_OBJ_NEW_QSTR(attr), dest[1]);
        }
        dest[0] = TAV_OBJ_NULL;
        return;
    }
    if (self == &tav_module_builtins) {
        // Programs add or replace built-in names through the override dict.
        tav_obj_dict_t *override = TAV_STATE_VM(tav_module_builtins_override_dict);
        if (override == nullptr) {
            override = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(tav_obj_new_dict(1));
            TAV_STATE_VM(tav_module_builtins_override_dict) = override;
        }
        if (dest[1] == TAV_OBJ_NULL) {
            tav_map_lookup(&override->map, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
        } else {
            tav_obj_dict_store(TAV_OBJ_FROM_PTR(override), TAV_OBJ_NEW_QSTR(attr), dest[1]);
        }
        dest[0] = TAV_OBJ_NULL;
    } else if (self == &tav_module_sys) {
        tav_module_sys_attr(self_in, attr, dest);
    }
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_module, TAV_QSTR_module, TAV_TYPE_FLAG_NONE, print, module_print, attr,
                          module_attr);

tav_obj_t tav_obj_new_module(qstr module_name) {
    tav_map_t *registry = &TAV_STATE_VM(tav_loaded_modules_dict).map;
    tav_map_elem_t *e = tav_map_lookup(registry, TAV_OBJ_NEW_QSTR(module_name), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (e->value != TAV_OBJ_NULL) {
        return e->value;
    }
    tav_obj_module_t *m = tav_obj_malloc(tav_obj_module_t, &tav_type_module);
    m->globals = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(tav_obj_new_dict(1));
    tav_obj_dict_store(TAV_OBJ_FROM_PTR(m->globals), TAV_OBJ_NEW_QSTR(TAV_QSTR___name__),
                       TAV_OBJ_NEW_QSTR(module_name));
    // Look the slot up again: creating the dict may have collected, not moved, but
    // the registry entry must still be the one returned above.
    e = tav_map_lookup(registry, TAV_OBJ_NEW_QSTR(module_name), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    e->value = TAV_OBJ_FROM_PTR(m);
    return TAV_OBJ_FROM_PTR(m);
}

// ---- Built-in module tables ------------------------------------------------------

// The __main__ module: the interpreter's initial globals.
static const tav_obj_module_t module_main = {{&tav_type_module}, &tav_state_ctx.vm.dict_main};

static const tav_rom_map_elem_t builtin_modules_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___main__), TAV_ROM_PTR(&module_main)},
    {TAV_ROM_QSTR(TAV_QSTR_builtins), TAV_ROM_PTR(&tav_module_builtins)},
    {TAV_ROM_QSTR(TAV_QSTR_gc), TAV_ROM_PTR(&tav_module_gc)},
    {TAV_ROM_QSTR(TAV_QSTR_struct), TAV_ROM_PTR(&tav_module_struct)},
    {TAV_ROM_QSTR(TAV_QSTR_sys), TAV_ROM_PTR(&tav_module_sys)},
    {TAV_ROM_QSTR(TAV_QSTR_tavrin), TAV_ROM_PTR(&tav_module_tavrin)},
};
TAV_DEFINE_CONST_MAP(tav_builtin_module_map, builtin_modules_table);

static const tav_rom_map_elem_t builtin_extensible_modules_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_array), TAV_ROM_PTR(&tav_module_array)},
    {TAV_ROM_QSTR(TAV_QSTR_collections), TAV_ROM_PTR(&tav_module_collections)},
    {TAV_ROM_QSTR(TAV_QSTR_errno), TAV_ROM_PTR(&tav_module_errno)},
    {TAV_ROM_QSTR(TAV_QSTR_io), TAV_ROM_PTR(&tav_module_io)},
    {TAV_ROM_QSTR(TAV_QSTR_json), TAV_ROM_PTR(&tav_module_json)},
};
TAV_DEFINE_CONST_MAP(tav_builtin_extensible_module_map, builtin_extensible_modules_table);

tav_obj_t tav_module_get_builtin(qstr module_name, bool extensible) {
    if (module_name == TAV_QSTR_usys) {
        return TAV_OBJ_FROM_PTR(&tav_module_sys);
    }
    tav_map_t *table = (tav_map_t *)(extensible ? &tav_builtin_extensible_module_map : &tav_builtin_module_map);
    tav_map_elem_t *e = tav_map_lookup(table, TAV_OBJ_NEW_QSTR(module_name), TAV_MAP_LOOKUP);
    if (e == nullptr) {
        return TAV_OBJ_NULL;
    }
    tav_map_t *globals = &tav_obj_module_get_globals(e->value)->map;
    tav_map_elem_t *init = tav_map_lookup(globals, TAV_OBJ_NEW_QSTR(TAV_QSTR___init__), TAV_MAP_LOOKUP);
    if (init != nullptr) {
        tav_call_function_0(init->value);
    }
    return e->value;
}

// ---- __import__ ----------------------------------------------------------------------

[[noreturn]] static void no_module_named(qstr name) {
    nlr_raise(tav_obj_new_exception_msg_varg(&tav_type_ImportError, TAV_ERROR_TEXT("no module named '%q'"), name));
}

// One level of a dotted import: the registry, then the built-in tables. Modules
// from the drive come with the filesystem.
static tav_obj_t import_one_level(qstr full_name, qstr level_name, tav_obj_t outer) {
    tav_obj_t path = TAV_STATE_VM(sys_mutable)[0];
    size_t path_len = 0;
    tav_obj_t *path_items;
    tav_obj_get_array(path, &path_len, &path_items);
    if (path_len > 0) {
        tav_map_elem_t *e = tav_map_lookup(&TAV_STATE_VM(tav_loaded_modules_dict).map, TAV_OBJ_NEW_QSTR(full_name),
                                           TAV_MAP_LOOKUP);
        if (e != nullptr) {
            return e->value;
        }
    }
    if (outer == TAV_OBJ_NULL) {
        tav_obj_t m = tav_module_get_builtin(full_name, false);
        if (m == TAV_OBJ_NULL) {
            m = tav_module_get_builtin(full_name, true);
        }
        if (m == TAV_OBJ_NULL) {
            no_module_named(full_name);
        }
        return m;
    }
    tav_map_t *outer_globals = &tav_obj_module_get_globals(outer)->map;
    if (outer_globals->is_fixed) {
        tav_map_elem_t *e = tav_map_lookup(outer_globals, TAV_OBJ_NEW_QSTR(level_name), TAV_MAP_LOOKUP);
        if (e != nullptr && tav_obj_is_type(e->value, &tav_type_module)) {
            return e->value;
        }
    }
    no_module_named(full_name);
}

[[noreturn]] static void cannot_import_relative() {
    tav_raise_msg(&tav_type_ImportError, TAV_ERROR_TEXT("can't perform relative import"));
}

// The absolute name of `from <level dots><name> import ...` made in the module
// whose globals are globals_arg (None: the current globals). A package's own
// name counts as the first level; each further level strips one component.
static qstr resolve_relative(const char *name, size_t len, tav_int_t level, tav_obj_t globals_arg) {
    tav_obj_dict_t *globals = TAV_STATE_THREAD(dict_globals);
    if (globals_arg != tav_const_none) {
        tav_obj_t d = tav_obj_cast_to_native_base(globals_arg, &tav_type_dict);
        if (d == TAV_OBJ_NULL) {
            tav_raise_type(&tav_type_TypeError);
        }
        globals = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(d);
    }
    tav_map_elem_t *module_name = tav_map_lookup(&globals->map, TAV_OBJ_NEW_QSTR(TAV_QSTR___name__), TAV_MAP_LOOKUP);
    if (module_name == nullptr || !tav_obj_is_str(module_name->value)) {
        cannot_import_relative();
    }
    size_t base_len;
    const char *base = tav_obj_str_get_data(module_name->value, &base_len);
    bool is_package = tav_map_lookup(&globals->map, TAV_OBJ_NEW_QSTR(TAV_QSTR___path__), TAV_MAP_LOOKUP) != nullptr;
    for (tav_int_t i = is_package ? 1 : 0; i < level; i++) {
        size_t dot = base_len;
        while (dot > 0 && base[dot - 1] != '.') {
            dot--;
        }
        if (dot == 0) {
            cannot_import_relative();
        }
        base_len = dot - 1;
    }
    if (base_len == 0) {
        cannot_import_relative();
    }
    if (len == 0) {
        return qstr_from_strn(base, base_len);
    }
    size_t full_len = base_len + 1 + len;
    char *full = (char *)tav_pystack_alloc(full_len);
    memcpy(full, base, base_len);
    full[base_len] = '.';
    memcpy(full + base_len + 1, name, len);
    qstr q = qstr_from_strn(full, full_len);
    tav_pystack_free(full);
    return q;
}

// __import__(name, globals=None, locals=None, fromlist=None, level=0): the
// top-level module of a dotted name without fromlist (import a.b binds a),
// else the leaf (from a.b import c).
static tav_obj_t builtin___import__(size_t n_args, const tav_obj_t *args) {
    tav_obj_t globals = n_args > 1 ? args[1] : tav_const_none;
    tav_obj_t fromlist = n_args > 3 ? args[3] : tav_const_none;
    tav_int_t level = n_args > 4 ? tav_obj_get_int(args[4]) : 0;
    if (level < 0) {
        tav_raise_type(&tav_type_ValueError);
    }
    size_t len;
    const char *name = tav_obj_str_get_data(args[0], &len);
    if (level > 0) {
        qstr absolute = resolve_relative(name, len, level, globals);
        name = qstr_data(absolute, &len);
    }
    if (len == 0) {
        tav_raise_type(&tav_type_ValueError);
    }
    tav_obj_t top = TAV_OBJ_NULL, outer = TAV_OBJ_NULL;
    for (size_t start = 0; start <= len;) {
        size_t end = start;
        while (end < len && name[end] != '.') {
            end++;
        }
        qstr full = qstr_from_strn(name, end);
        qstr level_name = qstr_from_strn(name + start, end - start);
        outer = import_one_level(full, level_name, outer);
        if (top == TAV_OBJ_NULL) {
            top = outer;
        }
        start = end + 1;
    }
    return fromlist == tav_const_none ? top : outer;
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin___import___obj, 1, 5, builtin___import__);
