// Function objects: native functions with their arity checks, checked methods,
// and bytecode functions with the binding of call arguments into a frame.
//
// Binding follows the parameter layout of a frame: positional parameters are
// locals 0 .. n_pos-1, keyword-only ones follow, then the *args slot and the
// **kwargs slot when the function has them. Keyword names are compared as
// interned-string words, so matching costs no string comparison.
#include "py/objfun.h"

#include <cstring>

#include "py/bc.h"
#include "py/objcell.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavprint.h"
#include "py/vm.h"

// ---- Native functions -----------------------------------------------------------

static void fun_builtin_print(const tav_print_t *print, tav_obj_t, tav_print_kind_t) {
    tav_print_str(print, "<function>");
}

static const tav_obj_fun_builtin_fixed_t *as_fixed(tav_obj_t self_in) {
    return (const tav_obj_fun_builtin_fixed_t *)TAV_OBJ_TO_PTR(self_in);
}

static tav_obj_t fun_builtin_0_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(0, 0, false));
    return as_fixed(self_in)->fun._0();
}

static tav_obj_t fun_builtin_1_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(1, 1, false));
    return as_fixed(self_in)->fun._1(args[0]);
}

static tav_obj_t fun_builtin_2_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(2, 2, false));
    return as_fixed(self_in)->fun._2(args[0], args[1]);
}

static tav_obj_t fun_builtin_3_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(3, 3, false));
    return as_fixed(self_in)->fun._3(args[0], args[1], args[2]);
}

static tav_obj_t fun_builtin_var_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    const tav_obj_fun_builtin_var_t *self = (const tav_obj_fun_builtin_var_t *)TAV_OBJ_TO_PTR(self_in);
    tav_arg_check_num_sig(n_args, n_kw, self->sig);
    if (tav_obj_fun_sig_takes_kw(self->sig)) {
        // The keyword map is a view of the pairs that follow the positional arguments.
        tav_map_t kw_args;
        tav_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define TAV_NATIVE_FUN_FLAGS (TAV_TYPE_FLAG_METHOD_BINDING | TAV_TYPE_FLAG_NATIVE_FUN)
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_fun_builtin_0, TAV_QSTR_function, TAV_NATIVE_FUN_FLAGS, print, fun_builtin_print,
                          call, fun_builtin_0_call);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_fun_builtin_1, TAV_QSTR_function, TAV_NATIVE_FUN_FLAGS, print, fun_builtin_print,
                          call, fun_builtin_1_call);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_fun_builtin_2, TAV_QSTR_function, TAV_NATIVE_FUN_FLAGS, print, fun_builtin_print,
                          call, fun_builtin_2_call);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_fun_builtin_3, TAV_QSTR_function, TAV_NATIVE_FUN_FLAGS, print, fun_builtin_print,
                          call, fun_builtin_3_call);
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_fun_builtin_var, TAV_QSTR_function, TAV_NATIVE_FUN_FLAGS, print,
                          fun_builtin_print, call, fun_builtin_var_call);
#undef TAV_NATIVE_FUN_FLAGS

bool tav_obj_is_native_fun(tav_const_obj_t o) {
    const tav_obj_type_t *t = tav_obj_get_type(o);
    return t == &tav_type_fun_builtin_0 || t == &tav_type_fun_builtin_1 || t == &tav_type_fun_builtin_2 ||
           t == &tav_type_fun_builtin_3 || t == &tav_type_fun_builtin_var;
}

// ---- Checked methods --------------------------------------------------------------

