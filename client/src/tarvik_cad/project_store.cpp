/*
 * Saves and loads the modelling project as one JSON file per project folder. A save serializes and
 * measures the record before touching the disk, then takes a lock on the target, copies a stored
 * version 2 record aside if a version 3 record is about to replace it, and swaps the new text in
 * through a temporary file. A load applies the same size limit and reports a project that was
 * never saved as null, not as an error.
 */
#include "tarvik_cad/project_store.h"

#include "lib/commands/registry.h"
#include "lib/fs/files.h"
#include "lib/output_store/roots.h"
#include "lib/fs/path_text.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"
#include "tarvik_cad/cad_jobs.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::tarvik_cad {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using files::errno_text;
using files::path_text;

constexpr const char* kV2 = "tarvik-project-v2";
constexpr const char* kV3 = "tarvik-project-v3";

// Tolerates any JSON value: a non-object, a missing version or one that is not a string simply
// does not match. The type test must come before get_ref, which throws on a mismatch.
bool has_version(const json& record, const char* version) {
    if (!record.is_object()) return false;
    auto it = record.find("version");
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == version;
}

// Looks at the name itself, so even a dangling link counts as existing and keeps the backup from
// being written there.
bool exists_nofollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The stored record when it is a version 2 record that has no backup yet.
std::optional<std::string> v2_to_back_up(const fs::path& file, const fs::path& backup) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || exists_nofollow(backup)) return std::nullopt;
    // A stored file past the limit was never written by a save; it is not read whole.
    auto text = files::read_file(file, kMaxProjectBytes);
    // A file that cannot be read or parsed counts as nothing to back up, and the save goes on.
    if (!text) return std::nullopt;
    json stored = json::parse(*text, nullptr, false);
    if (stored.is_discarded() || !has_version(stored, kV2)) return std::nullopt;
    // The text goes back exactly as read, not serialized again, so the backup matches the old file
    // byte for byte.
    return std::move(text).value();
}

// Writes a new file through `temp`, then moves it to `target`; `replace`
// false keeps an existing target (the backup is never overwritten).
Done<> write_via_temp(const fs::path& temp, const fs::path& target, std::string_view bytes,
                                          bool replace, bool* temp_failed) {
    ::unlink(temp.c_str());
    // temp_failed tells the caller which step went wrong, so that its message can name the
    // temporary file or the target.
    if (auto e = files::write_new_file(temp, bytes); !e.ok()) {
        *temp_failed = true;
        return e;
    }
    *temp_failed = false;
    int err = 0;
    if (replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    } else {
        err = files::commit_no_replace(temp, target, bytes);
    }
    if (err) return fail(errno_text(err));
    // Makes the new directory entry durable; the file's contents were written earlier under the
    // temporary name.
    files::sync_dir(target.parent_path());
    return {};
}

}  // namespace

SaveProjectRequest decode_save_project_request(const json& j) {
    if (!j.is_object()) throw json_fields::DecodeError(json_fields::invalid_type(j, "struct TarvikSaveProjectRequest"));
    SaveProjectRequest r;
    r.output_dir = field_opt_path(j, "outputDir");
    r.project_name = json_fields::field_string(j, "projectName");
    auto it = j.find("project");
    // Only a missing key is an error. Any JSON value is accepted as the project, null included,
    // and its version is not checked here.
    if (it == j.end()) throw json_fields::DecodeError("missing field `project`");
    r.project = *it;
    return r;
}

LoadProjectRequest decode_load_project_request(const json& j) {
    if (!j.is_object()) throw json_fields::DecodeError(json_fields::invalid_type(j, "struct TarvikLoadProjectRequest"));
    return {field_opt_path(j, "outputDir"), json_fields::field_string(j, "projectName")};
}

fs::path tarvik_project_path(const std::optional<std::string>& output_dir, const std::string& project_name) {
    return project_root(output_dir, project_name) / "project.json";
}

