/*
 * Stores, looks up and removes secrets in the desktop keyring through libsecret, keyed by service
 * and account. The calls are synchronous and block until the secret service replies. GLib errors
 * are turned into plain strings and freed on the way, and store also tells a refusal from other
 * failures.
 */
#include "lib/keyring/keyring.h"

#include <libsecret/secret.h>
#include <sodium.h>

namespace corvane::keyring {

namespace {

const SecretSchema* schema() {
    // Static because libsecret gets a pointer to it. The flag makes lookups match on the
    // attributes alone, not on the schema name.
    static const SecretSchema s = {
        "com.ormvel.quorvel.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Takes ownership of the error and frees it, so callers must read domain and code beforehand.
std::string take_message(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

}  // namespace

void wipe(std::string& secret) {
    // sodium_memzero is not optimised away, and it must run before clear(), which sets the size to
    // zero.
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

bool refusal_error(std::uint32_t domain, int code) {
    // A protocol error is the one libsecret code not counted as a refusal.
    if (domain == SECRET_ERROR) return code != SECRET_ERROR_PROTOCOL;
    if (domain == G_IO_ERROR) return code == G_IO_ERROR_CANCELLED || code == G_IO_ERROR_PERMISSION_DENIED;
    if (domain == G_DBUS_ERROR) return code == G_DBUS_ERROR_ACCESS_DENIED || code == G_DBUS_ERROR_AUTH_FAILED;
    return false;
}

Done<StoreError> store(const std::string& service, const std::string& account, const std::string& secret,
                       const std::string& label) {
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                   nullptr, &error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
    if (ok) return {};
    // A store that reports neither success nor an error was not accepted either.
    const bool refused = !error || refusal_error(error->domain, error->code);
    return fail_with(StoreError{refused, take_message(error, "the keyring refused the item")});
}

Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    if (error) {
        if (found) secret_password_free(found);
        return fail(take_message(error, "keyring lookup failed"));
    }
    // No error and no result means no such item, which is an empty optional and not a failure.
    if (!found) return std::optional<std::string>{};
    std::string out(found);
    secret_password_free(found);  // wipes libsecret's copy
    return std::optional<std::string>(std::move(out));
}

Done<std::string> remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    // The return value only tells whether something was removed, so a missing item counts as
    // success.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) return fail(take_message(error, "keyring removal failed"));
    return {};
}

}  // namespace corvane::keyring
