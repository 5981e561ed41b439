// Nothing the suite starts outlives it: no session or accessibility bus, no
// Secret Service, no web process, on the developer's machine after a run.

#include "harness.h"

#include "../unit/support/local_service.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

std::string listed(const std::vector<Process>& ps) {
    std::ostringstream out;
    for (const auto& p : ps) out << "\n  " << p.pid << " " << p.command;
    return out.str();
}

// After the whole suite: every folder and display it ended is free of processes.
class NothingLeftBehind : public ::testing::Environment {
public:
    // An ended display brings its own end time to the search, since its number may be reused.
    // Ended folders are gathered first and searched together below.
    void TearDown() override {
        std::vector<std::string> folders;
        std::vector<Process> left;
        for (const auto& e : ended_so_far()) {
            if (!e.display) {
                folders.push_back(e.name);
                continue;
            }
            // Another program may take the display number once ours ended.
            for (auto& p : processes_naming({}, {e.name}, e.at)) left.push_back(p);
        }
        // Folder names go into one call with the present time as the bound, because processes
        // still running now are the ones that count.
        for (auto& p : processes_naming(folders, {}, ticks_since_boot() + 1)) left.push_back(p);
        EXPECT_TRUE(left.empty()) << "left behind by the suite:" << listed(left);
    }
};

// Registration has to happen before RUN_ALL_TESTS, so a namespace-scope initializer does it.
// GoogleTest takes ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const nothing_left_behind =
    ::testing::AddGlobalTestEnvironment(new NothingLeftBehind);

}  // namespace

TEST(Leftovers, one_case_leaves_no_process_naming_its_folder_or_display) {
    struct Case {
        const char* name;
        bool signed_in;
    };
    for (const Case& c : {Case{"signed out", false}, Case{"signed in with a Secret Service", true}}) {
        SCOPED_TRACE(c.name);
        std::string display_name;
        // The name and the folder are copied out of the inner block because the search runs after
        // it. Leaving the block destroys the client, the display, the service and the keyring, in
        // that order.
        fs::path home;
        {
            Keyring keyring;
            corvane::test_support::LocalService service;
            // The skip returns from the whole test, not just this round. The signed-out case comes
            // first, so it has already been checked by then.
            if (c.signed_in && !keyring.ok()) GTEST_SKIP() << "no private Secret Service could be started";
            Display display;
            Client client(display.name(), {}, true, c.signed_in ? &keyring : nullptr);
            display_name = display.name();
            home = client.home();
            if (c.signed_in) {
                Json login = client.eval(
                    "return await window.__CORVANE__.invoke('client_login', {request: {server_url: '" +
                    service.origin() + "', username: 'demo', password: 'demo-password'}})");
                ASSERT_EQ(login["success"], true) << login.dump();
            } else {
                ASSERT_EQ(client.eval("return typeof window.__CORVANE__.invoke"), "function");
            }
            // The client must end by itself with status 0 after its main window closes, before any
            // destructor could end it.
            ASSERT_EQ(client.request({{"op", "close"}, {"window", "main"}})["ok"], true);
            ASSERT_EQ(client.wait_exit(10s), std::optional<int>(0)) << client.stderr_text();
        }
        const auto left = processes_naming({home.string()}, {display_name}, ticks_since_boot());
        EXPECT_TRUE(left.empty()) << "still running:" << listed(left);
    }
}
