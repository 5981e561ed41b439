// Walk-throughs recorded in the real client, in the quick mode (the default) and in the rendered
// mode: a 2-point route of more than 4 s clicked in the editor's 3D view gives a WebM in the
// project's folder that ffprobe reads as VP8 of the output size, lasting as long as the route's
// estimate (or as the walk ran, when the user stops it), with every
// frame of its rate (30 a second quick, 24 rendered) on rising timestamps, that ffmpeg decodes
// without a complaint, listed in the history. The web view's own recorder makes no WebM on this
// platform, so the quick mode must never end in "录像时间太短".

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
    std::string frame_rate;
    int width = 0;
    int height = 0;
    double duration = -1;
    long frames = -1;
    // The video packets' presentation times, in file order.
    std::vector<double> times;
};

// What ffprobe reads of `file`, its frames counted by decoding them.
Probe ffprobe(const fs::path& file) {
    const std::string quoted = "'" + file.string() + "'";
    const Json info = Json::parse(command_output("ffprobe -v error -count_frames -show_entries format=format_name,duration:"
                                                 "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of json " + quoted + " 2>&1"),
                                  nullptr, false);
    Probe p;
    if (!info.is_object()) return p;
    p.format = info.value("/format/format_name"_json_pointer, "");
    if (info.contains("streams") && !info["streams"].empty()) {
        const Json& s = info["streams"][0];
        p.codec = s.value("codec_name", "");
        p.width = s.value("width", 0);
        p.height = s.value("height", 0);
        p.frame_rate = s.value("r_frame_rate", "");
        p.frames = std::atol(s.value("nb_read_frames", "-1").c_str());
    }
    p.duration = std::atof(info.value("/format/duration"_json_pointer, "-1").c_str());
    std::istringstream times(command_output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + quoted));
    for (std::string line; std::getline(times, line);)
        if (!line.empty()) p.times.push_back(std::atof(line.c_str()));
    return p;
}

// What ffmpeg says when it decodes all of `file` to nothing at its constant rate: empty when the
// film is sound.
std::string decode_complaints(const fs::path& file) {
    return command_output("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1");
}

}  // namespace

class WalkThroughRecordingE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }

    // A walk-through: its mode ("fast" or "render"), aspect and film size, and whether the user
    // stops it a third of the way through.
    struct Walk {
        std::string mode;
        std::string aspect = "16:9";
        int width = 1334;
        int height = 750;
        bool stop_early = false;
    };
    // Records `walk` along two points clicked in the view at 750p, and checks the file, its
    // length, its frames and its place in the history.
    static void record_and_check(const Walk& walk);
};

