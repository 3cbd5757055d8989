// The core of str and bytes: creation (interned when the text is already
// interned), access to the bytes, hashing, equality, the printed forms, the
// constructors, subscription, iteration, the buffer and the operators.
//
// Both types share one record and most slots; the difference is how bytes are
// read: a str is UTF-8, indexed and iterated by character, a bytes value is
// indexed by byte and yields small integers.
#include "py/objstr.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objstr_internal.h"
#include "py/objstr_methods.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/tavmalloc.h"
#include "py/tavprint.h"
#include "py/unicode.h"

// 5 is the pool hash of no bytes.
const tav_obj_str_t tav_const_empty_bytes_obj = {{&tav_type_bytes}, 5, 0, (const byte *)""};

// ---- Creation -----------------------------------------------------------------------

// The interned number of a text, or TAV_QSTR_NULL. The pool records lengths in
// one byte, so a longer text is never interned and need not be looked for.
static qstr find_interned(const void *data, size_t len) {
    return len <= QSTR_MAX_LEN ? qstr_find_strn((const char *)data, len) : TAV_QSTR_NULL;
}

// Builds a record of the given type with its own copy of the bytes and a 0 byte after them. It
// neither checks the text nor looks for an interned word, so callers do that first where it
// matters. With data null only the length is set here, and the caller must fill in data and hash
// before the value is used, as tav_obj_new_bytes_of_zeros does.
tav_obj_t tav_obj_new_str_copy(const tav_obj_type_t *type, const byte *data, size_t len) {
    tav_obj_str_t *o = tav_obj_malloc(tav_obj_str_t, type);
    o->len = len;
    if (data != nullptr) {
        // The buffer is one byte longer than the text, and for SIZE_MAX that sum would wrap to 0
        // and give a buffer far too small for the copy.
        if (len == SIZE_MAX) {
            m_malloc_fail(len);
        }
        byte *p = (byte *)m_malloc_without_collect(len + 1);
        memcpy(p, data, len);
        p[len] = 0;
        o->data = p;
        o->hash = 0;  // computed when first asked for (tav_obj_str_get_hash)
    }
    return TAV_OBJ_FROM_PTR(o);
}

// A str from bytes known to be valid: the interned word if there is one, else a copy.
static tav_obj_t new_valid_str(const byte *data, size_t len) {
    qstr q = find_interned(data, len);
    if (q != TAV_QSTR_NULL) {
        return TAV_OBJ_NEW_QSTR(q);
    }
    return tav_obj_new_str_copy(&tav_type_str, data, len);
}

// The entry point for text of unknown origin: malformed UTF-8 raises UnicodeError before anything
// is allocated. Code that already knows its bytes are valid uses new_valid_str and saves the scan.
tav_obj_t tav_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const byte *)data, len)) {
        tav_raise_type(&tav_type_UnicodeError);
    }
    return new_valid_str((const byte *)data, len);
}

tav_obj_t tav_obj_new_str_from_cstr(const char *s) { return tav_obj_new_str(s, strlen(s)); }

// The result is a qstr even if the text was not interned before, unlike tav_obj_new_str, which
// reuses an existing word but never adds one.
tav_obj_t tav_obj_new_str_via_qstr(const char *data, size_t len) {
    return TAV_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

tav_obj_t tav_obj_new_bytes(const byte *data, size_t len) {
    // Empty bytes values made here share one constant record, which is possible because they are
    // immutable.
    if (len == 0) {
        return tav_const_empty_bytes;
    }
    return tav_obj_new_str_copy(&tav_type_bytes, data, len);
}

tav_obj_t tav_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return tav_const_empty_bytes;
    }
    // Passing null data yields a record with only its length set. The buffer is made below, so
    // there is nothing to copy from.
    tav_obj_str_t *o = (tav_obj_str_t *)TAV_OBJ_TO_PTR(tav_obj_new_str_copy(&tav_type_bytes, nullptr, len));
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    byte *p = (byte *)m_malloc_without_collect(len + 1);
    // The extra byte cleared here is the terminating 0, so bytes(3) fills four bytes and reports a
    // length of 3.
    memset(p, 0, len + 1);
    o->data = p;
    o->hash = 0;
    return TAV_OBJ_FROM_PTR(o);
}

// Picks the creation path by exact type. Text for str must already be valid UTF-8, since it is not
// checked here. Any type other than str and bytearray gets a bytes value.
tav_obj_t tav_obj_new_str_of_type(const tav_obj_type_t *type, const byte *data, size_t len) {
    if (type == &tav_type_str) {
        return new_valid_str(data, len);
    }
    if (type == &tav_type_bytearray) {
        return tav_obj_new_bytearray(len, data);
    }
    return tav_obj_new_bytes(data, len);
}

tav_obj_t str_empty_of_type(const tav_obj_type_t *type) {
    if (type == &tav_type_str) {
        return TAV_OBJ_NEW_QSTR(TAV_QSTR_);
    }
    // A bytearray can be changed in place, so each request gets a fresh one, while str and bytes
    // can hand out a shared empty value.
    return type == &tav_type_bytearray ? tav_obj_new_bytearray(0, nullptr) : tav_const_empty_bytes;
}

// Wraps buf (len bytes of text, room for one more) in a new record.
static tav_obj_t wrap_buffer(const tav_obj_type_t *type, byte *buf, size_t len) {
    tav_obj_str_t *o = tav_obj_malloc(tav_obj_str_t, type);
    buf[len] = 0;
    o->len = len;
    o->data = buf;
    o->hash = 0;
    return TAV_OBJ_FROM_PTR(o);
}

