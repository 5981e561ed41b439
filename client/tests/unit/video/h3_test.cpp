// The H3 route: every request rule before anything is sent, the gateway base
// rule, status words (an accepted "queued" stays open), and the commands
// against the stand-in gateway.

#include "support.h"

#include "lib/fs/path_text.h"

using namespace corvane;
using namespace corvane::video_test;
using namespace corvane::video_providers::h3;

namespace {

// The role stays unset when the argument is empty, rather than becoming an empty string, so rules
// about a missing role see a truly absent value.
H3VideoAssetRequest image(std::string role = "") {
    H3VideoAssetRequest a{"image", "https://cdn.example/i.png", std::nullopt};
    if (!role.empty()) a.role = role;
    return a;
}

// The defaults form a request that build_body accepts, so a case that changes one field gets its
// error from that field. The default ratio is an explicit 16:9; cases for the frame modes must
// pass "adaptive" themselves, and the "first frame ratio" case relies on the default being wrong
// for them.
H3VideoGenerationCreateRequest req(std::string mode = "text", std::vector<H3VideoAssetRequest> assets = {},
                                   std::string ratio = "16:9") {
    H3VideoGenerationCreateRequest r;
    r.model = "MiniMax-H3";
    r.prompt = "海边日落";
    r.mode = std::move(mode);
    r.ratio = std::move(ratio);
    r.resolution = "768P";
    r.duration = 5;
    r.assets = std::move(assets);
    r.output_dir = "/tmp";
    return r;
}

// n counts the originals alone. With index_first the list is one longer, so images(9, true) holds
// ten images and images(8, true) holds nine.
std::vector<H3VideoAssetRequest> images(int n, bool index_first = false) {
    std::vector<H3VideoAssetRequest> out;
    if (index_first) out.push_back(image("reference_index"));
    for (int i = 0; i < n; ++i) out.push_back(image());
    return out;
}

// The request is taken by value and the default is built anew for each call, so a change made for
// one case cannot leak into the next.
template <class F>
H3VideoGenerationCreateRequest with(F change, H3VideoGenerationCreateRequest r = req()) {
    change(r);
    return r;
}

}  // namespace

