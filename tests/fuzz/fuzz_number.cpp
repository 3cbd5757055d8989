// Fuzz target: number text through the integer, float and complex parsers,
// both directly (over the fuzzer's own buffer, so that a read past the end is
// caught) and through the int(), float() and complex() constructors.
//
// The first byte picks the parser, its top bit whether a constructor gets str
// or bytes; the second byte is the base for int(text, base); the rest is the
// text:
//   0  int(text)           1  int(text, base)      2  float(text)
//   3  complex(text)       4  a number literal (float or imaginary), and the
//                             unsigned-decimal scanner under it
// Properties checked besides "no crash":
//   - the direct parse and the constructor agree (same value or same error);
//   - an int's decimal text equals the one computed here from the digits;
//   - every result prints as text that reads back to the same value (floats
//     and complex parts to the same float word).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "py/floatparse.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

enum kind_t : uint8_t { INT_TEXT, INT_BASE, FLOAT_TEXT, COMPLEX_TEXT, LITERAL, NUM_KINDS };

// ---- The reference integer: the digits' value, computed independently -----

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The decimal text of the integer written in text in base (0: from the
// prefix), for the texts this simple reading understands: ASCII space around,
// one sign, the base's prefix, digits and underscores. Empty when it does not
// understand the text; which texts are valid is not judged here, only the
// value of those the parser accepts.
std::string reference_int(std::string_view text, int base) {
    size_t b = 0, e = text.size();
    while (b < e && is_ascii_space(text[b])) ++b;
    while (e > b && is_ascii_space(text[e - 1])) --e;
    bool neg = false;
    if (b < e && (text[b] == '+' || text[b] == '-')) {
        neg = text[b] == '-';
        ++b;
    }
    if (e - b >= 2 && text[b] == '0') {
        char p = (char)(text[b + 1] | 0x20);
        int prefixed = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
        if (prefixed != 0 && (base == 0 || base == prefixed)) {
            base = prefixed;
            b += 2;
        }
    }
    if (base == 0) {
        base = 10;
    }
    if (base < 2 || base > 36) {
        return {};
    }
    // Little-endian limbs of 10^9.
    std::vector<uint32_t> limbs;
    bool any_digit = false;
    for (size_t i = b; i < e; ++i) {
        if (text[i] == '_') continue;
        int d = digit_value(text[i]);
        if (d >= base) return {};
        any_digit = true;
        uint64_t carry = (uint64_t)d;
        for (uint32_t &limb : limbs) {
            uint64_t v = (uint64_t)limb * (uint64_t)base + carry;
            limb = (uint32_t)(v % 1000000000u);
            carry = v / 1000000000u;
        }
        if (carry != 0) limbs.push_back((uint32_t)carry);
    }
    if (!any_digit) {
        return {};
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    if (limbs.empty()) {
        return "0";
    }
    std::string out = neg ? "-" : "";
    out += std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

// Longer texts cost the reference too much time for what they add.
constexpr size_t REFERENCE_MAX_LEN = 2048;

// ---- One input --------------------------------------------------------------

struct input_t {
    kind_t kind;
    bool as_bytes;
    int base;
    const char *text;  // the fuzzer's buffer: exactly len bytes
    size_t len;
    bool utf8;
    std::string reference;  // for the integer kinds; empty: unknown
};
input_t in;

struct call_t {
    bool constructor;
    tav_obj_t result;
};

// Well-formed UTF-8 sequences (lead byte and continuation bytes); a str is
// only made of such text, anything else goes to the constructors as bytes.
bool valid_utf8(const char *s, size_t len) {
    for (size_t i = 0; i < len;) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : SIZE_MAX;
        if (n == SIZE_MAX || len - i - 1 < n) {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (((unsigned char)s[i + k] & 0xc0) != 0x80) {
                return false;
            }
        }
        i += n + 1;
    }
    return true;
}

// The text as the constructor of its kind gets it: str or bytes, str only when
// it is UTF-8 (complex() takes only str, so its text must be).
tav_obj_t text_object() {
    if (in.as_bytes || !in.utf8) {
        return tav_obj_new_bytes((const byte *)in.text, in.len);
    }
    return tav_obj_new_str(in.text, in.len);
}

void call_parser(void *arg) {
    call_t *c = (call_t *)arg;
    if (c->constructor) {
        tav_obj_t args[2] = {text_object(), TAV_OBJ_NEW_SMALL_INT(in.base)};
        const tav_obj_type_t *type = in.kind == FLOAT_TEXT     ? &tav_type_float
                                     : in.kind == COMPLEX_TEXT ? &tav_type_complex
                                                               : &tav_type_int;
        c->result = tav_call_function_n_kw(TAV_OBJ_FROM_PTR(type), in.kind == INT_BASE ? 2 : 1, 0, args);
        return;
    }
    switch (in.kind) {
        case INT_TEXT:
        case INT_BASE:
            c->result = tav_parse_num_integer(in.text, in.len, in.kind == INT_TEXT ? 10 : in.base, nullptr);
            break;
        case FLOAT_TEXT:
            c->result = tav_parse_num_decimal(in.text, in.len, false, false, nullptr);
            break;
        case COMPLEX_TEXT:
            c->result = tav_parse_num_decimal(in.text, in.len, true, true, nullptr);
            break;
        default:
            c->result = tav_parse_num_decimal(in.text, in.len, true, false, nullptr);
            break;
    }
}

// Equal in the bits a float word keeps (the printed form of a complex part
// reads back to the same float word, not to the same 32 bits).
bool same_float(tav_float_t a, tav_float_t b) {
    return tav_obj_new_float(a) == tav_obj_new_float(b);
}

// The same number: floats and complex parts in the kept bits (NaN is one word).
bool same_number(tav_obj_t a, tav_obj_t b) {
    if (tav_obj_is_float(a) && tav_obj_is_float(b)) {
        return same_float(tav_obj_float_get(a), tav_obj_float_get(b));
    }
    if (tav_obj_is_type(a, &tav_type_complex) && tav_obj_is_type(b, &tav_type_complex)) {
        const tav_obj_complex_t *x = (const tav_obj_complex_t *)TAV_OBJ_TO_PTR(a);
        const tav_obj_complex_t *y = (const tav_obj_complex_t *)TAV_OBJ_TO_PTR(b);
        return same_float(x->real, y->real) && same_float(x->imag, y->imag);
    }
    if (tav_obj_is_float(a) || tav_obj_is_float(b)) {
        return false;
    }
    return tav_obj_equal(a, b);
}

char printed[16384];

struct read_back_t {
    tav_obj_t value;
    std::string_view text;
    tav_obj_t back;
};

void read_back(void *arg) {
    read_back_t *r = (read_back_t *)arg;
    if (tav_obj_is_int(r->value)) {
        r->back = tav_parse_num_integer(r->text.data(), r->text.size(), 10, nullptr);
    } else {
        bool complex = !tav_obj_is_float(r->value);
        r->back = tav_parse_num_decimal(r->text.data(), r->text.size(), complex, complex, nullptr);
    }
}

// The result printed and read back by the parser of its kind.
void check_reads_back(tav_obj_t v) {
    size_t len;
    if (!fuzz_repr(v, printed, sizeof(printed), &len)) {
        fuzz_fail("the printed number does not fit %zu bytes", sizeof(printed));
    }
    read_back_t r = {v, std::string_view(printed, len), TAV_OBJ_NULL};
    if (tav_obj_is_int(v)) {
        if (!in.reference.empty() && r.text != in.reference) {
            fuzz_fail("int of %.*s is %.*s, its digits say %s", (int)in.len, in.text, (int)len, printed,
                      in.reference.c_str());
        }
    } else if (tav_obj_is_type(v, &tav_type_complex)) {
        // "(a+bj)" reads back without its parentheses. A zero real part (of
        // either sign) is not printed, so it reads back as +0.
        if (r.text.size() >= 2 && r.text.front() == '(' && r.text.back() == ')') {
            r.text = r.text.substr(1, r.text.size() - 2);
        }
        const tav_obj_complex_t *c = (const tav_obj_complex_t *)TAV_OBJ_TO_PTR(v);
        if (c->real == 0.0f) {
            v = tav_obj_new_complex(0.0f, c->imag);
        }
    } else if (!tav_obj_is_float(v)) {
        fuzz_fail("a number parser returned a %s", qstr_str(tav_obj_get_type_qstr(v)));
    }
    tav_obj_t exc;
    if (fuzz_try(read_back, &r, &exc) != nullptr) {
        fuzz_print_exception(exc);
        fuzz_fail("the printed number %.*s does not read back", (int)len, printed);
    }
    if (!same_number(v, r.back)) {
        fuzz_fail("%.*s reads back as a different number", (int)len, printed);
    }
}

void number_input(const uint8_t *, size_t) {
    if (in.kind == LITERAL) {
        tav_float_t f;
        const char *end = tav_parse_float_internal(in.text, in.len, &f);
        if (end != nullptr && (end < in.text || end > in.text + in.len)) {
            fuzz_fail("the decimal scanner stopped outside its text");
        }
    }
    call_t direct = {false, TAV_OBJ_NULL};
    tav_obj_t direct_exc = TAV_OBJ_NULL;
    const tav_obj_type_t *direct_error = fuzz_try(call_parser, &direct, &direct_exc);
    if (direct_error != nullptr && direct_error != &tav_type_ValueError && direct_error != &tav_type_MemoryError) {
        fuzz_print_exception(direct_exc);
        fuzz_fail("the parser raised an exception of an unexpected type");
    }
    if (in.kind != LITERAL && !(in.kind == COMPLEX_TEXT && !in.utf8)) {
        call_t constructed = {true, TAV_OBJ_NULL};
        const tav_obj_type_t *constructor_error = fuzz_try(call_parser, &constructed);
        if (direct_error == &tav_type_MemoryError || constructor_error == &tav_type_MemoryError) {
            return;
        }
        if (direct_error != constructor_error) {
            fuzz_fail("the parser raised %s, the constructor %s",
                      direct_error != nullptr ? qstr_str(direct_error->name) : "nothing",
                      constructor_error != nullptr ? qstr_str(constructor_error->name) : "nothing");
        }
        if (direct_error == nullptr && !same_number(direct.result, constructed.result)) {
            fuzz_fail("the parser and the constructor give different numbers");
        }
    }
    if (direct_error == nullptr) {
        check_reads_back(direct.result);
    }
}

const tav_obj_type_t *const expected[] = {&tav_type_MemoryError, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    in.kind = (kind_t)((data[0] & 0x7f) % NUM_KINDS);
    in.as_bytes = (data[0] & 0x80) != 0 && in.kind != COMPLEX_TEXT;
    in.base = data[1] % 38;  // 2-36, and 0, 1 and 37 for the base checks
    in.text = (const char *)data + 2;
    in.len = size - 2;
    in.utf8 = valid_utf8(in.text, in.len);
    in.reference.clear();
    if ((in.kind == INT_TEXT || in.kind == INT_BASE) && in.len <= REFERENCE_MAX_LEN) {
        in.reference = reference_int(std::string_view(in.text, in.len), in.kind == INT_TEXT ? 10 : in.base);
    }
    fuzz_input(number_input, data, size, expected);
    return 0;
}