// Takes ownership of buf in both outcomes: it becomes the data of the new record, or it is freed
// when an interned word makes it unnecessary. The caller must not use buf afterwards, and it must
// have room for len + 1 bytes because wrap_buffer writes the terminating 0. A str must already be
// valid UTF-8.
tav_obj_t tav_obj_new_str_from_buf(const tav_obj_type_t *type, byte *buf, size_t len) {
    if (type == &tav_type_str) {
        qstr q = find_interned(buf, len);
        if (q != TAV_QSTR_NULL) {
            m_free(buf);
            return TAV_OBJ_NEW_QSTR(q);
        }
    }
    return wrap_buffer(type, buf, len);
}

// Turns a finished builder into a value of type and leaves the builder without its contents on
// each path. Where possible the builder's buffer becomes the value's data; a copy is made only for
// a fixed buffer, which belongs to someone else. Text for str is taken as valid UTF-8, and
// tav_obj_new_str_from_vstr is the variant that checks it.
tav_obj_t tav_obj_new_str_type_from_vstr(const tav_obj_type_t *type, vstr_t *vstr) {
    if (type == &tav_type_bytearray && !vstr->fixed_buf) {
        // A byte array over the builder's buffer, without copying.
        tav_obj_t o = tav_obj_new_bytearray_by_ref(vstr->len, vstr->buf);
        // The byte array now uses this buffer, so the builder has to forget it. Otherwise a later
        // clear of the builder would release memory still in use.
        vstr->buf = nullptr;
        vstr->alloc = 0;
        vstr->len = 0;
        return o;
    }
    if (type == &tav_type_bytearray) {
        tav_obj_t o = tav_obj_new_bytearray(vstr->len, vstr->buf);
        vstr_clear(vstr);
        return o;
    }
    size_t len = vstr->len;
    tav_obj_t result;
    if (type == &tav_type_str) {
        // The lookup comes before any resizing or copying, since an interned word makes the whole
        // buffer redundant.
        qstr q = find_interned(vstr->buf, len);
        if (q != TAV_QSTR_NULL) {
            vstr_clear(vstr);
            return TAV_OBJ_NEW_QSTR(q);
        }
    }
    if (len == 0 && type != &tav_type_str) {
        result = tav_const_empty_bytes;
    } else if (vstr->fixed_buf) {
        // The caller's buffer cannot be taken over.
        result = tav_obj_new_str_copy(type, (const byte *)vstr->buf, len);
    } else {
        byte *buf = (byte *)vstr->buf;
        // The record needs exactly len + 1 bytes. A builder of 16 bytes holding 5 characters
        // shrinks to 6, and one filled to the last byte, such as 16 of 16, grows to 17 so that
        // wrap_buffer can store the 0.
        if (vstr->alloc != len + 1) {
            // Shrink to fit, or make room for the 0 byte.
            buf = (byte *)m_realloc(buf, len + 1);
        }
        // Ownership leaves the builder before the record is allocated, so the buffer never has two
        // owners. This path returns directly because the vstr_clear at the end is for the paths
        // that leave the buffer with the builder.
        vstr->buf = nullptr;
        result = wrap_buffer(type, buf, len);
        vstr->alloc = 0;
        vstr->len = 0;
        return result;
    }
    vstr_clear(vstr);
    return result;
}

tav_obj_t tav_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const byte *)vstr->buf, vstr->len)) {
        // Raising leaves this function at once, so the builder is cleared beforehand.
        vstr_clear(vstr);
        tav_raise_type(&tav_type_UnicodeError);
    }
    return tav_obj_new_str_type_from_vstr(&tav_type_str, vstr);
}

// Skips the UTF-8 check, so the caller must guarantee that the builder holds valid text.
tav_obj_t tav_obj_new_str_from_utf8_vstr(vstr_t *vstr) { return tav_obj_new_str_type_from_vstr(&tav_type_str, vstr); }

tav_obj_t tav_obj_new_bytes_from_vstr(vstr_t *vstr) { return tav_obj_new_str_type_from_vstr(&tav_type_bytes, vstr); }

// A record of type sharing the immutable data of src (a str or bytes value).
static tav_obj_t new_shared(const tav_obj_type_t *type, tav_obj_t src) {
    size_t len;
    const byte *data = (const byte *)tav_obj_str_get_data(src, &len);
    // Nothing is gained by sharing zero bytes, so the ordinary empty value of the target type is
    // used.
    if (len == 0) {
        return str_empty_of_type(type);
    }
    // The hash depends on the bytes alone and not on the type, so the source's hash holds for the
    // new record too. Asking for it here also stores it in a heap source, and neither record has
    // to compute it again.
    size_t hash = tav_obj_str_get_hash(src);
    tav_obj_str_t *o = tav_obj_malloc(tav_obj_str_t, type);
    o->len = len;
    o->data = data;
    o->hash = hash;
    return TAV_OBJ_FROM_PTR(o);
}

// Makes a str from a bytes value without copying: once the bytes pass the UTF-8 check, the result
// is either the interned word or a second record pointing at the same data. This relies on neither
// type ever changing its bytes.
tav_obj_t tav_str_decode_shared(tav_obj_t src) {
    size_t len;
    const byte *data = (const byte *)tav_obj_str_get_data(src, &len);
    if (!utf8_check(data, len)) {
        tav_raise_type(&tav_type_UnicodeError);
    }
    qstr q = find_interned(data, len);
    if (q != TAV_QSTR_NULL) {
        return TAV_OBJ_NEW_QSTR(q);
    }
    return new_shared(&tav_type_str, src);
}

