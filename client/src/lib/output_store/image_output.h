#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace corvane::image_output {

// A generated file's stem: safe characters, at most 64 scalars, no device name.
std::string file_stem(const std::string& text);

// The output folder of a mode label (compared byte for byte).
std::string mode_folder(const std::string& mode);

// {directory, folder, root} for the generation's mode; creates nothing.
nlohmann::json resolve_generated_image_output(const std::optional<std::string>& output_dir,
                                              const std::optional<std::string>& project_name,
                                              const std::string& mode);

}  // namespace corvane::image_output
