#pragma once

// What a file drop from another program carries: a text/uri-list. Pure, so
// the rules are tested without a display.

#include <filesystem>
#include <string_view>
#include <vector>

namespace corvane::shell {

// The absolute paths of the local files in a text/uri-list, in order. Lines
// may end in CRLF; "#" lines are comments. Only file URIs whose host is empty,
// "localhost" or `local_host` count; other URIs, malformed escapes and
// fragments are skipped.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list, std::string_view local_host = {});

}  // namespace corvane::shell
