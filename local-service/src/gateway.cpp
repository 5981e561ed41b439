/*
 * Imitates an image model gateway over HTTP, with routes for generations, edits, generateContent,
 * chat and stored pictures. The model routes authorize the request first; the image ones then
 * build a seed from model, prompt and any input image, and make_png draws from it, so equal
 * requests give equal pictures. answer_images serves generations and edits and picks the form of
 * the answer from the shared settings. Those settings and the pictures handed out by URL sit
 * behind one mutex, and the control route replaces the settings as a whole.
 */
#include "service.h"

#include <sodium.h>

#include <atomic>
#include <cstring>
#include <regex>

namespace local_service {

// The model gateway on the same origin as the client service, so the client
// sends it the session's credentials. Every endpoint checks them with
// service.authorize(req, res) first and answers with real PNG pictures drawn
// from the prompt (and, for edits, from the input image).
namespace {

// ---- PNG ----

std::uint32_t crc32(const unsigned char* p, std::size_t n, std::uint32_t crc = 0) {
    // Built once, on first use; the language makes concurrent first callers wait until the table
    // is complete.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Inverting on entry and exit is part of the PNG checksum, and it lets a caller pass an
    // earlier result as crc to continue over more bytes.
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void be32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// The length counts the data alone, while the checksum covers the four type letters and the data.
void chunk(std::string& png, const char* type, const std::string& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

// An RGB picture: a gradient whose colours come from the seed's hash, with
// stored (uncompressed) deflate blocks so no zlib is needed.
std::string make_png(const std::string& seed, int w = 64, int h = 64) {
    unsigned char d[32];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
    std::string raw;
    raw.reserve(static_cast<std::size_t>((w * 3 + 1) * h));
    for (int y = 0; y < h; ++y) {
        // Each row starts with a filter byte, and 0 means the pixels follow unfiltered. A row of
        // 64 pixels takes 1 + 192 = 193 bytes, and the default picture 12352.
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            raw.push_back(static_cast<char>(d[0] + x * d[3] / 16));
            raw.push_back(static_cast<char>(d[1] + y * d[4] / 16));
            raw.push_back(static_cast<char>(d[2] + (x ^ y) * d[5] / 16));
        }
    }
    std::string z = "\x78\x01";
    for (std::size_t at = 0; at < raw.size();) {
        // A stored block holds at most 65535 bytes, as its length field has 16 bits. The last
        // block is flagged with 1, and the length is followed by its complement, both low byte
        // first. The default 12352 bytes (0x3040) fit one block: length 40 30, complement BF CF.
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        at += n;
    }
    // Adler-32 over the uncompressed rows closes the zlib stream. Reducing by 65521 at every byte
    // keeps both sums from overflowing.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    be32(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    be32(ihdr, static_cast<std::uint32_t>(w));
    be32(ihdr, static_cast<std::uint32_t>(h));
    // Eight bits per channel, RGB, no interlacing. The length is given because the string holds
    // zero bytes, at which a plain literal would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

std::string b64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The size libsodium reports includes a closing zero, which is cut off here.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// ---- settings and files ----

struct Settings {
    std::string answer = "b64_json";  // "b64_json", "url" or "both"
    bool seedream_native_404 = false;
    bool stream = false;               // image generations answer as server-sent events
    std::size_t exact_bytes = 0;       // >0: the generations answer is valid JSON of exactly this size
    std::string gemini_key;            // expected `key`; empty: the bearer token
    std::size_t truncate_after = 0;    // >0: the connection breaks after this many body bytes
};

std::mutex g_mu;
Settings g_settings;
std::map<std::string, std::string> g_files;  // id -> PNG
std::atomic<std::uint64_t> g_next{1};

// Hands out a copy, so a request sees one consistent set even if the control route changes it
// meanwhile, and no lock is held while pictures are drawn.
Settings settings() {
    std::lock_guard lk(g_mu);
    return g_settings;
}

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::string store_file(const std::string& png) {
    // The counter is atomic, so ids stay unique without the lock, which is there for the map.
    const std::string id = "img-" + std::to_string(g_next++);
    std::lock_guard lk(g_mu);
    g_files[id] = png;
    return id;
}

Json image_items(Service& service, const std::string& seed, int n, const std::string& mode) {
    Json data = Json::array();
    for (int i = 0; i < n; ++i) {
        // The index is part of the seed, so the pictures of one request differ from each other.
        const std::string png = make_png(seed + "#" + std::to_string(i));
        Json item = Json::object();
        if (mode == "b64_json" || mode == "both") item["b64_json"] = b64(png);
        if (mode == "url" || mode == "both")
            item["url"] = service.origin() + "/gateway/newapi/files/" + store_file(png) + ".png";
        data.push_back(std::move(item));
    }
    return data;
}

// A JSON answer of exactly `size` bytes with one base64 image (a PNG padded
// with zero bytes), for size and speed tests.
std::string exact_answer(std::size_t size) {
    const std::string head = "{\"created\":1,\"data\":[{\"b64_json\":\"";
    const std::string tail = "\"}]}";
    if (size < head.size() + tail.size() + 4) return std::string(size, ' ');
    // Base64 comes in groups of four, so the room left is rounded down to a multiple of 4. For
    // size 20001 the 34 + 4 characters of frame leave 19963, so 19960 are used, made from 14970
    // raw bytes; as a multiple of 3 these need no = at the end. The document then has 19998
    // characters, and three spaces complete it.
    std::size_t b64_len = (size - head.size() - tail.size()) / 4 * 4;
    std::string png = make_png("exact");
    std::string raw = png;
    raw.resize(b64_len / 4 * 3, '\0');
    std::string out;
    out.reserve(size);
    out += head;
    out += b64(raw);
    out += tail;
    out.resize(size, ' ');  // trailing white space is allowed after the document
    return out;
}

int count_of(const Json& body) {
    const int n = body.value("n", 1);
    // Keeps the count within 1 to 4: 0 gives 1 and 10 gives 4.
    return std::max(1, std::min(n, 4));
}

std::string field(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The settings are tried in a fixed order: exact size, broken connection, stream, plain JSON. With
// an exact size, seed and n have no effect on the answer.
void answer_images(Service& service, httplib::Response& res, const std::string& seed, int n) {
    const Settings s = settings();
    if (s.exact_bytes > 0) {
        res.status = 200;
        res.set_content(exact_answer(s.exact_bytes), "application/json");
        return;
    }
    Json answer = {{"created", 1}, {"data", image_items(service, seed, n, s.answer)}};
    if (s.truncate_after > 0) {
        // Announces the whole length, sends a part and breaks the connection.
        auto body = std::make_shared<std::string>(answer.dump());
        // At least one byte is held back, so a limit above the body length still gives a broken
        // answer: 500 bytes with a limit of 900 stop after 499.
        const std::size_t cut = std::min(s.truncate_after, body->size() - 1);
        res.status = 200;
        res.set_content_provider(body->size(), "application/json",
                                 [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= cut) return false;
                                     return sink.write(body->data() + offset, cut - offset);
                                 });
        return;
    }
    if (s.stream) {
        // Opens with a comment line and a progress event, which a reader must get past to reach
        // the data event with the pictures and the closing [DONE].
        std::string events = ": stand-in\n\nevent: progress\ndata: {\"status\":\"rendering\"}\n\n";
        events += "data: " + answer.dump() + "\n\ndata: [DONE]\n\n";
        // Shared ownership, because httplib calls the provider after this function has returned.
        auto body = std::make_shared<std::string>(std::move(events));
        res.status = 200;
        res.set_chunked_content_provider("text/event-stream", [body](size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            // Small pieces, so the client sees a real stream.
            const std::size_t n = std::min<std::size_t>(512, body->size() - offset);
            return sink.write(body->data() + offset, n);
        });
        return;
    }
    reply_json(res, 200, answer);
}

std::string bearer(const httplib::Request& req) {
    const std::string a = req.get_header_value("Authorization");
    return a.rfind("Bearer ", 0) == 0 ? a.substr(7) : std::string();
}

}  // namespace

void register_gateway(httplib::Server& server, Service& service) {
    const std::string base = "/gateway/newapi";

    server.Post(base + "/v1/images/generations", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        // With exceptions off, text that does not parse gives a discarded value, which is not an
        // object, so the check below covers it too.
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return reply_json(res, 400, {{"error", {{"message", "请求体不是 JSON"}}}});
        answer_images(service, res, field(body, "model") + "|" + field(body, "prompt"), count_of(body));
    });

    server.Post(base + "/v1/images/edits", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        std::string seed, image;
        int n = 1;
        if (req.is_multipart_form_data()) {
            // The prompt is read first because the model is then put in front of it, which gives
            // the same model|prompt order as the JSON branch.
            if (req.has_file("prompt")) seed = req.get_file_value("prompt").content;
            if (req.has_file("model")) seed = req.get_file_value("model").content + "|" + seed;
            // atoi gives 0 for text that is no number, and the clamp raises that to 1.
            if (req.has_file("n")) n = std::max(1, std::min(4, std::atoi(req.get_file_value("n").content.c_str())));
            // If both field names are present, image[] is read last and wins.
            for (const char* name : {"image", "image[]"})
                if (req.has_file(name)) image = req.get_file_value(name).content;
        } else {
            const Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object()) return reply_json(res, 400, {{"error", {{"message", "请求体不是 JSON"}}}});
            seed = field(body, "model") + "|" + field(body, "prompt");
            if (body.contains("image") && body["image"].is_object()) image = field(body["image"], "url");
            // Read after the single image, so the first entry of a non-empty images array takes
            // precedence over it.
            if (body.contains("images") && body["images"].is_array() && !body["images"].empty())
                image = field(body["images"][0], "url");
            n = count_of(body);
        }
        if (image.empty())
            return reply_json(res, 400, {{"error", {{"message", "image 或 images 数量必须在 1 到 8 之间"}}}});
        // The input image enters the seed through eight bytes of its hash, so another image
        // changes the result while the seed stays short.
        unsigned char d[32];
        crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(image.data()), image.size());
        answer_images(service, res, seed + "|" + b64(std::string(reinterpret_cast<char*>(d), 8)), n);
    });

    server.Post(base + R"(/v1beta/models/(.+):generateContent)",
                [&service](const httplib::Request& req, httplib::Response& res) {
                    if (!service.authorize(req, res)) return;
                    const Settings s = settings();
                    // With no key configured, the key parameter must repeat the bearer token of
                    // the same request.
                    const std::string expected = s.gemini_key.empty() ? bearer(req) : s.gemini_key;
                    if (req.get_param_value("key") != expected)
                        return reply_json(res, 401, {{"error", {{"message", "API key not valid"}}}});
                    const Json body = Json::parse(req.body, nullptr, false);
                    std::string prompt;
                    // The contents go into the seed as serialised JSON, so a change in any part of
                    // them, not just in the text, changes the seed.
                    if (body.is_object() && body.contains("contents")) prompt = body["contents"].dump();
                    const std::string png = make_png(std::string(req.matches[1]) + "|" + prompt);
                    reply_json(res, 200,
                               {{"candidates",
                                 {{{"content",
                                    {{"role", "model"},
                                     {"parts", {{{"text", "好的"}}, {{"inlineData", {{"mimeType", "image/png"}, {"data", b64(png)}}}}}}}},
                                   {"finishReason", "STOP"}}}}});
                });

    server.Post(base + "/api/v3/images/generations", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        if (settings().seedream_native_404)
            return reply_json(res, 404, {{"error", {{"message", "Invalid URL (POST /api/v3/images/generations)"}}}});
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return reply_json(res, 400, {{"error", {{"message", "请求体不是 JSON"}}}});
        // Anything but "b64_json" gives a URL here, including a missing field, and the answer
        // setting has no influence on this route.
        const std::string mode = field(body, "response_format") == "b64_json" ? "b64_json" : "url";
        reply_json(res, 200, {{"created", 1},
                              {"data", image_items(service, field(body, "model") + "|" + field(body, "prompt"), 1, mode)}});
    });

    server.Post(base + "/v1/chat/completions", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        const Json body = Json::parse(req.body, nullptr, false);
        const std::string content = "{\"style\":\"现代简约\",\"keywords\":[\"木质\",\"自然光\"]}";
        if (body.is_object() && body.value("stream", false)) {
            std::string events;
            for (std::size_t at = 0; at < content.size(); at += 8) {
                const Json delta = {{"choices", {{{"index", 0}, {"delta", {{"content", content.substr(at, 8)}}}}}}};
                events += "data: " + delta.dump() + "\n\n";
            }
            events += "data: [DONE]\n\n";
            res.status = 200;
            res.set_content(events, "text/event-stream");
            return;
        }
        reply_json(res, 200, {{"id", "chatcmpl-1"},
                              {"object", "chat.completion"},
                              {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}});
    });

    // Image URLs handed out above; like a CDN they need no credentials.
    server.Get(base + R"(/files/([A-Za-z0-9-]+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(g_mu);
        // The captured group leaves out ".png", so it is the bare id, such as img-1, that
        // store_file used as the key.
        auto it = g_files.find(req.matches[1]);
        if (it == g_files.end()) return reply_json(res, 404, {{"error", {{"message", "not found"}}}});
        res.status = 200;
        res.set_content(it->second, "image/png");
    });

    if (!service.options().control) return;
    // Test-only: how the gateway answers. Unknown keys are ignored; {} resets.
    server.Post("/__control/gateway", [](const httplib::Request& req, httplib::Response& res) {
        const Json j = Json::parse(req.body, nullptr, false);
        if (!j.is_object()) return reply_json(res, 400, {{"error", "object required"}});
        // Built from the defaults and not from the current settings, so a key left out goes back
        // to its default: after {"stream": true}, sending {"exactBytes": 5000} also turns
        // streaming off.
        Settings s;
        s.answer = j.value("answer", s.answer);
        s.seedream_native_404 = j.value("seedreamNative404", false);
        s.stream = j.value("stream", false);
        s.exact_bytes = j.value("exactBytes", std::size_t{0});
        s.gemini_key = j.value("geminiKey", std::string());
        s.truncate_after = j.value("truncateAfter", std::size_t{0});
        // Taken after all values have been read, so a value of the wrong type throws before the
        // shared settings are touched.
        std::lock_guard lk(g_mu);
        g_settings = s;
        reply_json(res, 200, {{"ok", true}});
    });
}

}  // namespace local_service
