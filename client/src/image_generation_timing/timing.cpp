/*
 * Times the stages of an image generation, appending a JSON row to a log at each boundary and
 * sending a progress event when certain stages start. start() builds a Stage and writes its
 * "started" row; emit() closes it with an outcome, and a stage destroyed while still open logs
 * "interrupted" itself. These rows pass through Stage::write into append, which takes one
 * process-wide mutex, rotates the file if needed and writes. Logging errors end as a line on
 * stderr. SendStages turns request callbacks into "model_response" stages.
 */
#include "image_generation_timing/timing.h"

#include "lib/app/handle.h"
#include "shell/shell.h"

#include <date/date.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>

namespace corvane::image_generation_timing {

std::atomic<std::uint64_t> SEQUENCE{0};

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Held across the size check, rotation and write in append, so two threads can't both rotate and
// no thread writes while another is renaming the file.
std::mutex LOG_LOCK;

std::string timestamp() {
    return date::format("%FT%TZ", date::floor<std::chrono::milliseconds>(runtime::AppClock::wall_now()));
}

void send_progress(const Context& ctx, std::string_view stage) {
    shell::Shell* app = app::application_handle();
    if (!app) return;
    Json payload = {{"progressId", ctx.progress_id}, {"stage", std::string(stage)}};
    // Emits belong on the event loop; post_main keeps them in order.
    app->post_main([payload = std::move(payload)] {
        // The handle is fetched again because this runs later on the event loop, when the
        // application may already be gone.
        if (shell::Shell* handle = app::application_handle()) (void)handle->emit("image-generation-progress", payload);
    });
}

}  // namespace

std::string next_generation_id() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        runtime::AppClock::wall_now().time_since_epoch())
                        .count();
    const std::uint64_t seq = SEQUENCE.fetch_add(1);
    // The process id separates programs running at once, the sequence separates ids made in the
    // same millisecond, and a clock before 1970 counts as 0.
    return std::to_string(ms < 0 ? 0 : ms) + "-" + std::to_string(::getpid()) + "-" + std::to_string(seq);
}

std::string progress_id_prefix(std::string_view id) {
    std::size_t at = 0, chars = 0;
    while (at < id.size() && chars < kProgressIdChars) {
        const auto c = static_cast<unsigned char>(id[at]);
        // The lead byte gives the character's length: 0xE6 advances three bytes, while a stray
        // continuation byte such as 0x80 advances one, so the loop moves on even in malformed
        // text.
        at += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        ++chars;
    }
    // A text cut off inside its last character can push `at` past the end, hence the clamp.
    return std::string(id.substr(0, std::min(at, id.size())));
}

std::optional<fs::path> log_folder() {
    shell::Shell* app = app::application_handle();
    if (!app) return std::nullopt;
    const fs::path local = app->folders().local_data;
    if (local.empty()) return std::nullopt;
    return local / "image-request-diagnostics";
}

std::string stage_label(std::string_view stage) {
    if (stage == "model_response") return "模型响应";
    if (stage == "response_receive") return "响应接收";
    if (stage == "image_source") return "结果来源";
    if (stage == "image_download") return "图片下载";
    if (stage == "download_retry_wait") return "下载重试等待";
    if (stage == "base64_decode") return "Base64解码";
    if (stage == "file_save") return "文件保存";
    return "总耗时";
}

bool stage_sends_progress(std::string_view stage) {
    return stage == "model_response" || stage == "response_receive" || stage == "image_download" ||
           stage == "download_retry_wait" || stage == "base64_decode" || stage == "file_save";
}

Done<> append(const fs::path& folder, const Json& row) {
    std::lock_guard lk(LOG_LOCK);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    const fs::path current = folder / "timings.jsonl";
    const fs::path previous = folder / "timings.previous.jsonl";
    const auto size = fs::file_size(current, ec);
    // An error from file_size, as when no log exists yet, skips rotation instead of failing. The
    // size is checked before the new row is added, so a file can pass the limit by its last row.
    if (!ec && size >= kRotateBytes) {
        if (fs::exists(previous, ec) && !fs::remove(previous, ec) && ec) return fail(ec.message());
        fs::rename(current, previous, ec);
        if (ec) return fail(ec.message());
    }
    const std::string line = row.dump() + "\n";
    const int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
    const ssize_t n = ::write(fd, line.data(), line.size());
    // Saved at once because close may overwrite errno.
    const int write_errno = errno;
    ::close(fd);
    if (n < 0) return fail(std::error_code(write_errno, std::generic_category()).message());
    if (static_cast<std::size_t>(n) != line.size()) return fail("short write");
    return {};
}

