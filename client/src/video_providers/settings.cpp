/*
 * Resolves a setting from the environment or a small config file, with a built-in default for the
 * Ark address; a blank variable counts as unset, so the file still gets its turn.
 */
#include "video_providers/settings.h"

#include "lib/client_service/service_origin.h"
#include "lib/fs/files.h"
#include "lib/util/text.h"

namespace corvane::video_providers {

std::optional<std::string> configured_text(const output_store::EnvLookup& env, const std::filesystem::path& config_dir,
                                           const char* variable, const char* file_name) {
    if (auto v = env(variable); v && !text::trim(*v).empty()) return std::string(text::trim(*v));
    // With an empty folder the file name alone would be looked up in the working directory, so the
    // file step is skipped.
    if (config_dir.empty()) return std::nullopt;
    auto t = files::read_file(config_dir / file_name, 4096);
    if (!t || text::trim(*t).empty()) return std::nullopt;
    return std::string(text::trim(*t));
}

std::string ark_base_url(const output_store::EnvLookup& env, const std::filesystem::path& config_dir) {
    return configured_text(env, config_dir, "CORVANE_ARK_BASE_URL", "ark-base-url").value_or(kDefaultArkBaseUrl);
}

std::string ark_base_url() {
    auto env = output_store::process_env();
    return ark_base_url(env, client_service::config_folder(env));
}

}  // namespace corvane::video_providers
