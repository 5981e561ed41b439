// The image generation command end to end against a private stand-in gateway,
// on the manual clock.

#include "image_generation_timing/timing.h"
#include "lib/client_service/account.h"
#include "lib/commands/registry.h"
#include "lib/gateway/response_spool.h"
#include "lib/image_generation/generate_command.h"
#include "lib/image_generation/generation_queue.h"
#include "lib/output_store/roots.h"
#include "session_runtime/native_session.h"

#include "../support/fake_shell.h"
#include "../support/files.h"
#include "../support/run.h"
#include "../support/service_fixture.h"

// GCC 12 misreads asio's coroutine frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;
namespace ig = corvane::image_generation;
namespace timing = corvane::image_generation_timing;
namespace fs = std::filesystem;
using Clock = runtime::AppClock;
using nlohmann::json;

namespace {

// Scripted replies and the request count both use this path, so a scripted failure and the number
// checked after it refer to the same route. Native Seedream and Gemini requests go to other paths
// and are not counted by it.
constexpr const char* kGenerations = "/gateway/newapi/v1/images/generations";

// Single commands go through generate(), which starts a command and drives it to its end. Tests
// with overlapping commands keep the futures from start() and move them on with drive_until(),
// then collect the results with finish().
class GenerateCommand : public test_support::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        // The local data folder is set before the project is approved. The test that clears this
        // folder later approves the project again after the change, so keep the two steps in this
        // order.
        set_local_data(tmp_ / "local");
        // The fake shell is reached through a global function, so events from an earlier test
        // could still be there. progress_stages() checks the id of each event it finds and would
        // fail on such leftovers.
        test_support::fake_shell().clear();
        // As the save-folder dialog does: generations save only into approved folders.
        output_store::approve_output_root(project());
    }

    // Both shell folders get the same path. An empty path stands for having no local data folder.
    static void set_local_data(const fs::path& p) { set_shell_folders(p, p); }

    std::future<Outcome> start(json request, ig::GenerateOptions options = {}) {
        return test_support::spawn(ig::client_generate_image(std::move(request), std::move(options)));
    }
    // Virtual time moves in small steps while real time passes.
    template <class F>
    static void drive_until(F&& done) {
        // Returning from here does not prove that the condition holds, so tests assert it again
        // wherever the next step depends on it.
        test_support::drive_until(std::forward<F>(done), 10ms, 200s);
    }
    static Outcome finish(std::future<Outcome>& f) { return test_support::drive(f, 10ms, 200s); }
    Outcome generate(json request, ig::GenerateOptions options = {}) {
        auto f = start(std::move(request), std::move(options));
        return finish(f);
    }

    // A complete, valid request with an empty body. A test names only the fields it changes, so a
    // failure can be traced to those fields.
    json request(json extra = json::object()) const {
        json r = {{"model", "gpt-image-2"},  {"provider", "openai"},          {"endpoint_type", "image"},
                  {"prompt", "客厅"},         {"aspect_ratio", "1:1"},         {"resolution", "2k"},
                  {"image_count", 1},        {"output_dir", project().string()}, {"project_name", "P"},
                  {"body", json::object()}};
        // A key in extra replaces the whole default value; nested objects are not merged. This can
        // set a key to null but cannot remove it, and the command treats a null body and an absent
        // body differently.
        for (auto& [k, v] : extra.items()) r[k] = v;
        return r;
    }
    fs::path project() const { return tmp_ / "project"; }

    // A missing file gives an empty list, because the first getline fails. A malformed line throws
    // from json::parse and fails the test. Rows come back in the order written and cover all
    // commands run so far in the test.
    std::vector<json> rows() const {
        std::vector<json> out;
        std::ifstream in(tmp_ / "local" / "image-request-diagnostics" / "timings.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    // Returns the stages in event order. Because each event must carry the given id, this suits
    // only tests where a single progress id is in use.
    std::vector<std::string> progress_stages(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& e : test_support::fake_shell().events("image-generation-progress")) {
            EXPECT_EQ(e.payload["progressId"], id);
            out.push_back(e.payload["stage"].get<std::string>());
        }
        return out;
    }
    // The count covers the whole test so far and starts again from zero after svc_->reset(). Tests
    // that expect an exact number after earlier commands reset first.
    std::size_t generation_requests() { return svc_->requests(kGenerations).size(); }
};

