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

// The method table of bytes (hex ... islower), whose tail from find on,
// followed by encode, is the method table of str.
extern const struct tav_obj_dict_t tav_str_locals_dict;
extern const struct tav_obj_dict_t tav_bytes_locals_dict;

