// Non-local return, exception objects, their attributes and printed forms, and
// the interpreter-state guards (stacks, pending exceptions).
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavprint.h"

using velmora_test::catch_exception;
using velmora_test::InterpTest;
using velmora_test::print_exception_to_string;
using velmora_test::print_to_string;

namespace {

class ExceptionTest : public InterpTest {};

tav_obj_t str(const char *s) { return tav_obj_new_str(s, strlen(s)); }

// Builds the exception by calling its type with positional arguments, as a program would. The
// initializer list is contiguous, so its start can be passed directly as the argument array.
tav_obj_t make(const tav_obj_type_t *type, std::initializer_list<tav_obj_t> args) {
    return tav_call_function_n_kw(TAV_OBJ_FROM_PTR(type), args.size(), 0, args.begin());
}

TEST_F(ExceptionTest, NestedHandlersUnwindInOrder) {
    // volatile, because the value changes between nlr_push and the jump back to it; an ordinary
    // local could hold a stale value after the jump.
    volatile int stage = 0;
    nlr_buf_t outer;
    // nlr_push returns 0 when the handler is set up and comes back a second time with a non-zero
    // value when a raise lands on it. The else branch is therefore the handler.
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            stage = 1;
            nlr_raise(tav_obj_new_exception(&tav_type_ValueError));
        } else {
            EXPECT_EQ(stage, 1);
            EXPECT_EQ(velmora_test::exception_type((tav_obj_t)inner.ret_val), "ValueError");
            stage = 2;
            // The raise that led here already unlinked the inner record, so this one goes to the
            // outer handler instead of coming back to the same branch.
            nlr_raise(tav_obj_new_exception(&tav_type_KeyError));
        }
        FAIL() << "not reached";
    } else {
        EXPECT_EQ(stage, 2);
        EXPECT_EQ(velmora_test::exception_type((tav_obj_t)outer.ret_val), "KeyError");
    }
    // Both records were removed by the jumps, so the chain is empty although nlr_pop was not
    // called.
    EXPECT_EQ(TAV_STATE_THREAD(nlr_top), nullptr);
}

// The node must stay the first member: the callback receives the node's address and casts it back
// to the whole structure.
struct counting_callback_t {
    nlr_jump_callback_node_t node;
    int *count;
};

void count_callback(void *ctx) { ++*((counting_callback_t *)ctx)->count; }

TEST_F(ExceptionTest, JumpRunsCallbacksAndRestoresTheValueStack) {
    int count = 0;
    // Remembers the top of the value stack, to compare after the jump.
    void *mark = TAV_STATE_THREAD(pystack_cur);
    tav_obj_t exc = catch_exception([&] {
        counting_callback_t a = {{}, &count}, b = {{}, &count};
        nlr_push_jump_callback(&a.node, count_callback);
        nlr_push_jump_callback(&b.node, count_callback);
        // Left allocated on purpose: the raise skips any release, so the jump itself has to put
        // pystack_cur back to mark.
        tav_pystack_alloc(100);
        nlr_raise(tav_obj_new_exception(&tav_type_RuntimeError));
    });
    EXPECT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(TAV_STATE_THREAD(nlr_jump_callback_top), nullptr);
    EXPECT_EQ((void *)TAV_STATE_THREAD(pystack_cur), mark);

    // Popping runs the callback only when asked to.
    counting_callback_t c = {{}, &count};
    // The same node is linked twice. Popping with false unlinks it and leaves count at 2; popping
    // with true also runs the callback, giving 3.
    nlr_push_jump_callback(&c.node, count_callback);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(count, 2);
    nlr_push_jump_callback(&c.node, count_callback);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(count, 3);
}

