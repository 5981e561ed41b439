// Cloud asset credentials and the signed asset listing: signatures against
// vectors computed by Python's hmac and hashlib, paging, provider errors, and
// the credential commands (one keyring item per account, secrets never sent
// back to the web side) against the stand-in's signed listing.

#include "support.h"

#include "lib/keyring/keyring.h"
#include "lib/util/base64.h"
#include "lib/util/digest.h"
#include "session_runtime/account_scope.h"
#include "video_assets/credentials.h"
#include "video_assets/listing.h"

#include "../support/fake_shell.h"
#include "../support/private_keyring.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

// POSIX leaves this declaration to the program. It is passed to posix_spawn below, so the child
// runs with this process's environment.
extern char** environ;

using namespace corvane;
using namespace corvane::video_test;
namespace va = corvane::video_assets;

namespace {

// Runs a Python program given on standard input (secrets never in argv).
std::string python(const std::string& program) {
    // The directory must outlive the child that reads the script from it. It does: pclose waits
    // for the child, and the directory goes only when the function returns.
    test_support::TempDir dir("corvane-py");
    const fs::path script = dir.path / "vector.py";
    test_support::write_all(script, program);
    const std::string cmd = "python3 < '" + script.string() + "'";
    // If popen fails, or Python dies before printing, the result is an empty string. Callers have
    // to check for that before they compare.
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 256> buf{};
    while (p && std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    if (p) ::pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Works out the Authorization header with Python's standard library alone, so an error in the C++
// signing code cannot repeat itself in the expected value. The signing key is a chain of HMACs:
// the secret keys the date's, that result keys the region's, then come the service and "request".
// The date is the first eight characters of x_date, for example "20260304" from
// "20260304T050607Z".
std::string python_authorization(const std::string& key_id, const std::string& secret, const std::string& host,
                                  const std::string& body, const std::string& x_date) {
    // Values enter the program as JSON strings, which Python reads as string literals. Quotes and
    // backslashes in a body therefore arrive escaped and cannot end the literal early.
    return python(R"(import hashlib, hmac
key_id = )" + json(key_id).dump() + R"(
secret = )" + json(secret).dump() + R"(
host = )" + json(host).dump() + R"(
body = )" + json(body).dump() + R"(.encode()
x_date = )" + json(x_date).dump() + R"(
short = x_date[:8]
h = lambda b: hashlib.sha256(b).hexdigest()
mac = lambda k, m: hmac.new(k, m.encode(), hashlib.sha256).digest()
payload = h(body)
headers = "content-type:application/json\nhost:%s\nx-content-sha256:%s\nx-date:%s\n" % (host, payload, x_date)
signed = "content-type;host;x-content-sha256;x-date"
canonical = "POST\n/\nAction=ListAssets&Version=2024-01-01\n%s\n%s\n%s" % (headers, signed, payload)
scope = short + "/cn-beijing/ark/request"
to_sign = "HMAC-SHA256\n%s\n%s\n%s" % (x_date, scope, h(canonical.encode()))
k = mac(secret.encode(), short)
for part in ("cn-beijing", "ark", "request"):
    k = mac(k, part)
print("HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s" % (key_id, scope, signed, hmac.new(k, to_sign.encode(), hashlib.sha256).hexdigest()))
)");
}

// A complete set that passes validation, so a test can spoil one field and know that the resulting
// error comes from that field.
va::Credentials pair(const std::string& id = "AKLTdemo-access-key", const std::string& secret = "demo-secret-access-key") {
    va::Credentials c;
    c.api_key = "ark-demo-key";
    c.access_key_id = id;
    c.secret_access_key = secret;
    c.project_name = "default";
    return c;
}

}  // namespace

TEST(AssetSigning, MatchesIndependentlyComputedVectors) {
    // 2026-03-04T05:06:07Z
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772600767));
    // The second row covers a host with a port, which is signed as part of the host, and an empty
    // body, which still has a SHA-256 of its own.
    const struct {
        std::string host;
        std::string body;
    } cases[] = {
        {"open.volcengineapi.com", R"({"Filter":{"GroupType":"AIGC"},"PageNumber":1})"},
        {"127.0.0.1:3001", ""},
        {"open.volcengineapi.com", R"({"Filter":{"GroupType":"AIGC"},"PageNumber":2})"},  // one byte changed
    };
    std::vector<std::string> seen;
    for (const auto& c : cases) {
        // The key id holds "/" and "+", and the secret holds "=", "/" and a non-ASCII letter. The
        // id must appear in the header unencoded, and the secret must enter the HMAC as its plain
        // UTF-8 bytes.
        const auto h = va::video_master_asset_signed_headers(pair("AK/1+", "s3cr=t/ü"), c.host, "ListAssets", c.body, when);
        EXPECT_EQ(h.x_date, "20260304T050607Z");
        EXPECT_EQ(h.x_content_sha256, sha256_hex(c.body));
        const std::string expected = python_authorization("AK/1+", "s3cr=t/ü", c.host, c.body, h.x_date);
        ASSERT_FALSE(expected.empty()) << "python3 gave no vector";
        EXPECT_EQ(h.authorization, expected);
        seen.push_back(h.authorization + h.x_content_sha256);
    }
    EXPECT_NE(seen[0], seen[2]);
    // RFC 4231 case 2 for the HMAC itself.
    std::string hex;
    // Bytes are taken as unsigned so that values from 0x80 up print as two hex digits and not as a
    // negative number.
    for (unsigned char ch : va::video_master_hmac_bytes("Jefe", "what do ya want for nothing?")) hex += fmt::format("{:02x}", ch);
    EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(AssetListingRules, PagingStopsAsTold) {
    // A full page is 100 items. With a total, a full page leads to another only while items
    // remain: page 1 of 101 goes on, page 1 of 100 stops. Without a total, a full page goes on
    // until page 100, where the listing stops regardless. A short page ends it even when the total
    // claims more, as with 99 items of 5000.
    const struct {
        std::size_t items;
        int page;
        std::optional<long long> total;
        bool more;
    } cases[] = {
        {100, 1, 100, false}, {100, 1, std::nullopt, true}, {99, 1, std::nullopt, false}, {99, 1, 5000, false},
        {100, 1, 101, true},  {100, 99, std::nullopt, true}, {100, 100, std::nullopt, false}, {0, 1, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(va::next_page(c.items, c.page, c.total), c.more) << c.items << " items, page " << c.page;
}

// The status picks the wording: 401 points at the keys, 403 at missing permission, and the
// remaining case names the action and the status. The message is found under
// ResponseMetadata.Error, under Error, or under a lower-case error.
TEST(AssetListingRules, ProviderErrorTexts) {
    const json meta = json::parse(R"({"ResponseMetadata":{"Error":{"Message":"签名不匹配"}}})");
    EXPECT_EQ(va::video_master_asset_api_error("ListAssets", 401, meta),
              "rirodiro 云端素材鉴权失败：签名不匹配。请检查 Access Key ID 与 Secret Access Key");
    EXPECT_EQ(va::video_master_asset_api_error("ListAssets", 403, json::parse(R"({"Error":{"Message":"m"}})")),
              "AK/SK 已通过鉴权，但当前账号没有读取 rirodiro 云端素材的权限：m");
    // A message that is not a string counts as no message, so the number 5 gives the text for an
    // unknown error.
    EXPECT_EQ(va::video_master_asset_api_error("ListAssetGroups", 200, json::parse(R"({"error":{"message":5}})")),
              "rirodiro 云端素材接口 ListAssetGroups 返回 HTTP 200：未知供应商错误");
}

TEST(AssetCredentialRules, Validation) {
    // Applies one change to a fresh valid set, so that rows do not affect each other.
    auto with = [](auto change) {
        va::Credentials c = pair();
        change(c);
        return c;
    };
    // The access key id and its secret go together: both empty is accepted, one alone is refused.
    // White space counts as empty for the API key and the project name. The length limit is met
    // from both sides, with 4096 characters accepted and 4097 refused.
    const struct {
        va::Credentials c;
        std::string error;
    } cases[] = {
        {with([](va::Credentials& c) { c.api_key = " "; }), "ARK 视频 API Key 不能为空"},
        {with([](va::Credentials& c) { c.secret_access_key = ""; }), "Access Key ID 与 Secret Access Key 必须同时填写"},
        {with([](va::Credentials& c) { c.access_key_id = c.secret_access_key = ""; }), ""},
        {with([](va::Credentials& c) { c.project_name = "\t"; }), "ProjectName 不能为空"},
        {with([](va::Credentials& c) { c.secret_access_key = std::string(4097, 's'); }), "Secret Access Key 长度超过安全限制"},
        {with([](va::Credentials& c) { c.api_key = std::string(4096, 'k'); }), ""},
    };
    for (const auto& c : cases) {
        auto ok = va::validate_video_master_credentials(c.c);
        // Success is turned into an empty text, so one comparison serves accepted and refused rows
        // alike.
        EXPECT_EQ(ok.ok() ? std::string() : ok.error(), c.error);
    }
}

namespace {

// Runs the credential and listing commands through the registry, with a map in place of the
// keyring and the app's folders under the temporary directory. Tests can then look at, damage or
// count what the commands store.
class CloudAssets : public VideoLive {
protected:
    void SetUp() override {
        // The base set-up has to come first, since the lines after it use the temporary directory,
        // registry, service and session.
        VideoLive::SetUp();
        shell::Folders f;
        f.config = tmp_ / "config";
        f.local_data = tmp_ / "local";
        test_support::fake_shell().set_folders(f);
        // Both functions capture this fixture, so they must be taken out again in TearDown; left
        // in place, they would point to a destroyed object during the next test.
        va::set_secret_store_for_tests(va::SecretStore{
            [this](const std::string& account) -> Result<std::optional<std::string>> {
                std::lock_guard lk(m_);
                ++lookups_;
                auto it = items_.find(account);
                // An account without an item is a successful lookup with an empty value, not an
                // error. The commands can thus tell a missing item from a keyring that failed.
                return it == items_.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
            },
            [this](const std::string& account, const std::string& secret) -> Done<std::string> {
                std::lock_guard lk(m_);
                ++stores_;
                items_[account] = secret;
                return {};
            }});
        va::register_commands(registry_);
        ::setenv("CORVANE_ASSET_API_URL", svc_->origin().c_str(), 1);
        svc_->control("POST", "/__control/assets", json::object());
        scope_ = session_runtime::account_scope(session_);
    }
    void TearDown() override {
        ::unsetenv("CORVANE_ASSET_API_URL");
        // An empty value removes the map-backed store and brings back the real keyring.
        va::set_secret_store_for_tests(std::nullopt);
        VideoLive::TearDown();
    }
    // This and the next two helpers call the commands by name with JSON arguments, so the argument
    // names and the shape of the answer are tested along with the logic.
    Outcome load() { return test_support::call(registry_, "load_video_master_credentials", json::object(), &test_support::fake_shell()); }
    Outcome save(json c) {
        return test_support::call(registry_, "save_video_master_credentials", json{{"credentials", std::move(c)}},
                                  &test_support::fake_shell());
    }
    Outcome list(json request = json::object()) {
        return test_support::call(registry_, "list_video_master_cloud_assets", json{{"request", std::move(request)}},
                                  &test_support::fake_shell());
    }
    // The JSON form of a credential set. Its project name differs from "default", so a stored name
    // can be told from the one answered when nothing is saved.
    json record(const std::string& id = "AKLTdemo-access-key", const std::string& secret = "demo-secret-access-key") {
        return {{"apiKey", "ark-demo-key"}, {"accessKeyId", id}, {"secretAccessKey", secret}, {"projectName", "proj-a"}};
    }

    std::mutex m_;
    std::map<std::string, std::string> items_;
    int lookups_ = 0;
    int stores_ = 0;
    // Names the current account in two places: in the keyring item, after "video-master:", and as
    // the directory that holds the marker file.
    std::string scope_;
};

}  // namespace

TEST_F(CloudAssets, WithoutAMarkerLoadAnswersTheDefaultWithoutAskingTheKeyring) {
    const Outcome out = load();
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json(), json({{"apiKey", ""}, {"accessKeyId", ""}, {"secretAccessKey", ""}, {"projectName", "default"},
                                {"apiKeySet", false}, {"secretAccessKeySet", false}}));
    // The marker file alone decides whether the keyring is asked. Without it, load must not touch
    // the keyring at all.
    EXPECT_EQ(lookups_, 0);
}

TEST_F(CloudAssets, SavedPerAccountAndNeverAnsweredBack) {
    ASSERT_TRUE(save(record()).ok());
    EXPECT_EQ(stores_, 1);
    ASSERT_EQ(items_.count("video-master:" + scope_), 1u);
    // The marker is a fixed text without any credentials. It only records that this account has a
    // keyring item.
    EXPECT_EQ(test_support::read_all(tmp_ / "config" / "video-master" / scope_ / "video-master-credentials.bin"),
              "macos-keychain-v1");
    // The key id comes back as saved, but both secrets come back empty, and the two flags tell
    // that they are set.
    const Outcome out = load();
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json(), json({{"apiKey", ""}, {"accessKeyId", "AKLTdemo-access-key"}, {"secretAccessKey", ""},
                                {"projectName", "proj-a"}, {"apiKeySet", true}, {"secretAccessKeySet", true}}));
    // The item holds the record's JSON in Base64, keys in the record's order.
    EXPECT_EQ(items_["video-master:" + scope_],
              base64::encode(std::string(R"({"apiKey":"ark-demo-key","accessKeyId":"AKLTdemo-access-key",)"
                                         R"("secretAccessKey":"demo-secret-access-key","projectName":"proj-a"})")));
    // No secret in any file outside the keyring.
    for (auto& e : fs::recursive_directory_iterator(tmp_)) {
        if (!e.is_regular_file()) continue;
        const std::string bytes = test_support::read_all(e.path());
        EXPECT_EQ(bytes.find("demo-secret-access-key"), std::string::npos) << e.path();
        EXPECT_EQ(bytes.find("ark-demo-key"), std::string::npos) << e.path();
    }
}

TEST_F(CloudAssets, EmptySecretsKeepTheStoredOnesForTheSameKeyId) {
    ASSERT_TRUE(save(record()).ok());
    // Load answers empty secrets, so a form that is filled from it and saved again sends them back
    // empty. Such a save must change the project name without wiping the stored keys.
    ASSERT_TRUE(save({{"apiKey", ""}, {"accessKeyId", "AKLTdemo-access-key"}, {"secretAccessKey", ""},
                      {"projectName", "proj-b"}}).ok());
    // Reads through the internal function, because the load command would blank the very secrets
    // that are compared here.
    auto read = va::read_video_master_credentials(&test_support::fake_shell());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->api_key, "ark-demo-key");
    EXPECT_EQ(read->secret_access_key, "demo-secret-access-key");
    EXPECT_EQ(read->project_name, "proj-b");
    // Another key id never inherits the stored secret; clearing the id clears the pair.
    EXPECT_EQ(save(record("AKLTother", "")).error_text(), "Access Key ID 与 Secret Access Key 必须同时填写");
    // With both fields empty the stored secret is not filled in, although it was sent empty as in
    // the save above. The API key alone makes a valid record, but listing then refuses for want of
    // the pair.
    ASSERT_TRUE(save(record("", "")).ok());
    read = va::read_video_master_credentials(&test_support::fake_shell());
    EXPECT_EQ(read->secret_access_key, "");
    EXPECT_EQ(list().error_text(), "请先在 rirodiro 配置中填写并保存 Access Key ID 与 Secret Access Key");
}

