#include "lib/app/startup.h"

#include "history_recovery/sweep.h"
#include "lib/building_editor/commands.h"
#include "lib/app/handle.h"
#include "lib/app/hooks.h"
#include "lib/client_service/service_origin.h"
#include "lib/windows/helper_windows.h"
#include "runtime/runtime.h"

#include <fmt/format.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

namespace corvane::app {

namespace fs = std::filesystem;

shell::WindowSpec main_window_spec() {
    shell::WindowSpec w;
    w.label = kMainLabel;
    w.document = "index.html";
    w.title = "OrmvelAI-Quorvel绘图";
    w.width = 1680;
    w.height = 980;
    w.min_width = 1180;
    w.min_height = 760;
    w.background = "#06111d";  // the theme's colour, so no white page shows before the first frame
    return w;
}

std::vector<std::string> asset_scope_patterns() {
    return {
        "$DOCUMENT/vornhelm/image/**",
        "$HOME/Documents/vornhelm/image/**",
        "$HOME/文档/vornhelm/image/**",
        "$HOME/OneDrive/Documents/vornhelm/image/**",
        "$HOME/OneDrive/文档/vornhelm/image/**",
        "$APPLOCALDATA/generated/**",
    };
}

const std::string& context_menu_blocker_script() {
    static const std::string s =
        "window.addEventListener(\"contextmenu\", (event) => { event.preventDefault(); }, true);";
    return s;
}

namespace {

// The web documents ship beside the program; a source tree build serves them
// from the checkout. CORVANE_RESOURCE_DIR overrides both.
fs::path find_resources() {
    if (const char* env = std::getenv("CORVANE_RESOURCE_DIR"); env && *env) return fs::path(env);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (fs::path dir = exe.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
            if (fs::is_regular_file(dir / "web" / "index.html", ec)) return dir;
        }
    }
    return fs::path(CORVANE_SOURCE_DIR);
}

}  // namespace

fs::path default_icon_file(const fs::path& resources) {
    std::error_code ec;
    for (const fs::path& dir : {resources / "icons", resources / "client" / "icons"}) {
        for (const char* name : {"128x128@2x.png", "128x128.png", "32x32.png"}) {
            if (fs::is_regular_file(dir / name, ec)) return dir / name;
        }
    }
    return {};
}

shell::AppContext build_context() {
    shell::AppContext ctx;
    ctx.identifier = kIdentifier;
    ctx.windows.push_back(main_window_spec());
    ctx.asset_scope = asset_scope_patterns();
    ctx.resources = find_resources();
    std::error_code ec;
    if (!fs::is_regular_file(ctx.resources / "web" / "index.html", ec)) {
        throw std::runtime_error("web documents not found under " + ctx.resources.string());
    }
    ctx.resources = fs::canonical(ctx.resources);
    ctx.icon = default_icon_file(ctx.resources);
    ctx.tool_builds = std::string(tool_builds());
    return ctx;
}

namespace {
std::atomic<bool> START_SWEEP{false};
}  // namespace

void enable_start_sweep() { START_SWEEP.store(true); }

void setup_step(shell::Shell& app) {
    // Nothing below may emit before the handle is in place.
    set_application_handle(&app);
    if (auto start = start_heartbeat_hook()) start(&app);
    windows::prepare_helper_windows(app);
    set_window_icons(app);
    building_editor::install_upload_routes(app);
    // Temporaries of writes a kill cut short; off the event loop.
    if (START_SWEEP.load())
        asio::post(runtime::get().blocking_pool(), [] {
            (void)history_recovery::sweep_stale_temporaries();
            (void)building_editor::sweep_stale_save_temporaries(history_recovery::kStaleTemporaryAge);
        });
}

void set_window_icons(shell::Shell& app) {
    const auto icon = app.default_icon();
    if (!icon) return;
    for (const auto& label : app.window_labels()) {
        if (auto set = app.set_icon(label, *icon); !set.ok()) {
            std::fprintf(stderr, "set window icon failed for %s: %s\n", label.c_str(), set.error().c_str());
        }
    }
}

