// The `type` and `object` types and the parent-chain walk behind subclass tests.
#include "py/objtype.h"

#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavprint.h"

static void type_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    const tav_obj_type_t *t = (const tav_obj_type_t *)TAV_OBJ_TO_PTR(o);
    tav_printf(print, "<class '%q'>", (qstr)t->name);
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_type, TAV_QSTR_type, TAV_TYPE_FLAG_NONE, print, type_print);

static void object_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_printf(print, "<%q object at %p>", tav_obj_get_type_qstr(o), TAV_OBJ_TO_PTR(o));
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_object, TAV_QSTR_object, TAV_TYPE_FLAG_NONE, print, object_print);

bool tav_obj_is_subclass_fast(tav_const_obj_t object, tav_const_obj_t classinfo) {
    // Depth-first over the parents; a class hierarchy is shallow, but a native
    // base tuple can fan out, so keep within the native stack.
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!tav_obj_is_type(object, &tav_type_type)) {
            return false;
        }
        const tav_obj_type_t *t = (const tav_obj_type_t *)object;
        if (!TAV_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        const void *parent = TAV_TYPE_GET_SLOT(t, parent);
        if (parent == nullptr) {
            return false;
        }
        if (((const tav_obj_base_t *)parent)->type == &tav_type_tuple) {
            const tav_obj_tuple_t *bases = (const tav_obj_tuple_t *)parent;
            tav_cstack_check();
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (tav_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            if (bases->len == 0) {
                return false;
            }
            object = bases->items[bases->len - 1];
        } else {
            object = parent;
        }
    }
}

tav_obj_t tav_obj_instance_native_base(tav_obj_t self_in, const tav_obj_type_t *native_type) {
    const tav_obj_type_t *t = tav_obj_get_type(self_in);
    if (!(t->flags & TAV_TYPE_FLAG_USER_CLASS)) {
        return self_in;
    }
    tav_assert(tav_obj_is_subclass_fast(t, native_type));
    return ((tav_obj_instance_t *)TAV_OBJ_TO_PTR(self_in))->subobj[0];
}