TEST(H3Rules, EachRuleTextBeforeAnythingIsSent) {
    // Builds the order original, index, original, original. Three originals with one index is an
    // allowed count, which leaves the position of the index as the thing that is wrong.
    auto index_second = images(3);
    index_second.insert(index_second.begin() + 1, image("reference_index"));
    // Several inputs break more than one rule, so the table also fixes which rule answers first.
    // Sixteen images exceed the nine-image limit and lack an index, yet the overall count is
    // reported. Nine images without an index fit the nine-image limit but exceed the eight
    // originals, and that text comes before the one about the missing index.
    const struct {
        const char* what;
        H3VideoGenerationCreateRequest r;
        std::string error;
    } cases[] = {
        {"max model", with([](auto& r) { r.model = "MiniMax-H3-Max"; }), "请选择 MiniMax-H3 模型，H3-Max 不在本软件支持范围内"},
        {"blank prompt", with([](auto& r) { r.prompt = "  "; }), "H3 视频提示词不能为空"},
        {"duration", with([](auto& r) { r.duration = 6; }), "H3 视频时长只能选择 5、10 或 15 秒"},
        {"resolution case", with([](auto& r) { r.resolution = "768p"; }), "H3 分辨率只能选择 768P 或 2K"},
        {"ratio", with([](auto& r) { r.ratio = "2:1"; }), "H3 画面比例不受支持"},
        {"mode", with([](auto& r) { r.mode = "Text"; }), "H3 参考模式不受支持"},
        {"16 assets", req("reference", std::vector<H3VideoAssetRequest>(16, image())), "H3 参考素材数量超过安全上限"},
        {"unresolved @", with([](auto& r) { r.prompt = "参考 @图片1 的风格"; }), "H3 提示词中的 @图片编号必须在提交前解析"},
        {"two indexes", req("reference", {image("reference_index"), image("reference_index"), image(), image(), image()}),
         "H3 多参考图只能上传1张索引图"},
        {"video index", req("reference", {{"video", "https://c/v.mp4", "reference_index"}}), "H3 索引图必须是图片"},
        {"ten images", req("reference", images(9, true)), "H3 参考素材限制为图片9张、视频3个、音频3个"},
        {"four videos", req("reference", std::vector<H3VideoAssetRequest>(4, {"video", "https://c/v.mp4", std::nullopt})),
         "H3 参考素材限制为图片9张、视频3个、音频3个"},
        {"nine originals", req("reference", images(9)), "H3 多参考图模式最多上传8张原图和1张索引图"},
        {"frame role in reference", req("reference", {image("first_frame")}), "H3 多参考图模式不能混用首帧或尾帧角色"},
        {"three without index", req("reference", images(3)), "H3 三张以上图片必须附带1张索引图"},
        {"index not first", req("reference", index_second), "H3 索引图必须排在所有原始参考素材之前"},
        {"two with index", req("reference", images(2, true)), "H3 一到两张图片不能附带索引图"},
        {"first frame missing", req("first_frame", {image()}, "adaptive"), "首帧模式必须提供一个 first_frame 图片"},
        {"first frame ratio", req("first_frame", {image("first_frame")}), "H3 首帧、尾帧和首尾帧模式必须使用 adaptive 比例"},
        {"last frame", req("last_frame", {image("first_frame")}, "adaptive"), "尾帧模式必须提供一个 last_frame 图片"},
        {"first last order", req("first_last", {image("last_frame"), image("first_frame")}, "adaptive"),
         "首尾帧模式必须按 first_frame、last_frame 顺序提供两张图片"},
        {"text with assets", req("text", {image()}), "文生视频模式不能携带参考素材"},
        {"text adaptive", req("text", {}, "adaptive"), "H3 文生视频必须选择明确的画面比例"},
        {"plain http", req("reference", {{"image", "http://cdn.example/i.png", std::nullopt}}),
         "H3 参考素材必须先通过 OSS 中转为公网 HTTPS URL"},
        {"other scheme", req("reference", {{"image", "ftp://cdn.example/i.png", std::nullopt}}),
         "H3 参考素材必须先通过 OSS 中转为公网 HTTPS URL"},
        {"not a URL", req("reference", {{"image", "not a url", std::nullopt}}), "H3 参考素材 URL 无效"},
    };
    for (const auto& c : cases) {
        // Calls the builder directly, with no gateway involved, so a refusal here comes from the
        // request alone.
        auto body = build_body(c.r);
        // Asserted before error() is read. A body that is wrongly accepted ends the test at this
        // row, while a mere difference in text lets the remaining rows run.
        ASSERT_FALSE(body.ok()) << c.what;
        EXPECT_EQ(body.error(), c.error) << c.what;
    }
}

