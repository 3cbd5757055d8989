// tvx-cross: precompiles a Python source file into a .tvx module file with
// the firmware's own compiler, run on the simulated board's main task.
//
//   tvx-cross [-o OUT] [-O LEVEL] [-s SOURCE_NAME] FILE.py
//
//   -o OUT          the output file (default: FILE with .py replaced by .tvx)
//   -O LEVEL        optimisation level 0-3 (3 drops the line-number tables)
//   -s SOURCE_NAME  the file name that tracebacks show (default: FILE as given)
//
// Exit status: 0 written; 1 the source does not compile (the SyntaxError is
// printed as a traceback on stderr) or the module cannot be saved; 2 usage or
// file errors; 3 the output failed the loader's own checks (a fault of the
// tool: the file is not written).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host_session.h"
#include "py/bc.h"
#include "py/bcverify.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"
#include "zephyr-host/host.h"

namespace {

struct Options {
    std::string input;
    std::string output;
    std::string source_name;
    int level = 0;
};

int usage() {
    fprintf(stderr, "usage: tvx-cross [-o OUT] [-O LEVEL] [-s SOURCE_NAME] FILE.py\n");
    return 2;
}

// What the compile step hands back to the host side.
struct Job {
    const Options *options;
    const std::string *source;
    std::string *out;  // the .tvx bytes
    int status;
};

void error_strn(void *, const char *str, size_t len) { fwrite(str, 1, len, stderr); }
const tav_print_t error_print = {nullptr, error_strn};

void append_strn(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

const char *fault_name(tav_bc_verify_fault_t fault) {
    static const char *const names[] = {
#define TAV_BC_VERIFY_FAULT_NAME(name) #name,
        TAV_BC_VERIFY_FAULTS(TAV_BC_VERIFY_FAULT_NAME)
#undef TAV_BC_VERIFY_FAULT_NAME
    };
    return fault < sizeof(names) / sizeof(names[0]) ? names[fault] : "?";
}

// The children a blob makes: one more than its highest child operand.
size_t count_children(const tav_raw_code_t *rc) {
    size_t len = tav_emit_glue_fun_data_len(rc);
    tav_bc_prelude_t p;
    if (!tav_bc_decode_prelude_checked(rc->fun_data, len, &p)) {
        return 0;
    }
    size_t code_len = len - (size_t)(p.bytecode - rc->fun_data);
    size_t n = 0;
    tav_bc_insn_t insn;
    for (size_t pos = 0; pos < code_len && tav_bc_decode_insn(p.bytecode, pos, code_len, &insn);
         pos += insn.length) {
        if (insn.info->operand == TAV_BC_OPERAND_CHILD || insn.info->operand == TAV_BC_OPERAND_CHILD_BYTE) {
            n = (size_t)insn.arg + 1 > n ? (size_t)insn.arg + 1 : n;
        }
    }
    return n;
}

// Verifies the compiled tree blob by blob, children first, and names the
// first blob the verifier refuses with the fault and its offset.
bool explain(const tav_raw_code_t *rc, const tav_module_constants_t *constants) {
    size_t n_children = count_children(rc);
    for (size_t i = 0; i < n_children; ++i) {
        if (!explain(rc->children[i], constants)) {
            return false;
        }
    }
    tav_bc_verify_t v = {};
    v.fun_data = rc->fun_data;
    v.len = tav_emit_glue_fun_data_len(rc);
    v.children = rc->children;
    v.n_children = n_children;
    v.qstr_table = constants->qstr_table;
    v.n_qstr = TAV_TVX_MAX_ENTRIES;
    v.n_obj = TAV_TVX_MAX_ENTRIES;
    if (tav_bc_verify(&v)) {
        return true;
    }
    tav_bc_prelude_t p;
    tav_bc_decode_prelude(rc->fun_data, &p);
    fprintf(stderr, "tvx-cross: the verifier refuses the code of '%s': %s at bytecode offset %u\n",
            qstr_str(constants->qstr_table[p.name_index]), fault_name(v.fault), (unsigned int)v.fault_offset);
    return false;
}

// Checks that the written module loads again; when it does not, says why.
bool check_output(Job *job, const tav_compiled_module_t *cm) {
    tav_reader_t reader;
    tav_reader_new_mem(&reader, (const byte *)job->out->data(), job->out->size(), 0);
    tav_module_context_t *context = m_new0(tav_module_context_t, 1);
    context->module.base.type = &tav_type_module;
    context->module.globals = &TAV_STATE_VM(dict_main);
    tav_compiled_module_t back = {context, nullptr};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tav_raw_code_load(&reader, &back);
        nlr_pop();
        return true;
    }
    fprintf(stderr, "tvx-cross: %s: the output does not load: ", job->options->input.c_str());
    tav_obj_print_helper(&error_print, TAV_OBJ_FROM_PTR(nlr.ret_val), PRINT_STR);
    fprintf(stderr, "\n");
    explain(cm->rc, &cm->context->constants);
    return false;
}

void compile_and_save(Job *job) {
    const Options &opt = *job->options;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        TAV_STATE_VM(tav_optimise_value) = (uint8_t)opt.level;
        qstr source_name = qstr_from_strn(opt.source_name.data(), opt.source_name.size());
        tav_lexer_t *lex = tav_lexer_new_from_str_len(source_name, job->source->data(), job->source->size(), 0);
        tav_parse_tree_t tree = tav_parse(lex, TAV_PARSE_FILE_INPUT);
        tav_module_context_t *context = m_new0(tav_module_context_t, 1);
        context->module.base.type = &tav_type_module;
        context->module.globals = &TAV_STATE_VM(dict_main);
        tav_compiled_module_t cm = {context, nullptr};
        cm.rc = tav_compile_to_raw_code(&tree, source_name, false, context);
        tav_print_t sink = {job->out, append_strn};
        tav_raw_code_save(&cm, &sink);
        job->status = check_output(job, &cm) ? 0 : 3;
        nlr_pop();
    } else {
        tav_obj_print_exception(&error_print, TAV_OBJ_FROM_PTR(nlr.ret_val));
        job->status = 1;
    }
}

