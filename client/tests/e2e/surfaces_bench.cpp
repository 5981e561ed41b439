// How soon each slow surface of the real client (test build) shows something: the retouch
// window, the history window's thumbnails, the video workspace and a language switch, under a
// private Xvfb. Run: build/client/tests/corvane_surfaces_bench [runs] [resource folder]
// (a resource folder such as an older web/ tree measures that tree's documents).
//
// Each row gives the time to the first labelled loading state and to the first real content,
// polled through the control socket every 5 ms from the moment the surface is asked for. A poll
// waits for its turn in the client and in the page, so the history window and the video frame
// also note what each of their animation frames drew.

#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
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

// A page function body that notes, at each of the document's animation frames until `probe`
// (a function body) answers "content", the time (ms since the epoch) and the answer.
std::string record_frames(const std::string& probe) {
    return "const probe = () => {" + probe + R"JS(};
        window.__frames = [];
        const step = () => { const s = probe(); window.__frames.push([performance.timeOrigin + performance.now(), s]);
            if (s !== 'content') requestAnimationFrame(step); };
        requestAnimationFrame(step);)JS";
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

// A picture of noise (it compresses badly, as photos do) written as PNG under `dir`.
fs::path write_picture(Client& client, const fs::path& dir, int width, int height) {
    const Json data = client.eval("const c = document.createElement('canvas'); c.width = " + std::to_string(width) +
                                  "; c.height = " + std::to_string(height) + R"JS(;
        const g = c.getContext('2d'); const img = g.createImageData(c.width, c.height);
        let s = 12345; for (let i = 0; i < img.data.length; i++) { s = (s * 1103515245 + 12345) >>> 0; img.data[i] = i % 4 === 3 ? 255 : (s >>> 24); }
        g.putImageData(img, 0, 0); return c.toDataURL('image/png').split(',')[1];)JS");
    const std::string b64 = data.get<std::string>();
    std::string bytes;
    bytes.reserve(b64.size() * 3 / 4);
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned buffer = 0;
    int bits = 0;
    for (char ch : b64) {
        const auto at = alphabet.find(ch);
        if (at == std::string::npos) continue;
        buffer = (buffer << 6) | unsigned(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    fs::create_directories(dir);
    const fs::path out = dir / "picture.png";
    std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return run_benchmark([&] {
        Display display;
        Client::Env env;
        if (argc > 2) env["CORVANE_RESOURCE_DIR"] = argv[2];
        Client client(display.name(), env);
        wait_until([&] { return client.eval("return document.readyState === 'complete' && !!window.cvI18n;"); });

        const fs::path folder = client.home() / "renders";
        const fs::path picture = write_picture(client, folder, 3000, 2000);
        std::printf("picture: %s, %.1f MB\n", picture.c_str(), double(fs::file_size(picture)) / 1e6);
        // Twenty history images in the project folder.
        for (int i = 1; i < 20; ++i) fs::copy_file(picture, folder / ("picture-" + std::to_string(i) + ".png"));
        // The folder becomes an approved output root as a chosen one does.
        client.request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}});
        client.eval("await window.__CORVANE__.invoke('select_save_directory', {}); return true;");

        Times retouch, history, video, language;
        const std::string retouch_probe = R"JS(
            const cover = [...document.querySelectorAll('.surface-loading')].find((c) => !c.hidden && c.isConnected);
            const canvas = document.querySelector('.paint-frame canvas');
            if (canvas && canvas.width > 1 && !cover) return 'content';
            return cover ? 'loading' : 'blank';)JS";
        for (int run = 0; run < runs; ++run) {
            const Json request = {{"requestId", "bench-" + std::to_string(run)}, {"imageId", "i"},
                                  {"name", "picture.png"}, {"filePath", picture.string()}, {"projectName", "P"}};
            const auto t0 = Clock::now();
            client.eval("window.__CORVANE__.invoke('open_retouch_window', { requestId: " + Json(request["requestId"]).dump() +
                        ", request: " + request.dump() + " }); return true;");
            time_surface(client, "retouch-editor", retouch_probe, t0, retouch);
            client.eval("await window.__CORVANE__.invoke('close_retouch_window', { requestId: 'x' }); return true;");
            wait_until([&] { return client.window("retouch-editor")["visible"] == false; });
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

        // The switch inside the page: from the call to the second frame after it.
        for (int run = 0; run < runs * 2; ++run) {
            const Json ms = client.eval(std::string("const t = performance.now(); cvI18n.setLanguage('") +
                                        (run % 2 ? "zh-CN" : "en") + R"JS(');
                await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                return performance.now() - t;)JS");
            language.labelled.push_back(ms.get<double>());
            language.content.push_back(ms.get<double>());
            language.blank.push_back(0);
        }

        print("retouch window", retouch);
        print("history window thumbnails", history);
        print("video workspace (frame to content)", video);
        print("language switch (to painted)", language);
        close_client(client);
    });
}
