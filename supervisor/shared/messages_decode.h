// The message decoder over a given set of tables. decompress() uses the
// build's tables; tests decode hand-built records against their own.
#pragma once

#include <cstdint>

#include "supervisor/shared/messages.h"

// The four tables of a compressed message set (see messages.h).
struct tav_message_tables_t {
    const uint8_t *lengths;    // [j]: number of Huffman codes j + 1 bits long, j = 1..12
    const uint8_t *values;     // symbols in canonical code order
    const uint8_t *wlencount;  // [k]: number of dictionary words k + 2 symbols long
    const uint8_t *words;      // the words' symbols, shortest words first
};

extern const tav_message_tables_t tav_message_tables;

// Expands msg with the given tables into buffer (decompress_length(msg) bytes).
char *tav_message_decode(const tav_message_tables_t *tables, tav_rom_error_text_t msg, char *buffer);
