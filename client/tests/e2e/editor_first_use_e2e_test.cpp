// The building editor as a new user meets it in the real client, driven through the X server's
// pointer (xdotool): the first entry with clicks made while the view starts, a room drawn with
// the wall tool, the items tab taking its clicks without drawing walls, a bed placed by
// click-then-place and a sofa dragged from its tile, photos with and without a save path, and
// the saved photo listed by the history panel without a refresh.

#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

std::string js_text(const std::string& s) { return Json(s).dump(); }

// The main document signed in (as the sign-in form leaves it) with one project and no stored scene.
const std::string kWorkspace = no_editor_scene() + signed_in_workspace(WorkspaceProject{"样板间"}) + R"JS(
    // When the pointer press that enters the mode reached the page.
    window.__modePressAt = null;
    document.addEventListener('pointerdown', (e) => {
      if (e.target.closest?.('.mode-item[data-mode="AI建模2"]')) window.__modePressAt = performance.timeOrigin + performance.now();
    }, true);
    return true;)JS";

class Pointer {
public:
    explicit Pointer(const Display& display) : display_(display.name()) {}

    void set_window(const std::string& id) { window_ = id; }

    // Moves to a point of the main window (its page coordinates) and clicks there.
    void click(double x, double y) { run(move(x, y) + " sleep 0.12 click 1 sleep 0.08"); }
    void move_to(double x, double y) { run(move(x, y)); }
    void press() { run("mousedown 1"); }
    void release() { run("mouseup 1"); }

private:
    std::string move(double x, double y) const {
        return "mousemove --window " + window_ + " " + std::to_string(std::lround(x)) + " " + std::to_string(std::lround(y));
    }
    void run(const std::string& args) const {
        const std::string command = "DISPLAY=" + display_ + " xdotool " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::string display_;
    std::string window_;
};

struct Point {
    double x = 0;
    double y = 0;
};

Point point_of(const Json& v) { return {v["x"].get<double>(), v["y"].get<double>()}; }

}  // namespace

