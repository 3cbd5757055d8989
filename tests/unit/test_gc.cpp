// The collected heap: block accounting, every kind of root, the mark-stack
// overflow, finalisers (including ones that raise, collect, allocate or store
// themselves somewhere), growth into the port heap and the return of empty
// areas, the lock, reallocation and the layout of areas over odd regions.
//
// Objects under test are referred to by "hidden" addresses (the address XOR a
// mask that keeps the word misaligned), so the test's own frames hold no word
// the conservative collector would take for a pointer, and every helper that
// handles real addresses runs deep below the test body on scrubbed stack.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"
#include "py/tavstate.h"
#include "supervisor/port_heap.h"

using velmora_test::catch_exception;
using velmora_test::exception_type;

namespace {

constexpr uintptr_t kMask = 0x5a5a5a5b;  // odd: a hidden word is never a block address

uintptr_t hide(const void *p) { return (uintptr_t)p ^ kMask; }
void *reveal(uintptr_t h) { return (void *)(h ^ kMask); }

constexpr uint32_t kMarker = 0xC0FFEE00;

// A heap object the tests can give a finaliser action and a child.
struct probe_obj_t {
    tav_obj_base_t base;
    tav_obj_t child;
    uint32_t marker;
    uint32_t serial;
};

enum class DelAction { nothing, raise, collect, allocate, store_in_root, store_in_live };

DelAction del_action = DelAction::nothing;
std::map<uint32_t, int> del_calls;  // serial -> number of __del__ calls
probe_obj_t *live_container = nullptr;  // kept alive by the test itself while used
uint32_t next_serial = 1;

tav_obj_t probe_del(tav_obj_t, size_t n_args, size_t, const tav_obj_t *args) {
    EXPECT_EQ(n_args, 1u);
    auto *self = (probe_obj_t *)args[0];
    del_calls[self->serial]++;
    switch (del_action) {
        case DelAction::nothing:
            break;
        case DelAction::raise:
            tav_raise_recursion_depth();
        case DelAction::collect:
            gc_collect();
            break;
        case DelAction::allocate:
            m_malloc(16);
            break;
        case DelAction::store_in_root:
            TAV_STATE_THREAD(stop_iteration_arg) = args[0];
            break;
        case DelAction::store_in_live:
            live_container->child = args[0];
            break;
    }
    return tav_const_none;
}

TAV_DEFINE_CONST_OBJ_TYPE(probe_fun_type, TAV_QSTR_object, TAV_TYPE_FLAG_METHOD_BINDING, call, probe_del);
const tav_obj_base_t probe_del_obj = {&probe_fun_type};
const tav_rom_map_elem_t probe_locals_table[] = {
    {TAV_ROM_QSTR(TAV_QSTR___del__), TAV_ROM_PTR(&probe_del_obj)},
};
TAV_DEFINE_CONST_DICT(probe_locals, probe_locals_table);
TAV_DEFINE_CONST_OBJ_TYPE(probe_type, TAV_QSTR_object, TAV_TYPE_FLAG_NONE, locals_dict, &probe_locals);
// The same record without __del__.
TAV_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(plain_type, TAV_QSTR_object, TAV_TYPE_FLAG_NONE);

probe_obj_t *new_probe(bool finaliser, const tav_obj_type_t *type = &probe_type) {
    auto *o = (probe_obj_t *)(finaliser ? tav_obj_malloc_with_finaliser_helper(sizeof(probe_obj_t), type)
                                        : tav_obj_malloc_helper(sizeof(probe_obj_t), type));
    o->marker = kMarker;
    o->serial = next_serial++;
    return o;
}

// Runs fn(ctx) on clean stack. Stale copies of pointers linger in dead frames
// and in the unwritten holes of frames later built over them, where the
// conservative collector would take them for roots. A local array overwrites
// the dead frames below the caller, and the memory below it, where fn's frames
// will be built, is zeroed too. Exempt from address checking so that the
// array has no redzones (which would stay unwritten).
__attribute__((noinline, no_sanitize_address)) void with_clean_stack(void (*fn)(void *), void *ctx) {
    volatile uint32_t cover[8 * 1024];
    for (size_t i = 0; i < 8 * 1024; i++) {
        cover[i] = 0;
    }
#if defined(__i386__)
    __asm__ volatile(
        "mov %%esp, %%edi\n"
        "sub $32768, %%edi\n"
        "mov $8192, %%ecx\n"
        "xor %%eax, %%eax\n"
        "cld\n"
        "rep stosl\n"
        :
        :
        : "eax", "ecx", "edi", "memory", "cc");
#endif
    fn(ctx);
    (void)cover[0];
}

// Runs f deep below the test body on clean stack and returns its result. Every
// helper that touches real addresses runs this way, so that the only words near
// the test body's frame that look like heap pointers are the ones it keeps on
// purpose.
template <typename F>
auto deep(F f) -> decltype(f()) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        with_clean_stack([](void *c) { (*static_cast<F *>(c))(); }, &f);
    } else {
        R result{};
        auto run = [&] { result = f(); };
        with_clean_stack([](void *c) { (*static_cast<decltype(run) *>(c))(); }, &run);
        return result;
    }
}

