/*
 * Keeps copies of the reference images used for a generation and finds them again when they have
 * moved. Inline data URLs are decoded, stored under the hash of their bytes, and described in the
 * metadata's `generation` object. That metadata then goes into the image's sidecar and receipt.
 * Resolving works the other way: it tries a recorded path first, then searches a list of folders
 * by name and size, within an entry budget shared across the folders through SearchState.
 */
#include "lib/history_media/references.h"

#include "lib/image_decode/decode.h"
#include "lib/fs/files.h"
#include "lib/output_store/media.h"
#include "lib/output_store/receipts.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"
#include "lib/fs/path_text.h"
#include "lib/util/digest.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <dirent.h>
#include <sys/stat.h>

namespace corvane::history_media {

namespace fs = std::filesystem;

using namespace output_store;

namespace {

// Returns a pointer into `el`, valid only while `el` lives unchanged. "dataUrl" wins over
// "data_url" whenever it is present, even if it is not a string, so callers check the type
// themselves.
const Json* data_url_of(const Json& el) {
    if (!el.is_object()) return nullptr;
    if (auto it = el.find("dataUrl"); it != el.end()) return &*it;
    if (auto it = el.find("data_url"); it != el.end()) return &*it;
    return nullptr;
}

// Trimming only tests for a blank name. The name is returned with its spaces intact.
std::string reference_name(const Json& el) {
    if (el.is_object())
        if (auto it = el.find("name"); it != el.end() && it->is_string() &&
                                       !text::trim(it->get<std::string>()).empty())
            return it->get<std::string>();
    return "参考图.png";
}

}  // namespace

// Stores every image first and changes `metadata` only at the end, so a failed write leaves it as
// it was. Files stored before the failure remain. Without a `generation` object the copies are
// still made, but nothing is recorded.
Done<> persist_generation_reference_images(const std::vector<images::ClientImageInput>& images,
                                           const std::optional<std::string>& output_dir,
                                           const std::optional<std::string>& project_name, Json& metadata) {
    if (images.empty()) return {};
    const fs::path assets = project_generated_dir(output_dir, project_name) / ".history-assets";
    std::error_code ec;
    fs::create_directories(assets, ec);
    if (ec) return fail(fmt::format("创建历史参考图目录失败 {}: {}", files::path_text(assets), ec.message()));

    Json existing = Json::array();
    if (metadata.is_object() && metadata.contains("generation") && metadata["generation"].is_object()) {
        const Json& g = metadata["generation"];
        if (auto it = g.find("referenceImages"); it != g.end() && it->is_array()) existing = *it;
    }
    Json entries = Json::array();
    for (std::size_t k = 0; k < images.size(); ++k) {
        const auto& img = images[k];
        std::string_view bytes(reinterpret_cast<const char*>(img.bytes.data()), img.bytes.size());
        // Equal bytes give the same hash, so an image used twice with one MIME type is stored
        // once, while each use still gets its own entry.
        const std::string hash = sha256_hex(bytes);
        const fs::path file = assets / (hash + "." + image_extension_from_mime(img.mime));
        if (!fs::is_regular_file(file, ec)) {
            // Content-addressed: an existing file already holds these bytes.
            Done<> s = files::atomic_write_bytes_with_retry(file, bytes, files::Commit::NoReplace);
            // The file may appear between the check above and this write. NoReplace then fails,
            // and that failure counts as success because the content is the same.
            if (!s.ok() && !files::last_write_hit_existing())
                return fail(fmt::format("保存历史参考图失败 {}: {}", files::path_text(file), s.error()));
        }
        // Old entries are matched by position and keep their id and extra fields. With one old
        // entry carrying an id and three images, the first keeps that id and the others become
        // "reference-2" and "reference-3".
        Json e = k < existing.size() && existing[k].is_object() ? existing[k] : Json::object();
        if (!e.contains("id")) e["id"] = fmt::format("reference-{}", k + 1);
        const std::string p = files::path_text(file);
        e["name"] = img.name;
        // All path fields name the stored copy, replacing whatever location the old entry held.
        // The full image also serves as its own thumbnail.
        e["persistedPath"] = p;
        e["path"] = p;
        e["thumbnailPath"] = p;
        e["size"] = img.bytes.size();
        e["mime"] = img.mime;
        e["contentHash"] = hash;
        e["copiedForHistory"] = true;
        entries.push_back(std::move(e));
    }
    if (metadata.is_object() && metadata.contains("generation") && metadata["generation"].is_object()) {
        // The new list replaces the old one whole: five old entries and two images leave two
        // entries and a count of 2.
        metadata["generation"]["referenceImages"] = std::move(entries);
        metadata["generation"]["inputImageCount"] = images.size();
    }
    return {};
}

// Decodes the references, then runs them through a temporary metadata object so that storing and
// describing them is left to persist_generation_reference_images. One bad reference fails the
// whole call, and since decoding finishes before storing starts, no file has been written by then.
Result<Json> prepare_generation_history_references(const Json& reference_images,
                                                                      const std::optional<std::string>& output_dir,
                                                                      const std::optional<std::string>& project_name,
                                                                      const std::string& generation_id) {
    if (!reference_images.is_array()) return fail(std::string("历史参考图数据格式无效"));
    if (reference_images.empty()) return Json::array();
    if (auto refused = refuse_page_folder(output_dir); !refused.ok()) return fail(refused.error());
    std::vector<images::ClientImageInput> decoded;
    Json stripped = Json::array();
    // Only the first ten references are used; later ones are dropped without an error.
    const std::size_t n = std::min<std::size_t>(reference_images.size(), 10);
    for (std::size_t k = 0; k < n; ++k) {
        const Json& el = reference_images[k];
        const Json* url = data_url_of(el);
        // The prefix "data:image/" is 11 characters long, so anything shorter cannot be an image
        // data URL.
        if (!url || !url->is_string() || text::to_u32(url->get<std::string>()).size() < 11 ||
            !text::starts_with(url->get<std::string>(), "data:image/"))
            return fail(fmt::format("第 {} 张历史参考图缺少有效图片数据", k + 1));
        auto r = image_decode::parse_data_url_image(url->get<std::string>(), reference_name(el));
        if (!r) return fail(fmt::format("第 {} 张历史参考图无效: {}", k + 1, r.error()));
        decoded.push_back(std::move(r).value());
        Json copy = el;
        // Inline data and preview addresses are removed so the image bytes do not end up in the
        // metadata as well as in the file. Every other field survives.
        if (copy.is_object())
            for (const char* key : {"dataUrl", "data_url", "url", "src", "thumbnailSrc", "thumbnailUrl"}) copy.erase(key);
        // Pushed once for each decoded image, which keeps both lists at the same positions, as the
        // merge by index requires.
        stripped.push_back(std::move(copy));
    }
    Json metadata{{"generation", {{"id", generation_id}, {"referenceImages", std::move(stripped)}}}};
    if (auto s = persist_generation_reference_images(decoded, output_dir, project_name, metadata); !s.ok()) return fail(s.error());
    const Json& g = metadata["generation"];
    if (auto it = g.find("referenceImages"); it != g.end()) return *it;
    return Json::array();
}

// Stores the given references beside an existing image, then writes the metadata to its sidecar
// and its receipt, and returns the object as written. The image path is resolved first, so the
// folder checks apply to the real location and not to a link.
Result<Json> persist_generation_history_metadata(const std::string& image_path,
                                                                    const Json& metadata,
                                                                    const std::optional<Json>& reference_images) {
    const std::string trimmed(text::trim(image_path));
    if (!image_mime_from_path(trimmed)) return fail(std::string("生成历史文件不是支持的图片格式"));
    std::error_code ec;
    fs::path canonical = fs::canonical(trimmed, ec);
    if (ec) return fail(fmt::format("读取生成历史图片路径失败: {}", ec.message()));
    if (!fs::is_regular_file(canonical, ec)) return fail(std::string("生成历史图片路径不是文件"));
    // Sidecars and reference copies go beside the image: only where our own images live.
    if (!under_approved_root(canonical) && !inside_pending_cache(canonical)) return fail(std::string(kUnapprovedFolder));

    // Metadata that is not an object is replaced by an empty one instead of being refused.
    Json object = metadata.is_object() ? metadata : Json::object();
    std::vector<images::ClientImageInput> decoded;
    if (reference_images && reference_images->is_array()) {
        for (std::size_t k = 0; k < reference_images->size(); ++k) {
            const Json& el = (*reference_images)[k];
            const Json* url = data_url_of(el);
            // A reference without inline data is passed over here, unlike in
            // prepare_generation_history_references, where it is an error. Data that is present
            // but cannot be decoded still fails the call.
            if (!url || !url->is_string() || url->get<std::string>().empty()) continue;
            auto r = image_decode::parse_data_url_image(url->get<std::string>(), reference_name(el));
            if (!r) return fail(fmt::format("第 {} 张历史参考图无效: {}", k + 1, r.error()));
            decoded.push_back(std::move(r).value());
        }
    }
    // With nothing decoded, the reference entries already in the metadata stay untouched.
    if (!decoded.empty())
        if (auto s = persist_generation_reference_images(decoded, files::path_text(canonical.parent_path()), std::nullopt,
                                                         object);
            !s.ok())
            return fail(s.error());
    // Cleared before both writes so that the sidecar, the receipt and the returned object agree.
    object["historyIndexPending"] = false;
    if (auto s = write_generation_history_sidecar(canonical, object); !s.ok()) return fail(s.error());
    // The sidecar is already written at this point, so an error from the receipt does not mean
    // that nothing was saved.
    if (auto s = update_receipt(canonical, object); !s.ok()) return fail(s.error());
    return object;
}

// Variables that are not set add nothing: with only HOME=/home/u the list is the default output
// folder, then Desktop, Documents, Downloads and Pictures under /home/u. Existence is not checked,
// as the search simply skips a folder it cannot open.
std::vector<fs::path> reference_search_folders(const EnvLookup& env) {
    std::vector<fs::path> out{default_generated_dir()};
    struct Base {
        const char* var;
        std::vector<const char*> subs;
    };
    const Base bases[] = {
        {"USERPROFILE", {"Desktop", "桌面", "Documents", "文档", "Downloads"}},
        {"HOME", {"Desktop", "Documents", "Downloads", "Pictures"}},
        {"OneDrive", {"Desktop", "桌面", "Documents", "文档"}},
        {"OneDriveConsumer", {"Desktop", "桌面", "Documents", "文档"}},
    };
    for (const auto& b : bases)
        if (auto v = env(b.var))
            for (const char* s : b.subs) out.push_back(fs::path(*v) / s);
    return out;
}

// Walks depth first and returns only a file whose name and size both match, which ends the search
// at once. The first file matching by name alone is left in `state.fallback` for the caller to use
// if no exact match turns up.
std::optional<fs::path> find_history_reference_in_dir(const fs::path& folder, const std::string& name,
                                                      std::uint64_t expected_size, int depth, SearchState& state) {
    // The starting folder is depth 0, so five levels are read. The budget is tested here as well
    // because `state` carries over from folders searched earlier.
    if (depth > 4 || state.visited >= kReferenceSearchBudget) return std::nullopt;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<fs::path> found;
    while (dirent* d = ::readdir(dir)) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        // Every entry counts, whether or not it matches. The entry that brings the count to 12000
        // is not examined any more.
        if (++state.visited >= kReferenceSearchBudget) break;
        fs::path p = folder / n;
        unsigned char type = d->d_type;
        // Some filesystems do not report the type with the entry. lstat describes the entry
        // itself, so a link stays recognizable for the next step.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type == DT_LNK) {
            // A link to a file counts; links to folders are not entered, they can loop.
            struct stat st {};
            // stat follows the link, so a dangling link fails here and is skipped.
            if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            type = DT_REG;
        }
        if (type == DT_DIR) {
            if ((found = find_history_reference_in_dir(p, name, expected_size, depth + 1, state))) break;
            // The subfolder may have used up the shared budget. Stopping here, rather than
            // returning, still reaches closedir.
            if (state.visited >= kReferenceSearchBudget) break;
            continue;
        }
        if (type != DT_REG) continue;
        std::string_view fname(n);
        // Case is ignored for ASCII letters only: "Cat.PNG" matches "cat.png". The file must also
        // have an image type by its path.
        if (!text::is_valid_utf8(fname) || !text::iequals_ascii(fname, name) || !image_mime_from_path(p)) continue;
        struct stat st {};
        // An expected size of 0 means unknown, so no file can be exact and the first name match
        // becomes the fallback. With 2048 expected, a 1000-byte "cat.png" is kept as fallback
        // while the walk goes on for one of 2048 bytes.
        if (expected_size > 0 && ::stat(p.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == expected_size) {
            found = p;
            break;
        }
        if (!state.fallback) state.fallback = p;
    }
    ::closedir(dir);
    return found;
}

