// The json module: Python values to JSON text and back.
//
// Encoding is printing: every JSON-capable type prints itself in kind
// PRINT_JSON, and the separators travel in the extended print record.
//
// Decoding reads one byte at a time from a byte source (memory, a stream's read
// function, or an object's readinto method) and builds lists and dicts without
// recursion: the open containers wait on a list, so input nested to any depth
// costs heap, not native stack. The parser is permissive: commas and colons
// count as white space, and a closing bracket closes whatever container is
// open. It never reads past the end of a complete value, except for the one
// byte that ends a number.
#include "extmod/modjson.h"

#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/tavprint.h"
#include "py/vstr.h"

// Bytes asked of a readinto method at a time.
constexpr size_t JSON_READINTO_CHUNK = 64;

// ---- Encoding ----------------------------------------------------------------------------

// Prints obj in JSON kind to sink with the separators given (None: ", " and ": ").
static void json_print(const tav_print_t *sink, tav_obj_t obj, tav_obj_t separators) {
    tav_print_ext_t ext = {*sink, ", ", ": "};
    if (separators != tav_const_none) {
        tav_obj_t *items;
        tav_obj_get_array_fixed_n(separators, 2, &items);
        for (size_t i = 0; i < 2; i++) {
            if (!tav_obj_is_str(items[i])) {
                tav_raise_TypeError_varg(TAV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                         tav_obj_get_type_qstr(items[i]), (qstr)TAV_QSTR_str);
            }
        }
        ext.item_separator = tav_obj_str_get_str(items[0]);
        ext.key_separator = tav_obj_str_get_str(items[1]);
    }
    tav_obj_print_helper(&ext.base, obj, PRINT_JSON);
}

// dumps(obj, *, separators=None)
static tav_obj_t json_dumps(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    static const tav_arg_t allowed_args[] = {
        {TAV_QSTR_, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_obj = TAV_OBJ_NULL}},
        {TAV_QSTR_separators, TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_rom_obj = TAV_ROM_NONE}},
    };
    tav_arg_val_t args[TAV_ARRAY_SIZE(allowed_args)];
    tav_arg_parse_all(n_args, pos_args, kw_args, TAV_ARRAY_SIZE(allowed_args), allowed_args, args);
    vstr_t vstr;
    tav_print_t print;
    vstr_init_print(&vstr, 8, &print);
    json_print(&print, args[0].u_obj, args[1].u_obj);
    tav_obj_t text = tav_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}
static TAV_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

// dump(obj, stream, *, separators=None)
static tav_obj_t json_dump(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args) {
    static const tav_arg_t allowed_args[] = {
        {TAV_QSTR_, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_obj = TAV_OBJ_NULL}},
        {TAV_QSTR_, TAV_ARG_OBJ | TAV_ARG_REQUIRED, {.u_obj = TAV_OBJ_NULL}},
        {TAV_QSTR_separators, TAV_ARG_OBJ | TAV_ARG_KW_ONLY, {.u_rom_obj = TAV_ROM_NONE}},
    };
    tav_arg_val_t args[TAV_ARRAY_SIZE(allowed_args)];
    tav_arg_parse_all(n_args, pos_args, kw_args, TAV_ARRAY_SIZE(allowed_args), allowed_args, args);
    tav_obj_t stream = args[1].u_obj;
    tav_get_stream_raise(stream, TAV_STREAM_OP_WRITE);
    tav_print_t print = {TAV_OBJ_TO_PTR(stream), tav_stream_write_adaptor};
    json_print(&print, args[0].u_obj, args[2].u_obj);
    return tav_const_none;
}
static TAV_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// ---- The byte source ---------------------------------------------------------------------

namespace {

enum json_source_t : uint8_t {
    JSON_SOURCE_MEMORY,    // a buffer, for loads
    JSON_SOURCE_STREAM,    // the stream protocol's read, one byte at a time
    JSON_SOURCE_READINTO,  // obj.readinto(bytearray), a chunk at a time
};

struct json_stream_t {
    json_source_t source;
    bool have_cur;  // cur holds a byte read but not yet consumed
    byte cur;       // the current byte; 0 means the end of the input
    tav_obj_t stream_obj;
    tav_uint_t (*read)(tav_obj_t obj, void *buf, tav_uint_t size, int *errcode);
    int errcode;
    const byte *mem;  // the unread part of a memory source
    const byte *mem_end;
    tav_obj_t python_readinto[3];  // readinto method, its self, and bytearray_obj
    tav_obj_t bytearray_obj;
    size_t start;  // the unread part of bytearray_obj
    size_t end;
};

}  // namespace

