/*
 * Checks that a finished export has the structure its extension promises, reading it through a
 * file descriptor. check_model_export picks one checker per format; these share the positioned
 * read helpers and return either success or a message for the user. GLB, STL and XLSX are judged
 * by headers, lengths or end markers, OBJ by scanning text, and project packages by their
 * metadata, asset ranges and, in version 2, asset digests. Nothing is written, and the
 * descriptor's own file position is neither used nor moved.
 */
#include "lib/building_editor/export_checks.h"

#include "lib/util/json_fields.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace corvane::building_editor {

namespace {

using Check = Done<>;

// Reads up to `n` bytes at `offset`; false on a read error. `got` is what arrived.
bool read_at(int fd, std::uint64_t offset, char* out, std::size_t n, std::size_t& got) {
    got = 0;
    // pread may return fewer bytes than asked, so the loop goes on until the buffer is full or the
    // file ends. End of file is not an error: the result is true with `got` below `n`.
    while (got < n) {
        ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Whole `n` bytes or nothing.
bool read_exact(int fd, std::uint64_t offset, char* out, std::size_t n) {
    std::size_t got = 0;
    return read_at(fd, offset, out, n, got) && got == n;
}

// Assembles the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters. The cast to unsigned keeps bytes from 0x80 up from being sign-extended.
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8 |
           static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
}

// Clamps to the maximum where the sum would wrap. A huge offset from a package then ends up beyond
// the file size and is rejected, instead of wrapping round to a small, valid-looking position.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Check check_glb(int fd, std::uint64_t n) {
    char h[12];
    if (!read_exact(fd, 0, h, sizeof h)) return fail("GLB文件头不完整");
    // The header's length field has 32 bits while `n` has 64, so a file of 4 GiB or more can't
    // match.
    if (std::memcmp(h, "glTF", 4) != 0 || le32(h + 4) != 2 || le32(h + 8) != n)
        return fail("生成的GLB文件头、版本或长度无效");
    return {};
}

Check check_stl(int fd, std::uint64_t n) {
    char h[84];
    if (!read_exact(fd, 0, h, sizeof h)) return fail("生成的STL文件头不完整");
    const std::uint64_t count = le32(h + 80);
    // Binary STL is an 80-byte header, a 32-bit count and 50 bytes per triangle: 12 triangles need
    // 84 + 600 = 684 bytes. The count is widened to 64 bits first, so the product can't overflow.
    if (n != 84 + 50 * count) return fail("生成的STL三角形数量与文件长度不一致");
    return {};
}

// UTF-8 validation that carries its state across reads, so a long line is
// never held in memory.
class Utf8Stream {
public:
    // Takes one byte and returns false once the sequence can't be valid. need_ counts the
    // continuation bytes still due, and lo_ to hi_ is the range allowed for the next one. For E4
    // B8 AD, need_ goes 2, 1, 0.
    bool feed(unsigned char c) {
        if (need_ == 0) {
            if (c < 0x80) return true;
            if (c >= 0xC2 && c <= 0xDF) { need_ = 1; lo_ = 0x80; hi_ = 0xBF; return true; }
            if (c >= 0xE0 && c <= 0xEF) {
                need_ = 2;
                // After E0 a second byte below A0 would be an overlong form, and after ED one
                // above 9F would be a surrogate.
                lo_ = c == 0xE0 ? 0xA0 : 0x80;
                hi_ = c == 0xED ? 0x9F : 0xBF;
                return true;
            }
            if (c >= 0xF0 && c <= 0xF4) {
                need_ = 3;
                // F0 has the same overlong limit at 90; F4 stops at 8F because code points end at
                // U+10FFFF.
                lo_ = c == 0xF0 ? 0x90 : 0x80;
                hi_ = c == 0xF4 ? 0x8F : 0xBF;
                return true;
            }
            return false;
        }
        if (c < lo_ || c > hi_) return false;
        --need_;
        // Only the first continuation byte has a narrowed range; later ones take the full 80 to
        // BF.
        lo_ = 0x80;
        hi_ = 0xBF;
        return true;
    }
    bool complete() const { return need_ == 0; }

private:
    int need_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;
};

Check check_obj(int fd) {
    static const char* kBadText = "生成的OBJ不是有效文本模型";
    std::vector<char> buf(8192);
    std::uint64_t offset = 0;
    bool vertices = false, faces = false;
    Utf8Stream utf8;
    char prefix[2];
    std::size_t prefix_len = 0;
    bool line_has_bytes = false;
    auto end_line = [&]() -> bool {
        // Newlines are not fed to the validator, so a character cut off by a line end has to be
        // caught here.
        if (!utf8.complete()) return false;
        // Needs the letter and a space: "v 1 0 0" counts as a vertex, while "vn 0 0 1" does not.
        if (prefix_len == 2 && prefix[1] == ' ') {
            if (prefix[0] == 'v') vertices = true;
            if (prefix[0] == 'f') faces = true;
        }
        prefix_len = 0;
        line_has_bytes = false;
        return true;
    };
    for (;;) {
        std::size_t got = 0;
        if (!read_at(fd, offset, buf.data(), buf.size(), got)) return fail(kBadText);
        if (got == 0) break;
        offset += got;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = buf[i];
            if (c == '\n') {
                if (!end_line()) return fail(kBadText);
                // Success is decided at the first line end by which both kinds have been seen; the
                // rest of the file is not read.
                if (vertices && faces) return {};
                continue;
            }
            if (!utf8.feed(static_cast<unsigned char>(c))) return fail(kBadText);
            line_has_bytes = true;
            if (prefix_len < 2) prefix[prefix_len++] = c;
        }
    }
    // A last line without a newline still has to be closed, or its face or a truncated character
    // would be missed.
    if (line_has_bytes && !end_line()) return fail(kBadText);
    if (vertices && faces) return {};
    return fail("生成的OBJ缺少顶点或面数据");
}

