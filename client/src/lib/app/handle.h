#pragma once

#include <atomic>

namespace corvane::shell {
class Shell;
}

namespace corvane::app {

// The application handle for code that runs outside a command (session events,
// progress events, diagnostics). Null until the set-up step stores it; while it
// is null such code emits nothing.
shell::Shell* application_handle() noexcept;

// Set once; later calls leave the first handle in place and return false.
bool set_application_handle(shell::Shell* handle) noexcept;

// True once the main window's first close request started the close flow.
// Changed only by one atomic swap; never reset.
extern std::atomic<bool> CLIENT_CLOSE_IN_PROGRESS;

}  // namespace corvane::app