// Returns one object for each of the first ten references, in order. A reference that cannot be
// found stays in the list with its fields unchanged, so positions still line up with the input.
Json resolve_history_reference_images(const Json& references, const std::vector<fs::path>& folders) {
    Json out = Json::array();
    if (!references.is_array()) return out;
    const std::size_t n = std::min<std::size_t>(references.size(), 10);
    for (std::size_t k = 0; k < n; ++k) {
        Json ref = references[k].is_object() ? references[k] : Json::object();
        std::optional<fs::path> found;
        // Only the first of these keys that is present is tried. If its file is gone, the search
        // by name takes over without looking at the remaining keys.
        for (const char* key : {"persistedPath", "originalPath", "path", "filePath"}) {
            auto it = ref.find(key);
            if (it == ref.end()) continue;
            std::error_code ec;
            if (it->is_string() && image_mime_from_path(it->get<std::string>()) &&
                fs::is_regular_file(fs::path(it->get<std::string>()), ec))
                found = fs::path(it->get<std::string>());
            break;
        }
        if (!found) {
            std::string name = ref.contains("name") && ref["name"].is_string() &&
                                       !text::trim(ref["name"].get<std::string>()).empty()
                                   ? ref["name"].get<std::string>()
                                   : fmt::format("参考图 {}", k + 1);
            std::uint64_t size = 0;
            // The first key present decides here too. A negative, fractional or non-numeric value
            // leaves the size at 0, which means unknown.
            for (const char* key : {"originalSize", "size"}) {
                auto it = ref.find(key);
                if (it == ref.end()) continue;
                if (it->is_number_unsigned()) size = it->get<std::uint64_t>();
                else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) size = static_cast<std::uint64_t>(it->get<std::int64_t>());
                else if (it->is_number_float()) {
                    double d = it->get<double>();
                    // A whole number stored as floating point is accepted: 2048.0 gives 2048,
                    // while 2048.5 is ignored.
                    if (d >= 0 && d == static_cast<double>(static_cast<std::uint64_t>(d))) size = static_cast<std::uint64_t>(d);
                }
                break;
            }
            // One state serves all folders of this reference, and the next reference starts with a
            // full budget. An exact match in a later folder therefore beats a name-only match in
            // an earlier one.
            SearchState state;
            for (const auto& f : folders) {
                if ((found = find_history_reference_in_dir(f, name, size, 0, state))) break;
                if (state.visited >= kReferenceSearchBudget) break;
            }
            if (!found) found = state.fallback;
        }
        if (found) {
            const std::string p = files::path_text(*found);
            ref["persistedPath"] = p;
            ref["path"] = p;
            ref["thumbnailPath"] = p;
            // Set for each reference that now has a file, including one whose recorded path was
            // still good.
            ref["recovered"] = true;
        }
        out.push_back(std::move(ref));
    }
    return out;
}

}  // namespace corvane::history_media
