/*
 * Saves a model export in steps that share one session table keyed by session id. A start call
 * asks for the target in a save dialog, puts an empty hidden temporary beside it and records the
 * session. Chunks then reach the temporary as base64, as raw bytes, or through a descriptor the
 * web process writes into, and each route raises the same byte count. Finish takes the session out
 * of the table, compares the file with that count, checks its format and renames it over the
 * target.
 */
#include "lib/util/text.h"
#include "lib/building_editor/model_export.h"

#include "lib/building_editor/export_checks.h"
#include "lib/building_editor/save_sessions.h"
#include "lib/util/base64.h"
#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/fs/path_text.h"
#include "shell/shell.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <tuple>
#include <utility>
#include <cerrno>
#include <memory>

namespace corvane::building_editor {

namespace fs = std::filesystem;

using namespace output_store;

namespace {

const char* kTableUnusable = "模型导出会话状态不可用";
const char* kNoSession = "模型导出会话不存在或已经结束";
const char* kBadOffset = "模型导出分块顺序错误";
const SessionTexts kTexts{kTableUnusable,          kNoSession,           "模型导出没有产生有效数据",
                          "打开模型导出临时文件失败: {}", "写入模型导出分块失败: {}", "覆盖旧模型文件失败: {}",
                          "完成模型文件保存失败: {}"};

SessionTable& table() {
    static SessionTable* t = new SessionTable();
    return *t;
}

std::atomic<std::uint64_t> g_total_limit{kExportTotalMaxBytes};

// name serves as lookup key, as file extension without its dot and as the session's kind. It must
// stay lower case, because find_format lowers the caller's text before comparing.
struct ExportFormat {
    const char* name;
    const char* label;
    const char* english_label;
    const char* title;
    const char* english_title;
};

const ExportFormat kFormats[] = {
    {"glb", "GLB 3D模型", "GLB 3D model", "导出GLB模型", "Export the GLB model"},
    {"stl", "STL 3D模型", "STL 3D model", "导出STL模型", "Export the STL model"},
    {"obj", "OBJ 3D模型", "OBJ 3D model", "导出OBJ模型", "Export the OBJ model"},
    {"xlsx", "Excel 工作簿", "Excel workbook", "导出造价清单", "Export the cost list"},
    {"ormvel", "Ormvel工程文件", "Ormvel project file", "保存工程文件", "Save the project file"}};

// Trims and lowers the text first, so " GLB " finds the glb row. The pointer refers to the static
// table and stays valid; an unknown format gives null.
const ExportFormat* find_format(const std::string& text) {
    const std::string key = corvane::text::ascii_lower(corvane::text::trim(text));
    for (const auto& f : kFormats)
        if (key == f.name) return &f;
    return nullptr;
}

// File names on Linux are plain bytes, and the JSON library throws when it serialises a string
// that is not valid UTF-8, so such a name is answered by the fallback.
std::string file_name_text(const fs::path& p, const char* fallback) {
    std::string n = p.filename().native();
    return text::is_valid_utf8(n) ? n : std::string(fallback);
}

// Hands the window's web process a descriptor of a fresh staging file for the
// session. The answer is the staging file and the guard whose end asks for the
// descriptor back; nulls when none went (no extension, another window).
std::pair<std::shared_ptr<StagingFile>, std::shared_ptr<void>> hand_staging(shell::Shell& app, const std::string& window,
                                                                            const std::string& id,
                                                                            const fs::path& temporary) {
    // create opens the temporary without making it and refuses one that has bytes, so
    // create_empty_file must have run. If the window declines the descriptor, staging goes out of
    // scope and closes both of its files, and chunks are then appended to the temporary directly.
    auto staging = StagingFile::create("corvane-export-" + id, temporary);
    if (!staging || !app.hand_save_descriptor(window, id, staging.value()->fd())) return {};
    struct Recall {
        Recall(shell::Shell& a, std::string w, std::string i) : app(a), window(std::move(w)), id(std::move(i)) {}
        Recall(const Recall&) = delete;
        Recall& operator=(const Recall&) = delete;
        shell::Shell& app;
        std::string window, id;
        // The staging file is sealed before this: the recall only frees the web
        // process's descriptor, so nothing waits for its answer.
        ~Recall() {
            // A session may end off the main thread, but the shell is called on its main one. The
            // posted task carries copies of the strings because this object is gone when it runs.
            if (app.on_main_thread()) app.recall_save_descriptor(window, id);
            else app.post_main([&a = app, w = window, i = id] { a.recall_save_descriptor(w, i); });
        }
    };
    return {std::move(staging).value(), std::make_shared<Recall>(app, window, id)};
}

}  // namespace

Answer start_model_export_save(shell::Shell& app, const std::string& session_id, const std::string& format_text,
                               const std::string& suggested_name, const std::optional<std::string>& output_dir,
                               const std::string& project_name, bool english, const std::string& window,
                               std::optional<std::uint64_t> size) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    const ExportFormat* format = find_format(format_text);
    if (!format) return fail(std::string("不支持的模型导出格式"));
    if (size && *size > g_total_limit.load()) return fail(std::string(kExportTooLarge));
    const std::string ext = format->name;

