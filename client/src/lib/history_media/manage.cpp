/*
 * Carries out three user actions on history media: copying an image to a place picked in a dialog,
 * choosing the folder projects are saved in, and deleting a media file with its sidecars. Results
 * are JSON or an error text, and a cancelled dialog is a JSON null rather than an error. Saving
 * writes a temporary file in the target folder and renames it into place. Deleting first resolves
 * links in both the project folder and the file, and only then compares them. From there on it
 * works through an open descriptor of the folder.
 */
#include "lib/history_media/manage.h"

#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/media.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"
#include "lib/fs/path_text.h"
#include "shell/shell.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::history_media {

namespace fs = std::filesystem;

using namespace output_store;

namespace {

// The MIME type picks only the wording here. The extension the dialog filters by is supplied
// separately by the caller, so an unlisted type still gets a working filter under the general
// label.
std::string filter_label(const std::string& mime, bool english) {
    if (mime == "image/png") return english ? "PNG image" : "PNG 图片";
    if (mime == "image/jpeg") return english ? "JPEG image" : "JPEG 图片";
    if (mime == "image/webp") return english ? "WebP image" : "WebP 图片";
    if (mime == "image/gif") return english ? "GIF image" : "GIF 图片";
    if (mime == "image/bmp") return english ? "BMP image" : "BMP 图片";
    return english ? "Image" : "图片";
}

// Gives `p` the kept extension (replacing its own) unless it already has it, ignoring ASCII case.
fs::path with_extension(fs::path p, const std::string& ext) {
    // With `ext` "jpg", "cat.JPG" stays as it is, while "cat.jpeg" becomes "cat.jpg".
    if (text::iequals_ascii(files::extension_of(p), ext)) return p;
    p.replace_extension(ext);
    return p;
}

std::string with_extension(const std::string& name, const std::string& ext) {
    return with_extension(fs::path(name), ext).native();
}

// Deletes `name` inside the folder `dirfd` when it is still the file (device and
// inode) that was checked; links are never followed.
int unlink_checked(int dirfd, const std::string& name, const struct stat& checked) {
    // Returns 0 or an errno value. A name that now leads to another inode, or to something other
    // than a regular file, gives ESTALE and nothing is removed.
    struct stat now {};
    if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (now.st_dev != checked.st_dev || now.st_ino != checked.st_ino || !S_ISREG(now.st_mode)) return ESTALE;
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) return errno;
    return 0;
}

}  // namespace

bool english_dialogs(const std::optional<std::string>& language) { return shell::is_english_language(language); }

