/*
 * Connects the recovery functions to the command registry. Both commands are registered as
 * blocking, turn a failed status into an error outcome, and let the shell serve the image files
 * they return. The listing is arranged last, after file access has been granted for its entries.
 */
#include "history_recovery/commands.h"

#include "history_recovery/recovery.h"
#include "lib/commands/registry.h"
#include "shell/shell.h"

#include <set>

namespace corvane::history_recovery {

using commands::Call;

namespace {

// Does nothing without a shell, without a string filePath, or when the path is not an existing
// regular file, so an entry for a missing image opens no access.
void allow_if_file(shell::Shell* app, const Json& entry) {
    if (!app || !entry.is_object()) return;
    auto it = entry.find("filePath");
    if (it == entry.end() || !it->is_string()) return;
    fs::path p = it->get<std::string>();
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) app->allow_asset_file(p);
}

}  // namespace

// Sorted with unsaved images first, then de-duplicated by id (first one wins).
Json arrange_pending(Json list) {
    Json first = Json::array(), rest = Json::array();
    for (auto& e : list) {
        // Only a real boolean true counts as unsaved; a missing or differently typed pendingSave
        // puts the entry in the second group.
        bool pending = e.is_object() && e.contains("pendingSave") && e["pendingSave"].is_boolean() &&
                       e["pendingSave"].get<bool>();
        (pending ? first : rest).push_back(std::move(e));
    }
    // Both groups keep their incoming order. If one id occurs as unsaved and as saved, the unsaved
    // entry comes first and survives.
    for (auto& e : rest) first.push_back(std::move(e));
    Json out = Json::array();
    std::set<std::string> seen;
    for (auto& e : first) {
        std::string id;
        if (e.is_object() && e.contains("id") && e["id"].is_string()) id = e["id"].get<std::string>();
        // Entries without a string id share one key, so only the first of them is kept.
        if (!seen.insert(id).second) continue;
        out.push_back(std::move(e));
    }
    return out;
}

void register_commands(commands::Registry& r) {
    r.add_blocking("list_pending_history", {}, [](Call& c) {
        Json list;
        if (auto s = list_pending(list); !s.ok()) return Outcome::error(s.error());
        // Must run before the list is moved from below.
        for (const auto& e : list) allow_if_file(c.app, e);
        return Outcome::value(arrange_pending(std::move(list)));
    });
    r.add_blocking("retry_history_save",
                   {commands::path("filePath"), commands::opt_path("outputDir"), commands::json("metadata")},
                   [](Call& c) {
                       Json entry;
                       if (auto s = retry(c.text(0), c.opt_text(1), c.json(2), entry); !s.ok()) return Outcome::error(s.error());
                       allow_if_file(c.app, entry);
                       return Outcome::value(std::move(entry));
                   });
}

}  // namespace corvane::history_recovery
