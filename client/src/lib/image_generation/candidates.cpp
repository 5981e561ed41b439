/*
 * Walks a parsed JSON answer and sorts its strings into image URLs and Base64 candidates, without
 * decoding them here. The recursive walk hands text to push_string_candidate(), which picks a list
 * by looking at the content, while values already decoded by the JSON reader are recorded by
 * pointer. Candidates point into the walked value, so it must stay alive and in place while they
 * are used. The same string can be recorded more than once, and removing repeats is left to the
 * consumer. A separate part computes SipHash digests, by which equal image bytes can be
 * recognised.
 */
#include "lib/image_generation/candidates.h"

#include "lib/util/json_reader.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace corvane::image_generation {
namespace {

namespace t = text;
using Json = nlohmann::json;

// Strings under either list go through the same sorting, so a data URL under `url` still becomes a
// Base64 candidate. The lists settle the order of the lookups and the source label.
constexpr std::array<std::string_view, 12> kUrlKeys{"url",       "uri",      "image_url", "imageUrl",
                                                    "download_url", "downloadUrl", "asset_url", "assetUrl",
                                                    "file_url",  "fileUrl",  "fileUri",   "file_uri"};
constexpr std::array<std::string_view, 10> kDataKeys{"data",   "b64_json",     "base64",      "b64",    "image",
                                                     "images", "image_base64", "imageBase64", "result", "output"};
constexpr std::array<std::string_view, 4> kMimeKeys{"mimeType", "mime_type", "contentType", "content_type"};

// memmem: the answers hold strings of hundreds of megabytes.
std::size_t find(std::string_view hay, std::string_view needle, std::size_t from = 0) {
    // A start equal to the size is allowed and searches an empty range; beyond it the subtraction
    // below would wrap round.
    if (from > hay.size()) return std::string_view::npos;
    const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}

bool has_whitespace(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
        // ASCII white space is settled above, so the costlier test for wider space characters runs
        // just on bytes from 0x80 up.
        if (c >= 0x80 && t::leading_space_len(s.substr(i)) != 0) return true;
    }
    return false;
}

bool is_http_url(std::string_view s) {
    return s.size() > 6 && (t::starts_with(s, "http://") || t::starts_with(s, "https://")) && !has_whitespace(s);
}

// Length of the data URL starting at `s`: up to white space, a quote, ")", "<" or ">".
std::size_t data_url_len(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ' ' || (c >= 0x09 && c <= 0x0D))
            return i;
        if (c >= 0x80 && t::leading_space_len(s.substr(i)) != 0) return i;
    }
    return s.size();
}

// Splits at runs of white space.
std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        std::size_t n = t::leading_space_len(s.substr(i));
        if (n == 0) {
            ++i;
            continue;
        }
        // Two separators in a row leave start equal to i, so no empty piece is stored.
        if (i > start) parts.push_back(s.substr(start, i - start));
        i += n;
        start = i;
    }
    if (start < s.size()) parts.push_back(s.substr(start));
    return parts;
}

// Wider than the set cut from a string that is a URL as a whole: in running text a link may sit in
// quotes or brackets, so "x.png)." loses the '.' and then the ')'.
bool is_trailing_punct(char c) {
    return c == '"' || c == '\'' || c == ')' || c == ',' || c == '.' || c == ';' || c == ']';
}

// A decoded Base64 value stands for a canonical Base64 text of more than 80
// characters without a ':', which push_string_candidate() takes as a
// candidate under any key.
void push_decoded_candidate(const Json& value, const std::optional<std::string>& mime, std::string_view source,
                            ImageCandidates& out) {
    // The text view stays empty; the pointer refers to the bytes inside the walked value and owns
    // nothing.
    Base64Candidate c{{}, &value.get_binary(), mime, std::string(source)};
    out.base64.push_back(std::move(c));
}

}  // namespace

// Gives the Base64 length in both forms, so sizes stay comparable: in canonical Base64, 300
// decoded bytes count as 400 characters.
std::size_t Base64Candidate::text_size() const {
    return decoded ? json_reader::base64_text_length(*decoded) : text.size();
}

