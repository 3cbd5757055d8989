// The io module: the table to which the in-memory stream types and open() belong.
#include "py/objmodule.h"
#include "py/objstringio.h"

static const tav_rom_map_elem_t io_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_io)},
    {TAV_ROM_QSTR(TAV_QSTR_BytesIO), TAV_ROM_PTR(&tav_type_bytesio)},
    {TAV_ROM_QSTR(TAV_QSTR_StringIO), TAV_ROM_PTR(&tav_type_stringio)},
};
static TAV_DEFINE_CONST_DICT(io_globals, io_globals_table);

const tav_obj_module_t tav_module_io = {{&tav_type_module}, (tav_obj_dict_t *)&io_globals};
