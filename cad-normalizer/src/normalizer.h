#pragma once
// The command line: `tarvik-cad-normalizer analyze --input <drawing> --output <folder>
// [--options <JSON>]`. Exit code 0 on success, 2 for argument errors, 3 otherwise.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "walls.h"

namespace tarvik::cad {

struct CliOptions {
  std::filesystem::path input_path;        // absolute
  std::filesystem::path output_directory;  // absolute
  AnalyzeOptions options;
};

// Throws ArgumentError for the checks that end with exit code 2, other errors for bad JSON.
CliOptions parse_arguments(const std::vector<std::string>& args);
AnalyzeOptions parse_options_json(const std::string& text);

// Whether the drawing named by --input is large enough (4 MiB) for huge pages to repay the
// program starting itself once more; small drawings run as they are.
constexpr std::uintmax_t kHugePageInputBytes = 4u << 20;
bool worth_huge_pages(const std::vector<std::string>& args);

// Runs one analysis; writes the success line to stdout or one line to stderr.
int run(const std::vector<std::string>& args);

}  // namespace tarvik::cad
