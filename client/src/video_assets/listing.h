#pragma once

// The user's cloud assets in the Ark asset service: ListAssetGroups and
// ListAssets paged through with requests signed by the access key pair
// (HMAC-SHA256 over a canonical request, key chain date/region/service).
// The calls go straight to the OpenAPI host, never through the gateway, and
// the key pair never leaves the native core.

#include "lib/commands/registry.h"
#include "lib/http/url.h"
#include "lib/output_store/folders.h"
#include "lib/util/result.h"
#include "video_assets/credentials.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace corvane::video_assets {

std::string video_master_sha256_hex(std::string_view bytes);
std::string video_master_hmac_bytes(std::string_view key, std::string_view message);

struct SignedHeaders {
    std::string x_date;
    std::string x_content_sha256;
    std::string authorization;
};
SignedHeaders video_master_asset_signed_headers(const Credentials& c, std::string_view host, std::string_view action,
                                                std::string_view body, std::chrono::system_clock::time_point now);

std::string video_master_asset_api_error(std::string_view action, long status, const Json& reply);

// Whether another page follows one of `items` items, page `number`, total if known.
bool next_page(std::size_t items, int number, std::optional<long long> total);

// The OpenAPI address: CORVANE_ASSET_API_URL, then "asset-api-url" in the
// config folder, then https://open.volcengineapi.com. https, or http to this
// machine only.
Result<http::Url> asset_api_url(const output_store::EnvLookup& env, const std::filesystem::path& config_dir);

// Must be awaited on a strand.
asio::awaitable<Result<Json>> call_video_master_asset_api(Credentials c, http::Url api, std::string action, Json body);
asio::awaitable<Result<Json>> list_video_master_cloud_assets(Credentials c, http::Url api, std::string group_type);

// list_video_master_cloud_assets and the credential commands
void register_commands(commands::Registry& r);

}  // namespace corvane::video_assets
