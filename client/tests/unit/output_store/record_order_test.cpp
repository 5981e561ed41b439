// Records reach the page with their fields in declared order: the answer is
// dispatched through the command table and serialised as the bridge sends it.

#include "support.h"

#include "shell/bridge.h"

using namespace corvane;
using namespace corvane::output_store_test;

namespace {

// Keys of the object as they stand in the reply text.
std::vector<std::string> keys_in_text(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

nlohmann::ordered_json sent_value(const Outcome& o) {
    EXPECT_TRUE(o.ok()) << o.error_text();
    return nlohmann::ordered_json::parse(shell::bridge::envelope(1, o))["value"];
}

}  // namespace

TEST_F(StoreTest, RecordsCrossTheBridgeInDeclaredKeyOrder) {
    const fs::path image = default_dir() / "客厅" / "a.png";
    write_all(image, tiny_png());

    const auto local = sent_value(call("read_local_image", {{"path", image.string()}}));
    EXPECT_EQ(keys_in_text(local), (std::vector<std::string>{"path", "name", "size", "mime", "data_url"}));

    const auto listed = sent_value(call("list_project_images", {{"projectName", "客厅"}}));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(keys_in_text(listed[0]), (std::vector<std::string>{"id", "name", "file_name", "file_path", "mime", "size",
                                                                  "modified_ms", "created_at", "metadata"}));

    // A plain object (no declared record) keeps ascending order.
    const auto output = sent_value(call("resolve_generated_image_output", {{"projectName", "P"}, {"mode", "image"}}));
    EXPECT_EQ(keys_in_text(output), (std::vector<std::string>{"directory", "folder", "root"}));
}
