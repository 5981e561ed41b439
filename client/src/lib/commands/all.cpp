/*
 * Builds the application's command table on first use and returns the same Registry from then on.
 * One heap object is passed through the listed register_commands() functions. Commands are found
 * by name, so the order of these calls does not decide which one answers, but a name added twice
 * throws std::logic_error from Registry::add and the table is not built.
 */
#include "lib/commands/registry.h"

#include "client_updates/updates.h"
#include "history_recovery/commands.h"
#include "lib/app/startup.h"
#include "lib/building_editor/commands.h"
#include "lib/history_media/commands.h"
#include "lib/client_service/account.h"
#include "lib/modelling_chat/chat.h"
#include "lib/image_generation/generate_command.h"
#include "lib/output_store/commands.h"
#include "lib/windows/helper_windows.h"
#include "lib/style_analysis/style_analysis.h"
#include "video_download/open_local.h"
#include "video_providers/ark/route.h"
#include "video_providers/grok/route.h"
#include "video_providers/h3/route.h"
#include "video_providers/seedance/route.h"
#include "video_assets/credentials.h"
#include "video_assets/listing.h"
#include "video_tasks/commands.h"
#include "tarvik_cad/commands.h"

// Each feature module keeps its rows beside its code; this list only names them.
namespace corvane::commands {

Registry& application_registry() {
    // The language runs this initializer once, even when several threads arrive together. The
    // object is never deleted, so tasks that hold a reference to one of its rows can still use it
    // while the process exits.
    static Registry* registry = [] {
        auto* r = new Registry();
        app::register_commands(*r);
        windows::register_commands(*r);
        client_updates::register_commands(*r);
        output_store::register_commands(*r);
        history_recovery::register_commands(*r);
        client_service::register_commands(*r);
        history_media::register_commands(*r);
        style_analysis::register_commands(*r);
        modelling_chat::register_commands(*r);
        image_generation::register_commands(*r);
        video_providers::seedance::register_commands(*r);
        video_providers::grok::register_commands(*r);
        video_providers::h3::register_commands(*r);
        // The ark rows get a function for the key instead of the key itself, so credentials are
        // read when it is called, not while the table is built.
        video_providers::ark::register_commands(*r, [](shell::Shell* app) -> Result<std::string> {
            auto saved = video_assets::read_video_master_credentials(app);
            if (!saved) return fail(std::move(saved).error());
            return saved->api_key;
        });
        video_download::register_commands(*r);
        video_tasks::register_commands(*r);
        video_assets::register_commands(*r);
        tarvik_cad::register_commands(*r);
        building_editor::register_commands(*r);
        return r;
    }();
    return *registry;
}

}  // namespace corvane::commands
