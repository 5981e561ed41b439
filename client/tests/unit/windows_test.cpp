/*
 * Exercises the client's window features: the stores for dragged pictures and viewer states, the
 * helper windows, external links and the update commands. Store and URL functions are called
 * directly, while commands go through invoke, which runs them by name against a FakeShell. That
 * shell records window specs, calls, emitted events and opened URLs, and the tests compare these
 * records, order included. Many steps build on the ones before them in the same test, so moving a
 * line changes what later lines see.
 */
#include "client_updates/updates.h"
#include "lib/commands/registry.h"
#include "lib/windows/external_links.h"
#include "lib/windows/helper_windows.h"
#include "lib/windows/stores.h"
#include "runtime/clock.h"
#include "support/done.h"

#include "support/commands.h"
#include "support/fake_shell.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace corvane;
using corvane::test_support::FakeShell;
namespace fs = std::filesystem;

namespace {

// Runs one command of the application table as the shell would.
Outcome invoke(FakeShell& app, const std::string& name, Json args, const std::string& window = "main") {
    return test_support::call(name, std::move(args), &app, window);
}

// root is initialised from dir, so dir must stay declared first.
struct Files {
    test_support::TempDir dir{"corvane-win"};
    fs::path root = dir.path;
    std::string make(const std::string& name) const {
        // The temporary stream closes at the end of this statement, so the file is on disk before
        // its path is returned. Its content is one letter, not a picture, so an accepted case
        // passes on path and name alone.
        std::ofstream(root / name) << "x";
        return (root / name).string();
    }
};

}  // namespace

TEST(DragPayload, checks_the_path_and_keeps_only_path_and_name) {
    Files f;
    const std::string png = f.make("a.PNG");
    const std::string spaced = f.make(" b.jpg");
    const std::string tiff = f.make("c.tiff");
    const std::string video = f.make("d.mp4");
    const std::string trailing = f.make("e.png ");
    windows::DragPayloadStore store;
    // Blanks are treated differently in each field. A fileName of spaces falls back to the file's
    // own name, while " n " is stored as given. A filePath is not trimmed, so " " + png names no
    // existing file, and "e.png " exists but does not end in a known extension. A path of spaces,
    // a number, a missing key and a null payload all count as an empty path.
    struct Case {
        Json payload;
        std::optional<Json> value;  // nullopt: the error below
        const char* error;
    } cases[] = {
        {{{"filePath", png}, {"fileName", "图一"}, {"extra", 1}}, Json{{"filePath", png}, {"fileName", "图一"}}, ""},
        {{{"filePath", png}, {"fileName", "   "}}, Json{{"filePath", png}, {"fileName", "a.PNG"}}, ""},
        {{{"filePath", png}, {"fileName", " n "}}, Json{{"filePath", png}, {"fileName", " n "}}, ""},
        {{{"filePath", spaced}}, Json{{"filePath", spaced}, {"fileName", " b.jpg"}}, ""},
        {{{"filePath", " " + png}}, std::nullopt, "生成历史图片文件不存在或格式不受支持"},
        {{{"filePath", trailing}}, std::nullopt, "生成历史图片文件不存在或格式不受支持"},
        {{{"filePath", tiff}}, std::nullopt, "生成历史图片文件不存在或格式不受支持"},
        {{{"filePath", video}}, std::nullopt, "生成历史图片文件不存在或格式不受支持"},
        {{{"filePath", (f.root / "gone.png").string()}}, std::nullopt, "生成历史图片文件不存在或格式不受支持"},
        {{{"filePath", f.root.string() + "/"}}, std::nullopt, "生成历史图片文件不存在或格式不受支持"},
        {{{"filePath", "  "}}, std::nullopt, "生成历史图片路径不能为空"},
        {{{"filePath", 3}}, std::nullopt, "生成历史图片路径不能为空"},
        {Json::object(), std::nullopt, "生成历史图片路径不能为空"},
        {nullptr, std::nullopt, "生成历史图片路径不能为空"},
    };
    // The cases share one store and their order matters: the last accepted one uses spaced, so its
    // payload must still be there after the refusals that follow.
    for (const auto& c : cases) {
        Outcome o = store.set(c.payload);
        if (c.value) {
            ASSERT_TRUE(o.ok()) << c.payload.dump() << " " << o.error_text();
            EXPECT_EQ(o.json(), *c.value);
            EXPECT_EQ(store.get().json(), *c.value);
        } else {
            EXPECT_EQ(o.error_text(), c.error) << c.payload.dump();
        }
    }
    // A failed set leaves the earlier payload; clear empties it.
    EXPECT_EQ(store.get().json(), Json({{"filePath", spaced}, {"fileName", " b.jpg"}}));
    EXPECT_EQ(store.get().json(), store.get().json());
    EXPECT_TRUE(store.clear().ok());
    EXPECT_EQ(store.get().json(), nullptr);
}

