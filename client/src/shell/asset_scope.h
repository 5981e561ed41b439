#pragma once

// Which local files the documents may load through the asset scheme: scope
// globs over canonical paths plus single files allowed at run time.

#include "shell/shell.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// "*" matches within one path segment, "**" any number of segments.
bool glob_match(std::string_view pattern, std::string_view path);

class AssetScope {
public:
    // Patterns may begin with $DOCUMENT, $HOME or $APPLOCALDATA.
    AssetScope(const std::vector<std::string>& patterns, const Folders& folders);

    void allow_file(const std::filesystem::path& path);

    enum class Verdict { Allowed, Forbidden, NotFound };
    struct Resolution {
        Verdict verdict = Verdict::Forbidden;
        std::filesystem::path file;  // canonical, when allowed
    };

    // `uri_path` is the still-encoded path of an asset URI ("/%2Fhome%2F...").
    // Decoded, absolute, free of "..", then canonicalised before any match, so
    // a symbolic link cannot carry a request out of the scope.
    Resolution resolve(std::string_view uri_path) const;

    const std::vector<std::string>& patterns() const { return patterns_; }

private:
    bool allowed(const std::string& canonical) const;
    std::vector<std::string> patterns_;  // expanded, canonical prefixes
    mutable std::mutex mutex_;
    std::set<std::string> files_;
};

}  // namespace corvane::shell