TEST_F(CloudAssets, DamagedItemsAndAMissingItem) {
    const fs::path marker = tmp_ / "config" / "video-master" / scope_ / "video-master-credentials.bin";
    // The marker's content does not matter here: "x" is enough to make load ask the keyring. Once
    // a marker exists, a missing item is an error and no longer the default answer.
    test_support::write_all(marker, "x");
    EXPECT_EQ(load().error_text(), "macOS 钥匙串中没有应用安全数据");
    items_["video-master:" + scope_] = "not base64!";
    // Only the start of the text is compared, since the decoder's own detail follows it. The steps
    // after this get one stage further each time: valid Base64 that is not an object, then an
    // object with a blank project name.
    EXPECT_EQ(load().error_text().rfind("解析 macOS 钥匙串数据失败: ", 0), 0u);
    items_["video-master:" + scope_] = base64::encode(std::string("[1]"));
    EXPECT_EQ(load().error_text().rfind("解析 rirodiro 配置失败: ", 0), 0u);
    // Two spaces take the place of the six characters of "proj-a". The rules for saving thus also
    // hold for a record read back from the keyring.
    items_["video-master:" + scope_] = base64::encode(record().dump().replace(record().dump().find("proj-a"), 6, "  "));
    EXPECT_EQ(load().error_text(), "ProjectName 不能为空");
}

