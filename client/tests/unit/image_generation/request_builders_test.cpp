/*
 * Pins down what is sent for Gemini, Seedream, Grok and OpenAI-style image requests: the endpoint
 * URL, the JSON body and the text parts of a multipart form. The URL builders return a value or an
 * error, and the Grok builder checks its arguments in a fixed order before it returns a path, a
 * model and a body. Two further functions work on error texts that come back: one recognises a
 * missing native Seedream route, the other adds the client's own image counts to a Grok complaint.
 */
#include "lib/image_generation/request_builders.h"

#include <gtest/gtest.h>

namespace ig = corvane::image_generation;
using nlohmann::json;

namespace {

// The bytes ABC match the default base64 text QUJD. A caller that passes other base64 text gets an
// image whose two forms differ, which shows which of them a body is built from.
ig::ClientImageInput image(std::string name, std::string mime = "image/png", std::string b64 = "QUJD") {
    return {std::move(name), std::move(mime), std::move(b64), {'A', 'B', 'C'}};
}

}  // namespace

// The builders clean the base differently. From /x/v1/v1// the OpenAI one drops both /v1 endings
// and adds one back, while the Seedream ones drop a single /v1. An /api/v3 ending, in either case,
// is removed by the Seedream builders but kept by the OpenAI one.
TEST(RequestBuilders, BuildsEndpointUrls) {
    const struct {
        const char* base;
        const char* openai;
        const char* native;
        const char* compatible;
        // True in this table just for the base that itself ends in /api/v3.
        bool prefers_native;
    } cases[] = {
        {"http://gw.test/gateway/newapi", "http://gw.test/gateway/newapi/v1/images/edits",
         "http://gw.test/gateway/newapi/api/v3/images/generations",
         "http://gw.test/gateway/newapi/v1/images/generations", false},
        {" http://gw.test/gateway/newapi/v1/ ", "http://gw.test/gateway/newapi/v1/images/edits",
         "http://gw.test/gateway/newapi/api/v3/images/generations",
         "http://gw.test/gateway/newapi/v1/images/generations", false},
        {"http://gw.test/x/v1/v1//", "http://gw.test/x/v1/images/edits", "http://gw.test/x/v1/api/v3/images/generations",
         "http://gw.test/x/v1/v1/images/generations", false},
        {"http://gw.test/gateway/newapi/API/V3/", "http://gw.test/gateway/newapi/API/V3/v1/images/edits",
         "http://gw.test/gateway/newapi/api/v3/images/generations",
         "http://gw.test/gateway/newapi/v1/images/generations", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ig::openai_image_url(c.base, "edits").value, c.openai) << c.base;
        EXPECT_EQ(ig::seedream_image_url(c.base).value, c.native) << c.base;
        EXPECT_EQ(ig::seedream_compatible_image_url(c.base).value, c.compatible) << c.base;
        EXPECT_EQ(ig::seedream_prefers_native_endpoint(c.base), c.prefers_native) << c.base;
    }
    EXPECT_EQ(ig::openai_image_url("http://gw.test", "generations").value, "http://gw.test/v1/images/generations");
    // Only the start of each message is compared, so the detail after the colon may change.
    EXPECT_TRUE(ig::openai_image_url("not a url", "edits").error.starts_with("NewAPI 图片地址无效: "));
    EXPECT_TRUE(ig::seedream_image_url("").error.starts_with("NewAPI Seedream 地址无效: "));
    EXPECT_TRUE(ig::seedream_compatible_image_url("").error.starts_with("NewAPI Seedream 兼容地址无效: "));
}

// Repeated /v1beta endings collapse into one. The model is encoded as a single path segment, so
// its slash becomes %2F and a space %20; the key is form-encoded, so a space becomes + and =
// becomes %3d.
TEST(RequestBuilders, GeminiUrlEncodesModelAndKey) {
    EXPECT_EQ(ig::gemini_image_url("http://gw.test/g/v1beta/v1beta/", "models/gem:ini 3", "t k&n=1").value,
              "http://gw.test/g/v1beta/models/models%2Fgem%3Aini%203:generateContent?key=t+k%26n%3d1");
    // A base ending in /v1 keeps it.
    EXPECT_EQ(ig::gemini_image_url("http://gw.test/v1", "g-1.5_x~", "k").value,
              "http://gw.test/v1/v1beta/models/g-1.5_x~:generateContent?key=k");
    EXPECT_TRUE(ig::gemini_image_url("::", "m", "k").error.starts_with("NewAPI Gemini 地址无效: "));
}

// Both signs are needed: the invalid URL text and the native /api/v3 path. A 404 with other text,
// or on the /v1 path, does not count.
TEST(RequestBuilders, SeedreamNativeRouteUnavailable) {
    EXPECT_TRUE(ig::seedream_native_route_unavailable(
        "GENERATION_FATAL:Invalid URL；endpoint=/api/v3/images/generations status=404 Not Found headers={}"));
    EXPECT_FALSE(ig::seedream_native_route_unavailable(
        "GENERATION_FATAL:nope；endpoint=/api/v3/images/generations status=404 Not Found"));
    EXPECT_FALSE(ig::seedream_native_route_unavailable(
        "GENERATION_FATAL:invalid url；endpoint=/v1/images/generations status=404 Not Found"));
}

