// The built building editor in the real client: a drawn building exported as GLB to the path
// chosen in the save dialog, a walk-through recorded into the project's history with its
// sidecar where the history store reads it, and walk mode driven by the X server's keyboard and
// pointer (xdotool): the window keeps presenting new pictures while the walker moves and turns,
// and after Esc the editor's view still paints. Walk mode runs both as the client starts on a
// desktop (WebKit's DMA-BUF renderer, looking with the pointer locked) and with that renderer
// switched off, where the walk looks by dragging.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// Rooms a side of the large model's grid: its GLB takes several 4 MiB slices.
constexpr int kLargeGridRooms = 40;

std::string js_text(const std::string& s) { return Json(s).dump(); }

std::vector<unsigned char> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

// A 8 m x 6 m room of four walls (and what `more` adds to `nodes` on `level`), stored as the
// editor keeps its scene, then the editor opened.
std::string open_editor(const std::string& more = "") {
    return stored_editor_scene({.more = more}) + signed_in_workspace(WorkspaceProject{"别墅"}) + open_editor_mode() + "return true;";
}

// Wraps the shell extension's write function and the upload route's fetch in the main document,
// recording each slice (its bytes when `keep_bytes`) and counting whole buffers handed over.
std::string record_export_bytes(bool keep_bytes = true) {
    return std::string("const keep = ") + (keep_bytes ? "true" : "false") + ";" + R"JS(
        if (typeof window.__corvaneSaveWrite !== 'function') return 'no direct write';
        const write = window.__corvaneSaveWrite;
        window.__written = [];
        window.__corvaneSaveWrite = (id, offset, bytes) => {
          const answer = write(id, offset, bytes);
          window.__written.push({ offset, length: bytes.byteLength, answer, bytes: keep ? Array.from(bytes) : [] });
          return answer;
        };
        window.__handovers = 0;
        window.addEventListener('message', (e) => {
          if (e.data?.type === 'tarvik2:model-export-bytes') window.__handovers += 1;
        });
        const real = window.fetch.bind(window);
        window.__uploads = [];
        window.fetch = (url, init) => {
          if (String(url).includes('/upload/model-export')) window.__uploads.push({ url: String(url) });
          return real(url, init);
        };
        return true;)JS";
}

// A grid of `rooms` x `rooms` rooms of 3 m, each grid segment a wall of its own.
std::string wall_grid(int rooms) {
    return "const rooms = " + std::to_string(rooms) + ";" + R"JS(
    let n = 100;
    const wall = (start, end) => {
      const w = id('wall', n++);
      nodes[w] = { object: 'node', id: w, type: 'wall', parentId: level, children: [], start, end, thickness: 0.2, height: 3 };
      nodes[level].children.push(w);
    };
    for (let i = 0; i <= rooms; i++) {
      for (let j = 0; j < rooms; j++) {
        wall([20 + j * 3, i * 3], [20 + (j + 1) * 3, i * 3]);
        wall([20 + i * 3, j * 3], [20 + i * 3, (j + 1) * 3]);
      }
    }
    )JS";
}

// The Khronos validator's report of a GLB (tools/validate_glb.mjs), as JSON.
Json validate_glb(const fs::path& file) {
    const std::string command = "cd " + source_dir().string() + " && node client/tests/e2e/tools/validate_glb.mjs '" +
                                file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buf[4096];
    for (std::size_t n; pipe && (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
    return Json::parse(out, nullptr, false);
}

// A spawn point inside the room, facing its far wall.
const char* kSpawn = R"JS(
    nodes[id('spawn', 1)] = { object: 'node', id: id('spawn', 1), type: 'spawn', parentId: level, children: [], position: [0, 0, 1.5], rotation: 0 };
    nodes[level].children.push(id('spawn', 1));)JS";

void xdotool(const Display& display, const std::string& args) {
    const std::string command = "DISPLAY=" + display.name() + " xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Mode {
    const char* name;
    bool dmabuf;  // WebKit's DMA-BUF renderer, as on a desktop
};

// An RGB PNG of `width` x `height` with a colour ramp, its image data in stored deflate blocks.
std::string ramp_png(std::uint32_t width, std::uint32_t height) {
    const auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
    };
    std::uint32_t table[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    const auto chunk = [&](const std::string& type, const std::string& data) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : type + data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
        return be(std::uint32_t(data.size())) + type + data + be(~c);
    };
    std::string raw;
    raw.reserve(std::size_t(height) * (width * 3 + 1));
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back('\0');
        for (std::uint32_t x = 0; x < width; ++x) {
            raw.push_back(char(x * 255 / width));
            raw.push_back(char(y * 255 / height));
            raw.push_back(char((x + y) & 0xff));
        }
    }
    std::string z = "\x78\x01";
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? '\1' : '\0');
        z += std::string{char(n & 0xff), char(n >> 8), char(~n & 0xff), char((~n >> 8) & 0xff)};
        z.append(raw, at, n);
    }
    z += be((b << 16) | a);
    const std::string head = be(width) + be(height) + std::string{8, 2, 0, 0, 0};
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", head) + chunk("IDAT", z) + chunk("IEND", "");
}

// The centre of an element of the editor in main window coordinates, or null.
std::string point_of_element(const std::string& selector) {
    return "const e = d.querySelector(" + Json(selector).dump() + R"JS();
        if (!e) return null;
        const fr = document.getElementById('tarvik2Frame').getBoundingClientRect();
        const r = e.getBoundingClientRect();
        return r.width > 0 ? { x: Math.round(fr.left + r.left + r.width / 2), y: Math.round(fr.top + r.top + r.height / 2),
                               left: Math.round(fr.left + r.left), top: Math.round(fr.top + r.top),
                               width: Math.round(r.width), height: Math.round(r.height) } : null;)JS";
}

std::string status_of(const std::string& panel) {
    return in_editor("const s = d.querySelector('[data-panel=\"" + panel + "\"] .dock-status'); return s ? s.textContent : null;");
}

}  // namespace

class BuildingEditorE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }
    static void click_elements(const std::vector<std::string>& selectors);
    static void expect_upload_stored_as_webp(const fs::path& picture, const std::vector<std::string>& selectors, const std::string& address,
                                             const std::string& stem);
    // The same through the paint panel's "上传贴图" tile: the user's own texture `stem`.
    static void expect_tile_upload_stored_as_webp(const fs::path& picture, const std::string& stem);
    // Exports the scene as GLB from the editor's share tab; the status once it says saved.
    static Json export_glb(std::chrono::seconds limit) {
        client_->eval(in_editor("d.querySelector('[data-tab=\"model-share\"]').click(); return true;"));
        client_->eval(in_editor("d.querySelector('[data-format=\"glb\"]').click(); return true;"));
        return wait_until(
            [] {
                const Json s = client_->eval(status_of("export"));
                return s.is_string() && s.get<std::string>().rfind("已保存：", 0) == 0 ? s : Json();
            },
            limit);
    }
};

