/*
 * Forwards a page's chat request to the gateway as one session command. The command layer decodes
 * the record, then chat_completion takes the address and credentials from the bound session,
 * checks address, model and messages in that order, and posts the body unchanged. The first failed
 * check ends the call with its own error text, before the post.
 */
#include "lib/modelling_chat/chat.h"

#include "lib/gateway/gateway_requests.h"
#include "lib/http/url.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"
#include "session_runtime/native_session.h"
#include "session_runtime/session_command.h"

#include <fmt/format.h>

namespace corvane::modelling_chat {
namespace {

using Json = nlohmann::json;

}  // namespace

// Checks only the outer shape: the three texts go through field_string and body must be present,
// though it may be any JSON value, even null. What body holds is judged later, in chat_completion.
TarvikChatRequest decode_chat_request(const Json& j) {
    if (!j.is_object()) throw json_fields::DecodeError(json_fields::invalid_type(j, "struct TarvikChatRequest"));
    TarvikChatRequest r;
    r.newapi_base_url = json_fields::field_string(j, "newapiBaseUrl");
    r.access_token = json_fields::field_string(j, "accessToken");
    r.user_id = json_fields::field_string(j, "userId");
    const auto body = j.find("body");
    if (body == j.end()) throw json_fields::DecodeError("missing field `body`");
    r.body = *body;
    return r;
}

// Both parameters are references that the coroutine keeps across suspension, so the caller must
// hold them alive until it finishes. The command handler does so by awaiting it in place.
asio::awaitable<Result<Json>> chat_completion(const TarvikChatRequest& request,
                                              const session_runtime::CommandSession& bound) {
    auto credentials = session_runtime::managed_gateway_credentials(&bound);
    if (!credentials) co_return fail(std::move(credentials).error());

    // The parsed URL serves only these checks; the post gets the session's address string as it
    // was.
    auto base = http::Url::parse(credentials->gateway_base_url);
    if (!base) co_return fail(fmt::format("NewAPI 地址无效: {}", base.error()));
    if (const std::string scheme = base->scheme(); scheme != "http" && scheme != "https")
        co_return fail("NewAPI 地址只允许 http/https");

    // The model is checked before the messages.
    const Json& body = request.body;
    // contains comes first because operator[] on a const object needs an existing key.
    const Json* model = body.is_object() && body.contains("model") ? &body["model"] : nullptr;
    if (!model || !model->is_string() || text::blank_ascii(model->get_ref<const std::string&>()))
        co_return fail("AI建模模型不能为空");
    const Json* messages = body.is_object() && body.contains("messages") ? &body["messages"] : nullptr;
    if (!messages || !messages->is_array() || messages->empty()) co_return fail("AI建模消息不能为空");

    // One total limit per request and no separate connect limit.
    gateway::GatewayClient client;
    client.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit);
    client.send_limit = kRequestLimit;
    client.bound = &bound;
    co_return co_await gateway::post_newapi_json(client, credentials->gateway_base_url, kChatPath, body);
}

void register_commands(commands::Registry& r) {
    session_runtime::add_session_command(
        r, "tarvik_chat_completion", {commands::record<TarvikChatRequest>("request", &decode_chat_request)},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto answer = co_await chat_completion(c.record<TarvikChatRequest>(0), s);
            co_return Outcome::from(std::move(answer));
        });
}

}  // namespace corvane::modelling_chat
