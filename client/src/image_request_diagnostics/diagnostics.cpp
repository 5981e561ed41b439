/*
 * Saves a failed image request to disk as a folder holding the body, the reference images and a
 * JSON description. record_failure is the guarded entry: it checks the switch, finds the root and
 * turns exceptions into a stderr line. write_failure_record does the work and throws on error. It
 * writes a marker file last, and prune trusts that marker to tell finished folders from partial
 * ones before deleting the oldest. Folder names start with a fixed-width UTC time, which prune
 * relies on for age order.
 */
#include "image_request_diagnostics/diagnostics.h"

#include "lib/app/handle.h"
#include "runtime/clock.h"
#include "shell/shell.h"
#include "lib/util/digest.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace corvane::image_request_diagnostics {
namespace fs = std::filesystem;
using Json = nlohmann::json;

std::atomic<std::uint64_t> SEQUENCE{0};

namespace {

// Carries the failed step's text out of the helpers; record_failure catches it as a
// std::exception.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Failed("open " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the check so that errors on buffered bytes show up here; the stream's
    // destructor would swallow them.
    out.flush();
    if (!out) throw Failed("write " + path.string());
}

struct UtcTime {
    std::tm tm{};
    long nanos = 0;
};

UtcTime utc_now() {
    const auto now = runtime::AppClock::wall_now();
    const auto since = now.time_since_epoch();
    // Floor rather than truncation keeps the nanosecond remainder between 0 and 999,999,999 even
    // for a clock before 1970.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    UtcTime t;
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    gmtime_r(&tt, &t.tm);
    t.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    return t;
}

std::string folder_time(const UtcTime& t) {
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &t.tm);
    // The fraction is padded to nine digits, so 7 ns gives ".000000007" and names sort as text in
    // time order. Changing the width would break prune's choice of the oldest.
    return fmt::format("{}.{:09}Z", buf, t.nanos);
}

