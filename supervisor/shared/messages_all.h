// Every message of the build with its source text; linked into tests only, to
// check that each record expands back to its text.
#pragma once

#include <cstddef>

#include "supervisor/shared/messages.h"

struct tav_message_text_t {
    const char *text;
    tav_rom_error_text_t msg;
};

extern const tav_message_text_t tav_message_all[];
extern const size_t tav_message_all_count;
