// Argument-count checks, named-parameter parsing and the shared validators of
// native functions.
#include "py/argcheck.h"

#include "py/objstr.h"
#include "py/runtime.h"

// Keywords are refused before the counts are looked at, so a call wrong in both ways reports the
// keywords. The maximum is compared as a plain number, without a special case for
// TAV_OBJ_FUN_ARGS_MAX.
void tav_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = tav_obj_fun_sig_min(sig);
    size_t n_args_max = tav_obj_fun_sig_max(sig);
    if (n_kw > 0 && !tav_obj_fun_sig_takes_kw(sig)) {
        tav_raise_TypeError(TAV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count gets one message for both too few and too many. With a range the two cases
    // differ: for 1 to 3 arguments, a call with none reports 1 missing, and a call with 5 reports
    // at most 3, got 5.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                     (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("function missing %d required positional arguments"),
                                 (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                 (int)n_args_max, (int)n_args);
    }
}

// ---- Named-parameter parsing --------------------------------------------------

[[noreturn]] static void extra_positional() {
    tav_raise_TypeError(TAV_ERROR_TEXT("extra positional arguments given"));
}

// Called when some given keyword matched no specification: names the first
// such keyword. A keyword that duplicates a positionally given parameter is
// reported the same way, since only specifications from n_pos on are searched.
[[noreturn]] static void unknown_keyword(size_t n_pos, tav_map_t *kws, size_t n_allowed, const tav_arg_t *allowed) {
    // The walk covers alloc rather than used, because filled slots need not be contiguous in the
    // table.
    for (size_t i = 0; i < kws->alloc; i++) {
        if (!tav_map_slot_is_filled(kws, i)) {
            continue;
        }
        tav_obj_t key = kws->table[i].key;
        bool matched = false;
        for (size_t j = n_pos; j < n_allowed && !matched; j++) {
            matched = tav_obj_equal(key, TAV_OBJ_NEW_QSTR(allowed[j].qst));
        }
        if (!matched) {
            tav_raise_TypeError_varg(TAV_ERROR_TEXT("unexpected keyword argument '%q'"), tav_obj_str_get_qstr(key));
        }
    }
    // Reached when every keyword matches a specification and yet parsing found fewer than the map
    // holds, as a name stored twice would cause.
    tav_raise_TypeError(TAV_ERROR_TEXT("extra keyword arguments given"));
}

// Makes one pass over the specifications, taking entry i from pos[i] while positional values last
// and from the keyword map after that. Values are stored as the pass goes, so out may be partly
// filled when an error is raised.
void tav_arg_parse_all(size_t n_pos, const tav_obj_t *pos, tav_map_t *kws, size_t n_allowed,
                       const tav_arg_t *allowed, tav_arg_val_t *out) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        tav_obj_t given;
        if (i < n_pos) {
            // Positional values are matched by index alone, so keyword-only entries have to follow
            // the positional ones in the array.
            if (allowed[i].flags & TAV_ARG_KW_ONLY) {
                extra_positional();
            }
            pos_found++;
            given = pos[i];
        } else {
            tav_map_elem_t *kw = kws == nullptr
                                     ? nullptr
                                     : tav_map_lookup(kws, TAV_OBJ_NEW_QSTR(allowed[i].qst), TAV_MAP_LOOKUP);
            if (kw == nullptr) {
                if (allowed[i].flags & TAV_ARG_REQUIRED) {
                    tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied as a whole union and skips the conversion below, so defval
                // must already hold the member that belongs to the entry's kind.
                out[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // The mask removes the flag bits first: a required integer, 0x102, is reduced to 0x002 and
        // takes the TAV_ARG_INT case.
        switch (allowed[i].flags & TAV_ARG_KIND_MASK) {
            case TAV_ARG_BOOL:
                out[i].u_bool = tav_obj_is_true(given);
                break;
            case TAV_ARG_INT:
                out[i].u_int = tav_obj_get_int(given);
                break;
            default:
                // TAV_ARG_OBJ; a specification with no kind passes the object too.
                out[i].u_obj = given;
                break;
        }
    }
    // The loop stops at n_allowed, so surplus values show up only here: with 3 values and 2
    // specifications, pos_found ends at 2.
    if (pos_found < n_pos) {
        extra_positional();
    }
    // Each specification adds at most one to kws_found, so a lower total than the map's entry
    // count means some entry was not consumed. Comparing totals keeps the search for the offending
    // name on the error path.
    if (kws != nullptr && kws_found < kws->used) {
        unknown_keyword(n_pos, kws, n_allowed, allowed);
    }
}

void tav_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const tav_obj_t *args, size_t n_allowed,
                                const tav_arg_t *allowed, tav_arg_val_t *out) {
    // The name and value pairs start right after the positional values: with n_pos 2 and n_kw 1,
    // args[2] is the name and args[3] its value. The map is a local, so it is valid only during
    // this call.
    tav_map_t kw_args;
    tav_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    tav_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out);
}

