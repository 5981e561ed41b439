// The gateway Seedance route's pure parts: request rules and body, resolution
// families, status words and result URLs of loosely shaped replies.

#include "video_providers/seedance/resolution.h"
#include "video_providers/seedance/route.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::video_providers::seedance;
using nlohmann::json;

namespace {

// A request that passes the rules and that the cases bend. The prompt has outer spaces so that the
// body tests can see them trimmed, and the seed of -1 is the lowest allowed value. Without assets,
// the prompt alone makes the request valid.
CreateRequest request(std::vector<AssetRequest> assets = {}) {
    CreateRequest r;
    r.newapi_base_url = "ignored";
    r.access_token = "managed-session";
    r.user_id = "42";
    r.model = "doubao-seedance-2-0-260128";
    r.prompt = "  一只猫  ";
    r.ratio = "16:9";
    r.resolution = "720p";
    r.duration = 5;
    r.generate_audio = true;
    r.watermark = false;
    r.seed = -1;
    r.assets = std::move(assets);
    return r;
}

// Builds a fresh request on each call, so a change made for one case can't carry over into the
// next.
template <class F>
CreateRequest with(F change) {
    CreateRequest r = request();
    change(r);
    return r;
}

}  // namespace

TEST(SeedanceRules, EachRuleTextInOrder) {
    const struct {
        const char* what;
        CreateRequest r;
        std::string error;
    } cases[] = {
        {"blank token", with([](auto& r) { r.access_token = "  "; }), "当前账号模型调用凭据无效，请重新登录"},
        {"blank user", with([](auto& r) { r.user_id = ""; }), "当前账号模型调用凭据无效，请重新登录"},
        {"other model", with([](auto& r) { r.model = "kling-1"; }), "请选择 divevezu 视频模型"},
        {"leading space", with([](auto& r) { r.model = " seedance-1-0-pro"; }), "请选择 divevezu 视频模型"},
        {"nothing to make", with([](auto& r) { r.prompt = "   "; }), "视频提示词和参考素材不能同时为空"},
        {"ratio case", with([](auto& r) { r.ratio = "Adaptive"; }), "divevezu 视频画面比例不受支持"},
        {"ratio", with([](auto& r) { r.ratio = "2:1"; }), "divevezu 视频画面比例不受支持"},
        {"fast 1080p", with([](auto& r) { r.model = "doubao-seedance-2-0-fast-5s"; r.resolution = "1080p"; }),
         "MODEL_RESOLUTION_INVALID:当前视频模型只支持480p、720p。"},
        {"duration 0", with([](auto& r) { r.duration = 0; }), "divevezu 视频时长必须在 1-15 秒之间"},
        {"duration 16", with([](auto& r) { r.duration = 16; }), "divevezu 视频时长必须在 1-15 秒之间"},
        {"seed -2", with([](auto& r) { r.seed = -2; }), "divevezu 随机种子必须为 -1 或非负整数"},
        {"data URL", with([](auto& r) { r.assets = {{"image", "data:image/png;base64,AA=="}}; }),
         "divevezu 参考素材必须先通过 OSS 中转为公网 URL"},
        {"upper-case scheme", with([](auto& r) { r.assets = {{"image", "HTTPS://a.example/x.png"}}; }),
         "divevezu 参考素材必须先通过 OSS 中转为公网 URL"},
        {"kind", with([](auto& r) { r.assets = {{"Image", "https://a.example/x.png"}}; }), "divevezu 参考素材类型不受支持"},
    };
    for (const auto& c : cases) {
        auto body = divevezu_video_request_body(c.r);
        ASSERT_FALSE(body.ok()) << c.what;
        EXPECT_EQ(body.error(), c.error) << c.what;
    }
}

// The near side of the limits above: 1 and 15 seconds pass where 0 and 16 fail, and seed 0 passes
// where -2 fails. The model check ignores case, and a blank prompt is fine once there is an asset.
TEST(SeedanceRules, AcceptedEdges) {
    const struct {
        const char* what;
        CreateRequest r;
    } cases[] = {
        {"upper-case model", with([](auto& r) { r.model = "DOUBAO-SEEDANCE-1-0-PRO"; })},
        {"brand prefix", with([](auto& r) { r.model = "doruzurod2.0"; })},
        {"adaptive", with([](auto& r) { r.ratio = "adaptive"; })},
        {"duration 1", with([](auto& r) { r.duration = 1; })},
        {"duration 15", with([](auto& r) { r.duration = 15; })},
        {"seed 0", with([](auto& r) { r.seed = 0; })},
        {"spaces and one asset", with([](auto& r) { r.prompt = "  "; r.assets = {{"video", "http://a.example/v.mp4"}}; })},
    };
    for (const auto& c : cases) {
        auto body = divevezu_video_request_body(c.r);
        EXPECT_TRUE(body.ok()) << c.what << ": " << (body.ok() ? "" : body.error());
    }
    // Index 6 is the last case, the blank prompt with one video; a case inserted before it would
    // shift the index. The prompt is still sent, trimmed to an empty string.
    EXPECT_EQ((*divevezu_video_request_body(cases[6].r))["prompt"], "");
}

