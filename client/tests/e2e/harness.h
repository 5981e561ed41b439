#pragma once

// Runs the real client under its own Xvfb and openbox and drives it through
// the test control socket. Each client gets its own session bus; whatever the
// harness starts ends with it.

#include "../unit/support/local_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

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
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

// A process other than this one, as found in /proc.
struct Process {
    pid_t pid = 0;
    std::string command;
};

// Processes that started before `before` (clock ticks since boot, as
// `ticks_since_boot` gives) whose command line or environment holds one of
// `folders` or names one of `displays` (DISPLAY=:N or a bare ":N" argument).
std::vector<Process> processes_naming(const std::vector<std::string>& folders,
                                      const std::vector<std::string>& displays, unsigned long long before);
unsigned long long ticks_since_boot();

// Every folder and display the harness made and has ended so far, with when,
// to check that nothing of theirs is left.
struct Ended {
    std::string name;
    bool display = false;
    unsigned long long at = 0;
};
std::vector<Ended> ended_so_far();

// A private D-Bus session bus in its own process group. It has no service
// files, so nothing is activated on it (no accessibility bus, no keyring in
// the real home), and a client on it never autolaunches a bus on its display.
class SessionBus {
public:
    // The socket and configuration go into `dir`.
    explicit SessionBus(const fs::path& dir);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return address_; }
    // Starts a Secret Service on this bus keeping its items under `home`
    // (`runtime` for its sockets); it leaves with the bus.
    bool start_keyring(const fs::path& home, const fs::path& runtime);

private:
    pid_t pid_ = -1;
    std::string address_;
};

// The items of a private Secret Service, on disk in a temporary folder. Each
// client of a suite starts its own daemon over them on its own bus, so the
// installation key outlives a client as it does on a desktop.
class Keyring {
public:
    Keyring();
    bool ok() const { return ok_; }
    const fs::path& home() const { return dir_.path; }

private:
    TempDir dir_;
    bool ok_ = false;
};

class Client {
public:
    using Env = std::map<std::string, std::optional<std::string>>;
    // `display` empty: start without any display. `env` adds or overrides
    // variables (value nullopt removes one). With `keyring`, a Secret Service
    // over its items runs on the client's bus.
    Client(const std::string& display, Env env = {}, bool wait_ready = true, const Keyring* keyring = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const fs::path& home() const { return home_.path; }
    pid_t pid() const { return pid_; }
    // When the program was started, after the harness's own set-up (home folder, session bus).
    std::chrono::steady_clock::time_point started() const { return started_; }
    // The same moment on the wall clock, in ms since the epoch (page clocks count from it).
    double started_epoch_ms() const { return started_epoch_ms_; }
    // For other programs that must share the client's session bus.
    const std::string& bus_address() const { return bus_->address(); }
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
    std::unique_ptr<SessionBus> bus_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    double started_epoch_ms_ = 0;
    int status_ = -1;
    bool exited_ = false;
    int sock_ = -1;
    std::string buffer_;
};

// What a shell command prints on its standard output.
std::string command_output(const std::string& command);

fs::path client_binary();
fs::path source_dir();

// Polls `probe` every 25 ms until it answers neither null nor false (a throw,
// e.g. from a document still loading, counts as null); the last answer once
// `limit` has passed.
template <class F>
Json wait_until(F probe, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    constexpr std::chrono::milliseconds step(25);
    Json v;
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += step) {
        try {
            v = probe();
        } catch (const std::exception&) {
            v = nullptr;
        }
        if (!v.is_null() && v != false) return v;
        std::this_thread::sleep_for(step);
    }
    return v;
}

// The real web documents in a temporary resource folder, with the tool in `entry` (a folder of
// the source tree) built where the client serves `address` (web/dist/<address>).
std::unique_ptr<TempDir> resources_with_tool(const fs::path& entry, const std::string& address);
// Page fixtures: statements for the main document (each a block of an async function body, as
// `Client::eval` runs it), to be put together with a test's own.

// One project of the main document's record.
struct WorkspaceProject {
    std::string name;
    std::string save_path;  // empty: no save folder chosen yet
};
// The workspace as the sign-in form leaves it, without a service: the sign-in view hidden and the
// workspace shown, with `project` (when given) as the one project and the active one.
std::string signed_in_workspace(const std::optional<WorkspaceProject>& project = std::nullopt);

// The building editor's stored scene, as the editor keeps it: a site with a building and one level
// of `level_height`, on which the first `walls` (0 to 4) sides of a `width` x `depth` room centred
// on the origin, in order from (-width/2, -depth/2), each 0.3 m thick and 3 m high. `more` adds to
// it before it is stored, with `id(prefix, n)` (the node ids), `level` and `nodes` at hand.
struct EditorScene {
    int walls = 4;
    double width = 8;
    double depth = 6;
    double level_height = 2.5;
    std::string more;
};
std::string stored_editor_scene(const EditorScene& scene);
// No stored scene: the editor starts with its own.
std::string no_editor_scene();
// Opens the building editor's mode.
std::string open_editor_mode();
// A script for the main document: stores `scene` (its JSON) as the building editor's scene, shows
// the signed-in workspace and opens the editor.
std::string open_editor_with_scene(const std::string& scene);

// The real web documents (hard links, the built tools included) with `page` (a module of the
// source tree) served at /<folder>/run.js beside copies of the building editor's export and
// host-channel modules, for loading into the editor's frame with `editor_module_loader`.
std::unique_ptr<TempDir> resources_with_editor_page(const fs::path& page, const std::string& folder);
// In the editor's document (inside `in_editor`): adds the module at /<folder>/run.js.
std::string editor_module_loader(const std::string& folder);