// Counts regular files directly in the folder, without descending. An image in the project folder
// therefore counts as one even when its sidecar lies in the .history-metadata subfolder. A folder
// that does not exist counts as zero.
std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    if (!fs::exists(dir)) return 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

}  // namespace

TEST_F(GenerateCommand, SavesImagesWithSidecarsAndReturnsTheCompactResult) {
    const auto out = generate(request({{"progress_id", "task-1"},
                                       {"display_model_name", "  GPT Image  "},
                                       {"history_metadata", {{"prompt", "客厅"}}}}));
    ASSERT_TRUE(out.ok()) << out.error_text();
    const json& r = out.json();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["generatedImages"].size(), 1u);
    EXPECT_EQ(r["requestMode"], "gpt-image-json");
    // The request supplied history metadata, yet the result leaves it out along with the image
    // data. The metadata is checked on disk instead, as the sidecar file below.
    for (const char* gone : {"data", "historyMetadata", "historyWarning"}) EXPECT_FALSE(r.contains(gone)) << gone;
    ASSERT_EQ(files_in(project()), 1u);
    EXPECT_EQ(files_in(project() / ".history-metadata"), 1u);
    EXPECT_EQ(files_in(tmp_ / "local" / "pending-generated"), 0u);  // the cached copy is gone once saved
    for (const auto& e : fs::directory_iterator(project()))
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().extension(), ".png");
        }

    // Progress for a base64 answer, in order; the stage "image_source" never shows.
    EXPECT_EQ(progress_stages("task-1"),
              (std::vector<std::string>{"model_response", "response_receive", "base64_decode", "file_save"}));

    // Rows: sorted keys, markers in order, two rows per stage, "total" last.
    std::ifstream raw(tmp_ / "local" / "image-request-diagnostics" / "timings.jsonl");
    // nlohmann's default object type keeps its keys sorted and dump() adds no spaces. Parsing a
    // line and dumping it again gives the same text only if the line was written compactly with
    // sorted keys.
    for (std::string line; std::getline(raw, line);) EXPECT_EQ(json::parse(line).dump(), line);
    const auto all = rows();
    std::vector<std::string> markers;
    // Grouping by stageId pairs the start and end of one stage even when rows of other stages lie
    // between them, as they do for "total", which spans the command.
    std::map<std::uint64_t, std::vector<std::string>> stages;
    for (const auto& row : all) {
        EXPECT_EQ(row["model"], "gpt-image-2");
        // One command has one generation id, shared by its markers and its stages.
        EXPECT_EQ(row["generationId"], all.front()["generationId"]);
        if (row["outcome"] == "marker") {
            markers.push_back(row["stage"]);
        } else {
            stages[row["stageId"].get<std::uint64_t>()].push_back(row["stage"].get<std::string>() + ":" +
                                                                  row["outcome"].get<std::string>());
        }
    }
    EXPECT_EQ(markers, (std::vector<std::string>{"command_enter", "credentials_ready", "parameters_ready",
                                                 "request_dispatch", "response_ready", "command_complete"}));
    // "total" is not a marker, so it is checked here too and must have its own started and
    // completed rows.
    for (const auto& [id, seq] : stages) {
        ASSERT_EQ(seq.size(), 2u) << id;
        EXPECT_TRUE(seq[0].ends_with(":started"));
        EXPECT_TRUE(seq[1].ends_with(":completed")) << seq[1];
    }
    // The total stage closes after everything else, so its row follows even the "command_complete"
    // marker.
    EXPECT_EQ(all.back()["stage"], "total");
    EXPECT_EQ(all.back()["outcome"], "completed");
    EXPECT_EQ(all.back()["stageLabel"], "总耗时");
    const auto id = all.front()["generationId"].get<std::string>();
    // The process id stands between two dashes inside the generation id.
    EXPECT_NE(id.find("-" + std::to_string(::getpid()) + "-"), std::string::npos);
}

