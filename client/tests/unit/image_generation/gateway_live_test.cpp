// Gateway requests against a private stand-in gateway on loopback.

#include "image_request_diagnostics/diagnostics.h"
#include "lib/gateway/gateway_requests.h"
#include "lib/gateway/response_spool.h"
#include "lib/image_generation/openai_images.h"
#include "lib/image_generation/request_builders.h"
#include "lib/util/base64.h"
#include "session_runtime/native_session.h"

#include "../support/fake_shell.h"
#include "../support/run.h"
#include "../support/service_fixture.h"

// GCC 12 misreads asio's coroutine frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>

using namespace corvane;
using namespace std::chrono_literals;
namespace ig = corvane::image_generation;
namespace gw = corvane::gateway;
namespace fs = std::filesystem;
using Clock = runtime::AppClock;
using nlohmann::json;
using test_support::drive;

namespace {

// One service process is shared by the whole suite, and each test shapes its replies with script
// or control. Requests go over a real connection, while the time limits run on the app clock that
// drive moves forward.
class GatewayLive : public test_support::GatewayTest {
protected:
    // The longest lease: a 256 MiB answer on a loaded machine takes real time.
    static void SetUpTestSuite() { start_service({"--lease-seconds", "300"}); }
    // The base class sets up first, and the shell folders are then pointed into tmp_, so saved
    // files and records stay in the test's own directory. Clearing the variable keeps a value from
    // the developer's own shell from turning records on.
    void SetUp() override {
        GatewayTest::SetUp();
        set_shell_folders(tmp_ / "local", tmp_ / "data");
        ::unsetenv("HV_IMAGE_DIAGNOSTICS");
    }
    void TearDown() override {
        // Checked before the base class tears down, for successful and failed requests alike: a
        // spool file left on an error path fails the test that caused it.
        EXPECT_TRUE(fs::is_empty(tmp_ / "spool")) << "a spool file outlived its request";
        ::unsetenv("HV_IMAGE_DIAGNOSTICS");
        GatewayTest::TearDown();
    }

    // Sends one fixed prompt. step is how far the app clock moves on each round of drive, and zero
    // holds the clock still so that no time limit can strike.
    Result<json> post_generation(const gw::GatewayClient& client = {}, Clock::duration step = 100ms) {
        const json body = {{"model", "gpt-image-2-2K"}, {"prompt", "客厅"}, {"n", 1}, {"size", "1024x1024"}};
        return drive(gw::post_json_url(client, gateway() + "/v1/images/generations", "/v1/images/generations",
                                       session_.user_id, body),
                     step);
    }
    // Scripts the given reply for the generations path, sends one request and returns the error
    // text. A success gives "<ok>", so an unexpected one shows up as a plain text mismatch.
    std::string generation_error(const json& script, const gw::GatewayClient& client = {}) {
        json s = script;
        s["path"] = "/gateway/newapi/v1/images/generations";
        svc_->script(s);
        auto r = post_generation(client);
        return r.ok() ? "<ok>" : r.error();
    }
};

// Looks at the first four signature bytes only. The size test comes first, so the indexes are
// valid.
bool is_png(const std::vector<std::uint8_t>& b) {
    return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}

std::vector<std::uint8_t> decode(const json& s) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(base64::decode(s.get<std::string>(), out), base64::Error::None);
    return out;
}

}  // namespace

TEST_F(GatewayLive, JsonGenerationCarriesClientHeadersAndReturnsPng) {
    auto r = post_generation();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(is_png(decode((*r)["data"][0]["b64_json"])));
    const auto reqs = svc_->requests("/gateway/newapi/v1/images/generations");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0]["hasAuthorization"].get<bool>());
    EXPECT_EQ(reqs[0]["body"]["model"], "gpt-image-2-2K");
}

