// The Grok route (gateway, session-bound) and the direct Ark route (the
// user's own key): request rules, reply reading, and the commands against the
// stand-in.

#include "support.h"

#include "lib/fs/path_text.h"
#include "lib/util/base64.h"
#include "video_providers/common.h"
#include "video_providers/settings.h"
#include "video_tasks/relay.h"

#include <cstdlib>

using namespace corvane;
using namespace corvane::video_test;
namespace grok = corvane::video_providers::grok;
namespace ark = corvane::video_providers::ark;

namespace {

// A request that passes every rule, so a test can change one field and know which rule answers.
// The prompt has blanks around it to show that the body carries it trimmed.
grok::GrokVideoGenerationCreateRequest grok_req() {
    grok::GrokVideoGenerationCreateRequest r;
    r.newapi_base_url = "ignored";
    r.access_token = "managed-session";
    r.user_id = "42";
    r.model = "grok-imagine-video";
    r.prompt = " 猫在跳舞 ";
    r.ratio = "16:9";
    r.resolution = "720p";
    r.duration = 6;
    r.reference_images = {"https://cdn.example/1.png"};
    return r;
}

// The valid starting point for the Ark rules, with a prompt and no assets. Audio and web search
// are left at their defaults, which the body tests rely on.
ark::VideoGenerationCreateRequest ark_req() {
    ark::VideoGenerationCreateRequest r;
    r.api_base_url = "https://ark.example";
    r.api_key = "k";
    r.model = "doubao-seedance-2-0-260128";
    r.prompt = "云海";
    r.ratio = "16:9";
    r.resolution = "720p";
    r.duration = 5;
    return r;
}

// Takes the request by value and returns the changed copy, so each table row starts from a fresh
// valid request and no change reaches another row.
template <class R, class F>
R with(R r, F change) {
    change(r);
    return r;
}

}  // namespace

TEST(GrokRules, RuleTextsAndBody) {
    using R = grok::GrokVideoGenerationCreateRequest;
    // Limits are tested just outside the range: 16 seconds against a maximum of 15, eight images
    // against seven, none against one. A data URL must also be of an image type, so video/mp4 is
    // refused.
    const struct {
        const char* what;
        R r;
        std::string error;
    } cases[] = {
        {"no token", with(grok_req(), [](R& r) { r.access_token = " "; }), "当前账号模型调用凭据无效，请重新登录"},
        {"leading space", with(grok_req(), [](R& r) { r.model = " grok-imagine-video"; }), "请选择 Grok Imagine Video 模型"},
        {"other model", with(grok_req(), [](R& r) { r.model = "grok-2-image"; }), "请选择 Grok Imagine Video 模型"},
        {"no prompt", with(grok_req(), [](R& r) { r.prompt = "  "; }), "Grok 视频提示词不能为空"},
        {"ratio", with(grok_req(), [](R& r) { r.ratio = "21:9"; }), "Grok 视频画面比例不受支持"},
        {"resolution", with(grok_req(), [](R& r) { r.resolution = "1080p"; }), "Grok 多参考图视频分辨率必须是 480p 或 720p"},
        {"duration", with(grok_req(), [](R& r) { r.duration = 16; }), "Grok 视频时长必须在 1-15 秒之间"},
        {"no images", with(grok_req(), [](R& r) { r.reference_images.clear(); }), "Grok 参考图片数量必须在 1-7 张之间"},
        {"eight images", with(grok_req(), [](R& r) { r.reference_images.assign(8, "https://c/1.png"); }),
         "Grok 参考图片数量必须在 1-7 张之间"},
        {"video data URL", with(grok_req(), [](R& r) { r.reference_images = {"data:video/mp4;base64,AA"}; }),
         "Grok 参考图片必须是公网 URL 或图片 data URL"},
    };
    // The rules are checked while the body is built, so no service is needed here.
    for (const auto& c : cases) {
        auto body = grok::grok_video_request_body(c.r);
        ASSERT_FALSE(body.ok()) << c.what;
        EXPECT_EQ(body.error(), c.error) << c.what;
    }
    // Both prefixes are compared lower-cased, so capitals pass (and are kept).
    for (const char* model : {"GROK-Imagine-Video-1", "vevozev-pro", "Vevozev"}) {
        // A trailing blank in the model is accepted and dropped, while the leading blank in the
        // table above is refused. Image URLs are treated differently: the second one has a leading
        // blank, passes the check and is sent on unchanged.
        auto body = grok::grok_video_request_body(with(grok_req(), [&](R& r) {
            r.model = std::string(model) + " ";
            r.reference_images = {"data:image/png;base64,AA", " https://c/2.png"};
        }));
        ASSERT_TRUE(body.ok()) << model << ": " << body.error();
        // The lower-cased form serves only for the comparison; the body carries the spelling that
        // the caller gave.
        EXPECT_EQ((*body)["model"], model);
        EXPECT_EQ((*body)["prompt"], "猫在跳舞");
        EXPECT_EQ((*body)["aspect_ratio"], "16:9");
        // The request holds plain strings, but the body wraps each one in an object with a "url"
        // field.
        EXPECT_EQ((*body)["reference_images"], json::array({{{"url", "data:image/png;base64,AA"}}, {{"url", " https://c/2.png"}}}));
    }
}

