// The texts of the errno numbers that OSError prints.
#pragma once

#include <cstddef>

#include "py/obj.h"

// The message of a small-integer errno if it fits in buf (callers pass 50 bytes),
// else its name (such as EAGAIN), else NULL.
const char *tav_common_errno_to_str(tav_obj_t errno_val, char *buf, size_t len);

// The symbolic name of an errno number, or 0 when it has none.
qstr tav_errno_name(int errno_value);