// Checks the source, asks for a target, then copies the bytes unchanged. No image conversion takes
// place, which is why the source's extension is forced on both the proposed name and the chosen
// one.
Result<Ordered> save_history_image_as(shell::Shell& app, const std::string& source_path,
                                                         const std::optional<std::string>& suggested_name,
                                                         bool english) {
    const fs::path source(text::trim(source_path));
    auto mime = image_mime_from_path(source);
    if (!mime) return fail(std::string("当前文件不是支持的图片格式"));
    std::error_code ec;
    auto st = fs::status(source, ec);
    if (ec) return fail(fmt::format("读取原始图片信息失败 {}: {}", files::path_text(source), ec.message()));
    if (!fs::is_regular_file(st)) return fail(std::string("当前图片原始路径不是文件"));
    const std::uint64_t size = fs::file_size(source, ec);

    // "IMG.JPG" gives "jpg". An extension that is empty or not valid UTF-8 falls back to "png".
    std::string ext = files::extension_of(source);
    ext = ext.empty() || !text::is_valid_utf8(ext) ? std::string("png") : text::ascii_lower(ext);
    std::string default_name = source.filename().native();
    if (default_name.empty() || !text::is_valid_utf8(default_name)) default_name = "生成图片.png";
    // A suggestion counts only by its last path component: "a/b/cat.webp" offers "cat.webp", which
    // becomes "cat.png" for a PNG source. A blank suggestion, or one ending in a slash, leaves the
    // source's own name in place.
    if (suggested_name && !text::trim(*suggested_name).empty()) {
        std::string last = fs::path(*suggested_name).filename().native();
        if (!last.empty() && text::is_valid_utf8(last)) default_name = last;
    }
    default_name = with_extension(default_name, ext);

    shell::DialogOptions opts;
    opts.title = english ? "Save image as" : "图片另存为";
    opts.english = english;
    opts.filters = {shell::FileFilter{filter_label(*mime, english), {ext}}};
    opts.default_name = default_name;
    if (fs::is_directory(source.parent_path(), ec)) opts.start_folder = source.parent_path();
    auto picked = app.save_file(opts);
    if (!picked) return Ordered(nullptr);

    const fs::path chosen = with_extension(*picked, ext);
    // True when the user typed another extension, such as "cat.jpg" for a PNG source, which is
    // saved as "cat.png". The overwrite check below depends on it.
    const bool adjusted = chosen != *picked;
    // Resolved after the dialog closes, so a source that vanished while it was open ends in an
    // error before anything is written.
    fs::path canonical_source = fs::canonical(source, ec);
    if (ec) return fail(fmt::format("读取原始图片路径失败: {}", ec.message()));

    auto result = [&] {
        std::string name = chosen.filename().native();
        Ordered r = Ordered::object();
        // A JSON string must be valid UTF-8 to be serialized, so a file name that is not gives way
        // to the proposed one.
        r["fileName"] = text::is_valid_utf8(name) ? name : default_name;
        r["filePath"] = files::path_text(chosen);
        r["saved"] = true;
        r["size"] = size;
        return r;
    };
    std::error_code same_ec;
    // Picking the source itself, even through a link or another spelling of its path, counts as
    // saved without touching the file. `exists` comes first because a new target has nothing to
    // compare.
    if (fs::exists(chosen, same_ec) && fs::equivalent(chosen, canonical_source, same_ec)) return result();

    // A bare file name has an empty parent. "." stands in so that the folder check and the
    // temporary path have a real folder to work with.
    const fs::path folder = chosen.parent_path().empty() ? fs::path(".") : chosen.parent_path();
    if (!fs::is_directory(folder, ec)) return fail(std::string("图片另存为目录不存在"));
    // The dialog confirmed only the name the user saw; an adjusted name that is
    // taken was never confirmed.
    if (adjusted && fs::exists(fs::symlink_status(chosen, ec)))
        return fail(fmt::format("图片另存为目标已存在，未覆盖: {}", files::path_text(chosen)));

    const std::string token = fmt::format("{}-{}", ::getpid(), current_timestamp_millis());
    // The temporary file sits in the target folder because rename cannot move a file across
    // filesystems. Process id and time in milliseconds keep its name apart from those of other
    // saves.
    const fs::path tmp = folder / fmt::format(".corvane-save-{}.tmp", token);
    ::unlink(tmp.c_str());
    ::unlink((folder / fmt::format(".corvane-save-{}.bak", token)).c_str());
    auto bytes = files::read_file(canonical_source);
    if (!bytes) return fail(fmt::format("复制图片临时文件失败 {}: {}", files::path_text(tmp), bytes.error()));
    // `stage` is filled in by the write and selects the message: 0 reports a failed copy, any
    // other value a failed commit.
    int stage = 0;
    if (auto s = files::write_new_file(tmp, *bytes, &stage); !s.ok()) {
        if (stage == 0) return fail(fmt::format("复制图片临时文件失败 {}: {}", files::path_text(tmp), s.error()));
        return fail(fmt::format("提交图片临时文件失败: {}", s.error()));
    }
    // One atomic rename: the old file stays whole until the new one replaces it.
    if (::rename(tmp.c_str(), chosen.c_str()) != 0) {
        // Kept before the cleanup, since unlink may overwrite errno.
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(fmt::format("图片另存为失败 {}: {}", files::path_text(chosen), files::errno_text(e)));
    }
    files::sync_dir(folder);
    return result();
}

std::optional<fs::path> proposed_save_folder() {
    // An existing folder, so the chooser opens in it with its accept button
    // enabled rather than on a "Recent" list where no folder can be chosen.
    std::error_code ec;
    // With an error code passed in, a folder that cannot be examined counts as missing instead of
    // throwing, and the search moves on.
    if (fs::path d = default_generated_dir(); fs::is_directory(d, ec)) return d;
    for (const auto& c : store_folders().documents)
        if (fs::is_directory(c, ec)) return c;
    return std::nullopt;
}

// Cancelling and an unusable name both return before the approval, so neither changes which output
// roots are approved.
Result<Ordered> select_save_directory(shell::Shell& app, bool english) {
    shell::DialogOptions opts;
    opts.title = english ? "Choose the project save folder" : "选择项目保存路径";
    opts.start_folder = proposed_save_folder();
    opts.english = english;
    auto picked = app.pick_folder(opts);
    if (!picked) return Ordered(nullptr);
    // A replaced name would be a different folder from the one the user chose.
    if (!text::is_valid_utf8(picked->native())) return fail(std::string("所选文件夹名称不是有效的 UTF-8 文本，请重新选择"));
    approve_output_root(*picked);
    return Ordered(picked->native());
}

