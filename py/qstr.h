// Interned strings: names handled as small numbers.
//
// Two constant pools live in flash: the fixed pool of 217 entries whose numbers
// are shared with compiled module files, then the sorted main pool of every
// name the firmware's own code uses (generated at build time from the
// TAV_QSTR_<name> references in the sources). Names first seen at run time go
// to heap pools that vanish with the heap at each interpreter start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "genhdr/qstrdefs.generated.h"  // enum of TAV_QSTR_<name> numbers

typedef size_t qstr;
typedef uint16_t qstr_short_t;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

constexpr size_t QSTR_MAX_LEN = 255;

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[];
};
static_assert(sizeof(qstr_pool_t) == 24, "pool header is 24 bytes");

// The flash pools (each stored with exactly its own number of texts).
extern const qstr_pool_t &tav_qstr_const_pool_static;
extern const qstr_pool_t &tav_qstr_const_pool;

// First number handed out at run time.
constexpr qstr QSTR_FIRST_RUNTIME = TAV_QSTR_number_of;

void qstr_init();
void qstr_reset();

qstr_hash_t qstr_compute_hash(const char *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len);  // 0 if not interned
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const char *qstr_data(qstr q, size_t *len);
