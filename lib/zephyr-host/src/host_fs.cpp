// The host-directory filesystem: the filesystem methods and the file streams
// over POSIX calls.
//
// Paths are resolved into fixed buffers on the stack and every host call
// reports failure through errno, which becomes OSError(errno, path) with the
// path as the method was given it. No host resource is held across anything
// that can raise, except a directory being listed, which a jump callback
// closes.
#include "host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extmod/vfs.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"
#include "py/unicode.h"

namespace {

struct host_fs_obj_t {
    tav_obj_base_t base;
    const char *root;  // the host directory, absolute, without a final "/" ("" for the host's "/")
    const char *cwd;   // the current directory inside the filesystem, in normal form ("/", "/lib")
};

struct host_file_obj_t {
    tav_obj_base_t base;
    int fd;  // -1 once closed
};

host_fs_obj_t *fs_of(tav_obj_t o) { return (host_fs_obj_t *)TAV_OBJ_TO_PTR(o); }

// A heap copy of len bytes of s, terminated.
const char *heap_text(const char *s, size_t len) {
    char *p = m_new(char, len + 1);
    memcpy(p, s, len);
    p[len] = '\0';
    return p;
}

[[noreturn]] void raise_errno(int err, tav_obj_t path) { tav_raise_OSError_errno_str(err, path); }

// ---- Paths -----------------------------------------------------------------------

// A host path being built: the root, then the components inside the filesystem.
struct host_path_t {
    char buf[PATH_MAX];
    size_t root_len;  // buf[root_len..] is the path inside the filesystem
    size_t len;
    bool overflow;

