/*
 * Serves a project's normalized CAD documents as JSON and writes exported GLB models to disk.
 * Reading resolves a relative reference against the project root and refuses whatever ends up
 * outside it. Exporting takes two calls in order: the pick shows the save dialog and records the
 * chosen path in a shared, mutex-guarded set, then the write checks the bytes, uses up that
 * approval and replaces the target through a synced temporary file. The write must be given the
 * same path that the pick returned.
 */
#include "tarvik_cad/documents.h"

#include "lib/commands/registry.h"
#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/roots.h"
#include "lib/fs/path_text.h"
#include "lib/util/base64.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"
#include "runtime/clock.h"
#include "shell/shell.h"
#include "tarvik_cad/cad_jobs.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>

namespace corvane::tarvik_cad {

namespace fs = std::filesystem;

namespace {

using files::errno_text;
using files::path_text;

// Guards the set returned by picked_glb_paths(); hold it for every lookup, insert and erase.
std::mutex g_glb_mutex;
// Paths approved by the save dialog and not yet written. The set is allocated once and never
// destroyed, so a command still running at process exit cannot touch a dead object.
std::set<fs::path>& picked_glb_paths() {
    static auto* s = new std::set<fs::path>();
    return *s;
}

// Reads four bytes, lowest first, whatever the machine's byte order. The caller must make sure
// that at + 3 is inside the buffer.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Checks the reference as text, before the disk is touched. A NUL would cut the path short in
// system calls, and an absolute path would replace the root when joined to it. A ".." part is
// refused even where it would stay inside, so "a/../b.json" fails while "a..b.json" passes. Links
// are not seen here; load_cad_document handles them by resolving the path.
bool plain_relative(const fs::path& ref) {
    if (ref.native().find('\0') != std::string::npos) return false;
    if (ref.has_root_name() || ref.has_root_directory()) return false;
    for (const auto& part : ref)
        if (part == "..") return false;
    return true;
}

Done<> write_synced(const fs::path& temp, const std::vector<std::uint8_t>& bytes) {
    // A leftover (or planted link) under the temporary name is removed first
    // and the file created exclusively, so the bytes land in a new file only.
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(fmt::format("创建GLB临时文件失败: {}", errno_text(errno)));
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    // write() may take fewer bytes than asked, so the loop moves on by what was accepted and
    // retries when a signal interrupts it.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close(), which may overwrite errno.
            int e = errno;
            ::close(fd);
            return fail(fmt::format("写入GLB临时文件失败: {}", errno_text(e)));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the caller renames the file; otherwise a crash could
    // leave the final name on incomplete contents.
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return fail(fmt::format("同步GLB临时文件失败: {}", errno_text(e)));
    }
    // Some file systems report a delayed write error only at close, so its result counts as part
    // of the write.
    if (::close(fd) != 0) return fail(fmt::format("写入GLB临时文件失败: {}", errno_text(errno)));
    return {};
}

}  // namespace

LoadCadDocumentRequest decode_load_document_request(const nlohmann::json& j) {
    if (!j.is_object()) throw json_fields::DecodeError(json_fields::invalid_type(j, "struct LoadCadDocumentRequest"));
    LoadCadDocumentRequest r;
    r.output_dir = field_opt_path(j, "outputDir");
    r.project_name = json_fields::field_string(j, "projectName");
    r.document_ref = field_path(j, "documentRef");
    return r;
}

