/*
 * Keeps the signed-in session alive by renewing its token and lease. A background loop wakes at
 * each tick, asks heartbeat_due() about the stored session and spawns a round on a strand. The
 * round claims the session's in-flight flag and makes up to four exchanges, within the smaller of
 * round time and lease time left. A good reply updates the stored session, a terminal code clears
 * it, and running out of tries or time counts one failure. Work runs on a snapshot, checked
 * against the current session around each exchange.
 */
#include "session_runtime/heartbeat.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/util/limit.h"
#include "runtime/runtime.h"
#include "session_runtime/checks.h"
#include "session_runtime/managed.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <variant>

namespace corvane::session_runtime {

using namespace std::chrono_literals;
using Duration = runtime::AppClock::duration;

namespace {

Json renewed_result(const NativeSession& s, const Json& data) {
    // Missing fields become null, so the result has the same keys whatever the service sent.
    auto pick = [&](const char* k) { return data.is_object() && data.contains(k) ? data[k] : Json(nullptr); };
    return Json{{"success", true},
                {"data",
                 {{"sessionId", s.session_id},
                  {"onlineDevices", pick("onlineDevices")},
                  {"maxConcurrentDevices", pick("maxConcurrentDevices")},
                  {"status", "connected"}}}};
}

Json retrying_result() { return Json{{"success", true}, {"data", {{"status", "retrying"}}}}; }

// Clears the in-flight flag on whichever path the round ends, including destruction of its
// coroutine frame. Sharing ownership keeps the flag alive even if the session that held it is
// gone.
struct FlagRelease {
    std::shared_ptr<std::atomic<bool>> flag;
    ~FlagRelease() { flag->store(false, std::memory_order_release); }
};

// The exchange without its time limit or watcher.
asio::awaitable<HeartbeatExchange> exchange(http::Request req, runtime::AppClock::time_point sent) {
    HeartbeatExchange out;
    http::Transfer t(std::move(req));
    auto head = co_await t.head();
    if (!head) {
        out.failure = "SESSION_NETWORK";
        co_return out;
    }
    if (head->status == 429) out.retry_after = retry_after(head->header("retry-after"));
    std::string body;
    for (;;) {
        auto c = co_await t.chunk();
        if (!c) {
            out.failure = "SESSION_NETWORK:心跳响应读取失败";
            co_return out;
        }
        if (!c->has_value()) break;
        // `body` never exceeds the limit, so the subtraction cannot wrap, and an oversized chunk
        // is refused before it is appended.
        if ((*c)->size() > kHeartbeatBodyLimit - body.size()) {
            out.failure = "SESSION_NETWORK:心跳响应过大";
            co_return out;
        }
        body += **c;
    }
    Json reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded()) {
        out.failure = "SESSION_NETWORK:心跳响应解析失败";
        co_return out;
    }
    // Tested before the HTTP status, so a terminal code ends the session whatever status came with
    // it.
    if (session_terminal_error(reply)) {
        out.terminal = true;
        auto top = reply.find("code");
        // The code may have been found under "error" instead, in which case there is no top-level
        // one to report.
        out.failure = top != reply.end() ? top->get<std::string>() : std::string(kExpiredText);
        co_return out;
    }
    // A body with "success": false fails the exchange even on a 2xx status; a missing or
    // non-boolean "success" does not.
    const bool ok = head->status >= 200 && head->status <= 299 &&
                    !(reply.is_object() && reply.contains("success") && reply["success"].is_boolean() &&
                      !reply["success"].get<bool>());
    if (!ok) {
        out.failure = "SESSION_NETWORK:心跳失败";
        co_return out;
    }
    out.reply = std::move(reply);
    // Taken after the whole body has been read, so the time spent reading also comes off the
    // lease.
    out.elapsed = runtime::AppClock::now() - sent;
    co_return out;
}

// The window of a round: round time left and lease time left, the smaller.
Result<Duration> window(const HeartbeatLimits& limits, runtime::AppClock::time_point start) {
    const Duration used = runtime::AppClock::now() - start;
    const Duration round_left = used >= limits.round ? Duration::zero() : limits.round - used;
    // The session is read afresh because the lease may have changed since the round began. With 20
    // s of round and 8 s of lease left, the window is 8 s.
    auto fresh = native_session_snapshot();
    if (!fresh) return fail(std::move(fresh).error());
    return std::min(round_left, remaining(*fresh));
}

asio::awaitable<Result<Json>> failed_round(const NativeSession& snap) {
    bool end = false;
    auto st = with_stored_session(snap, [&](NativeSession& stored) {
        // Capped at 5, which also keeps the 8-bit counter from wrapping. The fifth failed round in
        // a row ends the session, and so does an expired lease at any count.
        stored.failures = static_cast<std::uint8_t>(std::min<int>(stored.failures + 1, 5));
        end = stored.failures >= 5 || remaining(stored) == Duration::zero();
    });
    if (!st) co_return fail(std::move(st).error());
    if (end) clear_session_if_current(snap, true);
    co_return fail(kRoundFailedText);
}

asio::awaitable<void> loop_body(HeartbeatLoopProbe* probe) {
    auto previous = runtime::AppClock::wall_now();
    runtime::Timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(kHeartbeatTick);
        if (probe) probe->waiting.fetch_add(1, std::memory_order_release);
        co_await timer.async_wait(asio::use_awaitable);
        const auto wall = runtime::AppClock::wall_now();
        // A wall clock that went backwards counts as no gap. `previous` moves on even when the
        // tick is skipped below, so a gap spans one tick.
        const auto gap = wall > previous ? std::chrono::duration_cast<Duration>(wall - previous) : Duration::zero();
        previous = wall;
        auto snap = native_session_snapshot();
        if (!snap) continue;
        // Skipping before heartbeat_due() leaves the schedule untouched, so a beat that is due
        // stays due for a later tick.
        if (snap->heartbeat_in_flight->load(std::memory_order_acquire)) continue;
        bool beat = false;
        const auto now = runtime::AppClock::now();
        auto st = with_stored_session(*snap, [&](NativeSession& stored) { beat = heartbeat_due(stored, now, gap); });
        if (!st || !beat) continue;
        if (probe) probe->beats.fetch_add(1, std::memory_order_release);
        // Spawned rather than awaited, so the loop keeps ticking during a round. The strand keeps
        // the round's timer, watcher and exchange from running at once on different worker
        // threads.
        asio::co_spawn(
            asio::make_strand(runtime::get().io()),
            []() -> asio::awaitable<void> { (void)co_await perform_managed_heartbeat(); }, asio::detached);
    }
}

}  // namespace

