#pragma once
// Work spread over the machine's cores for loops whose results are joined in order, so
// the output is the same as one thread's.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "prefault.h"

namespace tarvik::cad {

// Threads for `cpus` cores of which `others` are kept busy by other work right now: the free
// ones, but at least two and at most eight. Every parallel step waits for its slowest thread,
// and on a busy machine a thread more than the free cores waits for its turn at each step (at
// a load of 22 two threads ran a large plan in half the wall time of eight, and in half the CPU).
inline std::size_t workers_for(std::size_t cpus, std::size_t others) {
  return std::clamp<std::size_t>(cpus > others ? cpus - others : 0, std::min<std::size_t>(cpus, 2), 8);
}

// Tasks ready to run on the machine at this moment, this thread among them ("running" of
// /proc/loadavg, which counts threads); 0 when that cannot be read.
inline std::size_t runnable_now() {
  std::FILE* f = std::fopen("/proc/loadavg", "re");
  if (!f) return 0;
  double a = 0, b = 0, c = 0;
  unsigned long running = 0, total = 0;
  const int read = std::fscanf(f, "%lf %lf %lf %lu/%lu", &a, &b, &c, &running, &total);
  std::fclose(f);
  return read == 5 ? static_cast<std::size_t>(running) : 0;
}

// Decided once, before the first parallel step: the same for the whole run.
inline std::size_t worker_count() {
  static const std::size_t count = [] {
    std::size_t cpus = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
      cpus = std::max<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&allowed)), 1);
    const std::size_t running = runnable_now();
    return workers_for(cpus, running > 0 ? running - 1 : 0);
  }();
  return count;
}

// Threads started once and kept: a large drawing runs some hundred parallel steps, and a
// fresh thread for each costs more than the step (a stack mapped and unmapped each time).
class WorkerPool {
 public:
  static WorkerPool& shared() {
    static WorkerPool pool(worker_count() - 1);
    return pool;
  }
  // A smaller one for work that runs beside the shared pool's on a thread of its own.
  static WorkerPool& side() {
    static WorkerPool pool(std::max<std::size_t>(worker_count() / 2, 1) - 1);
    return pool;
  }

  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs work(0) ... work(n - 1) on the pool's threads and the caller's and returns once
  // all have ended. A call made while the pool is busy (from another thread, or from
  // inside a task) runs its tasks on the calling thread.
  template <typename F>
  void run(std::size_t n, F& work) {
    if (n == 0) return;
    if (n == 1 || busy_.exchange(true)) {
      for (std::size_t k = 0; k < n; ++k) work(k);
      return;
    }
    struct Release {
      std::atomic<bool>& busy;
      ~Release() { busy.store(false); }
    } release{busy_};
    start_threads();
    Job job;
    job.n = n;
    job.context = &work;
    job.call = [](void* context, std::size_t k) { (*static_cast<F*>(context))(k); };
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      ++generation_;
    }
    wake_.notify_all();
    take_tasks(job);
    std::unique_lock lock(mutex_);
    // Threads that joined the job still read it until they leave.
    done_.wait(lock, [&] { return job.finished == job.n && joined_ == 0; });
    job_ = nullptr;
  }

 private:
  struct Job {
    std::size_t n = 0;
    void* context = nullptr;
    void (*call)(void*, std::size_t) = nullptr;
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;  // under the mutex
  };

  explicit WorkerPool(std::size_t threads) : wanted_(threads) {}

  void start_threads() {
    if (started_) return;
    started_ = true;
    threads_.reserve(wanted_);
    for (std::size_t i = 0; i < wanted_; ++i) threads_.emplace_back([this] { serve(); });
  }

  void take_tasks(Job& job) {
    std::size_t mine = 0;
    for (std::size_t k; (k = job.next.fetch_add(1)) < job.n; ++mine) job.call(job.context, k);
    if (mine == 0) return;
    std::lock_guard lock(mutex_);
    job.finished += mine;
    if (job.finished == job.n) done_.notify_all();
  }

  void serve() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (job_ && generation_ != seen); });
      if (stopping_) return;
      seen = generation_;
      Job& job = *job_;
      ++joined_;
      lock.unlock();
      take_tasks(job);
      lock.lock();
      if (--joined_ == 0) done_.notify_all();
    }
  }

  const std::size_t wanted_;
  bool started_ = false;  // only the pool's holder starts threads
  std::vector<std::thread> threads_;
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  Job* job_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t joined_ = 0;
  bool stopping_ = false;
};

