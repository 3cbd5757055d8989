// The bytecode interpreter and generators. Code is built with the emitter, in
// the shapes the compiler gives each statement, bound into function objects of
// one module and called; a few cases patch the emitted bytes where no emitter
// operation makes the instruction wanted. Every test runs on both dispatch
// variants of the interpreter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interp_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/emitbc.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objcell.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/vm.h"
#include "supervisor/shared/background_callback.h"

namespace {

using velmora_test::catch_exception;
using velmora_test::exception_message;
using velmora_test::exception_type;

// These values go to tav_emit_bc_load_const_tok through none(), true_() and false_(), so they must
// agree with the token numbering that function expects.
constexpr unsigned int TOK_FALSE = 14, TOK_NONE = 15, TOK_TRUE = 16;
// SetUp sizes the emitter's label table to SPARE_LABEL + 1, which is 64, so labels in the test
// programs must lie in 0..63.
constexpr size_t SPARE_LABEL = 63;

tav_obj_t I(tav_int_t v) { return tav_obj_new_int(v); }
tav_int_t V(tav_obj_t o) { return tav_obj_get_int(o); }

// ---- Native objects the test programs use -------------------------------------------

// A context manager that counts its calls, records the arguments of __exit__
// and returns `swallow` from it.
struct manager_obj_t {
    // The base has to come first: the runtime finds an object's type there, and the native methods
    // cast the object pointer straight to this struct.
    tav_obj_base_t base;
    tav_int_t enters;
    tav_int_t exits;
    // Holds the arguments of the latest __exit__ call in the order type, value, traceback. A
    // second call on the same manager overwrites them.
    tav_obj_t exit_args[3];
    bool swallow;
};

// The result is a fixed small integer, which needs no heap block. That matters to
// HotPathsDoNotAllocate, which calls __enter__ while the heap is locked and then reads the enters
// counter.
tav_obj_t manager_enter(tav_obj_t self_in) {
    ((manager_obj_t *)TAV_OBJ_TO_PTR(self_in))->enters++;
    return TAV_OBJ_NEW_SMALL_INT(100);
}
TAV_DEFINE_CONST_FUN_OBJ_1(manager_enter_obj, manager_enter);

// The method object below fixes the argument count at 4: the manager itself in args[0], then the
// three values a with statement passes. The returned bool decides whether the interpreter drops
// the exception or lets it go on.
tav_obj_t manager_exit(size_t n_args, const tav_obj_t *args) {
    auto *m = (manager_obj_t *)TAV_OBJ_TO_PTR(args[0]);
    m->exits++;
    // With n_args equal to 4 the loop copies args[1], args[2] and args[3] into slots 0, 1 and 2.
    // The first bound protects exit_args, the second protects args.
    for (size_t i = 0; i < 3 && i + 1 < n_args; i++) {
        m->exit_args[i] = args[i + 1];
    }
    return tav_obj_new_bool(m->swallow);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(manager_exit_obj, 4, 4, manager_exit);

const tav_rom_map_elem_t manager_locals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___enter__), TAV_ROM_PTR(&manager_enter_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___exit__), TAV_ROM_PTR(&manager_exit_obj)},
};
TAV_DEFINE_CONST_DICT(manager_locals, manager_locals_table);
TAV_DEFINE_CONST_OBJ_TYPE(manager_type, TAV_QSTR_object, TAV_TYPE_FLAG_NONE, locals_dict, &manager_locals);

// Sets just the type and the swallow flag. Tests that expect enters == 1 after one entry count on
// the counters starting at zero from the allocation, so a new field with another starting value
// must be set here.
manager_obj_t *new_manager(bool swallow) {
    auto *m = tav_obj_malloc(manager_obj_t, &manager_type);
    m->swallow = swallow;
    return m;
}

// An iterator known only by its __next__ method, which ends by raising
// StopIteration (kept in `raised`).
struct counter_iter_t {
    // Counts from next up to, but not including, stop. The tests set stop alone and expect the
    // first item to be 0.
    tav_obj_base_t base;
    tav_int_t next;
    tav_int_t stop;
    // Stored so that a test can look at the very exception object after the loop has consumed it,
    // for instance to check that no traceback entry was added.
    tav_obj_t raised;
};

// The object is its own iterator, so the caller's iterator buffer stays unused and a second loop
// over the same object continues where the first one stopped.
tav_obj_t counter_getiter(tav_obj_t self_in, tav_obj_iter_buf_t *) { return self_in; }

// With stop at 2 the calls give 0, then 1, then raise. The end test is an equality, so stop must
// not be below next at the start. Each call after the end raises a new StopIteration and replaces
// the one kept in raised.
tav_obj_t counter_next(tav_obj_t self_in) {
    auto *it = (counter_iter_t *)TAV_OBJ_TO_PTR(self_in);
    if (it->next == it->stop) {
        // The exception is kept before the raise because nlr_raise jumps away and does not come
        // back here.
        it->raised = tav_obj_new_exception(&tav_type_StopIteration);
        nlr_raise(it->raised);
    }
    return TAV_OBJ_NEW_SMALL_INT(it->next++);
}
TAV_DEFINE_CONST_FUN_OBJ_1(counter_next_obj, counter_next);

const tav_rom_map_elem_t counter_locals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___next__), TAV_ROM_PTR(&counter_next_obj)},
};
TAV_DEFINE_CONST_DICT(counter_locals, counter_locals_table);
// The type fills in an iter slot and a method table but no native next slot. The interpreter
// therefore has to look up and call __next__, and it receives the end as a raised exception
// instead of a sentinel value.
TAV_DEFINE_CONST_OBJ_TYPE(counter_type, TAV_QSTR_iterator, TAV_TYPE_FLAG_NONE, iter, counter_getiter, locals_dict,
                          &counter_locals);

// A subscriptable object that accepts slices built in the caller's frame.
struct sliceable_t {
    tav_obj_base_t base;
    // The three parts are copied out because the slice object itself may live in the calling frame
    // and must not be used after the subscript call has ended.
    tav_obj_t start, stop, step;  // of the last slice seen
    tav_obj_t stored;             // the last value stored
    bool slice_on_heap;
    bool got_slice;
};

// One function serves loads and stores. A value equal to the sentinel means a load and answers the
// marker 77; anything else is recorded as the stored value. When the index is no slice, start,
// stop and step keep what an earlier call left in them.
tav_obj_t sliceable_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    auto *s = (sliceable_t *)TAV_OBJ_TO_PTR(self_in);
    s->got_slice = tav_obj_is_type(index, &tav_type_slice);
    if (s->got_slice) {
        auto *slice = (tav_obj_slice_t *)TAV_OBJ_TO_PTR(index);
        s->start = slice->start;
        s->stop = slice->stop;
        s->step = slice->step;
        // The question is asked during the call, while the slice pointer is still valid. The
        // answer is what tells a slice built in the frame from one that was allocated.
        s->slice_on_heap = gc_ptr_on_heap(slice);
    }
    if (value == TAV_OBJ_SENTINEL) {
        return TAV_OBJ_NEW_SMALL_INT(77);
    }
    s->stored = value;
    return tav_const_none;
}
// The flag announces that this type does not hold on to a slice after the call, which is what
// allows the interpreter to build it in the frame. The slice test depends on the flag being set.
TAV_DEFINE_CONST_OBJ_TYPE(sliceable_type, TAV_QSTR_object, TAV_TYPE_FLAG_STACK_SLICE, subscr, sliceable_subscr);

// An object whose attribute `value` is a plain function (no self is passed).
struct holder_t {
    tav_obj_base_t base;
    tav_obj_t fn;
};

// Follows the runtime's attribute protocol: dest[0] null asks for a load, the sentinel with a
// value in dest[1] asks for a store. Other names, and deletion, leave dest as it was, which the
// caller takes as not handled.
void holder_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    auto *h = (holder_t *)TAV_OBJ_TO_PTR(self_in);
    if (attr != TAV_QSTR_value) {
        return;
    }
    if (dest[0] == TAV_OBJ_NULL) {
        // dest[1] is left alone, so the caller sees a plain value and not a method with a self.
        // The star call test relies on this to call a two-parameter function with exactly two
        // arguments.
        dest[0] = h->fn;
    } else if (dest[0] == TAV_OBJ_SENTINEL && dest[1] != TAV_OBJ_NULL) {
        h->fn = dest[1];
        // Clearing dest[0] reports to the runtime that the store was done.
        dest[0] = TAV_OBJ_NULL;
    }
}
TAV_DEFINE_CONST_OBJ_TYPE(holder_type, TAV_QSTR_object, TAV_TYPE_FLAG_NONE, attr, holder_attr);

