/*
 * Decides whether an asset request may be served and from which real file. The constructor expands
 * the pattern variables and resolves links in each literal prefix once. resolve then decodes a
 * request, canonicalises it and asks allowed, which tries the globs first and then the single
 * files added by allow_file. The patterns stay unchanged after construction and are read without
 * the mutex, while the file set can grow later and is locked on each access.
 */
#include "shell/asset_scope.h"

#include "shell/web_paths.h"

#include <system_error>

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

bool match_segment(std::string_view pat, std::string_view s) {
    // Iterative '*' matching inside one segment; '?' is one character.
    std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
    while (i < s.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
            ++p, ++i;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = i;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last '*' takes one more character and matching restarts behind it.
            // For "*.png" against "a.b.png" it first takes "a", fails at 'b' against 'p', then
            // grows to "a.b" and the rest fits.
            p = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        // Empty segments are dropped, so "/a//b/" splits like "/a/b".
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool match_parts(const std::vector<std::string_view>& pat, std::size_t p, const std::vector<std::string_view>& s,
                 std::size_t i) {
    if (p == pat.size()) return i == s.size();
    if (pat[p] == "**") {
        for (std::size_t k = i; k <= s.size(); ++k) {
            if (match_parts(pat, p + 1, s, k)) return true;
        }
        return false;
    }
    if (i == s.size() || !match_segment(pat[p], s[i])) return false;
    return match_parts(pat, p + 1, s, i + 1);
}

// The roots may themselves be reached through links ($HOME on another disk);
// canonicalise the literal prefix so it compares with canonical requests.
std::string canonical_prefix(const std::string& pattern) {
    std::size_t glob = pattern.find_first_of("*?[");
    std::size_t cut = pattern.rfind('/', glob == std::string::npos ? pattern.size() : glob);
    if (cut == std::string::npos || cut == 0) return pattern;
    std::string prefix = pattern.substr(0, cut), rest = pattern.substr(cut);
    std::error_code ec;
    fs::path real = fs::weakly_canonical(prefix, ec);
    return ec ? pattern : real.string() + rest;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
    if (pattern.empty() || pattern.front() != '/' || path.empty() || path.front() != '/') return false;
    return match_parts(split(pattern), 0, split(path), 0);
}

AssetScope::AssetScope(const std::vector<std::string>& patterns, const Folders& folders) {
    const std::pair<std::string, fs::path> vars[] = {
        {"$DOCUMENT", folders.documents}, {"$APPLOCALDATA", folders.local_data}, {"$HOME", folders.home}};
    for (const auto& raw : patterns) {
        std::string p = raw;
        bool ok = true;
        for (const auto& [name, dir] : vars) {
            if (p.rfind(name, 0) == 0) {
                if (dir.empty()) ok = false;
                p = dir.string() + p.substr(name.size());
                break;
            }
        }
        if (ok && !p.empty() && p.front() == '/') patterns_.push_back(canonical_prefix(p));
    }
}

void AssetScope::allow_file(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    // The file has to exist at the time of the call; otherwise nothing is added, and the caller
    // isn't told.
    if (ec) return;
    std::lock_guard lock(mutex_);
    files_.insert(real.string());
}

bool AssetScope::allowed(const std::string& canonical) const {
    for (const auto& p : patterns_) {
        if (glob_match(p, canonical)) return true;
    }
    std::lock_guard lock(mutex_);
    return files_.count(canonical) != 0;
}

AssetScope::Resolution AssetScope::resolve(std::string_view uri_path) const {
    // "asset://localhost/%2Fhome%2Fa.png": the path part is "/" + the encoded
    // absolute path; a plain "/home/a.png" is accepted too.
    if (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
    auto decoded = percent_decode(uri_path);
    if (!decoded || decoded->empty()) return {Verdict::Forbidden, {}};
    // "%2Fhome%2Fa.png" decodes with its own leading slash; the plain form lost its slash above
    // and gets it back here.
    std::string path = decoded->front() == '/' ? *decoded : "/" + *decoded;
    if (has_parent_component(path)) return {Verdict::Forbidden, {}};
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) {
        // Say "not found" only for what the scope would have served.
        return {allowed(fs::path(path).lexically_normal().string()) ? Verdict::NotFound : Verdict::Forbidden, {}};
    }
    if (!allowed(real.string())) return {Verdict::Forbidden, {}};
    // A directory inside the scope ends here as not found.
    if (!fs::is_regular_file(real, ec)) return {Verdict::NotFound, {}};
    return {Verdict::Allowed, real};
}

}  // namespace corvane::shell
