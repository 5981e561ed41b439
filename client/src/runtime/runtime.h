#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvane::runtime {

// The asynchronous runtime: an io_context driven by worker threads for async
// command bodies (coroutines), plus a separate pool for blocking file and
// process work so it never stalls the coroutine threads.
class Runtime {
public:
    explicit Runtime(unsigned workers = 2, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return blocking_; }

    // Runs `fn` on the blocking pool; the awaiting coroutine resumes on the
    // runtime with its result.
    template <class F>
    asio::awaitable<std::invoke_result_t<F>> blocking(F fn);

    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
};

// The process's runtime, created on first use.
Runtime& get();

namespace detail {
// A plain coroutine function, not a capturing lambda: its parameter lives in the
// coroutine frame (GCC 12 mishandles the lifetime of lambda-coroutine captures).
template <class F>
asio::awaitable<std::invoke_result_t<F>> call(F fn) {
    co_return fn();
}
}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F>> Runtime::blocking(F fn) {
    // The completion is delivered on the awaiting coroutine's executor.
    co_return co_await asio::co_spawn(blocking_.get_executor(), detail::call(std::move(fn)), asio::use_awaitable);
}

}  // namespace corvane::runtime
