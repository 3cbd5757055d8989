// Interned strings: the hash, lookups in the flash pools, interning into heap
// pools and text chunks, numbering across pools, and behaviour when the heap
// refuses memory.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"

namespace {

// The top of the calling thread's stack, so that a collection scans every frame
// of the test.
char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

// Runs f under an exception handler; returns the exception raised, or NULL.
template <typename F>
tav_obj_t raised_by(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return TAV_OBJ_NULL;
    }
    return (tav_obj_t)nlr.ret_val;
}

// The message an exception carries, or "" when it has none.
std::string exception_text(tav_obj_t exc) {
    tav_obj_exception_t *e = (tav_obj_exception_t *)TAV_OBJ_TO_PTR(exc);
    if (e->args == nullptr || e->args->len == 0) {
        return "";
    }
    tav_obj_t arg = e->args->items[0];
    if (tav_obj_is_qstr(arg)) {
        return qstr_str(TAV_OBJ_QSTR_VALUE(arg));
    }
    tav_obj_str_t *s = (tav_obj_str_t *)TAV_OBJ_TO_PTR(arg);
    return std::string((const char *)s->data, s->len);
}

const tav_obj_type_t *exception_type(tav_obj_t exc) {
    return ((tav_obj_base_t *)TAV_OBJ_TO_PTR(exc))->type;
}

size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

class QstrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        memset((void *)&tav_state_ctx, 0, sizeof(tav_state_ctx));
        TAV_STATE_THREAD(stack_top) = thread_stack_top();
        TAV_STATE_THREAD(stack_limit) = 1 << 20;
        gc_init(heap_, heap_ + sizeof(heap_));
        qstr_init();
    }
    void TearDown() override {
        while (gc_is_locked()) {
            gc_unlock();
        }
        gc_deinit();
        qstr_reset();
    }

    // Interns n names "<prefix><i>" and returns their numbers.
    static std::vector<qstr> intern_names(const char *prefix, size_t n) {
        std::vector<qstr> out;
        for (size_t i = 0; i < n; ++i) {
            std::string s = prefix + std::to_string(i);
            out.push_back(qstr_from_strn(s.data(), s.size()));
        }
        return out;
    }

    alignas(16) static inline byte heap_[64 * 1024];
};

TEST_F(QstrTest, HashOfEmptyTextIsFiveAndNoHashIsZero) {
    EXPECT_EQ(qstr_compute_hash("", 0), 5);
    // Every text of up to two bytes: some of them have a raw hash of 0.
    char buf[2];
    for (int a = 0; a < 256; ++a) {
        buf[0] = (char)a;
        ASSERT_NE(qstr_compute_hash(buf, 1), 0) << a;
        for (int b = 0; b < 256; ++b) {
            buf[1] = (char)b;
            ASSERT_NE(qstr_compute_hash(buf, 2), 0) << a << "," << b;
        }
    }
}

// The generator computes the flash pools' hashes on its own; both must agree,
// and every flash name must be found again under its own number.
TEST_F(QstrTest, EveryFlashEntryIsFoundUnderItsNumber) {
    const qstr_pool_t *pools[] = {&tav_qstr_const_pool_static, &tav_qstr_const_pool};
    EXPECT_EQ(tav_qstr_const_pool.prev, &tav_qstr_const_pool_static);
    EXPECT_EQ(tav_qstr_const_pool.total_prev_len, tav_qstr_const_pool_static.len);
    EXPECT_TRUE(tav_qstr_const_pool.is_sorted);
    EXPECT_EQ(tav_qstr_const_pool.total_prev_len + tav_qstr_const_pool.len, QSTR_FIRST_RUNTIME);
    for (const qstr_pool_t *pool : pools) {
        for (size_t i = 0; i < pool->len; ++i) {
            qstr q = pool->total_prev_len + i;
            const char *text = pool->qstrs[i];
            size_t len = pool->lengths[i];
            ASSERT_EQ(strlen(text), len) << q;
            if (q == TAV_QSTR_NULL) {
                continue;  // the null name: no text of its own (the empty text is number 1)
            }
            ASSERT_EQ(qstr_compute_hash(text, len), pool->hashes[i]) << text;
            ASSERT_EQ(qstr_find_strn(text, len), q) << text;
            ASSERT_EQ(qstr_from_strn(text, len), q) << text;
            size_t data_len = 0;
            ASSERT_EQ(qstr_data(q, &data_len), text);
            ASSERT_EQ(data_len, len);
            ASSERT_EQ(qstr_len(q), len);
            ASSERT_EQ(qstr_hash(q), pool->hashes[i]);
        }
    }
    // Interning flash names allocated nothing.
    EXPECT_EQ(TAV_STATE_VM(last_pool), &tav_qstr_const_pool);
    EXPECT_EQ(TAV_STATE_VM(qstr_last_chunk), nullptr);
}

