// The session runtime against a private stand-in service on loopback, on the
// manual clock.

#include "lib/client_service/account.h"
#include "lib/client_service/helpers.h"
#include "client_updates/updates.h"
#include "lib/http/client.h"
#include "lib/util/base64.h"
#include "session_runtime/checks.h"
#include "session_runtime/heartbeat.h"
#include "session_runtime/managed.h"
#include "session_runtime/session_command.h"

#include "../support/fake_shell.h"
#include "../support/run.h"
#include "../support/service_fixture.h"

// GCC 12 misreads asio's coroutine frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace corvane;
using namespace corvane::session_runtime;
using namespace std::chrono_literals;
using Clock = runtime::AppClock;
using test_support::run;
using test_support::wait_for_state;

namespace {

class LiveSession : public test_support::ServiceTest {
protected:
    void SetUp() override {
        test_support::fake_shell();
        // Manual time starts before anything is reset, so deadlines set by the test are on the
        // clock it controls.
        Clock::set_manual(true);
        reset_for_tests();
        svc_->reset();
        // Clearing comes last, so events sent while resetting don't count in a test.
        test_support::fake_shell().clear();
    }
    void TearDown() override {
        // The session goes while its clock is still in force; its deadlines mean nothing once real
        // time is back.
        reset_for_tests();
        Clock::set_manual(false);
    }

    client_service::ClientLoginRequest login_request() { return test_support::demo_login(*svc_); }
    // run blocks the test until the coroutine is done. The key is generated in memory for each
    // sign-in, so no keyring is involved.
    Result<Json> sign_in() {
        return run(client_service::sign_in(login_request(), [] { return SigningKey::generate(); }));
    }
    // Returns a value, so it can use just EXPECT: a failed sign-in is reported and the test goes
    // on with an empty session. The copy it returns isn't updated by later renewals, which several
    // tests rely on to compare before and after.
    NativeSession signed_in() {
        auto r = sign_in();
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        auto s = native_session_snapshot();
        EXPECT_TRUE(s.ok());
        return s.ok() ? *s : NativeSession{};
    }
    std::vector<test_support::FakeShell::Emitted> session_events() {
        return test_support::fake_shell().events("client-session-state");
    }
};

// Sends a GET with the current session's credentials and reads the whole body. The path is taken
// by value because the coroutine can outlive the caller's argument.
asio::awaitable<Result<std::string, ManagedError>> get_bytes(std::string path) {
    auto snap = native_session_snapshot();
    if (!snap) co_return fail_with(ManagedError::decode(snap.error()));
    auto url = http::Url::parse(snap->server_url + path);
    auto req = managed_request_auth(http::Request{}, "GET", *url);
    if (!req) co_return fail_with(ManagedError::decode(req.error()));
    auto res = co_await std::move(*req).send();
    if (!res) co_return fail_with(std::move(res).error());
    // The HTTP status isn't judged here: a 401 with a body comes back as a success, and the caller
    // looks into the body.
    co_return co_await std::move(*res).bytes();
}

}  // namespace

TEST_F(LiveSession, SignInKeepsCredentialsNative) {
    auto r = sign_in();
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& login = (*r)["data"]["login"]["data"];
    // The page gets the same fixed text for token and API key; the real token stays in the native
    // session and is looked for in the whole reply below.
    EXPECT_EQ(login["accessToken"], "managed-session");
    EXPECT_EQ(login["apiKey"], "managed-session");
    // The page sees the id as the number the service sent, while the native session keeps it as
    // text, the form the token's sub claim has.
    EXPECT_EQ(login["user"]["id"], 42);
    EXPECT_EQ((*r)["data"]["heartbeat"]["data"]["status"], "connected");
    auto snap = native_session_snapshot();
    ASSERT_TRUE(snap.ok());
    EXPECT_EQ(snap->user_id, "42");
    EXPECT_EQ(snap->gateway_base_url, svc_->origin() + "/gateway/newapi");
    EXPECT_EQ(r->dump().find(snap->access_token), std::string::npos);
    auto logins = svc_->requests("/api/client/login");
    ASSERT_EQ(logins.size(), 1u);
    // Just the start is compared, as the rest differs with every generated key.
    EXPECT_EQ(logins[0]["body"]["installationPublicKey"].get<std::string>().rfind("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA", 0), 0u);
    EXPECT_EQ(logins[0]["body"]["reportedPublicIp"], "127.0.0.1");
    // Sign-in is the request that obtains the session, so there is no token to send yet.
    EXPECT_FALSE(logins[0]["hasAuthorization"].get<bool>());
}

