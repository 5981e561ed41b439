/*
 * Decodes captures sent as data URLs and stores them as image files in the project's generated
 * folder. The input shape and the output folder are checked before the disk is touched. Then each
 * capture is decoded, written under a stamped name and described by one record in the returned
 * list. Records keep the order of the input, and the first capture that fails ends the call with
 * its 1-based number in the message.
 */
#include "lib/history_media/captures.h"

#include "lib/image_decode/decode.h"
#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/media.h"
#include "lib/fs/path_text.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <cstdio>
#include <unistd.h>

namespace corvane::history_media {

namespace fs = std::filesystem;

using namespace output_store;
using Ordered = nlohmann::ordered_json;

Result<std::vector<Ordered>> save_3d_captures_to_history(
    const nlohmann::json& captures, const std::optional<std::string>& output_dir,
    const std::optional<std::string>& project_name) {
    if (!captures.is_array()) return fail(std::string("3D截图数据格式无效"));
    std::vector<Ordered> out;
    // An empty array succeeds with an empty list, before the folder is checked or created.
    if (captures.empty()) return out;
    if (auto refused = refuse_page_folder(output_dir); !refused.ok()) return fail(refused.error());
    const fs::path folder = project_generated_dir(output_dir, project_name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("创建3D截图保存目录失败 {}: {}", files::path_text(folder), ec.message()));
    // One stamp serves the whole call, and the position keeps the names apart: with stamp 1700,
    // two captures get the ids 3d-capture-1700-1 and 3d-capture-1700-2.
    const std::uint64_t ts = next_save_stamp();

    for (std::size_t k = 0; k < captures.size(); ++k) {
        const std::size_t n = k + 1;
        const nlohmann::json& c = captures[k];
        std::string url;
        if (c.is_object())
            if (auto it = c.find("dataUrl"); it != c.end() && it->is_string()) url = it->get<std::string>();
        // The prefix data:image/ is 11 characters long. An entry that is no object or has no
        // string dataUrl leaves url empty and fails here, so the code below can treat c as an
        // object.
        if (text::to_u32(url).size() < 11 || url.rfind("data:image/", 0) != 0)
            return fail(fmt::format("第 {} 张3D截图缺少图片数据", n));
        auto image = image_decode::decode_image_candidate(url, std::nullopt, "3d-view-capture");
        if (!image) return fail(fmt::format("第 {} 张3D截图不是有效图片", n));

        const std::string id = fmt::format("3d-capture-{}-{}", ts, n);
        const std::string file_name = id + "." + image_extension_from_mime(image->mime);
        const fs::path file = folder / file_name;
        // Written beside and renamed into place, so a failed write leaves no truncated image.
        const fs::path tmp = folder / (file_name + ".part");
        ::unlink(tmp.c_str());
        std::string_view bytes(reinterpret_cast<const char*>(image->bytes.data()), image->bytes.size());
        if (auto s = files::write_new_file(tmp, bytes); !s.ok()) return fail(fmt::format("保存3D截图失败 {}: {}", files::path_text(file), s.error()));
        if (::rename(tmp.c_str(), file.c_str()) != 0) {
            // errno is kept first because the unlink below may overwrite it.
            int e = errno;
            ::unlink(tmp.c_str());
            return fail(fmt::format("保存3D截图失败 {}: {}", files::path_text(file), files::errno_text(e)));
        }

        std::string name = "3D截图.png";
        // The caller's name is used only for display and never becomes part of the path. A blank
        // one, such as two spaces, leaves the default.
        if (c.contains("fileName") && c["fileName"].is_string() &&
            !text::trim(c["fileName"].get<std::string>()).empty())
            name = c["fileName"].get<std::string>();
        Ordered r = Ordered::object();
        r["fileName"] = file_name;
        r["filePath"] = files::path_text(file);
        r["id"] = id;
        r["mime"] = image->mime;
        r["name"] = name;
        r["path"] = files::path_text(file);
        r["size"] = image->bytes.size();
        r["source"] = "3d-view-capture";
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace corvane::history_media