TEST_F(GenerateCommand, UrlAnswerIsDownloadedAndShowsItsStages) {
    svc_->control("POST", "/__control/gateway", {{"answer", "url"}});
    // The id is 200 characters long, but events carry only the first 128. The check below
    // therefore looks for the shortened id.
    const auto out = generate(request({{"progress_id", std::string(200, 'x')}}));
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(files_in(project()), 1u);
    EXPECT_EQ(progress_stages(std::string(128, 'x')),
              (std::vector<std::string>{"model_response", "response_receive", "image_download", "file_save"}));
}

TEST_F(GenerateCommand, RequestReadingDefaultsAndFallbacks) {
    // This body serves as the fallback for many cases below. Its n of 3 differs from the final
    // default of 1, so a result of 3 shows that the body was used.
    const json body = {{"model", "body-model"}, {"prompt", "body prompt"}, {"n", 3}, {"aspect_ratio", "4:3"}};
    auto p = ig::read_generation_request({{"body", body}});
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->model, "body-model");
    EXPECT_EQ(p->prompt, "body prompt");
    EXPECT_EQ(p->image_count, 3);
    EXPECT_EQ(p->aspect_ratio, "4:3");
    EXPECT_EQ(p->resolution, "2k");
    EXPECT_EQ(p->provider, "auto");
    EXPECT_EQ(p->endpoint_type, "image");
    EXPECT_EQ(p->quality, "low");
    EXPECT_EQ(p->output_format, "png");
    EXPECT_FALSE(p->output_dir);

    // A top-level model made only of spaces counts as missing and gives way to the body. The next
    // line shows that a model with real text keeps its surrounding spaces; trimming is left to
    // later steps.
    EXPECT_EQ(ig::read_generation_request({{"model", "   "}, {"body", body}})->model, "body-model");
    EXPECT_EQ(ig::read_generation_request({{"model", " m "}, {"body", body}})->model, " m ");
    // A null body is accepted because the key is present, and the prompt then takes its default.
    // Without the key, or when the request is not an object, reading stops with the parameter
    // error.
    EXPECT_EQ(ig::read_generation_request({{"model", "m"}, {"body", nullptr}})->prompt, ig::kDefaultPrompt);
    EXPECT_EQ(ig::read_generation_request({{"model", "m"}}).error(), "生成参数不能为空");
    EXPECT_EQ(ig::read_generation_request(json::array()).error(), "生成参数不能为空");
    // The number 3 is not usable as a model name and the body offers none, so reading fails. An
    // empty string inside the body, in the next case, is taken as it is.
    EXPECT_EQ(ig::read_generation_request({{"body", json::object()}, {"model", 3}}).error(), "生成模型不能为空");
    EXPECT_EQ(ig::read_generation_request({{"body", {{"model", ""}}}})->model, "");

    struct Count {
        json value;
        long long expected;
    };
    // Only non-negative whole numbers are taken from image_count. Here 7 and 0 are kept, while -1,
    // 2.5 and the string "2" fall through to the body's n, which is 3.
    for (const Count& c : {Count{7, 7}, Count{-1, 3}, Count{2.5, 3}, Count{"2", 3}, Count{0, 0}})
        EXPECT_EQ(ig::read_generation_request({{"body", body}, {"image_count", c.value}})->image_count, c.expected)
            << c.value.dump();
    // The body's n follows the same rule: -2 is refused, and with nothing left to fall back on the
    // count becomes 1.
    EXPECT_EQ(ig::read_generation_request({{"body", {{"model", "m"}, {"n", -2}}}})->image_count, 1);

    auto pp = ig::read_generation_request(
        {{"body", body}, {"provider", "Google"}, {"endpoint_type", "IMAGE"},
         {"provider_params", {{"quality", "high"}, {"output_format", 5}}}, {"output_dir", "  "},
         {"project_name", " P "}, {"verbatim_prompt", true}});
    // Provider and endpoint type are lowercased.
    EXPECT_EQ(pp->provider, "google");
    EXPECT_EQ(pp->endpoint_type, "image");
    EXPECT_EQ(pp->quality, "high");
    // The output format 5 is not a string, so the default stays, while the valid quality beside it
    // is still used.
    EXPECT_EQ(pp->output_format, "png");
    // An output folder made only of spaces counts as none, but the project name keeps its spaces.
    EXPECT_FALSE(pp->output_dir);
    EXPECT_EQ(pp->project_name, " P ");
    EXPECT_TRUE(pp->verbatim_prompt);

    struct RoadCase {
        const char* provider;
        const char* endpoint;
        ig::Road road;
    };
    // Names must match exactly at this point, so " google" with its leading space passes through.
    // Google and Seedream are chosen whatever the endpoint, as "anything" and "x" show. OpenAI and
    // Grok also depend on it: Grok takes "image_edits" with an underscore but not "image-edit".
    for (const RoadCase& c : {RoadCase{"google", "anything", ig::Road::Gemini}, RoadCase{" google", "image", ig::Road::PassThrough},
                              RoadCase{"openai", "image", ig::Road::OpenAi}, RoadCase{"openai", "image-edits", ig::Road::PassThrough},
                              RoadCase{"seedream", "x", ig::Road::Seedream}, RoadCase{"grok", "image_edits", ig::Road::Grok},
                              RoadCase{"grok", "image-edit", ig::Road::PassThrough}, RoadCase{"auto", "image", ig::Road::PassThrough}})
        EXPECT_EQ(ig::choose_road(c.provider, c.endpoint), c.road) << c.provider << " " << c.endpoint;

    // The display name is trimmed, and a blank one falls back to the model passed in.
    EXPECT_EQ(ig::display_model_name({{"display_model_name", "  "}}, "m"), "m");
    EXPECT_EQ(ig::display_model_name({{"display_model_name", " D "}}, "m"), "D");
    // The timing label never fails the command: a model of the wrong type or a missing one becomes
    // "unknown". An empty string in the body is kept as an empty label.
    EXPECT_EQ(ig::timing_model_label({{"model", 5}}), "unknown");
    EXPECT_EQ(ig::timing_model_label({{"body", {{"model", ""}}}}), "");
    EXPECT_EQ(ig::timing_model_label(json::object()), "unknown");
    EXPECT_EQ(timing::progress_id_prefix(std::string(200, 'a')).size(), 128u);
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "图";
    // The limit counts characters, not bytes. Each of these characters takes three bytes in UTF-8,
    // so 128 of the 130 give 384 bytes. A cut at 128 bytes would fall inside the 43rd character.
    EXPECT_EQ(timing::progress_id_prefix(wide).size(), 128u * 3);
}

