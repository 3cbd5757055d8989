// Exception objects: the built-in hierarchy, construction that works even when
// the heap is exhausted, attributes and tracebacks.
#include "py/objexcept.h"

#include <cstring>

#include "py/errno_text.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/objtype.h"
#include "py/tavprint.h"

// Creates, inspects and prints exception objects, falling back on preallocated records and shorter
// contents when memory runs out, so that raising an error does not itself need the heap. The
// message makers pass through exception_with_text to the common constructor, which initialises a
// record before attaching its arguments. A new exception points at this shared constant traceback,
// which tav_obj_exception_add_traceback swaps for a writable one before recording anything.
// Entries are groups of three words: file, line and block. Printing follows the context or cause
// link first, using the marked flag in each record to stop at an exception already being printed.
const tav_obj_traceback_t tav_const_empty_traceback_obj = {{&tav_type_traceback}, 0, 0, nullptr};

static void traceback_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    tav_printf(print, "<%q object at %p>", (qstr)TAV_QSTR_traceback, TAV_OBJ_TO_PTR(o));
}

TAV_DEFINE_CONST_OBJ_TYPE(tav_type_traceback, TAV_QSTR_traceback, TAV_TYPE_FLAG_NONE, print, traceback_print);

// Every built-in exception type shares the constructor, printer and attribute
// slots; `parent` gives its single base.
#define TAV_DEFINE_EXC_TYPE(name, parent_name)                                                        \
    TAV_DEFINE_CONST_OBJ_TYPE(tav_type_##name, TAV_QSTR_##name, TAV_TYPE_FLAG_NONE, make_new,         \
                              tav_obj_exception_make_new, print, tav_obj_exception_print, attr,       \
                              tav_obj_exception_attr, parent, &tav_type_##parent_name);
// The list expands the definition above once for each of its entries, so a built-in exception type
// is added to that list rather than here.
TAV_EXCEPTION_TYPES(TAV_DEFINE_EXC_TYPE)
#undef TAV_DEFINE_EXC_TYPE

// ---- Construction -----------------------------------------------------------

void tav_obj_exception_initialize0(tav_obj_exception_t *obj, const tav_obj_type_t *type) {
    obj->base.type = type;
    // Arguments and traceback start at shared constants instead of null, so readers can take
    // args->len without a test. The casts drop const, so nothing may be written through these
    // pointers; they are replaced instead.
    obj->args = (tav_obj_tuple_t *)&tav_const_empty_tuple_obj;
    obj->traceback = (tav_obj_traceback_t *)&tav_const_empty_traceback_obj;
    obj->cause = TAV_OBJ_NULL;
    obj->context = TAV_OBJ_NULL;
    obj->suppress_context = false;
    obj->marked = false;
}

// The record comes from the heap if it can, else it is the one emergency record.
static tav_obj_exception_t *exception_alloc(const tav_obj_type_t *type) {
    // Uses the allocator that returns null rather than raising, because a failure here would
    // otherwise need another exception while this one is being made.
    tav_obj_exception_t *o = gc_alloc_possible() ? (tav_obj_exception_t *)m_malloc_maybe(sizeof(tav_obj_exception_t))
                                                 : nullptr;
    if (o == nullptr) {
        // There is a single record of this kind, so a later exception that also falls back on it
        // overwrites the earlier one. The initialisation below clears whatever was left in it.
        o = &TAV_STATE_VM(tav_emergency_exception_obj);
    }
    tav_obj_exception_initialize0(o, type);
    return o;
}

tav_obj_t tav_obj_exception_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    if (n_kw != 0) {
        tav_raise_TypeError(TAV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // 65535 arguments are still accepted; 65536 are refused.
    if (n_args > 0xffff) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("function expected at most %d arguments, got %d"), 0xffff, (int)n_args);
    }
    tav_obj_exception_t *o = exception_alloc(type);
    if (n_args > 0) {
        // The tuple is built by hand so that a failed allocation can be tolerated: the exception
        // then keeps the empty arguments set by its initialisation and can still be raised with
        // the right type.
        tav_obj_tuple_t *t = (tav_obj_tuple_t *)m_malloc_maybe(sizeof(tav_obj_tuple_t) + n_args * sizeof(tav_obj_t));
        if (t != nullptr) {
            t->base.type = &tav_type_tuple;
            t->len = n_args;
            memcpy(t->items, args, n_args * sizeof(tav_obj_t));
            o->args = t;
        }
    }
    return TAV_OBJ_FROM_PTR(o);
}

