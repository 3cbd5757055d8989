// The bytecode interpreter.
//
// One function runs one frame. Its hot state, the instruction pointer ip and
// the value-stack pointer sp, lives in locals; code_state->ip always holds the
// start of the instruction being run (stored by every dispatch), so that an
// exception raised by any runtime call is attributed to that instruction and
// the handler search can tell which handlers are already running.
//
// Exceptions. The frame pushes one catch point when it starts and a fresh one
// each time it has handled an exception; try blocks cost nothing on entry.
// Handler entries (SETUP_EXCEPT, SETUP_FINALLY, SETUP_WITH) stay on the frame's
// handler stack while their handler code runs (with the exception being
// handled in prev_exc) and are popped by POP_EXCEPT_JUMP or END_FINALLY. An
// entry whose handler address is at or before the current instruction is
// therefore one that is already running.
//
// Unwinding. `return`, `break` and `continue` that leave finally-like blocks
// run the finally code as a continuation: they park a marker on the stack
// (return value and -1, or destination and handler count) and jump into the
// handler; its END_FINALLY or WITH_CLEANUP picks the marker up and resumes the
// unwinding. An unwinding that passes out of a finally body that is itself
// running cancels that body's own pending action.
//
// Dispatch. The loop is a template over the dispatch method: computed goto
// (one indirect jump at the end of every handler, the firmware's choice) or a
// switch. Both are built from the same body; host builds carry both so that
// the tests exercise each.
#include "py/vm.h"

#include "py/bc.h"
#include "py/objdict.h"
#include "py/objcell.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objtype.h"

#if __has_include("supervisor/shared/background_callback.h")
#include "supervisor/shared/background_callback.h"
#else
void background_callback_run_all();
#endif

#if TAV_VM_BOTH_DISPATCH
bool tav_vm_use_switch_dispatch = false;
#endif