TEST_F(GenerateCommand, ProviderRoadsSendWhatTheyBuild) {
    // Gemini: the mapped model in the path, the prompt unchanged when verbatim.
    auto gem = generate(request({{"provider", "Google"}, {"model", "gemini-3-pro-image-preview"}, {"resolution", "4k"},
                                 {"verbatim_prompt", true}, {"prompt", "猫"}}));
    ASSERT_TRUE(gem.ok()) << gem.error_text();
    EXPECT_EQ(gem.json()["requestMode"], "gemini-native");
    // Without this flag the loop would pass even if no request had gone to the Gemini path.
    bool seen = false;
    for (const auto& q : svc_->log())
        if (q["path"].get<std::string>().starts_with("/gateway/newapi/v1beta/models/")) {
            seen = true;
            // The search includes both quotes around the prompt, so any text added before or after
            // it would make the check fail.
            EXPECT_NE(q["body"].dump().find("\"text\":\"猫\""), std::string::npos) << q["body"].dump();
        }
    EXPECT_TRUE(seen);

    // OpenAI with another endpoint kind: the request body passes through unchanged.
    const json passed = {{"model", "x-image"}, {"prompt", "p"}, {"n", 1}, {"extra", {{"keep", true}}}};
    auto pass = generate(request({{"endpoint_type", "image-edits"}, {"body", passed}}));
    ASSERT_TRUE(pass.ok()) << pass.error_text();
    // The log still holds earlier requests, so only the last one belongs to this command. It must
    // equal the given body, with the unknown "extra" field intact and nothing from the other
    // request fields mixed in.
    EXPECT_EQ(svc_->requests(kGenerations).back()["body"], passed);
    EXPECT_FALSE(pass.json().contains("requestMode"));

    // Grok: the trimmed model and the generation mode.
    auto grok = generate(request({{"provider", "grok"}, {"model", " grok-imagine-image "}}));
    ASSERT_TRUE(grok.ok()) << grok.error_text();
    EXPECT_EQ(grok.json()["requestMode"], "grok-image-generation-json");
    EXPECT_EQ(grok.json()["providerModel"], "grok-imagine-image");

    // Seedream: one request per image, at most four, in sequence.
    svc_->reset();
    auto sd = generate(request({{"provider", "seedream"}, {"model", "seedream-5-0"}, {"image_count", 9}}));
    ASSERT_TRUE(sd.ok()) << sd.error_text();
    // The reset before this command clears the log. The count of 9 is lowered to 4, and four
    // separate requests go out, since each one asks for a single image.
    EXPECT_EQ(generation_requests(), 4u);
    EXPECT_EQ(sd.json()["requestedImages"], 4);
    EXPECT_EQ(sd.json()["completedRequests"], 4);
    EXPECT_EQ(sd.json()["requestMode"], "seedream-openai-compatible");
    svc_->reset();
    // At the other end a count of 0 is raised to one request.
    ASSERT_TRUE(generate(request({{"provider", "seedream"}, {"model", "seedream-5-0"}, {"image_count", 0}})).ok());
    EXPECT_EQ(generation_requests(), 1u);
}