TEST_F(ExceptionTest, PrintedValueForms) {
    // Each row gives the str, repr and traceback-line forms. One argument prints bare in the str
    // form while several print as a tuple, and a one-argument repr keeps its trailing comma.
    // OSError adds the text for a number it knows, so 2 gets a message and 7 stays a plain number.
    struct Case {
        tav_obj_t exc;
        const char *str, *repr, *exc_form;
    } cases[] = {
        {make(&tav_type_ValueError, {}), "", "ValueError()", "ValueError: "},
        {make(&tav_type_ValueError, {str("a"), str("b")}), "('a', 'b')", "ValueError('a', 'b')",
         "ValueError: ('a', 'b')"},
        {make(&tav_type_KeyError, {str("k")}), "k", "KeyError('k',)", "KeyError: k"},
        {make(&tav_type_OSError, {TAV_OBJ_NEW_SMALL_INT(2)}), "[Errno 2] No such file/directory", "OSError(2,)",
         "OSError: [Errno 2] No such file/directory"},
        {make(&tav_type_OSError, {TAV_OBJ_NEW_SMALL_INT(2), str("x")}), "[Errno 2] No such file/directory: x",
         "OSError(2, 'x')", "OSError: [Errno 2] No such file/directory: x"},
        {make(&tav_type_OSError, {TAV_OBJ_NEW_SMALL_INT(11)}), "[Errno 11] EAGAIN", "OSError(11,)",
         "OSError: [Errno 11] EAGAIN"},
        {make(&tav_type_OSError, {TAV_OBJ_NEW_SMALL_INT(7)}), "7", "OSError(7,)", "OSError: 7"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(print_to_string(c.exc, PRINT_STR), c.str);
        EXPECT_EQ(print_to_string(c.exc, PRINT_REPR), c.repr);
        EXPECT_EQ(print_to_string(c.exc, PRINT_EXC), c.exc_form);
    }
}

TEST_F(ExceptionTest, Attributes) {
    auto load = [](tav_obj_t o, qstr attr) {
        // Two null entries ask for a load. The result comes back in dest[0], which stays null when
        // the exception has no such attribute.
        tav_obj_t dest[2] = {TAV_OBJ_NULL, TAV_OBJ_NULL};
        tav_obj_exception_attr(o, attr, dest);
        return dest[0];
    };
    tav_obj_t stop = make(&tav_type_StopIteration, {TAV_OBJ_NEW_SMALL_INT(7)});
    EXPECT_EQ(load(stop, TAV_QSTR_value), TAV_OBJ_NEW_SMALL_INT(7));
    // A StopIteration without arguments has the attribute with the value None, whereas a
    // ValueError lacks it altogether, even when built with an argument.
    EXPECT_EQ(load(make(&tav_type_StopIteration, {}), TAV_QSTR_value), tav_const_none);
    EXPECT_EQ(load(make(&tav_type_ValueError, {TAV_OBJ_NEW_SMALL_INT(7)}), TAV_QSTR_value), TAV_OBJ_NULL);

    // The arguments map by position: errno, strerror, filename, one that is skipped here, then
    // filename2.
    tav_obj_t os = make(&tav_type_OSError, {TAV_OBJ_NEW_SMALL_INT(5), str("io"), str("f"), tav_const_none, str("g")});
    EXPECT_EQ(load(os, TAV_QSTR_errno), TAV_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(print_to_string(load(os, TAV_QSTR_strerror), PRINT_STR), "io");
    EXPECT_EQ(print_to_string(load(os, TAV_QSTR_filename), PRINT_STR), "f");
    EXPECT_EQ(print_to_string(load(os, TAV_QSTR_filename2), PRINT_STR), "g");
    // With a number alone, strerror is looked up from the number, so 13 gives the standard text.
    EXPECT_EQ(print_to_string(load(make(&tav_type_OSError, {TAV_OBJ_NEW_SMALL_INT(13)}), TAV_QSTR_strerror),
                              PRINT_STR),
              "Permission denied");
    EXPECT_EQ(load(make(&tav_type_TimeoutError, {}), TAV_QSTR_strerror), tav_const_none);
    // Compares identity: args must return the very tuple the exception stores.
    EXPECT_EQ(load(os, TAV_QSTR_args), TAV_OBJ_FROM_PTR(tav_obj_exception_get_native(os)->args));
}

TEST_F(ExceptionTest, ChainAttributesAreChecked) {
    tav_obj_t e = make(&tav_type_ValueError, {});
    tav_obj_t cause = make(&tav_type_KeyError, {});
    auto store = [&](qstr attr, tav_obj_t value) {
        // A sentinel in dest[0] turns the call into a store of dest[1]. The handler sets dest[0]
        // to null once it has accepted the store, which is what the first check below looks for.
        tav_obj_t dest[2] = {TAV_OBJ_SENTINEL, value};
        tav_obj_exception_attr(e, attr, dest);
        return dest[0];
    };
    EXPECT_EQ(store(TAV_QSTR___cause__, cause), TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_exception_get_native(e)->cause, cause);
    // Setting the cause also sets this flag, which keeps the context from being printed beside it.
    EXPECT_TRUE(tav_obj_exception_get_native(e)->suppress_context);
    EXPECT_RAISES("TypeError", "__cause__ must be of type BaseException or None, not int",
                  store(TAV_QSTR___cause__, TAV_OBJ_NEW_SMALL_INT(5)));
    // None is accepted and kept as a null pointer in the native structure, not as the None object.
    store(TAV_QSTR___cause__, tav_const_none);
    EXPECT_EQ(tav_obj_exception_get_native(e)->cause, TAV_OBJ_NULL);
    EXPECT_RAISES("TypeError", "__traceback__ must be of type traceback or None, not int",
                  store(TAV_QSTR___traceback__, TAV_OBJ_NEW_SMALL_INT(1)));
}

TEST_F(ExceptionTest, TracebackAndChainsPrint) {
    // This constructor takes the text as it is, so %q is not expanded and shows up literally in
    // the expected output.
    tav_obj_t first = tav_obj_new_exception_msg(&tav_type_ValueError, TAV_ERROR_TEXT("%q out of range"));
    tav_obj_exception_add_traceback(first, TAV_QSTR_main, 3, TAV_QSTR__lt_module_gt_);
    tav_obj_exception_add_traceback(first, TAV_QSTR_main, 7, 0);
    tav_obj_t second = tav_obj_new_exception(&tav_type_KeyError);
    tav_obj_exception_add_traceback(second, TAV_QSTR_main, 9, TAV_QSTR_main);
    // Links the older exception as context, so it prints first, followed by the "During handling"
    // heading and then the newer one.
    tav_obj_exception_get_native(second)->context = first;
    std::string text = print_exception_to_string(second);
    EXPECT_EQ(text,
              "Traceback (most recent call last):\r\n"
              "  File \"main\", line 7\n"
              "  File \"main\", line 3, in <module>\r\n"
              "ValueError: %q out of range\n"
              "\nDuring handling of the above exception, another exception occurred:\n\n"
              "Traceback (most recent call last):\r\n"
              "  File \"main\", line 9, in main\r\n"
              "KeyError: \n");

    // A cause is printed with its own heading; a context that points back at
    // the exception itself prints once.
    tav_obj_exception_get_native(second)->context = TAV_OBJ_NULL;
    tav_obj_exception_get_native(second)->cause = first;
    tav_obj_exception_get_native(second)->suppress_context = true;
    EXPECT_NE(print_exception_to_string(second).find("The above exception was the direct cause"), std::string::npos);
    // first now points back at second, which has first as its cause, so the links form a loop.
    // Clearing suppress_context makes the printer consider that link; printing must still come to
    // an end.
    tav_obj_exception_get_native(first)->context = second;
    tav_obj_exception_get_native(first)->suppress_context = false;
    EXPECT_NE(print_exception_to_string(second).find("KeyError"), std::string::npos);
}

TEST_F(ExceptionTest, TracebackLimitSelectsEntries) {
    tav_obj_t e = tav_obj_new_exception(&tav_type_ValueError);
    for (int line = 1; line <= 4; line++) {
        tav_obj_exception_add_traceback(e, TAV_QSTR_main, line, 0);  // line 1 innermost
    }
    // Returns the printed line numbers as a string of digits. Zero prints all four entries, a
    // positive limit keeps the outermost ones (2 gives "43"), and a negative one keeps the
    // innermost and prints them innermost first (-2 gives "12"). Limits beyond the entry count
    // select everything.
    auto lines = [&](tav_int_t limit) {
        std::string out;
        // A lambda without captures converts to a plain function pointer, so the output string
        // travels through the data pointer instead.
        tav_print_t print = {&out, [](void *d, const char *s, size_t n) { ((std::string *)d)->append(s, n); }};
        tav_obj_print_exception_with_limit(&print, e, limit);
        std::string got;
        for (size_t p = 0; (p = out.find("line ", p)) != std::string::npos; p += 5) {
            // Takes the one character after "line ", which is enough as long as the line numbers
            // stay below 10.
            got += out[p + 5];
        }
        return got;
    };
    EXPECT_EQ(lines(0), "4321");
    EXPECT_EQ(lines(2), "43");
    EXPECT_EQ(lines(9), "4321");
    EXPECT_EQ(lines(-2), "12");
    EXPECT_EQ(lines(-9), "1234");
}

TEST_F(ExceptionTest, LongChainsStopAtTheStackLimit) {
    // A small limit lets a chain of 1001 exceptions run into the stack check during printing, so
    // the failure is a RuntimeError that can be caught and not a native stack overflow.
    tav_stack_set_limit(16 * 1024);
    tav_obj_t e = tav_obj_new_exception(&tav_type_ValueError);
    for (int i = 0; i < 1000; i++) {
        tav_obj_t next = tav_obj_new_exception(&tav_type_ValueError);
        // Each new exception takes the previous one as its context, so e ends up as the newest
        // link and the printer has to follow the whole chain.
        tav_obj_exception_get_native(next)->context = e;
        e = next;
    }
    EXPECT_RAISES("RuntimeError", "maximum recursion depth exceeded", print_exception_to_string(e));
}

TEST_F(ExceptionTest, FormattedMessages) {
    tav_obj_t e = tav_obj_new_exception_msg_varg(&tav_type_TypeError, TAV_ERROR_TEXT("'%s' object isn't subscriptable"),
                                                 "NoneType");
    EXPECT_EQ(print_to_string(e, PRINT_EXC), "TypeError: 'NoneType' object isn't subscriptable");
    // The cast gives the variadic argument the qstr type that %q stands for.
    EXPECT_RAISES("IndexError", "index out of range",
                  tav_raise_IndexError_varg(TAV_ERROR_TEXT("%q out of range"), (qstr)TAV_QSTR_index));
}

TEST_F(ExceptionTest, CreationSurvivesAnExhaustedHeap) {
    // Fill the heap, then create and print an exception: the emergency record
    // stands in and the message is dropped rather than the raise failing.
    gc_lock();
    // With the collector locked, heap allocation fails, so the constructor has to fall back on the
    // static record. The next check compares its address.
    tav_obj_t e = tav_obj_new_exception_msg(&tav_type_MemoryError, TAV_ERROR_TEXT("pystack exhausted"));
    EXPECT_EQ(e, TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_emergency_exception_obj)));
    tav_obj_exception_add_traceback(e, TAV_QSTR_main, 1, 0);  // dropped quietly
    gc_unlock();
    // The type survives, but the message is empty because there was no memory to store it.
    EXPECT_EQ(print_to_string(e, PRINT_EXC), "MemoryError: ");
    EXPECT_EQ(velmora_test::exception_type(catch_exception([&] { nlr_raise(e); })), "MemoryError");
}