bool parse_level(const char *text, int *level) {
    if (text[0] < '0' || text[0] > '3' || text[1] != 0) {
        return false;
    }
    *level = text[0] - '0';
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    bool have_name = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "-o") == 0 && i + 1 < argc) {
            opt.output = argv[++i];
        } else if (strcmp(a, "-O") == 0 && i + 1 < argc) {
            if (!parse_level(argv[++i], &opt.level)) {
                return usage();
            }
        } else if (strncmp(a, "-O", 2) == 0 && a[2] != 0) {
            if (!parse_level(a + 2, &opt.level)) {
                return usage();
            }
        } else if (strcmp(a, "-s") == 0 && i + 1 < argc) {
            opt.source_name = argv[++i];
            have_name = true;
        } else if (a[0] == '-' || !opt.input.empty()) {
            return usage();
        } else {
            opt.input = a;
        }
    }
    if (opt.input.empty()) {
        return usage();
    }
    if (!have_name) {
        opt.source_name = opt.input;
    }
    if (opt.output.empty()) {
        const std::string &in = opt.input;
        bool py = in.size() > 3 && in.compare(in.size() - 3, 3, ".py") == 0;
        opt.output = (py ? in.substr(0, in.size() - 3) : in) + ".tvx";
    }

    std::ifstream in(opt.input, std::ios::binary);
    if (!in) {
        fprintf(stderr, "tvx-cross: can't open file '%s'\n", opt.input.c_str());
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string source = text.str();

    std::string out;
    Job job = {&opt, &source, &out, 2};
    zhost::set_log_fd(-1);
    zhost::run_main_task([&] {
        HostSessionOptions session;
        session.heap_size = 16 * 1024 * 1024;
        zhost::set_free_ram_size(std::max(zhost::free_ram_size(), 2 * session.heap_size + session.pystack_size));
        if (!host_session_run(session, [&] { compile_and_save(&job); })) {
            job.status = 2;
        }
    }, 1024 * 1024);
    if (job.status != 0) {
        return job.status;
    }

    FILE *f = fopen(opt.output.c_str(), "wb");
    if (f == nullptr || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
        fprintf(stderr, "tvx-cross: can't write '%s': %s\n", opt.output.c_str(), strerror(errno));
        return 2;
    }
    return 0;
}
