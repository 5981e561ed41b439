/*
 * Forms service addresses and turns HTTP replies into JSON or a worded error. post_json sends a
 * request and judges its reply with reply_ok, then looks for error text in the body.
 * parse_client_service_json handles a body fetched elsewhere and leaves the status to its caller.
 * Both address builders drop trailing slashes, because the paths joined to them start with one.
 */
#include "lib/client_service/helpers.h"

#include "lib/client_service/service_origin.h"

#include "lib/http/client.h"
#include "runtime/runtime.h"
#include "lib/util/text.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::client_service {

// A missing or blank value falls back to the resolved service origin. `host//` becomes `host`, so
// appending `/api` cannot give a double slash.
std::string clean_base_url(const std::optional<std::string>& value) {
    std::string v = value && !text::trim(*value).empty() ? *value : service_origin();
    v = std::string(text::trim(v));
    while (!v.empty() && v.back() == '/') v.pop_back();
    return v;
}

std::string bad_address_text(const std::string& parser_text) { return "服务端地址无效: " + parser_text; }

// Only a boolean `success: false` overrides a 2xx status. A missing flag, the string "false" or a
// non-object reply still passes.
bool reply_ok(long status, const Json& reply) {
    if (status < 200 || status > 299) return false;
    if (reply.is_object()) {
        auto it = reply.find("success");
        if (it != reply.end() && it->is_boolean() && !it->get<bool>()) return false;
    }
    return true;
}

std::optional<std::string> reply_message(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("message");
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

asio::awaitable<Result<Json>> post_json(std::string base_url, std::string path, Json body, std::string label) {
    const std::string url_text = base_url + path;
    auto url = http::Url::parse(url_text);
    if (!url) co_return fail(bad_address_text(url.error()));
    http::Request req;
    req.method = "POST";
    req.url = url->text();
    req.json_body(body.dump());
    // Awaited on a strand of its own so the transfer's wake-ups are ordered.
    auto strand = asio::make_strand(runtime::get().io());
    auto res = co_await asio::co_spawn(strand, http::fetch(std::move(req)), asio::use_awaitable);
    if (!res) co_return fail(label + "请求失败: " + res.error().text);
    Json reply;
    try {
        // Parsing comes before the status check, so a 502 with an HTML page is reported as a parse
        // failure, not as the bare label.
        reply = Json::parse(res->body);
    } catch (const Json::parse_error& e) {
        co_return fail(label + "响应解析失败: " + e.what());
    }
    if (reply_ok(res->head.status, reply)) co_return reply;
    if (reply.is_object()) {
        // The first key holding a string decides. If that string is blank, the label is returned
        // and later keys are not tried.
        for (const char* key : {"message", "error", "detail"}) {
            auto it = reply.find(key);
            if (it == reply.end() || !it->is_string()) continue;
            const auto& text = it->get_ref<const std::string&>();
            if (text::trim(text).empty()) co_return fail(label);
            co_return fail(text);
        }
    }
    co_return fail(label);
}

// A body that parses is returned whatever the status, so a 500 with JSON succeeds here.
Result<Json> parse_client_service_json(std::string_view label, std::uint16_t status, std::string_view body) {
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_discarded()) return j;
    const std::string code = std::to_string(status);
    // Tested before the empty-body case, so an empty 503 gets the unavailable wording.
    if (status == 502 || status == 503 || status == 504) {
        return fail("服务端暂不可用（HTTP " + code + "），请检查服务端容器和反向代理");
    }
    if (body.empty()) return fail(std::string(label) + "响应为空（HTTP " + code + "）");
    return fail(std::string(label) + "响应格式异常（HTTP " + code + "）");
}

Result<http::Url> client_latency_url(std::string_view base_url, std::string_view user_id) {
    std::string base(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto url = http::Url::parse(base + "/api/client/status");
    if (!url) return fail(bad_address_text(url.error()));
    url->append_query("user_id", user_id);
    return std::move(url).value();
}

}  // namespace corvane::client_service