TEST_F(GenerateCommand, SeedreamSwitchesRouteOnceAndKeepsPartialResults) {
    // A gateway address ending in "/api/v3" starts on the native route.
    ASSERT_TRUE(session_runtime::with_stored_session(session_, [](session_runtime::NativeSession& s) {
                    s.gateway_base_url += "/api/v3";
                }).ok());
    svc_->control("POST", "/__control/gateway", {{"seedreamNative404", true}});
    // For two images the first request tries the native route, gets a 404 and is repeated on the
    // compatible route. The second image goes straight there. That makes one native request and
    // two compatible ones.
    auto sw = generate(request({{"provider", "seedream"}, {"model", "seedream-5-0"}, {"image_count", 2}}));
    ASSERT_TRUE(sw.ok()) << sw.error_text();
    EXPECT_EQ(svc_->requests("/gateway/newapi/api/v3/images/generations").size(), 1u);
    EXPECT_EQ(generation_requests(), 2u);
    EXPECT_EQ(sw.json()["requestMode"], "seedream-openai-compatible");
    EXPECT_EQ(sw.json()["endpoint"], "/v1/images/generations");
    EXPECT_FALSE(sw.json().contains("nativeEndpointFallback"));  // not part of the compact result

    // Request 2 of 3 fails: one image, one warning, request 3 never sent.
    svc_->reset();
    svc_->control("POST", "/__control/gateway", json::object());
    ASSERT_TRUE(session_runtime::with_stored_session(session_, [](session_runtime::NativeSession& s) {
                    // The stored session keeps the changed address, so the seven characters of
                    // "/api/v3" are cut off again. The commands that follow then start on the
                    // compatible route.
                    s.gateway_base_url = s.gateway_base_url.substr(0, s.gateway_base_url.size() - 7);
                }).ok());
    // Scripted replies are used in the order given. The first entry sets no status and lets one
    // request succeed; the second then fails the next request with status 400.
    svc_->script({{"path", kGenerations}, {"times", 1}});
    svc_->script({{"path", kGenerations}, {"status", 400}, {"body", R"({"error":{"message":"额度不足"}})"}});
    auto part = generate(request({{"provider", "seedream"}, {"model", "seedream-5-0"}, {"image_count", 3}}));
    ASSERT_TRUE(part.ok()) << part.error_text();
    EXPECT_EQ(generation_requests(), 2u);
    EXPECT_EQ(part.json()["completedRequests"], 1);
    ASSERT_EQ(part.json()["generationWarnings"].size(), 1u);
    // requestIndex counts from 1, so the failed second request is reported as 2.
    EXPECT_EQ(part.json()["generationWarnings"][0]["requestIndex"], 2);
    EXPECT_TRUE(part.json()["generationWarnings"][0]["message"].get<std::string>().starts_with("GENERATION_FATAL:额度不足"));

    // Request 1 fails: the command fails with that text.
    svc_->reset();
    svc_->script({{"path", kGenerations}, {"status", 400}, {"body", R"({"error":{"message":"额度不足"}})"}});
    // With no image finished there is no partial result to keep, so the error ends the command
    // instead of becoming a warning, and requests 2 and 3 are not sent.
    auto first = generate(request({{"provider", "seedream"}, {"model", "seedream-5-0"}, {"image_count", 3}}));
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(first.error_text().starts_with("GENERATION_FATAL:额度不足；endpoint=/v1/images/generations")) << first.error_text();
    EXPECT_EQ(generation_requests(), 1u);
}

