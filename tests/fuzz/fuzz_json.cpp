// Fuzz target: JSON text through json.loads, json.load over a stream and
// json.load over an object's readinto method.
//
// The first byte picks the chunk size (1 to 64) that the readinto object hands
// out at a time; the rest is the text. loads reads the fuzzer's own buffer
// through a read-only memoryview, so a read past its end is caught.
// Properties checked besides "no crash":
//   - every failure is a ValueError (syntax, number text, UTF-8) or MemoryError;
//   - load gives the same over a stream (a byte at a time) as over readinto
//     (a chunk at a time);
//   - what loads accepts, load accepts as the same value; what load refuses,
//     loads refuses with the same error;
//   - a value loads gave prints with dumps as text that loads reads back to an
//     equal value (unless it holds an infinity, which JSON cannot write, or a
//     dict key that is not a str, which comes back as one).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extmod/modjson.h"
#include "harness.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstringio.h"
#include "py/runtime.h"

namespace {

const uint8_t *text;  // the fuzzer's buffer: exactly text_len bytes
size_t text_len;
size_t chunk;

// ---- An object whose readinto hands out the text in chunks ----------------------------

struct chunks_t {
    tav_obj_base_t base;
    size_t pos;
};

tav_obj_t chunks_readinto(tav_obj_t self_in, tav_obj_t buf_in) {
    chunks_t *self = (chunks_t *)TAV_OBJ_TO_PTR(self_in);
    tav_buffer_info_t info;
    tav_get_buffer_raise(buf_in, &info, TAV_BUFFER_WRITE);
    size_t n = std::min({chunk, text_len - self->pos, info.len});
    memcpy(info.buf, text + self->pos, n);
    self->pos += n;
    return TAV_OBJ_NEW_SMALL_INT(n);
}
TAV_DEFINE_CONST_FUN_OBJ_2(chunks_readinto_obj, chunks_readinto);

const tav_rom_map_elem_t chunks_locals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR_readinto), TAV_ROM_PTR(&chunks_readinto_obj)},
};
TAV_DEFINE_CONST_DICT(chunks_locals, chunks_locals_table);
TAV_DEFINE_CONST_OBJ_TYPE(chunks_type, TAV_QSTR_object, TAV_TYPE_FLAG_NONE, locals_dict, &chunks_locals);

// ---- Calls ------------------------------------------------------------------------------

tav_obj_t json_function(qstr name) {
    tav_map_elem_t *e = tav_map_lookup(&tav_module_json.globals->map, TAV_OBJ_NEW_QSTR(name), TAV_MAP_LOOKUP);
    if (e == nullptr) {
        fuzz_fail("json has no function %s", qstr_str(name));
    }
    return e->value;
}

struct call_t {
    tav_obj_t result;
    tav_obj_t arg;
};

void call_loads_text(void *arg) {
    call_t *c = (call_t *)arg;
    tav_obj_t view = tav_obj_new_memoryview('B', text_len, (void *)text);
    c->result = tav_call_function_1(json_function(TAV_QSTR_loads), view);
}

void call_load_stream(void *arg) {
    call_t *c = (call_t *)arg;
    tav_obj_t view = tav_obj_new_memoryview('B', text_len, (void *)text);
    tav_obj_t stream = tav_call_function_1(TAV_OBJ_FROM_PTR(&tav_type_bytesio), view);
    c->result = tav_call_function_1(json_function(TAV_QSTR_load), stream);
}

void call_load_chunks(void *arg) {
    call_t *c = (call_t *)arg;
    chunks_t *source = tav_obj_malloc(chunks_t, &chunks_type);
    source->pos = 0;
    c->result = tav_call_function_1(json_function(TAV_QSTR_load), TAV_OBJ_FROM_PTR(source));
}

void call_dumps(void *arg) {
    call_t *c = (call_t *)arg;
    c->result = tav_call_function_1(json_function(TAV_QSTR_dumps), c->arg);
}

void call_loads_obj(void *arg) {
    call_t *c = (call_t *)arg;
    c->result = tav_call_function_1(json_function(TAV_QSTR_loads), c->arg);
}

void call_equal(void *arg) {
    call_t *c = (call_t *)arg;
    c->result = tav_obj_new_bool(tav_obj_equal(c->result, c->arg));
}

// Runs fn; a failure must be one a JSON decoder may give.
const tav_obj_type_t *run(void (*fn)(void *), call_t *c, const char *what) {
    tav_obj_t exc;
    const tav_obj_type_t *error = fuzz_try(fn, c, &exc);
    if (error != nullptr && !tav_obj_exception_match(exc, &tav_type_ValueError) &&
        !tav_obj_exception_match(exc, &tav_type_MemoryError)) {
        fuzz_print_exception(exc);
        fuzz_fail("%s raised an exception of an unexpected type", what);
    }
    return error;
}

bool same_outcome(const tav_obj_type_t *e1, call_t *c1, const tav_obj_type_t *e2, call_t *c2) {
    if (e1 != nullptr || e2 != nullptr) {
        return e1 == e2;
    }
    call_t eq = {c1->result, c2->result};
    if (fuzz_try(call_equal, &eq) != nullptr) {
        fuzz_fail("comparing two decoded values raised");
    }
    return eq.result == tav_const_true;
}

