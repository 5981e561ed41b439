/*
 * Turns a URI list into local file paths. paths_from_uri_list cuts the text into lines, skips
 * blank and '#' lines and hands the others to file_path, which accepts only file URIs with an
 * absolute path and no foreign host. An entry that doesn't qualify is left out without an error,
 * so the result may be shorter than the list, or empty.
 */
#include "shell/file_drop.h"

#include "shell/web_paths.h"
#include "lib/util/text.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace corvane::shell {

namespace {

std::string_view trim_space_tab_cr(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::filesystem::path> file_path(std::string_view uri, std::string_view local_host) {
    constexpr std::string_view scheme = "file:";
    if (uri.size() < scheme.size() || !text::iequals_ascii(uri.substr(0, scheme.size()), scheme)) return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    // A fragment is no part of a file name; a literal "#" in a name is escaped.
    if (rest.find('#') != std::string_view::npos) return std::nullopt;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        // A file on another machine is not ours to read.
        if (!host.empty() && !text::iequals_ascii(host, "localhost") && (local_host.empty() || !text::iequals_ascii(host, local_host))) {
            return std::nullopt;
        }
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    // Decoding comes after the '#' and host checks, so escaped characters aren't taken for syntax:
    // "/a%23b" passes and becomes "/a#b".
    auto decoded = percent_decode(rest);
    if (!decoded) return std::nullopt;
    return std::filesystem::path(*decoded);
}

}  // namespace

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list, std::string_view local_host) {
    std::vector<std::filesystem::path> out;
    while (!list.empty()) {
        const auto end = list.find('\n');
        const std::string_view line = trim_space_tab_cr(list.substr(0, end));
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (auto path = file_path(line, local_host)) out.push_back(std::move(*path));
    }
    return out;
}

}  // namespace corvane::shell
