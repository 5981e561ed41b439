/*
 * Keeps the process's session in a store guarded by one mutex and hands out copies of it. A login
 * calls begin_login for a generation number and later install_session, which accepts the session
 * only if no newer login has begun. Holders of a copy ask ensure_current whether it still matches
 * the stored record, and an expired lease found there or while taking a snapshot removes that
 * record. State events are queued under the lock and posted to the main thread once it is
 * released. The mutex is not recursive, so functions that take it must not be called while it is
 * held.
 */
#include "session_runtime/native_session.h"

#include "lib/app/handle.h"
#include "session_runtime/checks.h"
#include "session_runtime/session_command.h"
#include "shell/shell.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <sodium.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

namespace corvane::session_runtime {

namespace {

struct Store {
    std::mutex m;
    std::optional<NativeSession> session;
    // Set when a copy or change of the session throws, since the record can no longer be relied
    // on. Installs, snapshots, checks and changes are then refused, and nothing but
    // reset_for_tests clears it.
    bool abnormal = false;
};

Store& store() {
    // Allocated once and not freed, so threads still running at process exit do not meet a
    // destroyed mutex.
    static Store* s = new Store();
    return *s;
}

// Raised by each begin_login and not lowered, so a number is not handed out twice and copies from
// earlier logins stay recognisable.
std::atomic<std::uint64_t> GENERATION{0};

// Session events are queued while the store's lock is held, so their order is
// the order of the changes, and delivered on the event-loop thread after the
// lock is released, so nothing emits while holding it.
struct EventQueue {
    std::mutex m;
    std::deque<Json> pending;
};

EventQueue& events() {
    static EventQueue* q = new EventQueue();
    return *q;
}

// Call with the store's lock held.
bool queue_event(const std::string& status, std::uint8_t failures, const std::string& session_id,
                 std::uint64_t generation, const std::string& message) {
    // Without an application nothing could drain the queue, so the event is dropped and false
    // tells the caller to skip delivery.
    if (!app::application_handle()) return false;
    Json payload = {{"status", status},
                    {"failures", failures},
                    {"sessionId", session_id},
                    {"generation", generation},
                    {"message", message}};
    // Lock order is store first, then events; reset_for_tests follows it too. Taking them the
    // other way round could deadlock.
    std::lock_guard lk(events().m);
    events().pending.push_back(std::move(payload));
    return true;
}

// Each posted call takes the whole queue. After two quick changes the first call may deliver both
// events, and the second then finds nothing to do.
void deliver_events() {
    shell::Shell* app = app::application_handle();
    if (!app) return;
    app->post_main([] {
        shell::Shell* handle = app::application_handle();
        std::deque<Json> batch;
        {
            std::lock_guard lk(events().m);
            // Swapping under the lock and emitting after it lets other threads queue events while
            // handlers run.
            batch.swap(events().pending);
        }
        if (!handle) return;
        for (const auto& p : batch) (void)handle->emit("client-session-state", p);
    });
}

bool zero_left(const NativeSession& s) { return remaining(s) == runtime::AppClock::duration::zero(); }

}  // namespace

// --- SigningKey -----------------------------------------------------------

SigningKey::SigningKey() = default;

SigningKey SigningKey::from_seed(const std::uint8_t (&seed)[32]) {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure. Without the library no key can be made, and the process stops.
    if (sodium_init() < 0) std::abort();
    SigningKey k;
    std::copy(std::begin(seed), std::end(seed), k.seed_.begin());
    // The key pair follows entirely from the seed, which is why storing the 32 bytes is enough to
    // get the same key back.
    crypto_sign_seed_keypair(k.public_.data(), k.secret_.data(), k.seed_.data());
    return k;
}

SigningKey SigningKey::generate() {
    if (sodium_init() < 0) std::abort();
    std::uint8_t seed[32];
    randombytes_buf(seed, sizeof seed);
    SigningKey k = from_seed(seed);
    sodium_memzero(seed, sizeof seed);
    return k;
}

// Declaring the copy operations and the destructor leaves the class without a move, so std::move
// on a key copies it. The source keeps its bytes until its own destructor wipes them.
SigningKey::SigningKey(const SigningKey& other) : seed_(other.seed_), public_(other.public_), secret_(other.secret_) {}

SigningKey& SigningKey::operator=(const SigningKey& other) {
    if (this != &other) {
        seed_ = other.seed_;
        public_ = other.public_;
        secret_ = other.secret_;
    }
    return *this;
}

SigningKey::~SigningKey() {
    sodium_memzero(seed_.data(), seed_.size());
    sodium_memzero(secret_.data(), secret_.size());
}

std::array<std::uint8_t, 64> SigningKey::sign(const void* msg, std::size_t len) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, static_cast<const unsigned char*>(msg), len, secret_.data());
    return sig;
}

void NativeSession::set_lease(runtime::AppClock::duration budget) {
    // The deadline is kept on two clocks because the wall clock can be changed; remaining() uses
    // whichever leaves less time.
    lease_deadline = runtime::AppClock::now() + budget;
    lease_deadline_wall =
        runtime::AppClock::wall_now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(budget);
}

// --- store operations -------------------------------------------------------

std::uint64_t begin_login() {
    auto& s = store();
    std::lock_guard lk(s.m);
    // The number is raised and the old session dropped under one lock. If the counter was 4, this
    // login gets 5; copies with 4 stop being current, and a slower login still holding 4 is
    // refused by install_session.
    const std::uint64_t gen = GENERATION.fetch_add(1, std::memory_order_acq_rel) + 1;
    s.session.reset();
    return gen;
}

