/*
 * Describes the three helper windows, creates or shows them, and registers the commands that other
 * windows call to drive them. prepare_helper_windows creates them hidden; the open commands go
 * through ensure, which then finds the window and only has to show it. Closing, by command or by
 * the window's own close request, hides it, so the same window serves the next opening. Data
 * reaches the retouch window inside an event, but the image viewer through the
 * image_viewer_states() store, which must be filled before the window is shown.
 */
#include "lib/windows/helper_windows.h"

#include "lib/windows/external_links.h"
#include "lib/windows/stores.h"

#include <fmt/format.h>

#include <cstdio>

namespace corvane::windows {

using commands::Call;

namespace {

// Settings common to the helper windows; the callers adjust what differs afterwards. `mw` and `mh`
// are the minimum size, and `show` decides both visibility and whether loading is put off.
shell::WindowSpec spec(const char* label, const char* document, const char* title, int w, int h, int mw, int mh,
                       bool show) {
    shell::WindowSpec s;
    s.label = label;
    s.document = document;
    s.title = title;
    s.width = w;
    s.height = h;
    s.min_width = mw;
    s.min_height = mh;
    s.resizable = true;
    s.centered = true;
    s.visible = show;
    // Prepared hidden at start-up, their documents wait for the main window's first frames.
    s.load_after_first_paint = !show;
    s.background = "#0f1418";  // the history page's own
    return s;
}

// One message pattern for each step of ensure, with a single {} for the shell's error text. They
// are chosen at run time, hence fmt::runtime at the uses: a malformed pattern would throw there
// instead of failing to compile.
struct Texts {
    const char* show;
    const char* focus;
    const char* open;
};

// Yields whether the window was created by this call.
Result<bool> ensure(shell::Shell& app, const shell::WindowSpec& s, const Texts& t) {
    // An existing window is shown and focused whatever `s.visible` says; apart from the label, the
    // spec matters only on creation.
    if (app.has_window(s.label)) {
        if (auto e = app.show_window(s.label); !e.ok()) return fail(fmt::format(fmt::runtime(t.show), e.error()));
        if (auto e = app.focus_window(s.label); !e.ok()) return fail(fmt::format(fmt::runtime(t.focus), e.error()));
        return false;
    }
    if (auto e = app.create_window(s); !e.ok()) return fail(fmt::format(fmt::runtime(t.open), e.error()));
    // Focus is best effort here: the window already exists, so a failure to focus it does not turn
    // the creation into an error.
    if (s.visible) (void)app.focus_window(s.label);
    return true;
}

const Texts kHistoryTexts{"显示生成历史窗口失败: {}", "聚焦生成历史窗口失败: {}", "打开生成历史窗口失败: {}"};
const Texts kViewerTexts{"显示图片查看窗口失败: {}", "聚焦图片查看窗口失败: {}", "打开图片查看窗口失败: {}"};
const Texts kRetouchTexts{"显示图片精修窗口失败: {}", "聚焦图片精修窗口失败: {}", "打开图片精修窗口失败: {}"};

// Drops the created-or-not flag for callers that only need success or the error text.
Done<> error_of(Result<bool> r) {
    if (!r) return fail(std::move(r).error());
    return {};
}

}  // namespace

shell::WindowSpec history_spec(bool show) {
    auto s = spec(kHistory, "history.html", "生成历史", 920, 780, 520, 560, show);
    s.file_drop = false;  // its document handles drags with the web view's own events
    return s;
}

// The viewer_id in the document address equals kSharedViewer, the key put_shared writes to.
// viewer_key leaves "shared" unchanged, so get_image_viewer_state called with this id finds that
// state; change both together.
shell::WindowSpec image_viewer_spec(bool show) {
    auto s = spec(kImageViewer, "image-viewer.html?viewer_id=shared", "图片查看", 1280, 860, 720, 520, show);
    s.background = "#0b0f12";  // its page's own
    return s;
}

shell::WindowSpec retouch_spec(bool show) {
    auto s = spec(kRetouch, "retouch-window.html", "图片精修", 1440, 900, 980, 680, show);
    s.background = "#06111d";  // the main theme's colour
    return s;
}

Done<> ensure_history_window(shell::Shell& app, bool show) {
    return error_of(ensure(app, history_spec(show), kHistoryTexts));
}
Done<> ensure_image_viewer_window(shell::Shell& app, bool show) {
    return error_of(ensure(app, image_viewer_spec(show), kViewerTexts));
}
Done<> ensure_retouch_window(shell::Shell& app, bool show) {
    return error_of(ensure(app, retouch_spec(show), kRetouchTexts));
}

// A failure is printed and the next window is still tried. A window missing after this is created
// by its open command, since ensure creates whatever has_window does not find.
void prepare_helper_windows(shell::Shell& app) {
    if (auto e = ensure_history_window(app, false); !e.ok())
        std::fprintf(stderr, "preload history window failed: %s\n", e.error().c_str());
    if (auto e = ensure_image_viewer_window(app, false); !e.ok())
        std::fprintf(stderr, "preload image viewer window failed: %s\n", e.error().c_str());
    if (auto e = ensure_retouch_window(app, false); !e.ok())
        std::fprintf(stderr, "preload retouch window failed: %s\n", e.error().c_str());
}

bool intercept_close(shell::Shell& app, const std::string& label, shell::WindowEvent& event) {
    if (label != kHistory && label != kImageViewer && label != kRetouch) return false;
    // Other events of a helper window also count as handled, though nothing is done with them
    // here.
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return true;
    // Set before the hide and regardless of its result, which is dropped, so a failed hide does
    // not bring back the default handling.
    event.prevent_default = true;
    (void)app.hide_window(label);
    // The same event close_history_window sends, so listeners learn of the hiding whichever way it
    // came about.
    if (label == kHistory) (void)app.emit("history-window-hidden", nullptr);
    return true;
}

// Handlers read arguments by their position in the declared list: for open_retouch_window, text(0)
// is requestId and json(1) is request. Reordering a list means changing the indices in its
// handler.
void register_commands(commands::Registry& r) {
    using commands::boolean;
    using commands::json;
    using commands::opt_text;
    using commands::text;

    // The first step to fail ends the sequence with its own message; steps already done are not
    // undone.
    r.add_sync("focus_main_window", {}, [](Call& c) {
        if (!c.app->has_window("main")) return Outcome::error("主窗口不存在");
        if (auto e = c.app->show_window("main"); !e.ok()) return Outcome::error("显示主窗口失败: " + e.error());
        if (auto e = c.app->unminimize_window("main"); !e.ok()) return Outcome::error("恢复主窗口失败: " + e.error());
        if (auto e = c.app->focus_window("main"); !e.ok()) return Outcome::error("聚焦主窗口失败: " + e.error());
        return Outcome::value();
    });
    r.add_sync("open_history_window", {}, [](Call& c) {
        // The shown event goes out only after the window is really up; a failure returns before
        // it.
        if (auto e = ensure_history_window(*c.app, true); !e.ok()) return Outcome::error(e.error());
        (void)c.app->emit("history-window-shown", nullptr);
        return Outcome::value();
    });
    r.add_sync("close_history_window", {}, [](Call& c) {
        // A window that does not exist counts as closed: the hidden event is still sent and the
        // command succeeds.
        if (c.app->has_window(kHistory)) {
            if (auto e = c.app->hide_window(kHistory); !e.ok()) return Outcome::error("隐藏生成历史窗口失败: " + e.error());
        }
        (void)c.app->emit("history-window-hidden", nullptr);
        return Outcome::value();
    });
    r.add_sync("open_retouch_window", {text("requestId"), json("request")}, [](Call& c) {
        // Whether the window is new does not matter here, only whether ensure failed: both cases
        // send the request through emit_when_listening.
        auto made = ensure(*c.app, retouch_spec(true), kRetouchTexts);
        if (!made) return Outcome::error(std::move(made).error());
        const Json payload = {{"requestId", c.text(0)}, {"request", c.json(1)}};
        // A window made just now, or one whose document is loading again after
        // its web process ended, has no listener yet: the event waits until the
        // document listens, or the request would be lost.
        auto e = c.app->emit_when_listening(kRetouch, "retouch-window-open", payload);
        if (!e.ok()) return Outcome::error("发送图片精修参数失败: " + e.error());
        return Outcome::value();
    });
    r.add_sync("close_retouch_window", {text("requestId")}, [](Call& c) {
        if (c.app->has_window(kRetouch)) {
            if (auto e = c.app->hide_window(kRetouch); !e.ok()) return Outcome::error("隐藏图片精修窗口失败: " + e.error());
        }
        return Outcome::value();
    });
    r.add_sync("open_image_viewer_window", {text("viewerId"), json("state")}, [](Call& c) {
        // The state is in place before the window can ask for it.
        if (auto e = image_viewer_states().put_shared(c.json(1)); !e.ok()) return Outcome::error(e.error());
        if (auto e = ensure_image_viewer_window(*c.app, true); !e.ok()) return Outcome::error(e.error());
        // Sent last, when both the state and the window are in place. Unlike the history events, a
        // failure to send is reported to the caller.
        if (auto e = c.app->emit("image-viewer-refresh", nullptr); !e.ok())
            return Outcome::error("刷新图片查看窗口失败: " + e.error());
        return Outcome::value();
    });
    r.add_sync("close_image_viewer_window", {text("viewerId")}, [](Call& c) {
        // The state goes first, so it is gone even when hiding the window fails; a later read of
        // the shared viewer yields null until the next opening.
        image_viewer_states().remove_shared();
        if (c.app->has_window(kImageViewer)) {
            if (auto e = c.app->hide_window(kImageViewer); !e.ok()) return Outcome::error("隐藏图片查看窗口失败: " + e.error());
        }
        return Outcome::value();
    });
    r.add_sync("get_window_fullscreen", {}, [](Call& c) {
        // `c.window` is the calling window. An empty result means there is no such window, while a
        // window that is not in full screen yields a held false.
        auto state = c.app->is_fullscreen(c.window);
        if (!state) return Outcome::error("读取全屏状态失败: window " + c.window + " not found");
        return Outcome::value(*state);
    });
    // Each window sets its own title (the language switch retitles the caller only).
    r.add_sync("set_window_title", {text("title"), opt_text("language")}, [](Call& c) {
        if (auto e = c.app->set_title(c.window, c.text(0)); !e.ok()) return Outcome::error("设置窗口标题失败: " + e.error());
        // Reached only once the title is set; without a language argument the window's language
        // stays as it was.
        if (c.opt_text(1)) c.app->set_language(c.window, shell::is_english_language(c.opt_text(1)));
        return Outcome::value();
    });
    r.add_sync("set_window_fullscreen", {boolean("fullscreen")}, [](Call& c) {
        if (auto e = c.app->set_fullscreen(c.window, c.boolean(0)); !e.ok())
            return Outcome::error("切换全屏失败: " + e.error());
        // Answers with the requested value; the window's state is not read back.
        return Outcome::value(c.boolean(0));
    });
    // The store reduces the id with viewer_key before the lookup, and an id without an entry
    // yields null rather than an error.
    r.add_sync("get_image_viewer_state", {text("viewerId")},
               [](Call& c) { return image_viewer_states().get(c.text(0)); });
    r.add_sync("set_history_drag_payload", {json("payload")},
               [](Call& c) { return history_drag_state().set(c.json(0)); });
    r.add_sync("get_history_drag_payload", {}, [](Call&) { return history_drag_state().get(); });
    r.add_sync("clear_history_drag_payload", {}, [](Call&) { return history_drag_state().clear(); });
    register_link_commands(r);
}

}  // namespace corvane::windows
