/*
 * Keeps the history of saved images on disk in two forms: a receipt in the pending folder, found
 * by a hash of the image's path, and a sidecar written for the image itself. The record functions
 * merge the caller's metadata with the entry, write one or both forms and leave in the entry
 * whether the history index is still pending. They differ in which form goes first and when a
 * receipt stays. Operations that change either form run under the one RECOVERY_IO lock.
 */
#include "lib/output_store/receipts.h"

#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/sidecar.h"
#include "lib/fs/path_text.h"
#include "lib/util/digest.h"
#include "lib/util/json_fields.h"

#include <unistd.h>

#include <cerrno>

namespace corvane::output_store {

namespace fs = std::filesystem;

RecoveryLock RECOVERY_IO;

// Runs body under the mutex and turns whatever it throws into an error text, so callers handle one
// kind of failure.
Done<> RecoveryLock::run(const std::function<Done<>()>& body) {
    if (broken_.load()) return fail(kLockUnavailable);
    std::lock_guard lock(mutex_);
    // Tested again after the wait, because the flag may have been set while another caller held
    // the mutex.
    if (broken_.load()) return fail(kLockUnavailable);
    try {
        return body();
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    } catch (...) {
        return fail("历史保存操作失败");
    }
}

namespace {

// Spellings of one path must give one key: \\?\C:\a\b.png and C:/a/b.png both hash as C:/a/b.png.
// The hash also gives a file name of fixed length without separators.
std::string receipt_key(const fs::path& image) {
    std::string text = files::path_text(image);
    static const std::string prefix = "\\\\?\\";
    while (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    for (char& c : text)
        if (c == '\\') c = '/';
    return sha256_hex(text);
}

Done<> write_receipt(const fs::path& image, const Json& entry, files::FolderSync folder = files::FolderSync::Now) {
    ensure_pending_cache();
    return files::atomic_write_bytes_with_retry(receipt_path(image), entry.dump(), files::Commit::Replace, folder);
}

}  // namespace

// A missing file counts as success, so a removal can be repeated. unlink removes a symbolic link
// itself, not its target.
Done<> remove_if_present(const fs::path& p) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(files::errno_text(errno));
    return {};
}

void ensure_pending_cache() { (void)create_private_dir(pending_generated_dir()); }

// Reading stops with an error above 64 MiB, and a parse exception becomes an error text, so a
// damaged receipt is a failed Result for the caller.
Result<Json> read_json_file(const fs::path& p) {
    auto text = files::read_file(p, 64ull * 1024 * 1024);
    if (!text) return fail(std::move(text).error());
    try {
        return Json::parse(*text);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

fs::path receipt_path(const fs::path& image) {
    return pending_generated_dir() / ".records" / (receipt_key(image) + ".json");
}

// Uses the receipt's file name, so an image has the same key under .records and .locations.
fs::path location_path(const fs::path& image) {
    fs::path name = receipt_path(image).filename();
    return pending_generated_dir() / ".locations" / (name.empty() ? fs::path("invalid.json") : name);
}

// The listed keys of entry win over base, and the rest of base is kept: base {id: 3, prompt: "x"}
// with entry {id: 7} gives id 7 and prompt "x". A base that is not an object counts as empty.
Json metadata_for(const Json& base, const Json& entry) {
    Json merged = base.is_object() ? base : Json::object();
    static const char* keys[] = {"id", "fileName", "filePath", "targetPath", "pendingSave",
                                 "historyIndexPending", "mime", "size", "createdAt"};
    if (entry.is_object())
        for (const char* k : keys)
            if (auto it = entry.find(k); it != entry.end()) merged[k] = *it;
    // operator[] adds a null member for a missing key, so this one test covers both an absent and
    // a wrongly typed value.
    if (!merged["generation"].is_object()) merged["generation"] = Json::object();
    Json& generation = merged["generation"];
    if (!generation["storage"].is_object()) generation["storage"] = Json::object();
    Json& storage = generation["storage"];
    // The four storage fields are written each time; one that entry lacks becomes null, which also
    // clears an old value from base.
    for (const char* k : {"fileName", "filePath", "targetPath", "pendingSave"}) {
        auto it = entry.is_object() ? entry.find(k) : entry.end();
        storage[k] = entry.is_object() && it != entry.end() ? *it : Json(nullptr);
    }
    return merged;
}

// Writes the receipt first with historyIndexPending true, then the sidecar. If the work stops in
// between or the sidecar fails, the receipt on disk still says that the history is to be
// completed. The caller's entry is updated along the way.
Done<> record(Json& entry, const std::optional<Json>& metadata) {
    return RECOVERY_IO.run([&]() -> Done<> {
        fs::path path = json_fields::string_or_empty(entry, "filePath");
        Json merged = metadata_for(metadata.value_or(Json(nullptr)), entry);
        entry["metadata"] = merged;
        entry["historyIndexPending"] = true;
        if (auto s = write_receipt(path, entry); !s.ok()) {
            // Without a receipt the sidecar is still worth having: the image keeps its history.
            (void)write_generation_history_sidecar(path, merged);
            return s;
        }
        if (auto s = write_generation_history_sidecar(path, merged); !s.ok()) return s;
        entry["historyIndexPending"] = false;
        merged["historyIndexPending"] = false;
        entry["metadata"] = merged;
        // An image still waiting for its final save keeps its receipt, now with the flag cleared.
        // For others the sidecar is enough and the receipt goes.
        if (json_fields::is_true_member(entry, "pendingSave")) return write_receipt(path, entry);
        return remove_if_present(receipt_path(path));
    });
}

// Reverses the order of record: the sidecar goes first, unflushed, so that the receipt can be
// written once with the outcome already in it.
Done<> record_pending_copy(Json& entry, const std::optional<Json>& metadata) {
    return RECOVERY_IO.run([&]() -> Done<> {
        fs::path path = json_fields::string_or_empty(entry, "filePath");
        Json merged = metadata_for(metadata.value_or(Json(nullptr)), entry);
        // The receipt is the record that must last; the sidecar beside the
        // pending copy only helps a listing that finds no receipt.
        Done<> sidecar = write_generation_history_sidecar(path, merged, files::FolderSync::ByCaller, files::Flush::None);
        if (sidecar.ok()) merged["historyIndexPending"] = false;
        entry["metadata"] = merged;
        entry["historyIndexPending"] = !sidecar.ok();
        if (auto s = write_receipt(path, entry, files::FolderSync::ByCaller); !s.ok()) {
            // Without a receipt the sidecar is the image's only record.
            if (sidecar.ok()) (void)write_generation_history_sidecar(path, merged);
            return s;
        }
        // A sidecar failure is returned even though the receipt was written; that receipt then
        // carries historyIndexPending true.
        return sidecar;
    });
}

// Normally leaves only a sidecar. A receipt is written just when the sidecar fails, and the caller
// gets the sidecar's error whether or not that receipt succeeds.
Done<> record_project_copy(Json& entry, const std::optional<Json>& metadata) {
    return RECOVERY_IO.run([&]() -> Done<> {
        fs::path path = json_fields::string_or_empty(entry, "filePath");
        Json merged = metadata_for(metadata.value_or(Json(nullptr)), entry);
        entry["metadata"] = merged;
        entry["historyIndexPending"] = true;
        if (auto s = write_generation_history_sidecar(path, merged, files::FolderSync::ByCaller); !s.ok()) {
            // The receipt that marks an image whose history must be rebuilt.
            (void)write_receipt(path, entry);
            return s;
        }
        entry["historyIndexPending"] = false;
        merged["historyIndexPending"] = false;
        entry["metadata"] = merged;
        return {};
    });
}

// Brings an existing receipt up to date with new metadata. With no receipt there is nothing to do,
// and an existence test that fails is treated the same way.
Done<> update_receipt(const fs::path& image, const Json& metadata) {
    return RECOVERY_IO.run([&]() -> Done<> {
        fs::path rp = receipt_path(image);
        std::error_code ec;
        if (!fs::exists(rp, ec)) return {};
        auto receipt = read_json_file(rp);
        if (!receipt) return fail(std::move(receipt).error());
        // A receipt whose image no longer waits for a save has done its work, so it is removed
        // instead of rewritten.
        if (!json_fields::is_true_member(*receipt, "pendingSave")) return remove_if_present(rp);
        (*receipt)["metadata"] = metadata_for(metadata, *receipt);
        (*receipt)["historyIndexPending"] = false;
        return files::atomic_write_bytes_with_retry(rp, receipt->dump());
    });
}

// Each removal ignores its own failure so that the next is still tried. The receipt goes first:
// stopping midway then leaves a stray image, not a receipt that points at a missing one.
void clear_cached_receipt(const fs::path& pending_image) {
    if (RECOVERY_IO.broken()) return;
    (void)RECOVERY_IO.run([&]() -> Done<> {
        (void)remove_if_present(receipt_path(pending_image));
        (void)remove_if_present(pending_image);
        // Nothing reads the cache's sidecar once the cached copy is gone.
        (void)remove_if_present(generation_history_sidecar_path(pending_image));
        return {};
    });
}

}  // namespace corvane::output_store
