// The app scheme (documents, and the uploads posted to it) and the asset scheme
// (local files inside the asset scope, in ranges).

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/web_paths.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>

namespace corvane::shell::gtk {

namespace fs = std::filesystem;

namespace {

// Largest slice one Range answer carries; a media element asks for the rest.
constexpr std::uint64_t kMaxRangeBytes = 8u * 1024u * 1024u;

// Copies the body, so the stream stays valid after the caller's string is gone; g_free releases
// the copy along with the stream.
GInputStream* memory_stream(const std::string& body) {
    return g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), gssize(body.size()), g_free);
}

// Answers the request and uses up what it is given: the caller's reference to the stream is
// dropped here, and the headers, when there are any, pass to the response. Callers must touch
// neither afterwards. A length of -1 means the size is unknown.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status, const std::string& type,
            SoupMessageHeaders* headers) {
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(resp, guint(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    if (headers) {
        // With explicit headers the content type must be among them to be seen.
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

// The length sent is in bytes, not characters. Null headers are fine here; others are taken over,
// as in finish.
void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text, SoupMessageHeaders* headers) {
    finish(request, memory_stream(text), gint64(text.size()), status, "text/plain; charset=utf-8", headers);
}

// Host, and the still-encoded path and query of a request URI; the query is empty when absent.
struct UriParts {
    std::string host;
    std::string path;
    std::string query;
};

// The encoded flag keeps percent escapes in the path and query, so whoever receives them does the
// decoding, and an escaped slash (%2F) can still be told from a real separator. Gives nullopt when
// the URI does not parse; a missing host leaves an empty string, which fails the "localhost"
// comparisons of the callers.
std::optional<UriParts> split_uri(WebKitURISchemeRequest* request) {
    GError* err = nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &err);
    if (!uri) {
        g_clear_error(&err);
        return std::nullopt;
    }
    UriParts parts;
    if (const char* host = g_uri_get_host(uri)) parts.host = host;
    parts.path = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) parts.query = query;
    g_uri_unref(uri);
    return parts;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_app(request); }
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve_asset(request);
}

}  // namespace

// The shell goes in as a bare pointer with no destroy callback, so it must outlive every request
// the context can still deliver. Marking the schemes as CORS enabled lets pages fetch across them;
// serve_asset adds the headers that such an answer needs.
void connect_schemes(GtkShell& shell, WebKitWebContext* context) {
    // Secure: crypto.randomUUID, crypto.subtle and storage behave as on https.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kAppScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_scheme, &shell, nullptr);
    webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_scheme, &shell, nullptr);
}

void GtkShell::serve_app(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Every method but GET and HEAD goes to the upload path, not just POST. A missing method
    // counts as a GET.
    if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        serve_upload(request);
        return;
    }
    auto uri = split_uri(request);
    if (!uri || uri->host != "localhost") {
        finish_text(request, 404, "not found", nullptr);
        return;
    }
    // The query plays no part in choosing the file. A path that does not resolve gets the same 404
    // as a file that cannot be opened.
    auto file = resolve_app_path(web_root_, uri->path, tool_builds_);
    if (!file) {
        finish_text(request, 404, "not found", nullptr);
        return;
    }
    GFile* gfile = g_file_new_for_path(file->c_str());
    GError* err = nullptr;
    GFileInputStream* stream = g_file_read(gfile, nullptr, &err);
    g_object_unref(gfile);
    if (!stream) {
        g_clear_error(&err);
        finish_text(request, 404, "not found", nullptr);
        return;
    }
    std::error_code ec;
    // Failing to read the size does not fail the request: the file is already open, so it is sent
    // with length -1.
    auto size = fs::file_size(*file, ec);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    finish(request, G_INPUT_STREAM(stream), ec ? -1 : gint64(size), 200, mime_type_for(*file), headers);
}

// A slash or an empty name is refused with an error. Setting a name again replaces its earlier
// route.
Done<> GtkShell::set_upload_route(const std::string& name, UploadRoute route) {
    if (name.empty() || name.find('/') != std::string::npos)
        return fail(fmt::format("invalid upload route name {}", name));
    upload_routes_[name] = std::move(route);
    return {};
}

