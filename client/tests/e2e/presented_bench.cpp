// What the window presents and what it costs, in the real client (test build) beside a bare GTK +
// WebKitGTK window of the same size (corvane_bare_window), each on a private Xvfb, measured in
// turns: while one is measured the other is stopped (SIGSTOP), so both see the same machine.
// Run: build/client/tests/corvane_presented_bench idle|orbit [rounds] [--seconds N] [--no-dmabuf] [--governor]
//      orbit takes --after-sign-in JS too (run in the main window once the editor shows its items)
//      and --after-drag JS (run there after each of the client's drags, its result printed);
//      idle also takes --before-sign-in JS (a function body run in the main window just before the sign-in
//      button is clicked) and --after-sign-in [LABEL: ]JS, again and again (a function body run once signed in in
//      the main window or the window LABEL, to try a change) and --client-only; both take --client-env K=V
//      (a variable for the client alone);
//      --bare-after JS runs a function body in the bare window's page once it is ready;
//      --bare-arg ARG (again and again) passes ARG to the bare window (its switches add pieces of
//      the client's set-up one at a time).
//
// idle [--settled N]: the client signed in to a stand-in service, the workspace shown, nothing
//       drawn; the bare window shows its sign-in page. Printed: the CPU time a second of each
//       one's web process (the kernel's nanosecond count), over the first N s after sign-in and
//       settled (over --settled s, 30 by default, from N s later and the tools' warm-up over:
//       30 s hold ten latency probes and one of WebKit's memory checks, which reads
//       /proc/self/smaps every 30 s in both windows),
//       with each thread's share and wake-ups, the client's UI process likewise, and the main
//       document's animation frames a second.
// orbit: the building editor with the render bench's 500-wall scene, its view orbited by the X
//       server's pointer (right button held, moved on a circle); the bare window shows a canvas of
//       the editor view's place, size and pixel ratio drawing a new WebGL picture each frame.
//       Printed: the frames each window presented over the view (X damage events that touch it).
//       --governor also orbits the editor with its motion governor left out (the full ratio all
//       through), in turns with the governed orbit: the governor's figure is the governed rate
//       against that one, with the ratio read after the drag, the share of the drag drawn at the
//       full ratio and the lowest ratio drawn.
// input [--clicks N] [--no-walk] [--bare-drawing] (--after-sign-in JS: a body run in the main window before the
//       clicks): the same editor and bare WebGL window, each clicked N times over the view by the X server's
//       pointer (XTEST) at the same places after the same pauses, both idle (the bare canvas drawn once,
//       as the editor draws only when its picture changes; --bare-drawing: the bare canvas drawing every
//       frame, as before); the
//       time from each press sent to the page's pointerdown listener (the page's clock against the
//       wall clock), and the gaps between the page's animation frames meanwhile. Then, in a big
//       room with a spawn point, walk mode entered by clicks and W held 1.2 s: the metres walked.
// Both use WebKit's DMA-BUF renderer, as scripts/run.sh runs the client, unless --no-dmabuf.

#include "harness.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <algorithm>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

using namespace corvane::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kItems = 12;
const std::string kUser = "demo";
const std::string kPassword = "demo-password";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU time of one process, all its threads (those that ended too), in seconds: the kernel's
// own nanosecond count. /proc's stat counts clock ticks (10 ms), coarser than what an idle
// window uses in a stretch of seconds.
double process_cpu_s(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool is_web_process(pid_t pid) { return process_name(pid).rfind("WebKitWebProces", 0) == 0; }

// The CPU time (ms) of the web process under `root` (the one all of a program's pages share).
double web_process_cpu_ms(pid_t root) {
    double s = 0;
    for (pid_t p : process_tree(root))
        if (is_web_process(p)) s += process_cpu_s(p);
    return s * 1000;
}

// The CPU time (ms) of `root` and everything under it.
double tree_cpu_ms(pid_t root) {
    double s = 0;
    for (pid_t p : process_tree(root)) s += process_cpu_s(p);
    return s * 1000;
}

struct ThreadUse {
    std::string name;    // Mesa's rasteriser threads (llvmpipe-N) as one, "llvmpipe-*"
    double seconds = 0;  // on a CPU
    double runs = 0;     // times it was put on a CPU: its wake-ups, near enough
    double waited = 0;   // runnable but waiting for a CPU (a loaded machine's share)
};

// Each thread of the processes `pids` by id, from the scheduler's own nanosecond counts
// (/proc/PID/task/TID/schedstat: time on a CPU, time waiting for one, times run).
std::map<long, ThreadUse> thread_use(const std::vector<pid_t>& pids) {
    std::map<long, ThreadUse> out;
    for (pid_t p : pids) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
            // A thread may end between the listing and the read.
            std::ifstream comm(task.path() / "comm"), sched(task.path() / "schedstat");
            ThreadUse use;
            if (!std::getline(comm, use.name) || !(sched >> use.seconds >> use.waited >> use.runs)) continue;
            if (use.name.rfind("llvmpipe-", 0) == 0) use.name = "llvmpipe-*";
            use.seconds /= 1e9;
            use.waited /= 1e9;
            const long tid = std::stol(task.path().filename().string());
            // The page's thread apart from the others of its name (libpas's scavenger among them).
            if (tid == p) use.name += " (main)";
            out[tid] = use;
        }
    }
    return out;
}

std::map<long, ThreadUse> web_thread_use(pid_t root) { return thread_use(web_processes(root)); }

// The threads of the UI process `root` itself.
std::map<long, ThreadUse> ui_thread_use(pid_t root) { return thread_use({root}); }

// Which threads used the CPU between two readings, by name, largest first: CPU seconds a
// second, and with `wakes` the times a second they were run. A thread that ended in between
// is not counted (its time is in the process's own figure).
std::string thread_shares(const std::map<long, ThreadUse>& before, const std::map<long, ThreadUse>& after, double seconds,
                          size_t most = 5, bool wakes = false) {
    std::map<std::string, std::pair<double, double>> by_name;
    for (const auto& [tid, use] : after) {
        const auto b = before.find(tid);
        auto& [d, r] = by_name[use.name];
        d += use.seconds - (b == before.end() ? 0 : b->second.seconds);
        r += use.runs - (b == before.end() ? 0 : b->second.runs);
    }
    std::vector<std::tuple<double, double, std::string>> used;
    for (const auto& [name, dr] : by_name)
        if (dr.first > 0) used.emplace_back(dr.first / seconds, dr.second / seconds, name);
    std::sort(used.rbegin(), used.rend());
    std::string text;
    for (size_t i = 0; i < used.size() && i < most; ++i) {
        char part[128];
        const auto& [share, rate, name] = used[i];
        if (wakes) std::snprintf(part, sizeof part, "%s%s %.5f (%.1f/s)", i ? ", " : "", name.c_str(), share, rate);
        else std::snprintf(part, sizeof part, "%s%s %.2f", i ? ", " : "", name.c_str(), share);
        text += part;
    }
    return text;
}