namespace {

// Slots of a for-loop iterator on the value stack.
constexpr size_t ITER_SLOTS = sizeof(tav_obj_iter_buf_t) / sizeof(tav_obj_t);
static_assert(ITER_SLOTS == 4);

// ---- Out-of-line pieces --------------------------------------------------------

__attribute__((noinline)) tav_obj_t unbound_local_error() {
    return tav_obj_new_exception_msg(&tav_type_NameError,
                                     TAV_ERROR_TEXT("local variable referenced before assignment"));
}

// Adds the traceback entry of this frame for an exception raised at ip.
__attribute__((noinline)) void add_traceback(tav_obj_t exc, const tav_code_state_t *code_state, const byte *ip) {
    const tav_obj_fun_bc_t *fun = code_state->fun_bc;
    tav_bc_prelude_t prelude;
    tav_bc_decode_prelude(fun->bytecode, &prelude);
    const qstr_short_t *qstrs = fun->context->constants.qstr_table;
    size_t offset = (size_t)(ip - prelude.bytecode);
    size_t line = tav_bc_get_line(prelude.line_info, prelude.line_info_top, offset);
    tav_obj_exception_add_traceback(exc, qstrs[0], line, qstrs[prelude.name_index]);
}

// The exception being handled at this point of the frame: that of the innermost
// handler that was entered because of one.
inline tav_obj_t handled_exception(const tav_exc_stack_t *exc_sp, const tav_exc_stack_t *exc_stack) {
    for (; exc_sp >= exc_stack; exc_sp--) {
        if (exc_sp->prev_exc != nullptr) {
            return TAV_OBJ_FROM_PTR(exc_sp->prev_exc);
        }
    }
    return TAV_OBJ_NULL;
}

// Records handled (if any, and if it is another object) as exc's __context__.
// A link of handled's chain that leads back to exc is cut, so that the chain
// stays free of cycles.
void set_context(tav_obj_t exc, tav_obj_t handled) {
    if (handled == TAV_OBJ_NULL || handled == exc) {
        return;
    }
    tav_obj_t link = handled;
    // Bounded: a chain built through __context__ assignments may already loop.
    for (int i = 0; i < 64 && link != TAV_OBJ_NULL; i++) {
        tav_obj_exception_t *native = tav_obj_exception_get_native(link);
        if (native->context == exc) {
            native->context = TAV_OBJ_NULL;
            break;
        }
        link = native->context;
    }
    tav_obj_exception_get_native(exc)->context = handled;
}

// An unwinding leaves a finally or with-exit body that is running: the pending
// action of that body goes. The stack is (..., status, new top) where the status
// is None, an exception, or a pending unwind (data, small integer); the result
// is (..., new top).
inline tav_obj_t *cancel_active_finally(tav_obj_t *sp) {
    if (tav_obj_is_small_int(sp[-1])) {
        sp[-2] = sp[0];
        return sp - 2;
    }
    sp[-1] = sp[0];
    return sp - 1;
}

// `raise exc from cause`: the cause is an exception (a class is instantiated) or None.
__attribute__((noinline)) void set_cause(tav_obj_t exc, tav_obj_t cause) {
    if (tav_obj_is_exception_type(cause)) {
        cause = tav_make_raise_obj(cause);
    }
    tav_obj_exception_t *native = tav_obj_exception_get_native(exc);
    tav_obj_t dest[2] = {TAV_OBJ_SENTINEL, cause};
    tav_obj_exception_attr(TAV_OBJ_FROM_PTR(native), TAV_QSTR___cause__, dest);
    // `from None` hides the context when the exception is printed.
    native->suppress_context = true;
}

// Instances of user classes, whose attributes the interpreter looks up through
// their attribute slot directly (what tav_load_method_maybe does for them once
// the name is not __class__; see tav_obj_instance_load_attr).
inline bool is_user_instance(tav_obj_t o) {
    return tav_obj_is_obj(o) && (((const tav_obj_base_t *)o)->type->flags & TAV_TYPE_FLAG_USER_CLASS);
}

// tav_iternext_allow_raise, with the iterators that are their own type's
// iternext (list, tuple, range and generator iterators and the like) called
// straight away, as that function calls them.
inline tav_obj_t iternext_allow_raise(tav_obj_t it) {
    const tav_obj_type_t *t = tav_obj_get_type(it);
    if ((t->flags & TAV_TYPE_FLAG_ITER_MASK) == TAV_TYPE_FLAG_ITER_NEXT) {
        tav_cstack_check();
        TAV_STATE_THREAD(stop_iteration_arg) = TAV_OBJ_NULL;
        return ((tav_iternext_fun_t)TAV_TYPE_GET_SLOT(t, iter))(it);
    }
    return tav_iternext_allow_raise(it);
}

// tav_call_function_n_kw, with bytecode functions called without going
// through their type's slot.
inline tav_obj_t call_function(tav_obj_t fun, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    if (tav_obj_is_type(fun, &tav_type_fun_bc)) {
        return tav_obj_fun_bc_call(fun, n_args, n_kw, args);
    }
    return tav_call_function_n_kw(fun, n_args, n_kw, args);
}

// The item slot of obj[index] for an exact list or tuple and a small-integer
// index that lies in range (negative counting from the end), as their
// subscript slots find it; NULL for anything else, which the runtime answers
// (and raises for).
inline tav_obj_t *sequence_slot(tav_obj_t obj, tav_obj_t index, bool list_only) {
    if (!tav_obj_is_small_int(index) || !tav_obj_is_obj(obj)) {
        return nullptr;
    }
    const tav_obj_type_t *t = ((const tav_obj_base_t *)obj)->type;
    size_t len;
    tav_obj_t *items;
    if (t == &tav_type_list) {
        const tav_obj_list_t *list = (const tav_obj_list_t *)TAV_OBJ_TO_PTR(obj);
        len = list->len;
        items = list->items;
    } else if (t == &tav_type_tuple && !list_only) {
        tav_obj_tuple_t *tuple = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(obj);
        len = tuple->len;
        items = tuple->items;
    } else {
        return nullptr;
    }
    tav_int_t i = TAV_OBJ_SMALL_INT_VALUE(index);
    if (i < 0) {
        i += (tav_int_t)len;
    }
    return i >= 0 && (size_t)i < len ? &items[i] : nullptr;
}

// Truth of a condition, with the common immediate values decided inline.
inline bool is_true(tav_obj_t o) {
    if (o == tav_const_true) {
        return true;
    }
    if (o == tav_const_false || o == tav_const_none) {
        return false;
    }
    if (tav_obj_is_small_int(o)) {
        return o != TAV_OBJ_NEW_SMALL_INT(0);
    }
    return tav_obj_is_true(o);
}

// Binary operators on two small integers that can be answered on the tagged
// words without a call; NULL when the runtime must answer (other operators,
// results that do not fit a small integer).
__attribute__((always_inline)) inline tav_obj_t small_int_binary_op(unsigned op, tav_obj_t lhs, tav_obj_t rhs) {
    tav_int_t l = (tav_int_t)(uintptr_t)lhs;  // 2a + 1
    tav_int_t r = (tav_int_t)(uintptr_t)rhs;  // 2b + 1
    tav_int_t res;
    switch (op) {
        case TAV_BINARY_OP_ADD:
        case TAV_BINARY_OP_INPLACE_ADD:
            // (2a + 1) + 2b = 2(a + b) + 1: fits the word exactly when a + b fits 31 bits.
            if (__builtin_add_overflow(l, r - 1, &res)) {
                return TAV_OBJ_NULL;
            }
            return (tav_obj_t)(uintptr_t)res;
        case TAV_BINARY_OP_SUBTRACT:
        case TAV_BINARY_OP_INPLACE_SUBTRACT:
            if (__builtin_sub_overflow(l, r - 1, &res)) {
                return TAV_OBJ_NULL;
            }
            return (tav_obj_t)(uintptr_t)res;
        // Tagging preserves order and identity.
        case TAV_BINARY_OP_LESS:
            return tav_obj_new_bool(l < r);
        case TAV_BINARY_OP_MORE:
            return tav_obj_new_bool(l > r);
        case TAV_BINARY_OP_LESS_EQUAL:
            return tav_obj_new_bool(l <= r);
        case TAV_BINARY_OP_MORE_EQUAL:
            return tav_obj_new_bool(l >= r);
        case TAV_BINARY_OP_EQUAL:
            return tav_obj_new_bool(l == r);
        case TAV_BINARY_OP_NOT_EQUAL:
            return tav_obj_new_bool(l != r);
        case TAV_BINARY_OP_AND:
        case TAV_BINARY_OP_INPLACE_AND:
            return (tav_obj_t)(uintptr_t)(l & r);
        case TAV_BINARY_OP_OR:
        case TAV_BINARY_OP_INPLACE_OR:
            return (tav_obj_t)(uintptr_t)(l | r);
        case TAV_BINARY_OP_XOR:
        case TAV_BINARY_OP_INPLACE_XOR:
            return (tav_obj_t)(uintptr_t)((l ^ r) | 1);
        case TAV_BINARY_OP_MULTIPLY:
        case TAV_BINARY_OP_INPLACE_MULTIPLY: {
            tav_int_t prod;
            if (__builtin_mul_overflow(TAV_OBJ_SMALL_INT_VALUE(lhs), TAV_OBJ_SMALL_INT_VALUE(rhs), &prod) ||
                !tav_small_int_fits(prod)) {
                return TAV_OBJ_NULL;
            }
            return TAV_OBJ_NEW_SMALL_INT(prod);
        }
        case TAV_BINARY_OP_FLOOR_DIVIDE:
        case TAV_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case TAV_BINARY_OP_MODULO:
        case TAV_BINARY_OP_INPLACE_MODULO: {
            // Rounding towards minus infinity: the remainder takes the sign of
            // the divisor. A zero divisor, and the one quotient that leaves the
            // range (-1073741824 // -1), are the runtime's.
            tav_int_t a = TAV_OBJ_SMALL_INT_VALUE(lhs);
            tav_int_t b = TAV_OBJ_SMALL_INT_VALUE(rhs);
            if (b == 0 || (b == -1 && a == TAV_SMALL_INT_MIN)) {
                return TAV_OBJ_NULL;
            }
            tav_int_t q = a / b;
            tav_int_t m = a % b;
            if (m != 0 && ((m < 0) != (b < 0))) {
                q -= 1;
                m += b;
            }
            bool is_modulo = op == TAV_BINARY_OP_MODULO || op == TAV_BINARY_OP_INPLACE_MODULO;
            return TAV_OBJ_NEW_SMALL_INT(is_modulo ? m : q);
        }
        case TAV_BINARY_OP_RSHIFT:
        case TAV_BINARY_OP_INPLACE_RSHIFT: {
            tav_int_t b = TAV_OBJ_SMALL_INT_VALUE(rhs);
            if (b < 0) {
                return TAV_OBJ_NULL;  // the runtime's "negative shift count"
            }
            return TAV_OBJ_NEW_SMALL_INT(TAV_OBJ_SMALL_INT_VALUE(lhs) >> (b < 31 ? b : 31));
        }
        default:
            return TAV_OBJ_NULL;
    }
}

// The float operands of an operator the interpreter answers itself: two
// floats, or a float and a small integer (converted as the float operator
// converts it).
inline bool float_operands(tav_obj_t lhs, tav_obj_t rhs, tav_float_t *a, tav_float_t *b) {
    if (tav_obj_is_float(lhs)) {
        *a = tav_obj_float_get(lhs);
        if (tav_obj_is_float(rhs)) {
            *b = tav_obj_float_get(rhs);
            return true;
        }
        if (tav_obj_is_small_int(rhs)) {
            *b = (tav_float_t)TAV_OBJ_SMALL_INT_VALUE(rhs);
            return true;
        }
        return false;
    }
    if (tav_obj_is_small_int(lhs) && tav_obj_is_float(rhs)) {
        *a = (tav_float_t)TAV_OBJ_SMALL_INT_VALUE(lhs);
        *b = tav_obj_float_get(rhs);
        return true;
    }
    return false;
}

// The float operators whose result the float type computes without a call
// (comparisons and the four arithmetic operators, true division by a non-zero
// divisor); NULL for the rest, which the runtime answers.
inline tav_obj_t float_binary_op(unsigned op, tav_float_t a, tav_float_t b) {
    switch (op) {
        case TAV_BINARY_OP_ADD:
        case TAV_BINARY_OP_INPLACE_ADD:
            return tav_obj_new_float(a + b);
        case TAV_BINARY_OP_SUBTRACT:
        case TAV_BINARY_OP_INPLACE_SUBTRACT:
            return tav_obj_new_float(a - b);
        case TAV_BINARY_OP_MULTIPLY:
        case TAV_BINARY_OP_INPLACE_MULTIPLY:
            return tav_obj_new_float(a * b);
        case TAV_BINARY_OP_TRUE_DIVIDE:
        case TAV_BINARY_OP_INPLACE_TRUE_DIVIDE:
            return b == 0.0f ? TAV_OBJ_NULL : tav_obj_new_float(a / b);
        case TAV_BINARY_OP_LESS:
            return tav_obj_new_bool(a < b);
        case TAV_BINARY_OP_MORE:
            return tav_obj_new_bool(a > b);
        case TAV_BINARY_OP_LESS_EQUAL:
            return tav_obj_new_bool(a <= b);
        case TAV_BINARY_OP_MORE_EQUAL:
            return tav_obj_new_bool(a >= b);
        case TAV_BINARY_OP_EQUAL:
            return tav_obj_new_bool(a == b);
        case TAV_BINARY_OP_NOT_EQUAL:
            return tav_obj_new_bool(!(a == b));
        default:
            return TAV_OBJ_NULL;
    }
}

// ---- The instruction table --------------------------------------------------
// Computed goto jumps through a 256-entry table of label offsets relative to the
// handler of unassigned opcodes, so every byte value not listed in opcodes.def
// (offset 0) lands there. C++ has no range designators, so the table is a
// record that lays out, in opcode order, a zero gap before each entry followed
// by the entry's label offset repeated over its opcode range.

struct opcode_range_t {
    size_t first;
    size_t count;
};

constexpr opcode_range_t OPCODE_RANGES[] = {
#define TAV_BC_OPCODE(name, value, count, operand, stack, flags) {value, count},
#include "py/opcodes.def"
#undef TAV_BC_OPCODE
};

constexpr bool opcode_ranges_ascending() {
    size_t end = 0;
    for (const opcode_range_t &r : OPCODE_RANGES) {
        if (r.first < end || r.first + r.count > 256) {
            return false;
        }
        end = r.first + r.count;
    }
    return true;
}
static_assert(opcode_ranges_ascending(), "opcodes.def lists its entries in ascending, disjoint order");

// Unassigned byte values just before the entry starting at first.
[[maybe_unused]] constexpr size_t gap_before(size_t first) {
    size_t end = 0;
    for (const opcode_range_t &r : OPCODE_RANGES) {
        if (r.first + r.count <= first) {
            end = r.first + r.count;
        }
    }
    return first - end;
}

[[maybe_unused]] constexpr size_t opcodes_end() {
    const opcode_range_t &last = OPCODE_RANGES[TAV_ARRAY_SIZE(OPCODE_RANGES) - 1];
    return last.first + last.count;
}

}  // namespace

