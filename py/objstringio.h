// In-memory streams: io.StringIO (text) and io.BytesIO (bytes).
//
// Both keep their contents in a string builder and a byte position. Made from
// an immutable str or bytes, the builder borrows that object's memory (ref_obj
// keeps it alive) and copies it only at the first write. Closing frees the
// builder; a closed stream has none.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

struct tav_obj_stringio_t {
    tav_obj_base_t base;
    vstr_t *vstr;       // the contents; nullptr once closed
    size_t pos;         // current position in bytes
    tav_obj_t ref_obj;  // the str/bytes whose memory vstr borrows, or TAV_OBJ_NULL
};
static_assert(sizeof(tav_obj_stringio_t) == 16, "in-memory stream record is 16 bytes");

extern const tav_obj_type_t tav_type_stringio;
extern const tav_obj_type_t tav_type_bytesio;