TEST_F(CloudAssets, ListsBothTypesWithSignedRequests) {
    ASSERT_TRUE(save(record()).ok());
    const Outcome out = list();
    ASSERT_TRUE(out.ok()) << out.error_text();
    const json& cat = out.json();
    EXPECT_EQ(cat["projectName"], "proj-a");
    // Without a groupType the request covers both types, and the results are joined in order,
    // LivenessFace before AIGC. That is why the first AIGC group stands at index 2.
    ASSERT_EQ(cat["groups"].size(), 4u);
    ASSERT_EQ(cat["assets"].size(), 6u);
    EXPECT_EQ(cat["groups"][0]["groupType"], "LivenessFace");  // absent in the item: the listed type
    EXPECT_EQ(cat["groups"][2]["id"], "group-AIGC-1");
    EXPECT_EQ(cat["assets"][1]["errorCode"], "E1");
    EXPECT_EQ(cat["assets"][3]["groupType"], "AIGC");
    const auto posts = requests("/");
    // One request for groups and one for assets, for each of the two types.
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[0]["query"]["Action"], "ListAssetGroups");
    EXPECT_EQ(posts[1]["query"]["Action"], "ListAssets");
    EXPECT_EQ(posts[1]["body"]["Filter"]["Statuses"], json({"Active", "Processing", "Failed"}));
    // Type names are matched exactly, so lower case is refused and not folded.
    EXPECT_EQ(list({{"groupType", "aigc"}}).error_text(), "云端素材类型必须是 LivenessFace 或 AIGC");
}

