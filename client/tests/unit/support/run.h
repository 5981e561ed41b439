#pragma once

// Runs awaitables from a test, on a strand of the runtime, and waits for
// results while virtual time (the manual clock) moves on in small steps.

#include "runtime/clock.h"
#include "runtime/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace corvane::test_support {

using namespace std::chrono_literals;

template <class T>
std::future<T> spawn(asio::awaitable<T> op) {
    return asio::co_spawn(asio::make_strand(runtime::get().io()), std::move(op), asio::use_future);
}

// Runs to completion with the clock left alone.
template <class T>
T run(asio::awaitable<T> op) {
    return spawn(std::move(op)).get();
}

// Moves virtual time on by `step` every couple of real milliseconds until
// `done` holds or `max` of virtual time has passed; whether it held.
template <class F>
bool drive_until(F&& done, runtime::AppClock::duration step = 100ms, runtime::AppClock::duration max = 24h) {
    runtime::AppClock::duration moved{};
    while (!done()) {
        if (step > runtime::AppClock::duration::zero() && moved >= max) return false;
        std::this_thread::sleep_for(2ms);
        if (step > runtime::AppClock::duration::zero()) {
            runtime::AppClock::advance(step);
            moved += step;
        }
    }
    return true;
}

// Waits for `f` while virtual time moves on (step zero: real waiting only).
template <class T>
T drive(std::future<T>& f, runtime::AppClock::duration step = 100ms, runtime::AppClock::duration max = 24h) {
    drive_until([&] { return f.wait_for(0s) == std::future_status::ready; }, step, max);
    return f.get();
}

template <class T>
T drive(asio::awaitable<T> op, runtime::AppClock::duration step = 100ms) {
    auto f = spawn(std::move(op));
    return drive(f, step);
}

// Waits in real time, without moving the clock, for a state that another
// thread or process reaches; the limit only ends a test that would hang.
template <class F>
bool wait_for_state(F&& reached, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace corvane::test_support