// `finished_` tests the member, which is declared first and so already holds the moved pointer.
// With a null context the stage is born finished and uses up no sequence number.
Stage::Stage(std::shared_ptr<const Context> ctx, std::string name)
    : ctx_(std::move(ctx)), name_(std::move(name)), started_(runtime::AppClock::now()), finished_(!ctx_) {
    if (ctx_) id_ = SEQUENCE.fetch_add(1);
}

Stage::Stage(Stage&& o) noexcept
    : ctx_(std::move(o.ctx_)), name_(std::move(o.name_)), id_(o.id_), started_(o.started_), bytes_(o.bytes_),
      finished_(o.finished_) {
    // The source must count as finished, or its destructor would log an interruption for a stage
    // that lives on here.
    o.finished_ = true;
}

Stage& Stage::operator=(Stage&& o) noexcept {
    if (this != &o) {
        // Overwriting an open stage ends it, so its row is written while its old fields are still
        // in place.
        if (!finished_) write("interrupted", Json::object());
        ctx_ = std::move(o.ctx_);
        name_ = std::move(o.name_);
        id_ = o.id_;
        started_ = o.started_;
        bytes_ = o.bytes_;
        finished_ = o.finished_;
        o.finished_ = true;
    }
    return *this;
}

Stage::~Stage() {
    if (!finished_) write("interrupted", Json::object());
}

void Stage::emit(std::string_view outcome, const Json& details) {
    if (finished_) return;
    write(outcome, details);
}

void Stage::write(std::string_view outcome, const Json& details) {
    // Set before any logging, so a failed write can't lead to a second closing row from the
    // destructor. "started" leaves the stage open.
    if (outcome != "started") finished_ = true;
    if (!ctx_) return;
    try {
        // Progress is posted before the row is written, so a log that can't be written doesn't
        // hold it back.
        if (outcome == "started" && !ctx_->progress_id.empty() && stage_sends_progress(name_))
            send_progress(*ctx_, name_);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(runtime::AppClock::now() - started_);
        Json row = {{"bytes", bytes_ ? Json(*bytes_) : Json(nullptr)},
                    {"details", details},
                    {"elapsedMs", elapsed.count() < 0 ? 0 : elapsed.count()},
                    {"generationId", ctx_->generation_id},
                    {"model", ctx_->model},
                    {"outcome", std::string(outcome)},
                    {"schemaVersion", 1},
                    {"stage", name_},
                    {"stageId", id_},
                    {"stageLabel", stage_label(name_)},
                    {"timestamp", timestamp()}};
        if (!append(ctx_->log_folder, row).ok()) std::fputs("Image timing log unavailable; generation continues\n", stderr);
    } catch (const std::exception&) {
        std::fputs("Image timing log unavailable; generation continues\n", stderr);
    }
}

Stage start(const std::shared_ptr<const Context>& ctx, std::string name) {
    Stage s(ctx, std::move(name));
    if (ctx) s.emit("started", Json::object());
    return s;
}

void mark(const std::shared_ptr<const Context>& ctx, std::string_view name) {
    if (!ctx) return;
    try {
        const Json row = {{"generationId", ctx->generation_id}, {"model", ctx->model},  {"outcome", "marker"},
                          {"schemaVersion", 1},                 {"stage", std::string(name)}, {"timestamp", timestamp()}};
        // A failed append and an exception, such as the one dump() throws on invalid UTF-8, both
        // reach the message below.
        if (append(ctx->log_folder, row).ok()) return;
    } catch (const std::exception&) {
    }
    std::fputs("Image generation marker unavailable\n", stderr);
}

void SendStages::send_started() {
    // Destroying a stage left open by an earlier send logs its interruption before the new
    // "started" row.
    open_.reset();
    open_.emplace(start(ctx_, "model_response"));
}

void SendStages::send_completed(long status) {
    if (open_) open_->emit("completed", Json{{"status", status}});
    // The stage is finished by now, so destroying it writes nothing more.
    open_.reset();
}

// The row comes from the destructor of the open stage; with none open nothing happens.
void SendStages::send_interrupted() { open_.reset(); }

}  // namespace corvane::image_generation_timing
