// Byte sources over memory and over files.
#include "py/reader.h"

#include "py/nlr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

// At the end cur stays put, so further calls keep returning TAV_READER_EOF.
static tav_uint_t mem_readbyte(void *data) {
    tav_reader_mem_t *mem = (tav_reader_mem_t *)data;
    if (mem->cur < mem->end) {
        return *mem->cur++;
    }
    return TAV_READER_EOF;
}

static void mem_close(void *data) {
    tav_reader_mem_t *mem = (tav_reader_mem_t *)data;
    // A free_len of 0 or TAV_READER_MEM_ROM leaves the buffer alone; any other value is the size
    // to free, starting from beg because cur has moved on.
    if (mem->free_len != 0 && mem->free_len != TAV_READER_MEM_ROM) {
        m_del(char, (char *)mem->beg, mem->free_len);
    }
    m_del(tav_reader_mem_t, mem, 1);
}

// buf is not copied and must stay valid until close.
void tav_reader_new_mem(tav_reader_t *reader, const byte *buf, size_t len, size_t free_len) {
    tav_reader_mem_t *mem = m_new_obj(tav_reader_mem_t);
    mem->free_len = free_len;
    mem->beg = buf;
    mem->cur = buf;
    mem->end = buf + len;
    reader->data = mem;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

// ---- Files ---------------------------------------------------------------------

namespace {

constexpr size_t FILE_BUF_DEFAULT = 25;
constexpr size_t FILE_BUF_MIN = 9;
// The limit is the largest value that the byte casts of bufsize and buflen can keep.
constexpr size_t FILE_BUF_MAX = 255;

tav_uint_t vfs_readbyte(void *data) {
    tav_reader_vfs_t *f = (tav_reader_vfs_t *)data;
    // With bufsize 25, a 30-byte file gives reads of 25 and 5, and the short second one ends it
    // without another read. A 50-byte file needs a third read, which returns 0.
    if (f->bufpos >= f->buflen) {
        if (f->buflen < f->bufsize) {
            return TAV_READER_EOF;  // the last read came up short: that was the end
        }
        int errcode;
        tav_uint_t n = f->ops->read(f->file, f->buf, f->bufsize, &errcode);
        if (n == TAV_READER_FILE_ERROR || n == 0) {
            f->buflen = 0;  // a read error after the first buffer reads as the end
            return TAV_READER_EOF;
        }
        f->buflen = (byte)n;
        f->bufpos = 0;
    }
    return f->buf[f->bufpos++];
}

void vfs_close(void *data) {
    tav_reader_vfs_t *f = (tav_reader_vfs_t *)data;
    f->ops->close(f->file);
    // The buffer shares the record's allocation, so this size must match the one in
    // tav_reader_new_file_ops.
    m_del(byte, f, sizeof(tav_reader_vfs_t) + f->bufsize);
}

// Closes the file if setting up the reader raises.
struct file_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback receives this record's address
    const tav_reader_file_ops_t *ops;
    tav_obj_t file;
};

void file_guard_close(void *ctx) {
    file_guard_t *guard = (file_guard_t *)ctx;
    guard->ops->close(guard->file);
}

}  // namespace

void tav_reader_new_file_ops(tav_reader_t *reader, qstr filename,
                             const tav_reader_file_ops_t *ops) {
    file_guard_t guard;
    guard.ops = ops;
    // Opening comes before the guard is pushed, so a raise from open leaves nothing to close.
    guard.file = ops->open(filename);
    nlr_push_jump_callback(&guard.node, file_guard_close);

    tav_uint_t bufsize = ops->buffer_size(guard.file);
    // A reported size of 4 becomes 9, 64 is kept and 512 becomes 255.
    if (bufsize == 0 || bufsize == TAV_READER_FILE_ERROR) {
        bufsize = FILE_BUF_DEFAULT;
    } else if (bufsize < FILE_BUF_MIN) {
        bufsize = FILE_BUF_MIN;
    } else if (bufsize > FILE_BUF_MAX) {
        bufsize = FILE_BUF_MAX;
    }
    tav_reader_vfs_t *f = (tav_reader_vfs_t *)m_new(byte, sizeof(tav_reader_vfs_t) + bufsize);
    f->file = guard.file;
    f->ops = ops;
    f->bufsize = (byte)bufsize;
    f->bufpos = 0;
    int errcode;
    // Filling the first buffer here lets a read error raise OSError, with the guard closing the
    // file.
    tav_uint_t n = ops->read(f->file, f->buf, bufsize, &errcode);
    if (n == TAV_READER_FILE_ERROR) {
        tav_raise_OSError(errcode);
    }
    f->buflen = (byte)n;

    // Passing false drops the guard without running it: from here vfs_close closes the file.
    nlr_pop_jump_callback(false);
    reader->data = f;
    reader->readbyte = vfs_readbyte;
    reader->close = vfs_close;
}
