// The virtual filesystem: paths, the mount lookup and the os-level operations.
//
// Every operation here finds the mount that owns a path and calls one method
// of the mount's object with the path below the mount point. Paths given by
// the program are made absolute against the current directory (cwd_path) and
// normalised first, except where the path is passed as given (rename, open,
// import), which still normalises an absolute path so that it reaches the
// same mount as its tidy form.
#include "extmod/vfs.h"

#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "supervisor/shared/background_callback.h"

// Keeps a heap text alive up to this point: a pointer into its middle does not
// hold it against a collection, the pointer to its start does.
static inline void keep_alive(const void *p) { __asm__ volatile("" : : "g"(p) : "memory"); }

// ---- Paths -----------------------------------------------------------------------

// Normalises the absolute text s in place: empty and "." components are
// dropped, ".." removes the component before it but never the leading "/",
// and no "/" is left at the end except in "/" itself.
static void normalise(char *s) {
    char *out = s + 1;  // the kept components, each followed by "/"
    const char *in = s + 1;
    while (*in != '\0') {
        const char *end = in;
        while (*end != '\0' && *end != '/') {
            end++;
        }
        size_t n = (size_t)(end - in);
        const char *next = *end == '\0' ? end : end + 1;
        if (n == 2 && in[0] == '.' && in[1] == '.') {
            if (out > s + 1) {
                out--;  // the "/" after the last kept component
                while (out > s + 1 && out[-1] != '/') {
                    out--;
                }
            }
        } else if (n != 0 && !(n == 1 && in[0] == '.')) {
            memmove(out, in, n);  // out never passes in, and the "/" lands at most on *end
            out += n;
            *out++ = '/';
        }
        in = next;
    }
    if (out > s + 1) {
        out--;
    }
    *out = '\0';
}

// Whether the absolute text s is already in normal form.
static bool is_normal(const char *s) {
    if (s[1] == '\0') {
        return true;  // "/"
    }
    for (const char *p = s; *p != '\0'; p++) {
        if (*p != '/') {
            continue;
        }
        const char *c = p + 1;  // the component after this separator
        if (*c == '/' || *c == '\0') {
            return false;  // empty component, or a "/" at the end
        }
        if (c[0] == '.' && (c[1] == '/' || c[1] == '\0' || (c[1] == '.' && (c[2] == '/' || c[2] == '\0')))) {
            return false;
        }
    }
    return true;
}

// A new heap text: base, a "/" when base needs one, then path; normalised.
// The block is taken without starting a collection: the caller's texts may be
// held only in ways the collector cannot see.
static char *join_normalised(const char *base, const char *path) {
    size_t base_len = strlen(base);
    size_t path_len = strlen(path);
    size_t n;
    if (__builtin_add_overflow(base_len, path_len, &n) || __builtin_add_overflow(n, 2, &n)) {
        m_malloc_fail(SIZE_MAX);
    }
    uint16_t auto_collect = TAV_STATE_MEM(gc_auto_collect_enabled);
    TAV_STATE_MEM(gc_auto_collect_enabled) = 0;
    char *buf = (char *)gc_alloc(n, GC_ALLOC_FLAG_NO_SCAN);
    TAV_STATE_MEM(gc_auto_collect_enabled) = auto_collect;
    if (buf == nullptr) {
        m_malloc_fail(n);
    }
    size_t len = base_len;
    memcpy(buf, base, base_len);
    if (base_len > 0 && base[base_len - 1] != '/') {
        buf[len++] = '/';
    }
    memcpy(buf + len, path, path_len);
    buf[len + path_len] = '\0';
    normalise(buf);
    return buf;
}

const char *common_hal_os_path_abspath(const char *path) {
    const char *base = "";
    if (path[0] != '/') {
        if (TAV_STATE_VM(cwd_path) == nullptr) {
            TAV_STATE_VM(cwd_path) = "/";
        }
        base = TAV_STATE_VM(cwd_path);
    }
    return join_normalised(base, path);
}

// A path passed as given: relative paths stay as they are (the mount of the
// current directory resolves them); an absolute path gets its normal form.
static const char *given_path(const char *path) {
    if (path[0] != '/' || is_normal(path)) {
        return path;
    }
    return join_normalised("", path);
}

