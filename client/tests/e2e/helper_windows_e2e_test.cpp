// Helper windows of the real client, with stand-in documents.

#include "harness.h"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// The entry document plus one stand-in page under each helper document's name.
std::unique_ptr<TempDir> stand_in_documents() {
    auto dir = std::make_unique<TempDir>();
    fs::create_directories(dir->path / "web");
    fs::copy_file(source_dir() / "web" / "index.html", dir->path / "web" / "index.html");
    for (const char* page : {"history.html", "image-viewer.html", "retouch-window.html"}) {
        fs::copy_file(source_dir() / "client" / "tests" / "e2e" / "pages" / "helper.html", dir->path / "web" / page);
    }
    // Icons beside the documents, as an installed client has them.
    fs::copy(source_dir() / "client" / "icons", dir->path / "icons", fs::copy_options::recursive);
    return dir;
}

}  // namespace

// One client serves the whole suite, so what a test leaves behind is there for the next: event
// lists in the documents, titles, sizes and stored viewer state. The history test counts events
// from the very first opening, for example. A new test should put back what it changes and go
// before the one that destroys the retouch window.
class HelperWindowsE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() {
        start_suite(stand_in_documents());
        client_->eval(R"JS(
            window.__mainEvents = [];
            for (const name of ["history-window-shown", "history-window-hidden"])
              await window.__CORVANE__.listen(name, (e) => window.__mainEvents.push(e.event));
            return true;)JS");
        // The helper documents load after the main window's first frames; an event sent before a
        // document listens is not for it, so the tests begin once every one listens.
        for (const char* label : {"history", "image-viewer-main", "retouch-editor"}) {
            // While the page has not set __ready the script gives null, which makes wait_until ask
            // again; after that the promise is awaited and the comma expression gives true.
            wait_until([&] { return client_->eval("return window.__ready ? (await window.__ready, true) : null;", label); },
                       std::chrono::seconds(60));
        }
    }
    // Calls a shell command as the page in the given window would and returns the outcome as data:
    // {"v": result} when the promise resolves, {"e": error} when it rejects. A refused command can
    // so be compared like any other value.
    static Json invoke(const std::string& cmd, const Json& args = Json::object(), const std::string& window = "main") {
        return client_->eval("return await window.__CORVANE__.invoke(" + Json(cmd).dump() + ", " + args.dump() +
                                 ").then((v) => ({ v }), (e) => ({ e }));",
                             window);
    }
    // Records the shell's file drag events in the main document, from now on.
    static void listen_for_drops() {
        // The array is emptied at each call but the listeners are added only once, because the
        // main document outlives the single test; a second set would record each event twice. The
        // handlers look up window.__drops when an event comes, so they write to the newest array.
        client_->eval(R"JS(
            window.__drops = [];
            if (!window.__dropsHeard) {
              window.__dropsHeard = true;
              for (const name of ["file-drag-enter", "file-drag-over", "file-drag-leave", "file-drop"])
                await window.__CORVANE__.listen(name, (e) => window.__drops.push([e.event, e.payload, e.source]));
            }
            return true;)JS");
    }
};

TEST_F(HelperWindowsE2E, are_prepared_hidden_with_their_titles) {
    const std::pair<const char*, const char*> windows[] = {
        {"history", "生成历史"}, {"image-viewer-main", "图片查看"}, {"retouch-editor", "图片精修"}};
    for (const auto& [label, title] : windows) {
        Json w = client_->window(label);
        ASSERT_TRUE(w.is_object()) << label;
        EXPECT_EQ(w["visible"], false) << label;
        EXPECT_EQ(w["title"], title) << label;
    }
    // The page is loaded under the fixed id "shared", the same id under which the viewer test
    // reads the state back.
    EXPECT_EQ(client_->window("image-viewer-main")["uri"], "corvane://localhost/image-viewer.html?viewer_id=shared");
}

