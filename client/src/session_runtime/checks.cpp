/*
 * Turns what the client service sends into yes/no answers and time spans. Tokens are split at
 * their dots and decoded to JSON, then their claims are compared with the session. lease_budget
 * combines server timestamps and token claims into the time the client may still count on, and
 * retry_after reads a wait from a header as seconds or as an HTTP date. Malformed input comes back
 * as false, an empty optional or a failed Result. Apart from the audience, which is cached on
 * first use, no state is kept between calls.
 */
#include "session_runtime/checks.h"

#include "lib/util/base64.h"
#include "session_runtime/native_session.h"

// date::parse trips a false maybe-uninitialized warning in GCC 12.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <date/date.h>
#pragma GCC diagnostic pop

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace corvane::session_runtime {

using namespace std::chrono;

namespace {

// The parts are views into `token`, which must outlive them. Empty parts are kept, so "a..b" gives
// three parts and an empty token gives one; callers can therefore rely on the count.
std::vector<std::string_view> split_dots(std::string_view token) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = token.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(token.substr(start));
            return parts;
        }
        parts.push_back(token.substr(start, dot - start));
        start = dot + 1;
    }
}

std::optional<Json> decode_json_part(std::string_view part) {
    std::vector<std::uint8_t> bytes;
    if (base64::decode_url(part, bytes) != base64::Error::None) return std::nullopt;
    // With exceptions turned off, a parse error yields a discarded value, which the next line
    // turns into nullopt.
    Json j = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::optional<std::uint64_t> non_negative_integer(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    // The JSON library keeps signed and unsigned integers apart, so both are handled. A float such
    // as 10.0 or a numeric string gives nullopt.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

bool string_equals(const Json& obj, const char* key, std::string_view expected) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

std::int64_t int64_or(const Json& obj, const char* key, std::int64_t fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    // is_number_integer() is also true for unsigned values, so they are excluded here and
    // range-checked below. An unsigned value above the int64 maximum gives the fallback instead of
    // wrapping to a negative number.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    }
    return fallback;
}

std::optional<sys_time<nanoseconds>> time_field(const Json& reply, const char* key) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return parse_rfc3339(it->get_ref<const std::string&>());
}

// Rounds down, so 12.9 s becomes 12, to compare timestamps that have fractions with token claims
// in whole seconds.
std::int64_t whole_seconds(sys_time<nanoseconds> t) { return floor<seconds>(t).time_since_epoch().count(); }

runtime::AppClock::duration saturating_seconds(std::uint64_t s) {
    using D = runtime::AppClock::duration;
    const auto max_s = duration_cast<seconds>(D::max()).count();
    // The clock's tick is finer than a second, so converting a huge count would overflow. From the
    // largest whole second upwards the result is pinned to the maximum.
    if (s >= static_cast<std::uint64_t>(max_s)) return D::max();
    return duration_cast<D>(seconds(static_cast<std::int64_t>(s)));
}

// RFC 2822 date as HTTP uses it: "[Day,] DD Mon YYYY HH:MM[:SS] zone".
std::optional<sys_seconds> parse_rfc2822(std::string_view text) {
    std::vector<std::string> tok;
    {
        std::string cur;
        for (char c : text) {
            if (c == ' ' || c == '\t') {
                if (!cur.empty()) tok.push_back(std::move(cur)), cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) tok.push_back(std::move(cur));
    }
    size_t i = 0;
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Tokens are never empty, so back() is valid. The weekday must be a known name, but it is not
    // compared with the date. After it, `i` points at the day of the month.
    if (!tok.empty() && tok[0].back() == ',') {
        std::string d = tok[0].substr(0, tok[0].size() - 1);
        bool ok = false;
        for (auto* n : days) ok = ok || d == n;
        if (!ok) return std::nullopt;
        i = 1;
    }
    // Exactly day, month, year, time and zone must remain, which also makes the indexing below
    // valid.
    if (tok.size() != i + 5) return std::nullopt;
    auto digits = [](const std::string& s, size_t lo, size_t hi) {
        if (s.size() < lo || s.size() > hi) return false;
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    const std::string& dd = tok[i];
    const std::string& mon = tok[i + 1];
    const std::string& yy = tok[i + 2];
    const std::string& hms = tok[i + 3];
    const std::string& zone = tok[i + 4];
    if (!digits(dd, 1, 2) || !digits(yy, 2, 4) || yy.size() == 3) return std::nullopt;
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned m = 0;
    for (unsigned k = 0; k < 12; ++k)
        if (mon == months[k]) m = k + 1;
    if (!m) return std::nullopt;
    int year = std::atoi(yy.c_str());
    // Two-digit years pivot at 50: "49" becomes 2049 and "50" becomes 1950.
    if (yy.size() == 2) year += year < 50 ? 2000 : 1900;
    int h = 0, mi = 0, s = 0;
    if (hms.size() == 8 && hms[2] == ':' && hms[5] == ':' && digits(hms.substr(0, 2), 2, 2) &&
        digits(hms.substr(3, 2), 2, 2) && digits(hms.substr(6, 2), 2, 2)) {
        h = std::atoi(hms.substr(0, 2).c_str());
        mi = std::atoi(hms.substr(3, 2).c_str());
        s = std::atoi(hms.substr(6, 2).c_str());
    } else if (hms.size() == 5 && hms[2] == ':' && digits(hms.substr(0, 2), 2, 2) && digits(hms.substr(3, 2), 2, 2)) {
        h = std::atoi(hms.substr(0, 2).c_str());
        mi = std::atoi(hms.substr(3, 2).c_str());
    } else {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds; the sum at the end carries it into the next
    // minute.
    if (h > 23 || mi > 59 || s > 60) return std::nullopt;
    int offset_min = 0;
    if (zone == "GMT" || zone == "UT" || zone == "UTC" || zone == "Z") {
        offset_min = 0;
    } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && digits(zone.substr(1), 4, 4)) {
        int v = std::atoi(zone.substr(1).c_str());
        // The zone is read as HHMM: "+0130" gives v = 130, then 1 * 60 + 30 = 90 minutes.
        offset_min = (v / 100) * 60 + v % 100;
        if (zone[0] == '-') offset_min = -offset_min;
    } else {
        static const std::pair<const char*, int> us[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                                          {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
        bool found = false;
        for (auto& [n, o] : us) {
            if (zone == n) {
                offset_min = o * 60;
                found = true;
            }
        }
        if (!found) return std::nullopt;
    }
    date::year_month_day ymd{date::year(year), date::month(m), date::day(static_cast<unsigned>(std::atoi(dd.c_str())))};
    // Refuses days the month does not have, such as 30 Feb.
    if (!ymd.ok()) return std::nullopt;
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 10:00 +0130 becomes
    // 08:30 UTC.
    return static_cast<date::sys_days>(ymd) + hours(h) + minutes(mi) + seconds(s) - minutes(offset_min);
}

}  // namespace

const std::string& token_audience() {
    // Read from the environment once, on the first call; later changes to the variable have no
    // effect. A value that is not 19 bytes long is ignored in favour of the default.
    static const std::string aud = [] {
        const char* env = std::getenv("CORVANE_TOKEN_AUDIENCE");
        std::string v = env && std::strlen(env) == 19 ? env : kDefaultAudience;
        return v;
    }();
    return aud;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<sys_time<nanoseconds>> parse_rfc3339(std::string_view text) {
    std::string s(text);
    // The shortest accepted form, "2024-01-02T03:04:05Z", has 20 characters. The check also makes
    // the access to s[10] valid.
    if (s.size() < 20) return std::nullopt;
    if (s[10] == 't' || s[10] == ' ') s[10] = 'T';
    // The %Ez in the format reads a numeric offset, so a trailing Z is rewritten as one.
    if (s.back() == 'Z' || s.back() == 'z') {
        s.pop_back();
        s += "+00:00";
    }
    std::istringstream in(s);
    sys_time<nanoseconds> tp{};
    in >> date::parse("%FT%T%Ez", tp);
    if (in.fail()) return std::nullopt;
    // Text left over after the offset makes the whole value invalid.
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return tp;
}
#pragma GCC diagnostic pop

bool valid_session_token(std::string_view token, const NativeSession& session) {
    auto parts = split_dots(token);
    if (parts.size() != 3) return false;
    auto header = decode_json_part(parts[0]);
    auto claims = decode_json_part(parts[1]);
    if (!header || !claims || !header->is_object() || !claims->is_object()) return false;
    if (!string_equals(*header, "alg", "EdDSA")) return false;
    if (!string_equals(*claims, "sid", session.session_id)) return false;
    if (!string_equals(*claims, "sub", session.user_id)) return false;
    const std::string& aud = token_audience();
    if (aud.size() != 19 || !string_equals(*claims, "aud", aud)) return false;
    auto exp = non_negative_integer(*claims, "exp");
    auto iat = non_negative_integer(*claims, "iat");
    // Testing iat < exp first keeps the unsigned subtraction from wrapping. The lifetime may be at
    // most 360 s: iat 1000 with exp 1360 passes, exp 1361 does not.
    if (!exp || !iat || !(*iat < *exp) || *exp - *iat > 360) return false;
    std::vector<std::uint8_t> sig;
    // An Ed25519 signature is 64 bytes long; this tests the length of the third part, not the
    // signature itself.
    return base64::decode_url(parts[2], sig) == base64::Error::None && sig.size() == 64;
}

Result<runtime::AppClock::duration> lease_budget(const Json& reply, runtime::AppClock::duration elapsed) {
    auto server = time_field(reply, "serverTime");
    if (!server) return fail("服务端未返回有效时间");
    auto lease_end = time_field(reply, "leaseExpiresAt");
    if (!lease_end) return fail("服务端未返回有效租约");
    // time_field() has already failed for a reply that is not an object, so find() is valid here.
    // A reply without a token string skips the claim checks and is judged by its timestamps alone.
    auto tok = reply.find("accessToken");
    if (tok != reply.end() && tok->is_string()) {
        auto parts = split_dots(tok->get_ref<const std::string&>());
        std::optional<Json> claims;
        if (parts.size() >= 2) claims = decode_json_part(parts[1]);
        if (!claims || !claims->is_object()) return fail("服务端未返回有效续签令牌");
        // The fallbacks are chosen to fail: a missing iat looks issued far in the future and a
        // missing exp looks long past.
        const std::int64_t iat = int64_or(*claims, "iat", std::numeric_limits<std::int64_t>::max());
        const std::int64_t exp = int64_or(*claims, "exp", 0);
        const std::int64_t S = whole_seconds(*server);
        const std::int64_t L = whole_seconds(*lease_end);
        // Written to avoid overflow at the extremes.
        const bool issued_ok = iat <= S || iat - S <= 1;
        // The token may be issued up to one second after the server time: with S = 1000, iat 1001
        // passes and 1002 does not. It must also be unexpired at S and last at least until the
        // lease ends, in whole seconds.
        if (!issued_ok || !(S < exp) || !(exp >= L)) return fail("服务端未返回有效续签令牌");
    }
    nanoseconds lease = *lease_end - *server;
    if (lease < nanoseconds::zero()) lease = nanoseconds::zero();
    lease = std::min<nanoseconds>(lease, seconds(300));
    // The server stamped its time at some point after the request was sent, so taking off the full
    // elapsed time errs on the short side. A 600 s lease is cut to 300 s; with 2 s elapsed, 297.9
    // s remain.
    const auto budget = duration_cast<runtime::AppClock::duration>(lease) - elapsed - milliseconds(100);
    if (budget <= runtime::AppClock::duration::zero()) return fail(kExpiredText);
    return budget;
}

std::optional<runtime::AppClock::duration> retry_after(const std::optional<std::string>& value) {
    return retry_after(value, runtime::AppClock::wall_now());
}

std::optional<runtime::AppClock::duration> retry_after(const std::optional<std::string>& value,
                                                       std::chrono::system_clock::time_point now) {
    if (!value) return std::nullopt;
    const std::string& v = *value;
    // Header text may hold tabs and printable ASCII; other bytes void the value.
    for (unsigned char c : v) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    std::string_view num(v);
    if (!num.empty() && num.front() == '+') num.remove_prefix(1);
    bool all_digits = !num.empty();
    for (char c : num) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
        std::uint64_t s = 0;
        bool fits = true;
        for (char c : num) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tests whether s * 10 + d would pass the 64-bit maximum before computing it.
            if (s > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                fits = false;
                break;
            }
            s = s * 10 + d;
        }
        // Zero seconds is a valid answer, distinct from nullopt. A number too large for 64 bits
        // falls through to the date parser, which refuses a single token, so the result is
        // nullopt.
        if (fits) return saturating_seconds(s);
    }
    auto when = parse_rfc2822(v);
    if (!when) return std::nullopt;
    // A date that is not in the future counts as no advice, leaving the caller to its own wait.
    if (*when <= now) return std::nullopt;
    return duration_cast<runtime::AppClock::duration>(*when - now);
}

bool session_terminal_error(const Json& body) {
    const Json* code = nullptr;
    if (body.is_object()) {
        auto it = body.find("code");
        // A top-level "code" wins even if it is not a string; "error.code" is consulted when the
        // top-level key is absent.
        if (it != body.end()) {
            code = &*it;
        } else {
            auto err = body.find("error");
            if (err != body.end() && err->is_object()) {
                auto c = err->find("code");
                if (c != err->end()) code = &*c;
            }
        }
    }
    if (!code || !code->is_string()) return false;
    const auto& s = code->get_ref<const std::string&>();
    return s == "SESSION_PROOF_INVALID" || s == "ACCOUNT_DISABLED" || s == "SESSION_EXPIRED" || s == "SESSION_REVOKED";
}

}  // namespace corvane::session_runtime
