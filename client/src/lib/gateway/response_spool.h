#pragma once

// Receives a gateway answer into a private temporary file under a total limit,
// an idle limit and a size cap, then reads it back as one JSON document or as
// a server-sent event stream folded into one JSON value. The body is never
// held in memory while it arrives; parsing maps the finished file.

#include "lib/util/result.h"
#include "runtime/clock.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::session_runtime {
class ManagedResponse;
}

namespace corvane::gateway {

using Json = nlohmann::json;

struct ReceiveLimits {
    runtime::AppClock::duration total = std::chrono::seconds(600);
    runtime::AppClock::duration idle = std::chrono::seconds(120);
    std::uint64_t max_bytes = 268'435'456;  // exactly this much is accepted
    // The HTTP client's whole-request limit, from `start`: reaching it fails
    // the read as a time-out (unset: none).
    std::optional<runtime::AppClock::duration> request;
    // An answer that is one JSON document gets its string values longer than
    // this decoded when they are Base64 (json_reader::ReadOptions; 0: none).
    std::size_t decode_base64_over = 0;
};

// Where image answers are read with decoded Base64: an image of a few hundred
// KiB is not worth it, a megabyte of text is.
inline constexpr std::size_t kDecodeImageBase64Over = 1u << 20;

struct ReceivedAnswer {
    Json body;
    long status = 0;
    Json headers;  // the debug headers object
};

// Told about the receive, for the timing stage "response_receive".
class ReceiveObserver {
public:
    virtual ~ReceiveObserver() = default;
    virtual void receive_started() {}
    virtual void received_bytes(std::uint64_t /*total*/) {}
    virtual void receive_completed(long /*status*/) {}  // never called on failure
};

// The body of a response as it arrives.
class BodySource {
public:
    virtual ~BodySource() = default;
    // The next piece; nullopt at the end; an error's display text on failure.
    virtual asio::awaitable<Result<std::optional<std::string>>> chunk() = 0;
};

// A spool file in the temporary folder, created exclusively with mode 0600
// and removed when this object goes away, whatever way the call ended.
class TemporaryResponseFile {
public:
    // Fails with the creation error ("… (os error N)").
    static Result<TemporaryResponseFile> create(const std::filesystem::path& folder);
    TemporaryResponseFile(TemporaryResponseFile&& other) noexcept;
    TemporaryResponseFile& operator=(TemporaryResponseFile&&) = delete;
    ~TemporaryResponseFile();

    const std::filesystem::path& path() const { return path_; }
    // Errors as "… (os error N)".
    Done<> write(std::string_view bytes);
    Done<> write(std::span<const std::string> pieces);  // one after another, in few writes
    Done<> finish();  // writes out and closes

private:
    TemporaryResponseFile(std::filesystem::path p, int fd) : path_(std::move(p)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

// The receive loop over any body source (the managed response, or a plain
// transfer in benchmarks). `start` is when the caller's request began.
asio::awaitable<Result<ReceivedAnswer>> receive_response_body(BodySource& body, long status, Json debug_headers,
                                                              runtime::AppClock::time_point start,
                                                              std::string_view label, const ReceiveLimits& limits,
                                                              ReceiveObserver* observer = nullptr);

// The session's response: as above, then a parsed body carrying a terminal
// session code clears the session (the body is still returned).
asio::awaitable<Result<ReceivedAnswer>> receive_newapi_response(session_runtime::ManagedResponse& response,
                                                                runtime::AppClock::time_point start,
                                                                std::string_view label,
                                                                const ReceiveLimits& limits = {},
                                                                ReceiveObserver* observer = nullptr);

Result<Json> parse_newapi_response_file(std::string_view label, long status, const Json& debug_headers,
                                        const std::filesystem::path& path, std::size_t decode_base64_over = 0);

// The same reading over bytes already in memory.
Result<Json> parse_newapi_response_bytes(std::string_view label, long status, const Json& debug_headers,
                                         std::string_view bytes);

bool value_contains_image_marker(const Json& value);

// Spool folder; tests point it elsewhere. Defaults to the system temporary folder.
std::filesystem::path spool_folder();
void set_spool_folder_for_tests(std::filesystem::path folder);

}  // namespace corvane::gateway
