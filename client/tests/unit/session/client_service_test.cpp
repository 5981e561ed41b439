/*
 * Covers the account helpers that need neither a session nor a service: tidying the base URL,
 * reading a reply's JSON, building the latency URL and reading the page's records. Their error
 * texts are compared word for word, or by their start where a parser's own words follow.
 */
#include "lib/client_service/helpers.h"
#include "lib/client_service/records.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::client_service;

TEST(CleanBaseUrl, DefaultsTrimsAndDropsSlashes) {
    EXPECT_EQ(clean_base_url(std::nullopt), "http://127.0.0.1:3001");
    EXPECT_EQ(clean_base_url(std::string("")), "http://127.0.0.1:3001");
    // The ideographic space U+3000 counts as blank too, so this value is empty after trimming and
    // gets the default.
    EXPECT_EQ(clean_base_url(std::string(" \t\u3000")), "http://127.0.0.1:3001");
    EXPECT_EQ(clean_base_url(std::string("  https://svc.example///  ")), "https://svc.example");
    // The default is chosen after trimming but before slashes are dropped, so a value of slashes
    // alone ends up empty instead.
    EXPECT_EQ(clean_base_url(std::string("///")), "");
    // Trimming isn't repeated: once the last slash is gone, the blank before it stays and shields
    // the slash further in.
    EXPECT_EQ(clean_base_url(std::string("http://a/ /")), "http://a/ ");
}

TEST(ParseClientServiceJson, WordsEveryFailure) {
    EXPECT_EQ(parse_client_service_json("登录", 503, "<html>").error(),
              "服务端暂不可用（HTTP 503），请检查服务端容器和反向代理");
    EXPECT_EQ(parse_client_service_json("延时检测", 200, "").error(), "延时检测响应为空（HTTP 200）");
    EXPECT_EQ(parse_client_service_json("登录", 500, "oops").error(), "登录响应格式异常（HTTP 500）");
    // The status alone is no failure here: a 404 with readable JSON is handed on for the caller to
    // judge.
    auto ok = parse_client_service_json("登录", 404, R"({"message":"x"})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ((*ok)["message"], "x");
}

TEST(ClientLatencyUrl, FormEncodesTheUserId) {
    auto url = client_latency_url("http://127.0.0.1:3001/", "1 a");
    ASSERT_TRUE(url.ok());
    // Form encoding writes the blank as a plus, and the base URL's closing slash isn't doubled.
    EXPECT_EQ(url->text(), "http://127.0.0.1:3001/api/client/status?user_id=1+a");
    // An empty base gets no default here and fails as a URL.
    auto bad = client_latency_url("", "1");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("服务端地址无效: ", 0), 0u);
}

TEST(AccountRecords, ReaderTextsAreExact) {
    EXPECT_TRUE(read_record<ClientConfigRequest>(Json::object()).ok());
    // Keys must match exactly; inviteCode doesn't fill invite_code and isn't itself reported.
    EXPECT_EQ(read_record<ClientRegisterRequest>({{"inviteCode", "x"}}).error(), "missing field `invite_code`");
    EXPECT_EQ(read_record<ClientStatusRequest>({{"access_token", "t"}, {"user_id", 42}}).error(),
              "invalid type: integer `42`, expected a string");
    // A null in an optional field reads as absent, not as a type error.
    auto st = read_record<ClientStatusRequest>({{"access_token", "t"}, {"user_id", "42"}, {"app_version", nullptr}});
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->app_version);
    EXPECT_EQ(read_record<ClientModelsRequest>({{"access_token", "t"}, {"user_id", "1"}, {"model_type", 7}}).error(),
              "invalid type: integer `7`, expected a string");
    EXPECT_EQ(read_record<ClientConfigRequest>(Json("x")).error(),
              "invalid type: string \"x\", expected struct ClientConfigRequest");
    // A list fills the fields by position, and empty strings satisfy required ones: presence and
    // type are checked, not content.
    auto hb = read_record<ClientHeartbeatRequest>(Json::array({"", "", "", "", "", "", "", "", "", "", ""}));
    EXPECT_TRUE(hb.ok());
}