    fs::path start_folder;
    std::error_code ec;
    const std::string trimmed_dir = output_dir ? std::string(corvane::text::trim(*output_dir)) : std::string();
    if (!trimmed_dir.empty() && fs::is_directory(fs::path(trimmed_dir), ec)) start_folder = trimmed_dir;
    else start_folder = default_generated_dir() / safe_project_folder_name(project_name);
    fs::create_directories(start_folder, ec);
    if (ec) return fail(fmt::format("创建模型导出目录失败: {}", ec.message()));

    std::string default_name = safe_project_folder_name(suggested_name);
    // The test ignores case: "House.GLB" stays as it is, "house" becomes "house.glb", and
    // "house.obj" saved as GLB becomes "house.obj.glb".
    if (!text::ends_with(text::ascii_lower(default_name), "." + ext)) default_name += "." + ext;

    shell::DialogOptions opts;
    opts.title = english ? format->english_title : format->title;
    opts.english = english;
    opts.filters = {shell::FileFilter{english ? format->english_label : format->label, {ext}}};
    opts.start_folder = start_folder;
    opts.default_name = default_name;
    auto picked = app.save_file(opts);
    if (!picked) {
        Ordered r = Ordered::object();
        r["cancelled"] = true;
        return r;
    }

    fs::path chosen = *picked;
    const std::string chosen_ext = files::extension_of(chosen);
    const bool adjusted = !text::is_valid_utf8(chosen_ext) || !text::iequals_ascii(chosen_ext, ext);
    // Replaces whatever follows the last dot: for GLB, "plan.obj" and "plan" both become
    // "plan.glb", and "v1.2" becomes "v1.glb".
    if (adjusted) chosen.replace_extension(ext);

    const fs::path parent = chosen.parent_path();
    if (parent.empty()) return fail(std::string("模型保存路径无效"));
    // Only the folder is resolved, which also requires it to exist. The last name is left alone,
    // so if it is a symbolic link the final rename replaces the link and not the file it points
    // to.
    const fs::path folder = fs::canonical(parent, ec);
    if (ec) return fail(fmt::format("读取模型保存目录失败: {}", ec.message()));
    const fs::path name = chosen.filename();
    if (name.empty() || name == "." || name == "..") return fail(std::string("模型文件名无效"));
    const fs::path target = folder / name;
    // The dialog confirmed the name the user saw; a file under the adjusted name
    // was never confirmed for replacing.
    if (adjusted && fs::exists(fs::symlink_status(target, ec)))
        return fail(fmt::format("模型导出目标已存在，未覆盖: {}", files::path_text(target)));
    // Being in the target's folder keeps the final rename within one file system. Default name
    // "house.glb" and id "a1" give ".house.glb.a1.part"; the id keeps two exports of the same name
    // apart.
    const fs::path temporary = folder / ("." + default_name + "." + session_id + ".part");

