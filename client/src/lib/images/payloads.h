#pragma once

// Decoded images as they travel between image generation and the output store.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::images {

// One decoded output image, before it is saved.
struct GeneratedImagePayload {
    std::vector<std::uint8_t> bytes;
    std::string mime;    // e.g. "image/png"; from the bytes' signature when recognised
    std::string source;  // where it came from: "remote-url", the key it was found under, "3d-view-capture"
};

// One decoded input image of a request (reference images, data URLs from the web side).
struct ClientImageInput {
    std::string name;
    std::string mime;
    std::string base64;  // the data URL's payload as it stood after ";base64,", white space included
    std::vector<std::uint8_t> bytes;
};

}  // namespace corvane::images
