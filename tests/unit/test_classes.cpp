// Classes built with type(name, bases, dict): lookup order, construction,
// special methods, native bases, super, properties and descriptors, and the
// subclass tests.
//
// Methods are test callables whose type binds like a Python function, so the
// class machinery is exercised without compiled code.
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "interp_fixture.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/tavprint.h"

using velmora_test::InterpTest;
using velmora_test::print_to_string;

namespace {

// qs() and q() give the same interned name in two forms: qs() an object that can be an argument, a
// dict key or a member value, q() the bare qstr that tav_load_attr and tav_store_attr take.
tav_obj_t qs(const char *text) { return TAV_OBJ_NEW_QSTR(qstr_from_str(text)); }
qstr q(const char *text) { return qstr_from_str(text); }
std::string str(tav_obj_t o) { return print_to_string(o, PRINT_STR); }
std::string repr(tav_obj_t o) { return print_to_string(o, PRINT_REPR); }
tav_obj_t small(tav_int_t v) { return TAV_OBJ_NEW_SMALL_INT(v); }

// What the test methods saw, in call order.
std::vector<std::string> calls;

// ---- Test callables -------------------------------------------------------------

typedef tav_obj_t (*method_fn_t)(size_t n_args, size_t n_kw, const tav_obj_t *args);

// The base must stay the first field: M() passes a pointer to the record as an object, and the
// runtime finds the type through that base. method_call casts the same pointer back to reach fn.
struct method_t {
    tav_obj_base_t base;
    method_fn_t fn;
};

// Passes the arguments on unchanged. When the method was bound by an attribute lookup on an
// instance, args[0] is self and n_args counts it, so a method called with two arguments sees
// n_args == 3.
tav_obj_t method_call(tav_obj_t self_in, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    return ((const method_t *)TAV_OBJ_TO_PTR(self_in))->fn(n_args, n_kw, args);
}

// The binding flag is what makes a lookup on an instance supply self. Without it the methods below
// would get just the explicit arguments, and their args[0] and args[1] would be off by one.
TAV_DEFINE_CONST_OBJ_TYPE(method_type, TAV_QSTR_function, TAV_TYPE_FLAG_METHOD_BINDING, call, method_call);

// Declares the function, defines a constant callable record that points to it, and ends with the
// function's header, so the braces after METHOD(name) become its body. The forward declaration is
// needed because the record takes the function's address before the body is seen.
#define METHOD(name) \
    tav_obj_t name##_fn(size_t n_args, size_t n_kw, const tav_obj_t *args); \
    const method_t name = {{&method_type}, name##_fn};                     \
    tav_obj_t name##_fn([[maybe_unused]] size_t n_args, [[maybe_unused]] size_t n_kw, [[maybe_unused]] const tav_obj_t *args)

// The records are namespace-scope constants, so the object stays valid for the whole run and needs
// no allocation. The caller must not pass a temporary method_t, since just its address is kept.
tav_obj_t M(const method_t &m) { return TAV_OBJ_FROM_PTR(&m); }

// __init__(self, x): self.x = x
METHOD(init_store_x) {
    // Reads args[1] without checking n_args, so a class with this __init__ must be called with an
    // argument.
    tav_store_attr(args[0], q("x"), args[1]);
    return tav_const_none;
}
METHOD(init_returns_1) { return small(1); }
METHOD(init_logs) {
    // The count includes self: Sub(7) logs "init 2".
    calls.push_back("init " + std::to_string(n_args));
    return tav_const_none;
}
METHOD(new_returns_5) { return small(5); }
// __new__(cls, *args): object.__new__(cls), logged.
METHOD(new_through_object) {
    // Here the count includes cls, so B(1, 2) logs "new 3".
    calls.push_back("new " + std::to_string(n_args));
    // __new__ is loaded from object and not from cls, because cls has this very function as its
    // __new__ and would call it again. Just cls is passed on, so the constructor's own arguments
    // stop here.
    tav_obj_t object_new = tav_load_attr(TAV_OBJ_FROM_PTR(&tav_type_object), TAV_QSTR___new__);
    return tav_call_function_1(object_new, args[0]);
}
METHOD(eq_always) { return tav_const_true; }
METHOD(getattr_echo) {
    // Both the log entry and the returned name matter: the log shows how often the hook ran, and
    // the result shows which name it was asked for.
    calls.push_back("getattr " + str(args[1]));
    return args[1];
}
// __add__(self, other): ("add", other), but NotImplemented for strings.
METHOD(add_pair) {
    // Declining strings lets a test see the operator's failure path: a + 's' ends in the TypeError
    // for unsupported types, while a + 1 gives ('add', 1).
    if (tav_obj_is_str(args[1])) {
        return tav_const_notimplemented;
    }
    tav_obj_t items[] = {qs("add"), args[1]};
    return tav_obj_new_tuple(2, items);
}
METHOD(radd_pair) {
    tav_obj_t items[] = {qs("radd"), args[1]};
    return tav_obj_new_tuple(2, items);
}
METHOD(returns_2) { return small(2); }
METHOD(returns_0) { return small(0); }
METHOD(returns_text) { return qs("text"); }
// The value needs 33 bits, so it doesn't fit in a 32-bit word. The Hashing test uses it to see how
// a wide __hash__ result is cut down.
METHOD(returns_big) { return tav_obj_new_int_from_ll(0x123456789LL); }
// The index is unpacked without a check, so callers must use a small int. Index 4 gives 40, which
// lets a test tell which index was asked for. No index raises IndexError, so iteration through
// this method has no end.
METHOD(getitem_times_10) { return small(TAV_OBJ_SMALL_INT_VALUE(args[1]) * 10); }
METHOD(setitem_logs) {
    calls.push_back("set " + repr(args[1]) + " " + repr(args[2]));
    return small(99);  // the result is dropped
}
METHOD(delitem_logs) {
    calls.push_back("del " + repr(args[1]));
    return tav_const_none;
}
METHOD(iter_over_pair) {
    tav_obj_t items[] = {small(1), small(2)};
    return tav_getiter(tav_obj_new_tuple(2, items), nullptr);
}
// __call__(self, *args, **kw): (n_args, n_kw, last positional)
METHOD(call_counts) {
    // Keyword pairs follow the positional arguments in args, so args[n_args - 1] is the last
    // positional one. For a(1, 2, k=3) the result is (3, 1, 2): self is counted, there is one
    // keyword, and 2 comes last.
    tav_obj_t items[] = {small(n_args), small(n_kw), args[n_args - 1]};
    return tav_obj_new_tuple(3, items);
}
METHOD(repr_R) { return qs("R"); }
METHOD(str_S) { return qs("S"); }
METHOD(value_f) { return qs("f"); }
// Returning the very object received lets a test check by identity what the method was bound to.
METHOD(returns_self) { return args[0]; }
// A getter and a setter for a property.
METHOD(getter_got) { return qs("got"); }
METHOD(setter_logs) {
    calls.push_back("setter " + repr(args[1]));
    return tav_const_none;
}
// Descriptor methods: __get__(self, instance, owner), __set__(self, instance, value).
METHOD(get_pair) {
    // args[0] is the descriptor itself and is left out. The result is (instance, owner), so a test
    // can check both by identity.
    tav_obj_t items[] = {args[1], args[2]};
    return tav_obj_new_tuple(2, items);
}
METHOD(set_logs) {
    // args[1] is the instance and args[2] the value. Just the value is logged, because the text of
    // an instance would hold an address.
    calls.push_back("__set__ " + repr(args[2]));
    return tav_const_none;
}
METHOD(set_name_logs) {
    // The arguments are (descriptor, class, key). The name is loaded from the class as an
    // attribute, so the class object has to exist already when this is called.
    calls.push_back("set_name " + str(args[2]) + " on " + str(tav_load_attr(args[1], TAV_QSTR___name__)));
    return tav_const_none;
}
METHOD(setattr_logs) {
    calls.push_back("setattr " + str(args[1]) + " " + repr(args[2]));
    return tav_const_none;
}
// A class method: (cls, arg) -> cls
METHOD(first_arg) { return args[0]; }

// ---- A native type that user classes can derive from ------------------------------
// Counter(n=0): len() is n, c[i] is n * i, c + k is n + k, c.get() is n and
// c.value (a property) is n. Built at run time because its names are interned
// at run time; the record and its dict are static, outside the collected heap.

struct counter_obj_t {
    // The base comes first for the same reason as in method_t: the object is handled through a
    // pointer to its type field. value is the n that the slot functions work with.
    tav_obj_base_t base;
    tav_int_t value;
};

// Raw bytes and not a tav_obj_type_t variable, because the record needs room for its slot entries
// too. TAV_TYPE_FULL_SIZE sets that size, and build_counter_type fills the bytes again before each
// test.
alignas(4) unsigned char counter_type_storage[TAV_TYPE_FULL_SIZE];
tav_obj_type_t *const counter_type = (tav_obj_type_t *)counter_type_storage;
// The number of entries must match the count given to tav_map_init_fixed_table in
// build_counter_type.
tav_rom_map_elem_t counter_locals_table[2];
tav_obj_dict_t counter_locals;

// Accepts no argument or one, and no keywords; Counter() starts at 0. The log entry shows when the
// native object was made and from which value, which the tests on __init__ and super depend on. It
// is written after the conversion, so an argument that isn't an integer leaves no entry.
tav_obj_t counter_make_new(const tav_obj_type_t *type, size_t n_args, size_t n_kw, const tav_obj_t *args) {
    tav_arg_check_num_range(n_args, n_kw, 0, 1, false);
    counter_obj_t *o = tav_obj_malloc(counter_obj_t, type);
    o->value = n_args == 0 ? 0 : tav_obj_get_int(args[0]);
    calls.push_back("Counter(" + std::to_string(o->value) + ")");
    return TAV_OBJ_FROM_PTR(o);
}

// Every handler below must reach its object this way, because self may be an instance of a user
// class derived from Counter, whose record isn't a counter_obj_t. The cast returns a real Counter
// as it is and gives the inner native object for a user instance. It gives TAV_OBJ_NULL for an
// unrelated object, so callers must pass something with a Counter base.
counter_obj_t *as_counter(tav_obj_t self_in) {
    return (counter_obj_t *)TAV_OBJ_TO_PTR(tav_obj_cast_to_native_base(self_in, counter_type));
}

// The print kind is ignored, so str and repr give the same text. An instance of a subclass prints
// as Counter(7) too, since the name is fixed here and not read from the object's type.
void counter_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t) {
    std::string text = "Counter(" + std::to_string(as_counter(o)->value) + ")";
    tav_print_str(print, text.c_str());
}

tav_obj_t counter_unary_op(tav_unary_op_t op, tav_obj_t o) {
    // TAV_OBJ_NULL tells the runtime that the operator isn't supported.
    return op == TAV_UNARY_OP_LEN ? small(as_counter(o)->value) : TAV_OBJ_NULL;
}

tav_obj_t counter_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs) {
    // The right side must be known to be a small int before it is unpacked below. Other operators
    // and operand types are declined with TAV_OBJ_NULL.
    if (op != TAV_BINARY_OP_ADD || !tav_obj_is_small_int(rhs)) {
        return TAV_OBJ_NULL;
    }
    return small(as_counter(lhs)->value + TAV_OBJ_SMALL_INT_VALUE(rhs));
}

