#pragma once

// Temporaries our own writers leave when the client is killed mid-write: the
// numbered ".part" files of atomic writes, capture ".part" files, sidecar
// ".json.tmp" files, save-as ".corvane-save-*.tmp" files and spooled answers.
// Swept once at start-up, only when older than a safe age.

#include <chrono>
#include <filesystem>
#include <string>

namespace corvane::history_recovery {

inline constexpr std::chrono::hours kStaleTemporaryAge{1};

// True when `name` (a file name) is one of our temporaries; `in_sidecar_folder`
// tells whether its folder is a ".history-metadata" folder.
bool our_temporary_name(const std::string& name, bool in_sidecar_folder);

// Removes our temporaries older than `min_age` (by modification time against
// the application's wall clock) in the pending cache, the approved output
// roots (a few levels deep, links never followed) and the system temporary
// folder (spooled answers only). Returns how many were removed.
std::size_t sweep_stale_temporaries(std::chrono::seconds min_age = kStaleTemporaryAge);

}  // namespace corvane::history_recovery