#define TAV_VM_REP_1(x) x
#define TAV_VM_REP_2(x) x, x
#define TAV_VM_REP_4(x) TAV_VM_REP_2(x), TAV_VM_REP_2(x)
#define TAV_VM_REP_8(x) TAV_VM_REP_4(x), TAV_VM_REP_4(x)
#define TAV_VM_REP_16(x) TAV_VM_REP_8(x), TAV_VM_REP_8(x)
#define TAV_VM_REP_32(x) TAV_VM_REP_16(x), TAV_VM_REP_16(x)
#define TAV_VM_REP_64(x) TAV_VM_REP_32(x), TAV_VM_REP_32(x)
#define TAV_VM_REP_35(x) TAV_VM_REP_32(x), TAV_VM_REP_2(x), x

// The labels are defined in both variants but each variant uses only its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-label"

// Global common-subexpression elimination and cross-jumping merge the dispatch
// jumps at the ends of the entries back into a few shared ones, which costs
// branch prediction: with them off, a counting loop runs about 10% faster and
// a loop of calls about 25% faster on the host (-O2, i386).
template <bool kComputedGoto>
#ifndef __clang__  // clang has no per-function optimisation switches
__attribute__((optimize("no-gcse", "no-crossjumping")))
#endif
static tav_vm_return_kind_t execute(tav_code_state_t *code_state, tav_obj_t inject_exc_in) {
    // The parts of the frame that never move.
    tav_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    tav_exc_stack_t *const exc_stack = tav_code_state_exc_stack(code_state);
    const tav_module_context_t *const context = code_state->fun_bc->context;
    const qstr_short_t *const qstr_table = context->constants.qstr_table;

    // Changed after the catch point is set and read after a jump lands there.
    tav_exc_stack_t *volatile exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    volatile tav_obj_t inject_exc = inject_exc_in;

    [[maybe_unused]] const int32_t *entry_offsets = nullptr;
    if constexpr (kComputedGoto) {
        static const struct {
#define TAV_BC_OPCODE(name, value, count, operand, stack, flags) \
    int32_t gap_##name[gap_before(value)];                       \
    int32_t at_##name[count];
#include "py/opcodes.def"
#undef TAV_BC_OPCODE
            int32_t tail[256 - opcodes_end()];
        } entry_table = {
#define TAV_BC_OPCODE(name, value, count, operand, stack, flags) \
    {}, {TAV_VM_REP_##count((int32_t)((const char *)&&entry_##name - (const char *)&&entry_unassigned))},
#include "py/opcodes.def"
#undef TAV_BC_OPCODE
            {},
        };
        static_assert(sizeof(entry_table) == 256 * sizeof(int32_t));
        entry_offsets = (const int32_t *)&entry_table;
    }

// Stores where the next instruction starts and goes to it.
#define DISPATCH()                                                                             \
    do {                                                                                       \
        code_state->ip = ip;                                                                   \
        if constexpr (kComputedGoto) {                                                         \
            goto *(const void *)((const char *)&&entry_unassigned + entry_offsets[*ip++]);     \
        } else {                                                                               \
            goto dispatch_switch;                                                              \
        }                                                                                      \
    } while (0)
#define ENTRY(name) \
    case TAV_BC_##name: entry_##name
#define ENTRY_MULTI(name, n) \
    case TAV_BC_##name ... TAV_BC_##name + (n) - 1: entry_##name
// Raises obj inside this frame without a round trip through the jump.
#define RAISE(obj)                                  \
    do {                                            \
        nlr_pop();                                  \
        nlr.ret_val = TAV_OBJ_TO_PTR(obj);          \
        goto exception_handler;                     \
    } while (0)
// The fixed polling point: background work, then a pending exception.
#define POLL()                                                                          \
    do {                                                                                \
        background_callback_run_all();                                                  \
        if (TAV_UNLIKELY(TAV_STATE_THREAD(tav_pending_exception) != TAV_OBJ_NULL)) {    \
            tav_handle_pending_internal(TAV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);    \
        }                                                                               \
    } while (0)
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT tav_uint_t unum = tav_bc_read_uint(&ip)
#define DECODE_QSTR qstr qst = qstr_table[tav_bc_read_uint(&ip)]
#define DECODE_SJUMP tav_int_t jump_off = tav_bc_read_jump(&ip, true)
#define DECODE_FJUMP tav_int_t jump_off = tav_bc_read_jump(&ip, false)

run_code_state:;
    nlr_buf_t nlr;
    nlr.ret_val = nullptr;
    if (nlr_push(&nlr) == 0) {
        const byte *ip = code_state->ip;
        tav_obj_t *sp = code_state->sp;
        tav_uint_t unwind_count;  // handlers left to unwind, shared by UNWIND_JUMP and END_FINALLY

        if (inject_exc != TAV_OBJ_NULL && *ip != TAV_BC_YIELD_FROM) {
            // A throw() into a generator suspended at a plain yield (a YIELD_FROM
            // takes the exception itself and passes it on to its delegate).
            tav_obj_t exc = inject_exc;
            inject_exc = TAV_OBJ_NULL;
            exc = tav_make_raise_obj(exc);
            RAISE(exc);
        }

        DISPATCH();

    dispatch_switch:
        switch (*ip++) {
            // ---- Constants ----------------------------------------------------------
            ENTRY(LOAD_CONST_FALSE) : PUSH(tav_const_false);
            DISPATCH();
            ENTRY(LOAD_CONST_NONE) : PUSH(tav_const_none);
            DISPATCH();
            ENTRY(LOAD_CONST_TRUE) : PUSH(tav_const_true);
            DISPATCH();
            ENTRY(LOAD_NULL) : PUSH(TAV_OBJ_NULL);
            DISPATCH();
            ENTRY(LOAD_CONST_SMALL_INT) : {
                tav_int_t v = tav_bc_read_small_int(&ip);
                PUSH(TAV_OBJ_NEW_SMALL_INT(v));
                DISPATCH();
            }
            ENTRY_MULTI(LOAD_CONST_SMALL_INT_MULTI, 64) : {
                PUSH(TAV_OBJ_NEW_SMALL_INT((tav_int_t)ip[-1] - TAV_BC_SMALL_INT_MULTI_ZERO));
                DISPATCH();
            }
            ENTRY(LOAD_CONST_STRING) : {
                DECODE_QSTR;
                PUSH(TAV_OBJ_NEW_QSTR(qst));
                DISPATCH();
            }
            ENTRY(LOAD_CONST_OBJ) : {
                DECODE_UINT;
                PUSH(context->constants.obj_table[unum]);
                DISPATCH();
            }

            // ---- Locals and cells ------------------------------------------------------
            ENTRY_MULTI(LOAD_FAST_MULTI, 16) : {
                tav_obj_t obj = fastn[-(tav_int_t)(ip[-1] - TAV_BC_LOAD_FAST_MULTI)];
                if (TAV_UNLIKELY(obj == TAV_OBJ_NULL)) {
                    RAISE(unbound_local_error());
                }
                PUSH(obj);
                DISPATCH();
            }
            ENTRY(LOAD_FAST_N) : {
                DECODE_UINT;
                tav_obj_t obj = fastn[-(tav_int_t)unum];
                if (TAV_UNLIKELY(obj == TAV_OBJ_NULL)) {
                    RAISE(unbound_local_error());
                }
                PUSH(obj);
                DISPATCH();
            }
            ENTRY(LOAD_DEREF) : {
                DECODE_UINT;
                tav_obj_t obj = tav_obj_cell_get(fastn[-(tav_int_t)unum]);
                if (TAV_UNLIKELY(obj == TAV_OBJ_NULL)) {
                    RAISE(unbound_local_error());
                }
                PUSH(obj);
                DISPATCH();
            }
            ENTRY_MULTI(STORE_FAST_MULTI, 16) : fastn[-(tav_int_t)(ip[-1] - TAV_BC_STORE_FAST_MULTI)] = POP();
            DISPATCH();
            ENTRY(STORE_FAST_N) : {
                DECODE_UINT;
                fastn[-(tav_int_t)unum] = POP();
                DISPATCH();
            }
            ENTRY(STORE_DEREF) : {
                DECODE_UINT;
                tav_obj_cell_set(fastn[-(tav_int_t)unum], POP());
                DISPATCH();
            }
            ENTRY(DELETE_FAST) : {
                DECODE_UINT;
                if (fastn[-(tav_int_t)unum] == TAV_OBJ_NULL) {
                    RAISE(unbound_local_error());
                }
                fastn[-(tav_int_t)unum] = TAV_OBJ_NULL;
                DISPATCH();
            }
            ENTRY(DELETE_DEREF) : {
                DECODE_UINT;
                tav_obj_t cell = fastn[-(tav_int_t)unum];
                if (tav_obj_cell_get(cell) == TAV_OBJ_NULL) {
                    RAISE(unbound_local_error());
                }
                tav_obj_cell_set(cell, TAV_OBJ_NULL);
                DISPATCH();
            }

            // ---- Names and attributes ----------------------------------------------------
            ENTRY(LOAD_NAME) : {
                const byte *site = ip;
                DECODE_QSTR;
                PUSH(tav_load_name_at(qst, site));
                DISPATCH();
            }
            ENTRY(LOAD_GLOBAL) : {
                const byte *site = ip;
                DECODE_QSTR;
                PUSH(tav_load_global_at(qst, site));
                DISPATCH();
            }
            ENTRY(LOAD_ATTR) : {
                DECODE_QSTR;
                tav_obj_t obj = TOP();
                if (is_user_instance(obj) && qst != TAV_QSTR___class__) {
                    tav_obj_t dest[2] = {TAV_OBJ_NULL, TAV_OBJ_NULL};
                    tav_obj_instance_load_attr(obj, qst, dest);
                    if (dest[0] != TAV_OBJ_NULL) {
                        SET_TOP(dest[1] == TAV_OBJ_NULL ? dest[0] : tav_obj_new_bound_meth(dest[0], dest[1]));
                        DISPATCH();
                    }
                }
                SET_TOP(tav_load_attr(obj, qst));
                DISPATCH();
            }
            ENTRY(LOAD_METHOD) : {
                DECODE_QSTR;
                tav_obj_t obj = TOP();
                if (is_user_instance(obj) && qst != TAV_QSTR___class__) {
                    sp[0] = TAV_OBJ_NULL;
                    sp[1] = TAV_OBJ_NULL;
                    tav_obj_instance_load_attr(obj, qst, sp);
                    if (sp[0] != TAV_OBJ_NULL) {
                        sp += 1;
                        DISPATCH();
                    }
                }
                tav_load_method(obj, qst, sp);
                sp += 1;
                DISPATCH();
            }
            ENTRY(LOAD_SUPER_METHOD) : {
                // (super, class, self) -> (method, self)
                DECODE_QSTR;
                sp -= 1;
                tav_load_super_method(qst, sp - 1);
                DISPATCH();
            }
            ENTRY(STORE_NAME) : {
                DECODE_QSTR;
                tav_store_name(qst, POP());
                DISPATCH();
            }
            ENTRY(STORE_GLOBAL) : {
                DECODE_QSTR;
                tav_store_global(qst, POP());
                DISPATCH();
            }
            ENTRY(STORE_ATTR) : {
                DECODE_QSTR;
                if (!(is_user_instance(sp[0]) && !(tav_obj_get_type(sp[0])->flags & TAV_TYPE_FLAG_ACCESSORS) &&
                      sp[-1] != TAV_OBJ_NULL && tav_obj_instance_store_member(sp[0], qst, sp[-1]))) {
                    tav_store_attr(sp[0], qst, sp[-1]);
                }
                sp -= 2;
                DISPATCH();
            }
            ENTRY(DELETE_NAME) : {
                DECODE_QSTR;
                tav_delete_name(qst);
                DISPATCH();
            }
            ENTRY(DELETE_GLOBAL) : {
                DECODE_QSTR;
                tav_delete_global(qst);
                DISPATCH();
            }
            ENTRY(LOAD_BUILD_CLASS) : PUSH(tav_load_build_class());
            DISPATCH();

            // ---- Imports ------------------------------------------------------------------
            ENTRY(IMPORT_NAME) : {
                DECODE_QSTR;
                tav_obj_t fromlist = POP();
                SET_TOP(tav_import_name(qst, fromlist, TOP()));
                DISPATCH();
            }
            ENTRY(IMPORT_FROM) : {
                DECODE_QSTR;
                tav_obj_t obj = tav_import_from(TOP(), qst);
                PUSH(obj);
                DISPATCH();
            }
            ENTRY(IMPORT_STAR) : tav_import_all(POP());
            DISPATCH();

            // ---- Subscripts and slices -----------------------------------------------------------
            ENTRY(LOAD_SUBSCR) : {
                tav_obj_t index = POP();
                if (tav_obj_t *item = sequence_slot(TOP(), index, false)) {
                    SET_TOP(*item);
                    DISPATCH();
                }
                SET_TOP(tav_obj_subscr(TOP(), index, TAV_OBJ_SENTINEL));
                DISPATCH();
            }
            ENTRY(STORE_SUBSCR) : {
                // (value, obj, index); a null value deletes.
                tav_obj_t *item = sp[-2] != TAV_OBJ_NULL ? sequence_slot(sp[-1], sp[0], true) : nullptr;
                if (item != nullptr) {
                    *item = sp[-2];
                } else {
                    tav_obj_subscr(sp[-1], sp[0], sp[-2]);
                }
                sp -= 3;
                DISPATCH();
            }
            ENTRY(BUILD_SLICE) : {
                DECODE_UINT;
                tav_obj_t step = unum == 3 ? POP() : tav_const_none;
                tav_obj_t stop = POP();
                tav_obj_t start = TOP();
                if ((*ip == TAV_BC_LOAD_SUBSCR || *ip == TAV_BC_STORE_SUBSCR) &&
                    (tav_obj_get_type(sp[-1])->flags & TAV_TYPE_FLAG_STACK_SLICE)) {
                    // The subscript does not keep the slice: it may live in this frame.
                    tav_obj_slice_t slice = {{&tav_type_slice}, start, stop, step};
                    if (*ip++ == TAV_BC_LOAD_SUBSCR) {
                        sp -= 1;
                        SET_TOP(tav_obj_subscr(TOP(), TAV_OBJ_FROM_PTR(&slice), TAV_OBJ_SENTINEL));
                    } else {
                        tav_obj_subscr(sp[-1], TAV_OBJ_FROM_PTR(&slice), sp[-2]);
                        sp -= 3;
                    }
                } else {
                    SET_TOP(tav_obj_new_slice(start, stop, step));
                }
                DISPATCH();
            }

            // ---- Builders ----------------------------------------------------------------
            ENTRY(BUILD_TUPLE) : {
                DECODE_UINT;
                sp = sp - (tav_int_t)unum + 1;
                SET_TOP(tav_obj_new_tuple(unum, sp));
                DISPATCH();
            }
            ENTRY(BUILD_LIST) : {
                DECODE_UINT;
                sp = sp - (tav_int_t)unum + 1;
                SET_TOP(tav_obj_new_list(unum, sp));
                DISPATCH();
            }
            ENTRY(BUILD_MAP) : {
                DECODE_UINT;
                PUSH(tav_obj_new_dict(unum));
                DISPATCH();
            }
            ENTRY(BUILD_SET) : {
                DECODE_UINT;
                sp = sp - (tav_int_t)unum + 1;
                SET_TOP(tav_obj_new_set(unum, sp));
                DISPATCH();
            }
            ENTRY(STORE_MAP) : {
                // (map, value, key) -> map. The map is the dict of a display,
                // or what a call of the name OrderedDict answered (anything at
                // all: it takes the item as map[key] = value).
                sp -= 2;
                if (tav_obj_is_type(sp[0], &tav_type_dict) || tav_obj_is_type(sp[0], &tav_type_ordereddict)) {
                    tav_obj_dict_store(sp[0], sp[2], sp[1]);
                } else {
                    tav_obj_subscr(sp[0], sp[2], sp[1]);
                }
                DISPATCH();
            }
            ENTRY(STORE_COMP) : {
                DECODE_UINT;
                tav_obj_t collection = sp[-(tav_int_t)(unum >> 2)];
                switch (unum & 3) {
                    case 0:
                        tav_obj_list_append(collection, sp[0]);
                        sp -= 1;
                        break;
                    case 1:
                        tav_obj_dict_store(collection, sp[0], sp[-1]);
                        sp -= 2;
                        break;
                    default:
                        tav_obj_set_store(collection, sp[0]);
                        sp -= 1;
                        break;
                }
                DISPATCH();
            }
            ENTRY(UNPACK_SEQUENCE) : {
                DECODE_UINT;
                tav_unpack_sequence(sp[0], unum, sp);
                sp += (tav_int_t)unum - 1;
                DISPATCH();
            }
            ENTRY(UNPACK_EX) : {
                DECODE_UINT;
                tav_unpack_ex(sp[0], unum, sp);
                sp += (unum & 0xff) + ((unum >> 8) & 0xff);
                DISPATCH();
            }

            // ---- Functions and calls ----------------------------------------------------------------
            ENTRY(MAKE_FUNCTION) : {
                DECODE_UINT;
                PUSH(tav_make_function_from_proto_fun(code_state->fun_bc->child_table[unum], context, nullptr));
                DISPATCH();
            }
            ENTRY(MAKE_FUNCTION_DEFARGS) : {
                // (positional defaults, keyword defaults) -> function
                DECODE_UINT;
                sp -= 1;
                SET_TOP(tav_make_function_from_proto_fun(code_state->fun_bc->child_table[unum], context, sp));
                DISPATCH();
            }
            ENTRY(MAKE_CLOSURE) : {
                DECODE_UINT;
                tav_uint_t n_closed = *ip++;
                sp = sp - (tav_int_t)n_closed + 1;
                SET_TOP(
                    tav_make_closure_from_proto_fun(code_state->fun_bc->child_table[unum], context, n_closed, sp));
                DISPATCH();
            }
            ENTRY(MAKE_CLOSURE_DEFARGS) : {
                DECODE_UINT;
                tav_uint_t n_closed = *ip++;
                sp = sp - 2 - (tav_int_t)n_closed + 1;
                SET_TOP(tav_make_closure_from_proto_fun(code_state->fun_bc->child_table[unum], context,
                                                        n_closed | TAV_CLOSURE_HAS_DEFARGS, sp));
                DISPATCH();
            }
            ENTRY(CALL_FUNCTION) : {
                DECODE_UINT;
                // (fun, n_pos args, n_kw pairs) -> result
                sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff);
                SET_TOP(call_function(*sp, unum & 0xff, (unum >> 8) & 0xff, sp + 1));
                DISPATCH();
            }
            ENTRY(CALL_FUNCTION_VAR_KW) : {
                DECODE_UINT;
                // (fun, args, pairs, star mask) -> result
                sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
                SET_TOP(tav_call_method_n_kw_var(false, unum, sp));
                DISPATCH();
            }
            ENTRY(CALL_METHOD) : {
                DECODE_UINT;
                // (method, self or NULL, args, pairs) -> result
                sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
                // tav_call_method_n_kw: self, when there is one, goes first.
                size_t with_self = sp[1] == TAV_OBJ_NULL ? 0 : 1;
                SET_TOP(call_function(sp[0], (unum & 0xff) + with_self, (unum >> 8) & 0xff, sp + 2 - with_self));
                POLL();
                DISPATCH();
            }
            ENTRY(CALL_METHOD_VAR_KW) : {
                DECODE_UINT;
                sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 2;
                if (sp[1] == TAV_OBJ_NULL) {
                    // A plain function attribute: no self to pass.
                    sp[1] = sp[0];
                    SET_TOP(tav_call_method_n_kw_var(false, unum, sp + 1));
                } else {
                    SET_TOP(tav_call_method_n_kw_var(true, unum, sp));
                }
                DISPATCH();
            }

            // ---- Operators --------------------------------------------------------------
            ENTRY_MULTI(UNARY_OP_MULTI, 4) : {
                SET_TOP(tav_unary_op((tav_unary_op_t)(ip[-1] - TAV_BC_UNARY_OP_MULTI), TOP()));
                DISPATCH();
            }
            ENTRY_MULTI(BINARY_OP_MULTI, 35) : {
                unsigned op = (unsigned)(ip[-1] - TAV_BC_BINARY_OP_MULTI);
                tav_obj_t rhs = POP();
                tav_obj_t lhs = TOP();
                tav_float_t a, b;
                if (tav_obj_is_small_int(lhs) && tav_obj_is_small_int(rhs)) {
                    tav_obj_t res = small_int_binary_op(op, lhs, rhs);
                    if (res != TAV_OBJ_NULL) {
                        SET_TOP(res);
                        DISPATCH();
                    }
                } else if (float_operands(lhs, rhs, &a, &b)) {
                    tav_obj_t res = float_binary_op(op, a, b);
                    if (res != TAV_OBJ_NULL) {
                        SET_TOP(res);
                        DISPATCH();
                    }
                } else if (op == TAV_BINARY_OP_IS) {
                    SET_TOP(tav_obj_new_bool(lhs == rhs));
                    DISPATCH();
                }
                SET_TOP(tav_binary_op((tav_binary_op_t)op, lhs, rhs));
                DISPATCH();
            }

            // ---- Stack ---------------------------------------------------------------------
            ENTRY(DUP_TOP) : {
                tav_obj_t top = TOP();
                PUSH(top);
                DISPATCH();
            }
            ENTRY(DUP_TOP_TWO) : sp += 2;
            sp[0] = sp[-2];
            sp[-1] = sp[-3];
            DISPATCH();
            ENTRY(POP_TOP) : sp -= 1;
            DISPATCH();
            ENTRY(ROT_TWO) : {
                tav_obj_t top = sp[0];
                sp[0] = sp[-1];
                sp[-1] = top;
                DISPATCH();
            }
            ENTRY(ROT_THREE) : {
                // (a, b, c) -> (c, a, b)
                tav_obj_t top = sp[0];
                sp[0] = sp[-1];
                sp[-1] = sp[-2];
                sp[-2] = top;
                DISPATCH();
            }

            // ---- Jumps ------------------------------------------------------------------------
            ENTRY(JUMP) : {
                DECODE_SJUMP;
                ip += jump_off;
                POLL();
                DISPATCH();
            }
            ENTRY(POP_JUMP_IF_TRUE) : {
                DECODE_SJUMP;
                if (is_true(POP())) {
                    ip += jump_off;
                }
                POLL();
                DISPATCH();
            }
            ENTRY(POP_JUMP_IF_FALSE) : {
                DECODE_SJUMP;
                if (!is_true(POP())) {
                    ip += jump_off;
                }
                POLL();
                DISPATCH();
            }
            ENTRY(JUMP_IF_TRUE_OR_POP) : {
                DECODE_FJUMP;
                if (is_true(TOP())) {
                    ip += jump_off;
                } else {
                    sp -= 1;
                }
                POLL();
                DISPATCH();
            }
            ENTRY(JUMP_IF_FALSE_OR_POP) : {
                DECODE_FJUMP;
                if (!is_true(TOP())) {
                    ip += jump_off;
                } else {
                    sp -= 1;
                }
                POLL();
                DISPATCH();
            }

            // ---- Iteration -------------------------------------------------------------------
            ENTRY(GET_ITER) : SET_TOP(tav_getiter(TOP(), nullptr));
            DISPATCH();
            ENTRY(GET_ITER_STACK) : {
                // The object's slot and the three above it are offered as the
                // iterator's storage.
                tav_obj_t obj = TOP();
                tav_obj_iter_buf_t *iter_buf = (tav_obj_iter_buf_t *)sp;
                sp += ITER_SLOTS - 1;
                tav_obj_t it = tav_getiter(obj, iter_buf);
                if (it != TAV_OBJ_FROM_PTR(iter_buf)) {
                    sp[-3] = TAV_OBJ_NULL;
                    sp[-2] = it;
                }
                DISPATCH();
            }
            ENTRY(FOR_ITER) : {
                DECODE_FJUMP;
                // A StopIteration raised by __next__ ends the loop in the handler,
                // which needs the stack as it is here.
                code_state->sp = sp;
                tav_obj_t it = sp[-3] == TAV_OBJ_NULL ? sp[-2] : TAV_OBJ_FROM_PTR(&sp[-3]);
                tav_obj_t value = iternext_allow_raise(it);
                if (value == TAV_OBJ_STOP_ITERATION) {
                    sp -= ITER_SLOTS;
                    ip += jump_off;
                } else {
                    PUSH(value);
                }
                DISPATCH();
            }

            // ---- Blocks ------------------------------------------------------------------
            ENTRY(SETUP_EXCEPT) : {
                DECODE_FJUMP;
                tav_exc_stack_t *e = exc_sp + 1;
                e->handler = ip + jump_off;
                e->val_sp = sp;
                e->prev_exc = nullptr;
                exc_sp = e;
                DISPATCH();
            }
            ENTRY(SETUP_FINALLY) : {
                DECODE_FJUMP;
                tav_exc_stack_t *e = exc_sp + 1;
                e->handler = ip + jump_off;
                e->val_sp = (tav_obj_t *)((uintptr_t)sp | TAV_EXC_SP_FINALLY_TAG);
                e->prev_exc = nullptr;
                exc_sp = e;
                DISPATCH();
            }
            ENTRY(SETUP_WITH) : {
                // (manager) -> (exit method, self, result of __enter__)
                DECODE_FJUMP;
                tav_obj_t manager = TOP();
                tav_load_method(manager, TAV_QSTR___exit__, sp);
                tav_load_method(manager, TAV_QSTR___enter__, sp + 2);
                tav_obj_t result = tav_call_method_n_kw(0, 0, sp + 2);
                sp += 1;
                tav_exc_stack_t *e = exc_sp + 1;
                e->handler = ip + jump_off;
                e->val_sp = (tav_obj_t *)((uintptr_t)sp | TAV_EXC_SP_FINALLY_TAG);
                e->prev_exc = nullptr;
                exc_sp = e;
                PUSH(result);
                DISPATCH();
            }
            ENTRY(WITH_CLEANUP) : {
                // (exit, self, X) with X None, a pending unwind (data, small
                // integer) or an exception.
                tav_obj_t x = TOP();
                if (x == tav_const_none) {
                    sp[1] = tav_const_none;
                    sp[2] = tav_const_none;
                    tav_call_method_n_kw(3, 0, sp - 2);
                    sp -= 2;
                    SET_TOP(tav_const_none);
                } else if (tav_obj_is_small_int(x)) {
                    // (exit, self, data, cause) -> (data, cause)
                    tav_obj_t data = sp[-1];
                    sp[-1] = tav_const_none;
                    sp[0] = tav_const_none;
                    sp[1] = tav_const_none;
                    tav_call_method_n_kw(3, 0, sp - 3);
                    sp[-3] = data;
                    sp[-2] = x;
                    sp -= 2;
                } else {
                    // exit(type, exc, None); a true result swallows the exception.
                    sp[0] = TAV_OBJ_FROM_PTR(tav_obj_get_type(x));
                    sp[1] = x;
                    sp[2] = tav_const_none;
                    tav_obj_t ret = tav_call_method_n_kw(3, 0, sp - 2);
                    sp -= 2;
                    SET_TOP(is_true(ret) ? tav_const_none : x);
                }
                DISPATCH();
            }
            ENTRY(POP_EXCEPT_JUMP) : {
                DECODE_FJUMP;
                exc_sp = exc_sp - 1;
                ip += jump_off;
                POLL();
                DISPATCH();
            }
            ENTRY(END_FINALLY) : {
                exc_sp = exc_sp - 1;
                tav_obj_t x = TOP();
                if (x == tav_const_none) {
                    sp -= 1;
                    DISPATCH();
                }
                if (tav_obj_is_small_int(x)) {
                    sp -= 1;
                    tav_int_t cause = TAV_OBJ_SMALL_INT_VALUE(x);
                    if (cause < 0) {
                        goto unwind_return;
                    }
                    unwind_count = (tav_uint_t)cause;
                    goto unwind_jump;
                }
                // The exception the finally or with block was entered with.
                RAISE(x);
            }
            ENTRY(UNWIND_JUMP) : {
                DECODE_SJUMP;
                PUSH((tav_obj_t)(ip + jump_off));  // the destination
                unwind_count = *ip;
            }
        unwind_jump:
            while ((unwind_count & 0x7f) > 0) {
                unwind_count -= 1;
                if (tav_exc_is_finally(exc_sp)) {
                    if (exc_sp->handler > code_state->ip) {
                        // Run the finally or with exit first; its END_FINALLY
                        // or WITH_CLEANUP resumes this unwinding.
                        PUSH(TAV_OBJ_NEW_SMALL_INT(unwind_count));
                        ip = exc_sp->handler;
                        DISPATCH();
                    }
                    sp = cancel_active_finally(sp);
                }
                exc_sp = exc_sp - 1;
            }
            ip = (const byte *)POP();
            if (unwind_count & 0x80) {
                // Leaving a for loop: its iterator goes too.
                sp -= ITER_SLOTS;
            }
            POLL();
            DISPATCH();

            // ---- Return, raise and yield ---------------------------------------------------
            ENTRY(RETURN_VALUE) :
        unwind_return:
            while (exc_sp >= exc_stack) {
                if (tav_exc_is_finally(exc_sp)) {
                    if (exc_sp->handler > code_state->ip) {
                        // The return value goes where the block's status word
                        // goes, followed by the marker of a pending return.
                        tav_obj_t *finally_sp = tav_exc_val_sp(exc_sp);
                        finally_sp[1] = sp[0];
                        sp = &finally_sp[1];
                        PUSH(TAV_OBJ_NEW_SMALL_INT(-1));
                        ip = exc_sp->handler;
                        DISPATCH();
                    }
                    sp = cancel_active_finally(sp);
                }
                exc_sp = exc_sp - 1;
            }
            nlr_pop();
            code_state->sp = sp;
            background_callback_run_all();
            return TAV_VM_RETURN_NORMAL;

            ENTRY(RAISE_LAST) : {
                tav_obj_t exc = handled_exception(exc_sp, exc_stack);
                if (exc == TAV_OBJ_NULL) {
                    exc = tav_obj_new_exception_msg(&tav_type_RuntimeError,
                                                    TAV_ERROR_TEXT("no active exception to reraise"));
                }
                RAISE(exc);
            }
            ENTRY(RAISE_OBJ) : {
                tav_obj_t exc = tav_make_raise_obj(TOP());
                set_context(exc, handled_exception(exc_sp, exc_stack));
                RAISE(exc);
            }
            ENTRY(RAISE_FROM) : {
                tav_obj_t cause = POP();
                tav_obj_t exc = tav_make_raise_obj(TOP());
                set_context(exc, handled_exception(exc_sp, exc_stack));
                set_cause(exc, cause);
                RAISE(exc);
            }
            ENTRY(YIELD_VALUE) : {
                nlr_pop();
                code_state->ip = ip;
                code_state->sp = sp;
                code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
                return TAV_VM_RETURN_YIELD;
            }
            ENTRY(YIELD_FROM) : {
                // (delegate, value to send) -> (delegate, yielded value) while the
                // delegate yields; (its return value) when it has finished.
                tav_obj_t send_value = POP();
                // A StopIteration from a delegate that is not a generator ends the
                // delegation in the handler, which needs the delegate's slot.
                code_state->sp = sp;
                tav_obj_t throw_value = inject_exc;
                inject_exc = TAV_OBJ_NULL;
                tav_obj_t ret_value;
                tav_vm_return_kind_t kind =
                    throw_value != TAV_OBJ_NULL ? tav_resume(TOP(), TAV_OBJ_NULL, throw_value, &ret_value)
                                                : tav_resume(TOP(), send_value, TAV_OBJ_NULL, &ret_value);
                if (kind == TAV_VM_RETURN_YIELD) {
                    // Every resumption runs this instruction again.
                    nlr_pop();
                    PUSH(ret_value);
                    code_state->ip = ip - 1;
                    code_state->sp = sp;
                    code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
                    return TAV_VM_RETURN_YIELD;
                }
                if (kind == TAV_VM_RETURN_NORMAL) {
                    // A close() passes on even if the delegate swallowed it.
                    if (throw_value != TAV_OBJ_NULL &&
                        tav_obj_exception_match(throw_value, &tav_type_GeneratorExit)) {
                        RAISE(throw_value);
                    }
                    SET_TOP(ret_value);
                    DISPATCH();
                }
                RAISE(ret_value);
            }

            default:
            entry_unassigned : {
                nlr_pop();
                code_state->state[0] =
                    tav_obj_new_exception_msg(&tav_type_NotImplementedError, TAV_ERROR_TEXT("opcode"));
                return TAV_VM_RETURN_EXCEPTION;
            }
        }
        // Every entry ends in a dispatch or a return.
        __builtin_unreachable();
    } else {
    exception_handler:
        tav_obj_t exc = TAV_OBJ_FROM_PTR(nlr.ret_val);
        const byte *ip = code_state->ip;

        if (tav_obj_exception_match(exc, &tav_type_StopIteration)) {
            if (*ip == TAV_BC_FOR_ITER) {
                // A user __next__ signalling the end of the loop.
                const byte *p = ip + 1;
                tav_int_t jump_off = tav_bc_read_jump(&p, false);
                code_state->ip = p + jump_off;
                code_state->sp -= ITER_SLOTS;
                goto run_code_state;
            }
            if (*ip == TAV_BC_YIELD_FROM) {
                // The delegate finished: its value is the result of the delegation.
                *code_state->sp = tav_obj_exception_get_value(exc);
                code_state->ip = ip + 1;
                goto run_code_state;
            }
        }

        // A re-raise keeps the traceback it has.
        if (*ip != TAV_BC_END_FINALLY && *ip != TAV_BC_RAISE_LAST) {
            add_traceback(exc, code_state, ip);
        }

        // The exception being handled when this one arrived becomes its context
        // (unless it already has one from where it was raised).
        tav_exc_stack_t *e = exc_sp;
        tav_obj_t handled = handled_exception(e, exc_stack);
        if (tav_obj_exception_get_native(exc)->context == TAV_OBJ_NULL) {
            set_context(exc, handled);
        }

        // Handlers that are already running cannot take it.
        while (e >= exc_stack && e->handler <= ip) {
            e -= 1;
        }
        exc_sp = e;
        if (e < exc_stack) {
            code_state->state[0] = exc;
            return TAV_VM_RETURN_EXCEPTION;
        }

        e->prev_exc = (tav_obj_base_t *)TAV_OBJ_TO_PTR(exc);
        tav_obj_t *sp = tav_exc_val_sp(e);
        *++sp = exc;
        code_state->ip = e->handler;
        code_state->sp = sp;
        goto run_code_state;
    }

#undef DISPATCH
#undef ENTRY
#undef ENTRY_MULTI
#undef RAISE
#undef POLL
#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
#undef DECODE_UINT
#undef DECODE_QSTR
#undef DECODE_SJUMP
#undef DECODE_FJUMP
}

#pragma GCC diagnostic pop

tav_vm_return_kind_t tav_execute_bytecode(tav_code_state_t *code_state, tav_obj_t inject_exc) {
#if TAV_VM_BOTH_DISPATCH
    if (tav_vm_use_switch_dispatch) {
        return execute<false>(code_state, inject_exc);
    }
#endif
    return execute<TAV_VM_COMPUTED_GOTO != 0>(code_state, inject_exc);
}
