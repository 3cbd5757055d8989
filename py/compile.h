// The compiler: parse trees to raw codes, and the entry points that take
// source text all the way to running code.
//
// Compiling a module walks every scope (module, class bodies, functions,
// lambdas, comprehensions) in four passes: the scope pass finds the
// identifiers and creates the nested scopes, then slots are numbered, then
// each scope gets a stack-size pass, a code-size pass and emit passes until
// its jumps are stable. The first error is recorded and raised once the pass
// that met it is over, as a SyntaxError with a traceback entry for the source
// file, the line and the scope. Source nested too deeply for the native stack
// raises RuntimeError "maximum recursion depth exceeded" instead; either way
// the parse tree and the compiler's working memory are released.
#pragma once

#include <string_view>

#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/tavprint.h"

// Compiles parse_tree (which is cleared in all cases) into the raw code of the
// module. context->module must already be set up; its constants receive the
// module's qstr and constant tables. is_repl makes expression statements at
// the top level print their value through __repl_print__.
tav_raw_code_t *tav_compile_to_raw_code(tav_parse_tree_t *parse_tree, qstr source_file,
                                        bool is_repl, tav_module_context_t *context);

// Compiles parse_tree (cleared in all cases) and returns the module's
// top-level function, bound to a new module context whose globals are the
// current globals.
tav_obj_t tav_compile(tav_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// Parses lex (which it takes over) as input_kind, compiles it and runs it with
// globals and locals as the current namespaces, returning the code's result.
// The previous namespaces are back when this returns or raises. With globals
// null nothing is run: the compiled function is returned.
tav_obj_t tav_parse_compile_execute(tav_lexer_t *lex, tav_parse_input_kind_t input_kind,
                                    tav_obj_dict_t *globals, tav_obj_dict_t *locals);

// Compiles text as a module and prints the listing of its code (py/showbc.h)
// to print; the golden tests of compiled code use it. Errors propagate.
void tav_dis_source(std::string_view text, const tav_print_t *print,
                    qstr source_name = TAV_QSTR__lt_string_gt_);