TEST_F(CloudAssets, PagingAndAWrongSecret) {
    ASSERT_TRUE(save(record()).ok());
    // The total of 100 is reached with the first full page, so no second page of groups is asked
    // for.
    svc_->control("POST", "/__control/assets", {{"groups", 100}, {"assets", 0}, {"withTotal", true}});
    ASSERT_TRUE(list({{"groupType", "AIGC"}}).ok());
    EXPECT_EQ(requests("/").size(), 2u);  // one page of groups, one of assets
    // Starts the request count afresh, and the listing is then set up again, this time without a
    // total. A full page no longer shows that it is the last, so the same 100 groups cost three
    // requests in place of two.
    svc_->reset();
    svc_->control("POST", "/__control/assets", {{"groups", 100}, {"assets", 0}, {"withTotal", false}});
    const Outcome out = list({{"groupType", "AIGC"}});
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["groups"].size(), 100u);
    EXPECT_EQ(requests("/").size(), 3u);  // a second (empty) page of groups
    // The key id stays the same and only the secret is wrong, so the refusal comes from the
    // signature check. The provider's message is set into the text for a 401.
    ASSERT_TRUE(save(record("AKLTdemo-access-key", "wrong")).ok());
    EXPECT_EQ(list().error_text(),
              "rirodiro 云端素材鉴权失败：the request signature does not match。请检查 Access Key ID 与 Secret Access Key");
}

