#pragma once
// Work spread over the machine's cores for loops whose results are joined in order, so
// the output is the same as one thread's.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tarvik::cad {

inline std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Runs work(0) ... work(n - 1) on up to n threads (the caller's among them) and rethrows
// the first failure once all have ended.
template <typename F>
void run_parallel(std::size_t n, F&& work) {
  std::vector<std::exception_ptr> failures(n);
  auto guarded = [&](std::size_t k) {
    try {
      work(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n > 0 ? n - 1 : 0);
  for (std::size_t k = 1; k < n; ++k) threads.emplace_back(guarded, k);
  if (n > 0) guarded(0);
  for (std::thread& t : threads) t.join();
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);
}

// Splits [0, count) into blocks of at least `min_block` items, one per core at most, and
// runs work(k, from, to) for block k; returns the number of blocks.
template <typename F>
std::size_t run_blocks(std::size_t count, std::size_t min_block, F&& work) {
  const std::size_t blocks = count < 2 * min_block ? 1 : std::min(worker_count(), count / min_block);
  run_parallel(blocks, [&](std::size_t k) { work(k, count * k / blocks, count * (k + 1) / blocks); });
  return blocks;
}

}  // namespace tarvik::cad
