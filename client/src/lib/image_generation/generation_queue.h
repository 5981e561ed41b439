#pragma once

// A first-come counting semaphore for coroutines. A waiter that is cancelled
// (its session ended) leaves the queue without a permit; a permit handed to a
// waiter that is cancelled at that moment goes on to the next one.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace corvane::image_generation {

class GenerationQueue {
    struct Waiter;

public:
    explicit GenerationQueue(std::size_t permits) : available_(permits) {}

    class Permit {
    public:
        Permit() = default;
        explicit Permit(GenerationQueue* q) : q_(q) {}
        Permit(Permit&& o) noexcept : q_(o.q_) { o.q_ = nullptr; }
        Permit& operator=(Permit&& o) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { reset(); }
        void reset();

    private:
        GenerationQueue* q_ = nullptr;
    };

    // Waits without a time limit; only cancellation ends the wait (by throwing).
    asio::awaitable<Permit> acquire();

    std::size_t available() const;
    std::size_t waiting() const;

private:
    void release();

    mutable std::mutex m_;
    std::size_t available_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// The process's queue of image generations: 2 permits, never closed.
GenerationQueue& image_generation_semaphore();

}  // namespace corvane::image_generation
