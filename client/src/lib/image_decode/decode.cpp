#include "lib/image_decode/decode.h"

#include "lib/image_generation/base64.h"
#include "lib/image_generation/text.h"
#include "lib/output_store/text.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>

namespace corvane::image_decode {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::optional<std::string> detected_image_mime_from_bytes(const std::vector<std::uint8_t>& b) {
    auto at = [&](std::size_t off, std::string_view sig) {
        return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
    };
    if (at(0, std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (b.size() >= 12 && at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
    return std::nullopt;
}

std::variant<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text) {
    if (sodium_init() < 0) return std::string("base64 decoder unavailable");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/';
        const bool pad = c == '=' && i + 2 >= text.size();
        if (!alpha && !pad) return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), i);
    }
    if (text.size() % 4 != 0) return fmt::format("Invalid input length {}", text.size());
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::string("Invalid last symbol or padding");
    out.resize(len);
    return out;
}

std::variant<images::ClientImageInput, std::string> parse_data_url_image(const std::string& data_url,
                                                                         const std::string& name) {
    const std::string marker = ";base64,";
    auto pos = data_url.find(marker);
    if (pos == std::string::npos) return fmt::format("图片不是 base64 data url: {}", name);
    std::string_view head(data_url.data(), pos);
    if (!starts_with(head, "data:")) return fmt::format("图片 MIME 类型无效: {}", name);
    std::string_view declared = head.substr(5);
    if (declared.size() < 6 || !starts_with(declared, "image/")) return fmt::format("图片 MIME 类型无效: {}", name);
    std::string raw = data_url.substr(pos + marker.size());
    std::string compact;
    compact.reserve(raw.size());
    for (char c : raw)
        if (c != '\n' && c != '\r' && c != ' ') compact += c;
    auto decoded = decode_base64_strict(compact);
    if (auto* e = std::get_if<std::string>(&decoded)) return fmt::format("图片 base64 解码失败 {}: {}", name, *e);
    auto& bytes = std::get<std::vector<std::uint8_t>>(decoded);
    if (bytes.empty()) return fmt::format("图片内容为空: {}", name);
    if (bytes.size() > kMaxInputImageBytes)
        return fmt::format("参考图过大，单张不能超过 {} MB: {}", kMaxInputImageBytes >> 20, name);
    images::ClientImageInput in;
    in.name = output_store::trim_unicode_space(name).empty() ? std::string("input.png") : name;
    in.mime = std::string(declared);
    in.base64 = std::move(raw);
    in.bytes = std::move(bytes);
    return in;
}

std::optional<images::GeneratedImagePayload> decode_image_candidate(const std::string& text,
                                                                    const std::optional<std::string>& mime,
                                                                    const std::string& source) {
    // Answers carry base64 strings of hundreds of megabytes: work on views of
    // the text and decode once, dropping white space on the way.
    const std::string_view t = image_generation::text::trim(text);
    if (t.empty()) return std::nullopt;
    if ((t.size() > 4 && starts_with(t, "<html")) || (t.size() > 8 && starts_with(t, "<!doctype"))) return std::nullopt;
    std::string declared;
    std::string_view payload;
    if (starts_with(t, "data:")) {
        auto pos = t.find(";base64,", 5);
        if (pos == std::string_view::npos) return std::nullopt;
        declared = std::string(t.substr(5, pos - 5));
        payload = t.substr(pos + 8);
    } else {
        declared = mime.value_or("image/png");
        payload = t;
    }
    std::size_t non_space = 0;
    for (std::size_t i = 0; i < payload.size() && non_space < 80;) {
        const std::size_t ws = image_generation::text::leading_space_len(payload.substr(i));
        if (ws != 0) {
            i += ws;
        } else {
            ++non_space;
            ++i;
        }
    }
    if (non_space < 80) return std::nullopt;
    images::GeneratedImagePayload out;
    if (image_generation::base64::decode(payload, out.bytes, image_generation::base64::Skip::AnyWhitespace) !=
            image_generation::base64::Error::None ||
        out.bytes.size() < 256)
        return std::nullopt;
    out.mime = detected_image_mime_from_bytes(out.bytes).value_or(declared);
    out.source = source;
    return out;
}

}  // namespace corvane::image_decode
