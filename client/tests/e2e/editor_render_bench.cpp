// Frames per second of the building editor in the real client (test build) under its own Xvfb,
// where WebGL runs on Mesa's software renderer: the render bench's scene (500 walls of a grid of
// 3 m rooms, the floors and ceilings room detection gives them, 12 catalogue items, three of them
// lit lamps; web/AIModel2/bench/bench-scene.mjs) stored as the editor keeps its scene, the editor
// opened in the main window at its default size (--minimum: the smallest size the window allows).
// Run: npm run build && build/client/tests/corvane_editor_render_bench [runs] [--seconds N] [--minimum] [--dmabuf]
//      [--against CHECKOUT]   (another checkout with its documents built, measured in turns with this one)
//
// As in the chromium bench, frames are drawn one by one through the view's own frame path (the
// page's probe) while the camera turns, each waited for: still frames at the default preview
// quality and at pixel ratio 1, then an orbiting camera, where the motion governor sets the pixel
// ratio (its figure is the last third of the frames, once the governor has settled). Printed:
// the median frame rate of each, the CPU time a frame costs in the client's processes (steadier
// than the rate on a busy machine) and the load average.

#include "harness.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int kItems = 12;

// Draws frames for `seconds` through the probe, the camera turning about the building, and
// answers the median rate (of the last third when moving) with the canvas's size and ratio.
std::string frames(double seconds, double ratio, bool moving) {
    return "const seconds = " + std::to_string(seconds) + ", ratio = " + std::to_string(ratio) +
           ", moving = " + (moving ? "true" : "false") + ";" + R"JS(
        const probe = w.__editorProbe;
        probe.setMoving(moving);
        if (ratio > 0) probe.setPixelRatio(ratio);
        const times = [];
        const ratios = [];
        const t0 = w.performance.now();
        let turn = 0;
        while (w.performance.now() - t0 < seconds * 1000 || times.length < 5) {
          probe.setCamera([34 * Math.cos(turn), 30, 34 * Math.sin(turn)], [0, 0, 0]);
          turn += 0.02;
          const start = w.performance.now();
          ratios.push(probe.drawFrame());
          times.push(w.performance.now() - start);
        }
        probe.setMoving(false);
        const tail = moving ? Math.max(5, Math.round(times.length / 3)) : times.length;
        const settled = times.slice(-tail).sort((a, b) => a - b);
        const canvas = d.querySelector('canvas');
        return { fps: 1000 / settled[settled.length >> 1], frames: times.length, ratio: ratios[ratios.length - 1],
                 width: canvas.width, height: canvas.height };)JS";
}

// Turns the camera every animation frame for `seconds` as a dragging pointer would, and lets the
// view's own pacing draw: answers the frames drawn a second and the ratio the governor settled at.
std::string paced(double seconds) {
    return "const seconds = " + std::to_string(seconds) + ";" + R"JS(
        const probe = w.__editorProbe;
        const render = probe.renderer().render;
        // Animation frames a second while the view draws nothing: what the window's own frames allow.
        const idleFrames = await new Promise((resolve) => {
          let n = 0, first = null;
          const step = (now) => {
            if (first === null) first = now;
            else n += 1;
            if (now - first < 1000) w.requestAnimationFrame(step);
            else resolve(n * 1000 / (now - first));
          };
          w.requestAnimationFrame(step);
        });
        probe.setMoving(true);
        let turn = 0;
        const settle = 1000;
        let from = null, t1 = null, steps = 0;
        const t0 = w.performance.now();
        await new Promise((resolve) => {
          const step = (now) => {
            probe.setCamera([34 * Math.cos(turn), 30, 34 * Math.sin(turn)], [0, 0, 0]);
            turn += 0.01;
            probe.requestFrame();
            if (from === null && now - t0 >= settle) from = { frame: render.frame, at: now, steps };
            steps += 1;
            if (now - t0 < settle + seconds * 1000) w.requestAnimationFrame(step);
            else { t1 = now; resolve(); }
          };
          w.requestAnimationFrame(step);
        });
        const fps = (render.frame - from.frame) * 1000 / (t1 - from.at);
        const frames = render.frame - from.frame;
        const animationFrames = (steps - from.steps) * 1000 / (t1 - from.at);
        probe.setMoving(false);
        const canvas = d.querySelector('canvas');
        return { fps, frames, animationFrames, idleFrames, ratio: canvas.width / canvas.clientWidth, width: canvas.width, height: canvas.height };)JS";
}

struct Figure {
    double fps = 0, cpu = 0, ratio = 0, animation_frames = 0, idle_frames = 0;
    int width = 0, height = 0;
};

Figure measure(Client& client, double seconds, double ratio, bool moving, bool paced_by_view = false) {
    const double before = cpu_ms(client.pid());
    const Json r = client.eval(in_editor(paced_by_view ? paced(seconds) : frames(seconds, ratio, moving)));
    if (!r.is_object()) throw std::runtime_error("the editor did not draw: " + r.dump());
    Figure f;
    f.fps = r["fps"].get<double>();
    f.cpu = (cpu_ms(client.pid()) - before) / r["frames"].get<double>();
    f.ratio = r["ratio"].get<double>();
    f.animation_frames = r.value("animationFrames", 0.0);
    f.idle_frames = r.value("idleFrames", 0.0);
    f.width = r["width"].get<int>();
    f.height = r["height"].get<int>();
    return f;
}

// One build's documents in a client of its own, on a display of its own.
struct Build {
    fs::path dir;
    std::unique_ptr<Display> display;
    std::unique_ptr<Client> client;
    std::vector<double> still, plain, orbit, still_cpu, plain_cpu, orbit_cpu, drag, drag_ratio;
};

