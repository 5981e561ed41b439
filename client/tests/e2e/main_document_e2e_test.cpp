// The main document in the real client: it boots signed out and shows a sign-in view that is
// really drawn (a screenshot of the X screen is not blank); the collapsed history column holds its
// button's label as WebKitGTK lays it out.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

// Distinct colours of an XWD dump of a true-colour screen (4 bytes a pixel, as Xvfb gives).
std::size_t distinct_colours(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 100) return 0;
    const std::uint32_t header = be32(b, 0), width = be32(b, 16), height = be32(b, 20);
    const std::uint32_t stride = be32(b, 48), ncolors = be32(b, 76);
    if (width == 0 || stride / width != 4) return 0;
    const std::size_t data = std::size_t(header) + std::size_t(ncolors) * 12;
    std::set<std::uint32_t> colours;
    for (std::uint32_t y = 0; y < height; y += 4) {
        for (std::uint32_t x = 0; x < width; x += 4) {
            const std::size_t at = data + std::size_t(y) * stride + std::size_t(x) * 4;
            if (at + 4 > b.size()) break;
            // Byte order does not matter for counting: the same colour always has the same bytes.
            colours.insert(be32(b, at));
        }
    }
    return colours.size();
}

}  // namespace

TEST(MainDocumentE2E, boots_signed_out_on_a_drawn_sign_in_view) {
    Display display;
    Client client(display.name());
    // Leave a session record behind, as a previous run would, then load the document again.
    client.eval(R"JS(localStorage.setItem("corvane.client.session", JSON.stringify({ userId: 1 }));
                     localStorage.setItem("corvane.client.login", JSON.stringify({ username: "demo", remember: true }));
                     window.__beforeReload = true; location.reload(); return true;)JS");
    Json state;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(100ms);
        try {
            state = client.eval(R"JS(
              const shown = (id) => { const el = document.getElementById(id); return !!el && !el.hidden && getComputedStyle(el).display !== "none"; };
              // The old document answers until the reload has replaced it.
              if (window.__beforeReload) return null;
              const title = document.getElementById("noticeTitle");
              if (!title || title.textContent === "正在获取公告") return null;
              return { login: shown("loginShell"), form: shown("loginForm"), app: shown("appShell"),
                       session: localStorage.getItem("corvane.client.session"),
                       user: document.getElementById("username").value,
                       i18n: typeof cvI18n, lang: document.documentElement.lang };)JS");
        } catch (const std::exception&) {
            state = nullptr;  // the page is still loading
        }
        if (state.is_object()) break;
    }
    ASSERT_TRUE(state.is_object()) << client.stderr_text();
    EXPECT_EQ(state["login"], true);
    EXPECT_EQ(state["form"], true);
    EXPECT_EQ(state["app"], false);
    EXPECT_TRUE(state["session"].is_null());
    EXPECT_EQ(state["user"], "demo");
    EXPECT_EQ(state["i18n"], "object");
    EXPECT_EQ(state["lang"], "zh-CN");

    std::this_thread::sleep_for(500ms);  // let the compositor draw the settled page
    TempDir dir;
    const fs::path shot = dir.path / "screen.xwd";
    const std::string command = "DISPLAY=" + display.name() + " xwd -root -silent > " + shot.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    if (const char* keep = std::getenv("CORVANE_E2E_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
    // A blank or unpainted window has a handful of colours; the sign-in view has gradients and text.
    EXPECT_GT(distinct_colours(shot), 200u);
}

TEST(MainDocumentE2E, the_collapsed_history_column_holds_its_button_label_in_both_languages) {
    Display display;
    Client client(display.name());
    wait_until([&] { return client.eval("return document.readyState === 'complete' && !!window.cvI18n;"); });
    const Json seen = client.eval(signed_in_workspace() + R"JS(
        const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const shell = document.getElementById('appShell');
        const button = document.getElementById('historyCollapseButton');
        const out = { wide: innerWidth > 1280 };
        for (const language of ['zh-CN', 'en']) {
          cvI18n.setLanguage(language);
          if (!shell.classList.contains('history-collapsed')) button.click();
          await frames();
          const b = button.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(button);
          const t = range.getBoundingClientRect();
          out[language] = { text: button.textContent.trim(), inside: t.width > 0 && t.left >= b.left - 0.5 && t.right <= b.right + 0.5 };
          button.click();
          await frames();
        }
        return out;)JS");
    ASSERT_EQ(seen["wide"], true) << seen.dump();  // the column is narrow only in a wide window
    EXPECT_EQ(seen["zh-CN"], (Json{{"text", "展开"}, {"inside", true}}));
    EXPECT_EQ(seen["en"], (Json{{"text", "Expand"}, {"inside", true}}));
}

// A panel that can scroll is a layer of its own that the compositor clips to its rounded corners
// on every frame of the window: the workspace's side panels scroll only along their length, and
// an empty history not at all. WebKit counts a scroller's end padding into what it can scroll.
TEST(MainDocumentE2E, the_workspace_side_panels_do_not_scroll_sideways) {
    Display display;
    Client client(display.name());
    const Json spare = wait_until([&] {
        return client.eval(R"JS(
            if (document.readyState !== "complete") return null;
            )JS" + signed_in_workspace() + R"JS(
            return [".tool-sidebar", ".history-panel"].map((s) => {
              const el = document.querySelector(s);
              const style = getComputedStyle(el);
              // What the user can scroll: a hidden overflow only clips.
              const spare = (axis, size, client) => (["auto", "scroll"].includes(style[axis]) ? size - client : 0);
              return { panel: s, across: spare("overflowX", el.scrollWidth, el.clientWidth),
                       down: spare("overflowY", el.scrollHeight, el.clientHeight) };
            });)JS");
    }, 30s);
    ASSERT_TRUE(spare.is_array()) << client.stderr_text();
    for (const Json& p : spare) {
        EXPECT_EQ(p["across"], 0) << p["panel"];
        if (p["panel"] == ".history-panel") {
            EXPECT_EQ(p["down"], 0) << "an empty history";
        }
    }
}

// The client reads fonts through a configuration of its own (the system's, less faces it never
// shows and with one alias spelt out); the sign-in view must look as it does with the system's,
// in both languages.
TEST(MainDocumentE2E, the_sign_in_view_looks_the_same_with_the_system_font_configuration) {
    std::map<std::string, std::string> pictures;
    for (const bool system : {false, true}) {
        Display display;
        Client::Env env;
        if (system) env["CORVANE_SYSTEM_FONTS"] = "1";
        Client client(display.name(), env);
        const auto xid = client.window("main")["xid"].get<std::uint64_t>();
        const Json size = client.eval("return { width: innerWidth, height: innerHeight };");
        const PixelRect all{0, 0, size["width"].get<int>(), size["height"].get<int>()};
        for (const char* language : {"zh-CN", "en"}) {
            // Settled: the notice and the version check have answered (no service here), the
            // language has switched, and nothing blinks.
            const Json settled = wait_until([&] {
                return client.eval(std::string("const lang = ") + Json(language).dump() + R"JS(;
                    if (cvI18n.getLanguage() !== lang) cvI18n.setLanguage(lang);
                    if (document.activeElement) document.activeElement.blur();
                    const title = document.getElementById("noticeTitle").textContent;
                    const hint = document.getElementById("updateHint").textContent;
                    if (document.documentElement.lang !== lang || /正在获取公告|正在检查版本|Loading|Checking/.test(title + hint)) return null;
                    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                    return true;)JS");
            });
            ASSERT_EQ(settled, true) << language;
            // The same picture twice in a row: what is on screen has settled.
            std::string picture = window_pixels(display, xid, all), again;
            for (int i = 0; i < 40 && (again = window_pixels(display, xid, all)) != picture; ++i) picture = again;
            ASSERT_EQ(again, picture) << "the window never settled";
            pictures[std::string(system ? "system " : "client ") + language] = picture;
        }
        const fs::path conf = client.home() / "cache" / "com.vornhelm.corvane.client" / "fonts.conf";
        EXPECT_EQ(fs::exists(conf), !system) << conf;
    }
    for (const char* language : {"zh-CN", "en"}) {
        const std::string& ours = pictures["client " + std::string(language)];
        const std::string& theirs = pictures["system " + std::string(language)];
        ASSERT_EQ(ours.size(), theirs.size()) << language;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) differing += ours[i] != theirs[i];
        EXPECT_EQ(differing, 0u) << language << ": bytes that differ";
    }
}
