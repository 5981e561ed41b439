#pragma once

// Two small process-wide stores through which one window hands data to
// another: the dragged history image and the image viewer's states. Each has
// its own lock, held only while a value is copied in, out or removed.

#include "lib/commands/outcome.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::windows {

class DragPayloadStore {
public:
    // Checks and stores {filePath, fileName}; yields it or the error text.
    Outcome set(const Json& payload);
    Outcome get();
    Outcome clear();
    void poison_for_test() { std::lock_guard lock(mutex_); broken_ = true; }

private:
    std::mutex mutex_;
    bool broken_ = false;  // an update failed while holding the lock
    std::optional<Json> value_;
};

class ViewerStateStore {
public:
    Outcome get(const std::string& viewer_id);
    // Stores the shared viewer's state; error text when the store is unusable.
    Done<> put_shared(Json state);
    void remove_shared();
    void poison_for_test() { std::lock_guard lock(mutex_); broken_ = true; }

private:
    std::mutex mutex_;
    bool broken_ = false;
    std::map<std::string, Json> states_;
};

// Letters, digits, "-" and "_" of the id, at most 80; else "viewer-{unix ms}".
std::string viewer_key(const std::string& viewer_id);

inline constexpr const char* kSharedViewer = "shared";

DragPayloadStore& history_drag_state();
ViewerStateStore& image_viewer_states();

}  // namespace corvane::windows
