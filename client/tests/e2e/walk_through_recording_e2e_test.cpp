// Walk-throughs recorded in the real client, in the quick mode (the default) and in the rendered
// mode: a 2-point route clicked in the editor's 3D view gives a WebM in the project's folder that
// ffprobe reads as VP8, lasting as long as the route's estimate, listed in the history. The web
// view's own recorder makes no WebM on this platform, so the quick mode must never end in "录像时间太短".

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// A 8 m x 6 m room of four walls, stored as the editor keeps its scene, in a project whose
// folder is `folder`; then the editor opened.
std::string open_editor(const fs::path& folder) {
    return stored_editor_scene({}) + signed_in_workspace(WorkspaceProject{"别墅", folder.string()}) + open_editor_mode() + "return true;";
}

std::string status_of_roam() {
    return in_editor("const s = d.querySelector('[data-panel=\"roam\"] .dock-status'); return s ? s.textContent : null;");
}

// Clicks an element of the editor from a timer, so the click's work does not hold up the answer.
std::string click_later(const std::string& selector) {
    return in_editor("const e = d.querySelector(" + Json(selector).dump() + "); if (!e) return null; setTimeout(() => e.click(), 0); return true;");
}

struct Probe {
    std::string format;
    std::string codec;
    double duration = -1;
};

// What ffprobe reads of `file`.
Probe ffprobe(const fs::path& file) {
    const std::string out = command_output("ffprobe -v error -show_entries format=format_name,duration:stream=codec_name -of json '" +
                                           file.string() + "' 2>&1");
    const Json info = Json::parse(out, nullptr, false);
    Probe p;
    if (!info.is_object()) return p;
    p.format = info.value("/format/format_name"_json_pointer, "");
    if (info.contains("streams") && !info["streams"].empty()) p.codec = info["streams"][0].value("codec_name", "");
    p.duration = std::atof(info.value("/format/duration"_json_pointer, "-1").c_str());
    return p;
}

}  // namespace

class WalkThroughRecordingE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }

    // Records a walk-through along two points clicked in the view, in `mode` ("fast" or
    // "render"), and checks the file, its length and its place in the history.
    static void record_and_check(const std::string& mode);
};