TEST_F(LiveSession, ProofIsAcceptedAndATamperedOrReplayedOneIsRefused) {
    signed_in();
    auto body = run(get_bytes("/api/client/status?user_id=42"));
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(Json::parse(*body)["success"], true);
    auto req = svc_->requests("/api/client/status");
    ASSERT_EQ(req.size(), 1u);
    const std::string proof = req[0]["dpop"];
    auto parts = proof.substr(0, proof.find('.', proof.find('.') + 1));
    std::vector<std::uint8_t> claim_bytes;
    // Takes the piece between the first and the last dot, which holds the claims.
    ASSERT_EQ(base64::decode_url(proof.substr(proof.find('.') + 1, proof.rfind('.') - proof.find('.') - 1), claim_bytes),
              base64::Error::None);
    auto claims = Json::parse(claim_bytes.begin(), claim_bytes.end());
    EXPECT_EQ(claims["htm"], "GET");
    // The request went out with ?user_id=42, but the proof names the path alone.
    EXPECT_EQ(claims["htu"], "/api/client/status");
    // 22 characters are what 16 bytes take in base64url without padding.
    EXPECT_EQ(claims["jti"].get<std::string>().size(), 22u);

    // The same headers again (a replay), and with a flipped signature byte.
    auto snap = *native_session_snapshot();
    auto url = *http::Url::parse(svc_->origin() + "/api/client/status");
    // Builds the request by hand instead of through managed_request_auth, so the test can pair the
    // valid token with any proof it likes.
    auto send_with = [&](std::string dpop) {
        http::Request r;
        r.url = url.text();
        r.header("Authorization", "Bearer " + snap.access_token, true);
        r.header("DPoP", std::move(dpop));
        return run(http::fetch(std::move(r)));
    };
    auto fresh = *dpop_proof(snap.signing_key, "GET", url);
    auto ok = send_with(fresh);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->head.status, 200);
    // The signature is still right; the proof is refused because the service has already seen it
    // once.
    auto replay = send_with(fresh);
    EXPECT_EQ(replay->head.status, 401);
    EXPECT_EQ(Json::parse(replay->body)["code"], "SESSION_PROOF_INVALID");
    auto tampered = *dpop_proof(snap.signing_key, "GET", url);
    // Picks a letter that differs from the one there, so the proof is changed whatever it ended
    // with.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    auto bad = send_with(tampered);
    EXPECT_EQ(bad->head.status, 401);
    // Well formed and correctly signed, but by a key other than the one given at sign-in, to which
    // the session is tied.
    auto other_key = *dpop_proof(SigningKey::generate(), "GET", url);
    EXPECT_EQ(send_with(other_key)->head.status, 401);
    // Signed for POST and sent with a GET: the method in the proof has to match the request.
    auto wrong_method = *dpop_proof(snap.signing_key, "POST", url);
    EXPECT_EQ(send_with(wrong_method)->head.status, 401);
}

TEST_F(LiveSession, CredentialsGoOnlyToTheSessionOriginUnderThePrefixes) {
    signed_in();
    const std::string o = svc_->origin();
    const std::string port = std::to_string(svc_->port());
    struct Case {
        std::string url;
        bool attached;
    };
    const std::vector<Case> cases = {
        {o + "/api/client/status?user_id=7", true},
        {o + "/api/client/", true},
        {o + "/gateway/newapi/v1/images/generations", true},
        {"http://localhost:" + port + "/api/client/status", false},
        {"http://127.0.0.1:1/api/client/status", false},
        {"https://127.0.0.1:" + port + "/api/client/status", false},
        {o + "/api/client", false},
        {o + "/gateway/newapi", false},
        {o + "/api/clients/x", false},
        {o + "/api/client/../admin", false},
        {o + "/gateway/newapi/../../api/client/status", true},
        // Dot segments the URL parser leaves encoded, decoded the way a service would.
        {o + "/gateway/newapi/%2e%2e/%2e%2e/x", false},
        {o + "/gateway/newapi/%2E%2E/%2E%2E/x", false},
        {o + "/gateway/newapi/%2e%2E/x", false},
        {o + "/gateway/newapi/.%2e/x", false},
        {o + "/gateway/newapi/%2E./x", false},
        {o + "/api/client/%2e/status", false},
        {o + "/api/client/x/%2e%2e", false},
        {o + "/api/client/%2e%2e%2fadmin", false},
        {o + "/api/client/%2e%2e%5cadmin", false},
        {o + "/api/client/a%2e%2eb", true},
        {o + "/api/client/%2e%2e%2e", true},
        {o + "/api/client/v1.2/status", true},
    };
    for (const auto& c : cases) {
        auto url = http::Url::parse(c.url);
        ASSERT_TRUE(url.ok()) << c.url;
        // No request is sent in this loop; attaching the credentials is the step that decides.
        auto r = managed_request_auth(http::Request{}, "GET", *url);
        EXPECT_EQ(r.ok(), c.attached) << c.url;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), "拒绝向非会话服务地址发送凭据") << c.url;
        }
        if (r.ok()) {
            // The checked, normalised URL is what gets sent; redirects never followed.
            EXPECT_EQ(r->request().url, url->text());
            // No plain double dot may be left for the service to resolve to some other path than
            // the one checked.
            EXPECT_EQ(r->request().url.find(".."), std::string::npos);
            EXPECT_FALSE(r->request().follow_redirects);
        }
    }
    // Default ports count: https without a port is https on 443.
    auto a = *http::Url::parse("https://svc.example/api/client/x");
    // Host names compare without regard to case, and port 443 is the same as none under https.
    EXPECT_TRUE(a.same_origin(*http::Url::parse("https://SVC.example:443/api/client/status")));
    EXPECT_FALSE(a.same_origin(*http::Url::parse("https://svc.example:8443/api/client/status")));
    EXPECT_FALSE(a.same_origin(*http::Url::parse("http://svc.example/api/client/status")));
}