tav_obj_t counter_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value) {
    // One slot serves three operations, told apart by value: TAV_OBJ_SENTINEL means load,
    // TAV_OBJ_NULL means delete, and another object means store. Just the load is supported here.
    if (value != TAV_OBJ_SENTINEL) {
        return TAV_OBJ_NULL;
    }
    // The index is unpacked without a check, so the tests must use small ints: with n = 7, index 3
    // gives 21.
    return small(as_counter(self_in)->value * TAV_OBJ_SMALL_INT_VALUE(index));
}

// Because it goes through as_counter, the function works for a bound Sub instance as well as for a
// plain Counter. init_touches_native also calls it directly to get the cast's exception.
tav_obj_t counter_get(tav_obj_t self_in) { return small(as_counter(self_in)->value); }
TAV_DEFINE_CONST_FUN_OBJ_1(counter_get_obj, counter_get);

void build_counter_type() {
    // Zeroing first means each test starts from the same record, whatever flags or fields an
    // earlier test's classes changed in it.
    memset(counter_type_storage, 0, sizeof(counter_type_storage));
    counter_type->base.type = &tav_type_type;
    counter_type->name = (uint16_t)q("Counter");
    // The last argument is the slot's place in the record. The six places, 0 to 5, must be
    // distinct, or one slot would overwrite another.
    TAV_TYPE_SET_SLOT(counter_type, make_new, counter_make_new, 0);
    TAV_TYPE_SET_SLOT(counter_type, print, counter_print, 1);
    TAV_TYPE_SET_SLOT(counter_type, unary_op, counter_unary_op, 2);
    TAV_TYPE_SET_SLOT(counter_type, binary_op, counter_binary_op, 3);
    TAV_TYPE_SET_SLOT(counter_type, subscr, counter_subscr, 4);
    TAV_TYPE_SET_SLOT(counter_type, locals_dict, &counter_locals, 5);
    counter_locals_table[0] = {qs("get"), TAV_OBJ_FROM_PTR(&counter_get_obj)};
    counter_locals_table[1] = {qs("bump"), TAV_OBJ_FROM_PTR(&counter_get_obj)};
    counter_locals.base.type = &tav_type_dict;
    // The map works directly on the static table, which therefore has to outlive it. Being fixed,
    // it is what makes a store of an attribute on Counter fail in
    // ClassAttributesCanBeSetAndDeleted.
    tav_map_init_fixed_table(&counter_locals.map, 2, (const tav_obj_t *)counter_locals_table);
}

// ---- Fixture -------------------------------------------------------------------------

class ClassTest : public InterpTest {
  protected:
    void SetUp() override {
        // The interpreter has to be up before build_counter_type, which interns names. The log is
        // a global shared by all tests, and many of them compare it as a whole, so it is emptied
        // here.
        InterpTest::SetUp();
        calls.clear();
        build_counter_type();
    }

    // type(name, bases, {members}). The argument lists are initializer lists or
    // references, never copies: a raise jumps over destructors, and a heap copy
    // made inside a raising call would leak.
    using member_list_t = std::initializer_list<std::pair<const char *, tav_obj_t>>;
    static tav_obj_t make_class(const char *name, std::initializer_list<tav_obj_t> bases, member_list_t members) {
        return make_class_n(name, bases.begin(), bases.size(), members.begin(), members.size());
    }
    // Takes members collected at run time, as in TruthAndLength, where the set differs from case
    // to case. The vector is taken by reference and belongs to the caller.
    static tav_obj_t make_class(const char *name, std::initializer_list<tav_obj_t> bases,
                                const std::vector<std::pair<const char *, tav_obj_t>> &members) {
        return make_class_n(name, bases.begin(), bases.size(), members.data(), members.size());
    }
    // Both overloads end here. Members go into a new dict in order, so a repeated key keeps its
    // last value, and the class is made by calling type with three arguments, the same way a
    // Python program would. Errors in the bases or members therefore surface as the exceptions of
    // that call.
    static tav_obj_t make_class_n(const char *name, const tav_obj_t *bases, size_t n_bases,
                                  const std::pair<const char *, tav_obj_t> *members, size_t n_members) {
        tav_obj_t dict = tav_obj_new_dict(n_members);
        for (size_t i = 0; i < n_members; i++) {
            tav_obj_dict_store(dict, qs(members[i].first), members[i].second);
        }
        tav_obj_t args[] = {qs(name), tav_obj_new_tuple(n_bases, bases), dict};
        return tav_call_function_n_kw(TAV_OBJ_FROM_PTR(&tav_type_type), 3, 0, args);
    }

    // The empty default makes call(f) a call without arguments. Keywords can't be passed through
    // this helper; tests that need them call tav_call_function_n_kw with their own array.
    static tav_obj_t call(tav_obj_t f, std::initializer_list<tav_obj_t> args = {}) {
        return tav_call_function_n_kw(f, args.size(), 0, args.begin());
    }
    // For argument lists chosen while a test runs, such as the constructor arguments in the
    // comparison of native methods.
    static tav_obj_t call(tav_obj_t f, const std::vector<tav_obj_t> &args) {
        return tav_call_function_n_kw(f, args.size(), 0, args.data());
    }

    // A class object is its own type record, so the cast needs no lookup. Despite the name, the
    // whole record is returned, and tests also read slot indexes from it.
    static const tav_obj_type_t *flags_of(tav_obj_t cls) { return (const tav_obj_type_t *)TAV_OBJ_TO_PTR(cls); }

    static tav_obj_t counter() { return TAV_OBJ_FROM_PTR(counter_type); }
    static tav_obj_t object() { return TAV_OBJ_FROM_PTR(&tav_type_object); }
    static tav_obj_t exception() { return TAV_OBJ_FROM_PTR(&tav_type_Exception); }
};

// ---- type() ---------------------------------------------------------------------------