// Replies may put the same fact in different places, so the readers are tested on nested forms as
// well as on top-level fields.
TEST(GrokRules, RepliesAndBase) {
    const struct {
        json reply;
        const char* status;
    } cases[] = {
        {{{"status", "Completed"}}, "succeeded"},
        {{{"status", "IN_PROGRESS"}}, "running"},
        {{{"status", "expired"}}, "queued"},
        {{{"status", " "}, {"data", {{"state", "failed"}}}}, "failed"},
        {json::object(), "queued"},
    };
    // The first half of the pair is the common status. Case is ignored, a blank status gives way
    // to data.state, and a word that is not recognised, such as "expired", counts as queued, as
    // does an empty reply.
    for (const auto& c : cases) EXPECT_EQ(grok::grok_video_status(c.reply).first, c.status) << c.reply.dump();
    // The second half of the pair is the error text, taken here from the message inside the error
    // object.
    EXPECT_EQ(grok::grok_video_status({{"status", "failed"}, {"error", {{"message", "违规"}}}}).second, "违规");
    EXPECT_EQ(video_providers::grok_video_task_id({{"data", {{"task_id", "t7"}}}}), "t7");
    EXPECT_EQ(grok::grok_video_url({{"output", {{"video", {{"url", "https://v/2.mp4"}}}}}}), "https://v/2.mp4");

    // The gateway path is kept and given its closing slash, while another path is cut back to the
    // root together with its query. Plain HTTP passes for localhost and is refused for a remote
    // host.
    const struct {
        const char* base;
        std::string result;
    } bases[] = {
        {"https://gw.example/gateway/newapi/", "https://gw.example/gateway/newapi/"},
        {"https://gw.example/other/path?q=1", "https://gw.example/"},
        {"http://localhost:8080/gateway/newapi", "http://localhost:8080/gateway/newapi/"},
        {"http://gw.example/gateway/newapi", "NewAPI 地址必须使用 HTTPS；仅本机调试允许 HTTP"},
    };
    for (const auto& b : bases) {
        auto url = video_providers::grok_video_base_url(b.base);
        // One column serves both outcomes: it holds the resulting address if the base is accepted
        // and the error text if not.
        EXPECT_EQ(url.ok() ? url->text() : url.error(), b.result) << b.base;
    }
}

