// The unit tests' entry: the interpreter's native stack top is taken here, so
// the collector scans every frame the tests run in.
#include <gtest/gtest.h>

#include "interp_fixture.h"

int main(int argc, char **argv) {
    volatile char stack_top = 0;
    velmora_test::set_native_stack_top((char *)&stack_top);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
