// The builtins module: the functions, types, constants and exception types every
// program sees without importing.
#include <cmath>
#include <cstring>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/modbuiltins.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objrange.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/tavprint.h"
#include "py/vstr.h"

// ---- Small functions -----------------------------------------------------------------

static tav_obj_t builtin_abs(tav_obj_t x) { return tav_unary_op(TAV_UNARY_OP_ABS, x); }
// Wraps the C function as the object Python code calls. The suffix of the macro fixes the argument
// count, so builtin_abs gets exactly one argument and has no count to check; the same holds for
// the _0, _2 and _3 forms below, while VAR_BETWEEN and KW pass a count and an array.
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_abs_obj, builtin_abs);

// all() and any(): iterate until the answer is known.
static tav_obj_t iterate_for_truth(tav_obj_t iterable, bool stop_when) {
    // The iterator may live in this buffer on the native stack, so it must not outlive the call.
    // That suits a loop that drops the iterator before returning.
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(iterable, &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        // Stops at the first deciding item, so the rest of the iterator is left unconsumed.
        // all([1, 0, 2]) looks for a false item, finds 0 and returns False without ever fetching
        // 2.
        if (tav_obj_is_true(item) == stop_when) {
            return tav_obj_new_bool(stop_when);
        }
    }
    // No item decided the matter. This is also the answer for an empty iterable: all([]) has
    // stop_when false and gives True, any([]) has stop_when true and gives False.
    return tav_obj_new_bool(!stop_when);
}

// all() searches for a false item; finding one makes the result False.
static tav_obj_t builtin_all(tav_obj_t iterable) { return iterate_for_truth(iterable, false); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_all_obj, builtin_all);

// any() searches for a true item; finding one makes the result True.
static tav_obj_t builtin_any(tav_obj_t iterable) { return iterate_for_truth(iterable, true); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_any_obj, builtin_any);

// bin(), oct() and hex(): the integer with its base prefix.
static tav_obj_t int_with_prefix(tav_obj_t x, unsigned int base) {
    // The printer below formats integers only, so anything else, a float for instance, has to be
    // refused here first. Bools are let through and print as 0 or 1.
    if (!tav_obj_is_small_int(x) && !tav_obj_is_type(x, &tav_type_int) && !tav_obj_is_bool(x)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
                                 tav_obj_get_type_str(x));
    }
    vstr_t vstr;
    tav_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // Digits above 9 start from 'a', and the flags add the prefix with a letter for octal too: 255
    // in base 16 gives 0xff, 8 in base 8 gives 0o10, 5 in base 2 gives 0b101.
    tav_print_tav_int(&print, x, base, 'a', FMT_PREFIX | FMT_OCTAL_LETTER, ' ', 0, 0);
    // The string object has to be made while the buffer still exists; clearing the vstr first
    // would leave vstr.buf dangling.
    tav_obj_t s = tav_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

static tav_obj_t builtin_bin(tav_obj_t x) { return int_with_prefix(x, 2); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_bin_obj, builtin_bin);

static tav_obj_t builtin_oct(tav_obj_t x) { return int_with_prefix(x, 8); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_oct_obj, builtin_oct);

static tav_obj_t builtin_hex(tav_obj_t x) { return int_with_prefix(x, 16); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_hex_obj, builtin_hex);

static tav_obj_t builtin_callable(tav_obj_t x) { return tav_obj_new_bool(tav_obj_is_callable(x)); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_callable_obj, builtin_callable);

static tav_obj_t builtin_chr(tav_obj_t code) {
    tav_int_t c = tav_obj_get_int(code);
    // Bounding the code point here is what lets the encoder below stop at four bytes and buf hold
    // just four.
    if (c < 0 || c > 0x10ffff) {
        tav_raise_ValueError(TAV_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    char buf[4];
    size_t len;
    // Encodes the code point as UTF-8, six bits to each continuation byte. The buffer gets no
    // terminating zero, so len must travel with it.
    if (c < 0x80) {
        buf[0] = (char)c;
        len = 1;
    } else if (c < 0x800) {
        // Two bytes: 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
        buf[0] = (char)(0xc0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3f));
        len = 2;
    } else if (c < 0x10000) {
        // Three bytes: 0x20ac gives 0xe0 | 2 = 0xe2, then 0x80 | 2 = 0x82, then 0x80 | 0x2c =
        // 0xac. builtin_ord reverses this.
        buf[0] = (char)(0xe0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3f));
        buf[2] = (char)(0x80 | (c & 0x3f));
        len = 3;
    } else {
        buf[0] = (char)(0xf0 | (c >> 18));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3f));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3f));
        buf[3] = (char)(0x80 | (c & 0x3f));
        len = 4;
    }
    // The result is an interned string, so equal characters come back as the same object word.
    return TAV_OBJ_NEW_QSTR(qstr_from_strn(buf, len));
}
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_chr_obj, builtin_chr);