void WalkThroughRecordingE2E::record_and_check(const Walk& walk) {
    const std::string& mode = walk.mode;
    const bool stop_early = walk.stop_early;
    const fs::path out = client_->home() / "projects" /
                        ("别墅-" + mode + "-" + std::to_string(walk.width) + (stop_early ? "-stopped" : ""));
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
    // The choices are remembered across walks of the suite's editor: each walk makes its own.
    for (const auto& [choice, value] : {std::pair<std::string, std::string>{"video-mode", mode}, {"video-aspect", walk.aspect}, {"video-resolution", "750p"}}) {
        const std::string button = "[data-choice=\"" + choice + "\"] [data-value=\"" + value + "\"]";
        ASSERT_EQ(wait_until([&] { return client_->eval(click_later(button)); }), true);
        ASSERT_EQ(wait_until([&] {
                      return client_->eval(in_editor("return d.querySelector(" + Json(button + "[aria-pressed=\"true\"]").dump() + ") ? true : null;"));
                  }),
                  true)
            << button;
    }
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
    // Long enough for a film's rate to show, and past the one-second floor.
    ASSERT_GE(estimate, 4.0) << text;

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
    if (stop_early) {
        // The button shows the progress ("停止录像（33%）"); the second press is the user's stop.
        ASSERT_EQ(wait_until([] {
                      return client_->eval(in_editor(
                          "const m = /（(\\d+)%）/.exec(d.querySelector('[data-action=\"record\"]').textContent); return m && Number(m[1]) >= 33 ? true : null;"));
                  }, 120s),
                  true);
        client_->eval(click_later("[data-action=\"record\"]"));
    }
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
    EXPECT_EQ(probe.width, walk.width);
    EXPECT_EQ(probe.height, walk.height);
    // A walk lasts its route over its speed, and at least a second; one stopped, as long as it ran.
    const double expected = stop_early ? probe.duration : std::max(1.0, estimate);
    RecordProperty("estimate_s", std::to_string(estimate));
    RecordProperty("ffprobe_duration_s", std::to_string(probe.duration));
    if (stop_early) {
        EXPECT_GE(probe.duration, 0.25 * estimate) << probe.duration << " s of " << estimate << " s";
        EXPECT_LE(probe.duration, 0.8 * estimate) << probe.duration << " s of " << estimate << " s";
    } else {
        EXPECT_LE(std::fabs(probe.duration - expected), 0.2 * expected) << probe.duration << " s for an estimate of " << estimate << " s";
    }
    // Every frame of the declared rate: the quick film's 30 a second, the rendered one's 24.
    const int fps = mode == "fast" ? 30 : 24;
    EXPECT_EQ(probe.frame_rate, std::to_string(fps) + "/1");
    RecordProperty("frames", std::to_string(probe.frames));
    RecordProperty("frames_per_second", std::to_string(probe.frames / std::max(probe.duration, 1e-9)));
    EXPECT_GE(double(probe.frames), 0.9 * fps * std::max(probe.duration, expected))
        << probe.frames << " frames in " << probe.duration << " s, declared " << probe.frame_rate;
    ASSERT_FALSE(probe.times.empty());
    for (std::size_t i = 1; i < probe.times.size(); ++i)
        ASSERT_GT(probe.times[i], probe.times[i - 1]) << "frame " << i << " of " << probe.times.size();
    EXPECT_EQ(decode_complaints(video), "");
    if (mode == "fast") {
        // How long the walk took for its route time, on this machine at this moment.
        const Json film = client_->eval(in_editor("return w.__editorProbe.lastFilm ? w.__editorProbe.lastFilm() : null;"));
        ASSERT_TRUE(film.is_object()) << film.dump();
        EXPECT_EQ(film["frames"], probe.frames);
        RecordProperty("film", film.dump());
        std::printf("film %s, %ld frames in %.3f s, load %s", film.dump().c_str(), probe.frames, probe.duration,
                    command_output("cut -d' ' -f1-3 /proc/loadavg").c_str());
    }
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
        if (e["file_path"] == video.string() && e["metadata"]["source"] == "roam-video-capture" && e["metadata"]["mode"] == mode &&
            e["metadata"]["stoppedEarly"] == stop_early)
            found = true;
    EXPECT_TRUE(found) << listed.dump();
}

TEST_F(WalkThroughRecordingE2E, a_quick_walk_through_is_saved_as_a_webm_of_the_routes_length) { record_and_check({"fast"}); }

TEST_F(WalkThroughRecordingE2E, a_quick_walk_through_stopped_by_the_user_keeps_what_was_filmed) {
    record_and_check({.mode = "fast", .stop_early = true});
}

// 1,334 x round(1,334 x 3 / 4) = 1,001: an odd height, as the output size gives it.
TEST_F(WalkThroughRecordingE2E, a_quick_walk_through_in_4_to_3_is_filmed_at_its_own_size) {
    record_and_check({.mode = "fast", .aspect = "4:3", .width = 1334, .height = 1001});
}

TEST_F(WalkThroughRecordingE2E, a_rendered_walk_through_is_saved_as_a_webm_of_the_routes_length) { record_and_check({"render"}); }
