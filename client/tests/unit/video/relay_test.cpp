// The reference relay: addresses, form fields, the reply's success test, and
// the command against the stand-in relay with scripted answers.

#include "support.h"

#include "lib/util/base64.h"
#include "video_tasks/relay.h"

#include <cstdlib>

using namespace corvane;
using namespace corvane::video_test;
namespace vt = corvane::video_tasks;

namespace {

// The payload is n bytes of 'x' and no real image; n is the decoded size, which lets a case sit
// exactly at the size limit. The default of 3 bytes encodes to "eHh4", without padding.
std::string png_url(std::size_t n = 3) { return "data:image/png;base64," + base64::encode(std::string(n, 'x')); }

}  // namespace

TEST(Relay, AddressesKeepOnlySchemeHostAndPort) {
    const struct {
        std::string base;
        std::string upload;  // empty: refused with `error`
        std::string error;
    } cases[] = {
        {" https://relay.example/some/path?q=1#f ", "https://relay.example/api/upload", ""},
        {"https://relay.example:8443", "https://relay.example:8443/api/upload", ""},
        {"http://127.0.0.1:9/x", "http://127.0.0.1:9/api/upload", ""},
        {"http://localhost:9", "http://localhost:9/api/upload", ""},
        {"ftp://relay.example", "", "PictShare 地址必须使用 HTTP 或 HTTPS"},
        {"http://relay.example", "", "PictShare 地址必须使用 HTTPS；仅本机调试允许 HTTP"},
    };
    for (const auto& c : cases) {
        auto urls = vt::relay_urls(c.base);
        if (c.upload.empty()) {
            ASSERT_FALSE(urls.ok()) << c.base;
            EXPECT_EQ(urls.error(), c.error);
        } else {
            ASSERT_TRUE(urls.ok()) << c.base << ": " << urls.error();
            EXPECT_EQ(urls->upload.text(), c.upload);
            EXPECT_EQ(urls->origin.text(), c.upload.substr(0, c.upload.size() - 10));
        }
    }
    auto bad = vt::relay_urls("not a url");
    ASSERT_FALSE(bad.ok());
    // rfind with position 0 is a "starts with" test; the parser's own detail after the prefix is
    // left open.
    EXPECT_EQ(bad.error().rfind("PictShare 地址无效: ", 0), 0u);
}

TEST(Relay, FormatPayloadAndForm) {
    const struct {
        const char* name;
        const char* format;
    } formats[] = {{"a.PNG", "png"}, {"dir.v1/clip", ""}, {".hidden", ""}, {"a.tar.GZ", "gz"}, {"noext", ""}, {"", ""}};
    // The format is the last extension in lower case, so "a.tar.GZ" gives "gz". A dot in a folder
    // name ("dir.v1/clip") or at the start of the name (".hidden") doesn't count.
    for (const auto& f : formats) EXPECT_EQ(vt::upload_format(f.name), f.format) << f.name;

    // 52428801 is 50 * 1024 * 1024 + 1, one byte over the limit. "YWJjZA" is refused because its
    // "==" padding is absent, while bare Base64 without a data URL header passes.
    const struct {
        std::string data_url;
        std::string error;  // empty: passes
    } payloads[] = {
        {png_url(), ""},
        {base64::encode(std::string("no header")), ""},
        {"data:image/png;base64, /8=", ""},  // "+/8=" with its "+" turned into a space
        {"data:image/png;base64,", "参考素材必须大于 0 且不超过 50MB"},
        {"data:image/png;base64,YWJjZA", "参考素材 Base64 数据无效"},
        {png_url(52428801), "参考素材必须大于 0 且不超过 50MB"},
    };
    for (const auto& p : payloads) {
        auto ok = vt::check_payload(p.data_url);
        // Only the first 40 characters are printed, because the oversized payload is a string of
        // nearly 70 million characters.
        EXPECT_EQ(ok.ok(), p.error.empty()) << p.data_url.substr(0, 40);
        if (!ok.ok()) {
            EXPECT_EQ(ok.error(), p.error);
        }
    }
    // Percent-encoding matters for the payload: a raw "+" in a form body is read back as a space,
    // so it must go out as %2B. The space in the upload code becomes %20, the extension is
    // lower-cased, and the relay's address stays out of the body.
    EXPECT_EQ(vt::upload_form({"https://r", "c d", "data:image/png;base64,a+/=", "x.JPG"}),
              "base64=data%3Aimage%2Fpng%3Bbase64%2Ca%2B%2F%3D&format=jpg&uploadcode=c%20d");
}

