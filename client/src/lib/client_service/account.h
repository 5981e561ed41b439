#pragma once

// Sign-in, sign-out, configuration, registration and the account queries.

#include "lib/client_service/records.h"
#include "lib/commands/registry.h"
#include "lib/util/result.h"
#include "session_runtime/native_session.h"
#include "session_runtime/session_command.h"

#include <asio/awaitable.hpp>

#include <functional>

namespace corvane::client_service {

using KeyLoader = std::function<Result<session_runtime::SigningKey>()>;

// The sign-in flow with the installation key from `load_key`.
asio::awaitable<Result<Json>> sign_in(ClientLoginRequest request, KeyLoader load_key);
// Ends the session locally, then asks the service to release it (2 s at most).
asio::awaitable<Result<Json>> sign_out();

asio::awaitable<Result<Json>> fetch_client_config(ClientConfigRequest request);
asio::awaitable<Result<Json>> validate_invite(ClientInviteValidationRequest request);
asio::awaitable<Result<Json>> register_account(ClientRegisterRequest request);

asio::awaitable<Outcome> client_status(const ClientStatusRequest& request, const session_runtime::CommandSession& s);
asio::awaitable<Outcome> client_models(const ClientModelsRequest& request, const session_runtime::CommandSession& s);
asio::awaitable<Outcome> client_latency(const session_runtime::CommandSession& s);

inline constexpr auto kLoginLimit = std::chrono::seconds(15);
inline constexpr auto kLogoutLimit = std::chrono::seconds(2);
inline constexpr auto kLatencyLimit = std::chrono::seconds(15);

// The keyring item of a remembered sign-in password, by account name.
inline constexpr const char* kSavedPasswordService = "com.ormvel.quorvel.saved-login";

// Registers every command of this module, and the start-up and close hooks.
void register_commands(commands::Registry& r);

}  // namespace corvane::client_service