tav_obj_t tav_obj_new_exception(const tav_obj_type_t *exc_type) { return tav_obj_new_exception_args(exc_type, 0, nullptr); }

tav_obj_t tav_obj_new_exception_arg1(const tav_obj_type_t *exc_type, tav_obj_t arg) {
    // The address of a parameter is good enough here because the constructor copies the arguments
    // into a tuple of its own.
    return tav_obj_new_exception_args(exc_type, 1, &arg);
}

tav_obj_t tav_obj_new_exception_args(const tav_obj_type_t *exc_type, size_t n_args, const tav_obj_t *args) {
    // Only types that use the common constructor are accepted. A user class has to be instantiated
    // by calling it, since its instances wrap the native record.
    tav_assert(TAV_TYPE_HAS_SLOT(exc_type, make_new) &&
               TAV_TYPE_GET_SLOT(exc_type, make_new) == tav_obj_exception_make_new);
    return tav_obj_exception_make_new(exc_type, n_args, 0, args);
}

// ---- Exceptions with a formatted message -------------------------------------

namespace {
// A sink that formats into a heap buffer, growing it by the piece plus 16 bytes;
// when growth fails the text is truncated and stays so.
struct exc_msg_sink_t {
    char *buf;
    size_t alloc;
    // Length of the text without its terminator. While buf is set, len + 1 never exceeds alloc, so
    // the closing NUL always has room.
    size_t len;
    bool full;
};

// Called by the formatter once for each piece of output. Without a buffer, or after a failed
// growth, further pieces are dropped, so the text never continues after a gap.
void exc_msg_add_strn(void *data, const char *str, size_t len) {
    exc_msg_sink_t *s = (exc_msg_sink_t *)data;
    if (s->buf == nullptr || s->full) {
        return;
    }
    if (s->len + len + 1 > s->alloc) {
        // With alloc 11 and len 8, a piece of 5 needs 8 + 5 + 1 = 14 bytes, so the buffer grows to
        // 11 + 5 + 16 = 32.
        size_t new_alloc = s->alloc + len + 16;
        char *nb = (char *)m_realloc_maybe(s->buf, new_alloc, true);
        if (nb == nullptr) {
            s->full = true;
            // Keeps the part of the piece that still fits, leaving one byte for the NUL: with
            // alloc 11 and len 8, that is 11 - 1 - 8 = 2 bytes.
            len = s->alloc - 1 - s->len;
        } else {
            s->buf = nb;
            s->alloc = new_alloc;
        }
    }
    memcpy(s->buf + s->len, str, len);
    s->len += len;
}
}  // namespace

// Wraps the formatted text as the only argument; with no heap, no arguments.
static tav_obj_t exception_with_text(const tav_obj_type_t *exc_type, void (*fill)(exc_msg_sink_t *, void *),
                                     size_t initial, void *ctx) {
    // Each missing resource costs a little more of the message: without a heap or a string record
    // the exception has no arguments, and without a text buffer it gets an empty string. The
    // exception type survives in every case.
    if (!gc_alloc_possible()) {
        return tav_obj_new_exception(exc_type);
    }
    tav_obj_str_t *str = (tav_obj_str_t *)m_malloc_maybe(sizeof(tav_obj_str_t));
    if (str == nullptr) {
        return tav_obj_new_exception(exc_type);
    }
    exc_msg_sink_t sink = {(char *)m_malloc_maybe(initial + 1), initial + 1, 0, false};
    if (sink.buf == nullptr) {
        // fill is skipped when there is no buffer, so the fill functions may write to it without a
        // null test.
        sink.alloc = 0;
    } else {
        fill(&sink, ctx);
        sink.buf[sink.len] = 0;
    }
    str->base.type = &tav_type_str;
    str->data = sink.buf != nullptr ? (const byte *)sink.buf : (const byte *)"";
    str->len = sink.len;
    // Computed last, because the hash must cover the final text, which may have been truncated.
    str->hash = qstr_compute_hash((const char *)str->data, str->len);
    tav_obj_t arg = TAV_OBJ_FROM_PTR(str);
    return tav_obj_new_exception_args(exc_type, 1, &arg);
}

