/*
 * Supplies the application's clock, its wait rule for asio timers and a blocking sleep. A single
 * flag selects between the system clocks and a manual mode kept in atomics, where monotonic time
 * is a base plus an offset and wall time is real or held time plus its own offset. set_manual()
 * comes first, since it resets the base, both offsets and the hold.
 */
#include "runtime/clock.h"

#include <algorithm>
#include <thread>

namespace corvane::runtime {

namespace {
std::atomic<bool> g_manual{false};
// Manual mode: virtual offsets from the instant manual mode was switched on.
std::atomic<std::chrono::steady_clock::rep> g_mono_base{0};
std::atomic<AppClock::rep> g_mono_offset{0};
std::atomic<AppClock::rep> g_wall_offset{0};
// Held wall clock: the real wall time when it was held.
std::atomic<bool> g_wall_held{false};
std::atomic<std::chrono::system_clock::rep> g_wall_held_at{0};
}  // namespace

AppClock::time_point AppClock::now() noexcept {
    if (!g_manual.load(std::memory_order_acquire)) {
        return time_point(std::chrono::steady_clock::now().time_since_epoch());
    }
    return time_point(duration(g_mono_base.load() + g_mono_offset.load()));
}

std::chrono::system_clock::time_point AppClock::wall_now() noexcept {
    if (!g_manual.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
    const auto real = g_wall_held.load(std::memory_order_acquire)
                          ? std::chrono::system_clock::time_point(std::chrono::system_clock::duration(g_wall_held_at.load()))
                          : std::chrono::system_clock::now();
    return real + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      duration(g_wall_offset.load()));
}

void AppClock::set_manual(bool manual) noexcept {
    if (manual) {
        // Base and offsets are stored before the flag's release store, so a reader that sees
        // manual mode on also sees them.
        g_mono_base.store(std::chrono::steady_clock::now().time_since_epoch().count());
        g_mono_offset.store(0);
        g_wall_offset.store(0);
    }
    g_wall_held.store(false, std::memory_order_release);
    g_manual.store(manual, std::memory_order_release);
}

void AppClock::hold_wall(bool hold) noexcept {
    // A repeated hold would capture a later instant, and a repeated release would add the
    // correction twice.
    if (hold == g_wall_held.load(std::memory_order_acquire)) return;
    const auto real = std::chrono::system_clock::now().time_since_epoch();
    if (hold) {
        g_wall_held_at.store(real.count());
    } else {
        // Carry on from the held instant rather than jumping to the real time.
        const auto held = std::chrono::system_clock::duration(g_wall_held_at.load());
        // Held at 100 s and released at real 130 s, this adds -30 s, so the wall clock reads the
        // same just after the release as before it.
        g_wall_offset.fetch_add(std::chrono::duration_cast<duration>(held - real).count());
    }
    g_wall_held.store(hold, std::memory_order_release);
}

bool AppClock::manual() noexcept { return g_manual.load(std::memory_order_acquire); }

void AppClock::advance(duration d) noexcept {
    g_mono_offset.fetch_add(d.count());
    g_wall_offset.fetch_add(d.count());
}

void AppClock::jump_wall(duration d) noexcept { g_wall_offset.fetch_add(d.count()); }

AppClock::duration AppWaitTraits::to_wait_duration(const AppClock::duration& d) {
    // asio checks the expiry again after a short wait, so the cap turns a long wait into polling.
    if (AppClock::manual()) return std::min<AppClock::duration>(d, std::chrono::milliseconds(1));
    return d;
}

AppClock::duration AppWaitTraits::to_wait_duration(const AppClock::time_point& t) {
    return to_wait_duration(t - AppClock::now());
}

void sleep_blocking(AppClock::duration d) {
    // A negative duration must not move manual time backwards.
    if (d <= AppClock::duration::zero()) return;
    if (AppClock::manual()) {
        AppClock::advance(d);
        return;
    }
    std::this_thread::sleep_for(d);
}

}  // namespace corvane::runtime