asio::awaitable<void> heartbeat_loop(HeartbeatLoopProbe* probe) { co_await loop_body(probe); }

bool heartbeat_due(NativeSession& stored, runtime::AppClock::time_point now, Duration wall_gap) {
    // Wall time running far past one tick, as after a system sleep, makes a beat due at once, and
    // the schedule restarts from now.
    if (wall_gap > kWallJump) {
        stored.next_heartbeat = now + kHeartbeatInterval;
        return true;
    }
    if (now < stored.next_heartbeat) return false;
    // Missed beats are skipped, not caught up.
    while (stored.next_heartbeat <= now) stored.next_heartbeat += kHeartbeatInterval;
    return true;
}

asio::awaitable<HeartbeatExchange> heartbeat_attempt(const NativeSession& snapshot, Duration limit) {
    using namespace asio::experimental::awaitable_operators;
    HeartbeatExchange out;
    auto url = http::Url::parse(snapshot.server_url + "/api/client/sessions/heartbeat");
    if (!url) {
        out.failure = url.error();
        co_return out;
    }
    // A DPoP proof is bound to one method and URL, so a new one is made for each attempt and
    // redirects are turned off below.
    auto proof = dpop_proof(snapshot.signing_key, "POST", *url);
    if (!proof) {
        out.failure = proof.error();
        co_return out;
    }
    http::Request req;
    req.method = "POST";
    req.url = url->text();
    req.follow_redirects = false;
    req.header("Authorization", "Bearer " + snapshot.access_token, true);
    req.header("DPoP", *proof);
    req.json_body(Json{{"sessionId", snapshot.session_id}}.dump());
    const auto sent = runtime::AppClock::now();
    runtime::Timer timer(co_await asio::this_coro::executor);
    timer.expires_after(limit);
    // The first to finish wins and the others are cancelled. The index follows the operand order:
    // 0 watcher, 1 time limit, 2 exchange.
    auto r = co_await (cancelled(snapshot) || timer.async_wait(asio::use_awaitable) || exchange(std::move(req), sent));
    if (r.index() == 0) {
        out.failure = kCancelledText;
    } else if (r.index() == 1) {
        out.failure = "SESSION_NETWORK:心跳超时";
    } else {
        out = std::get<2>(std::move(r));
    }
    co_return out;
}

