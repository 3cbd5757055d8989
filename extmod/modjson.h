// The json module: dump, dumps, load and loads.
#pragma once

#include "py/obj.h"

extern const tav_obj_module_t tav_module_json;
