/*
 * Turns paths into strings from their native bytes: lossy UTF-8 for display, and the bare suffix
 * without its dot.
 */
#include "lib/fs/path_text.h"

#include "lib/util/text.h"

namespace corvane::files {

std::string path_text(const std::filesystem::path& p) { return text::utf8_lossy(p.native()); }

std::string extension_of(const std::filesystem::path& p) {
    std::string ext = p.extension().native();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

}  // namespace corvane::files