uintptr_t hidden_probe(bool finaliser, const tav_obj_type_t *type = &probe_type) {
    return deep([&] { return hide(new_probe(finaliser, type)); });
}

uintptr_t hidden_alloc(size_t n_bytes, unsigned flags = 0) {
    return deep([&] {
        void *p = gc_alloc(n_bytes, flags);
        if (p != nullptr) {
            memset(p, 0x11, n_bytes);
        }
        return hide(p);
    });
}

uintptr_t hidden_malloc(size_t n_bytes) {
    return deep([&] { return hide(m_malloc(n_bytes)); });
}

void scrub_and_collect() { deep([] { gc_collect(); }); }

bool alive(uintptr_t h) {
    return deep([&] { return gc_nbytes(reveal(h)) != 0; });
}

bool probe_alive(uintptr_t h) {
    return deep([&] { return gc_nbytes(reveal(h)) != 0 && ((probe_obj_t *)reveal(h))->marker == kMarker; });
}

uint32_t word_at(uintptr_t h, size_t i) {
    return deep([&] { return ((uint32_t *)reveal(h))[i]; });
}

void set_child(uintptr_t parent, uintptr_t child) {
    deep([&] { ((probe_obj_t *)reveal(parent))->child = reveal(child); });
}

void store_revealed(void **slot, uintptr_t h) {
    deep([&] { *slot = reveal(h); });
}

// The type name of what fn raised ("" for nothing), without keeping the exception.
std::string raised_type(const std::function<void()> &fn) {
    return deep([&] {
        tav_obj_t exc = catch_exception(fn);
        return exc == TAV_OBJ_NULL ? std::string() : exception_type(exc);
    });
}

// Replaces the fixture's heap by an empty one over mem, so that the layout is known.
void use_local_heap(std::vector<char> &mem) { gc_init(mem.data(), mem.data() + mem.size()); }

class GcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        velmora_test::start_interpreter(heap_bytes_);
        // The test body's frame is built where earlier tests left pointers into
        // a heap at the same address as this one.
        deep([] {});
    }
    void TearDown() override {
        del_action = DelAction::nothing;
        live_container = nullptr;
        TAV_STATE_MEM(gc_auto_collect_enabled) = 1;
        velmora_test::stop_interpreter();
        del_calls.clear();
    }
    // Gives the tear-down a heap again after a test used its own.
    void restore_fixture_heap() {
        gc_deinit();
        velmora_test::stop_interpreter();
        velmora_test::start_interpreter(heap_bytes_);
    }
    void restart_with_heap(size_t bytes) {
        heap_bytes_ = bytes;
        velmora_test::stop_interpreter();
        velmora_test::start_interpreter(heap_bytes_);
    }
    size_t heap_bytes_ = 16 * 1024;
};

// ---- Blocks ----------------------------------------------------------------------------