// A single image is written in several forms at once: image, image_url, input_reference, the URL
// list and the metadata's content, each with the spaces trimmed off. The settings also appear
// twice, at the top level and in the metadata, but the seed is in the metadata only. "seconds" is
// the duration as a string.
TEST(SeedanceRules, BodyForOneImage) {
    auto body = divevezu_video_request_body(request({{"image", "  https://cdn.example/a.png "}}));
    ASSERT_TRUE(body.ok()) << body.error();
    const json image_entry = {{"type", "image_url"}, {"image_url", {{"url", "https://cdn.example/a.png"}}}, {"role", "reference_image"}};
    const json expected = {
        {"model", "doubao-seedance-2-0-260128"},
        {"prompt", "一只猫"},
        {"seconds", "5"},
        {"duration", 5},
        {"ratio", "16:9"},
        {"resolution", "720p"},
        {"generate_audio", true},
        {"watermark", false},
        {"image", "https://cdn.example/a.png"},
        {"image_url", "https://cdn.example/a.png"},
        {"input_reference", "https://cdn.example/a.png"},
        {"input_reference_role", "reference_image"},
        {"reference_image_urls", {"https://cdn.example/a.png"}},
        {"metadata",
         {{"generate_audio", true}, {"resolution", "720p"}, {"ratio", "16:9"}, {"duration", 5}, {"seconds", "5"},
          {"seed", -1}, {"watermark", false}, {"content", {image_entry}}}},
    };
    // Comparing whole objects catches a key too many as well as one too few.
    EXPECT_EQ(*body, expected);
    // Keys in ascending byte order, as written.
    EXPECT_EQ(body->dump().rfind("{\"duration\":5,\"generate_audio\":true,\"image\":", 0), 0u) << body->dump();
}

// Which keys appear depends on the number and the mix of assets.
TEST(SeedanceRules, BodyForMixedAssets) {
    auto mixed = divevezu_video_request_body(request({{"image", "https://c/a.png"}, {"video", "https://c/v.mp4"}}));
    ASSERT_TRUE(mixed.ok());
    // One video beside the image is enough to drop the single-image keys, although there is still
    // just one image; the list form stays.
    EXPECT_FALSE(mixed->contains("image"));
    EXPECT_FALSE(mixed->contains("input_reference"));
    EXPECT_EQ((*mixed)["reference_image_urls"], json({"https://c/a.png"}));
    EXPECT_EQ((*mixed)["reference_video_url"], "https://c/v.mp4");

    // One video uses the singular key with a string, two use the plural key with a list, and the
    // singular key is then left out.
    auto two_videos = divevezu_video_request_body(request({{"video", "https://c/1.mp4"}, {"video", "https://c/2.mp4"}}));
    ASSERT_TRUE(two_videos.ok());
    EXPECT_EQ((*two_videos)["reference_video_urls"], json({"https://c/1.mp4", "https://c/2.mp4"}));
    EXPECT_FALSE(two_videos->contains("reference_video_url"));

    // With two audio files no top-level audio_url is written, but both remain in the metadata's
    // content in the order given, so entry 1 is the second file.
    auto two_audio = divevezu_video_request_body(request({{"audio", "https://c/1.mp3"}, {"audio", "https://c/2.mp3"}}));
    ASSERT_TRUE(two_audio.ok());
    EXPECT_FALSE(two_audio->contains("audio_url"));
    ASSERT_EQ((*two_audio)["metadata"]["content"].size(), 2u);
    EXPECT_EQ((*two_audio)["metadata"]["content"][1],
              json({{"type", "audio_url"}, {"audio_url", {{"url", "https://c/2.mp3"}}}, {"role", "reference_audio"}}));

    // Without assets the keys are absent, not present with empty lists.
    auto none = divevezu_video_request_body(request());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE((*none)["metadata"].contains("content"));
    EXPECT_FALSE(none->contains("reference_image_urls"));
}

