// Functions: native function arity, argument parsing and validators, argument
// binding of bytecode functions, closures and bound methods.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/objcell.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

using velmora_test::InterpTest;
using velmora_test::print_to_string;

namespace {

// Interns the text, so equal texts give the same object word and tests can compare names with
// plain EXPECT_EQ instead of comparing characters.
tav_obj_t qs(const char *text) { return TAV_OBJ_NEW_QSTR(qstr_from_str(text)); }

// The repr form keeps types apart in the expected strings: a str shows with quotes and an int
// without, as in (1, 'k', 2).
std::string repr(tav_obj_t o) { return print_to_string(o, PRINT_REPR); }

// ---- Native functions -----------------------------------------------------------

// Each native function reports what it received as a tuple.
tav_obj_t native_0() { return tav_const_empty_tuple; }
// The by-value parameter doubles as a one-element array, which is why its address is passed along
// with a length of 1.
tav_obj_t native_1(tav_obj_t a) { return tav_obj_new_tuple(1, &a); }
tav_obj_t native_2(tav_obj_t a, tav_obj_t b) {
    tav_obj_t items[] = {a, b};
    return tav_obj_new_tuple(2, items);
}
tav_obj_t native_3(tav_obj_t a, tav_obj_t b, tav_obj_t c) {
    tav_obj_t items[] = {a, b, c};
    return tav_obj_new_tuple(3, items);
}
// Serves two function objects below, one with only a lower limit and one limited to 1 to 3
// arguments. It checks nothing itself, so a wrong count has to be stopped by the signature check
// before the body runs.
tav_obj_t native_var(size_t n_args, const tav_obj_t *args) { return tav_obj_new_tuple(n_args, args); }
// Positional arguments, then the keyword map's pairs in table order.
tav_obj_t native_kw(size_t n_args, const tav_obj_t *args, tav_map_t *kw) {
    // Neither loop checks this capacity: the positional count plus twice the keyword count must
    // not exceed 16. The largest call in these tests passes 3 cells, 4 arguments and one keyword
    // pair, which makes 9.
    tav_obj_t items[16];
    size_t n = 0;
    for (size_t i = 0; i < n_args; i++) {
        items[n++] = args[i];
    }
    // Walks the whole allocated table instead of stopping at the number of entries, because a slot
    // may be empty with filled ones after it. The filled test keeps such holes out of the result.
    for (size_t i = 0; i < kw->alloc; i++) {
        if (tav_map_slot_is_filled(kw, i)) {
            items[n++] = kw->table[i].key;
            items[n++] = kw->table[i].value;
        }
    }
    return tav_obj_new_tuple(n, items);
}

TAV_DEFINE_CONST_FUN_OBJ_0(native_0_obj, native_0);
TAV_DEFINE_CONST_FUN_OBJ_1(native_1_obj, native_1);
TAV_DEFINE_CONST_FUN_OBJ_2(native_2_obj, native_2);
TAV_DEFINE_CONST_FUN_OBJ_3(native_3_obj, native_3);
// The number is the minimum positional count; there is no upper limit, so a call with 4 arguments
// passes and one with 0 raises.
TAV_DEFINE_CONST_FUN_OBJ_VAR(native_var_obj, 1, native_var);
// Minimum and maximum, both inclusive: 3 arguments pass and a fourth raises "expected at most 3
// arguments, got 4".
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(native_between_obj, 1, 3, native_var);
// The minimum counts positional arguments only. A call with one keyword and no positional value
// still fails with "missing 1 required".
TAV_DEFINE_CONST_FUN_OBJ_KW(native_kw_obj, 1, native_kw);

class NativeFunTest : public InterpTest {};

// Runs each row through the general call entry. A successful row compares the returned tuple,
// which shows which arguments arrived and in what order; a raising row compares the exception type
// and the exact message.
TEST_F(NativeFunTest, ArityIsCheckedBeforeTheFunctionRuns) {
    struct Case {
        const char *name;
        const void *fun;
        size_t n_args;
        size_t n_kw;
        const char *expected;  // repr of the result, or the TypeError message
        bool raises;
    } cases[] = {
        {"0 args", &native_0_obj, 0, 0, "()", false},
        {"0 given 1", &native_0_obj, 1, 0, "function takes 0 positional arguments but 1 were given", true},
        {"1 arg", &native_1_obj, 1, 0, "(1,)", false},
        {"1 given keyword", &native_1_obj, 1, 1, "function doesn't take keyword arguments", true},
        {"2 given 1", &native_2_obj, 1, 0, "function takes 2 positional arguments but 1 were given", true},
        {"3 args", &native_3_obj, 3, 0, "(1, 2, 3)", false},
        {"3 given 4", &native_3_obj, 4, 0, "function takes 3 positional arguments but 4 were given", true},
        {"var 4", &native_var_obj, 4, 0, "(1, 2, 3, 4)", false},
        {"var 0", &native_var_obj, 0, 0, "function missing 1 required positional arguments", true},
        {"var keyword", &native_var_obj, 1, 1, "function doesn't take keyword arguments", true},
        {"between 3", &native_between_obj, 3, 0, "(1, 2, 3)", false},
        {"between 4", &native_between_obj, 4, 0, "function expected at most 3 arguments, got 4", true},
        {"kw", &native_kw_obj, 1, 1, "(1, 'k', 2)", false},
        {"kw 0 positional", &native_kw_obj, 0, 1, "function missing 1 required positional arguments", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Positional values 1, 2, ...; keyword pairs named k, l, ... after them.
        std::vector<tav_obj_t> args;
        // Values start at 1 rather than 0, so an argument's value is its position counted from one
        // and a shifted argument shows up in the repr.
        for (size_t i = 0; i < c.n_args; i++) {
            args.push_back(TAV_OBJ_NEW_SMALL_INT(i + 1));
        }
        for (size_t i = 0; i < c.n_kw; i++) {
            // A two-character buffer holds the letter and its terminator. The letter advances with
            // i, so several keywords in one row would get different names.
            char name[2] = {(char)('k' + i), 0};
            args.push_back(qs(name));
            // Numbering continues after the positional values. With one positional and one keyword
            // the array is 1, 'k', 2, which the native function returns unchanged as (1, 'k', 2).
            args.push_back(TAV_OBJ_NEW_SMALL_INT(c.n_args + i + 1));
        }
        tav_obj_t fun = TAV_OBJ_FROM_PTR(c.fun);
        if (c.raises) {
            EXPECT_RAISES("TypeError", c.expected, tav_call_function_n_kw(fun, c.n_args, c.n_kw, args.data()));
        } else {
            // The keyword count is in pairs, not words, so the array behind args.data() must hold
            // n_args + 2 * n_kw entries.
            EXPECT_EQ(repr(tav_call_function_n_kw(fun, c.n_args, c.n_kw, args.data())), c.expected);
        }
    }
}

// Calls the checker directly with bare counts, so no function object or argument array is needed
// and a count such as 1000 costs nothing to try.
TEST_F(NativeFunTest, SignatureCheckMessages) {
    // The wording depends on the limits. When min equals max the message names the exact count;
    // otherwise too few reports the shortfall, 3 - 1 = 2 missing, and too many reports the
    // maximum, at most 5 but got 6. With kw set, the number of keywords is not limited, as the row
    // with 5 of them shows.
    struct Case {
        size_t min, max;
        bool kw;
        size_t n_args, n_kw;
        const char *message;  // "" = accepted
    } cases[] = {
        {2, 2, false, 2, 0, ""},
        {2, 2, false, 3, 0, "function takes 2 positional arguments but 3 were given"},
        {2, 2, true, 2, 5, ""},
        {0, 0, false, 0, 1, "function doesn't take keyword arguments"},
        {3, 5, false, 1, 0, "function missing 2 required positional arguments"},
        {3, 5, false, 6, 0, "function expected at most 5 arguments, got 6"},
        {3, TAV_OBJ_FUN_ARGS_MAX, false, 1000, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Packs both limits and the keyword flag into one word, the same form the checker takes,
        // so this also tests that packing loses nothing the messages need.
        uint32_t sig = tav_obj_fun_make_sig(c.min, c.max, c.kw);
        tav_obj_t exc = velmora_test::catch_exception([&] { tav_arg_check_num_sig(c.n_args, c.n_kw, sig); });
        if (c.message[0] == 0) {
            // A null result from catch_exception means that the lambda finished without raising.
            EXPECT_EQ(exc, TAV_OBJ_NULL);
        } else {
            // An ASSERT rather than an EXPECT, because the next lines read the type and message
            // out of the exception and need one to exist.
            ASSERT_NE(exc, TAV_OBJ_NULL);
            EXPECT_EQ(velmora_test::exception_type(exc), "TypeError");
            EXPECT_EQ(velmora_test::exception_message(exc), c.message);
        }
    }
}

TEST_F(NativeFunTest, NativeFunctionsAreMethodBindingAndNative) {
    // The casts give the list one element type, which the loop needs to deduce it. The three
    // entries stand for a low fixed arity, the highest fixed arity and the keyword form.
    for (const void *f : {(const void *)&native_0_obj, (const void *)&native_3_obj, (const void *)&native_kw_obj}) {
        const tav_obj_type_t *t = tav_obj_get_type(TAV_OBJ_FROM_PTR(f));
        EXPECT_TRUE(t->flags & TAV_TYPE_FLAG_METHOD_BINDING);
        EXPECT_TRUE(t->flags & TAV_TYPE_FLAG_NATIVE_FUN);
        EXPECT_TRUE(tav_obj_is_native_fun(TAV_OBJ_FROM_PTR(f)));
    }
    // A small integer is the negative case: the predicate has to take any object and answer no,
    // not just tell kinds of function apart.
    EXPECT_FALSE(tav_obj_is_native_fun(TAV_OBJ_NEW_SMALL_INT(1)));
}

// ---- Named-parameter parsing -------------------------------------------------------

class ArgParseTest : public InterpTest {};

// Results are stored by the position of the specification, not by the order of the call. In the
// "keywords" row d is given first and still lands in out[3], while a lands in out[0].
TEST_F(ArgParseTest, ParsesPositionalKeywordAndDefaults) {
    // f(a: int required, b: bool = True, c: obj = None, *, d: int = 7)
    tav_arg_t spec[] = {
        {(uint16_t)qstr_from_str("a"), TAV_ARG_INT | TAV_ARG_REQUIRED, {.u_int = 0}},
        {(uint16_t)qstr_from_str("b"), TAV_ARG_BOOL, {.u_bool = true}},
        {(uint16_t)qstr_from_str("c"), TAV_ARG_OBJ, {.u_obj = tav_const_none}},
        {(uint16_t)qstr_from_str("d"), TAV_ARG_INT | TAV_ARG_KW_ONLY, {.u_int = 7}},
    };
    struct Case {
        const char *name;
        std::vector<tav_obj_t> args;  // positional values, then keyword pairs
        size_t n_pos;
        tav_int_t a;
        bool b;
        tav_obj_t c;
        tav_int_t d;
    } cases[] = {
        {"a only", {TAV_OBJ_NEW_SMALL_INT(5)}, 1, 5, true, tav_const_none, 7},
        {"all positional", {TAV_OBJ_NEW_SMALL_INT(1), TAV_OBJ_NEW_SMALL_INT(0), tav_const_true}, 3, 1, false,
         tav_const_true, 7},
        {"keywords", {qs("d"), TAV_OBJ_NEW_SMALL_INT(9), qs("a"), tav_const_true, qs("b"), tav_const_none}, 0, 1,
         false, tav_const_none, 9},
        {"mixed", {TAV_OBJ_NEW_SMALL_INT(2), qs("c"), TAV_OBJ_NEW_SMALL_INT(3)}, 1, 2, true,
         TAV_OBJ_NEW_SMALL_INT(3), 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One slot per specification. Each slot is a union, so the member read below must match
        // the kind given in the spec: u_int for a and d, u_bool for b, u_obj for c.
        tav_arg_val_t out[4];
        // Whatever follows the positional values comes in name and value pairs. The "mixed" row
        // has 3 entries with 1 positional, which leaves (3 - 1) / 2 = 1 keyword.
        size_t n_kw = (c.args.size() - c.n_pos) / 2;
        tav_arg_parse_all_kw_array(c.n_pos, n_kw, c.args.data(), 4, spec, out);
        // An int parameter also takes a bool: the "keywords" row passes True for a and expects 1.
        EXPECT_EQ(out[0].u_int, c.a);
        // A bool parameter takes the truth value of any object, so both the integer 0 and None
        // arrive as false.
        EXPECT_EQ(out[1].u_bool, c.b);
        // Objects are handed through untouched, so comparing the words is enough.
        EXPECT_EQ(out[2].u_obj, c.c);
        EXPECT_EQ(out[3].u_int, c.d);
    }
}

// Each row breaks one rule of the same specification. A name given both by position and by keyword
// is reported as an unexpected keyword, since the positional value has already filled that
// parameter and nothing is left to claim the pair.
TEST_F(ArgParseTest, RejectsBadCalls) {
    tav_arg_t spec[] = {
        {(uint16_t)qstr_from_str("a"), TAV_ARG_INT | TAV_ARG_REQUIRED, {.u_int = 0}},
        {(uint16_t)qstr_from_str("b"), TAV_ARG_OBJ, {.u_obj = tav_const_none}},
        {(uint16_t)qstr_from_str("k"), TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_obj = tav_const_none}},
    };
    tav_obj_t one = TAV_OBJ_NEW_SMALL_INT(1);
    struct Case {
        const char *name;
        std::vector<tav_obj_t> args;
        size_t n_pos;
        const char *message;
    } cases[] = {
        {"missing required", {qs("b"), one}, 0, "'a' argument required"},
        {"keyword-only given positionally", {one, one, one}, 3, "extra positional arguments given"},
        {"unknown keyword", {one, qs("zz"), one}, 1, "unexpected keyword argument 'zz'"},
        {"positional and keyword", {one, qs("a"), one}, 1, "unexpected keyword argument 'a'"},
        {"not an int", {qs("text")}, 1, "can't convert str to int"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tav_arg_val_t out[3];
        size_t n_kw = (c.args.size() - c.n_pos) / 2;
        // The specification count is passed separately from the array and must match both spec and
        // out, here 3.
        EXPECT_RAISES("TypeError", c.message, tav_arg_parse_all_kw_array(c.n_pos, n_kw, c.args.data(), 3, spec, out));
    }
    // More positional values than specifications at all.
    tav_arg_t two[] = {spec[0], spec[1]};
    // Three values against two specifications, neither of them keyword-only, so the count alone
    // has to cause the error. In the table above the third value was refused because k is
    // keyword-only.
    tav_obj_t three[] = {one, one, one};
    tav_arg_val_t out[2];
    // This entry point takes a ready-made keyword map; null stands for a call without keywords.
    EXPECT_RAISES("TypeError", "extra positional arguments given", tav_arg_parse_all(3, three, nullptr, 2, two, out));
}

TEST_F(ArgParseTest, DuplicateNamesInTheMapAreExtraKeywords) {
    // Every given name matches a specification, yet not all were consumed: a
    // keyword map may hold the same name twice (a fixed table of call pairs).
    tav_arg_t spec[] = {{(uint16_t)qstr_from_str("a"), TAV_ARG_OBJ, {.u_obj = tav_const_none}}};
    // Two pairs with the same name against one specification: the parameter can consume one pair,
    // so one of the two given keywords is left over and the call is refused instead of silently
    // dropping a value.
    tav_obj_t args[] = {qs("a"), TAV_OBJ_NEW_SMALL_INT(1), qs("a"), TAV_OBJ_NEW_SMALL_INT(2)};
    tav_arg_val_t out[1];
    EXPECT_RAISES("TypeError", "extra keyword arguments given", tav_arg_parse_all_kw_array(0, 2, args, 1, spec, out));
}

// ---- Validators ------------------------------------------------------------------------

class ValidatorTest : public InterpTest {};

// On success a validator returns the checked value, so it can be used inside an expression; on
// failure it raises with the given name in the message. The limits of the int range are inclusive:
// -2 and 5 pass, -3 and 6 raise.
TEST_F(ValidatorTest, RangeAndLengthChecks) {
    qstr name = qstr_from_str("width");
    EXPECT_EQ(tav_arg_validate_int_min(3, 3, name), 3);
    EXPECT_EQ(tav_arg_validate_int_range(-2, -2, 5, name), -2);
    EXPECT_EQ(tav_arg_validate_int_range(5, -2, 5, name), 5);
    EXPECT_EQ(tav_arg_validate_index_range(0, 0, 0, name), 0);
    EXPECT_EQ(tav_arg_validate_length_min(4u, 4u, name), 4u);
    EXPECT_EQ(tav_arg_validate_length(2u, 2u, name), 2u);
    EXPECT_RAISES("ValueError", "width must be >= 3", tav_arg_validate_int_min(2, 3, name));
    // The message joins the limits with a hyphen, so a range from -2 to 5 reads "-2-5".
    EXPECT_RAISES("ValueError", "width must be -2-5", tav_arg_validate_int_range(6, -2, 5, name));
    EXPECT_RAISES("ValueError", "width must be -2-5", tav_arg_validate_int_range(-3, -2, 5, name));
    // A bad index raises IndexError, while the other range and length checks raise ValueError.
    // Callers that catch by type depend on the difference.
    EXPECT_RAISES("IndexError", "width out of range", tav_arg_validate_index_range(1, 0, 0, name));
    EXPECT_RAISES("ValueError", "width length must be >= 4", tav_arg_validate_length_min(3u, 4u, name));
    EXPECT_RAISES("ValueError", "width length must be 2", tav_arg_validate_length(3u, 2u, name));
    // This helper and the next one have no condition: calling them is the failure.
    EXPECT_RAISES("ValueError", "Invalid width", tav_arg_error_invalid(name));
    EXPECT_RAISES("NotImplementedError", "keyword argument(s) not implemented - use normal args instead",
                  tav_arg_error_unimpl_kw());
}

// Type validators return the object itself or the converted number. The messages name both the
// wanted and the actual type, and the variant that allows None says so in its text.
TEST_F(ValidatorTest, TypeChecks) {
    qstr name = qstr_from_str("items");
    tav_obj_t tuple = tav_obj_new_tuple(0, nullptr);
    tav_obj_t dict = tav_obj_new_dict(0);
    EXPECT_EQ(tav_arg_validate_type(tuple, &tav_type_tuple, name), tuple);
    EXPECT_EQ(tav_arg_validate_type_or_none(tav_const_none, &tav_type_tuple, name), tav_const_none);
    EXPECT_RAISES("TypeError", "items must be of type tuple, not dict", tav_arg_validate_type(dict, &tav_type_tuple, name));
    // A small integer checks that the actual type's name is found for a value of that kind as
    // well, not only for a container such as the dict above.
    EXPECT_RAISES("TypeError", "items must be of type tuple, not int",
                  tav_arg_validate_type(TAV_OBJ_NEW_SMALL_INT(1), &tav_type_tuple, name));
    EXPECT_RAISES("TypeError", "items must be of type tuple or None, not dict",
                  tav_arg_validate_type_or_none(dict, &tav_type_tuple, name));

    // A bool passes as an int here and converts to 1, whereas a float is refused rather than
    // truncated.
    EXPECT_EQ(tav_arg_validate_type_int(tav_const_true, name), 1);
    EXPECT_EQ(tav_arg_validate_type_int(TAV_OBJ_NEW_SMALL_INT(-9), name), -9);
    EXPECT_RAISES("TypeError", "items must be of type int, not float",
                  tav_arg_validate_type_int(tav_obj_new_float(1.5f), name));
    // The conversion goes one way: an int is widened to a float, but the int validator does not
    // take a float.
    EXPECT_EQ(tav_arg_validate_type_float(TAV_OBJ_NEW_SMALL_INT(2), name), 2.0f);
    EXPECT_RAISES("TypeError", "items must be of type float, not tuple", tav_arg_validate_type_float(tuple, name));

    // Both a null object and None select the default. An explicit 0.0 is a real value on the
    // allowed side of the limit and must come back as 0.0, not as the default 1.25.
    EXPECT_EQ(tav_arg_validate_obj_float_non_negative(TAV_OBJ_NULL, 1.25f, name), 1.25f);
    EXPECT_EQ(tav_arg_validate_obj_float_non_negative(tav_const_none, 1.25f, name), 1.25f);
    EXPECT_EQ(tav_arg_validate_obj_float_non_negative(tav_obj_new_float(0.0f), 1.25f, name), 0.0f);
    EXPECT_RAISES("ValueError", "items must be >= 0",
                  tav_arg_validate_obj_float_non_negative(tav_obj_new_float(-0.5f), 1.0f, name));
    // NaN is false in every ordered comparison, so a check written as "value < 0" would let it
    // through. The validator has to reject whatever is not >= 0.
    EXPECT_RAISES("ValueError", "items must be >= 0",
                  tav_arg_validate_obj_float_non_negative(tav_obj_new_float(NAN), 1.0f, name));
}

// ---- Bytecode functions -------------------------------------------------------------------

// Hand-assembled function-data blobs and the module context they index.
class CodeBuilder {
  public:
    // One function to assemble. params must hold n_pos + n_kwonly names, and n_def counts the
    // positional parameters that have defaults, so f(a, b=2) has n_pos 2 and n_def 1. The names of
    // star parameters are not listed; scope_flags alone says that they exist.
    struct Spec {
        const char *name;
        std::vector<const char *> params;  // positional, then keyword-only names
        size_t n_pos;
        size_t n_kwonly;
        size_t n_def;
        uint16_t scope_flags;
        // Indices of locals, not of parameters: {0, 2} captures the first parameter of f(a, b) and
        // a third local that is no parameter.
        std::vector<uint8_t> cells;  // locals held in cells
        // Slots for the locals and the value stack together. The collectors for extra arguments
        // need a local each, so m(a, *rest, k, **kw) takes 4 locals plus one stack slot, 5 in all.
        size_t n_state;
        std::vector<uint8_t> code;
    };

    // Lays out one blob as signature, section sizes, name indices, cell indices and bytecode. The
    // names are encoded first because the size field needs their final byte length. The blob stays
    // owned by the builder, and the returned pointer remains good when more functions are added,
    // since growing the outer vector moves the inner vectors without moving their bytes.
    const byte *assemble(const Spec &s) {
        std::vector<byte> info;
        byte buf[TAV_BC_UINT_MAX_BYTES];
        // The writer fills buf and returns the length while the arguments are being evaluated, so
        // the bytes are in place before insert copies them. That also lets the same buffer serve
        // every name.
        info.insert(info.end(), buf, buf + tav_bc_write_uint(buf, index_of(s.name)));
        for (const char *p : s.params) {
            info.insert(info.end(), buf, buf + tav_bc_write_uint(buf, index_of(p)));
        }
        tav_bc_signature_t sig = {s.n_state, 0, s.scope_flags, s.n_pos, s.n_kwonly, s.n_def};
        auto &blob = blobs_.emplace_back();
        byte head[TAV_BC_SIGNATURE_MAX_BYTES + TAV_BC_SIZE_MAX_BYTES];
        size_t n = tav_bc_encode_signature(head, &sig);
        n += tav_bc_encode_size(head + n, info.size(), s.cells.size());
        // Only the n bytes actually encoded are copied; head is sized for the longest possible
        // encoding.
        blob.insert(blob.end(), head, head + n);
        // The function's own name comes first in this section, then the parameter names in order.
        // The binder matches keywords against those entries.
        blob.insert(blob.end(), info.begin(), info.end());
        blob.insert(blob.end(), s.cells.begin(), s.cells.end());
        blob.insert(blob.end(), s.code.begin(), s.code.end());
        return blob.data();
    }

    // The context every function shares; its qstr table pointer is refreshed
    // whenever a function is made, since adding names may move the table.
    tav_module_context_t *context(tav_obj_dict_t *globals) {
        // The module is a plain member used only to carry the globals, not an object created by
        // the runtime, so it gets no type.
        context_.module.base.type = nullptr;
        // There is one context per builder, so the globals set here replace those of an earlier
        // call. The tests keep to one dict per fixture.
        context_.module.globals = globals;
        context_.constants.qstr_table = qstrs_.data();
        // No constant table is set up, so hand-written bytecode must not load constant objects by
        // index. The sequences below use only locals and None.
        context_.constants.obj_table = nullptr;
        return &context_;
    }

    // def_args points to two entries, the tuple of positional defaults and the dict of
    // keyword-only defaults, either of which may be null; a null pointer means no defaults at all.
    tav_obj_t make(const Spec &s, tav_obj_dict_t *globals, const tav_obj_t *def_args = nullptr) {
        // Must run before context(): assembling may add names and reallocate the qstr table, and
        // context() records the table's address.
        const byte *code = assemble(s);
        return tav_obj_new_fun_bc(def_args, code, context(globals), nullptr);
    }

  private:
    // Returns the table index of a name, adding it on first use. Assembling f(a, b) first gives f
    // = 1, a = 2, b = 3; a later g(a, b) adds only g = 4 and reuses the other two.
    size_t index_of(const char *text) {
        if (qstrs_.empty()) {
            qstrs_.push_back((qstr_short_t)qstr_from_str("test.py"));  // entry 0: the file name
        }
        qstr q = qstr_from_str(text);
        for (size_t i = 0; i < qstrs_.size(); i++) {
            if (qstrs_[i] == q) {
                return i;
            }
        }
        qstrs_.push_back((qstr_short_t)q);
        return qstrs_.size() - 1;
    }

    std::vector<qstr_short_t> qstrs_;
    // Keeps every blob alive, because functions run directly from these bytes.
    std::vector<std::vector<byte>> blobs_;
    // Functions receive the address of this member, so the builder must stay in place and outlive
    // them.
    tav_module_context_t context_;
};

class BindingTest : public InterpTest {
  protected:
    void SetUp() override {
        InterpTest::SetUp();
        // A fresh dict for each test, created once the base fixture is ready.
        globals = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(tav_obj_new_dict(0));
    }

    // Binds a call into a fresh frame and returns the frame.
    tav_code_state_t *bind(tav_obj_t fun, size_t n_args, size_t n_kw, const tav_obj_t *args) {
        size_t n_state, n_exc;
        // The frame size comes from the function's own signature, so the allocation below fits
        // whatever n_state the test declared.
        tav_obj_fun_bc_frame_counts((tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(fun), &n_state, &n_exc);
        auto *cs = (tav_code_state_t *)tav_pystack_alloc(tav_code_state_size(n_state, n_exc));
        // The function and n_state have to be set before the setup call, which is given only the
        // frame and the arguments and must find the signature and the slots through it.
        cs->fun_bc = (tav_obj_fun_bc_t *)TAV_OBJ_TO_PTR(fun);
        cs->n_state = (uint16_t)n_state;
        tav_setup_code_state(cs, n_args, n_kw, args);
        return cs;
    }

    // Locals are stored from the top of the state array downwards, while the value stack grows up
    // from slot 0. With n_state 3, local 0 is state[2], local 1 is state[1] and state[0] is left
    // for the stack.
    static tav_obj_t local(tav_code_state_t *cs, size_t i) { return cs->state[cs->n_state - 1 - i]; }

    // The locals as text: repr of each, "-" for an unset one.
    static std::string locals_text(tav_code_state_t *cs, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; i++) {
            // An unbound local is a null word, not an object, so it is tested before repr is asked
            // to print it.
            tav_obj_t v = local(cs, i);
            out += (i ? " " : "") + (v == TAV_OBJ_NULL ? std::string("-") : repr(v));
        }
        return out;
    }

    CodeBuilder code;
    tav_obj_dict_t *globals = nullptr;
};

// Most binding tests never execute this body. It gives them a known first opcode, which shows
// whether ip was set to the start of the code.
constexpr byte RETURN_NONE[] = {TAV_BC_LOAD_CONST_NONE, TAV_BC_RETURN_VALUE};

TEST_F(BindingTest, TableOfCalls) {
    tav_obj_t one = TAV_OBJ_NEW_SMALL_INT(1), two = TAV_OBJ_NEW_SMALL_INT(2), three = TAV_OBJ_NEW_SMALL_INT(3);
    std::vector<uint8_t> ret(RETURN_NONE, RETURN_NONE + 2);
    // def f(a, b=2)
    tav_obj_t defaults_b[] = {tav_obj_new_tuple(1, &two), TAV_OBJ_NULL};
    // Reads as 2 positional, 0 keyword-only, 1 default, no flags and no cells. The 3 slots are a,
    // b and one for the value stack.
    tav_obj_t f_ab = code.make({"f", {"a", "b"}, 2, 0, 1, 0, {}, 3, ret}, globals, defaults_b);
    // def g(a, b)
    tav_obj_t g_ab = code.make({"g", {"a", "b"}, 2, 0, 0, 0, {}, 3, ret}, globals);
    // def k(*, k)
    tav_obj_t k_req = code.make({"k", {"k"}, 0, 1, 0, 0, {}, 2, ret}, globals);
    // def kd(*, k=5)
    tav_obj_t kw_defaults = tav_obj_new_dict(1);
    tav_obj_dict_store(kw_defaults, qs("k"), TAV_OBJ_NEW_SMALL_INT(5));
    // There are no positional defaults, so the first entry is null. The function made from this
    // array also needs TAV_SCOPE_FLAG_DEFKWARGS, because n_def counts positional defaults only.
    tav_obj_t defaults_k[] = {TAV_OBJ_NULL, kw_defaults};
    tav_obj_t k_def = code.make({"kd", {"k"}, 0, 1, 0, TAV_SCOPE_FLAG_DEFKWARGS, {}, 2, ret}, globals, defaults_k);
    // def h(a, **kw)
    tav_obj_t h_kw = code.make({"h", {"a"}, 1, 0, 0, TAV_SCOPE_FLAG_VARKEYWORDS, {}, 3, ret}, globals);
    // def s(*a)
    tav_obj_t s_star = code.make({"s", {}, 0, 0, 0, TAV_SCOPE_FLAG_VARARGS, {}, 2, ret}, globals);
    // def m(a, *rest, k, **kw)
    tav_obj_t m_all = code.make(
        {"m", {"a", "k"}, 1, 1, 0, TAV_SCOPE_FLAG_VARARGS | TAV_SCOPE_FLAG_VARKEYWORDS, {}, 5, ret}, globals);

    // Raising rows leave n_locals at 0, as no frame is inspected. "Too few" names the required
    // count, 2 - 1 = 1 for f(a, b=2), while "too many" names the full count of 2. Missing
    // positional parameters are reported by an index that starts at 0.
    struct Case {
        const char *name;
        tav_obj_t fun;
        std::vector<tav_obj_t> args;
        size_t n_pos;
        size_t n_locals;
        const char *expected;  // the locals, or the TypeError message
        bool raises;
    } cases[] = {
        {"default used", f_ab, {one}, 1, 2, "1 2", false},
        {"default overridden", f_ab, {one, three}, 2, 2, "1 3", false},
        {"default by keyword", f_ab, {qs("b"), three, qs("a"), one}, 0, 2, "1 3", false},
        {"too few", f_ab, {}, 0, 0, "function takes 1 positional arguments but 0 were given", true},
        {"too many", f_ab, {one, two, three}, 3, 0, "function takes 2 positional arguments but 3 were given", true},
        {"missing first", g_ab, {qs("b"), one}, 0, 0, "function missing required positional argument #0", true},
        {"missing last", g_ab, {qs("a"), one}, 0, 0, "function missing required positional argument #1", true},
        {"unknown keyword", g_ab, {one, two, qs("z"), three}, 2, 0, "unexpected keyword argument 'z'", true},
        {"twice", g_ab, {one, qs("a"), two}, 1, 0, "function got multiple values for argument 'a'", true},
        {"kw-only missing", k_req, {}, 0, 0, "function missing keyword-only argument", true},
        {"kw-only positional", k_req, {one}, 1, 0, "function takes 0 positional arguments but 1 were given", true},
        {"kw-only given", k_req, {qs("k"), one}, 0, 1, "1", false},
        {"kw-only other keyword", k_req, {qs("j"), one}, 0, 0, "unexpected keyword argument 'j'", true},
        {"kw-only default", k_def, {}, 0, 1, "5", false},
        {"kw-only default overridden", k_def, {qs("k"), two}, 0, 1, "2", false},
        {"kwargs collects", h_kw, {one, qs("x"), two}, 1, 2, "1 {'x': 2}", false},
        {"kwargs empty", h_kw, {one}, 1, 2, "1 {}", false},
        {"kwargs clash", h_kw, {one, qs("a"), two}, 1, 0, "function got multiple values for argument 'a'", true},
        {"kwargs duplicate", h_kw, {one, qs("x"), two, qs("x"), three}, 1, 0,
         "function got multiple values for argument 'x'", true},
        {"star empty", s_star, {}, 0, 1, "()", false},
        {"star", s_star, {one, two}, 2, 1, "(1, 2)", false},
        {"everything", m_all, {one, two, three, qs("k"), one, qs("q"), two}, 3, 4, "1 1 (2, 3) {'q': 2}", false},
        {"everything missing k", m_all, {one, qs("q"), two}, 1, 0,
         "function missing required keyword argument 'k'", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t n_kw = (c.args.size() - c.n_pos) / 2;
        if (c.raises) {
            EXPECT_RAISES("TypeError", c.expected, bind(c.fun, c.n_pos, n_kw, c.args.data()));
            continue;
        }
        // Taken before the frame is allocated, so that freeing back to it below releases exactly
        // the frame of this row.
        void *mark = TAV_STATE_THREAD(pystack_cur);
        tav_code_state_t *cs = bind(c.fun, c.n_pos, n_kw, c.args.data());
        // Named parameters come first, then the tuple, then the dict. For "everything", 1 binds a,
        // 2 and 3 go to rest, k is 1 and q has no parameter, so the text is "1 1 (2, 3) {'q': 2}".
        EXPECT_EQ(locals_text(cs, c.n_locals), c.expected);
        // The frame is ready to run: value stack empty, ip at the first instruction.
        EXPECT_EQ(cs->sp, &cs->state[0] - 1);
        EXPECT_EQ(cs->exc_sp_idx, 0);
        // Reaching this opcode means that the signature, the names and the cell list were all
        // skipped by the right length.
        EXPECT_EQ(*cs->ip, TAV_BC_LOAD_CONST_NONE);
        tav_pystack_free(mark);
    }
}

TEST_F(BindingTest, EmptyStarArgsIsTheSharedEmptyTuple) {
    std::vector<uint8_t> ret(RETURN_NONE, RETURN_NONE + 2);
    tav_obj_t f = code.make({"f", {}, 0, 0, 0, TAV_SCOPE_FLAG_VARARGS, {}, 2, ret}, globals);
    tav_code_state_t *cs = bind(f, 0, 0, nullptr);
    // Compares the object itself, not its text: any empty tuple would print as "()", but only the
    // shared one passes here.
    EXPECT_EQ(local(cs, 0), tav_const_empty_tuple);
}

TEST_F(BindingTest, CapturedParametersBecomeCellsHoldingTheArgument) {
    std::vector<uint8_t> ret(RETURN_NONE, RETURN_NONE + 2);
    // def f(a, b): with a and the third local captured.
    tav_obj_t f = code.make({"f", {"a", "b"}, 2, 0, 0, 0, {0, 2}, 4, ret}, globals);
    tav_obj_t args[] = {TAV_OBJ_NEW_SMALL_INT(7), TAV_OBJ_NEW_SMALL_INT(8)};
    tav_code_state_t *cs = bind(f, 2, 0, args);
    ASSERT_TRUE(tav_obj_is_type(local(cs, 0), &tav_type_cell));
    // The argument has been moved into the cell, so bytecode has to reach a through the cell; b is
    // not captured and stays a plain value.
    EXPECT_EQ(tav_obj_cell_get(local(cs, 0)), args[0]);
    EXPECT_EQ(local(cs, 1), args[1]);
    ASSERT_TRUE(tav_obj_is_type(local(cs, 2), &tav_type_cell));
    // The third local receives no argument, so its cell starts out holding null, which differs
    // from holding None.
    EXPECT_EQ(tav_obj_cell_get(local(cs, 2)), TAV_OBJ_NULL);
}

TEST_F(BindingTest, DefaultsTupleOfTheWrongLengthStaysInsideTheRecord) {
    // The record is sized by the code's own default count: extra defaults are
    // dropped, missing ones leave the parameter unbound rather than reading
    // past the object.
    std::vector<uint8_t> ret(RETURN_NONE, RETURN_NONE + 2);
    tav_obj_t items[] = {TAV_OBJ_NEW_SMALL_INT(1), TAV_OBJ_NEW_SMALL_INT(2), TAV_OBJ_NEW_SMALL_INT(3)};
    tav_obj_t long_defaults[] = {tav_obj_new_tuple(3, items), TAV_OBJ_NULL};
    // The code declares 2 defaults but the tuple has 3. The first two are used in order, giving a
    // = 1 and b = 2.
    tav_obj_t f = code.make({"f", {"a", "b"}, 2, 0, 2, 0, {}, 3, ret}, globals, long_defaults);
    EXPECT_EQ(locals_text(bind(f, 0, 0, nullptr), 2), "1 2");
    tav_obj_t short_defaults[] = {tav_obj_new_tuple(1, items), TAV_OBJ_NULL};
    // Here the tuple has 1 entry for 2 declared defaults, so a gets 1 and b stays unbound, shown
    // as "-".
    tav_obj_t g = code.make({"g", {"a", "b"}, 2, 0, 2, 0, {}, 3, ret}, globals, short_defaults);
    EXPECT_EQ(locals_text(bind(g, 0, 0, nullptr), 2), "1 -");
}

TEST_F(BindingTest, NameGlobalsAndPrintForm) {
    std::vector<uint8_t> ret(RETURN_NONE, RETURN_NONE + 2);
    tav_obj_t f = code.make({"area", {}, 0, 0, 0, 0, {}, 1, ret}, globals);
    EXPECT_EQ(tav_load_attr(f, TAV_QSTR___name__), qs("area"));
    EXPECT_EQ(tav_load_attr(f, TAV_QSTR___globals__), TAV_OBJ_FROM_PTR(globals));
    EXPECT_EQ(tav_obj_fun_get_name(f), qstr_from_str("area"));
    // The address differs from run to run, so only the start is compared. rfind with position 0
    // can match nowhere but at the beginning, which makes it a prefix test.
    EXPECT_EQ(repr(f).rfind("<function area at 0x", 0), 0u) << repr(f);
    EXPECT_RAISES("AttributeError", "can't set attribute '__name__'", tav_store_attr(f, TAV_QSTR___name__, f));
}

// Runs through the interpreter: the call swaps in the function's globals and
// restores the caller's on return and on an exception.
TEST_F(BindingTest, CallRunsTheCodeWithItsGlobals) {
    // def pair(a, b): return (b, a)
    tav_obj_t pair = code.make({"pair", {"a", "b"}, 2, 0, 0, 0, {}, 4,
                                {TAV_BC_LOAD_FAST_MULTI + 1, TAV_BC_LOAD_FAST_MULTI + 0, TAV_BC_BUILD_TUPLE, 2,
                                 TAV_BC_RETURN_VALUE}},
                               globals);
    // Both values are saved before the call, to show afterwards that the interpreter put back the
    // caller's globals and released its frame.
    tav_obj_dict_t *caller_globals = TAV_STATE_THREAD(dict_globals);
    void *pystack = TAV_STATE_THREAD(pystack_cur);
    // The bytecode pushes local 1, then local 0, and builds a tuple of two. The result is
    // therefore (2, 1), which would not appear if the arguments or the locals were in the wrong
    // order.
    tav_obj_t r = tav_call_function_2(pair, TAV_OBJ_NEW_SMALL_INT(1), TAV_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(repr(r), "(2, 1)");
    EXPECT_EQ(TAV_STATE_THREAD(dict_globals), caller_globals);
    EXPECT_EQ((void *)TAV_STATE_THREAD(pystack_cur), pystack);

    // def boom(e): raise e
    tav_obj_t boom = code.make({"boom", {"e"}, 1, 0, 0, 0, {}, 2, {TAV_BC_LOAD_FAST_MULTI, TAV_BC_RAISE_OBJ}}, globals);
    tav_obj_t exc = tav_obj_new_exception(&tav_type_ValueError);
    tav_obj_t caught = velmora_test::catch_exception([&] { tav_call_function_1(boom, exc); });
    // The very same object must come out, neither wrapped nor replaced by a new exception.
    EXPECT_EQ(caught, exc);
    EXPECT_EQ(TAV_STATE_THREAD(dict_globals), caller_globals);
}

// ---- Closures and bound methods ---------------------------------------------------------------

class CallableTest : public InterpTest {};

TEST_F(CallableTest, ClosurePassesCellsFirst) {
    // Small calls build the combined array on the native stack, larger ones on
    // the heap; both must give the same layout.
    tav_obj_t cells[3] = {tav_obj_new_cell(TAV_OBJ_NEW_SMALL_INT(10)), tav_obj_new_cell(TAV_OBJ_NEW_SMALL_INT(11)),
                          tav_obj_new_cell(TAV_OBJ_NEW_SMALL_INT(12))};
    // This target reports positional and keyword arguments alike, so the test can see the complete
    // array that the closure built.
    tav_obj_t fun = TAV_OBJ_FROM_PTR(&native_kw_obj);
    // The combined array runs from 1 + 0 + 2 = 3 entries up to 3 + 4 + 2 = 9, so that both small
    // and larger calls are tried.
    for (size_t n_closed : {1u, 3u}) {
        for (size_t n_args : {0u, 1u, 4u}) {
            SCOPED_TRACE(std::to_string(n_closed) + " cells, " + std::to_string(n_args) + " args");
            tav_obj_t closure = tav_obj_new_closure(fun, n_closed, cells);
            std::vector<tav_obj_t> args;
            for (size_t i = 0; i < n_args; i++) {
                args.push_back(TAV_OBJ_NEW_SMALL_INT(i));
            }
            args.push_back(qs("kw"));
            args.push_back(tav_const_true);
            // n_args leaves out the cells; the closure has to add their number to the count it
            // passes on.
            tav_obj_t r = tav_call_function_n_kw(closure, n_args, 1, args.data());
            size_t len;
            tav_obj_t *items;
            tav_obj_get_array(r, &len, &items);
            // An ASSERT, because the checks below index items by these same counts.
            ASSERT_EQ(len, n_closed + n_args + 2);
            for (size_t i = 0; i < n_closed; i++) {
                // The callee gets the cell objects themselves, not the values inside them.
                EXPECT_EQ(items[i], cells[i]);
            }
            for (size_t i = 0; i < n_args; i++) {
                EXPECT_EQ(items[n_closed + i], TAV_OBJ_NEW_SMALL_INT(i));
            }
            // The keyword pair has to stay behind every positional value, although the cells
            // pushed those values along by n_closed.
            EXPECT_EQ(items[len - 2], qs("kw"));
            EXPECT_EQ(items[len - 1], tav_const_true);
        }
    }
}

TEST_F(CallableTest, CellsAreSharedNotCopied) {
    tav_obj_t cell = tav_obj_new_cell(TAV_OBJ_NEW_SMALL_INT(1));
    tav_obj_t closure = tav_obj_new_closure(TAV_OBJ_FROM_PTR(&native_var_obj), 1, &cell);
    // The cell changes after the closure is made. The call below must see 2; a closure that had
    // saved the content when it was created would still give 1.
    tav_obj_cell_set(cell, TAV_OBJ_NEW_SMALL_INT(2));
    // No arguments are passed, so the cell alone satisfies the target's minimum of one positional
    // argument.
    tav_obj_t r = tav_call_function_0(closure);
    EXPECT_EQ(tav_obj_cell_get(((tav_obj_tuple_t *)TAV_OBJ_TO_PTR(r))->items[0]), TAV_OBJ_NEW_SMALL_INT(2));
}

TEST_F(CallableTest, BoundMethodPrependsSelfAndComparesByParts) {
    tav_obj_t self = tav_obj_new_dict(0);
    // Empty like self but a separate dict. The two have equal contents, so the inequality of m1
    // and m3 below shows that self is compared by identity.
    tav_obj_t other = tav_obj_new_dict(0);
    tav_obj_t fun = TAV_OBJ_FROM_PTR(&native_kw_obj);
    tav_obj_t m1 = tav_obj_new_bound_meth(fun, self);
    tav_obj_t m2 = tav_obj_new_bound_meth(fun, self);
    tav_obj_t m3 = tav_obj_new_bound_meth(fun, other);
    tav_obj_t args[] = {TAV_OBJ_NEW_SMALL_INT(5), qs("x"), TAV_OBJ_NEW_SMALL_INT(6)};
    tav_obj_t r = tav_call_function_n_kw(m1, 1, 1, args);
    // self is passed as the first positional argument and prints as {}, ahead of the call's own 5
    // and the keyword pair.
    EXPECT_EQ(repr(r), "({}, 5, 'x', 6)");
    EXPECT_TRUE(tav_obj_equal(m1, m2));
    EXPECT_FALSE(tav_obj_equal(m1, m3));
    // A bound method is not equal to the bare function it wraps, even though they share that
    // function.
    EXPECT_FALSE(tav_obj_equal(m1, fun));
    EXPECT_EQ(tav_obj_hash(m1), tav_obj_hash(m2));
    // The hash is the XOR of the two object words, so methods bound separately from the same parts
    // hash alike, as their equality requires.
    EXPECT_EQ(tav_obj_hash(m1), TAV_OBJ_NEW_SMALL_INT((tav_int_t)(tav_obj_word(fun) ^ tav_obj_word(self))));
    EXPECT_RAISES("TypeError", "unsupported type for __neg__: 'bound_method'", tav_unary_op(TAV_UNARY_OP_NEGATIVE, m1));
    // The value stack is back where it was.
    void *pystack = TAV_STATE_THREAD(pystack_cur);
    // Called with nothing, the method still passes one positional argument, self, which meets the
    // target's minimum of 1.
    tav_call_function_0(m1);
    EXPECT_EQ((void *)TAV_STATE_THREAD(pystack_cur), pystack);
}

// ---- Python-level behaviour, through the compiler and the interpreter -------------------

using velmora_test::run_python;
using velmora_test::type_error_of;

class PythonFunctionTest : public InterpTest {};

// Repeats many of the binding rules above from source text, so the compiler's signatures are
// checked along with the binder. Each script leaves its result in r and the table holds its repr.
// An error message is thus a quoted str, with double quotes where the message itself contains a
// single quote.
TEST_F(PythonFunctionTest, BindingAndClosures) {
    struct Case {
        const char *name;
        // A std::string rather than a char pointer, because several rows join a definition to the
        // text made by type_error_of.
        std::string src;
        const char *expected;
    } cases[] = {
        {"default fills in", "def f(a, b=2):\n    return (a, b)\nr = f(1)\n", "(1, 2)"},
        {"too few", "def f(a, b=2):\n    pass\n" + type_error_of("f()"),
         "'function takes 1 positional arguments but 0 were given'"},
        {"too many", "def f(a, b=2):\n    pass\n" + type_error_of("f(1, 2, 3)"),
         "'function takes 2 positional arguments but 3 were given'"},
        {"missing positional by keyword", "def f(a, b):\n    pass\n" + type_error_of("f(b=1)"),
         "'function missing required positional argument #0'"},
        {"keyword-only missing", "def f(*, k):\n    pass\n" + type_error_of("f()"),
         "'function missing keyword-only argument'"},
        {"keyword-only given positionally", "def f(*, k):\n    pass\n" + type_error_of("f(1)"),
         "'function takes 0 positional arguments but 1 were given'"},
        {"keyword-only given", "def f(*, k):\n    return k\nr = f(k=1)\n", "1"},
        {"keyword-only default", "def f(*, k=5):\n    return k\nr = f()\n", "5"},
        {"multiple values", "def f(a, **kw):\n    pass\n" + type_error_of("f(1, a=2)"),
         "\"function got multiple values for argument 'a'\""},
        {"kwargs collects", "def f(a, **kw):\n    return kw\nr = f(1, x=2)\n", "{'x': 2}"},
        {"empty star args", "def f(*a):\n    return a\nr = f() == ()\n", "True"},
        {"native function with a keyword", type_error_of("abs(x=1)"), "\"function doesn't take keyword arguments\""},
        {"closure sees the latest value",
         "def outer():\n    i = 0\n    def g():\n        return i\n    for i in (1, 2, 3):\n        pass\n    return g\n"
         "r = outer()()\n",
         "3"},
        {"closure shares the cell with its maker",
         "def outer():\n    n = 0\n    def bump():\n        nonlocal n\n        n = n + 1\n    bump()\n    bump()\n"
         "    return n\nr = outer()\n",
         "2"},
        {"bound methods compare and hash by their parts",
         "class A:\n    def m(self):\n        pass\na = A()\nb = A()\n"
         "r = (a.m == a.m, hash(a.m) == hash(a.m), a.m == b.m)\n",
         "(True, True, False)"},
        {"function name", "def area():\n    pass\nr = area.__name__\n", "'area'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // In the closure rows the variable is shared, not copied: the loop leaves i at 3 before g
        // runs, and two calls of bump take n from 0 to 2 in the enclosing function.
        EXPECT_EQ(run_python(c.src), c.expected);
    }
}

}  // namespace
