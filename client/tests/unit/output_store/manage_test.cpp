/*
 * Drives the commands that act on saved media: save a copy under another name, pick the project
 * folder, and delete a file with its sidecars. A FakeShell stands in for the native dialogs; it
 * hands out queued answers in order and records each dialog it was asked to show. Folder approval
 * links the tests, because a folder picked in the dialog becomes one that deletion accepts.
 * Refusal cases compare the whole error text, and the delete tests also look at what is left on
 * disk.
 */
#include "support.h"
#include "../support/done.h"

#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"

using namespace corvane;
using namespace corvane::output_store_test;

TEST_F(StoreTest, SaveAsOffersAdjustedNamesAndFilter) {
    fs::path src = root / "src" / "a.PNG";
    write_all(src, tiny_png());
    // A missing or blank suggestion falls back to the source name with its case kept. Otherwise
    // only the last path component is used, and its extension must agree with the source, ignoring
    // case: "海报" gains .png, "b.Png" stays, and "c.jpg" becomes "c.png", because the bytes are
    // copied and not converted.
    struct Case {
        std::optional<std::string> suggested;
        std::string offered;
    } cases[] = {{std::nullopt, "a.PNG"}, {std::string("海报"), "海报.png"}, {std::string("sub/b.Png"), "b.Png"},
                 {std::string("  "), "a.PNG"}, {std::string("c.jpg"), "c.png"}};
    for (const auto& c : cases) {
        FakeShell shell;
        // An empty answer is the user cancelling, which is a success with a null result and not an
        // error.
        shell.answers.push_back(std::nullopt);
        Json args{{"sourcePath", src.string()}};
        // Without a suggestion the key is left out altogether, as opposed to being sent as null.
        if (c.suggested) args["suggestedName"] = *c.suggested;
        Outcome o = call("save_history_image_as", args, &shell);
        ASSERT_TRUE(o.ok()) << o.error_text();
        EXPECT_EQ(o.json(), nullptr);
        ASSERT_EQ(shell.dialogs.size(), 1u);
        const auto& d = shell.dialogs[0];
        EXPECT_EQ(d.title, "图片另存为");
        EXPECT_EQ(d.default_name, c.offered);
        ASSERT_EQ(d.filters.size(), 1u);
        EXPECT_EQ(d.filters[0].name, "PNG 图片");
        EXPECT_EQ(d.filters[0].extensions, std::vector<std::string>{"png"});
        EXPECT_EQ(d.start_folder, src.parent_path());
    }
}

TEST_F(StoreTest, SaveAsCopiesReplacesAndRefusesAnUnconfirmedName) {
    fs::path src = root / "a.png";
    write_all(src, tiny_png());
    fs::path out = root / "out";
    fs::create_directories(out);
    // One shell serves all the calls below, so every answer must be used up by the call that
    // follows it.
    FakeShell shell;

    shell.answers.push_back(out / "c.jpg");  // becomes c.png
    Outcome o = call("save_history_image_as", {{"sourcePath", src.string()}}, &shell);
    ASSERT_TRUE(o.ok()) << o.error_text();
    // Comparing the dumps covers the whole object, so an extra field would fail as well as a wrong
    // one.
    EXPECT_EQ(o.json().dump(), Json({{"fileName", "c.png"}, {"filePath", (out / "c.png").string()}, {"saved", true},
                                     {"size", tiny_png().size()}}).dump());
    EXPECT_EQ(read_all(out / "c.png"), tiny_png());

    // A confirmed existing name is replaced, whole.
    write_all(out / "d.png", "old");
    shell.answers.push_back(out / "d.png");
    ASSERT_TRUE(call("save_history_image_as", {{"sourcePath", src.string()}}, &shell).ok());
    EXPECT_EQ(read_all(out / "d.png"), tiny_png());
    // The rfind with position 0 is a starts-with test: no temporary save file may remain beside
    // the finished copies.
    for (auto& f : files_in(out)) EXPECT_EQ(f.filename().string().rfind(".corvane-save-", 0), std::string::npos);

    // The user confirmed e.jpg, never e.png.
    write_all(out / "e.png", "keep");
    shell.answers.push_back(out / "e.jpg");
    Outcome refused = call("save_history_image_as", {{"sourcePath", src.string()}}, &shell);
    ASSERT_FALSE(refused.ok());
    // The message names the adjusted path, e.png, and not the e.jpg that was picked, since e.png
    // is the file in the way.
    EXPECT_EQ(refused.error_text(), "图片另存为目标已存在，未覆盖: " + (out / "e.png").string());
    EXPECT_EQ(read_all(out / "e.png"), "keep");

    // The source itself.
    shell.answers.push_back(src);
    // Choosing the source as its own target must succeed and leave its bytes intact; opening the
    // target for writing first would empty the file about to be read.
    Outcome same = call("save_history_image_as", {{"sourcePath", src.string()}}, &shell);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same.json()["filePath"], src.string());
    EXPECT_EQ(read_all(src), tiny_png());
}

