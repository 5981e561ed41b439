// Work spread over threads gives what one thread's loop gives.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "parallel.h"

namespace tarvik::cad {
namespace {

TEST(Workers, take_the_free_cores_but_at_least_two_and_at_most_eight) {
  struct Case {
    std::size_t cpus, others, want;
  } cases[] = {
      {8, 0, 8}, {8, 1, 7}, {8, 5, 3}, {8, 6, 2}, {8, 8, 2}, {8, 30, 2},  // a busier machine, fewer threads
      {16, 0, 8}, {16, 10, 6}, {1, 0, 1}, {1, 4, 1}, {2, 9, 2}, {4, 1, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(workers_for(c.cpus, c.others), c.want) << c.cpus << " " << c.others;
  EXPECT_GE(runnable_now(), 1u);  // this thread, at least
  EXPECT_GE(worker_count(), 1u);
  EXPECT_LE(worker_count(), 8u);
}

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