static tav_obj_t builtin_divmod(tav_obj_t a, tav_obj_t b) { return tav_binary_op(TAV_BINARY_OP_DIVMOD, a, b); }
TAV_DEFINE_CONST_FUN_OBJ_2(tav_builtin_divmod_obj, builtin_divmod);

static tav_obj_t builtin_hash(tav_obj_t x) { return tav_unary_op(TAV_UNARY_OP_HASH, x); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_hash_obj, builtin_hash);

static tav_obj_t builtin_id(tav_obj_t x) { return tav_obj_id(x); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_id_obj, builtin_id);

static tav_obj_t builtin_len(tav_obj_t x) { return tav_obj_len(x); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_len_obj, builtin_len);

// No stack buffer is offered here, unlike in the loops of this file: the iterator is returned to
// the program and must outlive this frame.
static tav_obj_t builtin_iter(tav_obj_t x) { return tav_getiter(x, nullptr); }
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_iter_obj, builtin_iter);

static tav_obj_t builtin_next(tav_obj_t it) {
    tav_obj_t value = tav_iternext(it);
    // Inside the runtime the end of an iteration is a sentinel value, not an exception. It must
    // not leak to Python code as a result, so it is turned into a real StopIteration, carrying the
    // argument kept in the thread state.
    if (value == TAV_OBJ_STOP_ITERATION) {
        tav_raise_StopIteration(TAV_STATE_THREAD(stop_iteration_arg));
    }
    return value;
}
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_next_obj, builtin_next);

// Hands out the live namespace dict, not a copy, so a program that stores into the result changes
// its own globals. locals() below does the same with the current locals dict.
static tav_obj_t builtin_globals() { return TAV_OBJ_FROM_PTR(TAV_STATE_THREAD(dict_globals)); }
TAV_DEFINE_CONST_FUN_OBJ_0(tav_builtin_globals_obj, builtin_globals);

static tav_obj_t builtin_locals() { return TAV_OBJ_FROM_PTR(TAV_STATE_THREAD(dict_locals)); }
TAV_DEFINE_CONST_FUN_OBJ_0(tav_builtin_locals_obj, builtin_locals);

static tav_obj_t builtin_ord(tav_obj_t c) {
    size_t len;
    const byte *data;
    if (tav_obj_is_str(c)) {
        data = (const byte *)tav_obj_str_get_data(c, &len);
        // One character: its lead byte says how many bytes it takes.
        size_t char_len = data[0] < 0x80 ? 1 : data[0] < 0xe0 ? 2 : data[0] < 0xf0 ? 3 : 4;
        // Takes the string only if the first character accounts for all its bytes; "ab" has len 2
        // but char_len 1 and falls through to the error.
        if (len > 0 && len == char_len) {
            // The mask strips the length marker from the lead byte: 0x1f for two bytes, 0x0f for
            // three, 0x07 for four. For e2 82 ac, v starts at 2, becomes 2 * 64 + 2 = 130, then
            // 130 * 64 + 0x2c = 8364, which is 0x20ac.
            uint32_t v = char_len == 1 ? data[0] : data[0] & (0x7f >> char_len);
            for (size_t i = 1; i < char_len; i++) {
                v = (v << 6) | (data[i] & 0x3f);
            }
            return TAV_OBJ_NEW_SMALL_INT(v);
        }
        size_t n_chars = 0;
        for (size_t i = 0; i < len; i++) {
            // Counts characters rather than bytes for the error message: continuation bytes have
            // the form 10xxxxxx and are left out, so a two-byte character followed by "a" reports
            // 2, not 3.
            n_chars += (data[i] & 0xc0) != 0x80;
        }
        len = n_chars;
    } else {
        // Bytes and other buffer objects are not decoded: one raw byte is the answer, so b'\xe9'
        // gives 233, and the length in the error is in bytes.
        if (tav_obj_is_str_or_bytes(c)) {
            data = (const byte *)tav_obj_str_get_data(c, &len);
        } else {
            tav_buffer_info_t info;
            tav_get_buffer_raise(c, &info, TAV_BUFFER_READ);
            data = (const byte *)info.buf;
            len = info.len;
        }
        if (len == 1) {
            return TAV_OBJ_NEW_SMALL_INT(data[0]);
        }
    }
    tav_raise_TypeError_varg(TAV_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_ord_obj, builtin_ord);

static tav_obj_t builtin_pow(size_t n_args, const tav_obj_t *args) {
    // The three-argument form is accepted by the argument count only so that it can fail with a
    // message of its own.
    if (n_args == 3) {
        tav_raise_NotImplementedError(TAV_ERROR_TEXT("3-arg pow() not supported"));
    }
    return tav_binary_op(TAV_BINARY_OP_POWER, args[0], args[1]);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_pow_obj, 2, 3, builtin_pow);

static tav_obj_t builtin_repr(tav_obj_t x) {
    vstr_t vstr;
    tav_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // Collects the repr through a print object that appends to the vstr, so the same printing code
    // serves repr(), print() and the console.
    tav_obj_print_helper(&print, x, PRINT_REPR);
    tav_obj_t s = tav_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin_repr_obj, builtin_repr);

static tav_obj_t builtin_sum(size_t n_args, const tav_obj_t *args) {
    // An empty iterable returns this start value untouched, whatever its type; otherwise items are
    // added on its right, from left to right.
    tav_obj_t total = n_args > 1 ? args[1] : TAV_OBJ_NEW_SMALL_INT(0);
    tav_obj_iter_buf_t iter_buf;
    tav_obj_t it = tav_getiter(args[0], &iter_buf);
    tav_obj_t item;
    while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
        total = tav_binary_op(TAV_BINARY_OP_ADD, total, item);
    }
    return total;
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_sum_obj, 1, 2, builtin_sum);

