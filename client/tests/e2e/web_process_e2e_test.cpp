// A window whose web process is killed while an export runs: the main window starts again at
// sign-in with a line saying why, its export ends without a trace and the client runs on; a
// helper window's process ending loads that window again and leaves the main window's work alone.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <unistd.h>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNotice = "窗口页面意外中断，已重新载入，未完成的导出已取消，请重新登录。";

// Whether `pid` holds a descriptor of the memory file `name`, as the export's staging file is made.
bool holds(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string().rfind("/memfd:" + name, 0) == 0) return true;
    }
    return false;
}

bool anyone_holds(pid_t client, const std::string& name) {
    for (pid_t p : process_tree(client))
        if (holds(p, name)) return true;
    return false;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A GLB of `size` bytes whose first `written` bytes the main document's web process writes into
// the export's staging file itself, and the native side counts, as the building editor's host does.
std::string start_export(const std::string& id, std::uint32_t size, std::uint32_t written) {
    return "const { invoke } = await import('/js/bridge.js'); const sessionId = " + Json(id).dump() +
           "; const size = " + std::to_string(size) + R"JS(;
        const start = await invoke('start_model_export_save', { sessionId, format: 'glb', suggestedName: sessionId, outputDir: null, projectName: 'p' });
        if (!start.directWrite) return 'no direct write';
        const bytes = new Uint8Array(size).map((_, i) => (i * 13) & 255);
        bytes.set([0x67, 0x6c, 0x54, 0x46, 2, 0, 0, 0]);
        new DataView(bytes.buffer).setUint32(8, size, true);
        window.__export = { sessionId, start, bytes };
        const answer = window.__corvaneSaveWrite(sessionId, 0, bytes.subarray(0, )JS" +
           std::to_string(written) + R"JS());
        if (answer !== '') return answer;
        const counted = await invoke('note_model_export_written', { sessionId, uploadToken: start.uploadToken, offset: 0, length: )JS" +
           std::to_string(written) + R"JS( });
        return counted.bytesWritten;)JS";
}

class WebProcessEnd : public ServiceSuite {
protected:
    void SetUp() override {
        ServiceSuite::SetUp();
        if (IsSkipped()) return;
        client_ = start_client();
        sign_in_through_form(*client_, service_->origin(), "demo", "demo-password");
        folder_ = client_->home() / "exports";
        fs::create_directories(folder_);
        // Marks on the documents that are there now: a document loaded again has none.
        for (const char* window : {"main", "history"})
            ASSERT_EQ(wait_until([&] { return client_->eval("window.__before = true; return true;", window); }), true);
    }

    // Opens the export and answers the web process that holds its staging file.
    pid_t export_running(const std::string& id, std::uint32_t size, std::uint32_t written) {
        EXPECT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({(folder_ / (id + ".glb")).string()})}})["ok"], true);
        EXPECT_EQ(client_->eval(start_export(id, size, written)), written);
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{"." + id + ".glb." + id + ".part"});
        for (pid_t p : web_processes(client_->pid()))
            if (holds(p, "corvane-export-" + id)) return p;
        ADD_FAILURE() << "no web process holds the staging file of " << id;
        return 0;
    }

    Json shown_state(const std::string& window = "main") {
        return client_->eval(R"JS(
            const shown = (id) => { const el = document.getElementById(id); return !!el && !el.hidden && getComputedStyle(el).display !== 'none'; };
            return { before: !!window.__before, complete: document.readyState === 'complete',
                     login: shown('loginShell'), workspace: shown('appShell'),
                     message: document.getElementById('loginMessage')?.textContent ?? null };)JS",
                             window);
    }

    std::unique_ptr<Client> client_;
    fs::path folder_;
};

}  // namespace

