#pragma once

#include "lib/commands/registry.h"

namespace corvane::tarvik_cad {

// tarvik_pick_cad, tarvik_analyze_cad, tarvik_cancel_cad_job,
// tarvik_load_cad_document, tarvik_pick_glb_export_path, tarvik_write_glb,
// tarvik_save_project, tarvik_load_project
void register_commands(commands::Registry& r);

}  // namespace corvane::tarvik_cad
