// input([prompt]): one line from the console, read with the line editor.
#include "py/modbuiltins.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/tavprint.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"

namespace {

constexpr int CTRL_C = 3;
constexpr int CTRL_D = 4;

// The prompt is printed as a program prints it; the editor's own prompt is
// empty. Ctrl-C raises KeyboardInterrupt (when the interrupt character is armed
// it is raised while waiting for the key instead); Ctrl-D on an empty line is
// the end of the input. The other control keys that end an empty line in the
// REPL mean nothing here, so the line is simply read again.
tav_obj_t builtin_input(size_t n_args, const tav_obj_t *args) {
    if (n_args == 1) {
        tav_obj_print_helper(&tav_plat_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        int r = readline(&line, "");
        if (r == 0) {
            break;
        }
        if (r == CTRL_C) {
            tav_raise_type(&tav_type_KeyboardInterrupt);
        }
        if (r == CTRL_D && line.len == 0) {
            tav_raise_type(&tav_type_EOFError);
        }
    }
    return tav_obj_new_str_from_vstr(&line);
}

}  // namespace

TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_input_obj, 0, 1, builtin_input);
