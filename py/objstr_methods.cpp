// The text methods of str, bytes and bytearray, and the one method table they share.
//
// Every method works on the bytes of self's native object and makes results of
// that object's type. Searching is byte-wise; for str it still never splits a
// character, because a valid UTF-8 needle can only match a valid UTF-8 text at
// character boundaries. Where a method steps through the text by itself
// (count, strip, replace with an empty pattern) a str steps by whole characters.
#include "py/objstr_methods.h"

#include <cstring>

#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objstr_internal.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/unicode.h"

namespace {
// self's native object, its type and its bytes.
struct text_t {
    tav_obj_t obj;
    const tav_obj_type_t *type;
    const byte *data;
    size_t len;

    bool is_str() const { return type == &tav_type_str; }
    const byte *top() const { return data + len; }
};
}  // namespace

static text_t text_of(tav_obj_t self_in) {
    text_t t;
    t.obj = str_native_self(self_in);
    t.type = tav_obj_get_type(t.obj);
    t.data = str_self_data(t.obj, &t.len);
    return t;
}

static tav_obj_t new_of(const text_t &t, const byte *data, size_t len) {
    return tav_obj_new_str_of_type(t.type, data, len);
}

// The range [*start, *end) of the optional start and end arguments args[i] and
// args[i + 1] (None counts as absent).
static void arg_range(const text_t &t, size_t n_args, const tav_obj_t *args, size_t i, const byte **start,
                      const byte **end) {
    *start = t.data;
    *end = t.top();
    if (n_args > i && args[i] != tav_const_none) {
        *start = str_index_to_ptr(t.type, t.data, t.len, args[i], true);
    }
    if (n_args > i + 1 && args[i + 1] != tav_const_none) {
        *end = str_index_to_ptr(t.type, t.data, t.len, args[i + 1], true);
    }
}

// The start of the character after p: one byte for bytes, a whole character for str.
static const byte *step_char(const text_t &t, const byte *p, const byte *end) {
    return t.is_str() ? utf8_next_char(p, end) : p + 1;
}

// ---- Searching -----------------------------------------------------------------------

// find, rfind, index and rindex: (sub[, start[, end]]). The result counts
// characters for str and bytes otherwise, from the start of the text.
static tav_obj_t str_finder(size_t n_args, const tav_obj_t *args, int direction, bool is_index) {
    text_t t = text_of(args[0]);
    size_t nlen;
    const byte *needle = str_check_arg_type(t.type, args[1], &nlen);
    const byte *start, *end;
    arg_range(t, n_args, args, 2, &start, &end);
    const byte *p = end < start ? nullptr : find_subbytes(start, (size_t)(end - start), needle, nlen, direction);
    if (p == nullptr) {
        if (is_index) {
            tav_raise_ValueError(TAV_ERROR_TEXT("substring not found"));
        }
        return TAV_OBJ_NEW_SMALL_INT(-1);
    }
    size_t pos = (size_t)(p - t.data);
    return TAV_OBJ_NEW_SMALL_INT(t.is_str() ? str_charlen(t.data, pos) : pos);
}

static tav_obj_t str_find(size_t n_args, const tav_obj_t *args) { return str_finder(n_args, args, 1, false); }
static tav_obj_t str_rfind(size_t n_args, const tav_obj_t *args) { return str_finder(n_args, args, -1, false); }
static tav_obj_t str_index(size_t n_args, const tav_obj_t *args) { return str_finder(n_args, args, 1, true); }
static tav_obj_t str_rindex(size_t n_args, const tav_obj_t *args) { return str_finder(n_args, args, -1, true); }
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_find_obj, 2, 4, str_find);
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_rfind_obj, 2, 4, str_rfind);
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_index_obj, 2, 4, str_index);
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_rindex_obj, 2, 4, str_rindex);

