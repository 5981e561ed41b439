#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Lower-case hex SHA-256 of `bytes`; empty only when libsodium cannot start.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvane
