#pragma once

// The receive and extraction of a generation as stages of its timing log.

#include "image_generation_timing/timing.h"
#include "lib/gateway/response_spool.h"
#include "lib/image_generation/extraction.h"

#include <memory>
#include <optional>

namespace corvane::image_generation {

class ReceiveStages : public gateway::ReceiveObserver {
public:
    explicit ReceiveStages(std::shared_ptr<const image_generation_timing::Context> ctx) : ctx_(std::move(ctx)) {}
    void receive_started() override;
    void received_bytes(std::uint64_t total) override;
    void receive_completed(long status) override;

private:
    std::shared_ptr<const image_generation_timing::Context> ctx_;
    std::optional<image_generation_timing::Stage> open_;
};

// The extraction's stage notes as stages; the returned sink owns them.
StageSink extraction_stages(std::shared_ptr<const image_generation_timing::Context> ctx);

}  // namespace corvane::image_generation