// Installed as the global name collect by build(), so a test program can force a collection while
// its own frame and stack are in use.
tav_obj_t collect() {
    gc_collect();
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_0(collect_obj, collect);

// ---- Building code --------------------------------------------------------------------

// The emitter operations, named after what they emit.
struct Asm {
    // Borrowed from the fixture. compile() wraps the current emitter in a new Asm for each
    // function, and build() frees the emitter afterwards, so an Asm must not be kept.
    emit_t *e;

    static qstr q(const char *name) { return qstr_from_str(name); }
    // Applies to the instructions emitted after it, up to the next call. The traceback tests place
    // it directly before the instruction that raises.
    void line(size_t l) { tav_emit_bc_set_source_line(e, l); }
    void int_(tav_int_t v) { tav_emit_bc_load_const_small_int(e, v); }
    void none() { tav_emit_bc_load_const_tok(e, TOK_NONE); }
    void true_() { tav_emit_bc_load_const_tok(e, TOK_TRUE); }
    void false_() { tav_emit_bc_load_const_tok(e, TOK_FALSE); }
    // A body runs once in each pass, so an argument such as tav_obj_new_cell(...) is evaluated
    // several times and makes a new object each time.
    void obj(tav_obj_t o) { tav_emit_bc_load_const_obj(e, o); }
    void str(const char *s) { tav_emit_bc_load_const_str(e, q(s)); }
    void null() { tav_emit_bc_load_null(e); }
    // The programs address locals by slot number, so the same fixed name is passed for all of them
    // here and in the helpers below.
    void fast(size_t slot) { tav_emit_bc_load_local(e, TAV_QSTR__star_, slot, TAV_EMIT_IDOP_LOCAL_FAST); }
    void store(size_t slot) { tav_emit_bc_store_local(e, TAV_QSTR__star_, slot, TAV_EMIT_IDOP_LOCAL_FAST); }
    void del(size_t slot) { tav_emit_bc_delete_local(e, TAV_QSTR__star_, slot, TAV_EMIT_IDOP_LOCAL_FAST); }
    // The slot holds a cell and this loads the value inside it. Using fast() on the same slot
    // pushes the cell itself, which is how a closure is given it.
    void deref(size_t slot) { tav_emit_bc_load_local(e, TAV_QSTR__star_, slot, TAV_EMIT_IDOP_LOCAL_DEREF); }
    void store_deref(size_t slot) { tav_emit_bc_store_local(e, TAV_QSTR__star_, slot, TAV_EMIT_IDOP_LOCAL_DEREF); }
    void del_deref(size_t slot) { tav_emit_bc_delete_local(e, TAV_QSTR__star_, slot, TAV_EMIT_IDOP_LOCAL_DEREF); }
    void global(const char *n) { tav_emit_bc_load_global(e, q(n), TAV_EMIT_IDOP_GLOBAL_GLOBAL); }
    void store_global(const char *n) { tav_emit_bc_store_global(e, q(n), TAV_EMIT_IDOP_GLOBAL_GLOBAL); }
    void attr(const char *n) { tav_emit_bc_attr(e, q(n), TAV_EMIT_ATTR_LOAD); }
    // Pairs with call_method(), never with call(): the loaded method and its self, or a null in
    // place of the self, lie on the stack below the arguments.
    void method(const char *n) { tav_emit_bc_load_method(e, q(n), false); }
    // n_kw counts name and value pairs, pushed after the positional arguments, so call(0, 2) uses
    // four pushed entries. With a nonzero star, a small integer holding the mask of unpacked
    // arguments has to be pushed last.
    void call(size_t n_pos, size_t n_kw = 0, unsigned star = 0) { tav_emit_bc_call_function(e, n_pos, n_kw, star); }
    void call_method(size_t n_pos, size_t n_kw = 0, unsigned star = 0) {
        tav_emit_bc_call_method(e, n_pos, n_kw, star);
    }
    void op(tav_binary_op_t o) { tav_emit_bc_binary_op(e, o); }
    void unary(tav_unary_op_t o) { tav_emit_bc_unary_op(e, o); }
    void ret() { tav_emit_bc_return_value(e); }
    void pop() { tav_emit_bc_pop_top(e); }
    void dup() { tav_emit_bc_dup_top(e); }
    void rot2() { tav_emit_bc_rot_two(e); }
    void rot3() { tav_emit_bc_rot_three(e); }
    // local slot += 1
    void incr_local(size_t slot) {
        fast(slot);
        int_(1);
        op(TAV_BINARY_OP_INPLACE_ADD);
        store(slot);
    }
    void label(size_t l) { tav_emit_bc_label_assign(e, l); }
    void jump(size_t l) { tav_emit_bc_jump(e, l); }
    void jump_if(bool cond, size_t l) { tav_emit_bc_pop_jump_if(e, cond, l); }
    void raise(size_t n) { tav_emit_bc_raise_varargs(e, n); }
    void yield() { tav_emit_bc_yield(e, TAV_EMIT_YIELD_VALUE); }
    // The iterator is made as an ordinary single stack entry (false), unlike the one for_in()
    // keeps in the frame. The None pushed after it is the first value sent to the delegate. When
    // the delegation ends, the delegate's result is on top in their place.
    void yield_from() {
        tav_emit_bc_get_iter(e, false);
        none();
        tav_emit_bc_yield(e, TAV_EMIT_YIELD_FROM);
    }
    // Differs from yield_from() in how the delegate is obtained: the awaitable's __await__ method
    // is called instead of asking for an iterator. The sending protocol afterwards is the same.
    void await_() {
        method("__await__");
        call_method(0);
        none();
        tav_emit_bc_yield(e, TAV_EMIT_YIELD_FROM);
    }
    // global name += k
    void incr_by(const char *name, tav_int_t k) {
        // The name must already be bound, because it is read before it is written. Tests that
        // count with n therefore call set_global("n", I(0)) first.
        global(name);
        int_(k);
        op(TAV_BINARY_OP_INPLACE_ADD);
        store_global(name);
    }
    void incr(const char *name) { incr_by(name, 1); }

    // try: body / except <global exc_name>: handler   (exc_name nullptr: bare except)
    void try_except(size_t l_handler, size_t l_end, const std::function<void()> &body, const char *exc_name,
                    const std::function<void()> &handler) {
        // The body leaves through a jump to l_end. An exception lands at l_handler with the
        // exception on the stack; it is matched against exc_name, and then either popped before
        // the handler runs or carried on to l_fail, where end_finally raises it again. One more
        // handler block must be allowed for in the n_exc given to def().
        tav_emit_bc_setup_block(e, l_handler, TAV_EMIT_SETUP_BLOCK_EXCEPT);
        body();
        tav_emit_bc_pop_except_jump(e, l_end);
        label(l_handler);
        tav_emit_bc_start_except_handler(e);
        // The label after l_handler is taken without being passed in, so callers must leave it
        // free. That is why the nested uses choose 0, 2 for the outer statement and 4, 6 for the
        // inner one.
        size_t l_fail = l_handler + 1;
        if (exc_name != nullptr) {
            // The match consumes its operands, so a copy is compared and the exception stays for
            // the handler's pop or for the raise at l_fail.
            dup();
            global(exc_name);
            op(TAV_BINARY_OP_EXCEPTION_MATCH);
            jump_if(false, l_fail);
        }
        pop();
        handler();
        tav_emit_bc_pop_except_jump(e, l_end);
        label(l_fail);
        // The emitter's running count comes from the path above, where the exception had been
        // popped. On the jump to l_fail it is still there, so the count is raised by 1 to describe
        // the real stack before end_finally consumes the entry.
        tav_emit_bc_adjust_stack_size(e, 1);
        tav_emit_bc_end_finally(e);
        tav_emit_bc_end_except_handler(e);
        label(l_end);
    }

    // try: body / finally: fin
    void try_finally(size_t l_fin, const std::function<void()> &body, const std::function<void()> &fin) {
        tav_emit_bc_setup_block(e, l_fin, TAV_EMIT_SETUP_BLOCK_FINALLY);
        // Counts the body three entries deeper than it is, so that the computed frame size leaves
        // room above the body for what is pushed when a return or jump runs the finally code. The
        // matching -3 after the body restores the count.
        tav_emit_bc_adjust_stack_size(e, 3);
        body();
        tav_emit_bc_adjust_stack_size(e, -3);
        // On normal completion end_finally needs a value telling it that nothing is pending, and
        // None is that value. It is pushed before l_fin because the other ways into the finally
        // code arrive with their own state on the stack.
        none();
        label(l_fin);
        fin();
        tav_emit_bc_end_finally(e);
    }

    // with <manager on the stack>: body   (the result of __enter__ is popped)
    void with(size_t l_end, const std::function<void()> &body) {
        // Entering the block calls __enter__ and leaves its result, which is popped at once. The
        // label l_end is handed to both the setup and the cleanup, so callers must neither assign
        // it nor use it for something else.
        tav_emit_bc_setup_block(e, l_end, TAV_EMIT_SETUP_BLOCK_WITH);
        pop();
        body();
        tav_emit_bc_with_cleanup(e, l_end);
        tav_emit_bc_end_finally(e);
    }

    // for <slot> in <iterable on the stack>: body; l_break is the break target.
    void for_in(size_t l_cont, size_t l_end, size_t l_break, size_t slot, const std::function<void()> &body) {
        // The true asks for the iterator to be kept in the frame, so a loop needs no heap block
        // for it. It takes several stack entries until the loop ends, which the depth given to
        // store_comp in the comprehension tests has to include.
        tav_emit_bc_get_iter(e, true);
        label(l_cont);
        tav_emit_bc_for_iter(e, l_end);
        store(slot);
        body();
        jump(l_cont);
        // Exhaustion arrives here, while a break arrives at l_break after the iterator
        // bookkeeping. The two labels must stay apart because a break has already removed the
        // iterator by the time it lands.
        label(l_end);
        tav_emit_bc_for_iter_end(e);
        label(l_break);
    }
    // break out of the loop above, through `depth` handler blocks
    void break_for(size_t l_break, size_t depth) {
        // The flag travels in the same argument as the label and tells the emitter to drop the
        // loop's iterator as well. A continue uses the plain unwind jump without the flag, since
        // the iterator must remain for the next round.
        tav_emit_bc_unwind_jump(e, l_break | TAV_EMIT_BREAK_FROM_FOR, depth);
    }
};

using Body = std::function<void(Asm &)>;

// The body is kept here and not run until build(), so a lambda given to def() must capture
// variables of the enclosing test by value. Lambdas nested inside a body may capture by reference,
// because they are called while that body runs.
struct FunctionDef {
    scope_t *scope;
    Body body;
};

// A test calls def() for its functions, then build() once, then call() or run(). After build() the
// emitter is gone, so no function can be added. The parameter selects the dispatch variant, so
// each test runs twice.
class Vm : public velmora_test::InterpTest, public ::testing::WithParamInterface<bool> {
  protected:
    // Shared by all functions of one test, which is why the constants table is built after the
    // last function has been compiled.
    tav_emit_common_t ec;
    // Owned by the fixture until build() frees it and sets it to null. TearDown uses the null to
    // tell whether there is still something to free.
    emit_t *emit = nullptr;
    std::vector<FunctionDef> defs;
    // Allocated on the collected heap in build(). This pointer does not keep it alive; the
    // function objects stored in the main dict do.
    tav_module_context_t *context = nullptr;

    void SetUp() override {
        InterpTest::SetUp();
        // A global switch of the interpreter, not a setting of this fixture. TearDown puts it back
        // to false so that the choice does not reach tests of other fixtures.
        tav_vm_use_switch_dispatch = GetParam();
        // The emitter's tables live in this fixture, out of the collector's
        // sight, until build() has made the module.
        TAV_STATE_MEM(gc_auto_collect_enabled) = 0;
        tav_emit_common_init(&ec, qstr_from_str("vm_test.py"));
        emit = emit_bc_new(&ec);
        emit_bc_set_max_num_labels(emit, SPARE_LABEL + 1);
    }

    void TearDown() override {
        tav_vm_use_switch_dispatch = false;
        if (emit != nullptr) {
            // Reached with a non-null emitter when a test stopped before build() had finished.
            emit_bc_free(emit);
        }
        InterpTest::TearDown();
    }

    // A function of the module: n_pos parameters (named a0, a1, ...) among
    // n_locals local slots, n_exc nested handler blocks at most.
    scope_t *def(const char *name, size_t n_pos, size_t n_locals, size_t n_exc, Body body, uint16_t flags = 0) {
        // The memory is zeroed, so whatever is not set below, such as the number of default
        // arguments, starts at 0. Tests that need another value change the returned scope before
        // build().
        scope_t *s = m_new0(scope_t, 1);
        s->kind = SCOPE_FUNCTION;
        s->simple_name = (uint16_t)qstr_from_str(name);
        s->raw_code = tav_emit_glue_new_raw_code();
        s->num_pos_args = (uint16_t)n_pos;
        // The parameters occupy the first slots, so the frame may not be smaller than their
        // number: two parameters with n_locals 1 still give 2 locals.
        s->num_locals = (uint16_t)(n_locals < n_pos ? n_pos : n_locals);
        // Must be at least the deepest nesting of try, finally and with blocks in the body,
        // because the frame reserves its handler entries from this number.
        s->exc_stack_size = (uint16_t)n_exc;
        s->scope_flags = flags;
        for (size_t i = 0; i < n_pos; i++) {
            // Parameter i gets the name "a" + i, slot i and table index i. The names matter for
            // keyword calls such as sub(a1=..., a0=...), and the index lets a test reach a
            // parameter as id_info[0].
            add_id(s, ("a" + std::to_string(i)).c_str(), ID_INFO_KIND_LOCAL, (uint16_t)i, ID_FLAG_IS_PARAM);
        }
        defs.push_back({s, std::move(body)});
        return s;
    }

    static void add_id(scope_t *s, const char *name, id_info_kind_t kind, uint16_t slot, uint8_t flags = 0) {
        // Grows the table by exactly one entry per call, which may move it, so a pointer into
        // id_info must not be kept across calls.
        s->id_info = m_renew(id_info_t, s->id_info, s->id_info_len, s->id_info_len + 1);
        s->id_info[s->id_info_len++] = {.kind = kind, .flags = flags, .local_num = slot, .qst = qstr_from_str(name)};
    }

    // Runs the body once per pass, at least four times in all. A body must therefore emit the same
    // instructions on each run and must not change outside state that affects what it emits.
    void compile(scope_t *s, const Body &body) {
        Asm a{emit};
        // These passes prepare what emitting needs, in this order: the function's scope data, the
        // stack depth it reaches and the size of its code.
        for (tav_pass_kind_t pass : {TAV_PASS_SCOPE, TAV_PASS_STACK_SIZE, TAV_PASS_CODE_SIZE}) {
            tav_emit_bc_start_pass(emit, pass, s);
            body(a);
            tav_emit_bc_end_pass(emit);
            // Each push has to be matched in the emitter's count by the end of the function, with
            // ret() consuming the value it returns. A mistake in a test program is reported here
            // instead of showing up as a wrong frame size at run time.
            ASSERT_EQ(emit->stack_size, 0) << "stack unbalanced in pass " << (int)pass;
        }
        bool done = false;
        // Sizes found in one emitting pass can shift jump distances in the next, so the pass
        // repeats until the emitter reports that it is finished. The limit of 50 turns code that
        // never settles into a test failure instead of an endless loop.
        for (int i = 0; i < 50 && !done; i++) {
            tav_emit_bc_start_pass(emit, TAV_PASS_EMIT, s);
            body(a);
            done = tav_emit_bc_end_pass(emit);
        }
        ASSERT_TRUE(done);
        ASSERT_EQ(tav_emit_bc_error(emit), nullptr);
    }

    // Compiles every function, makes the module (its globals are the main
    // dict, a collector root) and stores each function under its name.
    void build() {
        // All functions are compiled before the constants are built, because they share one table
        // and each of them may add entries to it.
        for (FunctionDef &d : defs) {
            compile(d.scope, d.body);
        }
        context = m_new0(tav_module_context_t, 1);
        context->module.base.type = &tav_type_object;
        // Programs, set_global() and global() work on the same dict this way, so a test can
        // prepare a name before a call and read it back afterwards.
        context->module.globals = &TAV_STATE_VM(dict_main);
        tav_emit_common_build_constants(&ec, &context->constants);
        for (FunctionDef &d : defs) {
            set_global(qstr_str(d.scope->simple_name),
                       tav_make_function_from_proto_fun(d.scope->raw_code, context, nullptr));
        }
        // The module context is reached through the function objects.
        set_global("collect", TAV_OBJ_FROM_PTR(&collect_obj));
        // The programs refer to exception types by global name, both to raise them and to match
        // them in handlers, so the names have to be bound before any function is called.
        set_global("ValueError", TAV_OBJ_FROM_PTR(&tav_type_ValueError));
        set_global("TypeError", TAV_OBJ_FROM_PTR(&tav_type_TypeError));
        set_global("KeyboardInterrupt", TAV_OBJ_FROM_PTR(&tav_type_KeyboardInterrupt));
        set_global("GeneratorExit", TAV_OBJ_FROM_PTR(&tav_type_GeneratorExit));
        set_global("StopIteration", TAV_OBJ_FROM_PTR(&tav_type_StopIteration));
        emit_bc_free(emit);
        emit = nullptr;
        // Comes last: the module and its functions can now be reached from the main dict, and the
        // emitter's tables, which the collector cannot see, are no longer in use.
        TAV_STATE_MEM(gc_auto_collect_enabled) = 1;
    }

    static void set_global(const char *name, tav_obj_t value) {
        tav_obj_dict_store(TAV_OBJ_FROM_PTR(&TAV_STATE_VM(dict_main)), TAV_OBJ_NEW_QSTR(qstr_from_str(name)), value);
    }
    // Answers TAV_OBJ_NULL for an unbound name instead of raising, which the deletion test uses to
    // see that a name is gone.
    static tav_obj_t global(const char *name) {
        tav_map_elem_t *e = tav_map_lookup(&TAV_STATE_VM(dict_main).map, TAV_OBJ_NEW_QSTR(qstr_from_str(name)),
                                           TAV_MAP_LOOKUP);
        return e == nullptr ? TAV_OBJ_NULL : e->value;
    }

    // (Argument lists live on the stack: a raise jumps over any destructor.)
    static tav_obj_t call(const char *name, std::initializer_list<tav_obj_t> args = {}, size_t n_kw = 0) {
        // Keyword arguments stand at the end of args as name and value pairs, so each takes two
        // entries: three entries with n_kw 1 leave 3 - 2 = 1 positional argument.
        return tav_call_function_n_kw(global(name), args.size() - 2 * n_kw, n_kw, args.begin());
    }
    static tav_obj_t call_method(tav_obj_t obj, const char *name, std::initializer_list<tav_obj_t> args = {}) {
        // The first two entries receive the method and its self, which leaves room for at most six
        // arguments.
        tav_obj_t dest[8];
        tav_load_method(obj, qstr_from_str(name), dest);
        size_t i = 0;
        for (tav_obj_t arg : args) {
            dest[2 + i++] = arg;
        }
        return tav_call_method_n_kw(args.size(), 0, dest);
    }

    // The raised exception, or NULL; a value returned normally goes to *result.
    static tav_obj_t run(const std::function<tav_obj_t()> &fn, tav_obj_t *result = nullptr) {
        // The result is written only when fn returns normally. Callers start it at TAV_OBJ_NULL,
        // so after an exception it still holds that value.
        return catch_exception([&] {
            tav_obj_t r = fn();
            if (result != nullptr) {
                *result = r;
            }
        });
    }

    // The traceback entries (file, line, block) of exc as text, innermost first.
    static std::vector<std::string> traceback(tav_obj_t exc) {
        size_t n;
        size_t *values;
        tav_obj_exception_get_traceback(exc, &n, &values);
        std::vector<std::string> out;
        // The flat array holds three values per entry. Six values give the entries at i = 0 and i
        // = 3, and the i + 2 < n bound keeps an incomplete group from being read. A block value of
        // 0 becomes an empty function name.
        for (size_t i = 0; i + 2 < n; i += 3) {
            out.push_back(std::string(qstr_str(values[i])) + ":" + std::to_string(values[i + 1]) + ":" +
                          (values[i + 2] == 0 ? "" : qstr_str(values[i + 2])));
        }
        return out;
    }

    static tav_obj_t context_of(tav_obj_t exc) { return tav_obj_exception_get_native(exc)->context; }
    static tav_obj_t cause_of(tav_obj_t exc) { return tav_obj_exception_get_native(exc)->cause; }
};

INSTANTIATE_TEST_SUITE_P(Dispatch, Vm, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // The name becomes part of the test's full name, so a failure shows
                             // which dispatch variant it belongs to.
                             return info.param ? "Switch" : "ComputedGoto";
                         });

