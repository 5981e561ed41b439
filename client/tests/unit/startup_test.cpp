/*
 * Runs the client's start-up, close and icon code without a display. FakeBuilder stands in for the
 * application builder: app::run registers its hooks on it, and the tests then read back the
 * recorded steps, scripts and context. The window event, setup and icon functions are called
 * directly with a FakeShell, whose counters and event list show what they did. The close flag, the
 * sign-out function, the heartbeat function and the application handle are process-wide, so tests
 * that set the first three put them back.
 */
#include "lib/app/handle.h"
#include "lib/app/hooks.h"
#include "lib/app/startup.h"
#include "lib/client_service/service_origin.h"

#include "support/fake_shell.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace corvane;
using corvane::test_support::FakeShell;
using namespace std::chrono_literals;

namespace {

// The exit and the sign-out can still be pending when the event handler returns, so the tests poll
// for them here instead of reading a counter at once.
bool wait_for(const std::function<bool()>& done) { return test_support::wait_for_state(done); }

// Records the order of the builder calls and fails where asked.
struct FakeBuilder : shell::AppBuilder {
    std::vector<std::string> steps;
    // Left at their defaults these count as success, so a plain FakeBuilder lets app::run go
    // through to its end.
    Done<> init_error, run_error;
    shell::AppContext context;
    // Kept so that a test can send a request through the hook after app::run has returned.
    shell::CommandHook command;
    std::vector<std::pair<std::string, std::string>> scripts;

    Done<> add_init_script(const std::string& name, const std::string& source) override {
        // The step is recorded before init_error is returned, so a refused script still shows up
        // in `steps`.
        steps.push_back("init-script");
        scripts.emplace_back(name, source);
        return init_error;
    }
    // The setup and window event hooks are dropped, since only their place in the order matters
    // here; other tests call app::setup_step and app::handle_window_event directly.
    void on_setup(shell::SetupHook) override { steps.push_back("setup"); }
    void on_window_event(shell::WindowEventHook) override { steps.push_back("window-event"); }
    void on_command(shell::CommandHook hook) override {
        steps.push_back("command");
        command = std::move(hook);
    }
    Done<> run(const shell::AppContext& ctx) override {
        steps.push_back("run");
        // Copied, because the tests look at the context after run() has returned and the reference
        // may be gone by then.
        context = ctx;
        return run_error;
    }
};

// Each test starts with no close in progress and no sign-out installed. Both live outside the
// fixture, so a flag left at true would make the next test's first close request look like a
// second one.
class CloseFlow : public ::testing::Test {
protected:
    void SetUp() override {
        app::CLIENT_CLOSE_IN_PROGRESS.store(false);
        app::install_sign_out({});
    }
    // Needed after the test as well: the installed sign-out functions capture the test's locals by
    // reference and must not outlive them.
    void TearDown() override {
        app::CLIENT_CLOSE_IN_PROGRESS.store(false);
        app::install_sign_out({});
    }
    FakeShell shell;
};

}  // namespace

TEST(Startup, installs_its_hooks_in_order_and_builds_the_context) {
    FakeBuilder b;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::run(b), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The whole sequence is compared, so an added, missing or moved registration fails, and so
    // does a hook registered after run().
    EXPECT_EQ(b.steps, (std::vector<std::string>{"init-script", "init-script", "setup", "window-event", "command", "run"}));
    ASSERT_EQ(b.scripts.size(), 2u);
    EXPECT_EQ(b.scripts[0].first, "disable-native-context-menu");
    EXPECT_EQ(b.scripts[1].first, std::string(client_service::kServiceOriginScriptName));
    EXPECT_EQ(b.context.identifier, "com.vornhelm.corvane.client");
    ASSERT_EQ(b.context.windows.size(), 1u);
    const auto& w = b.context.windows[0];
    EXPECT_EQ(std::tie(w.label, w.document, w.title), std::make_tuple(std::string("main"), std::string("index.html"),
                                                                      std::string("OrmvelAI-Quorvel绘图")));
    // In order: width, height, minimum width, minimum height.
    EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}), std::vector<int>({1680, 980, 1180, 760}));
    EXPECT_TRUE(std::filesystem::exists(b.context.resources / "web" / "index.html"));
    EXPECT_EQ(b.context.tool_builds, app::tool_builds());
    EXPECT_EQ(b.context.asset_scope.size(), 6u);
    EXPECT_EQ(b.context.asset_scope.back(), "$APPLOCALDATA/generated/**");
}

// An unknown name makes the hook return false and leaves the reply callback uncalled. Whoever
// calls the hook must then answer the request, as test_support::start does with the not-found
// text.
TEST(Startup, command_hook_dispatches_into_the_application_table) {
    FakeBuilder b;
    ASSERT_EQ(app::run(b), 0);
    ASSERT_TRUE(b.command);
    bool answered = false;
    commands::Request req{"no_such_command", Json::object(), "main", nullptr, [&](Outcome) { answered = true; }};
    EXPECT_FALSE(b.command(std::move(req)));
    EXPECT_FALSE(answered);
}

