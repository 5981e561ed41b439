// The installation key, sign-in through the command table and the remembered
// password, against a private Secret Service and the stand-in service.

#include "lib/client_service/account.h"
#include "lib/commands/registry.h"
#include "lib/keyring/keyring.h"
#include "lib/util/base64.h"
#include "session_runtime/checks.h"
#include "session_runtime/installation_key.h"

#include "../support/commands.h"
#include "../support/fake_shell.h"
#include "../support/private_keyring.h"
#include "../support/service_fixture.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <fstream>
#include <future>

using namespace corvane;
using namespace corvane::session_runtime;
namespace fs = std::filesystem;

namespace {

// Every test gets its own config folder, while the keyring daemon and the service are shared by
// the suite. The marker file in that folder and the keyring item together decide whether a key is
// loaded or created, and write_marker and write_item let a test set up either half alone.
class Keyring : public test_support::ServiceTest {
protected:
    // The private keyring comes up first, so the service and all later code run with it in place;
    // teardown goes the other way round.
    static void SetUpTestSuite() {
        keyring_ = new test_support::PrivateKeyring();
        start_service();
    }
    static void TearDownTestSuite() {
        ServiceTest::TearDownTestSuite();
        delete keyring_;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body isn't run, so a machine without the
        // daemon reports skips instead of failures.
        if (!keyring_->ok()) GTEST_SKIP() << "no private Secret Service could be started";
        reset_for_tests();
        svc_->reset();
        // The counter gives each test a folder nobody has used, so no marker is carried over. The
        // folder isn't created here, which leaves first sign-in to create it.
        config_ = keyring_->home() / ("config-" + std::to_string(counter_++));
        auto& shell = test_support::fake_shell();
        shell::Folders f;
        f.config = config_;
        shell.set_folders(f);
        (void)keyring::remove(kKeyService, kKeyAccount);
    }

    // The window name is a parameter because the password commands answer differently by calling
    // window.
    Outcome call(const std::string& name, Json args, const std::string& window = "main") {
        return test_support::call(name, std::move(args), &test_support::fake_shell(), window);
    }
    Outcome login() {
        return call("client_login",
                    {{"request", {{"server_url", svc_->origin()}, {"username", "demo"}, {"password", "demo-password"}}}});
    }
    // Writes straight to the keyring under the name the installation key uses, bypassing the code
    // that would also write the marker.
    void write_item(const std::string& secret) { ASSERT_TRUE(keyring::store(kKeyService, kKeyAccount, secret, "t").ok()); }
    // The file is left empty, and stored keys still load with it: loading depends on the marker
    // being there, not on its text.
    void write_marker() {
        fs::create_directories(config_);
        std::ofstream(config_ / kMarkerName) << "";
    }

    static test_support::PrivateKeyring* keyring_;
    static int counter_;
    fs::path config_;
};

test_support::PrivateKeyring* Keyring::keyring_ = nullptr;
int Keyring::counter_ = 0;

}  // namespace

