// `velmora run`: one program in a fresh interpreter, without the supervisor.
//
// The host directory given as the root plays the drive's "/"; the program's
// output goes to stdout and an uncaught exception's traceback to stderr. The
// exit status is 0, 1 for an uncaught exception, 130 for KeyboardInterrupt, or
// the SystemExit code. A program whose name ends in ".tvx" is a compiled
// module: it is loaded (and verified) instead of compiled, then runs the same way.
#include "run_command.h"

#include "console_feed.h"
#include "host_session.h"

#include <fcntl.h>
#include <unistd.h>
#include <zephyr/kernel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/showbc.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"
#include "supervisor/port_heap.h"
#include "zephyr-host/board.h"
#include "zephyr-host/host.h"

namespace {

void error_strn(void *, const char *str, size_t len) { z_host_error_write(str, len); }
const tav_print_t error_print = {nullptr, error_strn};

// The exit status an uncaught exception leads to, printing what needs printing.
int exit_status_of(tav_obj_t exc) {
    if (tav_obj_exception_match(exc, &tav_type_SystemExit)) {
        tav_obj_t code = tav_obj_exception_get_value(exc);
        if (code == tav_const_none) {
            return 0;
        }
        tav_int_t status;
        if (tav_obj_get_int_maybe(code, &status)) {
            return status & 0xff;
        }
        tav_obj_print_helper(&error_print, code, PRINT_STR);
        tav_print_str(&error_print, "\n");
        return 1;
    }
    tav_obj_print_exception(&error_print, exc);
    return tav_obj_exception_match(exc, &tav_type_KeyboardInterrupt) ? 130 : 1;
}

struct RunState {
    const RunOptions *options;
    std::string source;
    qstr source_name;
    int status;
};

bool is_compiled(const std::string &file) {
    return file.size() > 4 && file.compare(file.size() - 4, 4, ".tvx") == 0;
}

// A .tvx program: its bytes loaded into a module context over __main__, then
// called as the main module with __file__ set (or listed, with --dis).
void run_compiled(RunState *rs) {
    tav_obj_dict_t *main_dict = &TAV_STATE_VM(dict_main);
    tav_module_context_t *context = m_new0(tav_module_context_t, 1);
    context->module.base.type = &tav_type_module;
    context->module.globals = main_dict;
    tav_compiled_module_t cm = {context, nullptr};
    tav_reader_t reader;
    tav_reader_new_mem(&reader, (const byte *)rs->source.data(), rs->source.size(), 0);
    tav_raw_code_load(&reader, &cm);
    if (rs->options->disassemble) {
        tav_showbc_print_raw_code(&tav_plat_print, cm.rc, &context->constants);
        return;
    }
    tav_obj_dict_store(TAV_OBJ_FROM_PTR(main_dict), TAV_OBJ_NEW_QSTR(TAV_QSTR___file__),
                       TAV_OBJ_NEW_QSTR(rs->source_name));
    tav_obj_t fun = tav_make_function_from_proto_fun(cm.rc, context, nullptr);
    tav_namespace_guard_t guard;
    tav_namespace_guard_push(&guard);
    TAV_STATE_THREAD(dict_globals) = main_dict;
    TAV_STATE_THREAD(dict_locals) = main_dict;
    tav_call_function_0(fun);
    tav_namespace_guard_pop(&guard);
}

void run_program(RunState *rs) {
    const RunOptions &opt = *rs->options;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        rs->source_name = qstr_from_strn(opt.code_given ? "<stdin>" : opt.file.data(),
                                         opt.code_given ? 7 : opt.file.size());
        if (!opt.code_given && is_compiled(opt.file)) {
            run_compiled(rs);
        } else if (opt.disassemble) {
            tav_dis_source(rs->source, &tav_plat_print, rs->source_name);
        } else {
            tav_lexer_t *lex = tav_lexer_new_from_str_len(rs->source_name, rs->source.data(), rs->source.size(), 0);
            tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, &TAV_STATE_VM(dict_main), &TAV_STATE_VM(dict_main));
        }
        nlr_pop();
        rs->status = 0;
    } else {
        rs->status = exit_status_of(TAV_OBJ_FROM_PTR(nlr.ret_val));
    }
}

void run_on_main_task(RunState *rs) {
    const RunOptions &opt = *rs->options;
    HostSessionOptions session;
    session.heap_size = opt.heap_size;
    session.pystack_size = opt.pystack_size;
    session.root = opt.root;
    session.argv0 = opt.code_given ? "-c" : opt.file;
    session.args = opt.args;
    if (!host_session_run(session, [rs] { run_program(rs); })) {
        rs->status = 2;
    }
}

}  // namespace

int run_command(const RunOptions &options) {
    const char *log_path = getenv("VELMORA_LOG");
    zhost::set_log_fd(log_path != nullptr ? open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1);
    RunState rs{&options, {}, 0, 0};
    if (options.code_given) {
        rs.source = options.code;
    } else {
        if (chdir(options.root.c_str()) != 0) {
            fprintf(stderr, "velmora run: can't enter '%s'\n", options.root.c_str());
            return 2;
        }
        std::ifstream in(options.file, std::ios::binary);
        if (!in) {
            fprintf(stderr, "velmora run: can't open file '%s'\n", options.file.c_str());
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        rs.source = text.str();
    }
    // The program reads stdin as console input, lines ended as a terminal's
    // Enter; waiting for input after stdin has ended is the end of the file.
    console_feed_from_stdin(ConsoleFeed::LinesAsCrLf);
    zhost::set_console_input_end_handler([] { tav_raise_type(&tav_type_EOFError); });
    // The board's RAM must hold the heap, the value stack and room to grow.
    zhost::set_free_ram_size(std::max(zhost::free_ram_size(), 2 * options.heap_size + options.pystack_size + 65536));
    zhost::run_main_task([&] { run_on_main_task(&rs); }, options.stack_size);
    fflush(stdout);
    return rs.status;
}
