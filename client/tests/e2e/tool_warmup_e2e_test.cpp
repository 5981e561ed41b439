// The first seconds in the real client: from the first entry on the sign-in form each built 3D
// tool draws its first pictures in a worker of its own (no hidden tool frame is made), a tool
// opened while a worker holds WebKit's one WebGL thread still gets its context and draws, the
// tools' first frames then compile nothing the workers did not (the GL driver's cache gains no
// entry), and where GL is software and WebKit would paint through it (the DMA-BUF renderer) the web process
// paints on the CPU unless told otherwise.

#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// Records every iframe put in the main document from now on.
const char* kWatchFrames = R"JS(
    window.__framesMade = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes)
        if (n.tagName === 'IFRAME') window.__framesMade.push(n.className || n.id || 'iframe');
    }).observe(document.body, { childList: true, subtree: true });
    return true;)JS";

// A user's first entry on the sign-in form.
const char* kTypeOnForm = R"JS(
    const input = document.getElementById('username');
    input.value = 'd';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;)JS";

const char* kWarmupState = R"JS(
    const root = document.documentElement;
    return root.dataset.toolWarmup === 'done'
      ? { warmed: root.dataset.toolsWarmed, frames: window.__framesMade,
          hidden: document.querySelectorAll('.tool-warmup-frame').length }
      : null;)JS";

void reload_main(Client& client) {
    client.eval("window.__oldDocument = true; setTimeout(() => location.reload(), 0); return true;");
    const Json ready = wait_until([&] {
        return client.eval("return !window.__oldDocument && document.readyState === 'complete' && "
                           "!!document.getElementById('username') || null;");
    }, 60s);
    ASSERT_EQ(ready, true);
}

// The environment a process started with, as NAME=VALUE entries.
std::string environment_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (char& c : s) if (c == '\0') c = '\n';
    return "\n" + s;
}

pid_t web_process_of(pid_t root) {
    const auto processes = web_processes(root);
    return processes.empty() ? -1 : processes.front();
}

// Where the client's web process paints, under the DMA-BUF renderer on software GL.
std::string cpu_rendering_under_dmabuf(Client::Env extra) {
    Display display;
    Client::Env env{{"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    env.insert(extra.begin(), extra.end());
    Client client(display.name(), env);
    const pid_t web = web_process_of(client.pid());
    if (web < 0) return "no web process";
    const std::string e = environment_of(web);
    const auto at = e.find("\nWEBKIT_SKIA_ENABLE_CPU_RENDERING=");
    return at == std::string::npos ? "unset" : e.substr(at + 1, e.find('\n', at + 1) - at - 1);
}

// The files of the GL driver's shader cache under the client's cache folder, once their number has
// held for a second (the driver writes them from a thread of its own).
int shader_cache_entries(const fs::path& home) {
    const auto count = [&] {
        int n = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home / "cache" / "mesa_shader_cache", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec)) ++n;
        return n;
    };
    int last = count(), steady = 0;
    while (steady < 4) {
        std::this_thread::sleep_for(250ms);
        const int now = count();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return last;
}

}  // namespace

class ToolWarmupE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }
};

TEST_F(ToolWarmupE2E, a_first_entry_on_the_sign_in_form_draws_each_3d_tools_first_pictures_in_workers_without_a_tool_frame) {
    reload_main(*client_);
    ASSERT_EQ(client_->eval(kWatchFrames), true);
    ASSERT_EQ(client_->eval(kTypeOnForm), true);
    const Json state = wait_until([] { return client_->eval(kWarmupState); }, 180s);
    ASSERT_TRUE(state.is_object()) << "the warm-up did not end: " << client_->stderr_text();
    EXPECT_EQ(state["warmed"], "快速建模 AI建模2");
    EXPECT_EQ(state["frames"], Json::array());
    EXPECT_EQ(state["hidden"], 0);
}

TEST_F(ToolWarmupE2E, the_editor_opened_as_the_workspace_shows_while_a_worker_draws_gets_its_context_and_draws) {
    reload_main(*client_);
    ASSERT_EQ(client_->eval(kWatchFrames), true);
    // The workers start with the entry; the editor is opened in the same moment, while the
    // first worker holds the WebGL thread.
    ASSERT_EQ(client_->eval(std::string(kTypeOnForm).substr(0, std::string(kTypeOnForm).rfind("return")) + signed_in_workspace() + R"JS(
        document.querySelector('.mode-item[data-mode="AI建模2"]').click();
        return document.documentElement.dataset.toolWarmup === 'running';)JS"),
              true);
    const Json drawn = wait_until([] {
        return client_->eval(in_editor(R"JS(
            const at = d.documentElement.dataset.firstFrameAt;
            const gl = d.querySelector('canvas')?.getContext('webgl2');
            return at && gl && !gl.isContextLost() ? { at: Number(at) } : null;)JS"));
    }, 180s);
    ASSERT_TRUE(drawn.is_object()) << "the editor did not draw: " << client_->stderr_text();
    const Json state = wait_until([] { return client_->eval(kWarmupState); }, 60s);
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["hidden"], 0);
    std::printf("warmed by workers: %s\n", state["warmed"].dump().c_str());
}

TEST(CpuPaintingE2E, under_the_dmabuf_renderer_on_software_gl_the_web_process_paints_on_the_cpu) {
    EXPECT_EQ(cpu_rendering_under_dmabuf({}), "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1");
}

TEST(CpuPaintingE2E, corvane_gpu_painting_keeps_painting_through_gl) {
    EXPECT_EQ(cpu_rendering_under_dmabuf({{"CORVANE_GPU_PAINTING", "1"}}), "unset");
}

// A client of its own: its GL driver's cache holds only what the warm-up put there.
class ToolWarmupCacheE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }
};

TEST_F(ToolWarmupCacheE2E, after_the_warm_up_the_tools_first_frames_compile_no_program_of_their_own) {
    reload_main(*client_);
    ASSERT_EQ(client_->eval("localStorage.removeItem('mostrel-editor-scene'); return true;"), true);
    ASSERT_EQ(client_->eval(kWatchFrames), true);
    ASSERT_EQ(client_->eval(kTypeOnForm), true);
    const Json state = wait_until([] { return client_->eval(kWarmupState); }, 180s);
    ASSERT_TRUE(state.is_object());
    ASSERT_EQ(state["warmed"], "快速建模 AI建模2");
    const int warmed = shader_cache_entries(client_->home());
    EXPECT_GT(warmed, 0);
    client_->eval(signed_in_workspace() + R"JS(
        document.querySelector('.mode-item[data-mode="快速建模"]').click();
        return true;)JS");
    ASSERT_EQ(wait_until([] {
        return client_->eval("return document.getElementById('quickModelingFrame')?.contentDocument?.documentElement"
                             "?.dataset.viewReady === 'true' || null;");
    }, 120s), true);
    client_->eval("document.querySelector('.mode-item[data-mode=\"AI建模2\"]').click(); return true;");
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return !!d.documentElement.dataset.firstFrameAt || null;")); }, 120s),
              true);
    EXPECT_EQ(shader_cache_entries(client_->home()), warmed);
}
