#pragma once

#include <asio/experimental/awaitable_operators.hpp>

#include <variant>

namespace corvane::session_runtime {

template <class T>
asio::awaitable<std::optional<T>> guarded(const NativeSession& snapshot, asio::awaitable<T> op) {
    using namespace asio::experimental::awaitable_operators;
    // The watcher goes first so its first check runs before the work.
    auto r = co_await (cancelled(snapshot) || std::move(op));
    if (r.index() == 0) co_return std::nullopt;
    co_return std::optional<T>(std::get<1>(std::move(r)));
}

}  // namespace corvane::session_runtime