// ---- Mount lookup ------------------------------------------------------------------

// Skips empty and "." components at p.
static const char *skip_empty(const char *p) {
    for (;;) {
        if (*p == '/') {
            p++;
        } else if (p[0] == '.' && (p[1] == '/' || p[1] == '\0')) {
            p++;
        } else {
            return p;
        }
    }
}

// Where p continues after the components of the mount point mp (its text
// without the leading "/", mp_len bytes, in normal form), or nullptr when p
// is not at or below it. The result points at a "/" or at the end.
static const char *match_mount_point(const char *p, const char *mp, size_t mp_len) {
    const char *mp_end = mp + mp_len;
    while (mp < mp_end) {
        const char *comp_end = (const char *)memchr(mp, '/', (size_t)(mp_end - mp));
        if (comp_end == nullptr) {
            comp_end = mp_end;
        }
        size_t n = (size_t)(comp_end - mp);
        p = skip_empty(p);
        if (strncmp(p, mp, n) != 0 || (p[n] != '/' && p[n] != '\0')) {
            return nullptr;
        }
        p += n;
        mp = comp_end < mp_end ? comp_end + 1 : mp_end;
    }
    return p;
}

// Where an SD card would be mounted on first use; this board has no card slot.
static void sdcard_automount() {}

tav_vfs_mount_t *tav_vfs_lookup_path(const char *path, const char **path_out) {
    *path_out = path;
    const char *p = path;
    if (*p == '/') {
        p++;
    } else if (TAV_STATE_VM(vfs_cur) != TAV_VFS_ROOT) {
        return TAV_STATE_VM(vfs_cur);
    }
    if (*skip_empty(p) == '\0') {
        return TAV_VFS_ROOT;
    }
    sdcard_automount();
    for (tav_vfs_mount_t *m = TAV_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;  // "/" owns every path, which it receives whole
        }
        const char *rest = match_mount_point(p, m->str + 1, m->len - 1);
        if (rest != nullptr) {
            *path_out = *rest == '\0' ? "/" : rest;
            return m;
        }
    }
    return TAV_VFS_NONE;
}

tav_vfs_mount_t *tav_vfs_root_mount() {
    for (tav_vfs_mount_t *m = TAV_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;
        }
    }
    return nullptr;
}

tav_obj_t tav_vfs_proxy_call(tav_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const tav_obj_t *args) {
    if (vfs == TAV_VFS_NONE) {
        tav_raise_OSError(TAV_ENODEV);
    }
    if (vfs == TAV_VFS_ROOT) {
        tav_raise_OSError(TAV_EPERM);
    }
    tav_obj_t call[2 + 2];
    tav_assert(n_args <= 2);
    tav_load_method(vfs->obj, meth_name, call);
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    return tav_call_method_n_kw(n_args, 0, call);
}

// Looks path up and, for a real mount, gives the path below the mount point
// as a new str; None for the root and for no mount. A directory path (dir)
// loses its trailing "/" characters, keeping at least one character.
static tav_vfs_mount_t *lookup(const char *path, tav_obj_t *path_out, bool dir) {
    const char *rel;
    tav_vfs_mount_t *vfs = tav_vfs_lookup_path(path, &rel);
    if (!tav_vfs_is_mount(vfs)) {
        *path_out = tav_const_none;
        return vfs;
    }
    size_t len = strlen(rel);
    while (dir && len > 1 && rel[len - 1] == '/') {
        len--;
    }
    *path_out = tav_obj_new_str(rel, len);
    keep_alive(path);
    return vfs;
}

static tav_vfs_mount_t *lookup_path(const char *path, tav_obj_t *path_out) { return lookup(path, path_out, false); }
static tav_vfs_mount_t *lookup_dir_path(const char *path, tav_obj_t *path_out) { return lookup(path, path_out, true); }

// The "/" mount standing in for the root itself, with "/" as its path; the
// root stays the root when nothing is mounted at "/".
static tav_vfs_mount_t *root_served_by_root_mount(tav_obj_t *path_out) {
    tav_vfs_mount_t *root = tav_vfs_root_mount();
    if (root == nullptr) {
        return TAV_VFS_ROOT;
    }
    *path_out = TAV_OBJ_NEW_QSTR(TAV_QSTR__slash_);
    return root;
}