namespace {
struct vlist_ctx_t {
    const char *fmt;
    // Points at the caller's argument list, so this record is usable only until that list is
    // ended.
    va_list *args;
};
}  // namespace

static void fill_formatted(exc_msg_sink_t *sink, void *ctx) {
    vlist_ctx_t *c = (vlist_ctx_t *)ctx;
    // Makes the sink the data of a print record, so the ordinary formatter delivers its output
    // piece by piece to exc_msg_add_strn.
    tav_print_t print = {sink, exc_msg_add_strn};
    tav_vprintf(&print, c->fmt, *c->args);
}

tav_obj_t tav_obj_new_exception_msg_vlist(const tav_obj_type_t *exc_type, tav_rom_error_text_t fmt, va_list args) {
    char fmt_text[256];
    decompress(fmt, fmt_text);
    va_list copy;
    // On some platforms va_list is an array type and turns into a pointer when passed as a
    // parameter, so the address of args would have the wrong type. A local copy has a proper
    // address and leaves the caller's list alone.
    va_copy(copy, args);
    vlist_ctx_t ctx = {fmt_text, &copy};
    // The length of the unformatted text is just a first guess at the size; the sink grows when
    // the inserted values make the message longer.
    tav_obj_t exc = exception_with_text(exc_type, fill_formatted, decompress_length(fmt) - 1, &ctx);
    va_end(copy);
    return exc;
}

tav_obj_t tav_obj_new_exception_msg_varg(const tav_obj_type_t *exc_type, tav_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tav_obj_t exc = tav_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return exc;
}

static void fill_plain(exc_msg_sink_t *sink, void *ctx) {
    tav_rom_error_text_t msg = (tav_rom_error_text_t)ctx;
    // The buffer has exactly the expanded length plus the NUL.
    decompress(msg, sink->buf);
    // The expanded length counts the NUL, so one is taken off. This fill writes to the buffer
    // directly and never grows it, which is why the caller must pass exactly this length as the
    // initial size.
    sink->len = decompress_length(msg) - 1;
}

tav_obj_t tav_obj_new_exception_msg(const tav_obj_type_t *exc_type, tav_rom_error_text_t msg) {
    // A null message is allowed and gives an exception without arguments.
    if (msg == nullptr) {
        return tav_obj_new_exception(exc_type);
    }
    return exception_with_text(exc_type, fill_plain, decompress_length(msg) - 1, (void *)msg);
}

// ---- Queries ------------------------------------------------------------------

bool tav_obj_is_exception_type(tav_obj_t o) {
    if (!tav_obj_is_type(o, &tav_type_type)) {
        return false;
    }
    const tav_obj_type_t *t = (const tav_obj_type_t *)TAV_OBJ_TO_PTR(o);
    // Built-in exception types are recognised by their constructor alone; the slower subclass
    // search is left for user classes.
    if (TAV_TYPE_HAS_SLOT(t, make_new) && TAV_TYPE_GET_SLOT(t, make_new) == tav_obj_exception_make_new) {
        return true;
    }
    return tav_obj_is_subclass_fast(o, TAV_OBJ_FROM_PTR(&tav_type_BaseException));
}

bool tav_obj_is_exception_instance(tav_obj_t o) {
    return tav_obj_is_exception_type(TAV_OBJ_FROM_PTR(tav_obj_get_type(o)));
}

