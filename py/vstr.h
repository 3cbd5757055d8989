// vstr_t: a growable byte buffer on the heap, the string builder of the firmware.
#pragma once

#include <cstddef>

#include "py/misc.h"

// Collects text by appending at buf + len and enlarging the allocation when alloc runs out. Growth
// may move buf, so pointers from vstr_str or vstr_add_len go stale then. The text has no
// terminator until vstr_null_terminated_str writes one, outside len.
struct tav_print_t;

struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    // True when buf belongs to the caller: it is not freed, and growing it raises RuntimeError.
    bool fixed_buf;
};

#define VSTR_FIXED(vstr, alloc) \
    vstr_t vstr;                \
    char vstr##_buf[(alloc)];   \
    vstr_init_fixed_buf(&vstr, (alloc), vstr##_buf);

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, tav_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
// With len 10, alloc 16 and size 10, 20 bytes are needed and alloc becomes 40.
void vstr_ensure_extra(vstr_t *vstr, size_t size);
// Grows alloc but not len; the result points at the old end of the allocation, not of the text.
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, byte v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
// char_pos is a byte offset, not a character count.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);