    // The part inside the filesystem: "/" or "/a/b".
    const char *inner() const { return buf + root_len; }
    bool is_root() const { return len == root_len + 1; }
};

// Adds the components of s[0..n) to p: "" and "." are skipped, ".." drops the
// last component (nothing at the root), anything else is appended.
void add_components(host_path_t *p, const char *s, size_t n) {
    const char *end = s + n;
    while (s < end) {
        const char *c = s;
        while (c < end && *c != '/') {
            c++;
        }
        size_t k = (size_t)(c - s);
        if (k == 2 && s[0] == '.' && s[1] == '.') {
            while (p->len > p->root_len && p->buf[p->len - 1] != '/') {
                p->len--;
            }
            if (p->len > p->root_len) {
                p->len--;  // the "/" before the dropped component
            }
        } else if (k != 0 && !(k == 1 && s[0] == '.')) {
            if (p->len + 1 + k >= sizeof(p->buf)) {
                p->overflow = true;
                return;
            }
            p->buf[p->len++] = '/';
            memcpy(p->buf + p->len, s, k);
            p->len += k;
        }
        s = c < end ? c + 1 : end;
    }
}

// Resolves path (absolute, or relative to the current directory) below the
// root. False when the result does not fit a host path.
bool resolve(const host_fs_obj_t *self, const char *path, size_t path_len, host_path_t *p) {
    p->root_len = strlen(self->root);
    p->len = p->root_len;
    p->overflow = p->root_len + 2 > sizeof(p->buf);
    if (p->overflow) {
        return false;
    }
    memcpy(p->buf, self->root, p->root_len);
    if (path_len == 0 || path[0] != '/') {
        add_components(p, self->cwd, strlen(self->cwd));
    }
    add_components(p, path, path_len);
    if (p->overflow) {
        return false;
    }
    if (p->len == p->root_len) {
        p->buf[p->len++] = '/';
    }
    p->buf[p->len] = '\0';
    return true;
}

// Resolves a path argument (str or bytes), raising OSError for one that
// cannot name a host file.
void resolve_arg(const host_fs_obj_t *self, tav_obj_t path_obj, host_path_t *p) {
    size_t len;
    const char *path = tav_obj_str_get_data(path_obj, &len);
    if (memchr(path, '\0', len) != nullptr) {
        raise_errno(EINVAL, path_obj);
    }
    if (!resolve(self, path, len, p)) {
        raise_errno(ENAMETOOLONG, path_obj);
    }
}

// The stat answer: directories and files only, as the board's volumes answer.
tav_obj_t stat_tuple(const struct stat &st) {
    tav_obj_t items[10] = {
        TAV_OBJ_NEW_SMALL_INT(S_ISDIR(st.st_mode) ? 0x4000 : 0x8000),
        TAV_OBJ_NEW_SMALL_INT(0),
        TAV_OBJ_NEW_SMALL_INT(0),
        TAV_OBJ_NEW_SMALL_INT(0),
        TAV_OBJ_NEW_SMALL_INT(0),
        TAV_OBJ_NEW_SMALL_INT(0),
        tav_obj_new_int_from_ll((long long)st.st_size),
        tav_obj_new_int_from_ll((long long)st.st_atime),
        tav_obj_new_int_from_ll((long long)st.st_mtime),
        tav_obj_new_int_from_ll((long long)st.st_ctime),
    };
    return tav_obj_new_tuple(10, items);
}

// ---- File streams ------------------------------------------------------------------

host_file_obj_t *file_of(tav_obj_t o) { return (host_file_obj_t *)TAV_OBJ_TO_PTR(o); }

tav_uint_t file_read(tav_obj_t o, void *buf, tav_uint_t size, int *errcode) {
    host_file_obj_t *f = file_of(o);
    if (f->fd < 0) {
        *errcode = TAV_EINVAL;  // closed, as the board's files answer
        return TAV_STREAM_ERROR;
    }
    ssize_t n;
    do {
        n = ::read(f->fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errcode = errno;
        return TAV_STREAM_ERROR;
    }
    return (tav_uint_t)n;
}

tav_uint_t file_write(tav_obj_t o, const void *buf, tav_uint_t size, int *errcode) {
    host_file_obj_t *f = file_of(o);
    if (f->fd < 0) {
        *errcode = TAV_EINVAL;
        return TAV_STREAM_ERROR;
    }
    const char *p = (const char *)buf;
    tav_uint_t done = 0;
    while (done < size) {
        ssize_t n = ::write(f->fd, p + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *errcode = n < 0 ? errno : TAV_ENOSPC;
            return TAV_STREAM_ERROR;
        }
        done += (tav_uint_t)n;
    }
    return done;
}

tav_uint_t file_ioctl(tav_obj_t o, tav_uint_t request, uintptr_t arg, int *errcode) {
    host_file_obj_t *f = file_of(o);
    if (request == TAV_STREAM_CLOSE) {
        if (f->fd >= 0) {
            ::close(f->fd);  // the descriptor is gone whatever close answers
            f->fd = -1;
        }
        return 0;
    }
    if (f->fd < 0) {
        *errcode = TAV_EINVAL;
        return TAV_STREAM_ERROR;
    }
    switch (request) {
        case TAV_STREAM_SEEK: {
            tav_stream_seek_t *s = (tav_stream_seek_t *)arg;
            static const int whences[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
            if (s->whence < 0 || s->whence > 2) {
                *errcode = TAV_EINVAL;
                return TAV_STREAM_ERROR;
            }
            off_t before = lseek(f->fd, 0, SEEK_CUR);
            off_t pos = lseek(f->fd, (off_t)s->offset, whences[s->whence]);
            if (pos < 0) {
                *errcode = errno;
                return TAV_STREAM_ERROR;
            }
            if (pos > INT32_MAX) {
                lseek(f->fd, before, SEEK_SET);  // a position the record cannot report: stay put
                *errcode = TAV_EINVAL;
                return TAV_STREAM_ERROR;
            }
            s->offset = (tav_off_t)pos;
            return 0;
        }
        case TAV_STREAM_FLUSH:
            return 0;  // writes go straight to the host
        case TAV_STREAM_GET_BUFFER_SIZE: {
            struct stat st;
            return fstat(f->fd, &st) == 0 && st.st_blksize > 0 ? (tav_uint_t)st.st_blksize : 0;
        }
        default:
            *errcode = TAV_EINVAL;
            return TAV_STREAM_ERROR;
    }
}

const tav_stream_p_t fileio_stream_p = {
    .name = TAV_QSTR_NULL,
    .read = file_read,
    .write = file_write,
    .ioctl = file_ioctl,
    .is_text = 0,
};

const tav_stream_p_t textio_stream_p = {
    .name = TAV_QSTR_NULL,
    .read = file_read,
    .write = file_write,
    .ioctl = file_ioctl,
    .is_text = 1,
};

void file_print(const tav_print_t *print, tav_obj_t self, tav_print_kind_t) {
    tav_printf(print, "<io.%q %p>", tav_obj_get_type_qstr(self), self);
}

const tav_rom_map_elem_t file_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_read), TAV_ROM_PTR(&tav_stream_read_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readinto), TAV_ROM_PTR(&tav_stream_readinto_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readline), TAV_ROM_PTR(&tav_stream_unbuffered_readline_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_readlines), TAV_ROM_PTR(&tav_stream_unbuffered_readlines_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_write), TAV_ROM_PTR(&tav_stream_write_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_flush), TAV_ROM_PTR(&tav_stream_flush_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_close), TAV_ROM_PTR(&tav_stream_close_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_seek), TAV_ROM_PTR(&tav_stream_seek_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_tell), TAV_ROM_PTR(&tav_stream_tell_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___del__), TAV_ROM_PTR(&tav_stream_close_obj)},
    {TAV_ROM_QSTR(TAV_QSTR___enter__), TAV_ROM_PTR(&tav_stream___enter___obj)},
    {TAV_ROM_QSTR(TAV_QSTR___exit__), TAV_ROM_PTR(&tav_stream___exit___obj)},
};
TAV_DEFINE_CONST_DICT(file_locals_dict, file_locals_dict_table);

