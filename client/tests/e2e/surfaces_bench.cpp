// How soon each slow surface of the real client (test build) shows something: the retouch
// window, the history window's thumbnails, the video workspace, the workspace a sign-in shows and
// a language switch clicked on the settings dialog, under a private Xvfb.
// Run: build/client/tests/corvane_surfaces_bench [runs] [resource folder]
// (a resource folder such as an older web/ tree measures that tree's documents).
//
// The history and video rows give the time to the first labelled loading state and to the first
// real content, polled through the control socket every 5 ms from the moment the surface is asked
// for; a poll waits for its turn in the client and in the page, so they also note what each of
// their animation frames drew. The retouch, sign-in and language rows are read from the page's
// own animation frames only (surfaces.h): the time to its first frame, to its first content, and
// how long frames with neither a label nor content were on screen. With the X library, the
// retouch row also says what its X window showed from the ask to the page's content: how long its
// picture was one plain colour (as a window is before its page has painted).

#include "surfaces.h"
#include "../unit/support/local_service.h"

#ifdef CORVANE_SURFACES_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Times {
    std::vector<double> labelled, content, blank;
    // From the page's own animation frames (the video frame only): the time drawn frames showed
    // neither label nor content, and when the first frame after the call was drawn.
    std::vector<double> drawn_blank, first_frame, content_frame;
};

// Polls `probe` (a page function body answering "loading", "content" or anything else) in
// `window` until it answers "content", noting when it first answered either. "Blank" is how long
// the surface was on screen with neither: from the window's showing (the request, for a frame
// inside the shown main window) to the first label or content.
void time_surface(Client& client, const std::string& window, const std::string& probe, Clock::time_point t0,
                  Times& out, bool helper_window = true) {
    double labelled = -1, shown = helper_window ? -1 : 0;
    poll_page(
        client, window, probe,
        [&](const Json& v) {
            const double now = ms_since(t0);
            if (shown < 0 && client.window(window).value("visible", false)) shown = now;
            if ((v == "loading" || v == "content") && labelled < 0) labelled = now;
            if (v != "content" || shown < 0) return false;
            out.labelled.push_back(labelled);
            out.content.push_back(now);
            out.blank.push_back(std::max(0.0, labelled - shown));
            return true;
        },
        30s, window + " content");
}

double longest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

void print(const char* name, const Times& t) {
    std::printf("%-34s labelled state %7.0f ms   first content %7.0f ms   blank on screen %5.0f ms (longest %5.0f)   (median of %zu)\n",
                name, median(t.labelled), median(t.content), median(t.blank), longest(t.blank), t.content.size());
    if (!t.drawn_blank.empty())
        std::printf("%-34s first frame drawn %5.0f ms (longest %5.0f)   content drawn %7.0f ms   drawn without label or content %5.0f ms (longest %5.0f)\n", "",
                    median(t.first_frame), longest(t.first_frame), median(t.content_frame), median(t.drawn_blank), longest(t.drawn_blank));
}

// The page's record of its frames after `asked` (ms since the epoch): when the first was drawn,
// and how long frames with neither label nor content were on screen.
void add_drawn_frames(Client& client, const std::string& window, double asked, Times& out) {
    wait_until([&] { return client.eval("return window.__frames.at(-1)?.[1] === 'content';", window); });
    const Json frames = client.eval("return window.__frames;", window);
    double blank = 0;
    for (size_t i = 0; i + 1 < frames.size(); ++i)
        if (frames[i][1] != "loading" && frames[i][1] != "content")
            blank += frames[i + 1][0].get<double>() - frames[i][0].get<double>();
    out.drawn_blank.push_back(blank);
    out.first_frame.push_back(frames.empty() ? 0.0 : frames[0][0].get<double>() - asked);
    out.content_frame.push_back(frames.empty() ? 0.0 : frames.back()[0].get<double>() - asked);
}

}  // namespace

// Rows read from a page's own frames only.
struct FrameRow {
    std::vector<double> first, content, blank, plain;
    void add(const DrawnFrames& d) {
        first.push_back(d.first);
        content.push_back(d.content);
        blank.push_back(d.blank);
    }
};

void print(const char* name, const FrameRow& r) {
    std::printf("%-34s first frame %5.0f ms   first content %7.0f ms   drawn without label or content %5.0f ms (longest %5.0f)   (median of %zu)\n",
                name, median(r.first), median(r.content), median(r.blank), longest(r.blank), r.content.size());
    if (!r.plain.empty())
        std::printf("%-34s its X window one plain colour until the page's content %5.0f ms (longest %5.0f, first opening %5.0f)\n", "",
                    median(r.plain), longest(r.plain), r.plain.front());
}

