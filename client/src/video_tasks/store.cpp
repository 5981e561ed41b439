/*
 * Maps checked ids to paths under one account root and reads and writes the task records and
 * references there. A save filters the record's keys, then merges it with the file already on
 * disk; listing passes each live record through the same filter, and a delete leaves a marker that
 * later saves respect. Caching stores bytes under their SHA-256, and preparing an upload hashes
 * them again before the relay request is built. Saving and caching read first and write
 * afterwards, so callers hold STORE_IO around the whole call.
 */
#include "video_tasks/store.h"

#include "lib/app/handle.h"
#include "lib/fs/files.h"
#include "lib/util/base64.h"
#include "lib/util/digest.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"
#include "session_runtime/account_scope.h"
#include "session_runtime/native_session.h"
#include "shell/shell.h"

#include <algorithm>
#include <array>
#include <vector>

namespace corvane::video_tasks {

namespace fs = std::filesystem;

// One lock for all account roots in this process. It wraps a plain std::mutex, so work that runs
// under it must not take it again.
StoreLock STORE_IO;

namespace {

// An allow-list: a key not named here is dropped on save and on listing. "deleted" is left out, so
// an ordinary save cannot write a tombstone, and "assets" is rebuilt separately in clean_task.
constexpr std::array<const char*, 20> kKeptKeys = {
    "id",        "taskId",  "prompt",     "model",    "ratio",         "resolution", "duration",
    "generateAudio", "watermark", "seed",  "outputDir", "status",   "createdAt",     "error",
    "videoUrl",  "localFilePath", "smartPrompt", "sourceAssets", "generationFailed", "downloadError"};

// A cheap bound applied before decoding. The largest allowed reference, 52428800 bytes, takes
// 69905068 Base64 characters, which fits under these 73400320; the exact limit is tested on the
// decoded bytes.
constexpr std::size_t kMaxEncodedChars = 70ull * 1048576;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

using json_fields::member;

// Only a JSON boolean counts; the string "true" or the number 1 does not.
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }
bool nonempty_text(const Json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }
Json value_or_null(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    return v ? *v : Json();
}

bool tombstone(const Json& stored) { return is_true(member(stored, "deleted")); }

// A "failed" record is final only with generationFailed set to true. Without that flag a later
// save may still change its status.
bool terminal(const Json& stored) {
    const Json* status = member(stored, "status");
    if (!status || !status->is_string()) return false;
    if (*status == "success") return true;
    return *status == "failed" && is_true(member(stored, "generationFailed"));
}

std::string bytes_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

Result<fs::path> root(const session_runtime::CommandSession* bound) {
    auto session = session_runtime::native_session_snapshot(bound);
    if (!session) return fail(std::move(session).error());
    shell::Shell* app = app::application_handle();
    if (!app) return fail("应用尚未初始化");
    const fs::path local = app->folders().local_data;
    // With an empty base the join below would give a relative path, and the store would land in
    // the working directory.
    if (local.empty()) return fail("获取应用数据目录失败");
    return local / "video-tasks" / session_runtime::account_scope(*session);
}

std::string scope_of(const fs::path& root) { return root.filename().string(); }

// Neither dots nor separators are allowed, so an id like "../x" is refused and the file name built
// from an id stays inside its folder.
bool is_task_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
}