TEST_F(ExceptionTest, MatchingFollowsTheHierarchy) {
    // BrokenPipeError derives from ConnectionError, which derives from OSError, so the match has
    // to climb more than one level.
    tav_obj_t e = tav_obj_new_exception(&tav_type_BrokenPipeError);
    EXPECT_TRUE(tav_obj_exception_match(e, &tav_type_OSError));
    EXPECT_TRUE(tav_obj_exception_match(e, &tav_type_BaseException));
    EXPECT_FALSE(tav_obj_exception_match(e, &tav_type_ValueError));
    tav_obj_t pair[2] = {TAV_OBJ_FROM_PTR(&tav_type_KeyError), TAV_OBJ_FROM_PTR(&tav_type_ConnectionError)};
    // With a tuple one matching member is enough: KeyError does not match, ConnectionError does.
    EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_EXCEPTION_MATCH, e, tav_obj_new_tuple(2, pair)), tav_const_true);
    EXPECT_TRUE(tav_obj_is_exception_type(TAV_OBJ_FROM_PTR(&tav_type_SystemExit)));
    // tuple is a type too, so the check must look at the ancestry and not just at whether the
    // object is a type.
    EXPECT_FALSE(tav_obj_is_exception_type(TAV_OBJ_FROM_PTR(&tav_type_tuple)));
    EXPECT_RAISES("TypeError", "function doesn't take keyword arguments", {
        tav_obj_t kw[2] = {TAV_OBJ_NEW_QSTR(TAV_QSTR_value), tav_const_none};
        tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_ValueError), 0, 1, kw);
    });
}

