/*
 * Saves a generated video from an http or https address as an mp4 in one of the output folders. A
 * download first acquires a target, which holds an asynchronous lock on the destination, then
 * streams the body into a temporary file beside it and renames that file into place. Downloads of
 * the same destination therefore run one after another, and a later one finds the finished file
 * and returns its path. The target owns the lock, the descriptor and the temporary file, so
 * leaving early by error or cancellation cleans up through its destructor. Its calls must come in
 * the order acquire, create_file, write, commit.
 */
#include "video_download/download.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/gateway/gateway_text.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/fs/files.h"
#include "lib/output_store/roots.h"
#include "lib/fs/path_text.h"
#include "lib/util/limit.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <unistd.h>

namespace corvane::video_download {

namespace fs = std::filesystem;

namespace {

// Keeps temporary names apart within the process, while the process id in the name keeps them
// apart between processes.
std::atomic<std::uint64_t> g_next_temp{0};
// Counts the waiters queued in all locks together, and changes along with the queues.
std::atomic<std::size_t> g_waiting{0};
std::atomic<std::uint64_t> g_max_bytes{kMaxVideoBytes};

// Compares ASCII ranges, so the result does not depend on the locale. Slashes and dots fail the
// test, which keeps a task id from naming another folder.
bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// An asynchronous mutex: waiters queue in order and resume on their own
// executors; a waiter whose command is cancelled leaves the queue.
class DestinationLock : public std::enable_shared_from_this<DestinationLock> {
public:
    // Grants the lock at once if it is free, otherwise queues the handler. The handler is posted
    // in both cases, never run inside this call.
    template <class Handler>
    void start(Handler h) {
        // The slot and the executor are read before the handler is moved away.
        auto slot = asio::get_associated_cancellation_slot(h);
        auto ex = asio::get_associated_executor(h);
        // std::function needs a copyable callable and the handler may be move-only, so it is
        // shared.
        auto held = std::make_shared<Handler>(std::move(h));
        auto w = std::make_shared<Waiter>();
        // Runs the handler on its own executor; the slot belongs there too,
        // so it is cleared there, just before the handler runs.
        w->resume = [ex, held, slot](std::error_code ec) mutable {
            asio::post(ex, [held, slot, ec]() mutable {
                if (slot.is_connected()) slot.clear();
                (*held)(ec);
            });
        };
        std::unique_lock lk(m_);
        if (!locked_) {
            locked_ = true;
            lk.unlock();
            w->resume({});
            return;
        }
        queue_.push_back(w);
        ++g_waiting;
        lk.unlock();
        if (slot.is_connected()) {
            // The slot keeps the waiter weakly, since a strong reference would keep the handler
            // alive from its own cancellation slot.
            slot.assign([self = shared_from_this(), weak = std::weak_ptr<Waiter>(w)](asio::cancellation_type) {
                self->cancel(weak);
            });
        }
    }

    // Hands the lock straight to the oldest waiter: locked_ stays true, so a newcomer cannot slip
    // in between. With A holding and B, C queued, A's unlock resumes B and C stays queued.
    void unlock() {
        std::unique_lock lk(m_);
        if (queue_.empty()) {
            locked_ = false;
            return;
        }
        auto w = queue_.front();
        queue_.pop_front();
        --g_waiting;
        lk.unlock();
        w->resume({});
    }

private:
    struct Waiter {
        std::function<void(std::error_code)> resume;
    };

    // Whoever removes the waiter from the queue under the mutex resumes it, so a cancellation that
    // meets a grant cannot run the handler twice.
    void cancel(const std::weak_ptr<Waiter>& weak) {
        auto w = weak.lock();
        if (!w) return;
        std::unique_lock lk(m_);
        auto it = std::find(queue_.begin(), queue_.end(), w);
        if (it == queue_.end()) return;  // already granted
        queue_.erase(it);
        --g_waiting;
        lk.unlock();
        w->resume(asio::error::operation_aborted);
    }