// True only for objects whose own type uses the common constructor, which means their pointer can
// be taken directly as an exception record. Instances of user classes give false here, although
// tav_obj_is_exception_instance accepts them.
bool tav_obj_is_native_exception_instance(tav_obj_t o) {
    const tav_obj_type_t *t = tav_obj_get_type(o);
    return TAV_TYPE_HAS_SLOT(t, make_new) && TAV_TYPE_GET_SLOT(t, make_new) == tav_obj_exception_make_new;
}

tav_obj_exception_t *tav_obj_exception_get_native(tav_obj_t self_in) {
    if (tav_obj_is_native_exception_instance(self_in)) {
        return (tav_obj_exception_t *)TAV_OBJ_TO_PTR(self_in);
    }
    // An instance of a user exception class reaches its native part through the
    // class machinery.
    return (tav_obj_exception_t *)TAV_OBJ_TO_PTR(tav_obj_instance_native_base(self_in, &tav_type_BaseException));
}

tav_obj_t tav_obj_exception_get_value(tav_obj_t self_in) {
    tav_obj_exception_t *e = tav_obj_exception_get_native(self_in);
    // Returns the first argument, or None when there is none, so the result can be used without
    // checking the count.
    return e->args->len == 0 ? tav_const_none : e->args->items[0];
}

bool tav_obj_exception_match(tav_obj_t exc, const tav_obj_type_t *exc_type) {
    // Accepts an exception class as well as an instance, because both may follow raise; an
    // instance is replaced by its type before the subclass test.
    tav_obj_t t = tav_obj_is_type(exc, &tav_type_type) ? exc : TAV_OBJ_FROM_PTR(tav_obj_get_type(exc));
    return tav_obj_is_subclass_fast(t, TAV_OBJ_FROM_PTR(exc_type));
}

// ---- Tracebacks -----------------------------------------------------------------

static bool traceback_is_empty_shared(const tav_obj_traceback_t *tb) {
    // Null and the shared constant both mean that no traceback has been recorded, and neither may
    // be written to.
    return tb == nullptr || tb == &tav_const_empty_traceback_obj;
}

void tav_obj_exception_clear_traceback(tav_obj_t self_in) {
    tav_obj_exception_t *e = tav_obj_exception_get_native(self_in);
    e->traceback = (tav_obj_traceback_t *)&tav_const_empty_traceback_obj;
    // The chain links go as well as the traceback, so an exception object that is used again
    // starts without traces of its earlier life.
    e->cause = TAV_OBJ_NULL;
    e->context = TAV_OBJ_NULL;
    e->suppress_context = false;
    e->marked = false;
}

void tav_obj_exception_add_traceback(tav_obj_t self_in, qstr file, size_t line, qstr block) {
    tav_obj_exception_t *e = tav_obj_exception_get_native(self_in);
    // The first entry replaces the shared constant with a record of this exception's own. Writing
    // into the constant would affect every exception that still points at it.
    if (traceback_is_empty_shared(e->traceback)) {
        tav_obj_traceback_t *tb = (tav_obj_traceback_t *)m_malloc_maybe(sizeof(tav_obj_traceback_t));
        if (tb == nullptr) {
            tb = &TAV_STATE_VM(tav_emergency_traceback_obj);
        }
        tb->base.type = &tav_type_traceback;
        // The record may be fresh memory or the reused emergency one, so its counters and data
        // pointer have to be reset before the tests below read them.
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        e->traceback = tb;
    }
    tav_obj_traceback_t *tb = e->traceback;
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe(3 * sizeof(size_t));
        if (tb->data == nullptr) {
            // Without memory the entry is dropped quietly and the record stays empty; a later call
            // tries the allocation again.
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->len + 2 >= tb->alloc) {
        // The 16-bit counters must never wrap: beyond their range the entry is dropped.
        if (tb->alloc + 3 > 0xffff) {
            // Growth by 3 is possible up to 65535 words, which makes 21845 entries; the oldest
            // ones are kept and later ones ignored.
            return;
        }
        // Room is added for one entry at a time: with len 3 and alloc 3, 3 + 2 >= 3 holds and the
        // array grows to 6 words. If that fails, the old array and its entries remain valid.
        size_t *nd = (size_t *)m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true);
        if (nd == nullptr) {
            return;
        }
        tb->data = nd;
        tb->alloc += 3;
    }
    // The order file, line, block is what print_traceback_entries reads back, and the three words
    // are written together so that len stays a multiple of 3.
    tb->data[tb->len++] = file;
    tb->data[tb->len++] = line;
    tb->data[tb->len++] = block;
}

