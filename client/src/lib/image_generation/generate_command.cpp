/*
 * Runs one image generation from its JSON request to the finished result. client_generate_image
 * starts the total timing stage and enters the session, where bound_body waits for a queue permit,
 * takes the session's credentials, reads the parameters and runs the provider call under the total
 * limit. The permit is a local of that coroutine, so it is given back however the run ends. Text,
 * model and count fields come from the top level of the request first, then from its body, then
 * from a fixed default or an error.
 */
#include "lib/image_generation/generate_command.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/commands/registry.h"
#include "lib/gateway/request_images.h"
#include "lib/image_generation/generation_queue.h"
#include "lib/image_generation/request_builders.h"
#include "lib/image_generation/timing_stages.h"
#include "lib/output_store/roots.h"
#include "lib/util/json_fields.h"
#include "lib/util/limit.h"
#include "lib/util/text.h"
#include "session_runtime/session_command.h"

#include <fmt/format.h>

namespace corvane::image_generation {
namespace {

using Json = nlohmann::json;
namespace timing = image_generation_timing;

using json_fields::member;
using json_fields::string_member;

// A non-negative whole number, or nothing. Negative, fractional and text values count as absent,
// so the caller moves on to its next source; 0 is kept.
std::optional<long long> count_at(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    if (!v) return std::nullopt;
    // The unsigned test has to come first, since is_number_integer is true for unsigned values as
    // well. Anything above LLONG_MAX is clamped: 18446744073709551615 becomes 9223372036854775807
    // instead of wrapping to -1.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
    }
    if (v->is_number_integer() && v->get<long long>() >= 0) return v->get<long long>();
    return std::nullopt;
}

// Used when not blank, and then exactly as given.
std::optional<std::string> optional_text(const Json& obj, const char* name) {
    const std::string* s = string_member(obj, name);
    if (!s || text::blank(*s)) return std::nullopt;
    return *s;
}

// Null when there is no log folder; the timing calls below are then handed that null as it is.
std::shared_ptr<const timing::Context> timing_context(const Json& request) {
    auto folder = timing::log_folder();
    if (!folder) return nullptr;
    auto ctx = std::make_shared<timing::Context>();
    ctx->generation_id = timing::next_generation_id();
    ctx->model = timing_model_label(request);
    ctx->log_folder = std::move(*folder);
    if (const std::string* id = string_member(request, "progress_id"))
        ctx->progress_id = timing::progress_id_prefix(*id);
    return ctx;
}

// Takes references into the frame of client_generate_image, which stays suspended until this
// coroutine is done.
asio::awaitable<Outcome> bound_body(const session_runtime::CommandSession& session, const Json& request,
                                    const std::shared_ptr<const timing::Context>& ctx, const GenerateOptions& options) {
    timing::mark(ctx, "command_enter");
    // Acquired before the credentials are read, so a long wait in the queue cannot leave the run
    // with old ones. The wait is also outside the total limit, which starts at with_limit.
    GenerationQueue::Permit permit = co_await image_generation_semaphore().acquire();
    auto creds = session_runtime::managed_gateway_credentials(&session);
    if (!creds) co_return Outcome::error(std::move(creds).error());
    timing::mark(ctx, "credentials_ready");
    auto params = read_generation_request(request);
    if (!params) co_return Outcome::error(std::move(params).error());
    timing::mark(ctx, "parameters_ready");
    // read_generation_request leaves these three unset; the session supplies them, not the
    // request.
    params->base_url = creds->gateway_base_url;
    params->access_token = creds->access_token;
    params->user_id = creds->user_id;

    // A copy, because the settings below belong to this run alone. It holds pointers to the
    // session and to the local receive observer, so it must not be used after this coroutine ends.
    gateway::GatewayClient client = options.client;
    client.bound = &session;
    client.receive.decode_base64_over = gateway::kDecodeImageBase64Over;
    client.send_observer = std::make_shared<timing::SendStages>(ctx);
    ReceiveStages receive(ctx);
    client.receive_observer = &receive;

    // Two layers come back: the outer one is empty when the limit ran out, the inner one is the
    // generation's own value or error.
    auto done = co_await with_limit(options.total_limit,
                                    client_generate_image_inner(client, *params, ctx, options.downloads));
    // Running out of time is reported as an unknown result, not a plain failure, because the
    // provider may still finish and charge for the work. The text carries the limit in seconds,
    // 600 by default.
    if (!done) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options.total_limit).count();
        co_return Outcome::error(fmt::format(
            "GENERATION_UNKNOWN:生成任务达到{}秒总时限，结果状态未知；为避免重复计费不会自动重新生成。", secs));
    }
    if (!*done) co_return Outcome::error(std::move(*done).error());
    Json result = std::move(*done).value();
    // Erasing by key throws on a JSON value that is not an object, hence the check.
    if (result.is_object()) {
        result.erase("historyMetadata");
        result.erase("historyWarning");
    }
    timing::mark(ctx, "command_complete");
    co_return Outcome::value(std::move(result));
}

}  // namespace