// A 500 fails even when its body says "ok" and has a URL; the body then only supplies the reason.
// On a 2xx, both an "ok" status and a non-empty URL are needed.
TEST(Relay, TheStatusDecidesFirstThenTheReply) {
    const auto origin = *http::Url::parse("https://relay.example/");
    const struct {
        long status;
        std::string body;
        json value;  // null: an error
        std::string error;
    } cases[] = {
        {200, R"({"status":"ok","url":"/abc.png","hash":"abc","delete_url":"https://relay.example/del"})",
         {{"url", "https://relay.example/abc.png"}, {"hash", "abc"}, {"deleteUrl", "https://relay.example/del"}}, ""},
        {201, R"({"status":"ok","url":"https://cdn.example/x","hash":7})",
         {{"url", "https://cdn.example/x"}, {"hash", 7}, {"deleteUrl", nullptr}}, ""},
        {200, R"({"status":"ok","url":"/x"})", {{"url", "https://relay.example/x"}, {"hash", ""}, {"deleteUrl", nullptr}}, ""},
        {200, R"({"status":"err","reason":"文件太大"})", nullptr, "文件太大"},
        {200, R"({"status":"err","reason":""})", nullptr, ""},
        {200, R"({"status":"err"})", nullptr, "PictShare 上传失败"},
        {200, R"({"status":"ok","url":""})", nullptr, "PictShare 上传失败"},
        {500, R"({"status":"ok","url":"/x","reason":"busy"})", nullptr, "busy"},
        {500, R"({"status":"ok","url":"/x"})", nullptr, "PictShare 上传失败"},
    };
    // A null value picks the failure branch. There an empty expected error is a real expectation:
    // a reason of "" is passed on as it is, and only an absent reason falls back to the general
    // text. On success an absent hash becomes "", an absent delete_url becomes null, and a numeric
    // hash stays a number.
    for (const auto& c : cases) {
        auto r = vt::relay_result(c.status, c.body, origin);
        if (c.value.is_null()) {
            ASSERT_FALSE(r.ok()) << c.body;
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
            EXPECT_EQ(*r, c.value);
        }
    }
    auto parse = vt::relay_result(200, "<html>", origin);
    EXPECT_EQ(parse.error().rfind("PictShare 响应解析失败: ", 0), 0u);
}

class RelayLive : public VideoLive {
protected:
    void SetUp() override {
        // The base set-up runs first because the lines below use svc_.
        VideoLive::SetUp();
        vt::register_relay_commands(registry_);
        ::setenv("CORVANE_RELAY_URL", (svc_->origin() + "/ignored/path?x=1").c_str(), 1);
    }
    // The variable belongs to the whole process, so it is removed here to keep it from reaching
    // tests that run later.
    void TearDown() override {
        ::unsetenv("CORVANE_RELAY_URL");
        VideoLive::TearDown();
    }
    json request(const std::string& base, const std::string& data_url = png_url()) {
        return {{"baseUrl", base}, {"uploadCode", "code-1"}, {"dataUrl", data_url}, {"fileName", "Ref.PNG"}};
    }
};

TEST_F(RelayLive, UploadsAFormWithoutCredentialsAndResolvesTheUrl) {
    const Outcome out = call("upload_video_reference_asset", request("https://relay.elsewhere.example"));
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["url"].get<std::string>().rfind(svc_->origin() + "/", 0), 0u);
    const auto posts = requests("/api/upload");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(posts[0]["hasAuthorization"].get<bool>());
    EXPECT_EQ(posts[0]["contentType"], "application/x-www-form-urlencoded");
    // The empty first field is the relay's address, which the form leaves out, so the bodies can
    // be compared without it.
    EXPECT_EQ(posts[0]["body"], vt::upload_form({"", "code-1", png_url(), "Ref.PNG"}));
}

TEST_F(RelayLive, FailuresSendNothingOrReadTheReason) {
    ::setenv("CORVANE_RELAY_URL", "ftp://127.0.0.1", 1);
    EXPECT_EQ(call("upload_video_reference_asset", request(svc_->origin())).error_text(),
              "PictShare 地址必须使用 HTTP 或 HTTPS");
    ::setenv("CORVANE_RELAY_URL", svc_->origin().c_str(), 1);
    EXPECT_EQ(call("upload_video_reference_asset", request(svc_->origin(), "data:image/png;base64,")).error_text(),
              "参考素材必须大于 0 且不超过 50MB");
    // Must stay ahead of the scripted call below, which does reach the upload path.
    EXPECT_TRUE(requests("/api/upload").empty());
    // The scripted body claims success under a 500, so the error shows that the status was weighed
    // before the body.
    svc_->script({{"path", "/api/upload"}, {"status", 500}, {"body", R"({"status":"ok","url":"/x","reason":"满了"})"}});
    EXPECT_EQ(call("upload_video_reference_asset", request(svc_->origin())).error_text(), "满了");
}
