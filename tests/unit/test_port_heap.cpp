// The port heap over the simulated board's free RAM: set-up, the malloc
// family, the honesty of the largest-free-size answer, and freeing objects
// that may live on either heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/obj.h"
#include "supervisor/port_heap.h"
#include "zephyr-host/board.h"

namespace {

// The port heap outlives every test (and blocks kept across tests may live in
// it), so these tests work on it as they find it, with an interpreter running
// as on the board; only a child process sets it up afresh.
class PortHeapTest : public velmora_test::InterpTest {};

// Set-up in a child process: the log line, and nearly the whole region in one
// block, inside the region and no more.
TEST_F(PortHeapTest, CoversTheFreeRamRegionAndSaysSo) {
    uint8_t *start;
    size_t size;
    z_host_free_ram(&start, &size);
    char expected[128];
    snprintf(expected, sizeof(expected), "^Init heap at %p - %p with size %d\n$", (void *)start,
             (void *)(start + size), (int)size);
    EXPECT_EXIT(
        {
            port_heap_init();
            size_t largest = port_heap_get_largest_free_size();
            auto *p = static_cast<uint8_t *>(port_malloc(largest, false));
            int bad = largest < size - size / 16 - 2048;
            bad |= (p == nullptr || p < start || p + largest > start + size) << 1;
            bad |= (port_malloc(largest, false) != nullptr) << 2;
            port_free(p);
            bad |= (port_heap_get_largest_free_size() != largest) << 3;
            exit(bad);
        },
        testing::ExitedWithCode(0), expected);
}

TEST_F(PortHeapTest, LargestFreeSizeIsHonest) {
    std::vector<void *> blocks;
    for (size_t size : {1000, 30000, 500, 40000, 70, 20000, 5000}) {
        blocks.push_back(port_malloc(size, false));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (size_t i : {1, 3, 5}) {
        port_free(blocks[i]);
        blocks[i] = nullptr;
    }
    for (int round = 0; round < 3; round++) {
        size_t largest = port_heap_get_largest_free_size();
        SCOPED_TRACE(largest);
        EXPECT_EQ(port_malloc(largest + 1, false), nullptr);
        void *p = port_malloc(largest, false);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    for (void *p : blocks) port_free(p);
}

TEST_F(PortHeapTest, ReallocFreeAndForeignPointers) {
    size_t whole = port_heap_get_largest_free_size();
    // realloc of none is malloc.
    auto *p = static_cast<char *>(port_realloc(nullptr, 100, false));
    ASSERT_NE(p, nullptr);
    memset(p, 'x', 100);
    auto *q = static_cast<char *>(port_realloc(p, 5000, true));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::string(q, 100), std::string(100, 'x'));
    // Too big: none, and the block stays.
    EXPECT_EQ(port_realloc(q, whole * 2, false), nullptr);
    EXPECT_EQ(q[99], 'x');
    // Memory that is not the port heap's is left alone.
    char local[64];
    port_free(local);
    EXPECT_EQ(port_realloc(local, 10, false), nullptr);
    port_free(nullptr);
    port_free(q);
    EXPECT_EQ(port_heap_get_largest_free_size(), whole);
}

TEST_F(PortHeapTest, FreeObjSendsObjectsBackToTheHeapTheyCameFrom) {
    void *on_gc = gc_alloc(32, 0);
    ASSERT_TRUE(gc_ptr_on_heap(on_gc));
    velmora_free_obj(on_gc);
    EXPECT_EQ(gc_nbytes(on_gc), 0u);

    size_t before = port_heap_get_largest_free_size();
    void *on_port = port_malloc(4000, false);
    ASSERT_NE(on_port, nullptr);
    EXPECT_FALSE(gc_ptr_on_heap(on_port));
    velmora_free_obj(on_port);
    EXPECT_EQ(port_heap_get_largest_free_size(), before);

    velmora_free_obj(tav_const_none);
    velmora_free_obj(nullptr);
}

}  // namespace