TEST_F(BuildingEditorE2E, a_building_exported_as_glb_lands_at_the_chosen_path_and_a_walk_through_in_the_history) {
    const fs::path out = client_->home() / "projects" / "别墅";
    const fs::path chosen_dir = client_->home() / "exports";
    fs::create_directories(out);
    fs::create_directories(chosen_dir);
    // The project's folder is asked for first (the export needs one), then the export's target.
    const fs::path target = chosen_dir / "别墅模型.glb";
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({out.string(), target.string()})}})["ok"], true);

    ASSERT_EQ(client_->eval(open_editor()), true);
    const Json ready = wait_until([] { return client_->eval(in_editor("return true;")); }, 60s);
    ASSERT_EQ(ready, true) << client_->stderr_text();

    // The last wall painted with a built-in wood: the file carries its pictures.
    ASSERT_EQ(client_->eval(in_editor(R"JS(
        const nodes = structuredClone(w.__editorProbe.nodes());
        const wall = nodes.wall_0000000000000004;
        if (!wall) return false;
        wall.slots = { ...(wall.slots ?? {}), interior: 'library:wood-finewood27', exterior: 'library:wood-finewood27' };
        w.__editorProbe.setScene({ nodes, rootNodeIds: Object.values(nodes).filter((n) => !n.parentId).map((n) => n.id) });
        return true;)JS")),
              true);

    // What the main document hands the shell's extension to write, and what it posts to the
    // upload route, byte for byte.
    ASSERT_EQ(client_->eval(record_export_bytes()), true);
    const Json saved = export_glb(60s);
    ASSERT_EQ(saved, "已保存：别墅模型.glb") << client_->eval(status_of("export")).dump() << client_->stderr_text();
    ASSERT_TRUE(fs::exists(target));
    const auto glb = read_bytes(target);
    ASSERT_GE(glb.size(), 20u);
    EXPECT_EQ(std::string(glb.begin(), glb.begin() + 4), "glTF");
    EXPECT_EQ(le32(glb, 4), 2u);
    EXPECT_EQ(le32(glb, 8), glb.size());
    const std::string json(glb.begin() + 20, glb.begin() + 20 + le32(glb, 12));
    EXPECT_NE(json.find("wall_0000000000000004"), std::string::npos);
    Json gltf = Json::parse(json, nullptr, false);
    ASSERT_TRUE(gltf.is_object());
    Json& materials = gltf["materials"];
    const auto wood = std::find_if(materials.begin(), materials.end(), [](const Json& m) { return m.value("name", "") == "Finewood 27"; });
    ASSERT_NE(wood, materials.end()) << materials.dump();
    ASSERT_TRUE(wood->value("pbrMetallicRoughness", Json::object()).contains("baseColorTexture")) << wood->dump();
    ASSERT_TRUE(gltf.contains("images")) << "no pictures in the file";
    for (const auto& image : gltf["images"]) EXPECT_EQ(image.value("mimeType", ""), "image/png");
    const Json checked = validate_glb(target);
    ASSERT_TRUE(checked.is_object()) << "the validator did not run";
    EXPECT_EQ(checked["numErrors"], 0) << checked.dump();
    EXPECT_EQ(checked["numWarnings"], 0) << checked.dump();
    // The web process wrote it itself from the exporter's own buffer, handed over once: the file
    // is exactly what was written, from offset 0, and nothing was posted.
    EXPECT_EQ(client_->eval("return window.__handovers;"), 1);
    const Json written = client_->eval("return window.__written;");
    ASSERT_EQ(written.size(), 1u) << written.dump().substr(0, 300);
    EXPECT_EQ(written[0]["offset"], 0);
    EXPECT_EQ(written[0]["answer"], "");
    EXPECT_EQ(written[0]["bytes"].get<std::vector<unsigned char>>(), glb);
    EXPECT_EQ(client_->eval("return window.__uploads.length;"), 0);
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

// Real clicks on the editor's elements, one after the other, through the X server.
void BuildingEditorE2E::click_elements(const std::vector<std::string>& selectors) {
    const std::uint64_t window = client_->window("main")["xid"].get<std::uint64_t>();
    for (const auto& selector : selectors) {
        const Json p = wait_until([&] {
            return client_->eval(in_editor("d.querySelector(" + Json(selector).dump() + ")?.scrollIntoView({ block: 'nearest' });" +
                                           point_of_element(selector)));
        });
        ASSERT_TRUE(p.is_object()) << selector;
        xdotool(*display_, "mousemove --window " + std::to_string(window) + " " + std::to_string(p["x"].get<int>()) + " " +
                             std::to_string(p["y"].get<int>()) + " click 1");
    }
}

// `picture`, a PNG of 4800 x 1200, answers the next file dialog, which the clicks on `selectors`
// open; the picture must then land in the web view's database as WebP bytes named `stem`.
// `address` (page script) finds the stored asset's address, or null while there is none.
void BuildingEditorE2E::expect_upload_stored_as_webp(const fs::path& picture, const std::vector<std::string>& selectors,
                                                     const std::string& address, const std::string& stem) {
    fs::create_directories(picture.parent_path());
    {
        std::ofstream out(picture, std::ios::binary);
        out << ramp_png(4800, 1200);
    }
    if (client_->eval(in_editor("return true;")) != true) {
        ASSERT_EQ(client_->eval(open_editor()), true);
        ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return true;")); }, 60s), true) << client_->stderr_text();
    }
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({picture.string()})}})["ok"], true);
    const std::size_t asked = client_->request({{"op", "dialog_log"}})["value"].size();
    // A page's file input opens only on a user's action.
    click_elements(selectors);
    const Json picked = wait_until([&] {
        const Json log = client_->request({{"op", "dialog_log"}})["value"];
        return log.size() > asked ? log.back() : Json();
    });
    ASSERT_EQ(picked.value("kind", ""), "file-input") << picked.dump();

    const Json stored = wait_until(
        [&] {
            return client_->eval(in_editor("const found = (() => {" + address + R"JS(})();
                if (!found) return null;
                const db = await new Promise((ok, fail) => { const r = w.indexedDB.open('keyval-store'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
                const blob = await new Promise((ok, fail) => {
                  const r = db.transaction('keyval').objectStore('keyval').get('asset_data:' + found.url.slice('asset://'.length));
                  r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error);
                });
                db.close();
                if (!blob) return null;
                return { name: found.name, type: blob.type, size: blob.size, head: Array.from(new Uint8Array(await blob.slice(0, 32).arrayBuffer())) };)JS"));
        },
        120s);
    ASSERT_TRUE(stored.is_object()) << client_->eval(in_editor("return d.querySelector('[role=\"status\"]')?.textContent ?? null;")).dump();
    const auto head = stored["head"].get<std::vector<unsigned char>>();
    ASSERT_EQ(head.size(), 32u);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(head.begin() + 8, head.begin() + 12), "WEBP");
    EXPECT_EQ(le32(head, 4) + 8, stored["size"].get<std::uint32_t>());
    EXPECT_EQ(stored["type"], "image/webp");
    EXPECT_EQ(stored["name"], stem);

    // The same bytes on disk: a blob file of the web view's IndexedDB under the client's local data.
    bool on_disk = false;
    for (const auto& e : fs::recursive_directory_iterator(client_->local_data() / "webview" / "databases" / "indexeddb")) {
        if (!e.is_regular_file()) continue;
        const auto bytes = read_bytes(e.path());
        if (bytes.size() == stored["size"].get<std::size_t>() && std::equal(head.begin(), head.end(), bytes.begin())) on_disk = true;
    }
    EXPECT_TRUE(on_disk) << "no file of the web view's IndexedDB holds the stored WebP";
}

void BuildingEditorE2E::expect_tile_upload_stored_as_webp(const fs::path& picture, const std::string& stem) {
    // The tab's button toggles its panel: an open one is closed first, so the click opens it.
    if (client_->eval(in_editor("return true;")) == true) {
        client_->eval(in_editor(R"JS(if (d.querySelector('[data-panel="material-picker"]')) d.querySelector('[data-tab="material-paint"]').click(); return true;)JS"));
    }
    expect_upload_stored_as_webp(picture,
                                 {"[data-tab=\"material-paint\"]", "[data-panel=\"material-picker\"] [data-category=\"wood\"]",
                                  "[data-panel=\"material-picker\"] [data-source=\"mine\"]", "[data-action=\"upload-texture\"]"},
                                 "const list = JSON.parse(w.localStorage.getItem('tarvik2:user-material-library:v1') ?? '[]');"
                                 "const m = list.find((x) => x.label === " + js_text(stem) + ");"
                                 "return m ? { url: m.previewThumbnailUrl, name: m.label } : null;",
                                 stem);
}

// A picture wider than a texture may be is stored redrawn as WebP: its bytes, not only its name
// and type, in the web view's own database where the editor keeps its assets. Through the bar's
// image upload (a guide image) and through the material picker's texture tile.
TEST_F(BuildingEditorE2E, a_large_uploaded_texture_is_stored_as_webp_bytes) {
    expect_upload_stored_as_webp(client_->home() / "textures" / "大贴图.png", {"[data-action=\"image-upload\"]", "[data-action=\"upload-image\"]"},
                                 R"JS(const g = Object.values(w.__editorProbe.nodes()).find((n) => n.type === 'guide' && n.url?.startsWith('asset://'));
                                      return g ? { url: g.url, name: g.name } : null;)JS",
                                 "大贴图");
}