TEST_F(GcTest, RequestsTakeWholeBlocks) {
    struct Case {
        size_t bytes;
        size_t blocks;
    } cases[] = {{1, 1}, {15, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {100, 7}, {4096, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        void *p = gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * 16);
        EXPECT_TRUE(gc_ptr_on_heap(p));
        gc_free(p);
        EXPECT_EQ(gc_nbytes(p), 0u);
    }
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(catch_exception([] { EXPECT_EQ(m_malloc(0), nullptr); }), TAV_OBJ_NULL);
    EXPECT_EQ(gc_nbytes(nullptr), 0u);
}

TEST_F(GcTest, AllocationsAreZeroedAndInfoCountsThem) {
    gc_info_t before, after;
    gc_info(&before);
    void *one = m_malloc(10), *two = m_malloc(20), *five = m_malloc(80);
    for (void *p : {one, two, five}) {
        EXPECT_TRUE(std::all_of((char *)p, (char *)p + gc_nbytes(p), [](char c) { return c == 0; }));
    }
    gc_info(&after);
    EXPECT_EQ(after.total, before.total);
    EXPECT_EQ(after.used - before.used, 8 * 16u);
    EXPECT_EQ(before.free - after.free, 8 * 16u);
    EXPECT_EQ(after.num_1block - before.num_1block, 1u);
    EXPECT_EQ(after.num_2block - before.num_2block, 1u);
    EXPECT_GE(after.max_block, 5u);
    EXPECT_EQ(after.used + after.free, after.total);
    EXPECT_LE(after.max_free * 16, after.free);
    EXPECT_EQ(after.max_new_split, port_heap_get_largest_free_size());
}

// ---- Roots -------------------------------------------------------------------------------

// A collection in stages whose register-and-stack scan runs with the object's
// address in a callee-saved register and nowhere in memory (the scan itself
// leaves that register alone, so only its register capture can find the
// object). The state record and the value stack are roots as usual.
void collect_with_pointer_in_register(uintptr_t h) {
    deep([h] {
        gc_collect_start();
        gc_collect_root((void **)((byte *)&tav_state_ctx + TAV_STATE_ROOT_START),
                        (TAV_STATE_ROOT_END - TAV_STATE_ROOT_START) / sizeof(void *));
        gc_collect_root((void **)TAV_STATE_THREAD(pystack_start),
                        (TAV_STATE_THREAD(pystack_cur) - TAV_STATE_THREAD(pystack_start)) / sizeof(void *));
#if defined(__i386__)
        uintptr_t hidden = h;
        void (*volatile scan)() = gc_collect_regs_and_stack;
        __asm__ volatile(
            "mov %0, %%esi\n"
            "xor %1, %%esi\n"
            "mov %2, %%eax\n"
            "mov %%esp, %%edi\n"
            "and $-16, %%esp\n"
            "call *%%eax\n"
            "mov %%edi, %%esp\n"
            "xor %%esi, %%esi\n"
            :
            : "m"(hidden), "i"(kMask), "m"(scan)
            : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
#else
        void *volatile slot = reveal(h);
        gc_collect_regs_and_stack();
        (void)slot;
#endif
        gc_collect_end();
    });
}

void collect_with_pointer_on_stack(uintptr_t h) {
    deep([h] {
        void *volatile slot = reveal(h);
        gc_collect();
        (void)slot;
    });
}

void collect_with_pointer_on_pystack(uintptr_t h) {
    deep([h] {
        void **frame = (void **)tav_pystack_alloc(4 * sizeof(void *));
        frame[3] = reveal(h);
        gc_collect();
        tav_pystack_free(frame);  // the word stays above the top, where it is no root
    });
}

TEST_F(GcTest, ObjectReachableOnlyFromOneRootSurvivesAndIsFreedWhenItGoes) {
    struct Case {
        const char *name;
        void (*collect)(uintptr_t);
    } cases[] = {
        {"register", collect_with_pointer_in_register},
        {"native stack", collect_with_pointer_on_stack},
        {"value stack", collect_with_pointer_on_pystack},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uintptr_t kept = hidden_probe(false);
        uintptr_t child = hidden_probe(false);
        set_child(kept, child);
        uintptr_t garbage = hidden_probe(false);
        c.collect(kept);
        EXPECT_TRUE(probe_alive(kept));
        EXPECT_TRUE(probe_alive(child));
        EXPECT_FALSE(alive(garbage));
        scrub_and_collect();
        EXPECT_FALSE(alive(kept));
        EXPECT_FALSE(alive(child));
    }
}

TEST_F(GcTest, StateRecordRootRangeIsScannedExactly) {
    struct Case {
        const char *name;
        void **slot;
        bool root;
    } cases[] = {
        {"dict_locals (first root word)", (void **)&TAV_STATE_THREAD(dict_locals), true},
        {"stop_iteration_arg", (void **)&TAV_STATE_THREAD(stop_iteration_arg), true},
        {"readline_hist", (void **)&TAV_STATE_VM(readline_hist)[TAV_READLINE_HIST_SIZE - 1], true},
        {"vfs_mount_table (last root word)", (void **)&TAV_STATE_VM(vfs_mount_table), true},
        {"qstr_last_chunk (past the range)", (void **)&TAV_STATE_VM(qstr_last_chunk), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        void *saved = *c.slot;
        uintptr_t h = hidden_probe(false);
        store_revealed(c.slot, h);
        scrub_and_collect();
        *c.slot = saved;
        EXPECT_EQ(probe_alive(h), c.root);
        scrub_and_collect();
        EXPECT_FALSE(alive(h));
    }
}

void collect_with_interior_pointer(uintptr_t h, size_t offset) {
    deep([=] {
        char *volatile slot = (char *)reveal(h) + offset;
        gc_collect();
        (void)slot;
    });
}

TEST_F(GcTest, OnlyAPointerToTheStartKeepsAnObject) {
    for (size_t offset : {0, 4, 8, 16, 32, 60}) {
        SCOPED_TRACE(offset);
        uintptr_t h = hidden_alloc(64);
        collect_with_interior_pointer(h, offset);
        EXPECT_EQ(alive(h), offset == 0);
        if (offset == 0) {
            scrub_and_collect();
            EXPECT_FALSE(alive(h));
        }
    }
}

TEST_F(GcTest, UnscannedAllocationsKeepNothingAlive) {
    void **volatile buffer = (void **)gc_alloc(64, GC_ALLOC_FLAG_NO_SCAN);
    void **volatile scanned = (void **)gc_alloc(64, 0);
    uintptr_t a = hidden_probe(false), b = hidden_probe(false);
    store_revealed(&buffer[0], a);
    store_revealed(&scanned[0], b);
    scrub_and_collect();
    EXPECT_TRUE(alive(hide(buffer)));
    EXPECT_FALSE(alive(a));
    EXPECT_TRUE(probe_alive(b));
}

// ---- The mark stack ------------------------------------------------------------------------

// A linked list whose nodes also point to a value object each. The walk goes
// down the list and leaves every value on the mark stack, so past 64 nodes the
// stack overflows and the rest of the list is found only by the rescan.
uintptr_t build_list(size_t n, std::vector<uintptr_t> *objects) {
    struct node_t {
        void *value;
        void *next;
        uint32_t marker;
        uint32_t index;
    };
    node_t *head = nullptr;
    for (size_t i = 0; i < n; i++) {
        // Keep the partly built list reachable while allocating the rest.
        TAV_STATE_THREAD(stop_iteration_arg) = head;
        auto *node = (node_t *)m_malloc(sizeof(node_t));
        node->next = head;
        node->marker = kMarker;
        node->index = (uint32_t)(n - 1 - i);
        head = node;
        TAV_STATE_THREAD(stop_iteration_arg) = head;
        auto *value = (uint32_t *)m_malloc(16);
        value[2] = kMarker;
        node->value = value;
        objects->push_back(hide(node));
        objects->push_back(hide(value));
    }
    TAV_STATE_THREAD(stop_iteration_arg) = TAV_OBJ_NULL;
    return hide(head);
}

TEST_F(GcTest, LongListsAreFullyMarkedThroughMarkStackOverflow) {
    restart_with_heap(64 * 1024);
    std::vector<uintptr_t> objects;
    uintptr_t head = deep([&] { return build_list(1000, &objects); });
    collect_with_pointer_on_stack(head);
    for (uintptr_t o : objects) {
        ASSERT_TRUE(alive(o));
        ASSERT_EQ(word_at(o, 2), kMarker);
    }
    scrub_and_collect();
    for (uintptr_t o : objects) {
        ASSERT_FALSE(alive(o));
    }
}

// One array with many more entries than the mark stack holds, each pointing to
// an object whose child is reachable only through it.
uintptr_t build_wide_tree(size_t n, std::vector<uintptr_t> *grandchildren) {
    void **array = (void **)m_malloc(n * sizeof(void *));
    TAV_STATE_THREAD(stop_iteration_arg) = array;
    for (size_t i = 0; i < n; i++) {
        probe_obj_t *child = new_probe(false);
        array[i] = child;
        probe_obj_t *grandchild = new_probe(false);
        child->child = grandchild;
        grandchildren->push_back(hide(grandchild));
    }
    TAV_STATE_THREAD(stop_iteration_arg) = TAV_OBJ_NULL;
    return hide(array);
}

TEST_F(GcTest, WideObjectsAreFullyMarkedThroughMarkStackOverflow) {
    restart_with_heap(64 * 1024);
    std::vector<uintptr_t> grandchildren;
    uintptr_t array = deep([&] { return build_wide_tree(300, &grandchildren); });
    collect_with_pointer_on_stack(array);
    for (uintptr_t g : grandchildren) {
        ASSERT_TRUE(probe_alive(g));
    }
}

// ---- Finalisers -------------------------------------------------------------------------------

TEST_F(GcTest, EachFinaliserRunsExactlyOnceWhenItsObjectDies) {
    std::vector<uintptr_t> dying, without_type, without_del, kept;
    for (int i = 0; i < 20; i++) dying.push_back(hidden_probe(true));
    // A finaliser object whose type was never stored, and a type without __del__.
    uintptr_t raw = hide(gc_alloc(sizeof(probe_obj_t), GC_ALLOC_FLAG_FINALISER));
    uintptr_t plain = hidden_probe(true, &plain_type);
    probe_obj_t *volatile keep = new_probe(true);

    scrub_and_collect();
    EXPECT_EQ(del_calls.size(), 20u);
    for (auto &[serial, calls] : del_calls) {
        EXPECT_EQ(calls, 1) << serial;
    }
    EXPECT_EQ(del_calls.count(keep->serial), 0u);
    for (uintptr_t h : dying) EXPECT_FALSE(alive(h));
    EXPECT_FALSE(alive(raw));
    EXPECT_FALSE(alive(plain));

    scrub_and_collect();
    EXPECT_EQ(del_calls.size(), 20u);
    for (auto &[serial, calls] : del_calls) EXPECT_EQ(calls, 1);

    // The end of the run finalises what is left.
    uint32_t serial = keep->serial;
    keep = nullptr;
    gc_sweep_all();
    EXPECT_EQ(del_calls[serial], 1);
}

TEST_F(GcTest, AFinaliserThatRaisesIsPrintedAndTheCollectionGoesOn) {
    del_action = DelAction::raise;
    uintptr_t a = hidden_probe(true), b = hidden_probe(true);
    testing::internal::CaptureStdout();
    scrub_and_collect();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(del_calls.size(), 2u);
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(b));
    // Both tracebacks were printed (the heap is locked, so the exception may carry no text).
    size_t first = out.find("RuntimeError");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("RuntimeError", first + 1), std::string::npos) << out;
    EXPECT_EQ(TAV_STATE_THREAD(nlr_top), nullptr);
    EXPECT_FALSE(gc_is_locked());
}

TEST_F(GcTest, AFinaliserCannotAllocate) {
    del_action = DelAction::allocate;
    uintptr_t a = hidden_probe(true);
    testing::internal::CaptureStdout();
    scrub_and_collect();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(del_calls.size(), 1u);
    EXPECT_FALSE(alive(a));
    EXPECT_NE(out.find("MemoryError"), std::string::npos) << out;
    EXPECT_FALSE(gc_is_locked());
}

TEST_F(GcTest, CollectingFromAFinaliserReturnsAtOnce) {
    del_action = DelAction::collect;
    uintptr_t a = hidden_probe(true), b = hidden_probe(true);
    scrub_and_collect();
    EXPECT_EQ(del_calls.size(), 2u);
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(b));
    EXPECT_FALSE(gc_is_locked());
}

