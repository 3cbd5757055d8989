// Byte sources: what the lexer and the compiled-module loader read from.
//
// A reader is three words passed and stored by value: private state and two
// operations on it. Anything that can hand out bytes one at a time (a text in
// memory, a file, the console's input line) becomes a source by filling one in.
#pragma once

#include <cstddef>

#include "py/obj.h"

// What readbyte returns at the end of the input: the all-ones word.
constexpr tav_uint_t TAV_READER_EOF = (tav_uint_t)-1;

struct tav_reader_t {
    void *data;                          // the source's private state
    tav_uint_t (*readbyte)(void *data);  // next byte 0-255, or TAV_READER_EOF
    void (*close)(void *data);           // releases the source and its state
};
static_assert(sizeof(tav_reader_t) == 12, "a reader is three words");

// State of a source over bytes in memory.
struct tav_reader_mem_t {
    size_t free_len;  // neither 0 nor all-ones: the reader owns beg and frees this many bytes
    const byte *beg;  // start of the text
    const byte *cur;  // next byte to hand out
    const byte *end;  // one past the end of the text
};

// free_len value for text in read-only memory (never freed).
constexpr size_t TAV_READER_MEM_ROM = (size_t)-1;

// Fills *reader with a source over buf[0..len). When free_len is neither 0 nor
// TAV_READER_MEM_ROM the buffer becomes the reader's and is freed (as free_len
// bytes) when the reader is closed.
void tav_reader_new_mem(tav_reader_t *reader, const byte *buf, size_t len, size_t free_len);

// ---- Files ---------------------------------------------------------------------
//
// A file source keeps a read-ahead buffer in one heap block after its state:
//
//   offset  size     meaning
//   0       4        file: the open file object
//   4       4        ops: how to read and close it
//   8       1        bufpos: next byte of buf to hand out
//   9       1        buflen: valid bytes in buf
//   10      1        bufsize: capacity of buf, 9-255
//   11      bufsize  buf
//
// The file itself is reached through the operations below; the virtual
// filesystem supplies them as tav_vfs_reader_ops.
struct tav_reader_file_ops_t {
    // Opens the named file with mode "rb"; raises OSError on failure.
    tav_obj_t (*open)(qstr filename);
    // The file's preferred read size, or 0 or TAV_READER_FILE_ERROR when it has none.
    tav_uint_t (*buffer_size)(tav_obj_t file);
    // Reads up to size bytes into buf: the count (0 at the end), or
    // TAV_READER_FILE_ERROR with an errno in *errcode.
    tav_uint_t (*read)(tav_obj_t file, byte *buf, size_t size, int *errcode);
    // Closes the file.
    void (*close)(tav_obj_t file);
};

constexpr tav_uint_t TAV_READER_FILE_ERROR = (tav_uint_t)-1;

struct tav_reader_vfs_t {
    tav_obj_t file;
    const tav_reader_file_ops_t *ops;
    byte bufpos;
    byte buflen;
    byte bufsize;
    byte buf[];
};
static_assert(offsetof(tav_reader_vfs_t, buf) == 11, "file source header is 11 bytes");

// The file operations of the virtual filesystem.
extern const tav_reader_file_ops_t tav_vfs_reader_ops;

// Opens the file named filename with ops and fills *reader with a buffered source
// over it: the read-ahead is the file's preferred size clamped to 9-255 bytes, or
// 25 bytes. Opening, or the first read, failing raises OSError (the file is
// closed again); a later read error reads as the end of the input.
void tav_reader_new_file_ops(tav_reader_t *reader, qstr filename, const tav_reader_file_ops_t *ops);

// tav_reader_new_file_ops with the virtual filesystem's operations.
void tav_reader_new_file(tav_reader_t *reader, qstr filename);
