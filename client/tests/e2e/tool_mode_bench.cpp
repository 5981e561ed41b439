// From a click on a tool mode to the tool's first painted frame, in the real client
// (test build) under Xvfb: the building editor, quick modelling and the viewpoint
// tool, each opened for the first time in a freshly started client, in turns.
// Run: build/client/tests/corvane_tool_mode_bench [runs] [--timeline] [--only building|quick|viewpoint] [--warm]
//      [--after-show JS] [--settle MS]
// (--after-show: a function body run in the main document once the workspace shows, its answer printed;
// --settle: how long the workspace is shown before the click, 1,500 ms by default)
// (--warm: every client of the run shares one cache folder, as a user's later starts do: the
// media back end's plugin registry and the GL driver's shader cache are kept; an unmeasured
// start opens each tool first. Without it each start is a first start on a fresh account.)
// (--timeline prints each run's timeline after the click: the tool document's
// loading, its scripts and styles, the tool's own performance marks, and the
// gaps over 60 ms when the page's main thread, which the tool shares, was busy)
//
// The click is made inside the page; from then on the main document is polled
// every 5 ms. As soon as the tool's frame holds its own document, its canvases
// are watched: the first draw call (WebGL or 2D) is one mark, and two animation
// frames after it the frame counts as painted. The marks are page times of the
// main document, the click's included, so the figure is the page's own; the poll
// that reads them runs on the page's thread too and can see them only later,
// when the page is busy after the frame (that time is printed beside it), and so does the
// longest stretch in the 2 s after the paint in which its 10 ms timer could not run (input
// waits as long). Also
// printed: when the tool's
// document was parsed (DOMContentLoaded) and when its first drawing context was
// made, so the time can be split into loading and evaluating the tool's code,
// setting up its view, and drawing.

#include "harness.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <thread>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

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

// Shows the workspace as after a sign-in, without a service.
const std::string kShowWorkspace = signed_in_workspace() + "return true;";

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

std::string click(const Mode& m) {
    // The 10 ms timer records each gap over 60 ms: same-origin frames run on the main document's thread.
    return std::string(R"JS(window.__toolMarks = { clicked: performance.now(), gaps: [] };
        { let last = performance.now();
          const tick = () => { const now = performance.now(); if (now - last > 60) window.__toolMarks.gaps.push([last, now - last]); last = now;
                               const painted = window.__toolMarks.painted;
                               if (!painted || now - painted < 2000) setTimeout(tick, 10); };
          setTimeout(tick, 10); }
        )JS") +
           "document.querySelector('.mode-item[data-mode=\"" + m.name + "\"]').click(); return true;";
}

struct Sample {
    double seconds = 0;  // click to painted, as the poll saw it
    double parsed = 0, context = 0, draw = 0, painted = 0;  // page times after the click, ms
    double busy_after = 0;  // the longest stretch the page's thread was busy in the 2 s after the paint, ms
    bool late = false;
};

// Times after the click, in ms: the tool document's loading and scripts, the tool's marks, the busy gaps.
std::string timeline(const Mode& m) {
    return std::string("const f = document.getElementById('") + m.frame + R"JS(');
        const marks = window.__toolMarks;
        const w = f.contentWindow;
        const off = w.performance.timeOrigin - performance.timeOrigin - marks.clicked;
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
        const gaps = marks.gaps.map(([at, d]) => [Math.round(at - marks.clicked), Math.round(d)]);
        return { entries: out.sort((a, b) => a[1] - b[1]), gaps };)JS";
}