namespace {

// Every readable process whose arguments hold one of `needles`, as "pid: needle".
std::vector<std::string> argv_holding(const std::vector<std::string>& needles) {
    std::vector<std::string> hits;
    std::error_code ec;
    // With an error code given, a system without /proc yields an empty range and no exception.
    for (auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Arguments are separated by NUL bytes here, hence the binary read into a string, which
        // can hold them. A process that has ended or may not be read gives an empty text and so no
        // hit.
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        const std::string args((std::istreambuf_iterator<char>(in)), {});
        for (const auto& n : needles)
            if (args.find(n) != std::string::npos) hits.push_back(pid + ": " + n);
    }
    return hits;
}

// Every file under `roots` that holds one of `needles`, but for `skip`.
std::vector<std::string> files_holding(const std::vector<fs::path>& roots, const std::vector<std::string>& needles,
                                       const fs::path& skip) {
    std::vector<std::string> hits;
    for (const auto& root : roots) {
        std::error_code ec;
        // The walk advances with increment(ec), because ++ would throw when a directory vanishes
        // or cannot be read along the way.
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path() == skip) {
                // Without this the walk would pass over the skipped directory's own entry but
                // still go down into it.
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(ec)) continue;
            const std::string bytes = test_support::read_all(it->path());
            for (const auto& n : needles)
                if (bytes.find(n) != std::string::npos) hits.push_back(it->path().string() + ": " + n);
        }
    }
    return hits;
}