#ifdef CORVANE_SURFACES_X11
// Watches the picture of the top-level X window titled `title` (found once it exists) from
// another thread, noting when it changed and whether it was one plain colour (what a window shows
// before its page has painted).
class PictureWatch {
public:
    PictureWatch(const std::string& display, std::string title) : title_(std::move(title)) {
        x_ = XOpenDisplay(display.c_str());
        if (!x_) return;
        // An unmapped window cannot be read: its errors are expected until it shows.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        thread_ = std::thread([this] { run(); });
    }
    ~PictureWatch() { stop(); }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (x_) XCloseDisplay(x_);
        x_ = nullptr;
    }
    // How long, in [from, to] (ms since the epoch), the window showed a plain picture.
    double plain_between(double from, double to) {
        std::lock_guard<std::mutex> lock(mutex_);
        double total = 0;
        for (size_t i = 0; i < seen_.size(); ++i) {
            const double start = std::max(from, seen_[i].at);
            const double end = std::min(to, i + 1 < seen_.size() ? seen_[i + 1].at : to);
            if (seen_[i].plain && end > start) total += end - start;
        }
        return total;
    }

private:
    struct Picture {
        double at;
        bool plain;
    };
    // The window's title as the shell sets it (UTF-8).
    bool titled(unsigned long window) {
        const Atom name = XInternAtom(x_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x_, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) != Success)
            return false;
        const bool same = data && std::string(reinterpret_cast<char*>(data), count) == title_;
        if (data) XFree(data);
        return same;
    }
    unsigned long find() {
        ::Window root, parent, *children = nullptr;
        unsigned int count = 0;
        unsigned long found = 0;
        if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i)
                if (titled(children[i])) found = children[i];
            if (children) XFree(children);
        }
        return found;
    }
    void run() {
        unsigned long long last = 0;
        while (running_) {
            if (!window_ && !(window_ = find())) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            XWindowAttributes a;
            XImage* image = XGetWindowAttributes(x_, window_, &a) && a.map_state == IsViewable
                                ? XGetImage(x_, window_, 0, 0, a.width, a.height, AllPlanes, ZPixmap)
                                : nullptr;
            if (image) {
                const double at = epoch_ms();
                unsigned long long hash = 1469598103934665603ULL;
                double sum = 0, squares = 0, n = 0;
                for (int y = 0; y < image->height; y += 4) {
                    for (int x = 0; x < image->width; x += 4) {
                        const unsigned long pixel = XGetPixel(image, x, y);
                        hash = (hash ^ pixel) * 1099511628211ULL;
                        const double luma = 0.3 * double((pixel >> 16) & 0xff) + 0.59 * double((pixel >> 8) & 0xff) + 0.11 * double(pixel & 0xff);
                        sum += luma;
                        squares += luma * luma;
                        n += 1;
                    }
                }
                XDestroyImage(image);
                if (hash != last) {
                    last = hash;
                    const double mean = sum / n;
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back({at, std::sqrt(std::max(0.0, squares / n - mean * mean)) < 2.0});
                }
            }
            std::this_thread::sleep_for(4ms);
        }
    }
    ::Display* x_ = nullptr;
    const std::string title_;
    unsigned long window_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Picture> seen_;
};
#endif