// All refusals come before the first unlink. Once the media file is gone, trouble with a sidecar
// only becomes a warning, because the deletion itself can no longer be undone.
Result<Ordered> delete_project_media(const std::string& file_path,
                                                        const std::optional<std::string>& output_dir,
                                                        const std::string& project_name) {
    const fs::path project = project_generated_dir(output_dir, project_name);
    std::error_code ec;
    const fs::path canonical_project = fs::canonical(project, ec);
    if (ec) return fail(fmt::format("读取项目保存目录失败 {}: {}", files::path_text(project), ec.message()));
    // The folder comes from the web side: it must be one the native side handed out.
    if (!is_usable_root(canonical_project)) return fail(std::string("拒绝删除：项目保存路径未经授权"));

    const std::string trimmed(text::trim(file_path));
    const fs::path canonical = fs::canonical(fs::path(trimmed), ec);
    if (ec) return fail(fmt::format("读取待删除文件失败 {}: {}", trimmed, ec.message()));
    // Both paths are canonical, so a link or ".." that leads out of the project is judged by where
    // it really ends. The project folder itself is refused too.
    if (!path_within(canonical, canonical_project) || canonical == canonical_project)
        return fail(std::string("拒绝删除：目标文件不在当前项目保存路径中"));
    // Paid images wait in the pending cache until recovery moves them.
    if (inside_pending_cache(canonical)) return fail(std::string(kPendingFolderRefused));
    if (!project_media_mime_from_path(canonical)) return fail(std::string("拒绝删除：目标不是支持的历史图片或视频文件"));

    const fs::path parent = canonical.parent_path();
    const std::string name = canonical.filename().native();
    // The descriptor pins the folder: later lookups by name stay in it even if a parent path is
    // renamed meanwhile. O_NOFOLLOW refuses a folder that has turned into a link since it was
    // resolved.
    int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) return fail(fmt::format("读取待删除文件信息失败: {}", files::errno_text(errno)));
    struct stat st {};
    // The device and inode read here are what the unlink below compares against. Links were
    // already resolved, so one found now is new, and it fails the regular-file test.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int e = errno;
        ::close(dirfd);
        return fail(fmt::format("读取待删除文件信息失败: {}", files::errno_text(e)));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(dirfd);
        return fail(std::string("拒绝删除：目标不是文件"));
    }
    const fs::path sidecar = generation_history_sidecar_path(canonical);
    const fs::path legacy = legacy_generation_history_sidecar_path(canonical);
    if (int e = unlink_checked(dirfd, name, st)) {
        ::close(dirfd);
        return fail(fmt::format("删除本地文件失败 {}: {}", files::path_text(canonical), files::errno_text(e)));
    }

    bool sidecar_deleted = false;
    std::vector<std::string> warnings;
    // A missing sidecar is normal and passes silently, as does an entry that is not a regular
    // file. Only a failed removal adds a warning.
    auto remove_sidecar = [&](int fd, const std::string& entry) {
        struct stat sst {};
        if (::fstatat(fd, entry.c_str(), &sst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sst.st_mode)) return;
        if (int e = unlink_checked(fd, entry, sst)) warnings.push_back(fmt::format("清理历史信息失败: {}", files::errno_text(e)));
        else sidecar_deleted = true;
    };
    // Only the sidecar's file name is used, looked up in this subfolder. The legacy one is looked
    // up beside the media file. Without the subfolder, just the legacy place is tried.
    int metafd = ::openat(dirfd, ".history-metadata", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (metafd >= 0) {
        remove_sidecar(metafd, sidecar.filename().native());
        ::close(metafd);
    }
    remove_sidecar(dirfd, legacy.filename().native());
    ::close(dirfd);

    std::string warning;
    for (const auto& w : warnings) warning += (warning.empty() ? "" : "；") + w;
    Ordered r = Ordered::object();
    r["deleted"] = true;
    r["filePath"] = files::path_text(canonical);
    // True when at least one of the two sidecars was removed, even if the other left a warning.
    r["sidecarDeleted"] = sidecar_deleted;
    r["warning"] = warnings.empty() ? Ordered(nullptr) : Ordered(warning);
    return r;
}

}  // namespace corvane::history_media