TEST_F(StoreTest, SaveAsRefusals) {
    write_all(root / "a.txt", "x");
    fs::create_directories(root / "dir.png");
    write_all(root / "a.png", tiny_png());
    FakeShell shell;
    // The first three cases fail over the source, so no dialog answer is queued for them. The last
    // has a good source but picks a folder that does not exist, which is refused and not created
    // on the way.
    struct Case {
        std::string source;
        std::optional<fs::path> answer;
        std::string want;
    } cases[] = {
        {(root / "a.txt").string(), {}, "当前文件不是支持的图片格式"},
        {(root / "missing.png").string(), {},
         "读取原始图片信息失败 " + (root / "missing.png").string() + ": No such file or directory"},
        {(root / "dir.png").string(), {}, "当前图片原始路径不是文件"},
        {(root / "a.png").string(), root / "nowhere" / "b.png", "图片另存为目录不存在"},
    };
    for (const auto& c : cases) {
        // An answer left unused by an earlier case would otherwise be taken by this one.
        shell.answers.clear();
        if (c.answer) shell.answers.push_back(*c.answer);
        Outcome o = call("save_history_image_as", {{"sourcePath", c.source}}, &shell);
        ASSERT_FALSE(o.ok()) << c.source;
        EXPECT_EQ(o.error_text(), c.want);
    }
}

TEST_F(StoreTest, SelectSaveDirectoryApprovesTheChosenFolder) {
    FakeShell shell;
    // One answer for each of the first three calls: a cancel, a normal folder, and a name holding
    // the byte 0xff, which is not valid UTF-8 and so cannot be returned as JSON text.
    shell.answers = {std::nullopt, root / "chosen", root / std::string("bad\xff")};
    EXPECT_EQ(call("select_save_directory", Json::object(), &shell).json(), nullptr);
    EXPECT_EQ(shell.dialogs[0].title, "选择项目保存路径");
    // Cancelling approves nothing. The check works on paths that do not exist yet, which is why
    // neither the folder nor x.png is created here.
    EXPECT_FALSE(output_store::under_approved_root(root / "chosen" / "x.png"));
    Outcome o = call("select_save_directory", Json::object(), &shell);
    EXPECT_EQ(o.json(), (root / "chosen").string());
    EXPECT_TRUE(output_store::under_approved_root(root / "chosen" / "x.png"));
    EXPECT_FALSE(call("select_save_directory", Json::object(), &shell).ok());
    EXPECT_FALSE(call("select_save_directory", Json::object()).ok());  // no shell
}

