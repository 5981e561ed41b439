// The client's memory over a long session of language switches and editor opens, in the real
// client (test build) under its own Xvfb, signed in to the stand-in service.
// Run: build/client/tests/corvane_memory_bench [loops] [--every N] [--resources DIR] [--only switches|opens] [--mode MODE] [--switch-shown]
//      [--env NAME=VALUE] [--canvases] [--hold S]
// (loops: language switches and editor opens, one of each per loop, 100 by default, 0 for the anchor alone; --every:
// how often the memory is read, every 20 loops by default; --resources: another web tree's
// documents, to measure an older tree with the same program; --only: the loops make only
// language switches or only editor opens, to tell which of them the memory follows; --mode: the
// mode each loop opens instead of the editor's, by its data-mode; --switch-shown: each loop
// switches while that mode is shown instead of in free mode; --env: a variable for the client and
// the processes it starts, such as an allocator setting to compare, repeatable; --canvases: the
// canvases' backing sizes at each reading; --hold: the client is left running S seconds after the
// last reading, for a profiler that stops with the web process).
//
// The anchor is the PSS of all the client's processes (the program, its web and network
// processes: the sum of their smaps_rollup Pss) once every mode has been opened once. Each loop
// switches the language with the sign-in page's switch, as a user does, and waits until the
// building editor shows the new language, then opens the editor's mode, waits until the editor
// is shown and ready, and goes back to free mode. Every N loops the PSS is read right away and
// again settled: the pages have answered and the figure has kept within 2 MiB for 5 s (at most
// 30 s), the way a user's client settles when left alone. No garbage collection is asked for.

#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUser = "demo";
const std::string kPassword = "demo-password";

// Pss and private (Private_Clean + Private_Dirty) of one process, in KiB. The shared pages of
// the libraries count in PSS by how many processes map them, other programs' included, so on a
// shared machine PSS moves with what else runs; private memory is the process's own.
std::pair<double, double> pss_private_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double pss = 0, own = 0, kib = 0;
    while (in >> key) {
        if (key == "Pss:" && in >> kib) pss = kib;
        else if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> kib) own += kib;
        in.ignore(1 << 12, '\n');
    }
    return {pss, own};
}

struct Memory {
    double total = 0;                      // MiB of PSS, all processes
    double own = 0;                        // MiB of private memory, all processes
    std::map<std::string, double> by_name;  // MiB of PSS per process name
};

Memory memory(pid_t root) {
    Memory m;
    for (pid_t p : process_tree(root)) {
        const auto [pss, own] = pss_private_kib(p);
        m.total += pss / 1024;
        m.own += own / 1024;
        m.by_name[process_name(p)] += pss / 1024;
    }
    return m;
}

std::string shares(const Memory& m) {
    std::vector<std::pair<double, std::string>> v;
    for (const auto& [name, mib] : m.by_name) v.emplace_back(mib, name);
    std::sort(v.rbegin(), v.rend());
    std::string out;
    for (size_t i = 0; i < v.size() && i < 4; ++i) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.0f", i ? ", " : "", v[i].second.c_str(), v[i].first);
        out += part;
    }
    char own[48];
    std::snprintf(own, sizeof own, "; private %.0f MiB", m.own);
    return out + own;
}

// Settled: the private memory has kept within 2 MiB over the last 5 s of readings every 500 ms (at most
// 30 s): the web process gives back what its collector and caches let go of a few seconds later.
Memory settled(pid_t root, double& waited_s) {
    const auto t0 = Clock::now();
    std::deque<double> last;
    Memory m;
    while (true) {
        m = memory(root);
        // Judged by private memory: PSS also moves as other programs start and end.
        last.push_back(m.own);
        if (last.size() > 11) last.pop_front();
        waited_s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (last.size() == 11 && *std::max_element(last.begin(), last.end()) - *std::min_element(last.begin(), last.end()) < 2.0)
            break;
        if (waited_s > 30) break;
        std::this_thread::sleep_for(500ms);
    }
    return m;
}

void sign_in(Client& client, const std::string& origin) { sign_in_through_form(client, origin, kUser, kPassword); }

void wait_for(Client& client, const std::string& probe, const std::string& what, std::chrono::milliseconds limit = 60s) {
    if (wait_until([&] { return client.eval(probe); }, limit) != true)
        throw std::runtime_error(what + " did not happen in time: " + client.stderr_text());
}

// A mode shown by its button, as a user clicks it; for a tool mode, until its frame has loaded
// and (for a tool that reports it) is ready.
void open_mode(Client& client, const std::string& mode) {
    client.eval("document.querySelector('.mode-item[data-mode=" + Json(mode).dump() + "]').click(); return true;");
    wait_for(client, "const mode = " + Json(mode).dump() + R"JS(;
        const m = await import('./js/tools.js');
        const info = m.TOOL_FRAMES[mode];
        if (!info) return true;
        const f = document.getElementById(info.frameId);
        if (!f || f.dataset.loaded !== 'true') return null;
        return !info.readyProbeType || f.dataset.ready === 'true' || f.dataset.unavailable === 'true';)JS",
             "showing " + mode);
}

const char* kFreeMode = "自由生成";

