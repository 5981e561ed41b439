#pragma once

// The outside hosts the video routes send to are the machine's settings, never
// a page's: an environment variable, then a one-line file in the config folder.

#include "lib/output_store/folders.h"

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::video_providers {

// The trimmed value of `variable`, else the trimmed text of the file
// `config_dir`/`file_name` (at most 4 KiB); nullopt when both are missing or blank.
std::optional<std::string> configured_text(const output_store::EnvLookup& env, const std::filesystem::path& config_dir,
                                           const char* variable, const char* file_name);

inline constexpr const char* kDefaultArkBaseUrl = "https://ark.cn-beijing.volces.com/api/v3";

// The direct Ark service, the only host that gets the user's Ark key:
// CORVANE_ARK_BASE_URL, then "ark-base-url" in the config folder, then the
// default above.
std::string ark_base_url(const output_store::EnvLookup& env, const std::filesystem::path& config_dir);
std::string ark_base_url();

}  // namespace corvane::video_providers
