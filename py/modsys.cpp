// The sys, gc and tavrin modules.
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/tavversion.h"
#include "shared/runtime/sys_stdio.h"

// ---- sys --------------------------------------------------------------------------------

static tav_obj_t sys_exit(size_t n_args, const tav_obj_t *args) {
    // nlr_raise unwinds to the nearest handler, so no value is ever returned from here. The
    // registered limits of 0 and 1 arguments mean args[0] is read only when it was passed: exit(3)
    // raises SystemExit carrying 3, exit() one without arguments.
    nlr_raise(n_args == 0 ? tav_obj_new_exception(&tav_type_SystemExit)
                          : tav_obj_new_exception_arg1(&tav_type_SystemExit, args[0]));
}
TAV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tav_sys_exit_obj, 0, 1, sys_exit);

// These three numbers are repeated as text at the start of sys.version in make_sys_version_text,
// so change both together.
static const tav_rom_obj_tuple_t<3> sys_version_info_obj = {
    {&tav_type_tuple}, 3, {TAV_ROM_INT(3), TAV_ROM_INT(4), TAV_ROM_INT(0)}};

// A constant text of N - 1 bytes and a NUL, assembled at compile time.
template <size_t N>
struct rom_text_t {
    // N counts the terminating NUL, so users of the text take sizeof(chars) - 1 as its length.
    char chars[N];
};

// "3.4.0; Velmora <version> on <build date>"
consteval auto make_sys_version_text() {
    // Adjacent literals are joined by the compiler, which requires both macros to expand to string
    // literals.
    constexpr char head[] = "3.4.0; " TAV_PRODUCT_NAME " " TAV_FIRMWARE_VERSION " on ";
    constexpr size_t date_len = sizeof(tav_build_date.text) - 1;
    // sizeof(head) already counts one NUL and date_len counts none, so the sum is exactly the
    // joined text plus one terminator. The zero fill supplies that terminator, as neither loop
    // writes the last element.
    rom_text_t<sizeof(head) + date_len> t = {};
    // Stops one short of sizeof(head) to leave out the NUL of head, which would otherwise cut the
    // text in two.
    for (size_t i = 0; i + 1 < sizeof(head); i++) {
        t.chars[i] = head[i];
    }
    for (size_t i = 0; i < date_len; i++) {
        // The date starts at index sizeof(head) - 1, the place where the NUL of head would have
        // stood.
        t.chars[sizeof(head) - 1 + i] = tav_build_date.text[i];
    }
    return t;
}
// Needs static storage because sys_version_obj keeps a pointer to these characters instead of a
// copy.
static constexpr auto sys_version_text = make_sys_version_text();

// Constant str objects (hash 0: computed whenever it is asked for).
static const tav_obj_str_t sys_version_obj = {
    {&tav_type_str}, 0, sizeof(sys_version_text.chars) - 1, (const byte *)sys_version_text.chars};

static constexpr char machine_text[] = TAV_BOARD_NAME " with " TAV_CHIP_NAME;
static const tav_obj_str_t sys_machine_obj = {{&tav_type_str}, 0, sizeof(machine_text) - 1,
                                              (const byte *)machine_text};

// The word that compiled .tvx files carry for this interpreter: sub-version 3
// in the high byte, format version 6 in the low byte.
constexpr tav_int_t TVX_VERSION_WORD = (3 << 8) | 6;
// 3 * 256 + 6 = 774, the number a script reads as sys.implementation._tvx.
static_assert(TVX_VERSION_WORD == 774);

// sys.implementation: (name, version, _machine, _tvx) as an attribute tuple.
static const tav_rom_obj_tuple_t<4> sys_impl_version_obj = {
    {&tav_type_tuple},
    4,
    {TAV_ROM_INT(TAV_FIRMWARE_VERSION_MAJOR), TAV_ROM_INT(TAV_FIRMWARE_VERSION_MINOR),
     TAV_ROM_INT(TAV_FIRMWARE_VERSION_MICRO), TAV_ROM_QSTR(TAV_QSTR_)}};
// Names are matched to the values of sys_implementation_obj by position, so both lists must keep
// the same order and length.
static const qstr_short_t sys_impl_fields[] = {TAV_QSTR_name, TAV_QSTR_version, TAV_QSTR__machine, TAV_QSTR__tvx};
static const tav_rom_obj_attrtuple_t<4> sys_implementation_obj = {
    {&tav_type_attrtuple},
    4,
    {TAV_ROM_QSTR(TAV_QSTR_velmora), TAV_ROM_PTR(&sys_impl_version_obj), TAV_ROM_PTR(&sys_machine_obj),
     TAV_ROM_INT(TVX_VERSION_WORD)},
    sys_impl_fields};

// sys.maxsize, 2**31 - 1: one above the small-integer range, so a constant
// large integer whose digits are in flash (fixed, never written).
static const mpz_dig_t sys_maxsize_digits[] = {0xffff, 0x7fff};
// Digits are stored least significant first: 0x7fff * 65536 + 0xffff = 2147483647. fixed_dig keeps
// the mpz code from freeing or reallocating the array, and the cast only satisfies the field's
// type, so this object may be a source operand but never a destination.
static const tav_obj_int_t sys_maxsize_obj = {
    {&tav_type_int}, {.neg = 0, .fixed_dig = 1, .alloc = 2, .len = 2, .dig = (mpz_dig_t *)sys_maxsize_digits}};

