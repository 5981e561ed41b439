// Opening a saved video or its folder: the checks on what is handed over, and
// the real xdg-open reaching a stand-in handler registered in temporary XDG
// folders.

#include "lib/output_store/folders.h"
#include "lib/output_store/roots.h"
#include "lib/fs/path_text.h"
#include "video_download/open_local.h"

#include "../support/commands.h"
#include "../support/files.h"
#include "../support/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

using namespace corvane;
namespace fs = std::filesystem;
using nlohmann::json;
using video_download::kOpenRefusedText;

namespace {

// Each test gets its own temporary tree, where project is an approved output root and outside is
// not. The fixture also changes process-wide state, the environment and the store folder override,
// which TearDown has to put back for later tests.
class OpenLocalVideo : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test_support::make_temp_dir("corvane-open");
        out_ = root_ / "project";
        fs::create_directories(out_);
        output_store::set_store_folders_override(output_store::StoreFolders{{root_ / "docs"}, root_ / "data"});
        output_store::approve_output_root(out_);
        // A real MP4, so the desktop's type detection sees a video.
        const std::string mp4 = test_support::read_all(fs::path(CORVANE_SAMPLE_VIDEO_DIR) / "sample-a.mp4");
        // A fatal failure here skips the rest of SetUp and the test body, but TearDown still runs.
        // No variable has been saved by then, so it has none to restore.
        ASSERT_FALSE(mp4.empty());
        test_support::write_all(out_ / "clip.mp4", mp4);
        // If this entry were ever launched, it would create root_/ran, a marker a test can look
        // for afterwards.
        test_support::write_all(out_ / "run.desktop", "[Desktop Entry]\nType=Application\nExec=touch " +
                                                           (root_ / "ran").string() + "\n");
        test_support::write_all(out_ / "run.sh", "#!/bin/sh\ntouch ran\n");
        // The bytes have "ftyp" at offset 4 like an MP4 header, and the name fits as well, so the
        // folder is what gets this file refused.
        test_support::write_all(root_ / "outside" / "clip.mp4", "....ftyp");
        // The link has a video's name but leads to the desktop entry, so a check of the given name
        // alone would let it through.
        fs::create_symlink(out_ / "run.desktop", out_ / "link.mp4");
        install_fake_handler();
        video_download::register_commands(registry_);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_env_) {
            // An empty optional means the variable did not exist before. It is removed rather than
            // set to an empty string, since programs can tell the two apart.
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        output_store::set_store_folders_override(std::nullopt);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }

    // A desktop handler for folders and MP4 videos that writes its argument
    // to a log; xdg-open finds it through the XDG variables of this process.
    void install_fake_handler() {
        const fs::path xdg = root_ / "xdg";
        log_ = root_ / "opened.log";
        // The script writes to a .part file and then renames it within the same folder. The log
        // therefore appears in one step, and a reader waiting for it cannot catch it half written.
        test_support::write_all(xdg / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log_.string() + ".part' && mv '" + log_.string() + ".part' '" + log_.string() + "'\n");
        // The desktop entry's Exec line runs the script directly, so it needs the execute bit.
        fs::permissions(xdg / "record.sh", fs::perms::owner_all);
        test_support::write_all(xdg / "data" / "applications" / "corvane-test-open.desktop",
                                "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" +
                                    (xdg / "record.sh").string() + " %f\nMimeType=inode/directory;video/mp4;\n");
        test_support::write_all(xdg / "config" / "mimeapps.list",
                                "[Default Applications]\ninode/directory=corvane-test-open.desktop\n"
                                "video/mp4=corvane-test-open.desktop\n");
        // Both the per-user and the system-wide search folders point into the temporary tree, so
        // the machine's own applications and default choices cannot take the file instead of the
        // recorder.
        set_env("HOME", root_.string());
        set_env("XDG_DATA_HOME", (xdg / "data").string());
        set_env("XDG_DATA_DIRS", (xdg / "data").string());
        set_env("XDG_CONFIG_HOME", (xdg / "config").string());
        set_env("XDG_CONFIG_DIRS", (xdg / "config").string());
        set_env("DISPLAY", ":9321");  // xdg-open asks desktop handlers only with a display named; none of the e2e X servers (numbered from 0) takes this one
        // A named bus that is not there: without one, the desktop tools start a session bus for ":0"
        // that outlives the test.
        set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
        // xdg-open uses these to recognise a desktop and call that desktop's own opener, or to
        // fall back to a browser. Without them it takes the generic route through the MIME
        // defaults registered above.
        for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                              "WAYLAND_DISPLAY", "BROWSER"})
            unset_env(v);
    }
    void set_env(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset_env(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }
    // Must run before the variable is changed. The first value wins: a second change to the same
    // name returns early, otherwise the test's own value would be saved as the original.
    void remember(const std::string& name) {
        if (saved_env_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        // Copied into a string at once, because the pointer from getenv may become invalid when
        // setenv runs next.
        saved_env_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }

    // What the handler received, once it ran (real waiting for the child; the
    // handler's record appears whole).
    std::string opened() {
        test_support::wait_for_state([&] { return fs::exists(log_); });
        // If the handler did not run in time, the result is an empty string, so the caller's
        // comparison fails with a readable difference instead of a file error.
        return fs::exists(log_) ? test_support::read_all(log_) : std::string();
    }

    // Goes through the registered command, so it covers argument parsing and the launch as well as
    // the path checks that the table test calls directly.
    Outcome open(const std::string& path, bool folder) {
        return test_support::call(registry_, "open_local_video_path", json{{"request", {{"path", path}, {"folder", folder}}}});
    }

    fs::path root_, out_, log_;
    std::map<std::string, std::optional<std::string>> saved_env_;
    commands::Registry registry_;
};

}  // namespace

