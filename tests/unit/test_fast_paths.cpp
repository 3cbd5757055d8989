// The interpreter's fast paths must give exactly what the general code gives.
// The lookup caches: each case loads a name (or an attribute) at one
// instruction, changes the maps it depends on in the way that a stale cache
// would get wrong, and loads it again at the same instruction. The operators
// the interpreter answers itself: against tav_binary_op, word for word. The
// heap's table scans and the text helpers: against the plain block-by-block
// and byte-by-byte definitions.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objstr_internal.h"
#include "py/runtime.h"
#include "py/unicode.h"

namespace {

using velmora_test::catch_exception;
using velmora_test::exception_type;
using velmora_test::InterpTest;
using velmora_test::print_to_string;
using velmora_test::run_python;

// Holds each shortcut against a second answer worked out another way. The cache and subscript
// tests hand tables of these records to run_cases, which runs each source and compares the
// resulting text. The operator tests compare with tav_binary_op or with 64-bit C++ arithmetic.
// HeapModel and MapModel replay a seeded random walk in step with the real heap and map, so both
// sides must start equal and receive the same operations in the same order; the whole table is
// compared after each step. Those two tests turn automatic collection off first and on again at
// the end.
struct Case {
    const char *name;
    const char *src;
    const char *expected;
};

// The sources leave their answer in the global r, and expected is spelled like its repr, which is
// why strings carry quotes: 'mine' is written "'mine'". A mismatch is reported under the case's
// name and the loop goes on, so one failure does not hide the later cases.
void run_cases(const Case *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(run_python(cases[i].src), cases[i].expected);
    }
}

class NameCacheTest : public InterpTest {};

