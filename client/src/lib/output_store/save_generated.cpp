/*
 * Stores a batch of images under one shared stamp, writing each to the pending cache and then to
 * the project folder. A failure in one place becomes a warning as long as the other holds the
 * image; only an image that both refuse fails the call. Each image yields a row, and its pending
 * copy is queued for clearing once the project copy and its history record succeeded. The final
 * settle step flushes folders before it clears those copies, so that order must stay.
 */
#include "lib/output_store/save_generated.h"

#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/image_output.h"
#include "lib/output_store/media.h"
#include "lib/output_store/receipts.h"
#include "lib/output_store/sidecar.h"
#include "lib/fs/path_text.h"

#include <fmt/format.h>

namespace corvane::output_store {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// With stem "cat", stamp 5, index 1 and extension "png" this gives "cat-5-1.png". The index keeps
// names distinct within a batch that shares one stamp.
std::string file_name_for(const std::string& stem, std::uint64_t ts, std::size_t i, const std::string& mime) {
    return fmt::format("{}-{}-{}.{}", stem, ts, i, image_extension_from_mime(mime));
}

// A stamp whose names are free in both folders, so no create below has to replace.
std::uint64_t free_stamp(const std::vector<images::GeneratedImagePayload>& images, const std::string& stem,
                         const fs::path& project, const fs::path& pending) {
    // After 1000 taken stamps the last one is returned unchecked. The writes below then still
    // refuse to replace an existing file, so a clash shows up as an error and not as a lost image.
    std::uint64_t ts = next_save_stamp();
    for (int tries = 0; tries < 1000; ++tries) {
        bool taken = false;
        std::error_code ec;
        for (std::size_t i = 0; i < images.size() && !taken; ++i) {
            std::string name = file_name_for(stem, ts, i + 1, images[i].mime);
            // symlink_status doesn't follow links, so a dangling symlink also counts as a taken
            // name.
            taken = fs::exists(fs::symlink_status(project / name, ec)) ||
                    fs::exists(fs::symlink_status(pending / name, ec));
        }
        if (!taken) return ts;
        ts = next_save_stamp();
    }
    return ts;
}

Json history_warning(const std::string& file_name, const std::string& error) {
    return Json{{"fileName", file_name}, {"error", error}, {"phase", "history_index"}};
}

}  // namespace