// argv and modules point at objects inside the interpreter state, so their contents can change
// while the table itself stays constant. path has no entry here because tav_module_sys_attr serves
// it.
static const tav_rom_map_elem_t sys_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_sys)},
    {TAV_ROM_QSTR(TAV_QSTR_argv), TAV_ROM_PTR(&tav_state_ctx.vm.tav_sys_argv_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_version), TAV_ROM_PTR(&sys_version_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_version_info), TAV_ROM_PTR(&sys_version_info_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_implementation), TAV_ROM_PTR(&sys_implementation_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_platform), TAV_ROM_QSTR(TAV_QSTR_Zephyr)},
    {TAV_ROM_QSTR(TAV_QSTR_byteorder), TAV_ROM_QSTR(TAV_QSTR_little)},
    {TAV_ROM_QSTR(TAV_QSTR_maxsize), TAV_ROM_PTR(&sys_maxsize_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_exit), TAV_ROM_PTR(&tav_sys_exit_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_stdin), TAV_ROM_PTR(&tav_sys_stdin_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_stdout), TAV_ROM_PTR(&tav_sys_stdout_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_stderr), TAV_ROM_PTR(&tav_sys_stderr_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_modules), TAV_ROM_PTR(&tav_state_ctx.vm.tav_loaded_modules_dict)},
};
TAV_DEFINE_CONST_DICT(tav_module_sys_globals, sys_globals_table);
const tav_obj_module_t tav_module_sys = {{&tav_type_module}, (tav_obj_dict_t *)&tav_module_sys_globals};

// sys.path lives in the interpreter state, so `sys.path = [...]` replaces the search list.
void tav_module_sys_attr(tav_obj_t, qstr attr, tav_obj_t *dest) {
    // Leaving dest untouched is how other names are passed over.
    if (attr != TAV_QSTR_path) {
        return;
    }
    // A null dest[0] asks for the value, which is handed back in the same slot.
    if (dest[0] == TAV_OBJ_NULL) {
        dest[0] = TAV_STATE_VM(sys_mutable)[0];
    } else if (dest[1] != TAV_OBJ_NULL) {
        // With both slots filled, dest[1] is the new value, and clearing dest[0] reports the store
        // as done. If dest[1] is null, neither branch runs and the path is kept.
        TAV_STATE_VM(sys_mutable)[0] = dest[1];
        dest[0] = TAV_OBJ_NULL;
    }
}

// ---- gc ----------------------------------------------------------------------------------

static tav_obj_t gc_collect_fun() {
    // Runs regardless of gc_auto_collect_enabled, so an explicit collect() still works after
    // disable().
    gc_collect();
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_collect_obj, gc_collect_fun);

static tav_obj_t gc_disable_fun() {
    // A plain flag, not a counter: one enable() undoes any number of disable() calls.
    TAV_STATE_MEM(gc_auto_collect_enabled) = 0;
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_disable_obj, gc_disable_fun);

static tav_obj_t gc_enable_fun() {
    TAV_STATE_MEM(gc_auto_collect_enabled) = 1;
    return tav_const_none;
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_enable_obj, gc_enable_fun);

static tav_obj_t gc_isenabled_fun() { return tav_obj_new_bool(TAV_STATE_MEM(gc_auto_collect_enabled) != 0); }
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_isenabled_obj, gc_isenabled_fun);

// Free heap bytes plus the largest area the heap could still add.
static tav_obj_t gc_mem_free_fun() {
    gc_info_t info;
    gc_info(&info);
    // With 1000 bytes free and a possible new area of 5000, this reports 6000. The sum of
    // mem_free() and mem_alloc() can therefore exceed the present heap.
    return tav_obj_new_int_from_uint(info.free + info.max_new_split);
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_mem_free_obj, gc_mem_free_fun);

static tav_obj_t gc_mem_alloc_fun() {
    gc_info_t info;
    gc_info(&info);
    return tav_obj_new_int_from_uint(info.used);
}
TAV_DEFINE_CONST_FUN_OBJ_0(tav_gc_mem_alloc_obj, gc_mem_alloc_fun);

static const tav_rom_map_elem_t gc_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_gc)},
    {TAV_ROM_QSTR(TAV_QSTR_collect), TAV_ROM_PTR(&tav_gc_collect_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_disable), TAV_ROM_PTR(&tav_gc_disable_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_enable), TAV_ROM_PTR(&tav_gc_enable_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_isenabled), TAV_ROM_PTR(&tav_gc_isenabled_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_mem_free), TAV_ROM_PTR(&tav_gc_mem_free_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_mem_alloc), TAV_ROM_PTR(&tav_gc_mem_alloc_obj)},
};
TAV_DEFINE_CONST_DICT(tav_module_gc_globals, gc_globals_table);
const tav_obj_module_t tav_module_gc = {{&tav_type_module}, (tav_obj_dict_t *)&tav_module_gc_globals};

// ---- tavrin --------------------------------------------------------------------------------

// const(x) outside the compiler's folding is the identity.
TAV_DEFINE_CONST_FUN_OBJ_1(tav_tavrin_const_obj, tav_identity);

// Lets an imported const be called at run time too: const(5) simply returns 5.
static const tav_rom_map_elem_t tavrin_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_tavrin)},
    {TAV_ROM_QSTR(TAV_QSTR_const), TAV_ROM_PTR(&tav_tavrin_const_obj)},
};
TAV_DEFINE_CONST_DICT(tav_module_tavrin_globals, tavrin_globals_table);
const tav_obj_module_t tav_module_tavrin = {{&tav_type_module}, (tav_obj_dict_t *)&tav_module_tavrin_globals};