// The repeated load has to be the same bytecode instruction, so it sits in a function called
// several times, in a loop body or in a code object executed again. Writing the load out twice
// would give two instructions, and neither would meet what the other had remembered.
TEST_F(NameCacheTest, GlobalNames) {
    // In the first case len is found in the built-ins, then in the globals, then in the built-ins
    // again, so remembering where it was last found is not enough. The case with 40 new globals
    // makes the table outgrow its storage, so a remembered slot may no longer hold the name. The
    // exec case drops each dict and collects, so a later dict may occupy the same address with
    // another value for k.
    const Case cases[] = {
        {"a global comes to shadow a built-in, and goes again",
         "def f():\n    return len([1, 2])\na = f()\ndef len(x):\n    return 'mine'\nb = f()\ndel len\nc = f()\n"
         "r = (a, b, c)\n",
         "(2, 'mine', 2)"},
        {"a deleted global is missing at a site that found it before",
         "x = 1\ndef f():\n    return x\na = f()\ndel x\ntry:\n    f()\n    b = None\nexcept NameError as e:\n"
         "    b = e.args[0]\nr = (a, b)\n",
         "(1, \"name 'x' isn't defined\")"},
        {"stores to an existing global are seen",
         "n = 0\ndef bump():\n    global n\n    n = n + 1\n    return n\nfor i in range(10):\n    last = bump()\n"
         "r = (n, last)\n",
         "(10, 10)"},
        {"the globals table grows and moves between loads",
         "def f():\n    return target\nvals = []\nfor i in range(40):\n    globals()['g%d' % i] = i\n"
         "    target = i\n    vals.append(f())\nr = vals == list(range(40))\n",
         "True"},
        {"one code object run with new namespaces, collected in between",
         "import gc\ncode = compile('v = k * 2', 's', 'exec')\nout = []\nfor i in range(30):\n    d = {'k': i}\n"
         "    exec(code, d)\n    out.append(d['v'])\n    d = None\n    gc.collect()\n"
         "r = out == [i * 2 for i in range(30)]\n",
         "True"},
        {"functions of another namespace keep their globals",
         "ns = {}\nexec('y = 5\\ndef g():\\n    return y', ns)\ny = 7\ndef h():\n    return y\n"
         "r = (ns['g'](), h(), ns['g'](), h())\n",
         "(5, 7, 5, 7)"},
        {"a class body reads its own namespace first",
         "x = 'global'\nclass C:\n    a = x\n    x = 'class'\n    b = x\nr = (C.a, C.b, x)\n",
         "('global', 'class', 'global')"},
        {"a name bound by a loop at module level",
         "total = 0\nfor i in range(5):\n    total = total + i\nr = total\n", "10"},
    };
    // The count comes from sizeof on the array itself, so this must stay in the function that
    // declares it; through a pointer the division would give a wrong count.
    run_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

// Its own test: the override stays in the built-ins for the rest of the run.
TEST_F(NameCacheTest, BuiltinsOverride) {
    // Here the globals do not change between the two calls: f finds abs in the built-ins both
    // times, and what differs is the value stored there.
    const Case cases[] = {
        {"a built-in replaced through the builtins module",
         "import builtins\ndef f():\n    return abs(-3)\na = f()\nbuiltins.abs = lambda v: 'replaced'\nb = f()\n"
         "r = (a, b)\n",
         "(3, 'replaced')"},
    };
    run_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

class AttrCacheTest : public InterpTest {};

// The attribute is mostly read through a small helper such as get(o) or call(o), so that objects
// of different classes, or one object before and after a change, pass through a single load
// instruction.
TEST_F(AttrCacheTest, InstanceAttributes) {
    // Two cases need care. With differing layouts, odd i stores a then b while even i stores b, c,
    // a, so the same o.b load finds b at different places. In the property case a member of the
    // instance wins over the property when read, unlike in CPython, where the property would win;
    // the store is still refused because the property has no setter, and the member keeps its
    // value 1.
    const Case cases[] = {
        {"an instance attribute shadows a class attribute, and goes again",
         "class A:\n    x = 1\ndef get(o):\n    return o.x\na = A()\nv1 = get(a)\na.x = 2\nv2 = get(a)\ndel a.x\n"
         "v3 = get(a)\nr = (v1, v2, v3)\n",
         "(1, 2, 1)"},
        {"a method replaced in the class after calls",
         "class A:\n    def m(self):\n        return 1\ndef call(o):\n    return o.m()\na = A()\nv1 = call(a)\n"
         "A.m = lambda self: 2\nv2 = call(a)\nr = (v1, v2)\n",
         "(1, 2)"},
        {"a subclass comes to override an inherited method, then stops",
         "class B:\n    def m(self):\n        return 'B'\nclass C(B):\n    pass\ndef call(o):\n    return o.m()\n"
         "c = C()\nv1 = call(c)\nC.m = lambda self: 'C'\nv2 = call(c)\ndel C.m\nv3 = call(c)\nr = (v1, v2, v3)\n",
         "('B', 'C', 'B')"},
        {"one instruction meets instances of several classes",
         "class P:\n    def name(self):\n        return 'p'\nclass Q:\n    def name(self):\n        return 'q'\n"
         "r = ''.join([o.name() for o in [P(), Q(), P(), Q(), Q()]])\n",
         "'pqpqq'"},
        {"instances that laid out their attributes differently",
         "class A:\n    pass\nobjs = []\nfor i in range(6):\n    o = A()\n    if i % 2:\n        o.a = 1\n        o.b = i\n"
         "    else:\n        o.b = i\n        o.c = 2\n        o.a = 3\n    objs.append(o)\nr = [o.b for o in objs]\n",
         "[0, 1, 2, 3, 4, 5]"},
        {"a property added to the class: members still come first, stores go through it",
         "class A:\n    pass\na = A()\na.v = 1\ndef get(o):\n    return o.v\nv1 = get(a)\n"
         "A.v = property(lambda s: 'prop')\nv2 = get(a)\ntry:\n    a.v = 5\n    v3 = 'stored'\n"
         "except AttributeError:\n    v3 = 'refused'\nr = (v1, v2, v3, get(a), get(A()))\n",
         "(1, 1, 'refused', 1, 'prop')"},
        {"__getattr__ answers only for names not found",
         "class A:\n    def __getattr__(self, name):\n        return 'dyn:' + name\na = A()\nv1 = a.missing\n"
         "a.missing = 3\nv2 = a.missing\nr = (v1, v2)\n",
         "('dyn:missing', 3)"},
        {"stores to a class attribute are seen through instances",
         "class A:\n    count = 0\n    def get(self):\n        return self.count\na = A()\nout = []\nfor i in range(3):\n"
         "    A.count = A.count + 1\n    out.append(a.get())\nr = out\n",
         "[1, 2, 3]"},
        {"a method deleted from the class",
         "class A:\n    def m(self):\n        return 1\ndef call(o):\n    return o.m()\na = A()\nv1 = call(a)\ndel A.m\n"
         "try:\n    call(a)\n    v2 = None\nexcept AttributeError as e:\n    v2 = e.args[0]\nr = (v1, v2)\n",
         "(1, \"'A' object has no attribute 'm'\")"},
        {"a subclass of a native type mixes its own and native methods",
         "class L(list):\n    def first(self):\n        return self[0]\nl = L([5, 6])\nl.append(7)\n"
         "r = (l.first(), len(l), l.__class__ is L)\n",
         "(5, 3, True)"},
        {"classes made and collected again and again",
         "import gc\nout = []\nfor i in range(20):\n    class K:\n        val = i\n        def get(self):\n"
         "            return self.val\n    out.append(K().get())\n    K = None\n    gc.collect()\n"
         "r = out == list(range(20))\n",
         "True"},
    };
    run_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

class SubscriptFastPathTest : public InterpTest {};

// Lists and tuples indexed by small integers are read and written by the
// interpreter itself; the edges must behave as the types' subscript slots do.
TEST_F(SubscriptFastPathTest, ListAndTupleItems) {
    // A negative index counts from the end once: l[-1] of three items is item 2, but t[-3] of two
    // items gives -1, which is still outside and raises. The index 2 ** 40 is refused with
    // OverflowError instead of IndexError, and True counts as 1, hence 20. The list subclass shows
    // that the shortcut must not take over when a class defines its own __getitem__, although len
    // still counts the native items.
    const Case cases[] = {
        {"positive and negative indices", "l = [1, 2, 3]\nt = (4, 5, 6)\nr = (l[0], l[2], l[-1], l[-3], t[1], t[-1])\n",
         "(1, 3, 3, 1, 5, 6)"},
        {"past the end", "l = [1, 2]\ntry:\n    l[2]\n    r = None\nexcept IndexError as e:\n    r = e.args[0]\n",
         "'index out of range'"},
        {"before the start", "t = (1, 2)\ntry:\n    t[-3]\n    r = None\nexcept IndexError as e:\n    r = e.args[0]\n",
         "'index out of range'"},
        {"stores, and a store past the end",
         "l = [0, 0, 0]\nl[0] = 'a'\nl[-1] = 'c'\ntry:\n    l[3] = 'x'\nexcept IndexError:\n    l.append('d')\nr = l\n",
         "['a', 0, 'c', 'd']"},
        {"a tuple cannot be stored into",
         "t = (1, 2)\ntry:\n    t[0] = 5\n    r = None\nexcept TypeError as e:\n    r = e.args[0]\n",
         "\"'tuple' object doesn't support item assignment\""},
        {"deleting an item", "l = [1, 2, 3]\ndel l[1]\ndel l[-1]\nr = l\n", "[1]"},
        {"booleans and large integers as indices",
         "l = [10, 20]\ntry:\n    l[2 ** 40]\n    big = None\nexcept OverflowError:\n    big = 'refused'\n"
         "r = (l[True], l[False], big)\n",
         "(20, 10, 'refused')"},
        {"a subclass of list answers through its own __getitem__",
         "class L(list):\n    def __getitem__(self, i):\n        return 'mine'\nr = (L([1])[0], len(L([7])))\n",
         "('mine', 1)"},
    };
    run_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

// ---- Operators answered by the interpreter itself --------------------------------------

// Runs src as a module and returns the global `name` (a function).
tav_obj_t compile_function(const std::string &src, const char *name) {
    tav_obj_t globals = tav_obj_new_dict(0);
    tav_lexer_t *lex = tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src.data(), src.size(), 0);
    tav_obj_dict_t *dict = (tav_obj_dict_t *)TAV_OBJ_TO_PTR(globals);
    tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, dict, dict);
    return tav_map_lookup(&dict->map, TAV_OBJ_NEW_QSTR(qstr_from_str(name)), TAV_MAP_LOOKUP)->value;
}

class OperatorFastPathTest : public InterpTest {};

// Each operator applied by bytecode (where the interpreter takes its shortcut)
// and by tav_binary_op must give the same word or raise the same exception,
// for floats, small integers at the ends of their range, and their mixtures.
TEST_F(OperatorFastPathTest, FloatAndSmallIntOperatorsMatchTheRuntime) {
    // Each row ties a spelling to the operation code it should reach. The two are matched by hand,
    // so a new row needs the plain code when in_place is false and the INPLACE code when it is
    // true.
    struct Op {
        const char *text;  // the operator in source
        // Selects the source form: "//" becomes "return a // b" when false, and "a //= b" followed
        // by "return a" when true.
        bool in_place;
        tav_binary_op_t op;
    } ops[] = {
        {"+", false, TAV_BINARY_OP_ADD},           {"-", false, TAV_BINARY_OP_SUBTRACT},
        {"*", false, TAV_BINARY_OP_MULTIPLY},      {"/", false, TAV_BINARY_OP_TRUE_DIVIDE},
        {"<", false, TAV_BINARY_OP_LESS},          {">", false, TAV_BINARY_OP_MORE},
        {"<=", false, TAV_BINARY_OP_LESS_EQUAL},   {">=", false, TAV_BINARY_OP_MORE_EQUAL},
        {"==", false, TAV_BINARY_OP_EQUAL},        {"!=", false, TAV_BINARY_OP_NOT_EQUAL},
        {"+", true, TAV_BINARY_OP_INPLACE_ADD},    {"-", true, TAV_BINARY_OP_INPLACE_SUBTRACT},
        {"*", true, TAV_BINARY_OP_INPLACE_MULTIPLY}, {"/", true, TAV_BINARY_OP_INPLACE_TRUE_DIVIDE},
        {"//", false, TAV_BINARY_OP_FLOOR_DIVIDE}, {"%", false, TAV_BINARY_OP_MODULO},
        {"//", true, TAV_BINARY_OP_INPLACE_FLOOR_DIVIDE}, {"%", true, TAV_BINARY_OP_INPLACE_MODULO},
        {">>", false, TAV_BINARY_OP_RSHIFT},       {">>", true, TAV_BINARY_OP_INPLACE_RSHIFT},
        {"&", false, TAV_BINARY_OP_AND},           {"<<", false, TAV_BINARY_OP_LSHIFT},
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The list has both zeros, infinities, a NaN and floats large or small enough for a product to
    // leave the float range. Among the integers are both ends of the small range, so that adding 1
    // to the largest gives a result that no longer fits in one word, and 40, which as a shift
    // count moves every bit of a small integer out on the right. True checks an operand that is
    // neither a float nor a small integer.
    const tav_obj_t values[] = {
        tav_obj_new_float(0.0f),   tav_obj_new_float(-0.0f),   tav_obj_new_float(1.5f),
        tav_obj_new_float(-2.25f), tav_obj_new_float(3.0e38f), tav_obj_new_float(-1.0e-38f),
        tav_obj_new_float(inf),    tav_obj_new_float(-inf),    tav_obj_new_float(std::nanf("")),
        TAV_OBJ_NEW_SMALL_INT(0),  TAV_OBJ_NEW_SMALL_INT(1),   TAV_OBJ_NEW_SMALL_INT(-7),
        TAV_OBJ_NEW_SMALL_INT(1073741823), TAV_OBJ_NEW_SMALL_INT(-1073741824), TAV_OBJ_NEW_SMALL_INT(-1),
        TAV_OBJ_NEW_SMALL_INT(40),         TAV_OBJ_NEW_SMALL_INT(3),           tav_const_true,
    };
    for (const Op &op : ops) {
        std::string src = op.in_place ? std::string("def f(a, b):\n    a ") + op.text + "= b\n    return a\n"
                                      : std::string("def f(a, b):\n    return a ") + op.text + " b\n";
        // Compiled once per operator and then called for all pairs, so the same instruction meets
        // floats, integers and mixtures one after another.
        tav_obj_t f = compile_function(src, "f");
        for (tav_obj_t a : values) {
            for (tav_obj_t b : values) {
                SCOPED_TRACE(src + " with words " + std::to_string((uintptr_t)a) + ", " +
                             std::to_string((uintptr_t)b));
                // Both start as null because a call that raises never assigns its result; the
                // exception check below has to come before either word is used.
                tav_obj_t by_bytecode = TAV_OBJ_NULL, by_runtime = TAV_OBJ_NULL;
                tav_obj_t exc1 = catch_exception([&] { by_bytecode = tav_call_function_2(f, a, b); });
                tav_obj_t exc2 = catch_exception([&] { by_runtime = tav_binary_op(op.op, a, b); });
                // Both sides must raise or both must return. Stopping here matters, since
                // comparing the results would be meaningless if just one of them existed.
                ASSERT_EQ(exc1 == TAV_OBJ_NULL, exc2 == TAV_OBJ_NULL);
                if (exc1 != TAV_OBJ_NULL) {
                    // Just the type of the exception is compared, not its message.
                    EXPECT_EQ(exception_type(exc1), exception_type(exc2));
                    continue;
                }
                // Reached for instance by 1073741823 + 1, where each side allocates its own
                // integer and the two words are different pointers.
                if (tav_obj_is_obj(by_runtime)) {
                    // A large integer: equal value, not the same record.
                    EXPECT_TRUE(tav_obj_equal(by_bytecode, by_runtime));
                } else {
                    // Comparing words is stricter than comparing numbers: it tells 0.0 from -0.0,
                    // and it lets a NaN result match itself, which a float comparison would
                    // reject.
                    EXPECT_EQ(by_bytecode, by_runtime);
                }
            }
        }
    }
}

// Integers of up to three digits are computed in 64 bits; the results must be
// the exact ones, on both sides of every limit. (Results that do not fit 64
// bits are left to the digit arithmetic, and skipped here.)
TEST_F(OperatorFastPathTest, MediumIntegersGiveExactResults) {
    // The list stands on both sides of 2^30 and 2^48, in both signs. The last value is there to
    // overflow: added to itself it gives 2^63 + 10, which 64 bits cannot hold.
    const long long edges[] = {0, 1, -1, 7, -7, 1073741823, -1073741824, 1073741824, -1073741825,
                               (1LL << 47) - 1, -((1LL << 47) - 1), (1LL << 48) - 1, -((1LL << 48) - 1),
                               1LL << 48, -(1LL << 48), 123456789012LL, -98765432109LL, (1LL << 62) + 5};
    std::vector<long long> values(std::begin(edges), std::end(edges));
    std::mt19937_64 rng(99);
    for (int i = 0; i < 40; i++) {
        // The shift of 16 to 55 places leaves at most 48 to 9 bits, which spreads the values over
        // many magnitudes instead of crowding them near the top. It also keeps v non-negative, so
        // negating it cannot overflow.
        long long v = (long long)(rng() >> (16 + rng() % 40));
        values.push_back(rng() & 1 ? v : -v);
    }
    const tav_binary_op_t ops[] = {TAV_BINARY_OP_ADD, TAV_BINARY_OP_SUBTRACT, TAV_BINARY_OP_MULTIPLY,
                                   TAV_BINARY_OP_FLOOR_DIVIDE, TAV_BINARY_OP_MODULO, TAV_BINARY_OP_AND,
                                   TAV_BINARY_OP_OR, TAV_BINARY_OP_XOR, TAV_BINARY_OP_LESS,
                                   TAV_BINARY_OP_EQUAL, TAV_BINARY_OP_MORE_EQUAL};
    for (long long x : values) {
        for (long long y : values) {
            tav_obj_t a = tav_obj_new_int_from_ll(x);
            tav_obj_t b = tav_obj_new_int_from_ll(y);
            for (tav_binary_op_t op : ops) {
                SCOPED_TRACE(std::to_string(x) + " op " + std::to_string((int)op) + " " + std::to_string(y));
                long long want = 0;
                bool is_bool = false, overflow = false;
                // The expected value is computed in C++ without using the interpreter. The
                // overflow builtins return true when the exact result does not fit, and want is
                // then not the true answer.
                switch (op) {
                    case TAV_BINARY_OP_ADD: overflow = __builtin_add_overflow(x, y, &want); break;
                    case TAV_BINARY_OP_SUBTRACT: overflow = __builtin_sub_overflow(x, y, &want); break;
                    case TAV_BINARY_OP_MULTIPLY: overflow = __builtin_mul_overflow(x, y, &want); break;
                    // Python treats a negative integer as having endless sign bits, and 64-bit
                    // two's complement agrees with that for operands in this range, so the C++ bit
                    // operators give the exact result.
                    case TAV_BINARY_OP_AND: want = x & y; break;
                    case TAV_BINARY_OP_OR: want = x | y; break;
                    case TAV_BINARY_OP_XOR: want = x ^ y; break;
                    case TAV_BINARY_OP_LESS: want = x < y; is_bool = true; break;
                    case TAV_BINARY_OP_EQUAL: want = x == y; is_bool = true; break;
                    case TAV_BINARY_OP_MORE_EQUAL: want = x >= y; is_bool = true; break;
                    // Floor division and modulo share this branch, since quotient and remainder
                    // have to be corrected together.
                    default: {
                        // A zero divisor must be caught before the C++ division, where it would be
                        // undefined. The continue belongs to the loop over ops, so the comparison
                        // after the switch is skipped and the next operator follows.
                        if (y == 0) {
                            tav_obj_t exc = catch_exception([&] { tav_binary_op(op, a, b); });
                            ASSERT_NE(exc, TAV_OBJ_NULL);
                            EXPECT_EQ(exception_type(exc), "ZeroDivisionError");
                            continue;
                        }
                        long long q = x / y, m = x % y;
                        // C++ rounds the quotient toward zero, Python toward minus infinity. They
                        // differ when the division is inexact and the remainder's sign is not the
                        // divisor's: -7 by 2 gives q = -3 and m = -1 here, corrected to -4 and 1.
                        // The correction keeps q * y + m equal to x.
                        if (m != 0 && ((m < 0) != (y < 0))) {
                            q -= 1;
                            m += y;
                        }
                        want = op == TAV_BINARY_OP_MODULO ? m : q;
                    }
                }
                if (overflow) {
                    continue;
                }
                tav_obj_t got = tav_binary_op(op, a, b);
                if (is_bool) {
                    EXPECT_EQ(got, tav_obj_new_bool(want != 0));
                } else {
                    // Comparing decimal text checks the value whichever way the result is stored,
                    // as a small integer or as a record on the heap.
                    EXPECT_EQ(print_to_string(got, PRINT_REPR), std::to_string(want));
                }
            }
        }
    }
}

// ---- The heap's table scans ------------------------------------------------------------

// The allocation algorithm as written, block by block, over a copy of the
// first area's allocation table: first fit from the search hint, tails set
// and freed one by one. The real heap scans and writes whole table words.
struct HeapModel {
    // The numbers are the two-bit codes of the allocation table, so load and table can copy them
    // without translation.
    enum : uint8_t { FREE = 0, HEAD = 1, TAIL = 2 };
    // One entry per block of the area, where the real table packs four blocks into a byte.
    std::vector<uint8_t> kind;
    size_t hint;  // the table byte single-block searches start from

    // Starts the model from the heap's present state, including blocks that are already in use.
    // Block b sits in byte b / 4, lowest bits first: a byte 0x29 reads as HEAD, TAIL, TAIL, FREE,
    // a run of three blocks and a free one.
    void load(const tav_state_mem_area_t &a) {
        kind.assign(a.gc_alloc_table_byte_len * 4, FREE);
        for (size_t b = 0; b < kind.size(); b++) {
            kind[b] = (a.gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
        }
        hint = a.gc_last_free_atb_index;
    }
    // Packs the kinds back into the layout load reads, so the result can be compared byte for byte
    // with the real table.
    std::vector<uint8_t> table() const {
        std::vector<uint8_t> t(kind.size() / 4, 0);
        for (size_t b = 0; b < kind.size(); b++) {
            t[b / 4] |= (uint8_t)(kind[b] << (2 * (b % 4)));
        }
        return t;
    }
    // The table stores no lengths: a run ends at the first block that is not a tail, or at the end
    // of the area. The argument must be the head of a run.
    size_t length(size_t head) const {
        size_t e = head + 1;
        while (e < kind.size() && kind[e] == TAIL) {
            e++;
        }
        return e - head;
    }
    // The head block of a new run of n, or SIZE_MAX.
    size_t alloc(size_t n) {
        size_t run = 0;
        // Blocks before the hint are passed over on the understanding that none of them is free.
        // That is why free and a shrinking realloc must pull the hint back.
        for (size_t b = hint * 4; b < kind.size(); b++) {
            run = kind[b] == FREE ? run + 1 : 0;
            if (run == n) {
                // b is the last block of the run: for n = 3 ending at block 9 the head is block 7.
                size_t head = b + 1 - n;
                kind[head] = HEAD;
                for (size_t t = head + 1; t <= b; t++) {
                    kind[t] = TAIL;
                }
                // A single-block search takes the first free block, so everything up to b is now
                // in use and the hint may advance, rounded down to a whole table byte: after block
                // 5 it is 1, since blocks 6 and 7 may still be free. A longer run may have skipped
                // shorter gaps, so it must leave the hint alone.
                if (n == 1) {
                    hint = (b + 1) / 4;
                }
                return head;
            }
        }
        return SIZE_MAX;
    }
    // The length has to be taken before the blocks are cleared, because the tails are what defines
    // it.
    void free(size_t head) {
        size_t n = length(head);
        for (size_t b = head; b < head + n; b++) {
            kind[b] = FREE;
        }
        hint = std::min(hint, head / 4);
    }
    // gc_realloc with moving allowed: the new head block.
    size_t realloc(size_t head, size_t n) {
        size_t old = length(head);
        // Shrinking stays in place and frees the tail end. The hint moves back to the first freed
        // block, not to the head: cutting a run at block 8 from six blocks to two frees blocks 10
        // to 13 and gives a hint of at most 2.
        if (n < old) {
            for (size_t b = head + n; b < head + old; b++) {
                kind[b] = FREE;
            }
            hint = std::min(hint, (head + n) / 4);
            return head;
        }
        // Counts the run's own blocks plus the free ones directly behind it, stopping once n is
        // reached. An equal size passes straight through and changes nothing.
        size_t room = old;
        while (room < n && head + room < kind.size() && kind[head + room] == FREE) {
            room++;
        }
        if (room >= n) {
            for (size_t b = head + old; b < head + n; b++) {
                kind[b] = TAIL;
            }
            return head;
        }
        // The new run is found while the old one is still occupied, so the two cannot overlap.
        // Freeing first could make the search return a place that includes the old blocks, and the
        // model would part from the heap.
        size_t moved = alloc(n);
        free(head);
        return moved;
    }
};

class HeapScanTest : public InterpTest {};

TEST_F(HeapScanTest, AllocationsFreesAndReallocationsFollowTheBlockByBlockAlgorithm) {
    TAV_STATE_MEM(gc_auto_collect_enabled) = 0;  // no collection may free anything behind the model's back
    tav_state_mem_area_t &area = TAV_STATE_MEM(area);
    HeapModel model;
    model.load(area);
    std::mt19937 rng(12345);
    std::vector<size_t> live;  // head blocks
    size_t live_blocks = 0;
    // Limits the runs this test holds to less than half of the area's blocks; those already in use
    // at the start are not counted in live_blocks.
    const size_t budget = model.kind.size() / 2;
    for (int step = 0; step < 4000; step++) {
        unsigned choice = rng() % 10;
        // Runs of 1 to 40 blocks, and sometimes long ones that cross many table words.
        size_t n = rng() % 8 == 0 ? 30 + rng() % 90 : 1 + rng() % 40;
        // Takes off 0 to 15 bytes, so the request still rounds up to n blocks of 16: n = 3 asks
        // for 33 to 48 bytes. The request is never zero, as n is at least 1.
        size_t bytes = n * 16 - rng() % 16;
        // Half of the draws try to allocate. When the budget forbids it, the step falls through to
        // a free, which makes room again; a draw that fits no branch just compares the tables.
        if (choice < 5 && live_blocks + n < budget) {
            size_t want = model.alloc(n);
            byte *p = (byte *)gc_alloc(bytes, 0);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ((size_t)(p - area.gc_pool_start) / 16, want) << "step " << step;
            live.push_back(want);
            live_blocks += n;
        } else if (choice < 8 && !live.empty()) {
            // The run is removed by moving the last entry into its place, since the order of live
            // does not matter. Its length must be read before the model frees it.
            size_t i = rng() % live.size();
            live_blocks -= model.length(live[i]);
            model.free(live[i]);
            gc_free(area.gc_pool_start + live[i] * 16);
            live[i] = live.back();
            live.pop_back();
        } else if (!live.empty() && live_blocks + n < budget) {
            size_t i = rng() % live.size();
            // The old length is subtracted before the model changes the run, and the new one is
            // added at the end. The budget test above still counted the old run, which errs on the
            // side of refusing.
            live_blocks -= model.length(live[i]);
            size_t want = model.realloc(live[i], n);
            byte *p = (byte *)gc_realloc(area.gc_pool_start + live[i] * 16, bytes, true);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ((size_t)(p - area.gc_pool_start) / 16, want) << "step " << step;
            live[i] = want;
            live_blocks += n;
        }
        // The address checks alone would miss wrong tails or a block left marked after a free;
        // comparing the full table finds them at the step where they arise.
        std::vector<uint8_t> real(area.gc_alloc_table_start, area.gc_alloc_table_start + area.gc_alloc_table_byte_len);
        ASSERT_EQ(real, model.table()) << "step " << step;
    }
    TAV_STATE_MEM(gc_auto_collect_enabled) = 1;
}

// ---- Maps with str keys ------------------------------------------------------------------

// The hash-table lookup as written: every key compared with tav_obj_equal
// (identity first), tombstones remembered, growth by rehashing into the next
// size. The real map compares str keys by hash and text itself.
struct MapModel {
    std::vector<tav_obj_t> keys;  // TAV_OBJ_NULL empty, TAV_OBJ_SENTINEL deleted
    // Counts live keys, not tombstones, to match the real map's field of the same name.
    size_t used = 0;

    // Interned strings give their stored hash directly; other keys go through the hash operator.
    // The cast to the interpreter's unsigned word makes a negative hash wrap at that width before
    // the modulo is taken.
    static size_t hash_of(tav_obj_t k) {
        if (tav_obj_is_qstr(k)) {
            return qstr_hash(TAV_OBJ_QSTR_VALUE(k));
        }
        return (tav_uint_t)TAV_OBJ_SMALL_INT_VALUE(tav_unary_op(TAV_UNARY_OP_HASH, k));
    }
    // Called by lookup when there is no table yet or when each slot holds a live key. Keys go in
    // again in slot order, which decides who gets the earlier place after a collision, so the real
    // map must use the same order to match slot for slot.
    void rehash() {
        std::vector<tav_obj_t> old = keys;
        keys.assign(tav_map_next_size(old.size()), TAV_OBJ_NULL);
        for (tav_obj_t k : old) {
            if (k != TAV_OBJ_NULL && k != TAV_OBJ_SENTINEL) {
                size_t pos = hash_of(k) % keys.size();
                while (keys[pos] != TAV_OBJ_NULL) {
                    pos = (pos + 1) % keys.size();
                }
                keys[pos] = k;
            }
        }
    }
    // The slot found or filled, or SIZE_MAX.
    size_t lookup(tav_obj_t key, tav_map_lookup_kind_t kind) {
        bool adding = kind == TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND;
        // Looking up or removing in a map without slots fails without creating any; the first add
        // makes the table, which also avoids a modulo by zero.
        if (keys.empty()) {
            if (!adding) {
                return SIZE_MAX;
            }
            rehash();
        }
        for (;;) {
            // Size and start position are worked out anew in each round, because a rehash changes
            // both.
            size_t alloc = keys.size();
            size_t pos = hash_of(key) % alloc;
            size_t avail = SIZE_MAX;
            // At most one full turn, so the probe ends even when the table has no empty slot.
            for (size_t n = 0; n < alloc; n++, pos = (pos + 1) % alloc) {
                tav_obj_t k = keys[pos];
                // An empty slot proves that the key is absent. An add still prefers a tombstone
                // passed earlier, which keeps the key closer to its start position.
                if (k == TAV_OBJ_NULL) {
                    if (!adding) {
                        return SIZE_MAX;
                    }
                    if (avail == SIZE_MAX) {
                        avail = pos;
                    }
                    break;
                }
                // A tombstone is noted as a place for an add, but the search goes on: the key may
                // sit further along, and filling this slot at once could store it twice.
                if (k == TAV_OBJ_SENTINEL) {
                    if (avail == SIZE_MAX) {
                        avail = pos;
                    }
                    continue;
                }
                if (k == key || tav_obj_equal(k, key)) {
                    if (kind == TAV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        used--;
                        // If the next slot is empty, no probe needs to pass through this one and
                        // it can become empty as well. Otherwise a key behind it may have been
                        // pushed along by a collision, and an empty slot here would cut it off, so
                        // a tombstone is left.
                        keys[pos] = keys[(pos + 1) % alloc] == TAV_OBJ_NULL ? TAV_OBJ_NULL : TAV_OBJ_SENTINEL;
                    }
                    return pos;
                }
            }
            if (!adding) {
                return SIZE_MAX;
            }
            // Also reached after a full turn without an empty slot, if a tombstone was seen; the
            // table is then reused at its present size instead of growing.
            if (avail != SIZE_MAX) {
                keys[avail] = key;
                used++;
                return avail;
            }
            rehash();
        }
    }
};

class MapStrKeyTest : public InterpTest {};

// A random walk of lookups, adds and removes over keys drawn from pool; after
// every step the table must be slot for slot the model's.
void walk_against_model(const std::vector<tav_obj_t> &pool, unsigned seed) {
    tav_map_t *map = tav_map_new(0);
    MapModel model;
    std::mt19937 rng(seed);
    // Adding is listed twice, so about half of the steps add and a quarter remove. That lets the
    // table fill up and grow while removals keep leaving tombstones.
    const tav_map_lookup_kind_t kinds[] = {TAV_MAP_LOOKUP, TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND,
                                           TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND, TAV_MAP_LOOKUP_REMOVE_IF_FOUND};
    for (int step = 0; step < 6000; step++) {
        tav_obj_t key = pool[rng() % pool.size()];
        tav_map_lookup_kind_t kind = kinds[rng() % 4];
        size_t want = model.lookup(key, kind);
        tav_map_elem_t *got = tav_map_lookup(map, key, kind);
        ASSERT_EQ(got == nullptr, want == SIZE_MAX) << "step " << step;
        if (got != nullptr) {
            ASSERT_EQ((size_t)(got - map->table), want) << "step " << step;
            // A null value marks a slot that this add has just created. It is given a value here
            // so that the entry is complete, while keys that were already present keep theirs.
            if (kind == TAV_MAP_LOOKUP_ADD_IF_NOT_FOUND && got->value == TAV_OBJ_NULL) {
                got->value = tav_const_none;
            }
        }
        ASSERT_EQ(map->alloc, model.keys.size());
        ASSERT_EQ(map->used, model.used);
        for (size_t i = 0; i < map->alloc; i++) {
            // Keys are compared as words, not as equal texts. When an interned word and a heap str
            // have the same text, the one stored first must remain in the slot.
            ASSERT_EQ(map->table[i].key, model.keys[i]) << "step " << step << " slot " << i;
        }
    }
}

TEST_F(MapStrKeyTest, LookupsAddsAndRemovesFollowTheGeneralProbe) {
    // The keys live only in these vectors: no collection may run meanwhile.
    TAV_STATE_MEM(gc_auto_collect_enabled) = 0;
    // Interned words only (the map compares by identity), then a mixture:
    // interned words, heap strs of the same texts and of others (8-bit hashes
    // collide all the time), bytes of the same texts, and small integers.
    std::vector<tav_obj_t> words, mixed;
    // For i = 0 the mixture receives the text "k0" as interned word, heap str and bytes, and the
    // integer 0; for i = 12 it receives "k84" as word and heap str, and the integer 156. Whether
    // two such keys count as the same is left to tav_obj_equal in the model.
    for (int i = 0; i < 60; i++) {
        std::string text = "k" + std::to_string(i * 7);
        tav_obj_t word = TAV_OBJ_NEW_QSTR(qstr_from_str(text.c_str()));
        words.push_back(word);
        if (i % 3 == 0) {
            mixed.push_back(word);
        }
        mixed.push_back(tav_obj_new_str_copy(&tav_type_str, (const byte *)text.data(), text.size()));
        if (i % 5 == 0) {
            mixed.push_back(tav_obj_new_bytes((const byte *)text.data(), text.size()));
        }
        if (i % 4 == 0) {
            mixed.push_back(TAV_OBJ_NEW_SMALL_INT(i * 13));
        }
    }
    walk_against_model(words, 777);
    walk_against_model(mixed, 778);
    TAV_STATE_MEM(gc_auto_collect_enabled) = 1;
}

TEST(StrCharlen, CountsCharactersAsTheBytewiseDefinition) {
    const std::string pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f", "\xc2\x80"};
    // Every mix of up to four pieces, preceded by 0 to 3 ASCII bytes so that each
    // piece starts at every offset within a word.
    for (size_t lead = 0; lead < 4; lead++) {
        // mix is read as a four-digit number in base 6, one digit per piece, which makes 1296
        // combinations for each lead. For mix = 9 the digits are 3, 1, 0, 0: a four-byte
        // character, a two-byte one and two letters.
        for (size_t mix = 0; mix < 6 * 6 * 6 * 6; mix++) {
            std::string text(lead, 'x');
            for (size_t m = mix, k = 0; k < 4; k++, m /= 6) {
                text += pieces[m % 6];
            }
            const byte *data = (const byte *)text.data();
            ASSERT_EQ(str_charlen(data, text.size()), utf8_charlen(data, text.size())) << text;
        }
    }
    EXPECT_EQ(str_charlen((const byte *)"", 0), 0u);
    // Long texts, whole vector rounds and the lane counters' limit (255 rounds
    // of 16 bytes) included, cut at every length near those sizes.
    std::mt19937 rng(5);
    std::string text;
    while (text.size() < 9000) {
        text += pieces[rng() % 6];
    }
    // Four-byte characters only: three of every four bytes continue one, so
    // the lane counters fill up as fast as they can.
    std::string wide;
    while (wide.size() < 9000) {
        wide += pieces[3];
    }
    // 4080 is 255 rounds of 16 bytes and 8160 is twice that, each with a neighbour on both sides.
    // Many of these lengths end inside a character, for instance 4081 in wide, and the two
    // functions must agree there too.
    const size_t lengths[] = {15, 16, 17, 31, 32, 33, 4079, 4080, 4081, 4095, 4096, 4097, 8159, 8160, 8161, 8999};
    for (const std::string *t : {&text, &wide}) {
        for (size_t n : lengths) {
            const byte *data = (const byte *)t->data();
            EXPECT_EQ(str_charlen(data, n), utf8_charlen(data, n)) << n;
            EXPECT_EQ(str_charlen(data + 3, n), utf8_charlen(data + 3, n)) << n;
        }
    }
}

}  // namespace
