// help(): the welcome text, the list of built-in modules, or what an object offers.
#include "py/map.h"
#include "py/modbuiltins.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"
#include "py/tavversion.h"

static void print_welcome(const tav_print_t *print) {
    tav_cprintf(print, TAV_ERROR_TEXT("Welcome to Brackwell Velmora %s!\r\n\r\nVisit"), TAV_FIRMWARE_VERSION);
    // The URL goes out as plain text, not as part of a format string, so a percent sign in it
    // would print unchanged. The leading space joins by literal concatenation, which needs the
    // macro to be a string literal.
    tav_print_str(print, " " TAV_PROJECT_URL);
    tav_cprintf(print, TAV_ERROR_TEXT(" for more information.\r\n\r\nTo list built-in modules type `help(\"modules\")`.\r\n"));
}

// ---- help("modules") ------------------------------------------------------------------

constexpr size_t HELP_COLUMNS = 4;
constexpr size_t HELP_COLUMN_WIDTH = 18;

// Orders by unsigned byte value at the first difference; when one text is a prefix of the other,
// the shorter comes first, and equal texts give false.
static bool qstr_text_less(qstr a, qstr b) {
    size_t la, lb;
    const byte *ta = (const byte *)qstr_data(a, &la);
    const byte *tb = (const byte *)qstr_data(b, &lb);
    for (size_t i = 0; i < la && i < lb; i++) {
        if (ta[i] != tb[i]) {
            return ta[i] < tb[i];
        }
    }
    return la < lb;
}

// Adds the names of table to names[*n..], keeping names sorted (insertion sort:
// the tables hold a few dozen entries).
static void add_sorted_names(const tav_map_t *table, qstr *names, size_t *n) {
    for (size_t i = 0; i < table->alloc; i++) {
        if (!tav_map_slot_is_filled(table, i)) {
            continue;
        }
        qstr name = TAV_OBJ_QSTR_VALUE(table->table[i].key);
        size_t j = *n;
        // Larger names move up one place until the gap fits the new one. This writes names[*n]
        // without a bounds check, so the caller must have room for every filled slot.
        while (j > 0 && qstr_text_less(name, names[j - 1])) {
            names[j] = names[j - 1];
            j--;
        }
        names[j] = name;
        (*n)++;
    }
}

// The sorted names in four columns filled top to bottom.
static void print_modules(const tav_print_t *print) {
    size_t total = tav_builtin_module_map.used + tav_builtin_extensible_module_map.used;
    qstr *names = m_new(qstr, total);
    size_t n = 0;
    add_sorted_names(&tav_builtin_module_map, names, &n);
    // Continues from the n left by the first call, merging the second table into the same sorted
    // run.
    add_sorted_names(&tav_builtin_extensible_module_map, names, &n);
    // Rounds up: 10 names give 3 rows, and row 0 shows indexes 0, 3, 6 and 9. With no names, rows
    // is 0 and the outer loop never runs, so the inner step is never 0.
    size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t row = 0; row < rows; row++) {
        size_t column = 0;  // characters printed on this row
        for (size_t i = row; i < n; i += rows) {
            if (column > 0) {
                // Pad to the next column boundary, at least one space.
                size_t pad = HELP_COLUMN_WIDTH - column % HELP_COLUMN_WIDTH;
                // After 6 characters this pads 12, to column 18; after exactly 18 it pads another
                // 18, so a long name pushes the rest of its row along instead of touching the
                // next.
                tav_print_strn(print, "", 0, 0, ' ', (int)pad);
                column += pad;
            }
            size_t len;
            const char *text = qstr_data(names[i], &len);
            print->print_strn(print->data, text, len);
            column += len;
        }
        tav_print_str(print, "\n");
    }
    // Takes the allocated count, total, rather than the filled count n.
    m_del(qstr, names, total);
    tav_cprintf(print, TAV_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

// ---- help(obj) ------------------------------------------------------------------------

static void print_entries(const tav_print_t *print, const tav_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        if (tav_map_slot_is_filled(map, i)) {
            tav_print_str(print, "  ");
            tav_obj_print_helper(print, map->table[i].key, PRINT_STR);
            tav_print_str(print, " -- ");
            tav_obj_print_helper(print, map->table[i].value, PRINT_STR);
            tav_print_str(print, "\n");
        }
    }
}

static void print_object_help(const tav_print_t *print, tav_obj_t obj) {
    tav_print_str(print, "object ");
    tav_obj_print_helper(print, obj, PRINT_STR);
    tav_cprintf(print, TAV_ERROR_TEXT(" is of type %q\r\n"), tav_obj_get_type_qstr(obj));
    const tav_map_t *map = nullptr;
    if (tav_obj_is_type(obj, &tav_type_module)) {
        map = &tav_obj_module_get_globals(obj)->map;
    } else {
        // A type is described by its own table, an instance by its type's. Only that one table is
        // listed; base types are not walked.
        const tav_obj_type_t *type =
            tav_obj_is_type(obj, &tav_type_type) ? (const tav_obj_type_t *)TAV_OBJ_TO_PTR(obj) : tav_obj_get_type(obj);
        if (TAV_TYPE_HAS_SLOT(type, locals_dict) && TAV_TYPE_GET_SLOT(type, locals_dict) != nullptr) {
            map = &TAV_TYPE_GET_SLOT(type, locals_dict)->map;
        }
    }
    // A type without a locals table gets just the heading line.
    if (map != nullptr) {
        print_entries(print, map);
    }
}

// Only the string "modules" is special; any other string is described as an ordinary str object.
static tav_obj_t builtin_help(size_t n_args, const tav_obj_t *args) {
    const tav_print_t *print = &tav_plat_print;
    if (n_args == 0) {
        print_welcome(print);
    } else if (tav_obj_is_str(args[0]) && tav_obj_str_equal(args[0], TAV_OBJ_NEW_QSTR(TAV_QSTR_modules))) {
        print_modules(print);
    } else {
        print_object_help(print, args[0]);
    }
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_help_obj, 0, 1, builtin_help);