// The opposite direction needs no validation, as any str is a legal sequence of bytes.
tav_obj_t tav_bytes_encode_shared(tav_obj_t src) { return new_shared(&tav_type_bytes, src); }

// ---- Access -----------------------------------------------------------------------

bool tav_obj_is_str_or_bytes(tav_const_obj_t o) {
    if (tav_obj_is_qstr(o)) {
        return true;
    }
    // Values that are not object pointers, such as small integers, have no type field, so they
    // must be turned away before the cast below reads one.
    if (!tav_obj_is_obj(o)) {
        return false;
    }
    const tav_obj_type_t *t = ((const tav_obj_base_t *)o)->type;
    // The type is recognised by its binary operator slot, which str and bytes both fill with
    // tav_obj_str_binary_op. A type given this slot is therefore treated as having the
    // tav_obj_str_t layout, and code here casts to that record on the strength of this test.
    return TAV_TYPE_HAS_SLOT(t, binary_op) && TAV_TYPE_GET_SLOT(t, binary_op) == tav_obj_str_binary_op;
}

void tav_raise_str_implicit_conversion(tav_const_obj_t o) {
    // The message names the type that was presumably wanted, taken as the other one of the pair:
    // bytes when a str was given, and str for everything else.
    qstr target = tav_obj_is_str(o) ? TAV_QSTR_bytes : TAV_QSTR_str;
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert '%q' object to %q implicitly"), tav_obj_get_type_qstr(o),
                             target);
}

// Gives the bytes of any str or bytes value, hiding whether they live in the interned pool or in a
// record. The pointer refers to the value's own storage, so callers must not write through it.
// Other objects raise TypeError; a bytearray has to go through str_self_data instead.
const char *tav_obj_str_get_data(tav_obj_t self_in, size_t *len) {
    if (tav_obj_is_qstr(self_in)) {
        return qstr_data(TAV_OBJ_QSTR_VALUE(self_in), len);
    }
    if (!tav_obj_is_str_or_bytes(self_in)) {
        tav_raise_str_implicit_conversion(self_in);
    }
    const tav_obj_str_t *s = (const tav_obj_str_t *)TAV_OBJ_TO_PTR(self_in);
    *len = s->len;
    return (const char *)s->data;
}

const char *tav_obj_str_get_str(tav_obj_t self_in) {
    size_t len;
    // The length is dropped, so a caller relying on the terminating 0 sees a text with an embedded
    // 0 byte cut short.
    return tav_obj_str_get_data(self_in, &len);
}

size_t tav_obj_str_get_hash(tav_obj_t self_in) {
    if (tav_obj_is_qstr(self_in)) {
        return qstr_hash(TAV_OBJ_QSTR_VALUE(self_in));
    }
    tav_obj_str_t *s = (tav_obj_str_t *)TAV_OBJ_TO_PTR(self_in);
    // A stored 0 means that the hash has not been computed yet.
    if (s->hash != 0) {
        return s->hash;
    }
    // Heap records get their hash when it is first needed, and keep it; one in
    // flash is computed each time.
    size_t hash = qstr_compute_hash((const char *)s->data, s->len);
    if (gc_ptr_on_heap(s)) {
        s->hash = hash;
    }
    return hash;
}

// The hash of a str or bytes value when it is known without reading the bytes, else 0.
static size_t known_hash(tav_obj_t o) {
    if (tav_obj_is_qstr(o)) {
        return qstr_hash(TAV_OBJ_QSTR_VALUE(o));
    }
    return ((const tav_obj_str_t *)TAV_OBJ_TO_PTR(o))->hash;
}

