// The file operations of the source reader (py/reader.h): files opened through
// open(name, "rb") and read through their stream functions.
#include "extmod/vfs.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

static tav_obj_t vfs_reader_open(qstr filename) {
    tav_obj_t args[2] = {TAV_OBJ_NEW_QSTR(filename), TAV_OBJ_NEW_QSTR(TAV_QSTR_rb)};
    return tav_vfs_open(2, args, nullptr);
}

// The file's answer to the buffer-size request; 0 when it has none.
static tav_uint_t vfs_reader_buffer_size(tav_obj_t file) {
    const tav_stream_p_t *s = tav_get_stream(file);
    if (s == nullptr || s->ioctl == nullptr) {
        return 0;
    }
    int errcode;
    tav_uint_t size = s->ioctl(file, TAV_STREAM_GET_BUFFER_SIZE, 0, &errcode);
    return size == TAV_STREAM_ERROR ? TAV_READER_FILE_ERROR : size;
}

static tav_uint_t vfs_reader_read(tav_obj_t file, byte *buf, size_t size, int *errcode) {
    const tav_stream_p_t *s = tav_get_stream_raise(file, TAV_STREAM_OP_READ);
    *errcode = 0;
    tav_uint_t n = s->read(file, buf, (tav_uint_t)size, errcode);
    return n == TAV_STREAM_ERROR ? TAV_READER_FILE_ERROR : n;
}

static void vfs_reader_close(tav_obj_t file) { tav_stream_close(file); }

const tav_reader_file_ops_t tav_vfs_reader_ops = {
    .open = vfs_reader_open,
    .buffer_size = vfs_reader_buffer_size,
    .read = vfs_reader_read,
    .close = vfs_reader_close,
};
