// The gateway Seedance route as commands against the stand-in gateway:
// creation, polling to a finished video, the content endpoint and failures.

#include "support.h"

#include "lib/fs/path_text.h"

using namespace corvane;
using namespace corvane::video_test;

namespace {

json create_request() {
    return {{"newapiBaseUrl", "https://elsewhere.example/gateway/newapi"},
            {"accessToken", "managed-session"},
            {"userId", "42"},
            {"model", "doubao-seedance-1-0-pro"},
            {"prompt", "客厅漫游"},
            {"ratio", "16:9"},
            {"resolution", "720p"},
            {"duration", 5},
            {"generateAudio", false},
            {"watermark", false},
            {"seed", 7},
            {"assets", json::array({{{"kind", "image"}, {"url", "https://cdn.example/ref.png"}}})}};
}

// Helpers for creating and querying a task as the signed-in user, with the approved project folder
// as the place for downloads.
class SeedanceLive : public VideoLive {
protected:
    // The spaces around the ID check trimming: the query must still reach the plain
    // "/v1/videos/<id>" path.
    json get_request(const std::string& id) {
        return {{"newapiBaseUrl", "ignored"}, {"accessToken", "managed-session"}, {"userId", "42"},
                {"taskId", " " + id + " "}, {"outputDir", files::path_text(out_)}};
    }
    // The helpers report with EXPECT because ASSERT returns without a value and so can't stand in
    // a function that returns one. After a failure the caller goes on with an empty ID.
    std::string create() {
        const Outcome made = call("create_divevezu_video_generation_task", create_request());
        EXPECT_TRUE(made.ok()) << made.error_text();
        return made.ok() ? made.json()["id"].get<std::string>() : std::string();
    }
    // A failed query yields a null json; looking up a key in it gives null, so the caller's
    // comparisons fail instead of crashing.
    json get(const std::string& id) {
        const Outcome out = call("get_divevezu_video_generation_task", get_request(id));
        EXPECT_TRUE(out.ok()) << out.error_text();
        return out.ok() ? out.json() : json();
    }
};

}  // namespace

// Follows one task from creation through three queries to a saved file, then queries once more to
// show that the finished file is reused.
TEST_F(SeedanceLive, CreatesPollsAndSavesTheVideoOnce) {
    const Outcome made = call("create_divevezu_video_generation_task", create_request());
    ASSERT_TRUE(made.ok()) << made.error_text();
    const std::string id = made.json()["id"];
    // Compared as a whole object, so an extra or absent field in the reply fails as well.
    EXPECT_EQ(made.json(), json({{"id", id}, {"status", "queued"}, {"model", "doubao-seedance-1-0-pro"},
                                 {"ratio", "16:9"}, {"resolution", "720p"}, {"duration", 5}}));
    const auto posts = requests("/gateway/newapi/v1/videos");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(posts[0]["hasAuthorization"].get<bool>());
    EXPECT_FALSE(posts[0]["dpop"].get<std::string>().empty());
    // The image URL goes into a list even though there is just one, and the seed travels inside
    // the metadata.
    EXPECT_EQ(posts[0]["body"]["reference_image_urls"], json({"https://cdn.example/ref.png"}));
    EXPECT_EQ(posts[0]["body"]["metadata"]["seed"], 7);

    // The stand-in's task moves on with each query: queued, processing, succeeded.
    json first = get(id);
    EXPECT_EQ(first["status"], "running");  // an upstream "queued" reads as running
    EXPECT_EQ(first["localFilePath"], "");
    EXPECT_EQ(first["downloadError"], nullptr);
    // The second step, "processing", maps to the same word as "queued" did.
    EXPECT_EQ(get(id)["status"], "running");
    json done = get(id);
    EXPECT_EQ(done["status"], "succeeded");
    EXPECT_EQ(done["error"], "");
    EXPECT_EQ(done["resolution"], "720p");
    EXPECT_EQ(done["duration"], 5);
    // The file is named after the task ID, not after the last part of the video's URL.
    const fs::path file = out_ / (id + ".mp4");
    EXPECT_EQ(done["localFilePath"], files::path_text(file));
    EXPECT_EQ(done["downloadError"], nullptr);
    // Without the origin, the URL leaves a path such as "/videos/a.mp4". "/videos/" is 8
    // characters long, so substr(8, 1) below picks the "a", which names the sample file whose
    // bytes must match.
    const std::string name = done["videoUrl"].get<std::string>().substr(svc_->origin().size());
    EXPECT_EQ(test_support::read_all(file), sample(name.substr(8, 1)));

    // A second query of the finished task makes no download.
    json again = get(id);
    EXPECT_EQ(again["localFilePath"], files::path_text(file));
    // The count covers both queries that saw the finished task, so the one request is the first
    // download.
    EXPECT_EQ(requests(name).size(), 1u);
    // The exact listing also rules out a leftover temporary file beside the video.
    EXPECT_EQ(names_in(out_), std::vector<std::string>{id + ".mp4"});
    // Every query carried the session's credentials.
    for (const auto& r : requests("/gateway/newapi/v1/videos/" + id)) EXPECT_FALSE(r["dpop"].get<std::string>().empty());
}