bool tav_obj_str_equal(tav_obj_t s1, tav_obj_t s2) {
    if (tav_obj_is_qstr(s1) && tav_obj_is_qstr(s2)) {
        // The pool holds a text once, so two interned values are equal exactly when they are the
        // same value. A heap str can still equal an interned one, because its text may have been
        // interned after the copy was made; mixed pairs therefore go on to the bytes.
        return s1 == s2;
    }
    // Different hashes prove the texts different; a hash not yet computed is
    // not computed here, since comparing the bytes decides as well.
    size_t h1 = known_hash(s1);
    size_t h2 = known_hash(s2);
    // Both hashes must be known for this shortcut, as 0 stands for unknown and says nothing about
    // the text. Equal hashes prove nothing either, so they fall through to the comparison.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const char *d1 = tav_obj_str_get_data(s1, &l1);
    const char *d2 = tav_obj_str_get_data(s2, &l2);
    // The length test has to come first, since memcmp reads l1 bytes from both sides.
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

qstr tav_obj_str_get_qstr(tav_obj_t self_in) {
    if (tav_obj_is_qstr(self_in)) {
        return TAV_OBJ_QSTR_VALUE(self_in);
    }
    // Only str can name something, so a bytes value is refused even though it has the same record
    // layout.
    if (!tav_obj_is_type(self_in, &tav_type_str)) {
        tav_raise_str_implicit_conversion(self_in);
    }
    const tav_obj_str_t *s = (const tav_obj_str_t *)TAV_OBJ_TO_PTR(self_in);
    // Unlike find_interned, this adds the text to the pool if it is not there yet.
    return qstr_from_strn((const char *)s->data, s->len);
}

// ---- Helpers shared with the methods and formatting -----------------------------------

tav_obj_t str_native_self(tav_obj_t self_in) {
    const tav_obj_type_t *t = tav_obj_get_type(self_in);
    if (t->flags & TAV_TYPE_FLAG_USER_CLASS) {
        const tav_obj_type_t *native = tav_obj_find_native_base(t);
        if (native != nullptr) {
            tav_obj_t o = tav_obj_cast_to_native_base(self_in, native);
            if (o != TAV_OBJ_NULL) {
                return o;
            }
        }
    }
    return self_in;
}

bool str_is_bytes_like(tav_const_obj_t o) {
    // The test is for the exact types, so an instance of a user subclass must pass through
    // str_native_self first.
    return tav_obj_is_type(o, &tav_type_bytes) || tav_obj_is_type(o, &tav_type_bytearray);
}

const byte *str_self_data(tav_obj_t native, size_t *len) {
    // A bytearray lacks the str record layout, so its bytes are fetched through the buffer
    // protocol in the branch below.
    if (tav_obj_is_str_or_bytes(native)) {
        return (const byte *)tav_obj_str_get_data(native, len);
    }
    tav_buffer_info_t info;
    tav_get_buffer_raise(native, &info, TAV_BUFFER_READ);
    *len = info.len;
    return (const byte *)info.buf;
}

const byte *str_check_arg_type(const tav_obj_type_t *self_type, tav_obj_t arg, size_t *len) {
    tav_obj_t native = str_native_self(arg);
    // Text and binary data do not mix: a str accepts only str arguments, while bytes and bytearray
    // accept either of those two. For example, a bytearray method may be given a bytes argument
    // but not a str.
    if (self_type == &tav_type_str ? tav_obj_is_str(native) : str_is_bytes_like(native)) {
        return str_self_data(native, len);
    }
    tav_raise_str_implicit_conversion(arg);
}

// The integer value of a str index; a large integer stands for "beyond either end".
static bool str_index_value(tav_obj_t index, tav_int_t *value) {
    if (tav_obj_is_small_int(index)) {
        *value = TAV_OBJ_SMALL_INT_VALUE(index);
        return true;
    }
    if (tav_obj_is_large_int(index)) {
        *value = tav_obj_int_sign(index) < 0 ? TAV_SMALL_INT_MIN : TAV_SMALL_INT_MAX;
        return true;
    }
    return tav_obj_get_int_maybe(index, value);
}

// Converts an index to a pointer into data. For str it walks over characters, so the cost grows
// with the distance from the nearer end in the index's direction. A slice bound past either end is
// clamped to that end, but a plain index there raises IndexError. In the text "añb", with bytes 61
// c3 b1 62, index 2 leads to offset 3, and so does index -1.
const byte *str_index_to_ptr(const tav_obj_type_t *type, const byte *data, size_t len, tav_obj_t index,
                             bool is_slice) {
    if (type != &tav_type_str) {
        return data + tav_get_index(type, len, index, is_slice);
    }
    tav_int_t i;
    if (!str_index_value(index, &i)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("string indices must be integers, not %s"),
                                 tav_obj_get_type_str(index));
    }
    const byte *top = data + len;
    const byte *s;
    if (i >= 0) {
        // Forward from the start, one character (lead byte and continuations) per step.
        for (s = data; i > 0 && s < top; i--) {
            s = utf8_next_char(s, top);
        }
        // A slice may end right behind the last character, but a plain index needs a character to
        // read.
        if (s == top && !is_slice) {
            tav_raise_IndexError(TAV_ERROR_TEXT("string index out of range"));
        }
    } else {
        // Backward from the end, counting lead bytes.
        for (s = top; i < 0 && s > data; i++) {
            s = utf8_prev_char(s, data);
        }
        // A negative i left over means that the start was reached too early. With three
        // characters, -3 stops at the first with i at 0, while -4 ends with i at -1 and raises.
        if (i < 0 && !is_slice) {
            tav_raise_IndexError(TAV_ERROR_TEXT("string index out of range"));
        }
    }
    return s;
}