TEST_F(QstrTest, MainPoolIsInStrictByteOrder) {
    for (size_t i = 1; i < tav_qstr_const_pool.len; ++i) {
        std::string a(tav_qstr_const_pool.qstrs[i - 1], tav_qstr_const_pool.lengths[i - 1]);
        std::string b(tav_qstr_const_pool.qstrs[i], tav_qstr_const_pool.lengths[i]);
        ASSERT_LT(a, b) << i;  // std::string compares bytes as unsigned char
    }
}

TEST_F(QstrTest, LookupAndInterning) {
    struct Case {
        const char *text;
        qstr flash;  // the flash number, or NULL for a run-time name
    };
    const Case cases[] = {
        {"append", TAV_QSTR_append},
        {"__dir__", TAV_QSTR___dir__},
        {"__xor__", TAV_QSTR___xor__},
        {"\n", 3},
        {" ", 4},
        {"utf-8", TAV_QSTR_utf_hyphen_8},
        {"<lambda>", TAV_QSTR__lt_lambda_gt_},
        {"app", TAV_QSTR_NULL},      // prefix of a flash name
        {"appendx", TAV_QSTR_NULL},  // a flash name is a prefix of it
        {"__dir_", TAV_QSTR_NULL},
        {"zzzzzzzz", TAV_QSTR_NULL},  // beyond the last main-pool entry
        {"\x01", TAV_QSTR_NULL},      // before the first one
    };
    for (const Case &c : cases) {
        size_t len = strlen(c.text);
        qstr found = qstr_find_strn(c.text, len);
        EXPECT_EQ(found, c.flash) << c.text;
        qstr q = qstr_from_strn(c.text, len);
        if (c.flash != TAV_QSTR_NULL) {
            EXPECT_EQ(q, c.flash) << c.text;
        } else {
            EXPECT_GE(q, QSTR_FIRST_RUNTIME) << c.text;
            EXPECT_STREQ(qstr_str(q), c.text);
            EXPECT_EQ(qstr_len(q), len);
            EXPECT_EQ(qstr_hash(q), qstr_compute_hash(c.text, len));
        }
        // The same text again is never duplicated.
        EXPECT_EQ(qstr_from_strn(c.text, len), q) << c.text;
        EXPECT_EQ(qstr_find_strn(c.text, len), q) << c.text;
        EXPECT_EQ(qstr_from_str(c.text), q) << c.text;
    }
}

TEST_F(QstrTest, EmptyTextIsOneWithoutAllocating) {
    size_t used = heap_used();
    EXPECT_EQ(qstr_find_strn("", 0), 1u);
    EXPECT_EQ(qstr_from_strn("", 0), 1u);
    EXPECT_EQ(qstr_from_str(""), 1u);
    EXPECT_EQ(qstr_len(1), 0u);
    EXPECT_EQ(qstr_hash(1), 5);
    EXPECT_STREQ(qstr_str(1), "");
    EXPECT_EQ(heap_used(), used);
    EXPECT_EQ(TAV_STATE_VM(last_pool), &tav_qstr_const_pool);
}

