#pragma once

// The installation's Ed25519 key: its seed lives in the login keyring, and a
// marker file in the configuration folder records that it was stored there.

#include "lib/util/result.h"
#include "session_runtime/native_session.h"

#include <array>
#include <filesystem>
#include <string>

namespace corvane::shell {
class Shell;
}

namespace corvane::session_runtime {

inline constexpr const char* kKeyService = "com.ormvel.quorvel.session-key";
inline constexpr const char* kKeyAccount = "installation";
inline constexpr const char* kMarkerName = "installation-session-key.bin";
inline constexpr const char* kMarkerContent = "macos-keychain-v1";

Result<SigningKey> load_or_create_installation_key(shell::Shell* app);
// Same, for a configuration folder given directly.
Result<SigningKey> load_or_create_installation_key(const std::filesystem::path& config_dir);

std::string installation_public_key_pem(const std::array<std::uint8_t, 32>& public_key);

}  // namespace corvane::session_runtime