TEST(DragPayload, an_unusable_store_answers_with_its_texts) {
    Files f;
    windows::DragPayloadStore store;
    // From here on set, get and clear all fail, each with its own text.
    store.poison_for_test();
    EXPECT_EQ(store.set({{"filePath", f.make("a.png")}}).error_text(), "生成历史拖拽状态锁定失败");
    EXPECT_EQ(store.get().error_text(), "生成历史拖拽状态读取失败");
    EXPECT_EQ(store.clear().error_text(), "生成历史拖拽状态清理失败");
}

// Characters that are not allowed are dropped, not replaced: "a/b c_d-9" loses the slash and the
// space and gives "abc_d-9".
TEST(ViewerStates, keys_keep_allowed_characters_up_to_80) {
    const std::pair<std::string, std::string> cases[] = {
        {"shared", "shared"},
        {"a/b c_d-9", "abc_d-9"},
        {std::string(100, 'q'), std::string(80, 'q')},
    };
    for (const auto& [id, key] : cases) EXPECT_EQ(windows::viewer_key(id), key) << id;
    // Nothing kept: a fresh key from the wall clock in milliseconds.
    auto ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(runtime::AppClock::wall_now().time_since_epoch())
            .count();
    };
    for (const char* id : {"", "图片", "/ /"}) {
        // The clock is read before and after the call, so the stamp only has to lie between the
        // two readings and the test needs no fixed time.
        const auto before = ms();
        const std::string key = windows::viewer_key(id);
        const auto after = ms();
        // Fatal on failure, because the digits are taken from position 7, right after the seven
        // characters of "viewer-".
        ASSERT_EQ(key.rfind("viewer-", 0), 0u) << key;
        const long long stamp = std::stoll(key.substr(7));
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
}

TEST(ViewerStates, shared_state_is_put_read_and_removed) {
    windows::ViewerStateStore store;
    EXPECT_EQ(store.get("shared").json(), nullptr);
    EXPECT_EQ(test_support::error_text(store.put_shared({{"i", 1}})), "");
    EXPECT_EQ(test_support::error_text(store.put_shared({{"i", 2}})), "");
    // Lookup filters the id too, so "sha/red" finds "shared"; the value is 2 because the second
    // put replaced the first.
    EXPECT_EQ(store.get("sha/red").json(), Json({{"i", 2}}));
    // An empty id does not fall back to the shared state.
    EXPECT_EQ(store.get("").json(), nullptr);
    store.remove_shared();
    EXPECT_EQ(store.get("shared").json(), nullptr);
    store.poison_for_test();
    EXPECT_EQ(test_support::error_text(store.put_shared(1)), "图片查看状态锁定失败");
    EXPECT_EQ(store.get("shared").error_text(), "图片查看状态读取失败");
    store.remove_shared();  // silently skipped
}

