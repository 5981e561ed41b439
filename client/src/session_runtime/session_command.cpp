/*
 * Runs a command body against one session snapshot and reports the session's end in place of the
 * body's result. add_session_command wraps the body in a registry handler, session_command takes
 * the snapshot and opens a strand, and run_bound races the body against the watcher there. The
 * session is checked before the race and once more after the body has won it.
 */
#include "session_runtime/session_command.h"

#include "runtime/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::session_runtime {

namespace {

asio::awaitable<Outcome> run_bound(BoundBody body, NativeSession snapshot) {
    using namespace asio::experimental::awaitable_operators;
    const CommandSession bound(snapshot);
    // The watcher's first check comes before the body runs at all.
    if (!ensure_current(snapshot)) co_return Outcome::error(kCancelledText);
    // The || operator waits for the first side that finishes without an exception. An exception
    // escaping the body would leave the race waiting on the watcher, so ordinary failures become
    // an error Outcome and end it at once.
    auto guarded_body = [&]() -> asio::awaitable<Outcome> {
        try {
            co_return co_await body(bound);
        } catch (const asio::system_error& e) {
            // An aborted body must count as the failed side of the race, not as a result, so this
            // one is passed on.
            if (e.code() == asio::error::operation_aborted) throw;
            co_return Outcome::error(e.what());
        } catch (const std::exception& e) {
            co_return Outcome::error(e.what());
        }
    };
    auto raced = co_await (cancelled(snapshot) || guarded_body());
    if (raced.index() == 0) co_return Outcome::error(kCancelledText);
    Outcome out = std::get<1>(std::move(raced));
    // A body that finished just as its session ended reports the session's end.
    if (auto current = ensure_current(snapshot); !current) co_return Outcome::error(current.error());
    co_return out;
}

}  // namespace

asio::awaitable<Outcome> session_command(BoundBody body) {
    auto snap = native_session_snapshot();
    if (!snap) co_return Outcome::error(snap.error());
    // Both sides of the race share cancellation state; the strand keeps their handlers from
    // running at the same time.
    auto strand = asio::make_strand(runtime::get().io());
    co_return co_await asio::co_spawn(strand, run_bound(std::move(body), std::move(snap).value()),
                                      asio::use_awaitable);
}

void add_session_command(commands::Registry& r, std::string name, std::vector<commands::Param> params,
                         BoundCommandBody body) {
    r.add_async(std::move(name), std::move(params), [body = std::move(body)](commands::Call c) -> asio::awaitable<Outcome> {
        co_return co_await session_command([&](const CommandSession& s) { return body(c, s); });
    });
}

}  // namespace corvane::session_runtime
