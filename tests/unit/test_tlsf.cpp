// The two-level segregated fit allocator: placement, coalescing, resizing and
// the honesty of the fit size that heap growth relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

// Upper limit on pool size for every allocator here. 0x40000 is 262144 bytes, above the largest
// arena below (200003), and tlsf_size must be asked with the same limit to give the matching
// control size.
constexpr size_t kMaxPool = 0x40000;

// An allocator over its own arena, with helpers to inspect the pool.
struct Arena {
    // Owns the bytes that tlsf points into, so it must not be resized, and a copied Arena would
    // still use the original's memory.
    std::vector<uint8_t> mem;
    tlsf_t tlsf = nullptr;

    // The offset shifts the start to test unaligned memory. Creation may fail and leave tlsf null,
    // which the caller has to check.
    explicit Arena(size_t bytes, size_t offset = 0) : mem(bytes + offset + 8) {
        tlsf = tlsf_create_with_pool(mem.data() + offset, bytes, kMaxPool);
    }

    // Static because the allocator takes a plain function pointer; user carries the output vector
    // from blocks().
    static void walker(void *ptr, size_t size, bool used, void *user) {
        static_cast<std::vector<std::tuple<uint8_t *, size_t, bool>> *>(user)->emplace_back(
            static_cast<uint8_t *>(ptr), size, used);
    }
    std::vector<std::tuple<uint8_t *, size_t, bool>> blocks(pool_t pool) const {
        std::vector<std::tuple<uint8_t *, size_t, bool>> out;
        tlsf_walk_pool(pool, walker, &out);
        return out;
    }
    // Gives the raw size of the block, or 0 when nothing is free. A request of that size may still
    // fail, which is why largest_fit() converts it.
    size_t largest_free(pool_t pool) const {
        size_t best = 0;
        for (auto &[p, size, used] : blocks(pool)) {
            if (!used) best = std::max(best, size);
        }
        return best;
    }
    // Looks at the first pool only; a pool added later is not counted.
    size_t largest_fit() const { return tlsf_fit_size(tlsf, largest_free(tlsf_get_pool(tlsf))); }
    void expect_sound() const {
        EXPECT_EQ(tlsf_check(tlsf), 0);
        EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(tlsf)), 0);
    }
};

TEST(Tlsf, RejectsMemoryTooSmallOrBadLimits) {
    std::vector<uint8_t> mem(4096);
    // Exactly the control structure's size leaves no bytes for a pool.
    EXPECT_EQ(tlsf_create_with_pool(mem.data(), tlsf_size(kMaxPool), kMaxPool), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(mem.data(), 0, kMaxPool), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(nullptr, 4096, kMaxPool), nullptr);
    // Same memory as the successful call below, so only the limit of 16 can be the cause of the
    // refusal.
    EXPECT_EQ(tlsf_create_with_pool(mem.data(), 4096, 16), nullptr);
    EXPECT_NE(tlsf_create_with_pool(mem.data(), 4096, kMaxPool), nullptr);
}

// The whole pool is one free block, and the fit size of the largest free block
// is exactly the largest request that succeeds, for pools of many sizes and
// alignments.
TEST(Tlsf, FitSizeIsTheLargestRequestThatSucceeds) {
    // Sizes such as 1234 and 200003 are not multiples of 4, so the end of the pool needs rounding
    // as well as its start.
    for (size_t bytes : {size_t(1100), size_t(1234), size_t(4096), size_t(5000), size_t(65536), size_t(188824),
                         size_t(200003)}) {
        for (size_t offset : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "pool " << bytes << " offset " << offset);
            Arena a(bytes, offset);
            ASSERT_NE(a.tlsf, nullptr);
            auto blocks = a.blocks(tlsf_get_pool(a.tlsf));
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_FALSE(std::get<2>(blocks[0]));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(std::get<0>(blocks[0])) % TLSF_ALIGN_SIZE, 0u);
            // Written as a sum so that nothing can wrap below zero: block, control structure and
            // pool overhead may miss the arena size by at most 6 bytes.
            EXPECT_GE(std::get<1>(blocks[0]) + tlsf_size(kMaxPool) + tlsf_pool_overhead() + 6, bytes);  // 3 + 3 for alignment

            size_t fit = a.largest_fit();
            EXPECT_GT(fit, 0u);
            // Has to come before the request for fit bytes. Once that block is taken, a failure
            // here would prove nothing.
            EXPECT_EQ(tlsf_malloc(a.tlsf, fit + 1), nullptr);
            void *p = tlsf_malloc(a.tlsf, fit);
            ASSERT_NE(p, nullptr);
            EXPECT_GE(tlsf_block_size(p), fit);
            // Writes every byte promised, so a fit size that reached into a neighbouring header
            // would disturb what expect_sound() checks.
            memset(p, 0xa5, fit);
            tlsf_free(a.tlsf, p);
            a.expect_sound();
            // The same fit as at the start shows that the free gave the whole block back.
            EXPECT_EQ(a.largest_fit(), fit);
        }
    }
}