// ---- Interpreter state guards ---------------------------------------------------

TEST_F(ExceptionTest, ValueStackExhaustionAndRelease) {
    void *start = TAV_STATE_THREAD(pystack_cur);
    void *a = tav_pystack_alloc(3);
    // The distance from the block to the new top is the size really taken: 3 bytes use 8.
    EXPECT_EQ((char *)TAV_STATE_THREAD(pystack_cur) - (char *)a, 8);  // rounded to 8
    tav_pystack_alloc(100);
    // Freeing a also releases the 100-byte block allocated after it, since the stack simply drops
    // back to the given address.
    tav_pystack_free(a);
    EXPECT_EQ((void *)TAV_STATE_THREAD(pystack_cur), start);
    // 1 << 20 asks for 1 MiB, more than the value stack holds. The failed request must leave the
    // top where it was.
    EXPECT_RAISES("RuntimeError", "pystack exhausted", tav_pystack_alloc(1 << 20));
    EXPECT_EQ((void *)TAV_STATE_THREAD(pystack_cur), start);
}

// Recurses until the stack check stops it (the bound only keeps the compiler
// from calling the recursion infinite).
int recurse_until_stopped(int depth) {
    // Checked on entry, before the call goes one level deeper, so the recursion ends in an
    // exception.
    tav_cstack_check();
    // The volatile buffer gives each level a frame of at least 256 bytes. Adding pad[0] after the
    // recursive call keeps work pending there, so the call cannot be turned into a loop that uses
    // no stack.
    volatile char pad[256];
    pad[0] = (char)depth;
    return depth < 1000000 ? recurse_until_stopped(depth + 1) + pad[0] : 0;
}