// Returns the first match for a positive direction and the last one otherwise, or null if there is
// none. An empty needle matches at once, at the start going forward and at the end going backward.
// The comparison is by bytes for str too: in valid UTF-8 a whole needle can only match on a
// character boundary.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, int direction) {
    // This must precede the subtraction, which is unsigned and would wrap to a huge offset.
    if (nlen > hlen) {
        return nullptr;
    }
    size_t last = hlen - nlen;
    if (direction > 0) {
        for (size_t i = 0; i <= last; i++) {
            if (memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    } else {
        // The decrement sits in the condition so that offset 0 is still tried and the unsigned
        // counter never has to go below it. With last at 2, the offsets tried are 2, 1 and 0.
        for (size_t i = last + 1; i-- > 0;) {
            if (memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    }
    return nullptr;
}

// ---- Printing ------------------------------------------------------------------------

void tav_str_print_quoted(const tav_print_t *print, const byte *data, size_t len, bool is_bytes) {
    bool has_single = memchr(data, '\'', len) != nullptr;
    bool has_double = memchr(data, '"', len) != nullptr;
    // Single quotes are the default, and double quotes are used only when that avoids escaping. So
    // it's prints as "it's", but a text holding both kinds is put in single quotes with its single
    // quotes escaped.
    char quote = (has_single && !has_double) ? '"' : '\'';
    tav_printf(print, "%c", quote);
    const byte *end = data + len;
    for (const byte *p = data; p < end;) {
        size_t n = 1;
        // For bytes n stays 1 and the value is one byte. For str the character is decoded and n
        // receives its byte length, which the end of the loop uses to advance.
        unichar c = is_bytes ? *p : utf8_get_char(p, end, &n);
        if (c == (unichar)quote || c == '\\') {
            tav_printf(print, "\\%c", (int)c);
        } else if (c >= 32 && c <= 126) {
            tav_printf(print, "%c", (int)c);
        } else if (c == '\n') {
            tav_print_str(print, "\\n");
        } else if (c == '\r') {
            tav_print_str(print, "\\r");
        } else if (c == '\t') {
            tav_print_str(print, "\\t");
        } else if (is_bytes || c < 32 || (c >= 127 && c <= 160) || c == 173) {
            tav_printf(print, "\\x%02x", (unsigned)c);
        } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
            tav_printf(print, "\\u%04x", (unsigned)c);
        } else if (c == 0x1ffff) {
            tav_printf(print, "\\U%08x", (unsigned)c);
        } else {
            print->print_strn(print->data, (const char *)p, n);
        }
        p += n;
    }
    tav_printf(print, "%c", quote);
}

void tav_str_print_json(const tav_print_t *print, const byte *data, size_t len) {
    tav_print_str(print, "\"");
    const byte *end = data + len;
    for (const byte *p = data; p < end;) {
        // Runs of bytes that need no escape go out in one call.
        const byte *run = p;
        // Bytes from 128 up count as needing no escape, so multi-byte characters pass through
        // unchanged as UTF-8.
        while (p < end && *p >= 32 && *p != '"' && *p != '\\') {
            p++;
        }
        if (p > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(p - run));
        }
        if (p == end) {
            break;
        }
        byte c = *p++;
        if (c == '"' || c == '\\') {
            tav_printf(print, "\\%c", c);
        } else if (c == '\n') {
            tav_print_str(print, "\\n");
        } else if (c == '\r') {
            tav_print_str(print, "\\r");
        } else if (c == '\t') {
            tav_print_str(print, "\\t");
        } else {
            tav_printf(print, "\\u%04x", c);
        }
    }
    tav_print_str(print, "\"");
}

static void str_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    size_t len;
    const byte *data = (const byte *)tav_obj_str_get_data(o, &len);
    bool is_bytes = !tav_obj_is_str(o);
    if (kind == PRINT_JSON) {
        tav_str_print_json(print, data, len);
    } else if (is_bytes) {
        // Only the raw kind writes the bytes as they are. PRINT_STR still shows a bytes value in
        // its quoted form with the b prefix, which is why str(b"a") gives the four characters
        // b'a'.
        if (kind == PRINT_RAW) {
            print->print_strn(print->data, (const char *)data, len);
        } else {
            tav_print_str(print, "b");
            tav_str_print_quoted(print, data, len, true);
        }
    } else if (kind == PRINT_STR) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        tav_str_print_quoted(print, data, len, false);
    }
}

static void vstr_sink(void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }

void str_print_into(vstr_t *vstr, tav_obj_t o, tav_print_kind_t kind) {
    // A plain str is appended directly, which gives the same text as the general path without
    // going through a print object.
    if (kind == PRINT_STR && tav_obj_is_str(o)) {
        size_t len;
        const char *data = tav_obj_str_get_data(o, &len);
        vstr_add_strn(vstr, data, len);
        return;
    }
    tav_print_t print = {vstr, vstr_sink};
    tav_obj_print_helper(&print, o, kind);
}

// ---- Constructors ------------------------------------------------------------------------

// str(), str(x), str(obj, encoding[, errors]).
static tav_obj_t str_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    if (n_kw != 0) {
        tav_arg_error_unimpl_kw();
    }
    tav_arg_check_num(n_args, 0, 0, 3, false);
    if (n_args == 0) {
        return TAV_OBJ_NEW_QSTR(TAV_QSTR_);
    }
    if (n_args == 1) {
        vstr_t vstr;
        vstr_init(&vstr, 16);
        str_print_into(&vstr, args[0], PRINT_STR);
        // The builder was filled by printing, so the variant without a UTF-8 check is used.
        return tav_obj_new_str_from_utf8_vstr(&vstr);
    }
    // The encoding and errors arguments are not examined: text is always UTF-8.
    if (tav_obj_is_type(args[0], &tav_type_bytes)) {
        return tav_str_decode_shared(args[0]);
    }
    tav_buffer_info_t info;
    tav_get_buffer_raise(args[0], &info, TAV_BUFFER_READ);
    return tav_obj_new_str((const char *)info.buf, info.len);
}