// The owner's native methods expect their own type as self; an instance of a
// user subclass passes too, since native methods of subclassable types reach
// their native object through tav_obj_cast_to_native_base.
static tav_obj_t checked_fun_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    const tav_obj_checked_fun_t *self = (const tav_obj_checked_fun_t *)TAV_OBJ_TO_PTR(self_in);
    if (n_args == 0) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("function missing %d required positional arguments"), 1);
    }
    const tav_obj_type_t *arg_type = tav_obj_get_type(args[0]);
    bool fits = arg_type == self->type ||
                ((arg_type->flags & TAV_TYPE_FLAG_USER_CLASS) &&
                 tav_obj_is_subclass_fast(TAV_OBJ_FROM_PTR(arg_type), TAV_OBJ_FROM_PTR(self->type)));
    if (!fits) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)TAV_QSTR_self,
                                 (qstr)self->type->name, (qstr)arg_type->name);
    }
    return tav_call_function_n_kw(self->fun, n_args, n_kw, args);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_checked_fun, TAV_QSTR_function, TAV_TYPE_FLAG_METHOD_BINDING, print,
                          fun_builtin_print, call, checked_fun_call);

tav_obj_t tav_obj_new_checked_fun(const tav_obj_type_t *type, tav_obj_t fun) {
    tav_obj_checked_fun_t *o = tav_obj_malloc(tav_obj_checked_fun_t, &tav_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return TAV_OBJ_FROM_PTR(o);
}

// ---- Bytecode functions: the prelude of a call ------------------------------------

namespace {
// What a call reads from a function's prelude: the signature, and where the
// parameter names, the cell slots and the instructions start.
struct call_prelude_t {
    tav_bc_signature_t sig;
    const byte *code_info;  // the name index, then the parameter-name indices
    const byte *cell_info;  // one slot byte per cell
    const byte *bytecode;   // the first instruction
};

// Sets bit b (0 or 1, or a two-bit group) of a field at shift; a zero group
// is never shifted, so positions past the word are never formed.
inline void or_bits(size_t *field, size_t b, size_t shift) {
    if (b != 0) {
        *field |= b << shift;
    }
}

// Decodes the signature and size fields (their encoding is bc.h's) of a
// trusted blob: one the emitter wrote or the module loader checked. This runs
// once per call, so it reads the bytes directly; a typical function has one
// byte of each field.
void decode_call_prelude_long(const byte *p, call_prelude_t *out);

__attribute__((always_inline)) inline void decode_call_prelude(const byte *p, call_prelude_t *out) {
    if (!((p[0] | p[1]) & 0x80)) {
        // One byte each: no flags, no defaults, no keyword-only parameters.
        byte z = p[0];
        out->sig.n_state = ((z >> 3) & 0xf) + 1;
        out->sig.n_exc_stack = (z >> 2) & 1;
        out->sig.scope_flags = 0;
        out->sig.n_pos_args = z & 3;
        out->sig.n_kwonly_args = 0;
        out->sig.n_def_pos_args = 0;
        out->code_info = p + 2;
        out->cell_info = p + 2 + ((p[1] >> 1) & 0x3f);
        out->bytecode = out->cell_info + (p[1] & 1);
        return;
    }
    decode_call_prelude_long(p, out);
}

// Signatures and sizes of more than one byte.
__attribute__((noinline)) void decode_call_prelude_long(const byte *p, call_prelude_t *out) {
    byte z = *p++;
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 1;
    size_t A = z & 3;
    size_t F = 0;
    size_t K = 0;
    size_t D = 0;
    for (size_t n = 0; z & 0x80; ++n) {
        z = *p++;
        or_bits(&F, (z >> 6) & 1, n);
        or_bits(&S, (z >> 4) & 3, 4 + 2 * n);
        or_bits(&K, (z >> 3) & 1, n);
        or_bits(&A, (z >> 2) & 1, 2 + n);
        or_bits(&E, (z >> 1) & 1, 1 + n);
        or_bits(&D, z & 1, n);
    }
    out->sig.n_state = S + 1;
    out->sig.n_exc_stack = E;
    out->sig.scope_flags = F;
    out->sig.n_pos_args = A;
    out->sig.n_kwonly_args = K;
    out->sig.n_def_pos_args = D;
    size_t n_info = 0;
    size_t n_cell = 0;
    size_t n = 0;
    do {
        z = *p++;
        or_bits(&n_info, (z >> 1) & 0x3f, 6 * n);
        or_bits(&n_cell, z & 1, n);
        ++n;
    } while (z & 0x80);
    out->code_info = p;
    out->cell_info = p + n_info;
    out->bytecode = out->cell_info + n_cell;
}
}  // namespace

// ---- Bytecode functions: creation and queries ---------------------------------------

static bool is_fun_bc_record(tav_const_obj_t o) {
    // Generator and coroutine functions share the record and its attribute handler.
    const tav_obj_type_t *t = tav_obj_get_type(o);
    return TAV_TYPE_HAS_SLOT(t, attr) && TAV_TYPE_GET_SLOT(t, attr) == tav_obj_fun_bc_attr;
}

tav_obj_t tav_obj_new_fun_bc(const tav_obj_t *def_args, const byte *code, const tav_module_context_t *context,
                             tav_raw_code_t *const *child_table) {
    // The record is sized by the code's own counts, so binding never reads
    // past it whatever the defaults passed in.
    const byte *ip = code;
    tav_bc_signature_t sig;
    tav_bc_decode_signature(&ip, &sig);
    size_t n_def = sig.n_def_pos_args;
    bool has_kw_defaults = (sig.scope_flags & TAV_SCOPE_FLAG_DEFKWARGS) != 0;
    size_t n_extra = n_def + (has_kw_defaults ? 1 : 0);

    tav_obj_fun_bc_t *o = tav_obj_malloc_var(tav_obj_fun_bc_t, extra_args, tav_obj_t, n_extra, &tav_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    if (def_args == nullptr) {
        return TAV_OBJ_FROM_PTR(o);
    }
    tav_obj_t pos_defaults = def_args[0];
    if (pos_defaults != TAV_OBJ_NULL && tav_obj_is_type(pos_defaults, &tav_type_tuple)) {
        const tav_obj_tuple_t *t = (const tav_obj_tuple_t *)TAV_OBJ_TO_PTR(pos_defaults);
        memcpy(o->extra_args, t->items, (t->len < n_def ? t->len : n_def) * sizeof(tav_obj_t));
    }
    tav_obj_t kw_defaults = def_args[1];
    if (has_kw_defaults && kw_defaults != TAV_OBJ_NULL && tav_obj_is_type(kw_defaults, &tav_type_dict)) {
        o->extra_args[n_def] = kw_defaults;
    }
    return TAV_OBJ_FROM_PTR(o);
}

qstr tav_obj_fun_get_name(tav_const_obj_t fun) {
    if (tav_obj_is_type(fun, &tav_type_closure)) {
        fun = ((const tav_obj_closure_t *)fun)->fun;
    }
    if (!is_fun_bc_record(fun)) {
        return TAV_QSTR_;
    }
    const tav_obj_fun_bc_t *f = (const tav_obj_fun_bc_t *)fun;
    tav_bc_prelude_t prelude;
    tav_bc_decode_prelude(f->bytecode, &prelude);
    return f->context->constants.qstr_table[prelude.name_index];
}

void tav_obj_fun_bc_frame_counts(const tav_obj_fun_bc_t *fun, size_t *n_state, size_t *n_exc_stack) {
    call_prelude_t p;
    decode_call_prelude(fun->bytecode, &p);
    *n_state = p.sig.n_state;
    *n_exc_stack = p.sig.n_exc_stack;
}

static void fun_bc_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_printf(print, "<function %q at %p>", tav_obj_fun_get_name(o), TAV_OBJ_TO_PTR(o));
}

void tav_obj_fun_bc_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    if (dest[0] != TAV_OBJ_NULL) {
        return;  // both attributes are read-only
    }
    if (attr == TAV_QSTR___name__) {
        dest[0] = TAV_OBJ_NEW_QSTR(tav_obj_fun_get_name(self_in));
    } else if (attr == TAV_QSTR___globals__) {
        const tav_obj_fun_bc_t *f = (const tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(self_in);
        dest[0] = TAV_OBJ_FROM_PTR(f->context->module.globals);
    }
}

// ---- Bytecode functions: argument binding ------------------------------------------

[[noreturn]] static void positional_count_error(size_t expected, size_t given) {
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                             (int)expected, (int)given);
}

