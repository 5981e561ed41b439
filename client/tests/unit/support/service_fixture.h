#pragma once

// Suites against one private stand-in service: the service lives for the
// suite; each test gets a private folder (with the response spool in it), the
// manual clock and a fresh sign-in of the demo account.

#include "lib/client_service/account.h"
#include "session_runtime/native_session.h"

#include "local_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test_support {

// The demo account's sign-in request for `svc`.
client_service::ClientLoginRequest demo_login(const LocalService& svc);

// The suite's private service.
class ServiceTest : public ::testing::Test {
protected:
    // A suite that needs other service options defines its own
    // SetUpTestSuite calling start_service with them.
    static void SetUpTestSuite() { start_service(); }
    static void TearDownTestSuite();
    static void start_service(std::vector<std::string> args = {});

    static LocalService* svc_;
};

// ... and each test signed in, with a private folder and the manual clock.
class SignedInTest : public ServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string gateway() const { return session_.gateway_base_url; }

    std::filesystem::path tmp_;  // removed after the test; the spool is tmp_/"spool"
    session_runtime::NativeSession session_;
};

// ... against the stand-in gateway, whose scripted answers are cleared before
// each test.
class GatewayTest : public SignedInTest {
protected:
    void SetUp() override;
    // The process-wide fake shell's folders.
    static void set_shell_folders(const std::filesystem::path& local_data, const std::filesystem::path& data);
};

}  // namespace corvane::test_support
