/*
 * Checks a reference held as a data URL, posts it as a form to a relay host and turns the reply
 * into a small JSON object. The registered command first replaces the request's address with the
 * configured one, then runs the upload on a strand of its own. The upload resolves the addresses,
 * checks the payload, builds the form, sends it under a time limit and hands status and body to
 * the reply reader, so bad input ends before any network traffic. Nothing is kept between calls;
 * failures travel back as result texts.
 */
#include "video_tasks/relay.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/client_service/service_origin.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/fs/files.h"
#include "lib/util/base64.h"
#include "lib/util/json_fields.h"
#include "lib/util/limit.h"
#include "runtime/runtime.h"
#include "video_providers/common.h"
#include "video_providers/settings.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <algorithm>
#include <vector>

namespace corvane::video_tasks {

namespace {

using video_providers::trim;

constexpr auto kUploadLimit = std::chrono::seconds(180);
// Counts decoded bytes, 50 * 1048576; the Base64 text that carries them is about a third longer.
constexpr std::size_t kMaxBytes = 52428800;

std::string encoded(std::string_view s) { return http::percent_encode_path_segment(s); }

}  // namespace

// Only `baseUrl` may be absent, since the command overwrites it before use; the other three fields
// end up in the form.
UploadRequest decode_upload(const Json& j) {
    json_fields::require_object(j, "VideoReferenceUploadRequest");
    return {json_fields::field_opt_string(j, "baseUrl").value_or(""), json_fields::field_string(j, "uploadCode"),
            json_fields::field_string(j, "dataUrl"), json_fields::field_string(j, "fileName")};
}

Result<RelayUrls> relay_urls(std::string_view base_url) {
    auto url = http::Url::parse(trim(base_url));
    if (!url) return fail(fmt::format("PictShare 地址无效: {}", url.error()));
    const std::string scheme = url->scheme();
    if (scheme != "http" && scheme != "https") return fail("PictShare 地址必须使用 HTTP 或 HTTPS");
    // References are users' files: plain http only where nobody else can listen.
    if (!video_providers::secure_or_loopback(*url)) return fail("PictShare 地址必须使用 HTTPS；仅本机调试允许 HTTP");
    http::Url origin = *url;
    origin.set_path_only("/");
    http::Url upload = *url;
    upload.set_path_only("/api/upload");
    return RelayUrls{std::move(origin), std::move(upload)};
}

// "a/Photo.Final.PNG" gives "png". A name whose only dot comes first, such as ".env", has no
// extension, and "clip." ends in an empty one.
std::string upload_format(std::string_view file_name) {
    const auto slash = file_name.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const auto dot = last.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return video_providers::lower(last.substr(dot + 1));
}

// Text without a comma is taken as payload from its first character. The decoded bytes are only
// measured and then dropped: "data:image/png;base64,QUJD" decodes to 3 bytes and passes.
Done<> check_payload(std::string_view data_url) {
    const auto comma = data_url.find(',');
    std::string payload(comma == std::string_view::npos ? data_url : data_url.substr(comma + 1));
    // Form decoding upstream may have turned "+" into spaces.
    std::replace(payload.begin(), payload.end(), ' ', '+');
    std::vector<std::uint8_t> bytes;
    if (base64::decode(payload, bytes) != base64::Error::None) return fail("参考素材 Base64 数据无效");
    // Both ends matter: an empty file is refused, exactly 52428800 bytes pass, one more fails.
    if (bytes.empty() || bytes.size() > kMaxBytes) return fail("参考素材必须大于 0 且不超过 50MB");
    return {};
}

std::string upload_form(const UploadRequest& r) {
    // The data URL goes in whole, header included, not just its payload.
    return "base64=" + encoded(r.data_url) + "&format=" + encoded(upload_format(r.file_name)) +
           "&uploadcode=" + encoded(r.upload_code);
}

// The body is parsed before the HTTP status is looked at, so a refusal that carries a JSON
// `reason` reaches the user in the relay's own words. Success needs three things together: a good
// HTTP status, "status" equal to "ok" and a non-empty string in "url".
Result<Json> relay_result(long status, const std::string& body, const http::Url& origin) {
    auto reply = video_providers::parse_json_text(body);
    if (!reply) return fail(fmt::format("PictShare 响应解析失败: {}", reply.error()));
    const Json& j = *reply;
    // A reply that is valid JSON but no object gives null for each key, and so ends in the general
    // failure text.
    auto at = [&j](const char* key) -> const Json* {
        if (!j.is_object()) return nullptr;
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    const Json* word = at("status");
    const Json* url = at("url");
    if (video_providers::ok_status(status) && word && *word == "ok" && url && url->is_string() &&
        !url->get_ref<const std::string&>().empty()) {
        auto resolved = origin.join(url->get<std::string>());
        if (!resolved) return fail(fmt::format("PictShare 返回地址无效: {}", resolved.error()));
        const Json* hash = at("hash");
        const Json* del = at("delete_url");
        return Json{{"url", resolved->text()}, {"hash", hash ? *hash : Json("")}, {"deleteUrl", del ? *del : Json()}};
    }
    if (const Json* reason = at("reason"); reason && reason->is_string()) return fail(reason->get<std::string>());
    return fail("PictShare 上传失败");
}

// The request is taken by value because the coroutine must own its strings while it is suspended.
asio::awaitable<Result<Json>> upload_reference_asset(UploadRequest r) {
    auto urls = relay_urls(r.base_url);
    if (!urls) co_return fail(std::move(urls).error());
    if (auto ok = check_payload(r.data_url); !ok) co_return fail(std::move(ok).error());
    http::Request req;
    req.method = "POST";
    req.url = urls->upload.text();
    req.header("Content-Type", "application/x-www-form-urlencoded");
    req.header("Accept", "application/json");
    req.body = upload_form(r);
    // Must stay below the form, which is built from this text.
    r.data_url = {};
    // Two layers come back: an empty outer value means the 180 seconds ran out, while the inner
    // result carries a transport error. An HTTP error status is neither and is judged in
    // relay_result.
    auto got = co_await with_limit(kUploadLimit, http::fetch(std::move(req)));
    if (!got) co_return fail(fmt::format("PictShare 上传失败: {}", http::kTimeLimitText));
    if (!got->ok()) co_return fail(fmt::format("PictShare 上传失败: {}", got->error().text));
    co_return relay_result(got->value().head.status, got->value().body, urls->origin);
}

std::string relay_base_url(const output_store::EnvLookup& env, const std::filesystem::path& config_dir) {
    if (auto v = video_providers::configured_text(env, config_dir, "CORVANE_RELAY_URL", "relay-url")) return *v;
    return client_service::service_origin(env, config_dir);
}

// One lookup serves both the config folder and the address, so the two come from the same
// environment.
std::string relay_base_url() {
    auto env = output_store::process_env();
    return relay_base_url(env, client_service::config_folder(env));
}

void register_relay_commands(commands::Registry& r) {
    r.add_async("upload_video_reference_asset", {commands::record<UploadRequest>("request", &decode_upload)},
                [](commands::Call c) -> asio::awaitable<Outcome> {
                    // References go to the configured relay only, whatever the page named.
                    UploadRequest req = c.record<UploadRequest>(0);
                    // Resolved on each call, so a changed setting applies to the next upload.
                    req.base_url = relay_base_url();
                    // HTTP wake-ups are posted to the awaiting strand.
                    auto done = co_await asio::co_spawn(asio::make_strand(runtime::get().io()),
                                                        upload_reference_asset(std::move(req)),
                                                        asio::use_awaitable);
                    co_return Outcome::from(std::move(done));
                });
}

}  // namespace corvane::video_tasks
