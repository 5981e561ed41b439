#pragma once

// The history, image viewer and retouch windows: prepared hidden at start-up,
// shown by their commands, hidden (never destroyed) on a close request.

#include "lib/commands/registry.h"
#include "shell/builder.h"

#include <string>

namespace corvane::windows {

inline constexpr const char* kHistory = "history";
inline constexpr const char* kImageViewer = "image-viewer-main";
inline constexpr const char* kRetouch = "retouch-editor";

shell::WindowSpec history_spec(bool show);
shell::WindowSpec image_viewer_spec(bool show);
shell::WindowSpec retouch_spec(bool show);

// Create-or-show; the error text when a step failed.
Done<> ensure_history_window(shell::Shell& app, bool show);
Done<> ensure_image_viewer_window(shell::Shell& app, bool show);
Done<> ensure_retouch_window(shell::Shell& app, bool show);

// The set-up step's preparation: all three, hidden, failures on stderr.
void prepare_helper_windows(shell::Shell& app);

// Turns a helper window's close request into a hide. True when `label` is a
// helper window (the event is then handled).
bool intercept_close(shell::Shell& app, const std::string& label, shell::WindowEvent& event);

void register_commands(commands::Registry& r);

}  // namespace corvane::windows
