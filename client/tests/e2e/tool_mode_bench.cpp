// From a click on a tool mode to the tool's first painted frame, in the real client
// (test build) under Xvfb: the building editor, quick modelling and the viewpoint
// tool, each opened for the first time in a freshly started client that has just
// signed in to the stand-in service, in turns.
// Run: build/client/tests/corvane_tool_mode_bench [runs] [--timeline] [--only building|quick|viewpoint]
//      [--settle MS[,MS...]] [--later] [--warm] [--scene] [--no-dmabuf] [--after-show JS]
// (--settle: how long after the workspace shows the click comes, one figure per value, 0, 1,000 and
// 5,000 ms by default;
// --later: every client of the run shares one profile (local storage, the media back end's plugin
// registry, the GL driver's shader cache), as a user's later sessions do, after an unmeasured
// session that opened each tool; without it each session is the first on a fresh account;
// --warm: the older middle way, one shared cache folder only (the profile fresh each time);
// --scene: the building editor finds the render bench's scene (500 walls, 12 items) stored, as a
// user's editor does after work; --no-dmabuf: the harness's renderer without DMA-BUF instead of the
// one scripts/run.sh runs the client with; --after-show: a function body run in the main document
// as the workspace shows (to try a change), its answer printed)
// (--timeline prints each run's timeline after the click: the tool document's
// loading, its scripts and styles, the tool's own performance marks, and the
// gaps over 60 ms when the page's main thread, which the tool shares, was busy)
//
// The click is made inside the page, at the settle after the workspace showed (by the page's
// clock) or, when the page could not run it then, as soon as it could; the figure counts from the
// moment the click was meant to come, so a click that waited for a busy page counts its wait. From
// then on the main document is polled every 5 ms. As soon as the tool's frame holds its own
// document, its canvases are watched: the first draw call (WebGL or 2D) is one mark, and two
// animation frames after it the frame counts as painted. The marks are page times of the main
// document, so the figure is the page's own; the poll that reads them runs on the page's thread
// too and can see them only later, when the page is busy after the frame (that time is printed
// beside it), and so does the longest stretch in the 2 s after the paint in which its 10 ms timer
// could not run (input waits as long). Also printed: when the tool's document was parsed
// (DOMContentLoaded) and when its first drawing context was made, so the time can be split into
// loading and evaluating the tool's code, setting up its view, and drawing.

#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

const std::string kUser = "demo";
const std::string kPassword = "demo-password";

struct Mode {
    const char* name;   // the mode's data-mode
    const char* label;  // for the output
    const char* frame;  // the frame's id
};

const Mode kModes[] = {
    {"AI建模2", "building editor", "tarvik2Frame"},
    {"快速建模", "quick modelling", "quickModelingFrame"},
    {"视角图生成", "viewpoint", "viewpointFrame"},
};

// The marks are page times (performance.now() of the main document).
std::string probe(const Mode& m) {
    return std::string("const f = document.getElementById('") + m.frame + R"JS(');
        const marks = window.__toolMarks;
        const w = f && f.contentWindow;
        let here = false;
        try { here = !!w && w.location.href !== "about:blank" && !!w.HTMLCanvasElement; } catch { here = false; }
        if (here && !marks.hooked) {
            marks.hooked = performance.now();
            marks.lateHook = w.document.querySelectorAll("canvas").length > 0;
            const mark = (name) => { if (!marks[name]) marks[name] = performance.now(); };
            if (w.document.readyState !== "loading") mark("parsed");
            else w.document.addEventListener("DOMContentLoaded", () => mark("parsed"));
            const proto = w.HTMLCanvasElement.prototype;
            const getContext = proto.getContext;
            proto.getContext = function (type, ...rest) {
                const ctx = getContext.call(this, type, ...rest);
                if (ctx && !ctx.__watched) {
                    ctx.__watched = true;
                    mark("context");
                    for (const name of ["drawElements", "drawArrays", "drawImage", "fillRect", "fill", "stroke"]) {
                        const draw = ctx[name];
                        if (typeof draw !== "function") continue;
                        ctx[name] = function (...args) {
                            if (!marks.draw) {
                                mark("draw");
                                w.requestAnimationFrame(() => w.requestAnimationFrame(() => mark("painted")));
                            }
                            return draw.apply(this, args);
                        };
                    }
                }
                return ctx;
            };
        }
        return { painted: !!marks.painted };)JS";
}

