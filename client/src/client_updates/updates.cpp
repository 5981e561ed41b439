/*
 * Holds one release record behind a lock and registers the update commands. Setting and reading
 * the record both take UPDATES.lock, and a reader gets a copy made while it is held. Download and
 * install answer with an error text and cancel with a plain success; none of them reads the
 * record.
 */
#include "client_updates/updates.h"

namespace corvane::client_updates {

Updates UPDATES;

bool strictly_equal(const Json& a, const Json& b) {
    const bool af = a.is_number_float(), bf = b.is_number_float();
    // Numbers are compared before the type test because a signed and an unsigned 5 have different
    // JSON types yet must match.
    if (a.is_number() && b.is_number()) return af == bf && a == b;
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Sizes are already equal, so finding each key of a in b proves that the key sets are the
        // same.
        for (const auto& [k, v] : a.items()) {
            auto it = b.find(k);
            if (it == b.end() || !strictly_equal(v, *it)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!strictly_equal(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

void set_release(const Json& release) {
    std::lock_guard guard(UPDATES.lock);
    if (!strictly_equal(UPDATES.release, release)) UPDATES.release = release;
}

Json current_release() {
    std::lock_guard guard(UPDATES.lock);
    return UPDATES.release;
}

void register_commands(commands::Registry& r) {
    using commands::Call;
    using commands::text;
    r.add_async("client_update_download", {text("route"), text("operationId")}, [](Call) -> asio::awaitable<Outcome> {
        co_return Outcome::error("UPDATE_FAILED: 当前内置安装支持Windows EXE；其他平台请使用打开下载页面");
    });
    r.add_async("client_update_install", {text("operationId")}, [](Call) -> asio::awaitable<Outcome> {
        // No download can have finished here, so there is never a package.
        std::lock_guard guard(UPDATES.lock);
        co_return Outcome::error("UPDATE_FAILED: 请先下载安装包");
    });
    r.add_sync("client_update_cancel", {text("operationId")}, [](Call&) { return Outcome::value(); });
}

}  // namespace corvane::client_updates
