// The service address: one setting, read from the environment, then the config
// file, then the default, and handed to the documents unchanged.

#include "lib/client_service/service_origin.h"

#include "../support/files.h"

#include <gtest/gtest.h>

#include <map>

using namespace corvane;
using namespace corvane::client_service;
namespace fs = std::filesystem;

namespace {

// The returned lookup holds its own copy of the map, so it stays valid after the caller's
// temporary is gone. An absent name gives nullopt, which stands for an unset variable and differs
// from one set to an empty string.
output_store::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

// Accepted input comes back normalized: outer whitespace and a lone trailing slash go, and the
// scheme is lowercased. A path, query, fragment, user name, other scheme or missing scheme rejects
// the whole value.
TEST(ServiceOrigin, OnlyBareHttpOrigins) {
    struct Case {
        const char* in;
        std::optional<std::string> want;
    } cases[] = {
        {"http://127.0.0.1:3017", "http://127.0.0.1:3017"},
        {" http://127.0.0.1:3017/ \n", "http://127.0.0.1:3017"},
        {"HTTPS://svc.example.com", "https://svc.example.com"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://127.0.0.1:3017/api", std::nullopt},
        {"http://127.0.0.1:3017?x=1", std::nullopt},
        {"http://127.0.0.1:3017#f", std::nullopt},
        {"http://user@127.0.0.1:3017", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"127.0.0.1:3017", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bare_origin(c.in), c.want) << c.in;
}

TEST(ServiceOrigin, EnvironmentThenConfigFileThenDefault) {
    const fs::path dir = test_support::make_temp_dir("corvane-origin");
    const fs::path config = dir / "cfg" / output_store::kAppIdentifier;
    EXPECT_EQ(config_folder(env_of({{"XDG_CONFIG_HOME", (dir / "cfg").string()}})), config);
    // With only HOME set, .config is put in between; XDG_CONFIG_HOME above is used as the base
    // directly.
    EXPECT_EQ(config_folder(env_of({{"HOME", dir.string()}})), dir / ".config" / output_store::kAppIdentifier);

    // This has to run before the first write_all, while neither source holds a value.
    EXPECT_EQ(service_origin(env_of({}), config), kDefaultServiceOrigin);
    test_support::write_all(config / kServiceUrlFileName, "http://127.0.0.1:4000\n");
    EXPECT_EQ(service_origin(env_of({}), config), "http://127.0.0.1:4000");
    // The file still says port 4000 here, so getting 3017 proves that the variable wins.
    EXPECT_EQ(service_origin(env_of({{"CORVANE_SERVICE_URL", "http://127.0.0.1:3017"}}), config),
              "http://127.0.0.1:3017");
    // A value that is no origin passes to the next source.
    EXPECT_EQ(service_origin(env_of({{"CORVANE_SERVICE_URL", "not a url"}}), config), "http://127.0.0.1:4000");
    test_support::write_all(config / kServiceUrlFileName, "http://127.0.0.1:4000/path");
    EXPECT_EQ(service_origin(env_of({}), config), kDefaultServiceOrigin);
    // With an error_code, a failed cleanup does not throw and so cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The first check fixes the whole statement, including the property being non-enumerable. The
// second looks for a backslash before the quote that came in with the text.
TEST(ServiceOrigin, TheDocumentsGetTheSameTextAsAScriptLiteral) {
    EXPECT_EQ(service_origin_script("http://127.0.0.1:3017"),
              "Object.defineProperty(globalThis, '__CORVANE_SERVICE_ORIGIN__', {value: \"http://127.0.0.1:3017\", "
              "enumerable: false});");
    // Whatever the text, it stays one string literal.
    EXPECT_NE(service_origin_script("http://a\"</script>").find("\\\"</script>"), std::string::npos);
}
