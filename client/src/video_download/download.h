#pragma once

// Saving a finished task's video into a project folder: "{folder}/{id}.mp4",
// fetched once. One download per destination runs at a time (an asynchronous
// lock per file), the body streams into a ".part" sibling with a 1 GiB
// ceiling, and only a complete file is renamed into place.

#include "lib/util/result.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::video_download {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxVideoBytes = 1ull << 30;
inline constexpr std::size_t kSafeNameChars = 96;
inline constexpr const char* kTooLargeText = "生成视频超过 1GB 安全限制";
inline constexpr const char* kEmptyText = "生成视频下载结果为空";
// A server that stops sending holds a download this long at most: for its
// head, and between two pieces of its body. One that keeps sending, however
// slowly, has no limit.
inline constexpr auto kStallLimit = std::chrono::seconds(30);

// The task id's letters, digits, "-" and "_", at most 96 of them. A longer id
// keeps its first 96 and gains "-" and a short hash of the whole id, so two
// long ids that share a prefix never share a file.
std::string safe_name(std::string_view task_id);

class DestinationLock;

// One reserved destination, held by the download in progress. Dropping it
// removes its temporary file (if one was made) and releases the destination.
class DownloadTarget {
public:
    DownloadTarget(DownloadTarget&&) noexcept;
    DownloadTarget& operator=(DownloadTarget&&) noexcept;
    ~DownloadTarget();

    // Waits for the destination's lock.
    static asio::awaitable<Result<DownloadTarget>> acquire(fs::path folder, std::string task_id);

    const fs::path& final_path() const { return final_; }
    const fs::path& temp_path() const { return temp_; }
    bool temp_created() const { return fd_ >= 0 || temp_created_; }

    // Opens the temporary file (create-new, never through a link).
    Done<> create_file();
    // Writes a whole chunk to the open temporary file.
    Done<> write(std::string_view bytes);
    // Flushes and closes the file, then renames it to the final path (never
    // over another file) and flushes the folder.
    Result<std::string> commit();

private:
    DownloadTarget() = default;
    void drop_temp();

    fs::path final_;
    fs::path temp_;
    std::shared_ptr<DestinationLock> lock_;
    int fd_ = -1;
    bool temp_created_ = false;
};

// The next piece of a body (nullopt at its end), or the receive error's text.
using NextChunk = std::function<asio::awaitable<Result<std::optional<std::string>>>()>;

// Streams a body into the target's temporary file and commits it; the texts
// of a failed or stalled chunk are "{receive_prefix}{error}".
asio::awaitable<Result<std::string>> stream_into(DownloadTarget& target, NextChunk next,
                                                 std::string_view receive_prefix);

// Declared lengths above the ceiling are refused before anything is written.
bool declared_too_large(const std::optional<std::string>& content_length);

// Fetches `url` (http or https, no credentials) into "{folder}/{safe id}.mp4";
// an existing file is the answer without any request.
asio::awaitable<Result<std::string>> download_generated_video(std::string url, std::string task_id, fs::path folder);

// Tests only: the ceiling (kMaxVideoBytes when unset), and how many
// acquisitions are waiting for a destination held by another download.
void set_max_bytes_for_tests(std::optional<std::uint64_t> bytes);
std::uint64_t max_bytes();
std::size_t waiting_for_tests();

}  // namespace corvane::video_download