// count(sub[, start[, end]]): non-overlapping occurrences. The empty text occurs
// before every character and at the end.
static tav_obj_t str_count(size_t n_args, const tav_obj_t *args) {
    text_t t = text_of(args[0]);
    size_t nlen;
    const byte *needle = str_check_arg_type(t.type, args[1], &nlen);
    const byte *start, *end;
    arg_range(t, n_args, args, 2, &start, &end);
    if (end < start) {
        return TAV_OBJ_NEW_SMALL_INT(0);
    }
    size_t span = (size_t)(end - start);
    if (nlen == 0) {
        return TAV_OBJ_NEW_SMALL_INT((t.is_str() ? str_charlen(start, span) : span) + 1);
    }
    size_t n = 0;
    for (const byte *p = start; (size_t)(end - p) >= nlen;) {
        if (memcmp(p, needle, nlen) == 0) {
            n++;
            p += nlen;
        } else {
            p = step_char(t, p, end);
        }
    }
    return TAV_OBJ_NEW_SMALL_INT(n);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_count_obj, 2, 4, str_count);

// startswith and endswith: a prefix or a tuple of prefixes, [start[, end]].
static tav_obj_t str_startendswith(size_t n_args, const tav_obj_t *args, bool at_end) {
    text_t t = text_of(args[0]);
    const byte *start, *end;
    arg_range(t, n_args, args, 2, &start, &end);
    tav_obj_t one = args[1];
    size_t n = 1;
    tav_obj_t *items = &one;
    if (tav_obj_is_type(args[1], &tav_type_tuple)) {
        tav_obj_tuple_get(args[1], &n, &items);
    }
    for (size_t i = 0; i < n; i++) {
        size_t plen;
        const byte *prefix = (const byte *)tav_obj_str_get_data(str_native_self(items[i]), &plen);
        if (end >= start && (size_t)(end - start) >= plen &&
            memcmp(at_end ? end - plen : start, prefix, plen) == 0) {
            return tav_const_true;
        }
    }
    return tav_const_false;
}

static tav_obj_t str_startswith(size_t n_args, const tav_obj_t *args) {
    return str_startendswith(n_args, args, false);
}
static tav_obj_t str_endswith(size_t n_args, const tav_obj_t *args) { return str_startendswith(n_args, args, true); }
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_startswith_obj, 2, 4, str_startswith);
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_endswith_obj, 2, 4, str_endswith);

// ---- Splitting and joining ----------------------------------------------------------------

static void append_piece(tav_obj_t list, const text_t &t, const byte *from, const byte *to) {
    tav_obj_list_append(list, new_of(t, from, (size_t)(to - from)));
}

// split(sep=None, maxsplit=-1), positional arguments only.
static tav_obj_t str_split(size_t n_args, const tav_obj_t *args) {
    text_t t = text_of(args[0]);
    tav_int_t maxsplit = n_args > 2 ? tav_obj_get_int(args[2]) : -1;
    tav_obj_t res = tav_obj_new_list(0, nullptr);
    const byte *s = t.data;
    const byte *top = t.top();
    if (n_args < 2 || args[1] == tav_const_none) {
        // Runs of whitespace separate; once the splits are used up, the rest
        // (after the whitespace that follows the last split) is the last item.
        for (;;) {
            while (s < top && unichar_isspace(*s)) {
                s++;
            }
            if (s == top) {
                break;
            }
            if (maxsplit == 0) {
                append_piece(res, t, s, top);
                break;
            }
            const byte *word = s;
            while (s < top && !unichar_isspace(*s)) {
                s++;
            }
            append_piece(res, t, word, s);
            if (maxsplit > 0) {
                maxsplit--;
            }
        }
        return res;
    }
    size_t seplen;
    const byte *sep = str_check_arg_type(t.type, args[1], &seplen);
    if (seplen == 0) {
        tav_raise_ValueError(TAV_ERROR_TEXT("empty separator"));
    }
    for (;;) {
        const byte *p = maxsplit == 0 ? nullptr : find_subbytes(s, (size_t)(top - s), sep, seplen, 1);
        if (p == nullptr) {
            append_piece(res, t, s, top);
            return res;
        }
        append_piece(res, t, s, p);
        s = p + seplen;
        if (maxsplit > 0) {
            maxsplit--;
        }
    }
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_split_obj, 1, 3, str_split);

