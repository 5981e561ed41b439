/*
 * Lists images whose saving is unfinished and saves them again. Listing and retry run inside
 * RECOVERY_IO, so neither sees the other's half-done work. A retry picks a target, checks it
 * against the approved roots, writes and rereads the image, copies its reference images, then
 * writes the sidecar. Receipts and the pending copy are removed only after that, so an earlier
 * failure leaves them in place for another attempt. With a chosen folder it also leaves a location
 * record, which the listing reads later.
 */
#include "history_recovery/recovery.h"

#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/image_output.h"
#include "lib/output_store/media.h"
#include "lib/output_store/receipts.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"
#include "lib/fs/path_text.h"
#include "lib/util/digest.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <vector>

namespace corvane::history_recovery {

namespace fs = std::filesystem;

using namespace output_store;
using json_fields::is_true_member;
using json_fields::string_or_empty;

namespace {

// Where a record says the image was meant to go: its planned target, else its
// folder joined with the image's name.
void planned_targets(const Json& record, const fs::path& image, std::vector<fs::path>& out) {
    if (!record.is_object()) return;
    const Json storage = record.contains(Json::json_pointer("/generation/storage"))
                             ? record.at(Json::json_pointer("/generation/storage"))
                             : Json::object();
    // Order is priority, as the caller takes the first usable path: the storage target, then the
    // record's own target, then the folder with the image's name.
    for (const std::string& t : {string_or_empty(storage, "targetPath"), string_or_empty(record, "targetPath")})
        if (!t.empty()) out.emplace_back(t);
    const std::string dir = string_or_empty(storage, "directory");
    if (!dir.empty() && !image.filename().empty()) out.push_back(fs::path(dir) / image.filename());
}

// Equal paths match even if nothing exists there. Otherwise both must exist, and links are
// followed, so two hard links to one image count as the same file.
bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// One directory entry, however spelt: the same name in the same folder.
bool same_entry(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    // Two hard links in one folder under different names are two entries, though same_file treats
    // them as one.
    if (a.filename() != b.filename()) return false;
    fs::path pa = a.parent_path(), pb = b.parent_path();
    std::error_code ec;
    // A bare file name has an empty parent, which stands for the current directory. An error
    // counts as no match.
    return fs::equivalent(pa.empty() ? fs::path(".") : pa, pb.empty() ? fs::path(".") : pb, ec) && !ec;
}

bool lies_directly_in(const fs::path& file, const fs::path& dir) {
    std::error_code ec;
    fs::path parent = file.parent_path();
    if (parent.empty()) parent = ".";
    return fs::equivalent(parent, dir, ec) && !ec;
}

// Returns 0 when the file cannot be examined or its time is before 1970. 1700 s and 250000000 ns
// give 1700250.
std::uint64_t modified_ms(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

}  // namespace

// Gathers entries in three passes: receipts, cached images without a receipt, then location
// records. Unreadable records are skipped, and a directory error in mid-pass ends that pass but
// keeps what was found.
Done<> list_pending(Json& out) {
    return RECOVERY_IO.run([&]() -> Done<> {
        out = Json::array();
        const fs::path pending = pending_generated_dir();
        const fs::path records = pending / ".records";
        ensure_pending_cache();
        std::error_code ec;
        // The folder must exist before it is iterated, or a first run with no receipts would
        // report an error.
        fs::create_directories(records, ec);
        if (ec) return fail(ec.message());

        fs::directory_iterator it(records, ec);
        if (ec) return fail(ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path p = it->path();
            if (p.extension() != ".json") continue;
            auto receipt = read_json_file(p);
            if (!receipt || !receipt->is_object()) continue;
            std::string file = string_or_empty(*receipt, "filePath");
            // A receipt copied under another name does not describe its image.
            if (receipt_path(file) != p) continue;
            (*receipt)["missingFile"] = !fs::is_regular_file(fs::path(file), ec);
            // An entry whose image is gone is still listed, with missingFile set to true.
            out.push_back(std::move(*receipt));
        }

        fs::directory_iterator cache(pending, ec);
        if (ec) return fail(ec.message());
        for (; cache != fs::directory_iterator(); cache.increment(ec)) {
            if (ec) break;
            const fs::path p = cache->path();
            // This skips symbolic links and also the subfolders .records and .locations.
            if (!files::is_regular_file_nofollow(p) || !image_mime_from_path(p)) continue;
            // Images with a receipt belong to the first pass and would appear twice here.
            if (fs::exists(receipt_path(p), ec)) continue;
            auto sidecar = read_generation_history_sidecar(p);
            Json e = Json::object();
            // No receipt supplies an id, so the path serves as one.
            e["id"] = files::path_text(p);
            e["filePath"] = files::path_text(p);
            std::string name = p.filename().native();
            // File names may hold any bytes, but JSON text must be valid UTF-8.
            e["fileName"] = name.empty() ? std::string("未命名图片") : text::utf8_lossy(name);
            e["pendingSave"] = true;
            std::string target;
            if (sidecar) {
                auto ptr = Json::json_pointer("/generation/storage/targetPath");
                if (sidecar->contains(ptr) && sidecar->at(ptr).is_string()) target = sidecar->at(ptr).get<std::string>();
            }
            e["targetPath"] = target;
            e["modified_ms"] = modified_ms(p);
            e["metadata"] = sidecar ? *sidecar : Json::object();
            e["legacyCache"] = true;
            out.push_back(std::move(e));
        }

        fs::directory_iterator locs(pending / ".locations", ec);
        // A missing .locations folder is no error here, unlike the two folders above.
        if (ec) return {};
        for (; locs != fs::directory_iterator(); locs.increment(ec)) {
            if (ec) break;
            const fs::path p = locs->path();
            auto loc = read_json_file(p);
            if (!loc || !loc->is_object()) continue;
            std::string file = string_or_empty(*loc, "filePath");
            // As with receipts, a record counts only under the name derived from its image path.
            // Unlike receipts, it is dropped when the image or its sidecar is gone.
            if (location_path(file) != p) continue;
            if (!fs::is_regular_file(fs::path(file), ec)) continue;
            auto sidecar = read_generation_history_sidecar(file);
            if (!sidecar) continue;
            (*loc)["metadata"] = *sidecar;
            (*loc)["recoveredLocation"] = true;
            out.push_back(std::move(*loc));
        }
        return {};
    });
}

Done<> copy_references(Json& merged, const fs::path& folder) {
    // Metadata without a list of references is a success with nothing to copy.
    if (!merged.is_object()) return {};
    auto ptr = Json::json_pointer("/generation/referenceImages");
    if (!merged.contains(ptr) || !merged.at(ptr).is_array()) return {};
    for (Json& el : merged.at(ptr)) {
        std::string source;
        // The first key that holds a path wins, so persistedPath is preferred to the others.
        for (const char* k : {"persistedPath", "originalPath", "path", "filePath"}) {
            source = string_or_empty(el, k);
            if (!source.empty()) break;
        }
        // Only image files are copied, whatever a caller wrote into the metadata.
        if (source.empty() || !image_mime_from_path(source)) continue;
        // Reading is limited to 256 MiB. A failure here ends the whole copy, though references
        // handled earlier keep their new paths and files.
        auto bytes = files::read_file(source, 256ull * 1024 * 1024);
        if (!bytes) return fail(fmt::format("参考图不可读取: {}", bytes.error()));
        std::string ext = files::extension_of(source);
        if (ext.empty() || !text::is_valid_utf8(ext)) ext = "png";
        // The name comes from the content hash, so references with equal bytes and extension share
        // one file and a repeated retry reuses it.
        fs::path dest = folder / ".history-assets" / (sha256_hex(*bytes) + "." + ext);
        std::error_code ec;
        if (!fs::exists(dest, ec)) {
            Done<> s = files::atomic_write_bytes_with_retry(dest, *bytes, files::Commit::NoReplace);
            // Another writer may create the file between the check and the write. That is
            // accepted, because the comparison below also covers a file that was already there.
            if (!s.ok() && !files::last_write_hit_existing()) return s;
        }
        auto back = files::read_file(dest);
        if (!back) return fail(std::move(back).error());
        if (*back != *bytes) return fail("参考图校验失败");
        // All five keys, the thumbnail's included, now name the copy, so the record no longer
        // depends on the source's location.
        for (const char* k : {"persistedPath", "originalPath", "path", "filePath", "thumbnailPath"})
            el[k] = files::path_text(dest);
    }
    return {};
}

// With a usable receipt the metadata argument plays no part. With a folder, the target is built
// from that folder and the mode; without one, it is the planned path or the image's present path.
Done<> retry(const std::string& file_path, const std::optional<std::string>& folder, const Json& metadata,
             Json& out) {
    return RECOVERY_IO.run([&]() -> Done<> {
        const fs::path file(file_path);
        std::error_code ec;
        // Checked before anything is read or written.
        if (auto refused = refuse_page_folder(folder); !refused.ok()) return fail(refused.error());
        if (!image_mime_from_path(file) || !fs::is_regular_file(file, ec)) return fail("本地图片缺失，无法重新保存");

        const fs::path rp = receipt_path(file);
        std::optional<Json> receipt;
        if (fs::exists(rp, ec)) {
            if (auto read = read_json_file(rp)) receipt = std::move(read).value();
        }
        // A receipt that cannot be read or is not an object counts as absent, which leads to the
        // stricter branch below.
        if (receipt && !receipt->is_object()) receipt.reset();
        Json entry;
        if (receipt) {
            entry = *receipt;
        } else {
            // Without a receipt the web side's entry is only a hint: the planned
            // target comes from the image's own sidecar, else from the
            // generation's record, and only into a folder the user approved.
            entry = metadata.is_object() ? metadata : Json::object();
            // The caller's targetPath is removed here and can return only through the hinted list,
            // where its type and folder are checked.
            entry.erase("targetPath");
            std::vector<fs::path> own, hinted;
            if (auto sc = read_generation_history_sidecar(file)) planned_targets(*sc, file, own);
            planned_targets(metadata, file, hinted);
            if (!own.empty()) {
                entry["targetPath"] = files::path_text(own.front());
            } else {
                for (const auto& t : hinted) {
                    if (image_mime_from_path(t) && under_approved_root(t.parent_path())) {
                        entry["targetPath"] = files::path_text(t);
                        break;
                    }
                }
            }
        }
        Json merged = metadata_for(entry.contains("metadata") ? entry["metadata"] : entry, entry);

        fs::path target;
        if (!folder) {
            std::string planned = string_or_empty(entry, "targetPath");
            // An unsaved image with no plan has no place to go, so the user must choose a folder.
            if (is_true_member(entry, "pendingSave") && planned.empty()) return fail("请使用另存到其他位置选择目标目录");
            target = planned.empty() ? file : fs::path(planned);
            // Without a receipt, a target other than the image itself must be an image path under
            // an approved root.
            if (!receipt && !same_file(target, file) &&
                (!image_mime_from_path(target) || !under_approved_root(target.parent_path())))
                return fail("目标目录无效");
        } else {
            // The mode helps choose the output folder: first the generation's, then the record's
            // own, then the default.
            std::string mode = string_or_empty(merged["generation"], "mode");
            if (mode.empty()) mode = string_or_empty(merged, "mode");
            if (mode.empty()) mode = "自由生成";
            Json out_dir = image_output::resolve_generated_image_output(folder, std::nullopt, mode);
            Json& storage = merged["generation"]["storage"];
            storage["root"] = out_dir["root"];
            storage["folder"] = out_dir["folder"];
            storage["directory"] = out_dir["directory"];
            if (!out_dir["directory"].is_string()) return fail("生成目录无效");
            if (file.filename().empty()) return fail("文件名缺失");
            target = fs::path(out_dir["directory"].get<std::string>()) / file.filename();
        }

        // Saving "in place" into the cache would leave the image where only recovery looks.
        if (inside_pending_cache(target)) return fail(kPendingFolderRefused);
        // Applies to every target, including one from a receipt or a chosen folder.
        if (!under_approved_root(target.parent_path())) return fail(kUnapprovedFolder);

        auto bytes = files::read_file(file);
        if (!bytes) return fail(std::move(bytes).error());
        // Decided before writing: if both paths already reach one file, the write is skipped.
        const bool same = same_file(target, file);
        const fs::path parent = target.parent_path();
        if (parent.empty()) return fail("目标目录无效");
        fs::create_directories(parent, ec);
        if (ec) return fail(ec.message());

        // NoReplace means a different image of the same name at the target is kept and the retry
        // fails.
        if (!same) {
            Done<> s = files::atomic_write_bytes_with_retry(target, *bytes, files::Commit::NoReplace);
            if (!s.ok()) {
                // Only a target that already holds these bytes counts as saved.
                bool holds_them = false;
                if (files::is_regular_file_nofollow(target)) {
                    auto existing = files::read_file(target);
                    holds_them = existing && *existing == *bytes;
                }
                if (!holds_them) return fail(fmt::format("目标文件已存在或无法保存，未覆盖: {}", s.error()));
            }
        }
        // Reread on every path, also when nothing was written, because the pending copy may be
        // deleted below.
        auto back = files::read_file(target);
        if (!back) return fail(std::move(back).error());
        if (*back != *bytes) return fail("保存图片校验失败");

        // Must come before the sidecar is written, so that the sidecar records the copied paths.
        if (auto s = copy_references(merged, parent); !s.ok()) return s;

        const std::string target_text = files::path_text(target);
        entry["filePath"] = target_text;
        entry["path"] = target_text;
        entry["targetPath"] = target_text;
        entry["pendingSave"] = false;
        entry["historyIndexPending"] = false;
        // Rebuilt from the updated entry, so that the sidecar gets the final path and cleared
        // flags.
        merged = metadata_for(merged, entry);
        if (auto s = write_generation_history_sidecar(target, merged); !s.ok()) return s;
        // The sidecar must be readable again before any receipt is removed; until then the receipt
        // is what brings the image back into the list.
        if (!read_generation_history_sidecar(target)) return fail("历史记录校验失败");
        entry["metadata"] = merged;
        entry["generation"] = merged["generation"];

        // Lets the third pass of list_pending find an image saved to a chosen folder.
        if (folder) {
            if (auto s = files::atomic_write_bytes_with_retry(location_path(target), entry.dump()); !s.ok()) return s;
        }
        // If the run stops after this removal but before the pending copy goes, the second pass of
        // list_pending still shows that copy.
        if (fs::exists(rp, ec))
            if (auto s = remove_if_present(rp); !s.ok()) return s;
        // A save cut short may have left the target's own receipt, waiting for the
        // sidecar just written: the image is indexed now.
        if (const fs::path tr = receipt_path(target); tr != rp && fs::exists(tr, ec))
            if (auto s = remove_if_present(tr); !s.ok()) return s;
        // The pending copy goes once the target holds the image under a name of
        // its own: a copy just written, or a second name that a save linked
        // before it was cut short. One entry reached by two spellings, or a
        // symbolic link to the pending copy, is no such name.
        if (files::is_regular_file_nofollow(target) && !same_entry(target, file) &&
            lies_directly_in(file, pending_generated_dir())) {
            // Failing to remove the image is reported, while a leftover sidecar is ignored because
            // the listing starts from images.
            if (auto s = remove_if_present(file); !s.ok()) return s;
            (void)remove_if_present(generation_history_sidecar_path(file));
        }
        // Set only on success; after a failure the caller's value is unchanged.
        out = std::move(entry);
        return {};
    });
}

}  // namespace corvane::history_recovery
