// Path arguments that hold a NUL byte: the extension check sees the whole text,
// the system would open the name up to the NUL. Refused where arguments are read.

#include "support.h"

#include "lib/fs/files.h"
#include "lib/output_store/media.h"

#include <set>

namespace corvane::output_store_test {

namespace {

// One row for each path argument, so a command with two of them appears twice. The tested key is
// left out of args and filled in by the test; the rest is valid, leaving the path as the one thing
// to refuse.
struct PathCommand {
    const char* command;
    const char* key;
    Json args;  // the other arguments, valid
};

// Every command that takes a path; the test below checks the table is complete.
std::vector<PathCommand> path_commands() {
    // Rows for outputDir that also need a filePath give an ordinary one, so the error has to name
    // outputDir.
    return {
        {"read_local_image", "path", Json::object()},
        {"read_local_images", "paths", Json::object()},
        {"read_output_image", "path", Json::object()},
        {"save_history_image_as", "sourcePath", Json::object()},
        {"persist_generation_history_metadata", "imagePath", {{"metadata", Json::object()}}},
        {"delete_project_media", "filePath", {{"projectName", "P"}}},
        {"delete_project_media", "outputDir", {{"filePath", "/x.png"}, {"projectName", "P"}}},
        {"retry_history_save", "filePath", {{"metadata", Json::object()}}},
        {"retry_history_save", "outputDir", {{"filePath", "/x.png"}, {"metadata", Json::object()}}},
        {"list_project_images", "outputDir", {{"projectName", "P"}}},
        {"ensure_project_directory", "outputDir", {{"projectName", "P"}}},
        {"resolve_generated_image_output", "outputDir", {{"mode", "自由生成"}}},
        {"prepare_generation_history_references", "outputDir",
         {{"referenceImages", Json::array()}, {"generationId", "g"}}},
        {"save_3d_captures_to_history", "outputDir", {{"captures", Json::array()}}},
        {"tarvik_pick_glb_export_path", "outputDir", {{"projectName", "P"}}},
        {"start_model_export_save", "outputDir",
         {{"sessionId", "s"}, {"format", "glb"}, {"suggestedName", "m"}, {"projectName", "P"}}},
        {"start_roam_video_save", "outputDir",
         {{"sessionId", "s"}, {"fileName", "v"}, {"mime", "video/webm"}, {"projectName", "P"}}},
    };
}

// The completeness test sees only these kinds. A new kind that carries a path has to be added
// here, or its parameters would go unnoticed.
bool path_kind(commands::Kind k) {
    return k == commands::Kind::Path || k == commands::Kind::OptPath || k == commands::Kind::PathList;
}

}  // namespace

TEST_F(StoreTest, EveryPathArgumentWithANulByteIsRefused) {
    const std::string secret = (root / "passwd").string();
    write_all(secret, "root:x:0:0");
    // The text ends in .png, while a C string made from it ends at passwd, a file that exists. The
    // NUL is appended as a counted string, because a plain "\0" literal would add nothing.
    const std::string poisoned = secret + std::string(1, '\0') + ".png";
    FakeShell shell;
    // A usable answer is queued so that a save that got past the argument check would leave a
    // visible copy.
    shell.answers = {root / "copy.png"};
    for (const auto& c : path_commands()) {
        Json args = c.args;
        args[c.key] = std::string(c.key) == "paths" ? Json::array({poisoned}) : Json(poisoned);
        Outcome o = call(c.command, args, &shell);
        ASSERT_FALSE(o.ok()) << c.command << " " << c.key;
        // The exact text ties the refusal to the reading of arguments, not to a later failure in
        // the command.
        EXPECT_EQ(o.error_text(), std::string("invalid args `") + c.key + "` for command `" + c.command +
                                      "`: " + commands::kNulInPath);
    }
    // Refusal comes before any effect: no dialog, no copy, no metadata folder.
    EXPECT_TRUE(shell.dialogs.empty());
    EXPECT_FALSE(fs::exists(root / "copy.png"));
    EXPECT_FALSE(fs::exists(root / ".history-metadata"));
    // The same text without the NUL is an ordinary argument.
    Outcome plain = call("read_local_image", {{"path", secret + ".png"}});
    // The file passwd.png does not exist, so the call may still fail, just not over its arguments.
    EXPECT_EQ(plain.error_text().find("invalid args"), std::string::npos) << plain.error_text();
}

TEST_F(StoreTest, ThePathTableNamesEveryPathParameter) {
    std::set<std::pair<std::string, std::string>> table, found;
    for (const auto& c : path_commands()) table.insert({c.command, c.key});
    auto& registry = commands::application_registry();
    for (const auto& name : registry.names()) {
        // Commands registered by tests under this prefix are left out, so they need no row.
        if (name.rfind("__test_", 0) == 0) continue;
        for (const auto& p : *registry.params(name))
            if (path_kind(p.kind)) found.insert({name, p.key});
    }
    // Comparing both sets catches a path parameter without a row as well as a row whose command or
    // key has gone.
    EXPECT_EQ(found, table);
}

// Calls the helpers directly, below the argument check, so each must refuse the NUL on its own.
// The passwd file exists, so read_file does not fail merely because nothing is there.
TEST_F(StoreTest, NestedPathsWithANulByteAreNoImages) {
    const std::string poisoned = (root / "passwd").string() + std::string(1, '\0') + ".png";
    write_all(root / "passwd", "root:x:0:0");
    EXPECT_FALSE(output_store::image_mime_from_path(poisoned));
    EXPECT_FALSE(files::read_file(poisoned));
}

}  // namespace corvane::output_store_test
