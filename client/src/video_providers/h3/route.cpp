/*
 * Creates and polls MiniMax-H3 video tasks for two session commands. On create, the decoded
 * request passes the general limits, then the rules of its reference mode, then a URL check per
 * asset, and only then becomes a JSON body that is posted through the session's gateway. On a
 * query, the reply is reduced to a status word, an error text and a video URL, and a finished
 * video is downloaded before the result is returned. No task state is kept between calls; the task
 * id links the two commands.
 */
#include "video_providers/h3/route.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/commands/path_fields.h"
#include "lib/gateway/gateway_text.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"
#include "session_runtime/native_session.h"
#include "session_runtime/session_command.h"
#include "video_download/download.h"
#include "video_providers/common.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace corvane::video_providers::h3 {

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(120);
// Serves both as the name to compare with and as the spelling that is sent, whatever case the
// request used.
constexpr const char* kModel = "MiniMax-H3";

bool in(std::string_view word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

// none_ok decides what an absent role means: reference mode accepts it, because sent_role later
// fills in a default.
bool role_is(const H3VideoAssetRequest& a, std::initializer_list<const char*> roles, bool none_ok) {
    if (!a.role) return none_ok;
    return in(*a.role, roles);
}

// The last branch is reached only for "audio": mode_rules has already refused assets of other
// kinds by the time build_body calls this.
const char* content_type(const std::string& kind) {
    return kind == "image" ? "image_url" : kind == "video" ? "video_url" : "audio_url";
}

// Gives the role written into the body. A missing role is derived from the kind, so "video"
// becomes "reference_video". The index image goes out as a plain "reference_image", which leaves
// its place ahead of the other assets as its only mark.
std::string sent_role(const H3VideoAssetRequest& a) {
    if (!a.role) return "reference_" + a.kind;
    if (*a.role == "reference_index") return "reference_image";
    return *a.role;
}

// Checks that the assets and ratio fit the chosen mode. build_body must call it after testing the
// mode name, since an unknown mode would fall through to the text rules, and after making sure
// that the index asset is an image.
Done<> mode_rules(const H3VideoGenerationCreateRequest& r, std::size_t images, std::size_t index_count) {
    // Images without the index image; the comparison keeps the unsigned subtraction from wrapping.
    // Nine images with one index give 8 originals, which pass, while nine without an index give 9
    // and are refused.
    const std::size_t originals = images > index_count ? images - index_count : 0;
    const auto& a = r.assets;
    constexpr const char* kFrameRatio = "H3 首帧、尾帧和首尾帧模式必须使用 adaptive 比例";
    if (r.mode == "reference") {
        if (originals > 8) return fail("H3 多参考图模式最多上传8张原图和1张索引图");
        for (const auto& x : a) {
            // Each kind may carry only its own reference role or none, so an asset of an unknown
            // kind fails here too.
            const bool ok = (x.kind == "image" && role_is(x, {"reference_image", "reference_index"}, true)) ||
                            (x.kind == "video" && role_is(x, {"reference_video"}, true)) ||
                            (x.kind == "audio" && role_is(x, {"reference_audio"}, true));
            if (!ok) return fail("H3 多参考图模式不能混用首帧或尾帧角色");
        }
        // Three or more originals need an index image and one or two must not have it. So 3 images
        // without an index are refused, 3 plus an index pass, and 2 plus an index are refused.
        if (index_count == 0 && originals >= 3) return fail("H3 三张以上图片必须附带1张索引图");
        if (index_count > 0) {
            // front() is valid because a counted index means that the list is not empty.
            if (a.front().role != std::optional<std::string>("reference_index"))
                return fail("H3 索引图必须排在所有原始参考素材之前");
            if (originals < 3) return fail("H3 一到两张图片不能附带索引图");
        }
        return {};
    }
    if (r.mode == "first_frame") {
        // An absent role compares unequal to "first_frame", so frame modes need the role spelled
        // out, unlike reference mode.
        if (a.size() != 1 || a[0].kind != "image" || a[0].role != std::optional<std::string>("first_frame"))
            return fail("首帧模式必须提供一个 first_frame 图片");
        if (r.ratio != "adaptive") return fail(kFrameRatio);
        return {};
    }
    if (r.mode == "last_frame") {
        if (a.size() != 1 || a[0].kind != "image" || a[0].role != std::optional<std::string>("last_frame"))
            return fail("尾帧模式必须提供一个 last_frame 图片");
        if (r.ratio != "adaptive") return fail(kFrameRatio);
        return {};
    }
    if (r.mode == "first_last") {
        // The size is tested first so that a[0] and a[1] exist. Order matters: the same two images
        // swapped are refused.
        if (a.size() != 2 || a[0].kind != "image" || a[1].kind != "image" ||
            a[0].role != std::optional<std::string>("first_frame") || a[1].role != std::optional<std::string>("last_frame"))
            return fail("首尾帧模式必须按 first_frame、last_frame 顺序提供两张图片");
        if (r.ratio != "adaptive") return fail(kFrameRatio);
        return {};
    }
    // text
    if (!a.empty()) return fail("文生视频模式不能携带参考素材");
    // With no image to take a shape from, text mode needs a fixed ratio, the reverse of the frame
    // modes.
    if (r.ratio == "adaptive") return fail("H3 文生视频必须选择明确的画面比例");
    return {};
}

struct Sent {
    long status;
    Json body;
};

// Sends one request and parses the reply before anyone looks at the status. An error page that is
// not JSON therefore fails here, with the endpoint and status in the message; a JSON error reply
// is returned for accepted to judge.
asio::awaitable<Result<Sent>> send_json(const session_runtime::CommandSession& bound, std::string_view method,
                                        const http::Url& url, const Json* body) {
    auto reply = co_await exchange(bound, method, url, body, kRequestLimit, {"H3 请求失败: ", "H3 响应读取失败: "});
    if (!reply) co_return fail(std::move(reply).error());
    auto parsed = parse_json_text(reply->body);
    if (!parsed)
        co_return fail(fmt::format("H3 响应不是可解析 JSON：endpoint={} status={} error={}", reply->path,
                                   gateway::status_text(reply->status), parsed.error()));
    co_return Sent{reply->status, std::move(parsed).value()};
}

// A 2xx status is not enough, since the body can still report a failure: status 200 with
// {"success": false} or {"type": "error"} is refused. A success field that is not a boolean is
// ignored.
bool accepted(const Sent& s) {
    if (s.status < 200 || s.status > 299) return false;
    if (s.body.is_object()) {
        auto ok = s.body.find("success");
        if (ok != s.body.end() && ok->is_boolean() && !ok->get<bool>()) return false;
        auto type = s.body.find("type");
        if (type != s.body.end() && type->is_string() && type->get<std::string>() == "error") return false;
    }
    return true;
}

Result<http::Url> session_base(const session_runtime::CommandSession& bound) {
    auto credentials = session_runtime::managed_gateway_credentials(&bound);
    if (!credentials) return fail(std::move(credentials).error());
    return valid_gateway_base(credentials->gateway_base_url);
}

bool existing_dir(const std::string& p) {
    // The error_code overload makes a failed lookup return false instead of throwing.
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

}  // namespace

H3VideoGenerationCreateRequest decode_create(const Json& j) {
    json_fields::require_object(j, "H3VideoGenerationCreateRequest");
    H3VideoGenerationCreateRequest r;
    read_video_shape(j, r);
    r.mode = json_fields::field_string(j, "mode");
    for (const Json& a : json_fields::field_array(j, "assets", true)) {
        json_fields::require_object(a, "H3VideoAssetRequest");
        // Aggregate initialisation follows the member order kind, url, role. Reordering the
        // struct's strings would still compile but swap their values.
        r.assets.push_back({json_fields::field_string(a, "kind"), json_fields::field_string(a, "url"),
                            json_fields::field_opt_string(a, "role")});
    }
    r.output_dir = commands::field_path(j, "outputDir");
    return r;
}

H3VideoGenerationGetRequest decode_get(const Json& j) {
    json_fields::require_object(j, "H3VideoGenerationGetRequest");
    return {json_fields::field_string(j, "taskId"), commands::field_path(j, "outputDir")};
}

// Trims before parsing, and build_body trims again when it writes the URL, so the text checked is
// the text sent.
Done<> validate_url(std::string_view text) {
    auto url = http::Url::parse(trim(text));
    if (!url) return fail("H3 参考素材 URL 无效");
    if (!secure_or_loopback(*url)) return fail("H3 参考素材必须先通过 OSS 中转为公网 HTTPS URL");
    return {};
}

// Returns the gateway base in a form that relative paths can be joined to. It refuses embedded
// credentials, an address that secure_or_loopback turns down, and a path that does not end in the
// relay endpoint.
Result<http::Url> valid_gateway_base(std::string_view base) {
    auto url = http::Url::parse(trim(base));
    if (!url) return fail(fmt::format("H3 网关地址无效: {}", url.error()));
    if (url->has_userinfo()) return fail("H3 网关地址不能包含内嵌凭据");
    if (!secure_or_loopback(*url)) return fail("H3 网关地址必须使用 HTTPS；仅本机调试允许 HTTP");
    std::string path = url->path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    constexpr std::string_view kSuffix = "/gateway/newapi";
    // The size test must come first, because the subtraction would wrap on a shorter path. The
    // suffix starts with a slash, so "/a/gateway/newapi" matches and "/mygateway/newapi" does not.
    if (path.size() < kSuffix.size() || path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return fail("当前登录会话没有可用的 /gateway/newapi 中转端点");
    // The slashes stripped above are replaced by exactly one. Under the usual rules for relative
    // URLs, a base without it would lose "newapi" when "v2/..." is joined.
    url->set_path_only(path + "/");
    return url;
}

// Checks the whole request and returns the body to post, or the message of the first broken rule.
// It sends nothing, so a refused request creates no task.
Result<Json> build_body(const H3VideoGenerationCreateRequest& r) {
    if (!text::iequals_ascii(trim(r.model), kModel))
        return fail("请选择 MiniMax-H3 模型，H3-Max 不在本软件支持范围内");
    const std::string prompt(trim(r.prompt));
    if (prompt.empty()) return fail("H3 视频提示词不能为空");
    if (r.duration != 5 && r.duration != 10 && r.duration != 15) return fail("H3 视频时长只能选择 5、10 或 15 秒");
    if (r.resolution != "768P" && r.resolution != "2K") return fail("H3 分辨率只能选择 768P 或 2K");
    if (!in(r.ratio, {"1:1", "4:3", "3:4", "16:9", "9:16", "21:9", "adaptive"})) return fail("H3 画面比例不受支持");
    if (!in(r.mode, {"text", "reference", "first_frame", "last_frame", "first_last"})) return fail("H3 参考模式不受支持");
    // Equals the sum of the limits per kind below, 9 + 3 + 3, but also bounds assets of an unknown
    // kind, which none of those counters sees.
    if (r.assets.size() > 15) return fail("H3 参考素材数量超过安全上限");
    // A placeholder left in the prompt means that the caller has not yet replaced it, so the
    // request stops here.
    if (prompt.find("@图片") != std::string::npos) return fail("H3 提示词中的 @图片编号必须在提交前解析");
    std::size_t images = 0, videos = 0, audios = 0, index_count = 0;
    for (const auto& a : r.assets) {
        // Each comparison adds 0 or 1. An index image is counted in both images and index_count,
        // which is why mode_rules subtracts one from the other.
        images += a.kind == "image";
        videos += a.kind == "video";
        audios += a.kind == "audio";
        index_count += a.role == std::optional<std::string>("reference_index");
    }
    if (index_count > 1) return fail("H3 多参考图只能上传1张索引图");
    for (const auto& a : r.assets)
        if (a.role == std::optional<std::string>("reference_index") && a.kind != "image") return fail("H3 索引图必须是图片");
    // Nine images leaves room for 8 originals and the index.
    if (images > 9 || videos > 3 || audios > 3) return fail("H3 参考素材限制为图片9张、视频3个、音频3个");
    if (auto ok = mode_rules(r, images, index_count); !ok) return fail(ok.error());

    // The prompt is the first content item and the assets follow in request order, which keeps the
    // index image ahead of the other references.
    Json content = Json::array({{{"type", "text"}, {"text", prompt}}});
    for (const auto& a : r.assets) {
        if (auto ok = validate_url(a.url); !ok) return fail(ok.error());
        const char* type = content_type(a.kind);
        // The type name is also the key that holds the URL: an image gives
        // {"type":"image_url","image_url":{"url":...},"role":"reference_image"}.
        content.push_back({{"type", type}, {type, {{"url", std::string(trim(a.url))}}}, {"role", sent_role(a)}});
    }
    return Json{{"model", kModel}, {"content", content}, {"resolution", r.resolution}, {"ratio", r.ratio},
                {"duration", r.duration}};
}

std::string response_message(const Json& reply, std::string_view fallback) {
    return first_text(reply, {{"error", "message"}, {"data", "error", "message"}, {"data", "message"}, {"message"},
                              {"error"}, {"detail"}, {"msg"}})
        .value_or(std::string(fallback));
}

// Returns nothing when none of these paths yields text; create then fails, because a task without
// an id could not be polled.
std::optional<std::string> task_id(const Json& reply) {
    return first_text(reply, {{"task_id"}, {"taskId"}, {"id"}, {"request_id"}, {"data", "task_id"}, {"data", "taskId"},
                              {"data", "id"}, {"data", "request_id"}, {"task", "id"}, {"task", "task_id"},
                              {"data", "task", "id"}, {"data", "task", "task_id"}});
}

std::optional<std::string> video_url(const Json& reply) {
    return first_text(reply, {{"task", "content", "url"}, {"task", "content", "video_url"}, {"content", "url"},
                              {"content", "video_url"}, {"data", "task", "content", "url"},
                              {"data", "task", "content", "video_url"}, {"data", "content", "url"},
                              {"data", "content", "video_url"}, {"video_url"}, {"url"}});
}

// A reply without a status word is read as "queued", the same as a task that says so itself.
std::pair<std::string, std::string> status(const Json& reply) {
    const std::string word = lower(first_text(reply, {{"status"}, {"state"}, {"task", "status"}, {"data", "status"},
                                                      {"data", "state"}, {"data", "task", "status"}})
                                       .value_or("queued"));
    // Includes plain message fields, so a non-empty text does not prove a failure; the narrower
    // lookup further down leaves them out.
    std::string error = first_text(reply, {{"task", "error", "message"}, {"task", "error"},
                                           {"data", "task", "error", "message"}, {"data", "task", "error"},
                                           {"error", "message"}, {"error"}, {"message"}, {"msg"}, {"data", "error"}})
                            .value_or("");
    if (in(word, {"done", "success", "succeeded", "complete", "completed"})) return {"succeeded", error};
    if (in(word, {"fail", "failed", "failure", "error", "expired", "timeout"})) return {"failed", error};
    if (in(word, {"canceled", "cancelled"})) return {"cancelled", error};
    if (in(word, {"running", "pending", "submitted", "processing", "in_progress", "in-progress"})) return {"running", error};
    // An accepted task often says "queued" beside a plain message: still open.
    if (word == "queued") return {"queued", error};
    // Any other word fails the task only on a real error, never on a message.
    const bool real_error = first_text(reply, {{"task", "error", "message"}, {"task", "error"},
                                               {"data", "task", "error", "message"}, {"data", "task", "error"},
                                               {"error", "message"}, {"error"}, {"data", "error"}})
                                .has_value();
    // An unknown word such as "preparing" beside {"message":"ok"} stays "queued" with the text
    // "ok"; beside {"error":{"message":"x"}} it becomes "failed" with "x".
    return {real_error ? "failed" : "queued", error};
}

asio::awaitable<Result<Json>> create_h3_video_generation_task(const H3VideoGenerationCreateRequest& r,
                                                              const session_runtime::CommandSession& bound) {
    // Checked before anything is sent, so that no task is started whose video has nowhere to go.
    // The directory is not part of the body; each query brings its own.
    if (!existing_dir(std::string(trim(r.output_dir)))) co_return fail("H3 视频保存目录不存在，请重新选择");
    auto body = build_body(r);
    if (!body) co_return fail(std::move(body).error());
    auto base = session_base(bound);
    if (!base) co_return fail(std::move(base).error());
    auto url = base->join("v2/video_generation");
    if (!url) co_return fail(fmt::format("H3 创建地址无效: {}", url.error()));
    auto sent = co_await send_json(bound, "POST", *url, &*body);
    if (!sent) co_return fail(std::move(sent).error());
    if (!accepted(*sent)) co_return fail(response_message(sent->body, "H3 视频任务创建失败"));
    auto id = task_id(sent->body);
    if (!id) co_return fail("H3 创建响应缺少 task_id");
    // The status is set here rather than read from the reply, and the model is the canonical name,
    // not the request's spelling.
    co_return Json{{"id", *id}, {"status", "queued"}, {"model", kModel}, {"resolution", r.resolution},
                   {"ratio", r.ratio}, {"duration", r.duration}};
}

// Makes one poll per call. A download error fails the whole query, so a result with status
// "succeeded" always comes with a finished download.
asio::awaitable<Result<Json>> get_h3_video_generation_task(const H3VideoGenerationGetRequest& r,
                                                           const session_runtime::CommandSession& bound) {
    const std::string id(trim(r.task_id));
    // The id goes into the URL path and on to the download, so its length and format are checked
    // first.
    if (id.size() > 128 || !is_task_id(id)) co_return fail("H3 视频任务 ID 格式无效");
    auto base = session_base(bound);
    if (!base) co_return fail(std::move(base).error());
    auto url = base->join("v2/query/video_generation/" + id);
    if (!url) co_return fail(fmt::format("H3 查询地址无效: {}", url.error()));
    auto sent = co_await send_json(bound, "GET", *url, nullptr);
    if (!sent) co_return fail(std::move(sent).error());
    if (!accepted(*sent)) co_return fail(response_message(sent->body, "H3 视频任务查询失败"));
    auto [word, error] = status(sent->body);
    const std::string result_url = video_url(sent->body).value_or("");
    // Without a URL there is nothing to download, so a finished task is reported as an error here.
    if (word == "succeeded" && result_url.empty()) co_return fail("H3 任务已完成，但查询响应缺少 task.content.url");
    // Gives cancelled and failed tasks a text when the reply has none; open tasks keep an empty
    // error.
    if (error.empty() && word == "cancelled") error = "H3 视频任务已取消";
    if (error.empty() && word == "failed") error = "H3 视频任务生成失败";
    std::string local;
    if (word == "succeeded") {
        // Runs on every poll that reads "succeeded", including repeated ones for the same task.
        auto saved = co_await video_download::download_generated_video(result_url, id, r.output_dir);
        if (!saved) co_return fail(std::move(saved).error());
        local = std::move(saved).value();
    }
    co_return Json{{"id", id}, {"status", word}, {"error", error}, {"videoUrl", result_url}, {"localFilePath", local},
                   {"model", kModel}};
}

// The handlers capture nothing, so no captured value can be lost while a coroutine is suspended.
// Index 0 is the one "request" record each command declares.
void register_commands(commands::Registry& r) {
    session_runtime::add_session_command(
        r, "create_h3_video_generation_task",
        {commands::record<H3VideoGenerationCreateRequest>("request", &decode_create)},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto made = co_await create_h3_video_generation_task(c.record<H3VideoGenerationCreateRequest>(0), s);
            co_return Outcome::from(std::move(made));
        });
    session_runtime::add_session_command(
        r, "get_h3_video_generation_task", {commands::record<H3VideoGenerationGetRequest>("request", &decode_get)},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto task = co_await get_h3_video_generation_task(c.record<H3VideoGenerationGetRequest>(0), s);
            co_return Outcome::from(std::move(task));
        });
}

}  // namespace corvane::video_providers::h3