// rsplit(sep=None, maxsplit=-1): split from the right. The list is made with
// its final number of slots and filled from the end; when fewer splits happen
// the items are moved down.
static tav_obj_t str_rsplit(size_t n_args, const tav_obj_t *args) {
    if (n_args < 3) {
        return str_split(n_args, args);
    }
    tav_int_t maxsplit = tav_obj_get_int(args[2]);
    if (maxsplit < 0) {
        return str_split(n_args, args);
    }
    if (args[1] == tav_const_none) {
        tav_raise_NotImplementedError(TAV_ERROR_TEXT("rsplit(None,n)"));
    }
    text_t t = text_of(args[0]);
    size_t seplen;
    const byte *sep = str_check_arg_type(t.type, args[1], &seplen);
    if (seplen == 0) {
        tav_raise_ValueError(TAV_ERROR_TEXT("empty separator"));
    }
    // The text has room for at most len / seplen separators, so a huge
    // maximum costs no more slots than the text can fill.
    size_t most = t.len / seplen;
    size_t n_slots = ((size_t)maxsplit < most ? (size_t)maxsplit : most) + 1;
    tav_obj_list_t *res = (tav_obj_list_t *)TAV_OBJ_TO_PTR(tav_obj_new_list(n_slots, nullptr));
    size_t idx = n_slots - 1;
    const byte *last = t.top();
    for (;;) {
        const byte *p = idx == 0 ? nullptr : find_subbytes(t.data, (size_t)(last - t.data), sep, seplen, -1);
        if (p == nullptr) {
            res->items[idx] = new_of(t, t.data, (size_t)(last - t.data));
            break;
        }
        res->items[idx] = new_of(t, p + seplen, (size_t)(last - (p + seplen)));
        last = p;
        idx--;
    }
    if (idx > 0) {
        size_t used = n_slots - idx;
        memmove(res->items, res->items + idx, used * sizeof(tav_obj_t));
        memset(res->items + used, 0, idx * sizeof(tav_obj_t));
        res->len = used;
    }
    return TAV_OBJ_FROM_PTR(res);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_rsplit_obj, 1, 3, str_rsplit);

// splitlines(keepends=False): lines end at LF, CR or CR LF.
static tav_obj_t str_splitlines(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    static const tav_arg_t allowed[] = {
        {TAV_QSTR_keepends, TAV_ARG_BOOL, {.u_bool = false}},
    };
    tav_arg_val_t vals[1];
    tav_arg_parse_all(n_args - 1, pos_args + 1, kw_args, TAV_ARRAY_SIZE(allowed), allowed, vals);
    text_t t = text_of(pos_args[0]);
    tav_obj_t res = tav_obj_new_list(0, nullptr);
    const byte *s = t.data;
    const byte *top = t.top();
    while (s < top) {
        const byte *p = s;
        while (p < top && *p != '\n' && *p != '\r') {
            p++;
        }
        if (p == top) {
            append_piece(res, t, s, top);
            break;
        }
        size_t eol = (*p == '\r' && p + 1 < top && p[1] == '\n') ? 2 : 1;
        append_piece(res, t, s, vals[0].u_bool ? p + eol : p);
        s = p + eol;
    }
    return res;
}
TAV_DEFINE_CONST_FUN_OBJ_KW(tav_str_splitlines_obj, 1, str_splitlines);

// join(iterable): the items, of self's kind, with self between them. The total
// length is known before the one buffer is filled.
static tav_obj_t str_join(tav_obj_t self_in, tav_obj_t iterable) {
    tav_obj_t seq = iterable;
    if (!tav_obj_is_type(seq, &tav_type_list) && !tav_obj_is_type(seq, &tav_type_tuple)) {
        seq = tav_obj_new_list(0, nullptr);
        tav_obj_iter_buf_t iter_buf;
        tav_obj_t it = tav_getiter(iterable, &iter_buf);
        tav_obj_t item;
        while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
            tav_obj_list_append(seq, item);
        }
    }
    // Self is read only now: iterating may have run code that changed a bytearray.
    text_t t = text_of(self_in);
    size_t n;
    tav_obj_t *items;
    tav_obj_get_array(seq, &n, &items);
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        tav_obj_t item = str_native_self(items[i]);
        if (t.is_str() ? !tav_obj_is_str(item) : !str_is_bytes_like(item)) {
            tav_raise_TypeError(TAV_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t len;
        str_self_data(item, &len);
        total += len + (i > 0 ? t.len : 0);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    byte *out = (byte *)vstr.buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            memcpy(out, t.data, t.len);
            out += t.len;
        }
        size_t len;
        const byte *data = str_self_data(str_native_self(items[i]), &len);
        memcpy(out, data, len);
        out += len;
    }
    return tav_obj_new_str_type_from_vstr(t.type, &vstr);
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_str_join_obj, str_join);