TEST_F(LiveSession, OverlappingSignInsLeaveOnlyTheSecond) {
    // The first is held at the service until the second has signed in.
    svc_->script({{"path", "/api/client/login"}, {"hold", "first"}});
    // Runs in the background because it can't finish until release; a blocking run would hang the
    // test.
    auto first = asio::co_spawn(asio::make_strand(runtime::get().io()),
                                client_service::sign_in(login_request(), [] { return SigningKey::generate(); }),
                                asio::use_future);
    // The second sign-in must start after the first has reached the service, or the hold could
    // catch the wrong one. The scripted answer applies to one request, so the second passes
    // freely.
    ASSERT_TRUE(wait_for_state([&] { return svc_->requests("/api/client/login").size() == 1; }));
    auto second = sign_in();
    ASSERT_TRUE(second.ok()) << second.error();
    svc_->release("first");
    auto r1 = first.get();
    ASSERT_FALSE(r1.ok());
    // The first gets a good answer after all, but another sign-in has begun since, so it reports
    // cancellation and leaves the session alone.
    EXPECT_EQ(r1.error(), "SESSION_CANCELLED");
    auto snap = native_session_snapshot();
    ASSERT_TRUE(snap.ok());
    // The generation tells the sign-ins apart; the one kept must be the one the second reply
    // announced.
    EXPECT_EQ(snap->generation, (*second)["data"]["login"]["data"]["session"]["generation"].get<std::uint64_t>());
}

TEST_F(LiveSession, AnEndedLeaseSendsOneExpiredEventThenReadsAsSignedOut) {
    auto s = signed_in();
    // 1 ms beyond the remaining lease is enough to end it, with no request made.
    Clock::advance(remaining(s) + 1ms);
    auto first = native_session_snapshot();
    ASSERT_FALSE(first.ok());
    // The read that finds the lease over clears the session and sends the event. The next one
    // finds nobody signed in, so it gives another text and sends nothing.
    EXPECT_EQ(first.error(), "SESSION_EXPIRED");
    auto second = native_session_snapshot();
    EXPECT_EQ(second.error(), "登录会话已失效，请重新登录");
    auto ev = session_events();
    ASSERT_EQ(ev.size(), 1u);
    // The whole payload is compared, so an added or missing field fails too. failures reads 5
    // although no heartbeat failed.
    EXPECT_EQ(ev[0].payload, (Json{{"status", "expired"},
                                   {"failures", 5},
                                   {"sessionId", s.session_id},
                                   {"generation", s.generation},
                                   {"message", "登录会话已失效，请重新登录"}}));
}

TEST_F(LiveSession, AWallClockSetForwardEndsTheLease) {
    auto s = signed_in();
    // jump_wall leaves the monotonic clock where it was, so the monotonic deadline is still ahead;
    // the lease has to be ended by the wall clock.
    Clock::jump_wall(remaining(s) + 1s);
    EXPECT_EQ(ensure_current(s).error(), "SESSION_EXPIRED");
    EXPECT_FALSE(native_session_snapshot().ok());
}

TEST_F(LiveSession, ClearOnlyTouchesTheSameSession) {
    auto s = signed_in();
    auto older = s;
    // Same id, one generation back: what a late task from before a renewed sign-in would hold.
    older.generation -= 1;
    auto other = s;
    other.session_id = "sess-x";
    EXPECT_FALSE(clear_session_if_current(older, true));
    EXPECT_FALSE(clear_session_if_current(other, true));
    // An event for a session that isn't the current one is dropped rather than sent.
    emit(other, "connected", 0);
    EXPECT_TRUE(session_events().empty());
    // The session is really cleared here, and with false as the second argument no event goes out.
    EXPECT_TRUE(clear_session_if_current(s, false));
    EXPECT_TRUE(session_events().empty());
}

TEST_F(LiveSession, ATerminalCodeClearsTheSessionAndStillReturnsTheBody) {
    signed_in();
    // The scripted answer replaces the normal one for a single request.
    svc_->script({{"path", "/api/client/status"}, {"status", 401}, {"body", {{"code", "SESSION_REVOKED"}}}});
    auto body = run(get_bytes("/api/client/status"));
    ASSERT_TRUE(body.ok());
    // The caller still gets the body the runtime has looked into, so inspecting it must not use it
    // up.
    EXPECT_EQ(Json::parse(*body)["code"], "SESSION_REVOKED");
    EXPECT_EQ(native_session_snapshot().error(), "登录会话已失效，请重新登录");
    ASSERT_EQ(session_events().size(), 1u);
    EXPECT_EQ(session_events()[0].payload["status"], "expired");

    // 65,536 bytes are not inspected.
    signed_in();
    // The same code, in a body filled up to 65,536 bytes: the request succeeds and the session
    // stays, as the last line checks.
    svc_->script({{"path", "/api/client/status"}, {"status", 401}, {"body", R"({"code":"SESSION_REVOKED"})"}, {"size", 65536}});
    auto big = run(get_bytes("/api/client/status"));
    EXPECT_TRUE(big.ok());
    EXPECT_TRUE(native_session_snapshot().ok());
}

TEST_F(LiveSession, SignOutDuringAStreamEndsItWithin100msOfVirtualTime) {
    auto s = signed_in();
    // 1000 chunks at 200 ms apart would take 200 s, so the stream can't end by itself within the
    // test.
    svc_->script({{"path", "/gateway/newapi/v1/stream"}, {"status", 200}, {"body", "data: x\n\n"},
                  {"chunks", 1000}, {"chunkIntervalMs", 200}, {"contentType", "text/event-stream"}});
    auto strand = asio::make_strand(runtime::get().io());
    // Set on a runtime thread and read by the test thread, hence atomic.
    std::atomic<bool> streaming{false};
    auto f = asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<std::pair<bool, std::string>> {
            auto url = *http::Url::parse(svc_->origin() + "/gateway/newapi/v1/stream");
            auto req = managed_request_auth(http::Request{}, "GET", url);
            auto res = co_await std::move(*req).send();
            if (!res) co_return std::pair{false, res.error().text()};
            auto first = co_await res->chunk();
            if (!first || !first->has_value()) co_return std::pair{false, std::string("no first chunk")};
            streaming = true;
            for (;;) {
                auto c = co_await res->chunk();
                if (!c) co_return std::pair{true, c.error().text()};
                if (!c->has_value()) co_return std::pair{false, std::string("ended")};
            }
        },
        asio::use_future);
    // Also stops waiting when the coroutine has ended early, so a failed request shows its text
    // instead of running into the time limit.
    ASSERT_TRUE(wait_for_state([&] { return streaming.load() || f.wait_for(0s) == std::future_status::ready; }));
    // get runs just when the assertion fails; a future can be read once, and the good path needs
    // it further down.
    ASSERT_TRUE(streaming.load()) << f.get().second;
    ASSERT_TRUE(clear_session_if_current(s, false));
    // The stream's watch on its session runs on virtual time, so nothing would notice the sign-out
    // until the clock moves. The 2 s below are real time and merely bound the wait.
    Clock::advance(100ms);
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    // cancelled is true in one case: a chunk after the first came back as an error. A stream that
    // ended normally or never began gives false.
    auto [cancelled, text] = f.get();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(text, "SESSION_CANCELLED");
    // The transfer is let go once its connection has closed.
    EXPECT_TRUE(wait_for_state([] { return http::active_transfers() == 0u; }));
}

