#pragma once

// Media types by extension, and local images as data URLs for the web side.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::output_store {

inline constexpr std::uint64_t kLocalImageMaxBytes = 256ull * 1024 * 1024;

std::optional<std::string> image_mime_from_path(const std::filesystem::path& p);
std::optional<std::string> project_media_mime_from_path(const std::filesystem::path& p);
std::string image_extension_from_mime(const std::string& mime);

// LocalImagePayload: path, name, size, mime, data_url, in that order.
using Ordered = nlohmann::ordered_json;

// Payloads of the first 10 paths that name image files, or the first error text.
Result<std::vector<Ordered>> read_local_images(const std::vector<std::string>& paths);
Result<Ordered> read_local_image(const std::string& path);

// The media type the first bytes show (PNG, JPEG, WebP, GIF, BMP), whatever the name says.
std::optional<std::string> image_mime_from_bytes(std::string_view head);

inline constexpr const char* kOutputImageRefused = "只能读取项目保存目录中的图片";
inline constexpr const char* kNotAnImage = "文件不是可读取的图片";
// One image the tools may import: it must lie inside an approved output folder once every link
// is resolved, and its bytes must be an image. Same payload as read_local_image.
Result<Ordered> read_output_image(const std::string& path);

}  // namespace corvane::output_store
