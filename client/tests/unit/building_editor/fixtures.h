/*
 * Builds export files in memory as byte strings, so tests can damage them before they reach a
 * checker or an export command. The binary formats are assembled from little-endian fields made by
 * `le32` and `le16`, with checksums and digests computed from the actual content. For a project
 * package, `package_header` describes the blobs and `package` joins that header to them; both must
 * get the same blobs in the same order, or the offsets and digests no longer match.
 */
#pragma once

// Export files built by the tests: GLB, STL, OBJ, a one-entry xlsx (ZIP) and
// project packages, each well formed unless a case breaks it on purpose.

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::building_editor_test {

inline std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    // Shifting instead of copying memory gives the same bytes on any host: 0x01020304 becomes 04
    // 03 02 01.
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
inline std::string le16(std::uint16_t v) { return le32(v).substr(0, 2); }

// A GLB whose length field is `total + length_delta`, padded to `total` bytes.
inline std::string glb(std::uint32_t total = 64, std::int64_t length_delta = 0, std::uint32_t version = 2) {
    // The sum is done in 64 bits, so a negative delta works: total 64 and delta -1 store 63 while
    // the string still has 64 bytes.
    std::string s = "glTF" + le32(version) + le32(static_cast<std::uint32_t>(total + length_delta));
    // The file header takes 12 bytes and the chunk header 8, so a total of 64 declares a 44-byte
    // chunk. A total below 20 would wrap around.
    s += le32(total - 20) + "JSON";
    s.resize(total, ' ');
    return s;
}

inline std::string binary_stl(std::uint32_t triangles, std::int64_t extra = 0) {
    std::string s(80, 'h');
    s += le32(triangles);
    // Each triangle takes 50 bytes: 3 triangles with `extra` -1 give 149. A negative sum would
    // become a huge size, so `extra` must not go below minus the triangle bytes.
    s += std::string(static_cast<std::size_t>(50 * triangles + extra), '\0');
    return s;
}

inline std::string ascii_stl() {
    return "solid cube\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
           "  endloop\n endfacet\nendsolid cube\n";
}

inline std::uint32_t crc32(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        // The subtraction yields all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A stored (uncompressed) ZIP of one entry with a trailing archive comment.
inline std::string xlsx(std::size_t comment_bytes = 0) {
    const std::string name = "[Content_Types].xml";
    const std::string body = "<?xml version=\"1.0\"?><Types/>";
    const std::uint32_t crc = crc32(body);
    // Method 0 means stored, so the compressed and uncompressed sizes are both the body's size.
    std::string local = std::string("PK\x03\x04", 4) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0) + le32(crc) +
                        le32(static_cast<std::uint32_t>(body.size())) + le32(static_cast<std::uint32_t>(body.size())) +
                        le16(static_cast<std::uint16_t>(name.size())) + le16(0) + name + body;
    // The last zero before the name is the local header's offset, which holds because `local`
    // comes first in the file.
    std::string central = std::string("PK\x01\x02", 4) + le16(20) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0) +
                          le32(crc) + le32(static_cast<std::uint32_t>(body.size())) +
                          le32(static_cast<std::uint32_t>(body.size())) + le16(static_cast<std::uint16_t>(name.size())) +
                          le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + name;
    // The directory's offset equals the size of `local`. The comment length has 16 bits, so
    // `comment_bytes` must not exceed 65,535.
    std::string end = std::string("PK\x05\x06", 4) + le16(0) + le16(0) + le16(1) + le16(1) +
                      le32(static_cast<std::uint32_t>(central.size())) + le32(static_cast<std::uint32_t>(local.size())) +
                      le16(static_cast<std::uint16_t>(comment_bytes)) + std::string(comment_bytes, 'c');
    return local + central + end;
}

inline std::string sha256_hex(const std::string& data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        // The high half of the byte goes first, in lower case: 0xA5 gives "a5".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// A package: the prefix, the header and the blobs; with `digests` each asset
// entry carries the blob's SHA-256.
inline std::string package(const nlohmann::json& header, const std::vector<std::string>& blobs) {
    // The prefix is measured from the serialised text, but the header is not compared with the
    // blobs, so a test can pass one that misdescribes them.
    const std::string text = header.dump();
    std::string s = "ORMVEL01" + le32(static_cast<std::uint32_t>(text.size())) + text;
    for (const auto& b : blobs) s += b;
    return s;
}

inline nlohmann::json package_header(int version, const std::vector<std::string>& blobs, bool digests) {
    // Starting from an array makes an empty blob list serialise as [] rather than null.
    nlohmann::json assets = nlohmann::json::array();
    // Offsets count from the first blob, not from the start of the file, so they don't depend on
    // the header's length: after a 70,000-byte blob the next entry has offset 70000.
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        nlohmann::json e{{"mime", "image/png"},
                         {"offset", offset},
                         {"size", blobs[i].size()},
                         {"url", "asset://blob-" + std::to_string(i)}};
        if (digests) e["sha256"] = sha256_hex(blobs[i]);
        assets.push_back(e);
        offset += blobs[i].size();
    }
    return {{"assets", assets},
            {"createdAt", "2026-01-01T00:00:00Z"},
            {"format", "ormvel-project"},
            {"scene", {{"nodes", nlohmann::json::array()}}},
            {"version", version}};
}

}  // namespace corvane::building_editor_test
