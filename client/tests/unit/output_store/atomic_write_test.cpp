/*
 * Exercises the file writer that puts content into a numbered .part file beside the target and
 * then commits it under the final name, with up to three attempts. The tests check the target, the
 * error text and any .part files left behind, since a correct target alone would not show a leaked
 * temporary. Waits between attempts are measured on runtime::AppClock, which lets a test demand an
 * exact duration.
 */
#include "support.h"
#include "../support/done.h"

#include "lib/fs/files.h"

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::output_store;
using namespace corvane::output_store_test;
using namespace std::chrono_literals;

namespace {
// Searches all subfolders, because a temporary lies beside its target and not in one common place.
// The folder must exist, since this iterator throws when it cannot open it.
std::vector<fs::path> part_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".part") out.push_back(e.path());
    return out;
}
}  // namespace

TEST_F(StoreTest, AtomicWriteReplacesAndLeavesNoTemporary) {
    fs::path target = root / "out" / "deep" / "a.png";
    // An empty error text means success, and comparing texts makes a failure print its reason.
    // This first write also has to create both missing parent folders.
    ASSERT_EQ(test_support::error_text(files::atomic_write_bytes_with_retry(target, std::string_view("old"))), "");
    ASSERT_EQ(test_support::error_text(files::atomic_write_bytes_with_retry(target, std::string_view("new content"))), "");
    EXPECT_EQ(read_all(target), "new content");
    EXPECT_TRUE(part_files(root).empty());
}

TEST_F(StoreTest, AtomicWriteKeepsEveryByteOfLargeBuffers) {
    // Around the size where large buffers go through a pipe, and pieces that do not fill it.
    for (std::size_t size : {std::size_t{4} << 20, (std::size_t{4} << 20) - 1, (std::size_t{9} << 20) + 3}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // Each byte depends on its position, so pieces that are lost, repeated or swapped show up
        // as a mismatch. The first values are 0, 187 and 119: for i = 1, 2654435761 >> 13 is
        // 324027, whose low byte is 187.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        const fs::path target = root / ("big-" + std::to_string(size) + ".png");
        ASSERT_EQ(test_support::error_text(files::atomic_write_bytes_with_retry(target, bytes, files::Commit::NoReplace)), "");
        bytes.assign(size, 'x');  // the file holds its own copy, not the caller's pages
        const std::string back = read_all(target);
        ASSERT_EQ(back.size(), size);
        // The pattern is computed again because the buffer now holds only 'x'. FAIL returns at the
        // first wrong byte, so a broken file does not print millions of lines.
        for (std::size_t i = 0; i < size; ++i)
            if (back[i] != static_cast<char>((i * 2654435761u) >> 13)) FAIL() << "byte " << i;
    }
    EXPECT_TRUE(part_files(root).empty());
}

TEST_F(StoreTest, AtomicWriteRemovesStaleTemporaryOfEarlierCrash) {
    fs::path target = root / "a.png";
    // This is the name the first attempt uses for a.png, so a leftover from a crash lies exactly
    // where the new write wants to put its own file.
    write_all(root / "a.png.1.part", "stale");
    ASSERT_EQ(test_support::error_text(files::atomic_write_bytes_with_retry(target, std::string_view("fresh"))), "");
    EXPECT_EQ(read_all(target), "fresh");
    EXPECT_FALSE(fs::exists(root / "a.png.1.part"));
}

TEST_F(StoreTest, AtomicWriteDoesNotFollowALinkPlantedAtTheTemporaryName) {
    // A link at the temporary name is removed, never written through.
    fs::path victim = root / "victim.txt";
    write_all(victim, "keep");
    // Opening this name for writing would follow the link and overwrite victim.txt. The victim is
    // therefore checked as well as the image.
    fs::create_symlink(victim, root / "a.png.1.part");
    ASSERT_EQ(test_support::error_text(files::atomic_write_bytes_with_retry(root / "a.png", std::string_view("img"))), "");
    EXPECT_EQ(read_all(victim), "keep");
    EXPECT_EQ(read_all(root / "a.png"), "img");
}

