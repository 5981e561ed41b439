/*
 * Decides which service origin the client uses and hands it to page script. The environment
 * variable is tried first, then a file in the config folder, then the built-in default. Text from
 * the first two must pass bare_origin, which reduces it to scheme and authority. The outcome is
 * worked out once per process and cached.
 */
#include "lib/client_service/service_origin.h"

#include "lib/http/url.h"
#include "lib/fs/files.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace corvane::client_service {

namespace {

std::string trim_space_tab_crlf(std::string s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    // Blank text must leave here, since substr throws when its start is npos.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

// Accepts http or https with a host and at most one trailing slash; a path, query, fragment or
// user part gives nullopt.
std::optional<std::string> bare_origin(const std::string& text) {
    const std::string t = trim_space_tab_crlf(text);
    if (t.empty()) return std::nullopt;
    auto url = http::Url::parse(t);
    if (!url) return std::nullopt;
    const std::string scheme = url->scheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (url->host().empty() || url->query()) return std::nullopt;
    const std::string path = url->path();
    if (!path.empty() && path != "/") return std::nullopt;
    // curl drops what it cannot place; text after the authority must be a lone "/".
    const auto authority = t.find("://");
    if (authority == std::string::npos) return std::nullopt;
    // The search starts past `://` so that its slashes do not count as the end of the authority.
    const auto rest = t.find_first_of("/?#@", authority + 3);
    if (rest != std::string::npos && t.substr(rest) != "/") return std::nullopt;
    std::string out = t.substr(0, rest == std::string::npos ? t.size() : rest);
    // Lower-cases the scheme alone. With scheme HTTPS, authority is 5, so characters 0 to 4 change
    // and the host keeps its case.
    for (std::size_t i = 0; i < authority; ++i)
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return out;
}

std::filesystem::path config_folder(const output_store::EnvLookup& env) {
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME. With neither usable the path is
    // empty, and service_origin then skips the file.
    if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/')
        return std::filesystem::path(*x) / output_store::kAppIdentifier;
    if (auto h = env("HOME"); h && !h->empty())
        return std::filesystem::path(*h) / ".config" / output_store::kAppIdentifier;
    return {};
}

// An unusable value is reported on stderr and the next source is tried. A blank variable is
// skipped silently, but a blank file is reported.
std::string service_origin(const output_store::EnvLookup& env, const std::filesystem::path& config_dir) {
    if (auto v = env("CORVANE_SERVICE_URL"); v && !trim_space_tab_crlf(*v).empty()) {
        if (auto o = bare_origin(*v)) return *o;
        std::fprintf(stderr, "CORVANE_SERVICE_URL is not an http(s) origin; it is ignored\n");
    }
    if (!config_dir.empty()) {
        if (auto text = files::read_file(config_dir / kServiceUrlFileName, 4096)) {
            if (auto o = bare_origin(*text)) return *o;
            std::fprintf(stderr, "%s is not an http(s) origin; it is ignored\n",
                         (config_dir / kServiceUrlFileName).c_str());
        }
    }
    return kDefaultServiceOrigin;
}

const std::string& service_origin() {
    // Initialised on the first call, so later changes to the variable or file take effect after a
    // restart.
    static const std::string origin = [] {
        auto env = output_store::process_env();
        return service_origin(env, config_folder(env));
    }();
    return origin;
}

std::string service_origin_script(const std::string& origin) {
    // JSON text is a valid script literal for any origin text.
    return "Object.defineProperty(globalThis, '__CORVANE_SERVICE_ORIGIN__', {value: " + nlohmann::json(origin).dump() +
           ", enumerable: false});";
}

}  // namespace corvane::client_service
