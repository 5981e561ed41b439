// Start-up of the real client (test build) beside a bare GTK + WebKitGTK window
// of the same size, under one private Xvfb, in alternating runs.
// Run: build/client/tests/corvane_startup_bench [runs] [--timeline] [--documents DIR] [--dmabuf] [--client-env K=V]
// (--timeline prints each client run's page timeline: marks, resources and the
// gaps when the page's main thread was busy; --documents serves the client's
// documents from DIR/web instead of the source tree's, to compare two trees'
// documents with one native build; --dmabuf runs both with WebKit's DMA-BUF
// renderer, as scripts/run.sh runs the client, instead of the harness's renderer
// without it; --client-env sets a variable for the client alone, to try a change)
//
// Three moments from the start of each program: the sign-in form laid out; the
// form painted, two animation frames after the layout; the document complete
// (its load event: every script, style sheet and picture it loads). Each is
// taken by the page's own clock (performance.timeOrigin and the mark), against
// the wall clock when the program was started: the client is polled through the
// control socket every 5 ms and the bare window reports the moments itself, and
// either answer waits while the page's thread is busy, a poll longer than a
// message. When each first saw the form painted is printed too, and the CPU time
// is read then. Memory: the PSS of every process of each program (the
// program and its web and network processes) once it has run 2 s past the
// later of painted and complete, so helper documents loaded after the first
// frames are counted. Also printed: the longest stretch before the form was
// painted in which the client page's 10 ms timer could not run (its main thread
// was busy; the bare window's page has no timer to watch, its whole start is
// shorter than the client's stretch).

#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

using namespace corvane::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
    double laid = 0;      // seconds from the start, by the page's clock
    double busy_ms = 0;   // the client page's longest busy stretch before the form was painted
    double seconds = 0;   // painted
    double complete = 0;
    double seen = 0;      // when the bench first saw it painted
    double cpu_ms = 0;    // CPU time of all its processes at painted
    double pss_mib = 0;      // all processes
    double largest_mib = 0;  // the largest one
    int processes = 0;
};

double pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 10, '\n');
    }
    return 0;
}


// The PSS of `root` and all its descendants.
void measure_tree(pid_t root, Sample& s) {
    const auto tree = process_tree(root);
    double total = 0, largest = 0;
    for (pid_t p : tree) {
        const double k = pss_kib(p);
        total += k;
        largest = std::max(largest, k);
    }
    s.pss_mib = total / 1024;
    s.largest_mib = largest / 1024;
    s.processes = static_cast<int>(tree.size());
}

fs::path bare_binary() { return CORVANE_BARE_WINDOW_BIN; }

bool dmabuf = false;
Client::Env client_env;

Sample run_bare(const std::string& display) {
    TempDir home;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0 || kv.rfind("DISPLAY=", 0) == 0) continue;
        env.push_back(kv);
    }
    env.push_back("HOME=" + home.path.string());
    env.push_back("XDG_DATA_HOME=" + (home.path / "share").string());
    env.push_back("XDG_CACHE_HOME=" + (home.path / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (home.path / "config").string());
    env.push_back("DISPLAY=" + display);
    // The same rendering set-up the harness gives the client.
    if (!dmabuf) env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    env.push_back("NO_AT_BRIDGE=1");
    std::vector<char*> e;
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const std::string bin = bare_binary().string();
    char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
    pid_t pid = -1;
    const auto t0 = Clock::now();
    const double t0_epoch = epoch_ms();
    const int rc = posix_spawn(&pid, bin.c_str(), &fa, &attr, argv, e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start the bare window");
    // The page reports "laid", "ready" (painted) and "complete", in whatever order, each
    // followed by "at <name> <ms>" by its own clock.
    Sample s;
    bool ready = false, complete = false;
    std::string line;
    char c;
    while ((!ready || !complete) && ::read(fds[0], &c, 1) == 1) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (line == "ready") {
            s.seen = std::chrono::duration<double>(Clock::now() - t0).count();
            s.cpu_ms = cpu_ms(pid);
        }
        char name[16] = {};
        double page_ms = 0;
        if (std::sscanf(line.c_str(), "at %15s %lf", name, &page_ms) == 2) {
            const double at = (page_ms - t0_epoch) / 1000;
            const std::string n = name;
            if (n == "laid") s.laid = at;
            if (n == "ready") {
                s.seconds = at;
                ready = true;
            }
            if (n == "complete") {
                s.complete = at;
                complete = true;
            }
        }
        line.clear();
    }
    ::close(fds[0]);
    if (!ready || !complete) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("the bare window did not get ready");
    }
    std::this_thread::sleep_for(2s);
    measure_tree(pid, s);
    ::kill(-pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(200ms);
    ::kill(-pid, SIGKILL);
    return s;
}

std::string documents_dir;

