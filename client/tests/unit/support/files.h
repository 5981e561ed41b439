#pragma once

// Private folders and whole-file reads and writes for tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::test_support {

// A new folder of its own under the temporary folder, "<prefix>-XXXXXX".
std::filesystem::path make_temp_dir(std::string_view prefix);

// ... removed with all it holds when this goes away.
struct TempDir {
    explicit TempDir(std::string_view prefix = "corvane-test") : path(make_temp_dir(prefix)) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

std::string read_all(const std::filesystem::path& p);
// Creates the parent folders; replaces what was there.
void write_all(const std::filesystem::path& p, std::string_view bytes);

}  // namespace corvane::test_support
