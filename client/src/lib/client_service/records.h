#pragma once

// The argument records of the account commands: snake_case keys, every field
// text, required or optional, no defaults (the commands apply those).

#include "lib/commands/outcome.h"
#include "lib/util/result.h"

#include <optional>
#include <string>

namespace corvane::client_service {

using Opt = std::optional<std::string>;

struct ClientLoginRequest {
    Opt server_url;
    std::string username;
    std::string password;
    Opt app_id, app_name, platform, app_version, device_hash, device_code, device_name;
};

struct ClientHeartbeatRequest {
    Opt server_url;
    std::string access_token;
    std::string user_id;
    Opt username, app_id, app_name, platform, app_version, device_hash, device_code, device_name;
};

struct ClientStatusRequest {
    Opt server_url;
    std::string access_token;
    std::string user_id;
    Opt app_id, platform, app_version;
};

struct ClientModelsRequest {
    Opt server_url, newapi_base_url;
    std::string access_token;
    std::string user_id;
    Opt app_id, model_type;
};

struct ClientRegisterRequest {
    Opt server_url;
    std::string invite_code, username, email, password, confirm_password;
};

struct ClientConfigRequest {
    Opt server_url, app_id, platform, version;
};

struct ClientInviteValidationRequest {
    Opt server_url;
    std::string invite_code;
};

// Reads a record from the `request` value; the error is the reader's reason
// ("missing field `x`", "invalid type: ..., expected a string", ...).
template <class R>
Result<R> read_record(const Json& value);

}  // namespace corvane::client_service