// bytes from an iterable of integers 0..255.
static tav_obj_t bytes_from_iterable(tav_obj_t iterable) {
    tav_obj_t len_in = tav_obj_len_maybe(iterable);
    // The length serves only as the builder's starting capacity, so a wrong or missing one does no
    // harm: the loop runs until the iterator stops and the builder grows as needed.
    size_t size = len_in != TAV_OBJ_NULL && tav_obj_is_small_int(len_in) ? (size_t)TAV_OBJ_SMALL_INT_VALUE(len_in) : 16;
    vstr_t vstr;
    vstr_init(&vstr, size);
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(iterable, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        tav_int_t v = tav_obj_get_int(item);
        if (v < 0 || v > 255) {
            tav_raise_ValueError(TAV_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (byte)v);
    }
    return tav_obj_new_bytes_from_vstr(&vstr);
}

// bytes(), bytes(n), bytes(buffer), bytes(iterable), bytes(str, encoding[, errors]).
static tav_obj_t bytes_make_new(const tav_obj_type_t *, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    if (n_kw != 0) {
        tav_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return tav_const_empty_bytes;
    }
    // Text is handled before everything else, because a str also offers a readable buffer and
    // would otherwise be converted without the required encoding argument. Instances of user
    // subclasses of str are caught here as well.
    tav_obj_t text = tav_obj_cast_to_native_base(args[0], &tav_type_str);
    if (text != TAV_OBJ_NULL) {
        if (n_args < 2 || n_args > 3) {
            tav_raise_TypeError(TAV_ERROR_TEXT("string argument without an encoding"));
        }
        // The encoding is not looked at, as the bytes of a str are already its UTF-8 form.
        return tav_bytes_encode_shared(text);
    }
    if (n_args > 1) {
        tav_raise_TypeError(TAV_ERROR_TEXT("wrong number of arguments"));
    }
    tav_obj_t x = args[0];
    if (tav_obj_is_type(x, &tav_type_bytes)) {
        return x;
    }
    // An integer is a size and not a content: bytes(3) is three zero bytes, while bytes([3]) is a
    // single byte of value 3.
    if (tav_obj_is_small_int(x)) {
        tav_int_t n = TAV_OBJ_SMALL_INT_VALUE(x);
        if (n < 0) {
            tav_raise_type(&tav_type_ValueError);
        }
        return tav_obj_new_bytes_of_zeros((size_t)n);
    }
    tav_obj_t dest[2];
    // An object's own __bytes__ has priority over its buffer, and iteration is the last resort.
    tav_load_method_maybe(x, TAV_QSTR___bytes__, dest);
    if (dest[0] != TAV_OBJ_NULL) {
        return tav_call_method_n_kw(0, 0, dest);
    }
    tav_buffer_info_t info;
    if (tav_get_buffer(x, &info, TAV_BUFFER_READ)) {
        return tav_obj_new_bytes((const byte *)info.buf, info.len);
    }
    return bytes_from_iterable(x);
}

// ---- Subscription ----------------------------------------------------------------------

static tav_obj_t str_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    // The sentinel marks a read; other values stand for a store or delete.
    if (value != TAV_OBJ_SENTINEL) {
        return TAV_OBJ_NULL;  // immutable: the runtime reports the store or delete
    }
    const tav_obj_type_t *type = tav_obj_get_type(self_in);
    size_t len;
    const byte *data = (const byte *)tav_obj_str_get_data(self_in, &len);
    if (tav_obj_is_type(index, &tav_type_slice)) {
        const tav_obj_slice_t *slice = (const tav_obj_slice_t *)TAV_OBJ_TO_PTR(index);
        if (slice->step != tav_const_none && slice->step != TAV_OBJ_NEW_SMALL_INT(1)) {
            tav_raise_NotImplementedError(TAV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        const byte *start = slice->start == tav_const_none ? data
                                                            : str_index_to_ptr(type, data, len, slice->start, true);
        const byte *stop = slice->stop == tav_const_none ? data + len
                                                          : str_index_to_ptr(type, data, len, slice->stop, true);
        // Bounds that meet or cross give an empty value. The test also keeps the subtraction below
        // from producing a negative length.
        if (stop <= start) {
            return str_empty_of_type(type);
        }
        // Both bounds lie on character boundaries, so a slice of valid text is valid without
        // another check. In "añb", [1:2] covers offsets 1 to 3, the two bytes of ñ.
        return tav_obj_new_str_of_type(type, start, (size_t)(stop - start));
    }
    const byte *p = str_index_to_ptr(type, data, len, index, false);
    if (type != &tav_type_str) {
        return TAV_OBJ_NEW_SMALL_INT(*p);
    }
    size_t n = (size_t)(utf8_next_char(p, data + len) - p);
    // A single character is returned as an interned word, so reading the same one again reuses it.
    return TAV_OBJ_NEW_QSTR(qstr_from_strn((const char *)p, n));
}

// ---- Iteration --------------------------------------------------------------------------

namespace {
// The text and the byte position of the next item; fits an iterator buffer.
struct str_iter_t {
    tav_obj_base_t base;
    tav_obj_t str;
    size_t pos;
};
// str_getiter places this struct in a buffer supplied by the caller, so a field added here must
// not make it outgrow that buffer.
static_assert(sizeof(str_iter_t) <= sizeof(tav_obj_iter_buf_t));
}  // namespace

// Interned single characters: iterating the same text again allocates nothing.
static tav_obj_t str_iternext(tav_obj_t self_in) {
    str_iter_t *it = (str_iter_t *)TAV_OBJ_TO_PTR(self_in);
    size_t len;
    const byte *data = (const byte *)tav_obj_str_get_data(it->str, &len);
    // The position is not moved at the end, so further calls keep reporting the end.
    if (it->pos >= len) {
        return TAV_OBJ_STOP_ITERATION;
    }
    const byte *p = data + it->pos;
    size_t n = (size_t)(utf8_next_char(p, data + len) - p);
    // The position counts bytes and moves by whole characters, so it stays on a character
    // boundary: over "añb" it takes the values 0, 1, 3 and 4.
    it->pos += n;
    return TAV_OBJ_NEW_QSTR(qstr_from_strn((const char *)p, n));
}

static tav_obj_t bytes_iternext(tav_obj_t self_in) {
    str_iter_t *it = (str_iter_t *)TAV_OBJ_TO_PTR(self_in);
    size_t len;
    const byte *data = (const byte *)tav_obj_str_get_data(it->str, &len);
    if (it->pos >= len) {
        return TAV_OBJ_STOP_ITERATION;
    }
    return TAV_OBJ_NEW_SMALL_INT(data[it->pos++]);
}

TAV_DEFINE_CONST_OBJ_TYPE(str_iterator_type, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter, str_iternext);
TAV_DEFINE_CONST_OBJ_TYPE(bytes_iterator_type, TAV_QSTR_iterator, TAV_TYPE_FLAG_ITER_NEXT, iter, bytes_iternext);

static tav_obj_t str_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf) {
    // A caller's buffer avoids an allocation, but the iterator then lives only as long as that
    // buffer. Without one it is placed on the heap.
    str_iter_t *it = iter_buf != nullptr ? (str_iter_t *)iter_buf : (str_iter_t *)m_malloc(sizeof(tav_obj_iter_buf_t));
    it->base.type = tav_obj_is_str(o) ? &str_iterator_type : &bytes_iterator_type;
    it->str = o;
    it->pos = 0;
    return TAV_OBJ_FROM_PTR(it);
}

// ---- Buffer ---------------------------------------------------------------------------------

// Read access only: the bytes of a str or bytes value are immutable.
static tav_int_t str_get_buffer(tav_obj_t o, tav_buffer_info_t *info, tav_uint_t flags) {
    // A nonzero result refuses the request and 0 grants it. Granting write access would let
    // callers alter interned words and data shared between records.
    if (flags & TAV_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    info->buf = (void *)tav_obj_str_get_data(o, &len);
    info->len = len;
    info->typecode = 'B';
    return 0;
}

// ---- Operators -------------------------------------------------------------------------

size_t str_charlen(const byte *data, size_t len) {
    // A character is every byte that does not continue one (10xxxxxx).
    size_t n_cont = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has the vector unit: as
    // signed bytes, continuation bytes are those below -64; each lane counts
    // its own (at most 255 rounds), then the lanes are added up.
    const __m128i limit = _mm_set1_epi8(-64);
    while (i + 16 <= len) {
        __m128i counts = _mm_setzero_si128();
        // A lane is one byte wide and gains at most 1 per round, so a 256th round could wrap it to
        // 0 and lose counts.
        for (size_t rounds = 0; rounds < 255 && i + 16 <= len; rounds++, i += 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)(data + i));
            // A comparison that holds yields -1 in its lane, so subtracting the result adds 1.
            counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(v, limit));
        }
        // This leaves one sum in each 8-byte half of the register, each at most 8 * 255 = 2040.
        // The next line reads the low half and then the high half, shifted down.
        __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        n_cont += (size_t)_mm_cvtsi128_si32(sums) + (size_t)_mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    // Four bytes at a time: bit 7 of each byte of `cont` is set for a
    // continuation byte (bit 7 set, bit 6, shifted up beside it, clear); the
    // multiplication adds the four flags into the top byte.
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        memcpy(&w, data + i, 4);
        uint32_t cont = (w & ~(w << 1) & 0x80808080u) >> 7;
        // The sum is at most 4, so no carry from the lower bytes can disturb the top one. With
        // flags in two of the four bytes, the top byte of the product is 2.
        n_cont += (cont * 0x01010101u) >> 24;
    }
    for (; i < len; i++) {
        n_cont += (data[i] & 0xc0) == 0x80;
    }
    return len - n_cont;
}

