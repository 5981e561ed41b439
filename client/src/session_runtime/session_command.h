#pragma once

// Session-bound commands: the body runs bound to the session that was current
// when the command started, raced against the session watcher, and ends with
// "SESSION_CANCELLED" once that session is replaced, signed out, cleared by
// the service or out of lease.
//
// The binding is passed explicitly (coroutines change threads, so nothing
// thread-local can carry it): bodies hand `session` to native_session_snapshot,
// managed_gateway_credentials and managed_request_auth.

#include "lib/commands/registry.h"
#include "session_runtime/native_session.h"

#include <asio/awaitable.hpp>

#include <functional>

namespace corvane::session_runtime {

class CommandSession {
public:
    explicit CommandSession(NativeSession s) : session_(std::move(s)) {}
    const NativeSession& session() const { return session_; }

private:
    NativeSession session_;
};

using BoundBody = std::function<asio::awaitable<Outcome>(const CommandSession&)>;

// Takes the snapshot, binds it and races the body against `cancelled`; runs
// the whole race on a strand of the current executor.
asio::awaitable<Outcome> session_command(BoundBody body);

using BoundCommandBody = std::function<asio::awaitable<Outcome>(commands::Call&, const CommandSession&)>;

// Registers an asynchronous command whose body runs through session_command.
// The arguments are read first, before the session is looked at.
void add_session_command(commands::Registry& r, std::string name, std::vector<commands::Param> params,
                         BoundCommandBody body);

}  // namespace corvane::session_runtime