TEST_F(LiveSession, BoundCommandsEndWithTheirSession) {
    // Nobody signed in: the body never starts.
    bool started = false;
    // session_command looks up the session first and hands it to the body, so without one the body
    // is not even called.
    auto none = run(session_command([&](const CommandSession&) -> asio::awaitable<Outcome> {
        started = true;
        co_return Outcome::value(1);
    }));
    EXPECT_EQ(none.error_text(), "登录会话已失效，请重新登录");
    EXPECT_FALSE(started);

    // A body that finishes just as its session is replaced reports the replacement.
    signed_in();
    // The nested sign-in replaces the session the command was bound to. The body then returns 1,
    // but the session is checked again at the end and the value is thrown away.
    auto raced = run(session_command([this](const CommandSession&) -> asio::awaitable<Outcome> {
        (void)sign_in();
        co_return Outcome::value(1);
    }));
    EXPECT_EQ(raced.error_text(), "SESSION_CANCELLED");

    // A renewal does not disturb it; a sign-out ends a waiting body within 100 ms.
    auto s = signed_in();
    // Tells the test that the timer is set; moving the clock earlier would leave nothing waiting
    // to be cancelled.
    std::atomic<bool> waiting{false};
    auto f = asio::co_spawn(asio::make_strand(runtime::get().io()),
                            session_command([&waiting](const CommandSession&) -> asio::awaitable<Outcome> {
                                runtime::Timer t(co_await asio::this_coro::executor);
                                // An hour of virtual time, which the test never lets pass, so the
                                // body can't end by itself.
                                t.expires_after(1h);
                                waiting = true;
                                co_await t.async_wait(asio::use_awaitable);
                                co_return Outcome::value(1);
                            }),
                            asio::use_future);
    ASSERT_TRUE(wait_for_state([&] { return waiting.load(); }));
    // Changes the stored token and keeps id and generation, as a renewal does; it is those two
    // that bind the command.
    ASSERT_TRUE(with_stored_session(s, [](NativeSession& st) { st.access_token += "x"; }).ok());
    // Three times the 100 ms within which a lost session must be noticed, so a command that took
    // the new token for a new session would have ended by now.
    Clock::advance(300ms);
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
    clear_session_if_current(s, false);
    Clock::advance(100ms);
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(f.get().error_text(), "SESSION_CANCELLED");
}

TEST_F(LiveSession, SignOutReleasesOrGivesUpAfterTwoSeconds) {
    // Signing out with nobody signed in is a success that released nothing, and no request is
    // sent.
    EXPECT_EQ(run(client_service::sign_out())->at("data")["released"], false);
    EXPECT_TRUE(svc_->requests("/api/client/sessions/logout").empty());

    signed_in();
    auto r = run(client_service::sign_out());
    EXPECT_EQ((*r)["data"]["released"], true);
    EXPECT_EQ(native_session_snapshot().error(), "登录会话已失效，请重新登录");
    // The user asked for this, so the page isn't told that the session expired.
    EXPECT_TRUE(session_events().empty());

    signed_in();
    svc_->script({{"path", "/api/client/sessions/logout"}, {"hold", "logout"}});
    // Runs in the background, as the service holds back its answer until the release at the end.
    auto f = asio::co_spawn(asio::make_strand(runtime::get().io()), client_service::sign_out(), asio::use_future);
    // Gone locally while the service has not answered (the first sign-out above is logged too).
    ASSERT_TRUE(wait_for_state([&] { return svc_->requests("/api/client/sessions/logout").size() == 2; }));
    // The session is removed before the service is asked, so a slow or dead service can't keep the
    // user signed in.
    EXPECT_FALSE(native_session_snapshot().ok());
    // The time limit is on virtual time; the 10 s below are real and just bound the test.
    Clock::advance(2s);
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    // Giving up isn't an error: sign-out succeeds and says that the service didn't confirm the
    // release.
    EXPECT_EQ(f.get()->at("data")["released"], false);
    // Frees the request still held in the service so it isn't carried into later tests.
    svc_->release("logout");
}