[[noreturn]] static void json_syntax_error() { tav_raise_ValueError(TAV_ERROR_TEXT("syntax error in JSON")); }

// One more chunk from readinto; false at the end of the input.
static bool json_refill(json_stream_t *s) {
    tav_obj_t r = tav_call_method_n_kw(1, 0, s->python_readinto);
    if (r == tav_const_none) {
        tav_raise_OSError(TAV_EAGAIN);
    }
    tav_int_t n = tav_obj_get_int(r);
    // The method may have resized the bytearray: trust only what it still holds.
    const tav_obj_array_t *buf = (const tav_obj_array_t *)TAV_OBJ_TO_PTR(s->bytearray_obj);
    if (n < 0 || (size_t)n > JSON_READINTO_CHUNK) {
        tav_raise_OSError(TAV_EINVAL);
    }
    s->start = 0;
    s->end = (size_t)n < buf->len ? (size_t)n : buf->len;
    return s->end > 0;
}

static byte json_read_byte(json_stream_t *s) {
    switch (s->source) {
        case JSON_SOURCE_MEMORY:
            return s->mem < s->mem_end ? *s->mem++ : 0;
        case JSON_SOURCE_STREAM: {
            byte b;
            tav_uint_t n = s->read(s->stream_obj, &b, 1, &s->errcode);
            if (n == TAV_STREAM_ERROR) {
                tav_raise_OSError(s->errcode);
            }
            return n == 0 ? 0 : b;
        }
        default:
            if (s->start == s->end && !json_refill(s)) {
                return 0;
            }
            return ((const byte *)((const tav_obj_array_t *)TAV_OBJ_TO_PTR(s->bytearray_obj))->items)[s->start++];
    }
}

// The current byte, reading it when needed.
static byte json_peek(json_stream_t *s) {
    if (!s->have_cur) {
        s->cur = json_read_byte(s);
        s->have_cur = true;
    }
    return s->cur;
}

// Consumes the current byte (at the end of the input it stays the end).
static void json_consume(json_stream_t *s) {
    if (s->cur != 0) {
        s->have_cur = false;
    }
}

static byte json_take(json_stream_t *s) {
    byte c = json_peek(s);
    json_consume(s);
    return c;
}

// ---- The parser ------------------------------------------------------------------------------

static bool json_is_space(byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

static int hex_digit_value(byte c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A string, the opening quote consumed.
static tav_obj_t json_parse_string(json_stream_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    for (;;) {
        byte c = json_take(s);
        if (c == 0) {
            json_syntax_error();
        }
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            c = json_take(s);
            switch (c) {
                case 0:
                    json_syntax_error();
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    for (int i = 0; i < 4; i++) {
                        int d = hex_digit_value(json_take(s));
                        if (d < 0) {
                            json_syntax_error();
                        }
                        cp = (cp << 4) | (uint32_t)d;
                    }
                    vstr_add_char(&vstr, cp);
                    continue;
                }
                default:
                    break;  // any other byte stands for itself
            }
        }
        vstr_add_byte(&vstr, c);
    }
    tav_obj_t str = tav_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return str;
}

// A number starting at the current byte: digits, '.', 'e', 'E', '+' and '-'.
static tav_obj_t json_parse_number(json_stream_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    bool is_float = false;
    for (;;) {
        byte c = json_peek(s);
        if (c == '.' || c == 'e' || c == 'E') {
            is_float = true;
        } else if (!(c == '+' || c == '-' || (c >= '0' && c <= '9'))) {
            break;
        }
        vstr_add_byte(&vstr, c);
        json_consume(s);
    }
    tav_obj_t num = is_float ? tav_parse_num_decimal(vstr.buf, vstr.len, false, false, nullptr)
                             : tav_parse_num_integer(vstr.buf, vstr.len, 10, nullptr);
    vstr_clear(&vstr);
    return num;
}

// The rest of a literal whose first letter was consumed.
static tav_obj_t json_parse_literal(json_stream_t *s, const char *rest, tav_obj_t value) {
    for (; *rest != 0; rest++) {
        if (json_take(s) != (byte)*rest) {
            json_syntax_error();
        }
    }
    return value;
}

