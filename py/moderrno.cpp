// The errno module: the error numbers and errorcode, their names.
#include "py/objmodule.h"

// Expands a single list of names and numbers into two tables, so that errorcode (number to name)
// and the module's attributes (name to number) cover the same errors. Each table backs a constant
// dict, and the errorcode dict is itself an entry in the module's globals. The numbers must stay
// distinct, because they serve as keys in errorcode.
#define ERRNO_NAMES(X) \
    X(EPERM, 1) X(ENOENT, 2) X(EIO, 5) X(EBADF, 9) X(EAGAIN, 11) X(ENOMEM, 12) X(EACCES, 13) X(EEXIST, 17) \
    X(ENODEV, 19) X(EISDIR, 21) X(EINVAL, 22) X(ENOSPC, 28) X(EROFS, 30) X(EOPNOTSUPP, 95)                \
    X(ECONNRESET, 104) X(ENOBUFS, 105) X(ECONNREFUSED, 111) X(EADDRINUSE, 112) X(ECONNABORTED, 113)       \
    X(ETIMEDOUT, 116) X(EHOSTUNREACH, 118) X(EINPROGRESS, 119) X(EALREADY, 120) X(ENOTCONN, 128)

// The number is the key here: X(ENOENT, 2) becomes the pair 2, ENOENT.
#define ERRNO_CODE_ENTRY(name, value) {TAV_ROM_INT(value), TAV_ROM_QSTR(TAV_QSTR_##name)},
static const tav_rom_map_elem_t errorcode_table[] = {ERRNO_NAMES(ERRNO_CODE_ENTRY)};
#undef ERRNO_CODE_ENTRY

// A fixed table whose keys are integers, so lookups compare by value.
static const tav_obj_dict_t errorcode_dict = {
    .base = {&tav_type_dict},
    .map = {.all_keys_are_qstrs = 0, .is_fixed = 1, .is_ordered = 1, .used = TAV_ARRAY_SIZE(errorcode_table),
            .alloc = TAV_ARRAY_SIZE(errorcode_table), .table = (tav_map_elem_t *)errorcode_table}};

// The same pair reversed: X(ENOENT, 2) becomes the attribute ENOENT with value 2. Pasting means
// that each listed name needs a matching TAV_QSTR_ identifier.
#define ERRNO_GLOBAL_ENTRY(name, value) {TAV_ROM_QSTR(TAV_QSTR_##name), TAV_ROM_INT(value)},
static const tav_rom_map_elem_t errno_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_errno)},
    {TAV_ROM_QSTR(TAV_QSTR_errorcode), TAV_ROM_PTR(&errorcode_dict)},
    ERRNO_NAMES(ERRNO_GLOBAL_ENTRY)
};
#undef ERRNO_GLOBAL_ENTRY

TAV_DEFINE_CONST_DICT(tav_module_errno_globals, errno_globals_table);
const tav_obj_module_t tav_module_errno = {{&tav_type_module}, (tav_obj_dict_t *)&tav_module_errno_globals};