// The language by the page's own switch; done when the editor (if made) shows it.
void switch_language(Client& client, const std::string& language) {
    client.eval("const b = document.querySelector('.language-switch [data-language=" + Json(language).dump() +
                "]'); if (b) b.click(); else cvI18n.setLanguage(" + Json(language).dump() + "); return true;");
    wait_for(client, "const language = " + Json(language).dump() + R"JS(;
        if (cvI18n.getLanguage() !== language) return null;
        const f = document.getElementById('tarvik2Frame');
        if (!f) return true;
        let lang = null;
        try { lang = f.contentDocument?.documentElement?.lang; } catch { lang = null; }
        return lang === language;)JS",
             "the switch to " + language);
}


// The backing size of every canvas in the main document and its tool frames: a tool's WebGL
// drawing buffers follow its canvas, and a frame's width follows the main document's layout.
void print_canvases(Client& client, const char* when) {
    const Json r = client.eval(R"JS(
        const out = [];
        const walk = (doc, name) => {
          for (const c of doc.querySelectorAll('canvas')) out.push(name + ' ' + (c.id || c.className || 'canvas') + ' ' + c.width + 'x' + c.height);
          for (const f of doc.querySelectorAll('iframe')) {
            let d = null;
            try { d = f.contentDocument; } catch { d = null; }
            if (d) walk(d, f.id || 'frame');
          }
        };
        walk(document, 'main');
        return out.join('; ');)JS");
    std::printf("  canvases %s (%s): %s\n", when, client.eval("return cvI18n.getLanguage();").get<std::string>().c_str(),
                r.get<std::string>().c_str());
}
}  // namespace

int main(int argc, char** argv) {
    int loops = 100;
    int every = 20;
    std::string resources;
    std::string only;
    std::string tool = "AI建模2";
    bool switch_shown = false;
    bool canvases = false;
    int hold_s = 0;
    std::vector<std::pair<std::string, std::string>> extra_env;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) every = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--resources") == 0 && i + 1 < argc) resources = argv[++i];
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) tool = argv[++i];
        else if (std::strcmp(argv[i], "--switch-shown") == 0) switch_shown = true;
        else if (std::strcmp(argv[i], "--canvases") == 0) canvases = true;
        else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) hold_s = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
            const std::string kv = argv[++i];
            const auto eq = kv.find('=');
            if (eq != std::string::npos) extra_env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        }
        else loops = std::max(0, std::atoi(argv[i]));
    }
    // Each reading as it is made: a run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool switches = only != "opens", opens = only != "switches";
    return run_benchmark([&] {
        Keyring keyring;
        if (!keyring.ok()) throw std::runtime_error("no private Secret Service could be started");
        corvane::test_support::LocalService service({"--user", kUser, "--password", kPassword});
        Display display;
        std::printf("load average at start: %s\n", load_average().c_str());
        Client::Env env;
        if (!resources.empty()) env["CORVANE_RESOURCE_DIR"] = resources;
        for (const auto& [name, value] : extra_env) env[name] = value;
        Client client(display.name(), env, true, &keyring);
        sign_in(client, service.origin());

        const Json modes = client.eval("return [...document.querySelectorAll('.mode-item')].map((b) => b.dataset.mode);");
        for (const auto& mode : modes) open_mode(client, mode.get<std::string>());
        open_mode(client, kFreeMode);
        double waited = 0;
        const Memory anchor = settled(client.pid(), waited);
        if (canvases) print_canvases(client, "at the anchor");
        std::printf("anchor: PSS after every mode was opened once (%zu modes): %.0f MiB (settled in %.1f s; %s); load %s\n",
                    modes.size(), anchor.total, waited, shares(anchor).c_str(), load_average().c_str());

        std::vector<double> ratios;
        for (int loop = 1; loop <= loops; ++loop) {
            if (switch_shown) {
                // The switch made while the opened mode is shown, as from its header's switch.
                open_mode(client, tool);
                switch_language(client, loop % 2 ? "en" : "zh-CN");
                open_mode(client, kFreeMode);
            } else {
                if (switches) switch_language(client, loop % 2 ? "en" : "zh-CN");
                if (opens) {
                    open_mode(client, tool);
                    open_mode(client, kFreeMode);
                }
            }
            if (loop % every != 0 && loop != loops) continue;
            const Memory now = memory(client.pid());
            const Memory calm = settled(client.pid(), waited);
            if (canvases) print_canvases(client, "now");
            const double ratio = calm.total / anchor.total;
            ratios.push_back(ratio);
            std::printf("after %d language switches and %d editor opens: PSS %.0f MiB right away, %.0f MiB settled "
                        "(in %.1f s; %s): %.3fx the anchor %.0f MiB; load %s\n",
                        switches ? loop : 0, opens ? loop : 0, now.total, calm.total, waited, shares(calm).c_str(), ratio, anchor.total,
                        load_average().c_str());
            std::printf("  private memory %.0f MiB settled: %.3fx the anchor's %.0f MiB\n", calm.own, calm.own / anchor.own,
                        anchor.own);
        }
        const double last = ratios.empty() ? 0 : ratios.back();
        const double worst = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
        if (!ratios.empty())
            std::printf("memory after %d language switches and %d editor opens: %.0f MiB settled, anchor %.0f MiB: %.3fx "
                        "(largest of the readings %.3fx; goal within 5 %%, at most 1.05x)\n",
                        switches ? loops : 0, opens ? loops : 0, last * anchor.total, anchor.total, last, worst);
        std::printf("load average at end: %s\n", load_average().c_str());
        std::this_thread::sleep_for(std::chrono::seconds(hold_s));
        close_client(client);
    });
}