TEST_F(GatewayLive, FailureClassesAndTexts) {
    // The length of 2 is the body "{}". Expected texts below carry the real length of their own
    // body, such as 34 for the "bad prompt" one.
    const std::string headers = R"(headers={"content-length":"2","content-type":"application/json"})";
    EXPECT_EQ(generation_error({{"status", 429}, {"body", "{}"}}),
              "GENERATION_RETRYABLE:NewAPI 请求失败: 429 Too Many Requests；endpoint=/v1/images/generations "
              "status=429 Too Many Requests " + headers + " response={}");
    // The text before the first colon is the failure class. 429 and 502 with a JSON body may be
    // retried, while 400 is fatal and shows the service's own message.
    EXPECT_TRUE(generation_error({{"status", 502}, {"body", "{}"}}).starts_with("GENERATION_RETRYABLE:NewAPI 请求失败: 502 Bad Gateway；"));
    EXPECT_EQ(generation_error({{"status", 400}, {"body", R"({"error":{"message":"bad prompt"}})"}}),
              "GENERATION_FATAL:bad prompt；endpoint=/v1/images/generations status=400 Bad Request "
              R"(headers={"content-length":"34","content-type":"application/json"} response={"error":{"message":"bad prompt"}})");
    // A 200 whose JSON says success is false still counts as a failed request, and its message
    // replaces the default text.
    EXPECT_TRUE(generation_error({{"status", 200}, {"body", R"({"success":false,"message":"渠道繁忙"})"}})
                    .starts_with("GENERATION_RETRYABLE:渠道繁忙；endpoint=/v1/images/generations status=200 OK "));
    // A body that is no JSON changes the class: 503 with an HTML page is fatal. With status 200
    // the class is RESULT_RECEIVE_FAILED, as the next check shows.
    EXPECT_TRUE(generation_error({{"status", 503}, {"body", "<html>busy</html>"}, {"contentType", "text/html"}})
                    .starts_with("GENERATION_FATAL:NewAPI 响应不是可解析 JSON：endpoint=/v1/images/generations status=503 "
                                 "Service Unavailable headers={\"content-length\":\"17\",\"content-type\":\"text/html\"} "
                                 "body_preview=<html>busy</html> parse_error="));
    EXPECT_TRUE(generation_error({{"status", 200}, {"body", R"({"data":[]} trailing)"}})
                    .starts_with("RESULT_RECEIVE_FAILED:NewAPI 响应不是可解析 JSON：endpoint=/v1/images/generations status=200 OK"));
    // Server-sent events ending in [DONE] only.
    EXPECT_TRUE(generation_error({{"status", 200}, {"body", "data: [DONE]\n\n"}, {"contentType", "text/event-stream"}})
                    .ends_with("error=SSE响应中没有有效data事件"));
    // Read as image answers are, a refused body is still quoted as it was sent.
    gw::GatewayClient decoding;
    // The 96 symbols in the body below are over this limit of 64, so the reader would decode them.
    // The error text must still quote them as characters.
    decoding.receive.decode_base64_over = 64;
    const json refused = {{"status", 400},
                          {"body", R"({"error":{"message":"bad"},"b64_json":")" + std::string(96, 'A') + "\"}"}};
    EXPECT_EQ(generation_error(refused, decoding), generation_error(refused));
    // Searching for the whole run and its closing quote shows that the quoted body was not cut
    // short, which comparing the two error texts alone would not reveal.
    EXPECT_NE(generation_error(refused).find(std::string(96, 'A') + "\""), std::string::npos) << generation_error(refused);
}

TEST_F(GatewayLive, SendWithoutResponseHeadIsUnknownAfterTheLimit) {
    // Scaled: the session's lease (120 s at the stand-in) must outlive the limit.
    gw::GatewayClient client;
    // The error still speaks of 600 seconds although the limit here is 10. The wording is fixed
    // and does not follow the setting.
    client.send_limit = 10s;
    EXPECT_EQ(generation_error({{"hang", true}, {"status", 200}, {"body", "{}"}}, client),
              "GENERATION_UNKNOWN:生成任务超过600秒总时限，结果状态未知；endpoint=/v1/images/generations");
}