Check check_xlsx(int fd, std::uint64_t n) {
    char head[4];
    if (!read_exact(fd, 0, head, sizeof head)) return fail("生成的 Excel 文件头不完整");
    if (std::memcmp(head, "PK\x03\x04", 4) != 0) return fail("生成的 Excel 文件不是有效的 XLSX 工作簿");
    // The minimum keeps n - tail_len from going below zero; a file shorter than the scan length is
    // searched whole.
    const std::uint64_t tail_len = std::min<std::uint64_t>(n, kXlsxTailScanBytes);
    std::vector<char> tail(static_cast<std::size_t>(tail_len));
    if (!read_exact(fd, n - tail_len, tail.data(), tail.size())) return fail("生成的 Excel 文件尾不完整");
    static const char kEnd[] = "PK\x05\x06";
    // The ZIP end record may be followed by a comment of varying length, so it is searched for,
    // not expected at a fixed place. kEnd + 4 leaves out the literal's terminating zero.
    if (std::search(tail.begin(), tail.end(), kEnd, kEnd + 4) == tail.end())
        return fail("生成的 Excel 文件缺少 ZIP 结束记录");
    return {};
}

// Empty for a missing field, a negative number, a string or a fraction; 3.0 is refused too, since
// JSON parsing makes it a float.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

using json_fields::member;

bool is_hex_digest(const std::string& s) {
    // Either letter case passes, as check_blob_digest lowers the expected text before comparing.
    // 64 digits stand for the 32 bytes of a SHA-256.
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lower_hex(const unsigned char* d, std::size_t n) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
    }
    return out;
}

Check check_blob_digest(int fd, std::uint64_t start, std::uint64_t size, const std::string& expected) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::vector<char> buf(65536);
    std::uint64_t done = 0;
    // Hashes in pieces of at most 64 KiB, so memory use doesn't grow with the asset: 150000 bytes
    // are read as 65536, 65536 and 18928. A size of zero skips the loop and yields the digest of
    // empty input.
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - done));
        if (!read_exact(fd, start + done, buf.data(), want)) return fail("工程资源数据不完整");
        crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), want);
        done += want;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    std::string given = expected;
    for (auto& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower_hex(digest, sizeof digest) != given) return fail("生成的工程文件资源校验失败");
    return {};
}

