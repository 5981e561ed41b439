/*
 * Decides what becomes of one posted upload and wraps the outcome in a status and a JSON envelope.
 * handle_upload checks the method, then the sender, then the route, and reads the body only after
 * all three pass; each refusal returns at once through reply. parse_query stands apart from that
 * path and turns a raw query into decoded pairs.
 */
#include "shell/uploads.h"

#include "shell/bridge.h"
#include "shell/web_paths.h"

namespace corvane::shell {

namespace {

UploadReply reply(int status, const Outcome& outcome) {
    // The envelope of a bridge reply, without the id: the page reads it the same way.
    if (outcome.ok()) return UploadReply{status, "{\"ok\":true,\"value\":" + bridge::dump_json(outcome.ordered()) + "}"};
    return UploadReply{status, "{\"ok\":false,\"error\":" + bridge::dump_json(Json(outcome.error_text())) + "}"};
}

}  // namespace

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq));
        // Decoding comes after the split, so an escaped separator stays data: "a=1%262" gives a
        // the value "1&2". A key without "=" gets an empty value, and a repeated key keeps its
        // last one.
        auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (key && value) out[*key] = std::move(*value);
    }
    return out;
}

UploadReply handle_upload(const UploadRoutes& routes, const std::string& main_window, const UploadRequest& req,
                          const BodyReader& read) {
    if (req.method != "POST") return reply(405, Outcome::error("method not allowed"));
    // Only the main window's own document: not another window, nor a page or
    // frame of another origin (the Origin header is the browser's, not the page's).
    const std::string app = std::string(kAppOrigin) + "/";
    // The slash at the end of `app` closes the origin, so an address that merely begins with the
    // same text does not match.
    const bool app_page = req.page.rfind(app, 0) == 0;
    const bool same_origin = req.origin.empty() || req.origin == kAppOrigin;
    const bool app_referer = req.referer.empty() || req.referer.rfind(app, 0) == 0;
    if (main_window.empty() || req.window != main_window || !app_page || !same_origin || !app_referer)
        return reply(403, Outcome::error("forbidden"));
    const std::string prefix = kUploadPathPrefix;
    if (req.path.rfind(prefix, 0) != 0) return reply(404, Outcome::error("not found"));
    auto route = routes.find(req.path.substr(prefix.size()));
    // An empty std::function throws when called, so a route without a handler counts as not found.
    if (route == routes.end() || !route->second.handle) return reply(404, Outcome::error("not found"));
    auto body = read(route->second.max_body + 1);
    if (!body) return reply(400, Outcome::error("request body could not be read"));
    Outcome out = route->second.handle(req, *body);
    return reply(out.ok() ? 200 : 400, out);
}

}  // namespace corvane::shell
