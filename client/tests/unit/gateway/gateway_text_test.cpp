/*
 * Pins the texts built from a gateway answer: status, body preview, error message, debug headers
 * and the failure text that joins them. Exact strings matter because the prefixes
 * GENERATION_RETRYABLE and GENERATION_FATAL carry the kind of failure inside the text itself. The
 * early tests cover the small helpers and the later ones classify_gateway_answer() and
 * parse_newapi_response(), whose texts have the same parts, so a changed wording can fail in
 * several places.
 */
#include "lib/gateway/gateway_text.h"
#include "../support/done.h"

#include <gtest/gtest.h>

namespace gw = corvane::gateway;
using nlohmann::json;

TEST(GatewayText, StatusTextHasTheReasonPhrase) {
    EXPECT_EQ(gw::status_text(200), "200 OK");
    EXPECT_EQ(gw::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(gw::status_text(503), "503 Service Unavailable");
    // A code without a known phrase gets a placeholder, which keeps the shape of number, space,
    // phrase.
    EXPECT_EQ(gw::status_text(299), "299 <unknown status code>");
}

TEST(GatewayText, PreviewCutsBetweenCharacters) {
    // The limit is inclusive: 3000 characters pass unchanged, while 3001 lose the last one and
    // gain the marker.
    EXPECT_EQ(gw::preview_text(std::string(3000, 'a')), std::string(3000, 'a'));
    EXPECT_EQ(gw::preview_text(std::string(3001, 'a')), std::string(3000, 'a') + "\n...[响应内容已截断]");
    std::string han;
    for (int i = 0; i < 4; ++i) han += "图";
    // Counts characters and not bytes. Each one here takes three bytes in UTF-8, so a limit of 3
    // keeps nine bytes, where a byte count would stop after the first character.
    EXPECT_EQ(gw::preview_text(han, 3), "图图图\n...[响应内容已截断]");
    EXPECT_EQ(gw::preview_text(han, 4), han);
    EXPECT_EQ(gw::preview_text("", 0), "");
}

TEST(GatewayText, ResponseMessageTakesTheFirstString) {
    // FB is the fallback passed in. Values that are not strings are passed over, as the 1 shows,
    // but the first string ends the search even if it is blank, and the fallback is then used. A
    // string that is taken keeps its outer spaces, as in " d ".
    const struct { const char* body; const char* out; } cases[] = {
        {R"({"message":"quota","error":"x"})", "quota"},
        {R"({"error":{"message":"inner"}})", "inner"},
        {R"({"message":"  ","error":"x"})", "FB"},  // a blank string wins the lookup
        {R"({"message":1,"error":"e"})", "e"},
        {R"({"detail":" d "})", " d "},
        {R"({"error":{"message":""}})", "FB"},
        {R"([1,2])", "FB"},
        {R"({})", "FB"},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::response_message(json::parse(c.body), "FB"), c.out) << c.body;
}

TEST(GatewayText, DebugHeadersAreSelectedSortedAndPrintable) {
    // Names match in any case and come out in lower case, and the first Content-Type beats the
    // later one. The non-ASCII request id becomes an empty value instead of dropping its key,
    // while the tab is kept and escaped.
    const gw::HeaderList headers = {{"Content-Type", "application/json"}, {"X-Other", "no"},
                                    {"x-request-id", "r\xC3\xA9q"},        {"CF-Ray", "abc\tdef"},
                                    {"content-type", "second"},            {"Content-Length", "12"}};
    EXPECT_EQ(gw::compact_json(gw::response_debug_headers(headers)),
              R"({"cf-ray":"abc\tdef","content-length":"12","content-type":"application/json","x-request-id":""})");
    EXPECT_EQ(gw::compact_json(gw::response_debug_headers({})), "{}");
}

TEST(GatewayText, ClassifiesAnswers) {
    const json h = {{"content-type", "application/json"}};
    // With a 2xx status only the boolean false in success makes a failure, and a retryable one;
    // the string "false" passes. Of the other codes here 429 and 502 are retryable, 400 and 301
    // fatal. A blank message gives the prefix plus the status text, although an error string
    // stands beside it. The response is printed from the parsed JSON, so its keys are sorted: b,
    // message, success.
    const struct {
        long status;
        const char* body;
        std::optional<std::string> out;
    } cases[] = {
        {200, R"({"data":[]})", std::nullopt},
        {200, R"({"success":"false"})", std::nullopt},
        {204, R"({"success":true})", std::nullopt},
        {200, R"({"success":false,"message":"busy","b":1})",
         R"(GENERATION_RETRYABLE:busy；endpoint=/v1/x status=200 OK headers={"content-type":"application/json"} response={"b":1,"message":"busy","success":false})"},
        {400, R"({"error":{"message":"bad prompt"}})",
         R"(GENERATION_FATAL:bad prompt；endpoint=/v1/x status=400 Bad Request headers={"content-type":"application/json"} response={"error":{"message":"bad prompt"}})"},
        {400, R"({"message":" ","error":"ignored"})",
         R"(GENERATION_FATAL:NewAPI 请求失败: 400 Bad Request；endpoint=/v1/x status=400 Bad Request headers={"content-type":"application/json"} response={"error":"ignored","message":" "})"},
        {429, R"({})",
         R"(GENERATION_RETRYABLE:NewAPI 请求失败: 429 Too Many Requests；endpoint=/v1/x status=429 Too Many Requests headers={"content-type":"application/json"} response={})"},
        {502, R"("x")",
         R"(GENERATION_RETRYABLE:NewAPI 请求失败: 502 Bad Gateway；endpoint=/v1/x status=502 Bad Gateway headers={"content-type":"application/json"} response="x")"},
        {301, R"(null)",
         R"(GENERATION_FATAL:NewAPI 请求失败: 301 Moved Permanently；endpoint=/v1/x status=301 Moved Permanently headers={"content-type":"application/json"} response=null)"},
    };
    // Rows that expect success have no text and compare as an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(corvane::test_support::error_text(
                      gw::classify_gateway_answer(json::parse(c.body), c.status, h, "/v1/x", "NewAPI 请求失败: ")),
                  c.out.value_or(""))
            << c.status << " " << c.body;
    // The response preview is cut at 3000 characters.
    const json big = {{"message", std::string(5000, 'm')}};
    const auto text = gw::classify_gateway_answer(big, 500, json::object(), "/p", "F: ");
    ASSERT_FALSE(text.ok());
    // The preview is the last part of the text, so its marker has to end it.
    EXPECT_TRUE(text.error().ends_with("\n...[响应内容已截断]"));
}

TEST(GatewayText, ParsesOrDescribesTheBody) {
    const auto ok = gw::parse_newapi_response("/v1/x", 200, json::object(), R"( {"a":1} )");
    ASSERT_TRUE(ok.value);
    EXPECT_EQ((*ok.value)["a"], 1);
    // The byte \xff is not valid UTF-8; the preview shows U+FFFD (EF BF BD) in its place. The
    // parser's own message follows parse_error= and is not pinned, hence starts_with.
    const auto bad = gw::parse_newapi_response("/v1/x", 503, json{{"content-type", "text/html"}}, "<html>\xff</html>");
    EXPECT_FALSE(bad.value);
    EXPECT_TRUE(bad.error.starts_with(
        "NewAPI 响应不是可解析 JSON：endpoint=/v1/x status=503 Service Unavailable headers={\"content-type\":\"text/html\"} "
        "body_preview=<html>\xEF\xBF\xBD</html> parse_error="))
        << bad.error;
}
