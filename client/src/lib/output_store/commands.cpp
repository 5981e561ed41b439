/*
 * Binds the output store's folder and image functions to command names. Each handler reads its
 * arguments by position, in the order of the declared parameter list, passes them to the store and
 * wraps the result or error text as an Outcome. Here only ensure_project_directory changes the
 * disk, by creating a folder.
 */
#include "lib/output_store/commands.h"

#include "lib/commands/registry.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/image_output.h"
#include "lib/output_store/media.h"
#include "lib/output_store/roots.h"
#include "lib/fs/path_text.h"
#include "shell/shell.h"

#include <fmt/format.h>

namespace corvane::output_store {

namespace fs = std::filesystem;

using commands::Call;

void register_commands(commands::Registry& r) {
    r.add_sync("resolve_generated_image_output",
               {commands::opt_path("outputDir"), commands::opt_text("projectName"), commands::text("mode")},
               [](Call& c) {
                   return Outcome::value(
                       image_output::resolve_generated_image_output(c.opt_text(0), c.opt_text(1), c.text(2)));
               });
    // projectName is argument 0 and outputDir argument 1 here, the reverse of the command above.
    r.add_sync("ensure_project_directory", {commands::text("projectName"), commands::opt_path("outputDir")},
               [](Call& c) {
                   // The refusal comes before the path is formed, so a refused folder is not
                   // created.
                   if (auto refused = refuse_page_folder(c.opt_text(1)); !refused.ok()) return Outcome::error(refused.error());
                   fs::path dir = project_generated_dir(c.opt_text(1), c.text(0));
                   std::error_code ec;
                   // An existing folder leaves ec clear, so the command can be repeated and
                   // returns the same path.
                   fs::create_directories(dir, ec);
                   if (ec) return Outcome::error(fmt::format("创建项目图片目录失败 {}: {}", files::path_text(dir), ec.message()));
                   return Outcome::value(files::path_text(dir));
               });
    r.add_sync("desktop_dir", {}, [](Call& c) {
        // Without an application handle there are no shell folders to ask; the page gets an empty
        // text, not an error.
        if (!c.app) return Outcome::value(std::string());
        const shell::Folders f = c.app->folders();
        return Outcome::value(files::path_text(desktop_folder(f.desktop, f.home)));
    });
    r.add_sync("read_local_images", {commands::path_list("paths")},
               [](Call& c) { return Outcome::from(read_local_images(c.texts(0))); });
    r.add_sync("read_local_image", {commands::path("path")},
               [](Call& c) { return Outcome::from(read_local_image(c.text(0))); });
    r.add_sync("read_output_image", {commands::path("path")},
               [](Call& c) { return Outcome::from(read_output_image(c.text(0))); });
}

}  // namespace corvane::output_store
