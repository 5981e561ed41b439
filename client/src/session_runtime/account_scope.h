#pragma once

// The signed-in account as a name for per-account local state: the lower-case
// hex SHA-256 of the client-service address (trailing "/" removed), a line
// feed and the user id. Two accounts on one machine never share a name.

#include "session_runtime/native_session.h"

#include <string>
#include <string_view>

namespace corvane::session_runtime {

std::string account_scope(std::string_view server_url, std::string_view user_id);
inline std::string account_scope(const NativeSession& s) { return account_scope(s.server_url, s.user_id); }

}  // namespace corvane::session_runtime
