#include "lib/building_editor/save_sessions.h"

#include "lib/output_store/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <limits>

namespace corvane::building_editor {

bool validate_roam_video_session_id(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    for (unsigned char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

SessionTable::Locked::Locked(SessionTable& table)
    : table_(table), lock_(table.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
    usable_ = !table_.poisoned_;
    if (usable_) table_.expire_idle();
}

SessionTable::Locked::~Locked() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) table_.poisoned_ = true;
}

std::optional<RoamVideoSaveSession> SessionTable::Locked::take(const std::string& id) {
    auto it = table_.sessions_.find(id);
    if (it == table_.sessions_.end()) return std::nullopt;
    RoamVideoSaveSession s = std::move(it->second);
    table_.sessions_.erase(it);
    return s;
}

void SessionTable::Locked::unlock() { lock_.unlock(); }

void SessionTable::expire_idle() {
    const auto now = runtime::AppClock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.last_used > kSessionIdleExpiry) {
            remove_quietly(it->second.temporary);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void SessionTable::clear() {
    std::lock_guard lock(mutex_);
    for (auto& [id, s] : sessions_) remove_quietly(s.temporary);
    sessions_.clear();
    poisoned_ = false;
}

void remove_quietly(const fs::path& p) {
    if (!p.empty()) ::unlink(p.c_str());
}

std::optional<std::string> create_empty_file(const fs::path& p) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return output_store::errno_text(errno);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return output_store::errno_text(errno);
    if (::close(fd) != 0) return output_store::errno_text(errno);
    return std::nullopt;
}

std::optional<std::string> append_to_file(const fs::path& p, std::string_view bytes, bool& at_open) {
    at_open = true;
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return output_store::errno_text(errno);
    at_open = false;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return output_store::errno_text(e);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return output_store::errno_text(errno);
    return std::nullopt;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace corvane::building_editor