TEST(RequestBuilders, GeminiBody) {
    const std::vector<ig::ClientImageInput> imgs = {image("a", "image/jpeg", "/9j/"), image("b")};
    const json body = ig::build_gemini_image_body("画一只猫", false, "16:9", "4K", imgs);
    // nlohmann's default object sorts its keys, so the expected text is in alphabetical order and
    // not in the order of insertion. The parts are an array and keep theirs: text first, then the
    // images as given, with their base64 text copied unchanged.
    EXPECT_EQ(body.dump(),
              R"({"contents":[{"parts":[{"text":"画一只猫\n\n请输出图片。目标比例：16:9。目标清晰度：4K。"},)"
              R"({"inline_data":{"data":"/9j/","mime_type":"image/jpeg"}},{"inline_data":{"data":"QUJD","mime_type":"image/png"}}],)"
              R"("role":"user"}],"generationConfig":{"imageConfig":{"aspectRatio":"16:9","imageSize":"4K"},)"
              R"("responseModalities":["TEXT","IMAGE"]}})");
    // With the flag set the prompt goes out as it is, without the added sentence about ratio and
    // resolution.
    EXPECT_EQ(ig::build_gemini_image_body("p", true, "1:1", "2K", {})["contents"][0]["parts"][0]["text"], "p");
}

TEST(RequestBuilders, SeedreamBody) {
    // Without images the body has no image key at all; one image gives a plain string and several
    // give an array.
    EXPECT_EQ(ig::build_seedream_image_body("seedream-5-0", "p", "2048x2048", {}).dump(),
              R"({"model":"seedream-5-0","prompt":"p","response_format":"url","sequential_image_generation":"disabled","size":"2048x2048","watermark":false})");
    const std::vector<ig::ClientImageInput> one = {image("a")};
    EXPECT_EQ(ig::build_seedream_image_body("m", "p", "s", one)["image"], "data:image/png;base64,QUJD");
    // Twelve go in and ten come out, the same limit as in the multipart body.
    std::vector<ig::ClientImageInput> many(12, image("a"));
    EXPECT_EQ(ig::build_seedream_image_body("m", "p", "s", many)["image"].size(), 10u);
}