TEST_F(LiveSession, HeartbeatRenewsAndEndsOnTerminalCodes) {
    auto s = signed_in();
    auto r = run(perform_managed_heartbeat());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["data"]["status"], "connected");
    EXPECT_EQ((*r)["data"]["sessionId"], s.session_id);
    auto after = *native_session_snapshot();
    // The renewal replaced the token in the store; s is a copy from before and still holds the old
    // one.
    EXPECT_NE(after.access_token, s.access_token);
    ASSERT_EQ(session_events().size(), 1u);
    EXPECT_EQ(session_events()[0].payload["status"], "connected");

    // 429 with retry-after 30: retried after 30 s of virtual time.
    test_support::fake_shell().clear();
    svc_->script({{"path", "/api/client/sessions/heartbeat"}, {"status", 429}, {"headers", {{"Retry-After", "30"}}},
                  {"body", {{"success", false}}}});
    auto start = Clock::now();
    // The retry waits on virtual time, so the heartbeat has to run beside the code that moves the
    // clock.
    auto f = asio::co_spawn(asio::make_strand(runtime::get().io()), perform_managed_heartbeat(), asio::use_future);
    // Moves the clock in steps of 100 ms until the future is ready, up to 60 s; one big step could
    // hide how long the retry really waited.
    auto rr = test_support::drive(f, 100ms, 60s);
    ASSERT_TRUE(rr.ok()) << rr.error();
    EXPECT_GE(Clock::now() - start, 30s);
    EXPECT_EQ(svc_->requests("/api/client/sessions/heartbeat").size(), 3u);  // one renewal, one 429, one retry
    auto ev = session_events();
    // The failed try sends one event and the successful retry another; a heartbeat call may
    // therefore tell the page more than once.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].payload["status"], "reconnecting");
    EXPECT_EQ(ev[0].payload["message"], "网络异常，正在重新连接");
    EXPECT_EQ(ev[1].payload["status"], "connected");

    // A terminal code ends the session at once, without "reconnecting".
    test_support::fake_shell().clear();
    svc_->script({{"path", "/api/client/sessions/heartbeat"}, {"status", 401}, {"body", {{"code", "SESSION_REVOKED"}}}});
    // A blocking run is enough, because a terminal code leads to no wait that would need the clock
    // moved.
    auto t = run(perform_managed_heartbeat());
    EXPECT_EQ(t.error(), "SESSION_REVOKED");
    ev = session_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload["status"], "expired");

    signed_in();
    svc_->script({{"path", "/api/client/sessions/heartbeat"}, {"status", 403}, {"body", {{"error", {{"code", "ACCOUNT_DISABLED"}}}}}});
    // A code inside the error object ends the session just as well, but the error returned is then
    // the general SESSION_EXPIRED and not the code itself.
    EXPECT_EQ(run(perform_managed_heartbeat()).error(), "SESSION_EXPIRED");
}

TEST_F(LiveSession, HeartbeatBodyLimitAndFailedRounds) {
    auto s = signed_in();
    // 65,537 bytes is a failed exchange; a round of four then fails.
    svc_->script({{"path", "/api/client/sessions/heartbeat"}, {"status", 200}, {"body", " "}, {"size", 65537}, {"times", 4}});
    auto f = asio::co_spawn(asio::make_strand(runtime::get().io()), perform_managed_heartbeat(), asio::use_future);
    auto r = test_support::drive(f, 100ms, 60s);
    EXPECT_EQ(r.error(), "SESSION_NETWORK:心跳本轮续租失败");
    EXPECT_EQ(svc_->requests("/api/client/sessions/heartbeat").size(), 4u);
    auto ev = session_events();
    // One event per failed try. They all say 0 because the count goes up once per round, after its
    // last try, which is what the stored 1 below shows.
    ASSERT_EQ(ev.size(), 4u);
    for (auto& e : ev) EXPECT_EQ(e.payload["failures"], 0);
    EXPECT_EQ(native_session_snapshot()->failures, 1);

    // 65,536 bytes of JSON are read whole.
    svc_->reset();
    // The two braces and 65,534 blanks make exactly 65,536 bytes.
    std::string pad(65536 - 2, ' ');
    svc_->script({{"path", "/api/client/sessions/heartbeat"}, {"status", 500}, {"body", "{}" + pad}});
    test_support::fake_shell().clear();
    auto g = asio::co_spawn(asio::make_strand(runtime::get().io()), perform_managed_heartbeat(), asio::use_future);
    auto ok = test_support::drive(g, 100ms, 60s);
    ASSERT_TRUE(ok.ok()) << ok.error();  // the 500 failed, the retry renewed
    // A successful renewal sets the count from the round before back to 0.
    EXPECT_EQ(native_session_snapshot()->failures, 0);
}

TEST_F(LiveSession, HeartbeatScheduleAndOneRoundAtATime) {
    NativeSession s;
    const auto t0 = Clock::now();
    // heartbeat_due gets the session, the current time and how far the wall clock has jumped; when
    // it answers true it also moves next_heartbeat on, so calling it has an effect.
    s.next_heartbeat = t0;
    EXPECT_TRUE(heartbeat_due(s, t0, 0s));
    EXPECT_EQ(s.next_heartbeat, t0 + 60s);
    EXPECT_FALSE(heartbeat_due(s, t0 + 1s, 5s));  // exactly 5 s is no jump
    // The jump makes a beat due 59 s early, and the schedule starts afresh from now: 1 s + 60 s =
    // 61 s.
    EXPECT_TRUE(heartbeat_due(s, t0 + 1s, 10min));
    EXPECT_EQ(s.next_heartbeat, t0 + 61s);
    EXPECT_TRUE(heartbeat_due(s, t0 + 200s, 0s));  // missed beats are skipped
    // The schedule keeps its 60 s steps: from 61 s over 121 s and 181 s to 241 s, the first one
    // after 200 s. There is one beat for the three that were missed, not three in a row.
    EXPECT_EQ(s.next_heartbeat, t0 + 241s);

    signed_in();
    svc_->script({{"path", "/api/client/sessions/heartbeat"}, {"hold", "beat"}});
    auto f = asio::co_spawn(asio::make_strand(runtime::get().io()), perform_managed_heartbeat(), asio::use_future);
    // The first round has to be in flight before the second starts.
    ASSERT_TRUE(wait_for_state([&] { return svc_->requests("/api/client/sessions/heartbeat").size() == 1; }));
    // The second call doesn't wait for the first: it comes back at once with a successful reply
    // that says retrying. It could not finish otherwise, as the first is held until the release
    // below.
    auto second = run(perform_managed_heartbeat());
    EXPECT_EQ((*second)["data"]["status"], "retrying");
    svc_->release("beat");
    EXPECT_TRUE(f.get().ok());
}