TEST_F(GatewayLive, IdleAndTotalLimitsUnderScaledLimits) {
    // The first piece, then a pause far longer than the idle limit.
    const json stall = {{"status", 200}, {"body", "{\"data\":"}, {"chunks", 2}, {"chunkIntervalMs", 3000}};
    gw::GatewayClient idle;
    // The total limit is set much higher, so only the idle limit can end this request. The second
    // half swaps the two. Both messages keep their fixed 120 and 600 seconds.
    idle.receive.idle = 5s;
    idle.receive.total = 60s;
    EXPECT_TRUE(generation_error(stall, idle).starts_with(
        "RESULT_RECEIVE_FAILED:图片响应连续120秒没有收到新数据；endpoint=/v1/images/generations status=200 OK receivedBytes=8 "))
        << generation_error(stall, idle);
    gw::GatewayClient total;
    total.receive.idle = 120s;
    total.receive.total = 5s;
    EXPECT_TRUE(generation_error(stall, total).starts_with(
        "RESULT_RECEIVE_FAILED:生成任务超过600秒总时限；endpoint=/v1/images/generations status=200 OK receivedBytes=8 "));
}

TEST_F(GatewayLive, ExactlyTheSizeCapIsAccepted) {
    // 256 times 1024 times 1024. A body of exactly this size passes, and one byte more is refused.
    constexpr std::size_t kCap = 268'435'456;
    svc_->control("POST", "/__control/gateway", {{"exactBytes", kCap}});
    // The clock stands still: only the size decides.
    auto ok = post_generation({}, {});
    // The text is cut because an error may quote part of the answer, and this one is huge.
    ASSERT_TRUE(ok.ok()) << ok.error().substr(0, 300);
    EXPECT_TRUE(is_png(decode((*ok)["data"][0]["b64_json"])));
    svc_->control("POST", "/__control/gateway", {{"exactBytes", kCap + 1}});
    auto over = post_generation({}, {});
    ASSERT_FALSE(over.ok());
    // The whole text is compared, so it also shows that this error has no receivedBytes field,
    // unlike a body that breaks off midway.
    EXPECT_EQ(over.error(),
              "RESULT_RECEIVE_FAILED:图片响应超过256MB安全上限；endpoint=/v1/images/generations status=200 OK "
              R"(headers={"content-length":"268435457","content-type":"application/json"})");
}

TEST_F(GatewayLive, BrokenBodyIsAReceiveFailure) {
    // The connection gives out after 100 bytes, and the error must report that same count.
    svc_->control("POST", "/__control/gateway", {{"truncateAfter", 100}});
    auto r = post_generation();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(
        "RESULT_RECEIVE_FAILED:图片响应读取失败；endpoint=/v1/images/generations status=200 OK receivedBytes=100 headers="))
        << r.error();
}

TEST_F(GatewayLive, TerminalSessionCodeClearsTheSession) {
    const std::string e = generation_error({{"status", 401}, {"body", R"({"code":"SESSION_REVOKED","message":"会话已被撤销"})"}});
    EXPECT_TRUE(e.starts_with("GENERATION_FATAL:会话已被撤销；endpoint=/v1/images/generations status=401 Unauthorized")) << e;
    // The revoked code does more than fail the request: the stored session is dropped too, so
    // asking for it afterwards gives an error.
    EXPECT_FALSE(session_runtime::native_session_snapshot().ok());
}

TEST_F(GatewayLive, EventStreamAnswerIsFolded) {
    svc_->control("POST", "/__control/gateway", {{"stream", true}});
    auto r = post_generation();
    ASSERT_TRUE(r.ok()) << r.error();
    // The folded events are read with the same path as a plain JSON answer, so callers need not
    // know which of the two was sent.
    EXPECT_TRUE(is_png(decode((*r)["data"][0]["b64_json"])));
}