// 64 lower-case hex digits, the length of a SHA-256. Upper case is refused so that one digest has
// one spelling and one file.
bool is_reference_id(std::string_view id) {
    if (id.size() != 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<fs::path> task_path(const fs::path& root, std::string_view id) {
    if (!is_task_id(id)) return fail(kBadTaskIdText);
    return root / "records" / (std::string(id) + ".json");
}

Result<fs::path> reference_path(const fs::path& root, std::string_view id) {
    if (!is_reference_id(id)) return fail(kBadReferenceIdText);
    return root / "references" / std::string(id);
}

// Parser exceptions become error results here, because one that escaped under STORE_IO would break
// the lock. Any valid JSON succeeds, whatever its type; its shape is left to the callers.
Result<Json> read_json(const fs::path& path) {
    auto text = files::read_file(path, kMaxRecordBytes);
    if (!text) return fail(std::move(text).error());
    try {
        return Json::parse(*text);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

Done<> write_json(const fs::path& path, const Json& value) {
    // With the default handler dump throws on invalid UTF-8, and a throw under STORE_IO disables
    // the store until restart. This one writes a replacement character instead.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // What is written must read back.
    if (text.size() > kMaxRecordBytes) return fail(kRecordTooLargeText);
    if (auto error = files::atomic_write_bytes_with_retry(path, text); !error.ok()) return fail(std::move(error).error());
    return {};
}

// Used on the way in and on the way out. Cleaning an already cleaned record changes nothing, and a
// key missing from the input stays missing rather than becoming null.
Result<Json> clean_task(const Json& record) {
    Json out = Json::object();
    for (const char* key : kKeptKeys)
        if (const Json* v = member(record, key)) out[key] = *v;
    const Json* id = member(out, "id");
    const Json* model = member(out, "model");
    if (!id || !id->is_string() || !is_task_id(id->get_ref<const std::string&>()) || !nonempty_text(model))
        return fail(kBadRecordText);
    // Relay URLs expire: only the kinds and their order are kept.
    Json assets = Json::array();
    // One entry per input element, so positions hold; an element without a kind gets null. A
    // missing or non-array list becomes [].
    if (const Json* in = member(record, "assets"); in && in->is_array())
        for (const Json& a : *in) assets.push_back({{"kind", value_or_null(a, "kind")}, {"url", ""}});
    out["assets"] = std::move(assets);
    return out;
}

// A true result does not prove a write: a stale copy that was ignored also gives true, with the
// file left as it was. Only a tombstone gives false, and errors are kept apart from both.
Result<bool> save_task(const fs::path& root, const Json& record) {
    auto cleaned = clean_task(record);
    if (!cleaned) return fail(std::move(cleaned).error());
    Json& in = *cleaned;
    auto path = task_path(root, in["id"].get_ref<const std::string&>());
    if (!path) return fail(std::move(path).error());
    if (files::is_regular_file_nofollow(*path)) {
        // An unreadable record blocks its own save: a stale copy never replaces it.
        auto stored = read_json(*path);
        if (!stored) return fail(std::move(stored).error());
        if (tombstone(*stored)) return false;
        // The merge rules start once an upstream id is stored. Before that, the new copy replaces
        // the record whole.
        if (nonempty_text(member(*stored, "taskId"))) {
            // With "T1" stored, a copy carrying "T2" or no taskId is dropped, so a stored upstream
            // id is not replaced by a save.
            if (value_or_null(in, "taskId") != (*stored)["taskId"]) return true;
            // A late "running" cannot reopen a stored "success". A copy with the same status goes
            // on, so it can still add a file path.
            if (terminal(*stored) && value_or_null(in, "status") != value_or_null(*stored, "status")) return true;
            // An empty, missing or non-string value does not erase a stored result: stored "v" and
            // incoming "" leaves "v".
            for (const char* key : {"videoUrl", "localFilePath"}) {
                const Json* kept = member(*stored, key);
                if (!nonempty_text(member(in, key)) && kept && !kept->is_null()) in[key] = *kept;
            }
        }
    }
    if (auto written = write_json(*path, in); !written) return fail(std::move(written).error());
    return true;
}

Result<Json> list_tasks(const fs::path& root) {
    Json out = {{"tasks", Json::array()}, {"deletedIds", Json::array()}, {"warning", ""}};
    const fs::path records = root / "records";
    std::error_code ec;
    (void)fs::symlink_status(records, ec);
    // An account that has not saved anything has no folder yet, which is an empty list and not an
    // error. A folder that exists but cannot be opened does fail.
    if (ec) return out;
    fs::directory_iterator it(records, ec);
    if (ec) return fail(ec.message());
    std::vector<Json> tasks;
    bool damaged = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(ec.message());
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return fail(ec.message());
        // Links, folders and other suffixes are passed over without counting as damage.
        if (st.type() != fs::file_type::regular || it->path().extension() != ".json") continue;
        auto stored = read_json(it->path());
        if (!stored) {
            damaged = true;
            continue;
        }
        // Tested before clean_task, because a tombstone has no model and would be counted as
        // damaged.
        if (tombstone(*stored)) {
            out["deletedIds"].push_back(value_or_null(*stored, "id"));
            continue;
        }
        auto cleaned = clean_task(*stored);
        // A copied or renamed file would give two cards one id.
        if (!cleaned || (*cleaned)["id"] != it->path().stem().string()) {
            damaged = true;
            continue;
        }
        // The process stopped between the write and the upstream id: the task
        // may exist upstream, so it is shown as unknown and never resent.
        if ((*cleaned)["status"] == "creating") {
            (*cleaned)["status"] = "unknown";
            (*cleaned)["error"] = kUnconfirmedText;
        }
        tasks.push_back(std::move(cleaned).value());
    }
    // A failed increment turns the iterator into the end iterator, so the loop can finish normally
    // with the error still in `ec`.
    if (ec) return fail(ec.message());
    // Descending text order of createdAt, which puts the newest first for timestamps that sort as
    // text. Records without a string there go last, and ties keep the directory's order.
    std::stable_sort(tasks.begin(), tasks.end(), [](const Json& a, const Json& b) {
        const Json* x = member(a, "createdAt");
        const Json* y = member(b, "createdAt");
        const bool xs = x && x->is_string(), ys = y && y->is_string();
        if (xs != ys) return xs;
        return xs && x->get_ref<const std::string&>() > y->get_ref<const std::string&>();
    });
    for (auto& t : tasks) out["tasks"].push_back(std::move(t));
    if (damaged) out["warning"] = kDamagedText;
    return out;
}

// Written even when no record exists, so a late save of that id is refused too. The old content is
// replaced without being read, which lets a damaged record be deleted.
Done<> delete_task(const fs::path& root, std::string_view id) {
    auto path = task_path(root, id);
    if (!path) return fail(std::move(path).error());
    return write_json(*path, Json{{"deleted", true}, {"id", std::string(id)}});
}

Result<Json> cache_reference(const fs::path& root, const Json& request) {
    const Json* data_url = member(request, "dataUrl");
    if (!data_url || !data_url->is_string()) return fail("参考素材为空");
    const std::string& text = data_url->get_ref<const std::string&>();
    const auto comma = text.find(',');
    if (comma == std::string::npos) return fail("参考素材编码无效");
    const std::string_view header(text.data(), comma);
    const std::string_view payload = std::string_view(text).substr(comma + 1);
    constexpr std::string_view kHead = "data:", kTail = ";base64";
    // The length test keeps the subtraction below from wrapping. "data:image/png;base64" has 21
    // characters, less 5 and 7 leaves the 9 of "image/png".
    bool typed = header.size() >= kHead.size() + kTail.size() && header.substr(0, kHead.size()) == kHead &&
                 header.substr(header.size() - kTail.size()) == kTail;
    std::string mime;
    if (typed) {
        mime = std::string(header.substr(kHead.size(), header.size() - kHead.size() - kTail.size()));
        typed = mime.size() >= 6 && (mime.rfind("image/", 0) == 0 || mime.rfind("video/", 0) == 0 ||
                                     mime.rfind("audio/", 0) == 0);
    }
    if (!typed) return fail("参考素材类型无效");
    if (payload.size() > kMaxEncodedChars) return fail("参考素材超过50MB");
    std::vector<std::uint8_t> decoded;
    if (base64::decode(payload, decoded) != base64::Error::None) return fail("参考素材编码无效");
    if (decoded.empty() || decoded.size() > kMaxReferenceBytes) return fail("参考素材必须大于0且不超过50MB");
    const std::string bytes = bytes_of(decoded);
    decoded = {};
    // Hashes the decoded bytes, not the text, so the same content under another name or type gets
    // the same id.
    const std::string id = sha256_hex(bytes);
    auto path = reference_path(root, id);
    if (!path) return fail(std::move(path).error());

    auto existing = files::read_file(*path, kMaxReferenceBytes);
    // A damaged copy is repaired by caching the same data again.
    if (!existing || sha256_hex(*existing) != id) {
        if (auto failed = files::atomic_write_bytes_with_retry(*path, bytes); !failed.ok()) return fail(std::move(failed).error());
    }
    std::string name = "reference.png";
    if (const Json* file_name = member(request, "fileName"); file_name && file_name->is_string()) {
        // Only the last path component is kept: "a/b.png" gives "b.png", while "a/" gives nothing
        // and keeps the default.
        const std::string last = fs::path(file_name->get<std::string>()).filename().string();
        if (!last.empty() && text::is_valid_utf8(last)) name = last;
    }
    // Rewritten on each call, so the latest name and type win for shared content. It comes after
    // the bytes, so metadata is not written when storing them failed.
    auto meta = write_json(root / "references" / (id + ".json"), Json{{"mime", mime}, {"name", name}});
    if (!meta) return fail(std::move(meta).error());
    return Json{{"sourceId", id}};
}

Result<UploadRequest> reference_upload(const fs::path& root, std::string_view id) {
    auto path = reference_path(root, id);
    if (!path) return fail(std::move(path).error());
    auto bytes = files::read_file(*path, kMaxReferenceBytes);
    if (!bytes) return fail(kReferenceMissingText);
    // Catches a copy damaged on disk before it is uploaded under the wrong content.
    if (sha256_hex(*bytes) != id) return fail("参考素材校验失败，请重新导入素材");
    auto meta = read_json(root / "references" / (std::string(id) + ".json"));
    if (!meta) return fail(std::move(meta).error());
    const Json* name = member(*meta, "name");
    const Json* mime = member(*meta, "mime");
    UploadRequest r;
    r.base_url = relay_base_url();
    r.file_name = name && name->is_string() ? name->get<std::string>() : "reference.png";
    // Rebuilds the form cache_reference took apart: type "image/png" and the bytes "ABC" give
    // "data:image/png;base64,QUJD".
    r.data_url = "data:" + (mime && mime->is_string() ? mime->get<std::string>() : "application/octet-stream") +
                 ";base64," + base64::encode(*bytes);
    return r;
}

}  // namespace corvane::video_tasks
