// Saved videos in the history window of the real client: one over the preview limit is refused
// from its declared size without being read, and a 10 MB one still plays.

#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

const std::string kTooLarge = "视频文件过大，无法在此预览，请打开文件播放";

// Sums the proportional set size of the client and its child processes. Memory shared by several
// processes is split among them, so adding the values does not count it once per process. A
// process that has ended before its file is opened adds nothing.
double pss_mib(pid_t root) {
    double kib = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        while (in >> key) {
            // The whole word is compared, so longer keys such as "Pss_Anon:" do not match. For
            // other keys the rest of the line is dropped and the next word read is again a key.
            if (key == "Pss:") {
                double v = 0;
                in >> v;
                kib += v;
                break;
            }
            in.ignore(1 << 10, '\n');
        }
    }
    return kib / 1024;
}

// A real H.264 clip (3 s, 160 x 90, a white ball on black), padded with an MP4 "free" box to
// `size` bytes; players skip the box.
void write_video(const fs::path& path, std::uintmax_t size) {
    // 45 frames at 15 frames a second make the 3 s that the test later expects. Standard error is
    // captured too, so a failed pipeline explains itself in the assertion below.
    const std::string made = command_output(
        "gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=45 ! video/x-raw,format=I420,width=160,height=90,framerate=15/1"
        " ! x264enc ! video/x-h264,profile=baseline ! h264parse ! mp4mux faststart=true ! filesink location='" +
        path.string() + "' 2>&1");
    // A fatal assertion leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(fs::exists(path)) << made;
    const std::uintmax_t clip = fs::file_size(path);
    // The padding must hold its own 8-byte header and at least one byte more.
    ASSERT_GT(size, clip + 8);
    const std::uintmax_t pad = size - clip;
    // The box size is written as a 32-bit number, so the padding has to stay below 4 GiB.
    ASSERT_LT(pad, std::uintmax_t(1) << 32);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // The size is big-endian and counts the header itself. For a 20,000-byte clip padded to 10
    // MiB, pad is 10,465,760, written as 00 9F B1 E0, and 10,465,752 zero bytes follow.
    const unsigned char head[8] = {static_cast<unsigned char>(pad >> 24), static_cast<unsigned char>(pad >> 16),
                                   static_cast<unsigned char>(pad >> 8), static_cast<unsigned char>(pad), 'f', 'r', 'e', 'e'};
    out.write(reinterpret_cast<const char*>(head), 8);
    const std::string zeros(1 << 20, '\0');
    for (std::uintmax_t left = pad - 8; left > 0;) {
        const std::uintmax_t n = std::min<std::uintmax_t>(left, zeros.size());
        out.write(zeros.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Allocated size on disk, in bytes.
std::uintmax_t allocated(const fs::path& path) {
    // st_blocks counts units of 512 bytes whatever the file system's block size. Holes take no
    // blocks, so a sparse file gives far less than its length.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uintmax_t(st.st_blocks) * 512 : 0;
}

}  // namespace

class LocalVideoE2E : public ClientSuite {
protected:
    static void SetUpTestSuite() { start_suite(); }
};

TEST_F(LocalVideoE2E, a_video_over_the_limit_is_refused_at_once_without_reading_it_and_a_10_mb_one_plays) {
    const fs::path folder = client_->local_data() / "generated" / "视频项目";
    fs::create_directories(folder);
    // The folder is the project's chosen output folder, as a user picks it.
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}})["ok"], true);
    // The answer was queued just above, so the directory dialog opened by this call gets the
    // folder without a user.
    client_->eval("await window.__CORVANE__.invoke('select_save_directory', {}); return true;");
    const Json projects = {{"activeProjectId", "p1"},
                           {"projects", Json::array({{{"id", "p1"}, {"name", "视频项目"}, {"savePath", folder.string()},
                                                      {"images", Json::array()}, {"createdAt", "2026-01-01T00:00:00.000Z"}}})}};
    // The inner dump makes the JSON text to store, and the outer one turns that text into a quoted
    // JavaScript string literal.
    client_->eval("localStorage.setItem('corvane.client.projects', " + Json(projects.dump()).dump() + "); return true;");
    client_->eval("await window.__CORVANE__.invoke('open_history_window', {}); return true;");
    const std::string empty = R"JS(
        await window.historyWindow.refreshHistory();
        return !!document.querySelector('#historyWindowList .history-empty');)JS";
    // The list must be seen empty before any video exists, so the tile found later can only come
    // from the file written next.
    ASSERT_EQ(wait_until([&] { return client_->eval(empty, "history"); }), true);

    // 300 MiB, nearly all of it a hole: only reading it would cost memory.
    const fs::path big = folder / "大视频.mp4";
    ASSERT_NO_FATAL_FAILURE(write_video(big, 1u << 20));
    // Growing the 1 MiB file adds 299 MiB of length without writing data.
    fs::resize_file(big, std::uintmax_t(300) << 20);
    ASSERT_LT(allocated(big), std::uintmax_t(8) << 20) << "the large video is not sparse";
    // Page times of the tile's appearance and of its answer.
    client_->eval(R"JS(
        window.__tile = {};
        const seen = () => {
            const v = document.querySelector('#historyWindowList [data-history-index="0"] video');
            if (v && !window.__tile.shown) window.__tile.shown = performance.now();
            const note = v?.parentElement?.querySelector('.history-video-note');
            if (note && !window.__tile.answered) { window.__tile.answered = performance.now(); window.__tile.text = note.textContent; }
        };
        new MutationObserver(seen).observe(document.getElementById('historyWindowList'), { childList: true, subtree: true, attributes: true });
        return true;)JS",
                  "history");
    // The observer is already in place and the baseline is taken before the refresh, so neither
    // the tile's first appearance nor the memory it costs is missed.
    const double before = pss_mib(client_->pid());
    // The refresh is not awaited, so the eval returns at once and the polling below watches for
    // the note.
    client_->eval("window.historyWindow.refreshHistory(); return true;", "history");
    const Json answer = wait_until([&] { return client_->eval("return window.__tile.text ? window.__tile : null;", "history"); }, 60s);
    const double after = pss_mib(client_->pid());
    ASSERT_TRUE(answer.is_object()) << "the large video's tile gave no answer";
    EXPECT_EQ(answer["text"], kTooLarge);
    // Both times come from the same page clock, and the observer sets "shown" no later than
    // "answered". The difference is only printed, as the test sets no limit on it.
    const double waited_ms = answer["answered"].get<double>() - answer["shown"].get<double>();
    std::printf("refused in %.0f ms; PSS %.1f -> %.1f MiB (%+.1f)\n", waited_ms, before, after, after - before);
    // Reading the 300 MiB file would add at least that; the window's own drawing moves PSS by tens of MiB on a busy machine.
    EXPECT_LT(after - before, 100.0) << "the client grew as if it read the file";
    const Json tile = client_->eval(R"JS(
        const v = document.querySelector('#historyWindowList [data-history-index="0"] video');
        const note = v.parentElement.querySelector('.history-video-note');
        const a = v.getBoundingClientRect(), b = note.getBoundingClientRect();
        return { state: v.dataset.localState, src: v.getAttribute('src'), title: v.title,
                 over: b.width > 0 && b.height > 0 && b.top >= a.top - 1 && b.bottom <= a.bottom + 1 };)JS",
                                   "history");
    EXPECT_EQ(tile["state"], "failed");
    // A missing src attribute shows that the refused video was never handed to the player.
    EXPECT_TRUE(tile["src"].is_null()) << tile.dump();
    EXPECT_EQ(tile["over"], true) << "the text is not on the tile: " << tile.dump();
    keep_screenshot(*display_, "history-video-too-large");

    // A 10 MB video beside it, older, so second in the list, shows its first picture and plays.
    const fs::path small = folder / "小视频.mp4";
    ASSERT_NO_FATAL_FAILURE(write_video(small, 10u << 20));
    // An independent reader takes the padded clip as a 3 s video.
    const std::string probe = command_output("gst-discoverer-1.0 '" + small.string() + "' 2>&1");
    EXPECT_NE(probe.find("Duration: 0:00:03"), std::string::npos) << probe;
    // The small file was written last and would otherwise be listed first. Setting it 60 s older
    // than the large one keeps the large video at index 0 and puts this one at index 1.
    fs::last_write_time(small, fs::last_write_time(big) - 60s);
    client_->eval("await window.historyWindow.refreshHistory(); return true;", "history");
    const Json played = wait_until(
        [&] {
            // Null means "ask again", while an object ends the wait, either with a failure reason
            // or with the playing video's figures. Each poll moves the tile one step: scroll it
            // into view until it is ready, wait for its first picture, then start it muted. A
            // position past 0.5 s proves that playback really advances.
            return client_->eval(R"JS(
                const v = document.querySelector('#historyWindowList [data-history-index="1"] video');
                if (!v) return null;
                if (v.dataset.localState === 'failed') return { failed: v.title };
                if (v.error) return { failed: v.error.code };
                if (v.dataset.localState !== 'ready') { v.scrollIntoView({ block: 'center' }); return null; }
                if (v.readyState < 2) return null;
                // Its first picture is the poster before it is played.
                if (v.paused && v.dataset.firstPicture !== 'shown') return v.dataset.firstPicture === 'none' ? { failed: 'no first picture' } : null;
                v.muted = true;
                if (v.paused) v.play().catch(() => {});
                return v.currentTime > 0.5 ? { time: v.currentTime, width: v.videoWidth, duration: v.duration } : null;)JS",
                                 "history");
        },
        60s);
    // A timeout gives no object and a failed tile gives one with "failed", so both stop here with
    // the reason printed.
    ASSERT_TRUE(played.is_object() && !played.contains("failed")) << played.dump();
    EXPECT_EQ(played["width"], 160);
    EXPECT_NEAR(played["duration"].get<double>(), 3.0, 0.2);

    // In English the tile says the same in English.
    client_->eval("cvI18n.setLanguage('en'); return true;", "history");
    // No refresh follows the language change, so the note already on the tile has to change by
    // itself. The poll waits until it holds no Chinese characters.
    const Json english = wait_until([&] {
        return client_->eval("const n = document.querySelector('#historyWindowList .history-video-note'); "
                             "return n && !/[\\u3400-\\u9fff]/.test(n.textContent) ? n.textContent : null;",
                             "history");
    });
    EXPECT_EQ(english, "The video is too large to preview here; open the file to play it");
    keep_screenshot(*display_, "history-video-too-large-en");
    // The client is started for the suite rather than for this test, so its language is put back.
    client_->eval("cvI18n.setLanguage('zh-CN'); return true;", "history");
}