// The smallest size the main window allows, as a user can make it.
void shrink_main_window(const Display& display);

// A rectangle of a window's picture, in its pixels (a page's CSS pixels at a scale of 1).
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// The pixels of `r` in a window's picture as the X server shows it (xwd, 32 bits a pixel).
std::string window_pixels(const Display& display, std::uint64_t xid, const PixelRect& r);

// With CORVANE_E2E_TOOL_SHOTS set to a folder, keeps a screenshot of the screen there (XWD) to
// look at; `at_minimum_size` first shrinks the main window.
void keep_screenshot(const Display& display, const std::string& name, bool at_minimum_size = false);

// Suites sharing one client on their own display, with `resources` (when given) as its resource
// folder. A suite calls start_suite from its own SetUpTestSuite.
class ClientSuite : public ::testing::Test {
protected:
    static void start_suite(std::unique_ptr<TempDir> resources = nullptr) {
        display_ = new Display();
        resources_ = resources.release();
        Client::Env env;
        if (resources_) env["CORVANE_RESOURCE_DIR"] = resources_->path.string();
        client_ = new Client(display_->name(), std::move(env));
    }
    static void TearDownTestSuite() {
        delete client_;
        delete resources_;
        delete display_;
        client_ = nullptr;
        resources_ = nullptr;
        display_ = nullptr;
    }

    inline static Display* display_ = nullptr;
    inline static TempDir* resources_ = nullptr;
    inline static Client* client_ = nullptr;
};

// Runs `body` in the main document with the building editor's document as `d` and its window as
// `w`; null until the editor and its view are ready.
std::string in_editor(const std::string& body);

// A DXF drawing of a 6 x 4 m room: parallel wall lines 240 mm apart on the layer WALL, with a
// 120 mm partition across it.
std::string room_dxf();

// For benchmarks: the median of `v` (0 when empty), and /proc/loadavg's three figures.
double median(std::vector<double> v);
std::string load_average();
// The wall clock in ms since the epoch, the clock of a page's performance.timeOrigin.
double epoch_ms();
// For benchmarks: `root` and all its descendants, and the CPU time (user + system) they have used
// so far, in ms.
std::vector<pid_t> process_tree(pid_t root);
// A process's name as the kernel keeps it (at most 15 characters: "WebKitWebProces").
std::string process_name(pid_t pid);
// The web processes among `root` and its descendants, in process_tree's order (the oldest first).
std::vector<pid_t> web_processes(pid_t root);
double cpu_ms(pid_t root);
// For benchmarks: runs `body` and gives the exit status, printing what made it fail.
int run_benchmark(const std::function<void()>& body);
// Points the client at the stand-in at `origin`, waits for the sign-in form to be ready and types
// `user` and `password` into it.
void fill_sign_in_form(Client& client, const std::string& origin, const std::string& user, const std::string& password);
// For benchmarks: points the client at the stand-in at `origin` and signs in through the form with
// `user` and `password`, as a user does; throws unless the workspace shows. `before_click`, a
// function body, runs in the page just before the sign-in button is clicked (after the reload).
void sign_in_through_form(Client& client, const std::string& origin, const std::string& user, const std::string& password,
                          const std::string& before_click = {});
// For benchmarks, a function body for a page: from now on a 10 ms timer notes every stretch over
// 50 ms in which it could not run (the page's main thread was busy), in window.__busy.gaps as
// [start, length] in page ms, and window.__busy.shown is when the workspace showed; setting
// window.__busy.stopped ends the timer (it wakes the page 100 times a second).
std::string watch_busy_stretches();
// A function body that answers the stretches noted over [from, from + span] page ms after the
// workspace showed (`from` and `span` in ms): { longest, over50, over100, gaps } (a stretch that
// began before counts with what lies inside), or null before the workspace has shown.
std::string busy_stretches_after_show(double from_ms, double span_ms);
// Closes the main window as a user does and gives the client `limit` to leave.
void close_client(Client& client, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Evaluates `probe` in `window` every 5 ms and hands each answer (null while the document cannot
// answer) to `seen` until it returns true; throws naming `what` once `limit` has passed. A poll
// waits while the client's main thread is busy, so a blocked thread counts in full.
void poll_page(Client& client, const std::string& window, const std::string& probe,
               const std::function<bool(const Json&)>& seen, std::chrono::milliseconds limit, const std::string& what);

// Suites whose clients sign in: a private Secret Service, display and
// stand-in service for the suite; the service's scripts are reset before
// each test, which is skipped where no Secret Service can start.
class ServiceSuite : public ::testing::Test {
protected:
    // A suite that needs service options defines its own SetUpTestSuite
    // calling start_suite with them.
    static void SetUpTestSuite() { start_suite(); }
    static void start_suite(std::vector<std::string> service_args = {}) {
        keyring_ = new Keyring();
        display_ = new Display();
        service_ = new corvane::test_support::LocalService(std::move(service_args));
    }
    static void TearDownTestSuite() {
        delete service_;
        delete display_;
        delete keyring_;
        service_ = nullptr;
        display_ = nullptr;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (!keyring_->ok()) GTEST_SKIP() << "no private Secret Service could be started";
        service_->reset();
    }
    // A client on the suite's display with the suite's Secret Service.
    static std::unique_ptr<Client> start_client(Client::Env env = {}) {
        return std::make_unique<Client>(display_->name(), std::move(env), true, keyring_);
    }

    inline static Keyring* keyring_ = nullptr;
    inline static Display* display_ = nullptr;
    inline static corvane::test_support::LocalService* service_ = nullptr;
};

}  // namespace corvane::e2e