TEST_F(HelperWindowsE2E, history_opens_shown_and_a_window_manager_close_only_hides_it) {
    ASSERT_EQ(invoke("open_history_window"), Json({{"v", nullptr}}));
    Json w = wait_until([] {
        Json w = client_->window("history");
        return w["visible"] == true && w["width"] == 920 ? w : Json(false);
    });
    EXPECT_EQ(w["width"], 920);
    EXPECT_EQ(w["height"], 780);
    // The && gives false while the list is empty and the list itself after that, so the wait ends
    // with the value to compare. Each entry pairs an event name with its payload.
    EXPECT_EQ(wait_until([] { return client_->eval("await window.__ready; return window.__events.length > 0 && window.__events", "history"); }),
              Json::parse(R"([["history-window-shown", null]])"));

    ASSERT_EQ(client_->request({{"op", "close"}, {"window", "history"}})["ok"], true);
    EXPECT_EQ(wait_until([] { return client_->window("history")["visible"] == false; }), true);
    EXPECT_TRUE(client_->running());
    EXPECT_EQ(wait_until([] { return client_->eval("return window.__mainEvents.length >= 2 && window.__mainEvents"); }),
              Json({"history-window-shown", "history-window-hidden"}));
    // Shown again, the same document is still loaded.
    ASSERT_EQ(invoke("open_history_window"), Json({{"v", nullptr}}));
    // Shown, hidden, shown makes three. A reloaded document would have started with an empty list
    // and would hold only the last event.
    EXPECT_EQ(wait_until([] { return client_->eval("return window.__events.length >= 3 && window.__events.length", "history"); }),
              3);
    invoke("close_history_window");
}

TEST_F(HelperWindowsE2E, retouch_and_viewer_receive_their_content) {
    const Json request = {{"prompt", "客厅"}, {"n", 1}};
    ASSERT_EQ(invoke("open_retouch_window", {{"requestId", "r-1"}, {"request", request}}), Json({{"v", nullptr}}));
    EXPECT_EQ(wait_until([] {
                  return client_->eval("await window.__ready; const got = window.__events.filter((e) => "
                                       "e[0] === 'retouch-window-open'); return got.length > 0 && got",
                                       "retouch-editor");
              }),
              Json::array({Json::array({"retouch-window-open", {{"requestId", "r-1"}, {"request", request}}})}));
    EXPECT_EQ(wait_until([] { return client_->window("retouch-editor")["width"] == 1440; }), true);

    // Opened under the id "a" but read back under "shared", the id in the window's address, so
    // both must lead to one stored state. The close command below, given "a", clears it for
    // "shared" too.
    ASSERT_EQ(invoke("open_image_viewer_window", {{"viewerId", "a"}, {"state", {{"i", 1}}}}), Json({{"v", nullptr}}));
    EXPECT_EQ(invoke("get_image_viewer_state", {{"viewerId", "shared"}}, "image-viewer-main"), Json({{"v", {{"i", 1}}}}));
    client_->request({{"op", "close"}, {"window", "image-viewer-main"}});
    EXPECT_EQ(wait_until([] { return client_->window("image-viewer-main")["visible"] == false; }), true);
    // The close button keeps the state; the close command removes it.
    EXPECT_EQ(invoke("get_image_viewer_state", {{"viewerId", "shared"}}), Json({{"v", {{"i", 1}}}}));
    invoke("close_image_viewer_window", {{"viewerId", "a"}});
    EXPECT_EQ(invoke("get_image_viewer_state", {{"viewerId", "shared"}}), Json({{"v", nullptr}}));
    // The window was opened with "r-1"; it must hide for another request id as well.
    invoke("close_retouch_window", {{"requestId", "x"}});
    EXPECT_EQ(wait_until([] { return client_->window("retouch-editor")["visible"] == false; }), true);
}

TEST_F(HelperWindowsE2E, full_screen_is_set_and_read_for_the_calling_window) {
    EXPECT_EQ(invoke("get_window_fullscreen"), Json({{"v", false}}));
    EXPECT_EQ(invoke("set_window_fullscreen", {{"fullscreen", true}}), Json({{"v", true}}));
    EXPECT_EQ(wait_until([] { return invoke("get_window_fullscreen")["v"]; }), true);
    EXPECT_EQ(wait_until([] { return client_->window("main")["width"] == 1920; }), true);  // the whole screen
    EXPECT_EQ(invoke("set_window_fullscreen", {{"fullscreen", false}}), Json({{"v", false}}));
    // wait_until goes on while it gets false, so a wanted false has to be turned into true by the
    // comparison. The wait for full screen above can use the value as it is.
    EXPECT_EQ(wait_until([] { return invoke("get_window_fullscreen")["v"] == false; }), true);
    EXPECT_EQ(wait_until([] { return client_->window("main")["width"] == 1680; }), true);
}