void tav_obj_exception_get_traceback(tav_obj_t self_in, size_t *n, size_t **values) {
    // The caller receives a pointer into the live record, not a copy, and adding another entry may
    // move it. The count is in words, so two entries give 6.
    tav_obj_exception_t *e = tav_obj_exception_get_native(self_in);
    if (traceback_is_empty_shared(e->traceback)) {
        *n = 0;
        *values = nullptr;
    } else {
        *n = e->traceback->len;
        *values = e->traceback->data;
    }
}

// ---- Printing -------------------------------------------------------------------

void tav_obj_exception_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind) {
    tav_obj_exception_t *e = (tav_obj_exception_t *)TAV_OBJ_TO_PTR(o);
    bool subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // The flag is removed before the kind is compared, since it may be combined with any of them;
    // it only suppresses the type name.
    tav_print_kind_t k = (tav_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    if (!subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        tav_print_str(print, qstr_str(e->base.type->name));
    }
    if (k == PRINT_EXC) {
        tav_print_str(print, ": ");
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        size_t n = e->args->len;
        if (n == 0) {
            return;
        }
        // Applies to OSError itself with a small integer first. When a text is known for the
        // number, OSError(2, 'x') prints as [Errno 2], the text, then a colon and x; otherwise it
        // falls through to the general forms below.
        if (e->base.type == &tav_type_OSError && n <= 2 && tav_obj_is_small_int(e->args->items[0])) {
            char msg[50];
            const char *text = tav_common_errno_to_str(e->args->items[0], msg, sizeof(msg));
            if (text != nullptr) {
                tav_printf(print, "[Errno %d] %s", (int)TAV_OBJ_SMALL_INT_VALUE(e->args->items[0]), text);
                if (n == 2) {
                    tav_print_str(print, ": ");
                    tav_obj_print_helper(print, e->args->items[1], PRINT_STR);
                }
                return;
            }
        }
        // A single argument prints bare, as a message, while several print as a tuple. The repr
        // form skips this branch and prints the argument tuple after the type name.
        if (n == 1) {
            tav_obj_print_helper(print, e->args->items[0], PRINT_STR);
            return;
        }
    }
    tav_obj_tuple_print(print, TAV_OBJ_FROM_PTR(e->args), k);
}

// Prints the traceback entries chosen by limit; entries are innermost first.
static void print_traceback_entries(const tav_print_t *print, size_t n, const size_t *values, tav_int_t limit) {
    size_t entries = n / 3;
    auto print_entry = [&](size_t i) {
        const size_t *v = &values[i * 3];
        tav_printf(print, "  File \"%q\", line %d", (qstr)v[0], (int)v[1]);
        // A block of 0 means that no function name was recorded, so that part is left out.
        if (v[2] != 0) {
            tav_printf(print, ", in %q\r\n", (qstr)v[2]);
        } else {
            tav_print_str(print, "\n");
        }
    };
    if (limit >= 0) {
        // A limit of 0 prints everything. A positive one keeps the outermost entries: with 5
        // entries and limit 2, stop is 3 and indexes 4 and 3 are printed. The loop tests before it
        // decrements, so it also ends properly when stop is 0 with an unsigned index.
        size_t stop = (limit > 0 && (size_t)limit < entries) ? entries - limit : 0;
        for (size_t i = entries; i-- > stop;) {
            print_entry(i);
        }
    } else {
        // Widening before the negation keeps the smallest 32-bit limit representable once its sign
        // is changed.
        size_t count = (size_t)(-(int64_t)limit) < entries ? (size_t)(-(int64_t)limit) : entries;
        for (size_t i = 0; i < count; i++) {
            print_entry(i);
        }
    }
}

// The exception chained to e (context unless suppressed, else cause), or NULL.
static tav_obj_t chained_exception(tav_obj_exception_t *e, const char **heading) {
    if (!e->suppress_context && e->context != TAV_OBJ_NULL && tav_obj_is_exception_instance(e->context)) {
        *heading = "During handling of the above exception, another exception occurred:";
        return e->context;
    }
    // Reached when there is no usable context or it is suppressed. Assigning __cause__ sets the
    // suppression, so an explicit cause is reported instead of the context.
    if (e->cause != TAV_OBJ_NULL && tav_obj_is_exception_instance(e->cause)) {
        *heading = "The above exception was the direct cause of the following exception:";
        return e->cause;
    }
    return TAV_OBJ_NULL;
}

static void print_exception_chain(const tav_print_t *print, tav_obj_t exc, tav_int_t limit) {
    // An object that is not an exception has neither chain nor traceback and goes straight to the
    // final print.
    if (tav_obj_is_exception_instance(exc)) {
        tav_obj_exception_t *e = tav_obj_exception_get_native(exc);
        const char *heading = nullptr;
        tav_obj_t chained = chained_exception(e, &heading);
        if (chained != TAV_OBJ_NULL) {
            tav_obj_exception_t *ce = tav_obj_exception_get_native(chained);
            if (!ce->marked) {
                // A long chain recurses once per link: keep within the native stack.
                tav_cstack_check();
                // The mark stays set while the linked exception prints, so a chain that leads back
                // to it ends there instead of recursing forever. The link is printed before this
                // exception, which puts the earliest error at the top.
                ce->marked = true;
                print_exception_chain(print, TAV_OBJ_FROM_PTR(ce), limit);
                ce->marked = false;
                tav_printf(print, "\n%s\n\n", heading);
            }
        }
        size_t n;
        size_t *values;
        tav_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0) {
            // Entries are written three words at a time, so any other count would mean a damaged
            // traceback.
            tav_assert(n % 3 == 0);
            tav_print_str(print, "Traceback (most recent call last):\r\n");
            print_traceback_entries(print, n, values, limit);
        }
    }
    tav_obj_print_helper(print, exc, PRINT_EXC);
    tav_print_str(print, "\n");
}