// Whether v (nested at most `depth` deep) holds a dict key that is not a str,
// which dumps refuses.
bool has_non_str_key(tav_obj_t v, int depth) {
    if (depth == 0) {
        return false;
    }
    if (tav_obj_is_type(v, &tav_type_list)) {
        size_t n;
        tav_obj_t *items;
        tav_obj_list_get(v, &n, &items);
        for (size_t i = 0; i < n; i++) {
            if (has_non_str_key(items[i], depth - 1)) {
                return true;
            }
        }
    } else if (tav_obj_is_type(v, &tav_type_dict)) {
        tav_map_t *map = tav_obj_dict_get_map(v);
        for (size_t i = 0; i < map->alloc; i++) {
            if (tav_map_slot_is_filled(map, i) &&
                (!tav_obj_is_str(map->table[i].key) || has_non_str_key(map->table[i].value, depth - 1))) {
                return true;
            }
        }
    }
    return false;
}

// Whether v (nested at most `depth` deep) cannot come back equal from its JSON
// text: it holds a float that is not finite (JSON has no text for one).
bool changes_in_json(tav_obj_t v, int depth) {
    if (tav_obj_is_float(v)) {
        return !std::isfinite(tav_obj_float_get(v));
    }
    if (depth == 0) {
        return false;
    }
    if (tav_obj_is_type(v, &tav_type_list)) {
        size_t n;
        tav_obj_t *items;
        tav_obj_list_get(v, &n, &items);
        for (size_t i = 0; i < n; i++) {
            if (changes_in_json(items[i], depth - 1)) {
                return true;
            }
        }
    } else if (tav_obj_is_type(v, &tav_type_dict)) {
        tav_map_t *map = tav_obj_dict_get_map(v);
        for (size_t i = 0; i < map->alloc; i++) {
            if (tav_map_slot_is_filled(map, i) && changes_in_json(map->table[i].value, depth - 1)) {
                return true;
            }
        }
    }
    return false;
}

// Comparing and printing values recurse natively; only shallow values are
// compared (an opening bracket anywhere in the text counts as a level).
constexpr size_t COMPARE_MAX_DEPTH = 100;

void json_input(const uint8_t *, size_t) {
    size_t openers = 0;
    for (size_t i = 0; i < text_len; i++) {
        openers += text[i] == '[' || text[i] == '{';
    }
    bool shallow = openers <= COMPARE_MAX_DEPTH;

    call_t from_text = {}, from_stream = {}, from_chunks = {};
    const tav_obj_type_t *e_text = run(call_loads_text, &from_text, "loads");
    const tav_obj_type_t *e_stream = run(call_load_stream, &from_stream, "load from a stream");
    const tav_obj_type_t *e_chunks = run(call_load_chunks, &from_chunks, "load through readinto");
    if (e_text == &tav_type_MemoryError || e_stream == &tav_type_MemoryError || e_chunks == &tav_type_MemoryError) {
        return;  // depends on the heap the earlier inputs left, not on the text alone
    }
    if (!shallow) {
        if ((e_stream == nullptr) != (e_chunks == nullptr)) {
            fuzz_fail("load succeeds over one source and fails over the other");
        }
        return;
    }
    if (!same_outcome(e_stream, &from_stream, e_chunks, &from_chunks)) {
        fuzz_fail("load over a stream and load through readinto disagree");
    }
    if (e_text == nullptr && !same_outcome(nullptr, &from_text, e_stream, &from_stream)) {
        fuzz_fail("load disagrees with what loads accepted");
    }
    if (e_stream != nullptr && e_text != e_stream) {
        fuzz_fail("loads and load refuse the same text differently");
    }
    if (e_text != nullptr) {
        return;
    }
    call_t printed = {TAV_OBJ_NULL, from_text.result};
    const tav_obj_type_t *e_print = fuzz_try(call_dumps, &printed);
    if (e_print == &tav_type_MemoryError) {
        return;
    }
    if (e_print == &tav_type_TypeError && has_non_str_key(from_text.result, (int)COMPARE_MAX_DEPTH + 1)) {
        return;  // JSON text has no form for such a key
    }
    if (e_print != nullptr) {
        fuzz_fail("dumps refused a value that loads made");
    }
    call_t again = {TAV_OBJ_NULL, printed.result};
    const tav_obj_type_t *e_again = run(call_loads_obj, &again, "loads of dumps");
    if (e_again == &tav_type_MemoryError) {
        return;
    }
    if (changes_in_json(from_text.result, (int)COMPARE_MAX_DEPTH + 1)) {
        return;
    }
    if (!same_outcome(nullptr, &from_text, e_again, &again)) {
        fuzz_fail("the text dumps printed does not read back to an equal value");
    }
}

const tav_obj_type_t *const expected[] = {&tav_type_MemoryError, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    chunk = (data[0] & 63) + 1;
    text = data + 1;
    text_len = size - 1;
    fuzz_input(json_input, data, size, expected);
    return 0;
}
