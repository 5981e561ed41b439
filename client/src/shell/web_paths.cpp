/*
 * Turns request text into things the shell can serve: a file under the web root, its MIME type,
 * and the byte range asked for. resolve_app_path decodes the address, refuses climbing paths,
 * picks the web root or the tool builds, and lets inside_root have the last word on the real file.
 * parse_range works on the header and file size alone. Nothing here keeps state between calls.
 */
#include "shell/web_paths.h"
#include "lib/util/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole text must be digits: from_chars takes no plus sign or leading space, the end check
// refuses trailing text such as "12x", and a number beyond 64 bits fails.
bool parse_u64(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must exist: in "%4" i is 0 and the size 2, so 2 >= 2 refuses it, while "%41"
        // passes and gives "A". A plus sign is not turned into a space.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = char(hi * 16 + lo);
        // A decoded NUL would end the name early wherever it is passed on as a C string.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        i += 2;
    }
    return out;
}

std::string mime_type_for(const fs::path& path) {
    static const std::pair<const char*, const char*> table[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
        {".map", "application/json"}, {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"}, {".wasm", "application/wasm"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".gif", "image/gif"}, {".webp", "image/webp"}, {".bmp", "image/bmp"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".avif", "image/avif"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
        {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".mov", "video/quicktime"},
        {".mp3", "audio/mpeg"}, {".wav", "audio/wav"}, {".ogg", "audio/ogg"},
        {".glb", "model/gltf-binary"}, {".gltf", "model/gltf+json"}, {".stl", "model/stl"},
        {".obj", "model/obj"}, {".ktx2", "image/ktx2"}, {".pdf", "application/pdf"},
    };
    // Lower case lets "A.PNG" match ".png"; a name without an extension falls through to the
    // generic type.
    const std::string ext = text::ascii_lower(path.extension().string());
    for (const auto& [e, mime] : table) {
        if (ext == e) return mime;
    }
    return "application/octet-stream";
}

// Compares whole components, so "a/../b" is caught and "a..b" is not. It knows only "/" and
// decodes nothing, so callers pass decoded text.
bool has_parent_component(std::string_view path) {
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (path.substr(i, j - i) == "..") return true;
        i = j + 1;
    }
    return false;
}

namespace {
std::optional<fs::path> inside_root(const fs::path& web_root, const std::string& rel) {
    std::error_code ec;
    // canonical resolves links and fails on a missing file. The prefix check below compares
    // component by component, so /srv/web does not match /srv/web2; it needs web_root itself in
    // canonical form without a trailing slash, or no file matches.
    fs::path real = fs::canonical(web_root / rel, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    // A symbolic link inside the web root must not lead out of it.
    auto [root_end, _] = std::mismatch(web_root.begin(), web_root.end(), real.begin(), real.end());
    if (root_end != web_root.end()) return std::nullopt;
    return real;
}

// "AIModel/x.js" names the file x.js of the tool AIModel; a bare "AIModel" names no tool file.
bool is_tool_path(std::string_view rel, std::string_view& rest) {
    for (std::string_view tool : kToolFolders) {
        if (rel.size() > tool.size() && rel.substr(0, tool.size()) == tool && rel[tool.size()] == '/') {
            rest = rel.substr(tool.size() + 1);
            return true;
        }
    }
    return false;
}
}  // namespace

std::optional<fs::path> resolve_app_path(const fs::path& web_root, std::string_view uri_path, std::string_view tool_builds) {
    auto decoded = percent_decode(uri_path);
    // These checks run on the decoded text, since "%2e%2e" becomes ".." only then.
    if (!decoded || has_parent_component(*decoded) || decoded->find('\\') != std::string::npos) return std::nullopt;
    // Leading slashes must go: joining an absolute path to web_root would replace the root instead
    // of extending it.
    std::string rel = *decoded;
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    std::string_view rest;
    if (!is_tool_path(rel, rest)) return inside_root(web_root, rel);
    const bool document = rest == "index.html";
    // A tool's files come only from its build: "AIModel/" becomes "AIModel/index.html" and is
    // looked up under tool_builds. A missing script gives nullopt; only the tool's index.html
    // falls back to the notice page.
    if (auto built = inside_root(web_root, std::string(tool_builds) + "/" + rel)) return built;
    // Until a tool's app lands, its address says so instead of "not found".
    if (document) return inside_root(web_root, std::string(kToolUnavailablePage));
    return std::nullopt;
}

// None means the header is not a single range this code understands, Unsatisfiable that it is well
// formed but selects no bytes. `out` is written only on Ok.
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out) {
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return RangeResult::None;
    std::string_view spec = header.substr(unit.size());
    while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
    if (spec.find(',') != std::string_view::npos) return RangeResult::None;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeResult::None;
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {  // suffix: the last n bytes
        if (!parse_u64(b, last)) return RangeResult::None;
        if (last == 0 || size == 0) return RangeResult::Unsatisfiable;
        // Asking for more than the file holds gives all of it: "bytes=-500" of 200 bytes starts at
        // 0 with length 200.
        out.length = std::min(last, size);
        out.start = size - out.length;
        return RangeResult::Ok;
    }
    if (!parse_u64(a, first)) return RangeResult::None;
    if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else {
        // The order test uses the end as sent, before clamping. For 200 bytes, "bytes=300-400"
        // passes it, is clamped to 199 and is then reported Unsatisfiable below rather than None.
        if (!parse_u64(b, last) || last < first) return RangeResult::None;
        if (size > 0) last = std::min(last, size - 1);
    }
    if (first >= size) return RangeResult::Unsatisfiable;
    out.start = first;
    // Both ends are inclusive: "bytes=100-999" of 200 bytes has its end clamped to 199 and gives
    // length 100. The check above also catches an empty file, so the subtraction cannot wrap.
    out.length = last - first + 1;
    return RangeResult::Ok;
}

}  // namespace corvane::shell
