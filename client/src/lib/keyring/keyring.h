#pragma once

// Generic passwords in the login keyring (the Secret Service through
// libsecret), found by the attributes `service` and `account` alone, so
// `secret-tool lookup service S account A` finds them too. Secrets travel
// only through this API: never an argument list, a log or an error text.

#include "lib/util/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::keyring {

// Why a store failed: the keyring could not be reached at all, or it was
// reached and refused the item (a locked collection, a dismissed prompt).
struct StoreError {
    bool refused = false;
    std::string text;  // the facility's description
};
// Whether an error of this GLib domain and code is the keyring's refusal.
bool refusal_error(std::uint32_t domain, int code);

// Creates the item or replaces its secret.
Done<StoreError> store(const std::string& service, const std::string& account, const std::string& secret,
                       const std::string& label);
// nullopt: no such item. Error: the facility's description.
Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account);
// Removing an absent item is success.
Done<std::string> remove(const std::string& service, const std::string& account);

// Overwrites a secret's bytes before it is dropped.
void wipe(std::string& secret);

}  // namespace corvane::keyring
