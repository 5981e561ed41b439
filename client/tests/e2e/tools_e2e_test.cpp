// Embedded tools in the real client: every tool address answers with its build or the
// not-available page, a built three.js tool draws in WebGL under Xvfb (pixels read back), the
// tool policy holds in WebKit, and the remembered password stays out of the tools' reach.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// Shows the workspace as after a sign-in, without a service.
const std::string kShowWorkspace = signed_in_workspace() + "return true;";

std::string open_mode(const std::string& mode) {
    return "document.querySelector('.mode-item[data-mode=\"" + mode + "\"]').click(); return true;";
}

// What the frame of a mode shows once loaded, or null.
std::string frame_state(const std::string& frame_id) {
    return "const f = document.getElementById('" + frame_id + R"JS(');
        if (!f || f.dataset.loaded !== 'true' || !f.contentDocument || f.contentDocument.readyState !== 'complete') return null;
        const d = f.contentDocument;
        const cover = f.parentElement.querySelector('.tool-loading');
        return { path: new URL(f.src).pathname, unavailable: d.documentElement.hasAttribute('data-tool-unavailable'),
                 heading: d.querySelector('h1') ? d.querySelector('h1').textContent : null,
                 spinner: !!cover && getComputedStyle(cover).display !== 'none' };)JS";
}

}  // namespace

// The WebGL smoke tool is built at the quick modelling address.
class ToolsE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() {
        start_suite(resources_with_tool(source_dir() / "web" / "tests" / "tools" / "webgl-smoke", "QuickModel"));
    }
};

// Loads the main document again and waits for the new one.
static void reload_main(Client& client) {
    client.eval("window.__oldDocument = true; setTimeout(() => location.reload(), 0); return true;");
    wait_until([&] {
        return client.eval("return !window.__oldDocument && document.readyState === 'complete' && !!window.__CORVANE__;");
    });
}


TEST_F(ToolsE2E, the_remembered_password_is_read_once_per_load_and_never_with_a_frame_in_the_document) {
    // Before any frame: the first read goes to the native core, a second one is refused.
    const Json reads = client_->eval(R"JS(
        const call = (args) => window.__CORVANE__.invoke("load_login_password", args).then((v) => ({ v }), (e) => ({ e }));
        return [await call({ username: "nobody" }), await call({ username: "nobody" })];)JS");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_NE(reads[0].value("e", ""), "PERMISSION_DENIED: 嵌入的工具不能访问保存的密码") << reads.dump();
    EXPECT_EQ(reads[1].value("e", ""), "PERMISSION_DENIED: 嵌入的工具不能访问保存的密码");

    reload_main(*client_);
    // A frame in the document, reaching up to the bridge: refused even as the first read; with
    // the frame focused, writes are refused too.
    const Json framed = client_->eval(R"JS(
        const frame = document.createElement("iframe");
        frame.src = "./tool-unavailable.html";
        await new Promise((resolve) => { frame.onload = resolve; document.body.append(frame); });
        const bridge = frame.contentWindow.parent.__CORVANE__;
        const read = await bridge.invoke("load_login_password", { username: "nobody" }).then((v) => ({ v }), (e) => ({ e }));
        frame.focus();
        const focused = document.activeElement === frame;
        const save = await bridge.invoke("save_login_password", { username: "nobody", password: "x" }).then((v) => ({ v }), (e) => ({ e }));
        // A request written by hand, its command name spelt with an escape.
        const raw = '{"kind":"invoke","cmd":"load_login_passwor\\u0064","args":{"username":"nobody"},"id":987654}';
        const escaped = await new Promise((resolve) => {
          const on = (e) => {
            const reply = JSON.parse(e.detail);
            if (reply.id !== 987654) return;
            window.removeEventListener("corvane-bridge:reply", on);
            resolve(reply);
          };
          window.addEventListener("corvane-bridge:reply", on);
          window.dispatchEvent(new CustomEvent("corvane-bridge:request", { detail: raw }));
        });
        frame.remove();
        return { read, focused, save, escaped };)JS");
    EXPECT_EQ(framed["read"].value("e", ""), "PERMISSION_DENIED: 嵌入的工具不能访问保存的密码") << framed.dump();
    EXPECT_EQ(framed["focused"], true);
    EXPECT_EQ(framed["save"].value("e", ""), "PERMISSION_DENIED: 嵌入的工具不能访问保存的密码") << framed.dump();
    EXPECT_EQ(framed["escaped"].value("error", ""), "PERMISSION_DENIED: 嵌入的工具不能访问保存的密码") << framed.dump();
    reload_main(*client_);
}

TEST_F(ToolsE2E, every_mode_shows_its_tool_document_or_the_not_available_page) {
    client_->eval(kShowWorkspace);
    const std::pair<const char*, const char*> modes[] = {
        {"ZIda", "tarvikFrame"},
        {"AI建模2", "tarvik2Frame"},
        {"AIzivo", "videoMasterFrame"},
        {"视角图生成", "viewpointFrame"},
    };
    for (const auto& [mode, frame] : modes) {
        client_->eval(open_mode(mode));
        const Json s = wait_until([&] { return client_->eval(frame_state(frame)); });
        ASSERT_TRUE(s.is_object()) << mode << client_->stderr_text();
        EXPECT_EQ(s["unavailable"], true) << mode << s.dump();
        EXPECT_EQ(s["heading"], "该模式暂不可用") << mode;
        EXPECT_EQ(s["spinner"], false) << mode;
    }
    // The building editor's address names the language and the render back end.
    const Json editor = client_->eval("return document.getElementById('tarvik2Frame').src;");
    EXPECT_EQ(editor, "corvane://localhost/AIModel2/index.html?render_backend=webgl&desktop_webview=1&ui_language=zh-CN");
    keep_screenshot(*display_, "tool-unavailable-zh");
    shrink_main_window(*display_);
    keep_screenshot(*display_, "tool-unavailable-zh-min");

    client_->eval("window.cvI18n.setLanguage('en'); return true;");
    client_->eval(open_mode("ZIda"));
    const Json en = wait_until([] {
        return client_->eval(
            "const h = document.getElementById('tarvikFrame').contentDocument.querySelector('h1');"
            "return h && h.textContent === 'This mode is not available' ? h.textContent : null;");
    });
    EXPECT_EQ(en, "This mode is not available");
    keep_screenshot(*display_, "tool-unavailable-en-min");
    client_->eval("window.cvI18n.setLanguage('zh-CN'); return true;");
}

TEST_F(ToolsE2E, a_three_js_tool_draws_in_webgl_and_keeps_the_tool_policy) {
    client_->eval(kShowWorkspace);
    client_->eval(open_mode("快速建模"));
    const Json smoke = wait_until([] {
        return client_->eval(R"JS(
            const f = document.getElementById("quickModelingFrame");
            const s = f && f.contentWindow && f.contentWindow.__smoke;
            if (!s || (!s.error && !(s.loop && s.loop.frames > 2))) return null;
            return { error: s.error, webgl2: s.webgl2, centre: s.error ? null : s.readCentre() };)JS");
    });
    ASSERT_TRUE(smoke.is_object()) << client_->stderr_text();
    EXPECT_EQ(smoke["error"], nullptr);
    EXPECT_EQ(smoke["webgl2"], true);
    EXPECT_EQ(smoke["centre"], Json::parse("[51, 102, 153, 255]"));
    keep_screenshot(*display_, "webgl-smoke");

    // Inside the built tool document: inline script and eval are refused, the tool's own files run.
    const Json policy = client_->eval(R"JS(
        const d = document.getElementById("quickModelingFrame").contentDocument;
        const w = d.defaultView;
        const inline = d.createElement("script");
        inline.textContent = "window.__inlineRan = true;";
        d.head.append(inline);
        await new Promise((resolve) => {
          const probe = d.createElement("script");
          probe.src = "/tests/fixtures/csp-eval-probe.js";
          probe.onload = probe.onerror = resolve;
          d.head.append(probe);
        });
        return { inline: w.__inlineRan === true, eval: w.__evalOutcome || null };)JS");
    EXPECT_EQ(policy["inline"], false);
    EXPECT_EQ(policy["eval"], "EvalError");

    // Another mode: the tool is told it is hidden and stops drawing.
    client_->eval(open_mode("自由生成"));
    const Json paused = wait_until([] {
        return client_->eval(
            "const l = document.getElementById('quickModelingFrame').contentWindow.__smoke.loop;"
            "return l.rendering ? null : true;");
    });
    EXPECT_EQ(paused, true);
}