// The family is the trimmed, lower-cased name without the "doubao-" prefix and without endings for
// resolution or length: " seedance-2-0-fast-720p-5s " loses "-5s" and "-720p" and becomes
// "seedance-2-0-fast", which stops at 720p. An ending such as "-260128" stays, so that model
// doesn't count as plain "seedance-2-0" and has no 4k.
TEST(SeedanceRules, ResolutionFamilies) {
    const struct {
        const char* model;
        const char* family;
        const char* list;
    } cases[] = {
        {"doubao-seedance-2-0-260128", "seedance-2-0-260128", "480p、720p、1080p"},
        {"Doubao-Seedance-2.0", "seedance-2.0", "480p、720p、1080p、4k"},
        {" seedance-2-0-fast-720p-5s ", "seedance-2-0-fast", "480p、720p"},
        {"seedance-2.0-mini-10s", "seedance-2.0-mini", "480p、720p"},
        {"doruzurod2.0-2.0-4k", "doruzurod2.0-2.0", "480p、720p、1080p、4k"},
        {"seedance-1-0-pro", "seedance-1-0-pro", "480p、720p、1080p"},
        {"seedance-2-0", "seedance-2-0", "480p、720p、1080p、4k"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model_family(c.model), c.family) << c.model;
        // "8k" is in none of the lists, so each model is refused and its error text reveals the
        // full list.
        auto ok = validate_resolution(c.model, "8k");
        ASSERT_FALSE(ok.ok());
        EXPECT_EQ(ok.error(), std::string("MODEL_RESOLUTION_INVALID:当前视频模型只支持") + c.list + "。") << c.model;
    }
    EXPECT_TRUE(validate_resolution("seedance-2-0", "4k").ok());
    EXPECT_FALSE(validate_resolution("seedance-2-0", "4K").ok());  // as given, case kept
}

// Status words are trimmed and lower-cased, and an empty one is passed over for the next place,
// here data.state. An upstream "queued" reads as running, while an absent or unknown word such as
// "expired" reads as queued. The error is found separately: a code inside "error" comes before the
// top-level message, spaces are kept, and a fail_reason is returned even beside a success.
TEST(SeedanceRules, StatusWordsAndErrors) {
    const struct {
        json reply;
        const char* status;
        const char* error;
    } cases[] = {
        {{{"data", {{"status", "SUCCEEDED "}}}}, "succeeded", ""},
        {{{"status", ""}, {"data", {{"state", "failed"}}}}, "failed", ""},
        {json::object(), "queued", ""},
        {{{"status", "queued"}}, "running", ""},
        {{{"status", "expired"}}, "queued", ""},
        {{{"status", "successed"}}, "succeeded", ""},
        {{{"status", "generation_failed"}, {"error", {{"message", "内容违规"}}}}, "failed", "内容违规"},
        {{{"metadata", {{"status", "cancelled"}, {"fail_reason", " 用户取消"}}}}, "cancelled", " 用户取消"},
        {{{"data", {{"output", {{"state", "in-progress"}}}}}}, "running", ""},
        {{{"error", {{"code", "E1"}}}, {"message", "m"}}, "queued", "E1"},
        {{{"task", {{"status", "done"}, {"fail_reason", "x"}}}}, "succeeded", "x"},
    };
    for (const auto& c : cases) {
        // The function returns both parts as a pair, so each reply checks its status and its error
        // together.
        auto [status, error] = divevezu_video_status(c.reply);
        EXPECT_EQ(status, c.status) << c.reply.dump();
        EXPECT_EQ(error, c.error) << c.reply.dump();
    }
}

// The paths are tried in order, so metadata.url wins over a top-level url when both are present. A
// URL made only of spaces counts as none, and the result is then nullopt, not an empty string.
TEST(SeedanceRules, ResultUrlPaths) {
    const struct {
        json reply;
        std::optional<std::string> url;
    } cases[] = {
        {{{"metadata", {{"url", "https://a/1.mp4"}}}, {"url", "https://a/2.mp4"}}, "https://a/1.mp4"},
        {{{"content", {{"video_url", "https://a/3.mp4"}}}}, "https://a/3.mp4"},
        {{{"data", {{"video", {{"url", "https://a/4.mp4"}}}}}}, "https://a/4.mp4"},
        {{{"output", {{"video_url", "https://a/5.mp4"}}}}, "https://a/5.mp4"},
        {{{"output", {{"url", "https://a/6.mp4"}}}}, std::nullopt},  // not among the output paths
        {{{"url", "   "}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(divevezu_video_url(c.reply), c.url) << c.reply.dump();
}
