/*
 * Checks how images sent inside a request as Base64 data URLs are read: which entries are skipped,
 * how unnamed ones are called, and where the total size limit lies. data_url() builds inputs of an
 * exact decoded size, so the limit can be tested to the byte.
 */
#include "lib/gateway/request_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gw = corvane::gateway;
using nlohmann::json;

namespace {

std::string data_url(std::size_t bytes, std::string mime = "image/png") {
    std::vector<std::uint8_t> raw(bytes, 0x42);
    std::string b64(((bytes + 2) / 3) * 4, 'A');
    // Exact base64 of `bytes` 0x42 bytes: "QkJC" repeated, then the tail.
    b64.clear();
    // Whole groups of three first, then the padded rest: 4 bytes give QkJCQg==.
    for (std::size_t i = 0; i + 3 <= bytes; i += 3) b64 += "QkJC";
    if (bytes % 3 == 1) b64 += "Qg==";
    if (bytes % 3 == 2) b64 += "QkI=";
    return "data:" + mime + ";base64," + b64;
}

}  // namespace

TEST(RequestImages, ReadsRequestImages) {
    json req = {{"images", json::array()}};
    for (int i = 0; i < 12; ++i) req["images"].push_back({{"dataUrl", data_url(3)}});
    req["images"][0] = {{"name", "  "}, {"dataUrl", 7}, {"data_url", data_url(3)}};  // present dataUrl wins: skipped
    req["images"][1] = {{"name", "b.png"}, {"data_url", data_url(6)}};
    req["images"][3] = {{"dataUrl", "  "}};
    req["images"][10] = {{"dataUrl", "broken"}};  // beyond the tenth: never read
    const auto r = gw::request_images(req);
    ASSERT_TRUE(r.ok()) << r.error;
    // Ten of the twelve entries are looked at, and 0 and 3 give no image, which leaves 8.
    ASSERT_EQ(r.images.size(), 8u);
    EXPECT_EQ(r.images[0].name, "b.png");
    EXPECT_EQ(r.images[0].bytes.size(), 6u);
    // The number is the place in the request counted from 1, so skipped entries count too: index 4
    // becomes input_5.png although it is third in the result.
    EXPECT_EQ(r.images[1].name, "input_3.png");
    EXPECT_EQ(r.images[2].name, "input_5.png");
    EXPECT_TRUE(gw::request_images(json{{"images", "x"}}).images.empty());
    // Unlike a blank value, text that is no data URL fails the whole request and names the entry.
    EXPECT_EQ(gw::request_images(json{{"images", {{{"name", "bad"}, {"dataUrl", "nope"}}}}}).error,
              "图片不是 base64 data url: bad");
}

TEST(RequestImages, TotalIsCapped) {
    const std::string big = data_url(32u << 20);  // 32 MiB each, the per-image maximum
    json req = {{"images", json::array()}};
    for (int i = 0; i < 4; ++i) req["images"].push_back({{"dataUrl", big}});
    EXPECT_TRUE(gw::request_images(req).ok());  // exactly 128 MiB
    // One decoded byte past 4 * 32 MiB is enough; the longer Base64 text is not what is counted.
    req["images"].push_back({{"dataUrl", data_url(1)}});
    EXPECT_EQ(gw::request_images(req).error, "参考图总大小不能超过 128 MB");
}