TEST(ArkRules, EndpointsRulesAndBody) {
    // The service root, the /api/v3 prefix and the full endpoint must all lead to the same
    // address, so no path part may be added twice. Outer blanks, a closing slash and a query are
    // dropped. A different path such as /api/v2 is refused instead of being extended.
    const struct {
        const char* base;
        std::string result;
    } bases[] = {
        {"https://ark.example", "https://ark.example/api/v3/contents/generations/tasks"},
        {"https://ark.example/", "https://ark.example/api/v3/contents/generations/tasks"},
        {" https://ark.example/api/v3/?x=1 ", "https://ark.example/api/v3/contents/generations/tasks"},
        {"https://ark.example/api/v3/contents/generations/tasks/", "https://ark.example/api/v3/contents/generations/tasks"},
        {"http://127.0.0.1:9999", "http://127.0.0.1:9999/api/v3/contents/generations/tasks"},
        {"http://localhost", "http://localhost/api/v3/contents/generations/tasks"},
        {"http://ark.example", "rirodiro API 地址必须使用 HTTPS；仅本机调试允许 HTTP"},
        {"https://ark.example/api/v2", "rirodiro API 地址应填写服务根地址，或完整的 /api/v3/contents/generations/tasks 地址"},
    };
    for (const auto& b : bases) {
        auto url = ark::video_generation_tasks_url(b.base);
        EXPECT_EQ(url.ok() ? url->text() : url.error(), b.result) << b.base;
    }

    using R = ark::VideoGenerationCreateRequest;
    // Unlike the Grok prefixes, the model name and the asset kind are compared with their case, so
    // "Doubao-..." and "Image" fail. Durations 3 and 16 lie just outside the range; the accepted
    // ends, 4 and 15, are used in the two bodies built below.
    const struct {
        const char* what;
        R r;
        std::string error;
    } cases[] = {
        {"no key", with(ark_req(), [](R& r) { r.api_key = "  "; }), "rirodiro API Key 不能为空"},
        {"model case", with(ark_req(), [](R& r) { r.model = "Doubao-seedance-2-0-260128"; }), "不支持的视频模型"},
        {"ratio", with(ark_req(), [](R& r) { r.ratio = "3:2"; }), "不支持的画面比例"},
        {"resolution", with(ark_req(), [](R& r) { r.resolution = "1080p"; }), "分辨率必须是 480p 或 720p"},
        {"duration 3", with(ark_req(), [](R& r) { r.duration = 3; }), "当前 rirodiro 2.0 视频时长必须在 4-15 秒之间"},
        {"duration 16", with(ark_req(), [](R& r) { r.duration = 16; }), "当前 rirodiro 2.0 视频时长必须在 4-15 秒之间"},
        {"nothing", with(ark_req(), [](R& r) { r.prompt = "  "; }), "视频提示词和参考素材不能同时为空"},
        {"data URL", with(ark_req(), [](R& r) { r.assets = {{"image", "data:image/png;base64,AA"}}; }),
         "参考素材必须先通过 PictShare OSS 中转为公网 URL"},
        {"kind", with(ark_req(), [](R& r) { r.assets = {{"Image", "https://c/1.png"}}; }), "参考素材类型不受支持"},
    };
    for (const auto& c : cases) {
        auto body = ark::build_video_generation_body(c.r);
        ASSERT_FALSE(body.ok()) << c.what;
        EXPECT_EQ(body.error(), c.error) << c.what;
    }
    // A blank prompt is allowed as long as there is at least one asset. The asset scheme is
    // accepted beside public URLs, and the blanks around the address are removed.
    auto image_only = ark::build_video_generation_body(with(ark_req(), [](R& r) {
        r.prompt = "";
        r.duration = 4;
        r.assets = {{"image", " asset://group/1 "}};
    }));
    ASSERT_TRUE(image_only.ok()) << image_only.error();
    // Comparing the whole body also proves what is absent: no text entry for the empty prompt and
    // no tools entry. Audio is sent as an explicit false.
    EXPECT_EQ(*image_only, json({{"model", "doubao-seedance-2-0-260128"},
                                 {"content", {{{"type", "image_url"}, {"image_url", {{"url", "asset://group/1"}}}, {"role", "reference_image"}}}},
                                 {"resolution", "720p"},
                                 {"ratio", "16:9"},
                                 {"duration", 4},
                                 {"generate_audio", false}}));
    // Web search is what adds the tools list; the image-only body above, built without it, has
    // none.
    auto search = ark::build_video_generation_body(with(ark_req(), [](R& r) { r.web_search = true; r.duration = 15; }));
    ASSERT_TRUE(search.ok());
    EXPECT_EQ((*search)["tools"], json::array({{{"type", "web_search"}}}));
}