// A finaliser that stores its object somewhere reachable keeps it, with what it
// refers to, and does not run again; once dropped, the object goes for good.
TEST_F(GcTest, AnObjectAFinaliserStoresAwayIsKept) {
    probe_obj_t *volatile container = new_probe(false);
    struct Case {
        const char *name;
        DelAction action;
    } cases[] = {{"into a root", DelAction::store_in_root}, {"into a live object", DelAction::store_in_live}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        del_calls.clear();
        del_action = c.action;
        live_container = container;
        uintptr_t h = hidden_probe(true);
        uintptr_t child = hidden_probe(false);
        set_child(h, child);
        scrub_and_collect();
        EXPECT_EQ(del_calls.size(), 1u);
        EXPECT_TRUE(probe_alive(h));
        EXPECT_TRUE(probe_alive(child));
        // The stored reference is real: the object is still intact after more collections.
        scrub_and_collect();
        EXPECT_TRUE(probe_alive(h));
        EXPECT_EQ(del_calls.size(), 1u);

        TAV_STATE_THREAD(stop_iteration_arg) = TAV_OBJ_NULL;
        container->child = TAV_OBJ_NULL;
        scrub_and_collect();
        EXPECT_FALSE(alive(h));
        EXPECT_FALSE(alive(child));
        EXPECT_EQ(del_calls.begin()->second, 1);
    }
}