TEST_F(BuildingEditorE2E, a_large_texture_uploaded_through_the_material_tile_is_stored_as_webp_and_listed) {
    expect_tile_upload_stored_as_webp(client_->home() / "textures" / "橡木地板.png", "橡木地板");
    // The picker lists it under the user's own, with the picture drawn from the stored asset.
    const Json tile = wait_until([] {
        return client_->eval(in_editor(R"JS(
            const t = [...d.querySelectorAll('[data-panel="material-picker"] [data-tile^="user-material-"]')].find((e) => e.textContent.includes('橡木地板'));
            const img = t?.querySelector('img');
            return img && img.naturalWidth > 0 ? { width: img.naturalWidth, height: img.naturalHeight } : null;)JS"));
    }, 60s);
    ASSERT_TRUE(tile.is_object());
    EXPECT_EQ(tile["width"], 4096);
    EXPECT_EQ(tile["height"], 1024);
}

// The readers' report of one export's five files (tools/read_model_files.mjs), as JSON.
Json read_model_files(const fs::path& dir, const std::vector<std::string>& names) {
    std::string command = "cd " + source_dir().string() + " && node client/tests/e2e/tools/read_model_files.mjs '" + dir.string() + "'";
    for (const auto& n : names) command += " '" + n + "'";
    return Json::parse(command_output(command), nullptr, false);
}

// The main-window point of a world point of the editor's 3D view, or null.
std::string point_of_world(const std::string& point) {
    return "const p = w.__editorProbe.toScreen(" + point + R"JS();
        const fr = document.getElementById('tarvik2Frame').getBoundingClientRect();
        return { x: Math.round(fr.left + p.x), y: Math.round(fr.top + p.y) };)JS";
}