Result<SavedImages> save_generated_images_to_disk(
    std::vector<images::GeneratedImagePayload> images, const std::optional<std::string>& output_dir,
    const std::string& stem_text, const std::optional<std::string>& project_name,
    const std::optional<Json>& history_metadata) {
    const fs::path project = project_generated_dir(output_dir, project_name);
    // Kept as text instead of returned: with no project folder the images can still go to the
    // pending cache.
    std::optional<std::string> project_error;
    {
        std::error_code ec;
        fs::create_directories(project, ec);
        if (ec || !fs::is_directory(project, ec))
            project_error = fmt::format("创建图片保存目录失败 {}: {}", files::path_text(project),
                                        ec ? ec.message() : files::errno_text(ENOTDIR));
    }
    const fs::path pending = pending_generated_dir();
    std::optional<std::string> pending_error;
    if (auto e = create_private_dir(pending); !e.ok())
        pending_error = fmt::format("创建图片缓存目录失败 {}: {}", files::path_text(pending), e.error());

    const std::string stem = image_output::file_stem(stem_text);
    const std::uint64_t ts = free_stamp(images, stem, project, pending);

    // Only the parent of the resulting sidecar path is used, so any file name would do here.
    const fs::path name_probe = "image";  // sidecars of one folder share their folder
    // Each image's data is written and flushed once, as its pending copy; the
    // project copy is a second name of it where both folders lie on one file
    // system. Folder entries are flushed once per folder before anything relies
    // on them: the pending copies go only after the project folders are flushed.
    SavedImages out;
    std::vector<fs::path> to_clear;  // pending copies whose project copy and sidecar are in place
    bool left_pending = false;
    // Runs at the end and also before the early failure return, so images already handled in this
    // batch get their flushes and clearing either way.
    const auto settle = [&] {
        if (!project_error) {
            files::sync_dir(project);
            files::sync_dir(generation_history_sidecar_path(project / name_probe).parent_path());
        }
        // What stays in the cache must outlive a power cut as well.
        if (left_pending) {
            files::sync_dir(pending);
            files::sync_dir(pending / ".records");
            files::sync_dir(generation_history_sidecar_path(pending / name_probe).parent_path());
        }
        // Must come after the project flushes above. Clearing first could let a power cut lose the
        // project folder entry once the pending copy is gone.
        for (const fs::path& cached : to_clear) clear_cached_receipt(cached);
    };
    for (std::size_t k = 0; k < images.size(); ++k) {
        auto& image = images[k];
        // Names and ids count from 1, matching the names that free_stamp probed.
        const std::size_t i = k + 1;
        const std::string name = file_name_for(stem, ts, i, image.mime);
        const std::string id = fmt::format("generated-{}-{}", ts, i);
        const fs::path target = project / name;
        const fs::path cached = pending / name;
        const std::uint64_t size = image.bytes.size();
        const std::string_view bytes(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size());

        // A paid image that misses the cache still goes to the project folder;
        // the call fails only when it is stored nowhere.
        std::optional<std::string> cache_error = pending_error;
        if (!cache_error)
            if (auto e = files::atomic_write_bytes_with_retry(cached, bytes, files::Commit::NoReplace, files::FolderSync::ByCaller); !e.ok())
                cache_error = fmt::format("缓存生成图片失败 {}", e.error());
        // From here on, cache_error is set exactly when in_cache is false, which the dereferences
        // below rely on.
        const bool in_cache = !cache_error;

        // The receipt is written before the project copy is tried, with targetPath naming where
        // the image should end up. A failed receipt only adds a warning, since the cached image
        // itself is in place.
        if (in_cache) {
            Json receipt{{"id", id},          {"fileName", name},        {"filePath", files::path_text(cached)},
                         {"targetPath", files::path_text(target)}, {"pendingSave", true}, {"mime", image.mime},
                         {"size", size},      {"createdAt", std::to_string(ts)}};
            if (auto e = record_pending_copy(receipt, history_metadata); !e.ok())
                out.warnings.push_back(history_warning(name, e.error()));
        }

        std::optional<std::string> copy_error = project_error;
        if (!copy_error) {
            // With a cached copy the target can become a second link to the same data; otherwise
            // the bytes are written in full. Neither path replaces an existing file.
            auto copied = in_cache ? files::link_or_write_no_replace(cached, target, bytes)
                                   : files::atomic_write_bytes_with_retry(target, bytes, files::Commit::NoReplace, files::FolderSync::ByCaller);
            if (!copied.ok()) copy_error = copied.error();
        }
        const bool in_project = !copy_error;
        // Stored nowhere, so the whole call fails and no rows are returned, even for earlier
        // images that were saved. Their files stay on disk, and settle finishes them first.
        if (!in_project && !in_cache) {
            settle();
            return fail(fmt::format("LOCAL_SAVE_FAILED:{}", *cache_error));
        }
        if (!in_project) {
            out.warnings.push_back(Json{{"fileName", name},
                                        {"cachePath", files::path_text(cached)},
                                        {"targetPath", files::path_text(target)},
                                        {"error", *copy_error}});
        } else if (!in_cache) {
            out.warnings.push_back(Json{{"fileName", name},
                                        {"cachePath", files::path_text(cached)},
                                        {"targetPath", files::path_text(target)},
                                        {"error", *cache_error},
                                        {"phase", "pending_cache"}});
        }

        // filePath names the copy that exists, while targetPath is always the project location. An
        // image that reached only the cache therefore has pendingSave true and the copy error in
        // saveError.
        Json row{{"id", id},
                 {"name", name},
                 {"fileName", name},
                 {"filePath", files::path_text(in_project ? target : cached)},
                 {"targetPath", files::path_text(target)},
                 {"pendingSave", !in_project},
                 {"saveError", in_project ? std::string() : *copy_error},
                 {"mime", image.mime},
                 {"size", size},
                 {"source", image.source},
                 {"createdAt", std::to_string(current_timestamp_millis())}};
        // Only when both copies exist can the pending receipt cover a crash during the project
        // record, so the other cases use the full record.
        const bool both = in_project && in_cache;
        if (auto e = both ? record_project_copy(row, history_metadata) : record(row, history_metadata); !e.ok()) {
            row["historyIndexPending"] = true;
            out.warnings.push_back(history_warning(name, e.error()));
            // Without a history record the pending copy is kept, even if the project copy is fine,
            // and settle must then flush the cache folders.
            left_pending = left_pending || in_cache;
        } else if (both) {
            to_clear.push_back(cached);
        } else {
            left_pending = left_pending || in_cache;
        }
        // Frees each image's memory as soon as it is stored, so a large batch shrinks as the loop
        // goes on. The bytes view above is invalid after this.
        image.bytes.clear();
        image.bytes.shrink_to_fit();
        out.images.push_back(std::move(row));
    }
    // An empty batch returns empty lists without flushing anything.
    if (!images.empty()) settle();
    return out;
}

}  // namespace corvane::output_store
