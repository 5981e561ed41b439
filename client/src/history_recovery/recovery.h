#pragma once

// The listing and retry that recover images whose save or history record is
// not confirmed yet (their receipts are the output store's). Every operation
// holds the output store's RECOVERY_IO.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::history_recovery {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Receipt, cache and location entries, or the error text.
Done<> list_pending(Json& out);
// Saves the image again; `out` is the updated entry.
Done<> retry(const std::string& file_path, const std::optional<std::string>& folder, const Json& metadata,
             Json& out);
// Copies the references of merged metadata into folder/.history-assets.
Done<> copy_references(Json& merged, const fs::path& folder);

// The listing as the views get it: unsaved images first, one entry per id.
Json arrange_pending(Json list);

}  // namespace corvane::history_recovery