namespace {

// Sends requests through the registered commands, in their JSON form with camel-case keys, where
// the rule tests above call the functions directly.
class GrokLive : public VideoLive {
protected:
    // The base address "x" is not a usable URL, yet the commands reach the gateway, so this field
    // does not decide where the request goes. Reference images are objects with a url here, not
    // plain strings as in the C++ request.
    json create_request() {
        return {{"newapiBaseUrl", "x"}, {"accessToken", "managed-session"}, {"userId", "42"},
                {"model", "grok-imagine-video"}, {"prompt", "猫在跳舞"}, {"ratio", "16:9"}, {"resolution", "720p"},
                {"duration", 6}, {"referenceImages", json::array({{{"url", "https://cdn.example/1.png"}}})}};
    }
    // The output folder is part of the poll and not of the creation, because the video is saved by
    // the poll that finds the task finished.
    json get_request(const std::string& id) {
        return {{"newapiBaseUrl", "x"}, {"accessToken", "managed-session"}, {"userId", "42"}, {"taskId", id},
                {"outputDir", files::path_text(out_)}};
    }
};

}  // namespace

// Follows one task from creation to the saved file. Each poll moves the service's task one step
// on, so the number and order of the calls matter.
TEST_F(GrokLive, CreatesOnGenerationsPollsAndSaves) {
    const Outcome made = call("create_grok_video_generation_task", create_request());
    ASSERT_TRUE(made.ok()) << made.error_text();
    const std::string id = made.json()["id"];
    // Checked before the polls: the first endpoint answered, so the older path must not have been
    // tried as well.
    EXPECT_EQ(requests("/gateway/newapi/v1/videos/generations").size(), 1u);
    EXPECT_TRUE(requests("/gateway/newapi/v1/videos").empty());
    EXPECT_EQ(call("get_grok_video_generation_task", get_request(id)).json()["status"], "running");  // pending
    EXPECT_EQ(call("get_grok_video_generation_task", get_request(id)).json()["status"], "running");  // processing
    // The third poll finds the task done and downloads the video within the same call, so its
    // reply already carries the local path.
    const Outcome done = call("get_grok_video_generation_task", get_request(id));
    ASSERT_TRUE(done.ok()) << done.error_text();
    EXPECT_EQ(done.json()["status"], "succeeded");
    // A null here means that no download error occurred, as opposed to the message in the
    // failed-download test below.
    EXPECT_EQ(done.json()["downloadError"], nullptr);
    EXPECT_EQ(done.json()["localFilePath"], files::path_text(out_ / (id + ".mp4")));
}

TEST_F(GrokLive, A405OnGenerationsFallsBackToVideos) {
    // A 405 is taken to mean that this endpoint does not exist on the gateway, so creation is
    // tried once more on the other path.
    svc_->script({{"path", "/gateway/newapi/v1/videos/generations"}, {"status", 405}, {"body", "{}"}});
    const Outcome made = call("create_grok_video_generation_task", create_request());
    ASSERT_TRUE(made.ok()) << made.error_text();
    const auto fallback = requests("/gateway/newapi/v1/videos");
    // This has to be an ASSERT, since the lines after it index the first entry.
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0]["method"], "POST");
    // The second attempt needs a proof of its own for the session-bound token, so an empty value
    // would mean that it went out without one.
    EXPECT_FALSE(fallback[0]["dpop"].get<std::string>().empty());
    // The fallback sends the same body shape as the first attempt, references included.
    EXPECT_EQ(fallback[0]["body"]["reference_images"], json::array({{{"url", "https://cdn.example/1.png"}}}));
    EXPECT_FALSE(made.json()["id"].get<std::string>().empty());

    // A 404 on the retry too fails with the fallback text.
    svc_->script({{"path", "/gateway/newapi/v1/videos/generations"}, {"status", 404}, {"body", "{}"}});
    svc_->script({{"path", "/gateway/newapi/v1/videos"}, {"status", 404}, {"body", "{}"}});
    // Neither reply body holds a message, so the command reports its own fixed text.
    EXPECT_EQ(call("create_grok_video_generation_task", create_request()).error_text(), "Grok 视频任务创建失败");
}

