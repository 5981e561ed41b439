/*
 * Maps receive callbacks and extraction notes onto timing stages. A stage is opened by a start
 * event, may be given a byte count, and is emitted and dropped by its end event; end events
 * without an open stage are ignored.
 */
#include "lib/image_generation/timing_stages.h"

#include <map>
#include <string>

namespace corvane::image_generation {

using nlohmann::json;
using image_generation_timing::Context;
using image_generation_timing::Stage;
using image_generation_timing::start;

void ReceiveStages::receive_started() {
    // Ends a leftover stage before start() runs; emplace alone would evaluate start() first.
    open_.reset();
    open_.emplace(start(ctx_, "response_receive"));
}

void ReceiveStages::received_bytes(std::uint64_t total) {
    if (open_) open_->set_bytes(total);
}

void ReceiveStages::receive_completed(long status) {
    if (open_) open_->emit("completed", json{{"status", status}});
    open_.reset();
}

StageSink extraction_stages(std::shared_ptr<const Context> ctx) {
    // Shared ownership lets copies of the sink work on the same open stages.
    auto open = std::make_shared<std::map<std::string, Stage, std::less<>>>();
    return [ctx = std::move(ctx), open](std::string_view stage, std::string_view outcome, const json& details,
                                        std::uint64_t bytes) {
        if (!ctx) return;
        if (outcome.empty()) {
            open->erase(std::string(stage));
            open->emplace(std::string(stage), start(ctx, std::string(stage)));
            return;
        }
        auto it = open->find(stage);
        if (it == open->end()) return;
        // The byte count must be set before emit.
        if (stage == "image_download" || stage == "file_save") it->second.set_bytes(bytes);
        it->second.emit(outcome, details);
        open->erase(it);
    };
}

}  // namespace corvane::image_generation