// A catalogue stool, a roof's top and two walls painted by clicks in the real client, in a built-in
// wood, the roofing and the user's own texture, and a stair whose treads are brick: the split and
// merged GLB, the OBJ and the STL files read by the Khronos validator (nothing found), three.js's
// loader and assimp: every primitive that binds a picture has texture coordinates, every painted
// material keeps its library name on the nodes painted and its pictures decode, and each file
// puts each node where the split GLB does.
TEST_F(BuildingEditorE2E, an_item_a_roof_top_and_walls_painted_by_clicks_keep_their_names_and_pictures_in_every_file) {
    const fs::path project = client_->home() / "projects" / "涂装";
    const fs::path dir = client_->home() / "painted-exports";
    fs::create_directories(project);
    fs::create_directories(dir);
    if (client_->eval(in_editor("return true;")) != true) {
        ASSERT_EQ(client_->eval(open_editor()), true);
        ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return true;")); }, 60s), true) << client_->stderr_text();
    }
    ASSERT_EQ(client_->eval("const { state } = await import('/js/state.js'); state.projects[0].savePath = " + js_text(project.string()) + "; return true;"), true);
    // The user's own texture, through the paint panel's tile.
    expect_tile_upload_stored_as_webp(client_->home() / "textures" / "胡桃木.png", "胡桃木");
    const Json upload = client_->eval(in_editor(R"JS(return JSON.parse(w.localStorage.getItem('tarvik2:user-material-library:v1')).find((x) => x.label === '胡桃木').id;)JS"));
    ASSERT_TRUE(upload.is_string());

    // The room with the stool inside, a gable roof on the ground south of it, a brick stair east.
    ASSERT_EQ(client_->eval(in_editor(R"JS(
        const nodes = structuredClone(w.__editorProbe.nodes());
        const level = Object.values(nodes).find((n) => n.type === 'level').id;
        for (const n of Object.values(nodes)) if (n.type === 'wall') n.slots = {};
        const add = (node, parentId = level) => {
          nodes[node.id] = { object: 'node', parentId, children: [], ...node };
          nodes[parentId].children.push(node.id);
        };
        add({ id: 'item_00000000000000stool', type: 'item', position: [1, 0, 1], rotation: [0, 0, 0], scale: [1, 1, 1],
              asset: { id: 'stool', name: 'Stool', category: 'furniture', dimensions: [0.52, 1.16, 0.55], source: 'library', src: '/AIModel2/items/stool/model.glb',
                       thumbnail: '/AIModel2/items/stool/thumbnail.webp', offset: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1] } });
        add({ id: 'roof_0000000000000001', type: 'roof', position: [0, 0, 7] });
        add({ id: 'rseg_0000000000000001', type: 'roof-segment', roofType: 'gable', width: 4, depth: 3, pitch: 40 }, 'roof_0000000000000001');
        add({ id: 'stair_000000000000001', type: 'stair', position: [7, 0, 0], rotation: 0, stairType: 'straight', railingMode: 'none', treadMaterialPreset: 'library:flooring-rusticbrick' });
        add({ id: 'sseg_0000000000000001', type: 'stair-segment', segmentType: 'stair', width: 1.2, length: 3, height: 2.5, stepCount: 10, attachmentSide: 'front', thickness: 0.25 }, 'stair_000000000000001');
        w.__editorProbe.setScene({ nodes, rootNodeIds: Object.values(nodes).filter((n) => !n.parentId).map((n) => n.id) });
        w.__editorProbe.setCamera([-3.5, 24, 18], [-3.5, 0, 1]);
        return true;)JS")),
              true);
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return (w.__editorProbe.items().item_00000000000000stool?.meshes ?? 0) > 0 ? true : null;")); }, 60s), true);
    // A point of the seat in sight of the camera, once the view has drawn the stool where it stands.
    const Json seat = wait_until([] {
        return client_->eval(in_editor(R"JS(
            w.__editorProbe.requestFrame();
            for (let y = 1.3; y > 0.3; y -= 0.02) {
              const hit = w.__editorProbe.hitAt([1, y, 1]);
              if (hit?.nodeId === 'item_00000000000000stool' && hit.slot === 'stool-darkWood') return [1, y, 1];
            }
            return null;)JS"));
    });
    ASSERT_TRUE(seat.is_array());

    // Each surface painted as a user does: the material's tile clicked, the pointer over the surface
    // until it is hovered, a click; all through the X server.
    const std::uint64_t window = client_->window("main")["xid"].get<std::uint64_t>();
    const auto paint = [&](const std::string& category, const std::string& source, const std::string& tile, const std::string& point,
                           const std::string& noun, const std::string& done) {
        // Each click once the one before has shown: the picker's rows move as it redraws.
        for (const std::string& selector : {"[data-category=\"" + category + "\"]", "[data-source=\"" + source + "\"]", "[data-material=\"" + tile + "\"]"}) {
            const std::string pressed = "[data-panel=\"material-picker\"] " + selector + "[aria-pressed=\"true\"]";
            Json shown;
            for (int attempt = 0; attempt < 3 && shown != true; ++attempt) {
                click_elements({"[data-panel=\"material-picker\"] " + selector});
                shown = wait_until([&] { return client_->eval(in_editor("return d.querySelector(" + js_text(pressed) + ") ? true : null;")); }, 5s);
            }
            ASSERT_EQ(shown, true) << selector;
        }
        ASSERT_EQ(wait_until([&] {
            return client_->eval(in_editor("return w.__editorProbe.editor().activePaintMaterial?.materialPreset === " + js_text("library:" + tile) + " ? true : null;"));
        }), true) << tile;
        const Json at = client_->eval(in_editor(point_of_world(point)));
        ASSERT_TRUE(at.is_object()) << point;
        const std::string xy = std::to_string(at["x"].get<int>()) + " " + std::to_string(at["y"].get<int>());
        // Off the view first, so the hover waited for is this surface's, not the last one's.
        xdotool(*display_, "mousemove --window " + std::to_string(window) + " 5 5");
        ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return w.__editorProbe.editor().paintHover === null ? true : null;")); }), true);
        xdotool(*display_, "mousemove --window " + std::to_string(window) + " " + xy);
        ASSERT_EQ(wait_until([&] { return client_->eval(in_editor("return w.__editorProbe.editor().paintHover?.nodeNoun === " + js_text(noun) + " ? true : null;")); }), true) << point;
        xdotool(*display_, "click 1");
        ASSERT_EQ(wait_until([&] { return client_->eval(in_editor("const n = w.__editorProbe.nodes(); return (" + done + ") ? true : null;")); }), true)
            << done << ": " << client_->eval(in_editor("return w.__editorProbe.editor();")).dump();
    };
    paint("wood", "all", "wood-finewood27", seat.dump(), "物品", "n.item_00000000000000stool.slots?.['stool-darkWood'] === 'library:wood-finewood27'");
    paint("roofing", "all", "roof-classicshingles", "[-1, 1.69, 7]", "屋顶",
          "[n.roof_0000000000000001, n.rseg_0000000000000001].some((r) => r.topMaterialPreset === 'library:roof-classicshingles')");
    paint("wood", "all", "wood-finewood27", "[-1, 1.5, -2.85]", "墙体", "Object.values(n.wall_0000000000000001.slots ?? {}).includes('library:wood-finewood27')");
    paint("wood", "mine", upload.get<std::string>(), "[3.85, 1.5, 0]", "墙体",
          "Object.values(n.wall_0000000000000002.slots ?? {}).includes(" + js_text("library:" + upload.get<std::string>()) + ")");

    // The editor's own view of the painted stool: the wood's maps on coordinates of its own.
    client_->eval(in_editor("w.__editorProbe.setMode('select'); return true;"));
    const Json surfaces = wait_until([] {
        return client_->eval(in_editor(R"JS(const s = w.__editorProbe.itemSurfaces('item_00000000000000stool').find((x) => x.slot === 'stool-darkWood');
            return s && s.mapWidth > 0 ? s : null;)JS"));
    }, 60s);
    ASSERT_TRUE(surfaces.is_object());
    EXPECT_EQ(surfaces["material"], "Finewood 27");
    EXPECT_EQ(surfaces["uv"], true);
    client_->eval(in_editor("w.__editorProbe.setCamera([2.3, 1.9, 2.6], [1, 0.7, 1]); return true;"));
    keep_screenshot(*display_, "building-editor-painted-stool-zh");
    client_->eval(in_editor("w.__editorProbe.setCamera([-3.5, 24, 18], [-3.5, 0, 1]); return true;"));

    // Split GLB and OBJ, then merged GLB, OBJ and STL, each to the path the save dialog answers.
    Json answers = Json::array();
    for (const char* f : {"split.glb", "split.obj", "merged.glb", "merged.obj", "merged.stl"}) answers.push_back((dir / f).string());
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", answers}})["ok"], true);
    client_->eval(in_editor("d.querySelector('[data-tab=\"model-share\"]').click(); return true;"));
    for (const char* f : {"split.glb", "split.obj", "merged.glb", "merged.obj", "merged.stl"}) {
        const std::string name = f;
        if (name == "merged.glb") {
            client_->eval(in_editor(R"JS([...d.querySelectorAll('[data-panel="export"] button')].find((b) => b.textContent === '整体').click(); return true;)JS"));
        }
        client_->eval(in_editor("d.querySelector('[data-format=\"" + name.substr(name.size() - 3) + "\"]').click(); return true;"));
        const Json status = wait_until([&] {
            const Json s = client_->eval(status_of("export"));
            return s == "已保存：" + name ? s : Json();
        }, 120s);
        ASSERT_EQ(status, "已保存：" + name) << client_->eval(status_of("export")).dump() << client_->stderr_text();
    }

    const Json report = read_model_files(dir, {"Finewood 27", "Classic Shingles", "Rustic Brick", "胡桃木"});
    ASSERT_TRUE(report.is_object()) << "the readers did not run";
    const std::map<std::string, std::vector<std::string>> painted = {
        {"Finewood 27", {"item_00000000000000stool", "wall_0000000000000001"}},
        {"Classic Shingles", {"rseg_0000000000000001"}},
        {"Rustic Brick", {"stair_000000000000001"}},
        {"胡桃木", {"wall_0000000000000002"}},
    };
    for (const char* mode : {"split", "merged"}) {
        SCOPED_TRACE(mode);
        const Json& r = report[mode];
        EXPECT_EQ(r["errors"], 0) << r["messages"].dump();
        EXPECT_EQ(r["warnings"], 0) << r["messages"].dump();
        EXPECT_EQ(r["bare"], Json::array()) << "primitives that bind pictures without texture coordinates";
        EXPECT_GE(r["assimpPictures"].get<int>(), 4);
        for (const auto& [name, on] : painted) {
            const Json& m = r["materials"][name];
            for (const auto& id : on) EXPECT_TRUE(std::find(m["nodes"].begin(), m["nodes"].end(), id) != m["nodes"].end()) << name << " on " << id << ": " << m.dump();
            bool colour = false;
            for (const auto& p : m["pictures"]) {
                EXPECT_GT(p["width"].get<int>(), 0) << name << " " << p.dump();
                colour = colour || p["slot"] == "baseColor";
            }
            EXPECT_TRUE(colour) << name << ": " << m.dump();
            EXPECT_TRUE(m["three"].is_object() && m["three"]["width"].get<int>() > 0) << name << ": " << m.dump();
            EXPECT_EQ(m["three"]["withUv"], m["three"]["meshes"]) << name << ": " << m.dump();
            EXPECT_EQ(m["assimp"], true) << name;
        }
    }
    EXPECT_GT(report["nodes"].get<int>(), 8);
    EXPECT_EQ(report["disagree"], Json::array());
    // The share tab back to split exports, and closed.
    client_->eval(in_editor(R"JS([...d.querySelectorAll('[data-panel="export"] button')].find((b) => b.textContent === '拆分').click();
        d.querySelector('[data-tab="model-share"]').click(); return true;)JS"));
}

// A model of many slices from an editor of its own: the web process writes each slice into the
// save's staging file itself, the native side counts, copies, checks and renames it, and the
// Khronos validator reads the file.
class LargeExportE2E : public BuildingEditorE2E {
protected:
    static void SetUpTestSuite() { start_suite(); }
};

TEST_F(LargeExportE2E, a_large_model_is_written_by_the_web_process_slice_by_slice_and_reads_as_valid_gltf) {
    const fs::path out = client_->home() / "projects" / "large";
    const fs::path target = client_->home() / "exports" / "large.glb";
    fs::create_directories(out);
    fs::create_directories(target.parent_path());
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({out.string(), target.string()})}})["ok"], true);
    ASSERT_EQ(client_->eval(open_editor(wall_grid(kLargeGridRooms))), true);
    ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return true;")); }, 90s), true) << client_->stderr_text();
    ASSERT_EQ(client_->eval(record_export_bytes(false)), true);
    const Json saved = export_glb(600s);
    ASSERT_EQ(saved, "已保存：large.glb") << client_->eval(status_of("export")).dump() << client_->stderr_text();

    const auto size = fs::file_size(target);
    EXPECT_GT(size, 10'000'000u);
    const Json written = client_->eval("return window.__written;");
    ASSERT_GE(written.size(), 3u) << "a model of " << size << " bytes";
    std::uint64_t at = 0;
    for (const auto& w : written) {
        EXPECT_EQ(w["offset"], at);
        EXPECT_EQ(w["answer"], "");
        at += w["length"].get<std::uint64_t>();
    }
    EXPECT_EQ(at, size);
    EXPECT_EQ(client_->eval("return window.__uploads.length;"), 0);
    const Json report = validate_glb(target);
    ASSERT_TRUE(report.is_object()) << "the validator did not run";
    EXPECT_EQ(report["numErrors"], 0) << report.dump();
    EXPECT_EQ(report["numWarnings"], 0) << report.dump();
    EXPECT_GT(report["primitives"].get<std::uint64_t>(), 10000u) << report.dump();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"large.glb"});
}

