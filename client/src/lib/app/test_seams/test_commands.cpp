// Test builds only: the rows the end-to-end tests and the bridge benchmark drive, and the tools'
// test form, whose automation probes the tests read.
#include "lib/app/startup.h"
#include "shell/shell.h"
#include "shell/web_paths.h"

#include <cstdlib>
#include <string>

namespace corvane::app {

void register_test_commands(commands::Registry& r) {
    // Rows the end-to-end tests and the bridge benchmark drive; only present
    // when a test harness gave the client a control folder.
    const char* control = std::getenv("CORVANE_CONTROL_DIR");
    if (!control || !*control) return;
    using commands::Call;
    r.add_sync("__test_echo", {commands::json("value")}, [](Call& c) { return Outcome::value(c.json(0)); });
    r.add_sync("__test_text", {commands::opt_count("size")}, [](Call& c) {
        return Outcome::value(std::string(c.opt_count(0).value_or(0), 'x'));
    });
    r.add_sync("__test_fail", {commands::text("text")}, [](Call& c) { return Outcome::error(c.text(0)); });
    r.add_async("__test_async_echo", {commands::json("value")}, [](Call c) -> asio::awaitable<Outcome> {
        co_return Outcome::value(c.json(0));
    });
    r.add_sync("__test_allow_asset", {commands::path("path")}, [](Call& c) {
        c.app->allow_asset_file(c.text(0));
        return Outcome::value();
    });
    r.add_sync("__test_window", {}, [](Call& c) { return Outcome::value(c.window); });
}

std::string_view tool_builds() { return shell::kTestToolBuilds; }

}  // namespace corvane::app
