// The display language in the real client with the real documents: one click on a switch of
// the main window turns every helper window and its native title to that language.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

struct Helper {
    const char* label;
    const char* zh_title;
    const char* en_title;
    const char* probe;  // a shown text of the document, read in its window
    const char* en_text;
};

const Helper kHelpers[] = {
    {"history", "生成历史", "History", "document.getElementById('historyRefresh').textContent", "Refresh"},
    {"image-viewer-main", "图片查看", "Image Viewer", "document.querySelector('.image-viewer-title').textContent",
     "Image Viewer"},
    {"retouch-editor", "图片精修", "Retouch", "document.title", "Retouch"},
};

// Chinese texts left in a document's body, apart from the language switch and skipped content.
const char* kChineseLeft = R"JS(
  const left = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement.closest('[data-i18n-skip], script, style, textarea, pre')) continue;
    if (/[\u3400-\u9fff]/.test(n.data)) left.push(n.data.trim());
  }
  return left;)JS";

// The buttons of a page's confirm, opened after this eval is answered (a page in a dialog
// answers nothing), then cancelled.
Json confirm_buttons(Client& client) {
    client.eval("setTimeout(() => window.confirm('确定永久删除本地文件「a.png」吗？'), 300); return true;");
    Json open = wait_until([&] {
        Json list = client.request({{"op", "script_dialogs"}})["value"];
        return list.is_array() && !list.empty() ? list : Json(nullptr);
    });
    if (!open.is_array()) return nullptr;
    client.request({{"op", "script_dialog"}, {"answer", false}});
    return open[0]["buttons"];
}

}  // namespace

