// The real client signed in to a private stand-in service (with a private
// Secret Service for its installation key): closing the main window signs the
// session out and exits 0, also when the service never answers.

#include "harness.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

class SessionStop : public ServiceSuite {
protected:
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
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_TRUE(logouts[0]["hasAuthorization"].get<bool>());
    EXPECT_FALSE(logouts[0]["dpop"].get<std::string>().empty());
}

TEST_F(SessionStop, a_service_that_never_answers_delays_the_exit_by_about_two_seconds) {
    auto owned = start_client();
    Client& client = *owned;
    ASSERT_EQ(sign_in(client)["success"], true);
    service_->script({{"path", "/api/client/sessions/logout"}, {"hang", true}});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(client.request({{"op", "close"}, {"window", "main"}})["ok"], true);
    auto code = client.wait_exit(10s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << client.stderr_text();
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);
}
