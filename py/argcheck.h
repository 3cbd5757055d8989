// Argument checking and parsing for native functions and constructors, and the
// validators whose messages every native module shares.
//
// A native function either takes a fixed number of positional arguments (the
// call slot checks the count) or is variadic with a signature word:
//
//   bit 0       keywords accepted
//   bits 1-16   maximum positional count (TAV_OBJ_FUN_ARGS_MAX = no limit)
//   bits 17-31  minimum positional count
//
// Functions with named parameters describe them with a flash array of
// tav_arg_t and parse a call with tav_arg_parse_all*, getting one tav_arg_val_t
// per entry, in the order of the array.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// ---- Signature words --------------------------------------------------------

constexpr size_t TAV_OBJ_FUN_ARGS_MAX = 0xffff;

constexpr uint32_t tav_obj_fun_make_sig(size_t n_args_min, size_t n_args_max, bool takes_kw) {
    return (uint32_t)(n_args_min << 17) | (uint32_t)(n_args_max << 1) | (takes_kw ? 1u : 0u);
}
constexpr size_t tav_obj_fun_sig_min(uint32_t sig) { return sig >> 17; }
constexpr size_t tav_obj_fun_sig_max(uint32_t sig) { return (sig >> 1) & 0xffff; }
constexpr bool tav_obj_fun_sig_takes_kw(uint32_t sig) { return (sig & 1) != 0; }

static_assert(tav_obj_fun_sig_min(tav_obj_fun_make_sig(3, 7, true)) == 3);
static_assert(tav_obj_fun_sig_max(tav_obj_fun_make_sig(3, TAV_OBJ_FUN_ARGS_MAX, false)) == TAV_OBJ_FUN_ARGS_MAX);

// Raises TypeError unless n_args positional and n_kw keyword arguments fit sig:
// keywords only when sig takes them, and the positional count within its range.
void tav_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// The same with the range given directly.
inline void tav_arg_check_num_range(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max,
                                    bool takes_kw) {
    tav_arg_check_num_sig(n_args, n_kw, tav_obj_fun_make_sig(n_args_min, n_args_max, takes_kw));
}

// ---- Named-parameter parsing --------------------------------------------------

enum : uint16_t {
    TAV_ARG_BOOL = 0x001,
    TAV_ARG_INT = 0x002,
    TAV_ARG_OBJ = 0x003,
    TAV_ARG_KIND_MASK = 0x0ff,
    TAV_ARG_REQUIRED = 0x100,
    TAV_ARG_KW_ONLY = 0x200,
};

// A parsed (or default) argument value; which member is live follows the kind.
union tav_arg_val_t {
    bool u_bool;
    tav_int_t u_int;
    tav_obj_t u_obj;
    tav_const_obj_t u_rom_obj;
};

// One parameter: its name (a qstr; TAV_QSTR_ for a positional-only one), kind
// and flags, and the value used when it is not given.
struct tav_arg_t {
    uint16_t qst;
    uint16_t flags;
    tav_arg_val_t defval;
};
static_assert(sizeof(tav_arg_t) == 8, "argument specification is 8 bytes");

// Fills out[0 .. n_allowed-1] from n_pos positional values and the keyword map
// kws (nullptr when there are none), following the specifications allowed.
// Raises TypeError for a missing required argument, a keyword-only one given
// positionally, surplus positional arguments and unknown keywords.
void tav_arg_parse_all(size_t n_pos, const tav_obj_t *pos, tav_map_t *kws, size_t n_allowed,
                       const tav_arg_t *allowed, tav_arg_val_t *out);

// The same for a call array: n_pos positional values followed by n_kw
// (name, value) pairs, as make_new and call slots receive them.
void tav_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const tav_obj_t *args, size_t n_allowed,
                                const tav_arg_t *allowed, tav_arg_val_t *out);

// ---- Validators ----------------------------------------------------------------
// Each returns its checked input; `arg_name` is the qstr shown in the message.

// ValueError "%q must be >= %d" unless i >= min.
tav_int_t tav_arg_validate_int_min(tav_int_t i, tav_int_t min, qstr arg_name);
// ValueError "%q must be %d-%d" unless min <= i <= max.
tav_int_t tav_arg_validate_int_range(tav_int_t i, tav_int_t min, tav_int_t max, qstr arg_name);
// IndexError "%q out of range" unless min <= i <= max.
tav_int_t tav_arg_validate_index_range(tav_int_t i, tav_int_t min, tav_int_t max, qstr arg_name);
// ValueError "%q length must be >= %d" unless length >= min.
size_t tav_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
// ValueError "%q length must be %d" unless length == n.
size_t tav_arg_validate_length(size_t length, size_t n, qstr arg_name);

// TypeError unless obj is a heap or flash object of exactly type. Not for bool,
// int, str or NoneType, whose values need not be objects.
tav_obj_t tav_arg_validate_type(tav_obj_t obj, const tav_obj_type_t *type, qstr arg_name);
// The same, also accepting None.
tav_obj_t tav_arg_validate_type_or_none(tav_obj_t obj, const tav_obj_type_t *type, qstr arg_name);
// The machine integer of obj (anything tav_obj_get_int_maybe takes), else TypeError.
tav_int_t tav_arg_validate_type_int(tav_obj_t obj, qstr arg_name);
// The float value of obj (anything tav_obj_get_float_maybe takes), else TypeError.
tav_float_t tav_arg_validate_type_float(tav_obj_t obj, qstr arg_name);
// default_for_none when obj is absent (TAV_OBJ_NULL) or None; otherwise its
// float value, which must not be negative (ValueError "%q must be >= %d" with 0).
tav_float_t tav_arg_validate_obj_float_non_negative(tav_obj_t obj, tav_float_t default_for_none, qstr arg_name);

// ValueError "Invalid %q".
[[noreturn]] void tav_arg_error_invalid(qstr arg_name);
// NotImplementedError for a native function that cannot take keywords yet.
[[noreturn]] void tav_arg_error_unimpl_kw();
