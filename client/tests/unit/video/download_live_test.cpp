// Saving finished videos: one file per task id, fetched once, streamed into a
// ".part" sibling within the size ceiling, against the stand-in's real MP4s.

#include "support.h"

#include "lib/http/client.h"
#include "lib/fs/path_text.h"

using namespace corvane;
using namespace corvane::video_test;
using video_download::download_generated_video;

namespace {

// Most tests here go through the two helpers. Those that must act while a transfer is still
// pending start the operation themselves with test_support::spawn.
class DownloadLive : public VideoLive {
protected:
    // Runs one download to its end before returning, so nothing else in the test can overlap with
    // it.
    Result<std::string> download(const std::string& url, const std::string& id, const fs::path& folder) {
        return test_support::run(download_generated_video(url, id, folder));
    }
    // Counts the logged requests for one sample by its path, so 0 means a call was answered or
    // refused without fetching that sample.
    std::size_t file_gets(const std::string& name) { return requests("/videos/" + name + ".mp4").size(); }
};

}  // namespace

TEST(VideoSafeName, KeepsIdCharactersAndHashesLongIds) {
    // The two ids differ only in their 200th character, far beyond the 96 that are kept. Cutting
    // alone would give both tasks the same file name, so only a hash over the whole id can tell
    // them apart.
    const std::string long_a = std::string(200, 'a');
    const std::string long_b = std::string(199, 'a') + "b";
    const struct {
        std::string id;
        std::string name;
    } cases[] = {
        {"task-ID_09", "task-ID_09"},
        {"a/b.c d", "abcd"},
        {"视频任务？", ""},
        {std::string(96, 'x'), std::string(96, 'x')},
    };
    // A name of exactly 96 characters stays as it is, with no hash added. An id with no usable
    // characters becomes an empty name, which the download later refuses as an invalid task id.
    for (const auto& c : cases) EXPECT_EQ(video_download::safe_name(c.id), c.name) << c.id;
    // Past the limit: the first 96 kept, then a hash of the whole id.
    const std::string a = video_download::safe_name(long_a);
    const std::string b = video_download::safe_name(long_b);
    // 97 characters cover the 96 kept plus the hyphen that separates them from the hash.
    EXPECT_EQ(a.substr(0, 97), std::string(96, 'a') + "-");
    EXPECT_EQ(b.substr(0, 97), std::string(96, 'a') + "-");
    EXPECT_NE(a, b);
    // The name must be repeatable, because a later call finds the saved file by computing it
    // again.
    EXPECT_EQ(a, video_download::safe_name(long_a));
}

