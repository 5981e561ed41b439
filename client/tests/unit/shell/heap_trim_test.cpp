#include "shell/gtk/web_extension/heap_trim.h"

#include <gtest/gtest.h>

namespace heap_trim = corvane::shell::gtk::heap_trim;

constexpr std::size_t MiB = 1u << 20;

TEST(HeapTrim, TrimsAProcessThatGrewAndHoldsMuchFreeMemory) {
    EXPECT_TRUE(heap_trim::worth_trimming(40 * MiB, 300 * MiB, 0));
    EXPECT_TRUE(heap_trim::worth_trimming(16 * MiB, 308 * MiB, 300 * MiB));
}

TEST(HeapTrim, LeavesALittleFreeMemoryAlone) {
    EXPECT_FALSE(heap_trim::worth_trimming(16 * MiB - 1, 400 * MiB, 0));
}

TEST(HeapTrim, DoesNotWalkAgainUntilTheProcessGrew) {
    // Pages given back still count as free in malloc's arenas.
    EXPECT_FALSE(heap_trim::worth_trimming(80 * MiB, 300 * MiB, 300 * MiB));
    EXPECT_FALSE(heap_trim::worth_trimming(80 * MiB, 308 * MiB - 1, 300 * MiB));
    EXPECT_FALSE(heap_trim::worth_trimming(80 * MiB, 200 * MiB, 300 * MiB));
}
