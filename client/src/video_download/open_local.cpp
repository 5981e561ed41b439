/*
 * Turns a path supplied by a command into something the desktop opener may receive, then starts
 * the opener. The registered command decodes its request and calls open_local_video_path, which
 * first has local_video_target settle the target and starts a process only if that succeeds.
 * Refusals travel back as Result errors and become the command's error outcome. Nothing is kept
 * between calls.
 */
#include "video_download/open_local.h"

#include "lib/commands/path_fields.h"
#include "lib/commands/registry.h"
#include "lib/output_store/roots.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <cerrno>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace corvane::video_download {

namespace fs = std::filesystem;

namespace {

bool is_mp4(const fs::path& p) { return text::ascii_lower(p.extension().string()) == ".mp4"; }

struct OpenRequest {
    std::string path;
    bool folder = false;
};

// Throws DecodeError when the request is not an object. The braces evaluate left to right, so
// "path" is read before "folder".
OpenRequest decode_open(const Json& j) {
    if (!j.is_object())
        throw json_fields::DecodeError(json_fields::invalid_type(j, "struct OpenLocalVideoPathRequest"));
    return {commands::field_path(j, "path"), json_fields::field_bool(j, "folder")};
}

}  // namespace

Result<fs::path> local_video_target(const std::string& path, bool folder) {
    const std::string trimmed(text::trim(path));
    if (trimmed.empty()) return fail("本地视频路径为空");
    // stat follows links, so the type tested below is that of the file a link leads to, matching
    // the resolved path whose extension is checked.
    struct stat st {};
    if (::stat(trimmed.c_str(), &st) != 0) return fail("本地视频文件不存在");
    // Judged on the resolved path, so a link cannot point the opener elsewhere.
    std::error_code ec;
    const fs::path real = fs::canonical(trimmed, ec);
    if (ec) return fail("本地视频文件不存在");
    fs::path target;
    if (S_ISDIR(st.st_mode)) {
        target = real;
    } else if (S_ISREG(st.st_mode) && is_mp4(real)) {
        if (folder) {
            if (!real.has_parent_path() || real.parent_path() == real) return fail("无法定位视频所在文件夹");
            target = real.parent_path();
        } else {
            target = real;
        }
    } else {
        return fail(kOpenRefusedText);
    }
    // A folder must itself lie under an approved root, while a file is judged by its parent. For
    // /out/a/x.mp4 the folder tested is /out/a, whether the video or its folder is to be opened.
    const fs::path inside = S_ISDIR(st.st_mode) ? target : real.parent_path();
    if (!output_store::under_approved_root(inside)) return fail(kOpenRefusedText);
    return target;
}

Done<> open_local_video_path(const std::string& path, bool folder) {
    auto target = local_video_target(path, folder);
    if (!target) return fail(std::move(target).error());
    const std::string arg = target->string();
    // The target came from canonical, so it is absolute and starts with "/"; xdg-open cannot take
    // it for an option. The vector must end in a null pointer, and arg must outlive the spawn
    // call.
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    // posix_spawnp returns its error number instead of setting errno, so rc is what gets
    // translated.
    if (rc != 0) return fail(fmt::format("打开本地视频失败: {}", std::error_code(rc, std::generic_category()).message()));
    // Not waited for by the command; reaped in the background so it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so EINTR tries again; any other result ends the thread.
        // The exit status is dropped, so a failure inside xdg-open is not reported.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

void register_commands(commands::Registry& r) {
    r.add_sync("open_local_video_path", {commands::record<OpenRequest>("request", &decode_open)},
               [](commands::Call& c) -> Outcome {
                   const auto& req = c.record<OpenRequest>(0);
                   auto opened = open_local_video_path(req.path, req.folder);
                   if (!opened) return Outcome::error(opened.error());
                   return Outcome::value(Json{{"opened", true}});
               });
}

}  // namespace corvane::video_download
