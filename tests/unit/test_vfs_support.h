// Test support for the filesystem tests: code run in __main__'s namespace (a
// collector root, so the objects it defines stay alive between calls), error
// outcomes as short texts, and a fixture that starts every test with an empty
// mount table.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "extmod/vfs.h"
#include "interp_fixture.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace velmora_test {

// Runs src as module code in __main__'s namespace; exceptions propagate. (A C
// text, so that a raise leaves no host string behind in the caller's frame.)
inline void exec_main(const char *src) {
    tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src, strlen(src), 0);
    tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, &TAV_STATE_VM(dict_main), &TAV_STATE_VM(dict_main));
}

// A global of __main__ (TAV_OBJ_NULL when unbound).
inline tav_obj_t main_global(const char *name) {
    tav_map_elem_t *e =
        tav_map_lookup(&TAV_STATE_VM(dict_main).map, TAV_OBJ_NEW_QSTR(qstr_from_str(name)), TAV_MAP_LOOKUP);
    return e == nullptr ? TAV_OBJ_NULL : e->value;
}

inline void set_main_global(const char *name, tav_obj_t value) {
    tav_obj_dict_store(TAV_OBJ_FROM_PTR(&TAV_STATE_VM(dict_main)), TAV_OBJ_NEW_QSTR(qstr_from_str(name)), value);
}

// The outcome of fn: "" when it returns, else the exception's type name and
// the text of its first argument ("OSError 19", "RuntimeError Mount point
// directory missing").
inline std::string error_of(const std::function<void()> &fn) {
    tav_obj_t exc = catch_exception(fn);
    if (exc == TAV_OBJ_NULL) {
        return "";
    }
    return exception_type(exc) + " " + exception_message(exc);
}

// Runs src in __main__ and answers repr(r), or the error as error_of gives it.
inline std::string run_main(const std::string &src) {
    std::string out;
    std::string err = error_of([&] {
        exec_main(src.c_str());
        tav_obj_t r = main_global("r");
        out = r == TAV_OBJ_NULL ? "<unbound>" : print_to_string(r, PRINT_REPR);
    });
    return err.empty() ? out : err;
}

// Empties the mount table and the current directory.
inline void forget_mounts() {
    TAV_STATE_VM(vfs_mount_table) = nullptr;
    TAV_STATE_VM(vfs_cur) = TAV_VFS_ROOT;
    TAV_STATE_VM(cwd_path) = nullptr;
}

// A fresh interpreter with nothing mounted; the table is emptied again at the
// end, so that no entry outlives the heap it lives on.
class VfsTest : public InterpTest {
  protected:
    void SetUp() override {
        InterpTest::SetUp();
        forget_mounts();
    }
    void TearDown() override {
        forget_mounts();
        InterpTest::TearDown();
    }
};

}  // namespace velmora_test
