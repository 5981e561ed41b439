#pragma once

// Decoding of images handed over as data URLs or bare Base64.

#include "lib/images/payloads.h"
#include "lib/util/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::image_decode {

inline constexpr std::size_t kMaxInputImageBytes = 32ull * 1024 * 1024;

// PNG, JPEG, WebP or GIF by signature; nothing for anything else.
std::optional<std::string> detected_image_mime_from_bytes(std::span<const std::uint8_t> bytes);

// A "data:image/...;base64," URL from the web side. Error texts name the image.
Result<images::ClientImageInput> parse_data_url_image(const std::string& data_url, const std::string& name);

// A data URL or bare Base64 found in an answer; nothing when it is not an image.
std::optional<images::GeneratedImagePayload> decode_image_candidate(std::string_view text,
                                                                    const std::optional<std::string>& mime,
                                                                    const std::string& source);

}  // namespace corvane::image_decode
