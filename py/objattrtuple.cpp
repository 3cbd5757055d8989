// Attribute tuples: read-only records of native modules, tuples whose items
// are also attributes named by a constant field array kept past the last item.
#include "py/objnamedtuple.h"
#include "py/runtime.h"
#include "py/tavprint.h"

// Builds tuples that carry one extra word: after the len visible items sits the address of a
// constant array of field names. Printing and attribute lookup reach the names through that word
// and pair fields[i] with items[i], so the two arrays must be in the same order. len does not
// count the extra word, and length, operators, indexing and iteration are handed to the plain
// tuple's functions.
static tav_obj_tuple_t *as_tuple(tav_obj_t o) { return (tav_obj_tuple_t *)TAV_OBJ_TO_PTR(o); }

static const qstr_short_t *attrtuple_fields(tav_obj_tuple_t *t) { return (const qstr_short_t *)t->items[t->len]; }

tav_obj_t tav_obj_new_attrtuple(const qstr_short_t *fields, size_t n, const tav_obj_t *items) {
    // Room for n + 1 words. The last one keeps the address of fields, not a copy, so the array
    // must live at least as long as the tuple.
    tav_obj_tuple_t *t = tav_obj_malloc_var(tav_obj_tuple_t, items, tav_obj_t, n + 1, &tav_type_attrtuple);
    t->len = n;
    for (size_t i = 0; i < n; i++) {
        t->items[i] = items[i];
    }
    t->items[n] = TAV_OBJ_FROM_PTR((void *)fields);
    return TAV_OBJ_FROM_PTR(t);
}

void tav_obj_attrtuple_print_helper(const tav_print_t *print, const qstr_short_t *fields, tav_obj_tuple_t *tuple) {
    tav_print_str(print, "(");
    for (size_t i = 0; i < tuple->len; i++) {
        if (i > 0) {
            tav_print_str(print, ", ");
        }
        tav_printf(print, "%q=", (qstr)fields[i]);
        tav_obj_print_helper(print, tuple->items[i], PRINT_REPR);
    }
    tav_print_str(print, ")");
}

static void attrtuple_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_obj_tuple_t *t = as_tuple(o);
    tav_obj_attrtuple_print_helper(print, attrtuple_fields(t), t);
}

static void attrtuple_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    // A load arrives with dest[0] null; anything else asks for a change, which a read-only record
    // refuses.
    if (dest[0] != TAV_OBJ_NULL) {
        tav_raise_AttributeError(TAV_ERROR_TEXT("can't set attribute"));
    }
    tav_obj_tuple_t *t = as_tuple(self_in);
    const qstr_short_t *fields = attrtuple_fields(t);
    // A linear search: with fields (a, b), asking for b finds i = 1 and gives items[1]. An unknown
    // name leaves dest[0] null.
    for (size_t i = 0; i < t->len; i++) {
        if (fields[i] == attr) {
            dest[0] = t->items[i];
            return;
        }
    }
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_attrtuple, TAV_QSTR_tuple, TAV_TYPE_FLAG_EQ_ANY_TYPE, print, attrtuple_print,
                          unary_op, tav_obj_tuple_unary_op, binary_op, tav_obj_tuple_binary_op, attr, attrtuple_attr,
                          subscr, tav_obj_tuple_subscr, iter, tav_obj_tuple_getiter, parent, &tav_type_tuple);
