// The block-device protocol: how a filesystem reads and writes its storage.
//
// The device's methods are looked up once, into prepared calls in the record;
// a transfer fills in the block number and a bytearray over the caller's
// memory and calls. A native device (its type's protocol record is a
// tav_vfs_native_blockdev_t) is called directly, with no Python objects made.
#include "extmod/vfs.h"

#include "py/objarray.h"
#include "py/runtime.h"

// Function pointers kept in object words of the record (never heap addresses).
template <typename F>
static tav_obj_t fun_word(F f) {
    return (tav_obj_t)(uintptr_t)f;
}
template <typename F>
static F word_fun(tav_obj_t o) {
    return (F)(uintptr_t)o;
}

void tav_vfs_blockdev_init(tav_vfs_blockdev_t *self, tav_obj_t device) {
    const tav_vfs_native_blockdev_t *native =
        (const tav_vfs_native_blockdev_t *)tav_proto_get(TAV_QSTR_protocol_blockdev, device);
    if (native != nullptr) {
        // Entry [0] only marks the operation as present; [1] is the device, [2] the function.
        self->flags |= TAV_BLOCKDEV_FLAG_NATIVE | TAV_BLOCKDEV_FLAG_HAVE_IOCTL;
        self->readblocks[0] = device;
        self->readblocks[1] = device;
        self->readblocks[2] = fun_word(native->readblocks);
        self->writeblocks[0] = native->writeblocks != nullptr ? device : TAV_OBJ_NULL;
        self->writeblocks[1] = device;
        self->writeblocks[2] = fun_word(native->writeblocks);
        self->u.ioctl[0] = native->ioctl != nullptr ? device : TAV_OBJ_NULL;
        self->u.ioctl[1] = device;
        self->u.ioctl[2] = fun_word(native->ioctl);
        return;
    }
    tav_load_method(device, TAV_QSTR_readblocks, self->readblocks);
    tav_load_method_maybe(device, TAV_QSTR_writeblocks, self->writeblocks);
    tav_load_method_maybe(device, TAV_QSTR_ioctl, self->u.ioctl);
    if (self->u.ioctl[0] != TAV_OBJ_NULL) {
        self->flags |= TAV_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        tav_load_method_maybe(device, TAV_QSTR_sync, self->u.old.sync);
        tav_load_method(device, TAV_QSTR_count, self->u.old.count);
    }
}

// The errno of a Python readblocks or writeblocks answer: None and True are
// success, False an I/O error, an integer up to 0 is the answer itself.
static int transfer_result(tav_obj_t ret) {
    if (ret == tav_const_none || ret == tav_const_true) {
        return 0;
    }
    if (ret == tav_const_false) {
        return -TAV_EIO;
    }
    tav_int_t v;
    if (tav_obj_get_int_maybe(ret, &v) && v <= 0) {
        return (int)v;
    }
    return -TAV_EINVAL;
}

// Calls a prepared readblocks or writeblocks with a bytearray over buf.
static int python_transfer(tav_obj_t *call, size_t block_size, size_t block, size_t count, void *buf) {
    size_t len;
    if (__builtin_mul_overflow(count, block_size, &len)) {
        return -TAV_EINVAL;
    }
    call[2] = tav_obj_new_int_from_uint(block);
    call[3] = tav_obj_new_bytearray_by_ref(len, buf);
    tav_obj_t ret = tav_call_method_n_kw(2, 0, call);
    call[3] = TAV_OBJ_NULL;  // the caller's memory is not the record's to keep
    return transfer_result(ret);
}

int tav_vfs_blockdev_read(tav_vfs_blockdev_t *self, size_t block, size_t count, uint8_t *buf) {
    if (self->flags & TAV_BLOCKDEV_FLAG_NATIVE) {
        auto read = word_fun<decltype(tav_vfs_native_blockdev_t::readblocks)>(self->readblocks[2]);
        return read(self->readblocks[1], buf, (uint32_t)block, (uint32_t)count);
    }
    return python_transfer(self->readblocks, self->block_size, block, count, buf);
}

int tav_vfs_blockdev_write(tav_vfs_blockdev_t *self, size_t block, size_t count, const uint8_t *buf) {
    if (self->writeblocks[0] == TAV_OBJ_NULL) {
        return -TAV_EROFS;
    }
    if (self->flags & TAV_BLOCKDEV_FLAG_NATIVE) {
        auto write = word_fun<decltype(tav_vfs_native_blockdev_t::writeblocks)>(self->writeblocks[2]);
        return write(self->writeblocks[1], buf, (uint32_t)block, (uint32_t)count);
    }
    // The device is handed a bytearray it could write into; it is given the data to store.
    return python_transfer(self->writeblocks, self->block_size, block, count, const_cast<uint8_t *>(buf));
}

tav_obj_t tav_vfs_blockdev_ioctl(tav_vfs_blockdev_t *self, uint32_t cmd, uint32_t arg) {
    if (self->flags & TAV_BLOCKDEV_FLAG_HAVE_IOCTL) {
        if (self->flags & TAV_BLOCKDEV_FLAG_NATIVE) {
            if (self->u.ioctl[0] == TAV_OBJ_NULL) {
                return tav_const_none;
            }
            auto control = word_fun<decltype(tav_vfs_native_blockdev_t::ioctl)>(self->u.ioctl[2]);
            uint32_t value = 0;
            return control(self->u.ioctl[1], cmd, arg, &value) ? tav_obj_new_int_from_uint(value) : tav_const_none;
        }
        self->u.ioctl[2] = tav_obj_new_int_from_uint(cmd);
        self->u.ioctl[3] = tav_obj_new_int_from_uint(arg);
        return tav_call_method_n_kw(2, 0, self->u.ioctl);
    }
    switch (cmd) {
        case TAV_BLOCKDEV_IOCTL_SYNC:
            if (self->u.old.sync[0] != TAV_OBJ_NULL) {
                tav_call_method_n_kw(0, 0, self->u.old.sync);
            }
            return tav_const_none;
        case TAV_BLOCKDEV_IOCTL_BLOCK_COUNT:
            return tav_call_method_n_kw(0, 0, self->u.old.count);
        default:
            return tav_const_none;
    }
}