TEST(HelperWindows, are_prepared_hidden_with_their_specs_and_failures_reported) {
    FakeShell app;
    // Creating this one label fails, and the other two windows must be prepared all the same.
    app.fail_create.insert("image-viewer-main");
    ::testing::internal::CaptureStderr();
    windows::prepare_helper_windows(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "preload image viewer window failed: 打开图片查看窗口失败: cannot create image-viewer-main\n");
    ASSERT_TRUE(app.has_window("history") && app.has_window("retouch-editor"));
    const auto& h = app.specs["history"];
    EXPECT_EQ(std::make_tuple(h.document, h.title, h.width, h.height, h.min_width, h.min_height, h.visible, h.file_drop),
              std::make_tuple(std::string("history.html"), std::string("生成历史"), 920, 780, 520, 560, false, false));
    const auto& r = app.specs["retouch-editor"];
    EXPECT_EQ(std::make_tuple(r.document, r.title, r.width, r.height, r.min_width, r.min_height, r.file_drop),
              std::make_tuple(std::string("retouch-window.html"), std::string("图片精修"), 1440, 900, 980, 680, true));
    // The viewer could not be created above, so its spec is taken from the builder and not from
    // the shell.
    const auto v = windows::image_viewer_spec(true);
    EXPECT_EQ(std::make_tuple(v.document, v.title, v.width, v.height, v.min_width, v.min_height),
              std::make_tuple(std::string("image-viewer.html?viewer_id=shared"), std::string("图片查看"), 1280, 860, 720,
                              520));

    // The viewer command creates the missing window, shown, and refreshes it.
    app.fail_create.clear();
    // The command is given viewerId "x", yet the state is read back below under "shared" and the
    // window is image-viewer-main: the id does not select a separate viewer.
    Outcome o = invoke(app, "open_image_viewer_window", {{"viewerId", "x"}, {"state", {{"items", Json::array()}}}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_TRUE(app.is_window_visible("image-viewer-main"));
    EXPECT_EQ(invoke(app, "get_image_viewer_state", {{"viewerId", "shared"}}).json(), Json({{"items", Json::array()}}));
    ASSERT_FALSE(app.emitted.empty());
    EXPECT_EQ(app.emitted.back().event, "image-viewer-refresh");
    EXPECT_EQ(app.emitted.back().target, std::nullopt);
    // Yet another id, "y", hides the same window and also removes the shared state, so the last
    // read gives null.
    EXPECT_TRUE(invoke(app, "close_image_viewer_window", {{"viewerId", "y"}}).ok());
    EXPECT_FALSE(app.is_window_visible("image-viewer-main"));
    EXPECT_EQ(invoke(app, "get_image_viewer_state", {{"viewerId", "shared"}}).json(), nullptr);
}

TEST(HelperWindows, open_and_close_commands_show_focus_hide_and_emit) {
    FakeShell app;
    windows::prepare_helper_windows(app);
    ASSERT_TRUE(invoke(app, "open_history_window", Json::object()).ok());
    // The second open meets a window that is already visible and must still show, focus and emit
    // again, which makes four calls and two events.
    ASSERT_TRUE(invoke(app, "open_history_window", Json::object()).ok());
    EXPECT_TRUE(app.is_window_visible("history"));
    EXPECT_EQ(app.calls, (std::vector<std::pair<std::string, std::string>>{
                             {"show", "history"}, {"focus", "history"}, {"show", "history"}, {"focus", "history"}}));
    ASSERT_EQ(app.emitted.size(), 2u);
    EXPECT_EQ(app.emitted[1].event, "history-window-shown");
    EXPECT_EQ(app.emitted[1].payload, nullptr);

    ASSERT_TRUE(invoke(app, "close_history_window", Json::object()).ok());
    EXPECT_FALSE(app.is_window_visible("history"));
    EXPECT_EQ(app.emitted.back().event, "history-window-hidden");

    ASSERT_TRUE(invoke(app, "open_retouch_window", {{"requestId", "r1"}, {"request", {{"p", "图"}}}}).ok());
    EXPECT_EQ(app.emitted.back().event, "retouch-window-open");
    EXPECT_EQ(app.emitted.back().payload, Json({{"requestId", "r1"}, {"request", {{"p", "图"}}}}));
    // The id differs from the "r1" that was opened, and the window is hidden all the same.
    ASSERT_TRUE(invoke(app, "close_retouch_window", {{"requestId", "other"}}).ok());
    EXPECT_FALSE(app.is_window_visible("retouch-editor"));

    // A close request of a helper window hides it; only the history says so.
    shell::WindowEvent ev{shell::WindowEvent::Kind::CloseRequested, {}, false};
    // The close command above hid this window, so it is shown again to give the interception
    // something to hide.
    ASSERT_TRUE(app.show_window("retouch-editor").ok());
    // Counted after the show, so the comparison below covers the interception alone.
    const auto before = app.emitted.size();
    // True together with prevent_default means the request was dealt with here: the default
    // closing is called off and the window is hidden instead.
    EXPECT_TRUE(windows::intercept_close(app, "retouch-editor", ev));
    EXPECT_TRUE(ev.prevent_default);
    EXPECT_FALSE(app.is_window_visible("retouch-editor"));
    EXPECT_EQ(app.emitted.size(), before);
}

TEST(HelperWindows, history_close_without_a_window_still_reports_hidden) {
    FakeShell app;
    // No helper window was prepared, so there is nothing to hide, but the command must still
    // succeed and emit exactly one event.
    ASSERT_TRUE(invoke(app, "close_history_window", Json::object()).ok());
    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].event, "history-window-hidden");
}

