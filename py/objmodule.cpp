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

// Gives modules their printing and attribute access, creates modules by name and finds built-in
// ones in two constant tables. A module is a record pointing to a globals dict, and its attributes
// are the entries of that dict. Where the dict is fixed, stores to builtins go to an override dict
// in the VM state, which attribute loads consult first, and stores to sys go to a handler of its
// own. Modules created here are entered in the loaded-modules dict; a built-in lookup returns the
// table's constant record and does not enter it there.
static void module_print(const tav_print_t *print, tav_obj_t self_in, tav_print_kind_t) {
    tav_map_t *globals = &tav_obj_module_get_globals(self_in)->map;
    tav_map_elem_t *name = tav_map_lookup(globals, TAV_OBJ_NEW_QSTR(TAV_QSTR___name__), TAV_MAP_LOOKUP);
    // Looked up on each print, so a changed `__name__` shows; a module without one prints an empty
    // name.
    const char *text = name != nullptr ? tav_obj_str_get_str(name->value) : "";
    tav_map_elem_t *file = tav_map_lookup(globals, TAV_OBJ_NEW_QSTR(TAV_QSTR___file__), TAV_MAP_LOOKUP);
    if (file != nullptr) {
        tav_printf(print, "<module '%s' from '%s'>", text, tav_obj_str_get_str(file->value));
    } else {
        tav_printf(print, "<module '%s'>", text);
    }
}

// dest selects the operation: a null dest[0] asks for a load, whose result is left there.
// Otherwise dest[1] is the value to store, or null to delete the name.
static void module_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    tav_obj_module_t *self = (tav_obj_module_t *)TAV_OBJ_TO_PTR(self_in);
    tav_obj_dict_t *globals = self->globals;
    if (dest[0] == TAV_OBJ_NULL) {
        tav_obj_dict_t *override = TAV_STATE_VM(tav_module_builtins_override_dict);
        // The override dict is null until a program first stores to or deletes from builtins.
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
        // Tested after the globals, so an entry named `__dict__` in the module wins. The result is
        // the module's own dict, not a copy.
        if (attr == TAV_QSTR___dict__) {
            dest[0] = TAV_OBJ_FROM_PTR(globals);
            return;
        }
        // sys returns here whatever its handler finds, so the `__getattr__` fallback below does
        // not apply to it.
        if (self == &tav_module_sys) {
            tav_module_sys_attr(self_in, attr, dest);
            return;
        }
        // A request for `__getattr__` itself has already missed in the globals, so a second lookup
        // would be pointless. For other names the module's `__getattr__` is the last resort, and
        // its result becomes the attribute.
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
        // Null marks the store or delete as done. For a fixed module other than builtins and sys,
        // dest[0] stays non-null.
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
        // Deletion only takes away the override. After builtins.x = f, deleting x makes the
        // table's own x visible again, if it has one.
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

// Calling this twice with one name gives the same module, its globals untouched by the second
// call.
tav_obj_t tav_obj_new_module(qstr module_name) {
    tav_map_t *registry = &TAV_STATE_VM(tav_loaded_modules_dict).map;
    tav_map_elem_t *e = tav_map_lookup(registry, TAV_OBJ_NEW_QSTR(module_name), TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A slot just added has a null value, which tells a new name from a registered module.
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
    // Registered only now, when the globals exist and hold `__name__`, so a registry lookup never
    // meets a half-built module.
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

// Searches just the table chosen by extensible, so a name held in the other one gives null.
tav_obj_t tav_module_get_builtin(qstr module_name, bool extensible) {
    // This alias is in neither table. It works for both values of extensible and skips the
    // `__init__` call below.
    if (module_name == TAV_QSTR_usys) {
        return TAV_OBJ_FROM_PTR(&tav_module_sys);
    }
    // The cast drops const, which suits a plain TAV_MAP_LOOKUP because it neither adds nor removes
    // entries.
    tav_map_t *table = (tav_map_t *)(extensible ? &tav_builtin_extensible_module_map : &tav_builtin_module_map);
    tav_map_elem_t *e = tav_map_lookup(table, TAV_OBJ_NEW_QSTR(module_name), TAV_MAP_LOOKUP);
    if (e == nullptr) {
        return TAV_OBJ_NULL;
    }
    tav_map_t *globals = &tav_obj_module_get_globals(e->value)->map;
    tav_map_elem_t *init = tav_map_lookup(globals, TAV_OBJ_NEW_QSTR(TAV_QSTR___init__), TAV_MAP_LOOKUP);
    // Runs on every successful lookup, not just the first, so a built-in module's `__init__` must
    // tolerate repeated calls. Its result is ignored.
    if (init != nullptr) {
        tav_call_function_0(init->value);
    }
    return e->value;
}