TEST_F(ClassTest, TypeCallForms) {
    tav_obj_t type = TAV_OBJ_FROM_PTR(&tav_type_type);
    // The one-argument form returns the type of its argument, and type(type) is type itself. Two
    // arguments lie between the accepted counts 1 and 3 but match neither form, so their message
    // differs from the one for four.
    EXPECT_EQ(call(type, {small(1)}), TAV_OBJ_FROM_PTR(&tav_type_int));
    EXPECT_EQ(call(type, {type}), type);
    EXPECT_RAISES("TypeError", "type takes 1 or 3 arguments", call(type, {small(1), small(2)}));
    EXPECT_RAISES("TypeError", "function expected at most 3 arguments, got 4", call(type, {small(1), small(2), small(3), small(4)}));
    // Arguments are laid out as positionals first, then key and value pairs. With counts 1 and 1
    // this is type(1, x=2).
    tav_obj_t kw[] = {small(1), qs("x"), small(2)};
    EXPECT_RAISES("TypeError", "function doesn't take keyword arguments", tav_call_function_n_kw(type, 1, 1, kw));
    // Wrong argument kinds raise TypeError without a message.
    tav_obj_t empty = tav_const_empty_tuple;
    EXPECT_RAISES("TypeError", "", call(type, {small(1), empty, tav_obj_new_dict(0)}));
    EXPECT_RAISES("TypeError", "", call(type, {qs("A"), tav_obj_new_dict(0), tav_obj_new_dict(0)}));
    EXPECT_RAISES("TypeError", "", call(type, {qs("A"), empty, empty}));
    EXPECT_RAISES("TypeError", "", make_class("A", {small(3)}, {}));
    EXPECT_RAISES("TypeError", "can't create 'NoneType' instances", call(TAV_OBJ_FROM_PTR(&tav_type_NoneType)));
    EXPECT_RAISES("TypeError", "type 'NoneType' isn't an acceptable base type",
                  make_class("A", {TAV_OBJ_FROM_PTR(&tav_type_NoneType)}, {}));
}

TEST_F(ClassTest, ClassRecordAndBasicAttributes) {
    tav_obj_t A = make_class("A", {}, {{"k", small(1)}});
    const tav_obj_type_t *t = flags_of(A);
    // The flags are compared as a whole, so a plain class must have exactly these, with neither
    // the accessor nor the subclassed flag. The check has to come before B is derived from A,
    // because that sets TAV_TYPE_FLAG_SUBCLASSED on A.
    EXPECT_EQ(t->flags, TAV_TYPE_FLAG_USER_CLASS | TAV_TYPE_FLAG_EQ_IRREFLEXIVE | TAV_TYPE_FLAG_EQ_ANY_TYPE |
                            TAV_TYPE_FLAG_EQ_NE_SLOT);
    EXPECT_EQ(t->slot_index_make_new, 1);
    EXPECT_EQ(t->slot_index_buffer, 9);
    EXPECT_EQ(t->slot_index_locals_dict, 10);
    // Index 0 means that the slot is absent: a class made without bases has no parent slot,
    // although its __bases__ reports object.
    EXPECT_EQ(t->slot_index_parent, 0);
    EXPECT_EQ(repr(A), "<class 'A'>");
    EXPECT_EQ(str(tav_load_attr(A, TAV_QSTR___name__)), "A");
    EXPECT_EQ(repr(tav_load_attr(A, TAV_QSTR___bases__)), "(<class 'object'>,)");
    EXPECT_EQ(repr(tav_load_attr(object(), TAV_QSTR___bases__)), "()");
    tav_obj_t B = make_class("B", {A}, {});
    EXPECT_EQ(repr(tav_load_attr(B, TAV_QSTR___bases__)), "(<class 'A'>,)");
    // CPython refuses this order of bases, because A comes before its own subclass B. It is
    // accepted here, since lookup simply walks the bases as they are listed.
    tav_obj_t C = make_class("C", {A, B}, {});
    EXPECT_EQ(repr(tav_load_attr(C, TAV_QSTR___bases__)), "(<class 'A'>, <class 'B'>)");
    EXPECT_EQ(flags_of(A)->flags & TAV_TYPE_FLAG_SUBCLASSED, TAV_TYPE_FLAG_SUBCLASSED);
    EXPECT_EQ(flags_of(C)->flags & TAV_TYPE_FLAG_SUBCLASSED, 0);

    tav_obj_t a = call(A);
    // The text ends in an address that changes from run to run, so just its start is compared.
    // rfind with position 0 can match nowhere but at the beginning.
    EXPECT_EQ(repr(a).rfind("<A object at 0x", 0), 0u) << repr(a);
    EXPECT_EQ(tav_load_attr(a, q("k")), small(1));
    EXPECT_EQ(tav_load_attr(a, TAV_QSTR___class__), A);
    EXPECT_RAISES("AttributeError", "'A' object has no attribute 'nope'", tav_load_attr(a, q("nope")));
    EXPECT_RAISES("AttributeError", "type object 'A' has no attribute 'nope'", tav_load_attr(A, q("nope")));
}

TEST_F(ClassTest, InstanceDictIsAReadOnlyCopy) {
    tav_obj_t A = make_class("A", {}, {});
    tav_obj_t a = call(A);
    tav_store_attr(a, q("x"), small(1));
    // d is taken while x is the sole member, then y is added to the instance. That d still shows
    // only x proves the copy, and the TypeError on the store proves that it can't be written.
    tav_obj_t d = tav_load_attr(a, TAV_QSTR___dict__);
    EXPECT_EQ(repr(d), "{'x': 1}");
    EXPECT_RAISES("TypeError", "", tav_obj_subscr(d, qs("y"), small(2)));
    tav_store_attr(a, q("y"), small(2));
    EXPECT_EQ(repr(d), "{'x': 1}");  // a copy, not a view
    // Storing TAV_OBJ_NULL deletes the attribute. Deleting it a second time raises, with the same
    // message as a store that can't be made.
    tav_store_attr(a, q("x"), TAV_OBJ_NULL);
    EXPECT_RAISES("AttributeError", "'A' object has no attribute 'x'", tav_load_attr(a, q("x")));
    EXPECT_RAISES("AttributeError", "can't set attribute 'x'", tav_store_attr(a, q("x"), TAV_OBJ_NULL));
}

TEST_F(ClassTest, LookupIsDepthFirstLeftToRight) {
    tav_obj_t Base = make_class("Base", {}, {{"x", qs("base")}, {"only_base", small(1)}});
    tav_obj_t A = make_class("A", {Base}, {});
    tav_obj_t B = make_class("B", {Base}, {{"x", qs("b")}, {"y", qs("b")}});
    tav_obj_t C = make_class("C", {A, B}, {});
    // The walk goes C, A, Base and finds 'base' before it gets to B. Python's method resolution
    // order would visit B before Base and give 'b', so this pins down a real difference in
    // behaviour.
    EXPECT_EQ(str(tav_load_attr(C, q("x"))), "base");
    EXPECT_EQ(str(tav_load_attr(call(C), q("x"))), "base");
    // y isn't in A or Base, so the walk goes on to the second base, B.
    EXPECT_EQ(str(tav_load_attr(call(C), q("y"))), "b");
    EXPECT_EQ(tav_load_attr(call(C), q("only_base")), small(1));
    // object's own members are not part of the walk.
    EXPECT_RAISES("AttributeError", "type object 'C' has no attribute '__setattr__'",
                  tav_load_attr(C, TAV_QSTR___setattr__));
}

TEST_F(ClassTest, ClassAttributesCanBeSetAndDeleted) {
    tav_obj_t A = make_class("A", {}, {});
    tav_store_attr(A, q("k"), small(3));
    EXPECT_EQ(tav_load_attr(call(A), q("k")), small(3));
    tav_store_attr(A, q("k"), TAV_OBJ_NULL);
    EXPECT_RAISES("AttributeError", "can't set attribute 'k'", tav_store_attr(A, q("k"), TAV_OBJ_NULL));
    // Native classes have fixed dicts.
    EXPECT_RAISES("AttributeError", "can't set attribute 'k'", tav_store_attr(counter(), q("k"), small(1)));
    // Compared by identity: a native class hands out its own dict, not a copy.
    EXPECT_EQ(tav_load_attr(counter(), TAV_QSTR___dict__), TAV_OBJ_FROM_PTR(&counter_locals));
    tav_obj_t d = tav_load_attr(A, TAV_QSTR___dict__);
    EXPECT_RAISES("TypeError", "", tav_obj_subscr(d, qs("y"), small(2)));
}

// ---- Construction ------------------------------------------------------------------------

TEST_F(ClassTest, InitReceivesTheArgumentsAndMustReturnNone) {
    tav_obj_t A = make_class("A", {}, {{"__init__", M(init_store_x)}});
    tav_obj_t a = call(A, {small(4)});
    EXPECT_EQ(tav_load_attr(a, q("x")), small(4));
    tav_obj_t B = make_class("B", {}, {{"__init__", M(init_returns_1)}});
    // The value returned by __init__ is checked and not dropped, and the message names its type.
    EXPECT_RAISES("TypeError", "__init__() should return None, not 'int'", call(B));
}

TEST_F(ClassTest, NewRunsFirstAndAnotherTypeSkipsInit) {
    tav_obj_t A = make_class("A", {}, {{"__new__", M(new_returns_5)}, {"__init__", M(init_logs)}});
    // __new__ returned an int, which isn't an A, so __init__ must not run. The empty log shows
    // that it didn't.
    EXPECT_EQ(call(A, {small(1)}), small(5));
    EXPECT_TRUE(calls.empty());
    tav_obj_t B = make_class("B", {}, {{"__new__", M(new_through_object)}, {"__init__", M(init_logs)}});
    tav_obj_t b = call(B, {small(1), small(2)});
    EXPECT_EQ(tav_obj_get_type(b), flags_of(B));
    // __new__ sees cls and two arguments, __init__ sees self and the same two, so both count 3.
    // The order of the entries shows that __new__ ran first.
    EXPECT_EQ(calls, (std::vector<std::string>{"new 3", "init 3"}));
    // object.__new__ makes instances of user classes; a native class such as int is refused.
    EXPECT_RAISES("TypeError", "__new__ arg must be a user-type",
                  call(tav_load_attr(object(), TAV_QSTR___new__), {TAV_OBJ_FROM_PTR(&tav_type_int)}));
}

