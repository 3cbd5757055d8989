// Exception objects and tracebacks.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/objtuple.h"

// Traceback: triples (file qstr, line, block qstr or 0), innermost first.
struct tav_obj_traceback_t {
    // The base comes first so that a pointer to the record can also be read as a pointer to a
    // plain object; the exception record below follows the same rule.
    tav_obj_base_t base;
    uint16_t alloc;  // capacity in words
    // Each entry takes three words, so two entries make this 6. Sixteen bits hold at most 65535
    // words, which is 21845 entries.
    uint16_t len;    // words in use
    size_t *data;
};
// Holds only with 4-byte pointers: 4 for the base, 2 + 2 for the counters and 4 for data.
static_assert(sizeof(tav_obj_traceback_t) == 12, "traceback record is 12 bytes");

struct tav_obj_exception_t {
    tav_obj_base_t base;
    tav_obj_tuple_t *args;
    tav_obj_traceback_t *traceback;
    // Set by "raise X from Y", while context is the exception that was being handled when this one
    // was raised.
    tav_obj_t cause;    // NULL when none
    tav_obj_t context;  // NULL when none
    // Hides context when the chain is shown, as "raise X from None" asks.
    bool suppress_context;
    bool marked;
};
// Five 4-byte words make 20, and the two flags are padded to 4 more. A third or fourth bool would
// still fit in 24.
static_assert(sizeof(tav_obj_exception_t) == 24, "exception record is 24 bytes");

extern const tav_obj_type_t tav_type_traceback;
// Const, so an entry must never be appended to it in place, although the traceback field of an
// exception is a non-const pointer.
extern const tav_obj_traceback_t tav_const_empty_traceback_obj;

// Each row is X(name, parent), with a parent listed before its children; object is the one parent
// without a row. Types directly under BaseException, such as SystemExit, escape "except
// Exception".
#define TAV_EXCEPTION_TYPES(X) \
    X(BaseException, object) \
    X(Exception, BaseException) \
    X(ArithmeticError, Exception) \
    X(OverflowError, ArithmeticError) \
    X(ZeroDivisionError, ArithmeticError) \
    X(AssertionError, Exception) \
    X(AttributeError, Exception) \
    X(EOFError, Exception) \
    X(ImportError, Exception) \
    X(MemoryError, Exception) \
    X(NameError, Exception) \
    X(StopAsyncIteration, Exception) \
    X(StopIteration, Exception) \
    X(TypeError, Exception) \
    X(LookupError, Exception) \
    X(IndexError, LookupError) \
    X(KeyError, LookupError) \
    X(OSError, Exception) \
    X(ConnectionError, OSError) \
    X(BrokenPipeError, ConnectionError) \
    X(TimeoutError, OSError) \
    X(RuntimeError, Exception) \
    X(NotImplementedError, RuntimeError) \
    X(SyntaxError, Exception) \
    X(IndentationError, SyntaxError) \
    X(ValueError, Exception) \
    X(UnicodeError, ValueError) \
    X(Warning, Exception) \
    X(FutureWarning, Warning) \
    X(GeneratorExit, BaseException) \
    X(KeyboardInterrupt, BaseException) \
    X(ReloadException, BaseException) \
    X(SystemExit, BaseException)

// The parent is ignored here, and the semicolon belongs to the macro because the rows have none.
#define TAV_DECLARE_EXC_TYPE(name, parent) extern const tav_obj_type_t tav_type_##name;
TAV_EXCEPTION_TYPES(TAV_DECLARE_EXC_TYPE)
#undef TAV_DECLARE_EXC_TYPE

// The constructor every built-in exception type shares.
tav_obj_t tav_obj_exception_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args);
void tav_obj_exception_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind);
void tav_obj_exception_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest);

void tav_obj_exception_initialize0(tav_obj_exception_t *obj, const tav_obj_type_t *type);
void tav_obj_exception_clear_traceback(tav_obj_t self_in);
void tav_obj_exception_add_traceback(tav_obj_t self_in, qstr file, size_t line, qstr block);
void tav_obj_exception_get_traceback(tav_obj_t self_in, size_t *n, size_t **values);
tav_obj_exception_t *tav_obj_exception_get_native(tav_obj_t self_in);
tav_obj_t tav_obj_exception_get_value(tav_obj_t self_in);
bool tav_obj_is_exception_type(tav_obj_t o);
bool tav_obj_is_exception_instance(tav_obj_t o);
bool tav_obj_is_native_exception_instance(tav_obj_t o);
bool tav_obj_exception_match(tav_obj_t exc, const tav_obj_type_t *exc_type);

// Prints the exception with its chain and traceback; limit selects entries (0 = all).
void tav_obj_print_exception(const tav_print_t *print, tav_obj_t exc);
void tav_obj_print_exception_with_limit(const tav_print_t *print, tav_obj_t exc, tav_int_t limit);
