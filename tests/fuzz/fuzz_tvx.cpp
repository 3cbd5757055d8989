// Fuzz target: .tvx module files through the loader and its bytecode
// verifier, over the fuzzer's own buffer (a memory reader over exactly its
// bytes, so a read past the end is caught).
//
// Nothing loaded is run: the verifier is what stands between a file and the
// interpreter, and this target tests the verifier's own soundness only
// indirectly (by the listing below walking every instruction it accepted).
// Properties checked besides "no crash":
//   - a file is refused only with ValueError, or MemoryError;
//   - what loads lists with the disassembler, saves, and loads back from
//     what was saved; saving that again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/showbc.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"
#include "py/vstr.h"

namespace {

void discard_strn(void *, const char *, size_t) {}
const tav_print_t discard = {nullptr, discard_strn};

tav_compiled_module_t new_module() {
    tav_module_context_t *context = m_new0(tav_module_context_t, 1);
    context->module.base.type = &tav_type_module;
    context->module.globals = &TAV_STATE_VM(dict_main);
    return {context, nullptr};
}

struct job_t {
    const byte *data;
    size_t size;
    tav_compiled_module_t cm;
    vstr_t *out;
};

void load_job(void *arg) {
    job_t *j = (job_t *)arg;
    j->cm = new_module();
    tav_reader_t reader;
    tav_reader_new_mem(&reader, j->data, j->size, 0);
    tav_raw_code_load(&reader, &j->cm);
}

void save_job(void *arg) {
    job_t *j = (job_t *)arg;
    tav_print_t print;
    vstr_init_print(j->out, 64, &print);
    tav_raw_code_save(&j->cm, &print);
}

void list_job(void *arg) {
    job_t *j = (job_t *)arg;
    tav_showbc_print_raw_code(&discard, j->cm.rc, &j->cm.context->constants);
}

// Runs fn; false when it ran out of memory (the outcome then depends on the
// heap earlier inputs left); any other exception is a finding.
bool must_succeed(void (*fn)(void *), job_t *j, const char *what) {
    tav_obj_t exc;
    const tav_obj_type_t *type = fuzz_try(fn, j, &exc);
    if (type == nullptr) {
        return true;
    }
    if (type == &tav_type_MemoryError) {
        return false;
    }
    fuzz_print_exception(exc);
    fuzz_fail("%s failed on a module that loaded", what);
}

void tvx_input(const uint8_t *data, size_t size) {
    job_t first = {data, size, {}, nullptr};
    load_job(&first);  // ValueError and MemoryError end the input here

    vstr_t saved;
    first.out = &saved;
    if (!must_succeed(list_job, &first, "listing") || !must_succeed(save_job, &first, "saving")) {
        return;
    }
    job_t second = {(const byte *)saved.buf, saved.len, {}, nullptr};
    if (!must_succeed(load_job, &second, "loading what was saved")) {
        return;
    }
    vstr_t again;
    second.out = &again;
    if (!must_succeed(save_job, &second, "saving again")) {
        return;
    }
    if (again.len != saved.len || memcmp(again.buf, saved.buf, saved.len) != 0) {
        fuzz_fail("saving a module loaded from saved bytes gives other bytes");
    }
}

const tav_obj_type_t *const expected[] = {&tav_type_ValueError, &tav_type_MemoryError, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_input(tvx_input, data, size, expected);
    return 0;
}
