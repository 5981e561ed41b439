#pragma once

// The heartbeat: a loop that renews the session's lease every 60 s (and at
// once after a wall-clock jump), in rounds of at most four exchanges.

#include "lib/commands/outcome.h"
#include "lib/util/result.h"
#include "session_runtime/native_session.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::session_runtime {

struct HeartbeatLimits {
    runtime::AppClock::duration exchange = std::chrono::seconds(10);
    runtime::AppClock::duration round = std::chrono::seconds(54);
    runtime::AppClock::duration waits[3] = {std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8)};
};

inline constexpr auto kHeartbeatTick = std::chrono::milliseconds(250);
inline constexpr auto kHeartbeatInterval = std::chrono::seconds(60);
inline constexpr auto kWallJump = std::chrono::seconds(5);
inline constexpr std::size_t kHeartbeatBodyLimit = 65536;
inline constexpr const char* kRoundFailedText = "SESSION_NETWORK:心跳本轮续租失败";

// One exchange's outcome.
struct HeartbeatExchange {
    std::optional<std::string> failure;  // set: failed exchange (terminal codes among them)
    bool terminal = false;
    Json reply;  // the parsed reply when it counts as one
    runtime::AppClock::duration elapsed{};
    std::optional<runtime::AppClock::duration> retry_after;
};

asio::awaitable<HeartbeatExchange> heartbeat_attempt(const NativeSession& snapshot, runtime::AppClock::duration limit);

asio::awaitable<Result<Json>> perform_heartbeat_with_limits(const HeartbeatLimits& limits);
asio::awaitable<Result<Json>> perform_managed_heartbeat();

// Whether the loop beats on this tick; moves `next_heartbeat` when it does.
bool heartbeat_due(NativeSession& stored, runtime::AppClock::time_point now, runtime::AppClock::duration wall_gap);

// What a test driving the loop on the manual clock can see of it: `waiting`
// counts the times it has armed its tick (so a tick's work is done once the
// count has moved on), `beats` the heartbeats it started.
struct HeartbeatLoopProbe {
    std::atomic<std::uint64_t> waiting{0};
    std::atomic<std::uint64_t> beats{0};
};

// The loop itself (ticks every 250 ms on the app clock; never returns).
asio::awaitable<void> heartbeat_loop(HeartbeatLoopProbe* probe = nullptr);

// Spawns the loop once, on a strand of the runtime; it never ends.
void start_native_heartbeat_loop();

}  // namespace corvane::session_runtime
