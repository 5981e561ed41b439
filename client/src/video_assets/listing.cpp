/*
 * Lists the signed-in user's cloud assets by sending signed POST requests to the asset service and
 * merging the pages into one JSON object of groups and assets. The registered command reads the
 * optional group type, then runs the listing on its own strand, where stored credentials and the
 * service address are resolved before the first request. For each group type the listing pages
 * through groups and then through assets, and each page is signed afresh because the signature
 * covers the body and the time. Failures travel back as result values with user-facing text, and
 * one failed page ends the whole listing. No state is kept between calls.
 */
#include "video_assets/listing.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/client_service/service_origin.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/fs/files.h"
#include "lib/util/digest.h"
#include "lib/util/json_fields.h"
#include "lib/util/limit.h"
#include "runtime/runtime.h"
#include "video_providers/common.h"
#include "video_providers/settings.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <ctime>

namespace corvane::video_assets {

namespace {

// Sent in the query as Version and also signed as part of it.
constexpr const char* kVersion = "2024-01-01";
// Region and service go into both the credential scope and the key chain, so a change here alters
// the two together.
constexpr const char* kRegion = "cn-beijing";
constexpr const char* kService = "ark";
// Names the signed headers in the same alphabetical order in which the canonical text lists them.
// A header added here must also be added there and sent with the request, or the signature no
// longer matches.
constexpr const char* kSignedHeaders = "content-type;host;x-content-sha256;x-date";
// Serves both as the requested page size and as the measure of a full page in next_page, so the
// two must stay equal.
constexpr int kPageSize = 100;
constexpr auto kRequestLimit = std::chrono::seconds(45);

std::string pct(std::string_view s) { return http::percent_encode_path_segment(s); }

// Formats in UTC, not local time. strftime returns the number of characters written, so the string
// has exactly that length, and a format that does not fit in the buffer gives an empty string. The
// two formats used here need 16 and 8 characters.
std::string utc(std::chrono::system_clock::time_point t, const char* format) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

// Iterates as unsigned char so that bytes from 0x80 up are not sign-extended: the bytes 0x0a 0xff
// become "0aff".
std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// "host" or "host:port" as the Host header carries it.
std::string host_of(const http::Url& url) {
    // The same text is signed and sent as the host header. An IPv6 literal holds colons and needs
    // brackets so that a port can follow it.
    std::string host = url.host();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    // The port is left out when it is the scheme's default: https with 443 gives "name", https
    // with 8443 gives "name:8443".
    const bool default_port = !url.port() || (url.scheme() == "https" && *url.port() == 443) ||
                              (url.scheme() == "http" && *url.port() == 80);
    return default_port ? host : fmt::format("{}:{}", host, *url.port());
}

using json_fields::member;

// Returns the first key that holds a string, passing over values of another type: {"Id": 5, "id":
// "a"} with the keys Id, id gives "a". An empty string counts as found, and no match gives "".
std::string first_string(const Json& item, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (const Json* v = member(item, k); v && v->is_string()) return v->get<std::string>();
    return {};
}

}  // namespace

std::string video_master_sha256_hex(std::string_view bytes) { return sha256_hex(bytes); }

// Returns the raw 32 bytes of the MAC, not hex, because each result serves as the key of the next
// step in the chain. The init, update, final form is used since it takes a key of any length.
std::string video_master_hmac_bytes(std::string_view key, std::string_view message) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&st, out);
    std::string mac(reinterpret_cast<char*>(out), sizeof out);
    // The MAC may itself be a signing key, so the stack copies are wiped once the result is in the
    // string.
    sodium_memzero(out, sizeof out);
    sodium_memzero(&st, sizeof st);
    return mac;
}