// CPU seconds a wall second of the web process under `root` over `seconds`.
double web_cpu_rate(pid_t root, double seconds) {
    const double c0 = web_process_cpu_ms(root);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (web_process_cpu_ms(root) - c0) / 1000.0 / seconds_since(t0);
}

// The same, with each thread's share of it: the threads are read every 100 ms, so one that
// ends in between (a worker's) is counted up to its last reading.
// `page` gets the page's thread's seconds on a CPU and waiting for one.
double web_cpu_rate(pid_t root, double seconds, std::string& threads, std::pair<double, double>* page = nullptr) {
    const double c0 = web_process_cpu_ms(root);
    const auto t0 = Clock::now();
    const auto before = web_thread_use(root);
    auto last = before;
    while (seconds_since(t0) < seconds) {
        std::this_thread::sleep_for(100ms);
        for (const auto& [tid, use] : web_thread_use(root)) last[tid] = use;
    }
    const double span = seconds_since(t0);
    threads = thread_shares(before, last, span, 10);
    if (page) {
        *page = {0, 0};
        for (const auto& [tid, use] : last) {
            const auto b = before.find(tid);
            if (b == before.end() || use.name.find(" (main)") == std::string::npos) continue;
            page->first += use.seconds - b->second.seconds;
            page->second += use.waited - b->second.waited;
        }
    }
    return (web_process_cpu_ms(root) - c0) / 1000.0 / span;
}

// Animation frames a second a page gets, counted in the page over `ms`.
std::string animation_frames(int ms) {
    return "const span = " + std::to_string(ms) + R"JS(;
        return await new Promise((resolve) => {
          let n = 0, first = null;
          const step = (now) => {
            if (first === null) first = now; else n += 1;
            if (now - first < span) requestAnimationFrame(step); else resolve(n * 1000 / (now - first));
          };
          requestAnimationFrame(step);
        });)JS";
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Frames a window presents over `area` (window coordinates), seen as X damage: each damage event
// whose region touches the area, events less than 2 ms apart counted once (one picture can
// arrive in several requests). With `drag`, the X server's pointer holds the right button over
// the area's centre and moves on a circle meanwhile.
double presented_per_second(const std::string& display_name, unsigned long xid, Rect area, double seconds, bool drag) {
    ::Display* dpy = XOpenDisplay(display_name.c_str());
    if (!dpy) throw std::runtime_error("cannot open display " + display_name);
    int damage_event = 0, damage_error = 0, fixes_event = 0, fixes_error = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error) || !XFixesQueryExtension(dpy, &fixes_event, &fixes_error))
        throw std::runtime_error("the X server has no DAMAGE or XFIXES");
    const Window window = static_cast<Window>(xid);
    const Damage damage = XDamageCreate(dpy, window, XDamageReportNonEmpty);
    const XserverRegion parts = XFixesCreateRegion(dpy, nullptr, 0);
    XDamageSubtract(dpy, damage, None, None);
    XSync(dpy, False);

    std::atomic<bool> done{false};
    std::thread pointer;
    if (drag) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), area.x + area.w / 2, area.y + area.h / 2, &rx, &ry, &child);
        pointer = std::thread([&, rx, ry] {
            ::Display* input = XOpenDisplay(display_name.c_str());
            XTestFakeMotionEvent(input, -1, rx, ry, 0);
            XTestFakeButtonEvent(input, 3, True, 0);
            XFlush(input);
            const auto t0 = Clock::now();
            // 125 pointer moves a second, as a mouse reports them.
            for (int i = 1; !done; ++i) {
                const double t = seconds_since(t0);
                XTestFakeMotionEvent(input, -1, rx + static_cast<int>(std::lround(std::min(area.w / 3, 240) * std::sin(t * 1.5))),
                                     ry + static_cast<int>(std::lround(std::min(area.h / 6, 60) * std::sin(t * 3))), 0);
                XFlush(input);
                std::this_thread::sleep_until(t0 + i * 8ms);
            }
            XTestFakeButtonEvent(input, 3, False, 0);
            XFlush(input);
            XCloseDisplay(input);
        });
    }
    int frames = 0;
    double last = -1;
    const auto t0 = Clock::now();
    const int fd = ConnectionNumber(dpy);
    while (seconds_since(t0) < seconds) {
        if (!XPending(dpy)) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != damage_event + XDamageNotify) continue;
        XDamageSubtract(dpy, damage, None, parts);
        XRectangle bounds;
        int count = 0;
        XRectangle* rects = XFixesFetchRegionAndBounds(dpy, parts, &count, &bounds);
        if (rects) XFree(rects);
        const bool touches = bounds.x < area.x + area.w && bounds.x + bounds.width > area.x &&
                             bounds.y < area.y + area.h && bounds.y + bounds.height > area.y;
        const double at = seconds_since(t0);
        if (touches && (last < 0 || at - last > 0.002)) ++frames;
        if (touches) last = at;
    }
    const double elapsed = seconds_since(t0);
    done = true;
    if (pointer.joinable()) pointer.join();
    XFixesDestroyRegion(dpy, parts);
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    return frames / elapsed;
}

