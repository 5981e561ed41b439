/*
 * Recognises media types and turns image files into JSON payloads that carry the content as a data
 * URL. There are two ways in: read_local_images takes the type from the extension and reads
 * whatever path it is given, while read_output_image resolves links, demands an approved root and
 * takes the type from the bytes. Both read through the same size limit and build the same payload
 * fields in the same order.
 */
#include "lib/output_store/media.h"

#include "lib/fs/files.h"
#include "lib/output_store/roots.h"
#include "lib/fs/path_text.h"
#include "lib/util/base64.h"
#include "lib/util/text.h"

#include <fmt/format.h>

namespace corvane::output_store {

namespace fs = std::filesystem;

namespace {
// The read's error, with the size limit named in the user's words.
std::string read_error_text(const std::string& error) {
    // The read reports its error as text, so the size case is recognised by comparing with the
    // text for EFBIG. The shift by 20 turns bytes into MiB, here 256.
    if (error == files::errno_text(EFBIG)) return fmt::format("文件超过 {} MiB 上限", kLocalImageMaxBytes >> 20);
    return error;
}
}  // namespace

std::optional<std::string> image_mime_from_path(const fs::path& p) {
    // The system would open the name only up to a NUL, whatever the extension says.
    if (p.native().find('\0') != std::string::npos) return std::nullopt;
    std::string ext = files::extension_of(p);
    if (ext.empty() || !text::is_valid_utf8(ext)) return std::nullopt;
    ext = text::ascii_lower(ext);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    return std::nullopt;
}

std::optional<std::string> project_media_mime_from_path(const fs::path& p) {
    if (auto m = image_mime_from_path(p)) return m;
    std::string ext = files::extension_of(p);
    // Tested again because the nullopt from the image lookup does not tell a bad extension from an
    // unlisted one.
    if (!text::is_valid_utf8(ext)) return std::nullopt;
    ext = text::ascii_lower(ext);
    if (ext == "mp4") return "video/mp4";
    if (ext == "webm") return "video/webm";
    return std::nullopt;
}

// These are substring tests, so a type followed by parameters still matches. A type that names
// none of the three formats gets png.
std::string image_extension_from_mime(const std::string& mime) {
    std::string m = text::ascii_lower(mime);
    if (m.find("jpeg") != std::string::npos || m.find("jpg") != std::string::npos) return "jpg";
    if (m.find("webp") != std::string::npos) return "webp";
    if (m.find("gif") != std::string::npos) return "gif";
    return "png";
}

Result<std::vector<Ordered>> read_local_images(const std::vector<std::string>& paths) {
    std::vector<Ordered> out;
    // The limit counts the paths given, not the payloads: if three of the first ten name no image,
    // seven come back at most, even when more paths follow.
    const std::size_t n = std::min<std::size_t>(paths.size(), 10);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& raw = paths[i];
        fs::path p(raw);
        auto mime = image_mime_from_path(p);
        // A path without an image extension, or one that leads to no regular file, is skipped
        // silently. A failed status, as for a missing file, or a failed read ends the whole batch
        // and drops the payloads built so far.
        if (!mime) continue;
        std::error_code ec;
        auto st = fs::status(p, ec);
        if (ec) return fail(fmt::format("读取图片信息失败 {}: {}", raw, ec.message()));
        if (!fs::is_regular_file(st)) continue;
        // A data URL of a huge file would stall the event loop and the page.
        auto bytes = files::read_file(p, kLocalImageMaxBytes);
        if (!bytes) return fail(fmt::format("读取图片失败 {}: {}", raw, read_error_text(bytes.error())));
        std::string name = p.filename().native();
        if (name.empty() || !text::is_valid_utf8(name)) name = "image";
        Ordered j = Ordered::object();
        j["path"] = raw;
        j["name"] = name;
        // Counted from the bytes read rather than from the status, so it agrees with data_url even
        // if the file changed in between.
        j["size"] = static_cast<std::uint64_t>(bytes->size());
        j["mime"] = *mime;
        j["data_url"] = "data:" + *mime + ";base64," + base64::encode(*bytes);
        out.push_back(std::move(j));
    }
    return out;
}

Result<Ordered> read_local_image(const std::string& path) {
    auto r = read_local_images({path});
    if (!r) return fail(std::move(r).error());
    // An empty success means the path was skipped above, by its extension or its file kind; for a
    // single image that is an error.
    if (r->empty()) return fail("未读取到本地图片");
    return std::move(r->front());
}

std::optional<std::string> image_mime_from_bytes(std::string_view head) {
    // substr clamps the length, so a head shorter than the magic simply compares unequal.
    auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    // Bytes 4 to 7 hold the RIFF size and are passed over. The length test must come first, since
    // substr(8, 4) throws when the head has fewer than 8 bytes.
    if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("BM")) return "image/bmp";
    return std::nullopt;
}

Result<Ordered> read_output_image(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return fail(std::string(kOutputImageRefused));
    std::error_code ec;
    // Checked and read through the resolved path, so a link inside the folder cannot lead out.
    const fs::path real = fs::canonical(fs::path(path), ec);
    if (ec) return fail(fmt::format("读取图片信息失败 {}: {}", path, ec.message()));
    if (!under_approved_root(real)) return fail(std::string(kOutputImageRefused));
    // The name tested is the resolved one: a link a.png that leads to notes.txt is rejected.
    if (!image_mime_from_path(real)) return fail(std::string(kNotAnImage));
    // A folder or pipe with an image name is stopped here, before the read.
    if (!fs::is_regular_file(real, ec)) return fail(std::string(kNotAnImage));
    auto bytes = files::read_file(real, kLocalImageMaxBytes);
    if (!bytes) return fail(fmt::format("读取图片失败 {}: {}", path, read_error_text(bytes.error())));
    // The content decides the type sent to the page: JPEG bytes in a file named x.png go out as
    // image/jpeg.
    auto mime = image_mime_from_bytes(*bytes);
    if (!mime) return fail(std::string(kNotAnImage));
    std::string name = real.filename().native();
    if (name.empty() || !text::is_valid_utf8(name)) name = "image";
    Ordered j = Ordered::object();
    // path repeats the caller's text while name comes from the resolved file, so the two can
    // differ for a link.
    j["path"] = path;
    j["name"] = name;
    j["size"] = static_cast<std::uint64_t>(bytes->size());
    j["mime"] = *mime;
    j["data_url"] = "data:" + *mime + ";base64," + base64::encode(*bytes);
    return j;
}

}  // namespace corvane::output_store