TEST_F(GrokLive, AFailedDownloadIsReportedBesideTheStatus) {
    // With "done" as the only step, the first poll already sees a finished task.
    svc_->control("POST", "/__control/videos", {{"steps", {"done"}}});
    const std::string id = call("create_grok_video_generation_task", create_request()).json()["id"];
    // Only the video's address is replaced, by one that answers 404, so the task itself still
    // counts as succeeded.
    task(id, {{"videoUrl", video_url("a", "?status=404")}});
    const Outcome out = call("get_grok_video_generation_task", get_request(id));
    // The command must not fail as a whole: the finished status would be lost to the caller. The
    // download error has its own field, and the local path stays empty.
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["status"], "succeeded");
    EXPECT_EQ(out.json()["localFilePath"], "");
    EXPECT_EQ(out.json()["downloadError"], "生成视频下载失败: HTTP 404 Not Found");
    // An id with a blank in it is refused by its format, with an error in place of a status.
    EXPECT_EQ(call("get_grok_video_generation_task", get_request("a b")).error_text(), "Grok 视频任务 ID 格式无效");
}

namespace {

// Points both the Ark address and the relay address at the test service through environment
// variables, which is where the commands take their hosts from.
class ArkLive : public VideoLive {
protected:
    void SetUp() override {
        // The base set-up comes first because the variables are filled from the service's origin.
        VideoLive::SetUp();
        ::setenv("CORVANE_ARK_BASE_URL", svc_->origin().c_str(), 1);
        ::setenv("CORVANE_RELAY_URL", svc_->origin().c_str(), 1);
    }
    // Environment variables belong to the whole process, so they are removed here; otherwise later
    // tests would be sent to a service that is gone.
    void TearDown() override {
        ::unsetenv("CORVANE_ARK_BASE_URL");
        ::unsetenv("CORVANE_RELAY_URL");
        VideoLive::TearDown();
    }
    // The key is wrapped in blanks on purpose. The service accepts the bare key and rejects a
    // wrong one, so a successful creation shows that the blanks were removed.
    json create_request(const std::string& key = "ark-demo-key") {
        return {{"apiBaseUrl", svc_->origin() + "/"}, {"apiKey", " " + key + " "}, {"model", "doubao-seedance-2-0-260128"},
                {"prompt", "云海"}, {"ratio", "16:9"}, {"resolution", "720p"}, {"duration", 5},
                {"generateAudio", true}, {"webSearch", false}, {"outputDir", "ignored"}};
    }
    // The task id is wrapped in blanks too, and must be trimmed before it becomes part of the
    // request path and of the file name.
    json get_request(const std::string& id, const std::string& key = "ark-demo-key") {
        return {{"apiBaseUrl", svc_->origin() + "/api/v3"}, {"apiKey", key}, {"taskId", " " + id + " "},
                {"outputDir", files::path_text(out_)}};
    }
};

}  // namespace

