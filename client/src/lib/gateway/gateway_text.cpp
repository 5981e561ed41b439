/*
 * Builds the diagnostic texts for gateway answers and decides whether an answer is a success, a
 * retryable failure or a fatal one. classify_gateway_answer sits on top: it takes a parsed body,
 * finds the message with response_message and joins it with the status line, the header excerpt
 * and a shortened body. parse_newapi_response serves the step before, turning a body into JSON or
 * into an explanation of why it could not be read. The functions keep no state between calls.
 */
#include "lib/gateway/gateway_text.h"

#include "lib/util/text.h"

#include <fmt/format.h>

#include <array>

namespace corvane::gateway {
namespace {

// Looked up by number because HTTP/2 answers carry no reason phrase of their own.
std::string_view reason_phrase(long s) {
    switch (s) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// More bytes than this hold more than the preview's characters (4 bytes at
// most each), so a longer body is cut before its lossy decoding.
constexpr std::size_t kPreviewBytes = (kPreviewLimit + 1) * 4;

// DEL and bytes from 0x80 up fail along with the control characters, and one bad byte rejects the
// whole value. An empty value passes.
bool printable_header_value(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

// Pads to three digits, so 99 gives "099 <unknown status code>".
std::string status_text(long status) { return fmt::format("{:03} {}", status, reason_phrase(status)); }

std::string preview_text(std::string_view s, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
        // The cut is made when a further character begins, so text of exactly limit characters
        // comes back without a marker. With limit 2, "aéb" is the bytes 61 C3 A9 62: the third
        // character starts at index 3, giving "aé" plus the marker.
        if (chars == limit) return std::string(s.substr(0, i)).append(kPreviewMarker);
        ++chars;
    }
    return std::string(s);
}

std::string response_message(const nlohmann::json& body, std::string_view fallback) {
    const nlohmann::json* found = nullptr;
    if (body.is_object()) {
        // The first key holding a string ends the search even if that string is blank: {"message":
        // "", "error": "busy"} yields the fallback, not "busy".
        for (const char* key : {"message", "error", "detail"}) {
            const auto it = body.find(key);
            if (it != body.end() && it->is_string()) {
                found = &*it;
                break;
            }
        }
        // The nested form {"error": {"message": ...}} is consulted once no top-level string was
        // found.
        if (!found) {
            const auto err = body.find("error");
            if (err != body.end() && err->is_object()) {
                const auto m = err->find("message");
                if (m != err->end() && m->is_string()) found = &*m;
            }
        }
    }
    if (!found || text::blank(found->get_ref<const std::string&>())) return std::string(fallback);
    return found->get<std::string>();
}

nlohmann::json response_debug_headers(const HeaderList& headers) {
    nlohmann::json out = nlohmann::json::object();
    for (const char* name : {"content-type", "content-length", "content-encoding", "x-request-id", "cf-ray"}) {
        for (const auto& [k, v] : headers) {
            // Names match without regard to case but are stored in the lower-case form of the list
            // above. When a header is repeated, its first value is kept.
            if (!text::iequals_ascii(k, name)) continue;
            out[name] = printable_header_value(v) ? v : std::string();
            break;
        }
    }
    return out;
}

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string unparsable_json_text(std::string_view endpoint, long status, const nlohmann::json& headers,
                                 std::string_view body_preview_bytes, std::string_view parser_message) {
    // The body is cut to 12004 bytes before decoding. That may split its last character, but at
    // least 3001 characters come before it, so the damaged one falls outside the 3000 shown and
    // the marker is still added.
    return fmt::format("NewAPI 响应不是可解析 JSON：endpoint={} status={} headers={} body_preview={} parse_error={}",
                       endpoint, status_text(status), compact_json(headers),
                       preview_text(text::utf8_lossy(body_preview_bytes.substr(0, kPreviewBytes))), parser_message);
}

ParsedAnswer parse_newapi_response(std::string_view endpoint, long status, const nlohmann::json& headers,
                                   std::string_view body) {
    try {
        // Either value or error is filled, not both. A body of JSON null gives a value that holds
        // null, so callers must test the optional itself.
        return {nlohmann::json::parse(body), {}};
    } catch (const nlohmann::json::exception& e) {
        return {std::nullopt, unparsable_json_text(endpoint, status, headers, body, e.what())};
    }
}

Done<> classify_gateway_answer(const nlohmann::json& body, long status,
                                                   const nlohmann::json& headers, std::string_view endpoint,
                                                   std::string_view fallback_prefix) {
    // Needs a JSON boolean: a missing success, null or the string "false" does not turn a 2xx
    // answer into a failure.
    const bool success_false = body.is_object() && body.contains("success") && body["success"].is_boolean() &&
                               !body["success"].get<bool>();
    const bool two_xx = status >= 200 && status <= 299;
    if (two_xx && !success_false) return {};
    // A false success makes the answer retryable whatever the status: 200 or 400 with it, 429 and
    // 503 are retryable, while a plain 401 or 404 is fatal.
    const bool retryable = status == 429 || (status >= 500 && status <= 599) || success_false;
    const std::string stext = status_text(status);
    const std::string message = response_message(body, fmt::format("{}{}", fallback_prefix, stext));
    return fail(fmt::format("{}:{}；endpoint={} status={} headers={} response={}",
                       retryable ? "GENERATION_RETRYABLE" : "GENERATION_FATAL", message, endpoint, stext,
                       compact_json(headers), preview_text(compact_json(body))));
}

}  // namespace corvane::gateway
