/*
 * Turns one page request into one chat call to the gateway and hands the JSON answer back. The
 * registered command passes its argument and the session to analyze_style, which gets credentials,
 * checks model, prompt and images in that order, and stops at the first failure with an error
 * result. Only then is the body built and posted, so a rejected request costs no network call.
 */
#include "lib/style_analysis/style_analysis.h"

// GCC 12 misreads asio's coroutine frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/gateway/gateway_requests.h"
#include "lib/gateway/request_images.h"
#include "lib/util/base64.h"
#include "lib/util/text.h"
#include "session_runtime/native_session.h"
#include "session_runtime/session_command.h"

#include <fmt/format.h>

namespace corvane::style_analysis {
namespace {

using Json = nlohmann::json;
namespace gw = gateway;

// The text at `key` when it is a string that is not blank.
const std::string* non_blank_text(const Json& request, const char* key) {
    if (!request.is_object()) return nullptr;
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return nullptr;
    const auto& s = it->get_ref<const std::string&>();
    // The pointer refers into `request`, so it is valid only while that JSON lives unchanged.
    return text::blank_ascii(s) ? nullptr : &s;
}

}  // namespace

Json build_style_chat_body(std::string_view model, std::string_view prompt,
                           std::span<const images::ClientImageInput> images) {
    Json content = Json::array();
    content.push_back({{"type", "text"}, {"text", std::string(prompt)}});
    // Images past kMaxImageParts are left out without an error: of twelve, the first ten are sent,
    // in order.
    for (std::size_t i = 0; i < images.size() && i < kMaxImageParts; ++i) {
        const auto& image = images[i];
        // Each image travels inline as a data URL, e.g. "data:image/png;base64," followed by its
        // bytes, so nothing has to be uploaded beforehand.
        std::string url = fmt::format("data:{};base64,", image.mime);
        url += base64::encode(image.bytes.data(), image.bytes.size());
        content.push_back({{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}});
    }
    return {{"model", std::string(model)},
            {"messages", Json::array({{{"role", "user"}, {"content", std::move(content)}}})},
            {"stream", false},
            {"temperature", 0.2}};
}

// Both parameters are references held across suspension, so the caller must keep them alive until
// the coroutine finishes.
asio::awaitable<Result<Json>> analyze_style(const Json& request, const session_runtime::CommandSession& bound) {
    // Address and credentials always come from the native session; what the
    // page sends under newapi_base_url, access_token and user_id is not read.
    auto credentials = session_runtime::managed_gateway_credentials(&bound);
    if (!credentials) co_return fail(std::move(credentials).error());

    const std::string* model = non_blank_text(request, "model");
    if (!model) co_return fail("风格分析模型不能为空");
    const std::string* prompt = non_blank_text(request, "prompt");
    if (!prompt) co_return fail("风格分析提示词不能为空");

    gw::RequestImages decoded = gw::request_images(request);
    if (!decoded.ok()) co_return fail(std::move(decoded.error));
    if (decoded.images.empty()) co_return fail("请先上传装修风格参考图");

    const Json body = build_style_chat_body(*model, *prompt, decoded.images);

    gw::GatewayClient client;
    client.connect_timeout = kConnectLimit;
    client.request_limit = kRequestLimit;
    client.bound = &bound;
    // Awaiting here, rather than returning the inner awaitable, keeps `client` and `body` alive in
    // this frame until the answer arrives.
    co_return co_await gw::post_newapi_json(client, credentials->gateway_base_url, kChatPath, body);
}

void register_commands(commands::Registry& r) {
    session_runtime::add_session_command(
        r, "client_analyze_style", {commands::json("request")},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            // Index 0 is the "request" argument declared above.
            auto answer = co_await analyze_style(c.json(0), s);
            co_return Outcome::from(std::move(answer));
        });
}

}  // namespace corvane::style_analysis