TEST_F(GenerateCommand, FailuresArriveWithTheirCodes) {
    // Status 429 gives the retryable code, while the 400 in the Seedream test gives the fatal one.
    // The body has no message, so the text is built from the status line.
    svc_->script({{"path", kGenerations}, {"status", 429}, {"body", "{}"}});
    auto busy = generate(request());
    ASSERT_FALSE(busy.ok());
    EXPECT_TRUE(busy.error_text().starts_with("GENERATION_RETRYABLE:NewAPI 请求失败: 429 Too Many Requests")) << busy.error_text();

    // A successful status with an empty image list has a code of its own, separate from the codes
    // for a request that failed.
    svc_->script({{"path", kGenerations}, {"status", 200}, {"body", R"({"data":[]})"}});
    auto empty = generate(request());
    ASSERT_FALSE(empty.ok());
    EXPECT_TRUE(empty.error_text().starts_with("RESULT_RECEIVE_FAILED:生成接口返回成功，但响应中没有可提取的图片")) << empty.error_text();

    // The null body passes the first check, so the blank model is what gets reported.
    EXPECT_EQ(generate(request({{"body", nullptr}, {"model", "  "}})).error_text(), "生成模型不能为空");
    // request() can only set or replace keys, so the body is erased by hand to test its absence.
    json no_body = request();
    no_body.erase("body");
    EXPECT_EQ(generate(no_body).error_text(), "生成参数不能为空");
    EXPECT_EQ(generate(request({{"provider", "grok"}, {"model", "dall-e"}})).error_text(), "不支持的 Grok 图片模型：dall-e");

    // This comes last because the later commands would no longer have a session. The request
    // itself is valid, so the error comes from the missing session.
    session_runtime::reset_for_tests();
    EXPECT_EQ(generate(request()).error_text(), "登录会话已失效，请重新登录");
    // The failed command's "total" row says so.
    EXPECT_EQ(rows().back()["stage"], "total");
    EXPECT_EQ(rows().back()["outcome"], "failed");
    // Covers all the commands above: none of the failures left a file in the project folder.
    EXPECT_EQ(files_in(project()), 0u);
}

