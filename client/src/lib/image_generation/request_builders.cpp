/*
 * Builds endpoint URLs, JSON bodies and multipart text parts for the image providers, and words
 * their errors. URL builders first reduce the configured base to its root, then append the
 * provider's path and let libcurl parse and re-serialise the result, so a malformed base becomes
 * an error text instead of a failed request. Body builders turn prompt, options and decoded images
 * into JSON; the Grok one also validates its input and picks the endpoint path. No state is shared
 * between calls.
 */
#include "lib/image_generation/request_builders.h"

#include "lib/http/url.h"
#include "lib/util/text.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace corvane::image_generation {
namespace {

namespace t = text;
using Json = nlohmann::json;

std::string_view clean_base(std::string_view base) {
    base = t::trim(base);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

std::string_view strip_repeated(std::string_view s, std::string_view suffix) {
    while (t::ends_with(s, suffix)) s.remove_suffix(suffix.size());
    return s;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Parses `url` (optionally appending one form-encoded query pair) and returns
// it as libcurl will send it, or the builder's error text.
BuiltText checked_url(const std::string& url, std::string_view error_format, std::string_view query = {}) {
    CurlUrl h(curl_url());
    if (!h) return {{}, fmt::format(fmt::runtime(error_format), "out of memory")};
    // With flags 0 libcurl does not guess a scheme, so a base such as "example/v1" is reported as
    // an error.
    CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0);
    // The two flags together add the pair after any existing query and encode it except for its
    // first "=", so "key=a&b" is sent as "key=a%26b" and cannot open a second parameter.
    if (rc == CURLUE_OK && !query.empty())
        rc = curl_url_set(h.get(), CURLUPART_QUERY, std::string(query).c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
    char* out = nullptr;
    // On success libcurl allocates the string, which is why it is copied and then released with
    // curl_free.
    if (rc == CURLUE_OK) rc = curl_url_get(h.get(), CURLUPART_URL, &out, 0);
    if (rc != CURLUE_OK) return {{}, fmt::format(fmt::runtime(error_format), curl_url_strerror(rc))};
    std::string value(out);
    curl_free(out);
    return {std::move(value), {}};
}

std::string_view seedream_base(std::string_view base_url) {
    std::string_view base = clean_base(base_url);
    if (t::ends_with(t::ascii_lower(base), "/api/v3")) {
        base.remove_suffix(7);
    } else if (t::ends_with(base, "/v1")) {
        base.remove_suffix(3);
    }
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

}  // namespace

// The token is passed as the query, apart from the path, so that it gets encoded. An error text
// holds just libcurl's reason, not the URL with the token.
BuiltText gemini_image_url(std::string_view base_url, std::string_view model, std::string_view access_token) {
    const std::string_view base = strip_repeated(clean_base(base_url), "/v1beta");
    const std::string url =
        fmt::format("{}/v1beta/models/{}:generateContent", base, http::percent_encode_path_segment(model));
    return checked_url(url, "NewAPI Gemini 地址无效: {}", fmt::format("key={}", access_token));
}

BuiltText openai_image_url(std::string_view base_url, std::string_view kind) {
    const std::string_view base = strip_repeated(clean_base(base_url), "/v1");
    return checked_url(fmt::format("{}/v1/images/{}", base, kind), "NewAPI 图片地址无效: {}");
}

BuiltText seedream_image_url(std::string_view base_url) {
    return checked_url(fmt::format("{}/api/v3/images/generations", seedream_base(base_url)),
                       "NewAPI Seedream 地址无效: {}");
}

BuiltText seedream_compatible_image_url(std::string_view base_url) {
    return checked_url(fmt::format("{}/v1/images/generations", seedream_base(base_url)),
                       "NewAPI Seedream 兼容地址无效: {}");
}

// Needs the base as configured, since seedream_base removes the very suffix tested here.
bool seedream_prefers_native_endpoint(std::string_view base_url) {
    return t::ends_with(t::ascii_lower(clean_base(base_url)), "/api/v3");
}

// All three marks must be present, so a 404 for another reason or from another endpoint does not
// count. The test depends on the wording of the error text; changing "endpoint=" or "status="
// where it is composed would break it.
bool seedream_native_route_unavailable(std::string_view error_text) {
    const std::string e = t::ascii_lower(error_text);
    return t::contains(e, "endpoint=/api/v3/images/generations") && t::contains(e, "status=404") &&
           t::contains(e, "invalid url");
}

std::string image_data_url(const ClientImageInput& image) {
    std::string out;
    // The 13 is "data:" (5) plus ";base64," (8).
    out.reserve(image.mime.size() + image.base64.size() + 13);
    out.append("data:").append(image.mime).append(";base64,").append(image.base64);
    return out;
}

Json build_gemini_image_body(std::string_view prompt, bool verbatim_prompt, std::string_view aspect_ratio,
                             std::string_view normalized_resolution, std::span<const ClientImageInput> images) {
    // A verbatim prompt goes out unchanged; otherwise a sentence with ratio and resolution is
    // added. The generationConfig below carries both values in either case.
    const std::string text = verbatim_prompt
                                 ? std::string(prompt)
                                 : fmt::format("{}\n\n请输出图片。目标比例：{}。目标清晰度：{}。", prompt, aspect_ratio,
                                               normalized_resolution);
    Json parts = Json::array();
    parts.push_back({{"text", text}});
    for (const ClientImageInput& image : images)
        parts.push_back({{"inline_data", {{"data", image.base64}, {"mime_type", image.mime}}}});
    Json content = Json::object();
    content["parts"] = std::move(parts);
    content["role"] = "user";
    Json body = Json::object();
    // Json::array is spelled out because a brace list with one element can be read as a copy
    // instead of an array.
    body["contents"] = Json::array({std::move(content)});
    body["generationConfig"] = {
        {"imageConfig", {{"aspectRatio", aspect_ratio}, {"imageSize", normalized_resolution}}},
        {"responseModalities", Json::array({"TEXT", "IMAGE"})},
    };
    return body;
}

Json build_seedream_image_body(std::string_view model, std::string_view prompt, std::string_view size,
                               std::span<const ClientImageInput> images) {
    Json body = Json::object();
    body["model"] = model;
    body["prompt"] = prompt;
    body["size"] = size;
    body["sequential_image_generation"] = "disabled";
    body["response_format"] = "url";
    body["watermark"] = false;
    // The type of "image" depends on the count: absent for none, a plain string for one, an array
    // for more. At most ten are sent, so of 12 images the last two are dropped.
    if (images.size() == 1) {
        body["image"] = image_data_url(images[0]);
    } else if (images.size() > 1) {
        Json list = Json::array();
        for (std::size_t i = 0; i < images.size() && i < 10; ++i) list.push_back(image_data_url(images[i]));
        body["image"] = std::move(list);
    }
    return body;
}

Json grok_reference_image(std::string data_url) {
    return Json{{"type", "image_url"}, {"url", std::move(data_url)}};
}

// Leaves the body with either "image" (one object) or "images" (an array), erasing the other in
// case the body is reused. An empty list changes nothing, not even fields already there.
void set_grok_reference_urls(Json& body, const std::vector<std::string>& data_urls) {
    if (data_urls.empty()) return;
    if (data_urls.size() == 1) {
        body["image"] = grok_reference_image(data_urls[0]);
        body.erase("images");
        return;
    }
    Json list = Json::array();
    for (const std::string& url : data_urls) list.push_back(grok_reference_image(url));
    body["images"] = std::move(list);
    body.erase("image");
}

namespace {

// Expects a trimmed, lower-case name. The video models share the "grok-imagine-" prefix, so they
// are excluded explicitly, both the bare name and its "-" variants.
bool grok_model_accepted(const std::string& m) {
    // The maker's aliases are compared in lower case too: the model already is.
    if (t::starts_with(m, t::ascii_lower("Ormvel渲染模型")) || t::starts_with(m, t::ascii_lower("Zephra渲染")))
        return true;
    if (m == "grok-imagine") return true;
    return t::starts_with(m, "grok-imagine-") && m != "grok-imagine-video" && !t::starts_with(m, "grok-imagine-video-");
}

// Compared exactly after trimming, so "auto" passes and "Auto" does not.
constexpr std::string_view kGrokRatios[] = {"1:1",  "3:4",  "4:3",  "2:3",    "3:2",    "1:2",  "2:1",
                                            "9:16", "16:9", "9:20", "20:9", "9:19.5", "19.5:9", "auto"};

}  // namespace

// Checks model, prompt, ratio, resolution, image count and endpoint kind in that order and returns
// at the first failure with just the error set. The body is filled in after all checks have
// passed.
GrokImageRequest build_grok_image_body(std::string_view endpoint_kind, std::string_view model,
                                       std::string_view prompt, std::string_view aspect_ratio,
                                       std::string_view resolution, long long image_count,
                                       std::span<const ClientImageInput> images) {
    GrokImageRequest out;
    const std::string_view trimmed_model = t::trim(model);
    if (!grok_model_accepted(t::ascii_lower(trimmed_model))) {
        out.error = fmt::format("不支持的 Grok 图片模型：{}", model);
        return out;
    }
    const std::string_view trimmed_prompt = t::trim(prompt);
    if (trimmed_prompt.empty()) {
        out.error = "Grok 图片提示词不能为空";
        return out;
    }
    const std::string_view ratio = t::trim(aspect_ratio);
    bool ratio_ok = false;
    for (std::string_view r : kGrokRatios) ratio_ok = ratio_ok || r == ratio;
    if (!ratio_ok) {
        out.error = fmt::format("Grok 图片模型不支持该画面比例：{}", aspect_ratio);
        return out;
    }
    // Lowered for the check and sent that way, so "2K" goes out as "2k".
    const std::string res = t::ascii_lower(t::trim(resolution));
    if (res != "1k" && res != "2k") {
        out.error = fmt::format("Grok 图片模型只支持 1K 或 2K：{}", resolution);
        return out;
    }
    if (images.size() > 3) {
        out.error = "Grok 图片编辑最多支持 3 张参考图";
        return out;
    }
    // "image" lets the references decide between generations and edits. The explicit kinds fix the
    // path instead and fail when the references contradict it: edits without any, or generations
    // with some.
    const std::string kind = t::ascii_lower(t::trim(endpoint_kind));
    constexpr std::string_view kEdits = "/v1/images/edits";
    constexpr std::string_view kGenerations = "/v1/images/generations";
    std::string_view path;
    if (kind == "image") {
        path = images.empty() ? kGenerations : kEdits;
    } else if (kind == "image-edits" || kind == "image_edits") {
        if (images.empty()) {
            out.error = "Grok 图生图端点 image-edits 至少需要 1 张参考图";
            return out;
        }
        path = kEdits;
    } else if (kind == "image-generation" || kind == "image-generations") {
        if (!images.empty()) {
            out.error = "Grok 文生图端点 image-generation 不能携带参考图";
            return out;
        }
        path = kGenerations;
    } else {
        out.error = fmt::format("不支持的 Grok 图片端点模式：{}", endpoint_kind);
        return out;
    }
    // An edit asks for one image whatever the count; a generation turns 0 into 1 and caps at 4, so
    // 7 gives 4.
    const long long n = (path == kEdits || image_count == 0) ? 1 : std::min<long long>(image_count, 4);
    Json body = Json::object();
    body["model"] = trimmed_model;
    body["prompt"] = trimmed_prompt;
    body["n"] = n;
    body["aspect_ratio"] = ratio;
    body["resolution"] = res;
    body["response_format"] = "b64_json";
    std::vector<std::string> refs;
    for (const ClientImageInput& image : images) refs.push_back(image_data_url(image));
    set_grok_reference_urls(body, refs);
    out.body = std::move(body);
    out.path = std::string(path);
    out.model = std::string(trimmed_model);
    return out;
}

std::string explain_grok_image_edit_error(std::string_view error, std::size_t n, const Json& body) {
    // These flags guard the lookups below: operator[] on a const Json must not be used with a
    // missing key.
    const bool has_image = body.is_object() && body.contains("image");
    const bool has_images = body.is_object() && body.contains("images");
    const std::string_view field = has_image ? "image" : has_images ? "images" : "无";
    std::size_t json_count = 0;
    if (has_image) {
        json_count = 1;
    } else if (has_images && body["images"].is_array()) {
        json_count = body["images"].size();
    }
    std::string_view structure = "invalid";
    if (has_image && body["image"].is_object()) {
        structure = "image-object";
    } else if (has_images && body["images"].is_array()) {
        // Starts true, so an empty array is also reported as "images-object-array", with a count
        // of 0.
        bool all_objects = true;
        for (const Json& e : body["images"]) all_objects = all_objects && e.is_object();
        if (all_objects) structure = "images-object-array";
    }
    std::size_t chars = 0, bytes = 0;
    if (body.is_object() && body.contains("prompt") && body["prompt"].is_string()) {
        const std::string& p = body["prompt"].get_ref<const std::string&>();
        bytes = p.size();
        // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "图a" has 4 bytes and
        // 2 characters.
        for (unsigned char c : p) chars += (c & 0xC0) != 0x80;
    }
    const std::string tail =
        fmt::format("客户端参考图计数：请求对象={}，本地解码={}，JSON字段={}（字段={}，结构={}，提示词字符={}，字节={}）", n, n,
                    json_count, field, structure, chars, bytes);
    // The longer hint is given only when references were in the JSON and the server still
    // complained about their number; other errors just get the counters appended.
    if (n > 0 && json_count != 0 && t::contains(error, "image 或 images 数量必须在 1 到 8 之间")) {
        return fmt::format(
            "{}；客户端已按 xAI JSON 图片对象协议发送 {} 张参考图；若服务端仍判断为 0 张，请检查 NewAPI "
            "渠道是否完整透传 image/images 对象。{}",
            error, json_count, tail);
    }
    return fmt::format("{}；{}", error, tail);
}

// Keeps a value inside its quoted header parameter: quotes and backslashes gain a backslash, and
// CR and LF each become a space, so a CRLF turns into two and no new header line can start.
std::string multipart_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\r' || c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Takes the boundary without its leading dashes and writes the value raw, unlike the name. The
// caller must add the closing delimiter after the last part.
void push_multipart_field(std::string& body, std::string_view boundary, std::string_view name,
                          std::string_view value) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(multipart_escape(name)).append("\"\r\n\r\n");
    body.append(value).append("\r\n");
}

}  // namespace corvane::image_generation