// Covers the order in which the sources are asked: a value that is blank after trimming counts as
// not set and passes the question on to the next source.
TEST(ArkSettings, TheEnvironmentThenTheConfigFileThenTheDefault) {
    test_support::TempDir tmp{"corvane-ark-setting"};
    const fs::path dir = tmp.path;
    // This folder is not created, so it stands for a configuration without the file; the last row
    // goes further and has no configuration folder at all.
    const fs::path empty_dir = dir / "none";
    // The blanks and the newline around the address imitate a file edited by hand, and must not
    // end up in the URL.
    test_support::write_all(dir / "ark-base-url", " https://ark.file.example/api/v3 \n");
    const struct {
        std::optional<std::string> variable;
        fs::path config;
        std::string base;
    } cases[] = {
        {" http://127.0.0.1:9 ", dir, "http://127.0.0.1:9"},
        {"  ", dir, "https://ark.file.example/api/v3"},
        {std::nullopt, dir, "https://ark.file.example/api/v3"},
        {std::nullopt, empty_dir, video_providers::kDefaultArkBaseUrl},
        {std::nullopt, fs::path(), video_providers::kDefaultArkBaseUrl},
    };
    for (const auto& c : cases) {
        // The lookup is passed in, so the test does not touch the real environment. It answers for
        // one name only. Capturing the row by reference is fine because the lookup does not
        // outlive the loop pass.
        const output_store::EnvLookup env = [&c](const char* name) -> std::optional<std::string> {
            return std::string(name) == "CORVANE_ARK_BASE_URL" ? c.variable : std::nullopt;
        };
        EXPECT_EQ(video_providers::ark_base_url(env, c.config), c.base) << c.variable.value_or("(unset)");
    }
}

TEST_F(ArkLive, CreatesWithTheUsersKeyPollsAndSaves) {
    const Outcome made = call("create_video_generation_task", create_request());
    ASSERT_TRUE(made.ok()) << made.error_text();
    const std::string id = made.json()["id"];
    // Matches the exact path, so polls, which add the task id to it, do not count as creations.
    const auto posts = requests("/api/v3/contents/generations/tasks");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["dpop"], "");  // not the session's credentials
    EXPECT_FALSE(posts[0]["body"].contains("tools"));
    // The first step is reported as queued here, whereas the Grok test above sees running for its
    // first poll.
    EXPECT_EQ(call("get_video_generation_task", get_request(id)).json()["status"], "queued");
    EXPECT_EQ(call("get_video_generation_task", get_request(id)).json()["status"], "running");
    const Outcome done = call("get_video_generation_task", get_request(id));
    ASSERT_TRUE(done.ok()) << done.error_text();
    EXPECT_EQ(done.json()["status"], "succeeded");
    // The resolution comes from the service's reply, since the poll request does not contain one.
    EXPECT_EQ(done.json()["resolution"], "720p");
    EXPECT_EQ(done.json()["localFilePath"], files::path_text(out_ / (id + ".mp4")));
}

TEST_F(ArkLive, ProviderMessagesAndLocalChecks) {
    // The provider's own message is handed through unchanged in place of a general text.
    EXPECT_EQ(call("create_video_generation_task", create_request("wrong")).error_text(), "the API key is invalid");
    // The id becomes the last part of the request path, so a slash in it would address something
    // else; it is refused before that.
    EXPECT_EQ(call("get_video_generation_task", get_request("x/y")).error_text(), "视频任务 ID 格式无效");
    // A key made only of blanks counts as absent.
    EXPECT_EQ(call("get_video_generation_task", get_request("abc", " ")).error_text(), "查询视频任务缺少 API Key 或任务 ID");
    svc_->script({{"path", "/api/v3/contents/generations/tasks/t-5"}, {"status", 200}, {"body", "{\"id\":\"t-5\"}"}});
    const Outcome no_status = call("get_video_generation_task", get_request("t-5"));
    ASSERT_TRUE(no_status.ok()) << no_status.error_text();
    // A reply with nothing but an id still gives the full set of fields: status falls back to
    // queued, texts become empty strings, and resolution, ratio and duration become null.
    EXPECT_EQ(no_status.json(), json({{"id", "t-5"}, {"status", "queued"}, {"error", ""}, {"videoUrl", ""},
                                      {"localFilePath", ""}, {"resolution", nullptr}, {"ratio", nullptr},
                                      {"duration", nullptr}}));
    svc_->script({{"path", "/api/v3/contents/generations/tasks/t-6"}, {"status", 200},
                  {"body", "{\"status\":\"Succeeded\",\"content\":{\"video_url\":\"" + video_url("a") + "\"}}"}});
    EXPECT_EQ(call("get_video_generation_task", get_request("t-6")).json()["localFilePath"], "");  // other case: no download
    EXPECT_TRUE(requests_under("/videos/").empty());
}