class EditorFirstUseE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }

    // A page point of an element of the editor (its centre), in main window coordinates.
    static Json element_at(const std::string& selector) {
        return client_->eval(in_editor("const e = d.querySelector(" + js_text(selector) + R"JS();
            if (!e) return null;
            const box = document.getElementById('tarvik2Frame').getBoundingClientRect();
            const r = e.getBoundingClientRect();
            return r.width > 0 ? { x: box.left + r.left + r.width / 2, y: box.top + r.top + r.height / 2 } : null;)JS"));
    }
    // Where a world point of the 3D view shows, in main window coordinates.
    static Json world_at(double x, double z) {
        return client_->eval(in_editor("const p = w.__editorProbe.toScreen([" + std::to_string(x) + ", 0, " + std::to_string(z) + R"JS(]);
            const box = document.getElementById('tarvik2Frame').getBoundingClientRect();
            return { x: box.left + p.x, y: box.top + p.y };)JS"));
    }
    static int count_of(const std::string& type) {
        const Json n = client_->eval(in_editor("return Object.values(w.__editorProbe.nodes()).filter((n) => n.type === " + js_text(type) + ").length;"));
        return n.is_number() ? n.get<int>() : -1;
    }
    static Json items_named(const std::string& asset) {
        return client_->eval(in_editor("return Object.values(w.__editorProbe.nodes()).filter((n) => n.type === 'item' && n.asset?.id === " +
                                       js_text(asset) + ").map((n) => n.position);"));
    }
    // The editor's message where the user looks: shown, on screen, with its text.
    static Json visible_notice() {
        return client_->eval(in_editor(R"JS(
            const t = d.querySelector('.editor-notice');
            if (!t || t.hidden) return null;
            const r = t.getBoundingClientRect();
            const style = w.getComputedStyle(t);
            if (r.width < 1 || r.height < 1 || style.visibility === 'hidden' || Number(style.opacity) < 0.5) return null;
            if (r.bottom < 0 || r.top > w.innerHeight || r.right < 0 || r.left > w.innerWidth) return null;
            return t.textContent;)JS"));
    }
};

TEST_F(EditorFirstUseE2E, a_new_user_draws_a_room_places_furniture_and_takes_photos_with_the_pointer) {
    const fs::path folder = client_->home() / "projects" / "样板间";
    fs::create_directories(folder);
    ASSERT_EQ(client_->eval(kWorkspace), true);
    const std::string window = command_output("DISPLAY=" + display_->name() +
                                              " xdotool search --onlyvisible --name '^OrmvelAI-Quorvel绘图$' | head -1");
    ASSERT_FALSE(window.empty());
    Pointer pointer(*display_);
    pointer.set_window(window.substr(0, window.find('\n')));

    // Into the mode with a real click, then clicks in the editor's place while its view starts.
    const Json mode = client_->eval(R"JS(
        const r = document.querySelector('.mode-item[data-mode="AI建模2"]').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };)JS");
    pointer.click(mode["x"].get<double>(), mode["y"].get<double>());
    int early_clicks = 0;
    bool straddled = false;
    bool saw_loading = false;
    bool saw_blank = false;
    const char* probe = R"JS(
        const f = document.getElementById('tarvik2Frame');
        if (!f) return { frame: false };
        const d = f.contentDocument;
        const ready = !!d && d.documentElement.dataset.viewReady === 'true';
        const host = document.getElementById('tarvik2Loading');
        const own = d?.querySelector('[data-view-loading]');
        const loading = (!!host && !host.hidden) || (!!own && own.getBoundingClientRect().width > 0);
        const r = f.getBoundingClientRect();
        return { frame: true, ready, loading, x: r.left + r.width * (0.3 + 0.05 * (Date.now() % 7)), y: r.top + r.height * 0.6 };)JS";
    for (int i = 0; i < 12; ++i) {
        const Json before = client_->eval(probe);
        if (!before.value("frame", false)) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        if (before.value("ready", false)) break;
        if (!before.value("loading", false)) {
            saw_blank = true;
            continue;
        }
        saw_loading = true;
        pointer.click(before["x"].get<double>(), before["y"].get<double>());
        ++early_clicks;
        // A click whose press may have come after the view showed is a real click, not an early one.
        const Json after = client_->eval(probe);
        if (after.value("ready", false) || !after.value("loading", false)) {
            straddled = true;
            break;
        }
    }
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return true;")); }, 90s), true) << client_->stderr_text();
    const Json started = client_->eval(in_editor(R"JS(
        const at = Number(d.documentElement.dataset.firstFrameAt);
        return { press: window.__modePressAt, frame: at };)JS"));
    if (started["press"].is_number() && started["frame"].is_number()) {
        const double ms = started["frame"].get<double>() - started["press"].get<double>();
        std::printf("editor click to first painted frame: %.0f ms (load %s)\n", ms, load_average().c_str());
        RecordProperty("click_to_first_frame_ms", std::to_string(std::lround(ms)));
    }
    std::printf("clicks while the view started: %d (loading shown: %s, blank seen: %s, last one at the switch: %s)\n",
                early_clicks, saw_loading ? "yes" : "no", saw_blank ? "yes" : "no", straddled ? "yes" : "no");
    if (straddled) (void)std::system(("DISPLAY=" + display_->name() + " xdotool key Escape").c_str());
    EXPECT_FALSE(saw_blank) << "the editor's place showed neither the host's nor its own loading state";
    // The editor opens in wall drawing on its empty first level; none of the early clicks drew.
    EXPECT_EQ(wait_until([] { return client_->eval(in_editor("const t = w.__editorProbe.tool(); return t.tool === 'wall' ? t : null;")); })["tool"], "wall");
    EXPECT_EQ(count_of("wall"), 0);

    // The dock answers a plain short click: a tab opens its panel, a second click folds it away.
    const Point build_tab = point_of(element_at("[data-tab=\"build\"]"));
    pointer.click(build_tab.x, build_tab.y);
    EXPECT_EQ(wait_until([] { return client_->eval(in_editor("return d.querySelector('.dock[data-open=\"build\"]') ? true : null;")); }), true);
    pointer.click(build_tab.x, build_tab.y);
    EXPECT_EQ(wait_until([] { return client_->eval(in_editor("return d.querySelector('.dock[data-open]') ? null : true;")); }), true);

    // A room of four walls, clicked around in the 3D view seen from above; each click is seen
    // through (a run started, a wall made) before the next.
    client_->eval(in_editor("w.__editorProbe.setCamera([0, 15, 9], [0, 0, 0]); return true;"));
    const double corners[5][2] = {{-3, -2}, {3, -2}, {3, 2}, {-3, 2}, {-3, -2}};
    for (int i = 0; i < 5; ++i) {
        const Point p = point_of(world_at(corners[i][0], corners[i][1]));
        pointer.click(p.x, p.y);
        if (i == 0) {
            EXPECT_EQ(wait_until([] { return client_->eval(in_editor("return w.__editorProbe.wallDrafting() ? true : null;")); }), true);
        } else {
            EXPECT_EQ(wait_until([i] { return count_of("wall") == i ? Json(true) : Json(); }), true) << count_of("wall");
        }
    }
    ASSERT_EQ(wait_until([] { return count_of("wall") == 4 ? Json(true) : Json(); }), true) << count_of("wall");
    EXPECT_EQ(wait_until([] { return client_->eval(in_editor("return w.__editorProbe.tool().tool === 'wall' && !w.__editorProbe.wallDrafting() ? true : null;")); }), true);
    keep_screenshot(*display_, "editor-first-room-zh");

    // The items tab ends the wall tool: a click in the view afterwards draws nothing.
    const Point items_tab = point_of(element_at("[data-tab=\"items\"]"));
    pointer.click(items_tab.x, items_tab.y);
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return d.querySelector('.dock[data-open=\"items\"] .items-grid') ? true : null;")); }), true);
    EXPECT_NE(client_->eval(in_editor("return w.__editorProbe.tool().tool;")), "wall");
    client_->eval(in_editor("w.__ups = 0; d.querySelector('canvas').addEventListener('pointerup', () => { w.__ups += 1; }); return true;"));
    const Point middle = point_of(world_at(0.5, 0.5));
    pointer.click(middle.x, middle.y);
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return w.__ups >= 1 ? true : null;")); }), true);
    client_->eval(in_editor("await new Promise((r) => w.requestAnimationFrame(() => w.requestAnimationFrame(r))); return true;"));
    EXPECT_EQ(count_of("wall"), 4);
    EXPECT_TRUE(client_->eval(in_editor("return !!d.querySelector('.dock[data-open=\"items\"]');")).get<bool>()) << "the items panel stays open";

    // A bed: click its tile, then click in the room.
    const Point bed_tile = point_of(element_at("[data-item=\"single-bed\"] .items-pick"));
    pointer.click(bed_tile.x, bed_tile.y);
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("const t = w.__editorProbe.tool(); return t.mode === 'build' && t.tool === 'item' ? true : null;")); }), true);
    const Point bed_at = point_of(world_at(-1.5, 0));
    pointer.move_to(bed_at.x - 30, bed_at.y);
    pointer.click(bed_at.x, bed_at.y);
    const Json bed = wait_until([] { const Json v = items_named("single-bed"); return v.is_array() && !v.empty() ? v : Json(); });
    ASSERT_TRUE(bed.is_array()) << client_->stderr_text();
    EXPECT_NEAR(bed[0][0].get<double>(), -1.5, 0.51);
    EXPECT_NEAR(bed[0][2].get<double>(), 0, 0.51);
    EXPECT_TRUE(client_->eval(in_editor("return !!d.querySelector('.dock[data-open=\"items\"]');")).get<bool>()) << "the click in the room keeps the panel";
    // Esc ends placing.
    (void)std::system(("DISPLAY=" + display_->name() + " xdotool key Escape").c_str());

    // A sofa: pressed on its tile (scrolled to, as a user would) and dragged into the room.
    client_->eval(in_editor("d.querySelector('[data-item=\"sofa\"]').scrollIntoView({ block: 'center' }); return true;"));
    const Point sofa_tile = point_of(element_at("[data-item=\"sofa\"] .items-pick"));
    // Beside the bed, left of the open dock and in sight over the front wall.
    const Point sofa_at = point_of(world_at(0, -1.2));
    pointer.move_to(sofa_tile.x, sofa_tile.y);
    std::this_thread::sleep_for(150ms);
    pointer.press();
    for (int k = 1; k <= 8; ++k) {
        pointer.move_to(sofa_tile.x + (sofa_at.x - sofa_tile.x) * k / 8.0, sofa_tile.y + (sofa_at.y - sofa_tile.y) * k / 8.0);
        std::this_thread::sleep_for(60ms);
    }
    // Released once the preview stands where the pointer is.
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return w.__editorProbe.itemGhost?.() ? true : null;")); }), true)
        << client_->eval(in_editor("return w.__editorProbe.tileDrag?.() ?? null;")).dump() << " tile " << sofa_tile.x << "," << sofa_tile.y
        << " target " << sofa_at.x << "," << sofa_at.y;
    pointer.release();
    const Json sofa = wait_until([] { const Json v = items_named("sofa"); return v.is_array() && !v.empty() ? v : Json(); });
    ASSERT_TRUE(sofa.is_array()) << client_->stderr_text();
    EXPECT_NEAR(sofa[0][0].get<double>(), 0, 0.51);
    EXPECT_NEAR(sofa[0][2].get<double>(), -1.2, 0.51);
    EXPECT_EQ(count_of("wall"), 4);
    // The tiles keep their pictures after the drag.
    EXPECT_EQ(wait_until([] { return client_->eval(in_editor("const i = d.querySelector('[data-item=\"sofa\"] img'); return i && i.complete && i.naturalWidth > 0 ? true : null;")); }), true);
    keep_screenshot(*display_, "editor-first-furniture-zh");

    // A photo without a save path: the folder chooser is dismissed and the editor says so.
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({nullptr})}})["ok"], true);
    const Point photo = point_of(element_at("[data-action=\"photo\"]"));
    pointer.click(photo.x, photo.y);
    const Json refused = wait_until([] {
        const Json t = visible_notice();
        return t.is_string() && t.get<std::string>().find("未选择保存路径") != std::string::npos ? t : Json();
    }, 60s);
    EXPECT_TRUE(refused.is_string()) << visible_notice().dump();

    // With a folder chosen it is saved, said so, and listed by the history panel at once.
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}})["ok"], true);
    pointer.click(photo.x, photo.y);
    const Json saved = wait_until([] {
        const Json t = visible_notice();
        return t.is_string() && t.get<std::string>().find("已保存并写入生成历史") != std::string::npos ? t : Json();
    }, 120s);
    EXPECT_TRUE(saved.is_string()) << visible_notice().dump() << client_->stderr_text();
    const Json listed = wait_until([] {
        return client_->eval(R"JS(
            const cards = [...document.querySelectorAll('#historyList .history-item')].map((c) => c.textContent + ' ' + (c.querySelector('img')?.getAttribute('alt') ?? '') + ' ' + (c.dataset.filePath ?? ''));
            return cards.some((t) => t.includes('3d-capture-')) ? true : null;)JS");
    }, 30s);
    EXPECT_EQ(listed, true) << client_->eval("return document.getElementById('historyList').innerHTML.slice(0, 600);").dump();
    bool on_disk = false;
    // The photo's file keeps the capture's own name, and its history row shows that name.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().rfind("3d-capture-", 0) == 0 && e.path().extension() == ".png") on_disk = true;
    EXPECT_TRUE(on_disk);

    // Pictures of the room and its furniture at the default and the minimum size, both languages.
    keep_screenshot(*display_, "editor-first-default-zh");
    keep_screenshot(*display_, "editor-first-minimum-zh", true);
    const Json chinese_left = client_->eval(in_editor(R"JS(
        const names = [...d.querySelectorAll('.items-name')].map((n) => n.textContent);
        return { english: names.filter((n) => /[A-Za-z]/.test(n)), zero: [...d.querySelectorAll('.items-price')].filter((p) => p.textContent.includes('¥0.00')).length,
                 clipped: [...d.querySelectorAll('.items-name, .items-price')].filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent) };)JS"));
    EXPECT_EQ(chinese_left["english"], Json::array()) << chinese_left.dump();
    EXPECT_EQ(chinese_left["zero"], 0);
    EXPECT_EQ(chinese_left["clipped"], Json::array());
    client_->eval("window.cvI18n.setLanguage('en'); return true;");
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return d.documentElement.lang === 'en' && !!d.querySelector('[data-tab=\"items\"]') ? true : null;")); }, 90s), true);
    client_->eval(in_editor("d.querySelector('[data-tab=\"items\"]').click(); return true;"));
    wait_until([] { return client_->eval(in_editor("return d.querySelector('.items-grid img') ? true : null;")); });
    const Json english = client_->eval(in_editor(R"JS(
        return { walls: Object.values(w.__editorProbe.nodes()).filter((n) => n.type === 'wall').length,
                 clipped: [...d.querySelectorAll('.items-name, .items-price')].filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent) };)JS"));
    EXPECT_EQ(english["walls"], 4);
    EXPECT_EQ(english["clipped"], Json::array());
    keep_screenshot(*display_, "editor-first-minimum-en");
    (void)std::system(("DISPLAY=" + display_->name() + " xdotool getactivewindow windowsize 1680 980").c_str());
    keep_screenshot(*display_, "editor-first-default-en");
    client_->eval("window.cvI18n.setLanguage('zh-CN'); return true;");
}
