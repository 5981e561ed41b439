/*
 * Hashes address and user id joined by a line feed, which keeps "ab" with "c" apart from "a" with
 * "bc".
 */
#include "session_runtime/account_scope.h"

#include "lib/util/digest.h"

namespace corvane::session_runtime {

std::string account_scope(std::string_view server_url, std::string_view user_id) {
    while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
    std::string text(server_url);
    text += '\n';
    text += user_id;
    return sha256_hex(text);
}

}  // namespace corvane::session_runtime