TEST_F(QstrTest, TextsWithNulBytesAreDistinct) {
    const char a[] = {'a', '\0', 'b'};
    const char b[] = {'a', '\0', 'c'};
    qstr qa = qstr_from_strn(a, 3);
    qstr qb = qstr_from_strn(b, 3);
    qstr q1 = qstr_from_strn("a", 1);
    EXPECT_NE(qa, qb);
    EXPECT_NE(qa, q1);
    EXPECT_EQ(qstr_find_strn(a, 3), qa);
    EXPECT_EQ(qstr_len(qa), 3u);
    EXPECT_EQ(memcmp(qstr_str(qb), b, 3), 0);
}

TEST_F(QstrTest, NameLengthLimit) {
    std::string longest(255, 'x');
    qstr q = qstr_from_strn(longest.data(), longest.size());
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(std::string(qstr_str(q)), longest);

    std::string too_long(256, 'y');
    qstr next_number = q + 1;
    tav_obj_t exc = raised_by([&] { qstr_from_strn(too_long.data(), too_long.size()); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), &tav_type_RuntimeError);
    EXPECT_EQ(exception_text(exc), "name too long");
    // Nothing was stored: the number is still free and the text unknown.
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), TAV_QSTR_NULL);
    EXPECT_EQ(qstr_from_str("after"), next_number);
}

TEST_F(QstrTest, HeapPoolsDoubleAndNumberingHasNoGaps) {
    std::vector<qstr> qs = intern_names("name", 20 + 40 + 80 + 1);
    for (size_t i = 0; i < qs.size(); ++i) {
        ASSERT_EQ(qs[i], QSTR_FIRST_RUNTIME + i);
    }
    // Newest first: 1 entry of 160, then full pools of 80, 40 and 20.
    struct Expect {
        size_t alloc, len, first;
    };
    const Expect chain[] = {{160, 1, QSTR_FIRST_RUNTIME + 140},
                            {80, 80, QSTR_FIRST_RUNTIME + 60},
                            {40, 40, QSTR_FIRST_RUNTIME + 20},
                            {20, 20, QSTR_FIRST_RUNTIME}};
    const qstr_pool_t *pool = TAV_STATE_VM(last_pool);
    for (const Expect &e : chain) {
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->alloc, e.alloc);
        EXPECT_EQ(pool->len, e.len);
        EXPECT_EQ(pool->total_prev_len, e.first);
        EXPECT_FALSE(pool->is_sorted);
        EXPECT_TRUE(gc_ptr_on_heap(pool));
        EXPECT_EQ(gc_nbytes(pool), tav_align_up(24 + 6 * e.alloc, 16));
        pool = pool->prev;
    }
    EXPECT_EQ(pool, &tav_qstr_const_pool);
    for (size_t i = 0; i < qs.size(); ++i) {
        std::string s = "name" + std::to_string(i);
        ASSERT_EQ(qstr_find_strn(s.data(), s.size()), qs[i]) << s;
        ASSERT_STREQ(qstr_str(qs[i]), s.c_str());
    }
}

TEST_F(QstrTest, ResetForgetsRunTimeNames) {
    std::vector<qstr> qs = intern_names("gone", 25);
    qstr_reset();
    EXPECT_EQ(TAV_STATE_VM(last_pool), &tav_qstr_const_pool);
    EXPECT_EQ(TAV_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_find_strn("gone0", 5), TAV_QSTR_NULL);
    EXPECT_EQ(qstr_find_strn("gone24", 6), TAV_QSTR_NULL);
    EXPECT_EQ(qstr_find_strn("append", 6), (qstr)TAV_QSTR_append);
    // Numbers are issued again from the first run-time number.
    EXPECT_EQ(qstr_from_str("fresh"), QSTR_FIRST_RUNTIME);
}