TEST(H3Rules, BodiesThatPass) {
    // The model name is matched without regard to case or surrounding spaces, but the body carries
    // the canonical spelling. Resolution and mode are stricter: "768p" and "Text" are refused in
    // the table above.
    auto lower = build_body(with([](auto& r) { r.model = "  minimax-h3 "; }));
    ASSERT_TRUE(lower.ok()) << lower.error();
    EXPECT_EQ(*lower, json({{"model", "MiniMax-H3"},
                            {"content", {{{"type", "text"}, {"text", "海边日落"}}}},
                            {"resolution", "768P"},
                            {"ratio", "16:9"},
                            {"duration", 5}}));
    // Comparing JSON objects does not show how they are written out, so the text is checked as
    // well. The keys are dumped in alphabetical order, which puts content first although the
    // expected literal starts with model. A match of rfind at position 0 means "starts with".
    EXPECT_EQ(lower->dump().rfind("{\"content\":", 0), 0u);

    // The largest image set that passes: eight originals and one index make nine images, and the
    // prompt's text item brings content to ten entries. Item 0 is the text, so the assets start at
    // 1.
    auto eight = build_body(req("reference", images(8, true)));
    ASSERT_TRUE(eight.ok()) << eight.error();
    ASSERT_EQ((*eight)["content"].size(), 10u);
    EXPECT_EQ((*eight)["content"][1]["role"], "reference_image");  // the index, first, sent as a reference image
    EXPECT_EQ((*eight)["content"][2]["role"], "reference_image");

    // Plain HTTP is accepted for the loopback address, while the same scheme with another host is
    // refused above. The spaces around the URL are trimmed before sending, and a frame role goes
    // out under its own name, unlike the index role, which is rewritten.
    auto loopback = build_body(req("first_last", {{"image", " http://127.0.0.1:9/a.png ", "first_frame"}, image("last_frame")},
                                   "adaptive"));
    ASSERT_TRUE(loopback.ok()) << loopback.error();
    EXPECT_EQ((*loopback)["content"][1],
              json({{"type", "image_url"}, {"image_url", {{"url", "http://127.0.0.1:9/a.png"}}}, {"role", "first_frame"}}));
    // Reference mode does not demand an asset: an empty list passes, since its count rules set
    // upper limits and tie the index to the number of images.
    EXPECT_TRUE(build_body(req("reference")).ok());
}

TEST(H3Rules, GatewayBase) {
    // Accepted bases end in exactly one slash, whether the input had three or none, and lose their
    // query and fragment. That lets a relative endpoint path be appended without doubling or
    // dropping a separator. The port is kept.
    const struct {
        const char* base;
        std::string result;  // the normalised base, or the error
        bool ok;
    } cases[] = {
        {"https://gw.example/gateway/newapi///", "https://gw.example/gateway/newapi/", true},
        {"http://127.0.0.1:3001/gateway/newapi?x=1#f", "http://127.0.0.1:3001/gateway/newapi/", true},
        {"https://user:pw@gw.example/gateway/newapi", "H3 网关地址不能包含内嵌凭据", false},
        {"http://gw.example/gateway/newapi", "H3 网关地址必须使用 HTTPS；仅本机调试允许 HTTP", false},
        {"https://gw.example/v1", "当前登录会话没有可用的 /gateway/newapi 中转端点", false},
        {"https://gw.example", "当前登录会话没有可用的 /gateway/newapi 中转端点", false},
    };
    for (const auto& c : cases) {
        auto base = valid_gateway_base(c.base);
        // Must hold before the next line, which picks text() or error() by the actual outcome and
        // compares it with the single result column.
        ASSERT_EQ(base.ok(), c.ok) << c.base;
        EXPECT_EQ(base.ok() ? base->text() : base.error(), c.result) << c.base;
    }
}