// For a fragmented pool too: the fit size of the largest free block succeeds
// and one more byte fails.
TEST(Tlsf, FitSizeIsHonestWhenFragmented) {
    // The fixed seed repeats the same sequence on every run, so a failing round can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        Arena a(20000);
        std::vector<void *> live;
        for (int i = 0; i < 60; i++) {
            // Sizes run from 1 to 700, about 350 on average, so 60 of them ask for some 21000
            // bytes from a 20000 byte arena. Some may fail and are left out.
            void *p = tlsf_malloc(a.tlsf, 1 + rng() % 700);
            if (p) live.push_back(p);
        }
        // Freeing about half at random leaves holes between used blocks.
        for (size_t i = 0; i < live.size(); i++) {
            if (rng() % 2) {
                tlsf_free(a.tlsf, live[i]);
                live[i] = nullptr;
            }
        }
        size_t fit = a.largest_fit();
        // With a fit of 0 there is no size to try, since a request for 0 bytes returns null
        // anyway.
        if (fit == 0) continue;
        EXPECT_EQ(tlsf_malloc(a.tlsf, fit + 1), nullptr);
        EXPECT_NE(tlsf_malloc(a.tlsf, fit), nullptr);
        a.expect_sound();
    }
}

// Random malloc/realloc/free with every live block filled with its own byte:
// blocks never overlap, stay inside the pool, keep their contents across moves,
// and freeing everything merges the pool back into one block.
TEST(Tlsf, RandomWorkloadKeepsInvariants) {
    std::mt19937 rng(12345);
    Arena a(60000);
    pool_t pool = tlsf_get_pool(a.tlsf);
    // Taken before the first allocation, as the size the final merged block must reach again.
    const size_t whole = a.largest_free(pool);
    struct Live {
        size_t size;
        uint8_t fill;
    };
    // Ordered by address, which the overlap sweep below depends on.
    std::map<uint8_t *, Live> live;
    auto check_contents = [&](uint8_t *p, const Live &l) {
        for (size_t i = 0; i < l.size; i++) {
            if (p[i] != l.fill) {
                ADD_FAILURE() << "block " << static_cast<void *>(p) << " byte " << i << " damaged";
                // One report per damaged block is enough; going on could add thousands.
                return;
            }
        }
    };
    uint8_t *pool_lo = a.mem.data();
    uint8_t *pool_hi = a.mem.data() + a.mem.size();
    for (int step = 0; step < 6000; step++) {
        unsigned op = rng() % 10;
        // Of ten values, 0 to 4 allocate, 5 to 7 free and 8 to 9 resize. An empty map must
        // allocate, because the other branch takes a remainder by live.size().
        if (op < 5 || live.empty()) {
            // One request in four is up to 4000 bytes, the rest up to 120, which mixes large and
            // small holes.
            size_t size = rng() % 4 == 0 ? 1 + rng() % 4000 : 1 + rng() % 120;
            auto *p = static_cast<uint8_t *>(tlsf_malloc(a.tlsf, size));
            if (p == nullptr) continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % TLSF_ALIGN_SIZE, 0u);
            ASSERT_GE(tlsf_block_size(p), size);
            ASSERT_TRUE(p >= pool_lo && p + size <= pool_hi);
            uint8_t fill = uint8_t(rng());
            memset(p, fill, size);
            ASSERT_TRUE(live.emplace(p, Live{size, fill}).second) << "address handed out twice";
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            check_contents(it->first, it->second);
            if (op < 8) {
                tlsf_free(a.tlsf, it->first);
                live.erase(it);
            } else {
                size_t size = 1 + rng() % 3000;
                // A copy, because the entry is erased before the old size and fill are last
                // needed.
                Live l = it->second;
                auto *p = static_cast<uint8_t *>(tlsf_realloc(a.tlsf, it->first, size));
                if (p == nullptr) {
                    check_contents(it->first, l);  // the old block is untouched
                    continue;
                }
                // Erase first: after a resize in place p is the same key, and emplace would keep
                // the old entry with its old size.
                live.erase(it);
                // Only the smaller of the two sizes survives a resize: going from 500 to 2000 or
                // from 2000 to 500, the first 500 bytes are compared.
                Live moved{std::min(size, l.size), l.fill};
                check_contents(p, moved);
                // Fills the grown tail too, so later checks can cover the full new size.
                memset(p, l.fill, size);
                live.emplace(p, Live{size, l.fill});
            }
        }
        if (step % 97 == 0) {
            a.expect_sound();
            uint8_t *end = nullptr;
            for (auto &[p, l] : live) {
                // In address order, each block must start at or after the end of the one before
                // it.
                ASSERT_TRUE(end == nullptr || p >= end) << "blocks overlap";
                end = p + l.size;
            }
        }
    }
    for (auto &[p, l] : live) {
        check_contents(p, l);
        tlsf_free(a.tlsf, p);
    }
    a.expect_sound();
    auto blocks = a.blocks(pool);
    ASSERT_EQ(blocks.size(), 1u);
    // One block of the starting size means that no bytes were lost to the 6000 steps.
    EXPECT_EQ(std::get<1>(blocks[0]), whole);
}