std::string rfc3339(const UtcTime& t) {
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t.tm);
    std::string frac;
    // Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 120,000,000 ns gives ".120",
    // 5,000 ns gives ".000005" and 1,500 ns needs ".000001500".
    if (t.nanos == 0) {
    } else if (t.nanos % 1'000'000 == 0) {
        frac = fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
        frac = fmt::format(".{:06}", t.nanos / 1'000);
    } else {
        frac = fmt::format(".{:09}", t.nanos);
    }
    return fmt::format("{}{}+00:00", buf, frac);
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Origin ("scheme://host[:port]", default ports left out) and path; never the query.
std::pair<std::string, std::string> origin_and_path(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> h(curl_url());
    if (!h || curl_url_set(h.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        throw Failed("unparsable URL");
    const auto part = [&](CURLUPart which, unsigned flags) -> std::string {
        char* p = nullptr;
        // A part the URL lacks yields an empty string. Otherwise curl allocates the text, so it is
        // copied and then released with curl_free.
        if (curl_url_get(h.get(), which, &p, flags) != CURLUE_OK) return {};
        std::string s(p);
        curl_free(p);
        return s;
    };
    // Rebuilt from scheme, host and port alone, which leaves out any user name or password in the
    // URL. Port 443 on https is dropped, 8443 is kept.
    std::string origin = part(CURLUPART_SCHEME, 0) + "://" + part(CURLUPART_HOST, 0);
    if (const std::string port = part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT); !port.empty()) origin += ":" + port;
    std::string path = part(CURLUPART_PATH, 0);
    return {origin, path.empty() ? "/" : path};
}

bool finished_folder(const fs::directory_entry& entry) {
    std::ifstream in(entry.path() / ".complete", std::ios::binary);
    if (!in) return false;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole content must match, so a marker cut short by a crash leaves the folder unfinished.
    return !in.bad() && content == kMarker;
}

}  // namespace

bool enabled() {
    const char* v = std::getenv("HV_IMAGE_DIAGNOSTICS");
    return v != nullptr && std::string_view(v) == "1";
}

fs::path diagnostics_root() {
    shell::Shell* app = app::application_handle();
    if (!app) return {};
    const fs::path local = app->folders().local_data;
    if (local.empty()) return {};
    return local / "image-request-diagnostics";
}

fs::path write_failure_record(const fs::path& root, std::string_view url, std::string_view content_type,
                              std::string_view body, const Json& parameters,
                              std::span<const images::ClientImageInput> references, std::string_view client_error) {
    // The size and the URL are both checked before anything is created, so a rejected call leaves
    // nothing on disk. A body of exactly the limit is accepted.
    if (body.size() > kMaxBodyBytes) throw Failed("Diagnostic request exceeds size limit");
    const auto [origin, path] = origin_and_path(url);
    fs::create_directories(root);
    const UtcTime now = utc_now();
    const std::uint64_t seq = SEQUENCE.fetch_add(1);
    const fs::path folder = root / fmt::format("failure-{}-{}-{}", folder_time(now), ::getpid(), seq);
    // create_directory returns false for a folder that already exists; stopping there keeps two
    // records from mixing.
    if (!fs::create_directory(folder)) throw Failed("failure folder exists");

    write_file(folder / "request-body.multipart", body);
    Json refs = Json::array();
    for (std::size_t i = 0; i < references.size(); ++i) {
        const auto& r = references[i];
        // Files are numbered from 1, and the caller's name goes only into the description, so
        // duplicates or slashes in it don't affect the paths.
        const std::string file = fmt::format("reference-{}.bin", i + 1);
        const std::string_view bytes(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
        write_file(folder / file, bytes);
        refs.push_back({{"originalName", r.name},
                        {"mime", r.mime},
                        {"file", file},
                        {"bytes", r.bytes.size()},
                        {"sha256", sha256_hex(bytes)}});
    }
    const Json description = {
        {"schemaVersion", 1},
        {"createdAt", rfc3339(now)},
        {"method", "POST"},
        {"origin", origin},
        {"path", path},
        {"contentType", content_type},
        {"bodyFile", "request-body.multipart"},
        {"bodyBytes", body.size()},
        {"bodySha256", sha256_hex(body)},
        {"parameters", parameters},
        {"references", std::move(refs)},
        {"clientError", client_error},
        {"responseNote", "Existing client error text; upstream response may be truncated."},
    };
    // The replace handler turns invalid UTF-8, for instance in the client error, into replacement
    // characters; the default handler would throw and lose the record.
    write_file(folder / "request.json", description.dump(2, ' ', false, Json::error_handler_t::replace));
    // Must stay the last file written: its presence tells prune that everything before it
    // succeeded.
    write_file(folder / ".complete", kMarker);
    // The new record is already complete here, so a prune error reaches the caller although the
    // folder stays on disk.
    if (const std::error_code ec = prune(root)) throw Failed("prune: " + ec.message());
    return folder;
}

void record_failure(std::string_view url, std::string_view content_type, std::string_view body,
                    const Json& parameters, std::span<const images::ClientImageInput> references,
                    std::string_view client_error) {
    if (!enabled()) return;
    const fs::path root = diagnostics_root();
    if (root.empty()) {
        std::fputs("Image request diagnostic unavailable: application data directory\n", stderr);
        return;
    }
    try {
        const fs::path folder =
            write_failure_record(root, url, content_type, body, parameters, references, client_error);
        std::fprintf(stderr, "Image request diagnostic saved: %s\n", folder.c_str());
    } catch (const std::exception&) {
        std::fputs("Image request diagnostic could not be saved; original failure retained\n", stderr);
    }
}

std::error_code prune(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> finished;
    fs::directory_iterator it(root, ec);
    if (ec) return ec;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return ec;
        const fs::directory_entry& entry = *it;
        const bool dir = entry.is_directory(ec);
        if (ec) return ec;
        // The timing log uses a folder of the same name under local data, so plain files and other
        // names are passed over.
        if (!dir || !entry.path().filename().string().starts_with("failure-")) continue;
        // Unfinished folders are neither counted nor removed.
        if (finished_folder(entry)) finished.push_back(entry.path());
    }
    // A failed increment can leave the iterator at its end, which skips the check inside the loop,
    // so the error is tested again.
    if (ec) return ec;
    if (finished.size() <= kKeptFolders) return {};
    // The paths share one root, so text order puts the oldest time first.
    std::sort(finished.begin(), finished.end());
    // Resolved as well, so the parent comparison below still holds when the root itself is reached
    // through a link.
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return ec;
    // Adding on the left avoids unsigned underflow. With 13 finished folders and 10 kept, indexes
    // 0, 1 and 2 are visited.
    for (std::size_t i = 0; i + kKeptFolders < finished.size(); ++i) {
        const fs::path p = fs::canonical(finished[i], ec);
        if (ec) return ec;
        // Only direct children of the root are removed, never through a link elsewhere.
        if (p.parent_path() != canonical_root) continue;
        fs::remove_all(p, ec);
        if (ec) return ec;
    }
    return {};
}

}  // namespace corvane::image_request_diagnostics
