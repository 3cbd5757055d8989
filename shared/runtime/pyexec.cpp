// The execution core: one source to one result code.
//
// The trap around a run catches everything: a syntax error, a missing file, an
// exception from the program, an interrupt that arrives as the program ends.
// The outcome is classified (SystemExit, the reload request, KeyboardInterrupt,
// anything else) and, where the code calls for it, printed, with the printing
// itself guarded so that an exception that cannot be printed still ends in a
// result code.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/tavprint.h"
#include "py/vstr.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec_internal.h"
#include "supervisor/shared/serial.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

// ---- Console output --------------------------------------------------------------------

void pyexec_write(const char *str, size_t len) { tav_hal_stdout_tx_strn(str, len); }

void pyexec_write_str(const char *str) { tav_hal_stdout_tx_strn(str, strlen(str)); }

void pyexec_write_message(tav_rom_error_text_t msg) {
    char text[256];  // a message expands to at most 255 bytes
    decompress(msg, text);
    pyexec_write_str(text);
}

// ---- Guarded printing ----------------------------------------------------------------------

namespace {

// A console sink that remembers whether the output stands at the start of a line.
struct line_print_t {
    tav_print_t print;
    bool at_line_start;
};

void line_print_strn(void *data, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    line_print_t *lp = (line_print_t *)data;
    lp->at_line_start = str[len - 1] == '\n';
    tav_plat_print.print_strn(tav_plat_print.data, str, len);
}

void print_exception_fn(const tav_print_t *print, tav_obj_t o) { tav_obj_print_exception(print, o); }

void print_str_line_fn(const tav_print_t *print, tav_obj_t o) {
    tav_obj_print_helper(print, o, PRINT_STR);
    tav_print_str(print, "\n");
}

// Runs fn(print, o) to the console. If it raises, the line it left open is
// finished with a note (itself under a trap, so nothing can escape from here).
void print_guarded(void (*fn)(const tav_print_t *, tav_obj_t), tav_obj_t o) {
    line_print_t lp = {{nullptr, line_print_strn}, true};
    lp.print.data = &lp;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn(&lp.print, o);
        nlr_pop();
        return;
    }
    tav_handle_pending_internal(TAV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    nlr_buf_t nlr_note;
    if (nlr_push(&nlr_note) == 0) {
        if (lp.at_line_start) {
            // Nothing of the last line was written yet: say what was being printed.
            tav_printf(&tav_plat_print, "%q: ", tav_obj_get_type_qstr(o));
        }
        tav_cprintf(&tav_plat_print, TAV_ERROR_TEXT("<exception str() failed>\n"));
        nlr_pop();
    }
}

}  // namespace

void pyexec_print_exception(tav_obj_t exc) { print_guarded(print_exception_fn, exc); }

// ---- Readers that close once ------------------------------------------------------------------

namespace {

// Wraps a caller's reader so that it is closed exactly once: by the lexer when
// it is done with it, or by the trap when the lexer never got it.
struct once_reader_t {
    tav_reader_t inner;
    bool open;
};

tav_uint_t once_readbyte(void *data) {
    once_reader_t *r = (once_reader_t *)data;
    return r->open ? r->inner.readbyte(r->inner.data) : TAV_READER_EOF;
}

void once_close(void *data) {
    once_reader_t *r = (once_reader_t *)data;
    if (r->open) {
        r->open = false;
        r->inner.close(r->inner.data);
    }
}

// The result code of an exception that reached the trap, printing what the
// code calls for.
int classify(tav_obj_t exc) {
    if (exc == TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_reload_exception))) {
        return EXEC_RESULT_RELOAD;
    }
    if (tav_obj_is_exception_instance(exc) && tav_obj_exception_match(exc, &tav_type_SystemExit)) {
        tav_obj_t value = tav_obj_exception_get_value(exc);
        int exit_value;
        if (value == tav_const_none) {
            exit_value = 0;
        } else if (tav_obj_is_bool(value)) {
            exit_value = value == tav_const_true ? 1 : 0;
        } else if (tav_obj_is_int(value)) {
            exit_value = (int)tav_obj_int_get_truncated(value);
        } else {
            print_guarded(print_str_line_fn, value);
            exit_value = 1;
        }
        return EXEC_RESULT_FORCED_EXIT | exit_value;
    }
    pyexec_print_exception(exc);
    if (tav_obj_is_exception_instance(exc) && tav_obj_exception_match(exc, &tav_type_KeyboardInterrupt)) {
        return EXEC_RESULT_KEYBOARD_INTERRUPT;
    }
    return EXEC_RESULT_EXCEPTION;
}

