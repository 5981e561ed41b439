/*
 * Checks and keeps the data that windows pass to one another, behind one mutex per store. Input is
 * validated and values are built before the lock is taken. An update that throws sets the store's
 * broken_ flag, and from then on its operations refuse to work, since nothing here clears the
 * flag.
 */
#include "lib/windows/stores.h"

#include "lib/util/text.h"
#include "runtime/clock.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace corvane::windows {

namespace fs = std::filesystem;

namespace {

// Judges by the name alone, ignoring ASCII case, so "A.PNG" passes; the contents are not read.
bool image_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* e : {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp"}) {
        if (ext == e) return true;
    }
    return false;
}

// Runs an update; an exception leaves the store marked unusable, as a lock
// left by a failed update would.
template <class F>
bool guarded(bool& broken, F update) {
    // The caller must hold the store's mutex, because `broken` is written here without locking.
    try {
        update();
        return true;
    } catch (...) {
        broken = true;
        return false;
    }
}

}  // namespace

Outcome DragPayloadStore::set(const Json& payload) {
    const Json* path = payload.is_object() && payload.contains("filePath") ? &payload["filePath"] : nullptr;
    if (!path || !path->is_string() || text::blank_ascii(path->get<std::string>()))
        return Outcome::error("生成历史图片路径不能为空");
    const std::string file_path = path->get<std::string>();
    std::error_code ec;
    // With the error_code overload a missing or unreadable path gives false instead of throwing,
    // and ends in the error below.
    if (!fs::is_regular_file(file_path, ec) || !image_extension(file_path)) {
        return Outcome::error("生成历史图片文件不存在或格式不受支持");
    }
    std::string name;
    if (auto it = payload.find("fileName");
        it != payload.end() && it->is_string() && !text::blank_ascii(it->get<std::string>())) {
        name = it->get<std::string>();
    } else {
        // Without a usable fileName the last path component serves: "/a/b.png" gives "b.png".
        name = fs::path(file_path).filename().string();
    }
    Json value = {{"filePath", file_path}, {"fileName", name}};
    std::lock_guard lock(mutex_);
    // The value is copied in because it is also the answer. A broken store stops the condition
    // before the update runs.
    if (broken_ || !guarded(broken_, [&] { value_ = value; })) return Outcome::error("生成历史拖拽状态锁定失败");
    return Outcome::value(std::move(value));
}

Outcome DragPayloadStore::get() {
    std::lock_guard lock(mutex_);
    if (broken_) return Outcome::error("生成历史拖拽状态读取失败");
    // Null means nothing is stored, which is not an error.
    return Outcome::value(value_ ? *value_ : Json(nullptr));
}

Outcome DragPayloadStore::clear() {
    std::lock_guard lock(mutex_);
    if (broken_) return Outcome::error("生成历史拖拽状态清理失败");
    value_.reset();
    return Outcome::value();
}

// Different ids can share a key: "a b" and "ab" both give "ab". An id with no usable character
// gets a key from the current time, so two such calls usually differ.
std::string viewer_key(const std::string& viewer_id) {
    std::string key;
    for (unsigned char c : viewer_id) {
        if (key.size() == 80) break;
        if (std::isalnum(c) || c == '-' || c == '_') key.push_back(char(c));
    }
    if (!key.empty()) return key;
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(runtime::AppClock::wall_now().time_since_epoch()).count();
    // Clamped because a clock set before 1970 would give a negative count.
    return "viewer-" + std::to_string(ms < 0 ? 0 : ms);
}

Outcome ViewerStateStore::get(const std::string& viewer_id) {
    const std::string key = viewer_key(viewer_id);
    std::lock_guard lock(mutex_);
    if (broken_) return Outcome::error("图片查看状态读取失败");
    auto it = states_.find(key);
    return Outcome::value(it == states_.end() ? Json(nullptr) : it->second);
}

Done<> ViewerStateStore::put_shared(Json state) {
    std::lock_guard lock(mutex_);
    if (broken_ || !guarded(broken_, [&] { states_[kSharedViewer] = std::move(state); })) return fail("图片查看状态锁定失败");
    return {};
}

void ViewerStateStore::remove_shared() {
    std::lock_guard lock(mutex_);
    // A broken store is left untouched, and the caller is not told.
    if (!broken_) states_.erase(kSharedViewer);
}

DragPayloadStore& history_drag_state() {
    // Created on the first call, which the language makes thread-safe, then shared by the whole
    // process.
    static DragPayloadStore store;
    return store;
}

ViewerStateStore& image_viewer_states() {
    static ViewerStateStore store;
    return store;
}

}  // namespace corvane::windows
