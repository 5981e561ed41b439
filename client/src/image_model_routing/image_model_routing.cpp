/*
 * Maps a model name and resolution to the id to request, and an aspect ratio and resolution to
 * pixel dimensions. Every route first reduces the resolution to one of four levels through
 * normalized_resolution. mapped_image_model_name picks the suffix rule by model family;
 * fixed_image_size looks dimensions up in a table, while seedream_image_size checks the model and
 * computes them. Failures come back as error text in SizeResult, and no state is kept between
 * calls.
 */
#include "image_model_routing/image_model_routing.h"

#include "lib/util/text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

namespace corvane::image_model_routing {
namespace t = text;

std::string normalized_resolution(std::string_view resolution) {
    const std::string r = t::ascii_upper(t::trim(resolution));
    if (r == "1K" || r == "3K" || r == "4K") return r;
    // Unknown or empty text becomes "2K", so callers never have to reject a resolution for its
    // spelling: " 4k " gives "4K", "8K" gives "2K".
    return "2K";
}

std::string append_image_resolution_suffix(std::string_view model, std::string_view resolution) {
    std::string_view m = t::trim(model);
    for (std::string_view suffix : {"-2K", "-2k", "-4K", "-4k"}) {
        while (t::ends_with(m, suffix)) m.remove_suffix(suffix.size());
    }
    const std::string r = normalized_resolution(resolution);
    // 1K and 3K have no suffix on this route, so the bare name is returned for them.
    if (r == "2K" || r == "4K") return fmt::format("{}-{}", m, r);
    return std::string(m);
}

namespace {

bool ends_with_level_suffix(std::string_view m) {
    if (m.size() < 3) return false;
    const char d = m[m.size() - 2];
    const char k = m[m.size() - 1];
    // Accepts levels 1 to 4 in either case, wider than the 2K and 4K suffixes stripped above.
    return m[m.size() - 3] == '-' && d >= '1' && d <= '4' && (k == 'k' || k == 'K');
}

}  // namespace

std::string mapped_image_model_name(std::string_view model, std::string_view resolution) {
    std::string_view m = t::trim(model);
    if (t::iequals_ascii(m, "qwen-image-3.0-pro")) return std::string(m);
    // Both prefixes tested below are seven characters long, so a shorter name can't match and
    // takes the general rule.
    if (m.size() < 7) return append_image_resolution_suffix(m, resolution);
    if (t::starts_with(m, "ZephraG") || t::starts_with(m, "ZephraV")) {
        while (ends_with_level_suffix(m)) m.remove_suffix(3);
        return fmt::format("{}-{}", m, normalized_resolution(resolution));
    }
    return append_image_resolution_suffix(m, resolution);
}

namespace {

struct SizeRow {
    std::string_view ratio;
    std::string_view k1, k2, k4;
};

// Portrait and landscape rows are not always swaps of each other: at 2K, 3:4 is 1440x1920 but 4:3
// is 2048x1536. Edit each row on its own.
constexpr std::array<SizeRow, 11> kOpenAiSizes{{
    {"1:1", "1024x1024", "2048x2048", "2880x2880"},
    {"4:5", "1024x1280", "1600x2000", "2560x3200"},
    {"5:4", "1280x1024", "2000x1600", "3200x2560"},
    {"3:4", "768x1024", "1440x1920", "2448x3264"},
    {"4:3", "1024x768", "2048x1536", "3264x2448"},
    {"2:3", "1024x1536", "1344x2016", "2336x3504"},
    {"3:2", "1536x1024", "2016x1344", "3504x2336"},
    {"9:16", "720x1280", "1152x2048", "2160x3840"},
    {"16:9", "1280x720", "2048x1152", "3840x2160"},
    {"21:9", "1344x576", "2352x1008", "3696x1584"},
    {"9:21", "576x1344", "1008x2352", "1632x3808"},
}};

}  // namespace

SizeResult fixed_image_size(std::string_view aspect_ratio, std::string_view resolution) {
    const std::string_view ratio = t::trim(aspect_ratio);
    const std::string r = normalized_resolution(resolution);
    for (const SizeRow& row : kOpenAiSizes) {
        // Ratios match as text, not as numbers, so "2:2" does not find "1:1".
        if (row.ratio != ratio) continue;
        if (r == "1K") return {std::string(row.k1), {}};
        if (r == "2K") return {std::string(row.k2), {}};
        if (r == "4K") return {std::string(row.k4), {}};
        break;  // "3K" has no fixed size
    }
    return {{}, fmt::format("OpenAI 图片分辨率不支持：{} {}", aspect_ratio, resolution)};
}

namespace {

// None rejects the model, TwoK permits 2K alone, and TwoToFourK permits 2K, 3K and 4K.
enum class Allowed { None, TwoK, TwoToFourK };

bool six_digits(std::string_view s) {
    if (s.size() != 6) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

Allowed seedream_allowed(std::string_view model) {
    const std::string m = t::ascii_lower(t::trim(model));
    // The exact names must be tested before the general "seedream-" prefix at the end, which would
    // limit "seedream-5-0" to 2K.
    if (m == "seedream-5-0" || m == "seedream-5.0") return Allowed::TwoToFourK;
    if (m == "seedream-5-0-pro" || m == "seedream-5.0-pro") return Allowed::TwoK;
    constexpr std::string_view pro = "doubao-seedream-5-0-pro-";
    constexpr std::string_view plain = "doubao-seedream-5-0-";
    if (t::starts_with(m, pro) && six_digits(std::string_view(m).substr(pro.size()))) return Allowed::TwoK;
    if (t::starts_with(m, plain) && six_digits(std::string_view(m).substr(plain.size())))
        return Allowed::TwoToFourK;
    if (m.size() > 8 && t::starts_with(m, "seedream-")) return Allowed::TwoK;
    return Allowed::None;
}

// Strict decimal float: the whole text must parse.
bool parse_number(std::string_view s, double& out) {
    if (s.empty()) return false;
    // from_chars does not accept a leading plus sign, so one is dropped here.
    if (s.front() == '+') s.remove_prefix(1);
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && ptr == end;
}

}  // namespace

SizeResult seedream_image_size(std::string_view model, std::string_view aspect_ratio,
                               std::string_view resolution) {
    const Allowed allowed = seedream_allowed(model);
    if (allowed == Allowed::None) return {{}, fmt::format("不支持的 Seedream 模型：{}", model)};
    const std::string r = normalized_resolution(resolution);
    const bool ok = allowed == Allowed::TwoToFourK ? r != "1K" : r == "2K";
    if (!ok) return {{}, fmt::format("Seedream 模型 {} 不支持 {} 分辨率", model, r)};

    const std::string_view ratio = t::trim(aspect_ratio);
    const std::size_t colon = ratio.find(':');
    double left = 0, right = 0;
    if (colon == std::string_view::npos || !parse_number(ratio.substr(0, colon), left) ||
        !parse_number(ratio.substr(colon + 1), right)) {
        return {{}, fmt::format("Seedream 画面比例无效：{}", aspect_ratio)};
    }
    const double q = left / right;
    // Catches what parsing lets through: 1:0 divides to infinity and 0:0 to NaN, and a negative
    // ratio falls below the lower bound. 1:16 and 16:1 themselves pass.
    if (!std::isfinite(q) || q < 1.0 / 16.0 || q > 16.0)
        return {{}, fmt::format("Seedream 画面比例超出范围：{}", aspect_ratio)};

    const double m = r == "1K" ? 1024 : r == "2K" ? 2048 : r == "3K" ? 3072 : 4096;
    // Multiplying one edge by the root and dividing the other keeps the area near m squared while
    // their ratio is q. For 16:9 at 2K the root is 1.3333, giving 2730.67 by 1536, which rounds to
    // 2728x1536.
    const double sq = std::sqrt(q);
    const auto edge = [](double v) {
        // Edges snap to the nearest multiple of 8 and are at least 8.
        const double steps = std::max(std::round(v / 8.0), 1.0);
        return static_cast<std::uint32_t>(steps) * 8u;
    };
    const std::uint32_t width = edge(sq * m);
    const std::uint32_t height = edge(m / sq);
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // Checked on the rounded edges, since rounding shifts the area: 2728x1536 is 4,190,208 pixels,
    // not 4,194,304.
    if (pixels >= 1'027'604 && pixels <= 17'112'760) return {fmt::format("{}x{}", width, height), {}};
    return {{}, fmt::format("Seedream 输出尺寸超出范围：{}x{}", width, height)};
}

}  // namespace corvane::image_model_routing
