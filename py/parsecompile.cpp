// Source text to running code: parse, compile and call in given namespaces,
// and the listing of compiled source used by the golden tests.
#include "py/compile.h"

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/showbc.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

tav_obj_t tav_parse_compile_execute(tav_lexer_t *lex, tav_parse_input_kind_t input_kind,
                                    tav_obj_dict_t *globals, tav_obj_dict_t *locals) {
    tav_namespace_guard_t guard;
    tav_namespace_guard_push(&guard);
    if (globals != nullptr) {
        // The module function takes the current globals as its own.
        TAV_STATE_THREAD(dict_globals) = globals;
        TAV_STATE_THREAD(dict_locals) = locals;
    }
    qstr source_name = lex->source_name;
    tav_parse_tree_t parse_tree = tav_parse(lex, input_kind);
    tav_obj_t module_fun =
        tav_compile(&parse_tree, source_name, input_kind == TAV_PARSE_SINGLE_INPUT);
    tav_obj_t result = module_fun;
    if (globals != nullptr) {
        result = tav_call_function_0(module_fun);
    }
    tav_namespace_guard_pop(&guard);
    return result;
}

void tav_dis_source(std::string_view text, const tav_print_t *print, qstr source_name) {
    tav_lexer_t *lex = tav_lexer_new_from_str_len(source_name, text.data(), text.size(), 0);
    tav_parse_tree_t parse_tree = tav_parse(lex, TAV_PARSE_FILE_INPUT);
    tav_module_context_t *context = m_new0(tav_module_context_t, 1);
    context->module.base.type = &tav_type_module;
    context->module.globals = TAV_STATE_THREAD(dict_globals);
    tav_raw_code_t *rc = tav_compile_to_raw_code(&parse_tree, source_name, false, context);
    tav_showbc_print_raw_code(print, rc, &context->constants);
}