// The bytes the test pages make (pages/glb-bytes.js): a GLB header over xorshift32 words.
static std::vector<unsigned char> page_glb_bytes(std::uint32_t size) {
    std::vector<unsigned char> want(size);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < size / 4; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        for (int k = 0; k < 4; ++k) want[i * 4 + k] = static_cast<unsigned char>(x >> (8 * k));
    }
    const unsigned char head[12] = {'g', 'l', 'T', 'F', 2, 0, 0, 0, static_cast<unsigned char>(size & 0xff),
                                    static_cast<unsigned char>((size >> 8) & 0xff),
                                    static_cast<unsigned char>((size >> 16) & 0xff), static_cast<unsigned char>(size >> 24)};
    std::copy(std::begin(head), std::end(head), want.begin());
    return want;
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
    EXPECT_TRUE(read_bytes(target) == page_glb_bytes(kSize));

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

// The editor's own export modules in its frame (a page beside them), with the real main document,
// the shell's extension and the native side: the exporter's buffer handed over whole.
class BuildingEditorExportE2E : public ClientSuite {
protected:
    static constexpr std::uint32_t kSlice = 4194304;
    static constexpr std::uint32_t kSize = 2 * kSlice + 1000;

    static void SetUpTestSuite() {
        start_suite(resources_with_editor_page(source_dir() / "client" / "tests" / "e2e" / "pages" / "export_handover.js",
                                               "export-handover"));
    }

    // The editor open for a project with a folder, the page loaded, and the main document's
    // writes and handovers recorded afresh.
    void SetUp() override {
        if (!opened_) {
            const fs::path project = client_->home() / "project";
            fs::create_directories(project);
            ASSERT_EQ(client_->eval(open_editor()), true);
            ASSERT_EQ(client_->eval("const { state } = await import('/js/state.js'); state.projects[0].savePath = " +
                                    Json(project.string()).dump() + "; return true;"),
                      true);
            ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return true;")); }, 90s), true) << client_->stderr_text();
            client_->eval(in_editor(editor_module_loader("export-handover")));
            ASSERT_EQ(wait_until([] { return client_->eval(in_editor("return !!w.__exportHandover;")); }), true);
            opened_ = true;
        }
        ASSERT_EQ(client_->eval(R"JS(
            if (typeof window.__corvaneSaveWrite !== 'function') return 'no direct write';
            if (!window.__realSaveWrite) {
              window.__realSaveWrite = window.__corvaneSaveWrite;
              window.__corvaneSaveWrite = (id, offset, bytes) => {
                const answer = window.__realSaveWrite(id, offset, bytes);
                window.__written.push({ offset, length: bytes.byteLength, answer });
                return answer;
              };
              window.addEventListener('message', (e) => {
                if (e.data?.type === 'tarvik2:model-export-bytes') window.__handovers += 1;
              });
            }
            window.__written = [];
            window.__handovers = 0;
            return true;)JS"),
                  true);
        folder_ = client_->home() / ("exports-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(folder_);
    }

    std::vector<std::string> names_in_folder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
        return names;
    }

    inline static bool opened_ = false;
    fs::path folder_;
};

TEST_F(BuildingEditorExportE2E, an_exporters_buffer_goes_to_the_main_document_once_and_its_slices_land_exactly) {
    const fs::path target = folder_ / "handover.glb";
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({target.string()})}})["ok"], true);
    const Json r = client_->eval(in_editor("return await w.__exportHandover.save(" + std::to_string(kSize) + ", 'handover');"));
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["result"]["size"], kSize) << r.dump();
    // The buffer left the editor, once; nothing was copied into slices of their own or posted.
    EXPECT_EQ(r["detached"], true);
    EXPECT_EQ(client_->eval("return window.__handovers;"), 1);
    EXPECT_EQ(client_->eval("return window.__written;"), Json::parse(R"([{"offset":0,"length":4194304,"answer":""},
        {"offset":4194304,"length":4194304,"answer":""},{"offset":8388608,"length":1000,"answer":""}])"));
    EXPECT_TRUE(read_bytes(target) == page_glb_bytes(kSize));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"handover.glb"});
}

// The main document's export session, opened by the native start as the host opens it.
static std::string open_session(const std::string& id, const std::string& format = "glb") {
    return "const { invoke } = await import('/js/bridge.js'); const sessionId = " + Json(id).dump() +
           "; const start = await invoke('start_model_export_save', { sessionId, format: " + Json(format).dump() +
           ", suggestedName: sessionId, outputDir: null, projectName: 'p' });"
           "if (!start.directWrite) return 'no direct write';"
           "const note = (offset, length) => invoke('note_model_export_written', { sessionId, uploadToken: start.uploadToken, offset, length });"
           "const write = (offset, bytes) => window.__realSaveWrite(sessionId, offset, bytes);"
           "const text = (t) => new TextEncoder().encode(t);";
}

