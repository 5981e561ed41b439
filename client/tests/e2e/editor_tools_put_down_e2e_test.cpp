// The building editor's drawing tools in the real client, driven through the X server's pointer
// (xdotool): each tool armed by real clicks is put down when the items panel opens, with its
// card, and a drag and clicks in the room afterwards make nothing; a double press of "拍照"
// makes one photo.

#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

std::string js_text(const std::string& s) { return Json(s).dump(); }

// The main document signed in (as the sign-in form leaves it) with one project and no stored scene.
const std::string kWorkspace = no_editor_scene() + signed_in_workspace(WorkspaceProject{"工具间"}) + "return true;";

struct Point {
    double x = 0;
    double y = 0;
};

Point point_of(const Json& v) { return {v["x"].get<double>(), v["y"].get<double>()}; }

class Pointer {
public:
    explicit Pointer(const Display& display) : display_(display.name()) {}
    void set_window(const std::string& id) { window_ = id; }
    void click(const Point& p) { run(move(p) + " sleep 0.12 click 1 sleep 0.08"); }
    // Two presses as fast as a hurried user makes them.
    void double_press(const Point& p) { run(move(p) + " sleep 0.12 click --repeat 2 --delay 90 1"); }
    void double_click(const Point& p) { run(move(p) + " sleep 0.12 click --repeat 2 --delay 60 1 sleep 0.08"); }
    void drag(const Point& from, const Point& to) {
        std::string steps = move(from) + " sleep 0.12 mousedown 1";
        for (int k = 1; k <= 6; ++k) steps += " sleep 0.04 " + move({from.x + (to.x - from.x) * k / 6.0, from.y + (to.y - from.y) * k / 6.0});
        run(steps + " sleep 0.04 mouseup 1 sleep 0.08");
    }
    void key(const std::string& name) { run("key " + name); }

private:
    std::string move(const Point& p) const {
        return "mousemove --window " + window_ + " " + std::to_string(std::lround(p.x)) + " " + std::to_string(std::lround(p.y));
    }
    void run(const std::string& args) const {
        const std::string command = "DISPLAY=" + display_ + " xdotool " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::string display_;
    std::string window_;
};

// How each tool is armed: the clicks a user makes, in order (selectors of the editor's page).
struct ToolCase {
    std::string tool;
    std::vector<std::string> clicks;
    std::string armed;  // a probe answering true once the tool is armed
    std::string other = "items";
};

std::string build_tool(const std::string& id) {
    return "const t = w.__editorProbe.tool(); return t.mode === 'build' && t.tool === " + js_text(id) + " ? true : null;";
}

std::vector<ToolCase> tool_cases() {
    std::vector<ToolCase> out;
    for (const char* id : {"wall", "fence", "slab", "ceiling", "roof", "stair", "elevator", "door", "window", "column", "shelf"})
        out.push_back({id, {"[data-tab=\"build\"]", std::string(".build-palette [data-tool=\"") + id + "\"]"}, build_tool(id)});
    out.push_back({"duct-segment", {"[data-tab=\"build\"]", ".build-palette [data-tool=\"mep\"]", "[data-mep-row] [data-tool=\"duct-segment\"]"},
                   build_tool("duct-segment")});
    out.push_back({"terrain", {"[data-tab=\"site\"]", "[data-action=\"sculpt-terrain\"]"},
                   "return w.__editorProbe.tool().mode === 'terrain-sculpt' ? true : null;"});
    // The cabinet comes from the items panel itself; another panel puts it down.
    out.push_back({"cabinet", {"[data-tab=\"items\"]", "[data-item=\"cabinet\"] .items-pick"}, build_tool("cabinet"), "settings"});
    return out;
}

}  // namespace

