// Built-in functions that live in files of their own (the table is in
// py/modbuiltins.cpp).
#pragma once

#include "py/objfun.h"

// compile(), eval() and exec(), and the code objects that compile() returns.
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_builtin_compile_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_builtin_eval_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_builtin_exec_obj);
extern const tav_obj_type_t tav_type_code;

// help() and help(obj).
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_builtin_help_obj);

// input([prompt]): a line from the console (shared/runtime/builtin_input.cpp).
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_builtin_input_obj);
