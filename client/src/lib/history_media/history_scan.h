#pragma once

// The walk behind the project media listing: newest media files of a project
// folder, at most five folder levels deep, with their history sidecars.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace corvane::history_scan {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

// (modification time in ms, path): ordered by time, then path component by component.
using Candidate = std::pair<std::uint64_t, fs::path>;
using CandidateHeap = std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>>;

// The effective limit of a listing request: 60 when absent, 1 for 0, at most 200.
std::size_t effective_limit(const std::optional<std::uint64_t>& limit);

// Entries (ProjectImageEntry, keys in declared order), newest first, or the error text.
Result<std::vector<Ordered>> list(const fs::path& root, std::size_t limit);

void visit(const fs::path& folder, int depth, std::size_t limit, CandidateHeap& heap);

}  // namespace corvane::history_scan