// Freeing in any order merges with both neighbours.
TEST(Tlsf, CoalescingInEveryOrderRestoresOneBlock) {
    // In {1, 3, 0, 4, 2}, blocks 1 and 3 become separate holes, 0 joins 1, 4 joins 3 and the free
    // rest, and 2 finally merges with both sides.
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {1, 3, 0, 4, 2}, {2, 0, 4, 1, 3}, {0, 2, 4, 1, 3}};
    for (const auto &order : orders) {
        Arena a(4096);
        pool_t pool = tlsf_get_pool(a.tlsf);
        size_t whole = a.largest_free(pool);
        void *p[5];
        // Sizes 100, 150, 200, 250 and 300 make 1000 bytes, which fits in the arena beside the
        // control structure.
        for (int i = 0; i < 5; i++) p[i] = tlsf_malloc(a.tlsf, 100 + 50 * i);
        for (int i : order) {
            tlsf_free(a.tlsf, p[i]);
            // Checked after each free, so a bad merge shows at the step that made it.
            a.expect_sound();
        }
        auto blocks = a.blocks(pool);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(std::get<1>(blocks[0]), whole);
    }
}

TEST(Tlsf, ExhaustionThenReuse) {
    Arena a(8192);
    std::vector<void *> all;
    while (void *p = tlsf_malloc(a.tlsf, 16)) all.push_back(p);
    // Each 16-byte block costs its payload plus one size word.
    EXPECT_GE(all.size() * 20, 8192 - tlsf_size(kMaxPool) - 64);
    // At most one smaller remnant is left.
    void *remnant = tlsf_malloc(a.tlsf, 1);
    // The request above took any remnant, so now even one byte must be refused.
    EXPECT_EQ(tlsf_malloc(a.tlsf, 1), nullptr);
    EXPECT_TRUE(remnant == nullptr || tlsf_block_size(remnant) < 16);
    a.expect_sound();
    // Every second block stays used, which keeps the holes from merging.
    for (size_t i = 0; i < all.size(); i += 2) tlsf_free(a.tlsf, all[i]);
    EXPECT_EQ(tlsf_malloc(a.tlsf, 17), nullptr) << "holes are 16 bytes apart";
    EXPECT_NE(tlsf_malloc(a.tlsf, 16), nullptr);
    a.expect_sound();
}

