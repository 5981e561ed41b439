/*
 * Creates video tasks through the session's gateway, polls them and saves the finished file. A
 * creation request is checked and turned into a JSON body before anything is sent, and the answer
 * hands back the task id that later queries need. A query reads status, error text and video
 * address out of replies of many shapes through ordered path lists, then downloads the video
 * inside the same call once the status is "succeeded". Failures travel as Result values and end
 * the coroutine early, except for a failed download, which is reported inside an otherwise
 * successful answer. The path lists are built once and only read afterwards.
 */
#include "video_providers/seedance/route.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/commands/path_fields.h"
#include "lib/gateway/gateway_text.h"
#include "lib/http/client.h"
#include "lib/util/limit.h"
#include "lib/fs/path_text.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"
#include "session_runtime/managed.h"
#include "session_runtime/native_session.h"
#include "session_runtime/session_command.h"
#include "video_download/download.h"
#include "video_providers/common.h"
#include "video_providers/seedance/resolution.h"

#include <fmt/format.h>

#include <chrono>

namespace corvane::video_providers::seedance {

namespace {

using gateway::response_message;

// Bounds the creation call and the status query; the content download uses kStallLimit instead.
constexpr auto kRequestLimit = std::chrono::seconds(90);

// In a content entry `type` serves twice, as the value of "type" and as the key that holds the
// address.
struct KindNames {
    const char* type;
    const char* role;
};

// The match is exact, so "Image" gives nullopt, which the body builder turns into an error.
std::optional<KindNames> kind_names(const std::string& kind) {
    if (kind == "image") return KindNames{"image_url", "reference_image"};
    if (kind == "video") return KindNames{"video_url", "reference_video"};
    if (kind == "audio") return KindNames{"audio_url", "reference_audio"};
    return std::nullopt;
}

// The order matters for the lookup: error.message stands ahead of error, so the specific text
// comes before its container. In all there are 6 plain paths, 6 under "data", 5 under "metadata"
// and 24 nested ones, 41 together.
std::vector<JsonPath> error_paths() {
    std::vector<JsonPath> p = {{"error", "message"}, {"error", "code"}, {"error"}, {"message"}, {"msg"}, {"code"}};
    for (JsonPath tail : std::vector<JsonPath>{{"error", "message"}, {"error", "code"}, {"error"}, {"message"}, {"msg"}, {"code"}}) {
        // Prefixing turns error.message into data.error.message.
        tail.insert(tail.begin(), "data");
        p.push_back(tail);
    }
    for (const JsonPath& q : std::vector<JsonPath>{{"metadata", "error", "message"}, {"metadata", "error"},
                                                   {"metadata", "message"}, {"metadata", "fail_reason"},
                                                   {"metadata", "reason"}})
        p.push_back(q);
    // Each container is joined with each tail, 6 by 4: {"data", "task"} and {"fail_reason"} give
    // data.task.fail_reason.
    for (const JsonPath& c : std::vector<JsonPath>{{"task"}, {"data", "task"}, {"result"}, {"data", "result"}, {"output"}, {"data", "output"}}) {
        for (const JsonPath& tail : std::vector<JsonPath>{{"error", "message"}, {"error"}, {"message"}, {"fail_reason"}}) {
            JsonPath q = c;
            q.insert(q.end(), tail.begin(), tail.end());
            p.push_back(q);
        }
    }
    return p;
}

// Eight direct paths come first, then 7 containers with 2 leaves each, 22 in all. The task_status
// spellings are looked up only at the top level and under "data".
std::vector<JsonPath> status_paths() {
    std::vector<JsonPath> p = {{"status"}, {"state"}, {"task_status"}, {"taskStatus"},
                               {"data", "status"}, {"data", "state"}, {"data", "task_status"}, {"data", "taskStatus"}};
    for (const JsonPath& c : std::vector<JsonPath>{{"metadata"}, {"task"}, {"data", "task"}, {"result"}, {"data", "result"}, {"output"}, {"data", "output"}}) {
        for (const char* leaf : {"status", "state"}) {
            JsonPath q = c;
            q.push_back(leaf);
            p.push_back(q);
        }
    }
    return p;
}

// Yields 17 paths: the six as they stand, the six under "data", and five under "output".
std::vector<JsonPath> url_paths() {
    const std::vector<JsonPath> six = {{"metadata", "url"}, {"content", "video_url"}, {"content", "url"}, {"video", "url"}, {"video_url"}, {"url"}};
    std::vector<JsonPath> p = six;
    for (JsonPath q : six) {
        q.insert(q.begin(), "data");
        p.push_back(q);
    }
    // The bound of 5 stops before the last entry, so output.video_url is on the list but
    // output.url is not.
    for (std::size_t i = 0; i < 5; ++i) {
        JsonPath q = six[i];
        q.insert(q.begin(), "output");
        p.push_back(q);
    }
    return p;
}

// The comparison is exact and case-sensitive, so the status word has to be lower-cased and trimmed
// before it comes here.
bool in(const std::string& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

// A key in "metadata" wins over the same key at the top level, even when its value there is null.
// The value keeps its JSON type, and null stands for a key found in neither place. The contains
// checks must come first, because operator[] on a const object needs an existing key.
Json copied(const Json& reply, const char* key) {
    if (reply.is_object()) {
        auto meta = reply.find("metadata");
        if (meta != reply.end() && meta->is_object() && meta->contains(key)) return (*meta)[key];
        if (reply.contains(key)) return reply[key];
    }
    return nullptr;
}

// Creation and query both run this first, so a request without sign-in fails before any session
// lookup or network call.
Done<> credentials_present(const std::string& token, const std::string& user) {
    if (blank(token) || blank(user)) return fail("当前账号模型调用凭据无效，请重新登录");
    return {};
}

Result<Json> parsed(const Reply& reply) {
    auto answer = gateway::parse_newapi_response(reply.path, reply.status,
                                                          gateway::response_debug_headers(reply.headers), reply.body);
    if (!answer.value) return fail(std::move(answer.error));
    return std::move(*answer.value);
}

}  // namespace

// Only reads the fields; ranges, ratio, model and asset rules are checked later by
// divevezu_video_request_body.
CreateRequest decode_create(const Json& j) {
    json_fields::require_object(j, "DivevezuVideoGenerationCreateRequest");
    CreateRequest r;
    read_gateway_sign_in(j, r);
    read_video_shape(j, r);
    r.generate_audio = json_fields::field_bool(j, "generateAudio");
    r.watermark = json_fields::field_bool(j, "watermark");
    r.seed = json_fields::field_i64(j, "seed");
    r.assets = read_kind_url_assets<AssetRequest>(j, false, "DivevezuVideoAssetRequest");
    return r;
}

GetRequest decode_get(const Json& j) {
    return read_gateway_task_query<GetRequest>(j, "DivevezuVideoGenerationGetRequest");
}

// The checks run in a fixed order and the first broken one decides the message. Nothing is sent or
// stored here, so the function can be called just to validate a request, as the saved-task
// submission does before it writes its record.
Result<Json> divevezu_video_request_body(const CreateRequest& r) {
    if (auto ok = credentials_present(r.access_token, r.user_id); !ok) return fail(ok.error());
    bool model_ok = false;
    for (const char* prefix : {"doubao-seedance-", "seedance-", "divevezu-", "Doruzurod"})
        model_ok = model_ok || starts_with_ci(r.model, prefix);
    if (!model_ok) return fail("请选择 divevezu 视频模型");
    const std::string prompt(trim(r.prompt));
    // The prompt is trimmed first, so one made of spaces counts as empty and passes only when
    // there is at least one asset.
    if (prompt.empty() && r.assets.empty()) return fail("视频提示词和参考素材不能同时为空");
    if (!in(r.ratio, {"16:9", "9:16", "21:9", "adaptive", "1:1", "4:3", "3:4"}))
        return fail("divevezu 视频画面比例不受支持");
    if (auto ok = validate_resolution(r.model, r.resolution); !ok) return fail(ok.error());
    // The duration is unsigned, so the lower bound only catches 0; 1 and 15 are both accepted.
    if (r.duration < 1 || r.duration > 15) return fail("divevezu 视频时长必须在 1-15 秒之间");
    // -1 is also the default in CreateRequest, so a default seed passes, while -2 is refused.
    if (r.seed < -1) return fail("divevezu 随机种子必须为 -1 或非负整数");

    Json content = Json::array();
    std::vector<std::string> images, videos, audios;
    for (const auto& a : r.assets) {
        const std::string url(trim(a.url));
        if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
            return fail("divevezu 参考素材必须先通过 OSS 中转为公网 URL");
        auto names = kind_names(a.kind);
        if (!names) return fail("divevezu 参考素材类型不受支持");
        // An image becomes {"type": "image_url", "image_url": {"url": ...}, "role":
        // "reference_image"}. Its address also goes into the list for its kind, which fills the
        // flat fields further down.
        content.push_back({{"type", names->type}, {names->type, {{"url", url}}}, {"role", names->role}});
        (a.kind == "image" ? images : a.kind == "video" ? videos : audios).push_back(url);
    }

    // The length is sent both as text and as a number: a duration of 5 gives "seconds": "5" and
    // "duration": 5.
    const std::string seconds = std::to_string(r.duration);
    // Most settings appear here and again at the top level of the body, so a change to one must be
    // made in both; the seed is sent in the metadata only.
    Json metadata = {{"generate_audio", r.generate_audio}, {"resolution", r.resolution}, {"ratio", r.ratio},
                     {"duration", r.duration}, {"seconds", seconds}, {"seed", r.seed}, {"watermark", r.watermark}};
    if (!content.empty()) metadata["content"] = content;
    Json body = {{"model", std::string(trim(r.model))}, {"prompt", prompt}, {"seconds", seconds},
                 {"duration", r.duration}, {"ratio", r.ratio}, {"resolution", r.resolution},
                 {"generate_audio", r.generate_audio}, {"watermark", r.watermark}, {"metadata", metadata}};
    // These single-image fields need the image to be the sole asset, which also guarantees that
    // images[0] exists. One image with one audio track skips them and uses reference_image_urls
    // alone.
    if (r.assets.size() == 1 && r.assets[0].kind == "image") {
        body["image"] = images[0];
        body["image_url"] = images[0];
        body["input_reference"] = images[0];
        body["input_reference_role"] = "reference_image";
    }
    if (!images.empty()) body["reference_image_urls"] = images;
    // One video goes out as a string and several as an array, each under its own key, so the two
    // fields never appear together.
    if (videos.size() == 1) body["reference_video_url"] = videos[0];
    if (videos.size() > 1) body["reference_video_urls"] = videos;
    if (audios.size() == 1) body["audio_url"] = audios[0];
    return body;
}

// A missing or unknown status word leaves "queued", so it is not taken for an end state, while the
// gateway's own "queued" becomes "running". For example, "Completed" is lower-cased and gives
// "succeeded". The error text is looked up whatever the status is, so callers must judge the
// outcome by the status word.
std::pair<std::string, std::string> divevezu_video_status(const Json& reply) {
    // Local statics are initialised once, even when several threads make the first call together,
    // and are const from then on.
    static const auto errors = error_paths();
    static const auto statuses = status_paths();
    std::string error = first_text(reply, errors).value_or("");
    const std::string word(trim(lower(first_text(reply, statuses).value_or(""))));
    std::string status = "queued";
    if (in(word, {"done", "complete", "completed", "success", "succeeded", "successed"}))
        status = "succeeded";
    else if (in(word, {"fail", "failed", "failure", "error", "errored", "aborted", "rejected", "terminated", "generation_failed"}))
        status = "failed";
    else if (in(word, {"canceled", "cancelled"}))
        status = "cancelled";
    else if (in(word, {"queued", "running", "pending", "created", "waiting", "submitted", "processing", "in_progress", "in-progress"}))
        status = "running";
    return {status, error};
}

// nullopt is a normal outcome: the task query then fetches the video from the gateway's content
// endpoint.
std::optional<std::string> divevezu_video_url(const Json& reply) {
    static const auto paths = url_paths();
    return first_text(reply, paths);
}

// The id goes into the path as it is, so the caller has to pass it through is_task_id first. The
// result is a list of one, which the query loop walks like a longer one.
Result<std::vector<http::Url>> divevezu_status_urls(const http::Url& base, std::string_view task_id) {
    auto url = base.join(fmt::format("v1/videos/{}", task_id));
    if (!url) return fail(fmt::format("divevezu 视频查询地址无效: {}", url.error()));
    return std::vector<http::Url>{std::move(url).value()};
}

namespace {

// Takes its arguments by reference, so they must live in the caller's frame until the await is
// over.
asio::awaitable<Result<Reply>> send_create(const session_runtime::CommandSession& bound, const http::Url& url,
                                           const Json& body) {
    co_return co_await exchange(bound, "POST", url, &body, kRequestLimit,
                                {"divevezu 视频任务创建失败: ", "divevezu 视频任务响应读取失败: "});
}

// A plain coroutine function: the response lives in the caller's frame.
asio::awaitable<Result<std::optional<std::string>>> next_of(session_runtime::ManagedResponse& response) {
    // Only a read error is turned into text; an empty optional is passed on as a success.
    auto piece = co_await response.chunk();
    if (!piece) co_return fail(piece.error().text());
    co_return std::move(piece).value();
}

Result<http::Url> session_base(const session_runtime::CommandSession& bound) {
    auto credentials = session_runtime::managed_gateway_credentials(&bound);
    if (!credentials) return fail(std::move(credentials).error());
    return grok_video_base_url(credentials->gateway_base_url);
}

}  // namespace

// The request and the session are held by reference across every suspension, so the caller must
// keep both alive until the task ends. Body and address are settled before the first await, which
// means a rule violation never reaches the network.
asio::awaitable<Result<Json>> create_divevezu_video_generation_task(const CreateRequest& r,
                                                                    const session_runtime::CommandSession& bound) {
    auto body = divevezu_video_request_body(r);
    if (!body) co_return fail(std::move(body).error());
    auto base = session_base(bound);
    if (!base) co_return fail(std::move(base).error());
    auto url = base->join("v1/videos");
    if (!url) co_return fail(fmt::format("divevezu 视频提交地址无效: {}", url.error()));
    const std::vector<http::Url> candidates{std::move(url).value()};

    Json last;
    std::string path;
    for (const auto& candidate : candidates) {
        auto reply = co_await send_create(bound, candidate, *body);
        if (!reply) co_return fail(std::move(reply).error());
        auto value = parsed(*reply);
        if (!value) co_return fail(std::move(value).error());
        path = reply->path;
        last = std::move(value).value();
        // 404 and 405 say that this address does not serve the call, so another candidate may be
        // tried. Any other failure leaves the loop at once, which keeps the request from being
        // posted again. After the last candidate the loop ends and its reply feeds the error
        // below.
        if (reply->status == 404 || reply->status == 405) continue;
        if (ok_status(reply->status)) {
            // Without an id the task could never be queried, so even a success status is reported
            // as a failure.
            auto id = grok_video_task_id(last);
            if (!id) co_return fail("divevezu 视频任务响应缺少 id/task_id");
            // The status is always "queued" here, whatever the reply said, and the other settings
            // are echoed from the request.
            co_return Json{{"id", *id}, {"status", "queued"}, {"model", r.model}, {"ratio", r.ratio},
                           {"resolution", r.resolution}, {"duration", r.duration}};
        }
        break;
    }
    co_return fail(fmt::format("{}（endpoint={}，model={}）", response_message(last, "divevezu 视频任务创建失败"), path,
                               r.model));
}

// The id and folder are taken by value, so the coroutine owns them across suspensions; base and
// bound must outlive it.
asio::awaitable<Result<std::string>> download_divevezu_video_content(const http::Url& base, std::string task_id,
                                                                     std::string folder,
                                                                     const session_runtime::CommandSession& bound) {
    auto url = base.join(fmt::format("v1/videos/{}/content", task_id));
    if (!url) co_return fail(fmt::format("divevezu 视频内容下载地址无效: {}", url.error()));
    auto target = co_await video_download::DownloadTarget::acquire(folder, task_id);
    if (!target) co_return fail(std::move(target).error());
    std::error_code ec;
    // A file saved by an earlier query is returned without a new request, so repeated polling does
    // not download the video again. With the error_code overload, a path that cannot be examined
    // counts as absent instead of throwing.
    if (std::filesystem::is_regular_file(target->final_path(), ec))
        co_return files::path_text(target->final_path());

    http::Request req;
    req.connect_timeout = std::chrono::seconds(30);
    auto managed = session_runtime::managed_request_auth(std::move(req), "GET", *url, &bound);
    if (!managed) co_return fail(std::move(managed).error());
    // Two results are nested here: the outer one is empty when the time limit ran out, the inner
    // one carries a transport error. Both must be tested before the response is taken.
    auto waited = co_await with_limit(video_download::kStallLimit, std::move(managed).value().send());
    if (!waited) co_return fail(fmt::format("divevezu 视频内容下载失败: {}", http::kTimeLimitText));
    auto& sent = *waited;
    if (!sent) co_return fail(fmt::format("divevezu 视频内容下载失败: {}", sent.error().text()));
    session_runtime::ManagedResponse response = std::move(sent).value();
    if (!ok_status(response.status())) {
        // The status has to be read before the response is moved away to collect its body.
        const long status = response.status();
        auto bytes = co_await std::move(response).bytes();
        // A body that cannot be read gives an empty preview, so the HTTP status is still reported.
        const std::string preview =
            bytes ? gateway::preview_text(corvane::text::utf8_lossy(*bytes), 1200) : std::string();
        co_return fail(fmt::format("divevezu 视频内容下载失败: HTTP {}\n endpoint={}\n response={}",
                                   gateway::status_text(status), url->path(), preview));
    }
    // Judged by the declared length, before any of the body is streamed.
    if (video_download::declared_too_large(response.header("content-length")))
        co_return fail(video_download::kTooLargeText);
    co_return co_await video_download::stream_into(
        *target, [&response]() { return next_of(response); }, "接收 divevezu 视频内容失败: ");
}

// Checks run from cheap to costly: sign-in, id format, session address, then the network. Once the
// gateway has answered well, the call succeeds even if the video could not be saved.
asio::awaitable<Result<Json>> get_divevezu_video_generation_task(const GetRequest& r,
                                                                 const session_runtime::CommandSession& bound) {
    if (auto ok = credentials_present(r.access_token, r.user_id); !ok) co_return fail(ok.error());
    const std::string task_id(trim(r.task_id));
    if (!is_task_id(task_id)) co_return fail("divevezu 视频任务 ID 格式无效");
    auto base = session_base(bound);
    if (!base) co_return fail(std::move(base).error());
    auto candidates = divevezu_status_urls(*base, task_id);
    if (!candidates) co_return fail(std::move(candidates).error());
    if (candidates->empty()) co_return fail("divevezu 视频查询地址缺失");

    Json reply_json;
    long status = 0;
    for (const auto& candidate : *candidates) {
        auto reply = co_await exchange(bound, "GET", candidate, nullptr, kRequestLimit,
                                       {"divevezu 视频任务查询失败: ", "divevezu 视频任务响应读取失败: "});
        if (!reply) co_return fail(std::move(reply).error());
        auto value = parsed(*reply);
        if (!value) co_return fail(std::move(value).error());
        reply_json = std::move(value).value();
        status = reply->status;
        // The last reply read stays in reply_json and status, so the check after the loop judges
        // that one.
        if (status != 404 && status != 405) break;
    }
    if (!ok_status(status)) co_return fail(response_message(reply_json, "divevezu 视频任务查询失败"));

    auto [word, error] = divevezu_video_status(reply_json);
    const std::string video_url = divevezu_video_url(reply_json).value_or("");
    // An empty localFilePath means that nothing was saved; downloadError stays null unless a
    // download was tried and failed.
    Json out = {{"id", task_id}, {"status", word}, {"error", error}, {"videoUrl", video_url},
                {"localFilePath", ""}, {"downloadError", nullptr},
                {"resolution", copied(reply_json, "resolution")}, {"ratio", copied(reply_json, "ratio")},
                {"duration", copied(reply_json, "duration")}};
    // The download is awaited here, so a query that finds a finished task returns only after the
    // file is saved or has failed. The reply's own address is preferred and is fetched without the
    // session; only the content endpoint uses it.
    if (word == "succeeded") {
        Result<std::string> saved;
        if (!video_url.empty())
            saved = co_await video_download::download_generated_video(video_url, task_id, r.output_dir);
        else
            saved = co_await download_divevezu_video_content(*base, task_id, r.output_dir, bound);
        // A failed download keeps the status and address in the answer, and a later query tries
        // again.
        if (saved)
            out["localFilePath"] = *saved;
        else
            out["downloadError"] = saved.error();
    }
    co_return out;
}

// The index given to c.record is the position in the parameter list, here its only entry, and its
// type must match the one declared there.
void register_commands(commands::Registry& r) {
    session_runtime::add_session_command(
        r, "create_divevezu_video_generation_task", {commands::record<CreateRequest>("request", &decode_create)},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto made = co_await create_divevezu_video_generation_task(c.record<CreateRequest>(0), s);
            co_return Outcome::from(std::move(made));
        });
    session_runtime::add_session_command(
        r, "get_divevezu_video_generation_task", {commands::record<GetRequest>("request", &decode_get)},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto task = co_await get_divevezu_video_generation_task(c.record<GetRequest>(0), s);
            co_return Outcome::from(std::move(task));
        });
}

}  // namespace corvane::video_providers::seedance