// A child with `secret` among its arguments, running until this goes away.
struct ChildWithSecretInArgv {
    explicit ChildWithSecretInArgv(std::string secret) {
        // One pipe keeps the child waiting on its input, the other carries its "ready" line back.
        int in[2], out[2];
        if (::pipe(in) != 0) return;
        if (::pipe(out) != 0) return;
        // After the script, "sh" becomes $0 and the secret $1. The script never uses it, but it
        // shows in the process's arguments.
        std::vector<std::string> args = {"/bin/sh", "-c", "echo ready; read line", "sh", std::move(secret)};
        // These pointers lead into the strings of args, which must therefore stay unchanged until
        // posix_spawn has returned. The null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // The child must not keep the write end of its own input. If it did, closing the parent's
        // end would not end its read, and the destructor would wait for ever.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        // posix_spawn reports failure by its return value. Setting pid to -1 makes the loop below
        // and the destructor pass over a child that never started.
        if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // Its arguments are in place once it runs the script.
        char c = 0;
        // The parent has closed its copy of the write end, so a child that dies before printing
        // ends this loop with end of file and does not block it.
        while (pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
        }
        ::close(out[0]);
    }
    ~ChildWithSecretInArgv() {
        // This has to come before waitpid: the child leaves only at the end of its input, so the
        // other order would never finish.
        if (stdin_ >= 0) ::close(stdin_);  // end of input: the child leaves
        int st = 0;
        if (pid > 0) ::waitpid(pid, &st, 0);
    }
    pid_t pid = -1;
    int stdin_ = -1;
};

// The credentials in a private Secret Service, against a stand-in that
// accepts only a distinctive secret access key.
class CloudAssetSecrets : public CloudAssets {
protected:
    static constexpr const char* kSecret = "sk-canary-3f9d71e2b8a4-never-in-argv";
    static constexpr const char* kApiKey = "ark-canary-c05e48a1d7";

