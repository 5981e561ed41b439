#pragma once

// Seams through which the session module joins start-up and stop. It installs
// them from its register_commands(), which start-up runs before the set-up
// step. With nothing installed no heartbeat runs and the close flow has no
// session to sign out, so it exits at once.

#include <asio/awaitable.hpp>

#include <functional>

namespace corvane::shell {
class Shell;
}

namespace corvane::app {

// Starts the heartbeat loop as a detached task for the life of the process.
using StartHeartbeat = std::function<void(shell::Shell*)>;
// Clears the session and signs it out at the service within its own limit.
using SignOut = std::function<asio::awaitable<void>()>;

void install_start_heartbeat(StartHeartbeat fn);
void install_sign_out(SignOut fn);

StartHeartbeat start_heartbeat_hook();
SignOut sign_out_hook();

}  // namespace corvane::app