Sample run_client(const std::string& display, bool print_timeline = false) {
    // Runs in the page's own world; the marks stay on the window between polls.
    // The marks keep page times (ms since the document started) for the timeline; the 10 ms timer
    // records each gap over 40 ms, when the page's main thread was busy.
    const std::string probe = R"JS(
        // Until the client's document has taken over, the window shows an empty one.
        if (location.href === "about:blank") return { origin: 0 };
        let marks = window.__startupMarks;
        if (!marks) {
            marks = window.__startupMarks = { firstPoll: performance.now(), gaps: [] };
            let last = performance.now();
            setInterval(() => {
                const now = performance.now();
                if (now - last > 40) marks.gaps.push([Math.round(last), Math.round(now - last)]);
                last = now;
            }, 10);
        }
        const form = document.getElementById("loginForm");
        if (!marks.laid && form && form.getBoundingClientRect().height > 0) {
            marks.laid = performance.now();
            requestAnimationFrame(() => {
                marks.frame1 = performance.now();
                requestAnimationFrame(() => { marks.painted = performance.now(); });
            });
        }
        if (!marks.complete && document.readyState === "complete") {
            const nav = performance.getEntriesByType("navigation")[0];
            marks.complete = nav && nav.loadEventStart > 0 ? nav.loadEventStart : performance.now();
        }
        // The busy stretches up to the paint, and the one the paint may still be in.
        const upTo = (at) => Math.max(0, ...marks.gaps.filter((g) => g[0] < at).map((g) => Math.min(g[1], at - g[0])));
        return { origin: performance.timeOrigin, laid: marks.laid || 0, painted: marks.painted || 0,
                 complete: marks.complete || 0, busy: marks.painted ? upTo(marks.painted) : 0 };)JS";
    const std::string timeline = R"JS(
        const m = window.__startupMarks;
        const nav = performance.getEntriesByType("navigation")[0] || {};
        const res = performance.getEntriesByType("resource");
        const r = (v) => Math.round(v || 0);
        const kinds = {};
        for (const e of res) kinds[e.initiatorType] = (kinds[e.initiatorType] || 0) + 1;
        return { firstPoll: r(m.firstPoll), laid: r(m.laid), frame1: r(m.frame1), painted: r(m.painted), complete: r(m.complete),
                 domInteractive: r(nav.domInteractive), domContentLoaded: r(nav.domContentLoadedEventEnd), load: r(nav.loadEventEnd),
                 resources: res.length, kinds, lastResourceEnd: r(Math.max(0, ...res.map((e) => e.responseEnd))),
                 slowest: res.map((e) => [e.name.replace(/^[a-z]+:\/\/[^/]+/, ""), r(e.startTime), r(e.responseEnd)])
                    .sort((a, b) => (b[2] - b[1]) - (a[2] - a[1])).slice(0, 5),
                 gaps: m.gaps.filter((g) => g[1] > 60).slice(0, 30) };)JS";
    Client::Env env = client_env;
    if (!documents_dir.empty()) env["CORVANE_RESOURCE_DIR"] = documents_dir;
    if (dmabuf) env["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
    Client client(display, std::move(env), false);
    const auto t0 = client.started();
    // A moment of the page, in seconds from the program's start.
    const auto page = [&](const Json& marks, const char* name) {
        return (marks.value("origin", 0.0) + marks.value(name, 0.0) - client.started_epoch_ms()) / 1000;
    };
    Sample s;
    for (int i = 0;; ++i) {
        if (i > 4000) throw std::runtime_error("the sign-in form never showed: " + client.stderr_text());
        Json marks;
        try {
            marks = client.eval(probe);
        } catch (const std::exception&) {
            if (!client.running()) throw std::runtime_error("the client ended: " + client.stderr_text());
        }
        const double at = std::chrono::duration<double>(Clock::now() - t0).count();
        if (marks.is_object() && marks.value("origin", 0.0) > 0) {
            if (s.laid == 0 && marks.value("laid", 0.0) > 0) s.laid = page(marks, "laid");
            if (s.seconds == 0 && marks.value("painted", 0.0) > 0) {
                s.seconds = page(marks, "painted");
                s.busy_ms = marks.value("busy", 0.0);
                s.seen = at;
                s.cpu_ms = cpu_ms(client.pid());
            }
            if (s.complete == 0 && marks.value("complete", 0.0) > 0) s.complete = page(marks, "complete");
        }
        if (s.seconds > 0 && s.complete > 0) break;
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(2s);
    if (print_timeline) {
        try {
            std::printf("page timeline of this run (ms since the document started): %s\n", client.eval(timeline).dump().c_str());
        } catch (const std::exception& e) {
            std::printf("no page timeline: %s\n", e.what());
        }
    }
    measure_tree(client.pid(), s);
    close_client(client);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool timeline = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--timeline") timeline = true;
        else if (std::string(argv[i]) == "--documents" && i + 1 < argc) documents_dir = argv[++i];
        else if (std::string(argv[i]) == "--dmabuf") dmabuf = true;
        else if (std::string(argv[i]) == "--client-env" && i + 1 < argc) {
            const std::string kv = argv[++i];
            const auto eq = kv.find('=');
            if (eq != std::string::npos) client_env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        else runs = std::max(1, std::atoi(argv[i]));
    }
    return run_benchmark([&] {
        Display display;
        std::printf("load average at start: %s\n", load_average().c_str());
        if (!documents_dir.empty()) std::printf("the client's documents from %s\n", documents_dir.c_str());
        std::printf("renderer: %s\n", dmabuf ? "DMA-BUF" : "without DMA-BUF");
        // One unmeasured run of each warms the file cache.
        {
            const Sample b = run_bare(display.name()), c = run_client(display.name());
            std::printf("first start of the run (warms the file cache, not in the medians): client painted %.0f ms (busy at "
                        "most %.0f ms at a time before), complete %.0f; bare window painted %.0f, complete %.0f\n",
                        c.seconds * 1000, c.busy_ms, c.complete * 1000, b.seconds * 1000, b.complete * 1000);
        }
        std::vector<Sample> bare, client;
        for (int i = 0; i < runs; ++i) {
            if (i % 2 == 0) {
                bare.push_back(run_bare(display.name()));
                client.push_back(run_client(display.name(), timeline));
            } else {
                client.push_back(run_client(display.name(), timeline));
                bare.push_back(run_bare(display.name()));
            }
            const Sample& c = client.back();
            const Sample& b = bare.back();
            std::printf("run %d: client laid out %.0f, painted %.0f (seen %.0f, CPU %.0f, busy at most %.0f ms at a time before), "
                        "complete %.0f ms, %.0f MiB in %d "
                        "processes (largest %.0f); bare laid out %.0f, painted %.0f (seen %.0f, CPU %.0f), complete %.0f ms, %.0f "
                        "MiB in %d processes (largest %.0f)\n",
                        i + 1, c.laid * 1000, c.seconds * 1000, c.seen * 1000, c.cpu_ms, c.busy_ms, c.complete * 1000, c.pss_mib,
                        c.processes, c.largest_mib, b.laid * 1000, b.seconds * 1000, b.seen * 1000, b.cpu_ms,
                        b.complete * 1000, b.pss_mib, b.processes, b.largest_mib);
        }
        const auto col = [](const std::vector<Sample>& v, double Sample::*f) {
            std::vector<double> out;
            for (const auto& s : v) out.push_back(s.*f);
            return median(out);
        };
        const double ct = col(client, &Sample::seconds), bt = col(bare, &Sample::seconds);
        const double cl = col(client, &Sample::laid), bl = col(bare, &Sample::laid);
        const double cc = col(client, &Sample::complete), bc = col(bare, &Sample::complete);
        const double cm = col(client, &Sample::pss_mib), bm = col(bare, &Sample::pss_mib);
        std::printf("median start to the form laid out: client %.0f ms, bare window %.0f ms: %.2fx\n", cl * 1000,
                    bl * 1000, cl / bl);
        std::printf("median start to the form painted: client %.0f ms, bare window %.0f ms: %.2fx (goal at most %s)\n",
                    ct * 1000, bt * 1000, ct / bt, dmabuf ? "2x" : "1.5x");
        std::printf("median longest busy stretch of the client's page before the form painted: %.0f ms\n",
                    col(client, &Sample::busy_ms));
        const double cs = col(client, &Sample::seen), bs = col(bare, &Sample::seen);
        std::printf("median start to the form first seen painted by the bench: client %.0f ms, bare window %.0f ms: "
                    "%.2fx\n",
                    cs * 1000, bs * 1000, cs / bs);
        std::printf("median CPU time of all processes to the form painted: client %.0f ms, bare window %.0f ms: %.2fx\n",
                    col(client, &Sample::cpu_ms), col(bare, &Sample::cpu_ms),
                    col(client, &Sample::cpu_ms) / col(bare, &Sample::cpu_ms));
        std::printf("median start to the document complete: client %.0f ms, bare window %.0f ms: %.2fx (goal at most "
                    "2.5x)\n",
                    cc * 1000, bc * 1000, cc / bc);
        std::printf("median memory of all processes (PSS): client %.0f MiB, bare window %.0f MiB: %.2fx (goal at most "
                    "2x); largest process %.0f vs %.0f MiB\n",
                    cm, bm, cm / bm, col(client, &Sample::largest_mib), col(bare, &Sample::largest_mib));
        std::printf("load average at end: %s\n", load_average().c_str());
    });
}
