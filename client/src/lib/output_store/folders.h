#pragma once

// Where generated media live, and how folder and file names are formed.
// These resolve names only; nothing here creates a folder.

#include "lib/util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::output_store {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "com.vornhelm.corvane.client";
inline constexpr const char* kDefaultProjectName = "默认项目";

// The two folders the output store builds on.
struct StoreFolders {
    std::vector<fs::path> documents;  // documents-folder candidates; the first existing folder wins
    fs::path local_data;              // the application's local-data folder (already named by the identifier)
};

// Reads an environment variable; nullopt when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

// Candidates from XDG_DOCUMENTS_DIR, the user-dirs.dirs file, then $HOME/Documents and $HOME/文档.
std::vector<fs::path> documents_candidates(const EnvLookup& env);
// $XDG_DATA_HOME (or $HOME/.local/share) joined with the application identifier; empty when neither is known.
fs::path local_data_folder(const EnvLookup& env);

// The desktop folder as the save-folder notice compares it: empty when unknown, not absolute,
// or the home folder itself (xdg's mark of a switched-off folder; every folder would warn).
fs::path desktop_folder(const fs::path& desktop, const fs::path& home);

// The shell's folders when the application handle is set, else the environment.
// Tests point this at a temporary folder.
StoreFolders store_folders();
void set_store_folders_override(std::optional<StoreFolders> folders);

fs::path default_generated_dir();
fs::path pending_generated_dir();
fs::path project_generated_dir(const std::optional<std::string>& output_dir,
                               const std::optional<std::string>& project_name);

std::string safe_project_folder_name(const std::string& name);
// The characters no file name may hold (and control characters) become "-".
std::u32string replace_unsafe_chars(std::u32string s);

// Milliseconds since the epoch on the application clock; 0 before the epoch.
std::uint64_t current_timestamp_millis();
// Like current_timestamp_millis, but strictly increasing across the process, so
// two saves in one millisecond never share names.
std::uint64_t next_save_stamp();

// Creates `dir` and its parents; `dir` itself is made (or tightened to) 0700.
Done<> create_private_dir(const fs::path& dir);

}  // namespace corvane::output_store