// Builds the values of the three headers that depend on the request. The host and body must be
// exactly what is sent later, since both are covered by the signature.
SignedHeaders video_master_asset_signed_headers(const Credentials& c, std::string_view host, std::string_view action,
                                                std::string_view body, std::chrono::system_clock::time_point now) {
    // Both dates come from the one `now`, so they cannot fall on different days around midnight:
    // 20240305T235959Z goes with 20240305.
    const std::string x_date = utc(now, "%Y%m%dT%H%M%SZ");
    const std::string short_date = utc(now, "%Y%m%d");
    const std::string payload = video_master_sha256_hex(body);
    // Must equal the query string of the request URL, with the parameters in sorted order and the
    // values percent-encoded the same way.
    const std::string query = fmt::format("Action={}&Version={}", pct(action), pct(kVersion));
    const std::string headers = fmt::format("content-type:application/json\nhost:{}\nx-content-sha256:{}\nx-date:{}\n",
                                            host, payload, x_date);
    // The header block already ends in a newline, so the one added after it leaves an empty line
    // before the list of signed header names, which the canonical form needs.
    const std::string canonical = fmt::format("POST\n/\n{}\n{}\n{}\n{}", query, headers, kSignedHeaders, payload);
    // The scope repeats the inputs of the key chain in the same order, for example
    // 20240305/cn-beijing/ark/request, so that the service can derive the same key.
    const std::string scope = fmt::format("{}/{}/{}/request", short_date, kRegion, kService);
    const std::string to_sign =
        fmt::format("HMAC-SHA256\n{}\n{}\n{}", x_date, scope, video_master_sha256_hex(canonical));
    // The key starts as the HMAC of the date under the secret, then is keyed again with region,
    // service and "request". Each intermediate key is wiped before it is replaced.
    std::string key = video_master_hmac_bytes(c.secret_access_key, short_date);
    for (const char* part : {kRegion, kService, "request"}) {
        std::string next = video_master_hmac_bytes(key, part);
        sodium_memzero(key.data(), key.size());
        key = std::move(next);
    }
    const std::string signature = hex(video_master_hmac_bytes(key, to_sign));
    sodium_memzero(key.data(), key.size());
    return {x_date, payload,
            fmt::format("HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", c.access_key_id, scope,
                        kSignedHeaders, signature)};
}

// Takes the message from the first of three error shapes present in the reply. If that one is not
// a string the search still stops and the default text stays. Statuses 401 and 403 get their own
// advice; others name the action and the status.
std::string video_master_asset_api_error(std::string_view action, long status, const Json& reply) {
    std::string message = "未知供应商错误";
    for (const char* pointer : {"/ResponseMetadata/Error/Message", "/Error/Message", "/error/message"}) {
        const Json::json_pointer p(pointer);
        if (!reply.contains(p)) continue;
        if (reply.at(p).is_string()) message = reply.at(p).get<std::string>();
        break;
    }
    if (status == 401) return fmt::format("rirodiro 云端素材鉴权失败：{}。请检查 Access Key ID 与 Secret Access Key", message);
    if (status == 403) return fmt::format("AK/SK 已通过鉴权，但当前账号没有读取 rirodiro 云端素材的权限：{}", message);
    return fmt::format("rirodiro 云端素材接口 {} 返回 HTTP {}：{}", action, status, message);
}

// A short page ends the listing, and so does page 100, which caps one listing at 10,000 items.
// With a total of 200, full page 1 continues because 200 > 100, and full page 2 stops because 200
// > 200 is false. Without a total, a full page means another request, which may come back empty.
bool next_page(std::size_t items, int number, std::optional<long long> total) {
    if (items < static_cast<std::size_t>(kPageSize) || number > 99) return false;
    return !total || *total > static_cast<long long>(number) * kPageSize;
}

// A configured address goes through the same parse and scheme check as the default one, so a bad
// setting gives an error and does not fall back to the default.
Result<http::Url> asset_api_url(const output_store::EnvLookup& env, const std::filesystem::path& config_dir) {
    const std::string text = video_providers::configured_text(env, config_dir, "CORVANE_ASSET_API_URL", "asset-api-url")
                                 .value_or("https://open.volcengineapi.com");
    auto url = http::Url::parse(text);
    if (!url) return fail(fmt::format("云端素材接口地址无效: {}", url.error()));
    // The signature travels with the request: plain http only to this machine.
    if (!video_providers::secure_or_loopback(*url)) return fail("云端素材接口地址必须使用 HTTPS");
    return url;
}