Done<> install_session(NativeSession session) {
    if (!valid_session_token(session.access_token, session)) return fail(kBadTokenText);
    auto& s = store();
    std::lock_guard lk(s.m);
    if (s.abnormal) return fail(kAbnormalText);
    if (GENERATION.load(std::memory_order_acquire) != session.generation) return fail(kCancelledText);
    try {
        s.session = std::move(session);
    } catch (...) {
        s.abnormal = true;
        return fail(kAbnormalText);
    }
    return {};
}

Result<NativeSession> native_session_snapshot(const CommandSession* bound) {
    std::optional<NativeSession> copy;
    {
        auto& s = store();
        std::lock_guard lk(s.m);
        if (s.abnormal) return fail(kAbnormalText);
        if (!s.session) return fail(kSignedOutText);
        try {
            copy = *s.session;
        } catch (...) {
            s.abnormal = true;
            return fail(kAbnormalText);
        }
    }
    // A bound command must not go on with the credentials of a session that replaced its own, so
    // it gets a cancellation instead.
    if (bound && !bound->session().same_session(*copy)) return fail(kCancelledText);
    // Tested after the lock is released, because clear_session_if_current takes the same mutex.
    if (zero_left(*copy)) {
        clear_session_if_current(*copy, true);
        return fail(kExpiredText);
    }
    return std::move(*copy);
}

Done<> ensure_current(const NativeSession& snapshot) {
    bool expired = false;
    {
        auto& s = store();
        std::lock_guard lk(s.m);
        if (s.abnormal) return fail(kAbnormalText);
        if (!s.session) return fail(kCancelledText);
        if (!s.session->same_session(snapshot)) return fail(kCancelledText);
        // The stored lease, which renewals move forward, decides.
        expired = zero_left(*s.session);
    }
    if (expired) {
        // The lock was released in between, but the clearing compares identity again, so a newer
        // login installed meanwhile is left alone.
        clear_session_if_current(snapshot, true);
        return fail(kExpiredText);
    }
    return {};
}

// Returns true just for the caller that removed the session. When several users notice the same
// expiry, the others find no match, so a single event is queued.
bool clear_session_if_current(const NativeSession& snapshot, bool emit_event) {
    bool queued = false;
    {
        auto& s = store();
        std::lock_guard lk(s.m);
        if (s.abnormal) return false;
        if (!s.session || !s.session->same_session(snapshot)) return false;
        s.session.reset();
        if (emit_event) queued = queue_event("expired", 5, snapshot.session_id, snapshot.generation, kSignedOutText);
    }
    if (queued) deliver_events();
    return true;
}

// Gives the smaller of the two clocks' remaining times. With a 90 s lease, 30 s later both say 60
// s; if the wall clock is then set 40 s ahead, the result is 20 s. A passed deadline gives exactly
// zero, the value zero_left tests for.
runtime::AppClock::duration remaining(const NativeSession& session) {
    using D = runtime::AppClock::duration;
    const auto now = runtime::AppClock::now();
    const D mono = session.lease_deadline > now ? session.lease_deadline - now : D::zero();
    const auto wall_now = runtime::AppClock::wall_now();
    const D wall = session.lease_deadline_wall > wall_now
                       ? std::chrono::duration_cast<D>(session.lease_deadline_wall - wall_now)
                       : D::zero();
    return std::min(mono, wall);
}

Result<GatewayCredentials> managed_gateway_credentials(const CommandSession* bound) {
    auto snap = native_session_snapshot(bound);
    if (!snap) return fail(std::move(snap).error());
    return GatewayCredentials{snap->gateway_base_url, snap->access_token, snap->user_id};
}

// Does nothing for a copy that is no longer current, so a late report from an old session does not
// reach the interface.
void emit(const NativeSession& snapshot, const std::string& status, std::uint8_t failures) {
    bool queued = false;
    {
        auto& s = store();
        std::lock_guard lk(s.m);
        if (s.abnormal || !s.session || !s.session->same_session(snapshot)) return;
        queued = queue_event(status, failures, snapshot.session_id, s.session->generation,
                             status == "reconnecting" ? "网络异常，正在重新连接" : "");
    }
    if (queued) deliver_events();
}

// Takes its copy by value, as it outlives the caller's statement across waits. The check can
// itself clear an expired session, so a running watcher ends the lease even when no request is
// made.
asio::awaitable<void> cancelled(NativeSession snapshot) {
    runtime::Timer timer(co_await asio::this_coro::executor);
    for (;;) {
        if (!ensure_current(snapshot)) co_return;
        timer.expires_after(kWatchPeriod);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

namespace detail {
Done<> with_stored(const NativeSession& snapshot, void (*fn)(NativeSession&, void*), void* ctx) {
    auto& s = store();
    std::lock_guard lk(s.m);
    if (s.abnormal) return fail(kAbnormalText);
    if (!s.session || !s.session->same_session(snapshot)) return fail(kCancelledText);
    try {
        // The callback runs with the lock held, so it must be short and must not call the store
        // functions above. If it throws, the record may be half changed, hence the mark.
        fn(*s.session, ctx);
    } catch (...) {
        s.abnormal = true;
        return fail(kAbnormalText);
    }
    return {};
}
}  // namespace detail

// The generation counter is left as it is, so copies taken before the reset do not match a session
// from a later begin_login.
void reset_for_tests() {
    auto& s = store();
    std::lock_guard lk(s.m);
    s.session.reset();
    s.abnormal = false;
    std::lock_guard ek(events().m);
    events().pending.clear();
}

void mark_abnormal_for_tests() {
    auto& s = store();
    std::lock_guard lk(s.m);
    s.abnormal = true;
}

}  // namespace corvane::session_runtime
