#pragma once

// The one signed-in session of the process, held only by the native core.
// Every session user works on a snapshot and checks it is still current.

#include "lib/util/result.h"
#include "runtime/clock.h"

#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

namespace corvane::session_runtime {

// Session texts every session user hands on unchanged.
inline constexpr const char* kSignedOutText = "登录会话已失效，请重新登录";
inline constexpr const char* kCancelledText = "SESSION_CANCELLED";
inline constexpr const char* kExpiredText = "SESSION_EXPIRED";
inline constexpr const char* kAbnormalText = "会话状态异常";
inline constexpr const char* kBadTokenText = "服务端返回的安全令牌无效";

// An Ed25519 key (32-byte seed, the derived public key and libsodium's
// 64-byte secret form). Every copy wipes its key material when it goes away.
class SigningKey {
public:
    SigningKey();
    static SigningKey from_seed(const std::uint8_t (&seed)[32]);
    static SigningKey generate();
    SigningKey(const SigningKey& other);
    SigningKey& operator=(const SigningKey& other);
    ~SigningKey();

    const std::array<std::uint8_t, 32>& seed() const { return seed_; }
    const std::array<std::uint8_t, 32>& public_key() const { return public_; }
    std::array<std::uint8_t, 64> sign(const void* msg, std::size_t len) const;

private:
    std::array<std::uint8_t, 32> seed_{};
    std::array<std::uint8_t, 32> public_{};
    std::array<std::uint8_t, 64> secret_{};
};

struct NativeSession {
    using MonoTime = runtime::AppClock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    std::string server_url;
    std::string gateway_base_url;
    std::string session_id;
    std::string access_token;
    std::string user_id;
    MonoTime lease_deadline{};
    WallTime lease_deadline_wall{};
    MonoTime next_heartbeat{};
    // Shared by the stored record and all its copies.
    std::shared_ptr<std::atomic<bool>> heartbeat_in_flight = std::make_shared<std::atomic<bool>>(false);
    SigningKey signing_key;
    std::uint64_t generation = 0;
    std::uint8_t failures = 0;

    // Identity is generation and session id; nothing else.
    bool same_session(const NativeSession& other) const {
        return generation == other.generation && session_id == other.session_id;
    }
    // Both lease deadlines from now plus `budget`.
    void set_lease(runtime::AppClock::duration budget);
};

std::uint64_t begin_login();
Done<> install_session(NativeSession session);

class CommandSession;  // the session a bound command runs with (session_command.h)

// `bound`: the session of the running session-bound command, if any.
Result<NativeSession> native_session_snapshot(const CommandSession* bound = nullptr);
Done<> ensure_current(const NativeSession& snapshot);
bool clear_session_if_current(const NativeSession& snapshot, bool emit);
runtime::AppClock::duration remaining(const NativeSession& session);

struct GatewayCredentials {
    std::string gateway_base_url;
    std::string access_token;
    std::string user_id;
};
Result<GatewayCredentials> managed_gateway_credentials(const CommandSession* bound = nullptr);

// Sends `client-session-state` if the snapshot is still the stored session.
void emit(const NativeSession& snapshot, const std::string& status, std::uint8_t failures);

// Completes once the snapshot stops being current (checked at once, then
// every 100 ms on the app clock).
asio::awaitable<void> cancelled(NativeSession snapshot);

// The watcher period.
inline constexpr auto kWatchPeriod = std::chrono::milliseconds(100);

// In-place change of the stored session under the store's lock, for the
// heartbeat. `fn(NativeSession&)` runs only when the stored session is the
// given one. Fails with kAbnormalText or kCancelledText.
template <class Fn>
Done<> with_stored_session(const NativeSession& snapshot, Fn&& fn);

namespace detail {
Done<> with_stored(const NativeSession& snapshot, void (*fn)(NativeSession&, void*), void* ctx);
}

template <class Fn>
Done<> with_stored_session(const NativeSession& snapshot, Fn&& fn) {
    return detail::with_stored(
        snapshot, [](NativeSession& s, void* ctx) { (*static_cast<std::remove_reference_t<Fn>*>(ctx))(s); }, &fn);
}

// Tests only: back to the state at process start (no session, generation 0
// kept monotonic, abnormal mark cleared).
void reset_for_tests();
// Tests only: marks the store abnormal.
void mark_abnormal_for_tests();

}  // namespace corvane::session_runtime
