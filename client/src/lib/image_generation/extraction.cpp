/*
 * Gets the actual images out of a provider answer, saves them and returns a compact result without
 * the image data. Candidate URLs are downloaded first, and Base64 candidates are decoded only if
 * no URL gave an image. Both paths check the image signature and drop repeated content before the
 * payloads are limited to the requested number and written to disk. Progress is reported through
 * an optional stage sink, where an empty outcome opens a stage and "completed" or "failed" closes
 * it.
 */
#include "lib/image_generation/extraction.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/http/client.h"
#include "lib/image_decode/decode.h"
#include "lib/image_generation/candidates.h"
#include "lib/util/text.h"
#include "lib/output_store/save_generated.h"
#include "lib/util/limit.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace corvane::image_generation {
namespace {

using Json = nlohmann::json;
using images::GeneratedImagePayload;

// `ok` means the whole body arrived within the size cap, not that the server agreed: a fully read
// 404 page has ok set, so the status needs its own test.
struct Fetched {
    long status = 0;
    std::optional<std::string> content_type;
    std::string body;
    bool ok = false;
};

// The URL is taken by value so that the coroutine owns it while suspended. Every early return
// leaves ok false.
asio::awaitable<Fetched> fetch(const gateway::GatewayClient& client, std::string url, std::size_t max_bytes) {
    http::Request req;
    req.url = std::move(url);
    client.configure(req);
    // Never the session's credentials: image URLs may point anywhere.
    req.header("Accept", "image/*,*/*;q=0.8");
    req.header("User-Agent", std::string(gateway::kUserAgent));
    http::Transfer t(std::move(req));
    Fetched f;
    auto head = co_await t.head();
    if (!head) co_return f;
    f.status = head->status;
    f.content_type = head->header("content-type");
    while (true) {
        // Three outcomes: an error ends the attempt, an empty piece marks the end of the body, and
        // anything else is data.
        auto piece = co_await t.chunk();
        if (!piece) co_return f;
        if (!*piece) break;
        // Tested before appending, so the stored body never grows beyond max_bytes.
        if (f.body.size() + (*piece)->size() > max_bytes) co_return f;  // past the cap: a failed attempt
        f.body += **piece;
    }
    f.ok = true;
    co_return f;
}

// Looks at the scheme alone, in lower case; the rest of the URL is left for the transfer to judge.
bool url_parses(const std::string& url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

std::optional<GeneratedImagePayload> downloaded_image(std::string body, const std::optional<std::string>&) {
    GeneratedImagePayload p;
    p.bytes.assign(body.begin(), body.end());
    // The signature decides, not the header: an error page served as image/png is no image.
    auto mime = image_decode::detected_image_mime_from_bytes(p.bytes);
    if (!mime) return std::nullopt;
    p.mime = *mime;
    p.source = "remote-url";
    return p;
}

// Keeps the images with the most bytes, between 1 and 4 of them. With 2 requested and sizes 300,
// 900 and 900, both 900s stay in their order of arrival. A list already within the limit is
// returned in its original order.
std::vector<GeneratedImagePayload> limit_generated_images_for_request(std::vector<GeneratedImagePayload> payloads,
                                                                      long long requested) {
    const std::size_t limit = requested <= 0 ? 1 : requested > 4 ? 4 : static_cast<std::size_t>(requested);
    if (payloads.size() <= limit) return payloads;
    std::stable_sort(payloads.begin(), payloads.end(),
                     [](const auto& a, const auto& b) { return a.bytes.size() > b.bytes.size(); });
    payloads.resize(limit);
    return payloads;
}

Json compact_generated_image_response(const Json& wrapper, Json saved, Json warnings) {
    Json out = Json::object();
    out["success"] = true;
    out["generatedImages"] = std::move(saved);
    // Just these keys are carried over when present. `data` is not among them, which keeps the raw
    // answer out of the result.
    for (const char* key : {"endpoint", "providerModel", "requestMode", "multipartImageField", "requestedImages",
                            "completedRequests", "generationWarnings"})
        if (wrapper.is_object() && wrapper.contains(key)) out[key] = wrapper[key];
    if (warnings.is_array() && !warnings.empty()) out["saveWarnings"] = std::move(warnings);
    return out;
}

// With `take` set, the decoded bytes are moved out of the answer instead of copied, so the caller
// must have no further use for them there. Candidates held as text are not affected by it.
std::optional<GeneratedImagePayload> decode_base64_candidate(const Base64Candidate& c, bool take) {
    if (!c.decoded) return image_decode::decode_image_candidate(c.text, c.mime, c.source);
    // What decode_image_candidate() checks after decoding: the floor and the signature.
    if (c.decoded->size() < 256) return std::nullopt;
    // The type has to be read here, before the bytes can be moved away.
    auto mime = image_decode::detected_image_mime_from_bytes(*c.decoded);
    if (!mime) return std::nullopt;
    GeneratedImagePayload out;
    out.mime = std::move(*mime);
    out.source = c.source;
    if (take)
        out.bytes = std::move(const_cast<Json::binary_t&>(*c.decoded));  // the caller's own, non-const value
    else
        out.bytes.assign(c.decoded->begin(), c.decoded->end());
    return out;
}

// The wrapper is taken by value because the candidates point into it and must stay valid across
// the suspensions. The other reference arguments must outlive the coroutine.
asio::awaitable<Result<Json>> attach_saved_generated_images(Json wrapper, const gateway::GatewayClient& client,
                                                            const SaveTarget& target, long long requested,
                                                            const DownloadSettings& dl, const StageSink& stages) {
    const auto note = [&](std::string_view stage, std::string_view outcome, const Json& details, std::uint64_t bytes) {
        if (stages) stages(stage, outcome, details, bytes);
    };
    // Both branches name existing objects, so this binds without a copy. The address comparison
    // that sets `take` further down relies on that.
    const Json& walked = wrapper.is_object() && wrapper.contains("data") ? wrapper["data"] : wrapper;
    ImageCandidates found;
    collect_image_candidates_recursive(walked, found);
    // Kept for the error text at the end, which tells images that could not be used from an answer
    // that mentioned none.
    const bool had_candidates = !found.empty();

    std::vector<GeneratedImagePayload> payloads;
    // Duplicates are found by content, so two different images of one length
    // both survive and one image met with and without a MIME type is kept once.
    std::set<std::pair<std::size_t, std::uint64_t>> seen_content;
    const auto accept = [&](GeneratedImagePayload p) {
        if (seen_content.insert({p.bytes.size(), content_hash(p.bytes)}).second) payloads.push_back(std::move(p));
    };

    std::set<std::string> seen_urls;
    for (const std::string& url : found.urls) {
        // The walk can record one URL several times, under its key and again as a plain string.
        if (!seen_urls.insert(url).second) continue;
        // Any failed attempt is retried, whatever the cause, up to three in all: first_wait
        // follows the first failure, second_wait the second, and the third ends the work on this
        // URL. The time limit applies to each attempt separately.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            note("image_download", "", Json::object(), 0);
            std::optional<Fetched> got;
            if (url_parses(url)) {
                auto r = co_await with_limit(dl.attempt_limit, fetch(client, url, dl.max_bytes));
                if (r) got = std::move(*r);
            }
            std::optional<GeneratedImagePayload> image;
            // More than 255 bytes is the same floor as the 256 asked of decoded Base64.
            if (got && got->ok && got->status >= 200 && got->status <= 299 && got->body.size() > 255)
                image = downloaded_image(std::move(got->body), got->content_type);
            if (image) {
                note("image_download", "completed", Json{{"attempt", attempt}}, image->bytes.size());
                accept(std::move(*image));
                break;
            }
            note("image_download", "failed", Json{{"attempt", attempt}}, 0);
            if (attempt == 3) break;
            note("download_retry_wait", "", Json::object(), 0);
            co_await sleep_for(attempt == 1 ? dl.first_wait : dl.second_wait);
            note("download_retry_wait", "completed", Json{{"attempt", attempt}}, 0);
        }
    }

    // One image from a URL is enough to skip all Base64 candidates.
    if (!payloads.empty()) {
        note("image_source", "", Json::object(), 0);
        note("image_source", "completed",
             Json{{"base64Skipped", true}, {"images", payloads.size()}, {"source", "url"}}, 0);
    } else {
        note("base64_decode", "", Json::object(), 0);
        // The walk meets one string under several keys: decode each string once.
        std::set<std::pair<const void*, std::size_t>> seen_strings;
        // The compact result copies keys from beside `data` only, so bytes
        // already decoded inside it can move to their payload.
        const bool take = &walked != &wrapper;
        for (const Base64Candidate& c : found.base64) {
            if (!seen_strings.insert({c.identity(), c.text_size()}).second) continue;
            // Awaited one at a time, so the references captured by the lambda stay valid while it
            // runs.
            auto p = co_await runtime::get().blocking([&] { return decode_base64_candidate(c, take); });
            if (p) accept(std::move(*p));
        }
        note("base64_decode", payloads.empty() ? "failed" : "completed",
             Json{{"images", payloads.size()}, {"source", "base64"}}, 0);
    }

    // Limited after repeats are gone, so a duplicate cannot take the place of a different image.
    payloads = limit_generated_images_for_request(std::move(payloads), requested);
    if (payloads.empty()) {
        co_return fail(had_candidates
                           ? std::string("RESULT_RECEIVE_FAILED:生成接口已返回图片字段，但图片数据下载、解码或格式校验失败。")
                           : std::string("RESULT_RECEIVE_FAILED:生成接口返回成功，但响应中没有可提取的图片；为避免重复计费，不会自动重新生成。"));
    }
    // Summed now because the payloads are moved into the save call below.
    std::uint64_t total = 0;
    for (const auto& p : payloads) total += p.bytes.size();
    note("file_save", "", Json::object(), 0);
    auto saved = co_await runtime::get().blocking([&] {
        return output_store::save_generated_images_to_disk(std::move(payloads), target.output_dir, target.display_model,
                                                           target.project_name, target.history_metadata);
    });
    // A failed save fails the whole call, even though the images were received.
    if (!saved) co_return fail(std::move(saved).error());
    auto& ok = saved.value();
    note("file_save", "completed", Json{{"images", ok.images.size()}, {"saveWarnings", ok.warnings.size()}}, total);
    co_return compact_generated_image_response(wrapper, std::move(ok.images), std::move(ok.warnings));
}

}  // namespace corvane::image_generation