TEST(LanguageE2E, a_click_on_english_turns_every_helper_window_and_its_title) {
    Display display;
    Client client(display.name());
    ASSERT_EQ(wait_until([&] {
                  return client.eval(
                      "return !!window.cvLanguageSwitch && document.getElementById('noticeTitle').textContent "
                      "!== '正在获取公告' && document.documentElement.lang === 'zh-CN';");
              }),
              true)
        << client.stderr_text();
    for (const auto& h : kHelpers) {
        ASSERT_EQ(wait_until([&] {
                      return client.eval("return !!window.cvLanguageSwitch && document.readyState === 'complete';",
                                         h.label);
                  }),
                  true)
            << h.label;
        EXPECT_EQ(wait_until([&] { return client.window(h.label)["title"] == h.zh_title; }), true) << h.label;
    }

    // A pointer click on the switch button of the sign-in form, through the X server.
    auto click = [&](const char* language) {
        Json at = client.eval(std::string("const r = document.querySelector('#loginForm .language-option[data-language=\"") +
                              language + "\"]').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
                                         "Math.round(r.y + r.height / 2)];");
        const std::string id = command_output("DISPLAY=" + display.name() +
                                   " xdotool search --onlyvisible --name '^OrmvelAI-Quorvel绘图$|^Ormvel AI Design Studio$' | head -1");
        ASSERT_FALSE(id.empty());
        const std::string command = "DISPLAY=" + display.name() + " xdotool mousemove --window " +
                                    id.substr(0, id.find('\n')) + " " + std::to_string(at[0].get<int>()) + " " +
                                    std::to_string(at[1].get<int>()) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    };

    click("en");
    EXPECT_EQ(wait_until([&] { return client.eval("return document.documentElement.lang === 'en';"); }), true);
    EXPECT_EQ(client.eval("return localStorage.getItem('cv_ui_language');"), "en");
    EXPECT_EQ(wait_until([&] { return client.window("main")["title"] == "Ormvel AI Design Studio"; }), true);
    for (const auto& h : kHelpers) {
        EXPECT_EQ(wait_until([&] { return client.eval("return document.documentElement.lang === 'en';", h.label); }),
                  true)
            << h.label;
        EXPECT_EQ(wait_until([&] { return client.window(h.label)["title"] == h.en_title; }), true)
            << h.label << ": " << client.window(h.label)["title"];
        EXPECT_EQ(client.eval(std::string("return ") + h.probe + ";", h.label), h.en_text) << h.label;
        EXPECT_EQ(client.eval(kChineseLeft, h.label), Json::array()) << h.label;
    }

    // A native error, shown in the main document in English mode, reads in English.
    Json refused = client.eval(R"JS(
        try { await window.__CORVANE__.invoke('open_external_url', { url: 'ftp://example.invalid/a' }); return null; }
        catch (e) {
          const box = document.getElementById('loginMessage');
          box.textContent = String(e);
          await new Promise((r) => setTimeout(r, 50));
          return [String(e), box.textContent];
        })JS");
    EXPECT_EQ(refused, Json({"只允许打开 http/https 下载地址", "Only http and https download addresses can be opened"}));

    // A page's confirm: its buttons follow the window's language too (GTK keeps literal labels).
    EXPECT_EQ(confirm_buttons(client), Json({"_Cancel", "_OK"}));

    // A page's file input opens the shell's picker, titled in the window's language: a pointer
    // click on the retouch window's "add reference" button, whose input takes several files.
    ASSERT_EQ(client.request({{"op", "dialogs"}, {"answers", Json::array({nullptr})}})["ok"], true);
    const Json before = client.request({{"op", "dialog_log"}})["value"];
    client.eval("await window.__CORVANE__.invoke('open_retouch_window', { requestId: 'pick', request: { requestId: 'pick', src: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==' } }); return true;");
    ASSERT_EQ(wait_until([&] { return client.window("retouch-editor")["visible"] == true; }), true);
    ASSERT_EQ(wait_until([&] { return client.eval("const b = document.querySelector('[data-r=\"add-reference\"]'); return !!b && b.getBoundingClientRect().width > 0;", "retouch-editor"); }), true);
    Json at = client.eval("const r = document.querySelector('[data-r=\"add-reference\"]').getBoundingClientRect(); "
                          "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
                          "retouch-editor");
    const std::string retouch_id =
        command_output("DISPLAY=" + display.name() + " xdotool search --onlyvisible --name '^Retouch$' | head -1");
    ASSERT_FALSE(retouch_id.empty());
    const std::string press = "DISPLAY=" + display.name() + " xdotool mousemove --window " +
                              retouch_id.substr(0, retouch_id.find('\n')) + " " + std::to_string(at[0].get<int>()) +
                              " " + std::to_string(at[1].get<int>()) + " click 1";
    ASSERT_EQ(std::system(press.c_str()), 0);
    Json picked = wait_until([&] {
        const Json log = client.request({{"op", "dialog_log"}})["value"];
        return log.size() > before.size() ? log.back() : Json(nullptr);
    });
    ASSERT_TRUE(picked.is_object()) << "no file picker was asked for";
    EXPECT_EQ(picked["kind"], "file-input");
    EXPECT_EQ(picked["title"], "Choose files");
    EXPECT_EQ(picked["english"], true);
    // Its filter is named for what the input takes (unnamed, GTK shows "Untitled filter").
    EXPECT_EQ(picked["filters"], Json::parse(R"([{"name": "Images", "extensions": []}])")) << picked.dump();
    client.eval("await window.__CORVANE__.invoke('close_retouch_window', { requestId: 'pick' }); return true;");

    if (const char* keep = std::getenv("CORVANE_E2E_SCREENSHOT_DIR")) {
        client.eval("await window.__CORVANE__.invoke('open_history_window', {}); return true;");
        std::this_thread::sleep_for(1500ms);
        const std::string shot = "DISPLAY=" + display.name() + " xwd -root -silent > " + keep + "/language-en.xwd";
        (void)std::system(shot.c_str());
        client.eval("await window.__CORVANE__.invoke('close_history_window', {}); return true;");
    }

    click("zh-CN");
    EXPECT_EQ(wait_until([&] { return client.eval("return document.documentElement.lang === 'zh-CN';"); }), true);
    for (const auto& h : kHelpers) {
        EXPECT_EQ(wait_until([&] { return client.window(h.label)["title"] == h.zh_title; }), true)
            << h.label << ": " << client.window(h.label)["title"];
        EXPECT_EQ(client.eval("return document.documentElement.lang;", h.label), "zh-CN") << h.label;
    }
    EXPECT_EQ(wait_until([&] { return client.window("main")["title"] == "OrmvelAI-Quorvel绘图"; }), true);
    EXPECT_EQ(confirm_buttons(client), Json({"取消", "确定"}));
}