TEST_F(OpenLocalVideo, TargetsAndRefusals) {
    const std::string clip = files::path_text(out_ / "clip.mp4");
    const std::string folder = files::path_text(out_);
    // The folder flag turns a video into its parent folder, while a folder stays itself with or
    // without it. The checks apply to the path as given: run.desktop is refused even when its
    // approved parent would be opened, and a missing file is reported even though its folder
    // exists.
    const struct {
        const char* what;
        std::string path;
        bool folder;
        std::string target;  // empty: refused with `error`
        std::string error;
    } cases[] = {
        {"file", "  " + clip + " ", false, clip, ""},
        {"file's folder", clip, true, folder, ""},
        {"folder itself", folder, true, folder, ""},
        {"folder, no folder flag", folder, false, folder, ""},
        {"spaces", "   ", false, "", "本地视频路径为空"},
        {"missing", folder + "/gone.mp4", true, "", "本地视频文件不存在"},
        {"desktop file", folder + "/run.desktop", false, "", kOpenRefusedText},
        {"desktop file's folder", folder + "/run.desktop", true, "", kOpenRefusedText},
        {"script", folder + "/run.sh", false, "", kOpenRefusedText},
        {"link named .mp4 to a desktop file", folder + "/link.mp4", false, "", kOpenRefusedText},
        {"video outside the output folders", files::path_text(root_ / "outside" / "clip.mp4"), false, "",
         kOpenRefusedText},
        {"folder outside the output folders", files::path_text(root_ / "outside"), true, "", kOpenRefusedText},
        {"system folder", "/etc", true, "", kOpenRefusedText},
    };
    for (const auto& c : cases) {
        auto t = video_download::local_video_target(c.path, c.folder);
        // An empty target marks a refusal, so a row fills in either target or error.
        if (c.target.empty()) {
            ASSERT_FALSE(t.ok()) << c.what;
            EXPECT_EQ(t.error(), c.error) << c.what;
        } else {
            ASSERT_TRUE(t.ok()) << c.what << ": " << t.error();
            EXPECT_EQ(files::path_text(*t), c.target) << c.what;
        }
    }
}

TEST_F(OpenLocalVideo, TheOpenerReceivesTheFolderForTheFolderAction) {
    const Outcome out = open(files::path_text(out_ / "clip.mp4"), true);
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json(), json({{"opened", true}}));
    // The recorder prints one line per argument, so equality with a single path and newline also
    // proves that nothing else was passed.
    EXPECT_EQ(opened(), files::path_text(fs::canonical(out_)) + "\n");
}

TEST_F(OpenLocalVideo, TheOpenerReceivesTheVideoItself) {
    const Outcome out = open(files::path_text(out_ / "clip.mp4"), false);
    ASSERT_TRUE(out.ok()) << out.error_text();
    // With the flag off, the same clip must arrive as the file itself and not as its folder.
    EXPECT_EQ(opened(), files::path_text(fs::canonical(out_ / "clip.mp4")) + "\n");
}

TEST_F(OpenLocalVideo, ADesktopFileIsNeverHandedToTheOpener) {
    const Outcome out = open(files::path_text(out_ / "run.desktop"), false);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error_text(), kOpenRefusedText);
    // Two separate traces are ruled out: the log would show that the recorder was given the file,
    // and the ran marker that the entry's Exec line was executed.
    EXPECT_FALSE(fs::exists(log_));
    EXPECT_FALSE(fs::exists(root_ / "ran"));
}
