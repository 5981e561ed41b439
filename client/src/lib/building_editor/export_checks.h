#pragma once

// Checks a finished model export by its format before it replaces anything:
// a truncated or garbled blob from the page must never become the saved file.

#include "lib/util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::building_editor {

inline constexpr std::uint64_t kPackageAssetMaxBytes = 268'435'456;
// The project package's own header limit: a corrupt length never makes the
// check read up to the whole file.
inline constexpr std::uint64_t kPackageHeaderMaxBytes = 67'108'864;
inline constexpr std::uint64_t kXlsxTailScanBytes = 65'557;

// `fd` is open for reading; `size` is the byte count the session wrote.
// Empty when the file passes, else the error text.
Done<> check_model_export(int fd, std::string_view extension, std::uint64_t size);

}  // namespace corvane::building_editor
