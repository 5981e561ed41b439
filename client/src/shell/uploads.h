#pragma once

// Raw bytes POSTed by the main window's document to its own scheme, under
// "/upload/<route>": save chunks cross as a request body instead of base64
// inside a bridge message's JSON text. The shell decides who may post (the
// main window's view, the app origin) and bounds the body; a route decides
// what the bytes are for (and checks its own tokens).

#include "lib/commands/outcome.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

inline constexpr const char* kUploadPathPrefix = "/upload/";
// Carries the route's token; a header, so it never sits in a URL.
inline constexpr const char* kUploadTokenHeader = "X-Corvane-Upload-Token";

// What the page posted, as the back end read it off the request.
struct UploadRequest {
    std::string method;
    std::string window;  // label of the window whose web view sent it ("" when unknown)
    std::string page;    // address of that view's top document
    std::string origin;  // the Origin header ("" when absent)
    std::string referer; // the Referer header ("" when absent)
    std::string path;    // still percent-encoded, without the query
    std::map<std::string, std::string> query;  // decoded
    std::string token;   // the token header ("" when absent)
};

struct UploadRoute {
    // Bodies larger than this reach the handler cut to max_body + 1 bytes, so
    // it refuses them with its own text and no more is held in memory.
    std::uint64_t max_body = 0;
    std::function<Outcome(const UploadRequest&, std::string_view body)> handle;
};

using UploadRoutes = std::map<std::string, UploadRoute>;

struct UploadReply {
    int status = 200;
    std::string json;  // {"ok":true,"value":V} or {"ok":false,"error":"text"}
};

// Reads at most `limit` bytes of the body; nullopt when reading failed. The
// bytes may live in a buffer the back end keeps: valid until the reply is made.
using BodyReader = std::function<std::optional<std::string_view>(std::uint64_t limit)>;

// The whole decision for one request: who sent it, which route, the body read
// through `read` only once the sender is accepted. WebKit leaves the Origin
// header off same-origin requests and puts it on every other one; a sender of
// another origin cannot add the token header without a preflight, which is
// refused (only POST is taken).
UploadReply handle_upload(const UploadRoutes& routes, const std::string& main_window, const UploadRequest& req,
                          const BodyReader& read);

// "a=1&b=x%20y" -> {a: "1", b: "x y"}; a pair with a malformed escape is left out.
std::map<std::string, std::string> parse_query(std::string_view query);

}  // namespace corvane::shell