// Each case breaks one stage and expects exit code 101 with exactly one line on stderr. The prefix
// tells the stages apart: "bad script" from add_init_script comes out as "valid plugin: bad
// script", while an error from run() follows "error while running the application: ".
TEST(Startup, failures_end_with_101_and_their_line) {
    struct Case {
        Done<> init_error, run_error;
        std::string line;
    } cases[] = {
        {fail("bad script"), {}, "valid plugin: bad script\n"},
        {{}, fail("failed to initialise GTK: cannot open display (none)"),
         "error while running the application: failed to initialise GTK: cannot open display (none)\n"},
    };
    for (const auto& c : cases) {
        FakeBuilder b;
        b.init_error = c.init_error;
        b.run_error = c.run_error;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app::run(b), 101);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST(Startup, context_menu_blocker_only_cancels_the_default_action) {
    const std::string& s = app::context_menu_blocker_script();
    EXPECT_NE(s.find("\"contextmenu\""), std::string::npos);
    EXPECT_NE(s.find("preventDefault()"), std::string::npos);
    EXPECT_NE(s.find(", true)"), std::string::npos);  // capture phase
    // The event has to travel on, so that the page's own contextmenu listeners still receive it.
    EXPECT_EQ(s.find("stopPropagation"), std::string::npos);
    EXPECT_EQ(s.find("stopImmediatePropagation"), std::string::npos);
}

TEST(Startup, setup_step_keeps_the_first_handle_and_starts_the_heartbeat) {
    FakeShell first, second;
    std::vector<shell::Shell*> started;
    app::install_start_heartbeat([&](shell::Shell* s) {
        // The handle is in place before anything else runs.
        EXPECT_NE(app::application_handle(), nullptr);
        started.push_back(s);
    });
    app::setup_step(first);
    // Compared with itself later rather than with &first, because the handle is process-wide and
    // may have been set before this test, for instance by fake_shell().
    shell::Shell* kept = app::application_handle();
    app::setup_step(second);
    EXPECT_EQ(app::application_handle(), kept);
    // The heartbeat function gets the shell passed to each setup step, even when the stored handle
    // stays the same.
    EXPECT_EQ(started, (std::vector<shell::Shell*>{&first, &second}));
    // The installed lambda refers to `started`, which ends with this test.
    app::install_start_heartbeat({});
}

TEST_F(CloseFlow, only_the_main_windows_first_close_request_is_held_and_exits_zero) {
    using K = shell::WindowEvent::Kind;
    // A helper window's close request only hides it.
    ASSERT_TRUE(shell.create_window({.label = "history"}).ok());
    shell::WindowEvent helper{K::CloseRequested, {}, false};
    app::handle_window_event(shell, "history", helper);
    EXPECT_TRUE(helper.prevent_default);
    EXPECT_FALSE(shell.is_window_visible("history"));
    EXPECT_FALSE(app::CLIENT_CLOSE_IN_PROGRESS.load());
    // The cases share one shell and one flag, so their order matters: the third sets
    // CLIENT_CLOSE_IN_PROGRESS and the fourth relies on it. "Main" shows that the label is matched
    // with its case.
    struct Case {
        const char* label;
        K kind;
        bool prevented;
    } cases[] = {
        {"main", K::Focused, false},
        {"Main", K::CloseRequested, false},
        {"main", K::CloseRequested, true},
        {"main", K::CloseRequested, false},  // a second request is let through
    };
    for (const auto& c : cases) {
        shell::WindowEvent ev{c.kind, {}, false};
        app::handle_window_event(shell, c.label, ev);
        EXPECT_EQ(ev.prevent_default, c.prevented) << c.label;
    }
    EXPECT_TRUE(app::CLIENT_CLOSE_IN_PROGRESS.load());
    ASSERT_TRUE(wait_for([&] { return shell.exits.load() == 1; }));
    // FakeShell starts exit_code at -1 and stores the code before it counts the exit, so a 0 read
    // here really came from exit(0).
    EXPECT_EQ(shell.exit_code.load(), 0);
}

TEST_F(CloseFlow, signs_out_first_and_exits_zero_whatever_the_outcome) {
    std::atomic<int> sign_outs{0};
    app::install_sign_out([&]() -> asio::awaitable<void> {
        EXPECT_EQ(shell.exits.load(), 0);  // exit comes after the sign-out
        ++sign_outs;
        // A sign-out that fails must not keep the client open. The co_return below is never
        // reached, but it makes the lambda a coroutine; without it the exception would leave the
        // call itself instead of the awaitable.
        throw std::runtime_error("service unreachable");
        co_return;
    });
    shell::WindowEvent ev{shell::WindowEvent::Kind::CloseRequested, {}, false};
    ::testing::internal::CaptureStderr();
    app::handle_window_event(shell, "main", ev);
    ASSERT_TRUE(wait_for([&] { return shell.exits.load() == 1; }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ev.prevent_default);
    EXPECT_EQ(sign_outs.load(), 1);
    EXPECT_EQ(shell.exit_code.load(), 0);
}

TEST_F(CloseFlow, a_main_document_whose_process_ended_signs_out_and_its_next_document_hears_why) {
    std::atomic<int> sign_outs{0};
    app::install_sign_out([&]() -> asio::awaitable<void> {
        ++sign_outs;
        co_return;
    });
    using K = shell::WindowEvent::Kind;
    // A helper window only loads its document again.
    shell::WindowEvent helper{K::WebProcessEnded, {}, false, "crashed"};
    app::handle_window_event(shell, "history", helper);
    EXPECT_FALSE(helper.prevent_default);
    EXPECT_TRUE(shell.events(app::kWebProcessEndedEvent).empty());

    shell::WindowEvent main{K::WebProcessEnded, {}, false, "memory"};
    app::handle_window_event(shell, "main", main);
    EXPECT_FALSE(main.prevent_default);  // it loads again
    ASSERT_TRUE(wait_for([&] { return sign_outs.load() == 1; }));
    // Read only after the sign-out was counted, so the event must have been emitted by then. It is
    // addressed to the main window alone and carries the reason from the window event.
    const auto told = shell.events(app::kWebProcessEndedEvent);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].target, std::optional<std::string>("main"));
    EXPECT_EQ(told[0].payload, Json({{"reason", "memory"}, {"savesEnded", 0}}));
    // Losing the page's process is not a close: the flag stays down and the client keeps running.
    EXPECT_FALSE(app::CLIENT_CLOSE_IN_PROGRESS.load());
    EXPECT_EQ(shell.exits.load(), 0);

    // While the close flow runs the document is not loaded again; that flow signs out.
    app::CLIENT_CLOSE_IN_PROGRESS.store(true);
    shell::WindowEvent closing{K::WebProcessEnded, {}, false, "crashed"};
    app::handle_window_event(shell, "main", closing);
    EXPECT_TRUE(closing.prevent_default);
    // Both counts are still those of the first loss, so this one added neither an event nor a
    // sign-out.
    EXPECT_EQ(shell.events(app::kWebProcessEndedEvent).size(), 1u);
    EXPECT_EQ(sign_outs.load(), 1);
}