TEST_F(GatewayLive, PassThroughAndOtherRoutes) {
    gw::GatewayClient client;
    auto chat = drive(gw::post_newapi_json(client, gateway(), "/v1/chat/completions",
                                           {{"model", "gpt-4o-mini"}, {"messages", json::array()}}));
    ASSERT_TRUE(chat.ok()) << chat.error();
    EXPECT_EQ((*chat)["object"], "chat.completion");
    // A path outside the gateway prefix gets no credentials.
    auto foreign = drive(gw::post_newapi_json(client, svc_->origin(), "/elsewhere", json::object()));
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error(), "拒绝向非会话服务地址发送凭据");
    // Gemini with the key in the query; the model's "/" travels as %2F.
    const auto url = ig::gemini_image_url(gateway(), "gemini/3-pro-image", session_.access_token);
    ASSERT_TRUE(url.ok());
    auto gem = drive(gw::post_json_url(client, url.value, "/v1beta/models/:generateContent", session_.user_id,
                                       ig::build_gemini_image_body("猫", false, "1:1", "2K", {})));
    ASSERT_TRUE(gem.ok()) << gem.error();
    // The picture is in the second part of the reply, so index 1 is read.
    EXPECT_TRUE(is_png(decode((*gem)["candidates"][0]["content"]["parts"][1]["inlineData"]["data"])));
    // The log's path has the slash decoded, and target keeps the URL as it was sent. The escape
    // can therefore only be checked on target.
    const auto reqs = svc_->requests("/gateway/newapi/v1beta/models/gemini/3-pro-image:generateContent");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0]["target"].get<std::string>().find("gemini%2F3-pro-image"), std::string::npos);
    // A wrong key: the failure names the endpoint label, never the URL or its key.
    svc_->control("POST", "/__control/gateway", {{"geminiKey", "other"}});
    // The label is passed separately from the URL, and errors print the label. That keeps the key
    // in the query out of messages a user may see.
    auto bad = drive(gw::post_json_url(client, url.value, "/v1beta/models/:generateContent", session_.user_id, json::object()));
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("GENERATION_FATAL:API key not valid；endpoint=/v1beta/models/:generateContent status=401"));
    EXPECT_EQ(bad.error().find(session_.access_token), std::string::npos);
    // Seedream native route switched off answers "Invalid URL".
    svc_->control("POST", "/__control/gateway", {{"seedreamNative404", true}});
    auto sd = drive(gw::post_json_url(client, ig::seedream_image_url(gateway()).value, "/api/v3/images/generations",
                                      session_.user_id, ig::build_seedream_image_body("seedream-5-0", "p", "2048x2048", {})));
    ASSERT_FALSE(sd.ok());
    // The check works on the finished error text, so rewording that text could break how this case
    // is recognised.
    EXPECT_TRUE(ig::seedream_native_route_unavailable(sd.error())) << sd.error();
}