// ---- os-level operations ---------------------------------------------------------

// The mount is asked first: a directory it refuses leaves the current one as it was.
void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    tav_obj_t path_out;
    tav_vfs_mount_t *vfs = lookup_dir_path(abs, &path_out);
    tav_vfs_mount_t *asked = vfs == TAV_VFS_ROOT ? root_served_by_root_mount(&path_out) : vfs;
    if (asked != TAV_VFS_ROOT) {
        tav_vfs_proxy_call(asked, TAV_QSTR_chdir, 1, &path_out);
    }
    TAV_STATE_VM(cwd_path) = abs;
    TAV_STATE_VM(vfs_cur) = vfs;
}

tav_obj_t common_hal_os_getcwd() {
    const char *cwd = TAV_STATE_VM(cwd_path);
    if (cwd == nullptr) {
        return TAV_OBJ_NEW_QSTR(TAV_QSTR__slash_);
    }
    return tav_obj_new_str(cwd, strlen(cwd));
}

tav_obj_t common_hal_os_listdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    tav_obj_t path_out;
    tav_vfs_mount_t *vfs = lookup_dir_path(abs, &path_out);
    if (vfs == TAV_VFS_ROOT) {
        vfs = root_served_by_root_mount(&path_out);
    }
    tav_obj_t iter = tav_getiter(tav_vfs_proxy_call(vfs, TAV_QSTR_ilistdir, 1, &path_out), nullptr);
    tav_obj_t names = tav_obj_new_list(0, nullptr);
    tav_obj_t entry;
    while ((entry = tav_iternext(iter)) != TAV_OBJ_STOP_ITERATION) {
        tav_obj_list_append(names, tav_obj_subscr(entry, TAV_OBJ_NEW_SMALL_INT(0), TAV_OBJ_SENTINEL));
        background_callback_run_all();  // a long listing must not hold up the board's background work
    }
    return names;
}

void common_hal_os_mkdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    tav_obj_t path_out;
    tav_vfs_mount_t *vfs = lookup_dir_path(abs, &path_out);
    if (vfs == TAV_VFS_ROOT || (tav_vfs_is_mount(vfs) && tav_obj_str_get_str(path_out)[0] == '/' &&
                                tav_obj_str_get_str(path_out)[1] == '\0')) {
        tav_raise_OSError(TAV_EEXIST);  // the root, or a mount point
    }
    tav_vfs_proxy_call(vfs, TAV_QSTR_mkdir, 1, &path_out);
}

void common_hal_os_remove(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    tav_obj_t path_out;
    tav_vfs_mount_t *vfs = lookup_path(abs, &path_out);
    tav_vfs_proxy_call(vfs, TAV_QSTR_remove, 1, &path_out);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    const char *old_given = given_path(old_path);
    const char *new_given = given_path(new_path);
    tav_obj_t args[2];
    tav_vfs_mount_t *old_vfs = lookup_path(old_given, &args[0]);
    tav_vfs_mount_t *new_vfs = lookup_path(new_given, &args[1]);
    if (old_vfs != new_vfs) {
        tav_raise_OSError(TAV_EPERM);
    }
    tav_vfs_proxy_call(old_vfs, TAV_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    tav_obj_t path_out;
    tav_vfs_mount_t *vfs = lookup_dir_path(abs, &path_out);
    tav_vfs_proxy_call(vfs, TAV_QSTR_rmdir, 1, &path_out);
}

// What stat says about the root of the path space: a directory, nothing else.
static const tav_rom_obj_tuple_t<10> root_stat = {
    {&tav_type_tuple},
    10,
    {TAV_ROM_INT(0x4000), TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0),
     TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0)},
};

// statvfs with no "/" mount: nothing anywhere, and names of up to 96 bytes.
static const tav_rom_obj_tuple_t<10> no_root_statvfs = {
    {&tav_type_tuple},
    10,
    {TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0),
     TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(0), TAV_ROM_INT(96)},
};

tav_obj_t common_hal_os_stat(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    tav_obj_t path_out;
    tav_vfs_mount_t *vfs = lookup_path(abs, &path_out);
    if (vfs == TAV_VFS_ROOT) {
        return TAV_OBJ_FROM_PTR((void *)&root_stat);
    }
    return tav_vfs_proxy_call(vfs, TAV_QSTR_stat, 1, &path_out);
}