TEST(Startup, window_icons_go_to_every_window_and_a_failure_is_only_reported) {
    FakeShell shell;
    for (const char* label : {"main", "history", "image-viewer-main", "retouch-editor"}) {
        ASSERT_TRUE(shell.create_window({.label = label}).ok());
    }
    // Without an icon nothing is asked of the windows.
    app::set_window_icons(shell);
    // FakeShell does not record create_window in `calls`, so the list is empty unless a window was
    // asked for something.
    EXPECT_TRUE(shell.calls.empty());

    shell.icon = shell::Icon{1, 1, {1, 2, 3, 4}};
    // FakeShell refuses this label before recording the call, so it is missing from `calls`.
    // window_labels() lists it second of four, with main and retouch-editor behind it, so their
    // icons show that one failure does not end the loop.
    shell.fail_icon.insert("image-viewer-main");
    ::testing::internal::CaptureStderr();
    app::set_window_icons(shell);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "set window icon failed for image-viewer-main: cannot set the icon of image-viewer-main\n");
    std::vector<std::string> set;
    for (const auto& [what, label] : shell.calls) {
        if (what == "icon") set.push_back(label);
    }
    std::sort(set.begin(), set.end());
    EXPECT_EQ(set, (std::vector<std::string>{"history", "main", "retouch-editor"}));
}

TEST(Startup, default_icon_is_the_largest_shipped_png_installed_first) {
    namespace fs = std::filesystem;
    std::string t = (fs::temp_directory_path() / "corvane-icons-XXXXXX").string();
    // mkdtemp writes the generated name over the X characters in place, hence the writable string.
    const fs::path root = ::mkdtemp(t.data());
    // The files hold only the text "png", so the choice has to rest on path and name, not on image
    // content.
    auto touch = [&](const fs::path& rel) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "png";
    };
    EXPECT_EQ(app::default_icon_file(root), fs::path());
    touch("client/icons/32x32.png");
    EXPECT_EQ(app::default_icon_file(root), root / "client/icons/32x32.png");
    touch("client/icons/128x128@2x.png");
    EXPECT_EQ(app::default_icon_file(root), root / "client/icons/128x128@2x.png");
    // The place counts before the size: this 128x128 icon wins over the 128x128@2x one under
    // client/icons.
    touch("icons/128x128.png");  // beside the documents, as installed
    EXPECT_EQ(app::default_icon_file(root), root / "icons/128x128.png");
    fs::remove_all(root);
}
