// The image viewer window of the real client with the real documents: compare mode with a
// generated image and a reference of another shape, at 1180 x 760, in both languages.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// Boxes of the stage and both images, and the images' own shapes and transforms.
const char* kBoxes = R"JS(
  const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; };
  const image = (role) => {
    const img = document.querySelector(`[data-viewer-source="${role}"]`);
    return img && { ...box(img), ratio: img.naturalWidth / img.naturalHeight, transform: img.style.transform };
  };
  const stage = document.querySelector('.viewer-compare-stage');
  return stage && { stage: box(stage), generated: image('generated'), reference: image('reference'),
                    width: innerWidth, height: innerHeight, lang: document.documentElement.lang };)JS";

bool inside(const Json& b, const Json& stage) {
    auto n = [](const Json& j, const char* k) { return j[k].get<double>(); };
    return n(b, "left") >= n(stage, "left") - 0.5 && n(b, "top") >= n(stage, "top") - 0.5 &&
           n(b, "left") + n(b, "width") <= n(stage, "left") + n(stage, "width") + 0.5 &&
           n(b, "top") + n(b, "height") <= n(stage, "top") + n(stage, "height") + 0.5;
}

double centre_x(const Json& b) { return b["left"].get<double>() + b["width"].get<double>() / 2; }
double centre_y(const Json& b) { return b["top"].get<double>() + b["height"].get<double>() / 2; }

}  // namespace