TEST_F(StoreTest, DeleteRemovesMediaAndBothSidecars) {
    fs::path p = default_dir() / "客厅";
    fs::path img = p / "a.png";
    write_all(img, tiny_png());
    // The helper gives an empty text for a successful write, so this stops the test if the current
    // sidecar was not made.
    ASSERT_EQ(test_support::error_text(output_store::write_generation_history_sidecar(img, Json::object())), "");
    write_all(p / "a.png.history.json", "{}");
    // The leading space in filePath is trimmed before use, and the reply below holds the path
    // without it.
    Outcome o = call("delete_project_media", {{"filePath", " " + img.string()}, {"projectName", "客厅"}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_EQ(o.json().dump(), Json({{"deleted", true}, {"filePath", img.string()}, {"sidecarDeleted", true},
                                     {"warning", nullptr}}).dump());
    EXPECT_FALSE(fs::exists(img));
    EXPECT_FALSE(fs::exists(output_store::generation_history_sidecar_path(img)));
    EXPECT_FALSE(fs::exists(p / "a.png.history.json"));
}

TEST_F(StoreTest, DeleteRefusals) {
    fs::path p = default_dir() / "客厅";
    write_all(p / "notes.txt", "x");
    fs::create_directories(p / "dir.png");
    write_all(default_dir() / "other" / "x.png", "x");
    write_all(root / "outside" / "y.png", "y");
    // The link lies inside the project but its target does not. It earns the same refusal as the
    // ".." path, so containment is judged on the resolved path and not on the text.
    fs::create_symlink(root / "outside" / "y.png", p / "link.png");
    fs::path chosen = root / "unapproved";
    write_all(chosen / "z.png", "z");
    // An empty output_dir means the project folder is looked up by name under the default
    // directory. The last plain case names a project without a folder, and that is reported before
    // the absent a.png is.
    struct Case {
        std::string file;
        std::optional<std::string> output_dir;
        std::string project;
        std::string want;
    } cases[] = {
        {(p / ".." / "other" / "x.png").string(), {}, "客厅", "拒绝删除：目标文件不在当前项目保存路径中"},
        {(p / "link.png").string(), {}, "客厅", "拒绝删除：目标文件不在当前项目保存路径中"},
        {(p / "notes.txt").string(), {}, "客厅", "拒绝删除：目标不是支持的历史图片或视频文件"},
        {(p / "dir.png").string(), {}, "客厅", "拒绝删除：目标不是文件"},
        {(p / "gone.png").string(), {}, "客厅",
         "读取待删除文件失败 " + (p / "gone.png").string() + ": No such file or directory"},
        {(p / "a.png").string(), {}, "无此项目",
         "读取项目保存目录失败 " + (default_dir() / "无此项目").string() + ": No such file or directory"},
        // A folder the native side never handed out, the filesystem root, the home folder.
        {(chosen / "z.png").string(), chosen.string(), "x", "拒绝删除：项目保存路径未经授权"},
        {(root / "outside" / "y.png").string(), std::string("/"), "x", "拒绝删除：项目保存路径未经授权"},
    };
    for (const auto& c : cases) {
        Json args{{"filePath", c.file}, {"projectName", c.project}};
        if (c.output_dir) args["outputDir"] = *c.output_dir;
        Outcome o = call("delete_project_media", args);
        ASSERT_FALSE(o.ok()) << c.file;
        EXPECT_EQ(o.error_text(), c.want);
    }
    // A refusal must come before any removal, so the targets of the cases above are still there.
    EXPECT_TRUE(fs::exists(default_dir() / "other" / "x.png"));
    EXPECT_TRUE(fs::exists(root / "outside" / "y.png"));
    EXPECT_TRUE(fs::exists(chosen / "z.png"));

    // Once chosen in the dialog, the folder is a project folder like any other.
    FakeShell shell;
    shell.answers.push_back(chosen);
    ASSERT_TRUE(call("select_save_directory", Json::object(), &shell).ok());
    // This is the request refused in the table for z.png; only the approval gained through the
    // dialog has changed.
    EXPECT_TRUE(call("delete_project_media", {{"filePath", (chosen / "z.png").string()}, {"outputDir", chosen.string()},
                                              {"projectName", "x"}}).ok());
}

TEST_F(StoreTest, FileDialogsSpeakThePageLanguage) {
    fs::path src = root / "a.png";
    write_all(src, tiny_png());
    // Surrounding spaces and letter case are ignored and anything starting with "en" selects
    // English, so " EN-gb " and "english" both count. A missing language, or one such as "fr",
    // gives the Chinese texts.
    struct Case {
        std::optional<std::string> language;
        std::string save_title, filter, folder_title;
    } cases[] = {
        {std::nullopt, "图片另存为", "PNG 图片", "选择项目保存路径"},
        {std::string("zh-CN"), "图片另存为", "PNG 图片", "选择项目保存路径"},
        {std::string("en"), "Save image as", "PNG image", "Choose the project save folder"},
        {std::string(" EN-gb "), "Save image as", "PNG image", "Choose the project save folder"},
        {std::string("english"), "Save image as", "PNG image", "Choose the project save folder"},
        {std::string("fr"), "图片另存为", "PNG 图片", "选择项目保存路径"},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        // Both dialogs are cancelled, as only their wording matters and nothing should be written.
        shell.answers = {std::nullopt, std::nullopt};
        Json save{{"sourcePath", src.string()}}, folder = Json::object();
        if (c.language) save["language"] = folder["language"] = *c.language;
        ASSERT_TRUE(call("save_history_image_as", save, &shell).ok());
        ASSERT_TRUE(call("select_save_directory", folder, &shell).ok());
        ASSERT_EQ(shell.dialogs.size(), 2u);
        EXPECT_EQ(shell.dialogs[0].title, c.save_title);
        EXPECT_EQ(shell.dialogs[0].filters.at(0).name, c.filter);
        EXPECT_EQ(shell.dialogs[1].title, c.folder_title);
    }
}