TEST_F(SeedanceLive, WithoutAResultUrlTheVideoComesFromTheContentEndpointWithTheSessionsCredentials) {
    // Set before the task is created: it finishes on its first query and its reply has no URL,
    // which leaves the content endpoint as the source.
    svc_->control("POST", "/__control/videos", {{"withUrl", false}, {"steps", {"succeeded"}}});
    const std::string id = create();
    json done = get(id);
    EXPECT_EQ(done["status"], "succeeded");
    EXPECT_EQ(done["videoUrl"], "");
    ASSERT_EQ(done["downloadError"], nullptr) << done.dump();
    EXPECT_EQ(done["localFilePath"], files::path_text(out_ / (id + ".mp4")));
    const auto content = requests("/gateway/newapi/v1/videos/" + id + "/content");
    ASSERT_EQ(content.size(), 1u);
    // Unlike a result URL, the content endpoint is part of the gateway's API, so the download must
    // carry the same credentials as the query.
    EXPECT_TRUE(content[0]["hasAuthorization"].get<bool>());
    EXPECT_FALSE(content[0]["dpop"].get<std::string>().empty());
    // Bytes 4 to 7 of an MP4 file hold the type of its first box, "ftyp", so the saved file is a
    // video and not an error body.
    EXPECT_EQ(test_support::read_all(out_ / (id + ".mp4")).substr(4, 4), "ftyp");
    EXPECT_TRUE(requests_under("/videos/").empty());
}

// The task's status and the download's outcome are separate: the query itself succeeds,
// localFilePath stays empty and downloadError carries the reason.
TEST_F(SeedanceLive, AFailedDownloadIsReportedBesideTheSucceededStatus) {
    svc_->control("POST", "/__control/videos", {{"withUrl", false}, {"steps", {"succeeded"}}});
    const std::string id = create();
    // The scripted 403 is used up by the first download, which is why the second query below gets
    // the video.
    svc_->script({{"path", "/gateway/newapi/v1/videos/" + id + "/content"}, {"status", 403},
                  {"body", "{\"error\":\"forbidden\"}"}});
    json first = get(id);
    EXPECT_EQ(first["status"], "succeeded");
    EXPECT_EQ(first["localFilePath"], "");
    const std::string error = first["downloadError"];
    // Only the beginning is compared: the status line, the endpoint as a path without its host,
    // and the body. Whatever follows is left open.
    EXPECT_EQ(error.rfind("divevezu 视频内容下载失败: HTTP 403 Forbidden\n endpoint=/gateway/newapi/v1/videos/" + id +
                              "/content\n response={\"error\":\"forbidden\"}",
                          0),
              0u)
        << error;
    // The failed attempt must leave nothing in the folder, neither a partial file nor the error
    // body under the video's name.
    EXPECT_TRUE(names_in(out_).empty());
    // The next query tries again, and succeeds.
    json second = get(id);
    EXPECT_EQ(second["downloadError"], nullptr);
    EXPECT_EQ(second["localFilePath"], files::path_text(out_ / (id + ".mp4")));
}

