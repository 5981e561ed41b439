/*
 * Submits video tasks while keeping a local record of them, and serves the page's actions on those
 * records. A submission is validated, written to disk as "creating", sent to the gateway, and then
 * written again as "queued" with its task id or as "unknown" after a failure. That order leaves a
 * trace of any request that may have gone out. Record access runs on the blocking pool under
 * STORE_IO, and the folder comes from the session.
 */
#include "video_tasks/commands.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/util/json_fields.h"
#include "runtime/runtime.h"
#include "session_runtime/native_session.h"
#include "session_runtime/session_command.h"
#include "video_tasks/relay.h"
#include "video_tasks/store.h"

#include <exception>
#include <string>
#include <utility>

namespace corvane::video_tasks {

namespace {

namespace fs = std::filesystem;
namespace seedance = video_providers::seedance;

// One blocking task on the pool holding STORE_IO for its whole run.
//
// GCC 12 destroys some temporaries of a co_await expression twice: awaitables
// in this file are made in a statement of their own, then awaited.
template <class T>
asio::awaitable<Result<T>> completed(asio::awaitable<Result<T>> task, std::string interrupted) {
    // Any exception becomes a failed Result with the given text, so callers have one kind of
    // failure to handle.
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return fail(std::move(interrupted));
    }
}

// Not a coroutine itself: it builds the pool task and returns an awaitable. The work is copied
// into the closure and may run on another thread, so it should own its data, as the callers here
// do by capturing copies.
template <class T, class F>
asio::awaitable<Result<T>> locked(F work, std::string interrupted) {
    return completed(runtime::get().blocking([work = std::move(work), interrupted]() {
        return STORE_IO.run<T>(std::function<Result<T>()>(work), interrupted);
    }), interrupted);
}

using json_fields::member;
using json_fields::string_or_empty;

// A missing value and one that is not an array both count as 0.
std::size_t list_size(const Json* v) { return v && v->is_array() ? v->size() : 0; }

// Checks and the first write, before anything reaches the gateway.
Result<bool> write_before_submission(const fs::path& root, const Json& record) {
    // Expects a record that has been through clean_task: the id must be present, and get_ref
    // throws if it is not a string.
    auto path = task_path(root, record["id"].get_ref<const std::string&>());
    if (!path) return fail(std::move(path).error());
    std::error_code ec;
    // Anything at all at the path, or a path that cannot be examined, means
    // the id may have been submitted already.
    if (fs::symlink_status(*path, ec).type() != fs::file_type::not_found) return fail(kAlreadySubmittedText);
    const Json* assets = member(record, "assets");
    // Two assets need exactly two sourceAssets; with no assets the list may be missing altogether.
    const Json* sources = member(record, "sourceAssets");
    if (list_size(assets) > 0 && (!sources || !sources->is_array() || sources->size() != assets->size()))
        return fail(kMissingReferencesText);
    if (sources && sources->is_array()) {
        // Each source must already be stored as a regular file, since the record is meant to point
        // at local copies.
        for (const Json& source : *sources) {
            auto ref = reference_path(root, string_or_empty(source, "sourceId"));
            if (!ref) return fail(std::move(ref).error());
            if (!fs::is_regular_file(*ref, ec)) return fail(kReferenceMissingText);
        }
    }
    // Failure here stops the submission, so the gateway is never called without a record on disk.
    if (!write_json(*path, record)) return fail("本地任务记录不可写，尚未提交生成，请检查磁盘空间");
    return true;
}

// A successful result can still hold false, which submit_at_root treats like a failed save.
asio::awaitable<Result<bool>> locked_save(const fs::path& root, const Json& record) {
    return locked<bool>([root, record]() { return save_task(root, record); }, "本地任务操作中断");
}

// Does blocking file work and takes no lock itself, so it has to be run through locked.
Result<Json> store_action(const fs::path& root, const std::string& action, const Json& request) {
    if (action == "list") {
        auto listed = list_tasks(root);
        if (!listed) return listed;
        (*listed)["scopeId"] = scope_of(root);
        return listed;
    }
    if (action == "save") {
        // Tasks are saved one after another with no rollback: if the third of five fails, the
        // first two stay saved and the last two are not tried.
        const Json* tasks = member(request, "tasks");
        if (!tasks || !tasks->is_array()) return fail("任务列表无效");
        // Blocked saves (tombstones, finished tasks) are not errors here.
        for (const Json& task : *tasks)
            if (auto saved = save_task(root, task); !saved) return fail(std::move(saved).error());
        return Json{{"saved", true}};
    }
    if (action == "delete") {
        if (auto done = delete_task(root, string_or_empty(request, "id")); !done) return fail(std::move(done).error());
        return Json{{"deleted", true}};
    }
    if (action == "cacheReference") return cache_reference(root, request);
    return fail("本地任务操作无效");
}

}  // namespace