Result<nlohmann::ordered_json> save_project(const SaveProjectRequest& request) {
    std::string text;
    try {
        // dump() throws on strings that are not valid UTF-8; this is turned into an error before
        // anything on disk has changed.
        text = request.project.dump(2);
    } catch (const std::exception& e) {
        return fail(fmt::format("AI建模项目序列化失败: {}", e.what()));
    }
    // The limit applies to the indented text, which is what lands on disk, so load_project
    // measures the same size. 80 MB here is 80 * 1048576 = 83886080 bytes.
    if (text.size() > kMaxProjectBytes) return fail("AI建模项目超过80MB，请删除过多的内联渲染记录后重试");
    if (auto refused = output_store::refuse_page_folder(request.output_dir); !refused.ok()) return fail(refused.error());

    const fs::path file = tarvik_project_path(request.output_dir, request.project_name);
    if (!file.has_parent_path()) return fail("AI建模项目路径无效");
    const fs::path dir = file.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("创建AI建模项目目录失败 {}: {}", path_text(dir), ec.message()));

    // Held until the function returns. The check for an old record, its backup and the replacement
    // then form one step for other holders of this lock, and the fixed temporary names are not
    // shared between two saves.
    auto guard = files::lock_target(file);
    const fs::path backup = dir / "project.v2.backup.json";
    // The backup comes before the replacement, and its failure stops the save with project.json
    // untouched. Saving version 2 over version 2 makes no backup, and once a backup exists, later
    // saves leave it alone.
    if (has_version(request.project, kV3)) {
        if (auto old = v2_to_back_up(file, backup)) {
            bool temp_failed = false;
            // Through a temporary: a backup cut short must never pass for the v2 record.
            if (auto e = write_via_temp(dir / "project.v2.backup.json.tmp", backup, *old, false, &temp_failed); !e.ok())
                return fail(fmt::format("备份AI建模v2项目失败 {}: {}", path_text(backup), e.error()));
        }
    }
    const fs::path temp = dir / "project.json.tmp";
    bool temp_failed = false;
    if (auto e = write_via_temp(temp, file, text, true, &temp_failed); !e.ok()) {
        if (temp_failed) return fail(fmt::format("写入AI建模临时项目失败 {}: {}", path_text(temp), e.error()));
        return fail(fmt::format("保存AI建模项目失败 {}: {}", path_text(file), e.error()));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = path_text(file);
    out["project"] = to_ordered(json(request.project));
    return out;
}

Result<nlohmann::ordered_json> load_project(const LoadProjectRequest& request) {
    if (auto refused = output_store::refuse_page_folder(request.output_dir); !refused.ok()) return fail(refused.error());
    const fs::path file = tarvik_project_path(request.output_dir, request.project_name);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = path_text(file);
    std::error_code ec;
    // A path that is missing or is not a regular file gives a success with a null project. The
    // path is still filled in, so the caller learns where a save would go.
    if (!fs::is_regular_file(file, ec)) {
        out["project"] = nullptr;
        return out;
    }
    struct stat st {};
    // Refuses by size before reading. The read repeats the limit in case the file grows in
    // between, and its EFBIG text maps to the same message.
    if (::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxProjectBytes)
        return fail("AI建模项目文件超过80MB，拒绝载入");
    auto text = files::read_file(file, kMaxProjectBytes);
    if (!text) {
        if (text.error() == errno_text(EFBIG)) return fail("AI建模项目文件超过80MB，拒绝载入");
        return fail(fmt::format("读取AI建模项目失败 {}: {}", path_text(file), text.error()));
    }
    try {
        // The content only has to be valid JSON; the version is not examined, so older records
        // load as well.
        out["project"] = to_ordered(json::parse(*text));
    } catch (const json::parse_error& e) {
        return fail(fmt::format("AI建模项目JSON无效 {}: {}", path_text(file), e.what()));
    }
    return out;
}

}  // namespace corvane::tarvik_cad
