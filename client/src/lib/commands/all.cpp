#include "lib/commands/registry.h"

#include "lib/app/startup.h"

// Each feature module keeps its rows beside its code; this list only names them.
namespace corvane::commands {

Registry& application_registry() {
    static Registry* registry = [] {
        auto* r = new Registry();
        app::register_commands(*r);
        return r;
    }();
    return *registry;
}

}  // namespace corvane::commands