// Runs work(0) ... work(n - 1) on up to n threads of `pool` and the caller's, and rethrows
// the first failure once all have ended.
template <typename F>
void run_parallel_on(WorkerPool& pool, std::size_t n, F&& work) {
  std::vector<std::exception_ptr> failures(n);
  auto guarded = [&](std::size_t k) {
    try {
      work(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  pool.run(n, guarded);
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);
}

template <typename F>
void run_parallel(std::size_t n, F&& work) {
  run_parallel_on(WorkerPool::shared(), n, std::forward<F>(work));
}

// Splits [0, count) into blocks of at least `min_block` items, one per core at most, and
// runs work(k, from, to) for block k; returns the number of blocks.
template <typename F>
std::size_t run_blocks(std::size_t count, std::size_t min_block, F&& work) {
  const std::size_t blocks = count < 2 * min_block ? 1 : std::min(worker_count(), count / min_block);
  run_parallel(blocks, [&](std::size_t k) { work(k, count * k / blocks, count * (k + 1) / blocks); });
  return blocks;
}

// Sorts items as std::stable_sort does: blocks sorted on several threads, then merged in
// pairs, each merge cut into parts that threads write side by side. Small lists are
// sorted in place on the calling thread.
template <typename T, typename Less>
void parallel_stable_sort(std::vector<T>& items, Less less, std::size_t min_block = 8192) {
  const std::size_t n = items.size();
  std::size_t blocks = 1;
  while (blocks * 2 <= worker_count() && n / (blocks * 2) >= min_block) blocks *= 2;
  if (blocks == 1) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  auto bound = [&](std::size_t k, std::size_t of) { return n * k / of; };
  run_parallel(blocks, [&](std::size_t k) {
    std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(bound(k, blocks)),
                     items.begin() + static_cast<std::ptrdiff_t>(bound(k + 1, blocks)), less);
  });
  std::vector<T> other = prefaulted_list<T>(n);
  std::vector<T>*from = &items, *to = &other;
  // Runs of `blocks / runs` blocks; each round merges neighbouring runs.
  for (std::size_t runs = blocks; runs > 1; runs /= 2) {
    const std::size_t parts = blocks / (runs / 2);  // per merge, so every round has `blocks` tasks
    run_parallel(blocks, [&](std::size_t task) {
      const std::size_t m = task / parts, part = task % parts;
      T* const src = from->data();
      const std::size_t a0 = bound(2 * m, runs), b0 = bound(2 * m + 1, runs), b1 = bound(2 * m + 2, runs);
      const T *a = src + a0, *b = src + b0;
      const std::size_t na = b0 - a0, nb = b1 - b0, total = na + nb;
      // Items of `a` among the first d of the merge: the first i for which a[i] does not
      // come before b[d - i - 1].
      auto a_taken = [&](std::size_t d) {
        std::size_t lo = d > nb ? d - nb : 0, hi = std::min(d, na);
        while (lo < hi) {
          const std::size_t i = lo + (hi - lo) / 2;
          if (!less(b[d - i - 1], a[i])) lo = i + 1;
          else hi = i;
        }
        return lo;
      };
      const std::size_t d0 = total * part / parts, d1 = total * (part + 1) / parts;
      const std::size_t i0 = a_taken(d0), i1 = a_taken(d1);
      std::merge(std::make_move_iterator(src + a0 + i0), std::make_move_iterator(src + a0 + i1),
                 std::make_move_iterator(src + b0 + (d0 - i0)), std::make_move_iterator(src + b0 + (d1 - i1)),
                 to->data() + a0 + d0, less);
    });
    std::swap(from, to);
  }
  if (from != &items) items.swap(*from);
}

}  // namespace tarvik::cad
