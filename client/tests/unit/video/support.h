#pragma once

// Video routes against a private stand-in gateway: each test is signed in,
// has an approved project folder and a fresh set of stand-in video tasks.

#include "lib/commands/registry.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/roots.h"
#include "video_download/download.h"
#include "video_download/open_local.h"
#include "video_providers/ark/route.h"
#include "video_providers/grok/route.h"
#include "video_providers/h3/route.h"
#include "video_providers/seedance/route.h"

#include "../support/commands.h"
#include "../support/files.h"
#include "../support/run.h"
#include "../support/service_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace corvane::video_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Entries of a folder, by name.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    // With an error code passed in, a folder that can't be opened gives an empty list instead of
    // an exception.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make exact comparisons
    // possible.
    std::sort(out.begin(), out.end());
    return out;
}

// Real waiting for something another process does, at most `max`.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds max = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + max;
    // The condition is tested before the clock, so it gets at least one try even when `max` is
    // zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class VideoLive : public test_support::GatewayTest {
protected:
    void SetUp() override {
        // Comes first because the lines below use svc_ and tmp_.
        GatewayTest::SetUp();
        svc_->control("POST", "/__control/videos", json::object());
        // Opened here and again in tear-down, so a gate that one test closed doesn't stay closed
        // for the next.
        svc_->control("POST", "/__control/videos/gate", {{"closed", false}});
        out_ = tmp_ / "project";
        fs::create_directories(out_);
        // Must name folders under tmp_ before the root is approved, so that the store works within
        // the test's own space.
        output_store::set_store_folders_override(output_store::StoreFolders{{tmp_ / "docs"}, tmp_ / "data"});
        output_store::approve_output_root(out_);
        video_providers::seedance::register_commands(registry_);
        video_providers::grok::register_commands(registry_);
        video_providers::h3::register_commands(registry_);
        video_providers::ark::register_commands(registry_);
        video_download::register_commands(registry_);
    }
    void TearDown() override {
        svc_->control("POST", "/__control/videos/gate", {{"closed", false}});
        // The limit and the folders are set through free functions, not through the fixture, so
        // they have to be cleared by hand.
        video_download::set_max_bytes_for_tests(std::nullopt);
        output_store::set_store_folders_override(std::nullopt);
        GatewayTest::TearDown();
    }

    // Wraps the fields under "request", the argument name that the "invalid args `request`" errors
    // quote.
    Outcome call(const std::string& name, json request) {
        return test_support::call(registry_, name, json{{"request", std::move(request)}});
    }
    std::vector<json> requests(const std::string& path) { return svc_->requests(path); }
    // Every request the stand-in saw whose path begins with `prefix`.
    std::vector<json> requests_under(const std::string& prefix) {
        std::vector<json> out;
        for (auto& r : svc_->log())
            if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }
    // The ID is written last and so replaces any "id" already in `change`.
    json task(const std::string& id, json change = json::object()) {
        change["id"] = id;
        return svc_->control("POST", "/__control/videos/task", change);
    }
    // Returns the raw bytes of a sample video, to compare with a downloaded file.
    std::string sample(const std::string& name) {
        return test_support::read_all(fs::path(CORVANE_SAMPLE_VIDEO_DIR) / ("sample-" + name + ".mp4"));
    }
    std::string video_url(const std::string& name, const std::string& query = "") {
        return svc_->origin() + "/videos/" + name + ".mp4" + query;
    }

    fs::path out_;
    commands::Registry registry_;
};

}  // namespace corvane::video_test
