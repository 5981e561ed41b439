/*
 * Checks the session runtime's decisions on data it is handed: whether a token fits its session,
 * how long a lease may be used, how long to wait before a retry, and which error replies end a
 * session. The small builders put together tokens that are right in every part, so each row can
 * spoil one part and show which rule refuses it. Times are passed in or written into the replies,
 * so nothing here waits or needs a service.
 */
#include "lib/util/base64.h"
#include "session_runtime/checks.h"
#include "session_runtime/native_session.h"

#include <gtest/gtest.h>

#include <sodium.h>

using namespace corvane;
using namespace corvane::session_runtime;
using namespace std::chrono_literals;

namespace {

// Encodes one token piece as base64url of the JSON text.
std::string part(const Json& j) {
    auto s = j.dump();
    return base64::encode_url(s);
}

// Filler of n bytes, not a real signature; the good token passes with it, so valid_session_token
// judges the length and leaves the cryptographic check aside.
std::string sig(std::size_t n) {
    std::string b(n, 'x');
    return base64::encode_url(b);
}

// Carries the two fields that the sid and sub claims are compared with.
NativeSession owner() {
    NativeSession s;
    s.session_id = "sess-1";
    s.user_id = "42";
    return s;
}

// Starts from claims that pass and applies the patch: a null removes the claim, any other value
// replaces or adds it. So {"exp", nullptr} tests a missing exp, not an exp of null.
Json claims(Json patch = Json::object()) {
    Json c{{"sid", "sess-1"}, {"sub", "42"}, {"aud", token_audience()}, {"iat", 1000}, {"exp", 1300}};
    for (auto& [k, v] : patch.items()) {
        if (v.is_null()) c.erase(k);
        else c[k] = v;
    }
    return c;
}

// The defaults give a token that is accepted; h and sig_len exist to spoil the header or the
// signature length alone.
std::string token(const Json& c, const Json& h = {{"alg", "EdDSA"}}, std::size_t sig_len = 64) {
    return part(h) + "." + part(c) + "." + sig(sig_len);
}

}  // namespace