// Fills the result record for a run that did not succeed.
void record_failure(pyexec_result_t *result, tav_obj_t exc) {
    result->exception = exc;
    result->exception_line = -1;
    result->exception_filename[0] = '\0';
    if (!tav_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n;
    size_t *values;
    tav_obj_exception_get_traceback(exc, &n, &values);
    if (n < 3) {
        return;
    }
    // Entries are (file, line, block), innermost first.
    result->exception_line = (int32_t)values[1];
    size_t len;
    const char *name = qstr_data((qstr)values[0], &len);
    if (len > PYEXEC_RESULT_FILENAME_MAX) {
        len = PYEXEC_RESULT_FILENAME_MAX;
    }
    memcpy(result->exception_filename, name, len);
    result->exception_filename[len] = '\0';
}

constexpr int CTRL_C = 3;

void write_eof_marker(uint32_t opts) {
    if (opts & EXEC_OPT_PRINT_EOF) {
        pyexec_write("\x04", 1);
    }
}

}  // namespace

// ---- The core --------------------------------------------------------------------------------

int parse_compile_execute(const void *source, tav_parse_input_kind_t input_kind, uint32_t opts,
                          pyexec_result_t *result) {
    once_reader_t reader = {{nullptr, nullptr, nullptr}, false};
    if (opts & EXEC_OPT_SOURCE_IS_READER) {
        reader.inner = *(const tav_reader_t *)source;
        reader.open = true;
    }
    int ret;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Whatever the code does to the namespaces, the caller's are back afterwards.
        tav_namespace_guard_t guard;
        tav_namespace_guard_push(&guard);
        qstr source_name = TAV_QSTR__lt_stdin_gt_;
        tav_lexer_t *lex;
        if (opts & EXEC_OPT_SOURCE_IS_LINE) {
            const vstr_t *line = (const vstr_t *)source;
            lex = tav_lexer_new_from_str_len(source_name, line->buf, line->len, 0);
        } else if (opts & EXEC_OPT_SOURCE_IS_READER) {
            lex = tav_lexer_new(source_name, tav_reader_t{&reader, once_readbyte, once_close});
        } else {
            source_name = qstr_from_str((const char *)source);
            lex = tav_lexer_new_from_file(source_name);
        }
        if (input_kind == TAV_PARSE_FILE_INPUT) {
            tav_store_global(TAV_QSTR___file__, TAV_OBJ_NEW_QSTR(source_name));
        }
        tav_parse_tree_t tree = tav_parse(lex, input_kind);
        tav_obj_t module_fun = tav_compile(&tree, source_name, (opts & EXEC_OPT_IS_REPL) != 0);
        if (input_kind == TAV_PARSE_FILE_INPUT) {
            gc_collect();
        }
        if (!(opts & EXEC_OPT_NO_INTERRUPT)) {
            tav_hal_set_interrupt_char(CTRL_C);
        }
        tav_call_function_0(module_fun);
        tav_hal_set_interrupt_char(-1);
        // An interrupt that came in as the code ended still counts, inside the trap.
        tav_handle_pending_internal(TAV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        tav_namespace_guard_pop(&guard);
        nlr_pop();
        write_eof_marker(opts);
        ret = EXEC_RESULT_SUCCESS;
    } else {
        tav_obj_t exc = TAV_OBJ_FROM_PTR(nlr.ret_val);
        tav_hal_set_interrupt_char(-1);
        tav_handle_pending_internal(TAV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (opts & EXEC_OPT_SOURCE_IS_READER) {
            once_close(&reader);
        }
        write_eof_marker(opts);
        ret = classify(exc);
        if (result != nullptr) {
            record_failure(result, exc);
        }
    }
    if (result != nullptr) {
        result->return_code = ret;
    }
    write_eof_marker(opts);
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, TAV_PARSE_FILE_INPUT, EXEC_OPT_SOURCE_IS_FILENAME, result);
}
