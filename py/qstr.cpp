// Interned strings: number lookup, interning and the run-time pools.
//
// The pools form a chain from the newest to the oldest: run-time heap pools,
// then the sorted main flash pool, then the fixed flash pool. A qstr number is
// the index in the whole chain, so each pool records how many entries come
// before it (total_prev_len) and a number is resolved by walking the chain
// until it falls inside a pool.
//
// Run-time texts are packed into heap chunks that the collector does not scan.
// Every chunk starts with the first text stored in it, so the pool entry of
// that text points at the chunk's head block and keeps the whole chunk alive.

#include "py/qstr.h"

#include <cstring>

#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

namespace {

constexpr qstr QSTR_EMPTY = TAV_QSTR_;
static_assert(TAV_QSTR_NULL == 0 && QSTR_EMPTY == 1, "0 is the null name and 1 the empty text");

// Smallest text chunk worth allocating; most names are far shorter.
constexpr size_t QSTR_CHUNK_MIN = 128;

// Bytes of a heap pool of `alloc` entries: header, text pointers, hashes, lengths.
constexpr size_t pool_bytes(size_t alloc) {
    return sizeof(qstr_pool_t) +
           alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
}
static_assert(pool_bytes(20) == 24 + 6 * 20);

// Interning may be asked for before the first qstr_init (zeroed state); the
// flash pools are valid from the start.
const qstr_pool_t *newest_pool() {
    const qstr_pool_t *pool = TAV_STATE_VM(last_pool);
    return pool != nullptr ? pool : &tav_qstr_const_pool;
}

// The pool holding q, with q turned into the index within that pool.
const qstr_pool_t *find_pool(qstr *q) {
    const qstr_pool_t *pool = newest_pool();
    while (*q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *q -= pool->total_prev_len;
    tav_assert(*q < pool->len);
    return pool;
}

// Byte order of the searched text against entry i, over the full texts.
int compare_entry(const qstr_pool_t *pool, size_t i, const char *str, size_t len) {
    size_t entry_len = pool->lengths[i];
    int c = memcmp(str, pool->qstrs[i], len < entry_len ? len : entry_len);
    if (c != 0) {
        return c;
    }
    return len < entry_len ? -1 : (len > entry_len ? 1 : 0);
}

// Reserves len bytes of text space, from the current chunk when it has room or
// can grow in place, else from a new chunk. Raises MemoryError when nothing fits.
char *reserve_text(size_t len) {
    byte *chunk = TAV_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && TAV_STATE_VM(qstr_last_used) + len > TAV_STATE_VM(qstr_last_alloc)) {
        size_t old_alloc = TAV_STATE_VM(qstr_last_alloc);
        if (m_renew_maybe(byte, chunk, old_alloc, old_alloc + len, false) != nullptr) {
            TAV_STATE_VM(qstr_last_alloc) = old_alloc + len;
        } else {
            // Give the unused tail back and leave the chunk to its pool entries.
            (void)m_renew_maybe(byte, chunk, old_alloc, TAV_STATE_VM(qstr_last_used), false);
            chunk = nullptr;
            TAV_STATE_VM(qstr_last_chunk) = nullptr;
            TAV_STATE_VM(qstr_last_alloc) = 0;
            TAV_STATE_VM(qstr_last_used) = 0;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = len > QSTR_CHUNK_MIN ? len : QSTR_CHUNK_MIN;
        chunk = (byte *)m_malloc_maybe_without_collect(alloc);
        if (chunk == nullptr) {
            alloc = len;
            chunk = (byte *)m_malloc_maybe_without_collect(alloc);
            if (chunk == nullptr) {
                tav_raise_msg_varg(&tav_type_MemoryError,
                                   TAV_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                                   (uint)len);
            }
        }
        TAV_STATE_VM(qstr_last_chunk) = chunk;
        TAV_STATE_VM(qstr_last_alloc) = alloc;
        TAV_STATE_VM(qstr_last_used) = 0;
    }
    char *text = (char *)chunk + TAV_STATE_VM(qstr_last_used);
    TAV_STATE_VM(qstr_last_used) += len;
    return text;
}

// The newest pool with a free entry: a new heap pool of twice the capacity when
// the newest one is full. The flash pools are never written; their declared
// capacity only seeds the size of the first heap pool.
qstr_pool_t *pool_with_room() {
    const qstr_pool_t *newest = newest_pool();
    bool in_flash = newest == &tav_qstr_const_pool || newest == &tav_qstr_const_pool_static;
    if (!in_flash && newest->len < newest->alloc) {
        return const_cast<qstr_pool_t *>(newest);
    }
    size_t alloc = newest->alloc * 2;
    size_t n_bytes = pool_bytes(alloc);
    qstr_pool_t *pool = (qstr_pool_t *)m_malloc_maybe(n_bytes);
    if (pool == nullptr) {
        // The text just stored may be the only one in its chunk: forget the
        // chunk so that nothing unreferenced stays recorded.
        TAV_STATE_VM(qstr_last_chunk) = nullptr;
        TAV_STATE_VM(qstr_last_alloc) = 0;
        TAV_STATE_VM(qstr_last_used) = 0;
        tav_raise_msg_varg(&tav_type_MemoryError,
                           TAV_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                           (uint)n_bytes);
    }
    qstr_hash_t *hashes = (qstr_hash_t *)&pool->qstrs[alloc];
    pool->prev = newest;
    pool->total_prev_len = newest->total_prev_len + newest->len;
    pool->is_sorted = 0;
    pool->alloc = alloc;
    pool->len = 0;
    pool->hashes = hashes;
    pool->lengths = hashes + alloc;
    TAV_STATE_VM(last_pool) = pool;
    return pool;
}

}  // namespace

void qstr_init() {
    TAV_STATE_VM(last_pool) = &tav_qstr_const_pool;
    TAV_STATE_VM(qstr_last_chunk) = nullptr;
    TAV_STATE_VM(qstr_last_alloc) = 0;
    TAV_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset() { qstr_init(); }

qstr_hash_t qstr_compute_hash(const char *data, size_t len) {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; ++i) {
        h = (h * 33) ^ (uint8_t)data[i];
    }
    h &= 0xff;
    return h != 0 ? (qstr_hash_t)h : 1;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return QSTR_EMPTY;
    }
    qstr_hash_t hash = qstr_compute_hash(str, str_len);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t lo = 0;
        size_t hi = pool->len - 1;
        if (pool->is_sorted) {
            // Narrow to at most two neighbours; the entry, if present, lies in [lo, hi].
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                if (compare_entry(pool, mid, str, str_len) > 0) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
        }
        for (size_t i = lo; i <= hi; ++i) {
            if (pool->hashes[i] == hash && pool->lengths[i] == str_len &&
                memcmp(pool->qstrs[i], str, str_len) == 0) {
                return pool->total_prev_len + i;
            }
        }
    }
    return TAV_QSTR_NULL;
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, strlen(str)); }

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != TAV_QSTR_NULL) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        tav_raise_msg(&tav_type_RuntimeError, TAV_ERROR_TEXT("name too long"));
    }
    char *text = reserve_text(len + 1);
    memcpy(text, str, len);
    text[len] = '\0';
    qstr_hash_t hash = qstr_compute_hash(text, len);

    qstr_pool_t *pool = pool_with_room();
    size_t i = pool->len;
    const_cast<qstr_hash_t *>(pool->hashes)[i] = hash;
    const_cast<qstr_len_t *>(pool->lengths)[i] = (qstr_len_t)len;
    pool->qstrs[i] = text;
    pool->len = i + 1;
    return pool->total_prev_len + i;
}

qstr_hash_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(&q);
    return pool->hashes[q];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(&q);
    return pool->lengths[q];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(&q);
    return pool->qstrs[q];
}

const char *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(&q);
    *len = pool->lengths[q];
    return pool->qstrs[q];
}
