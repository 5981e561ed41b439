// Stand-ins for two outside hosts of the video workspace: the reference relay
// (a PictShare upload endpoint that keeps the bytes and serves them back) and
// the Ark asset listing of the Volcengine OpenAPI, which checks the HMAC-SHA256
// request signature as the real endpoint does and pages through a generated
// catalogue.

#include "service.h"

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace local_service {
namespace {

// Guards g_files and g_catalogue, because the server runs handlers on several threads.
std::mutex g_mu;
std::map<std::string, std::pair<std::string, std::string>> g_files;  // name -> (bytes, format)

// The generated catalogue: how many groups and assets of each type, and
// whether pages carry their total.
struct Catalogue {
    int groups = 2;
    int assets = 3;
    bool with_total = true;
};
Catalogue g_catalogue;

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Lower-case digits, high half first: the byte 0x2f gives "2f". Signatures and file names are
// compared as text, so the case matters.
std::string hex(const unsigned char* d, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[d[i] >> 4]);
        out.push_back(digits[d[i] & 15]);
    }
    return out;
}

std::string sha256_hex(const std::string& s) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return hex(h, sizeof h);
}

// Returns the 32 raw bytes, not hex, because signature_fault uses one result as the key of the
// next call. The multi-step API takes a key of any length, and the result may contain zero bytes,
// hence the explicit length.
std::string hmac(const std::string& key, const std::string& msg) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&st, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Keeps letters, digits and - . _ ~ and writes other bytes as % and two upper-case hex digits, so
// a space becomes %20. The unsigned loop variable keeps bytes above 127 from reaching isalnum as
// negative values.
std::string pct(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? v : fallback;
}

// The access key pair the listing accepts: from the environment (never argv).
std::string key_id() { return env_or("CORVANE_ASSET_ACCESS_KEY_ID", "AKLTdemo-access-key"); }
std::string key_secret() { return env_or("CORVANE_ASSET_SECRET_ACCESS_KEY", "demo-secret-access-key"); }

// Rebuilds the Authorization header the client should have sent and compares it as one string, so
// order and spacing must match exactly. An empty result means the signature fits; otherwise the
// text names the first check that failed.
std::string signature_fault(const httplib::Request& req) {
    const std::string auth = req.get_header_value("authorization");
    const std::string x_date = req.get_header_value("x-date");
    const std::string payload = req.get_header_value("x-content-sha256");
    // Sixteen characters is the length of a YYYYMMDDTHHMMSSZ stamp; the check also ensures that
    // the eight taken below as the day exist.
    if (x_date.size() != 16) return "x-date missing";
    // This hash goes into the canonical request, so checking it here ties the body to the
    // signature.
    if (payload != sha256_hex(req.body)) return "x-content-sha256 does not match the body";
    const std::string short_date = x_date.substr(0, 8);
    const std::string scope = short_date + "/cn-beijing/ark/request";
    const std::string signed_headers = "content-type;host;x-content-sha256;x-date";
    const std::string query = "Action=" + pct(req.get_param_value("Action")) + "&Version=" + pct(req.get_param_value("Version"));
    const std::string canonical_headers = "content-type:" + req.get_header_value("content-type") + "\nhost:" +
                                          req.get_header_value("host") + "\nx-content-sha256:" + payload +
                                          "\nx-date:" + x_date + "\n";
    // Each header line already ends in a newline, so the extra one leaves the blank line that
    // closes the header block.
    const std::string canonical = "POST\n/\n" + query + "\n" + canonical_headers + "\n" + signed_headers + "\n" + payload;
    const std::string to_sign = "HMAC-SHA256\n" + x_date + "\n" + scope + "\n" + sha256_hex(canonical);
    // The signing key is a chain: the secret keys the day, that result keys the region, then the
    // service, then "request". Another order gives another key.
    std::string k = hmac(key_secret(), short_date);
    for (const char* part : {"cn-beijing", "ark", "request"}) k = hmac(k, part);
    const std::string mac = hmac(k, to_sign);
    const std::string expected = "HMAC-SHA256 Credential=" + key_id() + "/" + scope + ", SignedHeaders=" + signed_headers +
                                 ", Signature=" + hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
    return auth == expected ? "" : "the request signature does not match";
}