// The first login creates key and marker; the second finds both and has to load the same key,
// which shows in the public key sent to the service.
TEST_F(Keyring, FirstSignInStoresTheKeyAndTheNextSendsTheSamePublicKey) {
    auto first = login();
    ASSERT_TRUE(first.ok()) << first.error_text();
    std::ifstream in(config_ / kMarkerName);
    std::string marker((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(marker, "macos-keychain-v1");
    auto item = keyring::lookup(kKeyService, kKeyAccount);
    ASSERT_TRUE(item.ok() && item->has_value());
    // 32 bytes in padded base64: 11 groups of 4 characters make 44.
    EXPECT_EQ((*item)->size(), 44u);

    ASSERT_TRUE(login().ok());
    auto logins = svc_->requests("/api/client/login");
    ASSERT_EQ(logins.size(), 2u);
    const std::string pem = logins[0]["body"]["installationPublicKey"];
    EXPECT_EQ(pem, logins[1]["body"]["installationPublicKey"].get<std::string>());
    // Header line, one line of key and footer line, each ended by a newline.
    EXPECT_EQ(std::count(pem.begin(), pem.end(), '\n'), 3);
    // No secret in what the document receives.
    EXPECT_EQ(first.json().dump().find(**item), std::string::npos);
}

TEST_F(Keyring, AMarkerWithoutAnItemFailsBeforeAnyRequest) {
    write_marker();
    auto r = login();
    ASSERT_FALSE(r.ok());
    // A missing item under an existing marker is an error, not a reason to make a new key. It
    // shows before the public-address probe as well as before the login itself.
    EXPECT_EQ(r.error_text(), "macOS 钥匙串中没有安装密钥");
    EXPECT_TRUE(svc_->requests("/api/client/login").empty());
    EXPECT_TRUE(svc_->requests("/api/client/public-ip").empty());
}

TEST_F(Keyring, StoredSeedsAreReadStrictly) {
    // All three lengths encode to 44 characters, so the length of the stored text can't tell them
    // apart; the check has to count decoded bytes.
    std::string seed32(32, '\x07'), seed31(31, '\x07'), seed33(33, '\x07');
    struct Case {
        std::string secret;
        std::string error;  // empty: loads
    };
    // Blanks around the text are accepted. Cutting the 44th character takes the padding away, and
    // that fails as a decoding error, with a different text from a wrong length.
    const std::vector<Case> cases = {
        {"  " + base64::encode(seed32.data(), 32) + "\n", ""},
        {base64::encode(seed31.data(), 31), "安装密钥格式无效"},
        {base64::encode(seed33.data(), 33), "安装密钥格式无效"},
        {base64::encode(seed32.data(), 32).substr(0, 43), "解析 macOS 安装密钥失败: "},
    };
    write_marker();
    // The marker stays while the item is overwritten in each round, so each load takes the reading
    // path.
    for (const auto& c : cases) {
        write_item(c.secret);
        auto key = load_or_create_installation_key(config_);
        if (c.error.empty()) {
            ASSERT_TRUE(key.ok()) << key.error();
            EXPECT_EQ(key->seed()[0], 7);
        } else {
            ASSERT_FALSE(key.ok());
            // Compared by its start, since the decoder's own reason may follow.
            EXPECT_EQ(key.error().rfind(c.error, 0), 0u) << key.error();
        }
    }
    // Without a marker an existing item is replaced, not read.
    fs::remove(config_ / kMarkerName);
    write_item(base64::encode(seed32.data(), 32));
    auto fresh = load_or_create_installation_key(config_);
    ASSERT_TRUE(fresh.ok());
    // The old seed was all sevens. Checking three bytes makes a false alarm from a random seed a 1
    // in 16,777,216 chance.
    EXPECT_NE(fresh->seed()[0] == 7 && fresh->seed()[1] == 7 && fresh->seed()[2] == 7, true);
}

TEST_F(Keyring, RememberedPasswordOnlyForTheMainWindow) {
    EXPECT_TRUE(call("save_login_password", {{"username", "demo"}, {"password", "s3cret"}}).ok());
    auto read = call("load_login_password", {{"username", "demo"}});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.json(), "s3cret");
    // Looks past the command to confirm that the password is held in the keyring under the user's
    // name.
    auto item = keyring::lookup(client_service::kSavedPasswordService, "demo");
    ASSERT_TRUE(item.ok() && item->has_value());
    auto refused = call("load_login_password", {{"username", "demo"}}, "history");
    ASSERT_FALSE(refused.ok());
    // A refusal must not leak the password it refused to hand over.
    EXPECT_EQ(refused.error_text().find("s3cret"), std::string::npos);
    EXPECT_FALSE(call("save_login_password", {{"username", "demo"}, {"password", "x"}}, "retouch-editor").ok());
    // The refused save from the other window must leave the stored password as it was, not
    // overwrite it with x.
    EXPECT_EQ(call("load_login_password", {{"username", "demo"}}).json(), "s3cret");
    EXPECT_TRUE(call("delete_login_password", {{"username", "demo"}}).ok());
    // A password that isn't there reads as null and is no error; deleting one that was never saved
    // succeeds as well.
    EXPECT_TRUE(call("load_login_password", {{"username", "demo"}}).json().is_null());
    EXPECT_TRUE(call("delete_login_password", {{"username", "never-saved"}}).ok());
}

// Uses no fixture, as refusal_error judges just a domain and a code, so it runs even where no
// keyring can be started. Refused means a keyring is there and said no, or the user did; false
// covers failures to reach or talk to one.
TEST(KeyringErrors, RefusalsAreToldFromAKeyringThatCannotStart) {
    struct Case {
        GQuark domain;
        int code;
        bool refused;
    } cases[] = {
        {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, true},
        {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, true},
        {SECRET_ERROR, SECRET_ERROR_PROTOCOL, false},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, true},  // a dismissed unlock prompt
        {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, true},
        {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, true},
        {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, false},  // no Secret Service at all
        {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED, false},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, false},  // no session bus
        {G_IO_ERROR, G_IO_ERROR_FAILED, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyring::refusal_error(c.domain, c.code), c.refused) << g_quark_to_string(c.domain) << " " << c.code;
}

// Last in the suite: the login collection stays locked afterwards unless the
// daemon unlocks it again.
TEST_F(Keyring, ZLockedCollectionRefusesTheStoreWithItsOwnText) {
    // Locks the collection from outside over the session bus, so the store in the sign-in below
    // meets a keyring that is running but closed. The exit status must be 0, or the test would go
    // on with an open keyring.
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                          "--method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null 2>&1"),
              0);
    auto r = login();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_text(), "写入 macOS 安装密钥失败");
    // The marker may appear only after the item is stored. Were it written first, the next sign-in
    // would find a marker without an item and fail for good.
    EXPECT_FALSE(fs::exists(config_ / kMarkerName));
    // Without a stored key no login is sent, so the service never learns a public key that would
    // be lost.
    EXPECT_TRUE(svc_->requests("/api/client/login").empty());
    (void)std::system("printf test-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1");
}
