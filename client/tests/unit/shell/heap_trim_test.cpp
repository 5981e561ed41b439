/*
 * Checks when a heap trim is due: at least 16 MiB must be free and resident memory must have grown
 * at least 8 MiB since the last trim. worth_trimming decides from plain numbers, while check_step
 * takes the free count as a callback and also returns the baseline for the next check.
 */
#include "shell/gtk/web_extension/heap_trim.h"

#include <gtest/gtest.h>

namespace heap_trim = corvane::shell::gtk::heap_trim;

constexpr std::size_t MiB = 1u << 20;

TEST(HeapTrim, TrimsAProcessThatGrewAndHoldsMuchFreeMemory) {
    EXPECT_TRUE(heap_trim::worth_trimming(40 * MiB, 300 * MiB, 0));
    // Both limits are inclusive: exactly 16 MiB free and 308 - 300 = 8 MiB grown.
    EXPECT_TRUE(heap_trim::worth_trimming(16 * MiB, 308 * MiB, 300 * MiB));
}

TEST(HeapTrim, LeavesALittleFreeMemoryAlone) {
    EXPECT_FALSE(heap_trim::worth_trimming(16 * MiB - 1, 400 * MiB, 0));
}

TEST(HeapTrim, DoesNotWalkAgainUntilTheProcessGrew) {
    // Pages given back still count as free in malloc's arenas.
    EXPECT_FALSE(heap_trim::worth_trimming(80 * MiB, 300 * MiB, 300 * MiB));
    EXPECT_FALSE(heap_trim::worth_trimming(80 * MiB, 308 * MiB - 1, 300 * MiB));
    // Resident is below the baseline, where an unsigned 200 - 300 would wrap into huge growth.
    EXPECT_FALSE(heap_trim::worth_trimming(80 * MiB, 200 * MiB, 300 * MiB));
}

TEST(HeapTrim, CountsFreeMemoryOnlyOnceTheProcessGrew) {
    int walks = 0;
    const auto free_bytes = [&] { return ++walks, 80 * MiB; };
    // An idle process: resident about where the last trim left it, check after check.
    for (std::size_t resident : {300 * MiB, 304 * MiB, 308 * MiB - 1}) {
        const auto step = heap_trim::check_step(resident, 300 * MiB, free_bytes);
        EXPECT_FALSE(step.trim);
        EXPECT_EQ(step.resident_after_last, 300 * MiB);
    }
    // Growth under 8 MiB must never invoke the callback.
    EXPECT_EQ(walks, 0);
    const auto grown = heap_trim::check_step(308 * MiB, 300 * MiB, free_bytes);
    EXPECT_TRUE(grown.trim);
    EXPECT_EQ(walks, 1);
}

TEST(HeapTrim, GrowthCountsFromWhereTheProcessGaveBackByItself) {
    const auto step = heap_trim::check_step(250 * MiB, 300 * MiB, [] { return 80 * MiB; });
    EXPECT_FALSE(step.trim);
    // The baseline follows the drop, so growth counts from 250 MiB, not 300.
    EXPECT_EQ(step.resident_after_last, 250 * MiB);
    EXPECT_FALSE(heap_trim::check_step(40 * MiB, 0, [] { return 1 * MiB; }).trim);
}