[[noreturn]] static void multiple_values_error(qstr name) {
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("function got multiple values for argument '%q'"), name);
}

// The interned word of parameter i, reading the var-uint name indices from the
// code info.
static tav_obj_t param_name(const tav_obj_fun_bc_t *fun, const byte *arg_names, size_t i) {
    const byte *p = arg_names;
    tav_uint_t index = 0;
    for (size_t k = 0; k <= i; k++) {
        index = tav_bc_read_uint(&p);
    }
    return TAV_OBJ_NEW_QSTR(fun->context->constants.qstr_table[index]);
}

// Binds the keyword pairs: each goes to the parameter of that name, or into the
// **kwargs dict. fastn[-i] is local i.
static void bind_keywords(const tav_obj_fun_bc_t *fun, const call_prelude_t *prelude, const byte *arg_names,
                          tav_obj_t *fastn, tav_obj_t kwargs, size_t n_kw, const tav_obj_t *pairs) {
    size_t n_params = prelude->sig.n_pos_args + prelude->sig.n_kwonly_args;
    for (size_t k = 0; k < n_kw; k++) {
        tav_obj_t name = pairs[2 * k];
        tav_obj_t value = pairs[2 * k + 1];
        if (!tav_obj_is_qstr(name)) {
            name = TAV_OBJ_NEW_QSTR(tav_obj_str_get_qstr(name));
        }
        // One pass over the var-uint name list per keyword.
        const byte *p = arg_names;
        bool matched = false;
        for (size_t j = 0; j < n_params; j++) {
            tav_uint_t index = tav_bc_read_uint(&p);
            if (TAV_OBJ_NEW_QSTR(fun->context->constants.qstr_table[index]) != name) {
                continue;
            }
            if (fastn[-(tav_int_t)j] != TAV_OBJ_NULL) {
                multiple_values_error(TAV_OBJ_QSTR_VALUE(name));
            }
            fastn[-(tav_int_t)j] = value;
            matched = true;
            break;
        }
        if (matched) {
            continue;
        }
        if (kwargs == TAV_OBJ_NULL) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("unexpected keyword argument '%q'"), TAV_OBJ_QSTR_VALUE(name));
        }
        tav_map_t *map = tav_obj_dict_get_map(kwargs);
        if (tav_map_lookup(map, name, TAV_MAP_LOOKUP) != nullptr) {
            multiple_values_error(TAV_OBJ_QSTR_VALUE(name));
        }
        tav_obj_dict_store(kwargs, name, value);
    }
}

