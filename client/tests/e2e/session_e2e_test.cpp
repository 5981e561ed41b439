// The real client signed in to a private stand-in service (with a private
// Secret Service for its installation key): closing the main window signs the
// session out and exits 0, also when the service never answers.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// Each test starts its own client, ends it by a close request or a typed key, and judges the stop
// by the exit code, the time taken and the logout requests that service_ recorded. The tests that
// expect a sign-out call sign_in first, since they need a session to end. The logout count is read
// only after wait_exit has returned, when the client can send nothing more. One test goes the
// other way and shows that similar keys leave the client running.
class SessionStop : public ServiceSuite {
protected:
    // Invokes the login command from the page, without the form, and awaits it so the reply is
    // back before the test goes on. Nothing is asserted here, so callers check the reply.
    Json sign_in(Client& client) {
        return client.eval(
            "return await window.__CORVANE__.invoke('client_login', {request: {server_url: '" + service_->origin() +
            "', username: 'demo', password: 'demo-password'}})");
    }
};

}  // namespace

TEST_F(SessionStop, closing_the_main_window_signed_in_signs_out_and_exits_zero) {
    auto owned = start_client();
    Client& client = *owned;
    Json login = sign_in(client);
    ASSERT_EQ(login["data"]["login"]["data"]["accessToken"], "managed-session") << login.dump();
    ASSERT_EQ(client.request({{"op", "close"}, {"window", "main"}})["ok"], true);
    auto code = client.wait_exit(5s);
    ASSERT_TRUE(code.has_value()) << "still running after a close request";
    EXPECT_EQ(*code, 0) << client.stderr_text();
    auto logouts = service_->requests("/api/client/sessions/logout");
    // Exactly one request: none means the session was left open, two that the stop flow ran twice.
    // The assertion also guards the indexing below.
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_TRUE(logouts[0]["hasAuthorization"].get<bool>());
    EXPECT_FALSE(logouts[0]["dpop"].get<std::string>().empty());
}

// The desktop's quit key, typed into the focused main window as a user types it.
TEST_F(SessionStop, ctrl_q_signs_out_and_exits_zero) {
    auto owned = start_client();
    Client& client = *owned;
    ASSERT_EQ(sign_in(client)["success"], true);
    const auto xid = client.window("main")["xid"].get<std::uint64_t>();
    const std::string display = "DISPLAY=" + display_->name() + " ";
    // --sync returns once the window is active; the key goes to whichever window has the focus.
    ASSERT_EQ(std::system((display + "xdotool windowactivate --sync " + std::to_string(xid)).c_str()), 0);
    ASSERT_EQ(std::system((display + "xdotool key --clearmodifiers ctrl+q").c_str()), 0);
    auto code = client.wait_exit(5s);
    ASSERT_TRUE(code.has_value()) << "Ctrl+Q left the client running";
    EXPECT_EQ(*code, 0) << client.stderr_text();
    auto logouts = service_->requests("/api/client/sessions/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_TRUE(logouts[0]["hasAuthorization"].get<bool>());
}

// A plain Q and Ctrl+Shift+Q are typing, not quitting.
TEST_F(SessionStop, q_without_control_alone_keeps_the_client_running) {
    auto owned = start_client();
    Client& client = *owned;
    const auto xid = client.window("main")["xid"].get<std::uint64_t>();
    const std::string display = "DISPLAY=" + display_->name() + " ";
    ASSERT_EQ(std::system((display + "xdotool windowactivate --sync " + std::to_string(xid)).c_str()), 0);
    client.eval("window.__e2eKeys = []; addEventListener('keydown', (e) => window.__e2eKeys.push(e.key)); return true;");
    ASSERT_EQ(std::system((display + "xdotool key --clearmodifiers q ctrl+shift+q").c_str()), 0);
    // An empty Json keeps the wait going until two key presses are recorded, so the running check
    // below is not made before the page has seen typing.
    Json keys = wait_until([&] { Json k = client.eval("return window.__e2eKeys;"); return k.size() >= 2 ? k : Json(); }, 5s);
    ASSERT_TRUE(keys.is_array()) << "the keys never reached the page";
    EXPECT_EQ(keys[0], "q");
    EXPECT_TRUE(client.running());
    EXPECT_EQ(service_->requests("/api/client/sessions/logout").size(), 0u);
}

TEST_F(SessionStop, a_service_that_never_answers_delays_the_exit_by_about_two_seconds) {
    auto owned = start_client();
    Client& client = *owned;
    ASSERT_EQ(sign_in(client)["success"], true);
    service_->script({{"path", "/api/client/sessions/logout"}, {"hang", true}});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(client.request({{"op", "close"}, {"window", "main"}})["ok"], true);
    // The limit is longer than the 5 s bound below, so an exit after 6 s is reported as a wrong
    // duration, not as a missing exit.
    auto code = client.wait_exit(10s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << client.stderr_text();
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);
}