    // Locked only after the dialog has closed, so other exports go on while the user chooses.
    SessionTable::Locked locked(table());
    if (!locked.usable()) return fail(std::string(kTableUnusable));
    // Idle sessions have been dropped by now. With four open, a new id counts 4 - 0 and is
    // refused, while one of those four ids counts 4 - 1 and may replace itself.
    auto& sessions = locked.sessions();
    // Replacing a session under its own id adds none.
    if (sessions.size() - sessions.count(session_id) >= kExportMaxSessions)
        return fail(std::string("同时进行的模型导出任务过多"));
    // A replaced session's temporary would otherwise stay on disk for good.
    if (auto old = locked.take(session_id)) {
        (void)end_handout(*old);
        remove_quietly(old->temporary);
    }
    // Noted before it is created: a kill in between leaves a note without a file, which a sweep
    // discards, and not a file that no note names.
    note_temporary(temporary);
    if (auto e = create_empty_file(temporary); !e.ok()) {
        forget_temporary(temporary);
        return fail(fmt::format("创建模型导出临时文件失败: {}", e.error()));
    }
    const std::string token = mint_upload_token();
    ChunkedSaveSession session{temporary, target, ext, 0, runtime::AppClock::now(), token};
    session.opened_by = window;
    if (!window.empty()) std::tie(session.staging, session.handout) = hand_staging(app, window, session_id, temporary);
    if (session.handout) session.handed_to = window;
    // Read before the move below empties session.handout.
    const bool direct = session.handout != nullptr;
    sessions[session_id] = std::move(session);

    Ordered r = Ordered::object();
    r["cancelled"] = false;
    r["sessionId"] = session_id;
    r["fileName"] = file_name_text(target, "model");
    r["filePath"] = files::path_text(target);
    r["uploadToken"] = token;
    if (direct) r["directWrite"] = true;
    return r;
}

// Carries neither token nor offset: the bytes go to the current end, so the page must send its
// chunks one after another. An empty chunk still needs an open session and answers the unchanged
// total.
Answer append_model_export_chunk(const std::string& session_id, const std::string& chunk_base64) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    // Kept between chunks: a fresh buffer of megabytes costs a page fault per
    // page on every chunk, which on a virtual machine is most of the decoding.
    thread_local std::vector<std::uint8_t> bytes;
    namespace b64 = corvane::base64;
    if (auto e = b64::decode(chunk_base64, bytes); e != b64::Error::None)
        return fail(fmt::format("模型导出分块解码失败: {}", b64::error_text(e)));
    if (bytes.size() > kExportChunkMaxBytes) return fail(std::string("单个模型导出分块超过8MB上限"));

    auto total = append_chunk(table(), session_id,
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              g_total_limit.load(), kExportTooLarge, kTexts);
    if (!total) return fail(std::move(total).error());
    Ordered r = Ordered::object();
    r["bytesWritten"] = *total;
    return r;
}

Answer append_model_export_bytes(const std::string& session_id, std::string_view token, const std::string& offset,
                                 std::string_view bytes) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    if (bytes.size() > kExportChunkMaxBytes) return fail(std::string("单个模型导出分块超过8MB上限"));
    std::uint64_t at = 0;
    // Digits only, because stoull would also take a sign or leading blanks. Nineteen digits reach
    // at most 9999999999999999999, below 2^64, so the conversion cannot overflow and throw.
    const bool digits = !offset.empty() && offset.size() <= 19 &&
                        offset.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return fail(std::string(kBadOffset));
    at = std::stoull(offset);
    const ChunkBinding binding{token, at, "模型导出上传凭据无效", kBadOffset};
    auto total = append_chunk(table(), session_id, bytes, g_total_limit.load(), kExportTooLarge, kTexts,
                              &binding);
    if (!total) return fail(std::move(total).error());
    Ordered r = Ordered::object();
    r["bytesWritten"] = *total;
    return r;
}

