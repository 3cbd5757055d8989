// `__import__`: finding a module by its dotted name in the registry, the
// built-in tables and the directories of sys.path, and loading it from a
// source (.py) or compiled (.tvx) file.
#include <cstring>

#include "extmod/vfs.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

namespace {

[[noreturn]] void no_module_named(qstr name) {
    nlr_raise(tav_obj_new_exception_msg_varg(&tav_type_ImportError, TAV_ERROR_TEXT("no module named '%q'"), name));
}

// ---- Candidate paths -------------------------------------------------------------------
//
// Paths are assembled in a fixed buffer. A path that does not fit cannot name
// a module the filesystem could hold, so it is reported as not found.

constexpr size_t IMPORT_PATH_MAX = 96;

struct import_path_t {
    char buf[IMPORT_PATH_MAX];
    size_t len;
    qstr module_name;  // named in the error when the path does not fit
};

void path_add(import_path_t *p, const char *text, size_t len) {
    // One byte stays free for the terminating NUL.
    if (len >= IMPORT_PATH_MAX - p->len) {
        no_module_named(p->module_name);
    }
    memcpy(p->buf + p->len, text, len);
    p->len += len;
    p->buf[p->len] = '\0';
}

void path_add_str(import_path_t *p, const char *text) { path_add(p, text, strlen(text)); }

void path_truncate(import_path_t *p, size_t len) {
    p->len = len;
    p->buf[len] = '\0';
}

// The path with ".py" if that is a file, else with ".tvx" if that is a file:
// the source wins over its compiled form. The extension stays on the path.
tav_import_stat_t stat_source_or_compiled(import_path_t *p) {
    size_t base = p->len;
    path_add_str(p, ".py");
    if (tav_vfs_import_stat(p->buf) == TAV_IMPORT_STAT_FILE) {
        return TAV_IMPORT_STAT_FILE;
    }
    path_truncate(p, base);
    path_add_str(p, ".tvx");
    if (tav_vfs_import_stat(p->buf) == TAV_IMPORT_STAT_FILE) {
        return TAV_IMPORT_STAT_FILE;
    }
    path_truncate(p, base);
    return TAV_IMPORT_STAT_NO_EXIST;
}

// What the candidate path names as a module: a package directory (a directory
// with an __init__ file, or one without any file of the same name beside it),
// a module file (the path then carries its extension), or nothing.
tav_import_stat_t stat_module(import_path_t *p) {
    if (tav_vfs_import_stat(p->buf) == TAV_IMPORT_STAT_DIR) {
        size_t base = p->len;
        path_add_str(p, "/__init__");
        tav_import_stat_t init = stat_source_or_compiled(p);
        path_truncate(p, base);
        if (init == TAV_IMPORT_STAT_FILE) {
            return TAV_IMPORT_STAT_DIR;
        }
        return stat_source_or_compiled(p) == TAV_IMPORT_STAT_FILE ? TAV_IMPORT_STAT_FILE : TAV_IMPORT_STAT_DIR;
    }
    return stat_source_or_compiled(p);
}

// ---- Running a file into a module ------------------------------------------------------

void store_file_name(tav_obj_dict_t *globals, qstr file) {
    tav_obj_dict_store(TAV_OBJ_FROM_PTR(globals), TAV_OBJ_NEW_QSTR(TAV_QSTR___file__), TAV_OBJ_NEW_QSTR(file));
}

void run_compiled_file(tav_obj_t module, qstr file) {
    tav_obj_dict_t *globals = tav_obj_module_get_globals(module);
    tav_module_context_t *context = m_new0(tav_module_context_t, 1);
    context->module.base.type = &tav_type_module;
    context->module.globals = globals;
    tav_compiled_module_t cm = {context, nullptr};
    tav_raw_code_load_file(file, &cm);
    store_file_name(globals, file);
    tav_namespace_guard_t guard;
    tav_namespace_guard_push(&guard);
    TAV_STATE_THREAD(dict_globals) = globals;
    TAV_STATE_THREAD(dict_locals) = globals;
    tav_obj_t module_fun = tav_make_function_from_proto_fun(cm.rc, context, nullptr);
    tav_call_function_0(module_fun);
    tav_namespace_guard_pop(&guard);
}

void run_source_file(tav_obj_t module, qstr file) {
    tav_obj_dict_t *globals = tav_obj_module_get_globals(module);
    tav_lexer_t *lex = tav_lexer_new_from_file(file);
    store_file_name(globals, lex->source_name);
    tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, globals, globals);
}

// Runs the source or compiled file at p (which carries its extension).
void run_file(tav_obj_t module, const import_path_t *p) {
    qstr file = qstr_from_strn(p->buf, p->len);
    if (p->len > 4 && memcmp(p->buf + p->len - 4, ".tvx", 4) == 0) {
        run_compiled_file(module, file);
    } else {
        run_source_file(module, file);
    }
}

