// The surfaces a user waits on, in the real client with the real documents: every frame drawn
// from the moment one is asked for shows a labelled loading state or its content, never neither.
// The sign-in, the retouch window opening a large picture (twice: the first opening and a later
// one; its page also holds its label as the window is shown, so a first frame drawn before the
// page takes the request has it too), and a language switch clicked on the settings dialog with
// a tool frame loaded.

#include "surfaces.h"

#include <gtest/gtest.h>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

const std::string kUser = "demo";
const std::string kPassword = "demo-password";

}  // namespace

class SurfacesE2E : public ServiceSuite {
protected:
    static void SetUpTestSuite() { start_suite({"--user", kUser, "--password", kPassword}); }
};

TEST_F(SurfacesE2E, sign_in_retouch_and_a_language_switch_show_a_label_or_content_in_every_frame) {
    auto client = start_client();

    const DrawnFrames signed_in = sign_in_and_watch(*client, service_->origin(), kUser, kPassword);
    EXPECT_EQ(signed_in.blank, 0) << "sign-in frames: " << signed_in.states;
    EXPECT_NE(signed_in.states.find('c'), std::string::npos);

    // Two pictures: the second opening must not pass on the first one's picture, still there.
    const std::pair<int, int> sizes[] = {{4000, 3000}, {3600, 2400}};
    for (int run = 0; run < 2; ++run) {
        const auto [width, height] = sizes[run];
        const fs::path picture = write_noise_png(*client, client->home() / ("renders-" + std::to_string(run)), width, height);
        const Json request = {{"requestId", "surfaces-" + std::to_string(run)}, {"imageId", "i"}, {"name", "noise.png"},
                              {"filePath", picture.string()}, {"projectName", "P"}};
        const DrawnFrames retouch = open_retouch(*client, request, std::to_string(width) + " × " + std::to_string(height));
        // Its first frame, whenever the window gets to draw it, says the picture is loading.
        EXPECT_EQ(retouch.held, "loading") << "opening " << run + 1;
        EXPECT_EQ(retouch.blank, 0) << "retouch frames, opening " << run + 1 << ": " << retouch.states;
    }

    // A tool frame follows the switch after the main document: the label waits for it too.
    client->eval("document.querySelector('.mode-item[data-mode=\"视角图生成\"]').click(); return true;");
    ASSERT_EQ(wait_until([&] { return client->eval("return document.getElementById('viewpointFrame')?.dataset.loaded === 'true';"); }, 60s),
              true);
    for (const std::string language : {"en", "zh-CN"}) {
        const DrawnFrames switched = switch_language_by_click(*client, *display_, language);
        EXPECT_EQ(switched.blank, 0) << "switch to " << language << " frames: " << switched.states;
    }
    EXPECT_EQ(client->eval("return document.documentElement.lang;"), "zh-CN");
}
