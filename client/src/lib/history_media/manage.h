#pragma once

// Save-as, the save-folder choice and the guarded delete of history media.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::shell {
class Shell;
}

namespace corvane::history_media {

using Ordered = nlohmann::ordered_json;

// The platform draws file dialogs outside the page's translation, so their texts follow the
// language the page names ("en" or anything else for Chinese).
bool english_dialogs(const std::optional<std::string>& language);

// {fileName, filePath, saved, size}, null when the dialog was cancelled, or the error text.
Result<Ordered> save_history_image_as(shell::Shell& app, const std::string& source_path,
                                                         const std::optional<std::string>& suggested_name,
                                                         bool english = false);

// The folder the save-folder chooser opens on: the default output folder when it
// exists, else the first existing documents folder, else none.
std::optional<std::filesystem::path> proposed_save_folder();
// The chosen folder as text (and an approved output root from now on), null when cancelled.
Result<Ordered> select_save_directory(shell::Shell& app, bool english = false);

// {deleted, filePath, sidecarDeleted, warning}, or the refusal text.
Result<Ordered> delete_project_media(const std::string& file_path,
                                                        const std::optional<std::string>& output_dir,
                                                        const std::string& project_name);

}  // namespace corvane::history_media
