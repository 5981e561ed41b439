/*
 * Keeps a JSON history record for each media file in a hidden folder beside it, and moves records
 * from the older place next to the media file. A write goes to a temporary file that is then
 * renamed over the sidecar, under a lock on the sidecar path. A read tries the current place first
 * and falls back to the older one, passing what it finds there through the same write. Both
 * directions first recover a leftover backup where the sidecar is missing.
 */
#include "lib/output_store/sidecar.h"

#include "lib/fs/files.h"
#include "lib/fs/path_text.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <cstdio>

namespace corvane::output_store {

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& p, const char* suffix) {
    fs::path q = p;
    q += suffix;
    return q;
}

// An older writer renamed the sidecar to ".bak" before replacing it; a crash in
// between left the only copy there. Put it back instead of deleting it.
void restore_lone_backup(const fs::path& sidecar) {
    fs::path bak = sidecar;
    // Only the last extension is replaced: "cat.png.history.json" becomes
    // "cat.png.history.json.bak".
    bak.replace_extension("json.bak");
    if (!files::is_regular_file_nofollow(bak)) return;
    // With a sidecar in place the backup is out of date and can go.
    if (files::is_regular_file_nofollow(sidecar)) {
        std::error_code ec;
        fs::remove(bak, ec);
        return;
    }
    if (::rename(bak.c_str(), sidecar.c_str()) == 0) files::sync_dir(sidecar.parent_path());
}

// Symlinks and other non-regular files are ignored, as are files above the size limit and text
// that doesn't parse.
std::optional<nlohmann::json> read_candidate(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::is_regular_file(st)) return std::nullopt;
    auto text = files::read_file(p, kSidecarMaxBytes);
    if (!text) return std::nullopt;
    auto v = nlohmann::json::parse(*text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace

// "/out/cat.png" maps to "/out/.history-metadata/cat.png.history.json". The media extension stays
// in the name, so "cat.png" and "cat.jpg" don't share a record. A bare file name uses the current
// folder.
fs::path generation_history_sidecar_path(const fs::path& media) {
    fs::path parent = media.parent_path();
    if (parent.empty()) parent = ".";
    fs::path name = media.filename();
    std::string n = name.empty() ? std::string("generated-image") : name.native();
    return parent / ".history-metadata" / (n + ".history.json");
}

fs::path legacy_generation_history_sidecar_path(const fs::path& media) { return with_suffix(media, ".history.json"); }

Done<> write_generation_history_sidecar(const fs::path& media, const nlohmann::json& value,
                                                            files::FolderSync folder_sync, files::Flush data) {
    fs::path sidecar = generation_history_sidecar_path(media);
    fs::path folder = sidecar.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("创建生成历史日志目录失败 {}: {}", files::path_text(folder), ec.message()));

    nlohmann::json v = value;
    if (v.is_object()) {
        // These two fields are overwritten with the media file's present name and path, whatever
        // the caller's value held. A name that isn't valid UTF-8 is stored as empty, because
        // dump() throws on such strings.
        std::string name = media.filename().native();
        v["imageFileName"] = text::is_valid_utf8(name) ? name : std::string();
        v["imageFilePath"] = files::path_text(media);
    }
    std::string text;
    try {
        text = v.dump(2);
    } catch (const std::exception& e) {
        return fail(fmt::format("生成历史详情序列化失败: {}", e.what()));
    }
    // The reader ignores anything larger, which would lose the record silently.
    if (text.size() > kSidecarMaxBytes)
        return fail(fmt::format("生成历史详情序列化失败: 内容 {} 字节，超过 {} 字节上限", text.size(), kSidecarMaxBytes));

    fs::path tmp = sidecar;
    tmp.replace_extension("json.tmp");
    // Held until return, since every writer of this sidecar uses the same temporary name. A
    // temporary file left by an interrupted write is unlinked below before the new one is created.
    auto guard = files::lock_target(sidecar);
    restore_lone_backup(sidecar);
    ::unlink(tmp.c_str());
    int stage = 0;
    if (auto s = files::write_new_file(tmp, text, &stage, data); !s.ok()) {
        if (stage == 0) return fail(fmt::format("写入生成历史详情失败 {}: {}", files::path_text(tmp), s.error()));
        return fail(fmt::format("提交生成历史详情失败 {}: {}", files::path_text(tmp), s.error()));
    }
    // rename() replaces atomically: a reader sees the old sidecar or the new one.
    if (::rename(tmp.c_str(), sidecar.c_str()) != 0) {
        // Saved first because unlink may change errno.
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(fmt::format("保存生成历史详情失败 {}: {}", files::path_text(sidecar), files::errno_text(e)));
    }
    if (folder_sync == files::FolderSync::Now) files::sync_dir(folder);
    // Removed only after the rename succeeded, so a failed write leaves the older record readable.
    fs::path legacy = legacy_generation_history_sidecar_path(media);
    if (legacy != sidecar && files::is_regular_file_nofollow(legacy)) fs::remove(legacy, ec);
    return {};
}

std::optional<nlohmann::json> read_generation_history_sidecar(const fs::path& media) {
    fs::path sidecar = generation_history_sidecar_path(media);
    if (!files::is_regular_file_nofollow(sidecar)) restore_lone_backup(sidecar);
    if (auto v = read_candidate(sidecar)) return v;
    fs::path legacy = legacy_generation_history_sidecar_path(media);
    auto v = read_candidate(legacy);
    if (!v) return std::nullopt;
    // The move is best effort: if it fails, the older file stays and the next read tries again.
    // The caller gets the value as it was read, without the name and path fields the write
    // refreshes. An existing but unreadable sidecar is not overwritten from here.
    if (!files::is_regular_file_nofollow(sidecar)) (void)write_generation_history_sidecar(media, *v);
    return v;
}

}  // namespace corvane::output_store
