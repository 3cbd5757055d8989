// The virtual filesystem: one path space over several mounted filesystems.
//
// A mount is any object that answers the filesystem methods (mount, umount,
// open, chdir, ilistdir, mkdir, remove, rmdir, rename, stat, statvfs, utime).
// The mount table is a singly linked list in the interpreter state, most
// recent mount first, so the "/" entry placed at start-up is always the last
// one. An operation turns its path into absolute form against the current
// directory, finds the entry that owns it, and calls the entry's object with
// the path relative to the mount point.
//
// Absolute paths are always normalised: "." and empty components are dropped
// and ".." removes the component before it (never the leading "/"), so
// "/./sd/x", "//sd/x" and "/lib/../sd/x" all reach the mount at "/sd".
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/taverrno.h"

// ---- Mount table ---------------------------------------------------------------

// One entry of the mount table.
struct tav_vfs_mount_t {
    const char *str;        // absolute mount point, for example "/" or "/sd"
    size_t len;             // length of str
    tav_obj_t obj;          // the mounted filesystem object
    tav_vfs_mount_t *next;  // next entry of the mount table
};
static_assert(sizeof(tav_vfs_mount_t) == 16, "a mount entry is four words");

// Lookup results besides an entry: the path names the root of the path space
// itself ("/" or ""), or no mount owns it.
#define TAV_VFS_ROOT ((tav_vfs_mount_t *)0)
#define TAV_VFS_NONE ((tav_vfs_mount_t *)1)

inline bool tav_vfs_is_mount(const tav_vfs_mount_t *vfs) { return vfs != TAV_VFS_ROOT && vfs != TAV_VFS_NONE; }

// The entry that owns path, TAV_VFS_ROOT or TAV_VFS_NONE. *path_out receives
// the part of path below the mount point, beginning with "/" when path is
// absolute (the whole path for the "/" mount). A relative path goes to the
// mount of the current directory unchanged, or is treated as absolute when
// there is none. Empty and "." components are skipped while matching; the
// path is not made absolute and ".." is not resolved here.
tav_vfs_mount_t *tav_vfs_lookup_path(const char *path, const char **path_out);

// The "/" entry of the mount table, or nullptr when nothing is mounted there.
tav_vfs_mount_t *tav_vfs_root_mount();

// Calls the method meth_name of the mount's object with the n_args values of
// args. TAV_VFS_NONE raises OSError ENODEV, TAV_VFS_ROOT OSError EPERM.
tav_obj_t tav_vfs_proxy_call(tav_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const tav_obj_t *args);

// ---- Paths -----------------------------------------------------------------------

// A new absolute, normalised text on the interpreter heap: path joined to the
// current directory unless it begins with "/". The text is allocated without
// starting a collection; when it does not fit, MemoryError.
const char *common_hal_os_path_abspath(const char *path);

// ---- os-level operations (paths are made absolute first, except for rename) ---

// Asks the mount of path to change to it, then records it as the current
// directory (the root itself needs a "/" mount only to tell it).
void common_hal_os_chdir(const char *path);
// The current directory as a str ("/" when none was set).
tav_obj_t common_hal_os_getcwd();
// The names (item 0 of each ilistdir tuple) of the directory's entries, as a list.
tav_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
// Both paths as given; they must belong to the same mount (else OSError EPERM).
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
// The mount's 10-tuple; for the root itself (16384, 0, 0, 0, 0, 0, 0, 0, 0, 0).
tav_obj_t common_hal_os_stat(const char *path);
// The mount's 10-tuple; the root is answered by the "/" mount, or with nine
// zeros and 96 when there is none.
tav_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, tav_obj_t times);

// ---- Mounting ------------------------------------------------------------------

// Mounts vfs_obj at mount_path (made absolute): the mount point must be an
// existing directory (RuntimeError "Mount point directory missing") that is
// neither a mount point already nor inside a mount other than "/" (OSError
// EPERM); then vfs_obj.mount(readonly, False) is called and the new entry put
// at the head of the table.
void common_hal_storage_mount(tav_obj_t vfs_obj, const char *mount_path, bool readonly);
// Unmounts the entry whose object is vfs_obj (OSError EINVAL when none), then
// calls its umount().
void common_hal_storage_umount_object(tav_obj_t vfs_obj);
// Unmounts the entry whose mount point is the absolute form of mount_path.
void common_hal_storage_umount_path(const char *mount_path);
// The object mounted exactly at the absolute form of mount_path (OSError EINVAL when none).
tav_obj_t common_hal_storage_getmount(const char *mount_path);
// Unmounts by mount-point text (compared as given) or by mounted object.
void tav_vfs_umount(tav_obj_t mnt);

// ---- import -------------------------------------------------------------------------

enum tav_import_stat_t : uint8_t { TAV_IMPORT_STAT_NO_EXIST = 0, TAV_IMPORT_STAT_DIR = 1, TAV_IMPORT_STAT_FILE = 2 };
// What path names (not made absolute): a directory, a file, or nothing. A
// missing or unreadable path is NO_EXIST, not an error.
tav_import_stat_t tav_vfs_import_stat(const char *path);