TEST_F(ClassTest, ObjectTakesNoArguments) {
    tav_obj_t o = call(object());
    EXPECT_EQ(tav_obj_get_type(o), &tav_type_object);
    EXPECT_EQ(repr(o).rfind("<object object at 0x", 0), 0u);
    EXPECT_RAISES("TypeError", "function takes 0 positional arguments but 1 were given", call(object(), {small(1)}));
}

// ---- Native bases --------------------------------------------------------------------------

TEST_F(ClassTest, ForgottenSuperInitStillGetsTheNativeObject) {
    tav_obj_t Sub = make_class("Sub", {counter()}, {{"__init__", M(init_logs)}});
    tav_obj_t s = call(Sub, {small(7)});
    // __init__ ran first, then the native object was made from the same arguments.
    EXPECT_EQ(calls, (std::vector<std::string>{"init 2", "Counter(7)"}));
    // These go through the Counter slots with n = 7: the length is 7, index 3 gives 7 * 3 = 21,
    // and adding 1 gives 8. The slots get s itself, and as_counter finds the object inside it.
    EXPECT_EQ(tav_obj_len(s), small(7));
    EXPECT_EQ(tav_obj_subscr(s, small(3), TAV_OBJ_SENTINEL), small(21));
    EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_ADD, s, small(1)), small(8));
    EXPECT_EQ(str(s), "Counter(7)");
    // A native method is bound to the instance and finds its native object.
    EXPECT_EQ(call(tav_load_attr(s, q("get"))), small(7));
    EXPECT_TRUE(tav_obj_is_true(call(TAV_OBJ_FROM_PTR(&tav_builtin_isinstance_obj), {s, counter()})));
}

// The class is read from the instance's exact type. For an instance of a class derived from Sub,
// the search would start after that derived class, find this method again and recurse without end.
METHOD(init_super_double) {
    // super(Sub, self).__init__(2 * n), where self is exactly a Sub.
    tav_obj_t dest[3] = {TAV_OBJ_NULL, TAV_OBJ_FROM_PTR(tav_obj_get_type(args[0])), args[0]};
    // dest carries the class and the object into the load. Afterwards dest[2] is the place of the
    // call's first argument, so it may be overwritten only after this line. The 1 passed to
    // tav_call_method_n_kw doesn't count self.
    tav_load_super_method(TAV_QSTR___init__, dest);
    dest[2] = small(2 * TAV_OBJ_SMALL_INT_VALUE(args[1]));
    tav_call_method_n_kw(1, 0, dest);
    return tav_const_none;
}

TEST_F(ClassTest, SuperInitMakesTheNativeObjectFromItsArguments) {
    tav_obj_t Sub = make_class("Sub", {counter()}, {{"__init__", M(init_super_double)}});
    tav_obj_t s = call(Sub, {small(5)});
    // Sub(5) asks for 2 * 5 = 10. The single entry also shows that no second object is made from
    // the constructor's own argument once super().__init__() has run.
    EXPECT_EQ(calls, (std::vector<std::string>{"Counter(10)"}));
    EXPECT_EQ(tav_obj_len(s), small(10));
}

METHOD(init_touches_native) {
    // Uses the native object before super().__init__() made it.
    return counter_get(args[0]);
}

TEST_F(ClassTest, NativeObjectUsedBeforeItExistsRaises) {
    tav_obj_t Sub = make_class("Sub", {counter()}, {{"__init__", M(init_touches_native)}});
    // The exception comes from the cast inside as_counter and passes out through the constructor
    // call. At this point the instance exists, but its native object doesn't.
    EXPECT_RAISES("NotImplementedError", "Call super().__init__() before accessing native object.", call(Sub));
}

TEST_F(ClassTest, CastToNativeBase) {
    tav_obj_t Sub = make_class("Sub", {counter()}, {});
    tav_obj_t Other = make_class("Other", {}, {});
    tav_obj_t s = call(Sub, {small(2)});
    // Reads the instance's first sub-object directly, so the cast can be compared with where the
    // object is really kept.
    tav_obj_t native = ((tav_obj_instance_t *)TAV_OBJ_TO_PTR(s))->subobj[0];
    EXPECT_EQ(tav_obj_cast_to_native_base(s, counter_type), native);
    EXPECT_EQ(tav_obj_cast_to_native_base(native, counter_type), native);
    // An object without a Counter base gives TAV_OBJ_NULL and no exception. The small int covers a
    // value that has no record in memory to look into.
    EXPECT_EQ(tav_obj_cast_to_native_base(call(Other), counter_type), TAV_OBJ_NULL);
    EXPECT_EQ(tav_obj_cast_to_native_base(small(1), counter_type), TAV_OBJ_NULL);
    // A native subtype passes as its base.
    tav_obj_t e = tav_obj_new_exception(&tav_type_ValueError);
    // A ValueError object has no inner object; it is itself usable as its native base, so both
    // functions return it unchanged.
    EXPECT_EQ(tav_obj_cast_to_native_base(e, &tav_type_BaseException), e);
    EXPECT_EQ(tav_obj_instance_native_base(e, &tav_type_BaseException), e);
}

TEST_F(ClassTest, CheckedMethodsOfNativeClasses) {
    // Loaded from the class, the method isn't bound, so self comes from the caller and may be
    // missing or of a wrong type. The wrapper checks it before counter_get runs, which does no
    // check of its own for an unrelated object.
    tav_obj_t get = tav_load_attr(counter(), q("get"));
    EXPECT_TRUE(tav_obj_is_type(get, &tav_type_checked_fun));
    tav_obj_t c = call(counter(), {small(3)});
    EXPECT_EQ(call(get, {c}), small(3));
    EXPECT_RAISES("TypeError", "function missing 1 required positional arguments", call(get));
    EXPECT_RAISES("TypeError", "self must be of type Counter, not int", call(get, {small(3)}));
    // An instance of a user subclass passes: the method reaches its native object.
    tav_obj_t Sub = make_class("Sub", {counter()}, {});
    EXPECT_EQ(call(get, {call(Sub, {small(4)})}), small(4));
}

TEST_F(ClassTest, NativeBaseCountRules) {
    tav_obj_t A = make_class("A", {counter()}, {});
    tav_obj_t B = make_class("B", {counter()}, {});
    // The same native type along two paths is one native base.
    tav_obj_t D = make_class("D", {A, B}, {});
    // A and B both lead to Counter, yet the class has one native object: D(2) has length 2.
    EXPECT_EQ(tav_obj_len(call(D, {small(2)})), small(2));
    EXPECT_RAISES("TypeError", "multiple bases have instance lay-out conflict",
                  make_class("X", {counter(), exception()}, {}));
    EXPECT_RAISES("TypeError", "multiple bases have instance lay-out conflict", make_class("Y", {A, exception()}, {}));
    // A native type and one of its native bases: the more derived one is used.
    tav_obj_t E1 = make_class("E1", {exception()}, {});
    tav_obj_t E2 = make_class("E2", {TAV_OBJ_FROM_PTR(&tav_type_ValueError)}, {});
    // E1 comes first and has Exception as its native base, E2 has ValueError. Since ValueError
    // derives from Exception, it is chosen whatever the order of the bases.
    tav_obj_t E3 = make_class("E3", {E1, E2}, {});
    EXPECT_EQ(tav_obj_find_native_base(flags_of(E3)), &tav_type_ValueError);
}

TEST_F(ClassTest, ExceptionSubclassPrintsUnderItsName) {
    tav_obj_t E = make_class("E", {exception()}, {});
    tav_obj_t e = call(E, {qs("boom")});
    EXPECT_TRUE(tav_obj_is_exception_instance(e));
    // The class name comes from the user class, while the arguments come from the native exception
    // object inside it. repr shows the arguments as a tuple, hence the comma in E('boom',).
    EXPECT_EQ(print_to_string(e, PRINT_EXC), "E: boom");
    EXPECT_EQ(repr(e), "E('boom',)");
    EXPECT_EQ(str(e), "boom");
    EXPECT_EQ(repr(tav_load_attr(e, q("args"))), "('boom',)");
    EXPECT_EQ(tav_obj_exception_get_value(e), qs("boom"));
}

// ---- Special methods ---------------------------------------------------------------------------

