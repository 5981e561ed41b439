#pragma once

// Stage timings of one image generation: a JSON row per stage boundary and
// marker in "timings.jsonl" (rotated at 4 MiB), and the progress event
// "image-generation-progress" for the stages the user sees. Diagnostics only:
// nothing here can fail a generation.
//
// The context is handed along explicitly (coroutines change threads); a null
// context makes every call here a no-op.

#include "lib/util/result.h"

#include "runtime/clock.h"
#include "session_runtime/managed.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::image_generation_timing {

inline constexpr std::uintmax_t kRotateBytes = 4'194'304;
inline constexpr std::size_t kProgressIdChars = 128;

// Shared by generation ids and stage ids.
extern std::atomic<std::uint64_t> SEQUENCE;

struct Context {
    std::string generation_id;
    std::string model;
    std::filesystem::path log_folder;
    std::string progress_id;
};

// "{unix_ms}-{pid}-{sequence}"
std::string next_generation_id();

// The first 128 Unicode scalar values of a UTF-8 text.
std::string progress_id_prefix(std::string_view id);

// The log folder under the application's local data; nullopt without the
// application handle or its folder.
std::optional<std::filesystem::path> log_folder();

std::string stage_label(std::string_view stage);
bool stage_sends_progress(std::string_view stage);

class Stage {
public:
    Stage() = default;
    Stage(std::shared_ptr<const Context> ctx, std::string name);
    Stage(Stage&& other) noexcept;
    Stage& operator=(Stage&& other) noexcept;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    ~Stage();  // unfinished: an "interrupted" row

    void set_bytes(std::uint64_t bytes) { bytes_ = bytes; }
    // "completed" or "failed"; once.
    void emit(std::string_view outcome, const nlohmann::json& details);
    bool finished() const { return finished_; }

private:
    void write(std::string_view outcome, const nlohmann::json& details);

    std::shared_ptr<const Context> ctx_;
    std::string name_;
    std::uint64_t id_ = 0;
    runtime::AppClock::time_point started_{};
    std::optional<std::uint64_t> bytes_;
    bool finished_ = true;
};

// Writes the "started" row (and the progress event when due).
Stage start(const std::shared_ptr<const Context>& ctx, std::string name);
void mark(const std::shared_ptr<const Context>& ctx, std::string_view name);

// One row appended under the log lock, rotating first; the I/O error text on failure.
Done<> append(const std::filesystem::path& folder, const nlohmann::json& row);

// Hooks the generation's requests onto the stages.
class SendStages : public session_runtime::SendObserver {
public:
    explicit SendStages(std::shared_ptr<const Context> ctx) : ctx_(std::move(ctx)) {}
    void send_started() override;
    void send_completed(long status) override;
    void send_interrupted() override;

private:
    std::shared_ptr<const Context> ctx_;
    std::optional<Stage> open_;
};

}  // namespace corvane::image_generation_timing