TEST_F(BuildingEditorExportE2E, a_write_at_another_offset_past_the_limits_or_after_finish_or_cancel_is_refused_and_changes_no_byte) {
    const fs::path target = folder_ / "rules.glb";
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({target.string(), (folder_ / "gone.glb").string()})}})["ok"], true);
    const Json r = client_->eval(open_session("rules") + R"JS(
        const size = 1000;
        const bytes = new Uint8Array(size).map((_, i) => (i * 7) & 255);
        bytes.set([0x67, 0x6c, 0x54, 0x46, 2, 0, 0, 0]);
        new DataView(bytes.buffer).setUint32(8, size, true);
        const out = {};
        out.first = write(0, bytes.subarray(0, 600));
        out.counted = await note(0, 600);
        out.again = write(0, text('#again'));            // over counted bytes
        out.behind = write(599, text('#behind'));
        out.ahead = write(601, text('#ahead'));          // leaving a hole
        out.overSlice = write(600, new Uint8Array(8388609));
        out.overTotal = write(1073741824, new Uint8Array(1));
        out.notBytes = write(600, [1, 2, 3]);
        out.rest = write(600, bytes.subarray(600));
        // Written but never counted: the first fits beside the uncounted rest, the second would
        // reach over it.
        out.uncounted = write(1000, new Uint8Array(8388608).fill(35));
        out.overUncounted = write(1000 + 8388608, new Uint8Array(8388608).fill(35));
        out.countedRest = await note(600, 400);
        out.finished = await invoke('finish_model_export_save', { sessionId });
        out.afterFinish = write(1000 + 8388608, text('#after finish'));
        // A second session, cancelled: nothing of it lands anywhere.
        const other = await invoke('start_model_export_save', { sessionId: 'gone', format: 'glb', suggestedName: 'gone', outputDir: null, projectName: 'p' });
        out.otherFirst = window.__realSaveWrite('gone', 0, bytes.subarray(0, 100));
        await invoke('cancel_model_export_save', { sessionId: 'gone' });
        out.afterCancel = window.__realSaveWrite('gone', 100, bytes.subarray(100, 200));
        return out;)JS");
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["first"], "");
    EXPECT_EQ(r["counted"], Json::parse(R"({"bytesWritten":600})"));
    for (const char* k : {"again", "behind", "ahead"}) EXPECT_EQ(r[k], "bad offset") << k;
    EXPECT_EQ(r["overSlice"], "slice too large");
    EXPECT_EQ(r["overTotal"], "模型文件超过1GB安全上限");
    EXPECT_EQ(r["notBytes"], "not a Uint8Array or ArrayBuffer");
    EXPECT_EQ(r["rest"], "");
    EXPECT_EQ(r["uncounted"], "");
    EXPECT_EQ(r["overUncounted"], "too far ahead of the counted bytes");
    EXPECT_EQ(r["finished"]["size"], 1000);
    EXPECT_EQ(r["otherFirst"], "");
    // Sealed, or already given back: refused either way.
    for (const char* k : {"afterFinish", "afterCancel"}) {
        const std::string a = r[k].get<std::string>();
        EXPECT_TRUE(a == "save closed" || a == "no descriptor for this save") << k << ": " << a;
    }
    const auto file = read_bytes(target);
    ASSERT_EQ(file.size(), 1000u);
    for (std::size_t i = 12; i < file.size(); ++i) ASSERT_EQ(file[i], (i * 7) & 255) << i;
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"rules.glb"});
}

// The descriptors the client's processes (the shell and its web processes) hold of the staging
// file of export session `id`.
static std::vector<std::string> staging_descriptors(pid_t client, const std::string& id) {
    std::vector<std::string> out;
    for (pid_t p : process_tree(client)) {
        std::error_code ec;
        for (fs::directory_iterator it(fs::path("/proc") / std::to_string(p) / "fd", ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code link_ec;
            const std::string target = fs::read_symlink(it->path(), link_ec).string();
            if (!link_ec && target.rfind("/memfd:corvane-export-" + id, 0) == 0) out.push_back(std::to_string(p) + ": " + target);
        }
    }
    return out;
}

// An export of 1 GiB and one byte, one byte over the cap, in the real client: the editor's own
// save (which says how large it is) is refused before the save dialog; a save whose start did not
// say is refused by the main document before its first slice; and written through the shell's
// extension slice by slice, the byte past the cap is refused there and by the count. Each ends
// with the cap's text and leaves no target, no temporary and no staging file.
TEST_F(BuildingEditorExportE2E, an_export_one_byte_over_the_cap_ends_with_the_caps_text_on_every_route_and_leaves_nothing) {
    constexpr std::uint64_t kCap = 1073741824;
    const std::size_t asked = client_->request({{"op", "dialog_log"}})["value"].size();
    // The editor's save of an exporter's buffer of 1 GiB + 1.
    const Json editor = client_->eval(in_editor("return await w.__exportHandover.attempt(" + std::to_string(kCap + 1) + ", 'huge');"));
    EXPECT_EQ(editor, Json::parse(R"({"error":"模型文件超过1GB安全上限"})")) << editor.dump();
    EXPECT_EQ(client_->request({{"op", "dialog_log"}})["value"].size(), asked) << "no save dialog for an export over the cap";
    EXPECT_EQ(client_->eval("return window.__handovers;"), 0);

    const fs::path unsized = folder_ / "unsized.glb";
    const fs::path direct = folder_ / "direct.glb";
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({unsized.string(), direct.string()})}})["ok"], true);
    // A start that did not say how large: the main document's transport refuses the buffer whole.
    const Json transport = client_->eval(R"JS(
        const { invoke } = await import('/js/bridge.js');
        const { createModelExportTransport } = await import('/js/model-export-transport.js');
        const transport = createModelExportTransport();
        const sessionId = 'over-unsized';
        const start = await invoke('start_model_export_save', { sessionId, format: 'glb', suggestedName: 'unsized', outputDir: null, projectName: 'p' });
        transport.opened(sessionId, start);
        const written = await transport.write(sessionId, new ArrayBuffer()JS" + std::to_string(kCap + 1) + R"JS()).then((v) => ({ value: v }), (e) => ({ error: String(e?.message ?? e) }));
        await invoke('cancel_model_export_save', { sessionId });
        transport.ended(sessionId);
        return { direct: start.directWrite === true, written, slices: window.__written.length };)JS");
    EXPECT_EQ(transport, Json::parse(R"({"direct":true,"written":{"error":"模型文件超过1GB安全上限"},"slices":0})")) << transport.dump();

    // Written through the extension: every slice up to the cap lands and is counted; the byte past
    // it is refused by the extension and by the count, and the cancel takes the rest away.
    const Json written = client_->eval(open_session("over-direct") + "const cap = " + std::to_string(kCap) + ";" + R"JS(
        const slice = new Uint8Array(4194304).map((_, i) => (i * 31) & 255);
        for (let offset = 0; offset < cap; offset += slice.length) {
          const answer = write(offset, slice);
          if (answer !== '') return { refusedAt: offset, answer };
          await note(offset, slice.length);
        }
        const past = write(cap, new Uint8Array(1));
        const counted = await note(cap, 1).then((v) => ({ value: v }), (e) => ({ error: String(e?.message ?? e) }));
        const cancelled = await invoke('cancel_model_export_save', { sessionId });
        return { past, counted, cancelled };)JS");
    EXPECT_EQ(written, Json::parse(R"({"past":"模型文件超过1GB安全上限","counted":{"error":"模型文件超过1GB安全上限"},"cancelled":null})")) << written.dump();

    EXPECT_EQ(names_in_folder(), std::vector<std::string>{});
    // The shell's staging files are closed at once, the web process's once it hears of the cancel.
    for (const char* id : {"over-unsized", "over-direct"}) {
        const Json left = wait_until([&] { return staging_descriptors(client_->pid(), id).empty() ? Json(true) : Json(); });
        EXPECT_EQ(left, true) << id << ": " << Json(staging_descriptors(client_->pid(), id)).dump();
    }
}