// Clicks `settle_ms` after the workspace showed, or at once when the page runs this later than
// that; `sent` is when the bench sent it (ms since the epoch): the click cannot be meant before.
std::string click(const Mode& m, int settle_ms, double sent) {
    std::ostringstream js;
    js.precision(15);
    js << "const settle = " << settle_ms << ", sent = " << sent << " - performance.timeOrigin;" << R"JS(
        const meant = Math.max(window.__busy.shown + settle, sent);
        if (meant > performance.now()) await new Promise((resolve) => setTimeout(resolve, meant - performance.now()));
        window.__toolMarks = { meant, clicked: performance.now(), gaps: [] };
        // The 10 ms timer records each gap over 60 ms: same-origin frames run on the main document's thread.
        { let last = performance.now();
          const tick = () => { const now = performance.now(); if (now - last > 60) window.__toolMarks.gaps.push([last, now - last]); last = now;
                               const painted = window.__toolMarks.painted;
                               if (!painted || now - painted < 2000) setTimeout(tick, 10); };
          setTimeout(tick, 10); }
        )JS"
       << "document.querySelector('.mode-item[data-mode=\"" << m.name << "\"]').click(); return performance.timeOrigin + meant;";
    return js.str();
}

struct Sample {
    double seconds = 0;  // click to painted, as the poll saw it
    double waited = 0;   // from when the click was meant to when the page ran it, ms
    double parsed = 0, context = 0, draw = 0, painted = 0;  // page times after the meant click, ms
    double busy_after = 0;  // the longest stretch the page's thread was busy in the 2 s after the paint, ms
    bool late = false;
    std::string workers;  // the warm-up's workers: each one's time to its answer
};