// The first matching form wins and ends the sorting: a whole URL, long text without ':', embedded
// data URLs, links in running text, then any other long text. A text holding both a data URL and a
// link therefore yields just the data URL.
void push_string_candidate(std::string_view text, const std::optional<std::string>& mime,
                           std::string_view source, ImageCandidates& out) {
    std::string_view trimmed = t::trim(text);
    if (is_http_url(trimmed)) {
        while (!trimmed.empty() && (trimmed.back() == ',' || trimmed.back() == '.' || trimmed.back() == ';'))
            trimmed.remove_suffix(1);
        out.urls.emplace_back(trimmed);
        return;
    }
    // Every marker below holds a ':', which base64 never does: one byte search
    // settles a multi-megabyte image string instead of three substring searches.
    if (text.size() > 80 && ::memchr(text.data(), ':', text.size()) == nullptr) {
        // Text of 80 characters or fewer without a ':' matches no marker further down and fails
        // the last length test too, so it is dropped.
        out.base64.push_back({text, nullptr, mime, std::string(source)});
        return;
    }
    constexpr std::string_view kDataImage = "data:image/";
    if (std::size_t at = find(text, kDataImage); at != std::string_view::npos) {
        while (at != std::string_view::npos) {
            const std::size_t len = data_url_len(text.substr(at));
            // The declared MIME type is not passed on, because a data URL names its own. The
            // length is at least that of the marker, which holds no terminator, so the search
            // moves forward on every pass.
            out.base64.push_back({text.substr(at, len), nullptr, std::nullopt, "text-data-url"});
            at = find(text, kDataImage, at + len);
        }
        return;
    }
    if (find(text, "http://") != std::string_view::npos || find(text, "https://") != std::string_view::npos) {
        for (std::string_view piece : split_whitespace(text)) {
            while (!piece.empty() && piece.front() == '(') piece.remove_prefix(1);
            while (!piece.empty() && is_trailing_punct(piece.back())) piece.remove_suffix(1);
            piece = t::trim(piece);
            if (is_http_url(piece)) out.urls.emplace_back(piece);
        }
        return;
    }
    // Long text with a ':' but no known marker still counts as a candidate; decoding has to settle
    // whether it is an image.
    if (text.size() > 80) out.base64.push_back({text, nullptr, mime, std::string(source)});
}

// The first key in kMimeKeys order that holds a string decides alone: `mimeType` "text/plain"
// beside `content_type` "image/png" gives nothing. Case is ignored in the test, but the value is
// returned as written.
std::optional<std::string> object_mime(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    for (std::string_view key : kMimeKeys) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) continue;
        const auto& s = it->get_ref<const std::string&>();
        if (t::starts_with(t::ascii_lower(s), "image/")) return s;
        return std::nullopt;
    }
    return std::nullopt;
}

// Visits an object's known keys before its members in general. A string under `data` is thus
// recorded first with the object's MIME type and again without it by the last loop; a consumer
// that keeps the first entry keeps the type.
void collect_image_candidates_recursive(const Json& value, ImageCandidates& out) {
    if (value.is_string()) {
        push_string_candidate(value.get_ref<const std::string&>(), std::nullopt, "string", out);
        return;
    }
    if (json_reader::is_decoded_base64(value)) {
        push_decoded_candidate(value, std::nullopt, "string", out);
        return;
    }
    if (value.is_array()) {
        for (const Json& v : value) collect_image_candidates_recursive(v, out);
        return;
    }
    if (!value.is_object()) return;

    const std::optional<std::string> mime = object_mime(value);
    for (const auto& keys : {std::span<const std::string_view>(kUrlKeys), std::span<const std::string_view>(kDataKeys)}) {
        for (std::string_view key : keys) {
            const auto it = value.find(key);
            if (it == value.end()) continue;
            if (it->is_string()) push_string_candidate(it->get_ref<const std::string&>(), mime, key, out);
            else if (json_reader::is_decoded_base64(*it)) push_decoded_candidate(*it, mime, key, out);
        }
    }
    // Reaches an object or array under `image_url`, which the string tests above pass over, ahead
    // of the general walk.
    if (const auto it = value.find("image_url"); it != value.end()) collect_image_candidates_recursive(*it, out);

    auto inline_it = value.find("inlineData");
    if (inline_it == value.end()) inline_it = value.find("inline_data");
    if (inline_it != value.end()) {
        std::optional<std::string> inline_mime = object_mime(*inline_it);
        // A type declared inside the inline object wins over the one on the enclosing object.
        if (!inline_mime) inline_mime = mime;
        // Inline data is recorded directly, without the 80-character floor or the search for
        // markers that other strings go through.
        if (inline_it->is_object()) {
            const auto data = inline_it->find("data");
            if (data != inline_it->end() && data->is_string())
                out.base64.push_back({data->get_ref<const std::string&>(), nullptr, inline_mime, "inlineData.data"});
            else if (data != inline_it->end() && json_reader::is_decoded_base64(*data))
                push_decoded_candidate(*data, inline_mime, "inlineData.data", out);
        }
    }
    // std::map keeps keys in ascending byte order.
    for (const auto& [key, v] : value.items()) {
        (void)key;
        collect_image_candidates_recursive(v, out);
    }
}