// The layout is an 8-byte mark, a 32-bit header length h, h bytes of JSON, then the asset data.
Check check_package(int fd, std::uint64_t n) {
    char head[12];
    if (!read_exact(fd, 0, head, sizeof head)) return fail("生成的工程文件头不完整");
    const std::uint64_t h = le32(head + 8);
    // The length limits must hold before the buffer of h bytes is allocated below.
    if (std::memcmp(head, "ORMVEL01", 8) != 0 || h == 0 || h > kPackageHeaderMaxBytes || n < 12 + h)
        return fail("生成的 .ormvel 工程文件结构无效");
    std::string text(static_cast<std::size_t>(h), '\0');
    if (!read_exact(fd, 12, text.data(), text.size())) return fail("生成的工程文件元数据不完整");
    // The false argument turns off exceptions, so malformed JSON arrives as a discarded value.
    auto header = nlohmann::json::parse(text, nullptr, false);
    if (header.is_discarded()) return fail("生成的工程文件元数据无法解析");
    text.clear();
    text.shrink_to_fit();

    // A missing or unusable version becomes 0, which the check below refuses.
    const std::uint64_t version = non_negative_integer(member(header, "version")).value_or(0);
    const auto* assets = member(header, "assets");
    if (!assets || !assets->is_array()) return fail("生成的工程文件缺少资源索引");
    const auto* format = member(header, "format");
    const auto* scene = member(header, "scene");
    if (!format || !format->is_string() || format->get_ref<const std::string&>() != "ormvel-project" ||
        (version != 1 && version != 2) || !scene || !scene->is_object())
        return fail("生成的 .ormvel 工程文件元数据无效");

    std::set<std::string> seen;
    for (const auto& entry : *assets) {
        const auto* url_v = member(entry, "url");
        const std::string url = url_v && url_v->is_string() ? url_v->get<std::string>() : std::string();
        auto offset = non_negative_integer(member(entry, "offset"));
        if (!offset) return fail("生成的工程文件资源偏移无效");
        auto size = non_negative_integer(member(entry, "size"));
        if (!size) return fail("生成的工程文件资源长度无效");
        // Offsets count from the end of the JSON. With h = 500, offset 100 and size 40, the asset
        // covers bytes 612 to 652, so the file needs at least 652 bytes.
        const std::uint64_t start = sat_add(12 + h, *offset);
        const std::uint64_t end = sat_add(start, *size);
        // insert reports false for a repeated url, so duplicates fail here. The range has to be
        // proved inside the file before the digest check reads it.
        if (url.rfind("asset://", 0) != 0 || !seen.insert(url).second || *size > kPackageAssetMaxBytes || end > n)
            return fail("生成的工程文件资源索引无效");
        // Version 1 entries are done after the range check; a digest is required only in version
        // 2.
        if (version != 2) continue;
        const auto* digest = member(entry, "sha256");
        if (!digest || !digest->is_string() || !is_hex_digest(digest->get_ref<const std::string&>()))
            return fail("生成的工程文件资源校验值无效");
        if (auto e = check_blob_digest(fd, start, *size, digest->get<std::string>()); !e.ok()) return e;
    }
    return {};
}

}  // namespace

// The extension is matched exactly, in lower case and without a dot. `size` has to be the file's
// real length, because the GLB and STL checks compare it with lengths stored in or derived from
// the file.
Done<> check_model_export(int fd, std::string_view extension, std::uint64_t size) {
    if (extension == "glb") return check_glb(fd, size);
    if (extension == "stl") return check_stl(fd, size);
    if (extension == "obj") return check_obj(fd);
    if (extension == "xlsx") return check_xlsx(fd, size);
    if (extension == "ormvel") return check_package(fd, size);
    return fail("不支持的模型导出格式");
}

}  // namespace corvane::building_editor