TEST(Tlsf, ReallocInPlaceMovesOnlyWhenItMust) {
    Arena a(8192);
    auto *p = static_cast<uint8_t *>(tlsf_malloc(a.tlsf, 100));
    memset(p, 1, 100);
    // Followed by the free rest of the pool: grows in place.
    auto *q = static_cast<uint8_t *>(tlsf_realloc(a.tlsf, p, 1000));
    EXPECT_EQ(q, p);
    // The last byte of the old contents has to survive the growth.
    EXPECT_EQ(p[99], 1);
    // Shrinking keeps the pointer and gives the tail back.
    size_t before = a.largest_free(tlsf_get_pool(a.tlsf));
    // Going from 1000 to 200 bytes frees a tail that joins the free rest, so the largest free
    // block grows.
    EXPECT_EQ(tlsf_realloc(a.tlsf, p, 200), p);
    EXPECT_GT(a.largest_free(tlsf_get_pool(a.tlsf)), before);
    // A used neighbour forces a move that keeps the contents.
    void *wall = tlsf_malloc(a.tlsf, 50);
    memset(p, 2, 200);
    auto *r = static_cast<uint8_t *>(tlsf_realloc(a.tlsf, p, 3000));
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, p);
    // Only 200 bytes are compared, the size of the block before the move.
    EXPECT_TRUE(std::all_of(r, r + 200, [](uint8_t b) { return b == 2; }));
    // Too big: none, the block stays valid.
    EXPECT_EQ(tlsf_realloc(a.tlsf, r, 100000), nullptr);
    EXPECT_EQ(r[0], 2);
    // None behaves as malloc, size 0 frees.
    void *s = tlsf_realloc(a.tlsf, nullptr, 40);
    EXPECT_NE(s, nullptr);
    // s is released here and must not be freed again below.
    EXPECT_EQ(tlsf_realloc(a.tlsf, s, 0), nullptr);
    tlsf_free(a.tlsf, wall);
    tlsf_free(a.tlsf, r);
    a.expect_sound();
    // A single block also proves that the move to r released p and that size 0 released s.
    EXPECT_EQ(a.blocks(tlsf_get_pool(a.tlsf)).size(), 1u);
}

TEST(Tlsf, SecondPoolServesWhenTheFirstIsFull) {
    Arena a(2048);
    std::vector<uint8_t> second(3000);
    // Starts one byte in and is one byte shorter, so the pool is unaligned yet ends exactly with
    // the vector.
    pool_t p2 = tlsf_add_pool(a.tlsf, second.data() + 1, 2999);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(tlsf_check_pool(p2), 0);
    EXPECT_EQ(tlsf_add_pool(a.tlsf, second.data(), 8), nullptr);
    std::vector<uint8_t> huge(kMaxPool + 64);
    // 64 bytes over the limit given at creation.
    EXPECT_EQ(tlsf_add_pool(a.tlsf, huge.data(), huge.size()), nullptr);

    // 2500 bytes cannot come from the 2048 byte arena, so the address must lie in the second pool.
    auto *big = static_cast<uint8_t *>(tlsf_malloc(a.tlsf, 2500));
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big > second.data() && big + 2500 <= second.data() + second.size());
    tlsf_free(a.tlsf, big);
    EXPECT_EQ(tlsf_check(a.tlsf), 0);
    // expect_sound() would check only the first pool, so the second is named here.
    EXPECT_EQ(tlsf_check_pool(p2), 0);
}

TEST(Tlsf, ZeroAndOversizedRequestsFail) {
    Arena a(4096);
    EXPECT_EQ(tlsf_malloc(a.tlsf, 0), nullptr);
    // The largest size_t would wrap to a small number if rounded up, so it must be refused before
    // any such sum.
    EXPECT_EQ(tlsf_malloc(a.tlsf, size_t(-1)), nullptr);
    EXPECT_EQ(tlsf_malloc(a.tlsf, kMaxPool + 1), nullptr);
    tlsf_free(a.tlsf, nullptr);
    a.expect_sound();
}

}  // namespace
