/*
 * Tables of literal inputs and expected outputs pin down three steps: a resolution word is
 * normalised, becomes a suffix on a model name, and together with a ratio becomes a WIDTHxHEIGHT
 * string. The size functions return a result with a size and an error text, so the tables of good
 * input compare the one and the tables of bad input the other. Messages are compared in full, so
 * rewording one in the code breaks a row here. The tests share no state and can run in any order.
 */
#include "image_model_routing/image_model_routing.h"

#include <gtest/gtest.h>

#include <string>

namespace r = corvane::image_model_routing;

// Outer white space is trimmed and case is ignored; what is then not 1K, 2K, 3K or 4K falls back
// to 2K instead of failing. Inner space is kept, which is why "4 K" falls back too.
TEST(ImageModelRouting, NormalizesResolutionWords) {
    const struct { const char* in; const char* out; } cases[] = {
        {" 4k ", "4K"}, {"1k", "1K"}, {"3K", "3K"}, {"2K", "2K"},
        {"8K", "2K"}, {"", "2K"}, {"2048", "2K"}, {"high", "2K"}, {"4 K", "2K"},
        {"\xE3\x80\x80" "4k", "4K"},  // a full-width space is white space too
    };
    for (const auto& c : cases) EXPECT_EQ(r::normalized_resolution(c.in), c.out) << c.in;
}

// Old suffixes come off, repeated ones too, before the new one goes on. Only 2K and 4K add one, so
// 1K and 3K leave the bare name. Traced: gpt-image-2-4K-2K loses -2K, then -4K, and 2K adds -2K
// again.
TEST(ImageModelRouting, AppendsResolutionSuffix) {
    const struct { const char* model; const char* res; const char* out; } cases[] = {
        {"gpt-image-2-2K", "4k", "gpt-image-2-4K"},
        {"gpt-image-2-4K-2K", "2K", "gpt-image-2-2K"},
        {"gpt-image-2-2K", "1K", "gpt-image-2"},
        {"gpt-image-2-2K-2K", "3K", "gpt-image-2"},
        {"  m-2k ", "2K", "m-2K"},
        // "-2K" is stripped before "-4K", so a -2K under a -4K stays.
        {"m-2K-4K", "4K", "m-2K-4K"},
        {"m", "junk", "m-2K"},
    };
    for (const auto& c : cases) EXPECT_EQ(r::append_image_resolution_suffix(c.model, c.res), c.out) << c.model;
}

// The qwen name is only trimmed, whatever the resolution. The Zephra names get a suffix for each
// level, 1K and 3K included, after old ones are removed in either case: ZephraV-2K-4k at 3k
// becomes ZephraV-3K.
TEST(ImageModelRouting, MapsModelNames) {
    const struct { const char* model; const char* res; const char* out; } cases[] = {
        {"QWEN-IMAGE-3.0-PRO", "4K", "QWEN-IMAGE-3.0-PRO"},
        {" qwen-image-3.0-pro ", "1K", "qwen-image-3.0-pro"},
        {"ZephraG-pro-3k", "1K", "ZephraG-pro-1K"},
        {"ZephraV-2K-4k", "3k", "ZephraV-3K"},
        {"ZephraG", "2K", "ZephraG-2K"},
        {"ZephraG-5k", "1K", "ZephraG-5k-1K"},  // only levels 1 to 4 are suffixes
        {"abc-2K", "4K", "abc-4K"},              // short names take the plain rule
        {"gemini-3-pro-image-2K", "1K", "gemini-3-pro-image"},
    };
    for (const auto& c : cases) EXPECT_EQ(r::mapped_image_model_name(c.model, c.res), c.out) << c.model;
}

// Levels do not stand for one side length: at 4K, 3840x2160 and 2880x2880 differ in both sides but
// have the same 8,294,400 pixels. An unknown word counts as 2K, as the 4:5 row shows.
TEST(ImageModelRouting, FixedSizeTable) {
    const struct { const char* ratio; const char* res; const char* out; } ok[] = {
        {"16:9", "4k", "3840x2160"}, {" 1:1 ", "2K", "2048x2048"}, {"1:1", "4K", "2880x2880"},
        {"9:21", "4K", "1632x3808"}, {"21:9", "1K", "1344x576"},   {"3:4", "1K", "768x1024"},
        {"2:3", "2K", "1344x2016"},  {"4:5", "nonsense", "1600x2000"},
    };
    for (const auto& c : ok) {
        const auto s = r::fixed_image_size(c.ratio, c.res);
        EXPECT_TRUE(s.ok()) << c.ratio;
        EXPECT_EQ(s.size, c.out) << c.ratio << " " << c.res;
    }
    // 3K is a valid resolution word but has no size here, so it is an error and does not fall back
    // to 2K.
    EXPECT_EQ(r::fixed_image_size("16:9", "3K").error, "OpenAI 图片分辨率不支持：16:9 3K");
    // The message quotes both arguments untrimmed, hence the two spaces before 3k.
    EXPECT_EQ(r::fixed_image_size(" 7:3", " 3k").error, "OpenAI 图片分辨率不支持： 7:3  3k");
}

