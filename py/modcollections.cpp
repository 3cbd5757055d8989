// The collections module: deque, namedtuple and OrderedDict.
#include "py/objdeque.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

// Ties the module together from constant data alone: this table pairs attribute names with
// objects, a constant dict wraps the table, and the module object takes that dict as its globals.
static const tav_rom_map_elem_t collections_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_collections)},
    {TAV_ROM_QSTR(TAV_QSTR_deque), TAV_ROM_PTR(&tav_type_deque)},
    {TAV_ROM_QSTR(TAV_QSTR_namedtuple), TAV_ROM_PTR(&tav_namedtuple_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_OrderedDict), TAV_ROM_PTR(&tav_type_ordereddict)},
};
static TAV_DEFINE_CONST_DICT(collections_globals, collections_globals_table);

const tav_obj_module_t tav_module_collections = {{&tav_type_module}, (tav_obj_dict_t *)&collections_globals};