// partition(sep) and rpartition(sep): (before, sep, after) around the first or
// last separator; without one, self and two empty values.
static tav_obj_t str_partitioner(tav_obj_t self_in, tav_obj_t arg, int direction) {
    text_t t = text_of(self_in);
    size_t seplen;
    const byte *sep = str_check_arg_type(t.type, arg, &seplen);
    if (seplen == 0) {
        tav_raise_ValueError(TAV_ERROR_TEXT("empty separator"));
    }
    tav_obj_t empty = str_empty_of_type(t.type);
    tav_obj_t res[3] = {empty, empty, empty};
    const byte *p = find_subbytes(t.data, t.len, sep, seplen, direction);
    if (p != nullptr) {
        res[0] = new_of(t, t.data, (size_t)(p - t.data));
        res[1] = new_of(t, sep, seplen);
        res[2] = new_of(t, p + seplen, (size_t)(t.top() - (p + seplen)));
    } else {
        res[direction > 0 ? 0 : 2] = t.obj;
    }
    return tav_obj_new_tuple(3, res);
}

static tav_obj_t str_partition(tav_obj_t self_in, tav_obj_t arg) { return str_partitioner(self_in, arg, 1); }
static tav_obj_t str_rpartition(tav_obj_t self_in, tav_obj_t arg) { return str_partitioner(self_in, arg, -1); }
TAV_DEFINE_CONST_FUN_OBJ_2(tav_str_partition_obj, str_partition);
TAV_DEFINE_CONST_FUN_OBJ_2(tav_str_rpartition_obj, str_rpartition);

// ---- Stripping, replacing, padding ------------------------------------------------------------

// The whitespace that strip removes by default.
static const byte whitespace[] = {' ', '\t', '\n', '\r', '\v', '\f'};

enum : int { STRIP_LEFT = 1, STRIP_RIGHT = 2 };

// strip, lstrip and rstrip ([chars]). A character goes when chars holds it
// whole: for str the comparison is of whole UTF-8 characters, so a
// multi-byte character is never cut into pieces.
static tav_obj_t str_strip_sides(size_t n_args, const tav_obj_t *args, int sides) {
    text_t t = text_of(args[0]);
    const byte *chars = whitespace;
    size_t clen = sizeof(whitespace);
    if (n_args > 1 && args[1] != tav_const_none) {
        chars = str_check_arg_type(t.type, args[1], &clen);
    }
    const byte *s = t.data;
    const byte *e = t.top();
    if (sides & STRIP_LEFT) {
        while (s < e) {
            const byte *next = step_char(t, s, e);
            if (find_subbytes(chars, clen, s, (size_t)(next - s), 1) == nullptr) {
                break;
            }
            s = next;
        }
    }
    if (sides & STRIP_RIGHT) {
        while (e > s) {
            const byte *prev = t.is_str() ? utf8_prev_char(e, s) : e - 1;
            if (find_subbytes(chars, clen, prev, (size_t)(e - prev), 1) == nullptr) {
                break;
            }
            e = prev;
        }
    }
    if (s == t.data && e == t.top()) {
        return t.obj;
    }
    if (s == e) {
        return str_empty_of_type(t.type);
    }
    return new_of(t, s, (size_t)(e - s));
}

static tav_obj_t str_strip(size_t n_args, const tav_obj_t *args) {
    return str_strip_sides(n_args, args, STRIP_LEFT | STRIP_RIGHT);
}
static tav_obj_t str_lstrip(size_t n_args, const tav_obj_t *args) { return str_strip_sides(n_args, args, STRIP_LEFT); }
static tav_obj_t str_rstrip(size_t n_args, const tav_obj_t *args) {
    return str_strip_sides(n_args, args, STRIP_RIGHT);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_strip_obj, 1, 2, str_strip);
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_lstrip_obj, 1, 2, str_lstrip);
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_rstrip_obj, 1, 2, str_rstrip);

