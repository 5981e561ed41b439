#pragma once

// Receipts of images whose save or history record is not confirmed yet, and the
// listing and retry that recover them. Every operation holds RECOVERY_IO.

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::history_recovery {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using Status = std::optional<std::string>;

inline constexpr const char* kLockUnavailable = "历史保存锁不可用";

class RecoveryLock {
public:
    // Runs `body` under the lock. An exception inside becomes its text and leaves
    // the lock usable, so one bad record cannot stop every later save.
    Status run(const std::function<Status()>& body);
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

Status record(Json& entry, const std::optional<Json>& metadata);
// The save path's two records, with the end states of `record` but each
// receipt written at most once, and the folders left for the caller to flush
// (pending folder, ".records", the sidecar folders) before it relies on them.
// For a fresh pending copy: the sidecar, then the receipt in its final state;
// a kill between them leaves a pending copy with its sidecar, which the
// listing still finds.
Status record_pending_copy(Json& entry, const std::optional<Json>& metadata);
// For a project copy whose pending copy and receipt are still in place: only
// the sidecar, and a receipt only when it fails. Until the caller clears the
// pending receipt, that receipt covers a kill here.
Status record_project_copy(Json& entry, const std::optional<Json>& metadata);
Status update_receipt(const fs::path& image, const Json& metadata);
void clear_cached_receipt(const fs::path& pending_image);

// Receipt, cache and location entries, or the error text.
Status list_pending(Json& out);
// Saves the image again; `out` is the updated entry.
Status retry(const std::string& file_path, const std::optional<std::string>& folder, const Json& metadata,
             Json& out);
// Copies the references of merged metadata into folder/.history-assets.
Status copy_references(Json& merged, const fs::path& folder);

// The listing as the views get it: unsaved images first, one entry per id.
Json arrange_pending(Json list);

}  // namespace corvane::history_recovery
