/*
 * Turns base64 text into image bytes for two kinds of input. parse_data_url_image handles a named
 * input image and explains each refusal in a message, while decode_image_candidate tests whether
 * some text holds an image at all and answers nullopt if not. The second takes the type from the
 * leading bytes through detected_image_mime_from_bytes; the first keeps the type declared in the
 * data URL.
 */
#include "lib/image_decode/decode.h"

#include "lib/util/base64.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <cstring>

namespace corvane::image_decode {

std::optional<std::string> detected_image_mime_from_bytes(std::span<const std::uint8_t> b) {
    auto at = [&](std::size_t off, std::string_view sig) {
        // The length test comes first, so short or empty input fails to match instead of being
        // read past its end.
        return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
    };
    if (at(0, std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
    // RIFF is a container for other formats too, so the tag after the four size bytes has to match
    // as well.
    if (b.size() >= 12 && at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
    return std::nullopt;
}

Result<images::ClientImageInput> parse_data_url_image(const std::string& data_url, const std::string& name) {
    const std::string marker = ";base64,";
    auto pos = data_url.find(marker);
    if (pos == std::string::npos) return fail(fmt::format("图片不是 base64 data url: {}", name));
    // For "data:image/png;base64,AAAA" the marker is at 14, so the head is the first 14
    // characters, the declared type is "image/png" and the payload starts at 22.
    std::string_view head(data_url.data(), pos);
    if (!text::starts_with(head, "data:")) return fail(fmt::format("图片 MIME 类型无效: {}", name));
    std::string_view declared = head.substr(5);
    if (declared.size() < 6 || !text::starts_with(declared, "image/"))
        return fail(fmt::format("图片 MIME 类型无效: {}", name));
    std::string raw = data_url.substr(pos + marker.size());
    std::vector<std::uint8_t> bytes;
    namespace b64 = base64;
    // Line breaks and blanks inside the payload are skipped here but remain in `raw`, which is
    // later stored as the image's base64 text.
    if (auto e = b64::decode(raw, bytes, b64::Skip::CrLfSpace); e != b64::Error::None)
        return fail(fmt::format("图片 base64 解码失败 {}: {}", name, b64::error_text(e)));
    if (bytes.empty()) return fail(fmt::format("图片内容为空: {}", name));
    // The limit applies to the decoded size, and an image of exactly that size passes. The shift
    // turns bytes into whole megabytes for the message.
    if (bytes.size() > kMaxInputImageBytes)
        return fail(fmt::format("参考图过大，单张不能超过 {} MB: {}", kMaxInputImageBytes >> 20, name));
    images::ClientImageInput in;
    in.name = text::trim(name).empty() ? std::string("input.png") : name;
    in.mime = std::string(declared);
    in.base64 = std::move(raw);
    in.bytes = std::move(bytes);
    return in;
}

std::optional<images::GeneratedImagePayload> decode_image_candidate(std::string_view text,
                                                                    const std::optional<std::string>& mime,
                                                                    const std::string& source) {
    // Views throughout: the payload can be hundreds of megabytes.
    std::string_view t = text::trim(text);
    if (t.empty()) return std::nullopt;
    // Catches a web page returned where an image was expected, before any decoding.
    if ((t.size() > 4 && text::starts_with(t, "<html")) || (t.size() > 8 && text::starts_with(t, "<!doctype"))) return std::nullopt;
    // The declared type is not trusted: the bytes' signature names the type.
    (void)mime;
    std::string_view payload = t;
    // Bare base64 is accepted too; with a data URL only the part after the 8-character marker is
    // decoded.
    if (text::starts_with(t, "data:")) {
        auto pos = t.find(";base64,", 5);
        if (pos == std::string_view::npos) return std::nullopt;
        payload = t.substr(pos + 8);
    }
    namespace b64 = base64;
    // Fewer than 80 Base64 characters cannot reach the 256-byte floor below.
    std::vector<std::uint8_t> bytes;
    // 256 bytes need more than 340 base64 characters, since 340 give at most 255. Shorter results
    // are treated as not being an image.
    if (b64::decode(payload, bytes, b64::Skip::AnyWhitespace) != b64::Error::None || bytes.size() < 256)
        return std::nullopt;
    // Bytes without an image signature would be saved as a broken .png.
    auto detected = detected_image_mime_from_bytes(bytes);
    if (!detected) return std::nullopt;
    images::GeneratedImagePayload out;
    out.mime = std::move(*detected);
    out.bytes = std::move(bytes);
    out.source = source;
    return out;
}

}  // namespace corvane::image_decode
