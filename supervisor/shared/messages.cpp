// Expanding compressed messages.
//
// A record is the text's byte length L and a bit stream of canonical Huffman
// codes over 8-bit symbols: characters, dictionary words (whose symbols may be
// further words) and references to interned strings. Decoding stops after
// exactly L bytes, uses only the caller's buffer and never allocates, so a
// message can be shown when the heap is gone or full.
#include "supervisor/shared/messages_decode.h"

#include "py/qstr.h"

namespace {

constexpr uint8_t SYM_QSTR = 1;
constexpr uint8_t SYM_WORD_FIRST = 0x80;
constexpr unsigned int NUM_WORDS = 82;
constexpr unsigned int QSTR_BITS = 11;
constexpr unsigned int MAX_CODE_BITS = 13;
constexpr unsigned int WORD_GROUPS = 10;
// The build never nests words deeper than this (MAX_WORD_DEPTH in
// tools/gen_messages.py); the bound also keeps a damaged table finite.
constexpr int MAX_WORD_DEPTH = 8;

struct bit_reader_t {
    const uint8_t *pos;
    uint8_t mask;

    unsigned int next() {
        unsigned int bit = (*pos & mask) != 0;
        mask >>= 1;
        if (mask == 0) {
            mask = 0x80;
            pos++;
        }
        return bit;
    }
};

// Appends to the caller's buffer, never beyond the message's stated length.
struct text_writer_t {
    char *buf;
    size_t len;
    size_t limit;

    void add_byte(uint32_t b) {
        if (len < limit) {
            buf[len++] = (char)b;
        }
    }
    void add_char(uint32_t c) {
        // Symbols are at most 0xff; characters above 0x7f take two bytes.
        if (c < 0x80) {
            add_byte(c);
        } else {
            add_byte(0xc0 | (c >> 6));
            add_byte(0x80 | (c & 0x3f));
        }
    }
};

uint8_t read_symbol(const tav_message_tables_t *t, bit_reader_t *bits) {
    unsigned int code = 0;
    unsigned int limit = 0;
    unsigned int base = 0;
    for (unsigned int k = 1;; k++) {
        code = 2 * code + bits->next();
        if (code < limit) {
            break;
        }
        if (k >= MAX_CODE_BITS) {
            return ' ';  // no code is this long: the tables and the record disagree
        }
        limit = 2 * limit + t->lengths[k];
        base += t->lengths[k];
    }
    return t->values[base + code - limit];
}

void put_utf8(const tav_message_tables_t *t, text_writer_t *out, uint8_t sym, int depth) {
    unsigned int n = (unsigned int)sym - SYM_WORD_FIRST;
    if (sym < SYM_WORD_FIRST || n >= NUM_WORDS) {
        out->add_char(sym);
        return;
    }
    if (depth >= MAX_WORD_DEPTH) {
        return;
    }
    // Words are grouped by length: find the group of word n and its offset.
    size_t offset = 0;
    unsigned int word_len = 2;
    unsigned int group = 0;
    while (group < WORD_GROUPS && n >= t->wlencount[group]) {
        n -= t->wlencount[group];
        offset += (size_t)t->wlencount[group] * word_len;
        word_len++;
        group++;
    }
    if (group == WORD_GROUPS) {
        return;  // word number beyond the table
    }
    const uint8_t *word = t->words + offset + (size_t)n * word_len;
    for (unsigned int i = 0; i < word_len && out->len < out->limit; i++) {
        put_utf8(t, out, word[i], depth + 1);
    }
}

}  // namespace

const tav_message_tables_t tav_message_tables = {
    tav_message_lengths,
    tav_message_values,
    tav_message_wlencount,
    tav_message_words,
};

size_t decompress_length(tav_rom_error_text_t msg) { return msg == nullptr ? 1 : (size_t)msg[0] + 1; }

char *tav_message_decode(const tav_message_tables_t *tables, tav_rom_error_text_t msg, char *buffer) {
    if (msg == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    text_writer_t out{buffer, 0, msg[0]};
    bit_reader_t bits{msg + 1, 0x80};
    // Every symbol but a reference to an empty string adds at least one byte;
    // the bound only matters for a damaged record.
    for (size_t symbols = 0; out.len < out.limit && symbols < 2 * (size_t)out.limit + 1; symbols++) {
        uint8_t sym = read_symbol(tables, &bits);
        if (sym == SYM_QSTR) {
            qstr q = 0;
            for (unsigned int i = 0; i < QSTR_BITS; i++) {
                q = (q << 1) | bits.next();
            }
            for (const char *s = qstr_str(q); *s != '\0'; s++) {
                out.add_byte((unsigned char)*s);
            }
        } else {
            put_utf8(tables, &out, sym, 0);
        }
    }
    buffer[out.len] = '\0';
    return buffer;
}

char *decompress(tav_rom_error_text_t msg, char *buffer) { return tav_message_decode(&tav_message_tables, msg, buffer); }
