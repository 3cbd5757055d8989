// Scopes and identifiers: where every name of a module lives.
//
// One scope per module, class body, function, lambda and comprehension. Its
// identifiers, in order of first appearance, say whether a name is looked up
// by name at run time (implicit or assigned globals of module and class
// bodies), is an explicit global, sits in a numbered local slot of the frame,
// or is a cell shared with nested functions (CELL where it is defined, FREE
// where it is used). Scope analysis fills these records during the first
// compiler pass and then numbers the slots; the emitter reads them in every
// later pass (argument counts, slots, cells, names, maximum stack depths).
#pragma once

#include <cstdint>

#include "py/bc.h"  // the scope flags
#include "py/emitglue.h"
#include "py/qstr.h"

// A parse node is one machine word (the parser's definition).
typedef uintptr_t tav_parse_node_t;

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,  // this kind and the ones after it are function-like
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

// Function-like scopes run in a frame of their own with numbered local slots.
inline bool scope_kind_is_function_like(uint8_t kind) { return kind >= SCOPE_LAMBDA; }

enum id_info_kind_t : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,                // just created by a declaration
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,          // used, not assigned here: looked up by name
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2, // assigned in a module or class body: stored by name
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,          // declared global (or an implicit global of a function)
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,                     // a local captured by an inner scope
    ID_INFO_KIND_FREE = 6,                     // a variable of an enclosing function used here
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 1,
    ID_FLAG_IS_STAR_PARAM = 2,
    ID_FLAG_IS_DBL_STAR_PARAM = 4,
};

struct id_info_t {
    uint8_t kind;  // id_info_kind_t
    uint8_t flags;
    uint16_t local_num;  // slot number (locals, cells and free variables)
    qstr qst;
};
static_assert(sizeof(id_info_t) == 8, "identifier record is 8 bytes");

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;  // lexically enclosing scope; none for the module
    scope_t *next;    // next scope in the compilation's list
    tav_parse_node_t pn;  // the node that defines the scope
    tav_raw_code_t *raw_code;  // created with the scope, filled by the final emit pass
    uint16_t simple_name;      // qstr: function or class name, or the fixed name of the kind
    uint16_t scope_flags;      // TAV_SCOPE_FLAG_* (py/bc.h)
    uint16_t emit_options;     // always bytecode
    uint16_t num_pos_args;     // includes the closure cells received in the first slots
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;       // deepest value stack, found by the emitter
    uint16_t exc_stack_size;   // deepest handler nesting, found by the compiler
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
    bool id_info_full;  // more identifiers were met than the 16-bit counts can hold
};

// Emit options of a scope: the code is always bytecode.
enum : uint16_t {
    TAV_EMIT_OPT_BYTECODE = 1,
};

// The code-object name of each scope kind that does not take its name from
// the source ("<module>", "<lambda>", "<listcomp>", ...); 0 for classes and
// functions.
extern const uint16_t scope_simple_name_table[SCOPE_FUNCTION + 1];

// Most identifiers one scope holds; scope_find_or_add_id sets id_info_full
// instead of adding more.
constexpr uint16_t SCOPE_MAX_IDS = 0xfff0;

// The scope analysis (implemented with the compiler's scope pass).
scope_t *scope_new(scope_kind_t kind, tav_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
id_info_t *scope_find(scope_t *scope, qstr qst);
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind);
id_info_t *scope_find_global(scope_t *scope, qstr qst);
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Numbers the local, cell and free slots of scope once the first pass of every
// scope is done (the star parameter moves behind the plain ones, cells follow
// the plain locals, received closure cells take the first slots). False when a
// count does not fit its 16-bit field.
bool scope_assign_slots(scope_t *scope);