namespace {
// One walk of replace: counts the replacements and, when out is set, writes the result.
struct replace_t {
    const byte *old_data;
    size_t old_len;
    const byte *new_data;
    size_t new_len;
    tav_int_t max;  // negative: no limit
    byte *out;

    void put(const byte *p, size_t n) {
        if (out != nullptr) {
            memcpy(out, p, n);
            out += n;
        }
    }
    bool more(size_t done) const { return max < 0 || done < (size_t)max; }
};
}  // namespace

static size_t replace_walk(const text_t &t, replace_t *r) {
    const byte *top = t.top();
    size_t n = 0;
    if (r->old_len == 0) {
        // The empty pattern matches before every character and at the end.
        for (const byte *p = t.data;;) {
            if (!r->more(n)) {
                r->put(p, (size_t)(top - p));
                break;
            }
            r->put(r->new_data, r->new_len);
            n++;
            if (p == top) {
                break;
            }
            const byte *next = step_char(t, p, top);
            r->put(p, (size_t)(next - p));
            p = next;
        }
        return n;
    }
    for (const byte *s = t.data;;) {
        const byte *p = r->more(n) ? find_subbytes(s, (size_t)(top - s), r->old_data, r->old_len, 1) : nullptr;
        if (p == nullptr) {
            r->put(s, (size_t)(top - s));
            break;
        }
        r->put(s, (size_t)(p - s));
        r->put(r->new_data, r->new_len);
        n++;
        s = p + r->old_len;
    }
    return n;
}

// replace(old, new[, count]): two walks, one to measure and one to fill a
// buffer of the exact size. Self comes back when nothing is replaced.
static tav_obj_t str_replace(size_t n_args, const tav_obj_t *args) {
    text_t t = text_of(args[0]);
    replace_t r;
    r.max = n_args > 3 ? tav_obj_get_int(args[3]) : -1;
    r.old_data = str_check_arg_type(t.type, args[1], &r.old_len);
    r.new_data = str_check_arg_type(t.type, args[2], &r.new_len);
    r.out = nullptr;
    if (r.max == 0 || t.len < r.old_len) {
        return t.obj;
    }
    size_t n = replace_walk(t, &r);
    if (n == 0) {
        return t.obj;
    }
    size_t grown, total;
    if (__builtin_mul_overflow(n, r.new_len, &grown) || __builtin_add_overflow(t.len - n * r.old_len, grown, &total)) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    r.out = (byte *)vstr.buf;
    replace_walk(t, &r);
    return tav_obj_new_str_type_from_vstr(t.type, &vstr);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_replace_obj, 3, 4, str_replace);

// center(width): spaces on both sides up to width bytes, (width - len) // 2 on the left.
static tav_obj_t str_center(tav_obj_t self_in, tav_obj_t width_in) {
    text_t t = text_of(self_in);
    tav_int_t width = tav_obj_get_int(width_in);
    if (width <= 0 || t.len >= (size_t)width) {
        return t.obj;
    }
    size_t left = ((size_t)width - t.len) / 2;
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)width);
    memset(vstr.buf, ' ', (size_t)width);
    memcpy(vstr.buf + left, t.data, t.len);
    return tav_obj_new_str_type_from_vstr(t.type, &vstr);
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_str_center_obj, str_center);

// ---- Case and classes (ASCII only, byte by byte) -------------------------------------------------

static tav_obj_t str_convert_case(tav_obj_t self_in, unichar (*convert)(unichar)) {
    text_t t = text_of(self_in);
    vstr_t vstr;
    vstr_init_len(&vstr, t.len);
    for (size_t i = 0; i < t.len; i++) {
        vstr.buf[i] = (char)convert(t.data[i]);
    }
    return tav_obj_new_str_type_from_vstr(t.type, &vstr);
}

static tav_obj_t str_lower(tav_obj_t self_in) { return str_convert_case(self_in, unichar_tolower); }
static tav_obj_t str_upper(tav_obj_t self_in) { return str_convert_case(self_in, unichar_toupper); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_str_lower_obj, str_lower);
TAV_DEFINE_CONST_FUN_OBJ_1(tav_str_upper_obj, str_upper);

