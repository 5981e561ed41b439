/*
 * Forms the names generated images are saved under: a file stem from free text and an output
 * folder from a mode label. The resolver joins the project's root with the mode's folder and
 * returns the parts as text. The work is on strings and paths, except that finding the default
 * root looks at the disk.
 */
#include "lib/output_store/image_output.h"

#include "lib/output_store/folders.h"
#include "lib/fs/path_text.h"
#include "lib/util/text.h"

#include <array>
#include <utility>

namespace corvane::image_output {

namespace fs = std::filesystem;

using namespace output_store;

namespace {

std::u32string trim_chars(std::u32string s, std::u32string_view set, bool front, bool back) {
    if (back) {
        // Text made only of characters from the set gives npos and becomes empty.
        auto e = s.find_last_not_of(set);
        s = e == std::u32string::npos ? std::u32string() : s.substr(0, e + 1);
    }
    if (front) {
        auto b = s.find_first_not_of(set);
        s = b == std::u32string::npos ? std::u32string() : s.substr(b);
    }
    return s;
}

// Windows reserves these names in any letter case; com and lpt count only with one digit from 1 to
// 9, so com10 passes.
bool reserved_device(std::string head) {
    head = text::ascii_lower(head);
    if (head == "con" || head == "prn" || head == "aux" || head == "nul") return true;
    if (head.size() == 4 && (head.rfind("com", 0) == 0 || head.rfind("lpt", 0) == 0))
        return head[3] >= '1' && head[3] <= '9';
    return false;
}

}  // namespace

std::string file_stem(const std::string& text) {
    std::u32string s = replace_unsafe_chars(text::to_u32(text));
    // Replacement ran first, so a separator at either end is now "-" and is cut here: "/a/b. "
    // gives "a-b".
    s = trim_chars(std::move(s), U" -.", true, true);
    if (s.size() > 64) s.resize(64);
    // The cut at 64 can leave a dot or blank at the end, so the back is trimmed again.
    s = trim_chars(std::move(s), U". ", false, true);
    if (s.empty()) return "生成图片";
    std::string stem = text::to_utf8(s);
    // The part before the first dot decides: "con.v2" becomes "_con.v2".
    std::string head = stem.substr(0, stem.find('.'));
    if (reserved_device(head)) return "_" + stem;
    return stem;
}

std::string mode_folder(const std::string& mode) {
    static const std::array<std::pair<const char*, const char*>, 10> table{{
        {"ZIda", "ZIda"},
        {"自由生成", "自由生成"},
        {"图片精修", "图片精修"},
        {"3D塑膜渲染", "3D塑膜渲染"},
        {"3D塑模渲染", "3D塑膜渲染"},
        {"室内鸟瞰图", "室内鸟瞰图"},
        {"顶视渲染", "室内鸟瞰图"},
        {"毛胚图渲染", "毛胚图渲染"},
        {"毛胚渲染", "毛胚图渲染"},
        {"视角图生成", "视角图生成"},
    }};
    // Several labels may share a folder, as 顶视渲染 goes to 室内鸟瞰图. An unlisted label falls through to
    // 自由生成.
    for (const auto& [label, folder] : table)
        if (mode == label) return folder;
    return "自由生成";
}

nlohmann::json resolve_generated_image_output(const std::optional<std::string>& output_dir,
                                              const std::optional<std::string>& project_name,
                                              const std::string& mode) {
    fs::path root = project_generated_dir(output_dir, project_name);
    std::string folder = mode_folder(mode);
    nlohmann::json j = nlohmann::json::object();
    j["directory"] = files::path_text(root / folder);
    j["folder"] = folder;
    j["root"] = files::path_text(root);
    return j;
}

}  // namespace corvane::image_output
