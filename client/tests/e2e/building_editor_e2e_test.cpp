// The built building editor in the real client: a drawn building exported as GLB to the path
// chosen in the save dialog, and a walk-through recorded into the project's history with its
// sidecar where the history store reads it.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iterator>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

std::string js_text(const std::string& s) { return Json(s).dump(); }

std::vector<unsigned char> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

// A 8 m x 6 m room of four walls, stored as the editor keeps its scene, then the editor opened.
const char* kOpenEditor = R"JS(
    const id = (p, n) => `${p}_${String(n).padStart(16, '0')}`;
    const level = id('level', 1);
    const nodes = {
      [id('site', 1)]: { object: 'node', id: id('site', 1), type: 'site', parentId: null, children: [id('building', 1)] },
      [id('building', 1)]: { object: 'node', id: id('building', 1), type: 'building', parentId: id('site', 1), children: [level] },
      [level]: { object: 'node', id: level, type: 'level', parentId: id('building', 1), children: [], level: 0, height: 2.5 },
    };
    const corners = [[-4, -3], [4, -3], [4, 3], [-4, 3]];
    corners.forEach((c, i) => {
      const w = id('wall', i + 1);
      nodes[w] = { object: 'node', id: w, type: 'wall', parentId: level, children: [], start: c, end: corners[(i + 1) % 4], thickness: 0.3, height: 3 };
      nodes[level].children.push(w);
    });
    localStorage.setItem('mostrel-editor-scene', JSON.stringify({ nodes, rootNodeIds: [id('site', 1)] }));
    const { state } = await import('/js/state.js');
    state.projects = [{ id: 'p1', name: '别墅', savePath: '', images: [] }];
    state.activeProjectId = 'p1';
    document.getElementById('loginShell').hidden = true;
    document.getElementById('appShell').hidden = false;
    document.querySelector('.mode-item[data-mode="AI建模2"]').click();
    return true;)JS";

std::string status_of(const std::string& panel) {
    return in_editor("const s = d.querySelector('[data-panel=\"" + panel + "\"] .dock-status'); return s ? s.textContent : null;");
}

}  // namespace

class BuildingEditorE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }
};