TEST_F(GatewayLive, OpenAiRoutesAndDiagnostics) {
    gw::GatewayClient client;
    ig::OpenAiImageInputs in;
    // The base already ends in "/v1/". The request must still arrive under a single /v1, as the
    // logged path below shows.
    in.base_url = gateway() + "/v1/";
    in.access_token = session_.access_token;
    in.user_id = session_.user_id;
    in.model = "gpt-image-2";
    in.prompt = "卧室";
    in.aspect_ratio = "16:9";
    // Lower case is accepted: "4k" gives the model suffix -4K and, with 16:9, the size 3840x2160.
    in.resolution = "4k";
    // Blank quality counts as not set and is sent as "low".
    in.quality = "  ";
    // Above the limit: 7 is cut to 4, both in the request's n and in the number of images
    // returned.
    in.requested_count = 7;
    auto gen = drive(ig::generate_openai_image(client, in));
    ASSERT_TRUE(gen.ok()) << gen.error();
    EXPECT_EQ((*gen)["requestMode"], "gpt-image-json");
    EXPECT_EQ((*gen)["providerModel"], "gpt-image-2-4K");
    EXPECT_EQ((*gen)["data"]["data"].size(), 4u);
    const auto sent = svc_->requests("/gateway/newapi/v1/images/generations").back()["body"];
    EXPECT_EQ(sent, json::parse(R"({"model":"gpt-image-2-4K","n":4,"output_format":"png","prompt":"卧室","quality":"low","size":"3840x2160"})"));

    // The Base64 text is empty and only the 7 raw bytes are set, so the upload and the record have
    // to use the bytes. The last check of this test finds the same 7 bytes on disk.
    const std::vector<images::ClientImageInput> refs = {{"ref.png", "image/png", "", {0x89, 'P', 'N', 'G', 1, 2, 3}}};
    in.images = refs;
    in.multipart_image_field = "image[]";
    auto edit = drive(ig::generate_openai_image(client, in));
    ASSERT_TRUE(edit.ok()) << edit.error();
    EXPECT_EQ((*edit)["requestMode"], "gpt-image-multipart");
    EXPECT_EQ((*edit)["multipartImageField"], "image[]");
    EXPECT_TRUE(svc_->requests("/gateway/newapi/v1/images/edits").back()["contentType"].get<std::string>().starts_with(
        "multipart/form-data; boundary=----corvane-gpt-image-"));

    const fs::path root = image_request_diagnostics::diagnostics_root();
    // An empty path does not exist either, so without this assert the check that no folder was
    // written would pass for the wrong reason.
    ASSERT_FALSE(root.empty());
    // A failed edit with the switch set to anything but "1": no dump.
    const json failing = {{"path", "/gateway/newapi/v1/images/edits"}, {"status", 500},
                          {"body", json{{"message", "token " + session_.access_token}}.dump()}};
    ::setenv("HV_IMAGE_DIAGNOSTICS", "true", 1);
    // The reply is scripted again before the second edit below, so each of the two calls meets the
    // same failure.
    svc_->script(failing);
    auto no_dump = drive(ig::generate_openai_image(client, in));
    ASSERT_FALSE(no_dump.ok());
    EXPECT_FALSE(fs::exists(root));
    // With "1": one finished folder, the token blanked everywhere.
    ::setenv("HV_IMAGE_DIAGNOSTICS", "1", 1);
    svc_->script(failing);
    auto dumped = drive(ig::generate_openai_image(client, in));
    ASSERT_FALSE(dumped.ok());
    EXPECT_TRUE(dumped.error().starts_with("GENERATION_RETRYABLE:token [REDACTED]；endpoint=/v1/images/edits status=500"));
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(root)) folders.push_back(e.path());
    // The first failure, with the switch at "true", must have left nothing, so one folder is the
    // total for both. The assert also guards the index 0 used below.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::exists(folders[0] / ".complete"));
    std::ifstream in_desc(folders[0] / "request.json");
    const std::string desc((std::istreambuf_iterator<char>(in_desc)), std::istreambuf_iterator<char>());
    // The file is searched as raw text, so a token in any field or key would be found.
    EXPECT_EQ(desc.find(session_.access_token), std::string::npos);
    EXPECT_EQ(desc.find("Authorization"), std::string::npos);
    EXPECT_EQ(json::parse(desc)["parameters"]["imageField"], "image[]");
    EXPECT_EQ(fs::file_size(folders[0] / "reference-1.bin"), 7u);
}

#include "lib/image_generation/extraction.h"

namespace {

// Size must be at least 8, because the signature is copied over the start. A different fill gives
// different content at the same length.
std::string png_b64(std::size_t size, std::uint8_t fill) {
    std::vector<std::uint8_t> b(size, fill);
    std::memcpy(b.data(), "\x89PNG\r\n\x1a\n", 8);
    return base64::encode(b.data(), b.size());
}

// Counts regular files directly in the directory and not in its subfolders. A directory that does
// not exist counts as 0.
std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    if (!fs::exists(dir)) return 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

}  // namespace

