// Runtime operations the core itself needs: unary operators (hashing among
// them), method lookup for finalisers, and calling an object.
#include "py/runtime.h"

#include "py/objint.h"
#include "py/objstr.h"
#include "py/tavmalloc.h"

tav_obj_t tav_unary_op(tav_unary_op_t op, tav_obj_t arg) {
    if (op == TAV_UNARY_OP_NOT) {
        return tav_obj_new_bool(!tav_obj_is_true(arg));
    }
    if (tav_obj_is_small_int(arg)) {
        tav_int_t v = TAV_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case TAV_UNARY_OP_BOOL:
                return tav_obj_new_bool(v != 0);
            case TAV_UNARY_OP_HASH:
            case TAV_UNARY_OP_POSITIVE:
            case TAV_UNARY_OP_INT_MAYBE:
                return arg;
            case TAV_UNARY_OP_NEGATIVE:
                // -(-1073741824) does not fit a small integer.
                return tav_obj_new_int(-v);
            case TAV_UNARY_OP_ABS:
                return tav_obj_new_int(v < 0 ? -v : v);
            case TAV_UNARY_OP_INVERT:
                return TAV_OBJ_NEW_SMALL_INT(~v);
            default:
                break;
        }
    } else if (op == TAV_UNARY_OP_HASH && tav_obj_is_str_or_bytes(arg)) {
        return TAV_OBJ_NEW_SMALL_INT(tav_obj_str_get_hash(arg));
    }
    const tav_obj_type_t *t = tav_obj_get_type(arg);
    if (TAV_TYPE_HAS_SLOT(t, unary_op)) {
        tav_obj_t r = TAV_TYPE_GET_SLOT(t, unary_op)(op, arg);
        if (r != TAV_OBJ_NULL) {
            return r;
        }
    } else if (op == TAV_UNARY_OP_HASH) {
        // An object without operators hashes by its address, as a small integer.
        return (tav_obj_t)(uintptr_t)((tav_obj_word(arg) << 1) | 1);
    }
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_const_true;
        case TAV_UNARY_OP_INT_MAYBE:
        case TAV_UNARY_OP_FLOAT_MAYBE:
        case TAV_UNARY_OP_COMPLEX_MAYBE:
            return TAV_OBJ_NULL;
        default:
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("unsupported type for %q: '%s'"),
                                     (qstr)tav_unary_op_method_name[op], tav_obj_get_type_str(arg));
    }
}

// Looks attr up in the locals dict of type t and its parents, depth first.
static tav_obj_t lookup_in_type(const tav_obj_type_t *t, qstr attr) {
    while (t != nullptr) {
        if (TAV_TYPE_HAS_SLOT(t, locals_dict)) {
            tav_map_t *locals = &TAV_TYPE_GET_SLOT(t, locals_dict)->map;
            tav_map_elem_t *e = tav_map_lookup(locals, TAV_OBJ_NEW_QSTR(attr), TAV_MAP_LOOKUP);
            if (e != nullptr) {
                return e->value;
            }
        }
        if (!TAV_TYPE_HAS_SLOT(t, parent)) {
            break;
        }
        const void *parent = TAV_TYPE_GET_SLOT(t, parent);
        if (parent == nullptr || ((const tav_obj_base_t *)parent)->type != &tav_type_type) {
            // Multiple bases are walked by the class machinery's full lookup.
            break;
        }
        t = (const tav_obj_type_t *)parent;
    }
    return TAV_OBJ_NULL;
}

void tav_load_method_maybe(tav_obj_t base, qstr attr, tav_obj_t *dest) {
    dest[0] = TAV_OBJ_NULL;
    dest[1] = TAV_OBJ_NULL;
    const tav_obj_type_t *t = tav_obj_get_type(base);
    tav_obj_t member = lookup_in_type(t, attr);
    if (member == TAV_OBJ_NULL) {
        return;
    }
    if (tav_obj_get_type(member)->flags & TAV_TYPE_FLAG_METHOD_BINDING) {
        dest[0] = member;
        dest[1] = base;
    } else {
        dest[0] = member;
    }
}

tav_obj_t tav_call_function_n_kw(tav_obj_t fun, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    const tav_obj_type_t *t = tav_obj_get_type(fun);
    if (TAV_TYPE_HAS_SLOT(t, call)) {
        return TAV_TYPE_GET_SLOT(t, call)(fun, n_args, n_kw, args);
    }
    if (t == &tav_type_type) {
        const tav_obj_type_t *type = (const tav_obj_type_t *)TAV_OBJ_TO_PTR(fun);
        if (TAV_TYPE_HAS_SLOT(type, make_new)) {
            return TAV_TYPE_GET_SLOT(type, make_new)(type, n_args, n_kw, args);
        }
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("cannot create '%q' instances"), (qstr)type->name);
    }
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' object isn't callable"), (qstr)t->name);
}

void tav_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    if (n_kw > 0 && !takes_kw) {
        tav_raise_TypeError(TAV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                     (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("function missing %d required positional arguments"),
                                 (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                 (int)n_args);
    }
}

// ---- Iteration ----------------------------------------------------------------------

tav_obj_t tav_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    tav_assert(o != TAV_OBJ_NULL);
    const tav_obj_type_t *t = tav_obj_get_type(o);
    uint16_t iter_kind = t->flags & TAV_TYPE_FLAG_ITER_MASK;
    if (iter_kind == TAV_TYPE_FLAG_ITER_NEXT || iter_kind == TAV_TYPE_FLAG_ITER_STREAM) {
        return o;
    }
    if (TAV_TYPE_HAS_SLOT(t, iter)) {
        tav_getiter_fun_t getiter =
            iter_kind == TAV_TYPE_FLAG_ITER_PAIR
                ? ((const tav_getiter_iternext_custom_t *)TAV_TYPE_GET_SLOT(t, iter))->getiter
                : (tav_getiter_fun_t)TAV_TYPE_GET_SLOT(t, iter);
        if (iter_buf == nullptr && !(t->flags & TAV_TYPE_FLAG_USER_CLASS)) {
            iter_buf = (tav_obj_iter_buf_t *)m_malloc(sizeof(tav_obj_iter_buf_t));
        }
        tav_obj_t it = getiter(o, iter_buf);
        if (it != TAV_OBJ_NULL) {
            return it;
        }
    }
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' object isn't iterable"), (qstr)t->name);
}

tav_obj_t tav_iternext_allow_raise(tav_obj_t o) {
    tav_cstack_check();
    const tav_obj_type_t *t = tav_obj_get_type(o);
    uint16_t iter_kind = t->flags & TAV_TYPE_FLAG_ITER_MASK;
    if (iter_kind == TAV_TYPE_FLAG_ITER_NEXT) {
        return ((tav_iternext_fun_t)TAV_TYPE_GET_SLOT(t, iter))(o);
    }
    if (iter_kind == TAV_TYPE_FLAG_ITER_PAIR) {
        return ((const tav_getiter_iternext_custom_t *)TAV_TYPE_GET_SLOT(t, iter))->iternext(o);
    }
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)t->name);
}

tav_obj_t tav_contains_by_iteration(tav_obj_t container, tav_obj_t item) {
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(container, &iter_buf);
    tav_obj_t next;
    while ((next = tav_iternext_allow_raise(it)) != TAV_OBJ_STOP_ITERATION) {
        if (tav_obj_equal(next, item)) {
            return tav_const_true;
        }
    }
    return tav_const_false;
}