// ---- The filesystem methods ---------------------------------------------------------

tav_obj_t fs_mount(tav_obj_t, tav_obj_t, tav_obj_t) { return tav_const_none; }
TAV_DEFINE_CONST_FUN_OBJ_3(fs_mount_obj, fs_mount);

tav_obj_t fs_umount(tav_obj_t) { return tav_const_none; }
TAV_DEFINE_CONST_FUN_OBJ_1(fs_umount_obj, fs_umount);

// open(path, mode): the mode rules of every volume; "a" starts at the end.
tav_obj_t fs_open(tav_obj_t self, tav_obj_t path_obj, tav_obj_t mode_obj) {
    tav_vfs_mode_t mode = tav_vfs_parse_mode(mode_obj);
    host_path_t p;
    resolve_arg(fs_of(self), path_obj, &p);
    int flags = O_CLOEXEC;
    bool rd = mode.access & TAV_VFS_MODE_READ, wr = mode.access & TAV_VFS_MODE_WRITE;
    flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    if (mode.access & TAV_VFS_MODE_CREATE_ALWAYS) {
        flags |= O_CREAT | O_TRUNC;
    } else if (mode.access & TAV_VFS_MODE_CREATE_NEW) {
        flags |= O_CREAT | O_EXCL;
    } else if (mode.access & TAV_VFS_MODE_OPEN_ALWAYS) {
        flags |= O_CREAT;
    }
    // The object first: once the descriptor exists nothing may raise before it is stored.
    host_file_obj_t *f = tav_obj_malloc_with_finaliser(host_file_obj_t, mode.is_text ? &host_textio_type
                                                                                     : &host_fileio_type);
    f->fd = -1;
    int fd;
    do {
        fd = ::open(p.buf, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        raise_errno(errno, path_obj);
    }
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if ((mode.access & TAV_VFS_MODE_OPEN_ALWAYS) && lseek(fd, 0, SEEK_END) < 0) {
        err = errno;
    }
    if (err != 0) {
        ::close(fd);
        raise_errno(err, path_obj);
    }
    f->fd = fd;
    return TAV_OBJ_FROM_PTR(f);
}
TAV_DEFINE_CONST_FUN_OBJ_3(fs_open_obj, fs_open);

// Closes the directory being listed when a raise leaves the listing.
struct dir_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback receives this record's address
    DIR *dir;
};

