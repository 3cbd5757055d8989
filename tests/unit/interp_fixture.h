// Test support: a fresh interpreter (heap, value stack, state) per test, and
// helpers that run code under an exception handler.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "py/obj.h"

namespace velmora_test {

void set_native_stack_top(char *top);

// Starts an interpreter whose first heap area has heap_bytes, as a run does.
void start_interpreter(size_t heap_bytes = 64 * 1024, size_t pystack_bytes = 2048);
void stop_interpreter();

// Runs fn under a handler; returns the exception it raised, or NULL.
tav_obj_t catch_exception(const std::function<void()> &fn);

// The exception's type name and message text ("" without arguments).
std::string exception_type(tav_obj_t exc);
std::string exception_message(tav_obj_t exc);

// The text an object prints in the given kind.
std::string print_to_string(tav_obj_t o, tav_print_kind_t kind);
std::string print_exception_to_string(tav_obj_t exc);

// Runs src as a module with fresh globals and returns repr(globals["r"]), or
// the type and message of the exception it raised.
std::string run_python(const std::string &src);

// Python source for "r = the message of the TypeError that stmt raises".
std::string type_error_of(const std::string &stmt);

class InterpTest : public ::testing::Test {
  protected:
    void SetUp() override { start_interpreter(); }
    void TearDown() override { stop_interpreter(); }
};

}  // namespace velmora_test

// Expects fn to raise an exception of the named type with the exact message.
#define EXPECT_RAISES(type_name, message, ...)                                                  \
    do {                                                                                         \
        tav_obj_t exc_ = velmora_test::catch_exception([&] { __VA_ARGS__; });                    \
        ASSERT_NE(exc_, TAV_OBJ_NULL) << "no exception raised";                                  \
        EXPECT_EQ(velmora_test::exception_type(exc_), type_name);                                 \
        EXPECT_EQ(velmora_test::exception_message(exc_), message);                                \
    } while (0)
