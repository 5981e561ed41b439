#pragma once

// Races one awaitable against a timer on the app clock. Dropping the loser is
// immediate: every await point below honours asio's cancellation.

#include "runtime/clock.h"

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <variant>

namespace corvane {

// nullopt when the limit was reached first.
template <class T>
asio::awaitable<std::optional<T>> with_limit(runtime::AppClock::duration limit, asio::awaitable<T> op) {
    using namespace asio::experimental::awaitable_operators;
    runtime::Timer timer(co_await asio::this_coro::executor);
    timer.expires_after(limit);
    auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::optional<T>(std::get<0>(std::move(r)));
    co_return std::nullopt;
}

// Sleeps on the app clock.
inline asio::awaitable<void> sleep_for(runtime::AppClock::duration d) {
    runtime::Timer timer(co_await asio::this_coro::executor);
    timer.expires_after(d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace corvane