// Gathers what is known about the sender into an UploadRequest, lets handle_upload decide, and
// sends its JSON back with the status it chose. Missing headers become empty strings.
void GtkShell::serve_upload(WebKitURISchemeRequest* request) {
    UploadRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // The label comes from matching the requesting view against the shell's own windows, not from
    // anything the page sends. It stays empty when no window owns the view.
    for (const auto& [label, w] : windows_) {
        if (view && w->view == view) req.window = label;
    }
    if (const char* page = view ? webkit_web_view_get_uri(view) : nullptr) req.page = page;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        const char* referer = soup_message_headers_get_one(headers, "Referer");
        const char* token = soup_message_headers_get_one(headers, kUploadTokenHeader);
        req.origin = origin ? origin : "";
        req.referer = referer ? referer : "";
        req.token = token ? token : "";
    }
    // Only the app origin's own host takes uploads.
    if (auto uri = split_uri(request); uri && uri->host == "localhost") {
        req.path = std::move(uri->path);
        req.query = parse_query(uri->query);
    }

    // Reads at most `limit` bytes of the body. An empty view means there was no body or nothing in
    // it; nullopt means reading failed. The view points into upload_buffer_, so it holds only
    // until the next read overwrites or regrows that buffer.
    auto read = [this, request](std::uint64_t limit) -> std::optional<std::string_view> {
        // WebKitGTK 2.50 ends the process here for a body made from a Blob; the
        // page side posts array buffers only (uploadBytes in web/js/bridge.js).
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
        if (!body) return std::string_view();
        // Grows but does not shrink, so the buffer stays as large as the largest limit asked for
        // so far.
        if (upload_buffer_.size() < limit) upload_buffer_.resize(limit);
        gsize got = 0;
        GError* e = nullptr;
        const bool ok = g_input_stream_read_all(body, upload_buffer_.data(), gsize(limit), &got, nullptr, &e) != 0;
        g_object_unref(body);
        if (!ok) {
            g_clear_error(&e);
            return std::nullopt;
        }
        return std::string_view(upload_buffer_.data(), got);
    };
    UploadReply r = handle_upload(upload_routes_, first_label_, req, read);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    finish(request, memory_stream(r.json), gint64(r.json.size()), r.status, "application/json; charset=utf-8", headers);
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
    // Builds a new set on each call because finish takes ownership of the one it gets. Error
    // answers carry these headers too, so the page can read their status instead of seeing a bare
    // network failure.
    auto cors = [] {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(h, "Access-Control-Allow-Origin", kAppOrigin);
        soup_message_headers_append(h, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
        soup_message_headers_append(h, "Vary", "Origin");
        return h;
    };
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // The preflight for a fetch with a Range header is answered before the path is looked at, so
    // it says nothing about whether the file exists or may be read.
    if (method && std::string(method) == "OPTIONS") {
        SoupMessageHeaders* h = cors();
        soup_message_headers_append(h, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
        soup_message_headers_append(h, "Access-Control-Allow-Headers", "Range");
        finish_text(request, 204, "", h);
        return;
    }
    auto uri = split_uri(request);
    // Without an asset scope everything is refused.
    if (!uri || uri->host != "localhost" || !scope_) {
        finish_text(request, 403, "forbidden", cors());
        return;
    }
    auto res = scope_->resolve(uri->path);
    if (res.verdict == AssetScope::Verdict::Forbidden) {
        finish_text(request, 403, "forbidden", cors());
        return;
    }
    if (res.verdict == AssetScope::Verdict::NotFound) {
        finish_text(request, 404, "not found", cors());
        return;
    }
    std::error_code ec;
    const std::uint64_t size = fs::file_size(res.file, ec);
    GFile* gfile = g_file_new_for_path(res.file.c_str());
    GError* err = nullptr;
    // When the size could not be read the file is not opened at all, and the null stream leads to
    // the 404 below.
    GFileInputStream* stream = ec ? nullptr : g_file_read(gfile, nullptr, &err);
    g_object_unref(gfile);
    if (!stream) {
        g_clear_error(&err);
        finish_text(request, 404, "not found", cors());
        return;
    }
    const std::string mime = mime_type_for(res.file);
    SoupMessageHeaders* headers = cors();
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");

    const char* range_header = nullptr;
    if (SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request)) {
        range_header = soup_message_headers_get_one(req_headers, "Range");
    }
    ByteRange range;
    // `range` is used only when the result is neither None nor Unsatisfiable; without a Range
    // header the whole file is sent.
    RangeResult rr = range_header ? parse_range(range_header, size, range) : RangeResult::None;
    if (rr == RangeResult::Unsatisfiable) {
        g_object_unref(stream);
        soup_message_headers_append(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
        finish_text(request, 416, "range not satisfiable", headers);
        return;
    }
    if (rr == RangeResult::None) {
        // The length passed with the stream is not a header a page can read; a reader that
        // refuses large files needs it before it takes the body.
        soup_message_headers_append(headers, "Content-Length", fmt::format("{}", size).c_str());
        finish(request, G_INPUT_STREAM(stream), gint64(size), 200, mime, headers);
        return;
    }
    // A request for all of a 20 MiB file gets bytes 0 to 8388607, and the reader asks again from
    // 8388608. This also bounds the memory allocated on the next line.
    range.length = std::min(range.length, kMaxRangeBytes);
    std::string body(range.length, '\0');
    gsize got = 0;
    // A failed seek skips the read, so `err` is set at most once.
    bool ok = g_seekable_seek(G_SEEKABLE(stream), goffset(range.start), G_SEEK_SET, nullptr, &err) &&
              g_input_stream_read_all(G_INPUT_STREAM(stream), body.data(), body.size(), &got, nullptr, &err);
    g_object_unref(stream);
    if (!ok) {
        g_clear_error(&err);
        // These headers have not been handed to finish, so they are released here and the error
        // answer gets its own set.
        soup_message_headers_unref(headers);
        finish_text(request, 500, "read failed", cors());
        return;
    }
    // The file may have become shorter since its size was taken; body and Content-Range then both
    // follow what was really read.
    body.resize(got);
    // The last position is inclusive: 50 bytes read from 100 give "bytes 100-149" and the full
    // size after the slash.
    soup_message_headers_append(
        headers, "Content-Range",
        fmt::format("bytes {}-{}/{}", range.start, range.start + got - (got ? 1 : 0), size).c_str());
    finish(request, memory_stream(body), gint64(body.size()), 206, mime, headers);
}

}  // namespace corvane::shell::gtk