// Root and request are taken by value so that the frame owns them, but `create` is a reference and
// must outlive the coroutine. Every check and the first write come before `create` is called, and
// it is called at most once.
asio::awaitable<Result<Json>> submit_at_root(fs::path root, Json request, const CreateCall& create) {
    seedance::CreateRequest r;
    try {
        r = seedance::decode_create(request);
    } catch (const std::exception&) {
        co_return fail("视频生成参数无效");
    }
    // Built only for its checks and then dropped, so a request that breaks a rule leaves no record
    // behind.
    if (auto body = seedance::divevezu_video_request_body(r); !body) co_return fail(std::move(body).error());
    const Json* local = member(request, "localTask");
    auto cleaned = clean_task(local ? *local : Json());
    if (!cleaned) co_return fail(std::move(cleaned).error());
    Json record = std::move(cleaned).value();
    // Ties the record to the request: two assets sent with one sourceAsset are refused.
    if (list_size(member(record, "sourceAssets")) != r.assets.size()) co_return fail(kMissingReferencesText);
    // Overrides whatever status and task id the page sent, because nothing has been submitted yet.
    record["status"] = "creating";
    record["taskId"] = "";

    auto first_write = locked<bool>([root, record]() { return write_before_submission(root, record); },
                                    "本地任务检查中断");
    auto written = co_await std::move(first_write);
    if (!written) co_return fail(std::move(written).error());

    auto made = co_await create(r);
    if (!made) {
        // The request may have reached the gateway: never resent by itself.
        record["status"] = "unknown";
        record["error"] = kUnconfirmedText;
        auto failure_save = locked_save(root, record);
        (void)co_await std::move(failure_save);
        co_return fail(std::move(made).error());
    }
    record["taskId"] = (*made)["id"];
    record["status"] = "queued";
    auto save = locked_save(root, record);
    auto saved = co_await std::move(save);
    // Created upstream either way: the answer succeeds, with the warning when
    // the record could not be kept.
    Json out = std::move(made).value();
    out["task"] = record;
    // A save that was blocked raises the same warning as one that failed.
    out["persistenceWarning"] = saved && *saved ? "" : kNotSavedWarning;
    co_return out;
}

asio::awaitable<Result<Json>> submit_saved_seedance_task(const Json& request,
                                                         const session_runtime::CommandSession& bound) {
    auto at = root(&bound);
    if (!at) co_return fail(std::move(at).error());
    // The closure holds the session by reference; it stays valid because this coroutine waits for
    // the submission to finish.
    const CreateCall create = [&bound](const seedance::CreateRequest& r) {
        return seedance::create_divevezu_video_generation_task(r, bound);
    };
    auto submission = submit_at_root(std::move(at).value(), request, create);
    co_return co_await std::move(submission);
}

asio::awaitable<Result<Json>> video_local_tasks(const Json& request, const session_runtime::CommandSession& bound) {
    auto at = root(&bound);
    if (!at) co_return fail(std::move(at).error());
    const fs::path store = std::move(at).value();
    const std::string action = string_or_empty(request, "action");
    if (action == "save" || action == "delete") {
        // A workspace opened under another account never writes into this one.
        const Json* scope = member(request, "scopeId");
        // The page must send back the scopeId it got from "list"; a missing or non-text value is
        // refused like a wrong one.
        if (!scope || !scope->is_string() || *scope != scope_of(store)) co_return fail(kScopeChangedText);
    }
    // Runs outside STORE_IO, so a slow upload does not hold up the other store actions.
    if (action == "uploadReference") {
        Result<UploadRequest> prepared;
        try {
            const std::string id = string_or_empty(request, "sourceId");
            auto read = runtime::get().blocking([store, id]() { return reference_upload(store, id); });
            prepared = co_await std::move(read);
        } catch (...) {
            co_return fail("参考素材读取中断");
        }
        if (!prepared) co_return fail(std::move(prepared).error());
        auto upload = upload_reference_asset(std::move(prepared).value());
        auto uploaded = co_await std::move(upload);
        if (!uploaded) co_return uploaded;
        // The session may have changed during the upload, so it is looked up again and the result
        // is withheld if that fails.
        if (auto current = session_runtime::native_session_snapshot(&bound); !current)
            co_return fail(std::move(current).error());
        co_return uploaded;
    }
    // The closure copies its inputs because it runs on the pool; unknown actions are refused
    // inside store_action.
    auto work = locked<Json>([store, action, request]() { return store_action(store, action, request); },
                             "本地任务操作中断");
    co_return co_await std::move(work);
}

void register_commands(commands::Registry& r) {
    session_runtime::add_session_command(
        r, "submit_saved_seedance_task", {commands::json("request")},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto done = co_await submit_saved_seedance_task(c.json(0), s);
            co_return Outcome::from(std::move(done));
        });
    session_runtime::add_session_command(
        r, "video_local_tasks", {commands::json("request")},
        [](commands::Call& c, const session_runtime::CommandSession& s) -> asio::awaitable<Outcome> {
            auto done = co_await video_local_tasks(c.json(0), s);
            co_return Outcome::from(std::move(done));
        });
    register_relay_commands(r);
}

}  // namespace corvane::video_tasks
