/*
 * Decides which resolutions a Seedance model may use by reducing its name to a family and looking
 * that up.
 */
#include "video_providers/seedance/resolution.h"

#include "video_providers/common.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::video_providers::seedance {

namespace {

// Accepts a resolution or a number of seconds such as "10s"; a lone "s" is too short. Expects
// lower case.
bool trailing_segment(std::string_view seg) {
    if (seg == "4k" || seg == "480p" || seg == "720p" || seg == "1080p") return true;
    if (seg.size() < 2 || seg.back() != 's') return false;
    return std::all_of(seg.begin(), seg.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// Lower-cases only the names, so s must already be lower case.
bool one_of(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (s == lower(n)) return true;
    return false;
}

}  // namespace

// Strips the vendor prefix, then trailing segments one by one:
// "doubao-seedance-2.0-fast-1080p-10s" loses "10s" and "1080p" and stops at "fast", giving
// "seedance-2.0-fast".
std::string model_family(std::string_view model) {
    std::string m = lower(trim(model));
    if (m.rfind("doubao-", 0) == 0) m.erase(0, 7);
    for (;;) {
        const auto dash = m.rfind('-');
        if (dash == std::string::npos || !trailing_segment(std::string_view(m).substr(dash + 1))) break;
        m.erase(dash);
    }
    return m;
}

std::vector<std::string> allowed_resolutions(std::string_view model) {
    const std::string family = model_family(model);
    // Brand names compare without regard to case: both sides are lower-cased.
    if (one_of(family, {"seedance-2.0", "seedance-2-0", "Doruzurod2.0", "Doruzurod2.0-2.0"}))
        return {"480p", "720p", "1080p", "4k"};
    if (one_of(family, {"seedance-2.0-mini", "seedance-2-0-mini", "seedance-2.0-fast", "seedance-2-0-fast",
                        "Doruzurod2.0-mini", "Doruzurod2.0-fast"}))
        return {"480p", "720p"};
    // Unlisted families get 1080p but not 4k.
    return {"480p", "720p", "1080p"};
}

// Compares the resolution exactly, including case; a refusal lists the allowed values.
Done<> validate_resolution(std::string_view model, std::string_view resolution) {
    const auto allowed = allowed_resolutions(model);
    if (std::find(allowed.begin(), allowed.end(), resolution) != allowed.end()) return {};
    return fail(fmt::format("MODEL_RESOLUTION_INVALID:当前视频模型只支持{}。", fmt::join(allowed, "、")));
}

}  // namespace corvane::video_providers::seedance