void dir_guard_close(void *ctx) { closedir(((dir_guard_t *)ctx)->dir); }

// ilistdir([path]): an iterator of (name, 0x4000 or 0x8000, 0, size) for the
// entries other than "." and ".."; names are bytes when path is bytes. Names
// that are not UTF-8 cannot be str and are left out of a str listing.
tav_obj_t fs_ilistdir(size_t n_args, const tav_obj_t *args) {
    tav_obj_t path_obj = n_args > 1 ? args[1] : TAV_OBJ_NEW_QSTR(TAV_QSTR__slash_);
    bool as_bytes = tav_obj_is_type(path_obj, &tav_type_bytes);
    host_path_t p;
    resolve_arg(fs_of(args[0]), path_obj, &p);
    dir_guard_t guard;
    guard.dir = opendir(p.buf);
    if (guard.dir == nullptr) {
        raise_errno(errno, path_obj);
    }
    nlr_push_jump_callback(&guard.node, dir_guard_close);
    tav_obj_t entries = tav_obj_new_list(0, nullptr);
    struct dirent *de;
    while ((de = readdir(guard.dir)) != nullptr) {
        const char *name = de->d_name;
        size_t len = strlen(name);
        if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) {
            continue;
        }
        if (!as_bytes && !utf8_check((const byte *)name, len)) {
            continue;
        }
        struct stat st;
        bool known = fstatat(dirfd(guard.dir), name, &st, 0) == 0;
        tav_obj_t item[4] = {
            as_bytes ? tav_obj_new_bytes((const byte *)name, len) : tav_obj_new_str(name, len),
            TAV_OBJ_NEW_SMALL_INT(known && S_ISDIR(st.st_mode) ? 0x4000 : 0x8000),
            TAV_OBJ_NEW_SMALL_INT(0),
            tav_obj_new_int_from_ll(known ? (long long)st.st_size : 0),
        };
        tav_obj_list_append(entries, tav_obj_new_tuple(4, item));
    }
    nlr_pop_jump_callback(true);
    return tav_getiter(entries, nullptr);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fs_ilistdir_obj, 1, 2, fs_ilistdir);