// ---- Validators ------------------------------------------------------------------

tav_int_t tav_arg_validate_int_min(tav_int_t i, tav_int_t min, qstr arg_name) {
    if (i < min) {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

tav_int_t tav_arg_validate_int_range(tav_int_t i, tav_int_t min, tav_int_t max, qstr arg_name) {
    // Both ends are allowed: with 0 and 255, the value 255 passes and 256 raises.
    if (i < min || i > max) {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

tav_int_t tav_arg_validate_index_range(tav_int_t i, tav_int_t min, tav_int_t max, qstr arg_name) {
    // max is itself a valid index, so a caller checking against a sequence of n items passes n -
    // 1.
    if (i < min || i > max) {
        tav_raise_IndexError_varg(TAV_ERROR_TEXT("%q out of range"), arg_name);
    }
    return i;
}

size_t tav_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

size_t tav_arg_validate_length(size_t length, size_t n, qstr arg_name) {
    if (length != n) {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("%q length must be %d"), arg_name, (int)n);
    }
    return length;
}

// Types whose values may be encoded in the word: an exact-type check on them
// through the object header would be wrong.
static bool type_has_immediate_values(const tav_obj_type_t *type) {
    return type == &tav_type_bool || type == &tav_type_int || type == &tav_type_str || type == &tav_type_NoneType;
}

tav_obj_t tav_arg_validate_type(tav_obj_t obj, const tav_obj_type_t *type, qstr arg_name) {
    // An assertion rather than an exception, because type is chosen by the native caller and not
    // by the program being run.
    tav_assert(!type_has_immediate_values(type));
    if (!tav_obj_is_type(obj, type)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                 tav_obj_get_type_qstr(obj));
    }
    return obj;
}

tav_obj_t tav_arg_validate_type_or_none(tav_obj_t obj, const tav_obj_type_t *type, qstr arg_name) {
    tav_assert(!type_has_immediate_values(type));
    // None is accepted by identity before the type test, since its value need not be an object
    // with a header.
    if (obj != tav_const_none && !tav_obj_is_type(obj, type)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)type->name,
                                 (qstr)TAV_QSTR_None, tav_obj_get_type_qstr(obj));
    }
    return obj;
}

tav_int_t tav_arg_validate_type_int(tav_obj_t obj, qstr arg_name) {
    tav_int_t value;
    // value is read only after a successful conversion, as the raise does not return.
    if (!tav_obj_get_int_maybe(obj, &value)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)TAV_QSTR_int,
                                 tav_obj_get_type_qstr(obj));
    }
    return value;
}

tav_float_t tav_arg_validate_type_float(tav_obj_t obj, qstr arg_name) {
    tav_float_t value;
    if (!tav_obj_get_float_maybe(obj, &value)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)TAV_QSTR_float,
                                 tav_obj_get_type_qstr(obj));
    }
    return value;
}

tav_float_t tav_arg_validate_obj_float_non_negative(tav_obj_t obj, tav_float_t default_for_none, qstr arg_name) {
    // The default is returned without the sign check, so a caller may pass a negative one to
    // recognise an absent argument.
    if (obj == TAV_OBJ_NULL || obj == tav_const_none) {
        return default_for_none;
    }
    tav_float_t value = tav_arg_validate_type_float(obj, arg_name);
    // A NaN is not >= 0 either.
    if (!(value >= 0.0f)) {
        tav_raise_ValueError_varg(TAV_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return value;
}

void tav_arg_error_invalid(qstr arg_name) { tav_raise_ValueError_varg(TAV_ERROR_TEXT("Invalid %q"), arg_name); }

void tav_arg_error_unimpl_kw() {
    tav_raise_NotImplementedError(TAV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}