TEST_F(BuildingEditorE2E, a_building_exported_as_glb_lands_at_the_chosen_path_and_a_walk_through_in_the_history) {
    const fs::path out = client_->home() / "projects" / "别墅";
    const fs::path chosen_dir = client_->home() / "exports";
    fs::create_directories(out);
    fs::create_directories(chosen_dir);
    // The project's folder is asked for first (the export needs one), then the export's target.
    const fs::path target = chosen_dir / "别墅模型.glb";
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({out.string(), target.string()})}})["ok"], true);

    ASSERT_EQ(client_->eval(kOpenEditor), true);
    const Json ready = wait_until([] { return client_->eval(in_editor("return true;")); }, 60s);
    ASSERT_EQ(ready, true) << client_->stderr_text();

    // What the main document posts to the upload route, byte for byte.
    client_->eval(R"JS(
        const real = window.fetch.bind(window);
        window.__uploads = [];
        window.fetch = (url, init) => {
          if (String(url).includes('/upload/model-export')) window.__uploads.push({ url: String(url), bytes: Array.from(new Uint8Array(init.body)) });
          return real(url, init);
        };
        return true;)JS");
    client_->eval(in_editor("d.querySelector('[data-tab=\"model-share\"]').click(); return true;"));
    client_->eval(in_editor("d.querySelector('[data-format=\"glb\"]').click(); return true;"));
    const Json saved = wait_until(
        [] {
            const Json s = client_->eval(status_of("export"));
            return s.is_string() && s.get<std::string>().rfind("已保存：", 0) == 0 ? s : Json();
        },
        60s);
    ASSERT_EQ(saved, "已保存：别墅模型.glb") << client_->eval(status_of("export")).dump() << client_->stderr_text();
    ASSERT_TRUE(fs::exists(target));
    const auto glb = read_bytes(target);
    ASSERT_GE(glb.size(), 20u);
    EXPECT_EQ(std::string(glb.begin(), glb.begin() + 4), "glTF");
    EXPECT_EQ(le32(glb, 4), 2u);
    EXPECT_EQ(le32(glb, 8), glb.size());
    const std::string json(glb.begin() + 20, glb.begin() + 20 + le32(glb, 12));
    EXPECT_NE(json.find("wall_0000000000000004"), std::string::npos);
    // It crossed as raw bytes: the file is exactly what was posted, from offset 0.
    const Json uploads = client_->eval("return window.__uploads;");
    ASSERT_EQ(uploads.size(), 1u) << uploads.dump().substr(0, 300);
    EXPECT_NE(uploads[0]["url"].get<std::string>().find("offset=0"), std::string::npos);
    EXPECT_EQ(uploads[0]["bytes"].get<std::vector<unsigned char>>(), glb);
    // Nothing but the model is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(chosen_dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"别墅模型.glb"});
    const Json dialogs = client_->request({{"op", "dialog_log"}})["value"];
    ASSERT_EQ(dialogs.size(), 2u) << dialogs.dump();
    EXPECT_EQ(dialogs[1]["defaultName"].get<std::string>().substr(0, 6), "model_");

    keep_screenshot(*display_, "building-editor-export-zh", true);

    // A rendered walk-through along two route points clicked in the 3D view.
    client_->eval(in_editor(R"JS(
        d.querySelector('[data-tab="roam"]').click();
        d.querySelector('[data-part="video"]').click();
        return true;)JS"));
    // The video part renders after the click; then the rendered mode is chosen.
    wait_until([] { return client_->eval(in_editor("return d.querySelector('[data-choice=\"video-mode\"]') ? true : null;")); });
    client_->eval(in_editor("d.querySelector('[data-choice=\"video-mode\"] [data-value=\"render\"]').click(); return true;"));
    wait_until([] { return client_->eval(in_editor("return !!d.querySelector('[data-panel=\"roam\"]');")); });
    client_->eval(in_editor(R"JS(
        const button = [...d.querySelectorAll('button')].find((b) => b.textContent === '设置行走线路');
        setTimeout(() => button.click(), 0);
        return true;)JS"));
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return d.querySelector('[data-action=\"place-route\"][aria-pressed=\"true\"]') ? true : null;")); }), true);
    Json points;
    for (const char* x : {"0.5", "0.52"}) {
        client_->eval(in_editor(std::string(R"JS(
            const canvas = d.querySelector('canvas');
            const rect = canvas.getBoundingClientRect();
            const event = new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: rect.left + rect.width * )JS") + x +
                                R"JS(, clientY: rect.top + rect.height * 0.6 });
            setTimeout(() => canvas.dispatchEvent(event), 0);
            return true;)JS"));
        const std::string want = x == std::string("0.5") ? "1" : "2";
        points = wait_until([&] {
            return client_->eval(in_editor("const p = d.querySelector('[data-route-points]'); return p && p.getAttribute('data-route-points') === '" + want + "' ? '" + want + "' : null;"));
        });
    }
    ASSERT_EQ(points, "2");
    client_->eval(in_editor("const b = d.querySelector('[data-action=\"record\"]'); setTimeout(() => b.click(), 0); return true;"));
    const Json recorded = wait_until(
        [] {
            const Json s = client_->eval(status_of("roam"));
            if (!s.is_string()) return Json();
            const std::string text = s.get<std::string>();
            return text.rfind("录像已保存", 0) == 0 || text.find("失败") != std::string::npos ? s : Json();
        },
        180s);
    ASSERT_TRUE(recorded.is_string() && recorded.get<std::string>().rfind("录像已保存：", 0) == 0)
        << recorded.dump() << client_->stderr_text();
    keep_screenshot(*display_, "building-editor-walk-zh", true);
    const std::string file_name = recorded.get<std::string>().substr(std::string("录像已保存：").size());
    const fs::path video = out / file_name;
    ASSERT_TRUE(fs::exists(video)) << video;
    const auto webm = read_bytes(video);
    ASSERT_GE(webm.size(), 4u);
    EXPECT_EQ(std::vector<unsigned char>(webm.begin(), webm.begin() + 4), (std::vector<unsigned char>{0x1a, 0x45, 0xdf, 0xa3}));
    EXPECT_TRUE(fs::exists(out / ".history-metadata" / (file_name + ".history.json")));

    // The history lists it: first in the project's rows, and on disk through the native listing.
    const Json row = client_->eval(R"JS(
        const { state } = await import('/js/state.js');
        const r = state.projects[0].images[0];
        return { filePath: r.filePath, source: r.source, mode: r.mode, frames: r.frames };)JS");
    EXPECT_EQ(row["filePath"], video.string());
    EXPECT_EQ(row["source"], "roam-video-capture");
    EXPECT_EQ(row["mode"], "render");
    EXPECT_EQ(row["frames"], 24);
    const Json listed = client_->eval("return window.__CORVANE__.invoke('list_project_images', { projectName: '别墅', outputDir: " +
                                      js_text(out.string()) + " });");
    ASSERT_TRUE(listed.is_array()) << listed.dump();
    bool found = false;
    for (const auto& e : listed)
        if (e["file_path"] == video.string() && e["metadata"]["source"] == "roam-video-capture") found = true;
    EXPECT_TRUE(found) << listed.dump();
}

// The upload route itself in the real shell: chunks of several MiB through WebKit's request body,
// in order and bound to the session's token, and refused from any other window.
TEST_F(BuildingEditorE2E, raw_export_chunks_cross_the_app_scheme_only_from_the_main_document) {
    const fs::path target = client_->home() / "exports" / "raw.glb";
    fs::create_directories(target.parent_path());
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({target.string()})}})["ok"], true);
    constexpr std::uint32_t kSize = 2 * 4194304 + 1000;
    const Json r = client_->eval(R"JS(
        const { invoke, uploadBytes } = await import('/js/bridge.js');
        const size = )JS" + std::to_string(kSize) + R"JS(;
        const bytes = new Uint8Array(size);
        const words = new Uint32Array(bytes.buffer, 0, size >>> 2);
        let x = 2463534242;
        for (let i = 0; i < words.length; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; words[i] = x >>> 0; }
        const view = new DataView(bytes.buffer);
        bytes.set([0x67, 0x6c, 0x54, 0x46]);
        view.setUint32(4, 2, true);
        view.setUint32(8, size, true);
        const start = await invoke('start_model_export_save', { sessionId: 'raw-1', format: 'glb', suggestedName: 'raw', outputDir: null, projectName: 'p' });
        const token = start.uploadToken;
        const post = async (offset, from, to, t = token) => {
          try { return await uploadBytes('model-export', { session: 'raw-1', offset: String(offset) }, t, bytes.slice(from, to).buffer); }
          catch (e) { return { refused: e }; }
        };
        const answers = [];
        answers.push(await post(0, 0, 4194304));
        answers.push(await post(0, 0, 10));                        // the same offset again
        answers.push(await post(4194304, 4194304, 8388608, 'f'.repeat(64)));  // another token
        answers.push(await post(4194304, 0, 8388609));               // one byte over the chunk limit
        answers.push(await post(4194304, 4194304, 8388608));
        answers.push(await post(8388608, 8388608, size));
        // A Blob body would end the client inside WebKit: it is refused before it is posted.
        const blob = await uploadBytes('model-export', { session: 'raw-1', offset: String(size) }, token, new Blob([bytes.slice(0, 4)])).then(() => 'sent', (e) => e);
        const finished = await invoke('finish_model_export_save', { sessionId: 'raw-1' });
        return { answers, blob, finished, tokenLength: token.length };)JS");
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["tokenLength"], 64);
    EXPECT_EQ(r["answers"], Json::parse(R"([{"bytesWritten":4194304},{"refused":"模型导出分块顺序错误"},
        {"refused":"模型导出上传凭据无效"},{"refused":"单个模型导出分块超过8MB上限"},{"bytesWritten":8388608},
        {"bytesWritten":8389608}])"));
    EXPECT_EQ(r["blob"], "上传失败");
    EXPECT_EQ(r["finished"]["size"], kSize);
    // The file holds exactly the bytes the page made.
    std::vector<unsigned char> want(kSize);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < kSize / 4; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        for (int k = 0; k < 4; ++k) want[i * 4 + k] = static_cast<unsigned char>(x >> (8 * k));
    }
    const unsigned char head[12] = {'g', 'l', 'T', 'F', 2, 0, 0, 0, kSize & 0xff, (kSize >> 8) & 0xff, (kSize >> 16) & 0xff, kSize >> 24};
    std::copy(std::begin(head), std::end(head), want.begin());
    EXPECT_TRUE(read_bytes(target) == want);

    // Another window of the client, at the same origin, is not the main document.
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({(target.parent_path() / "raw2.glb").string()})}})["ok"], true);
    const Json token = client_->eval(R"JS(
        const s = await window.__CORVANE__.invoke('start_model_export_save', { sessionId: 'raw-2', format: 'glb', suggestedName: 'raw2', outputDir: null, projectName: 'p' });
        return s.uploadToken;)JS");
    const Json other = client_->eval("const r = await fetch('/upload/model-export?session=raw-2&offset=0', { method: 'POST', body: new Uint8Array(4), headers: { 'X-Corvane-Upload-Token': " +
                                         token.dump() + " } }); return { status: r.status, body: await r.json() };",
                                     "history");
    EXPECT_EQ(other, Json::parse(R"({"status":403,"body":{"ok":false,"error":"forbidden"}})"));
    EXPECT_EQ(client_->eval("return (await window.__CORVANE__.invoke('append_model_export_chunk', { sessionId: 'raw-2', chunkBase64: '' })).bytesWritten;"), 0);
    client_->eval("return window.__CORVANE__.invoke('cancel_model_export_save', { sessionId: 'raw-2' });");
}