// An oversize payload is flagged instead of thrown, so that write_glb can answer with its own size
// error. Malformed input throws DecodeError.
WriteGlbRequest decode_write_glb_request(const nlohmann::json& j) {
    if (!j.is_object()) throw json_fields::DecodeError(json_fields::invalid_type(j, "struct WriteGlbRequest"));
    WriteGlbRequest r;
    r.output_dir = field_opt_path(j, "outputDir");
    r.project_name = json_fields::field_string(j, "projectName");
    r.target_path = field_path(j, "targetPath");
    auto it = j.find("bytes");
    if (it == j.end()) throw json_fields::DecodeError("missing field `bytes`");
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        // Checked before decoding: four characters carry three bytes.
        if (text.size() / 4 * 3 > kMaxGlbBytes + 2) {
            // The limit of 419430400 bytes is not a multiple of three: it needs 139810134 groups,
            // which count as 419430402, hence the slack of 2 in the test. One more group gives
            // 419430405 and is refused. write_glb checks the exact decoded size afterwards.
            r.oversize = true;
        } else if (base64::decode(text, r.bytes) != base64::Error::None) {
            throw json_fields::DecodeError("invalid value: `bytes` is not standard Base64");
        }
    } else if (it->is_array()) {
        if (it->size() > kMaxGlbBytes) {
            r.oversize = true;
        } else {
            r.bytes.reserve(it->size());
            for (const auto& v : *it) {
                // The range is tested on the 64-bit value before narrowing, since a cast to a byte
                // would quietly turn 256 into 0.
                if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
                    throw json_fields::DecodeError(json_fields::invalid_type(v, "u8"));
                r.bytes.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
            }
        }
    } else {
        throw json_fields::DecodeError(json_fields::invalid_type(*it, "a Base64 string or a sequence"));
    }
    // Absent and null stats are treated alike; write_glb then reports null.
    if (auto s = j.find("stats"); s != j.end() && !s->is_null()) r.stats = *s;
    return r;
}