// The bare window as a child in its own process group, driven over its standard input.
class Bare {
public:
    Bare(const std::string& display, bool dmabuf, const std::vector<std::string>& args) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0 || kv.rfind("DISPLAY=", 0) == 0 ||
                kv.rfind("WEBKIT_DISABLE_DMABUF_RENDERER=", 0) == 0)
                continue;
            env.push_back(kv);
        }
        env.push_back("HOME=" + home_.path.string());
        env.push_back("XDG_DATA_HOME=" + (home_.path / "share").string());
        env.push_back("XDG_CACHE_HOME=" + (home_.path / "cache").string());
        env.push_back("XDG_CONFIG_HOME=" + (home_.path / "config").string());
        env.push_back("DISPLAY=" + display);
        if (!dmabuf) env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
        env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
        env.push_back("NO_AT_BRIDGE=1");
        std::vector<char*> e;
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<std::string> argv_s{CORVANE_BARE_WINDOW_BIN, "--control"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_s) argv.push_back(s.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        ::close(in[0]);
        if (rc != 0) throw std::runtime_error("cannot start the bare window");
        out_ = out[0];
        in_ = in[1];
        while (line() != "ready") {
        }
    }
    ~Bare() {
        ::close(in_);
        ::close(out_);
        ::kill(-pid_, SIGCONT);
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::this_thread::sleep_for(200ms);
        ::kill(-pid_, SIGKILL);
    }
    pid_t pid() const { return pid_; }
    // The body of an async function, on one line; its answer.
    Json eval(std::string body) {
        for (char& c : body)
            if (c == '\n') c = ' ';
        body += "\n";
        if (::write(in_, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
            throw std::runtime_error("the bare window does not listen");
        for (;;) {
            const std::string l = line();
            if (l.rfind("= ", 0) == 0) return Json::parse(l.substr(2));
            if (l.rfind("! ", 0) == 0) throw std::runtime_error("bare window: " + l);
        }
    }

private:
    std::string line() {
        std::string l;
        char c;
        while (::read(out_, &c, 1) == 1) {
            if (c == '\n') return l;
            l.push_back(c);
        }
        throw std::runtime_error("the bare window ended");
    }
    TempDir home_;
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
};

unsigned long bare_xid(const corvane::e2e::Display& display) {
    const std::string id = command_output("DISPLAY=" + display.name() +
                                          " timeout 20 xdotool search --sync --onlyvisible --name '^corvane bare window$' | head -1");
    if (id.empty()) throw std::runtime_error("the bare window did not show");
    return std::stoul(id);
}

// Stops a program's processes while the other one is measured (each one: WebKit's sandbox puts
// its helpers in sessions of their own).
struct Paused {
    explicit Paused(pid_t root) : tree_(process_tree(root)) {
        for (pid_t p : tree_) ::kill(p, SIGSTOP);
    }
    ~Paused() {
        for (pid_t p : tree_) ::kill(p, SIGCONT);
    }
    std::vector<pid_t> tree_;
};

// Extra variables for the client alone (--client-env K=V), to try a renderer setting.
Client::Env client_env_extra;
// Extra switches for the bare window (--bare-arg ARG).
std::vector<std::string> bare_args_extra;

std::vector<std::string> bare_args(std::vector<std::string> args) {
    args.insert(args.end(), bare_args_extra.begin(), bare_args_extra.end());
    return args;
}

Client::Env renderer_env(bool dmabuf) {
    Client::Env env = client_env_extra;
    if (dmabuf) env["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
    return env;
}

struct Idle {
    double early = 0, settled = 0, frames = 0;
    double early_busy = 0;      // the page's longest busy stretch in the first stretch, ms
    int early_over100 = 0;      // its stretches over 100 ms
    std::string early_gaps, early_threads;
    std::pair<double, double> early_page;  // the page's thread over the first stretch: s on a CPU, s waiting for one
    double ui = 0, others = 0;  // the client's UI process and its other processes, settled
    double warm_up = 0;         // seconds waited for the tools' warm-up after the first stretch
    int figures = 0;            // latency figures written in the settled stretch
    std::string threads, ui_threads;
};

void print_pair(const char* what, const std::vector<double>& figure, const std::vector<double>& anchor, const char* goal,
                int digits = 3) {
    std::vector<double> ratios;
    for (size_t i = 0; i < figure.size() && i < anchor.size(); ++i)
        if (anchor[i] > 0) ratios.push_back(figure[i] / anchor[i]);
    std::printf("median %s: client %.*f, bare window %.*f: %.2fx%s%s%s\n", what, digits, median(figure), digits, median(anchor),
                median(ratios), *goal ? " (" : "", goal, *goal ? ")" : "");
}

// The client's tools draw their first pictures once in workers (or start once in hidden frames)
// as the user starts (their first start is warmed up): that is start-up, not idle, so the settled
// stretch begins when it is over.
double wait_for_warm_up(Client& client, double limit) {
    const auto t0 = Clock::now();
    int quiet = 0;
    while (quiet < 2 && seconds_since(t0) < limit) {
        quiet = client.eval("return document.documentElement.dataset.toolWarmup !== 'running' && "
                            "document.querySelector('.tool-warmup-frame') === null;") == true ? quiet + 1 : 0;
        std::this_thread::sleep_for(500ms);
    }
    return seconds_since(t0);
}

void run_idle(int rounds, double seconds, double settled_seconds, bool dmabuf, const std::vector<std::string>& after_sign_in,
              bool client_only, const std::string& bare_after, const std::string& before_sign_in) {
    Keyring keyring;
    if (!keyring.ok()) throw std::runtime_error("no private Secret Service could be started");
    corvane::test_support::LocalService service({"--user", kUser, "--password", kPassword});
    corvane::e2e::Display client_display, bare_display;
    std::printf("idle, %s renderer, settled stretch %.0f s; load average at start: %s\n", dmabuf ? "DMA-BUF" : "non-DMA-BUF",
                settled_seconds, load_average().c_str());
    std::vector<double> c_early, c_settled, c_frames, b_early, b_settled, b_frames, c_busy;
    for (int r = 0; r < rounds; ++r) {
        Idle c, b;
        const std::string load = load_average();
        const auto measure_client = [&] {
            service.reset();
            Client client(client_display.name(), renderer_env(dmabuf), true, &keyring);
            sign_in_through_form(client, service.origin(), kUser, kPassword, watch_busy_stretches() + before_sign_in);
            // "label: body" runs the body in that window instead of the main one; "destroy: label"
            // destroys that window.
            for (const std::string& step : after_sign_in) {
                if (step.rfind("destroy: ", 0) == 0) {
                    std::printf("destroyed %s: %s\n", step.substr(9).c_str(),
                                client.request({{"op", "destroy"}, {"window", step.substr(9)}}).dump().c_str());
                    continue;
                }
                const auto colon = step.find(": ");
                const bool labelled = colon != std::string::npos && step.find_first_of(" ;(") > colon;
                const std::string window = labelled ? step.substr(0, colon) : "main";
                std::printf("after sign-in, %s: %s\n", window.c_str(),
                            client.eval(labelled ? step.substr(colon + 2) : step, window).dump().c_str());
            }
            c.early = web_cpu_rate(client.pid(), seconds, c.early_threads, &c.early_page);
            // The page's thread over the same stretch, from the workspace's showing on.
            const Json busy = client.eval(busy_stretches_after_show(0, seconds * 1000));
            client.eval("if (window.__busy) window.__busy.stopped = true; return true;");
            if (busy.is_object()) {
                c.early_busy = busy["longest"].get<double>();
                c.early_over100 = busy["over100"].get<int>();
                c.early_gaps = busy["gaps"].dump();
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            c.warm_up = wait_for_warm_up(client, 60);
            const pid_t ui = client.pid();
            const auto threads = web_thread_use(ui);
            const auto ui_threads = thread_use({ui});
            const double ui0 = process_cpu_s(ui), all0 = tree_cpu_ms(ui);
            // How often the top bar's latency figure changed (each change is a repaint).
            client.eval(R"JS(
                const b = document.getElementById('networkTestButton');
                window.__idleFigures = 0;
                if (b) new MutationObserver(() => { window.__idleFigures += 1; }).observe(b, { childList: true, characterData: true, subtree: true });
                return true;)JS");
            const auto t0 = Clock::now();
            const double web0 = web_process_cpu_ms(ui);
            std::this_thread::sleep_for(std::chrono::duration<double>(settled_seconds));
            const double web1 = web_process_cpu_ms(ui), span = seconds_since(t0);
            c.settled = (web1 - web0) / 1000 / span;
            c.ui = (process_cpu_s(ui) - ui0) / span;
            c.others = ((tree_cpu_ms(ui) - all0) - (web1 - web0)) / 1000 / span - c.ui;
            c.figures = client.eval("return window.__idleFigures;").get<int>();
            c.threads = thread_shares(threads, web_thread_use(ui), span, 8, true);
            c.ui_threads = thread_shares(ui_threads, thread_use({ui}), span, 8, true);
            c.frames = client.eval(animation_frames(2000)).get<double>();
            keep_screenshot(client_display, "idle-client");
            close_client(client);
        };
        const auto measure_bare = [&] {
            Bare bare(bare_display.name(), dmabuf, bare_args({}));
            if (!bare_after.empty()) std::printf("bare window: %s\n", bare.eval(bare_after).dump().c_str());
            b.early = web_cpu_rate(bare.pid(), seconds, b.early_threads);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const auto threads = web_thread_use(bare.pid());
            const auto t0 = Clock::now();
            b.settled = web_cpu_rate(bare.pid(), settled_seconds);
            b.threads = thread_shares(threads, web_thread_use(bare.pid()), seconds_since(t0), 8, true);
            b.frames = bare.eval(animation_frames(2000)).get<double>();
            keep_screenshot(bare_display, "idle-bare");
        };
        if (client_only) measure_client();
        else if (r % 2 == 0) measure_bare(), measure_client();
        else measure_client(), measure_bare();
        std::printf("round %d: web process CPU s/s after sign-in %.5f, settled %.5f (%s), %.1f animation frames/s; bare window "
                    "%.5f, %.5f, %.1f; load %s\n",
                    r + 1, c.early, c.settled, c.threads.c_str(), c.frames, b.early, b.settled, b.frames, load.c_str());
        std::printf("round %d, settled: client UI process %.5f CPU s/s (%s), its other processes %.5f; latency figure changed %d "
                    "times; warm-up waited %.1f s; bare window web process threads: %s\n",
                    r + 1, c.ui, c.ui_threads.c_str(), c.others, c.figures, c.warm_up, b.threads.c_str());
        std::printf("round %d, first %.0f s after sign-in: client web process threads %s; the page busy for at most %.0f ms at a "
                    "time, %d stretches over 100 ms (ms after the workspace showed, length: %s); the page's thread on a CPU "
                    "%.0f ms, waiting for one %.0f ms; bare window threads %s\n",
                    r + 1, seconds, c.early_threads.c_str(), c.early_busy, c.early_over100, c.early_gaps.c_str(),
                    c.early_page.first * 1000, c.early_page.second * 1000, b.early_threads.c_str());
        c_early.push_back(c.early), c_settled.push_back(c.settled), c_frames.push_back(c.frames), c_busy.push_back(c.early_busy);
        b_early.push_back(b.early), b_settled.push_back(b.settled), b_frames.push_back(b.frames);
    }
    print_pair("idle web process CPU s/s, settled", c_settled, b_settled, "goal at most 1.5x", 5);
    print_pair("idle web process CPU s/s, first stretch after sign-in", c_early, b_early, "", 5);
    std::printf("median longest busy stretch of the page in the first %.0f s after sign-in: %.0f ms (goal at most 100 ms)\n",
                seconds, median(c_busy));
    print_pair("idle animation frames/s", c_frames, b_frames, "goal at least 55 frames/s");
    std::printf("load average at end: %s\n", load_average().c_str());
}

// The render bench's scene (500 walls, kItems items), from the editor's own generator.
std::string bench_scene() {
    const std::string scene = command_output("cd '" + source_dir().string() + "' && node web/AIModel2/bench/bench-scene.mjs " +
                                             std::to_string(kItems));
    if (scene.empty() || scene[0] != '{') throw std::runtime_error("no bench scene from bench-scene.mjs");
    if (!fs::exists(source_dir() / "web" / "dist" / "AIModel2" / "index.html"))
        throw std::runtime_error("the editor is not built (npm run build)");
    return scene;
}

struct EditorView {
    Rect area;  // the view's place in the main window
    double ratio = 1;  // its pixel ratio at rest
    std::string window;  // the main window's inner size
};

// Opens the editor with `scene` and waits until every item is drawn.
EditorView show_bench_scene(Client& client, const std::string& scene) {
    if (client.eval(open_editor_with_scene(scene)) != true) throw std::runtime_error("the editor did not open");
    const std::string items = "return Object.values(w.__editorProbe.items()).filter((i) => i.meshes > 0).length === " +
                              std::to_string(kItems) + ";";
    if (wait_until([&] { return client.eval(in_editor(items)); }, 180s) != true)
        throw std::runtime_error("the editor did not show its items: " + client.stderr_text());
    const Json view = client.eval(in_editor(R"JS(
        const c = d.querySelector('canvas');
        const frame = document.getElementById('tarvik2Frame').getBoundingClientRect();
        const r = c.getBoundingClientRect();
        return { x: Math.round(frame.left + r.left), y: Math.round(frame.top + r.top), w: Math.round(r.width), h: Math.round(r.height),
                 ratio: c.width / r.width, window: `${window.innerWidth} x ${window.innerHeight}` };)JS"));
    return {{view["x"].get<int>(), view["y"].get<int>(), view["w"].get<int>(), view["h"].get<int>()}, view["ratio"].get<double>(),
            view["window"].get<std::string>()};
}

void run_orbit(int rounds, double seconds, bool dmabuf, bool governor, const std::vector<std::string>& before_drag,
               const std::vector<std::string>& after_drag) {
    const std::string scene = bench_scene();
    corvane::e2e::Display client_display, bare_display;
    Client client(client_display.name(), renderer_env(dmabuf));
    const EditorView view = show_bench_scene(client, scene);
    const Rect area = view.area;
    for (const std::string& step : before_drag) std::printf("before the drag: %s\n", client.eval(step).dump().c_str());
    const double ratio = view.ratio;
    std::printf("orbit, %s renderer: the view %d x %d at (%d, %d), pixel ratio %.2f, window %s; load average at start: %s\n",
                dmabuf ? "DMA-BUF" : "non-DMA-BUF", area.w, area.h, area.x, area.y, ratio,
                view.window.c_str(), load_average().c_str());
    Bare bare(bare_display.name(), dmabuf,
              bare_args({"--webgl", std::to_string(area.x), std::to_string(area.y), std::to_string(area.w),
                         std::to_string(area.h), std::to_string(ratio)}));
    const unsigned long bare_window = bare_xid(bare_display);
    const unsigned long client_window = client.window("main")["xid"].get<unsigned long>();
    const std::string drawn = in_editor("return { frame: w.__editorProbe.renderer().render.frame, ratio: d.querySelector('canvas').width / d.querySelector('canvas').getBoundingClientRect().width };");
    // The canvas's ratio sampled every 50 ms of the page's time through the drag: the share of
    // it drawn at the full ratio, and the lowest ratio seen.
    const std::string sample_ratio = in_editor(R"JS(
        const c = d.querySelector('canvas');
        w.__ratioSeen = { full: 0, all: 0, lowest: Infinity };
        w.__ratioTimer = setInterval(() => {
            const r = c.width / c.getBoundingClientRect().width;
            w.__ratioSeen.all += 1;
            if (r > )JS" + std::to_string(ratio - 0.01) + R"JS() w.__ratioSeen.full += 1;
            w.__ratioSeen.lowest = Math.min(w.__ratioSeen.lowest, r);
        }, 50);
        return true;)JS");
    const std::string ratio_seen = in_editor(R"JS(
        clearInterval(w.__ratioTimer);
        const s = w.__ratioSeen;
        return { full: s.all ? s.full / s.all : 1, lowest: Number.isFinite(s.lowest) ? s.lowest : 0 };)JS");
    std::vector<double> figure, anchor, drawn_rate, ratios, full_rates, full_shares;
    for (int r = 0; r < rounds; ++r) {
        double c = 0, b = 0, drew = 0, settled_ratio = 0, others = 0, full = 0, full_share = 1, lowest = ratio;
        std::string shares, ui_shares, bare_shares, bare_ui_shares;
        const std::string load = load_average();
        const auto measure_client = [&] {
            Paused other(bare.pid());
            const Json before = client.eval(drawn);
            if (governor) client.eval(sample_ratio);
            const auto threads = web_thread_use(client.pid());
            const auto ui_threads = ui_thread_use(client.pid());
            const double ui0 = tree_cpu_ms(client.pid()) - web_process_cpu_ms(client.pid());
            const auto t0 = Clock::now();
            c = presented_per_second(client_display.name(), client_window, area, seconds, true);
            shares = thread_shares(threads, web_thread_use(client.pid()), seconds_since(t0));
            ui_shares = thread_shares(ui_threads, ui_thread_use(client.pid()), seconds_since(t0));
            others = (tree_cpu_ms(client.pid()) - web_process_cpu_ms(client.pid()) - ui0) / 1000 / seconds_since(t0);
            const Json after = client.eval(drawn);
            drew = (after["frame"].get<double>() - before["frame"].get<double>()) / seconds_since(t0);
            settled_ratio = after["ratio"].get<double>();
            for (const std::string& step : after_drag) std::printf("after the drag: %s\n", client.eval(step).dump().c_str());
            keep_screenshot(client_display, "orbit-client");
            if (governor) {
                const Json seen = client.eval(ratio_seen);
                if (seen.is_object()) full_share = seen["full"].get<double>(), lowest = seen["lowest"].get<double>();
            }
            std::this_thread::sleep_for(500ms);
        };
        const auto measure_bare = [&] {
            Paused other(client.pid());
            const auto threads = web_thread_use(bare.pid());
            const auto ui_threads = ui_thread_use(bare.pid());
            const auto t0 = Clock::now();
            b = presented_per_second(bare_display.name(), bare_window, area, seconds, true);
            bare_shares = thread_shares(threads, web_thread_use(bare.pid()), seconds_since(t0));
            bare_ui_shares = thread_shares(ui_threads, ui_thread_use(bare.pid()), seconds_since(t0));
        };
        const auto measure_full = [&] {
            Paused other(bare.pid());
            client.eval(in_editor("w.__editorProbe.holdFullRatio(true); return true;"));
            full = presented_per_second(client_display.name(), client_window, area, seconds, true);
            client.eval(in_editor("w.__editorProbe.holdFullRatio(false); return true;"));
            std::this_thread::sleep_for(500ms);
        };
        if (r % 2 == 0) measure_bare(), measure_client();
        else measure_client(), measure_bare();
        if (governor) measure_full();
        std::printf("round %d: client presented %.1f frames/s over the view (the editor drew %.1f/s, pixel ratio %.2f after "
                    "the drag; web process threads CPU s/s: %s; the other processes %.2f); bare window %.1f; %.2fx; load %s\n",
                    r + 1, c, drew, settled_ratio, shares.c_str(), others, b, b > 0 ? c / b : 0, load.c_str());
        std::printf("round %d, threads CPU s/s: client UI process %s; bare web process %s; bare UI process %s\n", r + 1,
                    ui_shares.c_str(), bare_shares.c_str(), bare_ui_shares.c_str());
        figure.push_back(c), anchor.push_back(b), drawn_rate.push_back(drew), ratios.push_back(settled_ratio);
        if (governor) {
            std::printf("round %d, governor: %.1f frames/s at pixel ratio %.2f against %.1f at the full ratio %.2f: %.2fx; "
                        "%.0f %% of the drag at the full ratio, lowest %.2f\n", r + 1, c, settled_ratio, full, ratio,
                        full > 0 ? c / full : 0, full_share * 100, lowest);
            full_rates.push_back(full), full_shares.push_back(full_share);
        }
    }
    print_pair("orbit by mouse, frames presented a second", figure, anchor, "goal at least 0.8x");
    if (governor) {
        std::vector<double> gains;
        for (size_t i = 0; i < figure.size(); ++i)
            if (full_rates[i] > 0) gains.push_back(figure[i] / full_rates[i]);
        std::printf("median orbit with the motion governor, frames presented a second: %.3f at pixel ratio %.2f, "
                    "at the full ratio %.3f: %.2fx, %.0f %% of the drag at the full ratio (goal: a lower ratio only where it "
                    "presents more, else the full ratio)\n",
                    median(figure), median(ratios), median(full_rates), median(gains), median(full_shares) * 100);
    }
    std::printf("load average at end: %s\n", load_average().c_str());
    close_client(client);
}


// --- input: a click's way to the page, and a held key's walk ---

// A sequence fixed by its seed, so every run clicks the same places after the same pauses.
struct Steps {
    std::uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    }
};

// Records, by the page's clock (ms since the epoch), each primary-button pointerdown as its
// listener runs, and the gaps between animation frames.
// `w` is the window that listens.
const char* kInputListener = R"JS(
    if (!w.__inputSeen) {
      w.__inputSeen = [];
      w.addEventListener('pointerdown', (e) => {
        if (e.button === 0) w.__inputSeen.push({ at: w.performance.timeOrigin + w.performance.now() });
      }, true);
      w.__frameGaps = { on: false, last: 0, gaps: [] };
      const tick = (now) => {
        const g = w.__frameGaps;
        if (g.on && g.last) g.gaps.push(now - g.last);
        g.last = g.on ? now : 0;
        w.requestAnimationFrame(tick);
      };
      w.requestAnimationFrame(tick);
    }
    w.__inputSeen.length = 0;
    Object.assign(w.__frameGaps, { on: true, last: 0, gaps: [] });
    return true;)JS";

const char* kInputRead = R"JS(
    w.__frameGaps.on = false;
    const gaps = w.__frameGaps.gaps;
    return { seen: w.__inputSeen.slice(), longest: gaps.length ? Math.max(...gaps) : 0,
             pauses: gaps.filter((g) => g > 500).length, span: gaps.reduce((a, b) => a + b, 0) };)JS";

// Clicks the left button `count` times over the middle of `area` (window coordinates) through
// the X server (XTEST), after pauses of 300-800 ms; the moment (ms since the epoch) each press
// was sent.
std::vector<double> click_area(const std::string& display_name, unsigned long xid, Rect area, int count, std::uint32_t seed) {
    ::Display* dpy = XOpenDisplay(display_name.c_str());
    if (!dpy) throw std::runtime_error("cannot open display " + display_name);
    int ox = 0, oy = 0;
    Window child;
    XTranslateCoordinates(dpy, static_cast<Window>(xid), DefaultRootWindow(dpy), area.x, area.y, &ox, &oy, &child);
    Steps steps{seed};
    std::vector<double> sent;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(0.3 + 0.5 * steps.next()));
        const int x = ox + static_cast<int>(area.w * (0.2 + 0.6 * steps.next()));
        const int y = oy + static_cast<int>(area.h * (0.2 + 0.6 * steps.next()));
        XTestFakeMotionEvent(dpy, -1, x, y, 0);
        XFlush(dpy);
        std::this_thread::sleep_for(30ms);
        sent.push_back(epoch_ms());
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XFlush(dpy);
        std::this_thread::sleep_for(40ms);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XFlush(dpy);
    }
    XCloseDisplay(dpy);
    return sent;
}