TEST_F(GcTest, MovingReallocationKeepsTheFinaliser) {
    std::vector<char> mem(8192);
    use_local_heap(mem);
    uint32_t serial = deep([] {
        probe_obj_t *p = new_probe(true);
        void *wall = m_malloc(16);
        EXPECT_EQ(wall, (char *)p + 16) << "the neighbour forces the move";
        auto *moved = (probe_obj_t *)m_realloc(p, 200);
        EXPECT_NE(moved, p);
        EXPECT_EQ(moved->marker, kMarker);
        EXPECT_EQ(moved->base.type, &probe_type);
        return moved->serial;
    });
    scrub_and_collect();
    EXPECT_EQ(del_calls.size(), 1u);
    EXPECT_EQ(del_calls[serial], 1);
    restore_fixture_heap();
}

// ---- Reallocation --------------------------------------------------------------------------------

TEST_F(GcTest, ReallocationInPlaceAndMoving) {
    std::vector<char> mem(8192);
    use_local_heap(mem);
    char *p = (char *)gc_alloc(32, 0);
    char *next = (char *)gc_alloc(48, 0);
    ASSERT_EQ(next, p + 32) << "an empty heap places them side by side";
    memset(next, 0xff, 48);
    memset(p, 0x22, 32);
    gc_free(next);

    // Grows into the freed neighbour: same pointer, old bytes kept, new bytes zero.
    EXPECT_EQ(gc_realloc(p, 80, false), p);
    EXPECT_EQ(gc_nbytes(p), 80u);
    EXPECT_TRUE(std::all_of(p, p + 32, [](char c) { return c == 0x22; }));
    EXPECT_TRUE(std::all_of(p + 32, p + 80, [](char c) { return c == 0; }));
    // Same block count: nothing changes.
    EXPECT_EQ(gc_realloc(p, 70, false), p);
    EXPECT_EQ(gc_nbytes(p), 80u);
    // Shrinking frees the tail for the next allocation.
    EXPECT_EQ(gc_realloc(p, 20, false), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    char *after = (char *)gc_alloc(16, 0);
    EXPECT_EQ(after, p + 32);

    // Blocked by a neighbour: none without moving, a copy when moving is allowed.
    EXPECT_EQ(gc_realloc(p, 64, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 32u);
    char *moved = (char *)gc_realloc(p, 64, true);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_TRUE(std::all_of(moved, moved + 32, [](char c) { return c == 0x22; }));
    EXPECT_EQ(gc_nbytes(p), 0u);
    // None is an allocation, size 0 a free.
    char *fresh = (char *)gc_realloc(nullptr, 10, true);
    EXPECT_EQ(gc_nbytes(fresh), 16u);
    EXPECT_EQ(gc_realloc(fresh, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(fresh), 0u);
    EXPECT_RAISES("MemoryError", "memory allocation failed, allocating 1048576 bytes", m_realloc(moved, 1 << 20));
    EXPECT_EQ(gc_nbytes(moved), 64u);
    restore_fixture_heap();
}

// ---- Lock ----------------------------------------------------------------------------------------

TEST_F(GcTest, TheLockStopsAllocationAndFreeing) {
    void *p = gc_alloc(16, 0);
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 16u) << "freeing is a no-op while locked";
    EXPECT_EQ(raised_type([] { m_malloc(16); }), "MemoryError");
    gc_lock();
    gc_unlock();
    EXPECT_TRUE(gc_is_locked());
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 0u);
}

TEST_F(GcTest, AllocationWithoutAHeapResetsIntoSafeMode) {
    EXPECT_DEATH(
        {
            gc_deinit();
            gc_alloc(16, 0);
        },
        "SAFE_MODE_GC_ALLOC_OUTSIDE_VM");
}

// ---- Growth --------------------------------------------------------------------------------------

// Takes port heap memory so that the largest free block is about `room` bytes.
struct PortFiller {
    std::vector<void *> blocks;
    explicit PortFiller(size_t room) {
        // The answer is rounded to the allocator's size classes: narrow it down in steps.
        for (int i = 0; i < 16; i++) {
            size_t largest = port_heap_get_largest_free_size();
            if (largest <= room + 256) {
                break;
            }
            blocks.push_back(port_malloc(largest - room, false));
        }
    }
    ~PortFiller() {
        for (void *b : blocks) port_free(b);
    }
};

TEST_F(GcTest, AnAllocationThatDoesNotFitAddsAnAreaThatIsReturnedWhenEmpty) {
    restart_with_heap(8192);
    gc_info_t before, grown, after;
    gc_info(&before);
    // A live object takes the first area but for less than the request below.
    void *volatile resident = m_malloc(before.max_free * 16 - 1000);
    gc_info(&before);
    size_t port_before = port_heap_get_largest_free_size();
    uintptr_t big = hidden_malloc(2000);
    ASSERT_TRUE(alive(big));
    gc_info(&grown);
    size_t added = grown.total - before.total;
    EXPECT_GE(added, before.total) << "the new area is at least as big as the heap was: it doubles";
    EXPECT_LT(port_heap_get_largest_free_size(), port_before);

    scrub_and_collect();
    EXPECT_FALSE(alive(big));
    EXPECT_TRUE(gc_ptr_on_heap(resident));
    gc_info(&after);
    EXPECT_EQ(after.total, before.total) << "the empty area went back";
    EXPECT_EQ(port_heap_get_largest_free_size(), port_before);

    // A request bigger than the heap gets an area of its own size.
    uintptr_t huge = hidden_malloc(30000);
    ASSERT_TRUE(alive(huge));
    gc_info(&grown);
    EXPECT_GE(grown.total - before.total, 30000u);
    scrub_and_collect();
    EXPECT_FALSE(alive(huge));
    EXPECT_EQ(port_heap_get_largest_free_size(), port_before);
}

TEST_F(GcTest, GrowthIsCappedByWhatThePortHeapCanGive) {
    restart_with_heap(48 * 1024);
    // A live object fills the first area but for less than the request below.
    gc_info_t before, grown;
    gc_info(&before);
    void *volatile resident = m_malloc(before.max_free * 16 - 4000);
    PortFiller filler(12 * 1024);
    size_t room = port_heap_get_largest_free_size();
    ASSERT_LT(room, 13 * 1024u);
    ASSERT_GT(room, 11 * 1024u);
    gc_info(&before);
    // Doubling would need about 48 KiB, the port has only `room`: the area gets all of it.
    uintptr_t big = hidden_malloc(8000);
    ASSERT_TRUE(alive(big));
    gc_info(&grown);
    size_t added = grown.total - before.total;
    EXPECT_GE(added, 8000u);
    EXPECT_LE(added, room);
    EXPECT_LT(port_heap_get_largest_free_size(), compute_heap_size(8000 / 16))
        << "the area took what the port could give";
    EXPECT_TRUE(gc_ptr_on_heap(resident));

    // A request the port cannot cover at all fails cleanly.
    EXPECT_RAISES("MemoryError", "memory allocation failed, allocating 50000 bytes", m_malloc(50000));
}

TEST_F(GcTest, WithAutoCollectOffExhaustionGrowsWithoutCollectingThenFails) {
    restart_with_heap(8192);
    PortFiller filler(40 * 1024);
    TAV_STATE_MEM(gc_auto_collect_enabled) = 0;
    gc_info_t start;
    gc_info(&start);
    std::vector<uintptr_t> garbage;
    EXPECT_EQ(raised_type([&] {
                  for (;;) garbage.push_back(hidden_malloc(1000));
              }),
              "MemoryError");
    gc_info_t end;
    gc_info(&end);
    EXPECT_GT(end.total, start.total) << "the heap grew";
    EXPECT_GT(garbage.size() * 1008, start.total) << "more than the first area held";
    // Nothing was collected: every unreachable allocation is still there.
    for (uintptr_t g : garbage) {
        ASSERT_TRUE(alive(g));
    }
    // Collecting by hand frees them and returns the added areas.
    TAV_STATE_MEM(gc_auto_collect_enabled) = 1;
    scrub_and_collect();
    for (uintptr_t g : garbage) {
        ASSERT_FALSE(alive(g));
    }
    gc_info(&end);
    EXPECT_EQ(end.total, start.total);
}

TEST_F(GcTest, AreasOfComputedSizeHoldTheirBlocks) {
    for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 65, 255, 1000}) {
        SCOPED_TRACE(n);
        size_t size = compute_heap_size(n);
        EXPECT_EQ(size % 16, 0u);
        // Port blocks are 4-byte aligned: try every offset modulo 16.
        for (size_t skew = 0; skew < 16; skew += 4) {
            std::vector<char> mem(size + 32);
            char *start = (char *)(((uintptr_t)mem.data() + 15) & ~(uintptr_t)15) + skew;
            gc_add(start, start + size);
            auto *area = (tav_state_mem_area_t *)start;
            ASSERT_EQ(TAV_STATE_MEM(area).next, area);
            EXPECT_GE(area->gc_alloc_table_byte_len * 4, n);
            EXPECT_LE(area->gc_pool_end, (byte *)start + size);
            // Empty, it is unlinked by the next collection (port_free ignores foreign memory).
            gc_collect();
            EXPECT_EQ(TAV_STATE_MEM(area).next, nullptr);
        }
    }
    EXPECT_EQ(compute_heap_size(size_t(-1)), size_t(-1));
}