namespace detail {

// SipHash over a stream of parts; C compression and D finalisation rounds.
template <int C, int D>
class SipHash {
public:
    SipHash(std::uint64_t k0, std::uint64_t k1) : v0_(0x736f6d6570736575ULL ^ k0), v1_(0x646f72616e646f6dULL ^ k1),
        v2_(0x6c7967656e657261ULL ^ k0), v3_(0x7465646279746573ULL ^ k1) {}
    // Splitting the input does not change the hash: 3 bytes followed by 5 fill the same block as 8
    // at once. Fewer than 8 bytes are left in the buffer on return.
    void write(const std::uint8_t* p, std::size_t n) {
        total_ += n;
        if (fill_ > 0) {
            while (n > 0 && fill_ < 8) buf_[fill_++] = *p++, --n;
            if (fill_ < 8) return;
            block(load(buf_));
            fill_ = 0;
        }
        for (; n >= 8; p += 8, n -= 8) block(load(p));
        while (n > 0) buf_[fill_++] = *p++, --n;
    }
    // The last block holds the left-over bytes from bit 0 up and the low byte of the total length
    // in the top byte. After 10 bytes that is two bytes in bits 0 to 15 and 10 in bits 56 to 63.
    // It changes the state, so call it once, after the last write().
    std::uint64_t finish() {
        std::uint64_t b = static_cast<std::uint64_t>(total_ & 0xFF) << 56;
        for (std::size_t i = 0; i < fill_; ++i) b |= static_cast<std::uint64_t>(buf_[i]) << (8 * i);
        block(b);
        v2_ ^= 0xFF;
        for (int i = 0; i < D; ++i) round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    // Builds the number least significant byte first on any machine, with no demand on the
    // alignment of p.
    static std::uint64_t load(const std::uint8_t* p) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
    void round() {
        v0_ += v1_, v1_ = rotl(v1_, 13), v1_ ^= v0_, v0_ = rotl(v0_, 32);
        v2_ += v3_, v3_ = rotl(v3_, 16), v3_ ^= v2_;
        v0_ += v3_, v3_ = rotl(v3_, 21), v3_ ^= v0_;
        v2_ += v1_, v1_ = rotl(v1_, 17), v1_ ^= v2_, v2_ = rotl(v2_, 32);
    }
    // The word enters v3 before the rounds and v0 after them; both steps are part of the
    // algorithm.
    void block(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint8_t buf_[8]{};
    std::size_t fill_ = 0;
    std::uint64_t total_ = 0;
};

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
    SipHash<2, 4> h(k0, k1);
    h.write(bytes.data(), bytes.size());
    return h.finish();
}

}  // namespace detail

std::uint64_t content_hash(std::span<const std::uint8_t> bytes) {
    detail::SipHash<1, 3> h(0, 0);
    std::uint8_t len[8];
    std::uint64_t n = bytes.size();
    // Byte order is fixed by hand so that the hash is the same on any machine: a length of 258 is
    // written as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(n >> (8 * i));
    h.write(len, 8);
    h.write(bytes.data(), bytes.size());
    return h.finish();
}

std::string image_content_key(std::string_view mime, std::span<const std::uint8_t> bytes) {
    return fmt::format("{}:{}:{}", mime, bytes.size(), content_hash(bytes));
}

}  // namespace corvane::image_generation
