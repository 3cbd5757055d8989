// compile(), eval() and exec(): source text or code objects run in chosen
// namespaces.
//
// A code object wraps the module function that compiling some text gave. Its
// globals are those of the function's module context, so running it in other
// namespaces rebinds that context first; every function the code defines
// shares the context and sees the same globals.
#include "py/compile.h"
#include "py/modbuiltins.h"
#include "py/codestate.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {
struct tav_obj_code_t {
    tav_obj_base_t base;
    tav_obj_t module_fun;  // the compiled module's top-level function
};

}  // namespace

TAV_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(tav_type_code, TAV_QSTR_code, TAV_TYPE_FLAG_NONE);

// The text of a source argument: a str or bytes, or any object with a readable buffer.
static const char *source_text(tav_obj_t src, size_t *len) {
    if (tav_obj_is_str_or_bytes(src)) {
        return tav_obj_str_get_data(src, len);
    }
    tav_buffer_info_t info;
    tav_get_buffer_raise(src, &info, TAV_BUFFER_READ);
    *len = info.len;
    return (const char *)info.buf;
}

// compile(src, filename, mode, ...): arguments after the third are accepted and ignored.
static tav_obj_t builtin_compile(size_t, const tav_obj_t *args) {
    size_t len;
    const char *text = source_text(args[0], &len);
    qstr filename = tav_obj_str_get_qstr(args[1]);
    qstr mode = tav_obj_str_get_qstr(args[2]);
    tav_parse_input_kind_t kind;
    if (mode == TAV_QSTR_exec) {
        kind = TAV_PARSE_FILE_INPUT;
    } else if (mode == TAV_QSTR_eval) {
        kind = TAV_PARSE_EVAL_INPUT;
    } else if (mode == TAV_QSTR_single) {
        kind = TAV_PARSE_SINGLE_INPUT;
    } else {
        tav_raise_ValueError(TAV_ERROR_TEXT("bad compile mode"));
    }
    tav_lexer_t *lex = tav_lexer_new_from_str_len(filename, text, len, 0);
    tav_obj_t module_fun = tav_parse_compile_execute(lex, kind, nullptr, nullptr);
    tav_obj_code_t *code = tav_obj_malloc(tav_obj_code_t, &tav_type_code);
    code->module_fun = module_fun;
    return TAV_OBJ_FROM_PTR(code);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_compile_obj, 3, 6, builtin_compile);

// A namespace argument: a dict (or a native dict type, or the dict inside an
// instance of a subclass of dict); anything else is a TypeError without message.
static tav_obj_dict_t *namespace_arg(tav_obj_t o) {
    tav_obj_t d = tav_obj_cast_to_native_base(o, &tav_type_dict);
    if (d == TAV_OBJ_NULL) {
        tav_raise_type(&tav_type_TypeError);
    }
    return (tav_obj_dict_t *)TAV_OBJ_TO_PTR(d);
}

static tav_obj_t run_code(tav_obj_code_t *code, tav_obj_dict_t *globals, tav_obj_dict_t *locals) {
    tav_namespace_guard_t guard;
    tav_namespace_guard_push(&guard);
    TAV_STATE_THREAD(dict_globals) = globals;
    TAV_STATE_THREAD(dict_locals) = locals;
    tav_obj_fun_bc_t *fun = (tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(code->module_fun);
    ((tav_module_context_t *)fun->context)->module.globals = globals;
    tav_obj_t result = tav_call_function_0(code->module_fun);
    tav_namespace_guard_pop(&guard);
    return result;
}

// eval(src[, globals[, locals]]) and exec(...): without globals (or with None)
// the current namespaces; a given globals dict serves as locals too unless
// locals is given.
static tav_obj_t eval_exec(size_t n_args, const tav_obj_t *args, tav_parse_input_kind_t kind) {
    tav_obj_dict_t *globals = TAV_STATE_THREAD(dict_globals);
    tav_obj_dict_t *locals = TAV_STATE_THREAD(dict_locals);
    if (n_args > 1 && args[1] != tav_const_none) {
        globals = namespace_arg(args[1]);
        locals = globals;
        if (n_args > 2 && args[2] != tav_const_none) {
            locals = namespace_arg(args[2]);
        }
    }
    if (tav_obj_is_type(args[0], &tav_type_code)) {
        return run_code((tav_obj_code_t *)TAV_OBJ_TO_PTR(args[0]), globals, locals);
    }
    size_t len;
    const char *text = source_text(args[0], &len);
    tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, text, len, 0);
    return tav_parse_compile_execute(lex, kind, globals, locals);
}

static tav_obj_t builtin_eval(size_t n_args, const tav_obj_t *args) {
    return eval_exec(n_args, args, TAV_PARSE_EVAL_INPUT);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_eval_obj, 1, 3, builtin_eval);

static tav_obj_t builtin_exec(size_t n_args, const tav_obj_t *args) {
    eval_exec(n_args, args, TAV_PARSE_FILE_INPUT);
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_exec_obj, 1, 3, builtin_exec);