// A page that goes on writing while finish runs, with its thread busy or yielding between writes:
// finish answers a refusal, or a file that holds exactly the bytes the check read, of the size
// it answers; a write after finish began never lands.
TEST_F(BuildingEditorExportE2E, a_page_writing_while_finish_runs_gets_a_refusal_or_exactly_the_checked_file) {
    constexpr int kRuns = 20;
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    for (const bool busy : {true, false}) {
        Json answers = Json::array();
        for (int i = 0; i < kRuns; ++i) answers.push_back((folder_ / ((busy ? "busy-" : "yield-") + std::to_string(i) + ".obj")).string());
        ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", answers}})["ok"], true);
        for (int i = 0; i < kRuns; ++i) {
            SCOPED_TRACE((busy ? "busy run " : "yielding run ") + std::to_string(i));
            const fs::path target = answers[i].get<std::string>();
            const Json r = client_->eval(open_session(std::string(busy ? "busy-" : "yield-") + std::to_string(i), "obj") +
                                         "const busy = " + (busy ? "true" : "false") + "; const obj = " + Json(obj).dump() + ";" + R"JS(
                if (write(0, text(obj)) !== '') return 'first write failed';
                await note(0, obj.length);
                let settled = null;
                const finishing = invoke('finish_model_export_save', { sessionId }).then((value) => { settled = { value }; }, (error) => { settled = { error: String(error) }; });
                const more = () => text('#NOT CHECKED: written while finish ran\n');
                let at = obj.length;
                let accepted = 0;
                let refusedWhileBusy = null;
                const t0 = performance.now();
                if (busy) {
                  // The thread never yields until a write is refused: finish has begun meanwhile.
                  while (refusedWhileBusy === null && performance.now() - t0 < 120000) {
                    const answer = write(at, more());
                    if (answer === '') { accepted += 1; at += more().length; } else refusedWhileBusy = answer;
                  }
                } else {
                  while (settled === null) {
                    if (write(at, more()) === '') { accepted += 1; at += more().length; }
                    await new Promise((r) => setTimeout(r, 0));
                  }
                }
                await finishing;
                const after = write(at, more());
                return { settled, accepted, refusedWhileBusy, after };)JS");
            ASSERT_TRUE(r.is_object()) << r.dump();
            const Json& settled = r["settled"];
            if (settled.contains("value")) {
                std::ifstream in(target, std::ios::binary);
                const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(file, obj) << r.dump();
                EXPECT_EQ(settled["value"]["size"], file.size());
                EXPECT_EQ(fs::file_size(target), file.size());
            } else {
                EXPECT_FALSE(fs::exists(target)) << r.dump();
            }
            // Once finish has begun no write lands, whether the page's thread let the recall in or not.
            const auto refused = [](const Json& a) { return a == "save closed" || a == "no descriptor for this save"; };
            EXPECT_TRUE(refused(r["after"])) << r.dump();
            if (busy) {
                EXPECT_EQ(r["refusedWhileBusy"], "save closed") << r.dump();
            }
        }
    }
    for (const auto& name : names_in_folder()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// The host's sink for every kind of export bytes and writer: a Blob or an ArrayBuffer; the
// extension writing, absent, or losing its descriptor at the first slice or a later one; cancel
// before finish, right behind it, or after it. The file holds exactly the export, or is not there,
// and no temporary is left.
TEST_F(BuildingEditorExportE2E, the_hosts_sink_lands_every_export_exactly_or_not_at_all_and_leaves_no_temporary) {
    struct Case {
        std::string data, writer, cancel;
    };
    std::vector<Case> cases;
    for (const char* data : {"blob", "buffer"})
        for (const char* writer : {"extension", "absent", "lost-at-0", "lost-later"})
            for (const char* cancel : {"before", "during", "after"}) cases.push_back({data, writer, cancel});
    Json answers = Json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) answers.push_back((folder_ / ("sink-" + std::to_string(i) + ".glb")).string());
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", answers}})["ok"], true);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.data + " / " + c.writer + " / cancel " + c.cancel);
        const fs::path target = answers[i].get<std::string>();
        const Json r = client_->eval("const size = " + std::to_string(kSize) + "; const kind = " + Json(c.data).dump() +
                                     "; const writerKind = " + Json(c.writer).dump() + "; const cancel = " +
                                     Json(c.cancel).dump() + "; const sessionId = 'sink-" + std::to_string(i) + "';" + R"JS(
            const { invoke } = await import('/js/bridge.js');
            const { createModelExportTransport, NO_DESCRIPTOR } = await import('/js/model-export-transport.js');
            const { glbBytes } = await import('/export-handover/glb-bytes.js');
            const real = window.__realSaveWrite;
            const writer = {
              extension: () => real,
              absent: () => null,
              'lost-at-0': () => () => NO_DESCRIPTOR,
              'lost-later': () => (id, offset, bytes) => (offset > 0 ? NO_DESCRIPTOR : real(id, offset, bytes)),
            }[writerKind];
            const transport = createModelExportTransport({ writer });
            const bytes = glbBytes(size);
            const data = kind === 'blob' ? new Blob([bytes]) : bytes.buffer;
            const start = await invoke('start_model_export_save', { sessionId, format: 'glb', suggestedName: sessionId, outputDir: null, projectName: 'p' });
            transport.opened(sessionId, start);
            const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: String(error?.message ?? error) }));
            const written = await settle(transport.write(sessionId, data));
            let finished, cancelled;
            if (cancel === 'before') {
              cancelled = await settle(invoke('cancel_model_export_save', { sessionId }));
              finished = await settle(invoke('finish_model_export_save', { sessionId }));
            } else if (cancel === 'during') {
              [finished, cancelled] = await Promise.all([settle(invoke('finish_model_export_save', { sessionId })), settle(invoke('cancel_model_export_save', { sessionId }))]);
            } else {
              finished = await settle(invoke('finish_model_export_save', { sessionId }));
              cancelled = await settle(invoke('cancel_model_export_save', { sessionId }));
            }
            transport.ended(sessionId);
            return { written, finished, cancelled };)JS");
        ASSERT_TRUE(r.is_object()) << r.dump();
        EXPECT_EQ(r["written"], Json::parse(R"({"value":{"bytesWritten":)" + std::to_string(kSize) + "}}")) << r.dump();
        EXPECT_EQ(r["cancelled"], Json::parse(R"({"value":null})")) << r.dump();
        if (c.cancel == "before") {
            EXPECT_EQ(r["finished"], Json::parse(R"({"error":"模型导出会话不存在或已经结束"})")) << r.dump();
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(r["finished"]["value"]["size"], kSize) << r.dump();
            EXPECT_TRUE(read_bytes(target) == page_glb_bytes(kSize));
        }
    }
    for (const auto& name : names_in_folder()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

class WalkModeE2E : public ::testing::TestWithParam<Mode> {};

TEST_P(WalkModeE2E, the_window_keeps_painting_while_walking_and_after_esc) {
    const Mode mode = GetParam();
    Display display;
    Client::Env env;
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = mode.dmabuf ? std::nullopt : std::optional<std::string>("1");
    Client client(display.name(), env);
    ASSERT_EQ(client.eval(open_editor(kSpawn)), true);
    ASSERT_EQ(wait_until([&] { return client.eval(in_editor("return true;")); }, 90s), true) << client.stderr_text();
    const Json main_window = client.window("main");
    ASSERT_TRUE(main_window.is_object() && main_window["xid"].is_number()) << client.windows().dump();
    const std::uint64_t xid = main_window["xid"].get<std::uint64_t>();

    // A point of the editor in main window coordinates, and the 3D view's rectangle there.
    const auto at = [&](const std::string& selector) {
        return wait_until([&] {
            return client.eval(in_editor(point_of_element(selector)));
        });
    };
    const auto click = [&](const Json& p) {
        if (!p.is_object()) throw std::runtime_error("nothing to click: " + client.eval(in_editor("return d.body.innerText.slice(0, 400);")).dump());
        xdotool(display, "mousemove --window " + std::to_string(xid) + " " + std::to_string(p["x"].get<int>()) + " " +
                             std::to_string(p["y"].get<int>()) + " click 1");
    };
    const auto state = [&] {
        return client.eval(in_editor(R"JS(
            const walk = d.querySelector('[data-action="walk"]');
            const probe = w.__editorProbe.walk?.();
            return { walking: walk?.textContent === '退出漫游视角', locked: d.pointerLockElement?.tagName === 'CANVAS',
                     byDrag: probe?.byDrag ?? null, eye: probe?.eye ?? null, heading: probe?.heading ?? null };)JS"));
    };

    // The 3D view: the largest canvas, in main window coordinates.
    Json view;
    const auto measure_view = [&] {
        view = wait_until([&] {
            return client.eval(in_editor(R"JS(
                const c = [...d.querySelectorAll('canvas')].map((e) => e.getBoundingClientRect()).sort((a, b) => b.width * b.height - a.width * a.height)[0];
                if (!c || c.width < 50) return null;
                const fr = document.getElementById('tarvik2Frame').getBoundingClientRect();
                return { x: Math.round(fr.left + c.left + c.width / 2), y: Math.round(fr.top + c.top + c.height / 2),
                         left: Math.round(fr.left + c.left), top: Math.round(fr.top + c.top), width: Math.round(c.width), height: Math.round(c.height) };)JS"));
        });
        return view.is_object();
    };
    const auto picture = [&] {
        return window_pixels(display, xid, PixelRect{view["left"].get<int>(), view["top"].get<int>(), view["width"].get<int>(), view["height"].get<int>()});
    };
    // Polls the window's picture until it differs from `before`.
    const auto differs_from = [&](const std::string& before) {
        return wait_until([&] { return picture() != before ? Json(true) : Json(); }, 30s) == true;
    };

    // Into walk mode with real clicks: the tab, then its button.
    const Json tab = at("[data-tab=\"roam\"]");
    click(tab);
    const Json walk_button = at("[data-action=\"walk\"]");
    ASSERT_TRUE(walk_button.is_object()) << tab.dump() << client.eval(in_editor(
        "const fr = document.getElementById('tarvik2Frame').getBoundingClientRect(); const e = d.elementFromPoint(" +
        std::to_string(tab.value("x", 0)) + " - fr.left, " + std::to_string(tab.value("y", 0)) +
        " - fr.top); return [e?.outerHTML.slice(0, 200), d.querySelectorAll('[data-tab=\"roam\"]').length];")).dump();
    click(walk_button);
    const Json entered = wait_until([&] {
        const Json s = state();
        if (!s.is_object() || !s["walking"].get<bool>() || !s["eye"].is_array()) return Json();
        return mode.dmabuf && !s["locked"].get<bool>() ? Json() : s;
    });
    ASSERT_TRUE(entered.is_object()) << state().dump();
    // On a desktop the walk holds the pointer; without that renderer it looks by dragging.
    EXPECT_EQ(entered["byDrag"], !mode.dmabuf);
    EXPECT_EQ(entered["locked"], mode.dmabuf);
    ASSERT_TRUE(measure_view());

    // A jump first: the walk button that was clicked must not keep the keys, or Space would press
    // it and end the walk (the checks below then fail).
    xdotool(display, "key space");

    // Walking forward and turning, with the keyboard and the pointer.
    const std::string before = picture();
    const auto since = std::chrono::steady_clock::now();
    xdotool(display, "keydown w");
    if (mode.dmabuf) {
        for (int i = 0; i < 4; ++i) xdotool(display, "mousemove_relative -- 30 0");
    } else {
        xdotool(display, "mousemove --window " + std::to_string(xid) + " " + std::to_string(view["x"].get<int>()) + " " +
                             std::to_string(view["y"].get<int>()) + " mousedown 1");
        for (int i = 0; i < 4; ++i) xdotool(display, "mousemove_relative -- 30 0");
        xdotool(display, "mouseup 1");
    }
    const Json moved = wait_until([&] {
        const Json s = state();
        if (!s.is_object() || !s["eye"].is_array()) return Json();
        const double dz = s["eye"][2].get<double>() - entered["eye"][2].get<double>();
        const double dx = s["eye"][0].get<double>() - entered["eye"][0].get<double>();
        const bool turned = std::abs(s["heading"].get<double>() - entered["heading"].get<double>()) > 0.05;
        return turned && std::hypot(dx, dz) > 0.2 ? s : Json();
    });
    ASSERT_TRUE(moved.is_object()) << state().dump();
    // Two pictures at least a second apart.
    std::this_thread::sleep_until(since + 1s);
    EXPECT_TRUE(differs_from(before)) << "the window kept showing the same picture while walking";
    xdotool(display, "keyup w");
    EXPECT_EQ(state().value("walking", false), true);

    // Esc leaves; the editor's view then paints what changes (here, a zoom by the wheel).
    xdotool(display, "key Escape");
    ASSERT_EQ(wait_until([&] {
                  const Json s = state();
                  return s.is_object() && !s["walking"].get<bool>() && !s["locked"].get<bool>() ? Json(true) : Json();
              }),
              true)
        << state().dump();
    const Json camera = wait_until([&] { return client.eval(in_editor("return w.__editorProbe.cameraPosition();")); });
    ASSERT_TRUE(measure_view());
    const std::string left = picture();
    const auto left_at = std::chrono::steady_clock::now();
    xdotool(display, "mousemove --window " + std::to_string(xid) + " " + std::to_string(view["x"].get<int>()) + " " +
                         std::to_string(view["y"].get<int>()) + " click --repeat 3 4");
    ASSERT_NE(wait_until([&] {
                  const Json p = client.eval(in_editor("return w.__editorProbe.cameraPosition();"));
                  return p.is_array() && p != camera ? p : Json();
              }),
              Json())
        << "the wheel did not move the editor's camera";
    std::this_thread::sleep_until(left_at + 1s);
    EXPECT_TRUE(differs_from(left)) << "the view stayed frozen after leaving walk mode";
    keep_screenshot(display, std::string("walk-mode-") + mode.name);
}

INSTANTIATE_TEST_SUITE_P(Renderers, WalkModeE2E,
                         ::testing::Values(Mode{"desktop", true}, Mode{"no_dmabuf", false}),
                         [](const auto& info) { return std::string(info.param.name); });