void tav_obj_print_exception_with_limit(const tav_print_t *print, tav_obj_t exc, tav_int_t limit) {
    print_exception_chain(print, exc, limit);
}

void tav_obj_print_exception(const tav_print_t *print, tav_obj_t exc) { tav_obj_print_exception_with_limit(print, exc, 0); }

// ---- Attributes -------------------------------------------------------------------

static bool is_os_error(const tav_obj_type_t *t) {
    return tav_obj_is_subclass_fast(TAV_OBJ_FROM_PTR(t), TAV_OBJ_FROM_PTR(&tav_type_OSError));
}

static tav_obj_t arg_or_none(tav_obj_exception_t *e, size_t i) {
    return e->args->len > i ? e->args->items[i] : tav_const_none;
}

static void store_chain_link(tav_obj_t *field, qstr name, tav_obj_t value) {
    // None is stored as null, so the readers have one form of absence to test. A value of the
    // wrong type raises before the field is changed.
    if (value == tav_const_none) {
        *field = TAV_OBJ_NULL;
    } else if (tav_obj_is_exception_instance(value)) {
        *field = value;
    } else {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q or %q, not %q"), name,
                                 (qstr)TAV_QSTR_BaseException, (qstr)TAV_QSTR_None, tav_obj_get_type_qstr(value));
    }
}

