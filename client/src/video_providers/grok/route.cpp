/*
 * Turns two session commands into gateway calls that create a Grok video task and poll it. A
 * command's JSON is decoded into a request struct, checked, and sent through the bound session;
 * the reply is then searched for a task id, a status word or a video URL and rebuilt as a small
 * JSON object. No task state is kept between calls, so the caller must carry the id from the
 * create result into later queries. The request is checked before credentials are looked up, and a
 * download starts only when a poll reads a succeeded status together with a URL.
 */
#include "video_providers/grok/route.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/commands/path_fields.h"
#include "lib/gateway/gateway_text.h"
#include "lib/util/json_fields.h"
#include "session_runtime/native_session.h"
#include "session_runtime/session_command.h"
#include "video_download/download.h"
#include "video_providers/common.h"

#include <fmt/format.h>

#include <chrono>

namespace corvane::video_providers::grok {

namespace {

using gateway::response_message;

// Handed to each exchange separately, so a create that also tries the fallback address gets this
// limit twice.
constexpr auto kRequestLimit = std::chrono::seconds(90);
constexpr const char* kCredentialsText = "当前账号模型调用凭据无效，请重新登录";

// Exact, case-sensitive match: callers with free-form words, such as grok_video_status, lower-case
// them first.
bool in(std::string_view word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

struct Answer {
    long status = 0;
    Json body;
};

// Runs one exchange and parses its body, failing when either step fails. The HTTP status is
// carried back rather than judged, because the create path has to see 404 and 405 to try its
// second address. The coroutine does not copy what url and body refer to, so the caller must keep
// both alive until the co_await ends.
asio::awaitable<Result<Answer>> send(const session_runtime::CommandSession& bound, std::string_view method,
                                     const http::Url& url, const Json* body, ExchangeTexts texts) {
    auto reply = co_await exchange(bound, method, url, body, kRequestLimit, texts);
    if (!reply) co_return fail(std::move(reply).error());
    auto parsed = gateway::parse_newapi_response(
        reply->path, reply->status, gateway::response_debug_headers(reply->headers), reply->body);
    if (!parsed.value) co_return fail(std::move(parsed.error));
    co_return Answer{reply->status, std::move(*parsed.value)};
}

asio::awaitable<Result<Answer>> send_grok_video_create(const session_runtime::CommandSession& bound,
                                                       const http::Url& url, const Json& body) {
    co_return co_await send(bound, "POST", url, &body, {"Grok 视频任务创建失败: ", "Grok 视频任务响应读取失败: "});
}

// The base address comes from the bound session's credentials, not from the newapi_base_url in the
// request.
Result<http::Url> session_base(const session_runtime::CommandSession& bound) {
    auto credentials = session_runtime::managed_gateway_credentials(&bound);
    if (!credentials) return fail(std::move(credentials).error());
    return grok_video_base_url(credentials->gateway_base_url);
}

}  // namespace

// Ranges and allowed values are not tested here but in grok_video_request_body. Each reference
// image must be an object, and its url is the one field kept from it.
GrokVideoGenerationCreateRequest decode_create(const Json& j) {
    json_fields::require_object(j, "GrokVideoGenerationCreateRequest");
    GrokVideoGenerationCreateRequest r;
    read_gateway_sign_in(j, r);
    read_video_shape(j, r);
    for (const Json& image : json_fields::field_array(j, "referenceImages", true)) {
        json_fields::require_object(image, "GrokVideoReferenceImage");
        r.reference_images.push_back(json_fields::field_string(image, "url"));
    }
    return r;
}

GrokVideoGenerationGetRequest decode_get(const Json& j) {
    return read_gateway_task_query<GrokVideoGenerationGetRequest>(j, "GrokVideoGenerationGetRequest");
}

// Checks the request and builds the POST body; the first broken rule ends it with that rule's
// message. Nothing has been sent yet, so a refusal leaves no task behind on the gateway.
Result<Json> grok_video_request_body(const GrokVideoGenerationCreateRequest& r) {
    if (blank(r.access_token) || blank(r.user_id)) return fail(kCredentialsText);
    // Both sides lower-cased: a prefix written with capitals still matches.
    if (!starts_with_ci(r.model, "grok-imagine-video") && !starts_with_ci(r.model, "Vevozev"))
        return fail("请选择 Grok Imagine Video 模型");
    const std::string prompt(trim(r.prompt));
    if (prompt.empty()) return fail("Grok 视频提示词不能为空");
    if (!in(r.ratio, {"1:1", "4:3", "3:4", "3:2", "2:3", "16:9", "9:16"})) return fail("Grok 视频画面比例不受支持");
    if (r.resolution != "480p" && r.resolution != "720p") return fail("Grok 多参考图视频分辨率必须是 480p 或 720p");
    // The duration is unsigned, so the lower bound catches exactly 0.
    if (r.duration < 1 || r.duration > 15) return fail("Grok 视频时长必须在 1-15 秒之间");
    if (r.reference_images.empty() || r.reference_images.size() > 7) return fail("Grok 参考图片数量必须在 1-7 张之间");
    Json images = Json::array();
    for (const auto& url : r.reference_images) {
        const std::string_view t = trim(url);
        // rfind with position 0 can match only at the start, which makes it a prefix test that
        // does not scan the rest of a long data URL.
        if (t.rfind("https://", 0) != 0 && t.rfind("http://", 0) != 0 && t.rfind("data:image/", 0) != 0)
            return fail("Grok 参考图片必须是公网 URL 或图片 data URL");
        images.push_back({{"url", url}});
    }
    return Json{{"model", std::string(trim(r.model))}, {"prompt", prompt}, {"reference_images", images},
                {"duration", r.duration}, {"aspect_ratio", r.ratio}, {"resolution", r.resolution}};
}

// Reduces several reply layouts to one of five status words plus an error text. A missing or
// unknown word falls through to "queued", so the task still counts as open. For example,
// {"status":"Completed","message":"ok"} gives ("succeeded", "ok").
std::pair<std::string, std::string> grok_video_status(const Json& reply) {
    const std::string word = lower(first_text(reply, {{"status"}, {"data", "status"}, {"state"}, {"data", "state"},
                                                      {"task", "status"}, {"data", "task", "status"},
                                                      {"result", "status"}, {"data", "result", "status"},
                                                      {"output", "status"}, {"data", "output", "status"}})
                                       .value_or(""));
    // The paths include plain message and code fields, so this text can be filled on a running or
    // succeeded task. Judge failure by the status word, not by a non-empty error.
    const std::string error =
        first_text(reply, {{"error", "message"}, {"error"}, {"message"}, {"msg"}, {"code"}, {"data", "error", "message"},
                           {"data", "error"}, {"data", "message"}, {"data", "msg"}, {"task", "error"},
                           {"data", "task", "error"}, {"result", "error"}, {"data", "result", "error"}})
            .value_or("");
    if (in(word, {"done", "success", "complete", "completed", "succeeded"})) return {"succeeded", error};
    if (in(word, {"fail", "failed", "failure", "error", "errored"})) return {"failed", error};
    if (in(word, {"canceled", "cancelled"})) return {"cancelled", error};
    // "pending" and "submitted" count as running here; "queued" comes from the final return.
    if (in(word, {"running", "pending", "submitted", "processing", "in_progress", "in-progress"})) return {"running", error};
    return {"queued", error};
}

// Returns nothing when none of the paths yields text; the query then reports an empty videoUrl and
// skips the download.
std::optional<std::string> grok_video_url(const Json& reply) {
    return first_text(reply, {{"video", "url"}, {"video_url"}, {"url"}, {"data", "video", "url"}, {"data", "video_url"},
                              {"data", "url"}, {"output", "video", "url"}, {"output", "video_url"}});
}

asio::awaitable<Result<Json>> create_grok_video_generation_task(const GrokVideoGenerationCreateRequest& r,
                                                                const session_runtime::CommandSession& bound) {
    auto body = grok_video_request_body(r);
    if (!body) co_return fail(std::move(body).error());
    auto base = session_base(bound);
    if (!base) co_return fail(std::move(base).error());
    auto url = base->join("v1/videos/generations");
    if (!url) co_return fail(fmt::format("Grok 视频提交地址无效: {}", url.error()));
    auto answer = co_await send_grok_video_create(bound, *url, *body);
    if (!answer) co_return fail(std::move(answer).error());
    // These statuses are taken to mean that the gateway lacks the first address, so the same body
    // is posted to the second. Other error statuses must not reach this retry, since a second POST
    // could create a second task.
    if (answer->status == 404 || answer->status == 405) {
        auto fallback = base->join("v1/videos");
        if (!fallback) co_return fail(fmt::format("Grok 视频兼容提交地址无效: {}", fallback.error()));
        answer = co_await send_grok_video_create(bound, *fallback, *body);
        if (!answer) co_return fail(std::move(answer).error());
    }
    // Judges whichever answer came last, so after a fallback the first 404 or 405 no longer
    // matters.
    if (!ok_status(answer->status)) co_return fail(response_message(answer->body, "Grok 视频任务创建失败"));
    auto id = grok_video_task_id(answer->body);
    if (!id) co_return fail("Grok 视频任务响应缺少 request_id");
    // The status is set here, not read from the reply, and the fields after it echo the request.
    co_return Json{{"id", *id}, {"status", "queued"}, {"model", r.model}, {"ratio", r.ratio},
                   {"resolution", r.resolution}, {"duration", r.duration}};
}

// Makes one poll per call and does not wait for the task to finish; the caller repeats it while
// the status is open.
asio::awaitable<Result<Json>> get_grok_video_generation_task(const GrokVideoGenerationGetRequest& r,
                                                             const session_runtime::CommandSession& bound) {
    if (blank(r.access_token) || blank(r.user_id)) co_return fail(kCredentialsText);
    const std::string id(trim(r.task_id));
    // The id becomes part of the URL path, so its format is checked before the address is built.
    if (!is_task_id(id)) co_return fail("Grok 视频任务 ID 格式无效");
    auto base = session_base(bound);
    if (!base) co_return fail(std::move(base).error());
    auto url = base->join("v1/videos/" + id);
    if (!url) co_return fail(fmt::format("Grok 视频查询地址无效: {}", url.error()));
    auto answer = co_await send(bound, "GET", *url, nullptr, {"Grok 视频任务查询失败: ", "Grok 视频任务响应读取失败: "});
    if (!answer) co_return fail(std::move(answer).error());
    if (!ok_status(answer->status)) co_return fail(response_message(answer->body, "Grok 视频任务查询失败"));
    auto [word, error] = grok_video_status(answer->body);
    const std::string result_url = grok_video_url(answer->body).value_or("");
    // An empty localFilePath with a null downloadError means that no download was tried: the task
    // has not succeeded, or it succeeded without a URL.
    Json out{{"id", id}, {"status", word}, {"error", error}, {"videoUrl", result_url}, {"localFilePath", ""},
             {"downloadError", nullptr}};
    // A failed download fills downloadError and leaves the status "succeeded", so the caller still
    // gets the videoUrl. Polling a succeeded task again calls the download again.
    if (word == "succeeded" && !result_url.empty()) {
        auto saved = co_await video_download::download_generated_video(result_url, id, r.output_dir);
        if (saved)
            out["localFilePath"] = *saved;
        else
            out["downloadError"] = saved.error();
    }
    co_return out;
}

// Both handlers capture nothing: a coroutine lambda's captures live in the lambda object, not in
// the coroutine frame, and could be gone after a suspension. Index 0 is the single "request"
// record declared for each command.
void register_commands(commands::Registry& r) {
    session_runtime::add_session_command(
        r, "create_grok_video_generation_task",
        {commands::record<GrokVideoGenerationCreateRequest>("request", &decode_create)},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto made = co_await create_grok_video_generation_task(c.record<GrokVideoGenerationCreateRequest>(0), s);
            co_return Outcome::from(std::move(made));
        });
    session_runtime::add_session_command(
        r, "get_grok_video_generation_task", {commands::record<GrokVideoGenerationGetRequest>("request", &decode_get)},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto task = co_await get_grok_video_generation_task(c.record<GrokVideoGenerationGetRequest>(0), s);
            co_return Outcome::from(std::move(task));
        });
}

}  // namespace corvane::video_providers::grok