TEST_F(GenerateCommand, ThirdCommandWaitsForAPermitAndSignOutEndsIt) {
    auto& queue = ig::image_generation_semaphore();
    // The queue is shared by the whole process. A permit still held from an earlier test would
    // break the counts below, so the test stops here if two are not free.
    ASSERT_EQ(queue.available(), 2u);
    // The first arrival answers after 800 ms, the second holds on.
    svc_->script({{"path", kGenerations}, {"delayMs", 800}, {"times", 1}});
    // The delays go by order of arrival. Either a or b may get the short one, so the checks that
    // follow do not assume which of them finishes first.
    svc_->script({{"path", kGenerations}, {"delayMs", 20000}, {"times", 1}});
    auto a = start(request());
    auto b = start(request());
    // Both requests must have reached the gateway before c starts; only then is it certain that
    // both permits are taken and c has to wait.
    drive_until([&] { return generation_requests() == 2; });
    ASSERT_EQ(generation_requests(), 2u);
    auto c = start(request());
    drive_until([&] { return queue.waiting() == 1; });
    EXPECT_EQ(queue.waiting(), 1u);
    // The third starts once one of the two returned.
    const auto first_done = [&] {
        // wait_for(0s) only looks at the state and leaves the result in the future, so finish()
        // can still collect it at the end.
        return a.wait_for(0s) == std::future_status::ready || b.wait_for(0s) == std::future_status::ready;
    };
    drive_until(first_done);
    drive_until([&] { return generation_requests() == 3; });
    const auto reqs = svc_->requests(kGenerations);
    ASSERT_EQ(reqs.size(), 3u);
    const double first_arrival = std::min(reqs[0]["arrivedMs"].get<double>(), reqs[1]["arrivedMs"].get<double>());
    // A permit is held until the answer is in. If the first request arrived at 100 ms, the third
    // may not arrive before 900 ms.
    EXPECT_GE(reqs[2]["arrivedMs"].get<double>(), first_arrival + 800);
    // Once c is done, one permit is free and the slow command still holds the other. The next part
    // needs exactly this state.
    drive_until([&] { return c.wait_for(0s) == std::future_status::ready; });

    // A fourth and fifth: one runs beside the held one, the fifth waits; a
    // sign-out ends all of them, the waiting one without ever taking a permit.
    svc_->script({{"path", kGenerations}, {"delayMs", 20000}, {"times", 0}});
    auto d = start(request());
    // Waiting for the fourth request makes sure that d has the free permit before e starts;
    // otherwise e might take it.
    drive_until([&] { return generation_requests() == 4; });
    auto e = start(request());
    drive_until([&] { return queue.waiting() == 1; });
    ASSERT_EQ(queue.waiting(), 1u);
    auto out = test_support::run(client_service::sign_out());
    ASSERT_TRUE(out.ok());

    std::vector<Outcome> results;
    // Results are collected in starting order, so index 2 is c and index 4 is e in the checks
    // below.
    for (auto* f : {&a, &b, &c, &d, &e}) results.push_back(finish(*f));
    int ok = 0, cancelled = 0;
    for (const auto& r : results) {
        ok += r.ok();
        // Only the exact cancellation text counts, so a command that failed for another reason
        // would lower this number and show up.
        cancelled += !r.ok() && r.error_text() == "SESSION_CANCELLED";
    }
    EXPECT_EQ(ok, 2);  // the quick one and the third
    EXPECT_EQ(cancelled, 3);
    EXPECT_TRUE(results[2].ok()) << results[2].error_text();
    EXPECT_EQ(results[4].error_text(), "SESSION_CANCELLED");
    // Cancelled commands must give back their permits, and the waiting one must leave the queue. A
    // lost permit would also hold up later commands in this process.
    EXPECT_EQ(queue.available(), 2u);
    EXPECT_EQ(queue.waiting(), 0u);
    // The cancelled model request is recorded as interrupted.
    bool interrupted = false;
    // The file holds rows from five commands, so the loop asks whether at least one of them was
    // interrupted during the model request.
    for (const auto& row : rows()) interrupted |= row["stage"] == "model_response" && row["outcome"] == "interrupted";
    EXPECT_TRUE(interrupted);
}

