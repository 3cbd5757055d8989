// What the fuzz targets share: one interpreter kept across inputs.
//
// The interpreter (port heap, GC heap, value stack) is set up for the first
// input and kept for the following ones, as a board keeps one heap for a whole
// program: what an input leaves behind (interned names, a fragmented heap,
// grown pools) is part of what the next one meets. Each input runs under a
// handler: an exception of an expected type is a normal outcome; an exception
// of any other type, a crash or a sanitizer report stops the fuzzer. After
// each input the harness checks that the interpreter is back in its resting
// state (no jump callbacks left, value stack empty, heap unlocked, the main
// namespaces current) and collects the heap; when more than half of it stays
// in use, the next input gets a fresh interpreter.
//
// VELMORA_FUZZ_FRESH=1 in the environment gives every input a fresh
// interpreter, to tell a failure of one input from one that needs a history.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// A body run for one input.
using fuzz_body_t = void (*)(const uint8_t *data, size_t size);

// Runs body(data, size) in the interpreter. expected lists, ending in null, the
// exception types (with their subclasses) the body may raise.
void fuzz_input(fuzz_body_t body, const uint8_t *data, size_t size, const tav_obj_type_t *const *expected);

// Runs fn(arg) under its own handler, inside a body: the type of the exception
// it raised, or null when it returned. The exception itself is left in *exc
// when exc is given.
const tav_obj_type_t *fuzz_try(void (*fn)(void *arg), void *arg, tav_obj_t *exc = nullptr);

// Stops the fuzzer: a property the harness checks does not hold. The message
// goes to stderr (printf format), then the process aborts so that libFuzzer
// records the input.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fuzz_fail(const char *fmt, ...);

// Prints an exception with its traceback to stderr.
void fuzz_print_exception(tav_obj_t exc);

// The printed form (repr, or str with as_str) of o in a buffer owned by the
// caller; false when it did not fit. For use inside a body: no heap memory of
// the host is held across a raise.
bool fuzz_repr(tav_obj_t o, char *buf, size_t cap, size_t *len, bool as_str = false);
