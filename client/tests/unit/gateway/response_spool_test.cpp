#include "lib/gateway/response_spool.h"

#include "lib/util/base64.h"
#include "lib/util/json_reader.h"
#include "runtime/clock.h"

#include "../support/files.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <thread>

namespace gw = corvane::gateway;
namespace fs = std::filesystem;
using corvane::runtime::AppClock;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const json kJsonHeaders = {{"content-type", "application/json"}};

std::string parse_error(long status, std::string_view body, const json& headers = kJsonHeaders) {
    auto r = gw::parse_newapi_response_bytes("/v1/images/generations", status, headers, body);
    return r ? std::string("<ok>") : r.error();
}

json parse_ok(std::string_view body, const json& headers = kJsonHeaders) {
    auto r = gw::parse_newapi_response_bytes("/v1/images/generations", 200, headers, body);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? r.value() : json();
}

}  // namespace

TEST(ResponseParsing, ReadsJsonOrEvents) {
    EXPECT_EQ(parse_ok(" {\"data\":[{\"url\":\"https://x/1.png\"}]} \n"), json::parse(R"({"data":[{"url":"https://x/1.png"}]})"));
    // Leading white space and "data:" make it events even when labelled JSON.
    EXPECT_EQ(parse_ok("\n  data: {\"a\":1}\n\ndata: [DONE]\n"), json::parse(R"({"a":1})"));
    // Chat deltas that join into a JSON document give that document.
    EXPECT_EQ(parse_ok("data: {\"choices\":[{\"delta\":{\"content\":\"{\\\"x\\\":\"}}]}\r\n"
                       "event: ping\r\n: comment\r\n"
                       "data: {\"choices\":[{\"delta\":{\"content\":\"1}\"}}]}\r\n",
                       json{{"content-type", "text/event-stream"}}),
              json::parse(R"({"x":1})"));
    // One image event and no text: the event itself.
    const std::string img = R"({"data":[{"b64_json":"QUJD"}]})";
    EXPECT_EQ(parse_ok("data: " + img + "\ndata: [DONE]\n"), json::parse(img));
    // Two image events and a trailing plain event: the summary.
    const json summary = parse_ok("data: " + img + "\ndata: {\"url\":\"https://x/2.png\"}\ndata: {\"done\":true}\n");
    EXPECT_EQ(summary["streamEvents"].size(), 2u);
    EXPECT_EQ(summary["finalEvent"], json::parse(R"({"done":true})"));
    EXPECT_EQ(summary["streamText"], "");
    // Two image events: the last of them is the final event.
    EXPECT_EQ(parse_ok("data: " + img + "\ndata: " + img + "\n")["finalEvent"], json::parse(img));
    // Text that is not JSON: the summary with the untrimmed text.
    const json text = parse_ok("data: {\"choices\":[{\"message\":{\"content\":\" hello \"}}]}\n");
    EXPECT_EQ(text["streamText"], " hello ");
    EXPECT_EQ(text["streamEvents"], json::array());
    // No images, no text: the final event.
    EXPECT_EQ(parse_ok("data: {\"a\":1}\ndata: {\"b\":2}\n"), json::parse(R"({"b":2})"));
}

TEST(ResponseParsing, FailureTextsCarryTheStatusClass) {
    const std::string garbage = "{\"a\":1} trailing";
    EXPECT_TRUE(parse_error(200, garbage).starts_with(
        "RESULT_RECEIVE_FAILED:NewAPI 响应不是可解析 JSON：endpoint=/v1/images/generations status=200 OK "
        "headers={\"content-type\":\"application/json\"} body_preview={\"a\":1} trailing parse_error="))
        << parse_error(200, garbage);
    EXPECT_TRUE(parse_error(502, garbage).starts_with("GENERATION_FATAL:NewAPI 响应不是可解析 JSON：endpoint="));
    EXPECT_TRUE(parse_error(503, "<html><body>busy</body></html>", json{{"content-type", "text/html"}})
                    .starts_with("GENERATION_FATAL:NewAPI 响应不是可解析 JSON"));
    EXPECT_EQ(parse_error(200, "data: [DONE]\n\n"),
              "RESULT_RECEIVE_FAILED:NewAPI SSE响应解析失败：endpoint=/v1/images/generations status=200 OK "
              "headers={\"content-type\":\"application/json\"} error=SSE响应中没有有效data事件");
    EXPECT_TRUE(parse_error(200, "data: {oops}\n").find("error=SSE数据不是有效JSON: ") != std::string::npos);
    EXPECT_TRUE(parse_error(500, "data: \xff\n").starts_with("GENERATION_FATAL:NewAPI SSE响应解析失败："));
    EXPECT_TRUE(parse_error(500, "data: \xff\n").ends_with("error=读取SSE响应失败: stream did not contain valid UTF-8"));
    // The preview reads at most 4096 bytes.
    const std::string big = "x" + std::string(10000, 'y');
    const std::string e = parse_error(200, big);
    EXPECT_NE(e.find("body_preview=x" + std::string(2999, 'y') + "\n...[响应内容已截断] parse_error="), std::string::npos);
}

TEST(ResponseParsing, ImageMarkers) {
    const struct { const char* v; bool marked; } cases[] = {
        {R"({"b64_json":null})", true},         {R"({"inline_data":1})", true},
        {R"({"x":{"y":["data:image/png;base64,"]}})", true}, {R"(["https://a"])", true},
        {R"("see http://a")", false},           {R"({"x":"plain","n":1,"b":true,"z":null})", false},
        {R"({"url":"relative/a.png"})", false}, {R"({"imageUrl":""})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::value_contains_image_marker(json::parse(c.v)), c.marked) << c.v;
}

// The spool file is read through a mapping whose pages go as long strings are
// copied out: the same values and the same failure texts as the bytes give.
TEST(ResponseParsing, ASpoolFileReadsAsItsBytes) {
    const std::string b64 = [] {
        std::string s(18'000'000, 'A');
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = "iVBORw0KGgo+/"[i * 31 % 13];
        return s;
    }();
    std::string slashed;
    for (char c : b64) slashed += c == '/' ? std::string("\\/") : std::string(1, c);
    const std::string event = "{\"data\":[{\"b64_json\":\"" + b64 + "\"}]}";
    const std::string slashed_event = "{\"data\":[{\"b64_json\":\"" + slashed + "\"}]}";
    const struct {
        const char* name;
        std::string body;
        json headers;
    } cases[] = {
        {"one image", event, kJsonHeaders},
        {"escaped slashes", slashed_event, kJsonHeaders},
        {"two images and a URL", "{\"data\":[{\"b64_json\":\"" + b64 + "\"},{\"image_base64\":\"" + slashed +
                                     "\",\"url\":\"https://x/1.png\"}]}", kJsonHeaders},
        {"one image event", "data: " + event + "\n\ndata: [DONE]\n", json{{"content-type", "text/event-stream"}}},
        {"image events and a final event", "data: " + slashed_event + "\r\ndata: " + event + "\r\ndata: {\"done\":true}\r\n",
         kJsonHeaders},
        {"unparsable", event + " trailing", kJsonHeaders},
        {"unparsable events", "data: " + event + "\ndata: {" + b64 + "\n", kJsonHeaders},
    };
    corvane::test_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path / "answer.json";
        corvane::test_support::write_all(path, c.body);
        const auto want = gw::parse_newapi_response_bytes("/v1/images/generations", 200, c.headers, c.body);
        const auto got = gw::parse_newapi_response_file("/v1/images/generations", 200, c.headers, path);
        ASSERT_EQ(got.ok(), want.ok());
        if (want.ok())
            EXPECT_TRUE(got.value() == want.value());
        else
            EXPECT_EQ(got.error(), want.error());
    }
}

namespace {

// A body that arrives in scripted steps, each after a delay on the app clock.
struct Step {
    AppClock::duration delay{};
    std::optional<std::string> data;  // nullopt: end of body
    std::optional<std::string> error;
};

class ScriptedBody final : public gw::BodySource {
public:
    explicit ScriptedBody(std::deque<Step> steps) : steps_(std::move(steps)) {}
    asio::awaitable<corvane::Result<std::optional<std::string>>> chunk() override {
        Step s = std::move(steps_.front());
        steps_.pop_front();
        if (s.delay > AppClock::duration::zero()) {
            corvane::runtime::Timer t(co_await asio::this_coro::executor);
            t.expires_after(s.delay);
            co_await t.async_wait(asio::use_awaitable);
        }
        if (s.error) co_return corvane::fail(*s.error);
        co_return s.data;
    }

private:
    std::deque<Step> steps_;
};

class Receiving : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = corvane::test_support::make_temp_dir("corvane-spool");
        gw::set_spool_folder_for_tests(folder_);
        AppClock::set_manual(true);
    }
    void TearDown() override {
        AppClock::set_manual(false);
        gw::set_spool_folder_for_tests({});
        fs::remove_all(folder_);
    }

    // Runs the receive while moving the clock in small steps. The clock moves
    // only once everything due at the current instant has run, so two timers
    // never fall due in one step however slowly this thread is scheduled.
    corvane::Result<gw::ReceivedAnswer> receive(std::deque<Step> steps, AppClock::duration already_spent = {},
                                                gw::ReceiveLimits limits = {}, AppClock::duration tick = 100ms) {
        asio::io_context io;
        ScriptedBody body(std::move(steps));
        const auto start = AppClock::now() - already_spent;
        auto fut = asio::co_spawn(io, gw::receive_response_body(body, 200, kJsonHeaders, start, "/v1/images/edits", limits),
                                  asio::use_future);
        for (;;) {
            settle(io);
            if (fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
            AppClock::advance(tick);
        }
        return fut.get();
    }

    // Runs every handler due now. A marker timer due now is taken from the
    // timer queue in the same pass as every other timer due by now, so once
    // it has fired and the ready handlers are drained, nothing due is left.
    // (The parse of a finished body runs on the blocking pool: run_one also
    // waits for its completion to come back.)
    static void settle(asio::io_context& io) {
        io.restart();
        bool fired = false;
        corvane::runtime::Timer marker(io);
        marker.expires_at(AppClock::now());
        marker.async_wait([&](std::error_code) { fired = true; });
        while (!fired) io.run_one();
        while (io.poll() > 0) {
        }
    }

    bool spool_empty() const { return fs::is_empty(folder_); }

    fs::path folder_;
};

}  // namespace

TEST_F(Receiving, SizeCapAcceptsExactlyTheLimit) {
    // Scaled to 64 KiB; the full 256 MiB runs against the stand-in gateway.
    constexpr std::size_t kCap = 64 * 1024;
    const gw::ReceiveLimits limits{600s, 120s, kCap};
    const auto body = [&](std::size_t extra) {
        const std::string piece(kCap / 4, 'A');
        std::deque<Step> steps;
        steps.push_back({{}, "\"" + piece.substr(1), {}});
        steps.push_back({{}, piece, {}});
        steps.push_back({{}, piece, {}});
        steps.push_back({{}, piece.substr(1) + "\"" + std::string(extra, ' '), {}});
        steps.push_back({{}, "never read", {}});
        return steps;
    };
    auto ok = receive(body(0), {}, limits, {});
    EXPECT_FALSE(ok.ok()) << "a body past the cap must fail even when the rest comes later";
    auto exact = [&](std::size_t extra) {
        auto steps = body(extra);
        steps.back() = Step{{}, std::nullopt, {}};
        return receive(std::move(steps), {}, limits, {});
    };
    auto at_cap = exact(0);
    ASSERT_TRUE(at_cap.ok()) << at_cap.error();
    EXPECT_EQ(at_cap->body.get_ref<const std::string&>().size(), kCap - 2);
    EXPECT_TRUE(spool_empty());
    auto over = exact(1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(),
              "RESULT_RECEIVE_FAILED:图片响应超过256MB安全上限；endpoint=/v1/images/edits status=200 OK "
              "headers={\"content-type\":\"application/json\"}");
    EXPECT_TRUE(spool_empty());
}

TEST_F(Receiving, IdleAndTotalLimits) {
    // 121 s of silence with 500 s of the total left: the idle limit.
    auto idle = receive({{{}, "{", {}}, {121s, "}", {}}}, 100s);
    ASSERT_FALSE(idle.ok());
    EXPECT_EQ(idle.error(),
              "RESULT_RECEIVE_FAILED:图片响应连续120秒没有收到新数据；endpoint=/v1/images/edits status=200 OK "
              "receivedBytes=1 headers={\"content-type\":\"application/json\"}");
    // Silence with 100 s left: the total limit at the end of those 100 s.
    const auto before = AppClock::now();
    auto total = receive({{150s, "{}", {}}}, 500s);
    ASSERT_FALSE(total.ok());
    EXPECT_EQ(total.error(),
              "RESULT_RECEIVE_FAILED:生成任务超过600秒总时限；endpoint=/v1/images/edits status=200 OK "
              "receivedBytes=0 headers={\"content-type\":\"application/json\"}");
    EXPECT_LT(AppClock::now() - before, 110s);
    // Already past the total when the receive starts.
    auto late = receive({{{}, "{}", {}}}, 601s);
    ASSERT_FALSE(late.ok());
    EXPECT_TRUE(late.error().starts_with("RESULT_RECEIVE_FAILED:生成任务超过600秒总时限"));
    // Scaled limits: 2 s idle, chunks every second keep it alive.
    auto alive = receive({{1s, "{", {}}, {1s, "}", {}}, {1s, std::nullopt, {}}}, {}, {10s, 2s, 100});
    EXPECT_TRUE(alive.ok());
    EXPECT_TRUE(spool_empty());
}

TEST_F(Receiving, WholeRequestLimitFailsTheReadAsATimeOut) {
    gw::ReceiveLimits limits;
    limits.request = 300s;
    // 250 s went on the send; the body then stalls: the read fails at 300 s.
    const auto before = AppClock::now();
    auto stalled = receive({{{}, "{", {}}, {100s, "}", {}}}, 250s, limits);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error(),
              "RESULT_RECEIVE_FAILED:图片响应读取失败；endpoint=/v1/images/edits status=200 OK receivedBytes=1 "
              "headers={\"content-type\":\"application/json\"} error=operation timed out");
    EXPECT_LT(AppClock::now() - before, 60s);
    // Already past it when the receive starts: no read is waited for.
    auto late = receive({{{}, "{}", {}}}, 301s, limits);
    ASSERT_FALSE(late.ok());
    EXPECT_TRUE(late.error().ends_with("receivedBytes=0 headers={\"content-type\":\"application/json\"} error=operation timed out"))
        << late.error();
    // A body that ends inside the limit is received.
    auto inside = receive({{{}, "{", {}}, {40s, "}", {}}, {{}, std::nullopt, {}}}, 250s, limits);
    EXPECT_TRUE(inside.ok()) << (inside ? "" : inside.error());
    EXPECT_TRUE(spool_empty());
}

TEST_F(Receiving, ReadErrorsAndUnparsableBodies) {
    auto broken = receive({{{}, "{\"a\"", {}}, {{}, std::nullopt, "connection reset"}});
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(),
              "RESULT_RECEIVE_FAILED:图片响应读取失败；endpoint=/v1/images/edits status=200 OK receivedBytes=4 "
              "headers={\"content-type\":\"application/json\"} error=connection reset");
    auto garbage = receive({{{}, "{} x", {}}, {{}, std::nullopt, {}}});
    ASSERT_FALSE(garbage.ok());
    EXPECT_TRUE(garbage.error().starts_with("RESULT_RECEIVE_FAILED:NewAPI 响应不是可解析 JSON：endpoint=/v1/images/edits"));
    EXPECT_TRUE(spool_empty());
}

TEST_F(Receiving, SpoolFileIsPrivateAndUnique) {
    auto a = gw::TemporaryResponseFile::create(folder_);
    auto b = gw::TemporaryResponseFile::create(folder_);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->path(), b->path());
    const std::string name = a->path().filename().string();
    EXPECT_TRUE(name.starts_with("corvane-image-response-") && name.ends_with(".tmp")) << name;
    EXPECT_EQ(fs::status(a->path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path pa = a->path();
    { auto moved = std::move(a).value(); }
    EXPECT_FALSE(fs::exists(pa));
    auto missing = gw::TemporaryResponseFile::create(folder_ / "missing");
    EXPECT_FALSE(missing.ok());
}

// Read as image answers are, a JSON document's long Base64 values arrive as
// their bytes; event streams and short strings stay text, and a body that
// cannot be read fails with the same text and code as without decoding.
TEST(ResponseParsing, ImageAnswersArriveWithTheirBase64Decoded) {
    const std::string b64 = corvane::base64::encode(std::string(3'000'000, '\x89'));
    const std::string doc = "{\"data\":[{\"b64_json\":\"" + b64 + "\",\"revised_prompt\":\"p\"}]}";
    const json events = {{"content-type", "text/event-stream"}};
    const struct {
        const char* name;
        std::string body;
        json headers;
        long status;
        bool decoded;
    } cases[] = {
        {"a JSON document", doc, kJsonHeaders, 200, true},
        {"a 500 answer that is JSON", doc, kJsonHeaders, 500, true},
        {"an event stream", "data: " + doc + "\n\ndata: [DONE]\n", events, 200, false},
        {"trailing garbage, 2xx", doc + " x", kJsonHeaders, 200, false},
        {"trailing garbage, 502", doc + " x", kJsonHeaders, 502, false},
        {"unterminated", doc.substr(0, doc.size() / 2), kJsonHeaders, 200, false},
    };
    corvane::test_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path / "answer.json";
        corvane::test_support::write_all(path, c.body);
        const auto want = gw::parse_newapi_response_file("/v1/images/generations", c.status, c.headers, path);
        const auto got = gw::parse_newapi_response_file("/v1/images/generations", c.status, c.headers, path,
                                                        gw::kDecodeImageBase64Over);
        ASSERT_EQ(got.ok(), want.ok());
        if (!want.ok()) {
            EXPECT_EQ(got.error(), want.error());
            continue;
        }
        const json& image = got.value()["data"][0]["b64_json"];
        EXPECT_EQ(corvane::json_reader::is_decoded_base64(image), c.decoded);
        EXPECT_EQ(got.value()["data"][0]["revised_prompt"], "p");
        json restored = got.value();
        corvane::json_reader::restore_base64_strings(restored);
        EXPECT_TRUE(restored == want.value());
    }
}

// Held pieces go to the spool in order, more of them than one write takes.
TEST(ResponseSpool, HeldPiecesAreWrittenInOrder) {
    corvane::test_support::TempDir dir;
    auto file = gw::TemporaryResponseFile::create(dir.path);
    ASSERT_TRUE(file.ok()) << file.error();
    std::vector<std::string> pieces;
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        pieces.push_back(i % 7 == 0 ? std::string() : std::string(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26)));
        want += pieces.back();
    }
    ASSERT_TRUE(file->write(pieces).ok());
    ASSERT_TRUE(file->write(std::string_view("end")).ok());
    ASSERT_TRUE(file->finish().ok());
    std::ifstream in(file->path(), std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, want + "end");
}
