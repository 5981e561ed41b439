/*
 * Turns one set of generation parameters into gateway requests and hands the answer on for its
 * images to be saved. choose_road() picks a provider road from the provider and endpoint type;
 * that road builds the body and URL, posts them and wraps the answer in a JSON object with `data`
 * and `endpoint`. client_generate_image_inner() runs the chosen road, marks the timing stages
 * around it and passes the wrapper to attach_saved_generated_images(). A failed road ends the run
 * before anything is saved.
 */
#include "lib/image_generation/dispatch.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "image_model_routing/image_model_routing.h"
#include "lib/image_generation/openai_images.h"
#include "lib/image_generation/request_builders.h"
#include "lib/image_generation/timing_stages.h"
#include "lib/util/text.h"

namespace corvane::image_generation {
namespace {

using Json = nlohmann::json;
namespace timing = image_generation_timing;

// These labels are reported as `endpoint` in the result. On the Gemini road the real URL is built
// apart from the label, with the model and access token as inputs.
constexpr std::string_view kGeminiLabel = "/v1beta/models/:generateContent";
constexpr std::string_view kSeedreamNative = "/api/v3/images/generations";
constexpr std::string_view kCompatible = "/v1/images/generations";

bool grok_image_kind(std::string_view k) {
    return k == "image" || k == "image-edits" || k == "image_edits" || k == "image-generation" ||
           k == "image-generations";
}

asio::awaitable<Result<Json>> gemini_road(const gateway::GatewayClient& client, const GenerationParams& p) {
    // The resolution is normalised first because both the model name and the body are derived from
    // it.
    const std::string resolution = image_model_routing::normalized_resolution(p.resolution);
    const std::string model = image_model_routing::mapped_image_model_name(p.model, resolution);
    const Json body = build_gemini_image_body(p.prompt, p.verbatim_prompt, p.aspect_ratio, resolution, p.images);
    const BuiltText url = gemini_image_url(p.base_url, model, p.access_token);
    if (!url.ok()) co_return fail(url.error);
    auto answer = co_await gateway::post_json_url(client, url.value, kGeminiLabel, p.user_id, body);
    if (!answer) co_return fail(std::move(answer).error());
    co_return Json{{"success", true},
                   {"data", std::move(answer).value()},
                   {"endpoint", kGeminiLabel},
                   {"providerModel", model},
                   {"requestMode", "gemini-native"}};
}

asio::awaitable<Result<Json>> seedream_road(const gateway::GatewayClient& client, const GenerationParams& p) {
    // Size and both URLs are checked before the first request, so a bad setting fails while
    // nothing has been sent and a later change of route cannot fail on its URL.
    const auto size = image_model_routing::seedream_image_size(p.model, p.aspect_ratio, p.resolution);
    if (!size.ok()) co_return fail(size.error);
    const BuiltText native = seedream_image_url(p.base_url);
    if (!native.ok()) co_return fail(native.error);
    const BuiltText compatible = seedream_compatible_image_url(p.base_url);
    if (!compatible.ok()) co_return fail(compatible.error);
    // Clamped to 1 to 4: a count of 0 asks for one image and 7 asks for four.
    const long long count = p.image_count <= 0 ? 1 : p.image_count > 4 ? 4 : p.image_count;
    const Json body = build_seedream_image_body(p.model, p.prompt, size.size, p.images);
    // The route is kept across the loop: once the native one proves unavailable, later requests go
    // straight to the compatible one.
    bool on_native = seedream_prefers_native_endpoint(p.base_url);
    bool fallback = false;
    Json answers = Json::array();
    Json warnings = Json::array();
    // One after another: each request is one image and one charge.
    for (long long i = 1; i <= count; ++i) {
        // Captures by reference, so a second call after on_native changes goes to the other
        // endpoint with the same body.
        auto send = [&]() {
            return on_native ? gateway::post_json_url(client, native.value, kSeedreamNative, p.user_id, body)
                             : gateway::post_json_url(client, compatible.value, kCompatible, p.user_id, body);
        };
        auto answer = co_await send();
        // Just an error that says the native route is unavailable leads to a second send. Other
        // errors are not repeated here, and since on_native is then false this can happen once per
        // generation at most.
        if (!answer && on_native && seedream_native_route_unavailable(answer.error())) {
            on_native = false;
            fallback = true;
            answer = co_await send();
        }
        if (answer) {
            answers.push_back(std::move(answer).value());
            continue;
        }
        // A failure with no image yet fails the whole call. Later on, the answers already received
        // are kept and the loop stops: with a count of 3 and a failing second request, the result
        // holds one answer, a warning with requestIndex 2 and completedRequests 1, and the third
        // request is not sent.
        if (answers.empty()) co_return fail(std::move(answer).error());
        warnings.push_back(Json{{"message", answer.error()}, {"requestIndex", i}});
        break;
    }
    // Counted before the array is moved into the result below.
    const std::size_t completed = answers.size();
    // The endpoint and mode name the route in use at the end, even if earlier answers came over
    // the native one.
    co_return Json{{"success", true},
                   {"data", std::move(answers)},
                   {"endpoint", on_native ? kSeedreamNative : kCompatible},
                   {"providerModel", p.model},
                   {"requestMode", on_native ? "seedream-native" : "seedream-openai-compatible"},
                   {"requestedImages", count},
                   {"nativeEndpointFallback", fallback},
                   {"completedRequests", completed},
                   {"generationWarnings", std::move(warnings)}};
}

asio::awaitable<Result<Json>> grok_road(const gateway::GatewayClient& client, const GenerationParams& p) {
    GrokImageRequest built = build_grok_image_body(p.endpoint_type, p.model, p.prompt, p.aspect_ratio, p.resolution,
                                                   p.image_count, p.images);
    if (!built.ok()) co_return fail(std::move(built.error));
    // The builder has already chosen between generating and editing; the URL follows its path so
    // that the two cannot disagree.
    const bool edits = built.path.ends_with("/edits");
    const BuiltText url = openai_image_url(p.base_url, edits ? "edits" : "generations");
    if (!url.ok()) co_return fail(url.error);
    auto answer = co_await gateway::post_json_url(client, url.value, built.path, p.user_id, built.body);
    // The error text is reworked with the number of input images and the body that was sent, so
    // the body must still be intact after the post.
    if (!answer) co_return fail(explain_grok_image_edit_error(answer.error(), p.images.size(), built.body));
    const bool with_images = !p.images.empty();
    co_return Json{{"success", true},
                   {"data", std::move(answer).value()},
                   {"endpoint", built.path},
                   {"providerModel", built.model},
                   {"requestMode", with_images ? "grok-image-edit-json" : "grok-image-generation-json"},
                   {"requestedImages", p.images.size()},
                   {"referenceTransport", with_images ? "base64-data-uri" : "none"}};
}

// Sends the caller's body as it stands; model, prompt, size and count from the other parameters
// are not merged in.
asio::awaitable<Result<Json>> pass_through_road(const gateway::GatewayClient& client, const GenerationParams& p) {
    auto answer = co_await gateway::post_newapi_json(client, p.base_url, kCompatible, p.body);
    if (!answer) co_return fail(std::move(answer).error());
    co_return Json{{"success", true}, {"data", std::move(answer).value()}, {"endpoint", kCompatible}};
}

}  // namespace

// Matches are exact, so both arguments must already be lower case. Google and Seedream ignore the
// endpoint type, while OpenAI and Grok need an image type: "grok" with "chat" falls to
// PassThrough.
Road choose_road(std::string_view provider, std::string_view endpoint_type) {
    if (provider == "google") return Road::Gemini;
    if (provider == "openai" && endpoint_type == "image") return Road::OpenAi;
    if (provider == "seedream") return Road::Seedream;
    if (provider == "grok" && grok_image_kind(endpoint_type)) return Road::Grok;
    return Road::PassThrough;
}

std::string display_model_name(const Json& request, const std::string& model) {
    if (request.is_object()) {
        auto it = request.find("display_model_name");
        if (it != request.end() && it->is_string()) {
            const std::string trimmed(text::trim(it->get_ref<const std::string&>()));
            if (!trimmed.empty()) return trimmed;
        }
    }
    return model;
}

// The parameters are references held across suspension points, so the caller must keep the client,
// parameters, timing context and download settings alive until the coroutine ends.
asio::awaitable<Result<Json>> client_generate_image_inner(const gateway::GatewayClient& client,
                                                          const GenerationParams& p,
                                                          const std::shared_ptr<const timing::Context>& ctx,
                                                          const DownloadSettings& downloads) {
    timing::mark(ctx, "request_dispatch");
    // A Result needs a starting value; every road in the switch replaces this empty failure.
    Result<Json> wrapper = fail(std::string());
    switch (choose_road(p.provider, p.endpoint_type)) {
        case Road::Gemini: wrapper = co_await gemini_road(client, p); break;
        case Road::OpenAi: {
            OpenAiImageInputs in;
            in.base_url = p.base_url;
            in.access_token = p.access_token;
            in.user_id = p.user_id;
            in.model = p.model;
            in.prompt = p.prompt;
            in.aspect_ratio = p.aspect_ratio;
            in.resolution = p.resolution;
            in.quality = p.quality;
            in.output_format = p.output_format;
            in.images = p.images;
            // The count is handed over unclamped, unlike on the Seedream road.
            in.requested_count = p.image_count;
            wrapper = co_await generate_openai_image(client, in);
            break;
        }
        case Road::Seedream: wrapper = co_await seedream_road(client, p); break;
        case Road::Grok: wrapper = co_await grok_road(client, p); break;
        case Road::PassThrough: wrapper = co_await pass_through_road(client, p); break;
    }
    // Leaving here means "response_ready" is marked for successful answers alone.
    if (!wrapper) co_return fail(std::move(wrapper).error());
    timing::mark(ctx, "response_ready");
    SaveTarget target;
    target.display_model = display_model_name(p.request, p.model);
    target.output_dir = p.output_dir;
    target.project_name = p.project_name;
    // The key is tested first because operator[] on a const JSON object must not be used with a
    // missing key.
    if (p.request.is_object() && p.request.contains("history_metadata"))
        target.history_metadata = p.request["history_metadata"];
    // The requested count goes along because the number of images kept is limited after
    // extraction, whatever the provider sent.
    co_return co_await attach_saved_generated_images(std::move(*wrapper), client, target, p.image_count, downloads,
                                                     extraction_stages(ctx));
}

}  // namespace corvane::image_generation