// Texts share chunks, chunks are not scanned, and they survive collections
// because the pools point at them.
TEST_F(QstrTest, TextsSurviveCollections) {
    std::vector<std::string> texts;
    std::vector<qstr> qs;
    for (size_t i = 0; i < 300; ++i) {
        texts.push_back(std::string(1 + (i * 37) % 200, (char)('a' + i % 26)) + std::to_string(i));
        qs.push_back(qstr_from_strn(texts.back().data(), texts.back().size()));
        if (i % 50 == 0) {
            gc_collect();
        }
    }
    gc_collect();
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(qs[i], QSTR_FIRST_RUNTIME + i);
        ASSERT_EQ(std::string(qstr_str(qs[i]), qstr_len(qs[i])), texts[i]) << i;
        ASSERT_EQ(qstr_str(qs[i])[qstr_len(qs[i])], '\0');
        ASSERT_EQ(qstr_find_strn(texts[i].data(), texts[i].size()), qs[i]);
    }
}

TEST_F(QstrTest, ShortNamesShareOneChunk) {
    qstr a = qstr_from_str("alpha");
    qstr b = qstr_from_str("beta");
    qstr c = qstr_from_str("gamma");
    EXPECT_EQ(qstr_str(b), qstr_str(a) + 6);
    EXPECT_EQ(qstr_str(c), qstr_str(b) + 5);
    EXPECT_EQ((const char *)TAV_STATE_VM(qstr_last_chunk), qstr_str(a));
    EXPECT_EQ(TAV_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(TAV_STATE_VM(qstr_last_used), 6u + 5u + 6u);
    EXPECT_TRUE(gc_ptr_on_heap(TAV_STATE_VM(qstr_last_chunk)));
}

TEST_F(QstrTest, LongNameGetsAChunkOfItsOwnSize) {
    std::string text(200, 'L');
    qstr q = qstr_from_strn(text.data(), text.size());
    EXPECT_EQ((const char *)TAV_STATE_VM(qstr_last_chunk), qstr_str(q));
    EXPECT_EQ(TAV_STATE_VM(qstr_last_alloc), 201u);
    EXPECT_EQ(TAV_STATE_VM(qstr_last_used), 201u);
}

// With the heap refusing every allocation: text that needs a new chunk fails
// with MemoryError and takes no number.
TEST_F(QstrTest, NoRoomForTextRaisesMemoryError) {
    qstr first = qstr_from_str("first");
    std::string big(150, 'b');  // more than the chunk's remaining room
    gc_lock();
    tav_obj_t exc = raised_by([&] { qstr_from_strn(big.data(), big.size()); });
    gc_unlock();
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), &tav_type_MemoryError);
    EXPECT_EQ(qstr_find_strn(big.data(), big.size()), TAV_QSTR_NULL);
    EXPECT_STREQ(qstr_str(first), "first");
    EXPECT_EQ(qstr_from_strn(big.data(), big.size()), first + 1);
    EXPECT_EQ(std::string(qstr_str(first + 1)), big);
}

// The text fits the current chunk but the full pool cannot be followed by a new
// one: MemoryError, the chunk is forgotten, earlier names stay valid, and the
// numbering goes on without a gap once memory is available.
TEST_F(QstrTest, NoRoomForPoolRaisesMemoryErrorAndDropsChunk) {
    std::vector<qstr> qs = intern_names("p", 20);  // fills the first heap pool
    ASSERT_NE(TAV_STATE_VM(qstr_last_chunk), nullptr);
    ASSERT_LT(TAV_STATE_VM(qstr_last_used) + 4, TAV_STATE_VM(qstr_last_alloc));
    const qstr_pool_t *pool = TAV_STATE_VM(last_pool);
    gc_lock();
    tav_obj_t exc = raised_by([] { qstr_from_str("p20"); });
    gc_unlock();
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), &tav_type_MemoryError);
    EXPECT_EQ(TAV_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(TAV_STATE_VM(last_pool), pool);
    EXPECT_EQ(qstr_find_strn("p20", 3), TAV_QSTR_NULL);
    for (size_t i = 0; i < qs.size(); ++i) {
        ASSERT_EQ(std::string(qstr_str(qs[i])), "p" + std::to_string(i));
    }
    EXPECT_EQ(qstr_from_str("p20"), QSTR_FIRST_RUNTIME + 20);
    EXPECT_STREQ(qstr_str(QSTR_FIRST_RUNTIME + 20), "p20");
}

