#pragma once

// The workspace's commands on the local task store: listing, saving and
// deleting records, caching and uploading references, and the submission
// that writes a task before the gateway is called and again right after.

#include "lib/commands/registry.h"
#include "lib/util/result.h"
#include "video_providers/seedance/route.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace corvane::session_runtime {
class CommandSession;
}

namespace corvane::video_tasks {

using Json = nlohmann::json;

inline constexpr const char* kAlreadySubmittedText = "本地任务已提交，勿重复创建";
inline constexpr const char* kMissingReferencesText = "原任务缺少本地参考素材，请重新导入素材后提交";
inline constexpr const char* kNotSavedWarning = "任务已创建，但本地记录暂时无法保存，请保留任务ID，勿重复提交";
inline constexpr const char* kScopeChangedText = "登录账号已变更，请重新打开视频工作区";

using CreateCall =
    std::function<asio::awaitable<Result<Json>>(const video_providers::seedance::CreateRequest&)>;

// The submission against one store root, with the creation call given.
// Must be awaited on a strand; `create` must outlive the wait.
asio::awaitable<Result<Json>> submit_at_root(std::filesystem::path root, Json request, const CreateCall& create);

asio::awaitable<Result<Json>> submit_saved_seedance_task(const Json& request,
                                                         const session_runtime::CommandSession& bound);
asio::awaitable<Result<Json>> video_local_tasks(const Json& request, const session_runtime::CommandSession& bound);

// submit_saved_seedance_task, video_local_tasks, upload_video_reference_asset
void register_commands(commands::Registry& r);

}  // namespace corvane::video_tasks