TEST_F(ClassTest, OperatorsReachTheirMethods) {
    tav_obj_t A = make_class("A", {}, {{"__add__", M(add_pair)}, {"__radd__", M(radd_pair)},
                                       {"__contains__", M(returns_2)}, {"__neg__", M(returns_self)}});
    tav_obj_t a = call(A);
    EXPECT_EQ(repr(tav_binary_op(TAV_BINARY_OP_ADD, a, small(1))), "('add', 1)");
    // The int can't add an A, so the operator turns to __radd__ of the right operand, which
    // receives 1 as its other argument.
    EXPECT_EQ(repr(tav_binary_op(TAV_BINARY_OP_ADD, small(1), a)), "('radd', 1)");
    // In place falls back to the plain operator.
    EXPECT_EQ(repr(tav_binary_op(TAV_BINARY_OP_INPLACE_ADD, a, small(1))), "('add', 1)");
    // add_pair declines strings and str supplies no fallback, so the operator raises, naming both
    // types.
    EXPECT_RAISES("TypeError", "unsupported types for __add__: 'A', 'str'", tav_binary_op(TAV_BINARY_OP_ADD, a, qs("s")));
    // For IN, the item is the left operand and the container the right one. __contains__ returned
    // 2, but the operator must give a real bool.
    EXPECT_EQ(tav_binary_op(TAV_BINARY_OP_IN, small(1), a), tav_const_true);
    EXPECT_EQ(tav_unary_op(TAV_UNARY_OP_NEGATIVE, a), a);
    EXPECT_RAISES("TypeError", "unsupported type for __invert__: 'A'", tav_unary_op(TAV_UNARY_OP_INVERT, a));
    EXPECT_RAISES("TypeError", "unsupported types for __sub__: 'A', 'int'",
                  tav_binary_op(TAV_BINARY_OP_SUBTRACT, a, small(1)));
}

