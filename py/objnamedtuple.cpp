// collections.namedtuple: classes of tuples whose items are also attributes,
// made at run time.
#include "py/objnamedtuple.h"

#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

static const tav_obj_namedtuple_type_t *as_namedtuple_type(const tav_obj_type_t *t) {
    return (const tav_obj_namedtuple_type_t *)t;
}

size_t tav_obj_namedtuple_find_field(const tav_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return i;
        }
    }
    return SIZE_MAX;
}

// ---- Instances ------------------------------------------------------------------------

static void namedtuple_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    const tav_obj_namedtuple_type_t *type = as_namedtuple_type(tav_obj_get_type(o));
    tav_obj_tuple_t *t = (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(o);
    tav_printf(print, "%q(", (qstr)type->name);
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) {
            tav_print_str(print, ", ");
        }
        tav_printf(print, "%q=", type->fields[i]);
        tav_obj_print_helper(print, t->items[i], PRINT_REPR);
    }
    tav_print_str(print, ")");
}

// Fields read by name; they cannot be set or deleted.
static void namedtuple_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    if (dest[0] != TAV_OBJ_NULL) {
        tav_raise_AttributeError(TAV_ERROR_TEXT("can't set attribute"));
    }
    const tav_obj_namedtuple_type_t *type = as_namedtuple_type(tav_obj_get_type(self_in));
    size_t i = tav_obj_namedtuple_find_field(type, attr);
    if (i != SIZE_MAX) {
        dest[0] = ((tav_obj_tuple_t *)TAV_OBJ_TO_PTR(self_in))->items[i];
    }
}

// P(*args, **kwargs): the positional values first, then the keywords by field name.
static tav_obj_t namedtuple_make_new(const tav_obj_type_t *type_in, size_t n_args, size_t n_kw,
                                     const tav_obj_t *args) {
    const tav_obj_namedtuple_type_t *type = as_namedtuple_type(type_in);
    size_t n_fields = type->n_fields;
    if (n_args + n_kw != n_fields) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                 (int)n_fields, (int)(n_args + n_kw));
    }
    // Allocated directly so that even a class without fields gives its own
    // instances rather than the shared empty tuple.
    tav_obj_tuple_t *t = tav_obj_malloc_var(tav_obj_tuple_t, items, tav_obj_t, n_fields, type_in);
    t->len = n_fields;
    for (size_t i = 0; i < n_args; i++) {
        t->items[i] = args[i];
    }
    const tav_obj_t *kw = args + n_args;
    for (size_t i = 0; i < n_kw; i++) {
        qstr name = tav_obj_str_get_qstr(kw[2 * i]);
        size_t id = tav_obj_namedtuple_find_field(type, name);
        if (id == SIZE_MAX) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        if (t->items[id] != TAV_OBJ_NULL) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("function got multiple values for argument '%q'"), name);
        }
        t->items[id] = kw[2 * i + 1];
    }
    return TAV_OBJ_FROM_PTR(t);
}

// ---- Classes --------------------------------------------------------------------------

tav_obj_namedtuple_type_t *tav_obj_new_namedtuple_base(size_t n_fields, const tav_obj_t *fields) {
    size_t bytes = sizeof(tav_obj_namedtuple_type_t) + n_fields * sizeof(qstr);
    // Both allocations of the type are zeroed: every slot index starts absent.
    tav_obj_namedtuple_type_t *type = (tav_obj_namedtuple_type_t *)m_malloc0(bytes);
    type->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        type->fields[i] = tav_obj_str_get_qstr(fields[i]);
    }
    return type;
}

// A named-tuple class called name: the tuple's operations, its own
// constructor, printer and attribute lookup, and tuple as parent.
static tav_obj_t new_namedtuple_type(qstr name, size_t n_fields, const tav_obj_t *fields) {
    tav_obj_namedtuple_type_t *nt = tav_obj_new_namedtuple_base(n_fields, fields);
    tav_obj_type_t *type = (tav_obj_type_t *)nt;
    type->base.type = &tav_type_type;
    // Equality also with plain tuples and other tuple types, as the tuple operator allows.
    type->flags = TAV_TYPE_FLAG_EQ_ANY_TYPE;
    type->name = (uint16_t)name;
    TAV_TYPE_SET_SLOT(type, make_new, namedtuple_make_new, 0);
    TAV_TYPE_SET_SLOT(type, print, namedtuple_print, 1);
    TAV_TYPE_SET_SLOT(type, unary_op, tav_obj_tuple_unary_op, 2);
    TAV_TYPE_SET_SLOT(type, binary_op, tav_obj_tuple_binary_op, 3);
    TAV_TYPE_SET_SLOT(type, attr, namedtuple_attr, 4);
    TAV_TYPE_SET_SLOT(type, subscr, tav_obj_tuple_subscr, 5);
    TAV_TYPE_SET_SLOT(type, iter, tav_obj_tuple_getiter, 6);
    TAV_TYPE_SET_SLOT(type, parent, &tav_type_tuple, 7);
    return TAV_OBJ_FROM_PTR(type);
}

static bool is_field_separator(byte c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// namedtuple(name, fields): fields is a list or tuple of names, or one string
// of names separated by whitespace (so commas stay part of the names).
static tav_obj_t namedtuple_fun(tav_obj_t name_in, tav_obj_t fields_in) {
    qstr name = tav_obj_str_get_qstr(name_in);
    if (!tav_obj_is_str(fields_in)) {
        size_t n_fields;
        tav_obj_t *fields;
        tav_obj_get_array(fields_in, &n_fields, &fields);
        return new_namedtuple_type(name, n_fields, fields);
    }
    size_t len;
    const byte *text = (const byte *)tav_obj_str_get_data(fields_in, &len);
    size_t n_fields = 0;
    for (size_t i = 0; i < len;) {
        while (i < len && is_field_separator(text[i])) {
            i++;
        }
        if (i < len) {
            n_fields++;
        }
        while (i < len && !is_field_separator(text[i])) {
            i++;
        }
    }
    tav_obj_t fields = tav_obj_new_tuple(n_fields, nullptr);
    tav_obj_t *items = ((tav_obj_tuple_t *)TAV_OBJ_TO_PTR(fields))->items;
    size_t n = 0;
    for (size_t i = 0; i < len;) {
        while (i < len && is_field_separator(text[i])) {
            i++;
        }
        size_t start = i;
        while (i < len && !is_field_separator(text[i])) {
            i++;
        }
        if (i > start) {
            items[n++] = TAV_OBJ_NEW_QSTR(qstr_from_strn((const char *)text + start, i - start));
        }
    }
    return new_namedtuple_type(name, n_fields, items);
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_namedtuple_obj, namedtuple_fun);
