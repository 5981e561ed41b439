// The real file choosers, as a user meets them: signed in, an image picked in the workspace and a
// drawing in the AI modelling tool by typing the path into GTK's chooser, then Ctrl+Q. Nothing GTK
// complains about reaches the client's standard error.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

const char* kToolFrame =
    "const f = document.getElementById('tarvikFrame'); const d = f && f.contentDocument; const w = f && f.contentWindow;";

int xdotool(const Display& display, const std::string& args) {
    return std::system(("DISPLAY=" + display.name() + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

// The X window of the top-level titled `title` once it is shown.
std::string shown_window(const Display& display, const std::string& title) {
    const Json id = wait_until([&]() -> Json {
        const std::string out =
            command_output("DISPLAY=" + display.name() + " xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
        const auto end = out.find('\n');
        return end == std::string::npos || end == 0 ? Json() : Json(out.substr(0, end));
    });
    return id.is_string() ? id.get<std::string>() : std::string();
}

// A real click at the centre of the element `rect` (window coordinates) of the main window.
void click(Client& client, const Display& display, const Json& rect) {
    ASSERT_TRUE(rect.is_object()) << rect.dump();
    const auto xid = client.window("main")["xid"].get<std::uint64_t>();
    ASSERT_EQ(xdotool(display, "mousemove --window " + std::to_string(xid) + " " +
                                   std::to_string(rect["x"].get<int>()) + " " + std::to_string(rect["y"].get<int>()) +
                                   " click 1"),
              0);
}

// Types `path` into the chooser titled `title` as a user does ("/" opens its location entry) and
// takes it with Enter.
void choose_by_typing(const Display& display, const std::string& title, const fs::path& path) {
    const std::string chooser = shown_window(display, title);
    ASSERT_FALSE(chooser.empty()) << "no chooser titled " << title;
    ASSERT_EQ(xdotool(display, "windowactivate --sync " + chooser), 0);
    ASSERT_EQ(xdotool(display, "type --delay 30 '" + path.string() + "'"), 0);
    // The typed path has reached the entry before Enter takes it.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(xdotool(display, "key Return"), 0);
}

// A script head that finds `element`, scrolled into view, and its rectangle `r` (null while it has none).
std::string centre_of(const std::string& element) {
    return "const el = " + element +
           "; if (!el) return null; el.scrollIntoView({ block: 'center' }); const r = el.getBoundingClientRect();"
           "if (r.width === 0) return null;";
}

class RealDialogs : public ServiceSuite {};

}  // namespace

TEST_F(RealDialogs, a_sign_in_an_image_pick_a_drawing_pick_and_a_quit_write_no_gtk_warning) {
    // The renderer scripts/run.sh starts the client with.
    auto client = start_client({{"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt}});
    sign_in_through_form(*client, service_->origin(), "demo", "demo-password");
    ASSERT_EQ(client->request({{"op", "dialogs"}, {"real", true}})["ok"], true);
    const fs::path picture = client->home() / "pictures" / "room.png";
    const fs::path drawing = client->home() / "drawings" / "room.dxf";
    fs::create_directories(picture.parent_path());
    fs::create_directories(drawing.parent_path());
    std::ofstream(drawing) << room_dxf();
    fs::copy_file(source_dir() / "client" / "icons" / "128x128.png", picture);

    // An image for the workspace, through the page's file input.
    click(*client, *display_, client->eval(centre_of("document.getElementById('designDropZone')") +
                                           "return { x: Math.round(r.x + 40), y: Math.round(r.y + r.height / 2) };"));
    choose_by_typing(*display_, "选择文件", picture);
    EXPECT_EQ(wait_until([&] { return client->eval("return document.querySelectorAll('#designDropZone img').length > 0;"); }),
              true)
        << client->stderr_text();

    // A drawing for the AI modelling tool, through its own button and the native chooser.
    client->eval("document.querySelector('.mode-item[data-mode=\"ZIda\"]').click(); return true;");
    ASSERT_EQ(wait_until([&] { return client->eval(std::string(kToolFrame) + "return f && f.dataset.ready === 'true' && !!w.__tarvikTool;"); }, 60s),
              true)
        << client->stderr_text();
    click(*client, *display_, client->eval(std::string(kToolFrame) + centre_of("d.getElementById('pickButton')") +
                                           "const o = f.getBoundingClientRect();"
                                           "return { x: Math.round(o.x + r.x + r.width / 2), y: Math.round(o.y + r.y + r.height / 2) };"));
    choose_by_typing(*display_, "选择CAD图纸", drawing);
    EXPECT_EQ(wait_until([&] { return client->eval(std::string(kToolFrame) + "return d.getElementById('fileName').textContent === 'room.dxf';"); }),
              true)
        << client->stderr_text();

    // Ctrl+Q in the main window: the stop flow, then exit 0.
    const auto xid = client->window("main")["xid"].get<std::uint64_t>();
    ASSERT_EQ(xdotool(*display_, "windowactivate --sync " + std::to_string(xid) + " key ctrl+q"), 0);
    ASSERT_EQ(client->wait_exit(20s), std::optional<int>(0)) << client->stderr_text();
    const std::string err = client->stderr_text();
    EXPECT_EQ(err.find("Gtk-CRITICAL"), std::string::npos) << err;
    EXPECT_EQ(err.find("Gtk-WARNING"), std::string::npos) << err;
}
