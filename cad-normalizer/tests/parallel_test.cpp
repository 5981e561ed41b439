// Work spread over threads gives what one thread's loop gives.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "parallel.h"

namespace tarvik::cad {
namespace {

TEST(ParallelSort, is_std_stable_sort) {
  using Item = std::pair<int, std::size_t>;  // key, position before sorting
  auto by_key = [](const Item& a, const Item& b) { return a.first < b.first; };
  std::mt19937 rng(3);
  for (std::size_t n : {0u, 1u, 2u, 100u, 16383u, 16384u, 16385u, 100000u, 250003u})
    for (int keys : {1, 3, 1000, 1 << 30}) {
      std::uniform_int_distribution<int> key(0, keys - 1);
      std::vector<Item> items(n);
      for (std::size_t i = 0; i < n; ++i) items[i] = {key(rng), i};
      // Runs already in order, and in reverse, as well as at random.
      if (keys == 1000) std::sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n / 3), by_key);
      if (keys == 3) std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.first > b.first; });
      std::vector<Item> want = items;
      std::stable_sort(want.begin(), want.end(), by_key);
      parallel_stable_sort(items, by_key);
      ASSERT_TRUE(items == want) << n << " " << keys;
    }
}

TEST(ParallelSort, small_blocks_and_a_busy_pool) {
  std::vector<int> items(5000);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>((i * 7919) % 1000);
  std::vector<int> want = items;
  std::stable_sort(want.begin(), want.end());
  std::vector<int> a = items;
  parallel_stable_sort(a, std::less<int>(), 16);
  EXPECT_EQ(a, want);
  // Called from a task, the sort runs its blocks on the calling thread.
  std::vector<int> b = items;
  run_parallel(2, [&](std::size_t k) {
    if (k == 0) parallel_stable_sort(b, std::less<int>(), 16);
  });
  EXPECT_EQ(b, want);
}

}  // namespace
}  // namespace tarvik::cad