// Truth, length and hash. The runtime answers these for exact bytes values
// itself; bytes has the slot too so that instances of user subclasses of
// bytes reach them through their native object.
static tav_obj_t str_unary_op(tav_unary_op_t op, tav_obj_t o) {
    size_t len;
    const byte *data = (const byte *)tav_obj_str_get_data(o, &len);
    switch (op) {
        case TAV_UNARY_OP_BOOL:
            return tav_obj_new_bool(len != 0);
        case TAV_UNARY_OP_LEN:
            // The length of a str is in characters and that of bytes is in bytes, so "ñ" has
            // length 1 and its encoded form has length 2.
            return TAV_OBJ_NEW_SMALL_INT(tav_obj_is_str(o) ? str_charlen(data, len) : len);
        case TAV_UNARY_OP_HASH:
            return TAV_OBJ_NEW_SMALL_INT(tav_obj_str_get_hash(o));
        default:
            return TAV_OBJ_NULL;
    }
}

// The bytes of rhs as the right operand of a str/bytes value of lhs_type: a value
// of the same type (or a user subclass of it), or for bytes any readable buffer.
static bool operand_data(const tav_obj_type_t *lhs_type, tav_obj_t rhs, const byte **data, size_t *len) {
    // The cast comes first so that a user subclass instance is read through its native value. A
    // str operand has no other way in, which keeps str and bytes from being joined or ordered
    // together.
    tav_obj_t native = tav_obj_cast_to_native_base(rhs, lhs_type);
    if (native != TAV_OBJ_NULL) {
        *data = (const byte *)tav_obj_str_get_data(native, len);
        return true;
    }
    tav_buffer_info_t info;
    if (lhs_type != &tav_type_str && tav_get_buffer(rhs, &info, TAV_BUFFER_READ)) {
        *data = (const byte *)info.buf;
        *len = info.len;
        return true;
    }
    return false;
}

