/*
 * Creates video tasks on the Ark service and queries them, saving the video once a task has
 * succeeded. A command decodes its request, puts in the key and the configured address, and runs
 * the matching coroutine on a strand of its own. Both coroutines check their input before anything
 * is sent, build the address with video_generation_tasks_url and go through call_ark, which leaves
 * judging the HTTP status to them. A task is not remembered here between calls: the caller passes
 * its id back with each query.
 */
#include "video_providers/ark/route.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/commands/path_fields.h"
#include "lib/gateway/gateway_text.h"
#include "lib/http/client.h"
#include "lib/util/json_fields.h"
#include "lib/util/limit.h"
#include "runtime/runtime.h"
#include "video_download/download.h"
#include "video_providers/common.h"
#include "video_providers/settings.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>

namespace corvane::video_providers::ark {

namespace {

using gateway::response_message;

// Bounds one call to the service, reply body included. The download that may follow a query runs
// outside it.
constexpr auto kRequestLimit = std::chrono::seconds(60);
constexpr std::string_view kTasksPath = "/api/v3/contents/generations/tasks";

bool in(std::string_view word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

// HTTP wake-ups are posted to the awaiting strand: the commands run on one.
template <class T>
asio::awaitable<T> on_strand(asio::awaitable<T> op) {
    // Each operation gets a new strand, so two commands do not serialize each other.
    co_return co_await asio::co_spawn(asio::make_strand(runtime::get().io()), std::move(op), asio::use_awaitable);
}

struct Answer {
    long status = 0;
    Json body;
};

// One call with the key as its bearer credential, within the time limit.
asio::awaitable<Result<Answer>> call_ark(std::string method, std::string url, std::string key,
                                         std::optional<std::string> body, std::string failed_prefix) {
    http::Request req;
    req.method = method;
    req.url = url;
    req.header("Authorization", "Bearer " + key, /*sensitive=*/true);
    req.header("Accept", "application/json");
    if (body) req.json_body(std::move(*body));
    // Two layers come back: the outer one is empty when the time ran out, the inner one holds the
    // fetch's own result or error. The outer must be tested first.
    auto got = co_await with_limit(kRequestLimit, http::fetch(std::move(req)));
    if (!got) co_return fail(failed_prefix + http::kTimeLimitText);
    if (!got->ok()) co_return fail(failed_prefix + got->error().text);
    // The body is parsed whatever the status, because callers read the service's error message
    // from it. A reply that is not JSON therefore ends with the parse text, even on an error
    // status.
    auto parsed = parse_json_text(got->value().body);
    if (!parsed) co_return fail(fmt::format("视频任务响应解析失败: {}", parsed.error()));
    co_return Answer{got->value().head.status, std::move(parsed).value()};
}

// Gives null for a missing key, so the query's result has the same keys whatever the service left
// out.
Json copied(const Json& reply, const char* key) {
    return reply.is_object() && reply.contains(key) ? reply[key] : Json();
}

// Reads a string one level down, such as "u" from {"content":{"video_url":"u"}}. A missing key, a
// null or another type gives an empty string and not an error.
std::string inner_text(const Json& reply, const char* outer, const char* key) {
    if (!reply.is_object()) return {};
    auto o = reply.find(outer);
    if (o == reply.end() || !o->is_object()) return {};
    auto v = o->find(key);
    return v != o->end() && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

VideoGenerationCreateRequest decode_create(const Json& j) {
    json_fields::require_object(j, "VideoGenerationCreateRequest");
    VideoGenerationCreateRequest r;
    // Address and key may be absent: the command replaces the address, and replaces the key too
    // when a key source is set. Without a source, an empty key is refused when the body is built.
    r.api_base_url = json_fields::field_opt_string(j, "apiBaseUrl").value_or("");
    r.api_key = json_fields::field_opt_string(j, "apiKey").value_or("");
    read_video_shape(j, r);
    r.generate_audio = json_fields::field_bool(j, "generateAudio");
    r.web_search = json_fields::field_bool(j, "webSearch");
    r.assets = read_kind_url_assets<VideoGenerationAssetRequest>(j, true, "VideoGenerationAssetRequest");
    return r;
}

VideoGenerationGetRequest decode_get(const Json& j) {
    json_fields::require_object(j, "VideoGenerationGetRequest");
    // The values fill the struct by position, so their order must follow its members: address,
    // key, task id, output folder.
    return {json_fields::field_opt_string(j, "apiBaseUrl").value_or(""), json_fields::field_opt_string(j, "apiKey").value_or(""),
            json_fields::field_string(j, "taskId"), commands::field_path(j, "outputDir")};
}

Result<http::Url> video_generation_tasks_url(std::string_view base) {
    auto url = http::Url::parse(trim(base));
    if (!url) return fail(fmt::format("rirodiro API 地址无效: {}", url.error()));
    if (!secure_or_loopback(*url)) return fail("rirodiro API 地址必须使用 HTTPS；仅本机调试允许 HTTP");
    std::string path = url->path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty() || path == "/api/v3") path = std::string(kTasksPath);
    if (path != kTasksPath)
        return fail("rirodiro API 地址应填写服务根地址，或完整的 /api/v3/contents/generations/tasks 地址");
    url->set_path_only(path);
    return url;
}

// Checks the whole request before any network use and returns the first failure. The key is only
// checked for presence here; it does not become part of the body.
Result<Json> build_video_generation_body(const VideoGenerationCreateRequest& r) {
    if (blank(r.api_key)) return fail("rirodiro API Key 不能为空");
    if (!in(r.model, {"doubao-seedance-2-0-260128", "doubao-seedance-2-0-fast-260128", "doubao-seedance-2-0-mini-260615"}))
        return fail("不支持的视频模型");
    if (!in(r.ratio, {"1:1", "4:3", "3:4", "16:9", "9:16", "21:9", "adaptive"})) return fail("不支持的画面比例");
    if (r.resolution != "480p" && r.resolution != "720p") return fail("分辨率必须是 480p 或 720p");
    if (r.duration < 4 || r.duration > 15) return fail("当前 rirodiro 2.0 视频时长必须在 4-15 秒之间");
    // A prompt of white space alone counts as empty, which is allowed as long as there is at least
    // one asset; the text entry is then left out.
    const std::string prompt(trim(r.prompt));
    if (prompt.empty() && r.assets.empty()) return fail("视频提示词和参考素材不能同时为空");
    Json content = Json::array();
    if (!prompt.empty()) content.push_back({{"type", "text"}, {"text", prompt}});
    for (const auto& a : r.assets) {
        const std::string url(trim(a.url));
        if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0 && url.rfind("asset://", 0) != 0)
            return fail("参考素材必须先通过 PictShare OSS 中转为公网 URL");
        if (!in(a.kind, {"image", "video", "audio"})) return fail("参考素材类型不受支持");
        // The kind names both the entry's type and the key holding its address, so it has to be
        // checked first. "image" gives type "image_url", an "image_url" object with the url, and
        // role "reference_image".
        const std::string type = a.kind + "_url";
        content.push_back({{"type", type}, {type, {{"url", url}}}, {"role", "reference_" + a.kind}});
    }
    Json body{{"model", r.model}, {"content", content}, {"resolution", r.resolution}, {"ratio", r.ratio},
              {"duration", r.duration}, {"generate_audio", r.generate_audio}};
    // "tools" is present only when web search is on; otherwise the key is absent, not an empty
    // list.
    if (r.web_search) body["tools"] = Json::array({{{"type", "web_search"}}});
    return body;
}

asio::awaitable<Result<Json>> create_video_generation_task(VideoGenerationCreateRequest r) {
    auto body = build_video_generation_body(r);
    if (!body) co_return fail(std::move(body).error());
    auto url = video_generation_tasks_url(r.api_base_url);
    if (!url) co_return fail(std::move(url).error());
    auto answer = co_await call_ark("POST", url->text(), std::string(trim(r.api_key)), body->dump(), "视频任务创建失败: ");
    if (!answer) co_return fail(std::move(answer).error());
    if (!ok_status(answer->status)) co_return fail(response_message(answer->body, "视频任务创建失败"));
    // Points into answer's body, so answer must stay alive and unmoved until the result is built.
    const Json* id = answer->body.is_object() && answer->body.contains("id") ? &answer->body["id"] : nullptr;
    if (!id || !id->is_string() || blank(id->get_ref<const std::string&>())) co_return fail("视频任务响应缺少任务 ID");
    // Only the id comes from the service. The status is set to "queued" here, and the other values
    // repeat the request.
    co_return Json{{"id", *id}, {"status", "queued"}, {"model", r.model}, {"ratio", r.ratio},
                   {"resolution", r.resolution}, {"duration", r.duration}};
}

// Reports a task's state, and downloads its video when it has succeeded. A task that failed at the
// service is still a successful result here, with its status and error text inside; an error means
// the query or the download failed.
asio::awaitable<Result<Json>> get_video_generation_task(VideoGenerationGetRequest r) {
    const std::string key(trim(r.api_key));
    const std::string id(trim(r.task_id));
    if (key.empty() || id.empty()) co_return fail("查询视频任务缺少 API Key 或任务 ID");
    // The id becomes part of the request path, so a character such as "/" or "?" would change
    // which address is called. "a/b" is refused before a URL is built.
    if (!is_task_id(id)) co_return fail("视频任务 ID 格式无效");
    auto base = video_generation_tasks_url(r.api_base_url);
    if (!base) co_return fail(std::move(base).error());
    std::string path = base->path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    base->set_path_only(path + "/" + id);
    auto answer = co_await call_ark("GET", base->text(), key, std::nullopt, "视频任务查询失败: ");
    if (!answer) co_return fail(std::move(answer).error());
    if (!ok_status(answer->status)) co_return fail(response_message(answer->body, "视频任务查询失败"));
    const Json& reply = answer->body;
    const Json* status = reply.is_object() && reply.contains("status") ? &reply["status"] : nullptr;
    // A reply without a string status is reported as "queued", not as an error.
    const std::string word = status && status->is_string() ? status->get<std::string>() : "queued";
    const std::string video_url = inner_text(reply, "content", "video_url");
    Json out{{"id", id}, {"status", word}, {"error", inner_text(reply, "error", "message")}, {"videoUrl", video_url},
             {"localFilePath", ""}, {"resolution", copied(reply, "resolution")}, {"ratio", copied(reply, "ratio")},
             {"duration", copied(reply, "duration")}};
    // A succeeded task without a video address returns normally with an empty localFilePath. Later
    // queries of a finished task come through here again; the download answers with the existing
    // file instead of fetching twice. If saving fails, the whole query fails.
    if (word == "succeeded" && !video_url.empty()) {
        auto saved = co_await video_download::download_generated_video(video_url, id, r.output_dir);
        if (!saved) co_return fail(std::move(saved).error());
        out["localFilePath"] = *saved;
    }
    co_return out;
}

namespace {

// The stored key when a source is given, else the request's own.
Result<std::string> key_for(const KeySource& source, shell::Shell* app, const std::string& given) {
    // An empty KeySource tests false. When a source is set, its error is passed on, with no
    // fallback to the request's key.
    if (!source) return given;
    return source(app);
}

}  // namespace

// Each handler captures its own copy of key_source, since the handlers outlive this call.
void register_commands(commands::Registry& r, KeySource key_source) {
    r.add_async("create_video_generation_task",
                {commands::record<VideoGenerationCreateRequest>("request", &decode_create)},
                [key_source](commands::Call c) -> asio::awaitable<Outcome> {
                    // Copied because the key and address are overwritten before the request is
                    // moved into the operation.
                    VideoGenerationCreateRequest req = c.record<VideoGenerationCreateRequest>(0);
                    auto key = key_for(key_source, c.app, req.api_key);
                    if (!key) co_return Outcome::error(std::move(key).error());
                    req.api_key = std::move(key).value();
                    // The key goes to the configured service only, whatever the page named.
                    req.api_base_url = ark_base_url();
                    auto op = on_strand(create_video_generation_task(std::move(req)));
                    auto made = co_await std::move(op);
                    co_return Outcome::from(std::move(made));
                });
    r.add_async("get_video_generation_task", {commands::record<VideoGenerationGetRequest>("request", &decode_get)},
                [key_source](commands::Call c) -> asio::awaitable<Outcome> {
                    VideoGenerationGetRequest req = c.record<VideoGenerationGetRequest>(0);
                    auto key = key_for(key_source, c.app, req.api_key);
                    if (!key) co_return Outcome::error(std::move(key).error());
                    req.api_key = std::move(key).value();
                    // Replaced here too, so a query goes to the configured address just as a
                    // creation does.
                    req.api_base_url = ark_base_url();
                    auto op = on_strand(get_video_generation_task(std::move(req)));
                    auto task = co_await std::move(op);
                    co_return Outcome::from(std::move(task));
                });
}

}  // namespace corvane::video_providers::ark
