#include "lib/image_generation/generation_queue.h"

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace corvane::image_generation {

// The timer never expires on its own: a grant cancels it on the waiter's
// executor, so the wait and its wake-up never touch the timer concurrently.
struct GenerationQueue::Waiter {
    explicit Waiter(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;  // under the queue's lock
};

GenerationQueue::Permit& GenerationQueue::Permit::operator=(Permit&& o) noexcept {
    if (this != &o) {
        reset();
        q_ = o.q_;
        o.q_ = nullptr;
    }
    return *this;
}

void GenerationQueue::Permit::reset() {
    if (q_) q_->release();
    q_ = nullptr;
}

void GenerationQueue::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lk(m_);
        if (waiters_.empty()) {
            ++available_;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
        next->granted = true;
    }
    asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

asio::awaitable<GenerationQueue::Permit> GenerationQueue::acquire() {
    std::shared_ptr<Waiter> me;
    {
        std::lock_guard lk(m_);
        if (available_ > 0 && waiters_.empty()) {
            --available_;
            co_return Permit(this);
        }
        me = std::make_shared<Waiter>(co_await asio::this_coro::executor);
        waiters_.push_back(me);
    }
    asio::error_code ec;
    try {
        co_await me->timer.async_wait(asio::use_awaitable);
    } catch (const asio::system_error& e) {
        ec = e.code();
    }
    bool granted = false;
    {
        std::lock_guard lk(m_);
        granted = me->granted;
        if (!granted) waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), me), waiters_.end());
    }
    Permit permit = granted ? Permit(this) : Permit();
    // Woken by the grant, or cancelled just as it came: either way the permit
    // is ours; a cancelled caller drops it at its next await, passing it on.
    if (granted) co_return permit;
    throw asio::system_error(ec ? ec : asio::error::operation_aborted);
}

std::size_t GenerationQueue::available() const {
    std::lock_guard lk(m_);
    return available_;
}

std::size_t GenerationQueue::waiting() const {
    std::lock_guard lk(m_);
    return waiters_.size();
}

GenerationQueue& image_generation_semaphore() {
    static GenerationQueue queue(2);
    return queue;
}

}  // namespace corvane::image_generation