const std::string kUser = "demo";
const std::string kPassword = "demo-password";

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return run_benchmark([&] {
        corvane::e2e::Display display;  // (Xlib has a Display of its own)
        Client::Env env;
        if (argc > 2) env["CORVANE_RESOURCE_DIR"] = argv[2];
        Client client(display.name(), env);
        wait_until([&] { return client.eval("return document.readyState === 'complete' && !!window.cvI18n;"); });

        const fs::path folder = client.home() / "renders";
        const fs::path picture = write_noise_png(client, folder, 3000, 2000);
        std::printf("picture: %s, %.1f MB\n", picture.c_str(), double(fs::file_size(picture)) / 1e6);
        // Twenty history images in the project folder.
        for (int i = 1; i < 20; ++i) fs::copy_file(picture, folder / ("picture-" + std::to_string(i) + ".png"));
        // The folder becomes an approved output root as a chosen one does.
        client.request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}});
        client.eval("await window.__CORVANE__.invoke('select_save_directory', {}); return true;");

        Times history, video;
        FrameRow retouch, sign_in, language;
        for (int run = 0; run < runs; ++run) {
            // A picture of its own size each run: the page tells it from the one it showed before.
            const int width = 3000 - run;
            const fs::path own = write_noise_png(client, folder / "retouch" / std::to_string(run), width, 2000);
            const std::string size = std::to_string(width) + " × 2000";
            const Json request = {{"requestId", "bench-" + std::to_string(run)}, {"imageId", "i"},
                                  {"name", "noise.png"}, {"filePath", own.string()}, {"projectName", "P"}};
#ifdef CORVANE_SURFACES_X11
            PictureWatch watch(display.name(), "图片精修");
            const double asked = epoch_ms();
            const DrawnFrames drawn = open_retouch(client, request, size);
            watch.stop();
            retouch.plain.push_back(watch.plain_between(asked, asked + drawn.content));
#else
            const DrawnFrames drawn = open_retouch(client, request, size);
#endif
            retouch.add(drawn);
        }

        const Json projects = {{"activeProjectId", "p1"},
                               {"projects", Json::array({{{"id", "p1"}, {"name", "P"}, {"savePath", folder.string()},
                                                          {"images", Json::array()}, {"createdAt", "2026-01-01T00:00:00.000Z"}}})}};
        client.eval("localStorage.setItem('corvane.client.projects', " + Json(projects.dump()).dump() + "); return true;");
        const std::string history_probe = R"JS(
            const img = document.querySelector('#historyWindowList img');
            if (img && img.complete && img.naturalWidth > 0) return 'content';
            // The window's cards say "正在载入图片…" until their picture has loaded.
            return document.querySelector('#historyWindowList .history-loading, #historyWindowList [data-history-index]') ? 'loading' : 'blank';)JS";
        for (int run = 0; run < runs; ++run) {
            // A fresh document each run, as at the first open of a session.
            // The old document is marked, so the wait cannot pass on it before the reload.
            client.eval("window.__beforeReload = true; location.reload(); return true;", "history");
            wait_until([&] {
                return client.eval("return !window.__beforeReload && document.readyState === 'complete' && !!window.historyWindow;",
                                   "history");
            });
            // The list as a fresh document holds it before its first listing: its labelled state.
            client.eval(R"JS(const list = document.getElementById('historyWindowList');
                list.innerHTML = '<div class="history-empty history-loading" role="status"><strong>正在读取生成历史…</strong></div>';
                return true;)JS",
                        "history");
            // A hidden window draws no frames: its first is the first after it was shown.
            client.eval(record_frames(history_probe) + "return true;", "history");
            const auto t0 = Clock::now();
            const double asked = epoch_ms();
            client.eval("window.__CORVANE__.invoke('open_history_window', {}); return true;");
            time_surface(client, "history", history_probe, t0, history);
            add_drawn_frames(client, "history", asked, history);
            client.eval("await window.__CORVANE__.invoke('close_history_window', {}); return true;");
        }

        const std::string video_probe = R"JS(
            const section = document.getElementById('videoMasterWorkspace');
            const frame = document.getElementById('videoMasterFrame');
            const body = frame?.contentDocument?.body;
            const cover = section?.querySelector('.tool-loading:not([hidden])');
            // Without a session the tool's ready word is not taken and its cover stays up: the
            // frame's own first text is its first content.
            if (body && body.innerText.trim().length > 20) return 'content';
            return cover ? 'loading' : 'blank';)JS";
        for (int run = 0; run < runs; ++run) {
            // The frame goes as at a sign-out; making it again puts its cover back.
            client.eval(R"JS(document.getElementById('videoMasterFrame')?.remove();
                const s = document.getElementById('videoMasterWorkspace'); s.hidden = false;
                document.getElementById('loginShell')?.setAttribute('hidden', '');
                document.getElementById('appShell')?.removeAttribute('hidden'); return true;)JS");
            const auto t0 = Clock::now();
            const double asked = epoch_ms();
            // Each animation frame notes what it drew, so the figure does not wait for a poll's turn.
            client.eval(record_frames(video_probe) +
                        "const m = await import('./js/tools.js'); m.ensureToolFrame('AIzivo'); return true;");
            time_surface(client, "main", video_probe, t0, video, false);
            add_drawn_frames(client, "main", asked, video);
        }

        close_client(client);

        // The first sign-in of a client, each run with a client of its own (a later one finds the
        // tools warmed and the pages' caches full); the last one's workspace then switches the
        // language from its settings dialog, a tool frame loaded, by a pointer click.
        Keyring keyring;
        if (!keyring.ok()) throw std::runtime_error("no private Secret Service could be started");
        corvane::test_support::LocalService service({"--user", kUser, "--password", kPassword});
        for (int run = 0; run < runs; ++run) {
            Client signed_in(display.name(), env, true, &keyring);
            sign_in.add(sign_in_and_watch(signed_in, service.origin(), kUser, kPassword));
            if (run + 1 < runs) {
                close_client(signed_in);
                continue;
            }
            signed_in.eval("document.querySelector('.mode-item[data-mode=\"视角图生成\"]').click(); return true;");
            wait_until([&] { return signed_in.eval("return document.getElementById('viewpointFrame')?.dataset.loaded === 'true';"); }, 60s);
            for (int turn = 0; turn < runs * 2; ++turn)
                language.add(switch_language_by_click(signed_in, display, turn % 2 ? "zh-CN" : "en"));
            close_client(signed_in);
        }

        print("retouch window (its page's frames)", retouch);
        print("history window thumbnails", history);
        print("video workspace (frame to content)", video);
        print("workspace after sign-in", sign_in);
        print("language switch (clicked)", language);
    });
}
