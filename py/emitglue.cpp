// Raw codes, and function objects made from them.
#include "py/emitglue.h"

#include "py/bc.h"
#include "py/gc.h"
#include "py/tavmalloc.h"

// Turns a finished bytecode blob into callable objects. A raw code starts out reserved, becomes
// bytecode once a blob is assigned to it, and only then may functions or closures be made from it.
// The length helpers measure a blob by decoding it, since its size is not stored here.
tav_raw_code_t *tav_emit_glue_new_raw_code() {
    tav_raw_code_t *rc = m_new0(tav_raw_code_t, 1);
    rc->kind = TAV_CODE_RESERVED;
    return rc;
}

// Both pointers are kept without copying, so the blob and the child array must outlive the raw
// code.
void tav_emit_glue_assign_bytecode(tav_raw_code_t *rc, const byte *fun_data, tav_raw_code_t **children,
                                   uint16_t scope_flags) {
    rc->kind = TAV_CODE_BYTECODE;
    rc->is_generator = (scope_flags & TAV_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & TAV_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = fun_data;
    rc->children = children;
}

size_t tav_emit_glue_blob_len(const byte *fun_data) {
    if (fun_data == nullptr || !gc_ptr_on_heap(fun_data)) {
        return 0;
    }
    // The block's size serves only as the upper bound for decoding; the result is prelude plus
    // code, which may be shorter.
    size_t block = gc_nbytes(fun_data);
    tav_bc_prelude_t prelude;
    if (!tav_bc_decode_prelude_checked(fun_data, block, &prelude)) {
        return 0;
    }
    size_t code_start = (size_t)(prelude.bytecode - fun_data);
    return code_start + tav_bc_code_length(prelude.bytecode, block - code_start);
}

size_t tav_emit_glue_fun_data_len(const tav_raw_code_t *rc) {
    return rc->kind == TAV_CODE_BYTECODE ? tav_emit_glue_blob_len(rc->fun_data) : 0;
}

// Async is tested first, so code with both flags gets the coroutine type.
tav_obj_t tav_make_function_from_proto_fun(const tav_raw_code_t *rc, const tav_module_context_t *context,
                                           const tav_obj_t *def_args) {
    tav_assert(rc->kind == TAV_CODE_BYTECODE);
    tav_obj_t fun = tav_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // Generator and coroutine functions are bytecode functions with another type.
    if (rc->is_async) {
        ((tav_obj_base_t *)TAV_OBJ_TO_PTR(fun))->type = &tav_type_coro_wrap;
    } else if (rc->is_generator) {
        ((tav_obj_base_t *)TAV_OBJ_TO_PTR(fun))->type = &tav_type_gen_wrap;
    }
    return fun;
}

tav_obj_t tav_make_closure_from_proto_fun(const tav_raw_code_t *rc, const tav_module_context_t *context,
                                          tav_uint_t n_closed_over, const tav_obj_t *args) {
    tav_obj_t fun;
    // The flag means two default-argument entries precede the closed-over ones: with it and a
    // count of 3, args holds 5 entries and the closure takes args[2] to args[4].
    if (n_closed_over & TAV_CLOSURE_HAS_DEFARGS) {
        fun = tav_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        fun = tav_make_function_from_proto_fun(rc, context, nullptr);
    }
    return tav_obj_new_closure(fun, n_closed_over & 0xff, args);
}