// Many rows break several rules at once, so the message shows which check runs first: model,
// prompt, ratio, resolution, number of images, then endpoint kind. The kind "nope" with four
// images reports the images, for example. Ratio and kind are quoted untrimmed.
TEST(RequestBuilders, GrokChecksInOrder) {
    const std::vector<ig::ClientImageInput> none, one = {image("a")}, four(4, image("a"));
    const struct {
        const char* kind;
        const char* model;
        const char* prompt;
        const char* ratio;
        const char* res;
        // Points to one of the vectors above, which must outlive the table.
        const std::vector<ig::ClientImageInput>* imgs;
        const char* err;
    } cases[] = {
        {"image", "grok-imagine-video", "p", "1:1", "1k", &none, "不支持的 Grok 图片模型：grok-imagine-video"},
        {"image", "grok-imagine-video-1", "p", "1:1", "1k", &none, "不支持的 Grok 图片模型：grok-imagine-video-1"},
        {"image", "grok-2", "", "x", "8k", &four, "不支持的 Grok 图片模型：grok-2"},
        {"image", "grok-imagine", "  ", "x", "8k", &four, "Grok 图片提示词不能为空"},
        {"image", "grok-imagine", "p", " 5:4", "8k", &four, "Grok 图片模型不支持该画面比例： 5:4"},
        {"image", "grok-imagine", "p", "1:1", "4K", &four, "Grok 图片模型只支持 1K 或 2K：4K"},
        {"nope", "grok-imagine", "p", "1:1", "1K", &four, "Grok 图片编辑最多支持 3 张参考图"},
        {"image-edits", "grok-imagine", "p", "1:1", "1K", &none, "Grok 图生图端点 image-edits 至少需要 1 张参考图"},
        {"image-generation", "grok-imagine", "p", "1:1", "1K", &one, "Grok 文生图端点 image-generation 不能携带参考图"},
        {" Video ", "grok-imagine", "p", "1:1", "1K", &one, "不支持的 Grok 图片端点模式： Video "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ig::build_grok_image_body(c.kind, c.model, c.prompt, c.ratio, c.res, 1, *c.imgs).error, c.err)
            << c.err;
}

// The kind ignores case and takes a plural or underscore form. With "image" the references choose
// the path: none leads to generations, one or more to edits. The count is clamped to 1 to 4 for
// generations and is 1 for edits, so 3 with one image gives 1.
TEST(RequestBuilders, GrokAcceptsAliasesAndChoosesPaths) {
    const std::vector<ig::ClientImageInput> none, one = {image("a")}, two = {image("a"), image("b", "image/webp")};
    const struct {
        const char* kind;
        const char* model;
        long long count;
        const std::vector<ig::ClientImageInput>* imgs;
        const char* path;
        long long n;
    } cases[] = {
        {"image", " Grok-Imagine-Image ", 3, &none, "/v1/images/generations", 3},
        {"IMAGE", "ormvel渲染模型-pro", 0, &none, "/v1/images/generations", 1},
        {"image-generations", "Zephra渲染X", 9, &none, "/v1/images/generations", 4},
        {"image", "grok-imagine", 3, &one, "/v1/images/edits", 1},
        {"image_edits", "grok-imagine", 2, &two, "/v1/images/edits", 1},
    };
    for (const auto& c : cases) {
        const auto r = ig::build_grok_image_body(c.kind, c.model, " p ", " 1:1 ", " 2K ", c.count, *c.imgs);
        ASSERT_TRUE(r.ok()) << c.model << ": " << r.error;
        EXPECT_EQ(r.path, c.path) << c.model;
        EXPECT_EQ(r.body["n"], c.n) << c.model;
        EXPECT_EQ(r.body["prompt"], "p");
        EXPECT_EQ(r.body["aspect_ratio"], "1:1");
        EXPECT_EQ(r.body["resolution"], "2k");
        EXPECT_EQ(r.body["response_format"], "b64_json");
        // Only the first row's model starts with a space; it is expected trimmed but with its
        // capitals kept.
        EXPECT_EQ(r.model, std::string(c.model).find(' ') == 0 ? "Grok-Imagine-Image" : c.model);
        EXPECT_EQ(r.body["model"], r.model);
    }
    // One reference goes under "image" as an object, several under "images" as an array, and the
    // other key must be absent.
    const auto single = ig::build_grok_image_body("image", "grok-imagine", "p", "1:1", "1k", 1, one);
    EXPECT_EQ(single.body["image"], (json{{"type", "image_url"}, {"url", "data:image/png;base64,QUJD"}}));
    EXPECT_FALSE(single.body.contains("images"));
    const auto pair = ig::build_grok_image_body("image", "grok-imagine", "p", "1:1", "1k", 1, two);
    EXPECT_FALSE(pair.body.contains("image"));
    ASSERT_EQ(pair.body["images"].size(), 2u);
    EXPECT_EQ(pair.body["images"][1]["url"], "data:image/webp;base64,QUJD");
}

TEST(RequestBuilders, ExplainsGrokEditErrors) {
    json body = {{"prompt", "猫a"}};
    ig::set_grok_reference_urls(body, {"data:image/png;base64,AA", "data:image/png;base64,BB"});
    const std::string complaint = "GENERATION_FATAL:image 或 images 数量必须在 1 到 8 之间";
    // The second argument fills both the request and the decoded count, while the JSON count is
    // read from the body. The prompt 猫a has 2 characters but 4 bytes, since 猫 takes three in
    // UTF-8.
    EXPECT_EQ(ig::explain_grok_image_edit_error(complaint, 2, body),
              complaint +
                  "；客户端已按 xAI JSON 图片对象协议发送 2 张参考图；若服务端仍判断为 0 张，请检查 NewAPI "
                  "渠道是否完整透传 image/images 对象。客户端参考图计数：请求对象=2，本地解码=2，JSON字段=2（字段=images，"
                  "结构=images-object-array，提示词字符=2，字节=4）");
    // With no references the hint about forwarding is left out and only the counts follow. A
    // prompt that is not a string counts as 0 characters.
    EXPECT_EQ(ig::explain_grok_image_edit_error(complaint, 0, json{{"prompt", 1}}),
              complaint + "；客户端参考图计数：请求对象=0，本地解码=0，JSON字段=0（字段=无，结构=invalid，提示词字符=0，字节=0）");
    json one = json::object();
    ig::set_grok_reference_urls(one, {"data:image/png;base64,AA"});
    EXPECT_TRUE(ig::explain_grok_image_edit_error("E", 1, one).ends_with("（字段=image，结构=image-object，提示词字符=0，字节=0）"));
    // An empty array still names its field and structure, unlike a body with neither key, which is
    // reported as invalid.
    EXPECT_TRUE(ig::explain_grok_image_edit_error("E", 1, json{{"images", json::array()}})
                    .ends_with("JSON字段=0（字段=images，结构=images-object-array，提示词字符=0，字节=0）"));
}

TEST(RequestBuilders, MultipartTextParts) {
    // CR and LF each become one space, so a line break leaves two.
    EXPECT_EQ(ig::multipart_escape("a\\b\"c\r\nd"), "a\\\\b\\\"c  d");
    std::string body;
    // The field is appended to body. Its name is escaped because it stands inside quotes in a
    // header; the value follows the blank line and keeps its line break.
    ig::push_multipart_field(body, "BND", "na\"me", "v\r\nalue");
    EXPECT_EQ(body, "--BND\r\nContent-Disposition: form-data; name=\"na\\\"me\"\r\n\r\nv\r\nalue\r\n");
}