TEST(ImageModelRouting, SeedreamSizes) {
    // The sizes keep the pixel count of a square of side 2048, 3072 or 4096 and round each side to
    // the nearest multiple of 8. For 1.5:1 at 2K, 2048 * sqrt(1.5) = 2508.3 gives 2512 and 2048 /
    // sqrt(1.5) = 1672.2 gives 1672.
    const struct { const char* model; const char* ratio; const char* res; const char* out; } ok[] = {
        {"seedream-5-0", "16:9", "3K", "4096x2304"},
        {"seedream-5-0", "1:1", "2K", "2048x2048"},
        {"seedream-5.0", "1:16", "2K", "512x8192"},
        {"seedream-5-0", "1:16", "4K", "1024x16384"},
        {"doubao-seedream-5-0-260101", "16:9", "4K", "5464x3072"},
        {"SEEDREAM-5-0-PRO", " 4:3 ", "2K", "2368x1776"},
        {"seedream-4-0", "1:1", "2k", "2048x2048"},
        {"seedream-4-0", "1.5:1", "", "2512x1672"},
    };
    for (const auto& c : ok) {
        const auto s = r::seedream_image_size(c.model, c.ratio, c.res);
        EXPECT_EQ(s.error, "") << c.model << " " << c.ratio;
        EXPECT_EQ(s.size, c.out) << c.model << " " << c.ratio << " " << c.res;
    }
    // A ratio that does not parse and one that parses but lies outside 1:16 to 16:1 have different
    // messages; 1:0 counts as the second kind. Names must match closely: a five-digit ending is
    // refused where six digits pass.
    const struct { const char* model; const char* ratio; const char* res; const char* err; } bad[] = {
        {"Seedream-5.0-Pro", "1:1", "4K", "Seedream 模型 Seedream-5.0-Pro 不支持 4K 分辨率"},
        {"doubao-seedream-4-0-250828", "1:1", "2K", "不支持的 Seedream 模型：doubao-seedream-4-0-250828"},
        {"doubao-seedream-5-0-25082", "1:1", "2K", "不支持的 Seedream 模型：doubao-seedream-5-0-25082"},
        {"doubao-seedream-5-0-pro-260101", "1:1", "3K", "Seedream 模型 doubao-seedream-5-0-pro-260101 不支持 3K 分辨率"},
        {"seedream", "1:1", "2K", "不支持的 Seedream 模型：seedream"},
        {"seedream-4-0", "1:1", "1K", "Seedream 模型 seedream-4-0 不支持 1K 分辨率"},
        {"seedream-5-0", "1:1", "1K", "Seedream 模型 seedream-5-0 不支持 1K 分辨率"},
        {"seedream-5-0", "1:20", "2K", "Seedream 画面比例超出范围：1:20"},
        {"seedream-5-0", "20:1", "2K", "Seedream 画面比例超出范围：20:1"},
        {"seedream-5-0", "1:0", "2K", "Seedream 画面比例超出范围：1:0"},
        {"seedream-5-0", "abc", "2K", "Seedream 画面比例无效：abc"},
        {"seedream-5-0", "16x9", "2K", "Seedream 画面比例无效：16x9"},
        {"seedream-5-0", "16:9:1", "2K", "Seedream 画面比例无效：16:9:1"},
    };
    for (const auto& c : bad) EXPECT_EQ(r::seedream_image_size(c.model, c.ratio, c.res).error, c.err) << c.model;
}

TEST(ImageModelRouting, SeedreamPixelBoundsAreInclusive) {
    // The doubao 5-0 family takes 1K-less words only; at 4K the extreme ratios
    // still stay within the pixel bounds.
    EXPECT_EQ(r::seedream_image_size("seedream-5-0", "16:1", "4K").size, "16384x1024");
    // 2K at 16:1: 8192x512 = 4,194,304 pixels.
    EXPECT_EQ(r::seedream_image_size("seedream-4-0", "16:1", "2K").size, "8192x512");
}
