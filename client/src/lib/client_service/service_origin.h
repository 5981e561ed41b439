#pragma once

// The one address of the client service, read by the native side and handed to
// the documents: CORVANE_SERVICE_URL, then the "service-url" file in the
// application's config folder, then http://127.0.0.1:3001. A value that is not
// a bare http(s) origin is passed over for the next source.

#include "lib/output_store/folders.h"

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::client_service {

inline constexpr const char* kDefaultServiceOrigin = "http://127.0.0.1:3001";
inline constexpr const char* kServiceUrlFileName = "service-url";

// "scheme://host[:port]" of an http(s) URL without path (a lone "/" is allowed),
// query, fragment or user part; nullopt otherwise.
std::optional<std::string> bare_origin(const std::string& text);

// $XDG_CONFIG_HOME (or $HOME/.config) joined with the application identifier.
std::filesystem::path config_folder(const output_store::EnvLookup& env);

std::string service_origin(const output_store::EnvLookup& env, const std::filesystem::path& config_dir);
// Of the process, read once.
const std::string& service_origin();

// The document-start script that gives the documents the same origin.
std::string service_origin_script(const std::string& origin);
inline constexpr const char* kServiceOriginScriptName = "service-origin";

}  // namespace corvane::client_service