TEST_F(LiveSession, AccountCommands) {
    auto none = run(session_command([](const CommandSession& s) {
        return client_service::client_latency(s);
    }));
    EXPECT_EQ(none.error_text(), "登录会话已失效，请重新登录");
    EXPECT_TRUE(svc_->requests("/api/client/status").empty());

    signed_in();
    client_service::ClientStatusRequest st;
    // This address must not be used: the request goes to the service of the session, where it is
    // found in the log.
    st.server_url = "http://elsewhere.invalid";
    st.access_token = "managed-session";
    st.user_id = "42";
    auto status = run(session_command([&](const CommandSession& s) { return client_service::client_status(st, s); }));
    ASSERT_TRUE(status.ok()) << status.error_text();
    EXPECT_EQ(status.json()["data"]["account"]["userId"], "42");
    auto logged = svc_->requests("/api/client/status");
    ASSERT_EQ(logged.size(), 1u);
    // Fields left empty in the record get defaults, and the whole target is compared, so the order
    // of the parameters counts too.
    EXPECT_EQ(logged[0]["target"], "/api/client/status?app_id=wodige-ohm09820516&platform=macos&version=1.0.0&user_id=42");

    client_service::ClientModelsRequest mr;
    mr.access_token = "x";
    mr.user_id = "42";
    // An empty type is sent as type= and not left out; an unset one would be another case.
    mr.model_type = "";
    auto models = run(session_command([&](const CommandSession& s) { return client_service::client_models(mr, s); }));
    ASSERT_TRUE(models.ok()) << models.error_text();
    EXPECT_EQ(svc_->requests("/api/client/models")[0]["target"], "/api/client/models?type=&app_id=wodige-ohm09820516&user_id=42");

    svc_->script({{"path", "/api/client/status"}, {"status", 200}, {"body", {{"success", false}}}});
    auto refused = run(session_command([&](const CommandSession& s) { return client_service::client_status(st, s); }));
    // success false is a failure even with status 200, and without a message the fixed text is
    // used.
    EXPECT_EQ(refused.error_text(), "账号状态获取失败");

    auto latency = run(session_command([](const CommandSession& s) { return client_service::client_latency(s); }));
    ASSERT_TRUE(latency.ok()) << latency.error_text();
    // The value depends on the machine, so its kind is all that can be checked.
    EXPECT_TRUE(latency.json()["data"]["latencyMs"].is_number());
    EXPECT_EQ(latency.json()["success"], true);

    svc_->script({{"path", "/api/client/status"}, {"status", 503}, {"body", "<html>"}, {"contentType", "text/html"}});
    auto down = run(session_command([](const CommandSession& s) { return client_service::client_latency(s); }));
    EXPECT_EQ(down.error_text(), "服务端暂不可用（HTTP 503），请检查服务端容器和反向代理");
}

TEST_F(LiveSession, ConfigurationRegistrationAndInvitation) {
    // None of these commands needs a session; nobody signs in during this test.
    client_service::ClientConfigRequest cr;
    cr.server_url = svc_->origin();
    auto cfg = run(client_service::fetch_client_config(cr));
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    EXPECT_EQ(svc_->requests("/api/client/config")[0]["target"],
              "/api/client/config?app_id=wodige-ohm09820516&platform=macos&version=1.0.0");
    // Fetching the configuration also hands its update entry to client_updates, which keeps it for
    // later.
    EXPECT_EQ(client_updates::release(), (*cfg)["data"]["config"]["update"]);

    svc_->script({{"path", "/api/client/config"}, {"status", 200}, {"body", {{"success", false}}}});
    // Here success false is passed on as a good reply, unlike for the account status. As it has no
    // update entry, the one kept from before is cleared.
    auto no_update = run(client_service::fetch_client_config(cr));
    ASSERT_TRUE(no_update.ok());
    EXPECT_TRUE(client_updates::release().is_null());
    svc_->script({{"path", "/api/client/config"}, {"status", 500}, {"body", {{"message", 5}}}});
    // A message that isn't text is passed over in favour of the fixed wording.
    EXPECT_EQ(run(client_service::fetch_client_config(cr)).error(), "服务端配置获取失败");
    svc_->script({{"path", "/api/client/config"}, {"status", 502}, {"body", "<html>"}});
    EXPECT_EQ(run(client_service::fetch_client_config(cr)).error().rfind("服务端响应解析失败: ", 0), 0u);

    client_service::ClientInviteValidationRequest iv;
    iv.server_url = svc_->origin();
    iv.invite_code = "nope";
    EXPECT_EQ(run(client_service::validate_invite(iv)).error(), "邀请码无效或已失效");
    iv.invite_code = "CORVANE-INVITE";
    EXPECT_TRUE(run(client_service::validate_invite(iv)).ok());

    client_service::ClientRegisterRequest rr;
    rr.server_url = svc_->origin();
    rr.invite_code = "CORVANE-INVITE";
    rr.username = "new-user";
    rr.email = "n@example.invalid";
    rr.password = rr.confirm_password = "pw-123456";
    EXPECT_TRUE(run(client_service::register_account(rr)).ok());
    // The service remembers the first registration, so the very same record is now refused, and
    // its message is passed on.
    EXPECT_EQ(run(client_service::register_account(rr)).error(), "用户名已存在");
    svc_->script({{"path", "/api/client/register"}, {"status", 409}, {"body", {{"message", "  "}, {"error", "x"}}}});
    // A blank message still counts as the message: error is not tried, and what is left is the
    // bare label.
    EXPECT_EQ(run(client_service::register_account(rr)).error(), "注册");
    svc_->script({{"path", "/api/client/register"}, {"status", 400}, {"body", {{"message", 1}, {"error", "坏请求"}}}});
    // A message that is no text, on the other hand, is skipped, and error supplies the wording.
    EXPECT_EQ(run(client_service::register_account(rr)).error(), "坏请求");
    svc_->script({{"path", "/api/client/register"}, {"status", 500}, {"body", "<html>"}});
    EXPECT_EQ(run(client_service::register_account(rr)).error().rfind("注册响应解析失败: ", 0), 0u);
    svc_->script({{"path", "/api/client/register"}, {"status", 201}, {"body", "[]"}});
    // With a good status any JSON is accepted and returned as it came, even an empty list.
    EXPECT_EQ(*run(client_service::register_account(rr)), Json::array());
}