// ---- Operators -----------------------------------------------------------------------------

// The inline small-integer paths must give exactly what the runtime gives,
// including the promotion to large integers and the errors.
TEST_P(Vm, BinaryOperatorsOnSmallIntegersAgreeWithTheRuntime) {
    // The operator's number becomes the function's name, so a duplicate in this list would bind
    // the same name twice.
    const tav_binary_op_t ops[] = {
        TAV_BINARY_OP_ADD,         TAV_BINARY_OP_INPLACE_ADD,      TAV_BINARY_OP_SUBTRACT,
        TAV_BINARY_OP_INPLACE_SUBTRACT, TAV_BINARY_OP_MULTIPLY,    TAV_BINARY_OP_INPLACE_MULTIPLY,
        TAV_BINARY_OP_LESS,        TAV_BINARY_OP_MORE,             TAV_BINARY_OP_LESS_EQUAL,
        TAV_BINARY_OP_MORE_EQUAL,  TAV_BINARY_OP_EQUAL,            TAV_BINARY_OP_NOT_EQUAL,
        TAV_BINARY_OP_AND,         TAV_BINARY_OP_OR,               TAV_BINARY_OP_XOR,
        TAV_BINARY_OP_INPLACE_XOR, TAV_BINARY_OP_IS,               TAV_BINARY_OP_FLOOR_DIVIDE,
        TAV_BINARY_OP_MODULO,      TAV_BINARY_OP_LSHIFT,           TAV_BINARY_OP_RSHIFT,
    };
    for (tav_binary_op_t op : ops) {
        def(("op" + std::to_string(op)).c_str(), 2, 2, 0, [op](Asm &a) {
            a.fast(0);
            a.fast(1);
            a.op(op);
            a.ret();
        });
    }
    build();
    // The ends of the range make addition, subtraction and negative results leave the small
    // integers. 46341 is the first integer whose square, 2147488281, no longer fits 32 signed
    // bits. Zero and the negative values also bring out the errors for division and shift counts.
    const tav_int_t values[] = {TAV_SMALL_INT_MIN, TAV_SMALL_INT_MIN + 1, -46341, -3, -1, 0, 1, 2, 7,
                                46341, 1 << 20, TAV_SMALL_INT_MAX - 1, TAV_SMALL_INT_MAX};
    for (tav_binary_op_t op : ops) {
        const std::string name = "op" + std::to_string(op);
        for (tav_int_t a : values) {
            for (tav_int_t b : values) {
                SCOPED_TRACE("op " + std::to_string(op) + " " + std::to_string(a) + ", " + std::to_string(b));
                tav_obj_t expected = TAV_OBJ_NULL, got = TAV_OBJ_NULL;
                // The runtime's own answer is taken first and is the reference. The second call
                // performs the same operation through an emitted function, and so through the
                // interpreter's inline paths.
                tav_obj_t expected_exc = run([&] { return tav_binary_op(op, I(a), I(b)); }, &expected);
                tav_obj_t got_exc = run([&] { return call(name.c_str(), {I(a), I(b)}); }, &got);
                if (expected_exc != TAV_OBJ_NULL) {
                    ASSERT_NE(got_exc, TAV_OBJ_NULL);
                    EXPECT_EQ(exception_type(got_exc), exception_type(expected_exc));
                    EXPECT_EQ(exception_message(got_exc), exception_message(expected_exc));
                    continue;
                }
                ASSERT_EQ(got_exc, TAV_OBJ_NULL) << exception_type(got_exc) << ": " << exception_message(got_exc);
                // Equality alone would not tell True from 1, so the types are compared as well.
                // This also catches a result that is equal but held in the wrong integer
                // representation.
                EXPECT_EQ(tav_obj_get_type(got), tav_obj_get_type(expected));
                EXPECT_TRUE(tav_obj_equal(got, expected));
            }
        }
    }
}