TEST(H3Rules, StatusWords) {
    // The status word is found at the top level, under task or under data.task, and its case is
    // ignored. A reply with no status at all counts as queued, so an empty object leaves the task
    // open.
    const struct {
        json reply;
        const char* status;
        const char* error;
    } cases[] = {
        {{{"status", "Processing"}}, "running", ""},
        {{{"task", {{"status", "SUCCEEDED"}}}}, "succeeded", ""},
        {{{"status", "expired"}}, "failed", ""},
        // An accepted task with a plain message is still open, not failed.
        {{{"status", "queued"}, {"message", "已进入队列"}}, "queued", "已进入队列"},
        {{{"status", "accepted"}, {"msg", "ok"}}, "queued", "ok"},
        {{{"status", "weird"}, {"error", {{"message", "额度不足"}}}}, "failed", "额度不足"},
        {{{"data", {{"task", {{"status", "blocked"}, {"error", "内容违规"}}}}}}, "failed", "内容违规"},
        {json::object(), "queued", ""},
        {{{"status", "cancelled"}}, "cancelled", ""},
    };
    for (const auto& c : cases) {
        // The word and the message are independent results. A queued task can carry a message and
        // a failed one can have none, so a caller has to decide by the word and not by whether the
        // message is empty.
        auto [word, error] = status(c.reply);
        EXPECT_EQ(word, c.status) << c.reply.dump();
        EXPECT_EQ(error, c.error) << c.reply.dump();
    }
    // Task id and video URL are also accepted inside a data wrapper. For messages, detail wins
    // over msg, and the fallback is used when the reply offers no message.
    EXPECT_EQ(task_id({{"data", {{"task", {{"task_id", "t9"}}}}}}), "t9");
    EXPECT_EQ(video_url({{"data", {{"content", {{"video_url", "https://v/1.mp4"}}}}}}), "https://v/1.mp4");
    EXPECT_EQ(response_message({{"detail", "bad"}, {"msg", "m"}}, "fb"), "bad");
    EXPECT_EQ(response_message(json::object(), "fb"), "fb");
}

namespace {

// Adds the JSON arguments of the two commands to the shared live fixture. Their keys are camel
// case (outputDir, taskId), unlike the struct fields that the rule tests fill in.
class H3Live : public VideoLive {
protected:
    json create_request() {
        return {{"model", "MiniMax-H3"}, {"prompt", "海边日落"}, {"mode", "text"}, {"ratio", "16:9"},
                {"resolution", "768P"}, {"duration", 5}, {"outputDir", files::path_text(out_)}};
    }
    // A query needs the output folder too, because the poll that finds the task finished also
    // saves the video there.
    json get_request(const std::string& id) { return {{"taskId", id}, {"outputDir", files::path_text(out_)}}; }
};

}  // namespace

TEST_F(H3Live, CreatesPollsAndDownloads) {
    const Outcome made = call("create_h3_video_generation_task", create_request());
    ASSERT_TRUE(made.ok()) << made.error_text();
    // The id is chosen by the gateway, so it is read from the reply and put back into the expected
    // object, which then checks the other fields exactly.
    const std::string id = made.json()["id"];
    EXPECT_EQ(made.json(), json({{"id", id}, {"status", "queued"}, {"model", "MiniMax-H3"}, {"resolution", "768P"},
                                 {"ratio", "16:9"}, {"duration", 5}}));
    // Exactly one create request must have gone out, since a repeated one would start a second
    // task. Its recorded dpop value must be filled in.
    const auto posts = requests("/gateway/newapi/v2/video_generation");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(posts[0]["dpop"].get<std::string>().empty());

    const Outcome first = call("get_h3_video_generation_task", get_request(id));
    ASSERT_TRUE(first.ok()) << first.error_text();
    EXPECT_EQ(first.json()["status"], "queued");
    EXPECT_EQ(call("get_h3_video_generation_task", get_request(id)).json()["status"], "running");
    const Outcome done = call("get_h3_video_generation_task", get_request(id));
    ASSERT_TRUE(done.ok()) << done.error_text();
    EXPECT_EQ(done.json()["status"], "succeeded");
    EXPECT_EQ(done.json()["localFilePath"], files::path_text(out_ / (id + ".mp4")));
    // An MP4 file opens with a four-byte box size followed by the type "ftyp", so bytes 4 to 7
    // show that video data was saved and not, say, an error page.
    EXPECT_EQ(test_support::read_all(out_ / (id + ".mp4")).substr(4, 4), "ftyp");
}

// The status table covers the parser alone. This runs the same kind of reply through the whole
// command, where a message beside success must not turn into an error.
TEST_F(H3Live, AcceptedQueuedReplyWithAMessageIsNotAFailure) {
    svc_->script({{"path", "/gateway/newapi/v2/query/video_generation/t-1"},
                  {"status", 200},
                  {"body", json({{"success", true}, {"status", "queued"}, {"message", "任务已受理"}}).dump()}});
    const Outcome out = call("get_h3_video_generation_task", get_request("t-1"));
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["status"], "queued");
}