// ---- Areas over odd regions ------------------------------------------------------------------------

// gc_init over every small region size and alignment: the tables and pool stay
// inside the region and apart, nothing outside it is written, and a region
// without room for a block still gives a working heap (served by growth).
TEST_F(GcTest, FirstAreaLayoutOverAnyRegion) {
    std::vector<unsigned char> mem(4096);
    for (size_t skew = 0; skew < 16; skew++) {
        for (size_t size = 0; size < 1200; size += (size < 300 ? 1 : 37)) {
            SCOPED_TRACE(testing::Message() << "size " << size << " skew " << skew);
            memset(mem.data(), 0xAA, mem.size());
            unsigned char *start = (unsigned char *)(((uintptr_t)mem.data() + 63) & ~(uintptr_t)63) + 64 + skew;
            gc_init(start, start + size);
            const tav_state_mem_area_t &a = TAV_STATE_MEM(area);
            ASSERT_TRUE(gc_alloc_possible());
            size_t atb = a.gc_alloc_table_byte_len;
            size_t ftb = (atb * 4 + 7) / 8;
            EXPECT_EQ((size_t)(a.gc_pool_end - a.gc_pool_start), atb * 64);
            if (atb > 0) {
                EXPECT_EQ((uintptr_t)a.gc_pool_start % 16, 0u);
                EXPECT_GE(a.gc_pool_start, a.gc_collect_table_start + ftb) << "tables overlap the pool";
                EXPECT_GE(a.gc_pool_start, start);
                EXPECT_LE(a.gc_pool_end, start + size);
                EXPECT_GE(atb + 1, size >= 67 ? (size - 16 - 1) / 66 : 0) << "room wasted";
            } else {
                EXPECT_LT(size, 67u + 16);
            }
            // Fill the whole pool.
            size_t blocks = 0;
            TAV_STATE_MEM(gc_auto_collect_enabled) = 0;
            while (void *p = gc_alloc(16, 0)) {
                if (!gc_ptr_on_heap(p) || (unsigned char *)p < start || (unsigned char *)p >= start + size) {
                    break;  // came from an added area
                }
                memset(p, 0x55, 16);
                blocks++;
            }
            EXPECT_EQ(blocks, atb * 4);
            for (size_t i = 0; i < mem.size(); i++) {
                unsigned char *q = mem.data() + i;
                if (q < start || q >= start + size) {
                    ASSERT_EQ(*q, 0xAA) << "byte " << (q - start) << " outside the region was written";
                }
            }
            gc_deinit();
        }
    }
    // Reversed and null regions.
    gc_init(mem.data() + 100, mem.data() + 10);
    EXPECT_TRUE(gc_alloc_possible());
    EXPECT_EQ(TAV_STATE_MEM(area).gc_alloc_table_byte_len, 0u);
    void *grown = gc_alloc(16, 0);
    EXPECT_NE(grown, nullptr);
    EXPECT_TRUE(gc_ptr_on_heap(grown));
    gc_deinit();
    gc_init(nullptr, nullptr);
    EXPECT_FALSE(gc_alloc_possible());
    restore_fixture_heap();
}

}  // namespace
