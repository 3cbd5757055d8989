// The mode text of open(path, mode), read the same way by every filesystem type.
#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objstr.h"

// Gathers access flags and counts letters in one pass over the text, then judges the counts once
// at the end, so letters may come in any order: "b+r" gives the same result as "rb+".
tav_vfs_mode_t tav_vfs_parse_mode(tav_obj_t mode_obj) {
    size_t len;
    const char *mode = tav_obj_str_get_data(mode_obj, &len);
    tav_vfs_mode_t m = {.access = 0, .is_text = true};
    unsigned n_access = 0, n_kind = 0, n_plus = 0;
    bool other = false;
    for (size_t i = 0; i < len; i++) {
        switch (mode[i]) {
            case 'r':
                m.access |= TAV_VFS_MODE_READ;
                n_access++;
                break;
            case 'w':
                m.access |= TAV_VFS_MODE_WRITE | TAV_VFS_MODE_CREATE_ALWAYS;
                n_access++;
                break;
            case 'x':
                m.access |= TAV_VFS_MODE_WRITE | TAV_VFS_MODE_CREATE_NEW;
                n_access++;
                break;
            case 'a':
                m.access |= TAV_VFS_MODE_WRITE | TAV_VFS_MODE_OPEN_ALWAYS;
                n_access++;
                break;
            case '+':
                // Leaves the create and open flags alone, so "r+" carries none of them while "w+"
                // keeps TAV_VFS_MODE_CREATE_ALWAYS.
                m.access |= TAV_VFS_MODE_READ | TAV_VFS_MODE_WRITE;
                n_plus++;
                break;
            case 'b':
                m.is_text = false;
                n_kind++;
                break;
            case 't':
                m.is_text = true;
                n_kind++;
                break;
            default:
                other = true;
                break;
        }
    }
    // Empty text and a lone "+" fail with n_access 0, "rw" and "rr" with 2; "rbt" fails with
    // n_kind 2, as does "rbb".
    if (other || n_access != 1 || n_kind > 1 || n_plus > 1) {
        tav_arg_error_invalid(TAV_QSTR_mode);
    }
    return m;
}