    std::mutex m_;
    // The queue holds waiters only while this is true.
    bool locked_ = false;
    std::list<std::shared_ptr<Waiter>> queue_;
};

namespace {

std::mutex g_locks_mu;
// Weak entries: a lock lives as long as a target or a waiting download holds it.
std::map<std::string, std::weak_ptr<DestinationLock>> g_locks;

std::shared_ptr<DestinationLock> lock_for(const std::string& key) {
    std::lock_guard lk(g_locks_mu);
    // Dropping expired entries on each lookup keeps the map from growing with the number of files
    // downloaded.
    for (auto it = g_locks.begin(); it != g_locks.end();) it = it->second.expired() ? g_locks.erase(it) : std::next(it);
    if (auto found = g_locks[key].lock()) return found;
    auto made = std::make_shared<DestinationLock>();
    g_locks[key] = made;
    return made;
}

// The initiation holds the lock object by raw pointer: the caller's frame
// keeps it alive (GCC 12 loses coroutine arguments captured by value here).
struct StartLock {
    DestinationLock* lock;
    template <class Handler>
    void operator()(Handler h) const {
        lock->start(std::move(h));
    }
};

// Six bytes of the digest, giving 12 hex digits.
std::string short_hash(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3], digest[4],
                       digest[5]);
}

std::string errno_message(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

// Drops characters that id_char refuses: "a/b.1" becomes "ab1". If more than kSafeNameChars pass,
// the rest is cut and a hash of the whole id is appended, so long ids with the same beginning get
// different names. The result may be empty, which acquire refuses.
std::string safe_name(std::string_view task_id) {
    std::string kept;
    std::size_t passing = 0;
    for (char c : task_id) {
        if (!id_char(c)) continue;
        if (++passing <= kSafeNameChars) kept.push_back(c);
    }
    if (passing > kSafeNameChars) kept += "-" + short_hash(task_id);
    return kept;
}

// The source is left with no descriptor, no file and no lock, so its destructor releases nothing.
DownloadTarget::DownloadTarget(DownloadTarget&& o) noexcept
    : final_(std::move(o.final_)),
      temp_(std::move(o.temp_)),
      lock_(std::move(o.lock_)),
      fd_(std::exchange(o.fd_, -1)),
      temp_created_(std::exchange(o.temp_created_, false)) {}

DownloadTarget& DownloadTarget::operator=(DownloadTarget&& o) noexcept {
    if (this != &o) {
        // The old file and lock are released first, then the object is rebuilt in place. This
        // relies on the move constructor not throwing.
        this->~DownloadTarget();
        new (this) DownloadTarget(std::move(o));
    }
    return *this;
}

DownloadTarget::~DownloadTarget() {
    // The temporary file goes before the lock is passed on, while this target still has the
    // destination to itself.
    drop_temp();
    if (lock_) lock_->unlock();
}

// Can be called repeatedly, as the members are reset. The unlink depends on temp_created_, so a
// file this target did not create is left alone.
void DownloadTarget::drop_temp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temp_created_) ::unlink(temp_.c_str());
    temp_created_ = false;
}

// Checks the folder and the name before waiting, so a bad request does not queue.
asio::awaitable<Result<DownloadTarget>> DownloadTarget::acquire(fs::path folder, std::string task_id) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) co_return fail("视频保存目录不存在，请重新选择");
    if (!fs::is_directory(canonical, ec)) co_return fail("视频保存路径不是目录");
    // The page names the folder: it must be one of the output folders, as
    // for every other write the page asks for.
    if (auto refused = output_store::refuse_page_folder(canonical); !refused.ok()) co_return fail(refused.error());
    const std::string name = safe_name(task_id);
    if (name.empty()) co_return fail("视频任务 ID 无效");

    DownloadTarget t;
    t.final_ = folder / (name + ".mp4");
    // The key uses the canonical folder, so two spellings of one folder, such as through a
    // symlink, share a lock.
    auto lock = lock_for(files::path_text(canonical / (name + ".mp4")));
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(StartLock{lock.get()},
                                                                                        asio::use_awaitable);
    // Set only once the lock is granted. A cancelled wait throws at the co_await, and the
    // destructor must then not unlock what another download holds.
    t.lock_ = std::move(lock);
    const std::uint64_t seq = g_next_temp.fetch_add(1);
    // Placed in the destination folder so that the rename stays within one filesystem, with a name
    // such as abc.4321.7.mp4.part.
    t.temp_ = folder / fmt::format("{}.{}.{}.mp4.part", name, ::getpid(), seq);
    co_return t;
}

Done<> DownloadTarget::create_file() {
    // O_EXCL makes an existing name an error instead of overwriting it, and O_NOFOLLOW refuses a
    // symlink in its place.
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(fmt::format("创建视频临时文件失败: {}", errno_message(errno)));
    fd_ = fd;
    temp_created_ = true;
    return {};
}