// Times after the click, in ms: the tool document's loading and scripts, the tool's marks, the busy gaps.
std::string timeline(const Mode& m) {
    return std::string("const f = document.getElementById('") + m.frame + R"JS(');
        const marks = window.__toolMarks;
        const w = f.contentWindow;
        const off = w.performance.timeOrigin - performance.timeOrigin - marks.meant;
        const t = (v) => Math.round(v + off);
        const out = [];
        const nav = w.performance.getEntriesByType("navigation")[0];
        if (nav) out.push(["document", t(nav.startTime), t(nav.responseEnd), "interactive " + t(nav.domInteractive),
                           "loaded " + t(nav.domContentLoadedEventStart) + "-" + t(nav.domContentLoadedEventEnd)]);
        for (const r of w.performance.getEntriesByType("resource")) {
            if (!/\.(js|css|wasm)$/.test(r.name)) continue;
            out.push([r.name.replace(/^.*\//, ""), t(r.startTime), t(r.responseEnd)]);
        }
        for (const k of w.performance.getEntriesByType("mark")) out.push([k.name, t(k.startTime)]);
        for (const k of w.performance.getEntriesByType("measure")) out.push([k.name, t(k.startTime), Math.round(k.duration)]);
        const gaps = marks.gaps.map(([at, d]) => [Math.round(at - marks.meant), Math.round(d)]);
        return { entries: out.sort((a, b) => a[1] - b[1]), gaps };)JS";
}

struct Options {
    bool dmabuf = true;
    bool print_timeline = false;
    bool scene = false;
    std::string after_show;
    std::string profile;  // a shared data, configuration and cache folder (--later)
    std::string cache;    // a shared cache folder only (--warm)
};

// The render bench's scene, from the editor's own generator, once.
const std::string& bench_scene() {
    static const std::string scene = [] {
        const std::string s = command_output("cd '" + source_dir().string() + "' && node web/AIModel2/bench/bench-scene.mjs 12");
        if (s.empty() || s[0] != '{') throw std::runtime_error("no bench scene from bench-scene.mjs");
        return s;
    }();
    return scene;
}

struct Session {
    corvane::test_support::LocalService& service;
    const Keyring& keyring;
};

Client::Env session_env(const Options& o) {
    Client::Env env;
    // The renderer scripts/run.sh runs the client with; the harness's default is the one without DMA-BUF.
    if (o.dmabuf) env["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
    if (!o.profile.empty()) {
        env["XDG_DATA_HOME"] = o.profile + "/share";
        env["XDG_CONFIG_HOME"] = o.profile + "/config";
        env["XDG_CACHE_HOME"] = o.profile + "/cache";
    } else if (!o.cache.empty()) {
        env["XDG_CACHE_HOME"] = o.cache;
    }
    return env;
}

// Signs in, as a user does, with the page's busy stretches watched from just before the click on
// the sign-in button.
void start_session(Client& client, Session& s, const Options& o) {
    s.service.reset();
    std::string before = watch_busy_stretches();
    if (o.scene) before += "localStorage.setItem('mostrel-editor-scene', " + Json(bench_scene()).dump() + ");";
    sign_in_through_form(client, s.service.origin(), kUser, kPassword, before);
    if (!o.after_show.empty()) std::printf("  after the workspace showed: %s\n", client.eval(o.after_show).dump().c_str());
}

Sample run(const std::string& display, const Mode& m, Session& session, const Options& o, int settle_ms) {
    Client client(display, session_env(o), true, &session.keyring);
    start_session(client, session, o);
    const std::string poll = probe(m);
    const double meant_epoch = client.eval(click(m, settle_ms, epoch_ms())).get<double>();
    Sample s;
    poll_page(client, "main", poll, [](const Json& v) { return v.is_object() && v.value("painted", false); }, 60s,
              std::string(m.label) + " painting");
    s.seconds = (epoch_ms() - meant_epoch) / 1000;
    // The page's 10 ms timer runs on for 2 s after the paint: how long input would have waited.
    (void)wait_until([&] {
        return client.eval("const m = window.__toolMarks; return performance.now() - m.painted > 2100 ? true : null;");
    }, 30s);
    const Json marks = client.eval("return window.__toolMarks;");
    const double meant = marks.value("meant", 0.0);
    const auto at = [&](const char* k) { return marks.contains(k) ? marks[k].get<double>() - meant : 0.0; };
    s.waited = at("clicked");
    s.parsed = at("parsed");
    s.context = at("context");
    s.draw = at("draw");
    s.painted = at("painted");
    s.late = marks.value("lateHook", false);
    const Json workers = client.eval("const t = document.documentElement.dataset.toolWarmupTimes ?? 'still running'; "
                                     "return `${t} (page ms; the workspace showed at ${Math.round(window.__busy.shown)})`;");
    s.workers = workers.is_string() ? workers.get<std::string>() : workers.dump();
    for (const auto& gap : marks.value("gaps", Json::array())) {
        const double start = gap[0].get<double>(), length = gap[1].get<double>();
        // Of a stretch that began before the paint, only what is left of it after the paint.
        const double after = std::min(length, start + length - marks.value("painted", 0.0));
        s.busy_after = std::max(s.busy_after, after);
    }
    if (o.print_timeline) {
        try {
            std::printf("  %s timeline (ms after the click): %s\n", m.label, client.eval(timeline(m)).dump().c_str());
        } catch (const std::exception& e) {
            std::printf("  no timeline: %s\n", e.what());
        }
    }
    close_client(client);
    return s;
}

// An unmeasured session that opens each tool in turn and lets it draw: what a user's earlier
// sessions leave in the profile.
void earlier_session(const std::string& display, Session& session, const Options& o) {
    Client client(display, session_env(o), true, &session.keyring);
    start_session(client, session, o);
    for (const Mode& m : kModes) {
        client.eval(std::string("document.querySelector('.mode-item[data-mode=\"") + m.name + "\"]').click(); return true;");
        (void)wait_until([&] {
            return client.eval(std::string("const f = document.getElementById('") + m.frame +
                               "'); return f && f.dataset.loaded === 'true' ? true : null;");
        }, 60s);
        std::this_thread::sleep_for(3s);
    }
    close_client(client);
}

std::vector<int> settle_list(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) out.push_back(std::max(0, std::atoi(part.c_str())));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3;
    std::string only;
    bool warm = false, later = false;
    Options o;
    std::vector<int> settles = {0, 1000, 5000};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--timeline") o.print_timeline = true;
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--warm") warm = true;
        else if (a == "--later") later = true;
        else if (a == "--scene") o.scene = true;
        else if (a == "--no-dmabuf") o.dmabuf = false;
        else if (a == "--after-show" && i + 1 < argc) o.after_show = argv[++i];
        else if (a == "--settle" && i + 1 < argc) settles = settle_list(argv[++i]);
        else runs = std::max(1, std::atoi(argv[i]));
    }
    if (settles.empty()) settles = {0};
    return run_benchmark([&] {
        Keyring keyring;
        if (!keyring.ok()) throw std::runtime_error("no private Secret Service could be started");
        corvane::test_support::LocalService service({"--user", kUser, "--password", kPassword});
        Session session{service, keyring};
        Display display;
        std::printf("load average at start: %s; %s renderer; %s\n", load_average().c_str(), o.dmabuf ? "DMA-BUF" : "non-DMA-BUF",
                    later ? "later sessions of one profile" : warm ? "fresh profiles sharing one cache folder"
                                                                 : "each session the first on a fresh account");
        std::optional<TempDir> shared;
        if (later || warm) shared.emplace();
        if (later) o.profile = shared->path.string();
        if (warm) o.cache = shared->path.string();
        // One unmeasured session warms the file cache (with --later or --warm, one of each tool the profile too).
        if (later || warm) earlier_session(display.name(), session, o);
        else (void)run(display.name(), kModes[2], session, o, 0);
        // Each tool at each settle, in turns: [tool][settle] -> samples.
        std::map<std::pair<size_t, size_t>, std::vector<Sample>> all;
        for (int i = 0; i < runs; ++i) {
            for (size_t j = 0; j < settles.size(); ++j) {
                const size_t settle_index = (j + i) % settles.size();
                for (size_t k = 0; k < std::size(kModes); ++k) {
                    const size_t index = (k + i + j) % std::size(kModes);
                    const Mode& m = kModes[index];
                    if (!only.empty() && std::string(m.label).find(only) == std::string::npos) continue;
                    const int settle = settles[settle_index];
                    const Sample s = run(display.name(), m, session, o, settle);
                    all[{index, settle_index}].push_back(s);
                    std::printf("run %d, %s, clicked %.1f s after the workspace showed: painted %.0f ms after the click "
                                "(the page ran the click %.0f ms late; tool document parsed %.0f, first context %.0f, first "
                                "draw %.0f; the poll saw it after %.0f ms; the page then busy for at most %.0f ms at a time; the "
                                "warm-up's workers, ms to their answers: %s)%s\n",
                                i + 1, m.label, settle / 1000.0, s.painted, s.waited, s.parsed, s.context, s.draw,
                                s.seconds * 1000, s.busy_after, s.workers.c_str(),
                                s.late ? "; the tool made a canvas before the watch began" : "");
                }
            }
        }
        for (const auto& [key, samples] : all) {
            const auto col = [&](double Sample::*f, double scale) {
                std::vector<double> v;
                for (const auto& s : samples) v.push_back(s.*f * scale);
                return median(v);
            };
            std::printf("median, %s, clicked %.1f s after the workspace showed: click to painted %.0f ms (goal at most "
                        "1000 ms); the click ran %.0f ms late; parsed %.0f, first context %.0f, first draw %.0f; the poll "
                        "saw it after %.0f ms; longest busy stretch in the 2 s after the paint %.0f ms (goal at most 100 ms)\n",
                        kModes[key.first].label, settles[key.second] / 1000.0, col(&Sample::painted, 1),
                        col(&Sample::waited, 1), col(&Sample::parsed, 1), col(&Sample::context, 1), col(&Sample::draw, 1),
                        col(&Sample::seconds, 1000), col(&Sample::busy_after, 1));
        }
        std::printf("load average at end: %s\n", load_average().c_str());
    });
}