// The ceiling itself is allowed: 1073741824 is 1 GiB and passes, one byte more does not. The row
// of nines does not fit in 64 bits and has to count as too large, not as unreadable. With no
// header there is nothing to judge, so the limit is then left to the count of received bytes.
TEST(VideoSafeName, DeclaredLengthCeiling) {
    const struct {
        std::optional<std::string> header;
        bool too_large;
    } cases[] = {
        {std::nullopt, false},
        {"1073741824", false},
        {"1073741825", true},
        {"99999999999999999999999", true},
        {"12", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(video_download::declared_too_large(c.header), c.too_large) << c.header.value_or("(none)");
}

TEST_F(DownloadLive, SavesTheVideoUnderTheTaskIdAndReturnsItThereafterWithoutARequest) {
    // The sample is fetched under an id that needs no change, so the file name is the id plus
    // ".mp4".
    auto saved = download(video_url("a"), "task_1", out_);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, files::path_text(out_ / "task_1.mp4"));
    EXPECT_EQ(test_support::read_all(out_ / "task_1.mp4"), sample("a"));
    // An MP4 starts with a four-byte box size followed by the box type, so "ftyp" at offset 4
    // shows that a real MP4 was stored.
    EXPECT_EQ(test_support::read_all(out_ / "task_1.mp4").substr(4, 4), "ftyp");
    // A single name in the folder also proves that the ".part" sibling is gone after success.
    EXPECT_EQ(names_in(out_), std::vector<std::string>{"task_1.mp4"});

    // A file already there is the answer, whatever it holds.
    test_support::write_all(out_ / "task_2.mp4", "not looked at");
    // The URL names sample b while task_2.mp4 already exists. If the existing file were ignored,
    // its text would be replaced and the count for b would be 1.
    auto again = download(video_url("b"), "task_2", out_);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(test_support::read_all(out_ / "task_2.mp4"), "not looked at");
    EXPECT_EQ(file_gets("a"), 1u);
    EXPECT_EQ(file_gets("b"), 0u);
}

// Each row spoils one argument and keeps the others usable, so the expected message can come only
// from the check under test.
TEST_F(DownloadLive, RefusalsBeforeAnyRequest) {
    test_support::write_all(tmp_ / "plain-file", "x");
    fs::create_directories(tmp_ / "elsewhere");
    const struct {
        const char* what;
        std::string url;
        std::string id;
        fs::path folder;
        // An empty text marks the row whose message ends in a variable detail; there only the
        // fixed beginning is compared.
        std::string error;
    } cases[] = {
        {"ftp", "ftp://127.0.0.1/a.mp4", "t1", out_, "生成视频地址只允许 HTTP 或 HTTPS"},
        {"file", "file:///etc/passwd", "t1", out_, "生成视频地址只允许 HTTP 或 HTTPS"},
        {"not a URL", "::", "t1", out_, ""},
        {"missing folder", video_url("a"), "t1", tmp_ / "nope", "视频保存目录不存在，请重新选择"},
        {"file as folder", video_url("a"), "t1", tmp_ / "plain-file", "视频保存路径不是目录"},
        {"no id characters", video_url("a"), "视频？", out_, "视频任务 ID 无效"},
        {"not an output folder", video_url("a"), "t1", tmp_ / "elsewhere", output_store::kUnapprovedFolder},
    };
    for (const auto& c : cases) {
        auto r = download(c.url, c.id, c.folder);
        ASSERT_FALSE(r.ok()) << c.what;
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test.
        if (c.error.empty())
            EXPECT_EQ(r.error().rfind("生成视频地址无效: ", 0), 0u) << r.error();
        else
            EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // The checks have to finish before the first request and before anything is created, even in a
    // folder that exists but is not an approved output folder.
    EXPECT_TRUE(requests_under("/videos/").empty());
    EXPECT_TRUE(names_in(out_).empty());
    EXPECT_TRUE(names_in(tmp_ / "elsewhere").empty());
}

TEST_F(DownloadLive, FailedReceivesLeaveNoFileAndNoPart) {
    // 1ull << 30 is 1073741824, the largest accepted size, so the rows that declare one more byte
    // are the smallest that must fail.
    const std::uint64_t one_gib = 1ull << 30;
    const struct {
        const char* what;
        std::string query;
        std::string error;
    } cases[] = {
        {"not found", "?status=404", "生成视频下载失败: HTTP 404 Not Found"},
        {"declared 1 GiB + 1", "?declared=" + std::to_string(one_gib + 1), video_download::kTooLargeText},
        // Judged when the head is complete, not when body bytes come.
        {"a stalled head declaring 1 GiB + 1", "?stall=0&declared=" + std::to_string(one_gib + 1),
         video_download::kTooLargeText},
        {"empty body", "?empty=1", video_download::kEmptyText},
    };
    // All rows share one id and folder. A file left behind by one row would be returned for the
    // next without a request and hide its error, so the folder is checked after each.
    for (const auto& c : cases) {
        auto r = download(video_url("a", c.query), "task_x", out_);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_TRUE(names_in(out_).empty()) << c.what;
    }
}

TEST_F(DownloadLive, AServerThatStopsSendingEndsTheDownloadAtTheStallLimit) {
    // No head at all: the stand-in holds its answer while the gate is shut.
    svc_->control("POST", "/__control/videos/gate", {{"closed", true}});
    auto headless = test_support::spawn(download_generated_video(video_url("a"), "no_head", out_));
    // The request must have arrived before the wait is driven to its end, so the failure belongs
    // to waiting for the head and not to an earlier step.
    ASSERT_TRUE(eventually([&] { return file_gets("a") == 1; }));
    auto r = test_support::drive(headless);
    // The gate is opened again before the assertions, as the second half of the test needs the
    // service to answer.
    svc_->control("POST", "/__control/videos/gate", {{"closed", false}});
    ASSERT_FALSE(r.ok());
    // The wording tells the phases apart: this text is for a failure before the head arrived, the
    // one at the end of the test for a failure while the body was being received.
    EXPECT_EQ(r.error(), std::string("生成视频下载失败: ") + http::kTimeLimitText);

    // A head and the first 64 KiB of the body, then nothing.
    auto stalled = test_support::spawn(download_generated_video(video_url("b", "?declared=200000&stall=65536"),
                                                                "no_tail", out_));
    // Waits until exactly 65536 of the declared 200000 bytes are on disk. The part file is found
    // by a piece of its name, and the error_code form of file_size keeps a file that vanishes
    // between listing and reading from throwing.
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        for (const auto& name : names_in(out_))
            if (name.find(".part") != std::string::npos && fs::file_size(out_ / name, ec) == 65536) return true;
        return false;
    }));
    auto s = test_support::drive(stalled);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::string("接收生成视频失败: ") + http::kTimeLimitText);
    EXPECT_TRUE(names_in(out_).empty());
}