TEST(ImageViewerE2E, compare_mode_fits_both_shapes_and_pans_them_together_in_both_languages) {
    // Locals are destroyed in reverse order, so the client goes before the display it draws on.
    Display display;
    Client client(display.name());
    // The viewer's document loads while its window is still hidden, so it can be asked before
    // anything is opened. It has to be complete, with cvI18n in place, before it is given a state
    // to show.
    ASSERT_EQ(wait_until([&] {
                  return client.eval("return !!window.cvI18n && document.readyState === 'complete';", "image-viewer-main");
              }),
              true)
        << client.stderr_text();

    // A tall generated image against a wide reference, drawn by the main document.
    Json opened = client.eval(R"JS(
        const image = (width, height, colour) => {
          const canvas = document.createElement('canvas');
          Object.assign(canvas, { width, height });
          const g = canvas.getContext('2d');
          g.fillStyle = colour;
          g.fillRect(0, 0, width, height);
          g.fillStyle = '#fff';
          g.fillRect(width / 2 - 4, height / 2 - 4, 8, 8);
          return canvas.toDataURL('image/png');
        };
        const state = {
          items: [{ id: 'r', name: 'reference.png', path: '', src: image(1600, 400, '#b22') }], index: 0,
          comparisonItem: { id: 'g', name: 'generated.png', path: '', src: image(600, 900, '#2a6') },
          mode: 'compare', comparePosition: 50, zoom: 1, x: 0, y: 0, hideMeta: true, title: '图片对比', kicker: '生成图片',
        };
        await window.__CORVANE__.invoke('open_image_viewer_window', { viewerId: 'viewer-1-abcdefg', state });
        return true;)JS");
    ASSERT_EQ(opened, true);
    EXPECT_EQ(wait_until([&] { return client.window("image-viewer-main")["visible"]; }), true);

    std::string id = command_output("DISPLAY=" + display.name() + " xdotool search --onlyvisible --name '^图片查看$'");
    // The search may print several ids, one to a line, and the first is taken. With no match the
    // string stays empty, and the check below stops before a windowsize without a target.
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(std::system(("DISPLAY=" + display.name() + " xdotool windowsize " + id + " 1180 760").c_str()), 0);

    // Fitted once both images are in and the window has its size.
    Json before = wait_until([&] {
        // No stage yet, another window size, or an image whose box does not have its natural
        // shape: each gives null and so another try. Measuring earlier could catch the layout made
        // for the old size.
        Json b = client.eval(kBoxes, "image-viewer-main");
        if (!b.is_object() || b["width"] != 1180 || b["height"] != 760 || !b["generated"].is_object()) return Json(nullptr);
        for (const char* role : {"generated", "reference"}) {
            const Json& i = b[role];
            if (!(i["ratio"].get<double>() > 0)) return Json(nullptr);
            // The images are 600 by 900, ratio 0.667, and 1600 by 400, ratio 4, so boxes that were
            // both stretched to the stage could not pass.
            if (std::abs(i["width"].get<double>() / i["height"].get<double>() - i["ratio"].get<double>()) > 0.01)
                return Json(nullptr);
        }
        return b;
    });
    ASSERT_TRUE(before.is_object()) << client.eval(kBoxes, "image-viewer-main").dump();
    for (const char* role : {"generated", "reference"}) {
        EXPECT_TRUE(inside(before[role], before["stage"])) << role << " " << before.dump();
    }
    // Their shapes differ, so their edges cannot all line up; the centre is what the two have in
    // common.
    EXPECT_NEAR(centre_x(before["generated"]), centre_x(before["reference"]), 1.0);
    EXPECT_NEAR(centre_y(before["generated"]), centre_y(before["reference"]), 1.0);

    // Takes a picture of the viewer only when the environment names a folder. The result of xwd is
    // ignored, so a missing tool does not fail the test.
    auto shoot = [&](const std::string& name) {
        const char* dir = std::getenv("CORVANE_E2E_SCREENSHOT_DIR");
        if (!dir) return;
        std::this_thread::sleep_for(500ms);  // let the compositor draw the settled page
        const std::string command =
            "DISPLAY=" + display.name() + " xwd -silent -id " + id + " > " + std::string(dir) + "/" + name + ".xwd";
        (void)std::system(command.c_str());
    };
    shoot("viewer-compare-zh");

    // Zoom twice and drag the stage: both images move by the drag and grow alike.
    Json after = client.eval(R"JS({
        document.querySelector('[data-viewer-zoom="in"]').click();
        document.querySelector('[data-viewer-zoom="in"]').click();
        const stage = document.querySelector('.viewer-compare-stage');
        const r = stage.getBoundingClientRect();
        const at = (type, dx, dy) => stage.dispatchEvent(new PointerEvent(type, {
          bubbles: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 7, clientX: r.left + 40 + dx, clientY: r.top + 40 + dy }));
        at('pointerdown', 0, 0);
        at('pointermove', 60, 40);
        at('pointerup', 60, 40);
        await new Promise((resolve) => requestAnimationFrame(resolve));
        })JS" + std::string(kBoxes),
                             "image-viewer-main");
    ASSERT_TRUE(after.is_object());
    // Two zoom clicks take the scale from 1 to 1.5, and the pointer went 60 right and 40 down.
    // With translate written before scale the shift is not multiplied; the other way round the
    // images would move by 90 and 60.
    EXPECT_EQ(after["generated"]["transform"], "translate(60px, 40px) scale(1.5)");
    EXPECT_EQ(after["reference"]["transform"], after["generated"]["transform"]);
    // Measured on the boxes as drawn, so this also shows that scaling is about the centre: about a
    // corner, it would shift the centre by more than the drag. A box 400 wide must now be 600.
    for (const char* role : {"generated", "reference"}) {
        EXPECT_NEAR(centre_x(after[role]) - centre_x(before[role]), 60.0, 1.0) << role;
        EXPECT_NEAR(centre_y(after[role]) - centre_y(before[role]), 40.0, 1.0) << role;
        EXPECT_NEAR(after[role]["width"].get<double>(), before[role]["width"].get<double>() * 1.5, 1.0) << role;
    }

    // Back to the fitted view, in English.
    client.eval("document.querySelector('[data-viewer-reset]').click(); return true;", "image-viewer-main");
    // Set in the main document, while the wait below reads the viewer's lang, so the change has to
    // travel from one window to the other.
    client.eval("window.cvI18n.setLanguage('en'); return true;");
    Json english = wait_until([&] {
        Json b = client.eval(kBoxes, "image-viewer-main");
        return b.is_object() && b["lang"] == "en" ? b : Json(nullptr);
    });
    ASSERT_TRUE(english.is_object());
    EXPECT_EQ(client.eval("return document.querySelector('.viewer-compare-label-generated').textContent;", "image-viewer-main"),
              "Result");
    shoot("viewer-compare-en");
    client.eval("window.cvI18n.setLanguage('zh-CN'); return true;");
}