// Every byte has the class (and there is at least one).
static tav_obj_t str_all_bytes(tav_obj_t self_in, bool (*has_class)(unichar)) {
    text_t t = text_of(self_in);
    if (t.len == 0) {
        return tav_const_false;
    }
    for (size_t i = 0; i < t.len; i++) {
        if (!has_class(t.data[i])) {
            return tav_const_false;
        }
    }
    return tav_const_true;
}

// Every letter has the case, and there is at least one letter.
static tav_obj_t str_all_letters(tav_obj_t self_in, bool (*has_case)(unichar)) {
    text_t t = text_of(self_in);
    bool any = false;
    for (size_t i = 0; i < t.len; i++) {
        if (unichar_isalpha(t.data[i])) {
            if (!has_case(t.data[i])) {
                return tav_const_false;
            }
            any = true;
        }
    }
    return tav_obj_new_bool(any);
}

static tav_obj_t str_isspace(tav_obj_t self_in) { return str_all_bytes(self_in, unichar_isspace); }
static tav_obj_t str_isalpha(tav_obj_t self_in) { return str_all_bytes(self_in, unichar_isalpha); }
static tav_obj_t str_isdigit(tav_obj_t self_in) { return str_all_bytes(self_in, unichar_isdigit); }
static tav_obj_t str_isupper(tav_obj_t self_in) { return str_all_letters(self_in, unichar_isupper); }
static tav_obj_t str_islower(tav_obj_t self_in) { return str_all_letters(self_in, unichar_islower); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_str_isspace_obj, str_isspace);
TAV_DEFINE_CONST_FUN_OBJ_1(tav_str_isalpha_obj, str_isalpha);
TAV_DEFINE_CONST_FUN_OBJ_1(tav_str_isdigit_obj, str_isdigit);
TAV_DEFINE_CONST_FUN_OBJ_1(tav_str_isupper_obj, str_isupper);
TAV_DEFINE_CONST_FUN_OBJ_1(tav_str_islower_obj, str_islower);

// ---- format, encode, decode, hex, fromhex ----------------------------------------------------

// format(*args, **kwargs): the format mini-language (in the formatting file).
static tav_obj_t str_format(size_t n_args, const tav_obj_t *args, tav_map_t *kwargs) {
    text_t t = text_of(args[0]);
    if (!tav_obj_is_str_or_bytes(t.obj)) {
        // A mutable format (bytearray) could change under the formatting's
        // Python calls; work on a copy of its bytes.
        tav_obj_t copy = tav_obj_new_bytes(t.data, t.len);
        t.data = (const byte *)tav_obj_str_get_data(copy, &t.len);
    }
    vstr_t vstr;
    vstr_init(&vstr, 16);
    str_format_into(&vstr, t.data, t.len, n_args - 1, args + 1, kwargs, !t.is_str());
    return tav_obj_new_str_type_from_vstr(t.type, &vstr);
}
TAV_DEFINE_CONST_FUN_OBJ_KW(tav_str_format_obj, 1, str_format);

// encode([encoding[, errors]]): the same bytes as bytes, shared rather than copied.
static tav_obj_t str_encode(size_t, const tav_obj_t *args) { return tav_bytes_encode_shared(str_native_self(args[0])); }
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_str_encode_obj, 1, 3, str_encode);

// decode([encoding[, errors]]): the bytes as str after the UTF-8 check.
static tav_obj_t bytes_decode(size_t, const tav_obj_t *args) {
    tav_obj_t self = str_native_self(args[0]);
    if (tav_obj_is_type(self, &tav_type_bytes)) {
        return tav_str_decode_shared(self);
    }
    size_t len;
    const byte *data = str_self_data(self, &len);
    return tav_obj_new_str((const char *)data, len);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_bytes_decode_obj, 1, 3, bytes_decode);