struct Clicks {
    std::vector<double> latency;  // ms from the press sent to the listener
    double longest_gap = 0, pauses_per_10s = 0, offset = 0;
    int lost = 0;
};

// Pairs the presses sent with the pointerdowns the page saw, in order.
Clicks read_clicks(const std::vector<double>& sent, const Json& page) {
    Clicks out;
    const Json& seen = page["seen"];
    const size_t n = std::min(sent.size(), seen.size());
    for (size_t i = 0; i < n; ++i) {
        out.latency.push_back(seen[i]["at"].get<double>() - sent[i]);
    }
    out.lost = static_cast<int>(sent.size() - n);
    out.longest_gap = page["longest"].get<double>();
    const double span = page["span"].get<double>();
    out.pauses_per_10s = span > 0 ? page["pauses"].get<double>() * 10000 / span : 0;
    return out;
}

// How far the page's clock (timeOrigin + now) runs ahead of the wall clock, in ms: the reading
// of the quickest of a few round trips, taken halfway through it.
double page_clock_offset(const std::function<Json(const std::string&)>& eval) {
    double best = 1e9, offset = 0;
    for (int i = 0; i < 7; ++i) {
        const double t0 = epoch_ms();
        const double page = eval("return w.performance.timeOrigin + w.performance.now();").get<double>();
        const double t1 = epoch_ms();
        if (t1 - t0 < best) best = t1 - t0, offset = page - (t0 + t1) / 2;
    }
    return offset;
}

