// The errno numbers the firmware knows, their names and their messages.
#include "py/errno_text.h"

#include "supervisor/shared/messages.h"

namespace {
struct errno_name_t {
    uint8_t number;
    // Holds a qstr in 16 bits, so each name listed below has to have an index that fits.
    uint16_t name;
};

// Every number in errno_messages also appears here, so a message too long for the caller's buffer
// still has a name to fall back on.
const errno_name_t errno_names[] = {
    {1, TAV_QSTR_EPERM},        {2, TAV_QSTR_ENOENT},       {5, TAV_QSTR_EIO},
    {9, TAV_QSTR_EBADF},        {11, TAV_QSTR_EAGAIN},      {12, TAV_QSTR_ENOMEM},
    {13, TAV_QSTR_EACCES},      {17, TAV_QSTR_EEXIST},      {19, TAV_QSTR_ENODEV},
    {21, TAV_QSTR_EISDIR},      {22, TAV_QSTR_EINVAL},      {28, TAV_QSTR_ENOSPC},
    {30, TAV_QSTR_EROFS},       {95, TAV_QSTR_EOPNOTSUPP},  {104, TAV_QSTR_ECONNRESET},
    {105, TAV_QSTR_ENOBUFS},    {111, TAV_QSTR_ECONNREFUSED}, {112, TAV_QSTR_EADDRINUSE},
    {113, TAV_QSTR_ECONNABORTED}, {116, TAV_QSTR_ETIMEDOUT}, {118, TAV_QSTR_EHOSTUNREACH},
    {119, TAV_QSTR_EINPROGRESS}, {120, TAV_QSTR_EALREADY},  {128, TAV_QSTR_ENOTCONN},
};

struct errno_message_t {
    uint8_t number;
    tav_rom_error_text_t text;
};

const errno_message_t errno_messages[] = {
    {1, TAV_ERROR_TEXT("Operation not permitted")},
    {2, TAV_ERROR_TEXT("No such file/directory")},
    {5, TAV_ERROR_TEXT("Input/output error")},
    {13, TAV_ERROR_TEXT("Permission denied")},
    {17, TAV_ERROR_TEXT("File exists")},
    {19, TAV_ERROR_TEXT("No such device")},
    {22, TAV_ERROR_TEXT("Invalid argument")},
    {28, TAV_ERROR_TEXT("No space left on device")},
    {30, TAV_ERROR_TEXT("Read-only filesystem")},
};
}  // namespace

// Scans the table linearly; zero, negative and unlisted numbers match no entry and give 0.
qstr tav_errno_name(int errno_value) {
    for (const auto &e : errno_names) {
        if (e.number == errno_value) {
            return e.name;
        }
    }
    return 0;
}

const char *tav_common_errno_to_str(tav_obj_t errno_val, char *buf, size_t len) {
    // Other objects carry no small-integer value to extract, so they are turned away before the
    // conversion below.
    if (!tav_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    tav_int_t n = TAV_OBJ_SMALL_INT_VALUE(errno_val);
    for (const auto &m : errno_messages) {
        // The size is checked before unpacking because decompress is not told len. A message that
        // does not fit leaves the loop without a match.
        if (m.number == n && decompress_length(m.text) <= len) {
            return decompress(m.text, buf);
        }
    }
    // For example, 11 has no message, so it yields EAGAIN, and buf stays untouched.
    qstr name = tav_errno_name(n);
    return name != 0 ? qstr_str(name) : nullptr;
}
