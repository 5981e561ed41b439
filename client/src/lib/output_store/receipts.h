#pragma once

// Receipts of images whose save or history record is not confirmed yet: every
// save writes one before the image's history is known to be on disk, and history
// recovery lists and retries them. Every operation holds RECOVERY_IO.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::output_store {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline constexpr const char* kLockUnavailable = "历史保存锁不可用";

class RecoveryLock {
public:
    // Runs `body` under the lock. An exception inside becomes its text and leaves
    // the lock usable, so one bad record cannot stop every later save.
    Done<> run(const std::function<Done<>()>& body);
    bool broken() const { return broken_.load(); }
    // Tests only: nothing in the client breaks the lock on purpose.
    void set_broken_for_tests(bool broken) { broken_.store(broken); }

private:
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
};

// The process-wide history-recovery lock.
extern RecoveryLock RECOVERY_IO;

fs::path receipt_path(const fs::path& image);
fs::path location_path(const fs::path& image);
Json metadata_for(const Json& base, const Json& entry);

Done<> record(Json& entry, const std::optional<Json>& metadata);
// The save path's two records, with the end states of `record` but each
// receipt written at most once, and the folders left for the caller to flush
// (pending folder, ".records", the sidecar folders) before it relies on them.
// For a fresh pending copy: the sidecar, then the receipt in its final state;
// a kill between them leaves a pending copy with its sidecar, which the
// listing still finds.
Done<> record_pending_copy(Json& entry, const std::optional<Json>& metadata);
// For a project copy whose pending copy and receipt are still in place: only
// the sidecar, and a receipt only when it fails. Until the caller clears the
// pending receipt, that receipt covers a kill here.
Done<> record_project_copy(Json& entry, const std::optional<Json>& metadata);
Done<> update_receipt(const fs::path& image, const Json& metadata);
void clear_cached_receipt(const fs::path& pending_image);

// Removes a file; one already gone is no error.
Done<> remove_if_present(const fs::path& p);
// Receipts name users' files and prompts: the cache is created private before the first one.
void ensure_pending_cache();
// A JSON file of at most 64 MiB.
Result<Json> read_json_file(const fs::path& p);

}  // namespace corvane::output_store