// Two registries of their own are used, so the commands of the fixture keep their normal key
// handling.
TEST_F(ArkLive, AGivenKeySourceReplacesTheRequestsKey) {
    commands::Registry stored, missing;
    // This source supplies the key that the service accepts, whatever the request says.
    ark::register_commands(stored, [](shell::Shell*) -> Result<std::string> { return std::string("ark-demo-key"); });
    ark::register_commands(missing, [](shell::Shell*) -> Result<std::string> { return fail("ARK 视频 API Key 不能为空"); });
    json create = create_request("not-sent");
    // Without a source this field is required; with one, a request that lacks it must still work.
    create.erase("apiKey");
    const Outcome made = test_support::call(stored, "create_video_generation_task", json{{"request", create}});
    ASSERT_TRUE(made.ok()) << made.error_text();
    // The poll does carry a key, but a wrong one. It succeeds only because the source's key takes
    // its place.
    const Outcome got = test_support::call(stored, "get_video_generation_task",
                                           json{{"request", get_request(made.json()["id"], "not-sent")}});
    EXPECT_EQ(got.json()["status"], "queued");
    // When the source fails, its error is returned as it is. The request holds a valid key here,
    // which shows that there is no falling back to it.
    EXPECT_EQ(test_support::call(missing, "create_video_generation_task", json{{"request", create_request()}}).error_text(),
              "ARK 视频 API Key 不能为空");
    // One creation in total: the call with the failing source stopped before sending anything.
    EXPECT_EQ(requests("/api/v3/contents/generations/tasks").size(), 1u);
}

// A page that names another host reaches only the configured ones: the key
// and the references never leave for the host it named.
TEST_F(ArkLive, TheKeyAndReferencesGoOnlyToTheConfiguredHosts) {
    // A second service plays the host named in the requests. Whatever reaches it shows up in its
    // log, which must stay empty to the end.
    test_support::LocalService other;
    // The upload command belongs to the relay group, so that group is added to the fixture's
    // registry first.
    video_tasks::register_relay_commands(registry_);
    json create = create_request();
    create["apiBaseUrl"] = other.origin();
    const Outcome made = call("create_video_generation_task", create);
    ASSERT_TRUE(made.ok()) << made.error_text();
    json get = get_request(made.json()["id"]);
    get["apiBaseUrl"] = other.origin() + "/api/v3";
    const Outcome got = call("get_video_generation_task", get);
    ASSERT_TRUE(got.ok()) << got.error_text();
    // The content is just "abc" and not a real image; for this test the label in the data URL is
    // enough.
    const std::string png = "data:image/png;base64," + base64::encode(std::string("abc"));
    const Outcome up = call("upload_video_reference_asset",
                            {{"baseUrl", other.origin()}, {"uploadCode", ""}, {"dataUrl", png}, {"fileName", "a.png"}});
    ASSERT_TRUE(up.ok()) << up.error_text();
    // One check covers all three calls: the creation and the poll, which carry the key, and the
    // upload, which carries the reference.
    EXPECT_EQ(other.log(), json::array());
    // An empty log alone could also mean that nothing was sent, so the three requests are looked
    // for at the configured service as well.
    EXPECT_EQ(requests("/api/v3/contents/generations/tasks").size(), 1u);
    EXPECT_EQ(requests("/api/v3/contents/generations/tasks/" + made.json()["id"].get<std::string>()).size(), 1u);
    EXPECT_EQ(requests("/api/upload").size(), 1u);
    // A request without an address (as the workspace now sends them) goes there too.
    create.erase("apiBaseUrl");
    EXPECT_TRUE(call("create_video_generation_task", create).ok());
    // The second creation raises the count from 1 to 2, so leaving the address out leads to the
    // same host as naming a foreign one.
    EXPECT_EQ(requests("/api/v3/contents/generations/tasks").size(), 2u);
}
