// The session-bound account commands as the main document calls them: through the command
// table, with the record the page sends (texts longer than a short-string buffer, so a record
// destroyed twice shows at once).

#include "lib/client_service/account.h"
#include "lib/commands/registry.h"
#include "session_runtime/native_session.h"

#include "../support/fake_shell.h"
#include "../support/local_service.h"
#include "../support/run.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

using namespace corvane;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

class AccountCommandsTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { svc_ = new test_support::LocalService(); }
    static void TearDownTestSuite() {
        delete svc_;
        svc_ = nullptr;
    }
    // The session store and the service are emptied before the commands are registered, so a test
    // starts signed out with an empty request log.
    void SetUp() override {
        test_support::fake_shell();
        session_runtime::reset_for_tests();
        svc_->reset();
        client_service::register_commands(registry_);
    }
    void TearDown() override { session_runtime::reset_for_tests(); }

    // Signs in directly rather than through client_login, with a key made in memory, so the tests
    // need no keyring. ASSERT_TRUE leaves just this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void sign_in() {
        client_service::ClientLoginRequest r;
        r.server_url = svc_->origin();
        r.username = "demo";
        r.password = "demo-password";
        auto done = test_support::run(
            client_service::sign_in(r, [] { return session_runtime::SigningKey::generate(); }));
        ASSERT_TRUE(done.ok()) << done.error();
    }
    // Turns the registry's callback into a plain return value: the handler may answer from another
    // thread, and the future carries the Outcome back to the test.
    Outcome call(const std::string& name, Json args) {
        // Shared because std::promise can't be copied while the respond callback may be; the
        // callback's copy also keeps the promise alive for as long as an answer can arrive.
        auto done = std::make_shared<std::promise<Outcome>>();
        auto f = done->get_future();
        commands::Request req;
        req.name = name;
        req.args = std::move(args);
        req.window = "main";
        req.respond = [done](Outcome o) { done->set_value(std::move(o)); };
        // handle tells whether the name was taken up; a false here means the command isn't in the
        // table, not that it failed.
        EXPECT_TRUE(registry_.handle(std::move(req)));
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready) << name;
        return f.get();
    }

    static test_support::LocalService* svc_;
    commands::Registry registry_;
};

test_support::LocalService* AccountCommandsTable::svc_ = nullptr;

}  // namespace

TEST_F(AccountCommandsTable, status_and_models_answer_the_pages_records) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::string origin = svc_->origin();
    // The same records go through three times in one process, so damage left behind by one call
    // can surface in the next.
    for (int round = 0; round < 3; ++round) {
        // The token is the fixed text the page holds after sign-in, not the real one; the call
        // succeeds because the session supplies its own credentials.
        Outcome status = call("client_status", {{"request",
                                                 {{"server_url", origin},
                                                  {"access_token", "managed-session"},
                                                  {"user_id", "42"},
                                                  {"app_id", "wodige-ohm09820516"},
                                                  {"platform", "macos-with-a-long-platform-name"},
                                                  {"app_version", "1.0.9-with-a-long-suffix"}}}});
        ASSERT_TRUE(status.ok()) << status.error_text();
        EXPECT_EQ(status.json()["data"]["account"]["userId"], "42");
        Outcome models = call("client_models", {{"request",
                                                 {{"server_url", origin},
                                                  {"newapi_base_url", origin + "/gateway/newapi"},
                                                  {"access_token", "managed-session"},
                                                  {"user_id", "42"},
                                                  {"app_id", "wodige-ohm09820516"}}}});
        ASSERT_TRUE(models.ok()) << models.error_text();
    }
    // One status request per round, 3 in all: the models call in each round adds none to this
    // path.
    EXPECT_EQ(svc_->requests("/api/client/status").size(), 3u);
}

// What each row answers for a record it refuses, word for word: the bridge's wrapper around the
// reader's reason. A record may come as a map or as a list of its fields in order.
TEST_F(AccountCommandsTable, refused_records_answer_their_argument_errors) {
    // reason holds just the inner text; the loop puts the wrapper with the command name in front
    // of it.
    struct Case {
        const char* command;
        Json args;
        std::string reason;
    };
    // Nobody signs in here, yet the session-bound commands answer with argument errors, so the
    // record is read before the session is looked up. In a list, null passes for an optional first
    // field while 5 in the second is refused by type; the one-element list for client_models is
    // refused for its length, 1 of 6, and not for holding an integer.
    const std::vector<Case> cases = {
        {"client_login", Json::object(), "command client_login missing required key request"},
        {"client_login", {{"request", nullptr}}, "invalid type: null, expected struct ClientLoginRequest"},
        {"client_login", {{"request", {{"username", "u"}}}}, "missing field `password`"},
        {"client_login", {{"request", {{"username", "u"}, {"password", 7}}}},
         "invalid type: integer `7`, expected a string"},
        {"client_heartbeat", {{"request", "x"}}, "invalid type: string \"x\", expected struct ClientHeartbeatRequest"},
        {"client_heartbeat", {{"request", {{"access_token", "t"}}}}, "missing field `user_id`"},
        {"client_config", {{"request", {{"server_url", 1}}}}, "invalid type: integer `1`, expected a string"},
        {"client_config", {{"request", Json::array()}},
         "invalid length 0, expected struct ClientConfigRequest with 4 elements"},
        {"client_validate_invite", {{"request", Json::array({nullptr, 5})}},
         "invalid type: integer `5`, expected a string"},
        {"client_validate_invite", {{"request", true}},
         "invalid type: boolean `true`, expected struct ClientInviteValidationRequest"},
        {"client_register", {{"request", {{"invite_code", "c"}, {"username", "u"}, {"password", "p"}}}},
         "missing field `email`"},
        {"client_status", {{"request", 3.5}}, "invalid type: floating point `3.5`, expected struct ClientStatusRequest"},
        {"client_status", {{"request", Json::object()}}, "missing field `access_token`"},
        {"client_models", {{"request", {{"access_token", "t"}, {"user_id", 42}}}},
         "invalid type: integer `42`, expected a string"},
        {"client_models", {{"request", Json::array({1})}},
         "invalid length 1, expected struct ClientModelsRequest with 6 elements"},
    };
    for (const auto& c : cases) {
        // args is copied into the call, so the row is still whole for the dump printed on a
        // mismatch.
        const Outcome answer = call(c.command, c.args);
        // The whole text is compared. For 3.5 it reads: invalid args `request` for command
        // `client_status`: invalid type: floating point `3.5`, expected struct
        // ClientStatusRequest.
        EXPECT_EQ(answer.error_text(),
                  std::string("invalid args `request` for command `") + c.command + "`: " + c.reason)
            << c.args.dump();
    }
}