TEST_F(WebProcessEnd, the_main_windows_process_killed_during_an_export_starts_it_again_signed_out_and_leaves_no_trace_of_the_export) {
    const pid_t main_process = export_running("kill-main", 64 * 1024, 40 * 1024);
    ASSERT_GT(main_process, 0);
    const auto logouts_before = service_->requests("/api/client/sessions/logout").size();
    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(main_process, SIGKILL), 0);

    // The start-up document, with its notice, drawn.
    const Json state = wait_until([&] {
        const Json s = shown_state();
        return s["before"] == false && s["complete"] == true && s["login"] == true && s["message"] == kNotice ? s : Json();
    });
    ASSERT_TRUE(state.is_object()) << shown_state().dump() << client_->stderr_text();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed_at).count();
    std::printf("the start-up document showed its notice %.1f s after the kill\n", seconds);
    EXPECT_EQ(state["workspace"], false);
    EXPECT_EQ(client_->eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); "
                            "return document.visibilityState;"),
              "visible");
    keep_screenshot(*display_, "web-process-ended-main");
    EXPECT_TRUE(client_->running());
    EXPECT_NE(client_->stderr_text().find("web process of window main ended (crashed); its document loads again"),
              std::string::npos)
        << client_->stderr_text();

    // The export ended: no temporary, no target, no staging file anywhere, no note left for the next start.
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{});
    EXPECT_FALSE(anyone_holds(client_->pid(), "corvane-export-kill-main"));
    EXPECT_EQ(names_in(client_->local_data() / "save-temporaries"), std::vector<std::string>{});
    EXPECT_EQ(client_->eval("try { await window.__CORVANE__.invoke('finish_model_export_save', { sessionId: 'kill-main' }); "
                            "return 'finished'; } catch (e) { return e; }"),
              "模型导出会话不存在或已经结束");
    // Signed out natively, as at a sign-out: the service released the session.
    EXPECT_EQ(wait_until([&] { return service_->requests("/api/client/sessions/logout").size() == logouts_before + 1; }),
              true);
    EXPECT_EQ(client_->eval("try { await window.__CORVANE__.invoke('client_latency', {}); return 'answered'; } catch (e) { return e; }"),
              "登录会话已失效，请重新登录");
    // The helper windows, in a process of their own, kept their documents.
    EXPECT_EQ(client_->eval("return !!window.__before;", "history"), true);

    // The new document works: the user signs in again on its form.
    ASSERT_EQ(wait_until([&] {
        return client_->eval("const b = document.getElementById('loginButton'); return !!b && !b.disabled;");
    }), true);
    client_->eval(R"JS(
        for (const [id, value] of [['username', 'demo'], ['password', 'demo-password']]) {
          const input = document.getElementById(id);
          input.value = value;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }
        document.getElementById('loginButton').click();
        return true;)JS");
    EXPECT_EQ(wait_until([&] {
        const Json s = shown_state();
        return s["workspace"] == true && s["login"] == false;
    }), true) << shown_state().dump();
    EXPECT_TRUE(client_->running());
}

TEST_F(WebProcessEnd, the_history_windows_process_killed_during_an_export_loads_that_window_again_and_the_export_goes_on) {
    constexpr std::uint32_t kSize = 64 * 1024, kWritten = 40 * 1024;
    const pid_t main_process = export_running("kill-history", kSize, kWritten);
    ASSERT_GT(main_process, 0);
    ASSERT_EQ(client_->eval("return typeof window.historyWindow;", "history"), "object");
    // The history window's process is the one that is not the main window's (one process for all
    // the windows would be the main window's too).
    pid_t history_process = main_process;
    const auto processes = web_processes(client_->pid());
    for (pid_t p : processes)
        if (p != main_process) history_process = p;
    ASSERT_LE(processes.size(), 2u) << "more web processes than windows' processes";
    ASSERT_EQ(::kill(history_process, SIGKILL), 0);
    // A request for the retouch window (of the same process) while its document loads again
    // reaches the new document.
    ASSERT_EQ(wait_until([&] {
        return client_->stderr_text().find("web process of window retouch-editor ended") != std::string::npos;
    }), true) << client_->stderr_text();
    client_->eval("await window.__CORVANE__.invoke('open_retouch_window', { requestId: 'after', request: "
                  "{ requestId: 'after', imageId: 'i', name: 'x.png', projectName: 'P' } }); return true;");
    EXPECT_EQ(wait_until([&] {
        return client_->eval("return document.body.innerText.includes('这张历史图片缺少可读取的原图路径');", "retouch-editor");
    }), true) << client_->stderr_text();
    client_->eval("await window.__CORVANE__.invoke('close_retouch_window', { requestId: 'after' }); return true;");

    const Json reloaded = wait_until([&] {
        return client_->eval("return !window.__before && document.readyState === 'complete' && typeof window.historyWindow === 'object';",
                             "history");
    });
    ASSERT_EQ(reloaded, true) << client_->windows().dump() << client_->stderr_text();
    EXPECT_TRUE(client_->running());

    // The main window's document is the same one, still signed in, and its export finishes.
    const Json main = shown_state();
    EXPECT_EQ(main["before"], true) << main.dump();
    EXPECT_EQ(main["workspace"], true) << main.dump();
    EXPECT_EQ(main["login"], false) << main.dump();
    const Json finished = client_->eval(R"JS(
        const { invoke } = await import('/js/bridge.js');
        const { sessionId, start, bytes } = window.__export;
        const answer = window.__corvaneSaveWrite(sessionId, )JS" + std::to_string(kWritten) + ", bytes.subarray(" +
                                        std::to_string(kWritten) + R"JS());
        if (answer !== '') return answer;
        await invoke('note_model_export_written', { sessionId, uploadToken: start.uploadToken, offset: )JS" +
                                        std::to_string(kWritten) + ", length: " + std::to_string(kSize - kWritten) + R"JS( });
        return (await invoke('finish_model_export_save', { sessionId })).size;)JS");
    EXPECT_EQ(finished, kSize);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"kill-history.glb"});
    EXPECT_EQ(fs::file_size(folder_ / "kill-history.glb"), kSize);
    EXPECT_EQ(client_->eval("try { await window.__CORVANE__.invoke('client_latency', {}); return 'answered'; } catch (e) { return e; }"),
              "answered");
}
