// Start-up of the real client (test build) beside a bare GTK + WebKitGTK window
// of the same size, under one private Xvfb, in alternating runs.
// Run: build/client/tests/corvane_startup_bench [runs]
//
// Ready: the client's sign-in form laid out plus two animation frames (polled
// through the control socket every 5 ms); the bare window reports the same
// moment itself. Memory: the PSS of every process of each program (the
// program and its web and network processes) once it has run 2 s past ready,
// so helper documents loaded after the first frame are counted.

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
    double seconds = 0;
    double pss_mib = 0;      // all processes
    double largest_mib = 0;  // the largest one
    int processes = 0;
};

// Parent of every process, from /proc.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid && state != 'Z') out[std::stoi(name)] = static_cast<pid_t>(ppid);
    }
    return out;
}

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
    const auto par = parents();
    std::vector<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : par) {
            if (std::find(tree.begin(), tree.end(), pid) == tree.end() &&
                std::find(tree.begin(), tree.end(), ppid) != tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
        }
    }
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
    env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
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
    const int rc = posix_spawn(&pid, bin.c_str(), &fa, &attr, argv, e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start the bare window");
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    Sample s;
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fds[0]);
    if (line != "ready") {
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

Sample run_client(const std::string& display) {
    const std::string probe = R"JS(
        const form = document.getElementById("loginForm");
        if (!form || form.getBoundingClientRect().height === 0) return false;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return true;)JS";
    const auto t0 = Clock::now();
    Client client(display, {}, false);
    Sample s;
    for (int i = 0;; ++i) {
        if (i > 4000) throw std::runtime_error("the sign-in form never showed: " + client.stderr_text());
        bool ready = false;
        try {
            ready = client.eval(probe) == true;
        } catch (const std::exception&) {
            if (!client.running()) throw std::runtime_error("the client ended: " + client.stderr_text());
        }
        if (ready) break;
        std::this_thread::sleep_for(5ms);
    }
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(2s);
    measure_tree(client.pid(), s);
    client.request({{"op", "close"}, {"window", "main"}});
    client.wait_exit(5s);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    try {
        Display display;
        std::printf("load average at start: %s\n", load_average().c_str());
        // One unmeasured run of each warms the file cache.
        (void)run_bare(display.name());
        (void)run_client(display.name());
        std::vector<Sample> bare, client;
        for (int i = 0; i < runs; ++i) {
            if (i % 2 == 0) {
                bare.push_back(run_bare(display.name()));
                client.push_back(run_client(display.name()));
            } else {
                client.push_back(run_client(display.name()));
                bare.push_back(run_bare(display.name()));
            }
            std::printf("run %d: client %.0f ms, %.0f MiB in %d processes (largest %.0f); bare %.0f ms, %.0f MiB in %d "
                        "processes (largest %.0f)\n",
                        i + 1, client.back().seconds * 1000, client.back().pss_mib, client.back().processes,
                        client.back().largest_mib, bare.back().seconds * 1000, bare.back().pss_mib,
                        bare.back().processes, bare.back().largest_mib);
        }
        const auto col = [](const std::vector<Sample>& v, double Sample::*f) {
            std::vector<double> out;
            for (const auto& s : v) out.push_back(s.*f);
            return median(out);
        };
        const double ct = col(client, &Sample::seconds), bt = col(bare, &Sample::seconds);
        const double cm = col(client, &Sample::pss_mib), bm = col(bare, &Sample::pss_mib);
        std::printf("median start to ready: client %.0f ms, bare window %.0f ms: %.2fx (goal at most 1.5x)\n", ct * 1000,
                    bt * 1000, ct / bt);
        std::printf("median memory of all processes (PSS): client %.0f MiB, bare window %.0f MiB: %.2fx (goal at most "
                    "2x); largest process %.0f vs %.0f MiB\n",
                    cm, bm, cm / bm, col(client, &Sample::largest_mib), col(bare, &Sample::largest_mib));
        std::printf("load average at end: %s\n", load_average().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
