// Character classes from one flash table, and the UTF-8 walkers.
#include "py/unicode.h"

namespace {
// Answers character-class queries by a table lookup and walks UTF-8 text by lead byte. Each class
// is one bit, class_of combines them for a code, and the table built from it serves the unichar_is
// functions through has_class. The UTF-8 half rests on continuation_count, which utf8_check uses
// to validate and utf8_char_size to step.
enum : uint8_t {
    C_PRINT = 0x01,
    C_SPACE = 0x02,
    C_DIGIT = 0x04,
    C_ALPHA = 0x08,
    C_UPPER = 0x10,
    C_LOWER = 0x20,
    C_XDIGIT = 0x40,
};

// One byte of class bits per ASCII code.
constexpr uint8_t class_of(unsigned c) {
    uint8_t bits = 0;
    if (c >= 32 && c <= 126) {
        bits |= C_PRINT;
    }
    // The range from tab to CR is codes 9 to 13, so it takes in LF, VT and FF too.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        bits |= C_SPACE;
    }
    if (c >= '0' && c <= '9') {
        bits |= C_DIGIT | C_XDIGIT;
    }
    if (c >= 'A' && c <= 'Z') {
        bits |= C_ALPHA | C_UPPER;
    }
    if (c >= 'a' && c <= 'z') {
        bits |= C_ALPHA | C_LOWER;
    }
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        bits |= C_XDIGIT;
    }
    return bits;
}

struct class_table_t {
    uint8_t bits[128];
    // Runs at compile time, since the one instance is constexpr; no start-up code has to fill the
    // table.
    constexpr class_table_t() : bits() {
        for (unsigned c = 0; c < 128; c++) {
            bits[c] = class_of(c);
        }
    }
};
constexpr class_table_t class_table;

static_assert(class_table.bits[(uint8_t)' '] == (C_PRINT | C_SPACE));
static_assert(class_table.bits[(uint8_t)'\v'] == C_SPACE && class_table.bits[0x7f] == 0);
static_assert(class_table.bits[(uint8_t)'b'] == (C_PRINT | C_ALPHA | C_LOWER | C_XDIGIT));
}  // namespace

// The range test must come first, as it keeps c inside the 128 entries. One matching bit is
// enough, so a mask of several classes means "any of these".
static bool has_class(unichar c, uint8_t bits) { return c < 128 && (class_table.bits[c] & bits) != 0; }

bool unichar_isspace(unichar c) { return has_class(c, C_SPACE); }
bool unichar_isalpha(unichar c) { return has_class(c, C_ALPHA); }
bool unichar_isdigit(unichar c) { return has_class(c, C_DIGIT); }
bool unichar_isxdigit(unichar c) { return has_class(c, C_XDIGIT); }
bool unichar_isprint(unichar c) { return has_class(c, C_PRINT); }
bool unichar_isupper(unichar c) { return has_class(c, C_UPPER); }
bool unichar_islower(unichar c) { return has_class(c, C_LOWER); }
bool unichar_isident(unichar c) { return has_class(c, C_ALPHA | C_DIGIT) || c == '_'; }

// Upper and lower case lie 32 apart in ASCII: "A" is 65 and "a" is 97.
unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 32 : c; }
unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 32 : c; }

int unichar_xdigit_value(unichar c) {
    if (c <= '9') {
        return (int)(c - '0');
    }
    // Setting bit 0x20 folds upper case to lower: "B" is 0x42, becomes 0x62, and gives 1 + 10 =
    // 11.
    return (int)((c | 0x20) - 'a' + 10);
}

// ---- UTF-8 -----------------------------------------------------------------------

// Continuation bytes that follow the lead byte c, or -1 when c cannot lead.
static int continuation_count(byte c) {
    if (c < 0x80) {
        return 0;
    }
    if (c >= 0xc0 && c <= 0xdf) {
        return 1;
    }
    if (c >= 0xe0 && c <= 0xef) {
        return 2;
    }
    if (c >= 0xf0 && c <= 0xf7) {
        return 3;
    }
    // Reached by 80..BF, which only continue a character, and by F8..FF.
    return -1;
}

bool utf8_check(const byte *p, size_t len) {
    const byte *end = p + len;
    while (p < end) {
        int more = continuation_count(*p++);
        // p is already past the lead byte, so end - p counts what is left for continuations. E2 82
        // at the end of the text needs 2 but has 1, and is refused before the loop could read past
        // end.
        if (more < 0 || end - p < more) {
            return false;
        }
        for (; more > 0; more--) {
            if (!utf8_is_continuation(*p++)) {
                return false;
            }
        }
    }
    return true;
}

size_t utf8_char_size(byte b) {
    int more = continuation_count(b);
    return more < 0 ? 1 : (size_t)more + 1;
}

size_t utf8_charlen(const byte *p, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        n += !utf8_is_continuation(p[i]);
    }
    return n;
}

unichar utf8_get_char(const byte *p, const byte *end, size_t *size) {
    size_t n = utf8_char_size(*p);
    // One-byte results cover ASCII and bytes that cannot lead; both come back as their own value.
    if (n == 1 || (size_t)(end - p) < n) {
        *size = 1;
        return *p;
    }
    // The shift strips the length marker from the lead byte, leaving 5, 4 or 3 bits for n of 2, 3
    // or 4. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    unichar c = *p & (0x7f >> n);
    for (size_t i = 1; i < n; i++) {
        c = (c << 6) | (p[i] & 0x3f);
    }
    *size = n;
    return c;
}

// Steps by skipping continuation bytes, not by the lead's length, so it also works from the middle
// of a character. At end it stays put.
const byte *utf8_next_char(const byte *p, const byte *end) {
    if (p < end) {
        p++;
    }
    while (p < end && utf8_is_continuation(*p)) {
        p++;
    }
    return p;
}

// Backs up at least one byte, then on to a byte that is not a continuation; start stops it even if
// that byte is one.
const byte *utf8_prev_char(const byte *p, const byte *start) {
    if (p > start) {
        p--;
    }
    while (p > start && utf8_is_continuation(*p)) {
        p--;
    }
    return p;
}
