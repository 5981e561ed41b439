#pragma once

// The local store of the gateway Seedance workspace's video tasks, one per
// signed-in account: "{local data}/video-tasks/{scope}/records/{id}.json"
// and content-addressed references in ".../references/{sha256}" with a
// "{sha256}.json" beside each. A task is written before it is submitted and
// again with its upstream id, so a paid task is never created twice; the
// merge rules of a save keep upstream ids, finished states and downloaded
// results from being overwritten by a stale copy.
//
// Callers resolve the root first (it needs a live session), then run the
// record and cache functions under STORE_IO on a blocking worker.

#include "lib/util/result.h"
#include "video_tasks/relay.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::session_runtime {
class CommandSession;
}

namespace corvane::video_tasks {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr const char* kBadTaskIdText = "本地任务ID无效";
inline constexpr const char* kBadReferenceIdText = "参考素材标识无效，请重新导入素材";
inline constexpr const char* kBadRecordText = "本地任务记录缺少ID或模型";
inline constexpr const char* kUnconfirmedText = "创建结果未确认，请核对上游任务，勿重复提交";
inline constexpr const char* kDamagedText = "部分本地任务记录损坏，其他记录已恢复";
inline constexpr const char* kReferenceMissingText = "参考素材本地副本缺失，请重新导入素材";
inline constexpr const char* kStoreBrokenText = "本地任务存储不可用";
inline constexpr const char* kRecordTooLargeText = "本地任务记录超过1MB";
inline constexpr std::size_t kMaxReferenceBytes = 52428800;
// A record or metadata file larger than this is damaged: it is never read whole.
inline constexpr std::uint64_t kMaxRecordBytes = 1048576;

// An ordinary blocking mutex that stays broken once a holder ended by an
// exception: the records it was writing may be half changed in memory, so
// nothing after it trusts the store until the process starts again.
class StoreLock {
public:
    // Runs `work` holding the lock. A broken lock gives kStoreBrokenText
    // without running it; a throwing `work` breaks the lock and gives
    // `interrupted`.
    template <class T>
    Result<T> run(const std::function<Result<T>()>& work, std::string_view interrupted) {
        std::lock_guard lk(m_);
        if (broken_) return fail(kStoreBrokenText);
        try {
            return work();
        } catch (...) {
            broken_ = true;
            return fail(std::string(interrupted));
        }
    }
    bool broken() const { return broken_.load(); }
    // Tests only.
    void reset_for_tests() { broken_ = false; }

private:
    std::mutex m_;
    std::atomic<bool> broken_{false};
};

extern StoreLock STORE_IO;

// The current account's store root (nothing is created), or the session's
// error text, "应用尚未初始化" without an application handle, or the shell's.
Result<fs::path> root(const session_runtime::CommandSession* bound = nullptr);
// The account scope the root is named by.
std::string scope_of(const fs::path& root);

bool is_task_id(std::string_view id);
bool is_reference_id(std::string_view id);
Result<fs::path> task_path(const fs::path& root, std::string_view id);
Result<fs::path> reference_path(const fs::path& root, std::string_view id);

// The parsed file, or the file system's or the parser's error text (a file
// over kMaxRecordBytes is refused unread).
Result<Json> read_json(const fs::path& path);
// Compact, keys in ascending byte order, written atomically.
Done<> write_json(const fs::path& path, const Json& value);

// The 20 kept keys, an `assets` list of kinds with empty URLs; or kBadRecordText.
Result<Json> clean_task(const Json& record);
// false only when a tombstone blocked the save; a record whose file would
// exceed kMaxRecordBytes is refused. Caller holds STORE_IO.
Result<bool> save_task(const fs::path& root, const Json& record);
// {tasks, deletedIds, warning}; a record that cannot be read, is too large or
// names another id than its file is skipped with the warning. Caller holds STORE_IO.
Result<Json> list_tasks(const fs::path& root);
// The tombstone that ends a task for good. Caller holds STORE_IO.
Done<> delete_task(const fs::path& root, std::string_view id);
// {sourceId} of a data URL's bytes, kept once by content. Caller holds STORE_IO.
Result<Json> cache_reference(const fs::path& root, const Json& request);
// The relay upload of a cached reference; reads only, no lock needed.
Result<UploadRequest> reference_upload(const fs::path& root, std::string_view id);

}  // namespace corvane::video_tasks
