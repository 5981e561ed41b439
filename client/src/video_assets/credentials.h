#pragma once

// The user's own Volcengine Ark credentials of the video workspace: the Ark
// video API key and an access key pair with its project. They live in the
// login keyring, one item per signed-in account, beside a marker file that
// says the item exists. The secrets never go back to the web documents: a
// load answers the key id, the project and whether each secret is set.

#include "lib/commands/registry.h"
#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane::shell {
class Shell;
}

namespace corvane::video_assets {

using Json = nlohmann::json;

inline constexpr const char* kSecretService = "com.ormvel.quorvel.secure-store";
inline constexpr const char* kMarkerName = "video-master-credentials.bin";
inline constexpr const char* kMarkerContent = "macos-keychain-v1";

struct Credentials {
    std::string api_key;
    std::string access_key_id;
    std::string secret_access_key;
    std::string project_name = "default";
    ~Credentials();
};

Done<> validate_video_master_credentials(const Credentials& c);

// The keyring as the credentials use it; tests count the calls.
struct SecretStore {
    std::function<Result<std::optional<std::string>>(const std::string& account)> lookup;
    std::function<Done<std::string>(const std::string& account, const std::string& secret)> store;
};
void set_secret_store_for_tests(std::optional<SecretStore> s);

// The keyring account of the signed-in account: "video-master:{scope}".
std::string keyring_account(const std::string& scope);
// "{config}/video-master/{scope}/video-master-credentials.bin".
Result<std::filesystem::path> video_master_credentials_path(shell::Shell* app, const std::string& scope);

// The stored record of the signed-in account, or the default one without a
// marker (the keyring is not asked then).
Result<Credentials> read_video_master_credentials(shell::Shell* app);
// What the web side may see: secrets as "", with `apiKeySet` and `secretAccessKeySet`.
Json public_view(const Credentials& c);
// An empty API key or secret keeps the stored one (a secret only while the
// key id stays the same; clearing the key id clears the pair).
Done<> save_video_master_credentials(shell::Shell* app, Credentials incoming);

Credentials decode_credentials(const Json& j);  // throws json_fields::DecodeError

// load_video_master_credentials, save_video_master_credentials
void register_credential_commands(commands::Registry& r);

}  // namespace corvane::video_assets
