#pragma once

// Stores the images of one finished generation: pending copy with a receipt
// first, then the project copy with its history sidecar, then the receipt goes.

#include "lib/images/payloads.h"
#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace corvane::output_store {

struct SavedImages {
    nlohmann::json images = nlohmann::json::array();    // saved-image rows, input order
    nlohmann::json warnings = nlohmann::json::array();  // save warnings, in the order they arose
};

// The rows and warnings, or a text beginning with "LOCAL_SAVE_FAILED:" when an
// image could be stored nowhere.
Result<SavedImages> save_generated_images_to_disk(
    std::vector<images::GeneratedImagePayload> images, const std::optional<std::string>& output_dir,
    const std::string& stem_text, const std::optional<std::string>& project_name,
    const std::optional<nlohmann::json>& history_metadata);

}  // namespace corvane::output_store
