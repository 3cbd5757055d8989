// Mounting and unmounting: the entries of the mount table.
//
// A mount made here lives on the interpreter heap and is linked at the head of
// the table, so it is searched before the "/" entry. Each mounted object gets
// exactly one mount() call, and one umount() call when it is unmounted.
#include <cstring>

#include "extmod/vfs.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

// Whether stat of the absolute path answers a directory; any failure is a no.
static bool is_existing_dir(const char *abs) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tav_obj_t st = common_hal_os_stat(abs);
        tav_int_t mode = tav_obj_get_int(tav_obj_subscr(st, TAV_OBJ_NEW_SMALL_INT(0), TAV_OBJ_SENTINEL));
        nlr_pop();
        return (mode & 0x4000) != 0;
    }
    return false;
}

void common_hal_storage_mount(tav_obj_t vfs_obj, const char *mount_path, bool readonly) {
    const char *abs = common_hal_os_path_abspath(mount_path);
    tav_vfs_mount_t *entry = m_new_obj(tav_vfs_mount_t);
    entry->str = abs;
    entry->len = strlen(abs);
    entry->obj = vfs_obj;
    entry->next = nullptr;
    bool at_root = entry->len == 1;

    if (!at_root && !is_existing_dir(abs)) {
        tav_raise_RuntimeError(TAV_ERROR_TEXT("Mount point directory missing"));
    }
    // The lookup of "/" itself always answers the root, so a "/" mount already
    // in place is looked for in the table.
    const char *rel;
    tav_vfs_mount_t *owner = tav_vfs_lookup_path(abs, &rel);
    bool free_point = at_root ? tav_vfs_root_mount() == nullptr
                              : !tav_vfs_is_mount(owner) || owner->len == 1;
    if (!free_point) {
        tav_raise_OSError(TAV_EPERM);
    }

    tav_obj_t call[4];
    tav_load_method(vfs_obj, TAV_QSTR_mount, call);
    call[2] = tav_obj_new_bool(readonly);
    call[3] = tav_const_false;
    tav_call_method_n_kw(2, 0, call);
    const tav_vfs_proto_t *proto = (const tav_vfs_proto_t *)tav_proto_get(TAV_QSTR_protocol_vfs, vfs_obj);
    if (proto != nullptr && proto->mounted != nullptr) {
        proto->mounted(vfs_obj, readonly);
    }

    entry->next = TAV_STATE_VM(vfs_mount_table);
    TAV_STATE_VM(vfs_mount_table) = entry;
}

// How an entry to unmount is chosen: by mount-point text or by object.
struct mount_match_t {
    const char *str;  // nullptr: match by obj
    size_t len;
    tav_obj_t obj;
};

// Unlinks the first entry that matches, forgetting it as the current mount;
// OSError EINVAL when none does.
static tav_vfs_mount_t *unlink_entry(const mount_match_t &match) {
    for (tav_vfs_mount_t **link = &TAV_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        tav_vfs_mount_t *m = *link;
        bool hit = match.str != nullptr ? m->len == match.len && memcmp(m->str, match.str, m->len) == 0
                                        : m->obj == match.obj;
        if (hit) {
            *link = m->next;
            if (TAV_STATE_VM(vfs_cur) == m) {
                TAV_STATE_VM(vfs_cur) = TAV_VFS_ROOT;
            }
            return m;
        }
    }
    tav_raise_OSError(TAV_EINVAL);
}

static void unmount(const mount_match_t &match) {
    tav_vfs_mount_t *m = unlink_entry(match);
    tav_obj_t call[2];
    tav_load_method(m->obj, TAV_QSTR_umount, call);
    tav_call_method_n_kw(0, 0, call);
}

void common_hal_storage_umount_object(tav_obj_t vfs_obj) { unmount({nullptr, 0, vfs_obj}); }

void common_hal_storage_umount_path(const char *mount_path) {
    const char *abs = common_hal_os_path_abspath(mount_path);
    unmount({abs, strlen(abs), TAV_OBJ_NULL});
}

tav_obj_t common_hal_storage_getmount(const char *mount_path) {
    const char *abs = common_hal_os_path_abspath(mount_path);
    size_t len = strlen(abs);
    for (tav_vfs_mount_t *m = TAV_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == len && memcmp(m->str, abs, len) == 0) {
            return m->obj;
        }
    }
    tav_raise_OSError(TAV_EINVAL);
}

void tav_vfs_umount(tav_obj_t mnt) {
    if (tav_obj_is_str(mnt)) {
        size_t len;
        const char *text = tav_obj_str_get_data(mnt, &len);
        unmount({text, len, TAV_OBJ_NULL});
    } else {
        unmount({nullptr, 0, mnt});
    }
}
