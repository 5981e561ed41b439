#pragma once

// The reference relay (a PictShare host): a local reference, held as a data
// URL, is posted as a form and comes back as a public URL the video
// providers can fetch. The relay gets no credential; only https addresses,
// or plain http to this machine, are accepted.

#include "lib/commands/registry.h"
#include "lib/http/url.h"
#include "lib/output_store/folders.h"
#include "lib/util/result.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::video_tasks {

using Json = nlohmann::json;

struct UploadRequest {
    std::string base_url;  // the command sets it from relay_base_url()
    std::string upload_code;
    std::string data_url;
    std::string file_name;
};

UploadRequest decode_upload(const Json& j);  // throws json_fields::DecodeError

struct RelayUrls {
    http::Url origin;  // resolves the reply's URL
    http::Url upload;  // "/api/upload" on the same scheme, host and port
};
Result<RelayUrls> relay_urls(std::string_view base_url);

// The lower-cased extension of the name's last component, or "".
std::string upload_format(std::string_view file_name);
// The checks before anything is sent: the payload decodes to 1 byte to 50 MiB.
Done<> check_payload(std::string_view data_url);
// "base64=...&format=...&uploadcode=..." form-encoded.
std::string upload_form(const UploadRequest& r);
// {url, hash, deleteUrl} from the relay's answer, or its failure text.
Result<Json> relay_result(long status, const std::string& body, const http::Url& origin);

// The whole upload. Must be awaited on a strand.
asio::awaitable<Result<Json>> upload_reference_asset(UploadRequest r);

// The relay used for cached references: CORVANE_RELAY_URL, then the
// "relay-url" file in the config folder, then the client service's address
// (the stand-in service serves the relay's upload endpoint).
std::string relay_base_url(const output_store::EnvLookup& env, const std::filesystem::path& config_dir);
std::string relay_base_url();

// upload_video_reference_asset (a request's `baseUrl` is not used)
void register_relay_commands(commands::Registry& r);

}  // namespace corvane::video_tasks