// Binds every other kind of call: surplus positional arguments for *args,
// defaults, keywords, keyword-only parameters and **kwargs. The state slots
// are zeroed already.
static void bind_general(tav_code_state_t *code_state, const call_prelude_t *prelude, size_t n_args, size_t n_kw,
                         const tav_obj_t *args) {
    const tav_obj_fun_bc_t *fun = code_state->fun_bc;
    const tav_bc_signature_t &sig = prelude->sig;
    size_t n_pos = sig.n_pos_args;
    size_t n_kwonly = sig.n_kwonly_args;
    size_t n_def = sig.n_def_pos_args;
    size_t n_required = n_pos - n_def;  // positional parameters without defaults
    bool has_varargs = (sig.scope_flags & TAV_SCOPE_FLAG_VARARGS) != 0;
    bool has_kwargs = (sig.scope_flags & TAV_SCOPE_FLAG_VARKEYWORDS) != 0;
    bool has_kw_defaults = (sig.scope_flags & TAV_SCOPE_FLAG_DEFKWARGS) != 0;

    tav_obj_t *fastn = &code_state->state[code_state->n_state - 1];
    const tav_obj_t *defaults = fun->extra_args;
    size_t varargs_local = n_pos + n_kwonly;
    size_t kwargs_local = varargs_local + (has_varargs ? 1 : 0);

    size_t n_bound = n_args;
    if (n_args > n_pos) {
        if (!has_varargs) {
            positional_count_error(n_pos, n_args);
        }
        fastn[-(tav_int_t)varargs_local] = tav_obj_new_tuple(n_args - n_pos, args + n_pos);
        n_bound = n_pos;
    } else {
        if (has_varargs) {
            fastn[-(tav_int_t)varargs_local] = tav_const_empty_tuple;
        }
        if (n_kw == 0 && !has_kw_defaults) {
            if (n_args < n_required) {
                positional_count_error(n_required, n_args);
            }
            for (size_t i = n_args; i < n_pos; i++) {
                fastn[-(tav_int_t)i] = defaults[i - n_required];
            }
        }
    }
    for (size_t i = 0; i < n_bound; i++) {
        fastn[-(tav_int_t)i] = args[i];
    }

    if (n_kw > 0 || has_kw_defaults) {
        // The parameter names follow the function's own name in the code info.
        const byte *arg_names = prelude->code_info;
        tav_bc_read_uint(&arg_names);
        tav_obj_t kwargs = TAV_OBJ_NULL;
        if (has_kwargs) {
            kwargs = tav_obj_new_dict(n_kw);
            fastn[-(tav_int_t)kwargs_local] = kwargs;
        }
        bind_keywords(fun, prelude, arg_names, fastn, kwargs, n_kw, args + n_args);
        for (size_t i = n_required; i < n_pos; i++) {
            if (fastn[-(tav_int_t)i] == TAV_OBJ_NULL) {
                fastn[-(tav_int_t)i] = defaults[i - n_required];
            }
        }
        for (size_t i = n_required; i-- > 0;) {
            if (fastn[-(tav_int_t)i] == TAV_OBJ_NULL) {
                tav_raise_TypeError_varg(TAV_ERROR_TEXT("function missing required positional argument #%d"),
                                         (int)i);
            }
        }
        tav_obj_t kw_defaults = has_kw_defaults ? defaults[n_def] : TAV_OBJ_NULL;
        for (size_t i = n_pos; i < n_pos + n_kwonly; i++) {
            if (fastn[-(tav_int_t)i] != TAV_OBJ_NULL) {
                continue;
            }
            tav_obj_t name = param_name(fun, arg_names, i);
            tav_map_elem_t *e = nullptr;
            if (kw_defaults != TAV_OBJ_NULL) {
                e = tav_map_lookup(tav_obj_dict_get_map(kw_defaults), name, TAV_MAP_LOOKUP);
            }
            if (e == nullptr) {
                tav_raise_TypeError_varg(TAV_ERROR_TEXT("function missing required keyword argument '%q'"),
                                         TAV_OBJ_QSTR_VALUE(name));
            }
            fastn[-(tav_int_t)i] = e->value;
        }
    } else {
        if (n_kwonly > 0) {
            tav_raise_TypeError(TAV_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (has_kwargs) {
            fastn[-(tav_int_t)kwargs_local] = tav_obj_new_dict(0);
        }
    }
}

// tav_setup_code_state with the prelude decoded by the caller. Its callers
// keep the loop that clears the slots a loop (a few words as a rule, cheaper
// than a call to memset).
// (A GCC option: clang, which builds the fuzz targets, has no such attribute.)
#if defined(__clang__)
#define TAV_KEEP_LOOPS
#else
#define TAV_KEEP_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
__attribute__((always_inline)) static inline void bind_call(tav_code_state_t *code_state, const call_prelude_t *prelude, size_t n_args,
                             size_t n_kw, const tav_obj_t *args) {
    const tav_bc_signature_t &sig = prelude->sig;
    size_t n_state = code_state->n_state;
    code_state->ip = prelude->bytecode;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    tav_obj_t *fastn = &code_state->state[n_state - 1];
    constexpr size_t special = TAV_SCOPE_FLAG_VARARGS | TAV_SCOPE_FLAG_VARKEYWORDS | TAV_SCOPE_FLAG_DEFKWARGS;
    if (n_kw == 0 && n_args == sig.n_pos_args && sig.n_kwonly_args == 0 && (sig.scope_flags & special) == 0) {
        // The common call: exactly the positional parameters. The arguments
        // fill the top slots; the rest start empty.
        for (size_t i = 0; i < n_args; i++) {
            fastn[-(tav_int_t)i] = args[i];
        }
        for (tav_obj_t *slot = code_state->state, *end = slot + (n_state - n_args); slot < end; slot++) {
            *slot = TAV_OBJ_NULL;
        }
    } else {
        memset(code_state->state, 0, n_state * sizeof(tav_obj_t));
        bind_general(code_state, prelude, n_args, n_kw, args);
    }
    // Captured variables live in cells; a captured parameter keeps its bound value.
    for (const byte *c = prelude->cell_info; c < prelude->bytecode; c++) {
        tav_obj_t *local = &fastn[-(tav_int_t)*c];
        *local = tav_obj_new_cell(*local);
    }
}

TAV_KEEP_LOOPS void tav_setup_code_state(tav_code_state_t *code_state, size_t n_args, size_t n_kw,
                                         const tav_obj_t *args) {
    call_prelude_t prelude;
    decode_call_prelude(code_state->fun_bc->bytecode, &prelude);
    bind_call(code_state, &prelude, n_args, n_kw, args);
}

// ---- Bytecode functions: the call -------------------------------------------------------

TAV_KEEP_LOOPS tav_obj_t tav_obj_fun_bc_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_cstack_check();
    tav_obj_fun_bc_t *fun = (tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(self_in);
    call_prelude_t prelude;
    decode_call_prelude(fun->bytecode, &prelude);
    size_t n_state = prelude.sig.n_state;

    // The frame lives on the Python value stack; an exception that passes
    // resets that stack to where its handler was pushed. The usual case, room
    // for it, is the allocator's bump done here; tav_pystack_alloc raises.
    size_t frame_bytes = tav_align_up(tav_code_state_size(n_state, prelude.sig.n_exc_stack), 8);
    byte *frame = TAV_STATE_THREAD(pystack_cur);
    if (frame_bytes <= (size_t)(TAV_STATE_THREAD(pystack_end) - frame)) {
        TAV_STATE_THREAD(pystack_cur) = frame + frame_bytes;
    } else {
        frame = (byte *)tav_pystack_alloc(frame_bytes);
    }
    tav_code_state_t *code_state = (tav_code_state_t *)frame;
    code_state->fun_bc = fun;
    code_state->n_state = (uint16_t)n_state;
    bind_call(code_state, &prelude, n_args, n_kw, args);

    code_state->old_globals = TAV_STATE_THREAD(dict_globals);
    TAV_STATE_THREAD(dict_globals) = fun->context->module.globals;
    tav_vm_return_kind_t kind = tav_execute_bytecode(code_state, TAV_OBJ_NULL);
    TAV_STATE_THREAD(dict_globals) = code_state->old_globals;

    tav_obj_t result = kind == TAV_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    // tav_pystack_free: the frame is the newest block, or the stack is broken.
    tav_assert(frame >= TAV_STATE_THREAD(pystack_start) && frame <= TAV_STATE_THREAD(pystack_cur));
    TAV_STATE_THREAD(pystack_cur) = frame;
    if (kind == TAV_VM_RETURN_NORMAL) {
        return result;
    }
    // A plain function never yields: the compiler gives generators another type.
    tav_assert(kind == TAV_VM_RETURN_EXCEPTION);
    nlr_raise(result);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_fun_bc, TAV_QSTR_function, TAV_TYPE_FLAG_METHOD_BINDING, print, fun_bc_print,
                          call, tav_obj_fun_bc_call, attr, tav_obj_fun_bc_attr);