static tav_obj_t str_repeat(const tav_obj_type_t *type, tav_obj_t lhs, const byte *data, size_t len, size_t n) {
    if (n == 0 || len == 0) {
        return str_empty_of_type(type);
    }
    if (n == 1) {
        // The operand itself can serve as the result because it is immutable.
        return lhs;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, tav_seq_multiply_len(len, n));
    tav_seq_multiply(data, 1, len, n, vstr.buf);
    return tav_obj_new_str_type_from_vstr(type, &vstr);
}

static tav_obj_t str_concat(const tav_obj_type_t *type, tav_obj_t lhs, const byte *a, size_t alen, tav_obj_t rhs,
                            const byte *b, size_t blen) {
    // Returning rhs is allowed only if it has exactly the result type. It may also be a bytearray
    // or a user subclass instance, and b"" + bytearray(b"x") must still give a new bytes value.
    if (alen == 0 && tav_obj_get_type(rhs) == type) {
        return rhs;
    }
    if (blen == 0) {
        return lhs;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, alen + blen);
    memcpy(vstr.buf, a, alen);
    memcpy(vstr.buf + alen, b, blen);
    return tav_obj_new_str_type_from_vstr(type, &vstr);
}

// The operator slot for both types. Formatting, repetition and equality treat rhs in their own
// ways and finish inside the switch; the rest first need the bytes of rhs, fetched by
// operand_data. TAV_OBJ_NULL tells the runtime that the operation is not supported for these
// operands. This function's address also identifies the two types in tav_obj_is_str_or_bytes, so
// they must keep sharing it.
tav_obj_t tav_obj_str_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    const tav_obj_type_t *type = tav_obj_get_type(lhs);
    size_t alen;
    const byte *a = (const byte *)tav_obj_str_get_data(lhs, &alen);
    switch (op) {
        case TAV_BINARY_OP_MODULO:
        case TAV_BINARY_OP_INPLACE_MODULO:
            return tav_str_modulo_format(lhs, rhs);
        case TAV_BINARY_OP_MULTIPLY:
        case TAV_BINARY_OP_INPLACE_MULTIPLY: {
            size_t n;
            if (!tav_seq_get_repeat(rhs, alen, &n)) {
                return TAV_OBJ_NULL;
            }
            return str_repeat(type, lhs, a, alen, n);
        }
        case TAV_BINARY_OP_EQUAL: {
            // Operands of unrelated types are unequal and raise no error, so "a" == b"a" is False.
            // A bytes value may still equal a bytearray with the same contents, which the buffer
            // comparison below decides.
            tav_obj_t other = tav_obj_cast_to_native_base(rhs, type);
            if (other != TAV_OBJ_NULL) {
                return tav_obj_new_bool(tav_obj_str_equal(lhs, other));
            }
            tav_buffer_info_t info;
            if (type != &tav_type_str && str_is_bytes_like(rhs) && tav_get_buffer(rhs, &info, TAV_BUFFER_READ)) {
                return tav_obj_new_bool(info.len == alen && memcmp(info.buf, a, alen) == 0);
            }
            return tav_const_false;
        }
        case TAV_BINARY_OP_ADD:
        case TAV_BINARY_OP_INPLACE_ADD:
        case TAV_BINARY_OP_LESS:
        case TAV_BINARY_OP_MORE:
        case TAV_BINARY_OP_LESS_EQUAL:
        case TAV_BINARY_OP_MORE_EQUAL:
        case TAV_BINARY_OP_CONTAINS:
            break;
        default:
            return TAV_OBJ_NULL;
    }
    const byte *b;
    size_t blen;
    if (!operand_data(type, rhs, &b, &blen)) {
        // A membership test with an unsuitable operand raises at once, while addition and ordering
        // hand the decision back to the runtime.
        if (op == TAV_BINARY_OP_CONTAINS) {
            tav_raise_str_implicit_conversion(rhs);
        }
        return TAV_OBJ_NULL;
    }
    if (op == TAV_BINARY_OP_CONTAINS) {
        return tav_obj_new_bool(find_subbytes(a, alen, b, blen, 1) != nullptr);
    }
    if (op == TAV_BINARY_OP_ADD || op == TAV_BINARY_OP_INPLACE_ADD) {
        return str_concat(type, lhs, a, alen, rhs, b, blen);
    }
    // Only the four orderings get here. They compare bytes for str as well, which gives the order
    // of the code points because UTF-8 preserves it.
    return tav_obj_new_bool(tav_seq_cmp_bytes(op, a, alen, b, blen));
}

// ---- Type records -------------------------------------------------------------------------

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_str, TAV_QSTR_str, TAV_TYPE_FLAG_JSON, make_new, str_make_new, print, str_print,
                          unary_op, str_unary_op, binary_op, tav_obj_str_binary_op, subscr, str_subscr, iter,
                          str_getiter, buffer, str_get_buffer, locals_dict, &tav_str_locals_dict);

// Shares the slots of str except for the constructor and the method table. The shared functions
// tell the two apart by looking at the object's type.
TAV_DEFINE_CONST_OBJ_TYPE(tav_type_bytes, TAV_QSTR_bytes, TAV_TYPE_FLAG_NONE, make_new, bytes_make_new, print,
                          str_print, unary_op, str_unary_op, binary_op, tav_obj_str_binary_op, subscr, str_subscr, iter, str_getiter,
                          buffer, str_get_buffer, locals_dict, &tav_bytes_locals_dict);
