// The interpreter's side of the console editor: the completeness test for
// continuation lines and the search behind Tab completion.
#include "py/repl.h"

#include <cstring>

#include "py/map.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/tavprint.h"

// ---- Completeness ---------------------------------------------------------------

namespace {

enum quote_t : uint8_t { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE };

bool is_id_char(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Starts with a decorator or a keyword that opens a block.
bool starts_compound(const char *input) {
    static const char *const words[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    if (input[0] == '@') {
        return true;
    }
    for (const char *w : words) {
        size_t n = strlen(w);
        if (strncmp(input, w, n) == 0 && !is_id_char((uint8_t)input[n])) {
            return true;
        }
    }
    return false;
}

// One quote character q at text[i] of a text of len bytes: opens or closes a
// string in *state. Returns how many further bytes it consumed (2 for a triple quote).
size_t scan_quote(const char *text, size_t len, size_t i, quote_t *state) {
    char q = text[i];
    quote_t single = q == '\'' ? Q_1_SINGLE : Q_1_DOUBLE;
    quote_t triple = q == '\'' ? Q_3_SINGLE : Q_3_DOUBLE;
    if ((*state == Q_NONE || *state == triple) && i + 2 < len && text[i + 1] == q && text[i + 2] == q) {
        *state = *state == Q_NONE ? triple : Q_NONE;
        return 2;
    }
    if (*state == Q_NONE) {
        *state = single;
    } else if (*state == single) {
        *state = Q_NONE;
    }
    return 0;
}

}  // namespace

bool tav_repl_continue_with_input(const char *input) {
    size_t len = strlen(input);
    if (len == 0) {
        return false;
    }
    bool compound = starts_compound(input);
    quote_t state = Q_NONE;
    int n_paren = 0;
    int n_bracket = 0;
    int n_brace = 0;
    for (size_t i = 0; i < len; i++) {
        char c = input[i];
        if (c == '\'' || c == '"') {
            i += scan_quote(input, len, i, &state);
        } else if (state != Q_NONE) {
            if (c == '\\' && i + 1 < len && (input[i + 1] == '\'' || input[i + 1] == '"' || input[i + 1] == '\\')) {
                i++;
            }
        } else if (c == '(') {
            n_paren++;
        } else if (c == ')') {
            n_paren--;
        } else if (c == '[') {
            n_bracket++;
        } else if (c == ']') {
            n_bracket--;
        } else if (c == '{') {
            n_brace++;
        } else if (c == '}') {
            n_brace--;
        }
    }
    if (state == Q_3_SINGLE || state == Q_3_DOUBLE) {
        return true;
    }
    if ((n_paren > 0 || n_bracket > 0 || n_brace > 0) && state == Q_NONE) {
        return true;
    }
    if (input[len - 1] == '\\') {
        return true;
    }
    if (input[len - 1] == '\n') {
        return false;
    }
    return compound;
}

// ---- Completion --------------------------------------------------------------------

namespace {

constexpr size_t WORD_SLOT = 16;  // column width of the listing
constexpr size_t LINE_WIDTH = 64;
const char import_str[] = "import ";

bool is_word_char(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

qstr last_qstr() {
    const qstr_pool_t *pool = TAV_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// An attribute lookup that never raises and shows no warning.
tav_obj_t load_attr_quietly(tav_obj_t obj, qstr q) {
    size_t saved = TAV_STATE_THREAD(warnings_action);
    TAV_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    tav_obj_t dest[2];
    tav_load_method_protected(obj, q, dest, true);
    TAV_STATE_THREAD(warnings_action) = saved;
    return dest[0];
}

bool builtin_module_exists(qstr q) {
    tav_obj_t key = TAV_OBJ_NEW_QSTR(q);
    return tav_map_lookup((tav_map_t *)&tav_builtin_module_map, key, TAV_MAP_LOOKUP) != nullptr ||
           tav_map_lookup((tav_map_t *)&tav_builtin_extensible_module_map, key, TAV_MAP_LOOKUP) != nullptr;
}

// What the names are matched against: the attributes of obj, or the built-in modules.
struct search_t {
    tav_obj_t obj;
    bool modules;
    const char *prefix;
    size_t n;
};

// Whether interned string q completes the search's prefix.
bool matches(const search_t &s, qstr q) {
    size_t d_len;
    const char *d = (const char *)qstr_data(q, &d_len);
    if (s.n == 0 && d_len > 0 && d[0] == '_') {
        return false;
    }
    if (d_len < s.n || strncmp(d, s.prefix, s.n) != 0) {
        return false;
    }
    return s.modules ? builtin_module_exists(q) : load_attr_quietly(s.obj, q) != TAV_OBJ_NULL;
}

void print_spaces(const tav_print_t *print, size_t n) {
    static const char spaces[] = "                ";  // WORD_SLOT + 1 of them at most
    while (n > 0) {
        size_t k = n < sizeof spaces - 1 ? n : sizeof spaces - 1;
        print->print_strn(print->data, spaces, k);
        n -= k;
    }
}

// Prints every match in columns of WORD_SLOT within LINE_WIDTH, starting on a new line.
void print_matches(const search_t &s, qstr first, qstr last, const tav_print_t *print) {
    size_t line_len = LINE_WIDTH;  // as if the line were full, so the first name starts a line
    for (qstr q = first; q <= last; q++) {
        if (!matches(s, q)) {
            continue;
        }
        size_t d_len;
        const char *d = (const char *)qstr_data(q, &d_len);
        size_t gap = (WORD_SLOT - line_len % WORD_SLOT) % WORD_SLOT;
        if (gap < 2) {
            gap += WORD_SLOT;
        }
        if (line_len + gap + d_len > LINE_WIDTH) {
            print->print_strn(print->data, "\n", 1);
            line_len = d_len;
        } else {
            print_spaces(print, gap);
            line_len += gap + d_len;
        }
        print->print_strn(print->data, d, d_len);
    }
    print->print_strn(print->data, "\n", 1);
}

}  // namespace

int tav_repl_autocomplete(const char *str, size_t len, const tav_print_t *print, const char **compl_str) {
    // The word before the cursor.
    const char *top = str + len;
    const char *word = top;
    while (word > str && is_word_char((uint8_t)word[-1])) {
        word--;
    }

    // Resolve the dotted segments; the last one is the prefix to complete.
    tav_map_elem_t *main_elem = tav_map_lookup((tav_map_t *)&tav_builtin_module_map,
                                               TAV_OBJ_NEW_QSTR(TAV_QSTR___main__), TAV_MAP_LOOKUP);
    if (main_elem == nullptr) {
        return 0;
    }
    tav_obj_t obj = main_elem->value;
    const char *seg = word;
    for (const char *p = word; p < top; p++) {
        if (*p != '.') {
            continue;
        }
        qstr q = qstr_find_strn(seg, (size_t)(p - seg));
        if (q == 0) {
            return 0;
        }
        obj = load_attr_quietly(obj, q);
        if (obj == TAV_OBJ_NULL) {
            return 0;
        }
        seg = p + 1;
    }
    search_t s = {obj, len > 6 && strncmp(str, import_str, 7) == 0, seg, (size_t)(top - seg)};

    // Find the first and last matches and their longest common prefix.
    qstr q_first = 0;
    qstr q_last = 0;
    size_t common = 0;
    const char *first_text = nullptr;
    qstr end = last_qstr();
    for (qstr q = 2; q < end; q++) {
        if (!matches(s, q)) {
            continue;
        }
        size_t d_len;
        const char *d = (const char *)qstr_data(q, &d_len);
        if (q_first == 0) {
            q_first = q;
            first_text = d;
            common = d_len;
        } else {
            size_t i = s.n;
            while (i < common && i < d_len && d[i] == first_text[i]) {
                i++;
            }
            common = i;
        }
        q_last = q;
    }

    if (q_first == 0) {
        // Nothing matched: at the start of the line, offer the import keyword.
        if (word == str && s.n >= 1 && s.n <= 6 && seg == word && strncmp(word, import_str, s.n) == 0) {
            *compl_str = import_str + s.n;
            return (int)(7 - s.n);
        }
        return 0;
    }
    if (q_first == q_last || common > s.n) {
        *compl_str = first_text + s.n;
        return (int)(common - s.n);
    }
    print_matches(s, q_first, q_last, print);
    return -1;
}