tav_obj_t common_hal_os_statvfs(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    tav_obj_t path_out;
    tav_vfs_mount_t *vfs = lookup_dir_path(abs, &path_out);
    if (vfs == TAV_VFS_ROOT) {
        vfs = root_served_by_root_mount(&path_out);
        if (vfs == TAV_VFS_ROOT) {
            return TAV_OBJ_FROM_PTR((void *)&no_root_statvfs);
        }
    }
    return tav_vfs_proxy_call(vfs, TAV_QSTR_statvfs, 1, &path_out);
}

void common_hal_os_utime(const char *path, tav_obj_t times) {
    const char *abs = common_hal_os_path_abspath(path);
    tav_obj_t args[2];
    tav_vfs_mount_t *vfs = lookup_path(abs, &args[0]);
    args[1] = times;
    tav_vfs_proxy_call(vfs, TAV_QSTR_utime, 2, args);
}

// ---- open() ------------------------------------------------------------------------

enum { OPEN_ARG_FILE, OPEN_ARG_MODE, OPEN_ARG_BUFFERING, OPEN_ARG_ENCODING };
static const tav_arg_t open_allowed_args[] = {
    {TAV_QSTR_file, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_rom_obj = TAV_ROM_NONE}},
    {TAV_QSTR_mode, TAV_ARG_OBJ, {.u_rom_obj = TAV_ROM_QSTR(TAV_QSTR_r)}},
    {TAV_QSTR_buffering, TAV_ARG_INT, {.u_int = -1}},
    {TAV_QSTR_encoding, TAV_ARG_OBJ, {.u_rom_obj = TAV_ROM_NONE}},
};

tav_obj_t tav_vfs_open(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    tav_arg_val_t vals[TAV_ARRAY_SIZE(open_allowed_args)];
    tav_arg_parse_all(n_args, pos_args, kw_args, TAV_ARRAY_SIZE(open_allowed_args), open_allowed_args, vals);
    size_t len;
    const char *file = tav_obj_str_get_data(vals[OPEN_ARG_FILE].u_obj, &len);
    if (memchr(file, '\0', len) != nullptr) {
        tav_raise_OSError(TAV_EINVAL);  // a path the C text would cut short
    }
    const char *path = given_path(file);
    tav_obj_t args[2];
    tav_vfs_mount_t *vfs = lookup_path(path, &args[0]);
    args[1] = vals[OPEN_ARG_MODE].u_obj;
    return tav_vfs_proxy_call(vfs, TAV_QSTR_open, 2, args);
}
TAV_DEFINE_CONST_FUN_OBJ_KW(tav_vfs_open_obj, 0, tav_vfs_open);

// ---- Import stat ---------------------------------------------------------------------

tav_import_stat_t tav_vfs_import_stat(const char *path) {
    const char *given = given_path(path);
    const char *rel;
    tav_vfs_mount_t *vfs = tav_vfs_lookup_path(given, &rel);
    if (!tav_vfs_is_mount(vfs)) {
        return TAV_IMPORT_STAT_NO_EXIST;
    }
    const tav_vfs_proto_t *proto = (const tav_vfs_proto_t *)tav_proto_get(TAV_QSTR_protocol_vfs, vfs->obj);
    if (proto != nullptr && proto->import_stat != nullptr) {
        tav_import_stat_t st = proto->import_stat(vfs->obj, rel);
        keep_alive(given);
        return st;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tav_obj_t rel_obj = tav_obj_new_str(rel, strlen(rel));
        keep_alive(given);
        tav_obj_t st = tav_vfs_proxy_call(vfs, TAV_QSTR_stat, 1, &rel_obj);
        tav_int_t mode = tav_obj_get_int(tav_obj_subscr(st, TAV_OBJ_NEW_SMALL_INT(0), TAV_OBJ_SENTINEL));
        nlr_pop();
        return (mode & 0x4000) ? TAV_IMPORT_STAT_DIR : TAV_IMPORT_STAT_FILE;
    }
    return TAV_IMPORT_STAT_NO_EXIST;
}
