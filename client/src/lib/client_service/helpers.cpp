#include "lib/client_service/helpers.h"

#include "lib/client_service/service_origin.h"

#include "lib/http/client.h"
#include "runtime/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::client_service {

namespace {

// Length of a White_Space code point starting at s[i] (0 if none).
std::size_t space_at(std::string_view s, std::size_t i) {
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = u(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xa0)) return 2;
    if (c == 0xe1 && i + 2 < s.size() && u(i + 1) == 0x9a && u(i + 2) == 0x80) return 3;  // U+1680
    if (c == 0xe2 && i + 2 < s.size()) {
        const unsigned b = u(i + 1), d = u(i + 2);
        if (b == 0x80 && ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf)) return 3;
        if (b == 0x81 && d == 0x9f) return 3;  // U+205F
    }
    if (c == 0xe3 && i + 2 < s.size() && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of a White_Space code point ending at s[end-1] (0 if none).
std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) return len;
    }
    return 0;
}

}  // namespace

std::string trim_white(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        auto n = space_at(s, b);
        if (!n) break;
        b += n;
    }
    while (e > b) {
        auto n = space_before(s.substr(0, e), e);
        if (!n) break;
        e -= n;
    }
    return std::string(s.substr(b, e - b));
}

std::string clean_base_url(const std::optional<std::string>& value) {
    std::string v = value && !trim_white(*value).empty() ? *value : service_origin();
    v = trim_white(v);
    while (!v.empty() && v.back() == '/') v.pop_back();
    return v;
}

std::string bad_address_text(const std::string& parser_text) { return "服务端地址无效: " + parser_text; }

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
        reply = Json::parse(res->body);
    } catch (const Json::parse_error& e) {
        co_return fail(label + "响应解析失败: " + e.what());
    }
    if (reply_ok(res->head.status, reply)) co_return reply;
    if (reply.is_object()) {
        for (const char* key : {"message", "error", "detail"}) {
            auto it = reply.find(key);
            if (it == reply.end() || !it->is_string()) continue;
            const auto& text = it->get_ref<const std::string&>();
            if (trim_white(text).empty()) co_return fail(label);
            co_return fail(text);
        }
    }
    co_return fail(label);
}

Result<Json> parse_client_service_json(std::string_view label, std::uint16_t status, std::string_view body) {
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_discarded()) return j;
    const std::string code = std::to_string(status);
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