TEST_F(H3Live, FailuresOfTheCommands) {
    // This path is not created, so the create command has to refuse it before it contacts the
    // gateway.
    fs::path missing = tmp_ / "missing";
    json no_dir = create_request();
    no_dir["outputDir"] = files::path_text(missing);
    EXPECT_EQ(call("create_h3_video_generation_task", no_dir).error_text(), "H3 视频保存目录不存在，请重新选择");
    json max = create_request();
    max["model"] = "MiniMax-H3-Max";
    EXPECT_EQ(call("create_h3_video_generation_task", max).error_text(), "请选择 MiniMax-H3 模型，H3-Max 不在本软件支持范围内");
    // The id becomes the last segment of the query path, so one with a slash would address a
    // different endpoint. One of 129 characters is refused for its length with the same text.
    EXPECT_EQ(call("get_h3_video_generation_task", get_request(std::string(129, 'a'))).error_text(), "H3 视频任务 ID 格式无效");
    EXPECT_EQ(call("get_h3_video_generation_task", get_request("a/b")).error_text(), "H3 视频任务 ID 格式无效");
    // Shows that the four refusals above sent nothing. It has to stay ahead of the scripted
    // replies, whose calls do reach these paths.
    EXPECT_TRUE(requests_under("/gateway/newapi/v2/").empty());

    // These replies all arrive with HTTP status 200, so the failure has to be found in the body:
    // success set to false, type set to error, a missing task id, or a finished task without a
    // URL.
    const struct {
        const char* path;
        json body;
        bool create;
        std::string error;
    } replies[] = {
        {"/gateway/newapi/v2/video_generation", {{"success", false}, {"message", "余额不足"}}, true, "余额不足"},
        {"/gateway/newapi/v2/video_generation", {{"type", "error"}, {"error", {{"message", "模型繁忙"}}}}, true, "模型繁忙"},
        {"/gateway/newapi/v2/video_generation", {{"success", true}}, true, "H3 创建响应缺少 task_id"},
        {"/gateway/newapi/v2/query/video_generation/t-2", {{"success", true}, {"status", "SUCCEEDED"}}, false,
         "H3 任务已完成，但查询响应缺少 task.content.url"},
    };
    for (const auto& r : replies) {
        // Scripted directly before the call it answers, because three rows share the create path
        // and differ in their bodies.
        svc_->script({{"path", r.path}, {"status", 200}, {"body", r.body.dump()}});
        const Outcome out = r.create ? call("create_h3_video_generation_task", create_request())
                                     : call("get_h3_video_generation_task", get_request("t-2"));
        ASSERT_FALSE(out.ok()) << r.error;
        EXPECT_EQ(out.error_text(), r.error);
    }
    // A failed task is still a successful query: the command returns a result whose error field
    // explains the failure. The reply has no message here, so a default text fills the field.
    svc_->script({{"path", "/gateway/newapi/v2/query/video_generation/t-3"}, {"status", 200},
                  {"body", json({{"success", true}, {"status", "failed"}}).dump()}});
    EXPECT_EQ(call("get_h3_video_generation_task", get_request("t-3")).json()["error"], "H3 视频任务生成失败");
    svc_->script({{"path", "/gateway/newapi/v2/query/video_generation/t-4"}, {"status", 500}, {"body", "not json"}});
    const std::string text = call("get_h3_video_generation_task", get_request("t-4")).error_text();
    // Compares the beginning alone, because what follows "error=" is the JSON parser's own
    // wording. The endpoint is given as a path without the host.
    EXPECT_EQ(text.rfind("H3 响应不是可解析 JSON：endpoint=/gateway/newapi/v2/query/video_generation/t-4 status=500 "
                         "Internal Server Error error=",
                         0),
              0u)
        << text;
}
