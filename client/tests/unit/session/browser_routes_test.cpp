// The stand-in's routes for a plain browser: sign-in without an installation
// key (bearer-only session) and the latency probe.

#include "../support/local_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

// status stays 0 when the transfer itself fails, which no HTTP answer can produce.
struct Reply {
    long status = 0;
    Json body;
};

// libcurl may deliver a body in several pieces, so each is appended; returning fewer than s * n
// bytes would make it abort the transfer.
size_t collect(char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
}

// Sends a POST when a body is given and a GET otherwise; an empty bearer leaves the Authorization
// header out altogether.
Reply send(const std::string& url, const std::optional<Json>& post, const std::string& bearer = "") {
    CURL* c = curl_easy_init();
    // payload has to outlive the transfer, since CURLOPT_POSTFIELDS keeps the pointer and copies
    // nothing.
    std::string out, payload = post ? post->dump() : "";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps proxy settings in the environment from catching the loopback requests.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
    const std::string auth = "Authorization: Bearer " + bearer;
    if (!bearer.empty()) h = curl_slist_append(h, auth.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    if (post) curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    Reply r;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // The header list belongs to the caller and is in use until the transfer ends, so it is freed
    // after perform.
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    // With exceptions off, a body that isn't JSON becomes a discarded value, and the caller can
    // still check the status.
    r.body = Json::parse(out, nullptr, false);
    return r;
}

}  // namespace

TEST(StandInBrowserRoutes, SignInWithoutAKeyAndTheLatencyProbe) {
    corvane::test_support::LocalService svc;
    const std::string o = svc.origin();

    Reply health = send(o + "/api/health?t=1734000000000", std::nullopt);
    EXPECT_EQ(health.status, 200);

    // No installationPublicKey is sent, which is what makes the session bearer-only.
    Reply login = send(o + "/api/client/login", Json{{"username", "demo"}, {"password", "demo-password"}});
    ASSERT_EQ(login.status, 200) << login.body.dump();
    const std::string token = login.body["data"]["session"]["accessToken"];
    // The browser's heartbeat carries the bearer token alone.
    Reply beat = send(o + "/api/client/sessions/heartbeat", Json::object(), token);
    EXPECT_EQ(beat.status, 200) << beat.body.dump();
    EXPECT_EQ(send(o + "/api/client/sessions/heartbeat", Json::object()).status, 401);

    // A key that does not parse is still refused.
    Reply bad = send(o + "/api/client/login",
                     Json{{"username", "demo"}, {"password", "demo-password"}, {"installationPublicKey", "junk"}});
    // 400 for the unreadable key, although the password is right; the wrong password below gets
    // 401.
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(send(o + "/api/client/login", Json{{"username", "demo"}, {"password", "wrong"}}).status, 401);
}