TEST_F(StoreTest, AtomicWriteFailsAfterThreeAttemptsWithTheThirdText) {
    struct Case {
        fs::path target;
        std::string want_prefix;
    };
    write_all(root / "file", "x");
    fs::create_directories(root / "dir.png");
    // Each case fails at a different step: the parent is a regular file, so the folder cannot be
    // created; the target is a directory, so a file cannot be renamed onto it; a bare name has no
    // parent at all. The second text names .3.part, which shows that the last attempt is the one
    // reported.
    std::vector<Case> cases = {
        {root / "file" / "a.png", "创建图片目录失败 " + (root / "file").string() + ": "},
        {root / "dir.png", "提交图片临时文件失败 " + (root / "dir.png.3.part").string() + " -> " +
                               (root / "dir.png").string() + ": "},
        {fs::path("a.png"), "保存路径缺少父目录"},
    };
    for (const auto& c : cases) {
        auto t0 = runtime::AppClock::now();
        Done<> s = files::atomic_write_bytes_with_retry(c.target, std::string_view("bytes"));
        ASSERT_FALSE(s.ok()) << c.target;
        // rfind with position 0 tests for a prefix. What follows is the reason for the failure,
        // which the test leaves open.
        EXPECT_EQ(s.error().rfind(c.want_prefix, 0), 0u) << s.error();
        EXPECT_EQ(runtime::AppClock::now() - t0, 4000ms);  // waits of 1 s and 3 s
    }
    EXPECT_TRUE(part_files(root).empty());
}

TEST_F(StoreTest, AtomicWriteOfTargetWithoutUsableExtensionUsesImg) {
    // Seen through a failing rename: the text names the temporary file.
    fs::create_directories(root / "noext");
    Done<> s = files::atomic_write_bytes_with_retry(root / "noext", std::string_view("b"));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find((root / "noext.img.3.part").string()), std::string::npos) << s.error();

    // The two bytes after the dot are not valid UTF-8, so they cannot serve as an extension in the
    // temporary name. The stem x is kept and img takes the extension's place.
    std::string bad = std::string("x.\xff\xfe");
    fs::create_directories(root / bad);
    s = files::atomic_write_bytes_with_retry(root / bad, std::string_view("b"));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find((root / "x.img.3.part").string()), std::string::npos) << s.error();
}

TEST_F(StoreTest, NoReplaceWriteNeverTouchesAnExistingFile) {
    fs::path target = root / "a.png";
    write_all(target, "theirs");
    auto t0 = runtime::AppClock::now();
    Done<> s = files::atomic_write_bytes_with_retry(target, std::string_view("mine"), files::Commit::NoReplace);
    ASSERT_FALSE(s.ok());
    // This flag lets a caller tell a name already taken from a real write failure. It speaks of
    // the last write, so it is read before the next one runs.
    EXPECT_TRUE(files::last_write_hit_existing());
    EXPECT_EQ(read_all(target), "theirs");
    EXPECT_EQ(runtime::AppClock::now(), t0);  // no point waiting for an existing file to vanish
    EXPECT_TRUE(part_files(root).empty());
    ASSERT_EQ(test_support::error_text(files::atomic_write_bytes_with_retry(root / "b.png", std::string_view("mine"), files::Commit::NoReplace)), "");
    EXPECT_EQ(read_all(root / "b.png"), "mine");
}

TEST_F(StoreTest, CreatedFilesFollowTheCreationMask) {
    ASSERT_EQ(test_support::error_text(files::atomic_write_bytes_with_retry(root / "m.png", std::string_view("b"))), "");
    struct stat st {};
    ASSERT_EQ(::stat((root / "m.png").c_str(), &st), 0);
    // umask can only be read by setting it, so the second call puts the old value back at once.
    // With a mask of 022 the file must have mode 0644; a temporary created with private
    // permissions would fail here.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}