// Removes a module from the registry when its loading is abandoned by a raise.
struct unregister_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback receives its address
    qstr name;
};

void unregister_module(void *ctx) {
    unregister_guard_t *g = (unregister_guard_t *)ctx;
    tav_map_lookup(&TAV_STATE_VM(tav_loaded_modules_dict).map, TAV_OBJ_NEW_QSTR(g->name),
                   TAV_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// Creates and registers the module full_name from the hit at p (a package
// directory or a module file), runs its code and binds it in outer.
tav_obj_t load_module(qstr full_name, qstr level_name, tav_obj_t outer, import_path_t *p,
                      tav_import_stat_t stat) {
    tav_obj_t module = tav_obj_new_module(full_name);
    unregister_guard_t guard;
    guard.name = full_name;
    nlr_push_jump_callback(&guard.node, unregister_module);
    if (stat == TAV_IMPORT_STAT_DIR) {
        tav_obj_dict_store(TAV_OBJ_FROM_PTR(tav_obj_module_get_globals(module)), TAV_OBJ_NEW_QSTR(TAV_QSTR___path__),
                           tav_obj_new_str(p->buf, p->len));
        path_add_str(p, "/__init__");
        if (stat_source_or_compiled(p) == TAV_IMPORT_STAT_FILE) {
            run_file(module, p);
        }
    } else {
        run_file(module, p);
    }
    // Give the compiler's temporary memory back before the importer goes on.
    gc_collect();
    if (outer != TAV_OBJ_NULL) {
        tav_store_attr(outer, level_name, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

tav_obj_t registered_module(qstr full_name) {
    tav_map_elem_t *e =
        tav_map_lookup(&TAV_STATE_VM(tav_loaded_modules_dict).map, TAV_OBJ_NEW_QSTR(full_name), TAV_MAP_LOOKUP);
    return e != nullptr ? e->value : TAV_OBJ_NULL;
}

// One level of a dotted import: full_name is the prefix ending at this level,
// level_name its last component, outer the module of the level above (or NULL).
tav_obj_t import_one_level(qstr full_name, qstr level_name, tav_obj_t outer) {
    size_t path_len;
    tav_obj_t *path_items;
    tav_obj_get_array(TAV_STATE_VM(sys_mutable)[0], &path_len, &path_items);
    // An empty sys.path forces the built-in modules.
    if (path_len > 0) {
        tav_obj_t m = registered_module(full_name);
        if (m != TAV_OBJ_NULL) {
            return m;
        }
    }
    import_path_t p;
    p.len = 0;
    p.buf[0] = '\0';
    p.module_name = full_name;
    size_t name_len;
    const char *name = qstr_data(level_name, &name_len);

    if (outer == TAV_OBJ_NULL) {
        tav_obj_t m = tav_module_get_builtin(full_name, false);
        if (m != TAV_OBJ_NULL) {
            return m;
        }
        for (size_t i = 0; i < path_len; i++) {
            size_t entry_len;
            const char *entry = tav_obj_str_get_data(path_items[i], &entry_len);
            path_truncate(&p, 0);
            if (entry_len > 0) {
                path_add(&p, entry, entry_len);
                path_add_str(&p, "/");
            }
            path_add(&p, name, name_len);
            tav_import_stat_t stat = stat_module(&p);
            if (stat != TAV_IMPORT_STAT_NO_EXIST) {
                return load_module(full_name, level_name, outer, &p, stat);
            }
        }
        m = tav_module_get_builtin(full_name, true);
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
    tav_map_elem_t *pkg_path = tav_map_lookup(outer_globals, TAV_OBJ_NEW_QSTR(TAV_QSTR___path__), TAV_MAP_LOOKUP);
    if (pkg_path == nullptr || !tav_obj_is_str(pkg_path->value)) {
        no_module_named(full_name);
    }
    size_t dir_len;
    const char *dir = tav_obj_str_get_data(pkg_path->value, &dir_len);
    path_add(&p, dir, dir_len);
    path_add_str(&p, "/");
    path_add(&p, name, name_len);
    tav_import_stat_t stat = stat_module(&p);
    if (stat == TAV_IMPORT_STAT_NO_EXIST) {
        no_module_named(full_name);
    }
    return load_module(full_name, level_name, outer, &p, stat);
}

[[noreturn]] void cannot_import_relative() {
    tav_raise_msg(&tav_type_ImportError, TAV_ERROR_TEXT("can't perform relative import"));
}

// The absolute name of `from <level dots><name> import ...` made in the module
// whose globals are globals_arg (None: the current globals). A package's own
// name counts as the first level; each further level strips one component.
qstr resolve_relative(const char *name, size_t len, tav_int_t level, tav_obj_t globals_arg) {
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
tav_obj_t builtin___import__(size_t n_args, const tav_obj_t *args) {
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

}  // namespace

TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin___import___obj, 1, 5, builtin___import__);
