// Who may post raw bytes to the app scheme, and how much of a body is read.

#include "shell/uploads.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvane;
using namespace corvane::shell;

namespace {

// Checks which upload requests handle_upload accepts, when it reads the body and what it replies.
// The request built here passes every check, and each table row changes at most one field, so an
// unexpected status points to that field. The body arrives through a callback that counts its
// calls, which lets the test prove that a refused request is turned away before any reading. Later
// checks cover a missing main window, an unreadable body and a route that returns an error. Query
// parsing has its own table, separate from the request path.
UploadRequest from_main() {
    UploadRequest r;
    r.method = "POST";
    r.window = "main";
    r.page = "corvane://localhost/index.html";
    r.referer = "corvane://localhost/index.html";
    r.path = "/upload/echo";
    return r;
}

}  // namespace

TEST(Uploads, RefusedSendersAreAnsweredWithoutReadingTheBody) {
    UploadRoutes routes;
    // The limit is 4 bytes and the handler echoes what it gets, so the reply shows exactly which
    // bytes reached the route.
    routes["echo"] = UploadRoute{4, [](const UploadRequest&, std::string_view body) {
                                     return Outcome::value(OrderedJson(std::string(body)));
                                 }};
    // The look-alike rows begin with the accepted origin text, so a plain prefix comparison would
    // let them through. An absent referrer is accepted, while an empty page is refused.
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(UploadRequest&);
        int status;
    } cases[] = {
        {"the main document", [](UploadRequest&) {}, 200},
        {"with the Origin header", [](UploadRequest& r) { r.origin = "corvane://localhost"; }, 200},
        {"without a referrer", [](UploadRequest& r) { r.referer = ""; }, 200},
        {"a PUT", [](UploadRequest& r) { r.method = "PUT"; }, 405},
        {"another window", [](UploadRequest& r) { r.window = "history"; }, 403},
        {"another origin", [](UploadRequest& r) { r.origin = "corvane://other"; }, 403},
        {"a look-alike origin", [](UploadRequest& r) { r.origin = "corvane://localhost.evil"; }, 403},
        {"an opaque origin", [](UploadRequest& r) { r.origin = "null"; }, 403},
        {"a frame of another origin", [](UploadRequest& r) { r.referer = "http://127.0.0.1:5201/x.html"; }, 403},
        {"a look-alike referrer", [](UploadRequest& r) { r.referer = "corvane://localhost.evil/x"; }, 403},
        {"a view showing another page", [](UploadRequest& r) { r.page = "about:blank"; }, 403},
        {"a view showing nothing", [](UploadRequest& r) { r.page = ""; }, 403},
        {"outside the upload path", [](UploadRequest& r) { r.path = "/index.html"; }, 404},
        {"no such route", [](UploadRequest& r) { r.path = "/upload/echo/x"; }, 404},
    };
    for (const auto& c : cases) {
        UploadRequest r = from_main();
        c.change(r);
        int reads = 0;
        std::uint64_t asked = 0;
        // The callback ignores the limit of 5 and returns eight bytes. All eight come back in the
        // reply, so handle_upload does not cut the body itself; rejecting an oversize one is left
        // to the route.
        const UploadReply reply = handle_upload(routes, "main", r, [&](std::uint64_t limit) {
            ++reads;
            asked = limit;
            return std::optional<std::string_view>("abcdefgh");
        });
        EXPECT_EQ(reply.status, c.status) << c.what;
        // Zero reads matters as much as the status: a check made after reading would give the same
        // code but fail here.
        EXPECT_EQ(reads, c.status == 200 ? 1 : 0) << c.what;
        if (c.status == 200) {
            // One byte past the route's limit is asked for, so the route sees an oversize body.
            EXPECT_EQ(asked, 5u);
            EXPECT_EQ(reply.json, R"({"ok":true,"value":"abcdefgh"})");
        }
    }
    // No main window yet: nothing is taken.
    EXPECT_EQ(handle_upload(routes, "", from_main(), [](std::uint64_t) { return std::optional<std::string_view>(""); })
                  .status,
              403);
    // A body that cannot be read, and a route that refuses.
    EXPECT_EQ(handle_upload(routes, "main", from_main(), [](std::uint64_t) { return std::optional<std::string_view>(); })
                  .status,
              400);
    // Only the handler is replaced; the route keeps its name and limit.
    routes["echo"].handle = [](const UploadRequest&, std::string_view) { return Outcome::error("写入失败 \"x\""); };
    const UploadReply refused =
        handle_upload(routes, "main", from_main(), [](std::uint64_t) { return std::optional<std::string_view>(""); });
    // An empty body that was read still goes to the handler, unlike the missing one above. Both
    // give 400, so the handler's own error text below is what shows that it ran.
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json, R"({"ok":false,"error":"写入失败 \"x\""})");
}

TEST(Uploads, QueryParameters) {
    using Map = std::map<std::string, std::string>;
    // Expected values are maps, so order is not compared and a name appears once: "a=1&a=2" keeps
    // the later 2. In "a=x%20y&&b" the escape becomes a space, the empty part between the
    // ampersands adds nothing, and b without an equals sign gets an empty value.
    struct Case {
        const char* query;
        Map want;
    } cases[] = {
        {"", {}},
        {"session=a-1&offset=42", {{"session", "a-1"}, {"offset", "42"}}},
        {"a=x%20y&&b", {{"a", "x y"}, {"b", ""}}},
        {"a=%zz&b=1", {{"b", "1"}}},  // a malformed escape drops its pair
        {"a=1&a=2", {{"a", "2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_query(c.query), c.want) << c.query;
}
