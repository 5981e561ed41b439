/*
 * Binds the CAD tool's command names to the functions that do the work. A registration pairs a
 * name with argument decoders and a lambda; the lambda reads the decoded arguments by position,
 * calls the worker and turns its result into an Outcome. The two save or open dialogs need a
 * shell, so they answer with an error when none can be found.
 */
#include "tarvik_cad/commands.h"

#include "lib/app/handle.h"
#include "shell/shell.h"
#include "tarvik_cad/cad_jobs.h"
#include "tarvik_cad/documents.h"
#include "tarvik_cad/project_store.h"

namespace corvane::tarvik_cad {

namespace {

using commands::Call;

// Prefers the shell that came with the call and falls back to the application-wide handle. The
// result can still be null, so callers that dereference it check first.
shell::Shell* app_of(const Call& c) { return c.app ? c.app : app::application_handle(); }

}  // namespace

void register_commands(commands::Registry& r) {
    r.add_sync("tarvik_pick_cad", {commands::opt_text("language")}, [](Call& c) {
        shell::Shell* app = app_of(c);
        if (!app) return Outcome::error("CAD文件选择不可用");
        return Outcome::from(pick_cad(*app, shell::is_english_language(c.opt_text(0))));
    });
    // Registered as blocking, unlike the other commands here. The shell may be null and is passed
    // on as a pointer, without the check the dialogs make.
    r.add_blocking("tarvik_analyze_cad", {commands::record<AnalyzeCadRequest>("request", &decode_analyze_request)},
                   [](Call& c) {
                       // An exception from the analysis becomes an ordinary error outcome that
                       // carries its message.
                       try {
                           return Outcome::from(analyze_cad_blocking(c.record<AnalyzeCadRequest>(0), app_of(c)));
                       } catch (const std::exception& e) {
                           return Outcome::error(std::string("CAD分析任务异常结束: ") + e.what());
                       }
                   });
    r.add_sync("tarvik_cancel_cad_job", {commands::text("jobId")},
               [](Call& c) { return Outcome::from(cancel_cad_job(c.text(0))); });
    r.add_sync("tarvik_load_cad_document",
               {commands::record<LoadCadDocumentRequest>("request", &decode_load_document_request)},
               [](Call& c) { return Outcome::from(load_cad_document(c.record<LoadCadDocumentRequest>(0))); });
    // The indexes in the lambda follow this list: 0 is outputDir, 1 projectName, 2 language.
    // Reordering one means changing the other.
    r.add_sync("tarvik_pick_glb_export_path",
               {commands::opt_path("outputDir"), commands::text("projectName"), commands::opt_text("language")},
               [](Call& c) {
                   shell::Shell* app = app_of(c);
                   if (!app) return Outcome::error("模型保存对话框不可用");
                   return Outcome::from(pick_glb_export_path(*app, c.opt_text(0), c.text(1),
                                                      shell::is_english_language(c.opt_text(2))));
               });
    r.add_sync("tarvik_write_glb", {commands::record<WriteGlbRequest>("request", &decode_write_glb_request)},
               [](Call& c) { return Outcome::from(write_glb(c.record<WriteGlbRequest>(0))); });
    r.add_sync("tarvik_save_project",
               {commands::record<SaveProjectRequest>("request", &decode_save_project_request)},
               [](Call& c) { return Outcome::from(save_project(c.record<SaveProjectRequest>(0))); });
    r.add_sync("tarvik_load_project",
               {commands::record<LoadProjectRequest>("request", &decode_load_project_request)},
               [](Call& c) { return Outcome::from(load_project(c.record<LoadProjectRequest>(0))); });
}

}  // namespace corvane::tarvik_cad