Result<nlohmann::json> load_cad_document(const LoadCadDocumentRequest& request) {
    const fs::path root = project_root(request.output_dir, request.project_name);
    const fs::path ref(request.document_ref);
    if (!plain_relative(ref)) return fail("CAD_DOCUMENT_REF_INVALID: 文档引用必须是项目内相对路径");
    if (auto refused = output_store::refuse_page_folder(request.output_dir); !refused.ok()) return fail(refused.error());
    std::error_code ec;
    // Both paths are made canonical so that they compare in the same form. A link inside the
    // project that leads elsewhere resolves to its real target and fails the containment test
    // below.
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return fail(fmt::format("项目目录无效: {}", ec.message()));
    const fs::path document = fs::canonical(root / ref, ec);
    if (ec) return fail(fmt::format("CAD文档路径无效: {}", ec.message()));
    if (!output_store::path_within(document, canonical_root))
        return fail("CAD_DOCUMENT_REF_OUTSIDE_PROJECT: 文档不在当前项目内");

    struct stat st {};
    // An early refusal by size, without reading. If stat fails, the read below reports the
    // problem.
    if (::stat(document.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes)
        return fail("CAD_DOCUMENT_TOO_LARGE: 标准化文档超过180MB");
    auto text = files::read_file(document, kMaxDocumentBytes);
    if (!text) {
        // The file may have grown since the size check, so the read has its own limit. Its error
        // arrives as text, which is why it is compared with the text for EFBIG.
        if (text.error() == errno_text(EFBIG)) return fail("CAD_DOCUMENT_TOO_LARGE: 标准化文档超过180MB");
        return fail(fmt::format("读取CAD标准化文档失败 {}: {}", path_text(document), text.error()));
    }
    try {
        return nlohmann::json::parse(*text);
    } catch (const nlohmann::json::parse_error& e) {
        return fail(fmt::format("CAD标准化文档JSON无效: {}", e.what()));
    }
}

Result<nlohmann::ordered_json> pick_glb_export_path(shell::Shell& app, const std::optional<std::string>& output_dir,
                                                    const std::string& project_name, bool english) {
    if (auto refused = output_store::refuse_page_folder(output_dir); !refused.ok()) return fail(refused.error());
    const fs::path exports = project_root(output_dir, project_name) / "exports";
    std::error_code ec;
    // The folder is created before the dialog opens, because the dialog starts in it.
    fs::create_directories(exports, ec);
    if (ec) return fail(fmt::format("创建模型导出目录失败: {}", ec.message()));

    shell::DialogOptions opts;
    opts.title = english ? "Save the GLB model" : "保存GLB模型";
    opts.english = english;
    opts.filters.push_back({english ? "GLB 3D model" : "GLB 3D模型", {"glb"}});
    opts.start_folder = exports;
    opts.default_name = fmt::format("{}-{}.glb", output_store::safe_project_folder_name(project_name), local_stamp());
    auto chosen = app.save_file(opts);
    if (!chosen) return nlohmann::ordered_json(nullptr);

    fs::path target = *chosen;
    const std::string ext = files::extension_of(target);
    // The extension is compared without regard to case: "part.GLB" stays as it is, while
    // "part.step" becomes "part.glb". write_glb applies the same test.
    if (!text::is_valid_utf8(ext) || text::ascii_lower(ext) != "glb") target.replace_extension("glb");
    if (!target.has_parent_path()) return fail("模型保存路径无效");
    // Just the folder is resolved, as the file itself may not exist yet. The resolved form is what
    // gets approved and returned, so the later lookup can match it.
    const fs::path parent = fs::canonical(target.parent_path(), ec);
    if (ec) return fail(fmt::format("读取模型保存目录失败: {}", ec.message()));
    if (!target.has_filename()) return fail("模型文件名无效");
    const fs::path approved = parent / target.filename();
    {
        std::lock_guard lock(g_glb_mutex);
        picked_glb_paths().insert(approved);
    }
    std::string name = approved.filename().string();
    if (!text::is_valid_utf8(name)) name = "model.glb";
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = path_text(approved);
    out["fileName"] = name;
    return out;
}

Result<nlohmann::ordered_json> write_glb(const WriteGlbRequest& request) {
    const auto& bytes = request.bytes;
    // The minimum of 20 bytes also covers the header reads below, which reach up to offset 11.
    if (request.oversize || bytes.size() < kMinGlbBytes || bytes.size() > kMaxGlbBytes)
        return fail("GLB_SIZE_INVALID: GLB为空或超过400MB");
    // The bytes 67 6C 54 46, "glTF" in ASCII, read lowest first give this number.
    if (le32(bytes, 0) != 0x46546C67u) return fail("GLB_HEADER_INVALID: 文件不是有效的二进制glTF");
    // The header goes on with the format version and the total length, which must equal the bytes
    // received, so a truncated upload is caught here.
    if (le32(bytes, 4) != 2 || le32(bytes, 8) != bytes.size())
        return fail("GLB_HEADER_INVALID: GLB版本或声明长度无效");

    const fs::path root = project_root(request.output_dir, request.project_name);
    const fs::path target{std::string(text::trim(request.target_path))};
    const std::string ext = files::extension_of(target);
    if (!text::is_valid_utf8(ext) || text::ascii_lower(ext) != "glb")
        return fail("GLB_PATH_INVALID: 保存文件必须使用.glb扩展名");
    {
        // An approval is good for one write. It is taken out under the lock, so two calls cannot
        // both use it, and before writing, so a failed write needs a new pick. The checks above
        // leave it in place.
        std::lock_guard lock(g_glb_mutex);
        auto it = picked_glb_paths().find(target);
        if (it == picked_glb_paths().end()) return fail("GLB_PATH_NOT_APPROVED: 请重新选择模型保存路径");
        picked_glb_paths().erase(it);
    }

    std::string name = target.filename().string();
    if (!text::is_valid_utf8(name)) name = "model.glb";
    // The temporary file sits beside the target, for example ".part.glb.tmp" for "part.glb",
    // because rename() cannot cross file systems.
    const fs::path temp = target.parent_path() / ("." + name + ".tmp");
    if (auto ok = write_synced(temp, bytes); !ok) return fail(ok.error());
    // The rename replaces an older file in one step; it is never deleted first.
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(fmt::format("保存GLB失败: {}", errno_text(errno)));
    // Syncs the folder as well, since the rename is a change to the directory and not to the file.
    files::sync_dir(target.parent_path());

    std::error_code ec;
    // The root serves just to express the result relative to the project; it has no say in where
    // the file goes. When no relative form exists, the bare file name is reported.
    fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (ec) canonical_root = root;
    auto rel = relative_string(canonical_root, target);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = path_text(target);
    out["relativePath"] = rel ? *rel : text::utf8_lossy(target.filename().string());
    out["size"] = bytes.size();
    out["stats"] = request.stats ? to_ordered(nlohmann::json(*request.stats)) : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace corvane::tarvik_cad