// ---- Native hooks of a mount type ---------------------------------------------------
//
// A filesystem type may carry this record in its protocol slot. Either
// function may be missing.
struct tav_vfs_proto_t {
    uint16_t name;  // TAV_QSTR_protocol_vfs: marks the record as this kind
    // What path (relative to the mount point) is, without calling Python code.
    tav_import_stat_t (*import_stat)(tav_obj_t self, const char *path);
    // Called by common_hal_storage_mount after the object's mount(): the
    // readonly flag the program gave.
    void (*mounted)(tav_obj_t self, bool readonly);
};

// ---- open() ----------------------------------------------------------------------------

// The built-in open(file, mode="r", buffering=-1, encoding=None): the mount of
// file answers open(path, mode); buffering and encoding are accepted and ignored.
tav_obj_t tav_vfs_open(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args);
TAV_DECLARE_CONST_FUN_OBJ_KW(tav_vfs_open_obj);

// ---- Open modes -----------------------------------------------------------------------
//
// The mode text of open(path, mode), as every filesystem type reads it.

enum : uint8_t {
    TAV_VFS_MODE_READ = 0x01,
    TAV_VFS_MODE_WRITE = 0x02,
    TAV_VFS_MODE_CREATE_NEW = 0x04,     // "x": the file must not exist
    TAV_VFS_MODE_CREATE_ALWAYS = 0x08,  // "w": created or truncated
    TAV_VFS_MODE_OPEN_ALWAYS = 0x10,    // "a": created when missing, then positioned at its end
};

struct tav_vfs_mode_t {
    uint8_t access;  // TAV_VFS_MODE_* bits
    bool is_text;    // "t" or neither "b" nor "t"
};

// Reads mode: exactly one of "r", "w", "x", "a"; at most one "b" or "t" in
// total; at most one "+"; nothing else. Anything else raises ValueError
// "Invalid mode".
tav_vfs_mode_t tav_vfs_parse_mode(tav_obj_t mode);

// ---- Block devices ---------------------------------------------------------------------
//
// A filesystem reaches its storage through a block device: a Python object with
// readblocks(block, buf), optional writeblocks(block, buf) and ioctl(cmd, arg)
// (or, in the old style, sync() and count()), or a native device whose type's
// protocol record is a tav_vfs_native_blockdev_t. The record below holds
// prepared method calls, so no method is looked up per transfer.

enum : uint16_t {
    TAV_BLOCKDEV_FLAG_NATIVE = 0x0001,     // the entries are native functions taking the device
    TAV_BLOCKDEV_FLAG_HAVE_IOCTL = 0x0004, // new style: a control function
    TAV_BLOCKDEV_FLAG_NO_FILESYSTEM = 0x0008,
    TAV_BLOCKDEV_FLAG_USB_WRITABLE = 0x0010,
    TAV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED = 0x0020,
    TAV_BLOCKDEV_FLAG_LOCKED = 0x0040,
    TAV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION = 0x0080,
};

// Control commands, the numbers passed to ioctl(cmd, arg).
enum : uint32_t {
    TAV_BLOCKDEV_IOCTL_INIT = 1,
    TAV_BLOCKDEV_IOCTL_DEINIT = 2,
    TAV_BLOCKDEV_IOCTL_SYNC = 3,
    TAV_BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    TAV_BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
    TAV_BLOCKDEV_IOCTL_BLOCK_ERASE = 6,
};

struct tav_vfs_blockdev_t {
    uint16_t flags;     // TAV_BLOCKDEV_FLAG_*
    size_t block_size;  // bytes per block
    // [0] function, [1] object, [2] block number, [3] buffer, [4] offset; for a
    // native device [1] is the device and [2] its read function.
    tav_obj_t readblocks[5];
    // The same for writing; [0] is null when the device cannot be written.
    tav_obj_t writeblocks[5];
    union {
        tav_obj_t ioctl[4];  // new style: [0] function, [1] object, [2] command, [3] argument
        struct {
            tav_obj_t sync[2];   // [0] null when the device has no sync()
            tav_obj_t count[2];
        } old;
    } u;
};
static_assert(sizeof(tav_vfs_blockdev_t) == 64, "block device record is 16 words");

// The protocol record of a native block-device type.
struct tav_vfs_native_blockdev_t {
    uint16_t name;  // TAV_QSTR_protocol_blockdev
    // Both return 0 or a negative errno.
    int (*readblocks)(tav_obj_t device, uint8_t *buf, uint32_t block, uint32_t count);
    int (*writeblocks)(tav_obj_t device, const uint8_t *buf, uint32_t block, uint32_t count);
    // True with *value set when the command has an answer.
    bool (*ioctl)(tav_obj_t device, uint32_t cmd, uint32_t arg, uint32_t *value);
};

// Prepares the calls of self for device. readblocks is required (AttributeError).
void tav_vfs_blockdev_init(tav_vfs_blockdev_t *self, tav_obj_t device);
// Reads or writes count blocks at block: 0 or a negative errno (-30 EROFS
// when the device cannot be written).
int tav_vfs_blockdev_read(tav_vfs_blockdev_t *self, size_t block, size_t count, uint8_t *buf);
int tav_vfs_blockdev_write(tav_vfs_blockdev_t *self, size_t block, size_t count, const uint8_t *buf);
// The device's answer to a control command (None when it has none).
tav_obj_t tav_vfs_blockdev_ioctl(tav_vfs_blockdev_t *self, uint32_t cmd, uint32_t arg);
