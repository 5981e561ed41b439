#pragma once

// Finds the images a gateway answer mentions: a walk over the answer that sorts
// every string into image URLs and base64 candidates. Candidates are views into
// the answer, so multi-megabyte base64 strings are never copied here; the
// answer must outlive them.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::image_generation {

struct Base64Candidate {
    std::string_view text;            // into the walked value; empty when `decoded` is set
    // A string the answer's reader already decoded (json_reader's decoded
    // Base64 value, inside the walked value): its bytes, in place of the text.
    const nlohmann::json::binary_t* decoded = nullptr;
    std::optional<std::string> mime;  // declared by the enclosing object
    std::string source;               // key, "string", "text-data-url" or "inlineData.data"
    // The same for the same string, however often the walk meets it.
    const void* identity() const { return decoded ? static_cast<const void*>(decoded) : text.data(); }
    std::size_t text_size() const;
};

struct ImageCandidates {
    std::vector<Base64Candidate> base64;
    std::vector<std::string> urls;
    bool empty() const { return base64.empty() && urls.empty(); }
};

void collect_image_candidates_recursive(const nlohmann::json& value, ImageCandidates& out);

void push_string_candidate(std::string_view text, const std::optional<std::string>& mime,
                           std::string_view source, ImageCandidates& out);

// The first MIME key holding a string, when that string names an image type.
std::optional<std::string> object_mime(const nlohmann::json& object);

// "{mime}:{length}:{siphash}" – equal for equal bytes and MIME type.
std::string image_content_key(std::string_view mime, std::span<const std::uint8_t> bytes);

// SipHash-1-3 with an all-zero key over the length (8 bytes, little endian)
// followed by the bytes.
std::uint64_t content_hash(std::span<const std::uint8_t> bytes);

namespace detail {
// The same hash with the standard 2-4 rounds, to check it against the reference vectors.
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);
}  // namespace detail

}  // namespace corvane::image_generation
