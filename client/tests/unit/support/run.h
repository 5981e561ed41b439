#pragma once

// Runs an awaitable to completion on a strand of the runtime, from a test.

#include "runtime/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

namespace corvane::test_support {

template <class T>
T run(asio::awaitable<T> op) {
    auto f = asio::co_spawn(asio::make_strand(runtime::get().io()), std::move(op), asio::use_future);
    return f.get();
}

}  // namespace corvane::test_support