TEST_F(GenerateCommand, WholeCommandLimitEndsAHangingDispatch) {
    svc_->script({{"path", kGenerations}, {"hang", true}});
    ig::GenerateOptions options;
    options.total_limit = 10s;  // scaled: the stand-in's lease must outlive it
    auto out = generate(request(), options);
    ASSERT_FALSE(out.ok());
    // The time in the message follows total_limit. The request had already been sent, so the
    // outcome is reported as unknown, and the text says that no automatic retry follows because it
    // could be charged twice.
    EXPECT_EQ(out.error_text(), "GENERATION_UNKNOWN:生成任务达到10秒总时限，结果状态未知；为避免重复计费不会自动重新生成。");
    const auto all = rows();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["stage"], "total");
    // The two rows differ on purpose: the stage that was running is "interrupted", while the
    // command as a whole is "failed".
    EXPECT_EQ(all.back()["outcome"], "failed");
    bool interrupted = false;
    for (const auto& row : all) interrupted |= row["stage"] == "model_response" && row["outcome"] == "interrupted";
    EXPECT_TRUE(interrupted);
}

TEST_F(GenerateCommand, WithoutALocalDataFolderNoRowsAndNoEvents) {
    // This replaces the folder set in SetUp(), and the project is approved again under the new
    // setting.
    set_local_data({});
    output_store::approve_output_root(project());
    const auto out = generate(request({{"progress_id", "p"}}));
    ASSERT_TRUE(out.ok()) << out.error_text();
    // Diagnostics are optional: the image is still saved when there is nowhere to write rows.
    // Progress events also stay away, although the request carries a progress id.
    EXPECT_EQ(files_in(project()), 1u);
    EXPECT_TRUE(test_support::fake_shell().events("image-generation-progress").empty());
    EXPECT_FALSE(fs::exists(tmp_ / "local" / "image-request-diagnostics"));
}

TEST_F(GenerateCommand, RegisteredAsAnAsyncCommand) {
    EXPECT_EQ(commands::application_registry().mode("client_generate_image"), commands::Mode::Async);
}

TEST(TimingLog, RotatesAtFourMebibytes) {
    const test_support::TempDir tmp("corvane-timing");
    const fs::path& dir = tmp.path;
    // Opening the stream empties an existing file, so each call sets the exact size whatever was
    // there before.
    const auto write_size = [&](const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); };
    write_size(dir / "timings.jsonl", timing::kRotateBytes - 1);
    ASSERT_TRUE(timing::append(dir, {{"a", 1}}).ok());
    EXPECT_FALSE(fs::exists(dir / "timings.previous.jsonl"));
    // The size is checked before the new row is added. One byte under the limit does not rotate,
    // so the file may end slightly above it. The row {"a":1} has seven characters plus a line
    // break, which makes the 8.
    EXPECT_EQ(fs::file_size(dir / "timings.jsonl"), timing::kRotateBytes - 1 + 8);

    // A file of exactly the limit does rotate.
    write_size(dir / "timings.jsonl", timing::kRotateBytes);
    write_size(dir / "timings.previous.jsonl", 3);
    ASSERT_TRUE(timing::append(dir, {{"b", 2}}).ok());
    // The older three-byte file is replaced, not extended: the size is the limit itself, not the
    // limit plus 3.
    EXPECT_EQ(fs::file_size(dir / "timings.previous.jsonl"), timing::kRotateBytes);
    std::ifstream in(dir / "timings.jsonl");
    std::string line;
    std::getline(in, line);
    // The row that triggered the rotation becomes the first line of the new file.
    EXPECT_EQ(line, R"({"b":2})");
}

TEST(TimingLog, StagesOutsideAGenerationWriteNothing) {
    // Without a generation the stage can still be used like any other: emitting an end outcome
    // marks it finished, so callers need no null check of their own.
    timing::Stage s = timing::start(nullptr, "model_response");
    s.emit("completed", json::object());
    EXPECT_TRUE(s.finished());
    // Nothing is asserted after this call; the test passes if it returns normally with a null
    // generation.
    timing::mark(nullptr, "command_enter");
}