// A heap that is really full (the collector runs and finds nothing to free):
// the message names the size that was asked for. The heap is filled with
// one-block fillers, kept alive by a local array on the scanned stack, then a
// few runs of six free blocks are opened: room for the exception and its
// message, too little for a text chunk (8 blocks or more) or a pool.
TEST_F(QstrTest, MemoryErrorNamesTheRequestedSize) {
    struct Case {
        const char *name;
        size_t n_names_before;  // run-time names interned first
        const char *text;       // the name that fails, or NULL for 200 letters
        const char *message;
    };
    const Case cases[] = {
        // The chunk has 125 bytes left: 201 do not fit, and neither a chunk of
        // 201 nor one of 128 can be found.
        {"text chunk", 1, nullptr, "memory allocation failed, allocating 201 bytes"},
        // The text fits the chunk, but the full first pool (20 entries) needs a
        // successor of 40: 24 + 6 * 40 bytes.
        {"pool", 20, "p20", "memory allocation failed, allocating 264 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gc_deinit();
        gc_init(heap_, heap_ + sizeof(heap_));
        qstr_init();
        intern_names("m", c.n_names_before);
        std::string text = c.text != nullptr ? c.text : std::string(200, 'n');

        void *fillers[sizeof(heap_) / 16];
        size_t n = 0;
        while (n < TAV_ARRAY_SIZE(fillers) && (fillers[n] = m_malloc_maybe(16)) != nullptr) {
            ++n;
        }
        ASSERT_LT(n, TAV_ARRAY_SIZE(fillers));
        std::vector<byte *> sorted((byte **)fillers, (byte **)fillers + n);
        std::sort(sorted.begin(), sorted.end());
        size_t runs = 0;
        for (size_t i = 0; i + 6 < sorted.size() && runs < 8; ++i) {
            if (sorted[i + 5] != sorted[i] + 5 * 16) {
                continue;
            }
            for (size_t j = 0; j < n; ++j) {
                if (fillers[j] >= sorted[i] && fillers[j] <= sorted[i + 5]) {
                    m_free(fillers[j]);
                    fillers[j] = nullptr;
                }
            }
            ++runs;
            i += 6;  // keep a live filler between runs
        }
        ASSERT_EQ(runs, 8u);

        tav_obj_t exc = raised_by([&] { qstr_from_strn(text.data(), text.size()); });
        ASSERT_NE(exc, TAV_OBJ_NULL);
        EXPECT_EQ(exception_type(exc), &tav_type_MemoryError);
        EXPECT_EQ(exception_text(exc), c.message);
        EXPECT_EQ(qstr_find_strn(text.data(), text.size()), TAV_QSTR_NULL);
        EXPECT_STREQ(qstr_str(QSTR_FIRST_RUNTIME), "m0");
    }
}

TEST_F(QstrTest, AccessorsWorkBeforeInit) {
    TAV_STATE_VM(last_pool) = nullptr;  // the state as at power-on
    EXPECT_STREQ(qstr_str(TAV_QSTR_append), "append");
    EXPECT_EQ(qstr_find_strn("append", 6), (qstr)TAV_QSTR_append);
}

using QstrDeathTest = QstrTest;

TEST_F(QstrDeathTest, NumberNeverIssuedStopsTheFirmware) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qstr q = qstr_from_str("only");
    EXPECT_DEATH(qstr_str(q + 1), "");
    EXPECT_DEATH(qstr_len(QSTR_FIRST_RUNTIME + 1000), "");
}

}  // namespace