// sorted(iterable, *, key=None, reverse=False): a new list, sorted as list.sort does.
static tav_obj_t builtin_sorted(size_t n_args, const tav_obj_t *args, tav_map_t *kwargs) {
    // The function object sets only a minimum of one argument, so extra positional ones arrive
    // here and have to be refused by hand.
    if (n_args > 1) {
        tav_raise_TypeError(TAV_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Calling the list type makes a fresh list, so the in-place sort below leaves the caller's
    // iterable as it was. key and reverse are not looked at here: kwargs goes to the sort
    // unchanged, with the new list as its only positional argument.
    tav_obj_t list = tav_call_function_1(TAV_OBJ_FROM_PTR(&tav_type_list), args[0]);
    tav_obj_list_sort(1, &list, kwargs);
    return list;
}
TAV_DEFINE_CONST_FUN_OBJ_KW(tav_builtin_sorted_obj, 1, builtin_sorted);

// ---- Attributes by name --------------------------------------------------------------

static qstr attr_name(tav_obj_t name) {
    // Attribute lookup works on interned names, so a name built at run time must be a str that can
    // be turned into its qstr. Shared by getattr, setattr, delattr and hasattr.
    if (!tav_obj_is_str(name)) {
        tav_raise_TypeError_varg(TAV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)TAV_QSTR_name,
                                 (qstr)TAV_QSTR_str, tav_obj_get_type_qstr(name));
    }
    return tav_obj_str_get_qstr(name);
}

static tav_obj_t builtin_getattr(size_t n_args, const tav_obj_t *args) {
    qstr attr = attr_name(args[1]);
    // A lookup fills a pair: dest[0] is the attribute, or NULL if there is none, and dest[1] is
    // the self object when dest[0] is a method still to be bound, else NULL.
    tav_obj_t dest[2];
    if (n_args == 2) {
        tav_load_method(args[0], attr, dest);
    } else {
        // With a default given, a missing attribute must come back as NULL in dest[0] instead of
        // as an exception, so the protected lookup is used.
        tav_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == TAV_OBJ_NULL) {
            return args[2];
        }
    }
    // A method found as a function and self pair has to be joined into one bound object before
    // Python code can hold it; a plain attribute is returned as it is.
    return dest[1] == TAV_OBJ_NULL ? dest[0] : tav_obj_new_bound_meth(dest[0], dest[1]);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_getattr_obj, 2, 3, builtin_getattr);