TEST(HelperWindows, main_window_and_full_screen_commands) {
    FakeShell app;
    EXPECT_EQ(invoke(app, "focus_main_window", Json::object()).error_text(), "主窗口不存在");
    ASSERT_TRUE(app.create_window({.label = "main"}).ok());
    ASSERT_TRUE(invoke(app, "focus_main_window", Json::object()).ok());
    EXPECT_EQ(app.calls, (std::vector<std::pair<std::string, std::string>>{
                             {"show", "main"}, {"unminimize", "main"}, {"focus", "main"}}));
    EXPECT_EQ(invoke(app, "set_window_fullscreen", {{"fullscreen", false}}).json(), false);
    // The answer is the state after the change, and the getter below must agree with it.
    EXPECT_EQ(invoke(app, "set_window_fullscreen", {{"fullscreen", true}}).json(), true);
    EXPECT_EQ(invoke(app, "get_window_fullscreen", Json::object()).json(), true);
    // The last argument names the calling window. "gone" was never created, so the shell's message
    // appears behind the command's own prefix.
    EXPECT_EQ(invoke(app, "get_window_fullscreen", Json::object(), "gone").error_text(), "读取全屏状态失败: window gone not found");
    EXPECT_EQ(invoke(app, "set_window_fullscreen", {{"fullscreen", true}}, "gone").error_text(),
              "切换全屏失败: window gone not found");
    EXPECT_TRUE(invoke(app, "set_window_title", {{"title", "Ormvel AI Design Studio"}}).json().is_null());
    EXPECT_EQ(app.calls.back(), (std::pair<std::string, std::string>{"title", "main"}));
    EXPECT_EQ(invoke(app, "set_window_title", {{"title", "x"}}, "gone").error_text(),
              "设置窗口标题失败: window gone not found");
}

