/*
 * Checks how the client decides where images go and what they are called. A chain of fallbacks
 * picks the base folder, then a cleaned project name and a folder for the mode are added, and the
 * file stem is cleaned by rules of its own. Finding a path leaves the disk untouched;
 * ensure_project_directory is the command here that creates the folder. Most tests replace the
 * environment or the store folders, so the results do not depend on the machine.
 */
#include "support.h"

#include "lib/output_store/image_output.h"
#include "lib/output_store/roots.h"
#include "lib/util/text.h"

#include <map>

using namespace corvane;
using namespace corvane::output_store;
using namespace corvane::output_store_test;

TEST_F(StoreTest, DocumentsCandidatesFollowXdgThenUserDirsThenHome) {
    // Only the documents line may be used, with $HOME replaced by the home folder. The comment and
    // the desktop line are there to be skipped.
    write_all(home / ".config" / "user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<fs::path> want;
    };
    const std::string h = home.string();
    // The order is the environment variable, the user-dirs file, then the two usual names under
    // the home folder. An empty HOME yields relative names, while a missing HOME yields no
    // candidates at all.
    std::vector<Case> cases = {
        {{{"HOME", h}}, {home / "Docs", home / "Documents", home / "文档"}},
        {{{"HOME", h}, {"XDG_DOCUMENTS_DIR", "/srv/docs"}}, {"/srv/docs", home / "Docs", home / "Documents", home / "文档"}},
        // xdg points a switched-off folder at the home folder itself.
        {{{"HOME", h}, {"XDG_DOCUMENTS_DIR", h}}, {home / "Docs", home / "Documents", home / "文档"}},
        {{{"HOME", ""}}, {"Documents", "文档"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(documents_candidates(env_of(c.env)), c.want);
}

TEST_F(StoreTest, LocalDataFolderIsNamedByTheIdentifier) {
    EXPECT_EQ(local_data_folder(env_of({{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/h"}})),
              fs::path("/x/share/com.vornhelm.corvane.client"));
    // A relative XDG_DATA_HOME is ignored in favour of .local/share under HOME. With neither
    // variable set the result is an empty path, which callers must be ready for.
    EXPECT_EQ(local_data_folder(env_of({{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}})),
              fs::path("/h/.local/share/com.vornhelm.corvane.client"));
    EXPECT_EQ(local_data_folder(env_of({})), fs::path());
}

TEST_F(StoreTest, DefaultFolderTakesFirstExistingCandidate) {
    fs::path missing = root / "nowhere";
    fs::path second = root / "second";
    fs::create_directories(second);
    // The first member lists the documents candidates in order, the second is the local data
    // folder. The missing one is passed over, and second wins over docs because it comes earlier.
    set_store_folders_override(StoreFolders{{missing, second, docs}, data});
    EXPECT_EQ(default_generated_dir(), second / "vornhelm" / "image");
    EXPECT_FALSE(fs::exists(second / "vornhelm"));

    // Without any existing documents folder the images go under the data folder. The pending cache
    // sits beside them under a separate name.
    set_store_folders_override(StoreFolders{{missing}, data});
    EXPECT_EQ(default_generated_dir(), data / "generated");
    EXPECT_EQ(pending_generated_dir(), data / "pending-generated");

    // Last resort: with no data folder either, the working directory is used.
    set_store_folders_override(StoreFolders{{missing}, {}});
    EXPECT_EQ(default_generated_dir(), fs::current_path() / "generated");
}

TEST_F(StoreTest, ProjectFolderUsesTrimmedOutputFolderOrDefaultPlusSafeName) {
    // A given output folder is used as it is, after trimming, and the project name is not added to
    // it. The next line shows that a folder made up only of white space, the ideographic space
    // included, counts as not given.
    EXPECT_EQ(project_generated_dir(std::string("  /tmp/out \t"), std::string("P")), fs::path("/tmp/out"));
    EXPECT_EQ(project_generated_dir(std::string(" \u3000 "), std::nullopt), default_dir() / "默认项目");
    EXPECT_EQ(project_generated_dir(std::nullopt, std::string("..a/b..")), default_dir() / "a-b");
}

TEST(OutputNames, SafeProjectFolderName) {
    // The limit of 80 counts characters, not bytes. This character takes three bytes in UTF-8, so
    // the expected name is 240 bytes long, and a cut by bytes could split a character.
    std::u32string hundred(100, U'房');
    struct Case {
        std::string in, want;
    } cases[] = {
        {"..a/b..", "a-b"},
        {"...", "默认项目"},
        {" . . ", "默认项目"},  // only dots and spaces, however they mix
        {". .", "默认项目"},
        {". a .", " a "},  // spaces trimmed before dots, not again after
        {"", "默认项目"},
        {"  ", "默认项目"},
        {"a:b*c?\"d<e>f|g\\h", "a-b-c--d-e-f-g-h"},
        {"tab\there\x7f", "tab-here-"},
        {"客厅 项目", "客厅 项目"},
        {text::to_utf8(hundred), text::to_utf8(std::u32string(80, U'房'))},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_project_folder_name(c.in), c.want) << c.in;
}

TEST(OutputNames, FileStem) {
    // Names reserved on Windows get an underscore, in any letter case and judged by the part
    // before the first dot, so con.final is changed but console is not. Trimming also happens
    // after the cut: 63 x plus " .y" is 66 characters, the cut to 64 leaves a space at the end,
    // and removing it gives 63.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"  -GPT Image. ", "GPT Image"},
        {"nul", "_nul"},
        {"NUL", "_NUL"},
        {"con.final", "_con.final"},
        {"COM0", "COM0"},
        {"com7", "_com7"},
        {"LPT9.x", "_LPT9.x"},
        {"console", "console"},
        {"a:b", "a-b"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(63, 'x') + " .y", std::string(63, 'x')},
        {"...", "生成图片"},
        {"", "生成图片"},
        {"模型/一号", "模型-一号"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_output::file_stem(c.in), c.want) << c.in;
}

TEST_F(StoreTest, ModeTableAndKeyOrderOfResolvedOutput) {
    // Some modes have a second spelling that leads to the same folder. The match is exact, so a
    // trailing space or lower case falls back to the general folder, as does an empty mode.
    struct Case {
        std::string mode, folder;
    } cases[] = {
        {"ZIda", "ZIda"},           {"自由生成", "自由生成"},     {"图片精修", "图片精修"},
        {"3D塑膜渲染", "3D塑膜渲染"}, {"3D塑模渲染", "3D塑膜渲染"}, {"室内鸟瞰图", "室内鸟瞰图"},
        {"顶视渲染", "室内鸟瞰图"},   {"毛胚图渲染", "毛胚图渲染"}, {"毛胚渲染", "毛胚图渲染"},
        {"视角图生成", "视角图生成"}, {"3D塑模渲染 ", "自由生成"},  {"zida", "自由生成"},
        {"", "自由生成"},
    };
    for (const auto& c : cases) {
        // A null outputDir counts as not given, so the default tree is used.
        Outcome o = call("resolve_generated_image_output", {{"outputDir", nullptr}, {"projectName", "客厅"}, {"mode", c.mode}});
        ASSERT_TRUE(o.ok()) << o.error_text();
        EXPECT_EQ(o.json()["folder"], c.folder) << c.mode;
        EXPECT_EQ(o.json()["root"], (default_dir() / "客厅").string());
        EXPECT_EQ(o.json()["directory"], (default_dir() / "客厅" / c.folder).string());
    }
    Outcome o = call("resolve_generated_image_output", {{"outputDir", "/o"}, {"mode", "ZIda"}});
    // Comparing the whole text also fixes the key order. The given folder becomes the root with no
    // project level in between.
    EXPECT_EQ(o.json().dump(), R"({"directory":"/o/ZIda","folder":"ZIda","root":"/o"})");
    // Resolving many outputs has not created even the default folder. The next check shows that
    // mode is required, unlike projectName.
    EXPECT_FALSE(fs::exists(default_dir()));
    EXPECT_FALSE(call("resolve_generated_image_output", {{"outputDir", "/o"}}).ok());
}

TEST_F(StoreTest, EnsureProjectDirectoryCreatesTheFolderOrNamesIt) {
    Outcome ok = call("ensure_project_directory", {{"projectName", "新项目"}});
    ASSERT_TRUE(ok.ok()) << ok.error_text();
    EXPECT_EQ(ok.json(), (default_dir() / "新项目").string());
    EXPECT_TRUE(fs::is_directory(default_dir() / "新项目"));

    write_all(root / "blocker", "x");
    // Approval comes first so that the call gets as far as creating the folder. That step then
    // fails, because the parent is a regular file.
    output_store::approve_output_root(root / "blocker" / "sub");
    Outcome bad = call("ensure_project_directory", {{"projectName", "p"}, {"outputDir", (root / "blocker" / "sub").string()}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text().rfind("创建项目图片目录失败 " + (root / "blocker" / "sub").string() + ": ", 0), 0u)
        << bad.error_text();
}

TEST(OutputClock, SaveStampsStrictlyIncrease) {
    // On a manual clock the three calls can fall on the same millisecond. The stamps must still
    // rise, since file names are built from them and equal ones could collide.
    runtime::AppClock::set_manual(true);
    std::uint64_t a = next_save_stamp(), b = next_save_stamp(), c = next_save_stamp();
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_GE(a, current_timestamp_millis() - 1000);
}