TEST_F(HelperWindowsE2E, external_links_go_to_the_default_browser_in_serialised_form) {
    // A stand-in browser registered for https in the client's own XDG folders.
    const fs::path home = client_->home();
    const fs::path log = home / "browser.log";
    const fs::path script = home / "fake-browser.sh";
    {
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // on disk before it is made executable and run.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(home / "share" / "applications");
        std::ofstream(home / "share" / "applications" / "fake-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        fs::create_directories(home / "config");
        std::ofstream(home / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
               "x-scheme-handler/http=fake-browser.desktop\n";
    }
    // The link changes on its way to the browser: scheme and host become lower case, the Chinese
    // characters become their UTF-8 bytes in percent form, such as %E9%A1%B5 for 页, and the space
    // becomes %20.
    EXPECT_EQ(invoke("open_external_url", {{"url", "HTTPS://Example.COM/下载 页"}}), Json({{"v", nullptr}}));
    EXPECT_EQ(invoke("open_external_url", {{"url", "file:///etc/passwd"}}), Json({{"e", "只允许打开 http/https 下载地址"}}));
    Json bad = invoke("open_external_url", {{"url", "not a url"}});
    EXPECT_EQ(bad["e"].get<std::string>().rfind("下载地址无效: ", 0), 0u) << bad;
    std::string opened;
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        std::ifstream in(log);
        std::getline(in, opened);
        if (opened.empty()) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(opened, "https://example.com/%E4%B8%8B%E8%BD%BD%20%E9%A1%B5");
}

TEST_F(HelperWindowsE2E, every_window_carries_the_default_icon) {
    for (const char* label : {"main", "history", "image-viewer-main", "retouch-editor"}) {
        EXPECT_EQ(client_->window(label)["icon"], Json({{"width", 256}, {"height", 256}})) << label;
    }
    EXPECT_EQ(client_->stderr_text().find("set window icon failed"), std::string::npos);
}

TEST_F(HelperWindowsE2E, set_window_title_retitles_only_the_calling_window) {
    // The command takes no argument that names a window; the one it is called from is the target,
    // so the label given to invoke decides.
    EXPECT_EQ(invoke("set_window_title", {{"title", "Generation history"}}, "history"), Json({{"v", nullptr}}));
    EXPECT_EQ(wait_until([] { return client_->window("history")["title"] == "Generation history"; }), true);
    // Read only after the history title has changed; read at once, these checks could pass before
    // the command had any effect.
    EXPECT_EQ(client_->window("main")["title"], "OrmvelAI-Quorvel绘图");
    EXPECT_EQ(client_->window("image-viewer-main")["title"], "图片查看");
    EXPECT_EQ(client_->window("retouch-editor")["title"], "图片精修");
    EXPECT_EQ(invoke("set_window_title", {{"title", "Ormvel AI Design Studio"}}), Json({{"v", nullptr}}));
    EXPECT_EQ(wait_until([] { return client_->window("main")["title"] == "Ormvel AI Design Studio"; }), true);
    EXPECT_EQ(client_->window("history")["title"], "Generation history");
    invoke("set_window_title", {{"title", "生成历史"}}, "history");
    invoke("set_window_title", {{"title", "OrmvelAI-Quorvel绘图"}});
}

TEST_F(HelperWindowsE2E, files_dragged_in_from_another_program_reach_the_main_document) {
    listen_for_drops();
    auto drag = [](const Json& step) {
        Json req = step;
        req["op"] = "file_drag";
        req["window"] = "main";
        return client_->request(req);
    };
    // Waits for at least n events and gives the whole list. With >= rather than ==, a surplus
    // event ends the wait and shows up in the comparison instead of running out the time.
    auto drops_when = [](std::size_t n) {
        return wait_until([n] { return client_->eval("return window.__drops.length >= " + std::to_string(n) + " && window.__drops"); });
    };
    // The first motion becomes "enter" and the next one "over". Leaving ends the drag, so the
    // motion after it is an "enter" again.
    drag({{"phase", "motion"}, {"x", 10}, {"y", 20}});
    drag({{"phase", "motion"}, {"x", 30}, {"y", 40}});
    drag({{"phase", "leave"}});
    EXPECT_EQ(drops_when(3), Json::parse(R"([
        ["file-drag-enter", {"position": {"x": 10, "y": 20}}, ""],
        ["file-drag-over", {"position": {"x": 30, "y": 40}}, ""],
        ["file-drag-leave", null, ""]])"));

    // GTK says "leave" right before a drop; the document sees only the drop.
    drag({{"phase", "motion"}, {"x", 5}, {"y", 6}});
    // A URI list with CRLF line ends. The # line is a comment, the https entry is no local file,
    // and the two file entries become paths, with or without the host localhost; the percent codes
    // are decoded to "客厅 a.png". The reply's value tells whether there were paths to deliver.
    Json dropped = drag({{"phase", "drop"}, {"x", 7}, {"y", 8},
                         {"uris", "# dropped\r\nfile:///tmp/%E5%AE%A2%E5%8E%85%20a.png\r\nhttps://example.com/b.png\r\n"
                                  "file://localhost/tmp/c.jpg\r\n"}});
    EXPECT_EQ(dropped, Json({{"ok", true}, {"value", true}}));
    Json seen = drops_when(5);
    std::this_thread::sleep_for(200ms);  // a deferred leave would have arrived by now
    // Read again after the pause, because the first reading stopped as soon as five were there:
    // three from the drag before, then this enter and drop. A sixth would be a leave that slipped
    // through.
    seen = client_->eval("return window.__drops");
    ASSERT_EQ(seen.size(), 5u) << seen;
    EXPECT_EQ(seen[3], Json::parse(R"(["file-drag-enter", {"position": {"x": 5, "y": 6}}, ""])"));
    EXPECT_EQ(seen[4], Json::parse(R"(["file-drop", {"paths": ["/tmp/客厅 a.png", "/tmp/c.jpg"],
                                                    "position": {"x": 7, "y": 8}}, ""])"));

    // A drop of no local file only ends the drag.
    drag({{"phase", "motion"}, {"x", 1}, {"y", 1}});
    // No path is left, so the value is false and the document gets a leave in place of a drop:
    // index 6, after the enter at index 5.
    EXPECT_EQ(drag({{"phase", "drop"}, {"uris", "https://example.com/b.png\r\n"}}), Json({{"ok", true}, {"value", false}}));
    seen = drops_when(7);
    EXPECT_EQ(seen[6], Json::parse(R"(["file-drag-leave", null, ""])"));

    // The history window keeps the web view's own drag and drop.
    EXPECT_EQ(client_->window("history")["fileDrop"], false);
    EXPECT_EQ(client_->request({{"op", "file_drag"}, {"window", "history"}, {"phase", "motion"}}),
              Json({{"ok", false}, {"error", "native file drops are off for history"}}));
}

TEST_F(HelperWindowsE2E, a_real_drag_from_another_program_drops_its_files_on_the_main_window) {
    listen_for_drops();
    // The stand-in file manager sits at the top left, above the main window's left edge.
    const std::string display = "DISPLAY=" + display_->name();
    // On the client's bus, so GTK in the source autolaunches none on the display.
    const std::string source = "DBUS_SESSION_BUS_ADDRESS='" + client_->bus_address() + "' NO_AT_BRIDGE=1 timeout 30 " +
                               std::string(CORVANE_DRAG_SOURCE_BIN) + " 'file:///tmp/%E5%9B%BE%201.png' " +
                               "'https://example.com/x.png' 'file:///tmp/b.jpg'";
    // system() blocks until the source ends, hence the thread of its own. Until the join only
    // EXPECT checks are used: a failed ASSERT would return with the thread still joinable, and its
    // destructor would end the whole test program.
    std::thread runner([&] { std::system((display + " " + source).c_str()); });
    const std::string find = display + " timeout 20 xdotool search --sync --onlyvisible --name 'corvane drag source' >/dev/null";
    EXPECT_EQ(std::system(find.c_str()), 0);
    std::this_thread::sleep_for(300ms);
    // Press in the source, pass the drag threshold, cross into the main window and let go.
    const std::string gesture = display +
        " xdotool mousemove 60 60 sleep 0.2 mousedown 1 sleep 0.1 mousemove 75 75 sleep 0.1 mousemove 120 120 sleep 0.2"
        " mousemove 600 500 sleep 0.3 mousemove 900 600 sleep 0.5 mouseup 1";
    // The move from 60,60 to 75,75 is 15 pixels each way, enough to start the drag, and the
    // release is at 900,600. The pauses let both programs handle one motion before the next.
    EXPECT_EQ(std::system(gesture.c_str()), 0);
    runner.join();  // the source ends with its drag
    Json drop = wait_until([] {
        return client_->eval("const d = window.__drops.find((e) => e[0] === 'file-drop'); return d ? d[1].paths : null");
    });
    EXPECT_EQ(drop, Json({"/tmp/图 1.png", "/tmp/b.jpg"}));
    // How many "over" events lie in between depends on timing, so only the two ends are fixed. The
    // emptiness check comes first because front() and back() need an element.
    Json kinds = client_->eval("return window.__drops.map((e) => e[0])");
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "file-drag-enter");
    EXPECT_EQ(kinds.back(), "file-drop");
}