// Parses one complete value. Open containers wait on `stack`, a list; the
// innermost one is `top`, and a dict's `key` holds the first half of a pair.
static tav_obj_t json_parse(json_stream_t *s) {
    tav_obj_t stack = TAV_OBJ_NULL;
    tav_obj_t top = TAV_OBJ_NULL;
    tav_obj_t key = TAV_OBJ_NULL;
    for (;;) {
        byte c = json_peek(s);
        while (json_is_space(c) || c == ',' || c == ':') {
            json_consume(s);
            c = json_peek(s);
        }
        tav_obj_t value;
        bool is_container = false;
        switch (c) {
            case '[':
            case '{':
                json_consume(s);
                value = c == '[' ? tav_obj_new_list(0, nullptr) : tav_obj_new_dict(0);
                is_container = true;
                break;
            case ']':
            case '}': {
                if (top == TAV_OBJ_NULL || key != TAV_OBJ_NULL) {
                    json_syntax_error();  // nothing to close, or a key without its value
                }
                json_consume(s);
                size_t depth = 0;
                tav_obj_t *outer = nullptr;
                if (stack != TAV_OBJ_NULL) {
                    tav_obj_list_get(stack, &depth, &outer);
                }
                if (depth == 0) {
                    return top;
                }
                top = outer[depth - 1];
                outer[depth - 1] = TAV_OBJ_NULL;
                ((tav_obj_list_t *)TAV_OBJ_TO_PTR(stack))->len--;
                continue;
            }
            case '"':
                json_consume(s);
                value = json_parse_string(s);
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                value = json_parse_number(s);
                break;
            case 't':
                json_consume(s);
                value = json_parse_literal(s, "rue", tav_const_true);
                break;
            case 'f':
                json_consume(s);
                value = json_parse_literal(s, "alse", tav_const_false);
                break;
            case 'n':
                json_consume(s);
                value = json_parse_literal(s, "ull", tav_const_none);
                break;
            default:
                json_syntax_error();  // also the end of the input before a complete value
        }
        if (top == TAV_OBJ_NULL) {
            if (!is_container) {
                return value;
            }
            top = value;
            continue;
        }
        if (tav_obj_is_type(top, &tav_type_list)) {
            tav_obj_list_append(top, value);
        } else if (key == TAV_OBJ_NULL) {
            if (is_container) {
                json_syntax_error();  // a container cannot be a key
            }
            key = value;
        } else {
            tav_obj_dict_store(top, key, value);
            key = TAV_OBJ_NULL;
        }
        if (is_container) {
            if (stack == TAV_OBJ_NULL) {
                stack = tav_obj_new_list(0, nullptr);
            }
            tav_obj_list_append(stack, top);
            top = value;
        }
    }
}

// ---- Decoding entry points --------------------------------------------------------------------

// loads(s): the one value that s holds, with only white space around it.
static tav_obj_t json_loads(tav_obj_t text) {
    json_stream_t s = {};
    s.source = JSON_SOURCE_MEMORY;
    size_t len;
    if (tav_obj_is_str_or_bytes(text)) {
        s.mem = (const byte *)tav_obj_str_get_data(text, &len);
    } else {
        tav_buffer_info_t info;
        tav_get_buffer_raise(text, &info, TAV_BUFFER_READ);
        s.mem = (const byte *)info.buf;
        len = info.len;
    }
    s.mem_end = s.mem + len;
    tav_obj_t value = json_parse(&s);
    while (json_is_space(json_peek(&s))) {
        json_consume(&s);
    }
    if (json_peek(&s) != 0) {
        json_syntax_error();
    }
    return value;
}
static TAV_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

// load(f): the first value read from a stream or through f.readinto; the rest
// of the input stays unread.
static tav_obj_t json_load(tav_obj_t f) {
    json_stream_t s = {};
    s.stream_obj = f;
    const tav_stream_p_t *proto = tav_get_stream(f);
    if (proto != nullptr && proto->read != nullptr) {
        s.source = JSON_SOURCE_STREAM;
        s.read = proto->read;
    } else {
        s.source = JSON_SOURCE_READINTO;
        tav_load_method(f, TAV_QSTR_readinto, s.python_readinto);
        s.bytearray_obj = tav_obj_new_bytearray_of_zeros(JSON_READINTO_CHUNK);
        s.python_readinto[2] = s.bytearray_obj;
    }
    return json_parse(&s);
}
static TAV_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

static const tav_rom_map_elem_t json_globals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___name__), TAV_ROM_QSTR(TAV_QSTR_json)},
    {TAV_ROM_QSTR(TAV_QSTR_dump), TAV_ROM_PTR(&json_dump_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_dumps), TAV_ROM_PTR(&json_dumps_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_load), TAV_ROM_PTR(&json_load_obj)},
    {TAV_ROM_QSTR(TAV_QSTR_loads), TAV_ROM_PTR(&json_loads_obj)},
};
static TAV_DEFINE_CONST_DICT(json_globals, json_globals_table);

const tav_obj_module_t tav_module_json = {{&tav_type_module}, (tav_obj_dict_t *)&json_globals};