Json page(const std::string& action, const Json& body) {
    const Json filter = body.value("Filter", Json::object());
    const std::string type = filter.value("GroupType", std::string());
    const int number = body.value("PageNumber", 1);
    const int size = body.value("PageSize", 100);
    const bool groups = action == "ListAssetGroups";
    Catalogue c;
    {
        // Copied under the lock, so one page uses one set of counts and the JSON is built without
        // holding it.
        std::lock_guard lk(g_mu);
        c = g_catalogue;
    }
    const int total = groups ? c.groups : c.assets;
    Json items = Json::array();
    // Page numbers start at 1. With 3 assets and a size of 2, page 2 runs i from 2 up to min(3, 4)
    // and holds one item, numbered 3; a page past the end is empty.
    for (int i = (number - 1) * size; i < std::min(total, number * size); ++i) {
        const std::string n = std::to_string(i + 1);
        if (groups) {
            // i counts through the whole catalogue, so the null GroupType falls on its very first
            // group and not on the first of each page.
            items.push_back({{"Id", "group-" + type + "-" + n}, {"Name", "组 " + n}, {"Description", "d"},
                             {"GroupType", i == 0 ? Json() : Json(type)}, {"ProjectName", body.value("ProjectName", "")}});
        } else {
            // The assets all name group 1 of their type. The first has an empty error code and
            // message; later ones carry "E1" and "bad" although their status is Active.
            items.push_back({{"Id", "asset-" + type + "-" + n}, {"Name", "素材 " + n}, {"GroupId", "group-" + type + "-1"},
                             {"AssetType", "Image"}, {"Status", "Active"}, {"URL", "https://cdn.example/" + n + ".png"},
                             {"ProjectName", body.value("ProjectName", "")},
                             {"Error", {{"Code", i == 0 ? "" : "E1"}, {"Message", i == 0 ? "" : "bad"}}}});
        }
    }
    Json result{{"Items", items}, {"PageNumber", number}, {"PageSize", size}};
    if (c.with_total) result["TotalCount"] = total;
    return result;
}

}  // namespace

void register_assets_relay(httplib::Server& server, Service& service) {
    // PictShare's upload: form fields base64 (a data URL), format, uploadcode.
    server.Post("/api/upload", [&service](const httplib::Request& req, httplib::Response& res) {
        std::string data = req.get_param_value("base64");
        // "data:image/png;base64,AAAA" becomes "AAAA"; text without a comma is taken as bare
        // base64.
        const auto comma = data.find(',');
        if (comma != std::string::npos) data = data.substr(comma + 1);
        std::string bytes(data.size(), '\0');
        std::size_t len = 0;
        // With no end pointer given, libsodium fails unless the whole text was decoded, so
        // trailing characters are refused, as is an empty result. The refusal is still HTTP 200,
        // so callers must look at status.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data.data(), data.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 || len == 0)
            return reply(res, 200, {{"status", "err"}, {"reason", "invalid base64 data"}});
        bytes.resize(len);
        const std::string format = req.get_param_value("format");
        // The name comes from the content, so the same bytes and format give the same name again.
        // Sixteen hex digits are what the download route below matches.
        const std::string hash = sha256_hex(bytes).substr(0, 16);
        const std::string name = format.empty() ? hash : hash + "." + format;
        {
            std::lock_guard lk(g_mu);
            g_files[name] = {bytes, format};
        }
        reply(res, 200, {{"status", "ok"}, {"url", "/" + name}, {"hash", name},
                         {"delete_url", service.origin() + "/delete_" + hash + "/" + name}});
    });
    server.Get(R"(/([0-9a-f]{16}(\.[A-Za-z0-9]+)?))", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(g_mu);
        auto it = g_files.find(req.matches[1]);
        if (it == g_files.end()) return reply(res, 404, {{"status", "err"}, {"reason", "not found"}});
        const std::string& f = it->second.second;
        res.set_content(it->second.first, f == "png" ? "image/png" : f == "mp4" ? "video/mp4" : "application/octet-stream");
    });

    // The Ark asset actions of the OpenAPI: POST /?Action=...&Version=2024-01-01.
    server.Post("/", [](const httplib::Request& req, httplib::Response& res) {
        const std::string action = req.get_param_value("Action");
        // The signature comes first, so a badly signed request gets 401 whatever its version or
        // action.
        if (const std::string fault = signature_fault(req); !fault.empty())
            return reply(res, 401, {{"ResponseMetadata", {{"Action", action},
                                                          {"Error", {{"Code", "SignatureDoesNotMatch"}, {"Message", fault}}}}}});
        if (req.get_param_value("Version") != "2024-01-01")
            return reply(res, 400, {{"ResponseMetadata", {{"Error", {{"Code", "InvalidVersion"}, {"Message", "version"}}}}}});
        const Json body = Json::parse(req.body, nullptr, false);
        if (action != "ListAssetGroups" && action != "ListAssets")
            return reply(res, 404, {{"ResponseMetadata", {{"Error", {{"Code", "InvalidAction"}, {"Message", action}}}}}});
        reply(res, 200, {{"ResponseMetadata", {{"Action", action}}}, {"Result", page(action, body)}});
    });

    if (!service.options().control) return;
    // {groups, assets, withTotal}: the catalogue of each group type; {} resets.
    server.Post("/__control/assets", [](const httplib::Request& req, httplib::Response& res) {
        const Json j = Json::parse(req.body, nullptr, false);
        // Starts from the defaults, not from the current catalogue: {"assets": 250} gives 250
        // assets but also puts groups back to 2.
        Catalogue c;
        if (j.is_object()) {
            c.groups = j.value("groups", c.groups);
            c.assets = j.value("assets", c.assets);
            c.with_total = j.value("withTotal", c.with_total);
        }
        std::lock_guard lk(g_mu);
        g_catalogue = c;
        reply(res, 200, {{"ok", true}});
    });
}

}  // namespace local_service