TEST_F(HelperWindowsE2E, a_drag_inside_the_document_stays_with_the_web_view) {
    listen_for_drops();
    // A drag source that offers a file URI too: where the drag starts decides, not what it carries.
    client_->eval(R"JS(
        document.body.insertAdjacentHTML("beforeend",
          '<div id="t-src" draggable="true" style="position:fixed;left:300px;top:300px;width:100px;height:100px;background:#c33"></div>' +
          '<div id="t-zone" style="position:fixed;left:700px;top:250px;width:300px;height:300px;background:#33c"></div>');
        window.__inside = [];
        window.__dlog = [];
        for (const n of ["dragstart", "dragend", "dragenter", "drop", "mousedown", "mouseup"])
          document.addEventListener(n, (e) => window.__dlog.push(n), true);
        const zone = document.getElementById("t-zone");
        zone.addEventListener("dragover", (e) => e.preventDefault());
        zone.addEventListener("drop", (e) => { e.preventDefault(); window.__inside.push(e.type); });
        document.getElementById("t-src").addEventListener("dragstart", (e) => {
          e.dataTransfer.setData("text/plain", "inside");
          e.dataTransfer.setData("text/uri-list", "file:///tmp/inside.png");
        });
        return true;)JS");
    // With the window's X id, xdotool counts from the window's own corner, so the coordinates
    // match the fixed positions of the two boxes.
    const std::string xid = std::to_string(client_->window("main")["xid"].get<std::uint64_t>());
    auto at = [&](int x, int y) { return " mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y); };
    // The source covers 300 to 400 both ways, the zone 700 to 1000 across and 250 to 550 down. The
    // press at 350,350 lands in the first, the moves from 800,400 on in the second. Several moves
    // there give the page time for a dragover, whose preventDefault is what allows a drop.
    const std::string gesture = "DISPLAY=" + display_->name() + " xdotool" + at(350, 350) + " sleep 0.2 mousedown 1 sleep 0.1" +
                                at(360, 360) + " sleep 0.1" + at(500, 380) + " sleep 0.2" + at(800, 400) + " sleep 0.3" +
                                at(820, 410) + " sleep 0.3" + at(850, 400) + " sleep 0.3" + at(860, 420) +
                                " sleep 0.8 mouseup 1";
    EXPECT_EQ(std::system(gesture.c_str()), 0);
    EXPECT_EQ(wait_until([] { return client_->eval("return window.__inside.length > 0 && window.__inside"); }),
              Json({"drop"})) << client_->eval("return window.__dlog");
    // Takes the boxes out again, since the document is shared, and checks that the shell sent no
    // drag event of its own.
    EXPECT_EQ(client_->eval("document.getElementById('t-src').remove(); document.getElementById('t-zone').remove(); "
                            "return window.__drops"),
              Json::array());
}

// Last: it replaces the prepared retouch window with one made on demand.
TEST_F(HelperWindowsE2E, a_retouch_window_made_on_demand_gets_its_request_once_it_listens) {
    ASSERT_EQ(client_->request({{"op", "destroy"}, {"window", "retouch-editor"}})["ok"], true);
    // The window must be gone before the open below, or the command could find the old one and
    // nothing would be made on demand.
    ASSERT_EQ(wait_until([] { return client_->window("retouch-editor").is_null(); }), true);

    const Json request = {{"requestId", "r-9"}, {"imagePath", "/tmp/x.png"}};
    ASSERT_EQ(invoke("open_retouch_window", {{"requestId", "r-9"}, {"request", request}}), Json({{"v", nullptr}}));
    const std::string probe = "await window.__ready; const got = window.__events.filter((e) => "
                              "e[0] === 'retouch-window-open'); return got.length > 0 && got";
    EXPECT_EQ(wait_until([&] { return client_->eval(probe, "retouch-editor"); }),
              Json::array({Json::array({"retouch-window-open", {{"requestId", "r-9"}, {"request", request}}})}));
    // Time for a second delivery to arrive, which the count below would show as a second entry.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client_->eval(probe, "retouch-editor").size(), 1u);
    EXPECT_EQ(client_->window("retouch-editor")["visible"], true);
    invoke("close_retouch_window", {{"requestId", "r-9"}});
}

namespace {

// When a process started, in ms since the epoch (to the kernel's 10 ms tick).
double process_start_epoch_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last closing one.
    const auto close = stat.rfind(')');
    // A process that has ended leaves nothing to read; its 0 sorts before any real start time.
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // After the name: state is field 3; the start time is field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    fields >> ticks;
    timespec boot{};
    // CLOCK_BOOTTIME counts time spent suspended, as the kernel's start times do.
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double since_boot_ms = boot.tv_sec * 1e3 + boot.tv_nsec / 1e6;
    // Now less the time since boot is the moment of boot, and the ticks are added to it in ms. At
    // 100 ticks a second, 12345 ticks are 123450 ms after boot.
    return epoch_ms() - since_boot_ms + 1e3 * double(ticks) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

// The hidden helper windows wait for the main window's first frames whole, their web process
// included: its start-up ran beside the sign-in form's.
TEST(HelperWindowsStart, their_web_process_starts_after_the_main_document_has_loaded) {
    // A fresh client, since the order of start-up is past by the time a shared one is tested.
    // Declared after the display, it is destroyed before it.
    Display display;
    Client client(display.name());
    // Listed only once made; asking for a helper window by name would make it.
    const Json listed = wait_until([&] {
        for (const auto& w : client.windows())
            if (w["label"] == "history") return Json(true);
        return Json(nullptr);
    });
    ASSERT_EQ(listed, true) << "the helper windows were never made";
    std::vector<double> starts;
    // The list is emptied on each try so that no process counts twice; the second one may start
    // after the window is listed.
    wait_until([&] {
        starts.clear();
        for (pid_t pid : web_processes(client.pid())) starts.push_back(process_start_epoch_ms(pid));
        return starts.size() >= 2 ? Json(true) : Json(nullptr);
    });
    // Exactly two, so that after sorting starts[1] can only be the helper windows' one.
    ASSERT_EQ(starts.size(), 2u) << "the main window's and the helper windows' web processes";
    std::sort(starts.begin(), starts.end());
    // loadEventEnd stays 0 until the load event is over. Added to timeOrigin it gives ms since the
    // epoch, the same scale as process_start_epoch_ms.
    const Json loaded_at = wait_until([&] {
        return client.eval(R"JS(
            const nav = performance.getEntriesByType("navigation")[0];
            return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : null;)JS");
    });
    ASSERT_TRUE(loaded_at.is_number()) << "the main document never loaded";
    const double loaded = loaded_at.get<double>();
    // The start time is cut down to the kernel's tick.
    const double tick_ms = 1e3 / double(sysconf(_SC_CLK_TCK));
    // A cut-down start time can look up to one tick too early. With a tick of 10 ms and 5 ms of
    // slack, a document loaded at 5000 accepts starts from 4985 on.
    EXPECT_GE(starts[1], loaded - tick_ms - 5) << "the helper web process started " << loaded - starts[1]
                                               << " ms before the main document had loaded";
}