namespace {

// The window's document went with its web process and takes what it held with
// it: the saves it opened can no longer be finished, and the main document's
// session is gone from the page. The main window starts again at sign-in, as at
// start-up, and the new document says why.
void document_ended(shell::Shell& app, const std::string& label, shell::WindowEvent& event) {
    const std::size_t saves = building_editor::end_saves_of_window(label);
    if (label != kMainLabel) return;
    // Closing: the process is on its way out, and the close flow signs out.
    if (CLIENT_CLOSE_IN_PROGRESS.load()) {
        event.prevent_default = true;
        return;
    }
    (void)app.emit_when_listening(kMainLabel, kWebProcessEndedEvent, {{"reason", event.reason}, {"savesEnded", saves}});
    if (auto sign_out = sign_out_hook()) {
        asio::co_spawn(
            runtime::get().executor(),
            [sign_out]() -> asio::awaitable<void> {
                try {
                    co_await sign_out();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "sign-out after the web process ended failed: %s\n", e.what());
                }
            },
            asio::detached);
    }
}

}  // namespace

void handle_window_event(shell::Shell& app, const std::string& label, shell::WindowEvent& event) {
    if (event.kind == shell::WindowEvent::Kind::WebProcessEnded) return document_ended(app, label, event);
    // Helper windows only hide on a close request.
    if (windows::intercept_close(app, label, event)) return;
    if (label != kMainLabel) return;
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    // One swap decides: only the first close request starts the close flow;
    // a later one is let through and closes the window.
    if (CLIENT_CLOSE_IN_PROGRESS.exchange(true, std::memory_order_seq_cst)) return;
    event.prevent_default = true;
    asio::co_spawn(runtime::get().executor(), close_flow(&app), asio::detached);
}

asio::awaitable<void> close_flow(shell::Shell* app) {
    if (auto sign_out = sign_out_hook()) {
        // The outcome does not matter: the client exits either way.
        try {
            co_await sign_out();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sign-out during close failed: %s\n", e.what());
        }
    }
    app->exit(0);
}

namespace {

struct ContextJob {
    std::optional<shell::AppContext> context;
    std::string error;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_context();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

}  // namespace

int run(shell::AppBuilder& builder) {
    if (auto added = builder.add_init_script(kContextMenuBlockerName, context_menu_blocker_script()); !added.ok()) {
        std::fprintf(stderr, "valid plugin: %s\n", added.error().c_str());
        return kStartupFailure;
    }
    // The documents address the same service as the native side.
    if (auto added = builder.add_init_script(client_service::kServiceOriginScriptName,
                                             client_service::service_origin_script(client_service::service_origin()));
        !added.ok()) {
        std::fprintf(stderr, "valid plugin: %s\n", added.error().c_str());
        return kStartupFailure;
    }
    builder.on_setup([](shell::Shell& app) { setup_step(app); });
    builder.on_window_event(
        [](shell::Shell& app, const std::string& label, shell::WindowEvent& ev) { handle_window_event(app, label, ev); });
    // Building the table now also lets modules install their start-up hooks
    // before the set-up step runs.
    const commands::Registry& registry = commands::application_registry();
    builder.on_command([&registry](commands::Request req) { return registry.handle(std::move(req)); });

    // The context is built on its own thread with a large stack; this thread
    // waits, so the two never run at once.
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return kStartupFailure;
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.error.c_str());
        return kStartupFailure;
    }

    if (auto ran = builder.run(*job.context); !ran.ok()) {
        std::fprintf(stderr, "error while running the application: %s\n", ran.error().c_str());
        return kStartupFailure;
    }
    return 0;
}

void register_commands(commands::Registry& r) { register_test_commands(r); }

}  // namespace corvane::app