// The arguments are taken by value because a coroutine may run after the caller's temporaries are
// gone.
asio::awaitable<Result<Json>> call_video_master_asset_api(Credentials c, http::Url api, std::string action, Json body) {
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8. The text is made once, so the bytes signed
        // are the bytes sent.
        text = body.dump();
    } catch (const std::exception& e) {
        co_return fail(fmt::format("序列化云端素材请求失败: {}", e.what()));
    }
    const std::string host = host_of(api);
    const SignedHeaders signed_headers =
        video_master_asset_signed_headers(c, host, action, text, runtime::AppClock::wall_now());
    http::Url url = api;
    // The canonical request signs the path "/", so whatever path the configured address has is
    // replaced by it.
    url.set_path_only("/");
    http::Request req;
    req.method = "POST";
    req.url = fmt::format("{}?Action={}&Version={}", url.text(), pct(action), pct(kVersion));
    req.connect_timeout = std::chrono::seconds(20);
    req.header("content-type", "application/json");
    req.header("host", host);
    req.header("x-date", signed_headers.x_date);
    req.header("x-content-sha256", signed_headers.x_content_sha256);
    req.header("authorization", signed_headers.authorization, /*sensitive=*/true);
    req.body = std::move(text);
    // Two layers of result: an empty outer value means the 45 seconds ran out, an error inside
    // means the transfer itself failed. The 20-second connect limit runs within the 45.
    auto got = co_await with_limit(kRequestLimit, http::fetch(std::move(req)));
    if (!got) co_return fail(fmt::format("调用 rirodiro 云端素材接口失败：{}", http::kTimeLimitText));
    if (!got->ok()) {
        if (got->error().kind == http::ErrorKind::Read)
            co_return fail(fmt::format("读取 rirodiro 云端素材响应失败: {}", got->error().text));
        co_return fail(fmt::format("调用 rirodiro 云端素材接口失败：{}", got->error().text));
    }
    const long status = got->value().head.status;
    auto reply = video_providers::parse_json_text(got->value().body);
    if (!reply) co_return fail(fmt::format("rirodiro 云端素材接口返回无效 JSON（HTTP {}）", status));
    const Json& j = *reply;
    // The service can report an error in the body whatever the HTTP status is, so a reply with an
    // error member fails even when the status is a success.
    if (j.contains(Json::json_pointer("/ResponseMetadata/Error")) || member(j, "Error") || member(j, "error") ||
        !video_providers::ok_status(status))
        co_return fail(video_master_asset_api_error(action, status, j));
    // Unwraps the payload; a reply without a Result member is handed back whole, and the caller
    // looks for the items in either.
    if (const Json* result = member(j, "Result")) co_return *result;
    co_return j;
}