TEST_F(LiveSession, SignInRepliesAreCheckedBeforeInstalling) {
    const auto now = std::chrono::system_clock::now();
    // Every time in the replies is built from this one value, so lease and token differ by exact
    // seconds.
    const auto S = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto iso = [](std::int64_t secs) {
        std::time_t t = secs;
        std::tm tm{};
        // gmtime_r writes into the caller's tm, which keeps it independent of other threads, and
        // gives UTC as the closing Z promises.
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return std::string(buf);
    };
    auto part = [](const Json& j) {
        auto t = j.dump();
        return base64::encode_url(t);
    };
    // Has the right length for a signature and isn't one; the client's check of a sign-in reply
    // goes by shape and claims.
    const std::string sig64(64, 's');
    auto token = [&](const std::string& aud) {
        return part({{"alg", "EdDSA"}}) + "." +
               part({{"aud", aud}, {"exp", S + 300}, {"iat", S}, {"sid", "sess-9"}, {"sub", "42"}}) + "." +
               base64::encode_url(sig64);
    };
    // Builds a reply that would be accepted and lets the patch replace single fields of its
    // session, so each row is refused for one reason.
    auto reply = [&](Json session_patch) {
        Json session{{"id", "sess-9"}, {"accessToken", token(token_audience())}, {"gatewayBaseUrl", "http://g/gateway/newapi"},
                     {"serverTime", iso(S)}, {"leaseExpiresAt", iso(S + 60)}};
        for (auto& [k, v] : session_patch.items()) session[k] = v;
        return Json{{"success", true}, {"data", {{"user", {{"id", 42}}}, {"session", session}}}};
    };
    struct Case {
        const char* name;
        int status;
        Json body;
        std::string error;
    };
    // An empty message is passed on as an empty error; the fixed text comes in when the field is
    // missing. The other audience has the same 19 characters in length, so the text itself must be
    // compared. The last row has a lease of 400 s against a token that ends after 300 s.
    const std::vector<Case> cases = {
        {"refused with a message", 200, {{"success", false}, {"message", "账号已停用"}}, "账号已停用"},
        {"401 with a message", 401, {{"message", "账号或密码错误"}}, "账号或密码错误"},
        {"401 with an empty message", 401, {{"message", ""}}, ""},
        {"401 without a message", 401, {{"code", 1}}, "登录失败"},
        {"empty gateway URL", 200, reply({{"gatewayBaseUrl", ""}}), "登录成功但缺少安全会话信息"},
        {"token for another audience", 200, reply({{"accessToken", token("another-audience-19")}}), "服务端返回的安全令牌无效"},
        {"ended lease", 200, reply({{"leaseExpiresAt", iso(S)}}), "SESSION_EXPIRED"},
        {"lease past the token", 200, reply({{"leaseExpiresAt", iso(S + 400)}}), "服务端未返回有效续签令牌"},
    };
    for (const auto& c : cases) {
        svc_->script({{"path", "/api/client/login"}, {"status", c.status}, {"body", c.body}});
        auto r = sign_in();
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        // Checked in each round: a refused reply must not leave even part of a session behind.
        EXPECT_FALSE(native_session_snapshot().ok()) << c.name;
    }
    svc_->script({{"path", "/api/client/login"}, {"status", 503}, {"body", "<html>"}, {"contentType", "text/html"}});
    EXPECT_EQ(sign_in().error(), "服务端暂不可用（HTTP 503），请检查服务端容器和反向代理");

    // A probe that fails or answers blank leaves the address out; sign-in goes on.
    svc_->reset();
    // A blank address and, below, a 404 are both treated as no address, and neither stops the
    // sign-in.
    svc_->script({{"path", "/api/client/public-ip"}, {"status", 200}, {"body", {{"data", {{"ip", "  "}}}}}});
    ASSERT_TRUE(sign_in().ok());
    svc_->script({{"path", "/api/client/public-ip"}, {"status", 404}, {"body", "{}"}});
    ASSERT_TRUE(sign_in().ok());
    // The reset above emptied the log, so these are the two sign-ins just made; both send null and
    // not an empty text.
    for (auto& l : svc_->requests("/api/client/login")) EXPECT_TRUE(l["body"]["reportedPublicIp"].is_null());
}

