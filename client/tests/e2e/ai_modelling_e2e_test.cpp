// The AI modelling tool in the real client: a DXF written here is analysed by the real
// normalizer, its walls proofread on the canvas, shown in 3D and exported as a GLB to the path
// the (scripted) save dialog answers.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// Put before each script that looks into the tool's frame. The && chains leave d and w empty
// instead of throwing while the frame is absent, so polling can begin before it loads.
const char* kFrame = "const f = document.getElementById('tarvikFrame'); const d = f && f.contentDocument; const w = f && f.contentWindow;";

// The prefix shares one scope with the body, so a body must not declare f, d or w again, and it
// needs its own return to hand back a value.
std::string in_tool(const std::string& body) { return std::string(kFrame) + body; }

}  // namespace

class AiModellingE2E : public ClientSuite {
protected:
    // The client is started once for the suite, with the tool's web folder from the source tree
    // among its resources.
    static void SetUpTestSuite() { start_suite(resources_with_tool(source_dir() / "web" / "AIModel", "AIModel")); }
};
TEST_F(AiModellingE2E, a_written_dxf_is_analysed_proofread_viewed_in_3d_and_exported_as_glb) {
    TempDir work;
    const fs::path drawing = work.path / "room.dxf";
    const fs::path project = work.path / "project";
    const fs::path glb = work.path / "out" / "room.glb";
    fs::create_directories(project);
    // Only the parent folder is made. The GLB itself does not exist yet, so finding it later shows
    // that the export wrote it.
    fs::create_directories(glb.parent_path());
    std::ofstream(drawing) << room_dxf();

    shrink_main_window(*display_);
    // The model settings are in place before the mode is opened, so the tool has an analysis model
    // to offer once it receives its context.
    client_->eval(signed_in_workspace(WorkspaceProject{"Room"}) + R"JS(
        const { state } = await import('/js/state.js');
        state.modelSettings = { analysisModels: ['OrmvelCAD-3D分析模型'], textModels: [], models: [], imageModels: [] };
        document.querySelector('.mode-item[data-mode="ZIda"]').click();
        return true;)JS");
    // Waits for the frame's ready mark and for the tool object, because later scripts use both the
    // frame's elements and that object without checking.
    const Json ready = wait_until([] { return client_->eval(in_tool("return f && f.dataset.ready === 'true' && !!w.__tarvikTool;")); }, 30s);
    ASSERT_EQ(ready, true) << client_->stderr_text();
    client_->eval("(await import('/js/areas/ai-modelling-area.js')).sendTarvikContext(); return true;");
    // A non-empty selection shows that the context sent above has arrived; the analysis is started
    // only after that.
    ASSERT_EQ(wait_until([] { return client_->eval(in_tool("return d.getElementById('analysisModelSelect').value !== '';")); }), true);

    // The drawing, then the project's save folder (asked for on the first analysis), then the GLB.
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({drawing.string(), project.string(), glb.string()})}})["ok"], true);
    // Uses up the first scripted answer, the drawing. The order of the answers must follow the
    // order in which the dialogs open.
    client_->eval(in_tool("d.getElementById('pickButton').click(); return true;"));
    ASSERT_EQ(wait_until([] { return client_->eval(in_tool("return d.getElementById('fileName').textContent === 'room.dxf';")); }), true)
        << client_->eval(in_tool("return d.getElementById('statusText').textContent;"));

    // No session: the online cleanup cannot run, so the normalizer's own walls are chosen.
    client_->eval(in_tool("d.getElementById('analyzeButton').click(); return true;"));
    // Gives null while the analysis is running and stops on either end state, "to be proofread" or
    // "error". A failure thus ends the wait at once and brings its status text along, instead of
    // using up the 60 seconds.
    const Json analysed = wait_until([] {
        return client_->eval(in_tool(R"JS(
            const state = d.getElementById('statusState').textContent;
            if (state !== '待校对' && state !== '错误') return null;
            return { state, text: d.getElementById('statusText').textContent, walls: w.__tarvikTool.project ? w.__tarvikTool.project.walls.length : 0 };)JS"));
    }, 60s);
    ASSERT_EQ(analysed["state"], "待校对") << analysed.dump() << client_->stderr_text();
    EXPECT_EQ(analysed["walls"], 5) << analysed.dump();
    keep_screenshot(*display_, "ai-modelling-cad-zh");

    // Proofread: the partition becomes 200 mm thick through the wall form, the rest confirmed.
    const Json proofread = client_->eval(in_tool(R"JS(
        const tool = w.__tarvikTool;
        const partition = tool.project.walls.find((x) => Math.abs(x.startMm.x - x.endMm.x) < 1 && x.startMm.x > 1000 && x.startMm.x < 5000);
        d.querySelector(`#wallList li[data-id="${partition.id}"]`).click();
        const thickness = d.querySelector('#wallForm [name="thickness"]');
        thickness.value = '200';
        thickness.dispatchEvent(new Event('change'));
        d.getElementById('confirmAllButton').click();
        return { thickness: partition.thicknessMm, locked: partition.locked, candidates: tool.project.walls.filter((x) => x.status === 'candidate').length };)JS"));
    // The partition is the near-vertical wall with x between 1000 and 5000 mm, which leaves out
    // walls nearer the sides. Its object was fetched before the edit and is read after it, so the
    // form must change that same wall in place and turn the text '200' into a number. No wall may
    // remain a candidate after confirming all.
    EXPECT_EQ(proofread, Json::parse(R"({"thickness":200,"locked":true,"candidates":0})"));

    client_->eval(in_tool("d.getElementById('generate3dButton').click(); return true;"));
    // Asks for drawn frames as well as the status text, since the pixels read next are only
    // meaningful once the scene has been rendered.
    const Json drawn = wait_until([] {
        return client_->eval(in_tool("return w.__tarvikScene.frames > 3 && d.getElementById('statusText').textContent.startsWith('3D已按');"));
    }, 30s);
    ASSERT_EQ(drawn, true) << client_->stderr_text();
    // Pixels of the WebGL view: walls are drawn over the background.
    const Json lit = client_->eval(in_tool(R"JS(
        const canvas = d.querySelector('#sceneHost canvas');
        const gl = canvas.getContext('webgl2');
        const px = new Uint8Array(canvas.width * canvas.height * 4);
        gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
        let bright = 0;
        for (let i = 0; i < px.length; i += 4 * 53) if (px[i] + px[i + 1] + px[i + 2] > 300) bright += 1;
        return bright / (px.length / (4 * 53));)JS"));
    // Looks at every 53rd pixel and counts those whose red, green and blue add up to more than
    // 300: (120, 110, 90) counts with 320, (90, 90, 90) does not with 270. More than 2% must be
    // bright.
    EXPECT_GT(lit.get<double>(), 0.02);
    keep_screenshot(*display_, "ai-modelling-3d-zh");

    client_->eval(in_tool("d.getElementById('exportButton').click(); return true;"));
    // Returns the status text on success and on error alike, so the comparison below shows the
    // tool's own message when the export fails.
    const Json exported = wait_until([] {
        return client_->eval(in_tool("const t = d.getElementById('statusText').textContent; return t.startsWith('GLB模型已导出') || d.getElementById('statusState').textContent === '错误' ? t : null;"));
    }, 30s);
    EXPECT_EQ(exported, "GLB模型已导出：" + glb.string()) << client_->stderr_text();
    ASSERT_TRUE(fs::exists(glb));
    std::ifstream in(glb, std::ios::binary);
    // Filled with zero bytes, so a file shorter than four bytes fails the comparison. Binary glTF
    // files begin with these four letters.
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "glTF");
    // Rules out a file that holds little more than a header.
    EXPECT_GT(fs::file_size(glb), 1000u);

    // The same screens in English.
    client_->eval("window.cvI18n.setLanguage('en'); return true;");
    // The language is switched in the outer page but the label is read inside the frame, so this
    // waits until the change has reached the tool.
    const Json english = wait_until([] {
        return client_->eval(in_tool("return d.getElementById('exportButton').textContent === 'Export GLB' ? true : null;"));
    });
    EXPECT_EQ(english, true);
    keep_screenshot(*display_, "ai-modelling-3d-en");
    // The 3D view was still open for the previous picture; the CAD tab has to be chosen before the
    // next one.
    client_->eval(in_tool("d.querySelector('#tabs [data-tab=\"cad\"]').click(); return true;"));
    keep_screenshot(*display_, "ai-modelling-cad-en");
    // The client is shared by the suite, so the language is put back for whatever runs after this.
    client_->eval("window.cvI18n.setLanguage('zh-CN'); return true;");
}
