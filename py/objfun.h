// Callables that are not classes: bytecode functions, closures, bound methods,
// checked methods and native functions, with the macros that define constant
// native function objects.
//
// Native function objects live in flash. Their call slots check the argument
// count before the C function runs, so a native function sees only calls that
// fit its declared arity:
//
//   type                        record             C signature
//   tav_type_fun_builtin_0..3   base, fun          (), (a), (a, b), (a, b, c)
//   tav_type_fun_builtin_var    base, sig, fun     (n_args, args) or, when sig
//                                                  takes keywords,
//                                                  (n_args, args, kw_args)
//
// The keyword map of the keyword form is a fixed map whose table is the call's
// own (name, value) pairs, which follow the positional arguments in memory.
#pragma once

#include "py/argcheck.h"
#include "py/codestate.h"
#include "py/map.h"
#include "py/obj.h"

// ---- Native functions -------------------------------------------------------

typedef tav_obj_t (*tav_fun_0_t)();
typedef tav_obj_t (*tav_fun_1_t)(tav_obj_t);
typedef tav_obj_t (*tav_fun_2_t)(tav_obj_t, tav_obj_t);
typedef tav_obj_t (*tav_fun_3_t)(tav_obj_t, tav_obj_t, tav_obj_t);
typedef tav_obj_t (*tav_fun_var_t)(size_t n_args, const tav_obj_t *args);
typedef tav_obj_t (*tav_fun_kw_t)(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args);

struct tav_obj_fun_builtin_fixed_t {
    tav_obj_base_t base;
    union {
        tav_fun_0_t _0;
        tav_fun_1_t _1;
        tav_fun_2_t _2;
        tav_fun_3_t _3;
    } fun;
};
static_assert(sizeof(tav_obj_fun_builtin_fixed_t) == 8);

struct tav_obj_fun_builtin_var_t {
    tav_obj_base_t base;
    uint32_t sig;  // see py/argcheck.h
    union {
        tav_fun_var_t var;
        tav_fun_kw_t kw;
    } fun;
};
static_assert(sizeof(tav_obj_fun_builtin_var_t) == 12);

extern const tav_obj_type_t tav_type_fun_builtin_0;
extern const tav_obj_type_t tav_type_fun_builtin_1;
extern const tav_obj_type_t tav_type_fun_builtin_2;
extern const tav_obj_type_t tav_type_fun_builtin_3;
extern const tav_obj_type_t tav_type_fun_builtin_var;

// Declarations for headers.
#define TAV_DECLARE_CONST_FUN_OBJ_0(obj_name) extern const tav_obj_fun_builtin_fixed_t obj_name
#define TAV_DECLARE_CONST_FUN_OBJ_1(obj_name) extern const tav_obj_fun_builtin_fixed_t obj_name
#define TAV_DECLARE_CONST_FUN_OBJ_2(obj_name) extern const tav_obj_fun_builtin_fixed_t obj_name
#define TAV_DECLARE_CONST_FUN_OBJ_3(obj_name) extern const tav_obj_fun_builtin_fixed_t obj_name
#define TAV_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const tav_obj_fun_builtin_var_t obj_name
#define TAV_DECLARE_CONST_FUN_OBJ_KW(obj_name) extern const tav_obj_fun_builtin_var_t obj_name

// Definitions: TAV_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append) makes a
// flash function object calling list_append(self, item).
#define TAV_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const tav_obj_fun_builtin_fixed_t obj_name = {{&tav_type_fun_builtin_0}, {._0 = fun_name}}
#define TAV_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const tav_obj_fun_builtin_fixed_t obj_name = {{&tav_type_fun_builtin_1}, {._1 = fun_name}}
#define TAV_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const tav_obj_fun_builtin_fixed_t obj_name = {{&tav_type_fun_builtin_2}, {._2 = fun_name}}
#define TAV_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const tav_obj_fun_builtin_fixed_t obj_name = {{&tav_type_fun_builtin_3}, {._3 = fun_name}}
// At least n_args_min positional arguments, no keywords.
#define TAV_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                                    \
    const tav_obj_fun_builtin_var_t obj_name = {                                                         \
        {&tav_type_fun_builtin_var}, tav_obj_fun_make_sig(n_args_min, TAV_OBJ_FUN_ARGS_MAX, false), \
        {.var = fun_name}}
// n_args_min to n_args_max positional arguments, no keywords.
#define TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)        \
    const tav_obj_fun_builtin_var_t obj_name = {                                                 \
        {&tav_type_fun_builtin_var}, tav_obj_fun_make_sig(n_args_min, n_args_max, false), \
        {.var = fun_name}}
// At least n_args_min positional arguments, and keywords.
#define TAV_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                    \
    const tav_obj_fun_builtin_var_t obj_name = {                                                        \
        {&tav_type_fun_builtin_var}, tav_obj_fun_make_sig(n_args_min, TAV_OBJ_FUN_ARGS_MAX, true), \
        {.kw = fun_name}}

// Whether o is one of the native function objects above.
bool tav_obj_is_native_fun(tav_const_obj_t o);

// ---- Checked methods ---------------------------------------------------------
// A native method looked up on its (native) class rather than on an instance:
// calling it first checks the first argument against the owner type. Made by
// tav_obj_new_checked_fun (py/objtype.h).

struct tav_obj_checked_fun_t {
    tav_obj_base_t base;
    const tav_obj_type_t *type;  // the owner type
    tav_obj_t fun;               // the native function
};

// ---- Bytecode functions -----------------------------------------------------
// The record tav_obj_fun_bc_t and the frame are in py/codestate.h.

extern const tav_obj_type_t tav_type_fun_bc;

// The function's name, as given in its code.
qstr tav_obj_fun_get_name(tav_const_obj_t fun);

// The value-word and handler counts a frame of fun needs, from its prelude.
void tav_obj_fun_bc_frame_counts(const tav_obj_fun_bc_t *fun, size_t *n_state, size_t *n_exc_stack);

// ---- Closures ------------------------------------------------------------------

struct tav_obj_closure_t {
    tav_obj_base_t base;
    tav_obj_t fun;    // the inner bytecode function
    size_t n_closed;  // cells in `closed`
    tav_obj_t closed[];
};

extern const tav_obj_type_t tav_type_closure;

// tav_obj_new_closure(fun, n_closed, closed) is declared in py/emitglue.h.

// ---- Bound methods -------------------------------------------------------------

struct tav_obj_bound_meth_t {
    tav_obj_base_t base;
    tav_obj_t meth;
    tav_obj_t self;
};

// The call slot of bytecode functions, for the interpreter to call directly.
tav_obj_t tav_obj_fun_bc_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args);

// tav_type_bound_meth and tav_obj_new_bound_meth are declared in py/objtype.h.

// Calls meth with self before the n_args positional arguments and the n_kw
// keyword pairs of args; the combined array is built on the Python value stack.
tav_obj_t tav_call_method_self_n_kw(tav_obj_t meth, tav_obj_t self, size_t n_args, size_t n_kw,
                                    const tav_obj_t *args);