TEST_P(Vm, BuildersAndUnpacking) {
    // return (a0, a1, a0), [a1, a0], then a, *b, c = a2 and b
    def("tuple3", 2, 2, 0, [](Asm &a) {
        a.fast(0);
        a.fast(1);
        a.fast(0);
        tav_emit_bc_build(a.e, 3, TAV_EMIT_BUILD_TUPLE);
        a.ret();
    });
    def("empty", 0, 0, 0, [](Asm &a) {
        tav_emit_bc_build(a.e, 0, TAV_EMIT_BUILD_TUPLE);
        a.ret();
    });
    // x, y = a0; return y - x
    def("unpack", 1, 3, 0, [](Asm &a) {
        a.fast(0);
        // The first item ends up on top of the stack, so the stores follow the order of the
        // targets. For [10, 3], slot 1 gets 10, slot 2 gets 3, and the result is 3 - 10 = -7.
        tav_emit_bc_unpack_sequence(a.e, 2);
        a.store(1);
        a.store(2);
        a.fast(2);
        a.fast(1);
        a.op(TAV_BINARY_OP_SUBTRACT);
        a.ret();
    });
    // x, *m, z = a0; return (x, m, z)
    def("unpack_ex", 1, 4, 0, [](Asm &a) {
        a.fast(0);
        // One target before the starred one and one after it. Five items are split into 1, the
        // list [2, 3, 4] and 5, and are stored in that order.
        tav_emit_bc_unpack_ex(a.e, 1, 1);
        a.store(1);
        a.store(2);
        a.store(3);
        a.fast(1);
        a.fast(2);
        a.fast(3);
        tav_emit_bc_build(a.e, 3, TAV_EMIT_BUILD_TUPLE);
        a.ret();
    });
    // {a0: a1}
    def("dict", 2, 2, 0, [](Asm &a) {
        tav_emit_bc_build(a.e, 1, TAV_EMIT_BUILD_MAP);
        // The value is pushed before the key, so store_map finds the key on top and the dict below
        // both. Swapping the two loads would build {a1: a0}.
        a.fast(1);
        a.fast(0);
        tav_emit_bc_store_map(a.e);
        a.ret();
    });
    build();

    tav_obj_t t = call("tuple3", {I(4), I(5)});
    size_t len;
    tav_obj_t *items;
    tav_obj_tuple_get(t, &len, &items);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(V(items[0]), 4);
    EXPECT_EQ(V(items[1]), 5);
    EXPECT_EQ(V(items[2]), 4);
    // The comparison is by identity: building an empty tuple has to give the shared constant and
    // not a new object.
    EXPECT_EQ(call("empty"), tav_const_empty_tuple);

    tav_obj_t pair[2] = {I(10), I(3)};
    EXPECT_EQ(V(call("unpack", {tav_obj_new_list(2, pair)})), 3 - 10);
    tav_obj_t triple[3] = {I(1), I(2), I(3)};
    tav_obj_t exc = run([&] { return call("unpack", {tav_obj_new_tuple(3, triple)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_message(exc), "too many values to unpack (expected 2)");

    tav_obj_t five[5] = {I(1), I(2), I(3), I(4), I(5)};
    tav_obj_t r = call("unpack_ex", {tav_obj_new_tuple(5, five)});
    tav_obj_tuple_get(r, &len, &items);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(V(items[0]), 1);
    EXPECT_EQ(V(items[2]), 5);
    size_t mlen;
    tav_obj_t *mitems;
    tav_obj_list_get(items[1], &mlen, &mitems);
    ASSERT_EQ(mlen, 3u);
    EXPECT_EQ(V(mitems[0]), 2);
    EXPECT_EQ(V(mitems[2]), 4);

    tav_obj_t d = call("dict", {TAV_OBJ_NEW_QSTR(qstr_from_str("k")), I(9)});
    tav_map_elem_t *e = tav_map_lookup(tav_obj_dict_get_map(d), TAV_OBJ_NEW_QSTR(qstr_from_str("k")), TAV_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(V(e->value), 9);
}

// obj[1:2] and obj[1:5:2] = v on a type that takes slices from the stack: the
// slice is never on the heap and the subscript instruction is consumed.
TEST_P(Vm, SlicesForStackSliceTypesLiveInTheFrame) {
    def("load", 1, 1, 0, [](Asm &a) {
        a.fast(0);
        a.int_(1);
        a.int_(2);
        tav_emit_bc_build(a.e, 2, TAV_EMIT_BUILD_SLICE);
        tav_emit_bc_subscr(a.e, TAV_EMIT_SUBSCR_LOAD);
        a.ret();
    });
    def("store", 2, 2, 0, [](Asm &a) {
        // A store expects the value lowest, then the object, then the index, so a1 is pushed first
        // although it is the second parameter.
        a.fast(1);
        a.fast(0);
        a.int_(1);
        a.int_(5);
        a.int_(2);
        tav_emit_bc_build(a.e, 3, TAV_EMIT_BUILD_SLICE);
        tav_emit_bc_subscr(a.e, TAV_EMIT_SUBSCR_STORE);
        a.none();
        a.ret();
    });
    build();
    auto *s = tav_obj_malloc(sliceable_t, &sliceable_type);
    tav_obj_t obj = TAV_OBJ_FROM_PTR(s);
    EXPECT_EQ(V(call("load", {obj})), 77);
    EXPECT_TRUE(s->got_slice);
    EXPECT_FALSE(s->slice_on_heap);
    EXPECT_EQ(V(s->start), 1);
    EXPECT_EQ(V(s->stop), 2);
    // A slice built from two parts still has three fields, and the missing step reads as None.
    EXPECT_EQ(s->step, tav_const_none);

    EXPECT_EQ(call("store", {obj, I(33)}), tav_const_none);
    EXPECT_TRUE(s->got_slice);
    EXPECT_FALSE(s->slice_on_heap);
    EXPECT_EQ(V(s->stop), 5);
    EXPECT_EQ(V(s->step), 2);
    EXPECT_EQ(V(s->stored), 33);
}

// Opcodes of expressions and statements not covered above, one small
// function each.
TEST_P(Vm, ExpressionAndStatementOpcodes) {
    // a0 or a1 / a0 and a1
    for (bool cond : {true, false}) {
        // One body serves both operators. The jump keeps a0 on the stack when its truth equals
        // cond; otherwise a0 is popped and a1 takes its place. So or_(3, 4) gives 3 and and_(0, 4)
        // gives 0.
        def(cond ? "or_" : "and_", 2, 2, 0, [cond](Asm &a) {
            a.fast(0);
            tav_emit_bc_jump_if_or_pop(a.e, cond, 0);
            a.fast(1);
            a.label(0);
            a.ret();
        });
    }
    // (not a0, -a0, ~a0)
    def("unary", 1, 1, 0, [](Asm &a) {
        a.fast(0);
        a.unary(TAV_UNARY_OP_NOT);
        a.fast(0);
        a.unary(TAV_UNARY_OP_NEGATIVE);
        a.fast(0);
        a.unary(TAV_UNARY_OP_INVERT);
        tav_emit_bc_build(a.e, 3, TAV_EMIT_BUILD_TUPLE);
        a.ret();
    });
    // [x * 2 for x in a0], built in the frame
    def("listcomp", 1, 2, 0, [](Asm &a) {
        tav_emit_bc_build(a.e, 0, TAV_EMIT_BUILD_LIST);
        a.fast(0);
        a.for_in(0, 1, 2, 1, [&] {
            a.fast(1);
            a.int_(2);
            a.op(TAV_BINARY_OP_MULTIPLY);
            // The number tells how far below the new value the list lies. Without a loop, as in
            // the keeper generator below, it is 1; here the iterator's entries lie in between,
            // which makes it 5. Another loop around the value would need a larger number.
            tav_emit_bc_store_comp(a.e, SCOPE_LIST_COMP, 5);
        });
        a.ret();
    });
    // {x: -x for x in a0}
    def("dictcomp", 1, 2, 0, [](Asm &a) {
        tav_emit_bc_build(a.e, 0, TAV_EMIT_BUILD_MAP);
        a.fast(0);
        a.for_in(0, 1, 2, 1, [&] {
            a.fast(1);
            a.unary(TAV_UNARY_OP_NEGATIVE);
            a.fast(1);
            tav_emit_bc_store_comp(a.e, SCOPE_DICT_COMP, 5);
        });
        a.ret();
    });
    // a0[a1] += 10
    def("aug_subscr", 2, 2, 0, [](Asm &a) {
        a.fast(0);
        a.fast(1);
        // The stack goes from (obj, i) to (obj, i, obj, i), then to (obj, i, old) after the load
        // and (obj, i, new) after the addition. rot3 moves the new value to the bottom, giving the
        // (new, obj, i) that the store expects.
        tav_emit_bc_dup_top_two(a.e);
        tav_emit_bc_subscr(a.e, TAV_EMIT_SUBSCR_LOAD);
        a.int_(10);
        a.op(TAV_BINARY_OP_INPLACE_ADD);
        a.rot3();
        tav_emit_bc_subscr(a.e, TAV_EMIT_SUBSCR_STORE);
        a.none();
        a.ret();
    });
    // a0.value = a1; return a0.value
    def("attrs", 2, 2, 0, [](Asm &a) {
        a.fast(1);
        a.fast(0);
        tav_emit_bc_attr(a.e, Asm::q("value"), TAV_EMIT_ATTR_STORE);
        a.fast(0);
        a.attr("value");
        a.ret();
    });
    // def inner(a0, a1=5): return a0 - a1 / return inner(a0)
    scope_t *inner = def("inner", 2, 2, 0, [](Asm &a) {
        a.fast(0);
        a.fast(1);
        a.op(TAV_BINARY_OP_SUBTRACT);
        a.ret();
    });
    // Must be set before build(), because it is compiled into the function's header and tells the
    // call how many trailing parameters may be left out.
    inner->num_def_pos_args = 1;
    def("defaults", 1, 2, 0, [inner](Asm &a) {
        a.int_(5);
        tav_emit_bc_build(a.e, 1, TAV_EMIT_BUILD_TUPLE);
        // Stands for the keyword defaults, which this function does not have. The defaults tuple
        // has to be pushed first and this entry second.
        a.null();
        tav_emit_bc_make_function(a.e, inner, 1, 0);
        a.store(1);
        a.fast(1);
        a.fast(0);
        a.call(1);
        a.ret();
    });
    // module-level names: x = a0; y = x; del x; return y, then x (unbound)
    def("names", 1, 1, 0, [](Asm &a) {
        // Uses the module-level name instructions for x and the global ones for y, so that both
        // families are run on the same dict.
        a.fast(0);
        tav_emit_bc_store_global(a.e, Asm::q("x"), TAV_EMIT_IDOP_GLOBAL_NAME);
        tav_emit_bc_load_global(a.e, Asm::q("x"), TAV_EMIT_IDOP_GLOBAL_NAME);
        a.store_global("y");
        tav_emit_bc_delete_global(a.e, Asm::q("x"), TAV_EMIT_IDOP_GLOBAL_NAME);
        a.global("y");
        a.ret();
    });
    def("unbound_name", 0, 0, 0, [](Asm &a) {
        tav_emit_bc_load_global(a.e, Asm::q("x"), TAV_EMIT_IDOP_GLOBAL_NAME);
        a.ret();
    });
    def("delete_global", 0, 0, 0, [](Asm &a) {
        tav_emit_bc_delete_global(a.e, Asm::q("y"), TAV_EMIT_IDOP_GLOBAL_GLOBAL);
        a.none();
        a.ret();
    });
    build();

    EXPECT_EQ(V(call("or_", {I(0), I(4)})), 4);
    EXPECT_EQ(V(call("or_", {I(3), I(4)})), 3);
    EXPECT_EQ(V(call("and_", {I(0), I(4)})), 0);
    EXPECT_EQ(V(call("and_", {I(3), I(4)})), 4);

    size_t len;
    tav_obj_t *items;
    tav_obj_tuple_get(call("unary", {I(6)}), &len, &items);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(items[0], tav_const_false);
    EXPECT_EQ(V(items[1]), -6);
    EXPECT_EQ(V(items[2]), ~6);

    tav_obj_t src[3] = {I(1), I(2), I(3)};
    tav_obj_t lst = tav_obj_new_list(3, src);
    tav_obj_list_get(call("listcomp", {lst}), &len, &items);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(V(items[0]), 2);
    EXPECT_EQ(V(items[2]), 6);
    tav_obj_t d = call("dictcomp", {lst});
    EXPECT_EQ(tav_obj_dict_get_map(d)->used, 3u);
    EXPECT_EQ(V(tav_map_lookup(tav_obj_dict_get_map(d), I(2), TAV_MAP_LOOKUP)->value), -2);

    EXPECT_EQ(call("aug_subscr", {lst, I(1)}), tav_const_none);
    tav_obj_list_get(lst, &len, &items);
    // Index 1 held 2 before the call, so 2 + 10 = 12. The list was changed in place, which is why
    // the earlier comprehension results had to be checked first.
    EXPECT_EQ(V(items[1]), 12);

    auto *h = tav_obj_malloc(holder_t, &holder_type);
    EXPECT_EQ(V(call("attrs", {TAV_OBJ_FROM_PTR(h), I(31)})), 31);
    EXPECT_EQ(V(call("defaults", {I(12)})), 12 - 5);

    EXPECT_EQ(V(call("names", {I(8)})), 8);
    tav_obj_t exc = run([&] { return call("unbound_name"); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "NameError");
    EXPECT_EQ(exception_message(exc), "name 'x' isn't defined");
    // Depends on names having run before, which left y bound. The first deletion succeeds, and the
    // second finds nothing and raises KeyError.
    EXPECT_EQ(call("delete_global"), tav_const_none);
    EXPECT_EQ(global("y"), TAV_OBJ_NULL);
    exc = run([&] { return call("delete_global"); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "KeyError");
}

// Unbounded recursion runs out of value stack; the exception can be caught and
// every frame is released on the way out.
TEST_P(Vm, RecursionExhaustsTheValueStackCleanly) {
    def("down", 1, 1, 0, [](Asm &a) {
        a.global("down");
        a.fast(0);
        a.int_(1);
        a.op(TAV_BINARY_OP_ADD);
        a.call(1);
        a.ret();
    });
    build();
    // Taken before the call so that the later comparison shows that unwinding gave back the stack
    // space of all the frames, not just of the last one.
    size_t before = tav_pystack_usage();
    tav_obj_t exc = run([&] { return call("down", {I(0)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "RuntimeError");
    EXPECT_EQ(exception_message(exc), "pystack exhausted");
    EXPECT_EQ(tav_pystack_usage(), before);
    // The exception passes through one frame per level of recursion and gains entries on the way,
    // so a long traceback shows that the recursion was deep.
    EXPECT_GT(traceback(exc).size(), 10u);
}

// A suspended generator's frame is an ordinary heap object: what it holds
// survives collections between resumptions.
TEST_P(Vm, SuspendedFramesSurviveCollections) {
    // keep = [(i, i * i) for i in range(a0)] ; yield ; collect(); yield keep
    def("keeper", 1, 3, 0, [](Asm &a) {
        // Slot 0 is the count, slot 1 the finished list and slot 2 the running index. The list is
        // built on the stack and stored after the loop. The condition is tested after the first
        // item, so even a count of 0 would produce one pair.
        a.int_(0);
        a.store(2);
        tav_emit_bc_build(a.e, 0, TAV_EMIT_BUILD_LIST);
        a.label(0);
        a.fast(2);
        a.fast(2);
        a.fast(2);
        a.op(TAV_BINARY_OP_MULTIPLY);
        tav_emit_bc_build(a.e, 2, TAV_EMIT_BUILD_TUPLE);
        tav_emit_bc_store_comp(a.e, SCOPE_LIST_COMP, 1);
        a.incr_local(2);
        a.fast(2);
        a.fast(0);
        a.op(TAV_BINARY_OP_LESS);
        a.jump_if(true, 0);
        a.store(1);
        a.none();
        a.yield();
        // Resuming leaves the sent value on the stack as the result of the yield. It is not wanted
        // here and has to go before the next statement.
        a.pop();
        a.global("collect");
        a.call(0);
        a.pop();
        a.fast(1);
        a.yield();
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    build();
    tav_obj_t g = call("keeper", {I(60)});
    tav_obj_t first = TAV_OBJ_NULL, keep = TAV_OBJ_NULL;
    ASSERT_EQ(run([&] { return tav_iternext(g); }, &first), TAV_OBJ_NULL);
    EXPECT_EQ(first, tav_const_none);
    // Churn the heap: garbage that reuses whatever a collection frees.
    for (int round = 0; round < 20; round++) {
        gc_collect();
        for (int i = 0; i < 100; i++) {
            // The junk value -1 cannot occur in the kept pairs, which run from (0, 0) to (59,
            // 3481). If a collection had freed one of them and its block had been reused, the
            // checks below would see the difference.
            tav_obj_t junk[2] = {I(-1), I(-1)};
            tav_obj_new_tuple(2, junk);
        }
    }
    ASSERT_EQ(run([&] { return tav_iternext(g); }, &keep), TAV_OBJ_NULL);
    size_t len;
    tav_obj_t *items;
    tav_obj_list_get(keep, &len, &items);
    ASSERT_EQ(len, 60u);
    for (size_t i = 0; i < len; i++) {
        size_t tlen;
        tav_obj_t *pair;
        tav_obj_tuple_get(items[i], &tlen, &pair);
        ASSERT_EQ(tlen, 2u);
        EXPECT_EQ(V(pair[0]), (tav_int_t)i);
        EXPECT_EQ(V(pair[1]), (tav_int_t)(i * i));
    }
}

// ---- Locals, cells and calls -----------------------------------------------------------

TEST_P(Vm, UnboundLocalsAndCellsRaiseNameError) {
    struct Case {
        const char *name;
        Body body;
    };
    // Each function gets 21 slots, so slot 20 is the last one. None of them is a parameter, so all
    // start unbound. The two cell cases store an empty cell first, which makes the slot bound
    // while the variable in it is not.
    const Case cases[] = {
        {"load_fast", [](Asm &a) { a.line(3); a.fast(1); a.ret(); }},
        {"load_fast_n", [](Asm &a) { a.line(4); a.fast(20); a.ret(); }},
        {"delete_fast", [](Asm &a) { a.line(5); a.del(2); a.none(); a.ret(); }},
        {"delete_twice", [](Asm &a) { a.int_(1); a.store(2); a.del(2); a.line(6); a.del(2); a.none(); a.ret(); }},
        {"load_deref",
         [](Asm &a) { a.obj(tav_obj_new_cell(TAV_OBJ_NULL)); a.store(3); a.line(7); a.deref(3); a.ret(); }},
        {"delete_deref", [](Asm &a) { a.obj(tav_obj_new_cell(TAV_OBJ_NULL)); a.store(3); a.line(8); a.del_deref(3);
                                      a.none(); a.ret(); }},
    };
    for (const Case &c : cases) {
        def(c.name, 0, 21, 0, c.body);
    }
    build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_obj_t exc = run([&] { return call(c.name); });
        ASSERT_NE(exc, TAV_OBJ_NULL);
        EXPECT_EQ(exception_type(exc), "NameError");
        EXPECT_EQ(exception_message(exc), "local variable referenced before assignment");
        std::vector<std::string> tb = traceback(exc);
        ASSERT_EQ(tb.size(), 1u);
        // The file part "vm_test.py:" is 11 characters long. The function name is what follows the
        // last colon. The source line in between is not compared.
        EXPECT_EQ(tb[0].substr(0, 11), "vm_test.py:");
        EXPECT_EQ(tb[0].substr(tb[0].rfind(':') + 1), c.name);
    }
}

// A closure sees and changes its parent's variable through the cell.
TEST_P(Vm, ClosuresShareCells) {
    // def outer(a0): (cell a0) inner = closure; inner(); return a0
    // def inner(): a0 = a0 + 1  (the cell arrives as the first slot)
    scope_t *inner = def("inner", 1, 1, 0, [](Asm &a) {
        // The cell takes the place of the first positional argument, so the function is declared
        // with one parameter although its callers pass none. The new value goes back through the
        // same cell, where outer can see it.
        a.deref(0);
        a.int_(1);
        a.op(TAV_BINARY_OP_ADD);
        a.store_deref(0);
        a.none();
        a.ret();
    });
    scope_t *outer = def("outer", 1, 2, 0, [inner](Asm &a) {
        a.fast(0);  // the cell itself
        tav_emit_bc_make_closure(a.e, inner, 1, 0, 0);
        a.store(1);
        a.fast(1);
        a.call(0);
        a.pop();
        a.fast(1);
        a.call(0);
        a.pop();
        a.deref(0);
        a.ret();
    });
    // Marks a0 as a variable that lives in a cell, so that entering outer wraps the argument in
    // one. It must happen before build(), while the scope can still influence the compiled header.
    // Two calls of inner then take 40 to 42.
    outer->id_info[0].kind = ID_INFO_KIND_CELL;
    build();
    EXPECT_EQ(V(call("outer", {I(40)})), 42);
}

// Keyword arguments reach the callee by name; a `*` call through a plain
// function attribute passes no self.
TEST_P(Vm, CallsWithKeywordsAndStarArguments) {
    def("sub", 2, 2, 0, [](Asm &a) {
        a.fast(0);
        a.fast(1);
        a.op(TAV_BINARY_OP_SUBTRACT);
        a.ret();
    });
    // sub(a1=a0, a0=10)
    def("kw", 1, 1, 0, [](Asm &a) {
        a.global("sub");
        // The names are given in the opposite order of the parameters. Binding by name gives 10 -
        // 3 = 7, while binding by position would give 3 - 10 = -7.
        a.str("a1");
        a.fast(0);
        a.str("a0");
        a.int_(10);
        a.call(0, 2);
        a.ret();
    });
    // a0.value(*a1)
    def("star", 2, 2, 0, [](Asm &a) {
        a.fast(0);
        a.method("value");
        a.fast(1);
        a.int_(1);  // the star mask: argument 0 is unpacked
        // The packed sequence counts as one positional argument. It is unpacked into 50 and 8, and
        // sub answers 42. A self passed by mistake would make a third argument that sub does not
        // accept.
        a.call_method(1, 0, 1);
        a.ret();
    });
    build();
    EXPECT_EQ(V(call("kw", {I(3)})), 10 - 3);
    auto *h = tav_obj_malloc(holder_t, &holder_type);
    h->fn = global("sub");
    tav_obj_t args[2] = {I(50), I(8)};
    EXPECT_EQ(V(call("star", {TAV_OBJ_FROM_PTR(h), tav_obj_new_tuple(2, args)})), 42);
}

// Tracebacks gain one entry per frame the exception leaves, innermost first;
// a bare `raise` of the handled exception adds none.
TEST_P(Vm, TracebacksNameFileLineAndFunction) {
    def("fail", 0, 0, 0, [](Asm &a) {
        a.line(10);
        a.global("ValueError");
        a.line(11);
        a.raise(1);
    });
    def("middle", 0, 0, 1, [](Asm &a) {
        a.line(20);
        a.try_except(0, 2, [&] { a.line(21); a.global("fail"); a.call(0); a.pop(); }, nullptr,
                     [&] { a.line(23); a.raise(0); });
        a.none();
        a.ret();
    });
    def("top", 0, 0, 0, [](Asm &a) {
        a.line(30);
        a.global("middle");
        a.line(31);
        a.call(0);
        a.ret();
    });
    build();
    tav_obj_t exc = run([&] { return call("top"); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "ValueError");
    // The middle frame is listed with 21, where the call stood, and not with 23, where the bare
    // raise stood. That shows the raise kept the existing entry.
    std::vector<std::string> expected = {"vm_test.py:11:fail", "vm_test.py:21:middle", "vm_test.py:31:top"};
    EXPECT_EQ(traceback(exc), expected);
    // The re-raise did not make the exception its own context.
    EXPECT_EQ(context_of(exc), TAV_OBJ_NULL);
}

// ---- Exceptions and handlers -------------------------------------------------------------------

TEST_P(Vm, HandlersCatchByTypeAndNest) {
    // try: raise a0 / except ValueError: return 1 / (others propagate)
    def("catch_value", 1, 1, 1, [](Asm &a) {
        a.try_except(0, 2, [&] { a.fast(0); a.raise(1); }, "ValueError", [&] { a.int_(1); a.ret(); });
        a.int_(0);
        a.ret();
    });
    // try: try: raise a0 / except TypeError: return 2 / except ValueError: return 3
    def("nested", 1, 1, 2, [](Asm &a) {
        a.try_except(0, 2,
                     [&] {
                         // The inner statement uses the labels 4 to 6 because the outer one
                         // occupies 0, 2 and, for its failure path, 1. The same numbering is used
                         // in from_handler.
                         a.try_except(4, 6, [&] { a.fast(0); a.raise(1); }, "TypeError",
                                      [&] { a.int_(2); a.ret(); });
                     },
                     "ValueError", [&] { a.int_(3); a.ret(); });
        a.int_(0);
        a.ret();
    });
    // an exception raised inside a handler goes to the enclosing handler
    def("from_handler", 0, 0, 2, [](Asm &a) {
        a.try_except(0, 2,
                     [&] {
                         a.try_except(4, 6, [&] { a.global("TypeError"); a.raise(1); }, nullptr,
                                      [&] { a.global("ValueError"); a.raise(1); });
                     },
                     "ValueError", [&] { a.int_(5); a.ret(); });
        a.int_(0);
        a.ret();
    });
    build();
    EXPECT_EQ(V(call("catch_value", {TAV_OBJ_FROM_PTR(&tav_type_ValueError)})), 1);
    tav_obj_t exc = run([&] { return call("catch_value", {TAV_OBJ_FROM_PTR(&tav_type_TypeError)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "TypeError");
    EXPECT_EQ(traceback(exc).size(), 1u);  // the unmatched handler re-raised it: no second entry

    EXPECT_EQ(V(call("nested", {TAV_OBJ_FROM_PTR(&tav_type_TypeError)})), 2);
    EXPECT_EQ(V(call("nested", {TAV_OBJ_FROM_PTR(&tav_type_ValueError)})), 3);
    EXPECT_EQ(V(call("from_handler")), 5);

    // An integer is no exception, so the raise instruction itself fails. The resulting error does
    // not match the ValueError handler and reaches the caller.
    exc = run([&] { return call("catch_value", {I(1)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_message(exc), "exceptions must derive from BaseException");
}

TEST_P(Vm, ChainingSetsContextAndCause) {
    // try: raise ValueError / except: <raise kind>
    auto handler_raises = [](std::function<void(Asm &)> raise_it) {
        // The inner function is copied into the returned body, because that body runs later in
        // build(), when the parameter raise_it no longer exists.
        return [raise_it](Asm &a) {
            a.try_except(0, 2, [&] { a.global("ValueError"); a.raise(1); }, nullptr, [&] { raise_it(a); });
            a.none();
            a.ret();
        };
    };
    def("plain", 0, 1, 1, handler_raises([](Asm &a) { a.global("TypeError"); a.raise(1); }));
    def("from_cause", 0, 1, 1,
        handler_raises([](Asm &a) { a.global("TypeError"); a.global("KeyboardInterrupt"); a.raise(2); }));
    def("from_none", 0, 1, 1, handler_raises([](Asm &a) { a.global("TypeError"); a.none(); a.raise(2); }));
    // Loads an unbound local, so the error comes from the interpreter and not from a raise
    // instruction. It must get the handled ValueError as its context all the same.
    def("runtime_error", 0, 1, 1, handler_raises([](Asm &a) { a.fast(0); a.pop(); }));
    def("bad_cause", 0, 1, 1, handler_raises([](Asm &a) { a.global("TypeError"); a.int_(5); a.raise(2); }));
    def("reraise_nothing", 0, 0, 0, [](Asm &a) { a.raise(0); });
    build();

    struct Case {
        const char *name;
        const char *type;
        bool has_context;
        const char *cause;  // type name of the cause, or nullptr
        bool suppress;
    };
    const Case cases[] = {
        {"plain", "TypeError", true, nullptr, false},
        {"from_cause", "TypeError", true, "KeyboardInterrupt", true},
        {"from_none", "TypeError", true, nullptr, true},
        {"runtime_error", "NameError", true, nullptr, false},
        {"bad_cause", "TypeError", true, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tav_obj_t exc = run([&] { return call(c.name); });
        ASSERT_NE(exc, TAV_OBJ_NULL);
        EXPECT_EQ(exception_type(exc), c.type);
        // The cause was rejected, so this error is a new one about the cause. Its message is what
        // matters, and the checks of context and cause are skipped.
        if (std::string(c.name) == "bad_cause") {
            EXPECT_EQ(exception_message(exc), "__cause__ must be of type BaseException or None, not int");
            continue;
        }
        ASSERT_NE(context_of(exc), TAV_OBJ_NULL);
        EXPECT_EQ(exception_type(context_of(exc)), "ValueError");
        if (c.cause != nullptr) {
            ASSERT_NE(cause_of(exc), TAV_OBJ_NULL);
            EXPECT_EQ(exception_type(cause_of(exc)), c.cause);
        } else {
            EXPECT_EQ(cause_of(exc), TAV_OBJ_NULL);
        }
        // An explicit cause and an explicit None both hide the context, yet the context stays
        // recorded. That is why from_none expects a context, no cause and suppress set.
        EXPECT_EQ(tav_obj_exception_get_native(exc)->suppress_context, c.suppress);
    }
    tav_obj_t exc = run([&] { return call("reraise_nothing"); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "RuntimeError");
    EXPECT_EQ(exception_message(exc), "no active exception to reraise");
}

// ---- Unwinding through finally and with ------------------------------------------------------

TEST_P(Vm, ReturnRunsFinallyAndFinallyMayReplaceIt) {
    // try: return a0 / finally: n += 1
    def("keeps", 1, 1, 1, [](Asm &a) {
        a.try_finally(0, [&] { a.fast(0); a.ret(); }, [&] { a.incr("n"); });
        // Not reached when the return works. If the finally block fell through instead of resuming
        // the pending return, the function would answer -1 and the test would fail.
        a.int_(-1);
        a.ret();
    });
    // try: return a0 / finally: return 2
    def("replaces", 1, 1, 1, [](Asm &a) {
        a.try_finally(0, [&] { a.fast(0); a.ret(); }, [&] { a.int_(2); a.ret(); });
        a.int_(-1);
        a.ret();
    });
    // try: try: return a0 / finally: n += 1 / finally: n += 10
    def("two", 1, 1, 2, [](Asm &a) {
        a.try_finally(0, [&] { a.try_finally(2, [&] { a.fast(0); a.ret(); }, [&] { a.incr("n"); }); },
                      [&] { a.int_(10); a.global("n"); a.op(TAV_BINARY_OP_ADD); a.store_global("n"); });
        a.int_(-1);
        a.ret();
    });
    // try: raise ValueError / finally: return 7  (the return discards the exception)
    def("swallows", 0, 0, 1, [](Asm &a) {
        a.try_finally(0, [&] { a.global("ValueError"); a.raise(1); }, [&] { a.int_(7); a.ret(); });
        a.int_(-1);
        a.ret();
    });
    // with a0: return 5
    def("with_return", 1, 1, 1, [](Asm &a) {
        a.fast(0);
        a.with(0, [&] { a.int_(5); a.ret(); });
        a.int_(-1);
        a.ret();
    });
    build();
    set_global("n", I(0));
    EXPECT_EQ(V(call("keeps", {I(9)})), 9);
    EXPECT_EQ(V(global("n")), 1);
    EXPECT_EQ(V(call("replaces", {I(9)})), 2);
    EXPECT_EQ(V(call("two", {I(4)})), 4);
    // The counter stood at 1 after keeps. The inner finally adds 1 and the outer one adds 10, so
    // 12 shows that both ran exactly once.
    EXPECT_EQ(V(global("n")), 12);
    EXPECT_EQ(V(call("swallows")), 7);
    manager_obj_t *m = new_manager(false);
    EXPECT_EQ(V(call("with_return", {TAV_OBJ_FROM_PTR(m)})), 5);
    EXPECT_EQ(m->enters, 1);
    EXPECT_EQ(m->exits, 1);
    EXPECT_EQ(m->exit_args[0], tav_const_none);
}

// break inside with inside for: __exit__(None, None, None) once, and the
// iterator leaves the stack (the value below the loop is on top again).
TEST_P(Vm, BreakLeavesWithAndForCleanly) {
    def("brk", 2, 3, 1, [](Asm &a) {
        // Acts as a marker: if the break left any part of the iterator behind, the return would
        // take that instead of 99.
        a.int_(99);  // stays below the loop
        a.fast(1);
        a.for_in(0, 1, 2, 2, [&] {
            a.fast(0);
            a.with(3, [&] { a.break_for(2, 1); });
        });
        a.ret();
    });
    // for x in a1: try: continue / finally: n += 1  -- then return what is below the loop
    def("cont", 1, 2, 1, [](Asm &a) {
        a.int_(98);
        a.fast(0);
        a.for_in(0, 1, 2, 1, [&] {
            // Jumps to label 0, the head of the loop, through the one finally block. The finally
            // code runs first, so n grows once per item.
            a.try_finally(3, [&] { tav_emit_bc_unwind_jump(a.e, 0, 1); }, [&] { a.incr("n"); });
        });
        a.ret();
    });
    // for x in a0: try: break / finally: continue   (the finally's jump replaces the break)
    def("replace", 1, 2, 1, [](Asm &a) {
        a.int_(97);
        a.fast(0);
        a.for_in(0, 1, 2, 1, [&] {
            a.incr("n");
            // The break is pending when the finally code starts a jump of its own, which replaces
            // it. The loop therefore goes on, and n reaches 3 instead of stopping at 1.
            a.try_finally(3, [&] { a.break_for(2, 1); }, [&] { tav_emit_bc_unwind_jump(a.e, 0, 1); });
        });
        a.ret();
    });
    build();
    manager_obj_t *m = new_manager(false);
    tav_obj_t items[3] = {I(1), I(2), I(3)};
    tav_obj_t lst = tav_obj_new_list(3, items);
    EXPECT_EQ(V(call("brk", {TAV_OBJ_FROM_PTR(m), lst})), 99);
    EXPECT_EQ(m->enters, 1);
    EXPECT_EQ(m->exits, 1);
    for (tav_obj_t arg : m->exit_args) {
        EXPECT_EQ(arg, tav_const_none);
    }
    set_global("n", I(0));
    EXPECT_EQ(V(call("cont", {lst})), 98);
    EXPECT_EQ(V(global("n")), 3);
    set_global("n", I(0));
    EXPECT_EQ(V(call("replace", {lst})), 97);
    EXPECT_EQ(V(global("n")), 3);
}

// An exception in a with block reaches __exit__ as (type, exc, None); a true
// result swallows it, a false one lets it propagate.
TEST_P(Vm, WithExitSeesTheExceptionAndMaySwallowIt) {
    def("body_raises", 1, 1, 1, [](Asm &a) {
        a.fast(0);
        a.with(0, [&] { a.global("ValueError"); a.raise(1); });
        a.int_(1);
        a.ret();
    });
    build();
    for (bool swallow : {true, false}) {
        SCOPED_TRACE(swallow ? "swallow" : "propagate");
        manager_obj_t *m = new_manager(swallow);
        tav_obj_t result = TAV_OBJ_NULL;
        tav_obj_t exc = run([&] { return call("body_raises", {TAV_OBJ_FROM_PTR(m)}); }, &result);
        EXPECT_EQ(m->exits, 1);
        EXPECT_EQ(m->exit_args[0], TAV_OBJ_FROM_PTR(&tav_type_ValueError));
        EXPECT_TRUE(tav_obj_is_exception_instance(m->exit_args[1]));
        EXPECT_EQ(m->exit_args[2], tav_const_none);
        if (swallow) {
            EXPECT_EQ(exc, TAV_OBJ_NULL);
            EXPECT_EQ(V(result), 1);
        } else {
            ASSERT_NE(exc, TAV_OBJ_NULL);
            // The same exception object that __exit__ was shown must reach the caller, not a copy.
            // One traceback entry means that raising it again after __exit__ did not count as
            // leaving the frame a second time.
            EXPECT_EQ(exc, m->exit_args[1]);
            EXPECT_EQ(traceback(exc).size(), 1u);
        }
    }
}

// ---- Iteration ----------------------------------------------------------------------------

// A StopIteration from a user __next__ ends a for loop with no traceback entry.
TEST_P(Vm, StopIterationFromNextEndsTheLoop) {
    def("sum", 1, 3, 0, [](Asm &a) {
        a.int_(0);
        a.store(2);
        a.fast(0);
        a.for_in(0, 1, 2, 1, [&] {
            a.fast(2);
            a.fast(1);
            a.op(TAV_BINARY_OP_ADD);
            a.store(2);
        });
        a.fast(2);
        a.ret();
    });
    build();
    auto *it = tav_obj_malloc(counter_iter_t, &counter_type);
    it->stop = 5;
    EXPECT_EQ(V(call("sum", {TAV_OBJ_FROM_PTR(it)})), 0 + 1 + 2 + 3 + 4);
    ASSERT_NE(it->raised, TAV_OBJ_NULL);
    // The loop took the exception as its normal end, so it must not have been treated as an error
    // leaving the frame.
    EXPECT_TRUE(traceback(it->raised).empty());
}

// The promised allocation-free paths run with the heap locked.
TEST_P(Vm, HotPathsDoNotAllocate) {
    // for i in range(a0): total += i, in the counter form the compiler gives it
    def("range_loop", 1, 3, 0, [](Asm &a) {
        // The counter stays on the stack for the whole loop, and slot 1 gets a copy per round, so
        // the body could change i without disturbing the count. The jump to label 1 tests the
        // bound before the first round, so a bound of 0 runs no round. The last pop removes the
        // counter.
        a.int_(0);
        a.store(2);
        a.int_(0);
        a.jump(1);
        a.label(0);
        a.dup();
        a.store(1);
        a.fast(2);
        a.fast(1);
        a.op(TAV_BINARY_OP_INPLACE_ADD);
        a.store(2);
        a.int_(1);
        a.op(TAV_BINARY_OP_INPLACE_ADD);
        a.label(1);
        a.dup();
        a.fast(0);
        a.op(TAV_BINARY_OP_LESS);
        a.jump_if(true, 0);
        a.pop();
        a.fast(2);
        a.ret();
    });
    def("add", 2, 2, 0, [](Asm &a) {
        a.fast(0);
        a.fast(1);
        a.op(TAV_BINARY_OP_ADD);
        a.ret();
    });
    // for x in a0: total = add(x, x); a1.__enter__()
    def("list_loop", 2, 4, 0, [](Asm &a) {
        // Slot 2 is the current item and slot 3 the total. Each round makes a global function call
        // and a method call, the two call forms that are expected to work without the heap.
        a.int_(0);
        a.store(3);
        a.fast(0);
        a.for_in(0, 1, 2, 2, [&] {
            a.global("add");
            a.fast(2);
            a.fast(2);
            a.call(2);
            a.fast(3);
            a.op(TAV_BINARY_OP_ADD);
            a.store(3);
            a.fast(1);
            a.method("__enter__");
            a.call_method(0);
            a.pop();
        });
        a.fast(3);
        a.ret();
    });
    build();
    tav_obj_t items[4] = {I(1), I(2), I(3), I(4)};
    tav_obj_t lst = tav_obj_new_list(4, items);
    manager_obj_t *m = new_manager(false);
    tav_obj_t r1 = TAV_OBJ_NULL, r2 = TAV_OBJ_NULL;
    // All objects are made before this point. While the heap is locked an allocation fails with an
    // exception, so a hidden one shows up in exc1 or exc2. The lock is released before the
    // assertions, which may stop the test early and whose messages may need memory.
    gc_lock();
    tav_obj_t exc1 = run([&] { return call("range_loop", {I(1000)}); }, &r1);
    tav_obj_t exc2 = run([&] { return call("list_loop", {lst, TAV_OBJ_FROM_PTR(m)}); }, &r2);
    gc_unlock();
    ASSERT_EQ(exc1, TAV_OBJ_NULL) << exception_type(exc1);
    ASSERT_EQ(exc2, TAV_OBJ_NULL) << exception_type(exc2);
    EXPECT_EQ(V(r1), 999 * 1000 / 2);
    EXPECT_EQ(V(r2), 2 * (1 + 2 + 3 + 4));
    EXPECT_EQ(m->enters, 4);
}

// The same paths in compiled code, with a method that calls its base through
// super(): a method call, a call of a module function, a range loop and a loop
// over a list.
TEST_P(Vm, CompiledHotPathsDoNotAllocate) {
    // Called without any function: it releases the emitter, turns automatic collection back on and
    // binds the global names before the real compiler runs.
    build();
    const char *src =
        "class A:\n"
        "    def m(self, x):\n"
        "        return x\n"
        "class B(A):\n"
        "    def m(self, x):\n"
        "        return super().m(x) + 1\n"
        "def add(a, b):\n"
        "    return a + b\n"
        "def run(o, items, n):\n"
        "    total = 0\n"
        "    for i in range(n):\n"
        "        total = total + o.m(i)\n"
        "    for x in items:\n"
        "        total = add(total, x)\n"
        "    return total\n"
        "o = B()\n"
        "items = [1, 2, 3]\n";
    tav_obj_dict_t *dict = &TAV_STATE_VM(dict_main);
    tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src, strlen(src), 0);
    // Runs the definitions before the heap is locked, because compiling and creating the classes
    // need memory. Only the call of run is measured.
    tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, dict, dict);
    tav_obj_t args[3] = {global("o"), global("items"), I(100)};
    tav_obj_t result = TAV_OBJ_NULL;
    gc_lock();
    tav_obj_t exc = run([&] { return tav_call_function_n_kw(global("run"), 3, 0, args); }, &result);
    gc_unlock();
    ASSERT_EQ(exc, TAV_OBJ_NULL) << velmora_test::print_exception_to_string(exc);
    // The indexes 0 to 99 add up to 4950, the + 1 in B.m adds 100 over the hundred calls, and the
    // list adds 6, which makes 5056.
    EXPECT_EQ(V(result), 99 * 100 / 2 + 100 + 1 + 2 + 3);
}

// ---- Polling ---------------------------------------------------------------------------------

// An interrupt arriving while a tight loop runs is raised at the loop's jump,
// where a handler of the frame can catch it.
TEST_P(Vm, TightLoopRespondsToAnInterrupt) {
    // i = 0; while i < a0: i += 1  / return i
    def("spin", 1, 2, 0, [](Asm &a) {
        // The condition stands at the end, so the backward jump is taken a0 - 1 times: spin(3)
        // counts 1, 2, 3 and jumps twice. Those jumps are where the interpreter gets to look for
        // an interrupt.
        a.int_(0);
        a.store(1);
        a.label(0);
        a.fast(1);
        a.int_(1);
        a.op(TAV_BINARY_OP_INPLACE_ADD);
        a.store(1);
        a.fast(1);
        a.fast(0);
        a.op(TAV_BINARY_OP_LESS);
        a.jump_if(true, 0);
        a.fast(1);
        a.ret();
    });
    // try: spin(1000) / except KeyboardInterrupt: return 1 / return 0
    def("guarded", 0, 0, 1, [](Asm &a) {
        a.try_except(0, 2, [&] { a.global("spin"); a.int_(1000); a.call(1); a.pop(); }, "KeyboardInterrupt",
                     [&] { a.int_(1); a.ret(); });
        a.int_(0);
        a.ret();
    });
    def("empty", 0, 0, 0, [](Asm &a) {
        a.none();
        a.ret();
    });
    build();
    std::atomic<bool> stop{false};
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Keeps a late wake-up from setting an interrupt after the loop has already ended, where
        // it would hit the later parts of this test.
        if (!stop) {
            tav_sched_keyboard_interrupt();
        }
    });
    tav_obj_t result = TAV_OBJ_NULL;
    tav_obj_t exc = run([&] { return call("spin", {I(TAV_SMALL_INT_MAX)}); }, &result);
    stop = true;
    // Must happen before the first assertion, because that can return from the test, and
    // destroying a thread that has not been joined ends the program.
    interrupter.join();
    ASSERT_NE(exc, TAV_OBJ_NULL) << "the loop ran to its end";
    EXPECT_EQ(exception_type(exc), "KeyboardInterrupt");
    EXPECT_EQ(traceback(exc).size(), 1u);

    // The interrupt is pending before any bytecode runs. The call has to raise it inside the
    // guarded block, and the check after it shows that it was used up, so the next call returns 0.
    tav_sched_keyboard_interrupt();
    EXPECT_EQ(V(call("guarded")), 1);
    EXPECT_FALSE(tav_hal_is_interrupted());
    EXPECT_EQ(V(call("guarded")), 0);

    // Background work runs at the jumps of a loop and when a function returns.
    static int runs;
    // Static, because the queue works with a pointer to it, and because a lambda without captures,
    // needed for a plain function pointer, can reach runs only when that is static.
    static background_callback_t cb;
    runs = 0;
    background_callback_add(&cb, [](void *) { runs++; }, nullptr);
    EXPECT_EQ(V(call("spin", {I(3)})), 3);
    // The loop passes its jump more than once, yet the callback runs a single time, since one add
    // queues it for one run.
    EXPECT_EQ(runs, 1);
    background_callback_add(&cb, [](void *) { runs++; }, nullptr);
    // This function has no jump at all, so the callback can only have been run on the way out
    // through the return.
    EXPECT_EQ(call("empty"), tav_const_none);
    EXPECT_EQ(runs, 2);
}

// ---- Malformed code ------------------------------------------------------------------------

// Every byte value that is no instruction ends the frame with
// NotImplementedError("opcode") and no traceback entry.
TEST_P(Vm, UnassignedOpcodesEndTheFrame) {
    def("victim", 0, 0, 0, [](Asm &a) {
        a.none();
        a.ret();
    });
    build();
    tav_obj_t fun = global("victim");
    // Removes the const from the compiled code so that it can be patched in place. The changed
    // function is used just for the calls below and is never restored.
    byte *code = (byte *)((tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(fun))->bytecode;
    tav_bc_prelude_t prelude;
    // The header before the instructions has no fixed length that the test could skip, so it is
    // decoded to find the first instruction.
    tav_bc_decode_prelude(code, &prelude);
    byte *first = (byte *)prelude.bytecode;
    int unassigned = 0;
    for (int op = 0; op < 256; op++) {
        if (tav_bc_opcode_info((byte)op) != nullptr) {
            continue;
        }
        SCOPED_TRACE(op);
        unassigned++;
        *first = (byte)op;
        tav_obj_t exc = run([&] { return call("victim"); });
        ASSERT_NE(exc, TAV_OBJ_NULL);
        EXPECT_EQ(exception_type(exc), "NotImplementedError");
        EXPECT_EQ(exception_message(exc), "opcode");
        EXPECT_TRUE(traceback(exc).empty());
    }
    // Makes sure the loop did test something, as it would pass without a single check if each byte
    // value were an instruction.
    EXPECT_GT(unassigned, 0);
}

// ---- Generators --------------------------------------------------------------------------------

TEST_P(Vm, GeneratorSendsValuesAndReturns) {
    // x = yield 1; y = yield x + 1; return y * 2
    def("gen", 0, 2, 0, [](Asm &a) {
        a.int_(1);
        a.yield();
        a.store(0);
        a.fast(0);
        a.int_(1);
        a.op(TAV_BINARY_OP_ADD);
        a.yield();
        a.store(1);
        a.fast(1);
        a.int_(2);
        a.op(TAV_BINARY_OP_MULTIPLY);
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    build();

    tav_obj_t g = call("gen");
    ASSERT_TRUE(tav_obj_is_gen_instance(g));
    // Nothing waits for a value before the first yield.
    tav_obj_t exc = run([&] { return call_method(g, "send", {I(1)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "TypeError");
    EXPECT_EQ(exception_message(exc), "can't send non-None value to a just-started generator");

    auto *gi = (tav_obj_gen_instance_t *)TAV_OBJ_TO_PTR(g);
    tav_obj_dict_t *globals_before = TAV_STATE_THREAD(dict_globals);
    EXPECT_EQ(V(call_method(g, "send", {tav_const_none})), 1);
    EXPECT_EQ(TAV_STATE_THREAD(dict_globals), globals_before);
    // Two locals plus the deepest stack use of two entries, reached when x and 1 are both pushed.
    EXPECT_EQ(gi->code_state.n_state, 2 + 2);  // the frame header is intact
    EXPECT_EQ(V(call_method(g, "send", {I(10)})), 11);
    exc = run([&] { return call_method(g, "send", {I(21)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "StopIteration");
    // The last send stores 21 in y and the generator returns 21 * 2. The return value travels in
    // the StopIteration, once: the next resumption raises one without arguments.
    EXPECT_EQ(V(tav_obj_exception_get_value(exc)), 42);
    // A null instruction pointer is the mark of a finished generator.
    EXPECT_EQ(gi->code_state.ip, nullptr);
    // A finished generator ends every resumption at once.
    exc = run([&] { return call_method(g, "send", {tav_const_none}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "StopIteration");
    EXPECT_EQ(tav_obj_exception_get_native(exc)->args->len, 0u);

    // Iteration sends None: here x + 1 fails inside the generator, which then is finished.
    tav_obj_t g2 = call("gen");
    EXPECT_EQ(V(tav_iternext(g2)), 1);
    exc = run([&] { return tav_iternext(g2); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "TypeError");
    EXPECT_EQ(tav_iternext(g2), TAV_OBJ_STOP_ITERATION);
}

TEST_P(Vm, GeneratorIterationAndPrinting) {
    // for i in a0: yield i * i / return 7
    def("squares", 1, 2, 0, [](Asm &a) {
        a.fast(0);
        a.for_in(0, 1, 2, 1, [&] {
            a.fast(1);
            a.fast(1);
            a.op(TAV_BINARY_OP_MULTIPLY);
            a.yield();
            // Iteration sends None as the result of the yield. It has to be removed, or the loop
            // would find it on top of its iterator.
            a.pop();
        });
        a.int_(7);
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    // total = 0; for v in squares(a0): total += v; collect() / return total
    def("consume", 1, 3, 0, [](Asm &a) {
        a.int_(0);
        a.store(2);
        a.global("squares");
        a.fast(0);
        a.call(1);
        a.for_in(0, 1, 2, 1, [&] {
            a.fast(2);
            a.fast(1);
            a.op(TAV_BINARY_OP_ADD);
            a.store(2);
            // Collects while squares is suspended and held by this loop alone, so its frame must
            // be found through the iterator in consume's frame.
            a.global("collect");
            a.call(0);
            a.pop();
        });
        a.fast(2);
        a.ret();
    });
    build();
    tav_obj_t items[3] = {I(2), I(3), I(4)};
    tav_obj_t lst = tav_obj_new_list(3, items);
    EXPECT_EQ(V(call("consume", {lst})), 4 + 9 + 16);

    tav_obj_t g = call("squares", {lst});
    for (tav_int_t expected : {4, 9, 16}) {
        gc_collect();
        EXPECT_EQ(V(tav_iternext(g)), expected);
    }
    EXPECT_EQ(tav_iternext(g), TAV_OBJ_STOP_ITERATION);
    // Plain iteration reports the end with a sentinel and creates no exception, so the generator's
    // return value is left in the thread state instead.
    EXPECT_EQ(V(TAV_STATE_THREAD(stop_iteration_arg)), 7);

    std::string text = velmora_test::print_to_string(g, PRINT_REPR);
    // Only the start of the text is compared, because the address after it differs from run to
    // run.
    EXPECT_EQ(text.rfind("<generator object 'squares' at ", 0), 0u) << text;
}

TEST_P(Vm, GeneratorCloseThrowAndPendThrow) {
    // try: yield 1 / finally: n += 1
    def("fin", 0, 0, 1, [](Asm &a) {
        a.try_finally(0, [&] { a.int_(1); a.yield(); a.pop(); }, [&] { a.incr("n"); });
        a.none();
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    // try: yield 1 / finally: yield 2
    def("stubborn", 0, 0, 1, [](Asm &a) {
        a.try_finally(0, [&] { a.int_(1); a.yield(); a.pop(); }, [&] { a.int_(2); a.yield(); a.pop(); });
        a.none();
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    // while True: try: yield 1 / except ValueError: yield 2
    def("catcher", 0, 0, 1, [](Asm &a) {
        // Label 8 lies outside the labels 0 to 2 that try_except uses. The loop has no end, so the
        // function needs no return after the jump.
        a.label(8);
        a.try_except(0, 2, [&] { a.int_(1); a.yield(); a.pop(); }, "ValueError",
                     [&] { a.int_(2); a.yield(); a.pop(); });
        a.jump(8);
    }, TAV_SCOPE_FLAG_GENERATOR);
    // raise StopIteration
    def("leaks_stop", 0, 0, 0, [](Asm &a) {
        a.global("StopIteration");
        a.raise(1);
    }, TAV_SCOPE_FLAG_GENERATOR);
    // yield g.send(None) where g is this generator
    def("selfish", 0, 0, 0, [](Asm &a) {
        // The generator finds itself through the global g when it runs, so the test must bind that
        // name before the first resumption.
        a.global("g");
        a.method("send");
        a.none();
        a.call_method(1);
        a.yield();
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    build();
    set_global("n", I(0));

    tav_obj_t g = call("fin");
    EXPECT_EQ(V(tav_iternext(g)), 1);
    EXPECT_EQ(call_method(g, "close"), tav_const_none);
    EXPECT_EQ(V(global("n")), 1);
    EXPECT_EQ(call_method(g, "close"), tav_const_none);  // closing again does nothing
    EXPECT_EQ(V(global("n")), 1);
    // Closing a generator that has not started marks it finished without running it.
    g = call("fin");
    EXPECT_EQ(call_method(g, "close"), tav_const_none);
    EXPECT_EQ(V(global("n")), 1);
    EXPECT_EQ(tav_iternext(g), TAV_OBJ_STOP_ITERATION);

    g = call("stubborn");
    EXPECT_EQ(V(tav_iternext(g)), 1);
    tav_obj_t exc = run([&] { return call_method(g, "close"); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "RuntimeError");
    EXPECT_EQ(exception_message(exc), "generator ignored GeneratorExit");

    g = call("catcher");
    EXPECT_EQ(V(tav_iternext(g)), 1);
    EXPECT_EQ(V(call_method(g, "throw", {TAV_OBJ_FROM_PTR(&tav_type_ValueError)})), 2);
    // Resuming after the handler's yield finishes the handler and goes round the loop, which puts
    // the generator back at its first yield for the next throw.
    EXPECT_EQ(V(tav_iternext(g)), 1);
    // throw(type, value): the value is thrown.
    tav_obj_t value = tav_obj_new_exception(&tav_type_ValueError);
    EXPECT_EQ(V(call_method(g, "throw", {TAV_OBJ_FROM_PTR(&tav_type_TypeError), value})), 2);
    EXPECT_EQ(V(tav_iternext(g)), 1);
    // pend_throw: the old pending value comes back; the next resumption throws.
    EXPECT_EQ(call_method(g, "pend_throw", {value}), tav_const_none);
    EXPECT_EQ(call_method(g, "pend_throw", {value}), value);
    // The pending ValueError is raised at the suspended yield as if thrown there, so the handler
    // answers 2 and not the plain next value.
    EXPECT_EQ(V(tav_iternext(g)), 2);
    EXPECT_EQ(V(tav_iternext(g)), 1);
    // An uncaught throw finishes the generator and propagates.
    exc = run([&] { return call_method(g, "throw", {TAV_OBJ_FROM_PTR(&tav_type_TypeError)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "TypeError");
    // A throw into a finished generator raises what was thrown.
    exc = run([&] { return call_method(g, "throw", {TAV_OBJ_FROM_PTR(&tav_type_KeyboardInterrupt)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "KeyboardInterrupt");

    exc = run([&] { return tav_iternext(call("leaks_stop")); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "RuntimeError");
    EXPECT_EQ(exception_message(exc), "generator raised StopIteration");

    set_global("g", call("selfish"));
    exc = run([&] { return tav_iternext(global("g")); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "ValueError");
    EXPECT_EQ(exception_message(exc), "generator already executing");
    // The exception finished the generator.
    EXPECT_EQ(tav_iternext(global("g")), TAV_OBJ_STOP_ITERATION);
}

TEST_P(Vm, YieldFromDelegates) {
    // x = yield a0; n += x; try: yield 2 / except GeneratorExit: return 0 (swallows close) / return 3
    def("inner", 1, 2, 1, [](Asm &a) {
        a.fast(0);
        a.yield();
        a.store(1);
        a.global("n");
        a.fast(1);
        a.op(TAV_BINARY_OP_ADD);
        a.store_global("n");
        // The handler turns a GeneratorExit into a normal return of 0. In the close test below,
        // outer must not mistake this return for permission to continue.
        a.try_except(0, 2, [&] { a.int_(2); a.yield(); a.pop(); }, "GeneratorExit", [&] { a.int_(0); a.ret(); });
        a.int_(3);
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    // r = yield from inner(1); n += 100; return r
    def("outer", 0, 1, 0, [](Asm &a) {
        a.global("inner");
        a.int_(1);
        a.call(1);
        a.yield_from();
        a.store(0);
        a.incr_by("n", 100);
        a.fast(0);
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    // yield from a0
    def("delegate_any", 1, 1, 0, [](Asm &a) {
        a.fast(0);
        a.yield_from();
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR);
    build();
    set_global("n", I(0));

    tav_obj_t g = call("outer");
    EXPECT_EQ(V(tav_iternext(g)), 1);
    EXPECT_EQ(V(call_method(g, "send", {I(5)})), 2);  // the sent value reached inner
    EXPECT_EQ(V(global("n")), 5);
    tav_obj_t exc = run([&] { return call_method(g, "send", {tav_const_none}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "StopIteration");
    EXPECT_EQ(V(tav_obj_exception_get_value(exc)), 3);
    EXPECT_EQ(V(global("n")), 105);

    // close() while delegating: inner swallows GeneratorExit, outer still ends.
    set_global("n", I(0));
    g = call("outer");
    // Brings outer to the first yield of inner. The send after it moves inner into its try block,
    // where the GeneratorExit can be caught.
    tav_iternext(g);
    call_method(g, "send", {I(1)});
    EXPECT_EQ(call_method(g, "close"), tav_const_none);
    EXPECT_EQ(V(global("n")), 1);  // the code after the yield from did not run

    // yield from a list: its items, and its iterator has no send.
    tav_obj_t items[2] = {I(8), I(9)};
    g = call("delegate_any", {tav_obj_new_list(2, items)});
    EXPECT_EQ(V(tav_iternext(g)), 8);
    EXPECT_EQ(V(tav_iternext(g)), 9);
    EXPECT_EQ(tav_iternext(g), TAV_OBJ_STOP_ITERATION);
    g = call("delegate_any", {tav_obj_new_list(2, items)});
    EXPECT_EQ(V(tav_iternext(g)), 8);
    // A value other than None has to be passed on with a send method, which a list iterator does
    // not have. Sending None would merely advance it.
    exc = run([&] { return call_method(g, "send", {I(1)}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "AttributeError");

    // A delegate whose __next__ raises StopIteration: the delegation simply ends.
    auto *it = tav_obj_malloc(counter_iter_t, &counter_type);
    it->stop = 2;
    g = call("delegate_any", {TAV_OBJ_FROM_PTR(it)});
    EXPECT_EQ(V(tav_iternext(g)), 0);
    EXPECT_EQ(V(tav_iternext(g)), 1);
    EXPECT_EQ(tav_iternext(g), TAV_OBJ_STOP_ITERATION);
}

TEST_P(Vm, CoroutinesAwaitEachOther) {
    // Never suspends, so a single send to root runs both coroutines to the end: 20 + 1 = 21,
    // doubled to 42. Both flags are needed to get a coroutine object instead of a plain generator.
    def("leaf", 1, 1, 0, [](Asm &a) {
        a.fast(0);
        a.int_(1);
        a.op(TAV_BINARY_OP_ADD);
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR | TAV_SCOPE_FLAG_ASYNC);
    // return await leaf(a0) * 2
    def("root", 1, 1, 0, [](Asm &a) {
        a.global("leaf");
        a.fast(0);
        a.call(1);
        a.await_();
        a.int_(2);
        a.op(TAV_BINARY_OP_MULTIPLY);
        a.ret();
    }, TAV_SCOPE_FLAG_GENERATOR | TAV_SCOPE_FLAG_ASYNC);
    build();
    tav_obj_t c = call("root", {I(20)});
    EXPECT_EQ(tav_obj_get_type(c), &tav_type_coro_instance);
    tav_obj_t exc = run([&] { return call_method(c, "send", {tav_const_none}); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "StopIteration");
    EXPECT_EQ(V(tav_obj_exception_get_value(exc)), 42);
    std::string text = velmora_test::print_to_string(c, PRINT_REPR);
    EXPECT_EQ(text.rfind("<coroutine object 'root' at ", 0), 0u) << text;
}

// The GeneratorExit that close() throws stays allocated across collections.
TEST_P(Vm, PreallocatedGeneratorExitIsARoot) {
    // No functions are needed here. The call ends the phase in which automatic collection is off,
    // as in the compiled hot path test.
    build();
    tav_obj_exception_t *exit_exc = TAV_STATE_VM(tav_generator_exit_obj);
    ASSERT_TRUE(gc_ptr_on_heap(exit_exc));
    gc_collect();
    // Blocks freed by the collection would be handed out again here.
    for (int i = 0; i < 200; i++) {
        // Asks for blocks of the same size as the exception. Had the collection freed it, one of
        // these 200 requests could return its address.
        void *p = m_malloc(sizeof(tav_obj_exception_t));
        ASSERT_NE(p, (void *)exit_exc);
    }
    EXPECT_EQ(exit_exc->base.type, &tav_type_GeneratorExit);
}

}  // namespace