TEST_F(ClassTest, TruthAndLength) {
    // A null pointer means that the class doesn't define that method. No case sets both, so each
    // row shows the effect of one method, and the last row shows that an instance with neither is
    // true.
    struct Case {
        const char *name;
        const method_t *bool_m;
        const method_t *len_m;
        bool truth;
    } cases[] = {
        {"__bool__ 0", &returns_0, nullptr, false},
        {"__bool__ 2", &returns_2, nullptr, true},
        {"__bool__ 'text'", &returns_text, nullptr, true},
        {"__len__ 0", nullptr, &returns_0, false},
        {"__len__ 2", nullptr, &returns_2, true},
        {"neither", nullptr, nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The member list depends on the row, so it is collected in a vector and passed to the
        // vector overload of make_class.
        std::vector<std::pair<const char *, tav_obj_t>> members;
        if (c.bool_m) {
            members.push_back({"__bool__", M(*c.bool_m)});
        }
        if (c.len_m) {
            members.push_back({"__len__", M(*c.len_m)});
        }
        tav_obj_t a = call(make_class("A", {}, members));
        EXPECT_EQ(tav_obj_is_true(a), c.truth);
        if (c.bool_m != nullptr) {
            // The operator gives a real bool, agreeing with the truth test.
            EXPECT_EQ(tav_unary_op(TAV_UNARY_OP_BOOL, a), tav_obj_new_bool(c.truth));
        }
    }
    // A length has to be an integer. Both ways of asking for it, the helper and the operator, must
    // give the same message.
    tav_obj_t bad = call(make_class("Bad", {}, {{"__len__", M(returns_text)}}));
    EXPECT_RAISES("TypeError", "'str' object cannot be interpreted as an integer", tav_obj_len(bad));
    EXPECT_RAISES("TypeError", "'str' object cannot be interpreted as an integer",
                  tav_unary_op(TAV_UNARY_OP_LEN, bad));
    // The operator may find no conversion, but a conversion that returns a string is still an
    // error.
    tav_obj_t bad_int = call(make_class("BadInt", {}, {{"__int__", M(returns_text)}}));
    EXPECT_RAISES("TypeError", "", tav_unary_op(TAV_UNARY_OP_INT_MAYBE, bad_int));
}

TEST_F(ClassTest, Hashing) {
    tav_obj_t plain = call(make_class("P", {}, {}));
    EXPECT_EQ(tav_obj_hash(plain), tav_obj_hash(plain));
    // The default hash is the object's own word, so it depends on identity and stays the same
    // while the object lives.
    EXPECT_EQ(tav_obj_hash(plain), TAV_OBJ_NEW_SMALL_INT((tav_int_t)tav_obj_word(plain)));
    // Defining __eq__ alone removes the default hash, because equal objects could then have
    // different hashes. Setting __hash__ to None, as below, has the same effect.
    tav_obj_t eq_only = call(make_class("Q", {}, {{"__eq__", M(eq_always)}}));
    EXPECT_RAISES("TypeError", "unsupported type for __hash__: 'Q'", tav_obj_hash(eq_only));
    tav_obj_t none_hash = call(make_class("N", {}, {{"__hash__", tav_const_none}}));
    EXPECT_RAISES("TypeError", "unsupported type for __hash__: 'N'", tav_obj_hash(none_hash));
    tav_obj_t big = call(make_class("H", {}, {{"__hash__", M(returns_big)}, {"__eq__", M(eq_always)}}));
    // The low 32 bits of 0x123456789 are kept: the leading 1 is bit 32 and is dropped, which
    // leaves 0x23456789.
    EXPECT_EQ(tav_obj_hash(big), TAV_OBJ_NEW_SMALL_INT((tav_int_t)0x23456789));
    EXPECT_TRUE(tav_obj_equal(big, small(1)));
}

TEST_F(ClassTest, SubscriptIterationAndCall) {
    tav_obj_t A = make_class("A", {}, {{"__getitem__", M(getitem_times_10)}, {"__setitem__", M(setitem_logs)},
                                       {"__delitem__", M(delitem_logs)}, {"__call__", M(call_counts)}});
    tav_obj_t a = call(A);
    // The third argument picks the method: the sentinel calls __getitem__, a value __setitem__ and
    // TAV_OBJ_NULL __delitem__. The store gives None although setitem_logs returns 99.
    EXPECT_EQ(tav_obj_subscr(a, small(4), TAV_OBJ_SENTINEL), small(40));
    EXPECT_EQ(tav_obj_subscr(a, small(1), small(2)), tav_const_none);
    EXPECT_EQ(tav_obj_subscr(a, small(3), TAV_OBJ_NULL), tav_const_none);
    EXPECT_EQ(calls, (std::vector<std::string>{"set 1 2", "del 3"}));
    tav_obj_t kw[] = {small(1), small(2), qs("k"), small(3)};
    EXPECT_EQ(repr(tav_call_function_n_kw(a, 2, 1, kw)), "(3, 1, 2)");
    EXPECT_TRUE(tav_obj_is_callable(a));
    // Without __iter__, iteration goes by index through __getitem__ (no end here,
    // so take two items).
    tav_obj_t it = tav_getiter(a, nullptr);
    // The indexes start at 0, so the first two items are 0 * 10 and 1 * 10.
    EXPECT_EQ(tav_iternext(it), small(0));
    EXPECT_EQ(tav_iternext(it), small(10));

    tav_obj_t B = make_class("B", {}, {{"__iter__", M(iter_over_pair)}});
    tav_obj_t b = call(B);
    tav_obj_t it2 = tav_getiter(b, nullptr);
    EXPECT_EQ(tav_iternext(it2), small(1));
    EXPECT_EQ(tav_iternext(it2), small(2));
    // The end is reported by a special return value, not by an exception.
    EXPECT_EQ(tav_iternext(it2), TAV_OBJ_STOP_ITERATION);
    // B defines just __iter__, so being iterable makes it neither callable nor subscriptable.
    EXPECT_FALSE(tav_obj_is_callable(b));
    EXPECT_RAISES("TypeError", "'B' object isn't callable", call(b));
    EXPECT_RAISES("TypeError", "'B' object isn't subscriptable", tav_obj_subscr(b, small(0), TAV_OBJ_SENTINEL));
}

TEST_F(ClassTest, PrintingPrefersStrThenRepr) {
    tav_obj_t both = call(make_class("A", {}, {{"__repr__", M(repr_R)}, {"__str__", M(str_S)}}));
    EXPECT_EQ(str(both), "S");
    EXPECT_EQ(repr(both), "R");
    tav_obj_t repr_only = call(make_class("B", {}, {{"__repr__", M(repr_R)}}));
    // The fallback goes one way: str uses __repr__ when __str__ is missing, but repr doesn't use
    // __str__, as the last check shows.
    EXPECT_EQ(str(repr_only), "R");
    tav_obj_t str_only = call(make_class("C", {}, {{"__str__", M(str_S)}}));
    EXPECT_EQ(str(str_only), "S");
    EXPECT_EQ(repr(str_only).rfind("<C object at 0x", 0), 0u);
}

// ---- Attribute hooks -----------------------------------------------------------------------------

TEST_F(ClassTest, GetattrOnlyForMissingOrdinaryNames) {
    tav_obj_t A = make_class("A", {}, {{"__getattr__", M(getattr_echo)}, {"present", small(1)}});
    tav_obj_t a = call(A);
    EXPECT_EQ(tav_load_attr(a, q("present")), small(1));
    EXPECT_EQ(str(tav_load_attr(a, q("missing"))), "missing");
    EXPECT_EQ(calls, (std::vector<std::string>{"getattr missing"}));
    // The runtime looks these names up on objects for its own needs. getattr_echo would answer any
    // name it is asked for, so a null dest[0] together with an unchanged log proves that the hook
    // wasn't consulted.
    for (qstr name : {(qstr)TAV_QSTR___get__, (qstr)TAV_QSTR___set__, (qstr)TAV_QSTR___delete__,
                      (qstr)TAV_QSTR___setattr__, (qstr)TAV_QSTR___delattr__, (qstr)TAV_QSTR___set_name__}) {
        tav_obj_t dest[2];
        tav_load_method_maybe(a, name, dest);
        EXPECT_EQ(dest[0], TAV_OBJ_NULL) << qstr_str(name);
    }
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ClassTest, PropertiesOnUserClasses) {
    tav_obj_t prop_type = TAV_OBJ_FROM_PTR(&tav_type_property);
    tav_obj_t ro = call(prop_type, {M(getter_got)});
    // setter gives another property that keeps the getter and leaves ro as it was: rw reads 'got'
    // too, and storing to ro is still refused below.
    tav_obj_t rw = call(tav_load_attr(ro, q("setter")), {M(setter_logs)});
    tav_obj_t A = make_class("A", {}, {{"ro", ro}, {"rw", rw}});
    // The flag is set when the class is made, because its members include properties. It tells the
    // runtime that members found on the class may need more than being returned.
    EXPECT_TRUE(flags_of(A)->flags & TAV_TYPE_FLAG_ACCESSORS);
    tav_obj_t a = call(A);
    EXPECT_EQ(str(tav_load_attr(a, q("ro"))), "got");
    EXPECT_EQ(str(tav_load_attr(a, q("rw"))), "got");
    tav_store_attr(a, q("rw"), small(5));
    EXPECT_EQ(calls, (std::vector<std::string>{"setter 5"}));
    EXPECT_RAISES("AttributeError", "can't set attribute 'ro'", tav_store_attr(a, q("ro"), small(5)));
    // Deleting goes through the property as well and fails with the same message as a store.
    EXPECT_RAISES("AttributeError", "can't set attribute 'ro'", tav_store_attr(a, q("ro"), TAV_OBJ_NULL));
    // On the class, the property itself.
    EXPECT_EQ(tav_load_attr(A, q("ro")), ro);
    // None as the getter means that there is none, so the property can be written but not read.
    tav_obj_t unreadable = call(prop_type, {tav_const_none, M(setter_logs)});
    // A has no subclasses yet, so a property may still be added to it.
    tav_store_attr(A, q("w"), unreadable);
    EXPECT_RAISES("AttributeError", "unreadable attribute", tav_load_attr(a, q("w")));
    // doc is accepted by keyword; the functions have no keyword names.
    tav_obj_t doc_kw[] = {M(getter_got), qs("doc"), qs("text")};
    EXPECT_TRUE(tav_obj_is_type(tav_call_function_n_kw(prop_type, 1, 1, doc_kw), &tav_type_property));
    tav_obj_t fget_kw[] = {qs("fget"), M(getter_got)};
    EXPECT_RAISES("TypeError", "unexpected keyword argument 'fget'", tav_call_function_n_kw(prop_type, 0, 1, fget_kw));
}

TEST_F(ClassTest, AccessorAfterSubclassingIsRefused) {
    tav_obj_t prop = call(TAV_OBJ_FROM_PTR(&tav_type_property), {M(getter_got)});
    tav_obj_t A = make_class("A", {}, {});
    tav_store_attr(A, q("before"), small(1));  // not an accessor: no flag
    EXPECT_FALSE(flags_of(A)->flags & TAV_TYPE_FLAG_ACCESSORS);
    // A has no subclass at this point, so the accessor is accepted and the flag is added to the
    // existing class.
    tav_store_attr(A, q("p"), prop);
    EXPECT_TRUE(flags_of(A)->flags & TAV_TYPE_FLAG_ACCESSORS);
    tav_obj_t B = make_class("B", {}, {});
    // The new class isn't used; making it is what marks B as subclassed. C was made while B had no
    // accessors, so adding one to B afterwards would come too late for C, and both stores below
    // must raise.
    make_class("C", {B}, {});
    EXPECT_RAISES("AttributeError", "can't add special method to already-subclassed class",
                  tav_store_attr(B, q("p"), prop));
    EXPECT_RAISES("AttributeError", "can't add special method to already-subclassed class",
                  tav_store_attr(B, TAV_QSTR___setattr__, M(setattr_logs)));
    // Ordinary values may still be added.
    tav_store_attr(B, q("k"), small(1));
    // A subclass of a class with accessors has the flag too.
    EXPECT_TRUE(flags_of(make_class("D", {A}, {}))->flags & TAV_TYPE_FLAG_ACCESSORS);
}

TEST_F(ClassTest, DataDescriptorsAndSetattr) {
    tav_obj_t D = make_class("D", {}, {{"__get__", M(get_pair)}, {"__set__", M(set_logs)}});
    tav_obj_t descr = call(D);
    tav_obj_t H = make_class("H", {}, {{"attr", descr}});
    // The member is an ordinary instance, but its class has __get__ and __set__, and that counts
    // as an accessor just as a property does.
    EXPECT_TRUE(flags_of(H)->flags & TAV_TYPE_FLAG_ACCESSORS);
    tav_obj_t h = call(H);
    tav_obj_t got = tav_load_attr(h, q("attr"));
    size_t len;
    tav_obj_t *items;
    tav_obj_get_array(got, &len, &items);
    ASSERT_EQ(len, 2u);
    // get_pair returns (instance, owner), so this shows that __get__ received h itself and its
    // class H.
    EXPECT_EQ(items[0], h);
    EXPECT_EQ(items[1], H);
    tav_store_attr(h, q("attr"), small(3));
    // The store went to the descriptor and not into h's members.
    EXPECT_EQ(calls, (std::vector<std::string>{"__set__ 3"}));
    // Without the flag a class member is returned as it is.
    tav_obj_t P = make_class("P", {}, {});
    tav_obj_t p = call(P);
    tav_store_attr(P, q("k"), small(1));
    EXPECT_EQ(tav_load_attr(p, q("k")), small(1));

    // Drops the __set__ entry from above, because the log is compared as a whole below.
    calls.clear();
    tav_obj_t S = make_class("S", {}, {{"__setattr__", M(setattr_logs)}});
    tav_obj_t s = call(S);
    tav_store_attr(s, q("x"), small(1));
    EXPECT_EQ(calls, (std::vector<std::string>{"setattr x 1"}));
    // The hook took the store and only logged it, so nothing was kept under that name.
    EXPECT_RAISES("AttributeError", "'S' object has no attribute 'x'", tav_load_attr(s, q("x")));
    // object.__setattr__ and __delattr__ go straight to the members.
    call(tav_load_attr(object(), TAV_QSTR___setattr__), {s, qs("x"), small(2)});
    EXPECT_EQ(tav_load_attr(s, q("x")), small(2));
    call(tav_load_attr(object(), TAV_QSTR___delattr__), {s, qs("x")});
    // The first delete removed x, so the second must fail. The message isn't the one for a delete
    // through tav_store_attr.
    EXPECT_RAISES("AttributeError", "no such attribute", call(tav_load_attr(object(), TAV_QSTR___delattr__), {s, qs("x")}));
    EXPECT_RAISES("TypeError", "arg must be user-type",
                  call(tav_load_attr(object(), TAV_QSTR___setattr__), {small(1), qs("x"), small(2)}));
    EXPECT_RAISES("TypeError", "", call(tav_load_attr(object(), TAV_QSTR___setattr__), {s, small(1), small(2)}));
}

TEST_F(ClassTest, SetNameIsCalledWithClassAndKey) {
    tav_obj_t N = make_class("N", {}, {{"__set_name__", M(set_name_logs)}});
    make_class("Owner", {}, {{"field", call(N)}, {"plain", small(1)}});
    // Called while Owner is being made, once for the member whose class has __set_name__. The int
    // under 'plain' has no such method and is passed over.
    EXPECT_EQ(calls, (std::vector<std::string>{"set_name field on Owner"}));
}

// ---- staticmethod, classmethod, super -------------------------------------------------------------

TEST_F(ClassTest, StaticAndClassMethodsBind) {
    tav_obj_t sm = call(TAV_OBJ_FROM_PTR(&tav_type_staticmethod), {M(first_arg)});
    tav_obj_t cm = call(TAV_OBJ_FROM_PTR(&tav_type_classmethod), {M(first_arg)});
    // __func__ gives back the wrapped callable itself, compared by identity.
    EXPECT_EQ(tav_load_attr(sm, TAV_QSTR___func__), M(first_arg));
    tav_obj_t A = make_class("A", {}, {{"s", sm}, {"c", cm}, {"m", M(first_arg)}});
    tav_obj_t B = make_class("B", {A}, {});
    tav_obj_t b = call(B);
    // first_arg returns whatever came first, which shows the binding: a static method gives the
    // explicit 1, a class method the class, and a plain method the instance.
    EXPECT_EQ(call(tav_load_attr(b, q("s")), {small(1)}), small(1));
    EXPECT_EQ(call(tav_load_attr(B, q("s")), {small(1)}), small(1));
    EXPECT_EQ(call(tav_load_attr(b, q("c"))), B);
    EXPECT_EQ(call(tav_load_attr(B, q("c"))), B);  // bound to the class looked up
    EXPECT_EQ(call(tav_load_attr(b, q("m"))), b);
    EXPECT_EQ(call(tav_load_attr(B, q("m")), {small(1)}), small(1));  // unbound on the class
    EXPECT_RAISES("TypeError", "function takes 1 positional arguments but 0 were given",
                  call(TAV_OBJ_FROM_PTR(&tav_type_staticmethod)));
}

TEST_F(ClassTest, SuperStartsAfterTheGivenClass) {
    tav_obj_t A = make_class("A", {}, {{"f", M(value_f)}});
    tav_obj_t B = make_class("B", {A}, {{"f", M(returns_self)}});
    tav_obj_t C = make_class("C", {B}, {});
    tav_obj_t c = call(C);
    tav_obj_t super_type = TAV_OBJ_FROM_PTR(&tav_type_super);
    tav_obj_t sup = call(super_type, {B, c});
    // The bases of C run B, then A. Starting after B skips returns_self and finds value_f in A;
    // starting after C, on the next line, finds B's method, which returns c.
    EXPECT_EQ(str(call(tav_load_attr(sup, q("f")))), "f");
    EXPECT_EQ(call(tav_load_attr(call(super_type, {C, c}), q("f"))), c);
    EXPECT_EQ(str(sup).rfind("<super: <class 'B'>, <C object at 0x", 0), 0u) << str(sup);
    // Not in the bases: object's members, bound to obj.
    EXPECT_EQ(call(tav_load_attr(sup, TAV_QSTR___init__)), tav_const_none);
    EXPECT_RAISES("AttributeError", "'super' object has no attribute 'g'", tav_load_attr(sup, q("g")));
    EXPECT_RAISES("TypeError", "first argument to super() must be type", call(super_type, {small(1), c}));
    // The second argument must be an instance of the class given first, and an A isn't a C.
    EXPECT_RAISES("TypeError", "", call(super_type, {C, call(A)}));
    EXPECT_RAISES("TypeError", "function takes 2 positional arguments but 1 were given", call(super_type, {C}));
    // The interpreter's form.
    tav_obj_t dest[3] = {TAV_OBJ_NULL, B, c};
    tav_load_super_method(q("f"), dest);
    EXPECT_EQ(str(tav_call_method_n_kw(0, 0, dest)), "f");
    // A second array is needed because the load above has already overwritten dest with its
    // result.
    tav_obj_t missing[3] = {TAV_OBJ_NULL, B, c};
    EXPECT_RAISES("AttributeError", "'super' object has no attribute 'zz'", tav_load_super_method(q("zz"), missing));
}

// ---- isinstance and issubclass ----------------------------------------------------------------------

TEST_F(ClassTest, SubclassTests) {
    tav_obj_t isinstance = TAV_OBJ_FROM_PTR(&tav_builtin_isinstance_obj);
    tav_obj_t issubclass = TAV_OBJ_FROM_PTR(&tav_builtin_issubclass_obj);
    tav_obj_t A = make_class("A", {}, {});
    tav_obj_t B = make_class("B", {A}, {});
    tav_obj_t int_t = TAV_OBJ_FROM_PTR(&tav_type_int), str_t = TAV_OBJ_FROM_PTR(&tav_type_str);
    tav_obj_t both[] = {str_t, int_t};
    // Each row calls fun(a, b) and compares the result with one of the two bool constants.
    struct Case {
        const char *name;
        tav_obj_t fun, a, b, expected;
    } cases[] = {
        {"isinstance tuple", isinstance, small(1), tav_obj_new_tuple(2, both), tav_const_true},
        {"isinstance other", isinstance, small(1), str_t, tav_const_false},
        {"isinstance object", isinstance, small(1), object(), tav_const_true},
        {"instance of base", isinstance, call(B), A, tav_const_true},
        {"base not instance of derived", isinstance, call(A), B, tav_const_false},
        {"issubclass derived", issubclass, B, A, tav_const_true},
        {"issubclass reflexive", issubclass, A, A, tav_const_true},
        {"issubclass reversed", issubclass, A, B, tav_const_false},
        {"issubclass native object", issubclass, int_t, object(), tav_const_true},
        {"issubclass empty tuple", issubclass, A, tav_const_empty_tuple, tav_const_false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.fun, {c.a, c.b}), c.expected);
    }
    EXPECT_RAISES("TypeError", "issubclass() arg 1 must be a class", call(issubclass, {small(1), int_t}));
    // isinstance gives the message of issubclass here, so the text names a function that the
    // caller didn't use.
    EXPECT_RAISES("TypeError", "issubclass() arg 2 must be a class or a tuple of classes",
                  call(isinstance, {small(1), small(2)}));
    // The first class in the tuple already matches int, yet the call must raise because the second
    // entry isn't a class.
    tav_obj_t mixed[] = {int_t, small(2)};
    EXPECT_RAISES("TypeError", "issubclass() arg 2 must be a class or a tuple of classes",
                  call(issubclass, {int_t, tav_obj_new_tuple(2, mixed)}));
}