TEST_F(ExceptionTest, NativeStackDepthCheck) {
    EXPECT_RAISES("RuntimeError", "maximum recursion depth exceeded", recurse_until_stopped(0));
    // The program can go on after catching it.
    EXPECT_EQ(catch_exception([] { tav_cstack_check(); }), TAV_OBJ_NULL);
}

TEST_F(ExceptionTest, PendingKeyboardInterrupt) {
    // The interrupt uses one static exception object, so a traceback from an earlier raise would
    // still be attached unless it is reset.
    tav_obj_t kbd = TAV_OBJ_FROM_PTR(&TAV_STATE_VM(tav_kbd_exception));
    tav_obj_exception_add_traceback(kbd, TAV_QSTR_main, 1, 0);  // left from an earlier raise
    EXPECT_FALSE(tav_hal_is_interrupted());
    // Marks the interrupt as pending without raising it; the raise happens in tav_handle_pending.
    tav_sched_keyboard_interrupt();
    EXPECT_TRUE(tav_hal_is_interrupted());
    // Printing stops early while an interrupt is pending.
    EXPECT_EQ(print_to_string(TAV_OBJ_NEW_SMALL_INT(5), PRINT_STR), "");
    tav_obj_t exc = catch_exception([] { tav_handle_pending(true); });
    EXPECT_EQ(exc, kbd);
    size_t n;
    size_t *values;
    tav_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u) << "the traceback is reset when the interrupt is raised";
    EXPECT_FALSE(tav_hal_is_interrupted());

    tav_sched_keyboard_interrupt();
    // With false the pending interrupt is discarded and nothing is raised, but the flag must be
    // clear afterwards, as it was after the raise above.
    EXPECT_EQ(catch_exception([] { tav_handle_pending(false); }), TAV_OBJ_NULL);
    EXPECT_FALSE(tav_hal_is_interrupted());
}

TEST_F(ExceptionTest, InterpreterStartResetsTheState) {
    // The test sets nothing up itself; it reads the state that the fixture's start left behind. At
    // the top level the globals are the main module's dict.
    EXPECT_EQ(TAV_STATE_THREAD(dict_globals), &TAV_STATE_VM(dict_main));
    tav_map_elem_t *e = tav_map_lookup(&TAV_STATE_VM(dict_main).map, TAV_OBJ_NEW_QSTR(TAV_QSTR___name__), TAV_MAP_LOOKUP);
    // The lookup gives null for a missing key, so the assertion has to come before e is
    // dereferenced.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, TAV_OBJ_NEW_QSTR(TAV_QSTR___main__));
    EXPECT_EQ(print_to_string(TAV_STATE_VM(sys_mutable)[0], PRINT_REPR), "['']");
    EXPECT_EQ(TAV_STATE_VM(tav_sys_argv_obj).len, 0u);
    EXPECT_EQ(TAV_STATE_VM(tav_loaded_modules_dict).map.used, 0u);
}

}  // namespace
