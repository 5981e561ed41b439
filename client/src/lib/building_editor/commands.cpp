/*
 * Connects the web documents to the model-export and walk-through save sessions. Handlers here
 * hold no state: they unpack arguments, call the session functions and turn the result into an
 * Outcome. A save begins with a start row, receives its bytes in chunks and closes with finish or
 * cancel, the session id tying the calls together. Model exports have three ways to deliver bytes:
 * base64 chunks, the raw upload route, and direct writes that are only reported here.
 */
#include "lib/building_editor/commands.h"

#include "lib/building_editor/model_export.h"
#include "lib/building_editor/roam_video.h"
#include "lib/building_editor/save_sessions.h"
#include "lib/commands/registry.h"
#include "shell/shell.h"

#include <cstdio>

namespace corvane::building_editor {

using commands::Call;

void install_upload_routes(shell::Shell& app) {
    shell::UploadRoute route;
    route.max_body = kExportChunkMaxBytes;
    route.handle = [](const shell::UploadRequest& req, std::string_view body) {
        auto param = [&req](const char* key) {
            auto it = req.query.find(key);
            // A missing query key becomes an empty string, so append_model_export_bytes is the one
            // to judge absent values.
            return it == req.query.end() ? std::string() : it->second;
        };
        return Outcome::from(append_model_export_bytes(param("session"), req.token, param("offset"), body));
    };
    // A failure here is only logged: start-up goes on, and the base64 chunk row is registered
    // separately in register_commands.
    if (auto set = app.set_upload_route(kModelExportUploadRoute, std::move(route)); !set.ok())
        std::fprintf(stderr, "model export uploads unavailable: %s\n", set.error().c_str());
}

std::size_t sweep_stale_save_temporaries(std::chrono::seconds min_age) { return sweep_noted_temporaries(min_age); }

std::size_t end_saves_of_window(const std::string& window) {
    // Exports and walk-through videos are ended separately; the sum is what the main document is
    // told as savesEnded.
    return end_model_exports_of(window) + end_roam_videos_of(window);
}

void register_commands(commands::Registry& r) {
    // Synchronous: each runs to its end on the event-loop thread, the save dialog included.
    r.add_sync("start_model_export_save",
               {commands::text("sessionId"), commands::text("format"), commands::text("suggestedName"),
                commands::opt_path("outputDir"), commands::text("projectName"), commands::opt_text("language"),
                commands::opt_count("size")},
               [](Call& c) {
                   // Must come before the call below, which dereferences c.app.
                   if (!c.app) return Outcome::error("当前环境不支持系统文件对话框");
                   return Outcome::from(start_model_export_save(*c.app, c.text(0), c.text(1), c.text(2), c.opt_text(3),
                                                         c.text(4), shell::is_english_language(c.opt_text(5)),
                                                         c.window, c.opt_count(6)));
               });
    // The direct path's chunk: written by the window's web process, counted here.
    r.add_sync("note_model_export_written",
               {commands::text("sessionId"), commands::text("uploadToken"), commands::opt_count("offset"),
                commands::opt_count("length")},
               [](Call& c) {
                   // The window label goes along with the session id and token, which the base64
                   // row below does not do.
                   return Outcome::from(note_model_export_written(c.window, c.text(0), c.text(1), c.opt_count(2),
                                                           c.opt_count(3)));
               });
    // Unlike the upload route and the note row, this form carries no offset.
    r.add_sync("append_model_export_chunk", {commands::text("sessionId"), commands::text("chunkBase64")},
               [](Call& c) { return Outcome::from(append_model_export_chunk(c.text(0), c.text(1))); });
    r.add_sync("finish_model_export_save", {commands::text("sessionId")},
               [](Call& c) { return Outcome::from(finish_model_export_save(c.text(0))); });
    r.add_sync("cancel_model_export_save", {commands::text("sessionId")},
               [](Call& c) { return Outcome::from(cancel_model_export_save(c.text(0))); });

    r.add_sync("start_roam_video_save",
               {commands::text("sessionId"), commands::text("fileName"), commands::text("mime"),
                commands::text("projectName"), commands::opt_path("outputDir")},
               [](Call& c) {
                   // Indexes follow the declared order, which differs from the export row:
                   // outputDir is 4 here and 3 there. The window label lets end_saves_of_window
                   // find this save later.
                   return Outcome::from(
                       start_roam_video_save(c.text(0), c.text(1), c.text(2), c.text(3), c.opt_text(4), c.window));
               });
    r.add_sync("append_roam_video_chunk", {commands::text("sessionId"), commands::text("chunkBase64")},
               [](Call& c) { return Outcome::from(append_roam_video_chunk(c.text(0), c.text(1))); });
    r.add_sync("finish_roam_video_save", {commands::text("sessionId"), commands::json("metadata")},
               [](Call& c) { return Outcome::from(finish_roam_video_save(c.text(0), c.json(1))); });
    r.add_sync("cancel_roam_video_save", {commands::text("sessionId")},
               [](Call& c) { return Outcome::from(cancel_roam_video_save(c.text(0))); });
}

}  // namespace corvane::building_editor