TEST_F(LiveSession, TheFifthFailedRoundEndsTheSession) {
    auto s = signed_in();
    // Puts the session one failed round short of the end, which saves running four rounds first.
    ASSERT_TRUE(with_stored_session(s, [](NativeSession& st) { st.failures = 4; }).ok());
    svc_->script({{"path", "/api/client/sessions/heartbeat"}, {"status", 500}, {"body", "{}"}, {"times", 4}});
    auto f = asio::co_spawn(asio::make_strand(runtime::get().io()), perform_managed_heartbeat(), asio::use_future);
    auto r = test_support::drive(f, 100ms, 60s);
    // The caller is told that the round failed, not that the session ended; that shows in the next
    // read and in the event.
    EXPECT_EQ(r.error(), "SESSION_NETWORK:心跳本轮续租失败");
    EXPECT_EQ(native_session_snapshot().error(), "登录会话已失效，请重新登录");
    auto ev = session_events();
    // Four tries with an event each, still showing the count of 4, then the expired event once the
    // round has raised it to 5.
    ASSERT_EQ(ev.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ev[i].payload["failures"], 4);
    EXPECT_EQ(ev[4].payload["status"], "expired");
}

TEST_F(LiveSession, TheLoopBeatsAtTheFirstTickAndAfterWallJumps) {
    using namespace asio::experimental::awaitable_operators;
    // The wall clock moves only with the test, so each tick sees an exact gap.
    Clock::hold_wall(true);
    // Shared with the loop's coroutine. waiting counts how often the loop has armed its timer, and
    // beats how many heartbeats it decided to send.
    auto probe = std::make_shared<HeartbeatLoopProbe>();
    auto strand = asio::make_strand(runtime::get().io());
    auto stop = std::make_shared<runtime::Timer>(strand);
    // Set to a time that isn't reached, so it ends by being cancelled.
    stop->expires_at(runtime::Timer::time_point::max());
    // Whichever side ends first cancels the other; the loop doesn't end by itself, so the stop
    // timer is its way out. as_tuple hands the cancellation over as a value, where the plain form
    // would throw and end up in the future.
    auto done = asio::co_spawn(
        strand,
        [stop, probe]() -> asio::awaitable<void> {
            (void)co_await (heartbeat_loop(probe.get()) ||
                            stop->async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        },
        asio::use_future);
    // The loop ends with the test, however the test ends.
    struct Ender {
        std::shared_ptr<runtime::Timer> stop;
        // The timer and the loop share this strand, so cancelling has to happen on it.
        decltype(strand) on;
        std::future<void>& done;
        // Runs on every way out, a failed assertion included. Posting puts the cancel on the
        // strand, since a timer may not be touched from two threads at once; waiting then makes
        // sure the loop is gone before the fixture resets the session and the clock.
        ~Ender() {
            asio::post(on, [t = stop] { t->cancel(); });
            done.wait();
        }
    } ender{stop, strand, done};
    // Real waits here only bound how long a stuck loop or exchange may take.
    auto eventually = [](auto pred) { return wait_for_state(pred); };
    // Counts what reached the service, where probe->beats counts what the loop decided; a beat
    // shows in the second first.
    auto beats = [&] { return svc_->requests("/api/client/sessions/heartbeat").size(); };
    // One tick at a time: the loop armed before the clock moved, so it takes
    // exactly that tick; once it has armed again, the tick's work is done.
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            // Read before the clock moves; read after, it might already include the new arming,
            // and the wait would go on for one that doesn't come.
            const auto armed = probe->waiting.load(std::memory_order_acquire);
            Clock::advance(250ms);
            if (!eventually([&] { return probe->waiting.load(std::memory_order_acquire) > armed; })) return false;
        }
        return true;
    };
    // A beat sent and answered: the loop skips ticks while one is in flight.
    auto answered = [&](std::size_t n) {
        // A read without a session counts as not answered, so a session lost on the way shows up
        // as a failed wait.
        auto snap = native_session_snapshot();
        return snap.ok() && beats() == n && !snap->heartbeat_in_flight->load();
    };
    // The loop must have armed its timer once before the first tick, or advancing the clock would
    // wake nothing.
    ASSERT_TRUE(eventually([&] { return probe->waiting.load() >= 1; }));
    signed_in();
    ASSERT_TRUE(tick(1));
    EXPECT_EQ(probe->beats.load(), 1u);  // the first tick after sign-in
    ASSERT_TRUE(eventually([&] { return answered(1); })) << beats();
    // 200 ticks of 250 ms are 50 s, short of the 60 s between beats. The two ticks below bring it
    // to 50.5 s, so a beat there can come from the jump alone.
    ASSERT_TRUE(tick(200));  // 50 s: nothing due
    EXPECT_EQ(probe->beats.load(), 1u);
    // Below the 5 s jump (4.5 s + the tick's 250 ms), then above it.
    Clock::jump_wall(4500ms);
    ASSERT_TRUE(tick(1));
    EXPECT_EQ(probe->beats.load(), 1u);
    Clock::jump_wall(6s);
    // 6 s and the tick's 250 ms make a gap of 6.25 s, above the limit of 5 s.
    ASSERT_TRUE(tick(1));
    EXPECT_EQ(probe->beats.load(), 2u);
    // Sent; what the service makes of a jumped clock is checked elsewhere.
    EXPECT_TRUE(eventually([&] { return beats() >= 2; }));
    EXPECT_EQ(beats(), 2u);
}