// Covers refusals at two stages. A duration of -1 fails while the arguments are decoded, as the
// field is unsigned, and gets the general "invalid args" text. A seed of -2 decodes and is then
// refused by the route's own rule.
TEST_F(SeedanceLive, RuleViolationsAndBadIdsSendNothing) {
    // Replaces one field of a valid request, so no second broken rule can decide the error.
    auto bad = [](const char* key, json value) {
        json r = create_request();
        r[key] = std::move(value);
        return r;
    };
    const struct {
        const char* command;
        json request;
        std::string error;
    } cases[] = {
        {"create_divevezu_video_generation_task", bad("model", "kling"), "请选择 divevezu 视频模型"},
        {"create_divevezu_video_generation_task", bad("resolution", "4k"),
         "MODEL_RESOLUTION_INVALID:当前视频模型只支持480p、720p、1080p。"},
        {"create_divevezu_video_generation_task", bad("seed", -2), "divevezu 随机种子必须为 -1 或非负整数"},
        {"create_divevezu_video_generation_task", bad("duration", -1),
         "invalid args `request` for command `create_divevezu_video_generation_task`: invalid value: integer `-1`, expected u64"},
        {"get_divevezu_video_generation_task",
         {{"newapiBaseUrl", ""}, {"accessToken", "t"}, {"userId", "u"}, {"taskId", "a b"}, {"outputDir", "/tmp"}},
         "divevezu 视频任务 ID 格式无效"},
        {"get_divevezu_video_generation_task",
         {{"newapiBaseUrl", ""}, {"accessToken", " "}, {"userId", "u"}, {"taskId", "ab"}, {"outputDir", "/tmp"}},
         "当前账号模型调用凭据无效，请重新登录"},
    };
    for (const auto& c : cases) {
        const Outcome out = call(c.command, c.request);
        ASSERT_FALSE(out.ok()) << c.error;
        EXPECT_EQ(out.error_text(), c.error);
    }
    // The prefix takes in creation as well as queries, since task paths begin with the same text.
    EXPECT_TRUE(requests_under("/gateway/newapi/v1/videos").empty());
}

// When the reply has a message it replaces the general text, and both forms end with the endpoint
// and model. A 200 without an ID gets a text of its own, without that ending.
TEST_F(SeedanceLive, CreationFailuresNameTheEndpointAndModel) {
    const struct {
        json script;
        std::string error;
    } cases[] = {
        {{{"status", 500}, {"body", "{\"error\":{\"message\":\"上游繁忙\"}}"}},
         "上游繁忙（endpoint=/gateway/newapi/v1/videos，model=doubao-seedance-1-0-pro）"},
        {{{"status", 404}, {"body", "{}"}}, "divevezu 视频任务创建失败（endpoint=/gateway/newapi/v1/videos，model=doubao-seedance-1-0-pro）"},
        {{{"status", 200}, {"body", "{\"status\":\"queued\"}"}}, "divevezu 视频任务响应缺少 id/task_id"},
        {{{"status", 200}, {"body", "{\"data\":{\"task_id\":\"only-here\"}}"}}, ""},
    };
    // An empty expected error marks the case that must succeed: an ID found only at data.task_id
    // is accepted.
    for (const auto& c : cases) {
        json s = c.script;
        s["path"] = "/gateway/newapi/v1/videos";
        // Ties the scripted answer to the creation request by path and method.
        s["method"] = "POST";
        svc_->script(s);
        const Outcome out = call("create_divevezu_video_generation_task", create_request());
        if (c.error.empty()) {
            ASSERT_TRUE(out.ok()) << out.error_text();
            EXPECT_EQ(out.json()["id"], "only-here");
        } else {
            ASSERT_FALSE(out.ok());
            EXPECT_EQ(out.error_text(), c.error);
        }
    }
}

// Queries, unlike creation, add no endpoint or model to the message. The first reply has a
// message, which is returned as it is; the second has an empty body and gets the general text.
TEST_F(SeedanceLive, QueryFailuresAreThePlainProviderMessage) {
    svc_->script({{"path", "/gateway/newapi/v1/videos/missing-task"}, {"status", 404},
                  {"body", "{\"message\":\"任务不存在\"}"}});
    const Outcome out = call("get_divevezu_video_generation_task", get_request("missing-task"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error_text(), "任务不存在");
    svc_->script({{"path", "/gateway/newapi/v1/videos/other"}, {"status", 502}, {"body", "{}"}});
    EXPECT_EQ(call("get_divevezu_video_generation_task", get_request("other")).error_text(), "divevezu 视频任务查询失败");
}