// The first model found decides, even when it is not text: {"model": 5, "body": {"model": "a"}}
// gives "unknown".
std::string timing_model_label(const Json& request) {
    const Json* model = member(request, "model");
    if (!model) {
        const Json* body = member(request, "body");
        model = body ? member(*body, "model") : nullptr;
    }
    if (!model) return "unknown";
    return model->is_string() ? model->get<std::string>() : "unknown";
}

// Stops at the first error, in the order body, model, output folder, input images.
Result<GenerationParams> read_generation_request(const Json& request) {
    GenerationParams p;
    const Json* body = member(request, "body");
    if (!body) return fail(kNoBodyText);
    p.body = *body;
    const std::string* provider = string_member(request, "provider");
    p.provider = provider ? text::ascii_lower(*provider) : "auto";
    const std::string* endpoint = string_member(request, "endpoint_type");
    p.endpoint_type = endpoint ? text::ascii_lower(*endpoint) : "image";

    // A blank model at the top level counts as absent, so " " with "a" in the body gives "a". The
    // prompt below follows the same rule.
    if (const std::string* m = string_member(request, "model"); m && !text::blank(*m)) {
        p.model = *m;
    } else if (const std::string* bm = string_member(*body, "model")) {
        p.model = *bm;
    } else {
        return fail(kNoModelText);
    }
    if (const std::string* s = string_member(request, "prompt"); s && !text::blank(*s)) {
        p.prompt = *s;
    } else if (const std::string* bs = string_member(*body, "prompt")) {
        p.prompt = *bs;
    } else {
        p.prompt = kDefaultPrompt;
    }
    // Unlike model and prompt, an empty string at the top level counts as given here and hides the
    // body's value.
    const auto text_or = [&](const char* name, const char* fallback) {
        if (const std::string* s = string_member(request, name)) return *s;
        if (const std::string* s = string_member(*body, name)) return *s;
        return std::string(fallback);
    };
    p.aspect_ratio = text_or("aspect_ratio", "16:9");
    p.resolution = text_or("resolution", "2k");
    if (auto n = count_at(request, "image_count")) {
        p.image_count = *n;
    } else if (auto bn = count_at(*body, "n")) {
        p.image_count = *bn;
    } else {
        p.image_count = 1;
    }
    // Without provider_params the lookups run on a null value, find nothing and leave "low" and
    // "png".
    const Json* provider_params = member(request, "provider_params");
    const Json none;
    const Json& pp = provider_params ? *provider_params : none;
    const std::string* quality = string_member(pp, "quality");
    p.quality = quality ? *quality : "low";
    const std::string* format = string_member(pp, "output_format");
    p.output_format = format ? *format : "png";
    p.output_dir = optional_text(request, "output_dir");
    // Refused before anything is paid for: the images could not be saved there.
    if (p.output_dir && p.output_dir->find('\0') != std::string::npos) return fail(commands::kNulInPath);
    if (auto refused = output_store::refuse_page_folder(p.output_dir); !refused.ok()) return fail(refused.error());
    p.project_name = optional_text(request, "project_name");
    gateway::RequestImages images = gateway::request_images(request.is_object() ? request : Json::object());
    if (!images.ok()) return fail(std::move(images.error));
    p.images = std::move(images.images);
    const Json* verbatim = member(request, "verbatim_prompt");
    // Only a JSON true switches this on; 1 or "true" does not.
    p.verbatim_prompt = verbatim && verbatim->is_boolean() && verbatim->get<bool>();
    p.request = request;
    return p;
}

// Request and options are taken by value because the session's coroutine refers to them across its
// suspensions. The total stage starts before the session is entered, so it includes the wait for a
// permit.
asio::awaitable<Outcome> client_generate_image(Json request, GenerateOptions options) {
    const auto ctx = timing_context(request);
    timing::Stage total = timing::start(ctx, "total");
    Outcome out = co_await session_runtime::session_command(
        [&](const session_runtime::CommandSession& s) { return bound_body(s, request, ctx, options); });
    total.emit(out.ok() ? "completed" : "failed", Json::object());
    co_return out;
}

void register_commands(commands::Registry& r) {
    r.add_async("client_generate_image", {commands::json("request")}, [](commands::Call c) -> asio::awaitable<Outcome> {
        co_return co_await client_generate_image(c.json(0));
    });
}

}  // namespace corvane::image_generation
