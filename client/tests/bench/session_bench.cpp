// Per-call cost of a DPoP proof and of the token check, and the cost of an
// idle session watcher (100 ms period) measured as CPU time per wall second.

#include "lib/http/url.h"
#include "lib/util/base64.h"
#include "runtime/runtime.h"
#include "session_runtime/checks.h"
#include "session_runtime/managed.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>

using namespace corvane;
using namespace corvane::session_runtime;

static void BM_DpopProof(benchmark::State& state) {
    // The key and the parsed URL are prepared once, so the loop times the proof alone and not key
    // generation.
    const SigningKey key = SigningKey::generate();
    const auto url = *http::Url::parse("http://127.0.0.1:3001/gateway/newapi/v1/images/generations");
    for (auto _ : state) benchmark::DoNotOptimize(dpop_proof(key, "POST", url));
}
BENCHMARK(BM_DpopProof);

// Joins header, claims and signature, each base64url-encoded, with dots. The sid and sub claims
// have to match the session_id and user_id that the benchmarks below set; exp minus iat is 300
// seconds.
static std::string sample_token() {
    auto part = [](const Json& j) {
        auto t = j.dump();
        return base64::encode_url(t);
    };
    // Filler of 64 bytes, not computed from the other two parts.
    const std::string sig(64, 's');
    return part({{"alg", "EdDSA"}, {"typ", "JWT"}}) + "." +
           part({{"aud", token_audience()}, {"exp", 1300}, {"iat", 1000}, {"sid", "sess-1"}, {"sub", "42"}}) + "." +
           base64::encode_url(sig);
}

static void BM_TokenCheck(benchmark::State& state) {
    NativeSession s;
    s.session_id = "sess-1";
    s.user_id = "42";
    const std::string token = sample_token();
    for (auto _ : state) benchmark::DoNotOptimize(valid_session_token(token, s));
}
BENCHMARK(BM_TokenCheck);

// Watchers for a session that stays current: CPU seconds used per second.
static void BM_IdleWatchers(benchmark::State& state) {
    NativeSession s;
    s.session_id = "sess-1";
    s.user_id = "42";
    s.access_token = sample_token();
    // The generation and the lease are set before the session is installed, and the watchers later
    // get copies of this same session.
    s.generation = begin_login();
    s.set_lease(std::chrono::hours(1));
    if (!install_session(s)) state.SkipWithError("session not installed");
    for (auto _ : state) {
        state.PauseTiming();
        const int n = static_cast<int>(state.range(0));
        // Both clocks start before the watchers are spawned, so the counter includes their
        // start-up, while the paused benchmark timer does not.
        std::clock_t c0 = std::clock();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            asio::co_spawn(asio::make_strand(runtime::get().io()),
                           [s]() -> asio::awaitable<void> { co_await cancelled(s); }, asio::detached);
        }
        state.ResumeTiming();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // std::clock adds up the CPU time of all threads in the process, so work on the runtime's
        // threads counts although this thread sleeps. 5 ms of CPU over 1 s gives 0.005.
        state.counters["cpu_per_wall_s"] =
            (double(std::clock() - c0) / CLOCKS_PER_SEC) /
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
}
// One iteration only: the watchers are detached, so a second pass would add 100 more to those
// still waiting.
BENCHMARK(BM_IdleWatchers)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