TEST_F(DownloadLive, AStreamThatOverrunsTheCeilingFailsAtThatChunkAndDropsItsPart) {
    // The ceiling is lowered for the test: the rule is the same, the bytes fewer.
    video_download::set_max_bytes_for_tests(256 * 1024);
    // 1048576 bytes are offered against a ceiling of 262144, so the limit is crossed while the
    // part file is already being written, and that file must be removed.
    auto r = download(video_url("a", "?stream=" + std::to_string(1024 * 1024)), "task_big", out_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), video_download::kTooLargeText);
    EXPECT_TRUE(names_in(out_).empty());

    // Exactly at the ceiling passes.
    auto at = download(video_url("a", "?stream=" + std::to_string(256 * 1024)), "task_at", out_);
    ASSERT_TRUE(at.ok()) << at.error();
    // 256 * 1024 is 262144 bytes, equal to the ceiling, so the comparison must reject only what is
    // above it.
    EXPECT_EQ(fs::file_size(out_ / "task_at.mp4"), 256u * 1024u);
    EXPECT_EQ(names_in(out_), std::vector<std::string>{"task_at.mp4"});
}

TEST_F(DownloadLive, TwoConcurrentDownloadsOfOneIdMakeOneRequest) {
    svc_->control("POST", "/__control/videos/gate", {{"closed", true}});
    auto first = test_support::spawn(download_generated_video(video_url("a"), "same_task", out_));
    // The first download must hold the destination before the second starts, and the shut gate
    // keeps it from finishing.
    ASSERT_TRUE(eventually([&] { return file_gets("a") == 1; }));
    auto second = test_support::spawn(download_generated_video(video_url("a"), "same_task", out_));
    // The second waits for the destination the first holds.
    ASSERT_TRUE(eventually([] { return video_download::waiting_for_tests() == 1; }))
        << video_download::waiting_for_tests() << " gets " << file_gets("a") << " second done "
        << (second.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    // Once the first has saved its file, the second is released, finds that file and returns its
    // path without a request of its own.
    svc_->control("POST", "/__control/videos/gate", {{"closed", false}});

    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(file_gets("a"), 1u);
    EXPECT_EQ(names_in(out_), std::vector<std::string>{"same_task.mp4"});
    // The count must fall back to zero after a wait, or the next test's check for no waiters would
    // fail.
    EXPECT_EQ(video_download::waiting_for_tests(), 0u);
}

TEST_F(DownloadLive, DifferentIdsDownloadSideBySide) {
    // With the gate shut neither download can finish, so seeing both requests proves that they
    // overlap.
    svc_->control("POST", "/__control/videos/gate", {{"closed", true}});
    auto first = test_support::spawn(download_generated_video(video_url("a"), "one", out_));
    auto second = test_support::spawn(download_generated_video(video_url("b"), "two", out_));
    // Neither waits for the other: both requests reach the service.
    ASSERT_TRUE(eventually([&] { return file_gets("a") == 1 && file_gets("b") == 1; }));
    // Waiting is tied to the destination, so two ids in one folder do not block each other.
    EXPECT_EQ(video_download::waiting_for_tests(), 0u);
    svc_->control("POST", "/__control/videos/gate", {{"closed", false}});
    ASSERT_TRUE(first.get().ok());
    ASSERT_TRUE(second.get().ok());
    // Comparing the bytes of the second file catches two parallel transfers that mix up their
    // data.
    EXPECT_EQ(test_support::read_all(out_ / "two.mp4"), sample("b"));
}