static tav_obj_t builtin_setattr(tav_obj_t o, tav_obj_t name, tav_obj_t value) {
    tav_store_attr(o, attr_name(name), value);
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_3(tav_builtin_setattr_obj, builtin_setattr);

static tav_obj_t builtin_delattr(tav_obj_t o, tav_obj_t name) {
    // Storing NULL is the runtime's way to ask for deletion, so setattr and delattr share one
    // store path.
    tav_store_attr(o, attr_name(name), TAV_OBJ_NULL);
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_builtin_delattr_obj, builtin_delattr);

static tav_obj_t builtin_hasattr(tav_obj_t o, tav_obj_t name) {
    tav_obj_t dest[2];
    tav_load_method_protected(o, attr_name(name), dest, false);
    return tav_obj_new_bool(dest[0] != TAV_OBJ_NULL);
}
TAV_DEFINE_CONST_FUN_OBJ_2(tav_builtin_hasattr_obj, builtin_hasattr);

// Looks attr up on obj for dir(): an attribute whose lookup raises is left out,
// but a KeyboardInterrupt or the reload request goes on to the program.
static void dir_lookup(tav_obj_t obj, qstr attr, tav_obj_t *dest) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up and comes back a second time, non-zero, if
    // something raises. On the normal path nlr_pop must run before the return, or the handler
    // chain would keep pointing into this dead frame.
    if (nlr_push(&nlr) == 0) {
        tav_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    tav_obj_t exc = TAV_OBJ_FROM_PTR(nlr.ret_val);
    if (tav_obj_exception_match(exc, &tav_type_KeyboardInterrupt) ||
        tav_obj_exception_match(exc, &tav_type_ReloadException)) {
        // Raises the same exception object again to the next handler out. Without this, dir()
        // would swallow a Ctrl-C that arrives during its long scan.
        nlr_jump(nlr.ret_val);
    }
    // Clears both halves, so a caller sees a failed lookup exactly as it sees a missing attribute.
    dest[0] = TAV_OBJ_NULL;
    dest[1] = TAV_OBJ_NULL;
}

// dir(): the current locals, or every interned name an object answers to.
static tav_obj_t builtin_dir(size_t n_args, const tav_obj_t *args) {
    tav_obj_t list = tav_obj_new_list(0, nullptr);
    if (n_args == 0) {
        tav_map_t *map = &TAV_STATE_THREAD(dict_locals)->map;
        for (size_t i = 0; i < map->alloc; i++) {
            // The table is walked over its whole allocation, since live entries can be scattered
            // among empty and deleted slots; those hold markers, not keys, and must not reach the
            // list.
            if (tav_map_slot_is_filled(map, i)) {
                tav_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    tav_obj_t dest[2];
    dir_lookup(args[0], TAV_QSTR___dir__, dest);
    // Only a __dir__ that came with a self can be called with no further arguments; anything else
    // falls back to the scan below.
    if (dest[0] != TAV_OBJ_NULL && dest[1] != TAV_OBJ_NULL) {
        return tav_call_method_n_kw(0, 0, dest);
    }
    // One past the highest interned name: with 500 names in earlier pools and 10 in the last one,
    // the scan ends at 509. The bound is read once, so names interned during the scan are not
    // visited.
    qstr last = TAV_STATE_VM(last_pool)->total_prev_len + TAV_STATE_VM(last_pool)->len;
    // Tries every name in turn, so the cost grows with the number of interned strings and not with
    // the size of the object. The list comes out in interning order, not alphabetical.
    for (qstr q = 2; q < last; q++) {
        dir_lookup(args[0], q, dest);
        if (dest[0] != TAV_OBJ_NULL) {
            tav_obj_list_append(list, TAV_OBJ_NEW_QSTR(q));
        }
    }
    return list;
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_dir_obj, 0, 1, builtin_dir);

// ---- max and min ------------------------------------------------------------------------

static tav_obj_t min_max(size_t n_args, const tav_obj_t *args, tav_map_t *kwargs, tav_binary_op_t op) {
    // A NULL default means that no default was given, which keeps default=None usable as a real
    // value. For key, None and absent mean the same.
    static const tav_arg_t allowed[] = {
        {TAV_QSTR_key, TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_rom_obj = TAV_ROM_NONE}},
        {TAV_QSTR_default, TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_rom_obj = TAV_OBJ_NULL}},
    };
    tav_arg_val_t vals[2];
    // Only keywords are parsed here. The positional arguments are the values to compare, so they
    // are kept out of the parser.
    tav_arg_parse_all(0, nullptr, kwargs, TAV_ARRAY_SIZE(allowed), allowed, vals);
    tav_obj_t key = vals[0].u_obj;
    tav_obj_t best = TAV_OBJ_NULL, best_key = TAV_OBJ_NULL;
    // Takes one candidate, calling key once for it and keeping the winner's key beside the winner
    // so that it is never computed again.
    auto consider = [&](tav_obj_t item) {
        tav_obj_t k = key == tav_const_none ? item : tav_call_function_1(key, item);
        // The NULL test must come first: for the first item there is no best_key to compare with.
        // The comparison is strict, so the earliest of equal items wins: with key=abs, max(-3, 3)
        // returns -3.
        if (best == TAV_OBJ_NULL || tav_obj_is_true(tav_binary_op(op, k, best_key))) {
            best = item;
            best_key = k;
        }
    };
    // A single argument is an iterable to search; two or more are themselves the candidates. So
    // max([1, 5]) gives 5, while max([1, 5], [2]) compares the two lists.
    if (n_args == 1) {
        tav_obj_iter_buf_t iter_buf;
        tav_obj_t it = tav_getiter(args[0], &iter_buf);
        tav_obj_t item;
        while ((item = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
            consider(item);
        }
        // best is still NULL only if the iterable yielded nothing. The default is consulted just
        // here and is returned without passing through key.
        if (best == TAV_OBJ_NULL) {
            if (vals[1].u_obj != TAV_OBJ_NULL) {
                return vals[1].u_obj;
            }
            tav_raise_ValueError(TAV_ERROR_TEXT("arg is an empty sequence"));
        }
        return best;
    }
    // Here n_args is at least 2, since the function object demands one argument and the case of
    // exactly one has returned, so best is set by the end.
    for (size_t i = 0; i < n_args; i++) {
        consider(args[i]);
    }
    return best;
}

static tav_obj_t builtin_max(size_t n_args, const tav_obj_t *args, tav_map_t *kwargs) {
    return min_max(n_args, args, kwargs, TAV_BINARY_OP_MORE);
}
TAV_DEFINE_CONST_FUN_OBJ_KW(tav_builtin_max_obj, 1, builtin_max);

static tav_obj_t builtin_min(size_t n_args, const tav_obj_t *args, tav_map_t *kwargs) {
    return min_max(n_args, args, kwargs, TAV_BINARY_OP_LESS);
}
TAV_DEFINE_CONST_FUN_OBJ_KW(tav_builtin_min_obj, 1, builtin_min);

// ---- round ----------------------------------------------------------------------------------

static tav_obj_t builtin_round(size_t n_args, const tav_obj_t *args) {
    tav_obj_t x = args[0];
    // Bools become plain integers first, so round(True) returns 1 and not True.
    if (tav_obj_is_bool(x)) {
        x = TAV_OBJ_NEW_SMALL_INT(x == tav_const_true);
    }
    if (tav_obj_is_small_int(x) || tav_obj_is_type(x, &tav_type_int)) {
        if (n_args < 2 || args[1] == tav_const_none) {
            return x;
        }
        tav_int_t n = tav_obj_get_int(args[1]);
        // An integer has no digits after the point, so rounding to zero or more places changes
        // nothing.
        if (n >= 0) {
            return x;
        }
        // A multiple of 10**-n beyond twice |x| rounds it to 0; answering that
        // directly keeps a huge -n from building a huge power. (10**k > 2**(3k).)
        if ((tav_uint_t)-n * 3u >= (tav_uint_t)TAV_OBJ_SMALL_INT_VALUE(tav_obj_int_bit_length(x)) + 1u) {
            return TAV_OBJ_NEW_SMALL_INT(0);
        }
        // Round to a multiple of m = 10**-n, ties to even.
        tav_obj_t m = tav_binary_op(TAV_BINARY_OP_POWER, TAV_OBJ_NEW_SMALL_INT(10), tav_obj_new_int(-n));
        // Python's modulo takes the sign of the divisor, so r lies in 0..m-1 and down is the
        // multiple at or below x for negative values too: -25 with m = 10 gives r = 5 and down =
        // -30.
        tav_obj_t r = tav_binary_op(TAV_BINARY_OP_MODULO, x, m);
        tav_obj_t down = tav_binary_op(TAV_BINARY_OP_SUBTRACT, x, r);
        tav_obj_t half = tav_binary_op(TAV_BINARY_OP_FLOOR_DIVIDE, m, TAV_OBJ_NEW_SMALL_INT(2));
        if (tav_obj_is_true(tav_binary_op(TAV_BINARY_OP_LESS, r, half))) {
            return down;
        }
        if (tav_obj_equal(r, half)) {
            // A tie goes to the even multiple, so the quotient's low bit decides. 150 has q = 1,
            // odd, and goes up to 200; 250 has q = 2 and stays at 200; -25 has q = -3 and goes up
            // to -20.
            tav_obj_t q = tav_binary_op(TAV_BINARY_OP_FLOOR_DIVIDE, x, m);
            if (!tav_obj_is_true(tav_binary_op(TAV_BINARY_OP_AND, q, TAV_OBJ_NEW_SMALL_INT(1)))) {
                return down;
            }
        }
        return tav_binary_op(TAV_BINARY_OP_ADD, down, m);
    }
    tav_float_t f = tav_obj_get_float(x);
    if (n_args < 2 || args[1] == tav_const_none) {
        // Without a digit count the result is an integer, which cannot represent NaN or infinity,
        // so these must be refused before the conversion.
        if (!std::isfinite(f)) {
            tav_raise_ValueError_varg(TAV_ERROR_TEXT("cannot convert float %s to integer"),
                                      std::isnan(f) ? "NaN" : "infinity");
        }
        // nearbyintf follows the current rounding mode, by default ties to even: 2.5 gives 2 and
        // 3.5 gives 4, matching the integer branch.
        return tav_obj_new_int_from_float(nearbyintf(f));
    }
    tav_int_t n = tav_obj_get_int(args[1]);
    // Beyond what a float can hold the value is already as rounded as it gets.
    if (n > 38 || n < -38 || !std::isfinite(f)) {
        // Too many digits to the left of the point leave a zero, and multiplying by f keeps its
        // sign, so a negative value gives -0.0. NaN, infinity and large positive n return the
        // value unchanged.
        return n < -38 && std::isfinite(f) ? tav_obj_new_float(0.0f * f) : tav_obj_new_float(f);
    }
    tav_float_t scale = powf(10.0f, (tav_float_t)n);
    tav_float_t scaled = f * scale;
    // A large f with a positive n can overflow the scaling: 1e30 with n = 20 would need 1e50.
    // Dividing that infinity back would lose the value, so f is returned as it is.
    if (!std::isfinite(scaled)) {
        return tav_obj_new_float(f);
    }
    // Shifts the wanted digits before the point, rounds, and shifts back: 0.125 with n = 2 gives
    // 12.5, then 12, then about 0.12.
    return tav_obj_new_float(nearbyintf(scaled) / scale);
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_builtin_round_obj, 1, 2, builtin_round);

// ---- print ----------------------------------------------------------------------------------

static tav_obj_t builtin_print(size_t n_args, const tav_obj_t *args, tav_map_t *kwargs) {
    static const tav_arg_t allowed[] = {
        {TAV_QSTR_sep, TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_rom_obj = TAV_ROM_QSTR(TAV_QSTR__space_)}},
        {TAV_QSTR_end, TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_rom_obj = TAV_ROM_QSTR(TAV_QSTR__0x0a_)}},
        {TAV_QSTR_file, TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_rom_obj = TAV_ROM_NONE}},
        {TAV_QSTR_flush, TAV_ARG_BOOL | TAV_ARG_KW_ONLY, {.u_bool = false}},
    };
    tav_arg_val_t vals[4];
    // Keywords are settled, and the file checked for a write operation, before any output, so a
    // call rejected at that stage prints nothing. The positional arguments are the objects to
    // print and stay out of the parser.
    tav_arg_parse_all(0, nullptr, kwargs, TAV_ARRAY_SIZE(allowed), allowed, vals);
    size_t sep_len, end_len;
    // None stands for the default, as in Python, so sep=None still separates with a space. The
    // length is kept because the text is written by count, not up to a zero byte.
    const char *sep = tav_obj_str_get_data(vals[0].u_obj == tav_const_none ? TAV_OBJ_NEW_QSTR(TAV_QSTR__space_)
                                                                          : vals[0].u_obj,
                                           &sep_len);
    const char *end = tav_obj_str_get_data(vals[1].u_obj == tav_const_none ? TAV_OBJ_NEW_QSTR(TAV_QSTR__0x0a_)
                                                                          : vals[1].u_obj,
                                           &end_len);
    // Without a file the text goes to the console.
    tav_obj_t file = vals[2].u_obj;
    tav_print_t file_print;
    const tav_print_t *print = &tav_plat_print;
    if (file != tav_const_none) {
        tav_get_stream_raise(file, TAV_STREAM_OP_WRITE);
        // The adaptor gets the stream object back as its data pointer. file_print is declared
        // outside this block because print goes on pointing at it until the function ends.
        file_print = {TAV_OBJ_TO_PTR(file), tav_stream_write_adaptor};
        print = &file_print;
    }
    for (size_t i = 0; i < n_args; i++) {
        // The separator goes before each item but the first, so none trails: print(1, 2, sep="-")
        // writes 1-2 and then end. With no arguments only end is written.
        if (i > 0) {
            print->print_strn(print->data, sep, sep_len);
        }
        tav_obj_print_helper(print, args[i], PRINT_STR);
    }
    print->print_strn(print->data, end, end_len);
    // flush has an effect only together with a file; for the console it is accepted and ignored.
    if (vals[3].u_bool && file != tav_const_none) {
        tav_stream_flush(file);
    }
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_KW(tav_builtin_print_obj, 0, builtin_print);

// The console's expression statements: print the repr and remember it as `_`.
static tav_obj_t builtin___repl_print__(tav_obj_t o) {
    // None prints nothing and leaves `_` with its earlier value, so a call made for its effect
    // does not wipe the last result.
    if (o != tav_const_none) {
        tav_obj_print_helper(&tav_plat_print, o, PRINT_REPR);
        tav_print_str(&tav_plat_print, "\n");
        tav_obj_t builtins = TAV_OBJ_FROM_PTR(&tav_module_builtins);
        // Comes after the printing, so if the repr raises, `_` is not updated.
        tav_store_attr(builtins, TAV_QSTR__, o);
    }
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_1(tav_builtin___repl_print___obj, builtin___repl_print__);

// ---- The table ------------------------------------------------------------------------------

#define EXC_ENTRY(name, parent) {TAV_ROM_QSTR(TAV_QSTR_##name), TAV_ROM_PTR(&tav_type_##name)},

// Keys must be interned names, since the dict made from this table declares all_keys_are_qstrs and
// is compared by word. The search is linear, so the order is free for correctness, but a name
// further down costs more comparisons, and of two equal keys only the earlier is reached.
static const tav_rom_map_elem_t builtins_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_builtins)},
    {TAV_ROM_QSTR(TAV_QSTR___build_class__), TAV_ROM_PTR(&tav_builtin___build_class___obj)},
    {TAV_ROM_QSTR(TAV_QSTR___import__), TAV_ROM_PTR(&tav_builtin___import___obj)},
    {TAV_ROM_QSTR(TAV_QSTR___repl_print__), TAV_ROM_PTR(&tav_builtin___repl_print___obj)},
    {TAV_ROM_QSTR(TAV_QSTR_abs), TAV_ROM_PTR(&tav_builtin_abs_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_all), TAV_ROM_PTR(&tav_builtin_all_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_any), TAV_ROM_PTR(&tav_builtin_any_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_bin), TAV_ROM_PTR(&tav_builtin_bin_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_callable), TAV_ROM_PTR(&tav_builtin_callable_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_compile), TAV_ROM_PTR(&tav_builtin_compile_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_chr), TAV_ROM_PTR(&tav_builtin_chr_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_delattr), TAV_ROM_PTR(&tav_builtin_delattr_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_dir), TAV_ROM_PTR(&tav_builtin_dir_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_divmod), TAV_ROM_PTR(&tav_builtin_divmod_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_eval), TAV_ROM_PTR(&tav_builtin_eval_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_exec), TAV_ROM_PTR(&tav_builtin_exec_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_getattr), TAV_ROM_PTR(&tav_builtin_getattr_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_setattr), TAV_ROM_PTR(&tav_builtin_setattr_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_globals), TAV_ROM_PTR(&tav_builtin_globals_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_hasattr), TAV_ROM_PTR(&tav_builtin_hasattr_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_hash), TAV_ROM_PTR(&tav_builtin_hash_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_help), TAV_ROM_PTR(&tav_builtin_help_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_hex), TAV_ROM_PTR(&tav_builtin_hex_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_id), TAV_ROM_PTR(&tav_builtin_id_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_input), TAV_ROM_PTR(&tav_builtin_input_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_isinstance), TAV_ROM_PTR(&tav_builtin_isinstance_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_issubclass), TAV_ROM_PTR(&tav_builtin_issubclass_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_iter), TAV_ROM_PTR(&tav_builtin_iter_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_len), TAV_ROM_PTR(&tav_builtin_len_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_locals), TAV_ROM_PTR(&tav_builtin_locals_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_max), TAV_ROM_PTR(&tav_builtin_max_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_min), TAV_ROM_PTR(&tav_builtin_min_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_next), TAV_ROM_PTR(&tav_builtin_next_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_oct), TAV_ROM_PTR(&tav_builtin_oct_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_open), TAV_ROM_PTR(&tav_vfs_open_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_ord), TAV_ROM_PTR(&tav_builtin_ord_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_pow), TAV_ROM_PTR(&tav_builtin_pow_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_print), TAV_ROM_PTR(&tav_builtin_print_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_repr), TAV_ROM_PTR(&tav_builtin_repr_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_round), TAV_ROM_PTR(&tav_builtin_round_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_sorted), TAV_ROM_PTR(&tav_builtin_sorted_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_sum), TAV_ROM_PTR(&tav_builtin_sum_obj)},

    {TAV_ROM_QSTR(TAV_QSTR_bool), TAV_ROM_PTR(&tav_type_bool)},
    {TAV_ROM_QSTR(TAV_QSTR_bytearray), TAV_ROM_PTR(&tav_type_bytearray)},
    {TAV_ROM_QSTR(TAV_QSTR_bytes), TAV_ROM_PTR(&tav_type_bytes)},
    {TAV_ROM_QSTR(TAV_QSTR_complex), TAV_ROM_PTR(&tav_type_complex)},
    {TAV_ROM_QSTR(TAV_QSTR_dict), TAV_ROM_PTR(&tav_type_dict)},
    {TAV_ROM_QSTR(TAV_QSTR_enumerate), TAV_ROM_PTR(&tav_type_enumerate)},
    {TAV_ROM_QSTR(TAV_QSTR_filter), TAV_ROM_PTR(&tav_type_filter)},
    {TAV_ROM_QSTR(TAV_QSTR_float), TAV_ROM_PTR(&tav_type_float)},
    {TAV_ROM_QSTR(TAV_QSTR_frozenset), TAV_ROM_PTR(&tav_type_frozenset)},
    {TAV_ROM_QSTR(TAV_QSTR_int), TAV_ROM_PTR(&tav_type_int)},
    {TAV_ROM_QSTR(TAV_QSTR_list), TAV_ROM_PTR(&tav_type_list)},
    {TAV_ROM_QSTR(TAV_QSTR_memoryview), TAV_ROM_PTR(&tav_type_memoryview)},
    {TAV_ROM_QSTR(TAV_QSTR_map), TAV_ROM_PTR(&tav_type_map)},
    {TAV_ROM_QSTR(TAV_QSTR_object), TAV_ROM_PTR(&tav_type_object)},
    {TAV_ROM_QSTR(TAV_QSTR_property), TAV_ROM_PTR(&tav_type_property)},
    {TAV_ROM_QSTR(TAV_QSTR_range), TAV_ROM_PTR(&tav_type_range)},
    {TAV_ROM_QSTR(TAV_QSTR_reversed), TAV_ROM_PTR(&tav_type_reversed)},
    {TAV_ROM_QSTR(TAV_QSTR_set), TAV_ROM_PTR(&tav_type_set)},
    {TAV_ROM_QSTR(TAV_QSTR_slice), TAV_ROM_PTR(&tav_type_slice)},
    {TAV_ROM_QSTR(TAV_QSTR_str), TAV_ROM_PTR(&tav_type_str)},
    {TAV_ROM_QSTR(TAV_QSTR_super), TAV_ROM_PTR(&tav_type_super)},
    {TAV_ROM_QSTR(TAV_QSTR_tuple), TAV_ROM_PTR(&tav_type_tuple)},
    {TAV_ROM_QSTR(TAV_QSTR_type), TAV_ROM_PTR(&tav_type_type)},
    {TAV_ROM_QSTR(TAV_QSTR_zip), TAV_ROM_PTR(&tav_type_zip)},
    {TAV_ROM_QSTR(TAV_QSTR_classmethod), TAV_ROM_PTR(&tav_type_classmethod)},
    {TAV_ROM_QSTR(TAV_QSTR_staticmethod), TAV_ROM_PTR(&tav_type_staticmethod)},

    {TAV_ROM_QSTR(TAV_QSTR_Ellipsis), TAV_ROM_PTR(&tav_const_ellipsis_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_NotImplemented), TAV_ROM_PTR(&tav_const_notimplemented_obj)},

    TAV_EXCEPTION_TYPES(EXC_ENTRY)

    // Found again at the end of the table; the first entry is the one a lookup finds.
    {TAV_ROM_QSTR(TAV_QSTR_help), TAV_ROM_PTR(&tav_builtin_help_obj)},
};
#undef EXC_ENTRY

// Takes both used and alloc from the array size, so a new entry in the table needs no count
// changed. The map is marked fixed because its storage is constant.
TAV_DEFINE_CONST_DICT(tav_module_builtins_globals, builtins_table);

// The cast drops const only to fit the field's type; the dict behind it is still constant data and
// must not be written through this pointer.
const tav_obj_module_t tav_module_builtins = {{&tav_type_module}, (tav_obj_dict_t *)&tav_module_builtins_globals};
