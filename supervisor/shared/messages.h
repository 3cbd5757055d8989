// Compressed messages: every human-readable text of the firmware is stored in
// flash as a compressed record and expanded only when shown.
//
// A message is written in the source as TAV_ERROR_TEXT("text"). The build scans
// the sources for these literals, compresses them all with one dictionary and
// one canonical Huffman code, and generates the tables plus a compile-time
// lookup from the literal to its record, so a text that was not collected is a
// compile error.
//
// Record layout: byte 0 is the expanded length L in bytes (0-255); the bit
// stream follows, read from the most significant bit of each byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A message handle is the address of its record.
typedef const uint8_t *tav_rom_error_text_t;

// L + 1: the buffer size needed for the text and its NUL.
size_t decompress_length(tav_rom_error_text_t msg);
// Writes the text and a NUL into buffer (decompress_length bytes) and returns it.
char *decompress(tav_rom_error_text_t msg, char *buffer);

// The generated tables (exposed for tests).
extern const uint8_t tav_message_lengths[13];
extern const uint8_t tav_message_values[];
extern const uint8_t tav_message_wlencount[10];
extern const uint8_t tav_message_words[];

#include "genhdr/messages.generated.h"

#define TAV_ERROR_TEXT(s) (tav_message_lookup(s))