void WalkThroughRecordingE2E::record_and_check(const std::string& mode) {
    const fs::path out = client_->home() / "projects" / ("别墅-" + mode);
    fs::create_directories(out);
    // The project's folder, chosen by the user in the save-folder dialog (only such folders take writes).
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({out.string()})}})["ok"], true);
    ASSERT_EQ(client_->eval("return window.__CORVANE__.invoke('select_save_directory', {});"), out.string());
    ASSERT_EQ(client_->eval(open_editor(out)), true);
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return true;")); }, 60s), true) << client_->stderr_text();

    // The tab opens the dock on it; a second click would fold it (the suite's editor stays open).
    client_->eval(in_editor(
        "if (d.querySelector('aside.dock[data-open=\"roam\"]')) return true; const t = d.querySelector('[data-tab=\"roam\"]');"
        " if (!t) return null; setTimeout(() => t.click(), 0); return true;"));
    ASSERT_EQ(wait_until([] { return client_->eval(click_later("[data-part=\"video\"]")); }), true);
    ASSERT_EQ(wait_until([&] { return client_->eval(click_later("[data-choice=\"video-mode\"] [data-value=\"" + mode + "\"]")); }), true);
    ASSERT_EQ(wait_until([&] {
                  return client_->eval(in_editor("return d.querySelector('[data-choice=\"video-mode\"] [data-value=\"" + mode +
                                                 "\"][aria-pressed=\"true\"]') ? true : null;"));
              }),
              true);
    // A route left from an earlier walk in the same editor goes first.
    client_->eval(click_later("[data-action=\"clear-route\"]"));
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return d.querySelector('[data-route-points=\"0\"]') ? true : null;")); }), true);
    client_->eval(click_later("[data-action=\"place-route\"]"));
    ASSERT_EQ(wait_until([] {
                  return client_->eval(in_editor("return d.querySelector('[data-action=\"place-route\"][aria-pressed=\"true\"]') ? true : null;"));
              }),
              true);
    for (const char* x : {"0.35", "0.65"}) {
        const std::string before = x == std::string("0.35") ? "0" : "1";
        ASSERT_EQ(client_->eval(in_editor(std::string(R"JS(
            const canvas = d.querySelector('canvas');
            const rect = canvas.getBoundingClientRect();
            const event = new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: rect.left + rect.width * )JS") + x +
                                          R"JS(, clientY: rect.top + rect.height * 0.7 });
            setTimeout(() => canvas.dispatchEvent(event), 0);
            return true;)JS")),
                  true);
        const std::string want = before == "0" ? "1" : "2";
        ASSERT_EQ(wait_until([&] {
                      return client_->eval(in_editor("const p = d.querySelector('[data-route-points]'); return p && p.dataset.routePoints === '" +
                                                     want + "' ? true : null;"));
                  }),
                  true);
    }
    client_->eval(click_later("[data-action=\"place-route\"]"));
    // The route's estimate, as the tab shows it ("预计 4.0 秒").
    const Json note = client_->eval(in_editor("return d.querySelector('[data-route-points]').textContent;"));
    ASSERT_TRUE(note.is_string());
    const std::string text = note.get<std::string>();
    const auto at = text.find("预计 ");
    ASSERT_NE(at, std::string::npos) << text;
    const double estimate = std::atof(text.c_str() + at + std::string("预计 ").size());
    ASSERT_GT(estimate, 0.5) << text;

    // Every line the tab shows from here on.
    ASSERT_EQ(client_->eval(in_editor(R"JS(
        w.__statuses = [];
        const line = d.querySelector('[data-panel="roam"] .dock-status');
        new w.MutationObserver(() => w.__statuses.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
        return true;)JS")),
              true);
    const auto phase = [] {
        return client_->eval(in_editor("const b = d.querySelector('[data-action=\"record\"]'); return b ? b.dataset.phase : null;"));
    };
    client_->eval(click_later("[data-action=\"record\"]"));
    ASSERT_EQ(wait_until([&] { return phase() == "recording" ? Json(true) : Json(); }, 60s), true) << client_->eval(status_of_roam()).dump();
    ASSERT_EQ(wait_until([&] { return phase() == "idle" ? Json(true) : Json(); }, 300s), true) << client_->eval(status_of_roam()).dump();
    const Json recorded = client_->eval(status_of_roam());
    const Json statuses = client_->eval(in_editor("return w.__statuses;"));
    keep_screenshot(*display_, "walk-through-" + mode + "-zh");
    ASSERT_TRUE(recorded.is_string() && recorded.get<std::string>().rfind("录像已保存：", 0) == 0)
        << recorded.dump() << statuses.dump() << client_->stderr_text();
    for (const auto& s : statuses) EXPECT_EQ(s.get<std::string>().find("录像时间太短"), std::string::npos) << statuses.dump();

    const std::string file_name = recorded.get<std::string>().substr(std::string("录像已保存：").size());
    const fs::path video = out / file_name;
    ASSERT_TRUE(fs::exists(video)) << video;
    const Probe probe = ffprobe(video);
    EXPECT_NE(probe.format.find("webm"), std::string::npos) << probe.format;
    EXPECT_EQ(probe.codec, "vp8");
    // A walk lasts its route over its speed, and at least a second.
    const double expected = std::max(1.0, estimate);
    RecordProperty("estimate_s", std::to_string(estimate));
    RecordProperty("ffprobe_duration_s", std::to_string(probe.duration));
    EXPECT_LE(std::fabs(probe.duration - expected), 0.2 * expected) << probe.duration << " s for an estimate of " << estimate << " s";
    EXPECT_TRUE(fs::exists(out / ".history-metadata" / (file_name + ".history.json")));

    // The history lists it: first in the project's rows, and on disk through the native listing.
    const Json row = client_->eval(R"JS(
        const { state } = await import('/js/state.js');
        const r = state.projects[0].images[0];
        return r ? { filePath: r.filePath, source: r.source, mode: r.mode } : null;)JS");
    ASSERT_TRUE(row.is_object()) << row.dump();
    EXPECT_EQ(row["filePath"], video.string());
    EXPECT_EQ(row["source"], "roam-video-capture");
    EXPECT_EQ(row["mode"], mode);
    const Json listed = client_->eval("return window.__CORVANE__.invoke('list_project_images', { projectName: '别墅', outputDir: " +
                                      Json(out.string()).dump() + " });");
    ASSERT_TRUE(listed.is_array()) << listed.dump();
    bool found = false;
    for (const auto& e : listed)
        if (e["file_path"] == video.string() && e["metadata"]["source"] == "roam-video-capture" && e["metadata"]["mode"] == mode) found = true;
    EXPECT_TRUE(found) << listed.dump();
}

TEST_F(WalkThroughRecordingE2E, a_quick_walk_through_is_saved_as_a_webm_of_the_routes_length) { record_and_check("fast"); }

TEST_F(WalkThroughRecordingE2E, a_rendered_walk_through_is_saved_as_a_webm_of_the_routes_length) { record_and_check("render"); }