TEST(SessionToken, AcceptsAndRefusesByShapeAndClaims) {
    const auto s = owner();
    struct Case {
        const char* name;
        std::string token;
        bool valid;
    };
    const std::string good = token(claims());
    // The lifetime exp - iat must lie above 0 and at most 360 s: 1360 - 1000 = 360 passes, 361 and
    // 0 don't. The negative iat row has a lifetime of 105 s, so it is the sign that refuses it.
    // Numbers must be JSON integers, and sub must be text even though 42 and "42" look alike.
    const std::vector<Case> cases = {
        {"well formed", good, true},
        {"two pieces", part({{"alg", "EdDSA"}}) + "." + part(claims()), false},
        {"four pieces", good + "." + sig(64), false},
        {"empty piece", "." + part(claims()) + "." + sig(64), false},
        {"padding in a piece", part({{"alg", "EdDSA"}}) + "=." + part(claims()) + "." + sig(64), false},
        {"trailing junk in a piece", part({{"alg", "EdDSA"}}) + "!." + part(claims()) + "." + sig(64), false},
        {"other alg", token(claims(), {{"alg", "HS256"}}), false},
        {"exp = iat + 360", token(claims({{"exp", 1360}})), true},
        {"exp = iat + 361", token(claims({{"exp", 1361}})), false},
        {"exp = iat", token(claims({{"exp", 1000}})), false},
        {"iat as 1.0", token(claims({{"iat", 1.0}})), false},
        {"negative iat", token(claims({{"iat", -5}, {"exp", 100}})), false},
        {"missing exp", token(claims({{"exp", nullptr}})), false},
        {"aud with trailing blank", token(claims({{"aud", token_audience() + " "}})), false},
        {"other sid", token(claims({{"sid", "sess-2"}})), false},
        {"sub as number", token(claims({{"sub", 42}})), false},
        {"signature of 63 bytes", token(claims(), {{"alg", "EdDSA"}}, 63), false},
        {"signature of 65 bytes", token(claims(), {{"alg", "EdDSA"}}, 65), false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_session_token(c.token, s), c.valid) << c.name;
    EXPECT_EQ(token_audience().size(), 19u);
}

TEST(LeaseBudget, FollowsTheServiceTimes) {
    // elapsed stands for time already used up since the reply's times were taken; it defaults to
    // none.
    auto budget = [](Json reply, std::chrono::nanoseconds elapsed = 0ns) { return lease_budget(reply, elapsed); };
    const std::string midnight = "2026-03-01T00:00:00Z";
    auto r = budget({{"serverTime", midnight}, {"leaseExpiresAt", "2026-03-01T00:10:00Z"}});
    ASSERT_TRUE(r.ok());
    // The lease runs 600 s, but the budget stops at 300 s less a margin of 100 ms, which is
    // 299,900 ms.
    EXPECT_EQ(*r, 299900ms);
    auto small = budget({{"serverTime", midnight}, {"leaseExpiresAt", "2026-03-01T00:00:30.500+00:00"}}, 400ms);
    ASSERT_TRUE(small.ok());
    // 30,500 ms of lease less 400 ms elapsed less the 100 ms margin leaves 30,000 ms. The two
    // timestamps also write UTC differently, as Z and as +00:00.
    EXPECT_EQ(*small, 30000ms);

    struct Case {
        const char* name;
        Json reply;
        const char* error;
    };
    const std::int64_t S = 1772323200;  // midnight above, in Unix seconds
    // The first and last pieces are mere letters: lease_budget reads the claims in the middle
    // piece and leaves the rest to valid_session_token.
    auto tok = [](std::int64_t iat, std::int64_t exp) {
        return "h." + part({{"iat", iat}, {"exp", exp}}) + ".s";
    };
    // A lease of 0.1 s is wholly eaten by the margin and counts as expired. The lease is held
    // against the token's exp as the service gave it, before the cap: 600 s is past 300 s,
    // although the capped 299.9 s would fit.
    const std::vector<Case> cases = {
        {"no server time", {{"leaseExpiresAt", midnight}}, "服务端未返回有效时间"},
        {"server time not RFC 3339", {{"serverTime", "yesterday"}, {"leaseExpiresAt", midnight}}, "服务端未返回有效时间"},
        {"no lease", {{"serverTime", midnight}}, "服务端未返回有效租约"},
        {"lease equal to server time", {{"serverTime", midnight}, {"leaseExpiresAt", midnight}}, "SESSION_EXPIRED"},
        {"lease before server time",
         {{"serverTime", midnight}, {"leaseExpiresAt", "2026-02-28T23:59:00Z"}},
         "SESSION_EXPIRED"},
        {"lease of 0.1 s", {{"serverTime", midnight}, {"leaseExpiresAt", "2026-03-01T00:00:00.100Z"}}, "SESSION_EXPIRED"},
        {"lease past the token's exp",
         {{"serverTime", midnight}, {"leaseExpiresAt", "2026-03-01T00:10:00Z"}, {"accessToken", tok(S, S + 300)}},
         "服务端未返回有效续签令牌"},
        {"token issued 2 s after server time",
         {{"serverTime", midnight}, {"leaseExpiresAt", "2026-03-01T00:01:00Z"}, {"accessToken", tok(S + 2, S + 300)}},
         "服务端未返回有效续签令牌"},
        {"token without claims", {{"serverTime", midnight}, {"leaseExpiresAt", "2026-03-01T00:01:00Z"}, {"accessToken", "abc"}},
         "服务端未返回有效续签令牌"},
    };
    for (const auto& c : cases) {
        auto res = lease_budget(c.reply, 0ns);
        ASSERT_FALSE(res.ok()) << c.name;
        EXPECT_EQ(res.error(), c.error) << c.name;
    }
    // Issued 1 s after the server's time is still accepted, while the row with 2 s above is not.
    auto fine = budget({{"serverTime", midnight}, {"leaseExpiresAt", "2026-03-01T00:01:00Z"}, {"accessToken", tok(S + 1, S + 300)}});
    EXPECT_TRUE(fine.ok());
}

TEST(RetryAfter, ReadsSecondsAndDates) {
    const auto now = std::chrono::system_clock::from_time_t(1772323200);  // 2026-03-01 00:00:00 UTC
    EXPECT_EQ(retry_after(std::string("120"), now), 120s);
    // One leading plus is allowed; the loop below refuses a minus, a fraction, a leading blank, a
    // lone plus, an empty value and a trailing control character.
    EXPECT_EQ(retry_after(std::string("+5"), now), 5s);
    for (const char* v : {"-5", "5.5", " 5", "+", "", "5\x01"}) EXPECT_FALSE(retry_after(std::string(v), now)) << v;
    EXPECT_FALSE(retry_after(std::nullopt, now));
    EXPECT_EQ(retry_after(std::string("Sun, 01 Mar 2026 00:01:00 GMT"), now), 60s);
    EXPECT_EQ(retry_after(std::string("01 Mar 2026 00:01:00 +0000"), now), 60s);
    // A date already past gives no value rather than a zero or negative wait.
    EXPECT_FALSE(retry_after(std::string("Sat, 28 Feb 2026 23:59:00 GMT"), now));
    // A huge number of seconds saturates instead of wrapping.
    auto huge = retry_after(std::string("18446744073709551615"), now);
    ASSERT_TRUE(huge);
    EXPECT_EQ(*huge, runtime::AppClock::duration::max());
}

TEST(TerminalCodes, TopLevelCodeHidesTheErrorObject) {
    EXPECT_TRUE(session_terminal_error({{"code", "SESSION_REVOKED"}}));
    EXPECT_TRUE(session_terminal_error({{"error", {{"code", "ACCOUNT_DISABLED"}}}}));
    // A code at the top level settles the matter even when it is a number, so the terminal code
    // inside error is not looked at.
    EXPECT_FALSE(session_terminal_error({{"code", 401}, {"error", {{"code", "SESSION_EXPIRED"}}}}));
    // Codes are compared with their case.
    EXPECT_FALSE(session_terminal_error({{"code", "session_revoked"}}));
    EXPECT_FALSE(session_terminal_error({{"message", "x"}}));
    EXPECT_FALSE(session_terminal_error(Json::array({"SESSION_REVOKED"})));
}
