/*
 * Saves a recorded walk-through in steps over a session table of its own: start creates a
 * temporary in the project's output folder, base64 chunks are appended to it in call order, and
 * finish renames it to the video and writes a history sidecar for it. No dialog is shown and no
 * descriptor is handed out, so the bytes travel through append_chunk. Cancel, or the end of the
 * window's document, removes the temporary instead.
 */
#include "lib/util/text.h"
#include "lib/building_editor/roam_video.h"

#include "lib/building_editor/save_sessions.h"
#include "lib/util/base64.h"
#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"
#include "lib/fs/path_text.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::building_editor {

namespace fs = std::filesystem;

using namespace output_store;

namespace {

const char* kTableUnusable = "录像会话状态不可用";
const char* kNoSession = "录像会话不存在或已经结束";
const SessionTexts kTexts{kTableUnusable,     kNoSession,         "录像没有产生有效数据", "打开录像临时文件失败: {}",
                          "写入录像分块失败: {}", "覆盖旧录像失败: {}", "完成录像文件保存失败: {}"};

SessionTable& table() {
    static SessionTable* t = new SessionTable();
    return *t;
}

// Milliseconds since the epoch; 0 before it.
std::uint64_t system_time_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    // 1700000000 s and 250000000 ns give 1700000000250.
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

}  // namespace

Answer start_roam_video_save(const std::string& session_id, const std::string& file_name, const std::string& mime,
                             const std::string& project_name, const std::optional<std::string>& output_dir,
                             const std::string& window) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    // The page may only name a folder the native side handed out.
    if (auto refused = refuse_page_folder(output_dir); !refused.ok()) return fail(refused.error());

    // Held until the session is stored, so the checks for a duplicate id and for the count cannot
    // be overtaken by another start. Unlike a model export, a start under an open id is refused
    // and does not replace it.
    SessionTable::Locked locked(table());
    if (!locked.usable()) return fail(std::string(kTableUnusable));
    auto& sessions = locked.sessions();
    if (sessions.count(session_id)) return fail(std::string("录像会话已经存在"));
    if (sessions.size() >= kVideoMaxSessions) return fail(std::string("同时保存的录像数量已达到上限"));

    const fs::path folder = project_generated_dir(output_dir, project_name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("创建录像保存目录失败 {}: {}", files::path_text(folder), ec.message()));

    std::string name = safe_project_folder_name(file_name);
    const std::string lower = text::ascii_lower(name);
    // The length test keeps size() - 5 from wrapping below zero. "walk.WEBM" stays, "walk" becomes
    // "walk.webm" and "walk.mp4" becomes "walk.mp4.webm".
    if (lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".webm") != 0) name += ".webm";
    // An existing file of this name is not looked for here; the rename at finish replaces it.
    const fs::path target = folder / name;
    const fs::path temporary = folder / ("." + session_id + ".part");
    note_temporary(temporary);
    if (auto e = create_empty_file(temporary); !e.ok()) {
        forget_temporary(temporary);
        return fail(fmt::format("创建录像临时文件失败: {}", e.error()));
    }

    // A prefix test: "video/mp4" is kept, while an empty or other type becomes "video/webm". The
    // type is only reported at finish and does not alter the file name.
    const std::string kind = mime.rfind("video/", 0) == 0 ? mime : std::string("video/webm");
    ChunkedSaveSession session{temporary, target, kind, 0, runtime::AppClock::now()};
    session.opened_by = window;
    sessions[session_id] = std::move(session);
    Ordered r = Ordered::object();
    r["sessionId"] = session_id;
    return r;
}

Answer append_roam_video_chunk(const std::string& session_id, const std::string& chunk_base64) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    // Kept between chunks: a fresh buffer of megabytes costs a page fault per
    // page on every chunk, which on a virtual machine is most of the decoding.
    thread_local std::vector<std::uint8_t> bytes;
    namespace b64 = corvane::base64;
    if (auto e = b64::decode(chunk_base64, bytes); e != b64::Error::None)
        return fail(fmt::format("录像分块解码失败: {}", b64::error_text(e)));
    Ordered r = Ordered::object();
    // Answers 0, not the running total, and does so before the session is looked up, so an empty
    // chunk neither needs an open session nor renews its idle time.
    if (bytes.empty()) {
        r["bytesWritten"] = 0;
        return r;
    }
    if (bytes.size() > kVideoChunkMaxBytes) return fail(std::string("单个录像分块超过 16MB 上限"));

    // No total limit: the saturating sum in admit_chunk can reach UINT64_MAX but not exceed it, so
    // the over-limit text is not used.
    auto total = append_chunk(table(), session_id,
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              UINT64_MAX, "", kTexts);
    if (!total) return fail(std::move(total).error());
    r["bytesWritten"] = *total;
    return r;
}

Answer finish_roam_video_save(const std::string& session_id, const nlohmann::json& metadata) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    auto taken = take_for_finish(table(), session_id, kTexts);
    if (!taken) return fail(std::move(taken).error());
    const ChunkedSaveSession& s = taken.value();
    // The rename comes first, as the sidecar is written for the final path. An error after this
    // point leaves the video in place.
    if (auto e = commit_over_target(s, kTexts); !e.ok()) return fail(e.error());

    // An array or string would throw on the keyed writes below, so metadata that is not an object
    // is replaced by an empty one. The two fixed keys are set last and win over the page's values.
    nlohmann::json history = metadata.is_object() ? metadata : nlohmann::json::object();
    history["source"] = "roam-video-capture";
    history["model"] = "漫游录像";
    if (auto e = write_generation_history_sidecar(s.target, history); !e.ok())
        return fail(fmt::format("写入录像历史信息失败: {}", e.error()));

    struct stat st {};
    if (::stat(s.target.c_str(), &st) != 0) return fail(fmt::format("读取录像文件信息失败: {}", files::errno_text(errno)));
    const std::uint64_t ms = system_time_ms(st);
    const std::string path = files::path_text(s.target);
    const std::string raw_name = s.target.filename().native();
    const std::string name = text::is_valid_utf8(raw_name) ? raw_name : std::string("漫游录像.webm");
    Ordered r = Ordered::object();
    r["id"] = path;
    r["name"] = name;
    r["file_name"] = name;
    r["file_path"] = path;
    r["mime"] = s.kind;
    r["size"] = static_cast<std::uint64_t>(st.st_size);
    r["modified_ms"] = ms;
    r["created_at"] = std::to_string(ms);
    r["metadata"] = Ordered(history);
    return r;
}

Answer cancel_roam_video_save(const std::string& session_id) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    if (auto e = cancel_session(table(), session_id, kTexts); !e.ok()) return fail(e.error());
    return Ordered(nullptr);
}

std::size_t end_roam_videos_of(const std::string& window) { return table().end_sessions_of(window); }

void reset_roam_video_sessions_for_tests() { table().clear(); }

}  // namespace corvane::building_editor