// ---- Every native method works on an instance of a user subclass ---------------------------------

// A value as text for comparing two runs: its repr, only its type when the
// text holds an address, and a property by its three functions.
std::string describe(tav_obj_t o) {
    // Spelling out the getter, setter and deleter tells two properties apart, which a text reduced
    // to the type name couldn't do.
    if (tav_obj_is_type(o, &tav_type_property)) {
        const tav_obj_t *fns = tav_obj_property_get(o);
        return "property(" + repr(fns[0]) + ", " + repr(fns[1]) + ", " + repr(fns[2]) + ")";
    }
    std::string text = repr(o);
    // Addresses differ between the two objects compared, so text that holds one would never match.
    // It is replaced by the type name, as in "a function".
    if (text.find(" at 0x") != std::string::npos) {
        return std::string("a ") + tav_obj_get_type_str(o);
    }
    return text;
}

// What a call did: the result, or the exception's type name.
std::string outcome(const std::function<tav_obj_t()> &fn) {
    tav_obj_t result = TAV_OBJ_NULL;
    // The result travels through the captured variable, because catch_exception itself returns the
    // exception, or TAV_OBJ_NULL when nothing was raised. Just the exception's type goes into the
    // text, so differing messages don't count as different behaviour.
    tav_obj_t exc = velmora_test::catch_exception([&] { result = fn(); });
    if (exc != TAV_OBJ_NULL) {
        return "raises " + velmora_test::exception_type(exc);
    }
    return describe(result);
}

