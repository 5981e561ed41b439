#pragma once

// Pure checks of what the client service hands out: token shape and claims,
// the lease budget, retry-after and the terminal reply codes.

#include "lib/commands/outcome.h"
#include "lib/util/result.h"
#include "runtime/clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::session_runtime {

struct NativeSession;

// The audience every access token for this client carries (19 characters),
// agreed with the service. CORVANE_TOKEN_AUDIENCE overrides it.
const std::string& token_audience();
inline constexpr const char* kDefaultAudience = "corvane-desktop-v01";

bool valid_session_token(std::string_view token, const NativeSession& session);

// `elapsed`: time since the request that produced this reply was sent.
Result<runtime::AppClock::duration> lease_budget(const Json& reply, runtime::AppClock::duration elapsed);

// `now`: wall clock for HTTP dates.
std::optional<runtime::AppClock::duration> retry_after(const std::optional<std::string>& value);
std::optional<runtime::AppClock::duration> retry_after(const std::optional<std::string>& value,
                                                       std::chrono::system_clock::time_point now);

bool session_terminal_error(const Json& body);

// RFC 3339 date-time with an offset; nullopt when it does not parse.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace corvane::session_runtime