// Returns all rows at once, and the keys are checked before the first request goes out.
asio::awaitable<Result<Json>> list_video_master_cloud_assets(Credentials c, http::Url api, std::string group_type) {
    if (video_providers::blank(c.access_key_id) || video_providers::blank(c.secret_access_key))
        co_return fail("请先在 rirodiro 配置中填写并保存 Access Key ID 与 Secret Access Key");
    // An empty or blank group type means both types, one after the other; another value than the
    // two known ones is refused.
    std::vector<std::string> types;
    const std::string wanted(video_providers::trim(group_type));
    if (wanted.empty()) types = {"LivenessFace", "AIGC"};
    else if (wanted == "LivenessFace" || wanted == "AIGC") types = {wanted};
    else co_return fail("云端素材类型必须是 LivenessFace 或 AIGC");

    Json groups = Json::array(), assets = Json::array();
    for (const std::string& type : types) {
        // Groups are paged to their end before assets, and the page number starts again at 1 for
        // each.
        for (const bool listing_groups : {true, false}) {
            for (int number = 1;; ++number) {
                Json filter = {{"GroupType", type}};
                if (!listing_groups) filter["Statuses"] = {"Active", "Processing", "Failed"};
                Json body = {{"Filter", filter}, {"PageNumber", number}, {"PageSize", kPageSize},
                             {"SortBy", "CreateTime"}, {"SortOrder", "Desc"}, {"ProjectName", c.project_name}};
                auto call = call_video_master_asset_api(c, api, listing_groups ? "ListAssetGroups" : "ListAssets",
                                                        std::move(body));
                auto page = co_await std::move(call);
                // Rows gathered so far are dropped, so the caller gets a full listing or an error.
                if (!page) co_return fail(std::move(page).error());
                const Json* items = member(*page, "Items");
                if (!items) items = member(*page, "items");
                // Missing items, or items that are not an array, count as an empty page, which
                // ends the paging in next_page.
                const std::size_t count = items && items->is_array() ? items->size() : 0;
                for (std::size_t i = 0; i < count; ++i) {
                    const Json& item = (*items)[i];
                    if (listing_groups) {
                        // A group may state its own type, with the requested one as fallback.
                        // Assets below carry the requested type.
                        std::string gt = first_string(item, {"GroupType", "groupType"});
                        groups.push_back(Json{
                            {"id", first_string(item, {"Id", "id"})},
                            {"name", first_string(item, {"Name", "name", "Title", "title"})},
                            {"description", first_string(item, {"Description", "description"})},
                            {"groupType", gt.empty() ? type : gt},
                            {"projectName", first_string(item, {"ProjectName", "projectName"})}});
                    } else {
                        const Json* error = member(item, "Error");
                        if (!error) error = member(item, "error");
                        // Stands in when the asset has no error member, so that code and message
                        // both come out as "".
                        const Json none = Json::object();
                        assets.push_back(Json{
                            {"id", first_string(item, {"Id", "id"})},
                            {"name", first_string(item, {"Name", "name"})},
                            {"groupId", first_string(item, {"GroupId", "groupId"})},
                            {"groupType", type},
                            {"assetType", first_string(item, {"AssetType", "assetType"})},
                            {"status", first_string(item, {"Status", "status"})},
                            {"previewUrl", first_string(item, {"URL", "Url", "url"})},
                            {"projectName", first_string(item, {"ProjectName", "projectName"})},
                            {"errorCode", first_string(error ? *error : none, {"Code", "code"})},
                            {"errorMessage", first_string(error ? *error : none, {"Message", "message"})}});
                    }
                }
                const Json* total = member(*page, "TotalCount");
                if (!total) total = member(*page, "totalCount");
                std::optional<long long> known;
                // A total of zero, or one that is not an integer, counts as unknown, and then the
                // fullness of the page decides alone.
                if (total && total->is_number_integer() && total->get<long long>() > 0) known = total->get<long long>();
                if (!next_page(count, number, known)) break;
            }
        }
    }
    co_return Json{{"groups", groups}, {"assets", assets}, {"projectName", c.project_name}};
}

namespace {

// Credentials and address are read anew on each call, so changed settings apply to the next
// listing without a restart.
asio::awaitable<Result<Json>> listing_for(shell::Shell* app, std::string group_type) {
    auto credentials = read_video_master_credentials(app);
    if (!credentials) co_return fail(std::move(credentials).error());
    auto env = output_store::process_env();
    auto api = asset_api_url(env, client_service::config_folder(env));
    if (!api) co_return fail(std::move(api).error());
    auto listing = list_video_master_cloud_assets(std::move(credentials).value(), std::move(api).value(),
                                                  std::move(group_type));
    co_return co_await std::move(listing);
}

}  // namespace

void register_commands(commands::Registry& r) {
    r.add_async("list_video_master_cloud_assets", {commands::opt_json("request")},
                [](commands::Call c) -> asio::awaitable<Outcome> {
                    std::string type;
                    // A missing request, or a groupType that is not a string, leaves the type
                    // empty, which lists both types.
                    if (const auto& req = c.opt_json(0); req && req->is_object()) {
                        auto it = req->find("groupType");
                        if (it != req->end() && it->is_string()) type = it->get<std::string>();
                    }
                    // HTTP wake-ups are posted to the awaiting strand.
                    auto listing = asio::co_spawn(asio::make_strand(runtime::get().io()), listing_for(c.app, type),
                                                  asio::use_awaitable);
                    auto done = co_await std::move(listing);
                    co_return Outcome::from(std::move(done));
                });
    register_credential_commands(r);
}

}  // namespace corvane::video_assets
