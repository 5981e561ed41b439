// What a window shows in its first frame: the retouch window, opened for the first time, is
// painted in the theme's background from the moment it is on screen, in both of WebKit's
// renderers, until its page draws. The screen is read from the X server as often as it can be,
// from before the window is asked for.

#include "harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool near(const Rgb& o, int tolerance) const {
        return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
    }
    std::string text() const { return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b); }
};

constexpr Rgb kTheme{0x06, 0x11, 0x1d};    // the theme's page background
constexpr Rgb kCover{0xff, 0x00, 0xff};    // what the main window shows under it meanwhile

// One read of a square at the screen's centre: its commonest colour (a label drawn over a
// background leaves the background's) and whether it is all one colour.
struct Patch {
    double at_ms = 0;
    Rgb common;
    bool uniform = true;
};

Patch read_patch(::Display* x, int cx, int cy, int half) {
    Patch p;
    XImage* image = XGetImage(x, DefaultRootWindow(x), cx - half, cy - half, unsigned(2 * half), unsigned(2 * half),
                              AllPlanes, ZPixmap);
    if (!image) return p;
    std::map<unsigned long, int> counts;
    for (int y = 0; y < 2 * half; ++y)
        for (int xx = 0; xx < 2 * half; ++xx) ++counts[XGetPixel(image, xx, y) & 0xffffff];
    XDestroyImage(image);
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    p.common = {int((most->first >> 16) & 0xff), int((most->first >> 8) & 0xff), int(most->first & 0xff)};
    p.uniform = counts.size() == 1;
    return p;
}

bool grey(const Rgb& c) { return std::abs(c.r - c.g) <= 3 && std::abs(c.g - c.b) <= 3 && c.r > 24; }

// With CORVANE_E2E_TOOL_SHOTS set, the whole screen as a PPM picture there.
void keep_screen(::Display* x, const std::string& name) {
    const char* dir = std::getenv("CORVANE_E2E_TOOL_SHOTS");
    if (!dir) return;
    const int w = DisplayWidth(x, DefaultScreen(x)), h = DisplayHeight(x, DefaultScreen(x));
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return;
    std::ofstream out(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) {
            const unsigned long px = XGetPixel(image, xx, y);
            const char rgb[3] = {char((px >> 16) & 0xff), char((px >> 8) & 0xff), char(px & 0xff)};
            out.write(rgb, 3);
        }
    XDestroyImage(image);
}

struct Renderer {
    const char* name;
    bool dmabuf;
};

class FirstFrame : public ::testing::TestWithParam<Renderer> {};

}  // namespace

TEST_P(FirstFrame, the_retouch_window_opened_the_first_time_shows_the_theme_background_until_its_page_draws) {
    corvane::e2e::Display display;
    Client::Env env;
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = GetParam().dmabuf ? std::nullopt : std::optional<std::string>("1");
    Client client(display.name(), env);
    // The retouch window's document has loaded, hidden, as it does after start-up.
    ASSERT_EQ(wait_until([&] { return client.eval("return document.readyState === 'complete';", "retouch-editor"); }, 60s),
              true)
        << client.windows().dump() << client.stderr_text();
    ASSERT_EQ(client.eval(R"JS(
        const cover = document.createElement('div');
        cover.style.cssText = 'position:fixed;inset:0;background:#ff00ff;z-index:2147483647';
        document.body.appendChild(cover);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return true;)JS"),
              true);
    ::Display* x = XOpenDisplay(display.name().c_str());
    ASSERT_NE(x, nullptr);
    const int cx = DisplayWidth(x, DefaultScreen(x)) / 2, cy = DisplayHeight(x, DefaultScreen(x)) / 2;
    ASSERT_EQ(wait_until([&] { return read_patch(x, cx, cy, 24).common.near(kCover, 2); }), true)
        << "the main window does not show its cover at the screen's centre";

    const auto t0 = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
    client.eval("window.__CORVANE__.invoke('open_retouch_window', { requestId: 'first', request: { requestId: 'first', "
                "imageId: 'i', name: 'none.png', projectName: 'P' } }); return true;");
    // Every change of the patch from the cover's going until the page has drawn something of its
    // own there, or for 20 s.
    std::vector<Patch> seen;
    bool kept = false;
    while (since() < 20000) {
        Patch p = read_patch(x, cx, cy, 24);
        p.at_ms = since();
        if (p.common.near(kCover, 2)) continue;
        if (!kept) {
            keep_screen(x, std::string("retouch-first-frame-") + GetParam().name);
            kept = true;
        }
        if (seen.empty() || !p.common.near(seen.back().common, 1) || p.uniform != seen.back().uniform) seen.push_back(p);
        if (!p.common.near(kTheme, 3) && p.at_ms - seen.front().at_ms > 200) break;
        if (p.at_ms - seen.front().at_ms > 3000) break;
    }
    XCloseDisplay(x);
    ASSERT_FALSE(seen.empty()) << "the retouch window never showed";
    std::string frames;
    for (const auto& p : seen)
        frames += "\n  " + std::to_string(int(p.at_ms)) + " ms: " + p.common.text() + (p.uniform ? "" : " (and more)");
    std::printf("%s renderer, what the screen's centre showed:%s\n", GetParam().name, frames.c_str());
    // Its first frame is the theme's background (the window's or already the page's), not GTK's
    // grey, and no frame after it is a plain grey either.
    EXPECT_TRUE(seen.front().common.near(kTheme, 3)) << frames;
    for (const auto& p : seen) EXPECT_FALSE(grey(p.common)) << "a grey frame at " << p.at_ms << " ms:" << frames;
}

INSTANTIATE_TEST_SUITE_P(Renderers, FirstFrame,
                         ::testing::Values(Renderer{"dmabuf", true}, Renderer{"shared-memory", false}),
                         [](const auto& info) { return std::string(info.param.dmabuf ? "DmaBuf" : "SharedMemory"); });