// Native methods are bound to the user instance, not to its native object, so
// a method that casts self directly reads the instance record as its own. For
// every subclassable built-in type, each method must behave the same on
// T(args) and on Sub(args) with Sub derived from T.
TEST_F(ClassTest, NativeMethodsSeeTheirObjectThroughASubclass) {
    std::vector<std::vector<tav_obj_t>> ctor_args = {{}, {small(3)}, {qs("ab")}};
    // The lists cover no argument, an int, a string and two ints. A method that rejects a list
    // isn't skipped: it has to raise the same exception type in both runs.
    std::vector<std::vector<tav_obj_t>> call_args = {{}, {small(1)}, {qs("a")}, {small(1), small(1)}};
    const tav_map_t *builtins = &tav_module_builtins_globals.map;
    size_t n_methods_tried = 0;
    for (size_t i = 0; i < builtins->alloc; i++) {
        tav_obj_t value = builtins->table[i].value;
        // object and type are left out, since neither is a native type whose instances sit inside
        // a user instance.
        if (!tav_obj_is_type(value, &tav_type_type) || value == object() ||
            value == TAV_OBJ_FROM_PTR(&tav_type_type)) {
            continue;
        }
        const tav_obj_type_t *t = (const tav_obj_type_t *)TAV_OBJ_TO_PTR(value);
        // A type needs a constructor to be built and a dict of members to be tried.
        if (!TAV_TYPE_HAS_SLOT(t, make_new) || !TAV_TYPE_HAS_SLOT(t, locals_dict)) {
            continue;
        }
        std::string type_name = qstr_str(t->name);
        SCOPED_TRACE(type_name);
        tav_obj_t sub = make_class("Sub", {value}, {});
        // The first constructor arguments that both accept.
        const std::vector<tav_obj_t> *ctor = nullptr;
        for (const auto &a : ctor_args) {
            // outcome marks a failure by the prefix "raises". Both the type and its subclass must
            // accept the arguments, or there would be no pair of objects to compare.
            if (outcome([&] { return call(value, a); }).rfind("raises", 0) != 0 &&
                outcome([&] { return call(sub, a); }).rfind("raises", 0) != 0) {
                ctor = &a;
                break;
            }
        }
        // A type that accepts none of the three lists is left out of the comparison.
        if (ctor == nullptr) {
            continue;
        }
        tav_map_t *locals = &TAV_TYPE_GET_SLOT(t, locals_dict)->map;
        for (size_t j = 0; j < locals->alloc; j++) {
            // The table may hold empty slots, and the name has to be a qstr for the lookup below.
            if (!tav_map_slot_is_filled(locals, j) || !tav_obj_is_qstr(locals->table[j].key)) {
                continue;
            }
            qstr name = TAV_OBJ_QSTR_VALUE(locals->table[j].key);
            tav_obj_t member = locals->table[j].value;
            bool is_property = tav_obj_is_type(member, &tav_type_property);
            if (!is_property && !tav_obj_is_native_fun(member)) {
                continue;  // class methods, static methods and constants take no self
            }
            SCOPED_TRACE(qstr_str(name));
            n_methods_tried++;
            for (const auto &a : call_args) {
                // The result, and the native object's state after the call.
                auto run_on = [&](tav_obj_t cls) {
                    // Each run builds a new object, so a method that changes its object can't
                    // affect the next call. Should the type be list, append(1) on an empty one
                    // gives "None / [1]" in both runs.
                    tav_obj_t obj = call(cls, *ctor);
                    std::string result = outcome([&] {
                        tav_obj_t attr = tav_load_attr(obj, name);
                        // Loading a property already runs its getter, so the loaded value is the
                        // result. A method still has to be called.
                        return is_property ? attr : call(attr, a);
                    });
                    // For the subclass this is the object inside the instance, and for the plain
                    // type the object itself, so both texts describe the same kind of object.
                    return result + " / " + describe(tav_obj_cast_to_native_base(obj, t));
                };
                EXPECT_EQ(run_on(sub), run_on(value)) << a.size() << " arguments";
                // The call arguments aren't used for a property, so further rounds would repeat
                // the first.
                if (is_property) {
                    break;
                }
            }
        }
    }
    // Without this check the test would pass even if the filters above had skipped every type and
    // method.
    EXPECT_GT(n_methods_tried, 0u);
}

// ---- Python-level behaviour, through the compiler and the interpreter -----------------------------

using velmora_test::run_python;
using velmora_test::type_error_of;

TEST_F(ClassTest, PythonLevelClasses) {
    // Each program leaves its answer in r, and expected is the text of r's repr, which is why
    // string results carry an inner pair of quotes. src is a std::string because some rows append
    // the code made by type_error_of, whose answer is the message of the TypeError.
    struct Case {
        const char *name;
        std::string src;
        const char *expected;
    } cases[] = {
        {"bases of a plain class", "class A:\n    pass\nr = A.__bases__\n", "(<class 'object'>,)"},
        {"instance dict is read-only",
         "class A:\n    pass\ntry:\n    A().__dict__['x'] = 1\n    r = 'stored'\nexcept TypeError:\n    r = 'TypeError'\n",
         "'TypeError'"},
        {"depth first",
         "class Base:\n    x = 'base'\nclass A(Base):\n    pass\nclass B(Base):\n    x = 'b'\nclass C(A, B):\n    pass\n"
         "r = C().x\n",
         "'base'"},
        {"__init__ returning a value", "class A:\n    def __init__(self):\n        return 1\n" + type_error_of("A()"),
         "\"__init__() should return None, not 'int'\""},
        {"forgotten super().__init__()",
         "class E(Exception):\n    def __init__(self, a):\n        self.a = a\ne = E(5)\nr = (e.a, e.args)\n",
         "(5, (5,))"},
        {"super().__init__() with other arguments",
         "class E(Exception):\n    def __init__(self, m):\n        super().__init__(m, 2)\nr = E(1).args\n", "(1, 2)"},
        {"__eq__ without __hash__",
         "class A:\n    def __eq__(self, o):\n        return True\n" + type_error_of("hash(A())"),
         "\"unsupported type for __hash__: 'A'\""},
        {"property after subclassing",
         "class A:\n    pass\nclass B(A):\n    pass\n"
         "try:\n    A.p = property(None)\n    r = 'added'\nexcept AttributeError as e:\n    r = e.args[0]\n",
         "\"can't add special method to already-subclassed class\""},
        {"__getattr__ only for missing names",
         "class A:\n    x = 1\n    def __getattr__(self, name):\n        return name\na = A()\nr = (a.x, a.y)\n",
         "(1, 'y')"},
        {"__new__ returning another type skips __init__",
         "log = {}\nclass A:\n    def __new__(cls):\n        return 7\n    def __init__(self):\n        log['init'] = 1\n"
         "r = (A(), log)\n",
         "(7, {})"},
        {"__new__ with object.__new__",
         "class A:\n    def __new__(cls, v):\n        o = object.__new__(cls)\n        o.v = v\n        return o\n"
         "r = A(3).v\n",
         "3"},
        {"super(B, obj) starts after B",
         "class A:\n    def f(self):\n        return 'A'\nclass B(A):\n    def f(self):\n        return 'B'\n"
         "class C(B):\n    pass\nr = super(B, C()).f()\n",
         "'A'"},
        {"issubclass of a non-class", type_error_of("issubclass(1, int)"), "'issubclass() arg 1 must be a class'"},
        {"isinstance with a tuple", "r = isinstance(1, (str, int))\n", "True"},
        {"property with a setter",
         "class A:\n    def __init__(self):\n        self._x = 1\n    @property\n    def x(self):\n        return self._x\n"
         "    @x.setter\n    def x(self, v):\n        self._x = v * 2\na = A()\na.x = 4\nr = a.x\n",
         "8"},
        {"static and class methods",
         "class A:\n    @staticmethod\n    def s(v):\n        return v\n    @classmethod\n    def c(cls):\n        return cls\n"
         "class B(A):\n    pass\nr = (B.s(1), B().s(2), B.c() is B, B().c() is B)\n",
         "(1, 2, True, True)"},
        {"operators and truth",
         "class V:\n    def __init__(self, n):\n        self.n = n\n    def __add__(self, o):\n        return V(self.n + o.n)\n"
         "    def __bool__(self):\n        return self.n\n    def __len__(self):\n        return 3\n"
         "r = (bool(V(0)), bool(V(2)), (V(1) + V(2)).n, len(V(0)))\n",
         "(False, True, 3, 3)"},
        {"a raise of a user exception is caught by its base",
         "class E(ValueError):\n    pass\ntry:\n    raise E('m')\nexcept ValueError as e:\n    r = (type(e) is E, e.args)\n",
         "(True, ('m',))"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_python(c.src), c.expected);
    }
}

// ---- __build_class__ ------------------------------------------------------------------------------

// A class body: stores k = 1 into the current locals and returns no cell.
tav_obj_t body_stores_k() {
    // Stores into whatever locals are current, so k becomes a class member just because
    // __build_class__ has put the new namespace in place before calling the body.
    tav_store_name(q("k"), small(1));
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_0(body_stores_k_obj, body_stores_k);

tav_obj_t body_raises() {
    // The store comes before the raise, so the exception leaves from a body that is already
    // working in the new namespace.
    tav_store_name(q("k"), small(1));
    tav_raise_type(&tav_type_ValueError);
}
TAV_DEFINE_CONST_FUN_OBJ_0(body_raises_obj, body_raises);

TEST_F(ClassTest, BuildClassRunsTheBodyInAFreshNamespace) {
    // Remembers the caller's locals, so that both checks below can show by identity that they were
    // put back.
    tav_obj_dict_t *locals = TAV_STATE_THREAD(dict_locals);
    tav_obj_t build = TAV_OBJ_FROM_PTR(&tav_builtin___build_class___obj);
    tav_obj_t A = make_class("A", {}, {});
    // The arguments are the body, the class name and then the bases. The None returned by the body
    // means that there is no cell to fill.
    tav_obj_t K = call(build, {TAV_OBJ_FROM_PTR(&body_stores_k_obj), qs("K"), A});
    EXPECT_EQ(repr(K), "<class 'K'>");
    EXPECT_EQ(tav_load_attr(call(K), q("k")), small(1));
    EXPECT_EQ(repr(tav_load_attr(K, TAV_QSTR___bases__)), "(<class 'A'>,)");
    EXPECT_EQ(TAV_STATE_THREAD(dict_locals), locals);
    EXPECT_RAISES("ValueError", "", call(build, {TAV_OBJ_FROM_PTR(&body_raises_obj), qs("L")}));
    // The locals must be restored after a raising body as well; otherwise later stores by name
    // would go into the abandoned namespace.
    EXPECT_EQ(TAV_STATE_THREAD(dict_locals), locals);
    EXPECT_RAISES("TypeError", "function missing 2 required positional arguments", call(build));
}

}  // namespace
