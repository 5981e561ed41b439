/*
 * Binds command names to the functions that do the work. Each registration declares its arguments
 * by name and kind, and its handler reads them back by position, so reordering a declared list
 * means changing the indexes in the handler too. Handlers turn results into an Outcome. The
 * project listing does more than forward: it filters what the scan found and grants access to the
 * files it returns.
 */
#include "lib/history_media/commands.h"

#include "lib/commands/registry.h"
#include "lib/history_media/captures.h"
#include "lib/history_media/history_scan.h"
#include "lib/history_media/manage.h"
#include "lib/history_media/references.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/roots.h"
#include "shell/shell.h"

namespace corvane::history_media {

using commands::Call;

namespace {

// Returned by the two dialog commands when the call carries no app.
const char* kNoShell = "当前环境不支持系统文件对话框";

}  // namespace

void register_commands(commands::Registry& r) {
    r.add_sync("resolve_history_reference_images", {commands::list("references")}, [](Call& c) {
        // The search folders are worked out from the process environment on each call, not once at
        // registration.
        return Outcome::value(
            resolve_history_reference_images(c.json(0), reference_search_folders(output_store::process_env())));
    });
    r.add_sync("prepare_generation_history_references",
               {commands::json("referenceImages"), commands::opt_path("outputDir"), commands::opt_text("projectName"),
                commands::text("generationId")},
               [](Call& c) {
                   return Outcome::from(
                       prepare_generation_history_references(c.json(0), c.opt_text(1), c.opt_text(2), c.text(3)));
               });
    r.add_sync("persist_generation_history_metadata",
               {commands::path("imagePath"), commands::json("metadata"), commands::opt_json("referenceImages")},
               [](Call& c) { return Outcome::from(persist_generation_history_metadata(c.text(0), c.json(1), c.opt_json(2))); });
    r.add_blocking("list_project_images",
                   {commands::text("projectName"), commands::opt_path("outputDir"), commands::opt_count("limit")},
                   [](Call& c) {
                       // A listing grants its images to the asset scheme: only approved folders.
                       if (auto refused = output_store::refuse_page_folder(c.opt_text(1)); !refused.ok())
                           return Outcome::error(refused.error());
                       // The declared order is projectName, outputDir, limit, so the folder is
                       // argument 1 and the project argument 0, the reverse of the order
                       // project_generated_dir takes them in.
                       const fs::path root = output_store::project_generated_dir(c.opt_text(1), c.text(0));
                       auto listed = history_scan::list(root, history_scan::effective_limit(c.opt_count(2)));
                       if (!listed) return Outcome::error(std::move(listed).error());
                       std::error_code ec;
                       // Both sides of the containment test below must be resolved. If the root
                       // itself is reached through a link, comparing resolved files with the
                       // unresolved root would reject them. A root that doesn't exist gives an
                       // empty listing, so the loop then has nothing to test.
                       const fs::path canonical_root = fs::canonical(root, ec);
                       Ordered out = Ordered::array();
                       // The limit was already applied by the scan, so entries dropped here are
                       // not replaced: with a limit of 60 and two files rejected, 58 come back.
                       for (auto& entry : listed.value()) {
                           // Only files whose resolved path still lies in the project are served.
                           fs::path file = fs::canonical(entry["file_path"].get<std::string>(), ec);
                           // A successful canonical call clears ec, so a file that vanished since
                           // the scan drops only its own entry.
                           if (ec || !output_store::path_within(file, canonical_root)) continue;
                           // The grant is for the resolved path that was just tested, while the
                           // entry keeps the path from the scan. Without an app the listing still
                           // works, but nothing is granted.
                           if (c.app) c.app->allow_asset_file(file);
                           out.push_back(std::move(entry));
                       }
                       return Outcome::value(std::move(out));
                   });
    r.add_sync("save_history_image_as",
               {commands::path("sourcePath"), commands::opt_text("suggestedName"), commands::opt_text("language")},
               [](Call& c) {
                   // Must come before the call below, which dereferences c.app.
                   if (!c.app) return Outcome::error(kNoShell);
                   return Outcome::from(save_history_image_as(*c.app, c.text(0), c.opt_text(1), english_dialogs(c.opt_text(2))));
               });
    r.add_sync("select_save_directory", {commands::opt_text("language")}, [](Call& c) {
        if (!c.app) return Outcome::error(kNoShell);
        return Outcome::from(select_save_directory(*c.app, english_dialogs(c.opt_text(0))));
    });
    r.add_sync("delete_project_media",
               {commands::path("filePath"), commands::opt_path("outputDir"), commands::text("projectName")},
               [](Call& c) { return Outcome::from(delete_project_media(c.text(0), c.opt_text(1), c.text(2))); });
    r.add_sync("save_3d_captures_to_history",
               {commands::json("captures"), commands::opt_path("outputDir"), commands::opt_text("projectName")},
               [](Call& c) { return Outcome::from(save_3d_captures_to_history(c.json(0), c.opt_text(1), c.opt_text(2))); });
}

}  // namespace corvane::history_media