class EditorToolsPutDownE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }

    // A page point of an element of the editor (its centre, scrolled into sight), in main window coordinates.
    static Json element_at(const std::string& selector) {
        return client_->eval(in_editor("const e = d.querySelector(" + js_text(selector) + R"JS();
            if (!e) return null;
            e.scrollIntoView({ block: 'nearest' });
            const box = document.getElementById('tarvik2Frame').getBoundingClientRect();
            const r = e.getBoundingClientRect();
            return r.width > 0 ? { x: box.left + r.left + r.width / 2, y: box.top + r.top + r.height / 2 } : null;)JS"));
    }
    // Where a world point shows, in main window coordinates, and what of the editor lies there.
    static Json world_at(double x, double y, double z) {
        return client_->eval(in_editor("const p = w.__editorProbe.toScreen([" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                       std::to_string(z) + R"JS(]);
            const box = document.getElementById('tarvik2Frame').getBoundingClientRect();
            return { x: box.left + p.x, y: box.top + p.y, on: d.elementFromPoint(p.x, p.y)?.tagName ?? null };)JS"));
    }
    static Json state() {
        return client_->eval(in_editor(R"JS(
            const t = w.__editorProbe.tool();
            const nodes = Object.values(w.__editorProbe.nodes());
            return { mode: t.mode, tool: t.tool, nodes: nodes.length,
                     terrain: JSON.stringify(nodes.find((n) => n.type === 'site')?.terrain ?? null),
                     cards: [...d.querySelectorAll('[data-build-hint], .side-panel.wall-tool, .side-panel.terrain')].map((e) => e.dataset.buildHint ?? e.className) };)JS"));
    }
    static int count_of(const std::string& type) {
        const Json n = client_->eval(in_editor("return Object.values(w.__editorProbe.nodes()).filter((n) => n.type === " + js_text(type) + ").length;"));
        return n.is_number() ? n.get<int>() : -1;
    }
    static bool tab_open(const std::string& id) {
        return client_->eval(in_editor("return d.querySelector('[data-tab=" + js_text(id) + "]')?.getAttribute('aria-selected') === 'true';")) == true;
    }
    static void frames() {
        client_->eval(in_editor("await new Promise((r) => w.requestAnimationFrame(() => w.requestAnimationFrame(r))); return true;"));
    }
};

TEST_F(EditorToolsPutDownE2E, each_drawing_tool_is_put_down_by_another_panel_and_a_double_photo_press_makes_one_photo) {
    const fs::path folder = client_->home() / "projects" / "工具间";
    fs::create_directories(folder);
    ASSERT_EQ(client_->eval(kWorkspace), true);
    const std::string window = command_output("DISPLAY=" + display_->name() +
                                              " xdotool search --onlyvisible --name '^OrmvelAI-Quorvel绘图$' | head -1");
    ASSERT_FALSE(window.empty());
    Pointer pointer(*display_);
    pointer.set_window(window.substr(0, window.find('\n')));

    const Json mode = client_->eval(R"JS(
        const r = document.querySelector('.mode-item[data-mode="AI建模2"]').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };)JS");
    pointer.click(point_of(mode));
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return true;")); }, 90s), true) << client_->stderr_text();
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return w.__editorProbe.tool().tool === 'wall' ? true : null;")); }), true);

    // A room to work in, drawn with the wall tool the editor opens with.
    client_->eval(in_editor("w.__editorProbe.setCamera([0, 15, 9], [0, 0, 0]); return true;"));
    const double corners[5][2] = {{-3, -2}, {3, -2}, {3, 2}, {-3, 2}, {-3, -2}};
    for (int i = 0; i < 5; ++i) {
        pointer.click(point_of(world_at(corners[i][0], 0, corners[i][1])));
        if (i == 0) {
            ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return w.__editorProbe.wallDrafting() ? true : null;")); }), true);
        } else {
            ASSERT_EQ(wait_until([i] { return count_of("wall") == i ? Json(true) : Json(); }), true) << count_of("wall");
        }
    }

    // The room seen from the front, left of where the side panel opens.
    const auto view_points = [] {
        client_->eval(in_editor("w.__editorProbe.setCamera([3, 11, 6], [3, 0, 0]); return true;"));
        std::vector<Point> out;
        // Drag from, drag to, five corners of a polygon, the far wall at door height, a double click.
        const double at[9][3] = {{-2.5, 0, -1.5}, {0.5, 0, 1.5}, {-2.5, 0, -1.5}, {-1, 0, -1.5}, {-1, 0, 0.5}, {-2.5, 0, 0.5}, {-2.5, 0, -1.5}, {-1.5, 1.2, -1.9}, {-1.5, 0, -0.5}};
        for (const auto& p : at) {
            const Json v = world_at(p[0], p[1], p[2]);
            EXPECT_EQ(v["on"], "CANVAS") << "(" << p[0] << ", " << p[1] << ", " << p[2] << ") lies on the view: " << v.dump();
            out.push_back(point_of(v));
        }
        return out;
    };
    const auto work_in_view = [&](const std::vector<Point>& p) {
        pointer.drag(p[0], p[1]);
        for (int i = 2; i < 8; ++i) pointer.click(p[i]);
        pointer.double_click(p[8]);
        frames();
    };

    // The same input with a tool left armed (the side bar folded) does draw: it reaches the view.
    {
        pointer.click(point_of(element_at("[data-tab=\"build\"]")));
        ASSERT_TRUE(wait_until([] { return tab_open("build") ? Json(true) : Json(); }) == true);
        pointer.click(point_of(element_at(".build-palette [data-tool=\"column\"]")));
        ASSERT_EQ(wait_until([] { return client_->eval(in_editor(build_tool("column"))); }), true);
        pointer.click(point_of(element_at("[data-action=\"toggle-sidebar\"]")));
        ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return d.querySelector('.dock[data-open]') ? null : true;")); }), true);
        const int before = count_of("column");
        work_in_view(view_points());
        EXPECT_GT(count_of("column"), before) << "an armed column tool places columns from these clicks";
        client_->eval(in_editor("w.__editorProbe.setMode('select'); w.__editorProbe.select([]); return true;"));
    }

    for (const ToolCase& c : tool_cases()) {
        SCOPED_TRACE(c.tool);
        for (const std::string& selector : c.clicks) {
            const Json at = wait_until([&] { return element_at(selector); });
            ASSERT_TRUE(at.is_object()) << "nothing to click at " << selector;
            if (selector.rfind("[data-tab=", 0) == 0 && tab_open(selector.substr(11, selector.size() - 13))) continue;
            pointer.click(point_of(at));
        }
        ASSERT_EQ(wait_until([&] { return client_->eval(in_editor(c.armed)); }), true) << state().dump();
        const Json before = state();
        pointer.click(point_of(element_at("[data-tab=\"" + c.other + "\"]")));
        ASSERT_TRUE(wait_until([&] { return tab_open(c.other) ? Json(true) : Json(); }) == true);
        const Json put_down = state();
        EXPECT_EQ(put_down["mode"], "select") << put_down.dump();
        EXPECT_TRUE(put_down["tool"].is_null()) << put_down.dump();
        EXPECT_EQ(put_down["cards"], Json::array()) << put_down.dump();
        if (c.tool == "window") keep_screenshot(*display_, "editor-tool-put-down-zh");
        work_in_view(view_points());
        const Json after = state();
        EXPECT_EQ(after["nodes"], before["nodes"]) << after.dump();
        EXPECT_EQ(after["terrain"], before["terrain"]);
        EXPECT_EQ(after["mode"], "select") << after.dump();
        EXPECT_EQ(after["cards"], Json::array()) << after.dump();
        client_->eval(in_editor("w.__editorProbe.select([]); return true;"));
    }

    // "拍照" pressed twice in a hurry: the button shows the press, and one photo is saved.
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string(), folder.string(), folder.string()})}})["ok"], true);
    const auto photos = [&] {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.path().filename().string().rfind("3d-capture-", 0) == 0 && e.path().extension() == ".png") ++n;
        return n;
    };
    client_->eval(in_editor(R"JS(
        w.__photoPressed = false;
        const b = d.querySelector('.view-toolbar [data-action="photo"]');
        new w.MutationObserver(() => { if (b.hasAttribute('data-pressing')) w.__photoPressed = true; }).observe(b, { attributes: true });
        return true;)JS"));
    const Point photo = point_of(element_at(".view-toolbar [data-action=\"photo\"]"));
    pointer.double_press(photo);
    EXPECT_EQ(wait_until([] { return client_->eval(in_editor("return w.__photoPressed ? true : null;")); }), true);
    keep_screenshot(*display_, "editor-photo-pressed-zh");
    const auto pressing = [] {
        return client_->eval(in_editor("return d.querySelector('.view-toolbar [data-action=\"photo\"]').hasAttribute('data-pressing');")) == true;
    };
    // Saved: the file is written before the button lets go of the press.
    const Json first = wait_until([&] { return photos() >= 1 && !pressing() ? Json(true) : Json(); }, 120s);
    ASSERT_EQ(first, true) << client_->stderr_text();
    frames();
    EXPECT_FALSE(pressing()) << "no second photo is being taken";
    EXPECT_EQ(photos(), 1);

    // A press once the photo is saved is a new photo.
    pointer.click(photo);
    const Json second = wait_until([&] { return photos() >= 2 && !pressing() ? Json(true) : Json(); }, 120s);
    ASSERT_EQ(second, true) << client_->stderr_text();
    EXPECT_EQ(photos(), 2);
}