void open(Build& b, const std::string& scene, bool minimum, bool dmabuf) {
    if (!fs::exists(b.dir / "web" / "dist" / "AIModel2" / "index.html"))
        throw std::runtime_error("the editor is not built in " + b.dir.string() + " (npm run build)");
    b.display = std::make_unique<Display>();
    Client::Env env{{"CORVANE_RESOURCE_DIR", b.dir.string()}};
    // The renderer scripts/run.sh runs the client with; the harness's default is the one without DMA-BUF.
    if (dmabuf) env["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
    b.client = std::make_unique<Client>(b.display->name(), env);
    Client& client = *b.client;
    if (client.eval(open_editor_with_scene(scene)) != true) throw std::runtime_error("the editor did not open");
    const std::string items = "return Object.values(w.__editorProbe.items()).filter((i) => i.meshes > 0).length === " +
                              std::to_string(kItems) + ";";
    if (wait_until([&] { return client.eval(in_editor(items)); }, 180s) != true)
        throw std::runtime_error("the editor did not show its items: " + client.stderr_text());
    if (minimum) {
        shrink_main_window(*b.display);
        wait_until([&] { return client.eval("return window.innerWidth <= 1180 || null;"); }, 20s);
    }
    const Json counts = client.eval(in_editor(R"JS(
        const nodes = Object.values(w.__editorProbe.nodes());
        const count = (t) => nodes.filter((n) => n.type === t).length;
        return { walls: count('wall'), slabs: count('slab'), ceilings: count('ceiling'), items: count('item'),
                 window: `${window.innerWidth} x ${window.innerHeight}` };)JS"));
    std::printf("%s: %d walls, %d floors, %d ceilings, %d items; window %s\n", b.dir.c_str(), counts.value("walls", 0),
                counts.value("slabs", 0), counts.value("ceilings", 0), counts.value("items", 0),
                counts.value("window", std::string()).c_str());
    // One unmeasured round warms the page's code and the renderer's programs.
    (void)measure(client, 1, 0, false);
}

void round(Build& b, int run, double seconds) {
    Client& client = *b.client;
    const Figure s = measure(client, seconds, 0, false);
    const Figure p = measure(client, seconds, 1, false);
    (void)measure(client, 0, s.ratio, false);
    const Figure o = measure(client, seconds, 0, true);
    const Figure g = measure(client, seconds, 0, true, true);
    std::printf("run %d, %s: still %.1f fps at the default quality (pixel ratio %.2f, %d x %d; %.0f ms CPU a frame), "
                "%.1f fps at pixel ratio 1 (%d x %d; %.0f ms); orbiting %.1f fps at pixel ratio %.2f (%d x %d; %.0f ms); "
                "dragged, as the view paces it, %.1f fps at pixel ratio %.2f (%.1f animation frames a second; %.1f with nothing drawn); load %s\n",
                run, b.dir.c_str(), s.fps, s.ratio, s.width, s.height, s.cpu, p.fps, p.width, p.height, p.cpu, o.fps,
                o.ratio, o.width, o.height, o.cpu, g.fps, g.ratio, g.animation_frames, g.idle_frames, load_average().c_str());
    b.still.push_back(s.fps), b.plain.push_back(p.fps), b.orbit.push_back(o.fps);
    b.drag.push_back(g.fps), b.drag_ratio.push_back(g.ratio);
    b.still_cpu.push_back(s.cpu), b.plain_cpu.push_back(p.cpu), b.orbit_cpu.push_back(o.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3;
    double seconds = 5;
    bool minimum = false;
    bool dmabuf = false;
    std::vector<Build> builds(1);
    builds[0].dir = source_dir();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::stod(argv[++i]);
        else if (std::strcmp(argv[i], "--minimum") == 0) minimum = true;
        else if (std::strcmp(argv[i], "--dmabuf") == 0) dmabuf = true;
        else if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) builds.emplace_back().dir = fs::absolute(argv[++i]);
        else runs = std::max(1, std::atoi(argv[i]));
    }
    return run_benchmark([&] {
        const std::string scene = command_output("cd '" + source_dir().string() +
                                                 "' && node web/AIModel2/bench/bench-scene.mjs " + std::to_string(kItems));
        if (scene.empty() || scene[0] != '{') throw std::runtime_error("no bench scene from bench-scene.mjs");
        for (Build& b : builds) open(b, scene, minimum, dmabuf);
        std::printf("load average at start: %s\n", load_average().c_str());
        // Builds measured in turns, the first one alternating, so both see the same load.
        for (int i = 0; i < runs; ++i) {
            for (size_t k = 0; k < builds.size(); ++k) round(builds[(k + i) % builds.size()], i + 1, seconds);
        }
        for (const Build& b : builds) {
            std::printf("median, %s: still %.1f fps at the default quality (%.0f ms CPU a frame; goal at least 30 fps), "
                        "%.1f fps at pixel ratio 1 (%.0f ms); orbiting %.1f fps (%.0f ms; goal at least 60 fps); "
                        "dragged %.1f fps at pixel ratio %.2f (the view draws at most 50 a second)\n",
                        b.dir.c_str(), median(b.still), median(b.still_cpu), median(b.plain), median(b.plain_cpu),
                        median(b.orbit), median(b.orbit_cpu), median(b.drag), median(b.drag_ratio));
        }
        std::printf("load average at end: %s\n", load_average().c_str());
        for (Build& b : builds) close_client(*b.client);
    });
}