// write may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with the other
// 6. An interrupted call is repeated.
Done<> DownloadTarget::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("写入生成视频失败: {}", errno_message(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> DownloadTarget::commit() {
    // The data is flushed before the rename, so the final name does not appear ahead of its
    // contents after a crash.
    if (::fsync(fd_) != 0) return fail(fmt::format("保存生成视频失败: {}", errno_message(errno)));
    ::close(fd_);
    // Cleared at once, so that drop_temp cannot close a number the system may have given to
    // another file.
    fd_ = -1;
    // Never over another file: a file that appeared meanwhile is kept and is
    // the answer.
    int err = 0;
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        // The kernel or filesystem may lack the no-replace flag. A hard link also fails if the
        // name exists, so it keeps the same promise, and the temporary name is then removed.
        if (err == EINVAL || err == ENOSYS) {
            err = ::link(temp_.c_str(), final_.c_str()) == 0 ? 0 : errno;
            if (err == 0) ::unlink(temp_.c_str());
        }
    }
    // An existing regular file counts as success, while a directory or symlink of that name goes
    // on to the error below.
    if (err == EEXIST && files::is_regular_file_nofollow(final_)) {
        drop_temp();
        return files::path_text(final_);
    }
    if (err != 0) return fail(fmt::format("提交生成视频文件失败: {}", errno_message(err)));
    // The temporary name is gone now, so the destructor has nothing to unlink.
    temp_created_ = false;
    files::sync_dir(final_.parent_path());
    return files::path_text(final_);
}

// An early refusal only; a missing or malformed length such as "123abc" passes, because the stream
// is counted anyway. A number too big for the type counts as too large.
bool declared_too_large(const std::optional<std::string>& content_length) {
    if (!content_length) return false;
    try {
        std::size_t used = 0;
        const unsigned long long n = std::stoull(*content_length, &used);
        return used == content_length->size() && n > max_bytes();
    } catch (const std::out_of_range&) {
        return true;
    } catch (...) {
        return false;
    }
}

asio::awaitable<Result<std::string>> stream_into(DownloadTarget& target, NextChunk next,
                                                 std::string_view receive_prefix) {
    if (auto made = target.create_file(); !made) co_return fail(std::move(made).error());
    std::uint64_t total = 0;
    for (;;) {
        // The limit covers the wait for one chunk, so a long download may go on as long as data
        // keeps coming.
        auto waited = co_await with_limit(kStallLimit, next());
        if (!waited) co_return fail(fmt::format("{}{}", receive_prefix, http::kTimeLimitText));
        auto& piece = *waited;
        if (!piece) co_return fail(fmt::format("{}{}", receive_prefix, piece.error()));
        if (!*piece) break;
        const std::string& bytes = **piece;
        // The sum saturates instead of wrapping round to a small number. A total equal to the
        // limit is still accepted, and the check comes before the bytes are written.
        total = total > UINT64_MAX - bytes.size() ? UINT64_MAX : total + bytes.size();
        if (total > max_bytes()) co_return fail(kTooLargeText);  // the target drops its file
        if (auto wrote = target.write(bytes); !wrote) co_return fail(std::move(wrote).error());
    }
    // A body without bytes is an error, so no empty video is committed.
    if (total == 0) co_return fail(kEmptyText);
    co_return target.commit();
}

namespace {

// A plain coroutine function: the transfer lives in the caller's frame.
asio::awaitable<Result<std::optional<std::string>>> next_of(http::Transfer& t) {
    auto piece = co_await t.chunk();
    if (!piece) co_return fail(std::move(piece).error().text);
    co_return std::move(piece).value();
}

}  // namespace

asio::awaitable<Result<std::string>> download_generated_video(std::string url_text, std::string task_id,
                                                              fs::path folder) {
    auto url = http::Url::parse(url_text);
    if (!url) co_return fail(fmt::format("生成视频地址无效: {}", url.error()));
    if (const std::string scheme = url->scheme(); scheme != "http" && scheme != "https")
        co_return fail("生成视频地址只允许 HTTP 或 HTTPS");

    auto target = co_await DownloadTarget::acquire(folder, task_id);
    if (!target) co_return fail(std::move(target).error());
    std::error_code ec;
    // Checked after the lock is granted: a download that waited for another of the same task finds
    // the file here and sends no request.
    if (fs::is_regular_file(target->final_path(), ec)) co_return files::path_text(target->final_path());

    // No credentials go with it, so redirects (signed CDN links) may be followed.
    http::Request req;
    req.method = "GET";
    req.url = url->text();
    req.connect_timeout = std::chrono::seconds(30);
    req.follow_redirects = true;
    http::Transfer transfer(std::move(req));
    auto waited = co_await with_limit(kStallLimit, transfer.head());
    if (!waited) co_return fail(fmt::format("生成视频下载失败: {}", http::kTimeLimitText));
    auto& head = *waited;
    if (!head) co_return fail(fmt::format("生成视频下载失败: {}", head.error().text));
    if (head->status < 200 || head->status > 299)
        co_return fail(fmt::format("生成视频下载失败: HTTP {}", gateway::status_text(head->status)));
    // Refuses before a temporary file is created.
    if (declared_too_large(head->header("content-length"))) co_return fail(kTooLargeText);
    co_return co_await stream_into(*target, [&transfer]() { return next_of(transfer); }, "接收生成视频失败: ");
}

// Passing nothing restores the normal limit.
void set_max_bytes_for_tests(std::optional<std::uint64_t> bytes) { g_max_bytes = bytes.value_or(kMaxVideoBytes); }
std::uint64_t max_bytes() { return g_max_bytes.load(); }
std::size_t waiting_for_tests() { return g_waiting.load(); }

}  // namespace corvane::video_download
