/*
 * Ties one service process per suite to fresh state per test. The service sits in a static pointer
 * from suite set-up to tear-down. Each signed-in test redirects the spool, takes over the clock,
 * clears the session runtime and the service, and only then signs in and keeps a snapshot of the
 * session. Tear-down resets the process-wide parts and deletes the folder.
 */
#include "service_fixture.h"

#include "lib/gateway/response_spool.h"
#include "runtime/clock.h"

#include "fake_shell.h"
#include "files.h"
#include "run.h"

namespace corvane::test_support {

namespace fs = std::filesystem;

LocalService* ServiceTest::svc_ = nullptr;

client_service::ClientLoginRequest demo_login(const LocalService& svc) {
    client_service::ClientLoginRequest r;
    r.server_url = svc.origin();
    r.username = "demo";
    r.password = "demo-password";
    return r;
}

void ServiceTest::start_service(std::vector<std::string> args) { svc_ = new LocalService(std::move(args)); }

void ServiceTest::TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
}

void SignedInTest::SetUp() {
    tmp_ = make_temp_dir("corvane-live");
    fs::create_directories(tmp_ / "spool");
    gateway::set_spool_folder_for_tests(tmp_ / "spool");
    runtime::AppClock::set_manual(true);
    session_runtime::reset_for_tests();
    svc_->reset();
    // run() does not move the manual clock, so no virtual time passes during sign-in.
    auto signed_in = run(client_service::sign_in(demo_login(*svc_), [] { return session_runtime::SigningKey::generate(); }));
    ASSERT_TRUE(signed_in.ok()) << signed_in.error();
    auto snap = session_runtime::native_session_snapshot();
    ASSERT_TRUE(snap.ok());
    session_ = *snap;
}

void SignedInTest::TearDown() {
    session_runtime::reset_for_tests();
    runtime::AppClock::set_manual(false);
    gateway::set_spool_folder_for_tests({});
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of tear-down.
    fs::remove_all(tmp_, ec);
}

void GatewayTest::SetUp() {
    SignedInTest::SetUp();
    svc_->control("POST", "/__control/gateway", nlohmann::json::object());
}

void GatewayTest::set_shell_folders(const fs::path& local_data, const fs::path& data) {
    shell::Folders f;
    f.local_data = local_data;
    f.data = data;
    fake_shell().set_folders(f);
}

}  // namespace corvane::test_support