void tav_obj_exception_attr(tav_obj_t self_in, qstr attr, tav_obj_t *dest) {
    tav_obj_exception_t *e = tav_obj_exception_get_native(self_in);
    // dest carries the request both ways: a non-null dest[0] on entry asks for a store, or for a
    // deletion if dest[1] is null, and setting dest[0] to null reports success. Deleting is
    // handled as storing None.
    if (dest[0] != TAV_OBJ_NULL) {
        // Store or delete: only the chain and traceback fields are writable.
        tav_obj_t value = dest[1] == TAV_OBJ_NULL ? tav_const_none : dest[1];
        switch (attr) {
            case TAV_QSTR___cause__:
                store_chain_link(&e->cause, attr, value);
                // Makes chained_exception pass over the context, so the traceback names the
                // explicit cause.
                if (value != tav_const_none) {
                    e->suppress_context = true;
                }
                break;
            case TAV_QSTR___context__:
                store_chain_link(&e->context, attr, value);
                break;
            case TAV_QSTR___suppress_context__:
                // Any object is accepted and reduced to its truth value; a deletion arrives as
                // None and so clears the flag.
                e->suppress_context = tav_obj_is_true(value);
                break;
            case TAV_QSTR___traceback__:
                if (value == tav_const_none) {
                    e->traceback = (tav_obj_traceback_t *)&tav_const_empty_traceback_obj;
                } else if (tav_obj_is_type(value, &tav_type_traceback)) {
                    e->traceback = (tav_obj_traceback_t *)TAV_OBJ_TO_PTR(value);
                } else {
                    tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr,
                                             (qstr)TAV_QSTR_traceback, (qstr)TAV_QSTR_None,
                                             tav_obj_get_type_qstr(value));
                }
                break;
            default:
                return;  // not handled: the caller reports it
        }
        dest[0] = TAV_OBJ_NULL;
        return;
    }
    const tav_obj_type_t *t = e->base.type;
    switch (attr) {
        case TAV_QSTR_args:
            dest[0] = TAV_OBJ_FROM_PTR(e->args);
            return;
        case TAV_QSTR_value:
            // For other exception types dest is left untouched, which tells the caller that the
            // attribute was not found.
            if (t == &tav_type_StopIteration) {
                dest[0] = arg_or_none(e, 0);
            }
            return;
        case TAV_QSTR___cause__:
            dest[0] = e->cause == TAV_OBJ_NULL ? tav_const_none : e->cause;
            return;
        case TAV_QSTR___context__:
            dest[0] = e->context == TAV_OBJ_NULL ? tav_const_none : e->context;
            return;
        case TAV_QSTR___suppress_context__:
            dest[0] = tav_obj_new_bool(e->suppress_context);
            return;
        case TAV_QSTR___traceback__:
            // The shared empty traceback is reported as None, so Python code never gets hold of
            // the constant.
            dest[0] = traceback_is_empty_shared(e->traceback) ? tav_const_none : TAV_OBJ_FROM_PTR(e->traceback);
            return;
        default:
            break;
    }
    // The names below exist only on OSError and its subclasses; for other types the lookup ends
    // without a result.
    if (!is_os_error(t)) {
        return;
    }
    switch (attr) {
        case TAV_QSTR_errno:
            dest[0] = arg_or_none(e, 0);
            break;
        case TAV_QSTR_strerror:
            // An explicit second argument is returned as it is. With the number alone, the text is
            // looked up, and an unknown number gives None.
            if (e->args->len >= 2) {
                dest[0] = e->args->items[1];
            } else if (e->args->len == 1) {
                char buf[50];
                const char *text = tav_common_errno_to_str(e->args->items[0], buf, sizeof(buf));
                // A new string object is made because the text may lie in buf, which goes out of
                // scope here.
                dest[0] = text != nullptr ? tav_obj_new_str(text, strlen(text)) : tav_const_none;
            } else {
                dest[0] = tav_const_none;
            }
            break;
        case TAV_QSTR_filename:
            dest[0] = arg_or_none(e, 2);
            break;
        case TAV_QSTR_filename2:
            // Index 4 follows Python's five-argument form of OSError, where the fourth argument is
            // the Windows error number and the second file name comes last.
            dest[0] = arg_or_none(e, 4);
            break;
        default:
            break;
    }
}
