#pragma once

// Runs the real client under its own Xvfb and openbox and drives it through
// the test control socket.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace corvane::e2e {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A private X server with a window manager (focus, full screen, decorations).
class Display {
public:
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    const std::string& name() const { return name_; }

private:
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string name_;
};

// A temporary folder removed at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    fs::path path;
};

class Client {
public:
    // `display` empty: start without any display. `env` adds or overrides
    // variables (value nullopt removes one).
    Client(const std::string& display, std::map<std::string, std::optional<std::string>> env = {},
           bool wait_ready = true);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const fs::path& home() const { return home_.path; }
    pid_t pid() const { return pid_; }
    fs::path local_data() const { return home_.path / "share" / "com.vornhelm.corvane.client"; }

    // One request on the control socket; throws on transport failure.
    Json request(const Json& req);
    // Evaluates an async function body in a window's page; throws with the
    // script's error text when it fails.
    Json eval(const std::string& js, const std::string& window = "main");
    Json windows();
    Json window(const std::string& label);

    // The exit status, once the process ended within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    std::string stderr_text() const;
    bool running();

private:
    void connect();
    TempDir home_;
    pid_t pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    int sock_ = -1;
    std::string buffer_;
};

fs::path client_binary();
fs::path source_dir();

}  // namespace corvane::e2e