TEST_F(GatewayLive, DownloadsUrlImagesAndSavesThem) {
    // With "both" the answer offers the picture as a URL and as Base64, so the test can see which
    // of them is used.
    svc_->control("POST", "/__control/gateway", {{"answer", "both"}});
    auto answer = post_generation();
    ASSERT_TRUE(answer.ok()) << answer.error();
    const json wrapper = {{"success", true}, {"data", *answer}, {"endpoint", "/v1/images/generations"}, {"requestMode", "gpt-image-json"}};
    ig::SaveTarget target{"gpt-image-2", (tmp_ / "project").string(), std::string("P"), json{{"prompt", "客厅"}}};
    std::vector<std::string> stages;
    auto r = drive(ig::attach_saved_generated_images(wrapper, {}, target, 1, {},
                                                     [&](std::string_view s, std::string_view o, const json& d, std::uint64_t) {
                                                         stages.push_back(std::string(s) + ":" + std::string(o) + d.dump());
                                                     }));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["generatedImages"].size(), 1u);
    EXPECT_EQ((*r)["endpoint"], "/v1/images/generations");
    // The raw answer is taken out of the result once its images are saved, while fields such as
    // the endpoint stay.
    EXPECT_FALSE(r->contains("data"));
    EXPECT_EQ(files_in(tmp_ / "project"), 1u);
    // The URL gave the image, so base64 was never decoded.
    EXPECT_NE(std::find(stages.begin(), stages.end(), R"(image_source:completed{"base64Skipped":true,"images":1,"source":"url"})"),
              stages.end());
    // Downloads carry no credentials.
    for (const auto& q : svc_->log())
        if (q["path"].get<std::string>().starts_with("/gateway/newapi/files/")) {
            EXPECT_FALSE(q["hasAuthorization"].get<bool>());
        }
}

TEST_F(GatewayLive, FailedDownloadsRetryWithWaitsThenFail) {
    const std::string missing = svc_->origin() + "/gateway/newapi/files/missing.png";
    // Each of the three attempts has to meet this page, so times 0 keeps the scripted reply in
    // place for more than one request.
    svc_->script({{"path", "/gateway/newapi/files/page.png"}, {"status", 200}, {"times", 0},
                  {"body", "<html>" + std::string(400, 'x') + "</html>"}, {"contentType", "text/html"}});
    const std::string page = svc_->origin() + "/gateway/newapi/files/page.png";
    // Three entries but two distinct URLs: the one with a trailing dot is trimmed to the first and
    // dropped as a repeat.
    const json wrapper = {{"success", true}, {"data", {{"data", {{{"url", missing}}, {{"url", missing + "."}}, {{"url", page}}}}}}};
    std::vector<std::string> stages;
    const auto before = Clock::now();
    auto r = drive(ig::attach_saved_generated_images(wrapper, {}, {"m", (tmp_ / "p").string(), {}, {}}, 1, {},
                                                     [&](std::string_view s, std::string_view o, const json& d, std::uint64_t) {
                                                         // Events with an empty outcome are left out, so the
                                                         // list holds finished steps only.
                                                         if (!o.empty()) stages.push_back(std::string(s) + ":" + std::string(o) + d.dump());
                                                     }));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "RESULT_RECEIVE_FAILED:生成接口已返回图片字段，但图片数据下载、解码或格式校验失败。");
    // 2 and 5 seconds make 7 for one URL, and two URLs make 14. This is app clock time, which
    // drive moves forward, so the test itself need not take that long.
    EXPECT_GE(Clock::now() - before, 14s);  // 2 s and 5 s for each of the two distinct URLs
    const std::vector<std::string> first = {R"(image_download:failed{"attempt":1})", R"(download_retry_wait:completed{"attempt":1})",
                                            R"(image_download:failed{"attempt":2})", R"(download_retry_wait:completed{"attempt":2})",
                                            R"(image_download:failed{"attempt":3})"};
    // Five events for one URL, three failures and two waits, make ten for two. The assert also
    // makes the range of five below valid.
    ASSERT_GE(stages.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(stages.begin(), stages.begin() + 5), first);
    EXPECT_EQ(svc_->requests("/gateway/newapi/files/missing.png").size(), 3u);  // "missing.png." is the same URL
    EXPECT_EQ(svc_->requests("/gateway/newapi/files/page.png").size(), 3u);     // an HTML page is no image
    EXPECT_EQ(files_in(tmp_ / "p"), 0u);
}

