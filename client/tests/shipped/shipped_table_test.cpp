// The shipped client's command table, built from the same sources as the test
// build but without the test seams.
#include "lib/app/startup.h"
#include "lib/commands/registry.h"
#include "shell/web_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace corvane;

TEST(ShippedBuild, CommandTableHasNoTestRows) {
    // The variable that switched the rows on in test builds.
    ::setenv("CORVANE_CONTROL_DIR", "/nonexistent-control", 1);
    const auto names = commands::application_registry().names();
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(commands::application_registry().contains("read_local_image"));
    for (const auto& name : names) EXPECT_NE(name.rfind("__test_", 0), 0u) << name;
}

TEST(ShippedBuild, ServesTheToolsAsShipped) {
    EXPECT_EQ(app::tool_builds(), shell::kShippedToolBuilds);
}
