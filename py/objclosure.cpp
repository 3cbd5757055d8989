// Closures: an inner bytecode function together with the cells it captured.
// Calling one passes the cells ahead of the call's own positional arguments,
// so the inner function finds them as its first locals.
#include <cstring>

#include "py/emitglue.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

// Combined arrays up to this many words are built on the native stack.
constexpr size_t CLOSURE_STACK_ARGS = 5;

// The cells, then the call's own array (which may be absent when empty).
static void combine(tav_obj_t *dest, const tav_obj_closure_t *self, const tav_obj_t *args, size_t n_given) {
    memcpy(dest, self->closed, self->n_closed * sizeof(tav_obj_t));
    if (n_given > 0) {
        memcpy(dest + self->n_closed, args, n_given * sizeof(tav_obj_t));
    }
}

static tav_obj_t closure_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    const tav_obj_closure_t *self = (const tav_obj_closure_t *)TAV_OBJ_TO_PTR(self_in);
    size_t n_given = n_args + 2 * n_kw;
    size_t n_total = self->n_closed + n_given;
    if (n_total <= CLOSURE_STACK_ARGS) {
        tav_obj_t combined[CLOSURE_STACK_ARGS];
        combine(combined, self, args, n_given);
        return tav_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, combined);
    }
    tav_obj_t *combined = m_new(tav_obj_t, n_total);
    combine(combined, self, args, n_given);
    tav_obj_t result = tav_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, combined);
    // Nothing else refers to the array; after an exception the collector takes it.
    m_del(tav_obj_t, combined, n_total);
    return result;
}

static void closure_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_printf(print, "<closure %q at %p>", tav_obj_fun_get_name(o), TAV_OBJ_TO_PTR(o));
}

// Attributes are those of the inner function.
static void closure_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    if (dest[0] != TAV_OBJ_NULL) {
        return;
    }
    const tav_obj_closure_t *self = (const tav_obj_closure_t *)TAV_OBJ_TO_PTR(self_in);
    tav_load_method_maybe(self->fun, attr, dest);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_closure, TAV_QSTR_closure, TAV_TYPE_FLAG_METHOD_BINDING, print, closure_print,
                          call, closure_call, attr, closure_attr);

tav_obj_t tav_obj_new_closure(tav_obj_t fun, size_t n_closed, const tav_obj_t *closed) {
    tav_obj_closure_t *o = tav_obj_malloc_var(tav_obj_closure_t, closed, tav_obj_t, n_closed, &tav_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    if (n_closed > 0) {
        memcpy(o->closed, closed, n_closed * sizeof(tav_obj_t));
    }
    return TAV_OBJ_FROM_PTR(o);
}