TEST_F(GatewayLive, Base64ImagesAreDedupedByContentAndLimited) {
    const std::string small = png_b64(400, 1), big = png_b64(900, 2), mid = png_b64(600, 3), same_len = png_b64(600, 4);
    const json three = {{"data", {{{"b64_json", small}}, {{"b64_json", big}}, {{"b64_json", mid}}}}};
    // The limit is 1 and three images are offered. The 900 byte one is saved although it comes
    // second, so size decides and not position.
    auto one = drive(ig::attach_saved_generated_images({{"success", true}, {"data", three}}, {}, {"m", (tmp_ / "a").string(), {}, {}}, 1));
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ((*one)["generatedImages"].size(), 1u);
    ASSERT_EQ(files_in(tmp_ / "a"), 1u);
    for (const auto& e : fs::directory_iterator(tmp_ / "a"))
        if (e.is_regular_file()) {
            EXPECT_EQ(fs::file_size(e.path()), 900u);
        }
    // The same image with and without a MIME type is saved once; two images of
    // one length are both kept.
    const json dup = {{"data", {{{"b64_json", mid}, {"mime_type", "image/png"}}, {{"image_base64", mid}}, {{"b64_json", same_len}}}}};
    auto two = drive(ig::attach_saved_generated_images({{"success", true}, {"data", dup}}, {}, {"m", (tmp_ / "b").string(), {}, {}}, 4));
    ASSERT_TRUE(two.ok()) << two.error();
    EXPECT_EQ((*two)["generatedImages"].size(), 2u);
    auto none = drive(ig::attach_saved_generated_images({{"success", true}, {"data", {{"note", "no image"}}}}, {}, {"m", (tmp_ / "c").string(), {}, {}}, 1));
    ASSERT_FALSE(none.ok());
    // No candidate at all has its own message, different from the one for candidates that could
    // not be fetched or decoded.
    EXPECT_EQ(none.error(), "RESULT_RECEIVE_FAILED:生成接口返回成功，但响应中没有可提取的图片；为避免重复计费，不会自动重新生成。");
}

TEST_F(GatewayLive, BytesWithoutAnImageSignatureAreNeverSaved) {
    // An error page that claims to be a PNG, and Base64 of a text that is no image.
    svc_->script({{"path", "/gateway/newapi/files/error.png"}, {"status", 200}, {"times", 0},
                  {"body", "<!DOCTYPE html><html><body>" + std::string(400, 'x') + "</body></html>"},
                  {"contentType", "image/png"}});
    const std::string page = svc_->origin() + "/gateway/newapi/files/error.png";
    // 600 bytes become 800 symbols, well over both size limits, so only the absent signature can
    // refuse them.
    const std::string not_image = base64::encode(std::string(600, 'x'));
    const json answers[] = {
        {{"data", {{{"url", page}}}}},
        {{"data", {{{"b64_json", not_image}, {"mime_type", "image/png"}}}}},
        {{"data", {{{"b64_json", "data:image/png;base64," + not_image}}}}},
    };
    for (const auto& data : answers) {
        // The three answers share this one path, so a folder created by an earlier answer would
        // fail the later ones too.
        const fs::path project = tmp_ / "sig";
        auto r = drive(ig::attach_saved_generated_images({{"success", true}, {"data", data}}, {},
                                                         {"m", project.string(), {}, {}}, 1),
                       1s);
        ASSERT_FALSE(r.ok()) << data.dump();
        EXPECT_EQ(r.error(), "RESULT_RECEIVE_FAILED:生成接口已返回图片字段，但图片数据下载、解码或格式校验失败。");
        // The project folder must not even be created, so the images have to be checked before
        // anything is prepared for saving.
        EXPECT_FALSE(fs::exists(project)) << data.dump();
        // The pending folder sits under the local shell folder chosen in SetUp. Refused bytes must
        // not be left waiting there either.
        EXPECT_EQ(files_in(tmp_ / "local" / "pending-generated"), 0u) << data.dump();
    }
}
