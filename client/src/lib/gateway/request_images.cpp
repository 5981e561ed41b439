/*
 * Collects the usable reference images of a web request, naming and decoding them in order.
 * Entries without a usable data URL are skipped, but one that fails to decode, or too many bytes
 * in total, empties the list and sets the error, so no partial list goes out with an error.
 */
#include "lib/gateway/request_images.h"

#include "lib/image_decode/decode.h"
#include "lib/util/text.h"

#include <fmt/format.h>

namespace corvane::gateway {

RequestImages request_images(const nlohmann::json& request) {
    RequestImages out;
    if (!request.is_object()) return out;
    const auto list = request.find("images");
    if (list == request.end() || !list->is_array()) return out;
    std::size_t total = 0;
    // k counts places in the list, skipped ones included: an unnamed image after a skipped first
    // entry is called input_2.png.
    for (std::size_t k = 1; k <= list->size() && k <= kMaxRequestImages; ++k) {
        const nlohmann::json& entry = (*list)[k - 1];
        if (!entry.is_object()) continue;
        std::string name;
        if (const auto n = entry.find("name"); n != entry.end() && n->is_string() &&
                                               !text::trim(n->get_ref<const std::string&>()).empty()) {
            name = n->get<std::string>();
        } else {
            name = fmt::format("input_{}.png", k);
        }
        auto url = entry.find("dataUrl");
        if (url == entry.end()) url = entry.find("data_url");
        if (url == entry.end() || !url->is_string() || text::trim(url->get_ref<const std::string&>()).empty()) continue;
        auto decoded = image_decode::parse_data_url_image(url->get_ref<const std::string&>(), name);
        if (!decoded) {
            out.images.clear();
            out.error = std::move(decoded).error();
            return out;
        }
        auto& image = decoded.value();
        total += image.bytes.size();
        out.images.push_back(std::move(image));
        // Counts decoded bytes, this image included; exactly 134217728 still passes.
        if (total > kMaxRequestImageBytes) {
            out.images.clear();
            out.error = fmt::format("参考图总大小不能超过 {} MB", 128);
            return out;
        }
    }
    return out;
}

}  // namespace corvane::gateway
