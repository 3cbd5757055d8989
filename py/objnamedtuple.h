// Named tuples and attribute tuples: tuples whose items can also be read as
// attributes by field name.
//
// A named-tuple class is a type record made at run time with eight slots (the
// tuple's own operations plus a constructor, printer and attribute lookup, and
// `tuple` as parent), followed by its field names. Its instances are plain
// tuple records whose type is that class.
//
// An attribute tuple is what native modules return for records such as
// sys.implementation: a tuple of type "tuple" whose hidden last item (just
// past its length) points to the constant array of its field names.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objtuple.h"

// ---- Named tuples ---------------------------------------------------------------------

constexpr size_t TAV_NAMEDTUPLE_NUM_SLOTS = 8;

// Laid out as a type record (its header, then exactly eight slots), then the fields.
struct tav_obj_namedtuple_type_t {
    tav_obj_base_t base;  // &tav_type_type
    uint16_t flags;
    uint16_t name;  // qstr
    uint8_t slot_index[TAV_TYPE_NUM_SLOTS];
    const void *slots[TAV_NAMEDTUPLE_NUM_SLOTS];
    size_t n_fields;
    qstr fields[];
};
static_assert(offsetof(tav_obj_namedtuple_type_t, slot_index) == offsetof(tav_obj_type_t, slot_index_make_new));
static_assert(offsetof(tav_obj_namedtuple_type_t, slots) == offsetof(tav_obj_type_t, slots));

// A new named-tuple type record for the n_fields names in fields (each a str),
// its name still unset.
tav_obj_namedtuple_type_t *tav_obj_new_namedtuple_base(size_t n_fields, const tav_obj_t *fields);
// The index of the field called name, or SIZE_MAX when there is none.
size_t tav_obj_namedtuple_find_field(const tav_obj_namedtuple_type_t *type, qstr name);

// collections.namedtuple(name, fields)
TAV_DECLARE_CONST_FUN_OBJ_2(tav_namedtuple_obj);

// ---- Attribute tuples -----------------------------------------------------------------

extern const tav_obj_type_t tav_type_attrtuple;

// A new attribute tuple of n items named by fields (a constant array of n
// qstrs, which the tuple keeps referring to).
tav_obj_t tav_obj_new_attrtuple(const qstr_short_t *fields, size_t n, const tav_obj_t *items);

// Prints "(name=value, ...)" for the items of tuple named by fields.
void tav_obj_attrtuple_print_helper(const tav_print_t *print, const qstr_short_t *fields, tav_obj_tuple_t *tuple);

// A constant attribute tuple of N items: its items, then the field array.
template <size_t N>
struct tav_rom_obj_attrtuple_t {
    tav_obj_base_t base;  // &tav_type_attrtuple
    size_t len;           // N
    tav_obj_t items[N];
    const qstr_short_t *fields;
};
