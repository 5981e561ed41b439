/*
 * Receives a gateway answer into a temporary file under time and size limits, then parses that
 * file into JSON. receive_newapi_response wraps the session's response as a BodySource and passes
 * it to receive_response_body, which batches chunks to disk, closes the file and has it mapped and
 * parsed away from the coroutine threads. Parsing reads either one JSON document or a stream of
 * SSE events folded into one value. The temporary file belongs to the receiving coroutine and is
 * deleted when that ends, on success or failure.
 */
#include "lib/gateway/response_spool.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/gateway/gateway_text.h"
#include "lib/util/json_reader.h"
#include "lib/util/limit.h"
#include "lib/util/text.h"
#include "runtime/runtime.h"
#include "session_runtime/checks.h"
#include "session_runtime/managed.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace corvane::gateway {
namespace fs = std::filesystem;
using runtime::AppClock;

namespace {

// Answers come from outside: deep nesting is refused rather than built.
json_reader::ReadResult read_answer_json(std::string_view text, const json_reader::Consumed& consumed = {},
                                         std::size_t decode_base64_over = 0) {
    return json_reader::read(text, json_reader::ReadOptions{512, consumed, decode_base64_over});
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::mutex g_spool_mu;
// Empty means that the system's temporary folder is used; g_spool_mu guards every access.
fs::path g_spool_folder;

std::string status_field(long status) { return status_text(status); }

bool two_xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

fs::path spool_folder() {
    std::lock_guard lock(g_spool_mu);
    if (!g_spool_folder.empty()) return g_spool_folder;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

void set_spool_folder_for_tests(fs::path folder) {
    std::lock_guard lock(g_spool_mu);
    g_spool_folder = std::move(folder);
}

// ---- spool file ----

Result<TemporaryResponseFile> TemporaryResponseFile::create(const fs::path& folder) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const long long unix_ms = ms < 0 ? 0 : ms;
    // Starting at EEXIST lets the loop begin. After that a name clash alone leads to another try,
    // up to eight in all; other errors, such as a missing folder, end the loop and are reported.
    int last = EEXIST;
    // The random element makes the name unguessable; the exclusive create
    // refuses a planted file or link.
    for (int attempt = 0; attempt < 8 && last == EEXIST; ++attempt) {
        unsigned char rnd[8];
        randombytes_buf(rnd, sizeof rnd);
        char hex[sizeof rnd * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
        fs::path p = folder / fmt::format("corvane-image-response-{}-{}-{}.tmp", ::getpid(), unix_ms, hex);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return TemporaryResponseFile(std::move(p), fd);
        last = errno;
    }
    return fail(os_error(last));
}

TemporaryResponseFile::TemporaryResponseFile(TemporaryResponseFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
    // The emptied source no longer owns anything. Without this its destructor would close the
    // descriptor and delete the file while the new object still uses them.
    other.fd_ = -1;
    other.path_.clear();
}

TemporaryResponseFile::~TemporaryResponseFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());  // errors ignored
}

Done<> TemporaryResponseFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked, so the loop goes on with the rest; an interrupted
        // call is repeated.
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Gathers pieces into batches of at most IOV_MAX entries for writev, refilling as entries are
// finished. The entries point into pieces, so the strings must not change until this returns.
Done<> TemporaryResponseFile::write(std::span<const std::string> pieces) {
    std::vector<iovec> io;
    io.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
    std::size_t next = 0;  // the first piece not yet in `io`
    while (next < pieces.size() || !io.empty()) {
        while (next < pieces.size() && io.size() < IOV_MAX) {
            if (!pieces[next].empty())
                io.push_back({const_cast<char*>(pieces[next].data()), pieces[next].size()});
            ++next;
        }
        if (io.empty()) break;
        const ssize_t n = ::writev(fd_, io.data(), static_cast<int>(io.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        // Drop what was written; a partial piece stays at the front.
        auto left = static_cast<std::size_t>(n);
        // Example: entries of 4, 6 and 5 bytes with 7 written. The 4-byte entry is dropped and
        // left becomes 3, so the second entry moves to the front, starts 3 bytes later and has 3
        // to go.
        std::size_t done = 0;
        while (done < io.size() && left >= io[done].iov_len) left -= io[done++].iov_len;
        io.erase(io.begin(), io.begin() + static_cast<std::ptrdiff_t>(done));
        if (!io.empty() && left > 0) {
            io.front().iov_base = static_cast<char*>(io.front().iov_base) + left;
            io.front().iov_len -= left;
        }
    }
    return {};
}

Done<> TemporaryResponseFile::finish() {
    const int fd = fd_;
    // Cleared before closing so the destructor cannot close the same number again, which another
    // file might have by then. The path is kept, so the file itself remains until destruction.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return fail(os_error(errno));
    return {};
}

// ---- receive ----

asio::awaitable<Result<ReceivedAnswer>> receive_response_body(BodySource& body, long status, Json headers,
                                                              AppClock::time_point start, std::string_view label,
                                                              const ReceiveLimits& limits,
                                                              ReceiveObserver* observer) {
    if (observer) observer->receive_started();
    const std::string stext = status_field(status);
    const std::string htext = compact_json(headers);
    auto file = TemporaryResponseFile::create(spool_folder());
    if (!file) co_return fail(fmt::format("LOCAL_SAVE_FAILED:创建图片响应临时文件失败: {}", file.error()));

    std::uint64_t received = 0;
    // Chunks arrive in pieces of a few KiB; they are held and go to the file
    // together, about 1 MiB a write, so a large answer costs hundreds of
    // writes, not thousands, and no copy of its own.
    constexpr std::size_t kWriteRun = 1u << 20;
    std::vector<std::string> pending;
    std::size_t pending_bytes = 0;
    // The lambdas capture by reference, so receivedBytes shows the count at the moment of failure.
    const auto total_text = [&] {
        return fmt::format("RESULT_RECEIVE_FAILED:生成任务超过600秒总时限；endpoint={} status={} receivedBytes={} headers={}",
                           label, stext, received, htext);
    };
    const auto read_failed = [&](std::string_view error) {
        return fmt::format("RESULT_RECEIVE_FAILED:图片响应读取失败；endpoint={} status={} receivedBytes={} headers={} error={}",
                           label, stext, received, htext, error);
    };
    while (true) {
        const auto now = AppClock::now();
        // Counted from the start of the whole call, so the wait for the head has used up part of
        // it. With 600 s in total and 120 s idle, 550 s spent leaves a wait of 50 s.
        const auto deadline = start + limits.total;
        if (now >= deadline) co_return fail(total_text());
        const auto left = deadline - now;
        auto wait = std::min(limits.idle, left);
        // The client's whole-request limit fails the read as its time-out would.
        bool whole_request_first = false;
        if (limits.request) {
            const auto request_left = start + *limits.request - now;
            if (request_left <= AppClock::duration::zero()) co_return fail(read_failed(http::kTimeLimitText));
            if (request_left < wait) {
                wait = request_left;
                whole_request_first = true;
            }
        }
        auto piece = co_await with_limit(wait, body.chunk());
        // Must come before the general case below, which would blame the idle or total limit.
        if (!piece && whole_request_first) co_return fail(read_failed(http::kTimeLimitText));
        if (!piece) {
            // If the time left was no longer than the idle limit, the wait was cut to it and the
            // total limit ran out; otherwise the source was silent for a whole idle period.
            if (left <= limits.idle) co_return fail(total_text());
            co_return fail(fmt::format(
                "RESULT_RECEIVE_FAILED:图片响应连续120秒没有收到新数据；endpoint={} status={} receivedBytes={} headers={}",
                label, stext, received, htext));
        }
        if (!piece->ok()) co_return fail(read_failed(piece->error()));
        std::optional<std::string>& data = piece->value();
        // An empty optional marks the end of the body; an empty string is just a chunk without
        // bytes.
        if (!data) break;
        const std::uint64_t len = data->size();
        // Saturates instead of wrapping around, since a wrapped count could slip under max_bytes.
        received = received > UINT64_MAX - len ? UINT64_MAX : received + len;
        if (observer) observer->received_bytes(received);
        if (received > limits.max_bytes) {
            co_return fail(fmt::format("RESULT_RECEIVE_FAILED:图片响应超过256MB安全上限；endpoint={} status={} headers={}",
                                       label, stext, htext));
        }
        pending_bytes += data->size();
        pending.push_back(std::move(*data));
        // With chunks of 16 KiB, the 64th reaches 1048576 bytes and triggers the write.
        if (pending_bytes < kWriteRun) continue;
        if (auto err = file->write(pending); !err.ok())
            co_return fail(fmt::format("LOCAL_SAVE_FAILED:写入图片响应临时文件失败: {}", err.error()));
        pending.clear();
        pending_bytes = 0;
    }
    if (!pending.empty()) {
        if (auto err = file->write(pending); !err.ok())
            co_return fail(fmt::format("LOCAL_SAVE_FAILED:写入图片响应临时文件失败: {}", err.error()));
    }
    // Closed before parsing, so a failed close is reported as a save error instead of surfacing as
    // broken JSON.
    if (auto err = file->finish(); !err.ok())
        co_return fail(fmt::format("LOCAL_SAVE_FAILED:提交图片响应临时文件失败: {}", err.error()));

    // Parsing a large answer takes a while: keep it off the coroutine threads.
    const fs::path path = file->path();
    const std::string label_copy(label);
    // The lambda refers to locals of this coroutine, so it has to finish before the frame is
    // destroyed. file is one of those locals, which keeps the spool on disk while it is parsed.
    auto parsed = co_await runtime::get().blocking(
        [&]() { return parse_newapi_response_file(label_copy, status, headers, path, limits.decode_base64_over); });
    if (!parsed) co_return fail(std::move(parsed).error());
    // Reached after a successful parse, so an unreadable answer is not reported as completed.
    if (observer) observer->receive_completed(status);
    co_return ReceivedAnswer{std::move(parsed).value(), status, std::move(headers)};
}

namespace {

// Adapts a session response to BodySource, so the receive loop does not depend on the session
// layer, and reduces its errors to text. It holds a reference: the response must outlive it.
class ManagedBody final : public BodySource {
public:
    explicit ManagedBody(session_runtime::ManagedResponse& r) : r_(r) {}
    asio::awaitable<Result<std::optional<std::string>>> chunk() override {
        auto piece = co_await r_.chunk();
        if (!piece) co_return fail(piece.error().text());
        co_return std::move(piece).value();
    }

private:
    session_runtime::ManagedResponse& r_;
};

}  // namespace

asio::awaitable<Result<ReceivedAnswer>> receive_newapi_response(session_runtime::ManagedResponse& response,
                                                                AppClock::time_point start, std::string_view label,
                                                                const ReceiveLimits& limits,
                                                                ReceiveObserver* observer) {
    ManagedBody body(response);
    auto answer = co_await receive_response_body(body, response.status(), response_debug_headers(response.head().headers),
                                                 start, label, limits, observer);
    // An answer can arrive intact and still say that the session is over. The parsed body is
    // checked whatever the HTTP status, and the caller gets the answer either way.
    if (answer && session_runtime::session_terminal_error(answer->body))
        session_runtime::clear_session_if_current(response.session(), true);
    co_return answer;
}

// ---- parse ----

namespace {

// Searches with memmem: strings can be hundreds of megabytes long.
bool has(std::string_view hay, std::string_view needle) {
    return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// After a 2xx status the generation itself may have worked, so an unreadable body counts as a
// failed receive. With another status it is fatal: an HTML page sent with 502 gives
// GENERATION_FATAL.
std::string failure_code(long status) { return two_xx(status) ? "RESULT_RECEIVE_FAILED" : "GENERATION_FATAL"; }

struct SseError {
    // Thrown by parse_events and turned into a failure text by parse_answer.
    std::string inner;
};

// Folds an SSE stream into one value. Text parts are joined; if they form JSON, that is the
// result. Otherwise a lone image event without text is returned itself, other streams with images
// or text become a summary object, and a stream with neither yields its last event. Invalid UTF-8,
// an event that is not JSON, or no event at all throws SseError.
Json parse_events(std::string_view bytes, const json_reader::Consumed& consumed) {
    std::string stream_text;
    std::vector<Json> image_events;
    Json final_event;  // null until an event arrives
    bool final_is_last_image = false;
    std::size_t count = 0;
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        // Without a newline nl is npos and the line is all that remains, so a last line lacking
        // its line break is still read.
        std::string_view line = bytes.substr(0, nl);
        bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::is_valid_utf8(line)) throw SseError{"读取SSE响应失败: stream did not contain valid UTF-8"};
        line = text::trim(line);
        // Comments, blank lines and fields such as event: or id: are skipped. Each data line is
        // parsed by itself and must hold a complete JSON value.
        if (line.size() < 5 || !text::starts_with(line, "data:")) continue;
        const std::string_view data = text::trim(line.substr(5));
        // [DONE] is a stream's closing marker, not JSON; reading goes on after it.
        if (data.empty() || data == "[DONE]") continue;
        json_reader::ReadResult r = read_answer_json(data, consumed);
        if (!r.value) throw SseError{fmt::format("SSE数据不是有效JSON: {}", r.error)};
        Json& event = *r.value;
        if (event.is_object()) {
            const auto choices = event.find("choices");
            if (choices != event.end() && choices->is_array()) {
                for (const Json& c : *choices) {
                    if (!c.is_object()) continue;
                    // delta carries a fragment of a streamed reply, message a whole one; both are
                    // appended in order of arrival.
                    for (const char* key : {"delta", "message"}) {
                        const auto part = c.find(key);
                        if (part == c.end() || !part->is_object()) continue;
                        const auto content = part->find("content");
                        if (content != part->end() && content->is_string())
                            stream_text += content->get_ref<const std::string&>();
                    }
                }
            }
        }
        ++count;
        if (value_contains_image_marker(event)) {
            // The final event is kept as a reference to the last image event
            // rather than a second copy of a possibly huge value.
            image_events.push_back(std::move(event));
            final_event = nullptr;
            final_is_last_image = true;
        } else {
            final_event = std::move(event);
            final_is_last_image = false;
        }
    }
    if (count == 0) throw SseError{"SSE响应中没有有效data事件"};
    const std::string_view trimmed = text::trim(stream_text);
    // JSON may have been streamed in fragments: {"a" followed by :1} joins to {"a":1}. The parsed
    // text wins even over image events; text that is not JSON falls through to the summary.
    if (!trimmed.empty()) {
        // No consumed callback here: it expects pointers into the mapped file, and this text lives
        // in stream_text.
        json_reader::ReadResult r = read_answer_json(trimmed);
        if (r.value) return std::move(*r.value);
    }
    if (trimmed.empty() && image_events.size() == 1) return std::move(image_events.front());
    if (!image_events.empty() || !trimmed.empty()) {
        Json summary = Json::object();
        // Has to run before the next line moves image_events away, as back() is read from it.
        summary["finalEvent"] = final_is_last_image ? image_events.back() : std::move(final_event);
        summary["streamEvents"] = Json(std::move(image_events));
        summary["streamText"] = std::move(stream_text);
        return summary;
    }
    return final_is_last_image ? std::move(image_events.back()) : std::move(final_event);
}

// A read-only mapping of a whole file, unmapped on scope exit.
class MappedFile {
public:
    static Result<MappedFile> open(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return fail(os_error(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            // Saved first because close may overwrite errno.
            const int e = errno;
            ::close(fd);
            return fail(os_error(e));
        }
        MappedFile m;
        // The size is taken once, so the file must be complete by now; the receive closes the
        // spool before parsing it.
        m.size_ = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of zero, so an empty file stays unmapped and bytes() returns an
        // empty view.
        if (m.size_ > 0) {
            void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                const int e = errno;
                ::close(fd);
                return fail(os_error(e));
            }
            ::madvise(p, m.size_, MADV_SEQUENTIAL);
            m.data_ = p;
        }
        ::close(fd);
        return m;
    }
    // Clearing the source's pointer keeps its destructor from unmapping pages this object now
    // owns.
    MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_), released_(o.released_) { o.data_ = nullptr; }
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    std::string_view bytes() const { return {static_cast<const char*>(data_), data_ ? size_ : 0}; }

    // Lets the whole pages before `end` (a pointer into bytes()) leave memory.
    // The mapping is read-only and private, so its pages are never changed:
    // reading them again reads them from the file.
    void release_before(const char* end) {
        const char* base = static_cast<const char*>(data_);
        if (!base || end <= base) return;
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Rounds down to whole pages, because the page holding end may still be read. With
        // 4096-byte pages, 10000 bytes consumed release the first 8192; a later end at 12000
        // releases nothing more.
        const std::size_t upto = std::min(static_cast<std::size_t>(end - base), size_) / page * page;
        if (upto <= released_) return;
        (void)::madvise(const_cast<char*>(base) + released_, upto - released_, MADV_DONTNEED);
        released_ = upto;
    }

private:
    MappedFile() = default;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};

Result<Json> parse_answer(std::string_view label, long status, const Json& headers, std::string_view bytes,
                          const json_reader::Consumed& consumed, std::size_t decode_base64_over = 0) {
    std::string content_type;
    if (headers.is_object()) {
        const auto it = headers.find("content-type");
        if (it != headers.end() && it->is_string()) content_type = text::ascii_lower(it->get_ref<const std::string&>());
    }
    // Enough bytes to recognise the prefix after some white space; the cut may split a character,
    // so it is decoded lossily.
    const std::string sniff = text::utf8_lossy(bytes.substr(0, 64));
    const std::string_view head = text::trim_start(sniff);
    // The body counts as much as the header: JSON cannot begin with data:, so an event stream
    // labelled application/json is still recognised.
    const bool events = (head.size() > 4 && text::starts_with(head, "data:")) || text::contains(content_type, "text/event-stream");
    if (!events) {
        json_reader::ReadResult r = read_answer_json(bytes, consumed, decode_base64_over);
        if (r.value) return std::move(*r.value);
        return fail(fmt::format("{}:{}", failure_code(status),
                                unparsable_json_text(label, status, headers, bytes.substr(0, 4096), r.error)));
    }
    try {
        // Strings in events stay Base64, as decode_base64_over is applied to plain JSON answers
        // alone.
        return parse_events(bytes, consumed);
    } catch (const SseError& e) {
        return fail(fmt::format("{}:NewAPI SSE响应解析失败：endpoint={} status={} headers={} error={}", failure_code(status),
                                label, status_text(status), compact_json(headers), e.inner));
    }
}

}  // namespace

Result<Json> parse_newapi_response_bytes(std::string_view label, long status, const Json& headers,
                                         std::string_view bytes) {
    return parse_answer(label, status, headers, bytes, {});
}

Result<Json> parse_newapi_response_file(std::string_view label, long status, const Json& headers,
                                        const fs::path& path, std::size_t decode_base64_over) {
    auto mapped = MappedFile::open(path);
    if (!mapped) return fail(fmt::format("打开图片响应临时文件失败: {}", mapped.error()));
    // The spool's pages go as a long string is copied or decoded out of them: the
    // answer's Base64 is not held twice.
    MappedFile& file = *mapped;
    // The mapping ends when this function returns, so the parsed value must own its strings. file
    // outlives the callback that refers to it.
    return parse_answer(label, status, headers, file.bytes(), [&file](const char* end) { file.release_before(end); },
                        decode_base64_over);
}

bool value_contains_image_marker(const Json& value) {
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        // An inline image may sit anywhere in a string, as in a Markdown link, but a web address
        // counts just at the start, so prose that mentions one further on is no marker.
        return has(s, "data:image/") || s.starts_with("http://") || s.starts_with("https://");
    }
    if (value.is_array()) {
        for (const Json& v : value)
            if (value_contains_image_marker(v)) return true;
        return false;
    }
    if (value.is_object()) {
        // The key alone is enough, even with a null or empty value, and saves walking through its
        // contents.
        for (const char* key : {"base64", "images", "b64_json", "imageUrl", "image_url", "inlineData", "imageBase64",
                                "inline_data", "image_base64"})
            if (value.contains(key)) return true;
        // Other keys are searched through their values, so {"data": [{"b64_json": ""}]} is found
        // inside the array. For parsed answers, the nesting limit in read_answer_json bounds this
        // recursion.
        for (const auto& [k, v] : value.items()) {
            (void)k;
            if (value_contains_image_marker(v)) return true;
        }
    }
    return false;
}

}  // namespace corvane::gateway
