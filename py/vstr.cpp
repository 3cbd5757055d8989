// The string builder: a byte buffer on the GC heap that grows as text is added.
//
// Growth is additive rather than doubling: room for what is asked plus at least
// 16 bytes, rounded to 8. The heap hands out 16-byte blocks, so doubling would
// waste more than it saves on the short texts the interpreter mostly builds.
// A builder over a caller's fixed buffer never grows; running out of room there
// raises RuntimeError.
#include "py/vstr.h"

#include <cstdarg>
#include <cstring>

#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = m_new(char, alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // The terminator slot would wrap around: no heap can hold that.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

void vstr_init_print(vstr_t *vstr, size_t alloc, tav_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_free(vstr->buf);
        }
        m_free(vstr);
    }
}

// Reallocates to new_alloc bytes; a fixed buffer cannot move.
static void vstr_resize(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        tav_raise_type(&tav_type_RuntimeError);
    }
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, new_alloc);
    vstr->alloc = new_alloc;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t need;
    bool overflow = __builtin_add_overflow(vstr->len, size, &need);
    if (!overflow && need <= vstr->alloc) {
        return;
    }
    if (vstr->fixed_buf) {
        tav_raise_type(&tav_type_RuntimeError);
    }
    if (overflow || need > SIZE_MAX - 24) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_resize(vstr, ((need + 16) & ~(size_t)7) + 8);
}

void vstr_hint_size(vstr_t *vstr, size_t size) { vstr_ensure_extra(vstr, size); }

char *vstr_extend(vstr_t *vstr, size_t size) {
    size_t old_alloc = vstr->alloc;
    size_t new_alloc;
    if (__builtin_add_overflow(old_alloc, size, &new_alloc)) {
        if (vstr->fixed_buf) {
            tav_raise_type(&tav_type_RuntimeError);
        }
        m_malloc_fail(SIZE_MAX);
    }
    if (size != 0) {
        vstr_resize(vstr, new_alloc);
    }
    return vstr->buf + old_alloc;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, byte b) { *vstr_add_len(vstr, 1) = (char)b; }

// Writes the UTF-8 form of chr into out (4 bytes of room) and returns its length.
static size_t utf8_encode(uint32_t chr, char *out) {
    if (chr < 0x80) {
        out[0] = (char)chr;
        return 1;
    }
    if (chr < 0x800) {
        out[0] = (char)(0xc0 | (chr >> 6));
        out[1] = (char)(0x80 | (chr & 0x3f));
        return 2;
    }
    if (chr < 0x10000) {
        out[0] = (char)(0xe0 | (chr >> 12));
        out[1] = (char)(0x80 | ((chr >> 6) & 0x3f));
        out[2] = (char)(0x80 | (chr & 0x3f));
        return 3;
    }
    tav_assert(chr <= 0x10ffff);
    out[0] = (char)(0xf0 | (chr >> 18));
    out[1] = (char)(0x80 | ((chr >> 12) & 0x3f));
    out[2] = (char)(0x80 | ((chr >> 6) & 0x3f));
    out[3] = (char)(0x80 | (chr & 0x3f));
    return 4;
}

void vstr_add_char(vstr_t *vstr, uint32_t chr) {
    char enc[4];
    size_t n = utf8_encode(chr, enc);
    memcpy(vstr_add_len(vstr, n), enc, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) { vstr_add_strn(vstr, str, strlen(str)); }

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    vstr_ensure_extra(vstr, len);
    memmove(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

// Opens a gap of n bytes at pos (clamped to the end) and returns it.
static char *vstr_ins_blank_bytes(vstr_t *vstr, size_t pos, size_t n) {
    if (pos > vstr->len) {
        pos = vstr->len;
    }
    vstr_ensure_extra(vstr, n);
    memmove(vstr->buf + pos + n, vstr->buf + pos, vstr->len - pos);
    vstr->len += n;
    return vstr->buf + pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) { *vstr_ins_blank_bytes(vstr, byte_pos, 1) = (char)b; }

// Inserts the whole UTF-8 form, so that a character above 0x7f stays a valid
// sequence (a single byte would corrupt the text).
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    char enc[4];
    size_t n = utf8_encode(chr, enc);
    memcpy(vstr_ins_blank_bytes(vstr, char_pos, n), enc, n);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
        return;
    }
    memmove(vstr->buf, vstr->buf + bytes_to_cut, vstr->len - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut >= vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    tav_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    tav_vprintf(&print, fmt, ap);
    va_end(ap);
}