TEST(ExternalLinks, only_http_and_https_are_opened_in_serialised_form) {
    // Pairs of input and expected form: scheme and host become lower case, outer spaces go, an
    // inner space becomes %20, UTF-8 bytes are percent-encoded and a bare host gains the path "/".
    // An existing escape stays as written, so %2f becomes neither %2F nor a slash.
    const std::pair<const char*, const char*> ok[] = {
        {"https://example.com/download", "https://example.com/download"},
        {"HTTPS://Example.COM/a b", "https://example.com/a%20b"},
        {"http://example.com", "http://example.com/"},
        {" https://example.com/下载?v=1 ", "https://example.com/%E4%B8%8B%E8%BD%BD?v=1"},
        {"https://example.com/a%2fb", "https://example.com/a%2fb"},
    };
    for (const auto& [in, out] : ok) {
        auto r = windows::checked_external_url(in);
        ASSERT_TRUE(r.ok()) << in << " " << r.error();
        EXPECT_EQ(r.value(), out);
    }
    for (const char* scheme : {"ftp://example.com/x", "file:///etc/passwd", "mailto:a@example.com",
                               "javascript:alert(1)"}) {
        auto r = windows::checked_external_url(scheme);
        ASSERT_FALSE(r.ok()) << scheme;
        EXPECT_EQ(r.error(), "只允许打开 http/https 下载地址");
    }
    // These are not absolute URLs with a host, which is a different error from a refused scheme: a
    // prefix followed by a detail, of which the prefix alone is compared.
    for (const char* bad : {"", "/relative/path", "not a url", "https://"}) {
        auto r = windows::checked_external_url(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().rfind("下载地址无效: ", 0), 0u) << bad << " " << r.error();
    }
}

TEST(ExternalLinks, command_hands_the_url_to_the_shell) {
    FakeShell app;
    ASSERT_TRUE(invoke(app, "open_external_url", {{"url", "HTTPS://Example.com/a b"}}).ok());
    EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.com/a%20b"});
    EXPECT_EQ(invoke(app, "open_external_url", {{"url", "file:///x"}}).error_text(), "只允许打开 http/https 下载地址");
    // The refused URL must not reach the shell, so the count stays at one.
    EXPECT_EQ(app.opened.size(), 1u);
}

TEST(Updates, release_record_is_replaced_only_when_strictly_different) {
    // Key order is ignored, but 1 and 1.0 differ, also inside objects.
    EXPECT_TRUE(client_updates::strictly_equal(Json::parse(R"({"a":1,"b":[1,"x"]})"), Json::parse(R"({"b":[1,"x"],"a":1})")));
    EXPECT_FALSE(client_updates::strictly_equal(Json::parse("1"), Json::parse("1.0")));
    EXPECT_TRUE(client_updates::strictly_equal(Json::parse("1"), Json(1u)));
    EXPECT_FALSE(client_updates::strictly_equal(Json::parse(R"({"v":1})"), Json::parse(R"({"v":1.0})")));
    client_updates::set_release(Json::parse(R"({"version":"2.0.1","size":1})"));
    // The size is numerically the same but now a float. A plain == on the JSON values would call
    // the records equal and keep the old one, so the type check below shows that the record was
    // replaced.
    client_updates::set_release(Json::parse(R"({"size":1.0,"version":"2.0.1"})"));
    EXPECT_TRUE(client_updates::release()["size"].is_number_float());
    // The record is reached through free functions and outlives this test, so it is set back to
    // null.
    client_updates::set_release(nullptr);
    EXPECT_EQ(client_updates::release(), nullptr);
}

TEST(Updates, package_commands_refuse_on_this_platform) {
    FakeShell app;
    EXPECT_EQ(invoke(app, "client_update_download", {{"route", "any"}, {"operationId", "o"}}).error_text(),
              "UPDATE_FAILED: 当前内置安装支持Windows EXE；其他平台请使用打开下载页面");
    EXPECT_EQ(invoke(app, "client_update_install", {{"operationId", "o"}}).error_text(), "UPDATE_FAILED: 请先下载安装包");
    // No operation "never" was started; cancelling an unknown id counts as success with a null
    // result.
    Outcome cancel = invoke(app, "client_update_cancel", {{"operationId", "never"}});
    EXPECT_TRUE(cancel.ok());
    EXPECT_EQ(cancel.json(), nullptr);
}