    static void SetUpTestSuite() {
        keyring_ = new test_support::PrivateKeyring();
        // The stand-in reads the pair it accepts from its environment.
        ::setenv("CORVANE_ASSET_SECRET_ACCESS_KEY", kSecret, 1);
        // The service must start while the variable is set, as a process gets its environment at
        // its start. Removing the variable afterwards keeps the secret out of processes that are
        // started later.
        start_service();
        ::unsetenv("CORVANE_ASSET_SECRET_ACCESS_KEY");
    }
    static void TearDownTestSuite() {
        CloudAssets::TearDownTestSuite();
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (!keyring_->ok()) GTEST_SKIP() << "no private Secret Service could be started";
        CloudAssets::SetUp();
        // Must follow the base set-up, which has just put the map in place; otherwise the commands
        // would never reach the keyring under test.
        va::set_secret_store_for_tests(std::nullopt);  // the real keyring
        shell::Folders f;
        // Puts the app's files under the keyring's home, so that one scan of that directory covers
        // both.
        f.config = keyring_->home() / "cfg" / "corvane";
        f.local_data = keyring_->home() / "share" / "corvane";
        test_support::fake_shell().set_folders(f);
    }

    static test_support::PrivateKeyring* keyring_;
};

test_support::PrivateKeyring* CloudAssetSecrets::keyring_ = nullptr;

}  // namespace

TEST_F(CloudAssetSecrets, NoSecretInAnyProcessArgumentsOrFileOutsideTheKeyring) {
    const fs::path home = keyring_->home();
    const fs::path keyring_store = home / "share" / "keyrings";  // the Secret Service's own (encrypted) files
    json saved = record("AKLTdemo-access-key", kSecret);
    saved["apiKey"] = kApiKey;

    // A first save gives the keyring item's text, itself a secret.
    const Outcome first = save(saved);
    ASSERT_TRUE(first.ok()) << first.error_text();
    const auto item = keyring::lookup(va::kSecretService, va::keyring_account(scope_));
    ASSERT_TRUE(item.ok() && item->has_value()) << "the save reached the keyring";
    // The item's text holds the same secrets in Base64, where a search for their plain spelling
    // would miss them. It is therefore looked for as a third needle.
    const std::vector<std::string> needles = {kSecret, kApiKey, **item};

    // Children started along the way are looked for while the commands run,
    // and every process once they are done.
    std::atomic<bool> done{false};
    std::set<std::string> seen;
    // Polls until told to stop, gathering hits in a set so that one process seen many times counts
    // once. Only this thread touches the set until it is joined.
    std::thread watch([&] {
        while (!done)
            for (auto& hit : argv_holding(needles)) seen.insert(hit);
    });
    // Saves again with the watcher running, since the item's text was not known to search for
    // during the first save.
    const Outcome resaved = save(saved);
    const Outcome loaded = load();
    const Outcome listed = list({{"groupType", "AIGC"}});
    done = true;
    // The join comes before the assertions, because a failed ASSERT returns at once, and
    // destroying a thread that is still joinable ends the whole program.
    watch.join();
    ASSERT_TRUE(resaved.ok()) << resaved.error_text();
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    EXPECT_EQ(loaded.json()["secretAccessKeySet"], true);
    ASSERT_TRUE(listed.ok()) << listed.error_text();  // signed with the canary: the stand-in checked it
    ASSERT_FALSE(requests("/").empty());

    EXPECT_EQ(seen, std::set<std::string>());
    EXPECT_EQ(argv_holding(needles), std::vector<std::string>());
    // The keyring's own directory is left out, as that is where the secrets belong.
    EXPECT_EQ(files_holding({home, tmp_}, needles, keyring_store), std::vector<std::string>());

    // The scanners do see a secret where it must not be.
    {
        // The empty results above would also come from a scan that finds nothing at all. This
        // child, and the file written after it, show that a real leak is reported, with the
        // expected process or path and nothing else.
        ChildWithSecretInArgv child(kSecret);
        ASSERT_GT(child.pid, 0);
        EXPECT_EQ(argv_holding({kSecret}), std::vector<std::string>({std::to_string(child.pid) + ": " + kSecret}));
    }
    // Written only after the scan that expects no hits, which it would otherwise break. The "x" in
    // front shows that a secret is found inside a longer text too.
    test_support::write_all(home / "cfg" / "corvane" / "leak.txt", std::string("x") + kSecret);
    EXPECT_EQ(files_holding({home, tmp_}, {kSecret}, keyring_store),
              std::vector<std::string>({(home / "cfg" / "corvane" / "leak.txt").string() + ": " + kSecret}));
}