Sample run(const std::string& display, const Mode& m, bool print_timeline, const std::string& cache,
           const std::string& after_show = {}, int settle_ms = 1500) {
    Client::Env env;
    if (!cache.empty()) env["XDG_CACHE_HOME"] = cache;
    Client client(display, env);
    client.eval(kShowWorkspace);
    if (!after_show.empty()) std::printf("  after the workspace showed: %s\n", client.eval(after_show).dump().c_str());
    // Let the document settle: helper documents load after the first frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    const std::string poll = probe(m);
    const auto t0 = Clock::now();
    client.eval(click(m));
    Sample s;
    poll_page(client, "main", poll, [](const Json& v) { return v.is_object() && v.value("painted", false); }, 60s,
              std::string(m.label) + " painting");
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The page's 10 ms timer runs on for 2 s after the paint: how long input would have waited.
    (void)wait_until([&] {
        return client.eval("const m = window.__toolMarks; return performance.now() - m.painted > 2100 ? true : null;");
    }, 30s);
    const Json marks = client.eval("return window.__toolMarks;");
    const double clicked = marks.value("clicked", 0.0);
    const auto at = [&](const char* k) { return marks.contains(k) ? marks[k].get<double>() - clicked : 0.0; };
    s.parsed = at("parsed");
    s.context = at("context");
    s.draw = at("draw");
    s.painted = at("painted");
    s.late = marks.value("lateHook", false);
    for (const auto& gap : marks.value("gaps", Json::array())) {
        const double start = gap[0].get<double>(), length = gap[1].get<double>();
        // Of a stretch that began before the paint, only what is left of it after the paint.
        const double after = std::min(length, start + length - marks.value("painted", 0.0));
        s.busy_after = std::max(s.busy_after, after);
    }
    if (print_timeline) {
        try {
            std::printf("  %s timeline (ms after the click): %s\n", m.label, client.eval(timeline(m)).dump().c_str());
        } catch (const std::exception& e) {
            std::printf("  no timeline: %s\n", e.what());
        }
    }
    close_client(client);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    bool print_timeline = false;
    std::string only;
    bool warm = false;
    std::string after_show;
    int settle_ms = 1500;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--timeline") print_timeline = true;
        else if (std::string(argv[i]) == "--only" && i + 1 < argc) only = argv[++i];
        else if (std::string(argv[i]) == "--warm") warm = true;
        else if (std::string(argv[i]) == "--after-show" && i + 1 < argc) after_show = argv[++i];
        else if (std::string(argv[i]) == "--settle" && i + 1 < argc) settle_ms = std::max(0, std::atoi(argv[++i]));
        else runs = std::max(1, std::atoi(argv[i]));
    }
    return run_benchmark([&] {
        Display display;
        std::printf("load average at start: %s\n", load_average().c_str());
        // One unmeasured start warms the file cache (with --warm, one of each tool the caches too).
        std::optional<TempDir> cache_dir;
        std::string cache;
        if (warm) {
            cache_dir.emplace();
            cache = cache_dir->path.string();
            for (const Mode& m : kModes) (void)run(display.name(), m, false, cache);
        } else {
            (void)run(display.name(), kModes[2], false, cache);
        }
        std::vector<std::vector<Sample>> all(std::size(kModes));
        for (int i = 0; i < runs; ++i) {
            for (size_t k = 0; k < std::size(kModes); ++k) {
                const Mode& m = kModes[(k + i) % std::size(kModes)];
                const size_t index = (k + i) % std::size(kModes);
                if (!only.empty() && std::string(m.label).find(only) == std::string::npos) continue;
                const Sample s = run(display.name(), m, print_timeline, cache, after_show, settle_ms);
                all[index].push_back(s);
                std::printf("run %d, %s: painted %.0f ms after the click (tool document parsed %.0f, first context "
                            "%.0f, first draw %.0f; the poll saw it after %.0f ms; the page then busy for at most %.0f ms "
                            "at a time)%s\n",
                            i + 1, m.label, s.painted, s.parsed, s.context, s.draw, s.seconds * 1000, s.busy_after,
                            s.late ? "; the tool made a canvas before the watch began" : "");
            }
        }
        for (size_t k = 0; k < std::size(kModes); ++k) {
            if (all[k].empty()) continue;
            const auto col = [&](double Sample::*f, double scale) {
                std::vector<double> v;
                for (const auto& s : all[k]) v.push_back(s.*f * scale);
                return median(v);
            };
            std::printf("median, %s: click to painted %.0f ms (goal at most 1000 ms); parsed %.0f, first context %.0f, "
                        "first draw %.0f; the poll saw it after %.0f ms; longest busy stretch in the 2 s after the paint "
                        "%.0f ms (goal at most 100 ms)\n",
                        kModes[k].label, col(&Sample::painted, 1), col(&Sample::parsed, 1), col(&Sample::context, 1),
                        col(&Sample::draw, 1), col(&Sample::seconds, 1000), col(&Sample::busy_after, 1));
        }
        std::printf("load average at end: %s\n", load_average().c_str());
    });
}
