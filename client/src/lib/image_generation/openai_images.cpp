/*
 * Sends an image request over the OpenAI-style route and wraps the gateway's answer with the
 * endpoint and mode used. Model, size, count and defaults are settled first; then the presence of
 * input images picks the path: none gives a JSON post to generations, some give a multipart post
 * to edits. The multipart body is built whole in memory, and its boundary must match the one
 * announced in the content type. Failures come back as error text, and a failed edit post has the
 * access token blanked out of it first.
 */
#include "lib/image_generation/openai_images.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "image_model_routing/image_model_routing.h"
#include "image_request_diagnostics/diagnostics.h"
#include "lib/gateway/request_images.h"
#include "lib/image_generation/request_builders.h"
#include "lib/util/text.h"
#include "runtime/runtime.h"

#include <fmt/format.h>
#include <sodium.h>

#include <chrono>

namespace corvane::image_generation {
namespace {

using Json = nlohmann::json;

// The slash is not in the set, so part_mime_type, which exempts just the first slash, refuses a
// second one.
bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

std::string boundary() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The random part keeps the boundary out of any body it could appear in.
    unsigned char rnd[12];
    randombytes_buf(rnd, sizeof rnd);
    // Twelve random bytes give 24 hex digits, and sodium_bin2hex needs one more char for the
    // terminating NUL, hence 25.
    char hex[sizeof rnd * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
    return fmt::format("----corvane-gpt-image-{}-{}", ms < 0 ? 0 : ms, hex);
}

// Blankness is judged on the trimmed text, but a non-blank value is returned as given, outer white
// space included.
std::string or_default(std::string_view given, std::string_view fallback) {
    return text::trim(given).empty() ? std::string(fallback) : std::string(given);
}

}  // namespace

std::string part_mime_type(std::string_view mime) {
    const std::size_t slash = mime.find('/');
    // Both halves must be non-empty: "/png" and "image/" fall back, as does a string without a
    // slash.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == mime.size()) return "application/octet-stream";
    // CR, LF, spaces and semicolons are not token characters, so the value cannot break out of its
    // header line; "image/png; q=1" becomes "application/octet-stream".
    for (std::size_t i = 0; i < mime.size(); ++i)
        if (i != slash && !token_char(mime[i])) return "application/octet-stream";
    return std::string(mime);
}

// Clamps to 1..4: 0 and negative counts give 1, 3 stays 3, 9 gives 4.
long long openai_image_count(long long requested) {
    if (requested <= 1) return 1;
    return requested > 4 ? 4 : requested;
}

MultipartBody build_openai_multipart_body(std::span<const images::ClientImageInput> images,
                                          std::string_view field_name, std::string_view model,
                                          std::string_view prompt, std::string_view size, std::string_view quality,
                                          std::string_view output_format, long long n) {
    const std::string b = boundary();
    std::size_t reserve = 1024 + prompt.size();
    // Must use the same image cap as the writing loop below, or the estimate drifts from what is
    // written. The 256 extra bytes per image are for part headers; a longer file name merely costs
    // a reallocation.
    for (std::size_t i = 0; i < images.size() && i < gateway::kMaxRequestImages; ++i)
        reserve += images[i].bytes.size() + 256;
    MultipartBody out;
    out.bytes.reserve(reserve);
    push_multipart_field(out.bytes, b, "model", model);
    push_multipart_field(out.bytes, b, "prompt", prompt);
    push_multipart_field(out.bytes, b, "size", size);
    push_multipart_field(out.bytes, b, "quality", quality);
    push_multipart_field(out.bytes, b, "output_format", output_format);
    push_multipart_field(out.bytes, b, "n", std::to_string(n));
    const std::string field = multipart_escape(field_name);
    for (std::size_t i = 0; i < images.size() && i < gateway::kMaxRequestImages; ++i) {
        const auto& image = images[i];
        out.bytes.append("--").append(b).append("\r\n");
        out.bytes.append("Content-Disposition: form-data; name=\"").append(field).append("\"; filename=\"");
        out.bytes.append(multipart_escape(image.name)).append("\"\r\n");
        out.bytes.append("Content-Type: ").append(part_mime_type(image.mime)).append("\r\n\r\n");
        out.bytes.append(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()).append("\r\n");
    }
    // Delimiter lines put two dashes before the boundary, and the closing one adds two more after
    // it. The Content-Type parameter below carries the boundary without either pair.
    out.bytes.append("--").append(b).append("--\r\n");
    out.content_type = "multipart/form-data; boundary=" + b;
    return out;
}

// The client, the inputs and the images behind the span must outlive the awaits, because reference
// parameters are not copied into the coroutine frame.
asio::awaitable<Result<Json>> generate_openai_image(const gateway::GatewayClient& client, const OpenAiImageInputs& in) {
    const std::string resolution = image_model_routing::normalized_resolution(in.resolution);
    const std::string model = image_model_routing::mapped_image_model_name(in.model, resolution);
    const auto size = image_model_routing::fixed_image_size(in.aspect_ratio, resolution);
    if (!size.ok()) co_return fail(size.error);
    const long long n = openai_image_count(in.requested_count);
    const std::string quality = or_default(in.quality, "low");
    const std::string output_format = or_default(in.output_format, "png");

    if (in.images.empty()) {
        const BuiltText url = openai_image_url(in.base_url, "generations");
        if (!url.ok()) co_return fail(url.error);
        const Json body = {{"model", model},   {"n", n},           {"output_format", output_format},
                           {"prompt", in.prompt}, {"quality", quality}, {"size", size.size}};
        auto answer = co_await gateway::post_json_url(client, url.value, "/v1/images/generations", in.user_id, body);
        if (!answer) co_return fail(std::move(answer).error());
        co_return Json{{"success", true},
                       {"data", std::move(answer).value()},
                       {"endpoint", "/v1/images/generations"},
                       {"providerModel", model},
                       {"requestMode", "gpt-image-json"}};
    }

    MultipartBody body = build_openai_multipart_body(in.images, in.multipart_image_field, model, in.prompt, size.size,
                                                     quality, output_format, n);
    const BuiltText url = openai_image_url(in.base_url, "edits");
    if (!url.ok()) co_return fail(url.error);
    // Kept for the diagnostics: the multipart post consumes its own copy only on success paths.
    const bool keep = image_request_diagnostics::enabled();
    // Has to be copied before the post below moves body.bytes away. With diagnostics off the
    // string stays empty, which spares a second copy of all image bytes.
    std::string sent_copy = keep ? body.bytes : std::string();
    auto answer = co_await gateway::post_multipart_url(client, url.value, body.content_type, std::move(body.bytes));
    if (!answer) {
        const std::string redacted = in.access_token.empty()
                                         ? answer.error()
                                         : text::replace_all(answer.error(), in.access_token, "[REDACTED]");
        if (keep) {
            const Json parameters = {{"model", model},     {"prompt", in.prompt}, {"size", size.size},
                                     {"quality", quality}, {"output_format", output_format},
                                     {"n", n},             {"imageField", in.multipart_image_field}};
            // Cut to the same cap as the body, so the record lists the images that were really
            // sent.
            const auto refs = in.images.subspan(0, std::min(in.images.size(), gateway::kMaxRequestImages));
            // Capturing by reference works because these locals live in the coroutine frame, which
            // stays suspended until the awaited call is done.
            co_await runtime::get().blocking([&] {
                image_request_diagnostics::record_failure(url.value, body.content_type, sent_copy, parameters, refs,
                                                          redacted);
                return 0;
            });
        }
        co_return fail(redacted);
    }
    co_return Json{{"success", true},
                   {"data", std::move(answer).value()},
                   {"endpoint", "/v1/images/edits"},
                   {"providerModel", model},
                   {"requestMode", "gpt-image-multipart"},
                   {"multipartImageField", in.multipart_image_field}};
}

}  // namespace corvane::image_generation
