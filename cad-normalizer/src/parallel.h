#pragma once
// Work spread over the machine's cores for loops whose results are joined in order, so
// the output is the same as one thread's.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik::cad {

inline std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Threads started once and kept: a large drawing runs some hundred parallel steps, and a
// fresh thread for each costs more than the step (a stack mapped and unmapped each time).
class WorkerPool {
 public:
  static WorkerPool& shared() {
    static WorkerPool pool(worker_count() - 1);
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
  WorkerPool::shared().run(n, guarded);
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
