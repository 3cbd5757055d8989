// The text methods that str, bytes and bytearray share, as native function
// objects, for types that assemble their method tables from them. Each takes
// self as a str, bytes or bytearray (or an instance of a user subclass of one)
// and makes results of self's native type.
#pragma once

#include "py/map.h"
#include "py/objfun.h"
#include "py/objstr.h"

struct tav_obj_static_class_method_t;

TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_find_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_rfind_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_index_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_rindex_obj);
TAV_DECLARE_CONST_FUN_OBJ_2(tav_str_join_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_split_obj);
TAV_DECLARE_CONST_FUN_OBJ_KW(tav_str_splitlines_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_rsplit_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_startswith_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_endswith_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_strip_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_lstrip_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_rstrip_obj);
TAV_DECLARE_CONST_FUN_OBJ_KW(tav_str_format_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_replace_obj);
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_count_obj);
TAV_DECLARE_CONST_FUN_OBJ_2(tav_str_partition_obj);
TAV_DECLARE_CONST_FUN_OBJ_2(tav_str_rpartition_obj);
TAV_DECLARE_CONST_FUN_OBJ_2(tav_str_center_obj);
TAV_DECLARE_CONST_FUN_OBJ_1(tav_str_lower_obj);
TAV_DECLARE_CONST_FUN_OBJ_1(tav_str_upper_obj);
TAV_DECLARE_CONST_FUN_OBJ_1(tav_str_isspace_obj);
TAV_DECLARE_CONST_FUN_OBJ_1(tav_str_isalpha_obj);
TAV_DECLARE_CONST_FUN_OBJ_1(tav_str_isdigit_obj);
TAV_DECLARE_CONST_FUN_OBJ_1(tav_str_isupper_obj);
TAV_DECLARE_CONST_FUN_OBJ_1(tav_str_islower_obj);
// bytes and bytearray only.
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_bytes_hex_obj);
extern const struct tav_obj_static_class_method_t tav_bytes_fromhex_obj;
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_bytes_decode_obj);
// str only.
TAV_DECLARE_CONST_FUN_OBJ_VAR(tav_str_encode_obj);

// The rows of the bytes method table, hex ... islower, as (name, function
// object) pairs; bytearray's table repeats them after its own methods.
#define TAV_BYTES_METHOD_ROWS(X) \
    X(hex, tav_bytes_hex_obj) \
    X(fromhex, tav_bytes_fromhex_obj) \
    X(decode, tav_bytes_decode_obj) \
    X(find, tav_str_find_obj) \
    X(rfind, tav_str_rfind_obj) \
    X(index, tav_str_index_obj) \
    X(rindex, tav_str_rindex_obj) \
    X(join, tav_str_join_obj) \
    X(split, tav_str_split_obj) \
    X(splitlines, tav_str_splitlines_obj) \
    X(rsplit, tav_str_rsplit_obj) \
    X(startswith, tav_str_startswith_obj) \
    X(endswith, tav_str_endswith_obj) \
    X(strip, tav_str_strip_obj) \
    X(lstrip, tav_str_lstrip_obj) \
    X(rstrip, tav_str_rstrip_obj) \
    X(format, tav_str_format_obj) \
    X(replace, tav_str_replace_obj) \
    X(count, tav_str_count_obj) \
    X(partition, tav_str_partition_obj) \
    X(rpartition, tav_str_rpartition_obj) \
    X(center, tav_str_center_obj) \
    X(lower, tav_str_lower_obj) \
    X(upper, tav_str_upper_obj) \
    X(isspace, tav_str_isspace_obj) \
    X(isalpha, tav_str_isalpha_obj) \
    X(isdigit, tav_str_isdigit_obj) \
    X(isupper, tav_str_isupper_obj) \
    X(islower, tav_str_islower_obj)
#define TAV_METHOD_ROW(name, obj) {TAV_ROM_QSTR(TAV_QSTR_##name), TAV_ROM_PTR(&obj)},

// The method table of bytes (hex ... islower), whose tail from find on,
// followed by encode, is the method table of str.
extern const struct tav_obj_dict_t tav_str_locals_dict;
extern const struct tav_obj_dict_t tav_bytes_locals_dict;

