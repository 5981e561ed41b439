// Style analysis and the modelling chat as commands, against a private
// stand-in gateway on loopback.

#include "lib/commands/registry.h"
#include "lib/gateway/gateway_text.h"
#include "lib/gateway/request_images.h"
#include "lib/modelling_chat/chat.h"
#include "lib/style_analysis/style_analysis.h"
#include "lib/util/base64.h"
#include "session_runtime/native_session.h"

#include "../support/commands.h"
#include "../support/fake_shell.h"
#include "../support/run.h"
#include "../support/service_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = runtime::AppClock;
using nlohmann::json;

namespace {

class StyleChatLive : public test_support::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        // Begins with no scripted answer texts; a test that needs a certain answer sets its own.
        svc_->control("POST", "/__control/chat", {{"texts", json::array()}});
        style_analysis::register_commands(registry_);
        modelling_chat::register_commands(registry_);
    }

    // Returns while the command is still running and leaves virtual time alone, for tests that
    // must act between the request and its answer.
    std::future<Outcome> start(const std::string& name, json args) {
        return test_support::start(registry_, name, std::move(args));
    }
    // Virtual time moves in small steps until the command answers.
    Outcome call(const std::string& name, json args) {
        auto f = start(name, std::move(args));
        return test_support::drive(f);
    }
    // What the service received on the chat path. An empty list is the proof that a command was
    // refused before it sent anything.
    std::vector<json> chat_requests() { return svc_->requests("/gateway/newapi/v1/chat/completions"); }

    commands::Registry registry_;
};

// A distinct tiny "PNG" per index: the signature and the index byte.
std::string png_bytes(int i) {
    // The signature holds no zero byte, so building the string from a literal keeps all eight
    // bytes.
    std::string b = "\x89PNG\r\n\x1a\n";
    // Index 0 ends in 'A' and index 11 in 'L', so every image has its own data URL and a swapped
    // or repeated one is noticed.
    b += static_cast<char>('A' + i);
    return b;
}
std::string data_url(int i) { return "data:image/png;base64," + base64::encode(png_bytes(i)); }

// The default prompt has blanks at both ends on purpose, so that a test can see whether it is
// trimmed on the way. The image names count up from ref-0.png, which is the name the refusal text
// quotes.
json style_request(int images, std::string model = "gpt-4o-mini", std::string prompt = "  分析风格  ") {
    json list = json::array();
    for (int i = 0; i < images; ++i) list.push_back({{"name", "ref-" + std::to_string(i) + ".png"}, {"dataUrl", data_url(i)}});
    // What the page sends about the gateway is ignored.
    return {{"request",
             {{"model", model},
              {"prompt", prompt},
              {"images", list},
              {"newapi_base_url", "http://203.0.113.9/elsewhere"},
              {"access_token", "managed-session"},
              {"user_id", "nobody"}}}};
}

}  // namespace

TEST_F(StyleChatLive, TwelveImagesSendOneChatWithTheFirstTenImagePartsInOrder) {
    const Outcome out = call("client_analyze_style", style_request(12));
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["object"], "chat.completion");  // the gateway's document as received

    const auto sent = chat_requests();
    ASSERT_EQ(sent.size(), 1u);
    const json& body = sent[0]["body"];
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["stream"], false);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    const json& content = body["messages"][0]["content"];
    // One text part and ten image parts; the images with index 10 and 11 are left out without an
    // error.
    ASSERT_EQ(content.size(), 11u);
    EXPECT_EQ(content[0], json({{"type", "text"}, {"text", "  分析风格  "}}));  // sent untrimmed
    // The text part takes position 0, so image i sits at i + 1.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(content[i + 1]["type"], "image_url");
        EXPECT_EQ(content[i + 1]["image_url"]["url"], data_url(i)) << i;
    }
}

