#pragma once

// The text-model chat of the main document's features (modelling corrections,
// wall pre-checks, the smart prompt): the body goes unchanged to the gateway's
// chat-completions endpoint with the current session's credentials.

#include "lib/commands/registry.h"
#include "lib/util/result.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace corvane::session_runtime {
class CommandSession;
}

namespace corvane::modelling_chat {

inline constexpr std::string_view kChatPath = "/v1/chat/completions";
inline constexpr auto kRequestLimit = std::chrono::seconds(600);

// The three texts are required for the page's sake but never used: the
// gateway address and credentials come from the native session.
struct TarvikChatRequest {
    std::string newapi_base_url;
    std::string access_token;
    std::string user_id;
    nlohmann::json body;
};

TarvikChatRequest decode_chat_request(const nlohmann::json& j);  // throws json_fields::DecodeError

asio::awaitable<Result<nlohmann::json>> chat_completion(const TarvikChatRequest& request,
                                                        const session_runtime::CommandSession& bound);

// tarvik_chat_completion
void register_commands(commands::Registry& r);

}  // namespace corvane::modelling_chat
