#pragma once

#include <asio/basic_waitable_timer.hpp>

#include <atomic>
#include <chrono>

namespace corvane::runtime {

// The one clock every limit, lease and sleep goes through. In real mode it is
// steady_clock / system_clock. In manual mode (tests) time moves only when a
// test advances it, so nothing in a test waits for real.
struct AppClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<AppClock, duration>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
    static std::chrono::system_clock::time_point wall_now() noexcept;

    // Test controls.
    static void set_manual(bool manual) noexcept;
    static bool manual() noexcept;
    static void advance(duration d) noexcept;    // moves monotonic and wall time
    static void jump_wall(duration d) noexcept;  // moves wall time only
    // Manual mode only: the wall clock stops running in real time and moves
    // only by advance() and jump_wall(), so a test sees exact wall gaps.
    // set_manual() lets it run again.
    static void hold_wall(bool hold) noexcept;
};

// asio waits on AppClock: a real wait is capped at 1 ms in manual mode so a
// timer notices advance() promptly.
struct AppWaitTraits {
    static AppClock::duration to_wait_duration(const AppClock::duration& d);
    static AppClock::duration to_wait_duration(const AppClock::time_point& t);
};

using Timer = asio::basic_waitable_timer<AppClock, AppWaitTraits>;

// A blocking sleep for worker threads. In manual mode it advances the clock by
// `d` at once (and returns), so retry loops with waits finish instantly in tests
// while the clock still shows the time they waited.
void sleep_blocking(AppClock::duration d);

}  // namespace corvane::runtime