TEST_F(StyleChatLive, StyleRequestsRefusedBeforeAnyNetworkUse) {
    // Model and prompt are good here, which leaves the MIME type of the single image as the only
    // reason to refuse.
    json bad_image = style_request(1);
    bad_image["request"]["images"][0]["dataUrl"] = "data:text/plain;base64,aGk=";
    // Each request has one fault and expects the text for it. A model that is not a string (7) is
    // answered like a blank one, and a prompt of blanks is refused although blanks around a real
    // prompt are sent as they are.
    const struct {
        const char* what;
        json args;
        std::string error;
    } cases[] = {
        {"blank model", style_request(2, " \t "), "风格分析模型不能为空"},
        {"model not a text", [] { auto a = style_request(2); a["request"]["model"] = 7; return a; }(), "风格分析模型不能为空"},
        {"blank prompt", style_request(2, "m", "   "), "风格分析提示词不能为空"},
        {"no image", style_request(0), "请先上传装修风格参考图"},
        {"not an image", bad_image, "图片 MIME 类型无效: ref-0.png"},
    };
    for (const auto& c : cases) {
        const Outcome out = call("client_analyze_style", c.args);
        EXPECT_FALSE(out.ok()) << c.what;
        EXPECT_EQ(out.error_text(), c.error) << c.what;
    }
    // Checked once after the loop: a single request from any of the cases would show here.
    EXPECT_TRUE(chat_requests().empty());
}

TEST_F(StyleChatLive, GatewayRefusalKeepsItsCode) {
    svc_->script({{"path", "/gateway/newapi/v1/chat/completions"}, {"status", 429}, {"body", "{}"}});
    const Outcome out = call("client_analyze_style", style_request(1));
    ASSERT_FALSE(out.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever
    // follows the endpoint is left open.
    EXPECT_EQ(out.error_text().rfind("GENERATION_RETRYABLE:NewAPI 生成失败: 429 Too Many Requests；endpoint=/v1/chat/completions", 0), 0u)
        << out.error_text();
}

TEST_F(StyleChatLive, AnswerHeldPastTheWholeRequestLimitEndsAsTheClientTimeOut) {
    // A lease longer than the limit (the service grants at most 300 s).
    ASSERT_TRUE(session_runtime::with_stored_session(session_, [](session_runtime::NativeSession& s) {
                    s.set_lease(1h);
                }).ok());
    // The service records this request but holds back its answer, so only the client's own limit
    // can end the command.
    svc_->script({{"path", "/gateway/newapi/v1/chat/completions"}, {"hang", true}});
    auto f = start("client_analyze_style", style_request(1));
    // The clock may move only once the request is out; moved earlier, the time would pass before
    // the request had begun and would not count against its limit.
    ASSERT_TRUE(test_support::wait_for_state([&] { return !chat_requests().empty(); }));
    ASSERT_EQ(chat_requests().size(), 1u);
    Clock::advance(299s);
    // These 50 ms are real time, in which a command that gave up too early at 299 s would show
    // itself.
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout) << "ended before its 300 s";
    Clock::advance(1s);
    // Virtual time has now reached 300 s. The wait is real time again, for the answer to travel
    // back to the future.
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    // Builds the same body with the functions under test's own helpers, so the expected bodyBytes
    // follows the body and is not a fixed number.
    const json args = style_request(1)["request"];
    const auto images = gateway::request_images(args);
    const json body = style_analysis::build_style_chat_body(args["model"].get<std::string>(),
                                                            args["prompt"].get<std::string>(), images.images);
    EXPECT_EQ(f.get().error_text(),
              fmt::format("NewAPI 请求传输中断：endpoint=/v1/chat/completions bodyBytes={} timeout=true connect=false "
                          "request=false body=false detail=Transport(Timeout: \"operation timed out\")",
                          gateway::compact_json(body).size()));
}

TEST_F(StyleChatLive, SignedOutCommandsAnswerTheSessionText) {
    // The fixture has signed in by now; this takes the session away before any command runs.
    session_runtime::reset_for_tests();
    EXPECT_EQ(call("client_analyze_style", style_request(1)).error_text(), session_runtime::kSignedOutText);
    // The body is empty and would be refused for its missing model, so getting the session text
    // shows that the session is checked first.
    EXPECT_EQ(call("tarvik_chat_completion",
                   {{"request", {{"newapiBaseUrl", ""}, {"accessToken", ""}, {"userId", ""}, {"body", json::object()}}}})
                  .error_text(),
              session_runtime::kSignedOutText);
}