// hex([sep]): two lower-case digits per byte, the first character of sep
// between bytes.
static tav_obj_t bytes_hex(size_t n_args, const tav_obj_t *args) {
    text_t t = text_of(args[0]);
    const byte *sep = nullptr;
    size_t seplen = 0;
    if (n_args > 1) {
        size_t len;
        tav_obj_t sep_obj = str_native_self(args[1]);
        sep = (const byte *)tav_obj_str_get_data(sep_obj, &len);
        if (len > 0) {
            seplen = tav_obj_is_str(sep_obj) ? (size_t)(utf8_next_char(sep, sep + len) - sep) : 1;
        }
    }
    if (t.len == 0) {
        return TAV_OBJ_NEW_QSTR(TAV_QSTR_);
    }
    static const char digits[] = "0123456789abcdef";
    vstr_t vstr;
    vstr_init(&vstr, t.len * (2 + seplen));
    for (size_t i = 0; i < t.len; i++) {
        if (i > 0 && seplen > 0) {
            vstr_add_strn(&vstr, (const char *)sep, seplen);
        }
        vstr_add_byte(&vstr, (byte)digits[t.data[i] >> 4]);
        vstr_add_byte(&vstr, (byte)digits[t.data[i] & 15]);
    }
    // A bytes separator need not be text: the result is checked like any outside text.
    return tav_obj_new_str_from_vstr(&vstr);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_bytes_hex_obj, 1, 2, bytes_hex);

// fromhex(string), a class method: pairs of hex digits, whitespace allowed
// between pairs; the result is of the class it was called on.
static tav_obj_t bytes_fromhex(tav_obj_t type_in, tav_obj_t text) {
    tav_buffer_info_t info;
    tav_get_buffer_raise(text, &info, TAV_BUFFER_READ);
    const byte *p = (const byte *)info.buf;
    const byte *end = p + info.len;
    vstr_t vstr;
    vstr_init(&vstr, info.len / 2);
    while (p < end) {
        if (unichar_isspace(*p)) {
            p++;
            continue;
        }
        if (end - p < 2 || !unichar_isxdigit(p[0]) || !unichar_isxdigit(p[1])) {
            tav_raise_ValueError(TAV_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, (byte)(unichar_xdigit_value(p[0]) << 4 | unichar_xdigit_value(p[1])));
        p += 2;
    }
    if (type_in == TAV_OBJ_FROM_PTR(&tav_type_bytes) || type_in == TAV_OBJ_FROM_PTR(&tav_type_bytearray)) {
        return tav_obj_new_str_type_from_vstr((const tav_obj_type_t *)TAV_OBJ_TO_PTR(type_in), &vstr);
    }
    // A user subclass makes its instance from the bytes.
    return tav_call_function_1(type_in, tav_obj_new_bytes_from_vstr(&vstr));
}
static TAV_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
const tav_obj_static_class_method_t tav_bytes_fromhex_obj = {{&tav_type_classmethod},
                                                              TAV_ROM_PTR(&bytes_fromhex_fun_obj)};

// ---- The shared method table --------------------------------------------------------------------

// bytes uses the rows from hex to islower, str the rows from find to encode;
// bytearray builds its table from the same function objects.
static const tav_rom_map_elem_t str_bytes_methods_table[] = {
    // bytes (the first three rows only for bytes), then str and bytes
    TAV_BYTES_METHOD_ROWS(TAV_METHOD_ROW)
    // str only
    {TAV_ROM_QSTR(TAV_QSTR_encode), TAV_ROM_PTR(&tav_str_encode_obj)},
};
constexpr size_t METHODS_BYTES_ONLY = 3;
constexpr size_t METHODS_STR_ONLY = 1;
constexpr size_t METHODS_ALL = TAV_ARRAY_SIZE(str_bytes_methods_table);
static_assert(METHODS_ALL == 30);

const tav_obj_dict_t tav_bytes_locals_dict = {
    .base = {&tav_type_dict},
    .map = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, .used = METHODS_ALL - METHODS_STR_ONLY,
            .alloc = METHODS_ALL - METHODS_STR_ONLY, .table = (tav_map_elem_t *)str_bytes_methods_table}};

const tav_obj_dict_t tav_str_locals_dict = {
    .base = {&tav_type_dict},
    .map = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, .used = METHODS_ALL - METHODS_BYTES_ONLY,
            .alloc = METHODS_ALL - METHODS_BYTES_ONLY,
            .table = (tav_map_elem_t *)(str_bytes_methods_table + METHODS_BYTES_ONLY)}};
