#pragma once

// Start-up and stop of the client: the hooks installed on the shell in a fixed
// order, the set-up step, the main window's close flow and the exit codes.

#include "lib/commands/registry.h"
#include "shell/builder.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

inline constexpr const char* kIdentifier = "com.vornhelm.corvane.client";
inline constexpr const char* kMainLabel = "main";
inline constexpr int kStartupFailure = 101;
// Told to the main document that loads after its web process ended, with the
// reason and how many saves ended with the old one.
inline constexpr const char* kWebProcessEndedEvent = "web-process-ended";

shell::WindowSpec main_window_spec();
std::vector<std::string> asset_scope_patterns();

// Name and source of the script that keeps the web view's own menu away. It
// only cancels the default action, so the documents' own contextmenu
// listeners (history image menu, editor menus) still run.
inline constexpr const char* kContextMenuBlockerName = "disable-native-context-menu";
const std::string& context_menu_blocker_script();

// The PNG the default window icon is read from: the largest of the shipped
// sizes, under icons/ beside the documents (installed) or client/icons/ (a
// source tree). Empty when none exists.
std::filesystem::path default_icon_file(const std::filesystem::path& resources);

// Configuration, window definitions and the resource folder. Throws on failure.
shell::AppContext build_context();

// Runs once when the event loop starts, after the main window exists.
// The program turns on the start-up sweep of stale temporaries; tests that run
// setup_step alone leave it off, so nothing outlives them on the blocking pool.
void enable_start_sweep();

void setup_step(shell::Shell& app);

// Gives every window that exists the default icon; a failure is reported on
// stderr and the next window is still done.
void set_window_icons(shell::Shell& app);

// Sees every event of every window; starts the close flow on the main
// window's first close request. When a window's web process ends, the saves
// its document opened end, and the main window starts again signed out.
void handle_window_event(shell::Shell& app, const std::string& label, shell::WindowEvent& event);

// Sign-out (when a session module installed it), then exit 0.
asio::awaitable<void> close_flow(shell::Shell* app);

// The whole start-up on `builder`. Returns only on a start-up failure, with
// the exit code to end the process with; the lines are already on stderr.
int run(shell::AppBuilder& builder);

// Rows of this module (test-only rows in test builds with a control folder).
void register_commands(commands::Registry& r);
// The rows only test builds link in (lib/app/test_seams); shipped builds add none.
void register_test_commands(commands::Registry& r);
// The folder of tool builds the client serves: the test form in test builds
// (lib/app/test_seams), the shipped form otherwise.
std::string_view tool_builds();

}  // namespace corvane::app