namespace {
json chat_args(json body) {
    return {{"request",
             {{"newapiBaseUrl", "http://203.0.113.9/other"},
              {"accessToken", "managed-session"},
              {"userId", "someone-else"},
              {"body", std::move(body)}}}};
}
}  // namespace

TEST_F(StyleChatLive, ChatSendsTheBodyUnchangedToTheSessionGateway) {
    svc_->control("POST", "/__control/chat", {{"texts", {"脚本回答"}}});
    // The added braces around the message make `messages` an array with one object. "extra" is a
    // field of no known meaning, there to show that nothing is filtered out.
    const json body = {{"model", "qwen-vl"},
                       {"messages", {{{"role", "user"}, {"content", "你好"}}}},
                       {"temperature", 0.3},
                       {"stream", false},
                       {"extra", {{"keep", true}}}};
    const Outcome out = call("tarvik_chat_completion", chat_args(body));
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["choices"][0]["message"]["content"], "脚本回答");
    const auto sent = chat_requests();
    ASSERT_EQ(sent.size(), 1u);  // it reached the session's gateway, with its credentials
    // Compared as JSON values, so the order of the keys does not matter.
    EXPECT_EQ(sent[0]["body"], body);
}

TEST_F(StyleChatLive, ChatRequestsRefusedBeforeSending) {
    // The first case has two faults, a blank model and no messages, and fixes the order: the model
    // is checked first. For `messages`, an empty array, an object and a missing field all give the
    // same text.
    const struct {
        const char* what;
        json args;
        std::string error;
    } cases[] = {
        {"model of spaces, no messages", chat_args({{"model", "   "}}), "AI建模模型不能为空"},
        {"model missing", chat_args({{"messages", {{{"role", "user"}}}}}), "AI建模模型不能为空"},
        {"messages empty", chat_args({{"model", "m"}, {"messages", json::array()}}), "AI建模消息不能为空"},
        {"messages an object", chat_args({{"model", "m"}, {"messages", json::object()}}), "AI建模消息不能为空"},
        {"messages absent", chat_args({{"model", "m"}}), "AI建模消息不能为空"},
    };
    for (const auto& c : cases) {
        const Outcome out = call("tarvik_chat_completion", c.args);
        EXPECT_EQ(out.error_text(), c.error) << c.what;
    }
    json missing = chat_args({{"model", "m"}});
    // The value of userId is not used, yet the field must be there. This body also lacks messages,
    // so the missing field is reported before the content is looked at.
    missing["request"].erase("userId");
    const Outcome out = call("tarvik_chat_completion", missing);
    EXPECT_NE(out.error_text().find("missing field `userId`"), std::string::npos) << out.error_text();
    EXPECT_TRUE(chat_requests().empty());
}

TEST_F(StyleChatLive, SigningOutWhileTheChatRunsEndsItCancelled) {
    // The service never answers, so ending the session is the only thing that can finish this
    // chat.
    svc_->script({{"path", "/gateway/newapi/v1/chat/completions"}, {"hang", true}});
    auto f = start("tarvik_chat_completion",
                   chat_args({{"model", "m"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}));
    // Wait until the request is at the gateway, then end the session.
    ASSERT_TRUE(test_support::wait_for_state([&] { return !chat_requests().empty(); }));
    // Exactly one request is out at this moment, so the cancellation hits a running chat and not
    // one still waiting to be sent.
    ASSERT_EQ(chat_requests().size(), 1u);
    session_runtime::clear_session_if_current(session_, false);
    // The caller gets the plain cancellation text, not a transport error from the broken-off
    // request.
    EXPECT_EQ(test_support::drive(f).error_text(), "SESSION_CANCELLED");
}