// Counts and copies bytes that are already in the staging file. The window must be the one that
// was handed the descriptor, else note_written_chunk answers as for a bad token.
Answer note_model_export_written(const std::string& window, const std::string& session_id, std::string_view token,
                                 std::optional<std::uint64_t> offset, std::optional<std::uint64_t> length) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    if (!offset) return fail(std::string(kBadOffset));
    if (!length) return fail(std::string("写入模型导出分块失败: 长度无效"));
    const ChunkBinding binding{token, *offset, "模型导出上传凭据无效", kBadOffset};
    auto total = note_written_chunk(table(), session_id, window, *length, kExportChunkMaxBytes,
                                    "单个模型导出分块超过8MB上限", g_total_limit.load(), kExportTooLarge,
                                    kTexts, binding);
    if (!total) return fail(std::move(total).error());
    Ordered r = Ordered::object();
    r["bytesWritten"] = total.value();
    return r;
}

// Once take_for_finish succeeds, the session belongs to this call: a late chunk or cancel with the
// same id no longer finds it.
Answer finish_model_export_save(const std::string& session_id) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    auto taken = take_for_finish(table(), session_id, kTexts);
    if (!taken) return fail(std::move(taken).error());
    ChunkedSaveSession& s = taken.value();
    auto fail_read = [&](const std::string& e) {
        s.staging.reset();
        remove_quietly(s.temporary);
        return fail(fmt::format("读取模型导出临时文件失败: {}", e));
    };
    int fd = -1;
    if (s.staging) {
        // Sealed first, so no write lands once finish has begun. The counted
        // bytes are in the temporary already, copied as they were counted.
        if (auto e = end_handout(s); !e.ok()) return fail_read(e.error());
        // A duplicate, since the staging object closes its own descriptor when it is reset below.
        fd = ::fcntl(s.staging->temporary_fd(), F_DUPFD_CLOEXEC, 0);
    } else {
        fd = ::open(s.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fail_read(files::errno_text(errno));
    s.staging.reset();
    struct stat st {};
    const bool seen = ::fstat(fd, &st) == 0;
    const int stat_error = errno;
    // The answered size is the file's: nothing but the counted bytes is in it.
    if (!seen || std::uint64_t(st.st_size) != s.bytes_written) {
        ::close(fd);
        // A file of 900 bytes against a count of 1000 is reported as EIO, since fstat itself
        // succeeded and set no error.
        return fail_read(files::errno_text(seen ? EIO : stat_error));
    }
    if (auto bad = check_model_export(fd, s.kind, s.bytes_written); !bad.ok()) {
        ::close(fd);
        remove_quietly(s.temporary);
        return fail(bad.error());
    }
    ::close(fd);
    if (auto e = commit_over_target(s, kTexts); !e.ok()) return fail(e.error());
    Ordered r = Ordered::object();
    r["fileName"] = file_name_text(s.target, "model");
    r["filePath"] = files::path_text(s.target);
    r["size"] = s.bytes_written;
    r["format"] = s.kind;
    return r;
}

// An id that is not in the table also succeeds, so cancelling twice is harmless; the answer is a
// JSON null.
Answer cancel_model_export_save(const std::string& session_id) {
    if (!validate_save_session_id(session_id)) return fail(std::string(kBadSessionId));
    if (auto e = cancel_session(table(), session_id, kTexts); !e.ok()) return fail(e.error());
    return Ordered(nullptr);
}

std::size_t end_model_exports_of(const std::string& window) { return table().end_sessions_of(window); }

void set_export_total_limit_for_tests(std::optional<std::uint64_t> limit) {
    g_total_limit.store(limit.value_or(kExportTotalMaxBytes));
}

void reset_model_export_sessions_for_tests() { table().clear(); }

}  // namespace corvane::building_editor