// The clicks over a window once its listener is in place; waits until the page has seen them all.
Clicks clicks_in(const std::string& display, unsigned long xid, Rect area, int count, std::uint32_t seed,
                 const std::function<Json(const std::string&)>& eval) {
    if (eval(kInputListener) != true) throw std::runtime_error("the page's pointer listener did not start");
    const double offset = page_clock_offset(eval);
    const auto sent = click_area(display, xid, area, count, seed);
    wait_until([&] { return eval("return w.__inputSeen.length >= " + std::to_string(count) + " || null;"); }, 30s);
    Clicks out = read_clicks(sent, eval(kInputRead));
    for (double& l : out.latency) l -= offset;
    out.offset = offset;
    return out;
}

// One big room with a spawn point in its middle, for the walk; then the editor opened.
std::string open_walk_scene() {
    const char* spawn = R"JS(
        nodes[id('spawn', 1)] = { object: 'node', id: id('spawn', 1), type: 'spawn', parentId: level, children: [], position: [0, 0, 0], rotation: 0 };
        nodes[level].children.push(id('spawn', 1));)JS";
    return stored_editor_scene({.width = 30, .depth = 30, .level_height = 2.8, .more = spawn}) + signed_in_workspace() +
           open_editor_mode() + "return true;";
}

// W held `hold` seconds in walk mode, entered with real clicks (the roam tab, then its button);
// the metres walked on the plan, once per round.
std::vector<double> walk_rounds(const corvane::e2e::Display& display, bool dmabuf, int rounds, double hold) {
    Client client(display.name(), renderer_env(dmabuf));
    if (client.eval(open_walk_scene()) != true) throw std::runtime_error("the editor did not open");
    if (wait_until([&] { return client.eval(in_editor("return true;")); }, 180s) != true)
        throw std::runtime_error("the editor's view did not get ready: " + client.stderr_text());
    const unsigned long xid = client.window("main")["xid"].get<unsigned long>();
    ::Display* dpy = XOpenDisplay(display.name().c_str());
    if (!dpy) throw std::runtime_error("cannot open display " + display.name());
    const auto place = [&](const std::string& selector) {
        return client.eval(in_editor("const e = d.querySelector(" + Json(selector).dump() + R"JS();
            if (!e) return null;
            const fr = document.getElementById('tarvik2Frame').getBoundingClientRect();
            const r = e.getBoundingClientRect();
            return r.width > 0 ? { x: Math.round(fr.left + r.left + r.width / 2), y: Math.round(fr.top + r.top + r.height / 2) } : null;)JS"));
    };
    const auto click = [&](const std::string& selector) {
        const Json p = wait_until([&] { return place(selector); }, 30s);
        if (!p.is_object()) throw std::runtime_error("nothing to click at " + selector);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy, static_cast<Window>(xid), DefaultRootWindow(dpy), p["x"].get<int>(), p["y"].get<int>(), &rx, &ry, &child);
        XTestFakeMotionEvent(dpy, -1, rx, ry, 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 30);
        XFlush(dpy);
    };
    const std::string state = in_editor(R"JS(
        const walk = d.querySelector('[data-action="walk"]');
        const probe = w.__editorProbe.walk?.();
        return { walking: walk?.textContent === '退出漫游视角', locked: d.pointerLockElement?.tagName === 'CANVAS',
                 eye: probe?.eye ?? null };)JS");
    const KeyCode w_key = XKeysymToKeycode(dpy, XK_w), escape = XKeysymToKeycode(dpy, XK_Escape);
    std::vector<double> walked;
    for (int r = 0; r < rounds; ++r) {
        // The tab toggles: clicked only while its walk button is not shown.
        if (!place("[data-action=\"walk\"]").is_object()) click("[data-tab=\"roam\"]");
        click("[data-action=\"walk\"]");
        const Json entered = wait_until([&] {
            const Json s = client.eval(state);
            if (!s.is_object() || !s["walking"].get<bool>() || !s["eye"].is_array()) return Json();
            return dmabuf && !s["locked"].get<bool>() ? Json() : s;
        }, 60s);
        if (!entered.is_object()) throw std::runtime_error("walk mode did not start: " + client.eval(state).dump());
        std::this_thread::sleep_for(1s);  // the walker settles on the floor
        const Json from = client.eval(state);
        // The page's keydown of W and its animation frames and drawn frames through the hold.
        client.eval(in_editor(R"JS(
            w.__walkKey = null;
            w.__walkKeyUp = null;
            if (!w.__walkKeyListener) {
              w.__walkKeyListener = (e) => {
                const at = w.performance.timeOrigin + w.performance.now();
                if (e.code !== 'KeyW') return;
                if (e.type === 'keydown' && w.__walkKey === null) w.__walkKey = at;
                if (e.type === 'keyup' && w.__walkKeyUp === null) w.__walkKeyUp = at;
              };
              w.addEventListener('keydown', w.__walkKeyListener, true);
              w.addEventListener('keyup', w.__walkKeyListener, true);
            }
            w.__walkGaps = { last: 0, gaps: [], on: true, drawn: w.__editorProbe.renderer().render.frame };
            const tick = (now) => {
              const g = w.__walkGaps;
              if (!g.on) return;
              if (g.last) g.gaps.push(now - g.last);
              g.last = now;
              w.requestAnimationFrame(tick);
            };
            w.requestAnimationFrame(tick);
            return true;)JS"));
        const double offset = page_clock_offset([&](const std::string& body) { return client.eval(in_editor(body)); });
        const double pressed = epoch_ms();
        XTestFakeKeyEvent(dpy, w_key, True, 0);
        XFlush(dpy);
        std::this_thread::sleep_for(std::chrono::duration<double>(hold));
        const double released = epoch_ms();
        XTestFakeKeyEvent(dpy, w_key, False, 0);
        XFlush(dpy);
        // Until the walker has stopped.
        Json to = client.eval(state);
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(250ms);
            const Json now = client.eval(state);
            if (now["eye"] == to["eye"]) break;
            to = now;
        }
        walked.push_back(std::hypot(to["eye"][0].get<double>() - from["eye"][0].get<double>(),
                                    to["eye"][2].get<double>() - from["eye"][2].get<double>()));
        const Json seen = client.eval(in_editor(R"JS(
            const g = w.__walkGaps;
            g.on = false;
            return { key: w.__walkKey, up: w.__walkKeyUp, longest: g.gaps.length ? Math.max(...g.gaps) : 0, frames: g.gaps.length,
                     span: g.gaps.reduce((a, b) => a + b, 0), over100: g.gaps.filter((x) => x > 100).length,
                     drawn: w.__editorProbe.renderer().render.frame - g.drawn };)JS"));
        const double span_s = seen["span"].get<double>() / 1000;
        std::printf("walk round %d: W held %.1f s walked %.2f m%s; W to the page's keydown %.0f ms, its release to keyup %.0f ms; animation frames %.1f/s, "
                    "longest gap %.0f ms, %d gaps over 100 ms; the editor drew %.1f frames/s; load %s\n",
                    r + 1, hold, walked.back(), entered["locked"].get<bool>() ? " (pointer locked)" : " (looking by dragging)",
                    seen["key"].is_number() ? seen["key"].get<double>() - offset - pressed : -1,
                    seen["up"].is_number() ? seen["up"].get<double>() - offset - released : -1,
                    span_s > 0 ? seen["frames"].get<double>() / span_s : 0, seen["longest"].get<double>(), seen["over100"].get<int>(),
                    span_s > 0 ? seen["drawn"].get<double>() / span_s : 0, load_average().c_str());
        XTestFakeKeyEvent(dpy, escape, True, 0);
        XTestFakeKeyEvent(dpy, escape, False, 20);
        XFlush(dpy);
        wait_until([&] { const Json s = client.eval(state); return s.is_object() && !s["walking"].get<bool>() ? Json(true) : Json(); }, 30s);
        std::this_thread::sleep_for(500ms);
    }
    XCloseDisplay(dpy);
    close_client(client);
    return walked;
}

double largest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void run_input(int rounds, int clicks, bool dmabuf, bool walk, bool bare_drawing, const std::vector<std::string>& before_clicks) {
    const std::string scene = bench_scene();
    const char* renderer = dmabuf ? "DMA-BUF" : "non-DMA-BUF";
    corvane::e2e::Display client_display, bare_display;
    std::vector<double> c_medians, b_medians, ratios, c_max, b_max;
    {
        Client client(client_display.name(), renderer_env(dmabuf));
        const EditorView view = show_bench_scene(client, scene);
        const Rect area = view.area;
        const double ratio = view.ratio;
        for (const std::string& step : before_clicks) std::printf("before the clicks: %s\n", client.eval(step).dump().c_str());
        std::printf("input, %s renderer: %d clicks a round over the view %d x %d at (%d, %d), pixel ratio %.2f; the bare "
                    "canvas %s; load average at start: %s\n",
                    renderer, clicks, area.w, area.h, area.x, area.y, ratio,
                    bare_drawing ? "drawing every frame" : "drawn once, idle as the editor", load_average().c_str());
        Bare bare(bare_display.name(), dmabuf,
                  bare_args({bare_drawing ? "--webgl" : "--webgl-still", std::to_string(area.x), std::to_string(area.y), std::to_string(area.w),
                             std::to_string(area.h), std::to_string(ratio)}));
        const unsigned long bare_window = bare_xid(bare_display);
        const unsigned long client_window = client.window("main")["xid"].get<unsigned long>();
        for (int r = 0; r < rounds; ++r) {
            const std::string load = load_average();
            // The same places and pauses for both in a round.
            const std::uint32_t seed = 7919u * static_cast<std::uint32_t>(r + 1);
            Clicks c, b;
            const auto measure_client = [&] {
                Paused other(bare.pid());
                c = clicks_in(client_display.name(), client_window, area, clicks, seed,
                              [&](const std::string& body) { return client.eval(in_editor(body)); });
                std::this_thread::sleep_for(500ms);
            };
            const auto measure_bare = [&] {
                Paused other(client.pid());
                b = clicks_in(bare_display.name(), bare_window, area, clicks, seed,
                              [&](const std::string& body) { return bare.eval("const w = window; " + body); });
            };
            if (r % 2 == 0) measure_bare(), measure_client();
            else measure_client(), measure_bare();
            const double cm = median(c.latency), bm = median(b.latency);
            std::printf("round %d: client click to pointerdown %.0f ms median, %.0f longest%s; animation frames: longest gap "
                        "%.0f ms, %.1f pauses over 500 ms in 10 s; page clock %+.1f ms; bare window %.0f ms, %.0f longest, longest "
                        "frame gap %.0f ms%s, page clock %+.1f ms; %.2fx; load %s\n",
                        r + 1, cm, largest(c.latency), c.lost ? (" (" + std::to_string(c.lost) + " lost)").c_str() : "",
                        c.longest_gap, c.pauses_per_10s, c.offset, bm, largest(b.latency), b.longest_gap,
                        b.lost ? (" (" + std::to_string(b.lost) + " lost)").c_str() : "", b.offset, bm > 0 ? cm / bm : 0, load.c_str());
            c_medians.push_back(cm), b_medians.push_back(bm), c_max.push_back(largest(c.latency)), b_max.push_back(largest(b.latency));
            if (bm > 0) ratios.push_back(cm / bm);
        }
        close_client(client);
    }
    std::printf("median click to pointerdown (ms), %s, %s: client %.1f, bare window %.1f: %.2fx; longest client %.1f, bare window %.1f "
                "(goal at most 100 ms)\n",
                renderer, bare_drawing ? "the bare canvas drawing" : "both idle", median(c_medians), median(b_medians), median(ratios), largest(c_max), largest(b_max));
    if (walk) {
        const auto walked = walk_rounds(client_display, dmabuf, rounds, 1.2);
        std::printf("median walk, %s: W held 1.2 s walked %.2f m (min %.2f)\n", renderer, median(walked),
                    walked.empty() ? 0 : *std::min_element(walked.begin(), walked.end()));
    }
    std::printf("load average at end: %s\n", load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string what = argc > 1 ? argv[1] : "";
    int rounds = 3;
    double seconds = 5;
    double settled_seconds = 30;
    bool dmabuf = true;
    bool governor = false;
    bool client_only = false;
    std::vector<std::string> after_sign_in, after_drag;
    std::string bare_after, before_sign_in;
    int clicks = 20;
    bool walk = true;
    bool bare_drawing = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--clicks") == 0 && i + 1 < argc) { clicks = std::max(1, std::atoi(argv[++i])); continue; }
        if (std::strcmp(argv[i], "--no-walk") == 0) { walk = false; continue; }
        if (std::strcmp(argv[i], "--bare-drawing") == 0) { bare_drawing = true; continue; }
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::stod(argv[++i]);
        else if (std::strcmp(argv[i], "--settled") == 0 && i + 1 < argc) settled_seconds = std::stod(argv[++i]);
        else if (std::strcmp(argv[i], "--after-sign-in") == 0 && i + 1 < argc) after_sign_in.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--after-drag") == 0 && i + 1 < argc) after_drag.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--client-only") == 0) client_only = true;
        else if (std::strcmp(argv[i], "--bare-after") == 0 && i + 1 < argc) bare_after = argv[++i];
        else if (std::strcmp(argv[i], "--before-sign-in") == 0 && i + 1 < argc) before_sign_in = argv[++i];
        else if (std::strcmp(argv[i], "--bare-arg") == 0 && i + 1 < argc) bare_args_extra.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--client-env") == 0 && i + 1 < argc) {
            const std::string kv = argv[++i];
            client_env_extra[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
        }
        else if (std::strcmp(argv[i], "--no-dmabuf") == 0) dmabuf = false;
        else if (std::strcmp(argv[i], "--governor") == 0) governor = true;
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    if (what != "idle" && what != "orbit" && what != "input") {
        std::fprintf(stderr, "usage: corvane_presented_bench idle|orbit|input [rounds] [--clicks N] [--no-walk] [--bare-drawing] [--seconds N] [--settled N] [--no-dmabuf] [--governor] [--after-sign-in JS] [--after-drag JS] [--client-only]\n");
        return 2;
    }
    return run_benchmark([&] {
        if (what == "input") return run_input(rounds, clicks, dmabuf, walk, bare_drawing, after_sign_in);
        if (what == "idle") run_idle(rounds, seconds, settled_seconds, dmabuf, after_sign_in, client_only, bare_after, before_sign_in);
        else run_orbit(rounds, seconds, dmabuf, governor, after_sign_in, after_drag);
    });
}
