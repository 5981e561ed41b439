#pragma once

// How start-up puts the application together on a back end: hooks first, then
// the context, then the event loop.

#include "lib/commands/registry.h"
#include "shell/shell.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane::shell {

struct WindowEvent {
    // WebProcessEnded: the process that ran the window's document ended (a crash,
    // a kill, the system short of memory); the document is gone and the window
    // loads it afresh once the handler has run.
    enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Resized, FileDrop, WebProcessEnded };
    Kind kind;
    std::vector<std::filesystem::path> paths;  // FileDrop only
    // CloseRequested: keep the window open. WebProcessEnded: do not load the document again.
    bool prevent_default = false;
    std::string reason;  // WebProcessEnded: "crashed", "memory" or "ended"
};

// What the application is made of; built before the event loop starts.
struct AppContext {
    std::string identifier;               // names the data, config and local-data folders
    std::vector<WindowSpec> windows;      // created before the set-up step runs
    std::vector<std::string> asset_scope; // globs; $DOCUMENT, $HOME, $APPLOCALDATA expand
    std::filesystem::path resources;      // holds web/ (the app scheme's root)
    std::string tool_builds;              // the folder under web/ whose tool builds are served
    std::filesystem::path icon;           // PNG of the default window icon; empty: none
};

using SetupHook = std::function<void(Shell&)>;
using WindowEventHook = std::function<void(Shell&, const std::string& label, WindowEvent&)>;
// Returns false when it does not know the command.
using CommandHook = std::function<bool(commands::Request)>;

class AppBuilder {
public:
    virtual ~AppBuilder() = default;
    // A script injected into every frame of every window before page scripts.
    virtual Done<> add_init_script(const std::string& name, const std::string& source) = 0;
    virtual void on_setup(SetupHook hook) = 0;
    virtual void on_window_event(WindowEventHook hook) = 0;
    virtual void on_command(CommandHook hook) = 0;
    // Runs the event loop; returns only when the application could not run.
    // The process ends through Shell::exit.
    virtual Done<> run(const AppContext& context) = 0;
};

}  // namespace corvane::shell
