#pragma once

// Style analysis: a vision chat that turns decoration reference photos into a
// transferable style text. Sent for the signed-in session; it takes none of the
// image-generation permits, so several analyses may run at once.

#include "lib/commands/registry.h"
#include "lib/images/payloads.h"
#include "lib/util/result.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <span>
#include <string_view>

namespace corvane::session_runtime {
class CommandSession;
}

namespace corvane::style_analysis {

inline constexpr std::string_view kChatPath = "/v1/chat/completions";
inline constexpr std::size_t kMaxImageParts = 10;
inline constexpr auto kConnectLimit = std::chrono::seconds(30);
inline constexpr auto kRequestLimit = std::chrono::seconds(300);

// {model, messages: [user: text part, then up to ten image parts], stream false, temperature 0.2}.
nlohmann::json build_style_chat_body(std::string_view model, std::string_view prompt,
                                     std::span<const images::ClientImageInput> images);

// The command body: checks, decodes, sends; the gateway's JSON as received.
asio::awaitable<Result<nlohmann::json>> analyze_style(const nlohmann::json& request,
                                                      const session_runtime::CommandSession& bound);

// client_analyze_style
void register_commands(commands::Registry& r);

}  // namespace corvane::style_analysis