asio::awaitable<Result<Json>> perform_heartbeat_with_limits(const HeartbeatLimits& limits) {
    using namespace asio::experimental::awaitable_operators;
    auto snapshot = native_session_snapshot();
    if (!snapshot) co_return fail(std::move(snapshot).error());
    const NativeSession snap = std::move(snapshot).value();
    bool expected = false;
    // One round per session at a time: a caller that loses the exchange gets "retrying" as a
    // success, without sending anything.
    if (!snap.heartbeat_in_flight->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        co_return retrying_result();
    }
    // Created only after the flag is won; otherwise a losing caller would clear the flag of the
    // round that is running.
    FlagRelease release{snap.heartbeat_in_flight};
    const auto start = runtime::AppClock::now();
    for (int n = 0;; ++n) {
        if (auto cur = ensure_current(snap); !cur) co_return fail(std::move(cur).error());
        auto win = window(limits, start);
        if (!win) co_return fail(std::move(win).error());
        if (*win == Duration::zero()) co_return co_await failed_round(snap);
        HeartbeatExchange ex = co_await heartbeat_attempt(snap, std::min(*win, limits.exchange));
        // The session may have been replaced during the await, and the reply would then belong to
        // the old one.
        if (auto cur = ensure_current(snap); !cur) co_return fail(std::move(cur).error());
        if (ex.terminal) {
            clear_session_if_current(snap, true);
            co_return fail(*ex.failure);
        }
        // A reply without a valid token for this session, or without a usable lease, leaves
        // `budget` empty and is handled below as a failed exchange.
        if (!ex.failure) {
            const Json data = ex.reply.is_object() && ex.reply.contains("data") ? ex.reply["data"] : Json(nullptr);
            std::optional<Duration> budget;
            std::string token;
            if (data.is_object() && data.contains("accessToken") && data["accessToken"].is_string() &&
                data.contains("sessionId") && data["sessionId"].is_string() &&
                data["sessionId"].get<std::string>() == snap.session_id) {
                token = data["accessToken"].get<std::string>();
                if (valid_session_token(token, snap)) {
                    auto b = lease_budget(data, ex.elapsed);
                    if (b) budget = *b;
                }
            }
            if (budget) {
                // Token, failure count and lease change in one update; if the update fails,
                // "connected" is not emitted.
                auto st = with_stored_session(snap, [&](NativeSession& stored) {
                    stored.access_token = token;
                    stored.failures = 0;
                    stored.set_lease(*budget);
                });
                if (!st) co_return fail(std::move(st).error());
                emit(snap, "connected", 0);
                co_return renewed_result(snap, data);
            }
        }
        // A failed exchange.
        emit(snap, "reconnecting", snap.failures);
        // Must come before waits[n] is read: waits follow attempts 0 to 2, and the fourth failure
        // ends the round.
        if (n == 3) co_return co_await failed_round(snap);
        const Duration wait = ex.retry_after.value_or(limits.waits[n]);
        auto win2 = window(limits, start);
        if (!win2) co_return fail(std::move(win2).error());
        // A wait that would use up the window ends the round now: 5 s with 5 s left is already too
        // long.
        if (wait >= *win2) co_return co_await failed_round(snap);
        runtime::Timer timer(co_await asio::this_coro::executor);
        timer.expires_after(wait);
        auto r = co_await (cancelled(snap) || timer.async_wait(asio::use_awaitable));
        if (r.index() == 0) co_return fail(kCancelledText);
    }
}

asio::awaitable<Result<Json>> perform_managed_heartbeat() { co_return co_await perform_heartbeat_with_limits({}); }

void start_native_heartbeat_loop() {
    static std::atomic<bool> started{false};
    // exchange() returns the old value, so the first caller starts the loop and later calls do
    // nothing.
    if (started.exchange(true)) return;
    asio::co_spawn(asio::make_strand(runtime::get().io()), heartbeat_loop(), asio::detached);
}

}  // namespace corvane::session_runtime