tav_obj_t fs_mkdir(tav_obj_t self, tav_obj_t path_obj) {
    host_path_t p;
    resolve_arg(fs_of(self), path_obj, &p);
    if (::mkdir(p.buf, 0777) != 0) {
        raise_errno(errno, path_obj);
    }
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_2(fs_mkdir_obj, fs_mkdir);

// remove(path): files only (a directory is EISDIR).
tav_obj_t fs_remove(tav_obj_t self, tav_obj_t path_obj) {
    host_path_t p;
    resolve_arg(fs_of(self), path_obj, &p);
    struct stat st;
    if (stat(p.buf, &st) == 0 && S_ISDIR(st.st_mode)) {
        raise_errno(EISDIR, path_obj);
    }
    if (unlink(p.buf) != 0) {
        raise_errno(errno, path_obj);
    }
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_2(fs_remove_obj, fs_remove);

// rmdir(path): directories only; the root itself stays.
tav_obj_t fs_rmdir(tav_obj_t self, tav_obj_t path_obj) {
    host_path_t p;
    resolve_arg(fs_of(self), path_obj, &p);
    if (p.is_root()) {
        raise_errno(EPERM, path_obj);
    }
    if (::rmdir(p.buf) != 0) {
        raise_errno(errno, path_obj);
    }
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_2(fs_rmdir_obj, fs_rmdir);

// rename(old, new): an existing file at new is replaced; the root cannot move.
tav_obj_t fs_rename(tav_obj_t self, tav_obj_t old_obj, tav_obj_t new_obj) {
    host_path_t from, to;
    resolve_arg(fs_of(self), old_obj, &from);
    resolve_arg(fs_of(self), new_obj, &to);
    if (from.is_root() || to.is_root()) {
        raise_errno(EPERM, old_obj);
    }
    if (::rename(from.buf, to.buf) != 0) {
        raise_errno(errno, old_obj);
    }
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_3(fs_rename_obj, fs_rename);

tav_obj_t fs_chdir(tav_obj_t self_in, tav_obj_t path_obj) {
    host_fs_obj_t *self = fs_of(self_in);
    host_path_t p;
    resolve_arg(self, path_obj, &p);
    struct stat st;
    if (stat(p.buf, &st) != 0) {
        raise_errno(errno, path_obj);
    }
    if (!S_ISDIR(st.st_mode)) {
        raise_errno(ENOTDIR, path_obj);
    }
    self->cwd = heap_text(p.inner(), p.len - p.root_len);
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_2(fs_chdir_obj, fs_chdir);

tav_obj_t fs_getcwd(tav_obj_t self) {
    const char *cwd = fs_of(self)->cwd;
    return tav_obj_new_str(cwd, strlen(cwd));
}
TAV_DEFINE_CONST_FUN_OBJ_1(fs_getcwd_obj, fs_getcwd);

tav_obj_t fs_stat(tav_obj_t self, tav_obj_t path_obj) {
    host_path_t p;
    resolve_arg(fs_of(self), path_obj, &p);
    struct stat st;
    if (stat(p.buf, &st) != 0) {
        raise_errno(errno, path_obj);
    }
    return stat_tuple(st);
}
TAV_DEFINE_CONST_FUN_OBJ_2(fs_stat_obj, fs_stat);

// statvfs(path): block size, fragment size, blocks, free, available, four
// zeros and the longest name, as the board's volumes lay it out.
tav_obj_t fs_statvfs(tav_obj_t self, tav_obj_t path_obj) {
    host_path_t p;
    resolve_arg(fs_of(self), path_obj, &p);
    struct statvfs sv;
    if (statvfs(p.buf, &sv) != 0) {
        raise_errno(errno, path_obj);
    }
    tav_obj_t items[10] = {
        tav_obj_new_int_from_ull(sv.f_bsize),  tav_obj_new_int_from_ull(sv.f_frsize),
        tav_obj_new_int_from_ull(sv.f_blocks), tav_obj_new_int_from_ull(sv.f_bfree),
        tav_obj_new_int_from_ull(sv.f_bavail), TAV_OBJ_NEW_SMALL_INT(0),
        TAV_OBJ_NEW_SMALL_INT(0),              TAV_OBJ_NEW_SMALL_INT(0),
        TAV_OBJ_NEW_SMALL_INT(0),              tav_obj_new_int_from_ull(sv.f_namemax),
    };
    return tav_obj_new_tuple(10, items);
}
TAV_DEFINE_CONST_FUN_OBJ_2(fs_statvfs_obj, fs_statvfs);

// utime(path, times): times is a tuple of two integers; the first becomes the
// modification time, the second is checked but not stored.
tav_obj_t fs_utime(tav_obj_t self, tav_obj_t path_obj, tav_obj_t times) {
    if (!tav_obj_is_type(times, &tav_type_tuple)) {
        tav_raise_type_arg(&tav_type_TypeError, times);
    }
    tav_obj_t *items;
    tav_obj_get_array_fixed_n(times, 2, &items);
    tav_int_t mtime = tav_obj_get_int(items[0]);
    tav_obj_get_int(items[1]);
    host_path_t p;
    resolve_arg(fs_of(self), path_obj, &p);
    struct timespec ts[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {.tv_sec = (time_t)mtime, .tv_nsec = 0}};
    if (utimensat(AT_FDCWD, p.buf, ts, 0) != 0) {
        raise_errno(errno, path_obj);
    }
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_3(fs_utime_obj, fs_utime);

// What path is, for import: no Python object is made.
tav_import_stat_t fs_import_stat(tav_obj_t self, const char *path) {
    host_path_t p;
    struct stat st;
    if (!resolve(fs_of(self), path, strlen(path), &p) || stat(p.buf, &st) != 0) {
        return TAV_IMPORT_STAT_NO_EXIST;
    }
    return S_ISDIR(st.st_mode) ? TAV_IMPORT_STAT_DIR : TAV_IMPORT_STAT_FILE;
}

const tav_vfs_proto_t host_fs_proto = {
    .name = TAV_QSTR_protocol_vfs,
    .import_stat = fs_import_stat,
    .mounted = nullptr,
};

void fs_print(const tav_print_t *print, tav_obj_t self, tav_print_kind_t) {
    tav_printf(print, "<%q %s>", (qstr)TAV_QSTR_HostFs, fs_of(self)->root[0] != '\0' ? fs_of(self)->root : "/");
}

const tav_rom_map_elem_t fs_locals_dict_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_mount), TAV_ROM_PTR(&fs_mount_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_umount), TAV_ROM_PTR(&fs_umount_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_open), TAV_ROM_PTR(&fs_open_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_ilistdir), TAV_ROM_PTR(&fs_ilistdir_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_mkdir), TAV_ROM_PTR(&fs_mkdir_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_rmdir), TAV_ROM_PTR(&fs_rmdir_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_chdir), TAV_ROM_PTR(&fs_chdir_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_remove), TAV_ROM_PTR(&fs_remove_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_getcwd), TAV_ROM_PTR(&fs_getcwd_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_rename), TAV_ROM_PTR(&fs_rename_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_stat), TAV_ROM_PTR(&fs_stat_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_statvfs), TAV_ROM_PTR(&fs_statvfs_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_utime), TAV_ROM_PTR(&fs_utime_obj)},
};
TAV_DEFINE_CONST_DICT(fs_locals_dict, fs_locals_dict_table);

}  // namespace

TAV_DEFINE_CONST_OBJ_TYPE(host_fs_type, TAV_QSTR_HostFs, TAV_TYPE_FLAG_NONE, print, fs_print, protocol,
                          &host_fs_proto, locals_dict, &fs_locals_dict);

TAV_DEFINE_CONST_OBJ_TYPE(host_fileio_type, TAV_QSTR_FileIO, TAV_TYPE_FLAG_ITER_STREAM, print, file_print, iter,
                          tav_stream_unbuffered_iter, protocol, &fileio_stream_p, locals_dict, &file_locals_dict);

TAV_DEFINE_CONST_OBJ_TYPE(host_textio_type, TAV_QSTR_TextIOWrapper, TAV_TYPE_FLAG_ITER_STREAM, print, file_print,
                          iter, tav_stream_unbuffered_iter, protocol, &textio_stream_p, locals_dict,
                          &file_locals_dict);

tav_obj_t host_fs_new(const char *root) {
    char *real = realpath(root, nullptr);  // host memory, freed before anything can raise
    if (real == nullptr) {
        int err = errno;
        raise_errno(err, tav_obj_new_str(root, strlen(root)));
    }
    char copy[PATH_MAX];
    size_t len = strlen(real);
    bool fits = len < sizeof(copy);
    if (fits) {
        memcpy(copy, real, len + 1);
    }
    free(real);
    if (!fits) {
        raise_errno(ENAMETOOLONG, tav_obj_new_str(root, strlen(root)));
    }
    if (len == 1) {
        len = 0;  // the host's "/": inner paths are host paths as they are
    }
    host_fs_obj_t *fs = tav_obj_malloc(host_fs_obj_t, &host_fs_type);
    fs->root = heap_text(copy, len);
    fs->cwd = "/";
    return TAV_OBJ_FROM_PTR(fs);
}
