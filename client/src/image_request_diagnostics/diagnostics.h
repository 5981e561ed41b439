#pragma once

// Failure dumps of image edit requests, for support: the body exactly as sent,
// the reference images and a description, in one folder per failure, written
// only when HV_IMAGE_DIAGNOSTICS is exactly "1". The dumps never change the
// request's outcome; their own problems go to standard error.
//
// Callers blank the access token out of the error text first; the dump never
// holds request headers, and the URL's query is not recorded.

#include "lib/images/payloads.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::image_request_diagnostics {

inline constexpr std::string_view kMarker = "image-request-diagnostic-v1";
inline constexpr std::uintmax_t kMaxBodyBytes = 134'217'728;
inline constexpr std::size_t kKeptFolders = 10;

// Per-process record counter; keeps two records of one instant apart.
extern std::atomic<std::uint64_t> SEQUENCE;

bool enabled();  // HV_IMAGE_DIAGNOSTICS == "1"

// The folder "image-request-diagnostics" of the application's local data, or
// empty before the application is set up.
std::filesystem::path diagnostics_root();

void record_failure(std::string_view url, std::string_view content_type, std::string_view body,
                    const nlohmann::json& parameters, std::span<const images::ClientImageInput> references,
                    std::string_view client_error);

// The same, into `root`, without the switch; returns the failure folder or the error.
std::filesystem::path write_failure_record(const std::filesystem::path& root, std::string_view url,
                                           std::string_view content_type, std::string_view body,
                                           const nlohmann::json& parameters,
                                           std::span<const images::ClientImageInput> references,
                                           std::string_view client_error);

// Keeps the 10 newest finished failure folders.
std::error_code prune(const std::filesystem::path& root);

}  // namespace corvane::image_request_diagnostics
