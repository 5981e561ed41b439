// Stand-in video tasks: the gateway's Seedance ("/v1/videos"), Grok
// ("/v1/videos/generations") and H3 ("/v2/...") endpoints with the session's
// bearer and proof, the direct Ark task API with its own API key, and the
// result files themselves (real MP4 files made at build time), served like a
// CDN without credentials.
//
// A task moves one step along its list of states on every query, so a client
// polls it from "queued" to a finished video; tests set other steps, errors
// and missing URLs through the control API.

#include "service.h"

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

namespace local_service {
namespace {

// Records which API created a task. The status endpoints check it, so an id from one API is
// unknown to another, except that Seedance and Grok share one status endpoint.
enum class Route { Seedance, Grok, H3, Ark };

struct Task {
    std::string id;
    Route route = Route::Seedance;
    std::vector<std::string> steps;
    // Index of the state the next query will report. It stops at the last step, so a finished task
    // keeps reporting its final state.
    std::size_t at = 0;
    // When not empty, it is added to each status reply whatever the state, so a test can pair an
    // error with any step.
    std::string error;
    // When false, a finished task reports its final state but carries no video link.
    bool with_url = true;
    std::string video_url;  // set by a test; else the sample file
    // The creation body, kept so that status replies can echo its fields and a test can see what
    // the client sent.
    Json request;
};

// How new tasks behave; {} restores the defaults.
struct NewTasks {
    // Unset means the default steps of the route the task is created on.
    std::optional<std::vector<std::string>> steps;
    std::string error;
    bool with_url = true;
    std::size_t id_length = 0;  // >0: ids padded to this many characters
};

// Guards the tasks, the settings for new tasks, the gate flag and the id counter. It is not
// recursive, so code holding it must not call wait_gate or stall, which lock it themselves.
std::mutex g_mu;
std::condition_variable g_cv;
// References to map elements survive later insertions, so a Task& stays usable as the map grows.
// Its fields may still be touched only under the lock.
std::map<std::string, Task> g_tasks;
NewTasks g_new;
bool g_gate_closed = false;
std::uint64_t g_next = 1;

// The last word of each list is one that finished() accepts, so a task with default steps ends
// with a video link.
std::vector<std::string> default_steps(Route r) {
    switch (r) {
        case Route::Seedance: return {"queued", "processing", "succeeded"};
        case Route::Grok: return {"pending", "processing", "done"};
        case Route::H3: return {"queued", "processing", "success"};
        case Route::Ark: return {"queued", "running", "succeeded"};
    }
    return {"succeeded"};
}

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// A file that cannot be opened yields an empty string, not an error; serve_video turns that into a
// 500. Binary mode keeps the video bytes unchanged on every platform.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sample videos, by name ("a", "b").
std::string sample(const Options& o, const std::string& name) {
    const std::string dir = o.video_dir;
    if (dir.empty()) return {};
    return read_file(dir + "/sample-" + name + ".mp4");
}

// The caller must hold g_mu, both for the counter and map used here and for as long as it uses the
// returned reference.
Task& new_task(Route route, const Json& request) {
    std::string id = "vt-" + std::to_string(g_next++);
    // With a length of 10, "vt-1" becomes "vt-1xxxxxx"; an id that is already long enough is left
    // alone. The padding is not a digit, so padded ids stay distinct.
    if (g_new.id_length > id.size()) id += std::string(g_new.id_length - id.size(), 'x');
    Task t;
    t.id = id;
    t.route = route;
    // The settings are copied into the task, so later changes to them affect only tasks created
    // afterwards.
    t.steps = g_new.steps ? *g_new.steps : default_steps(route);
    // A scripted empty list falls back to the defaults, because step() needs at least one state to
    // report.
    if (t.steps.empty()) t.steps = default_steps(route);
    t.error = g_new.error;
    t.with_url = g_new.with_url;
    t.request = request;
    return g_tasks[id] = std::move(t);
}

// The current state, then one step on.
std::string step(Task& t) {
    // With "queued", "processing", "succeeded", the first three queries return those words in turn
    // and later ones repeat "succeeded". Needs g_mu held and a list that is not empty.
    const std::string word = t.steps[std::min(t.at, t.steps.size() - 1)];
    if (t.at + 1 < t.steps.size()) ++t.at;
    return word;
}

// Takes the final words of every route, plus two that only scripted steps can produce. Any other
// word, such as "failed", leaves the reply without a link.
bool finished(const std::string& word) {
    for (const char* w : {"succeeded", "success", "done", "completed", "complete"})
        if (word == w) return true;
    return false;
}

std::string file_url(const Service& s, const Task& t) {
    if (!t.video_url.empty()) return t.video_url;
    // The parity of the id length picks the sample: "vt-1" has 4 characters and gets b, "vt-10"
    // has 5 and gets a. The content endpoint uses the same rule, so both ways lead to the same
    // sample.
    return s.origin() + "/videos/" + (t.id.size() % 2 ? "a" : "b") + ".mp4";
}

// A malformed body becomes JSON null, which str and copy_or_null accept and treat as having no
// fields.
Json parse(const httplib::Request& req) {
    Json j = Json::parse(req.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

// A value of another type counts as missing, so a numeric model is refused like an absent one.
std::string str(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent field becomes null instead of being dropped, so the keys of a status reply do not
// depend on what the request held.
Json copy_or_null(const Json& j, const char* key) {
    return j.is_object() && j.contains(key) ? j[key] : Json();
}

// A body of `total` bytes: the sample first, then zero filler.
// Holds a reply that has stopped sending until the client goes, the service
// stops or a minute has passed.
bool stall(Service& service, httplib::DataSink& sink) {
    // wait_for releases the mutex while it sleeps, so other requests go on during a stall. The
    // short wait lets the loop notice a client that has gone or a service that is stopping.
    std::unique_lock lk(g_mu);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!service.stopping() && std::chrono::steady_clock::now() < until && sink.is_writable())
        g_cv.wait_for(lk, std::chrono::milliseconds(50));
    // Returning false makes the server give up the reply, so the client sees it end before the
    // body is complete.
    return false;
}

// `total` bytes beginning with `head`, zero-filled; with `stall_at` the reply
// stops sending once that many bytes are out.
void stream_bytes(Service& service, httplib::Response& res, std::string head, std::size_t total, bool declared,
                  std::optional<std::size_t> stall_at = std::nullopt) {
    // The providers run after the handler has returned and are copied along the way. Sharing the
    // bytes keeps them alive and avoids copying the video with each provider.
    auto data = std::make_shared<std::string>(std::move(head));
    const std::size_t piece = 64 * 1024;
    auto fill = [&service, data, total, piece, stall_at](std::size_t offset, httplib::DataSink& sink) {
        // Checked only between pieces of 64 KiB: with a stall at 100, the first 65536 bytes go out
        // and the next call stalls. A body that fits in one piece is therefore sent whole unless
        // the stall is at 0.
        if (stall_at && offset >= *stall_at) return stall(service, sink);
        if (offset >= total) return false;
        const std::size_t n = std::min(piece, total - offset);
        std::string out(n, '\0');
        // Copies the part of the sample that falls in this piece and leaves the rest zero. With a
        // 70000-byte sample and a total of 100000, the piece at 65536 has 34464 bytes, of which
        // the first 4464 come from the sample.
        if (offset < data->size()) out.replace(0, std::min(n, data->size() - offset), data->substr(offset, n));
        return sink.write(out.data(), out.size());
    };
    if (declared) {
        res.set_content_provider(total, "video/mp4", [fill](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return fill(offset, sink);
        });
    } else {
        res.set_chunked_content_provider("video/mp4", [fill, total](std::size_t offset, httplib::DataSink& sink) {
            // A chunked reply has no length, so done() has to send the closing chunk; the client
            // could not tell a complete body from a broken one otherwise.
            if (offset >= total) {
                sink.done();
                return true;
            }
            return fill(offset, sink);
        });
    }
}

// Waits at most a minute, then lets the request continue even if the gate is still closed, so a
// gate left shut cannot hold a server thread forever.
void wait_gate(Service& service) {
    std::unique_lock lk(g_mu);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_gate_closed && !service.stopping() && std::chrono::steady_clock::now() < until)
        g_cv.wait_for(lk, std::chrono::milliseconds(50));
}

// The result file of a finished task (content endpoint), or a sample by name.
void serve_video(Service& service, const httplib::Request& req, httplib::Response& res, const std::string& name) {
    // The gate comes before every option, so scripted error statuses wait for it too.
    wait_gate(service);
    if (req.has_param("status")) {
        return reply(res, std::atoi(req.get_param_value("status").c_str()), {{"error", {{"message", "scripted"}}}});
    }
    std::string bytes = sample(service.options(), name);
    // This check precedes the remaining options, so even a request for an empty body needs the
    // sample file to exist.
    if (bytes.empty()) return reply(res, 500, {{"error", {{"message", "sample video missing"}}}});
    res.status = 200;
    std::optional<std::size_t> stall_at;
    // Takes effect only together with declared or stream; the plain reply further down ignores it.
    // If both of those are given, declared wins.
    if (req.has_param("stall")) stall_at = std::stoull(req.get_param_value("stall"));
    if (req.has_param("declared"))
        return stream_bytes(service, res, bytes, std::stoull(req.get_param_value("declared")), true, stall_at);
    if (req.has_param("stream"))
        return stream_bytes(service, res, bytes, std::stoull(req.get_param_value("stream")), false, stall_at);
    if (req.has_param("empty")) return res.set_content("", "video/mp4");
    res.set_content(bytes, "video/mp4");
}

}  // namespace

void register_gateway_video(httplib::Server& server, Service& service) {
    const std::string base = "/gateway/newapi";

    // Seedance (and Grok's fallback): POST /v1/videos.
    server.Post(base + "/v1/videos", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        const Json body = parse(req);
        if (str(body, "model").empty()) return reply(res, 400, {{"error", {{"message", "model 不能为空"}}}});
        std::lock_guard lk(g_mu);
        // rfind with position 0 can match only at the start, so this tests for a name beginning
        // with "grok". Such a task then follows Grok's steps and reply shape.
        const bool grok = str(body, "model").rfind("grok", 0) == 0;
        Task& t = new_task(grok ? Route::Grok : Route::Seedance, body);
        // The status is fixed text and does not call step(), so the first query still reports the
        // first step of the task.
        reply(res, 200, {{"id", t.id}, {"task_id", t.id}, {"object", "video"}, {"status", "queued"}});
    });

    server.Post(base + "/v1/videos/generations", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        const Json body = parse(req);
        std::lock_guard lk(g_mu);
        Task& t = new_task(Route::Grok, body);
        reply(res, 200, {{"request_id", t.id}});
    });

    // The pattern excludes a slash, so the longer path ending in "/content" does not match here.
    server.Get(base + R"(/v1/videos/([A-Za-z0-9_-]+))", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        std::lock_guard lk(g_mu);
        auto it = g_tasks.find(req.matches[1]);
        if (it == g_tasks.end() || (it->second.route != Route::Seedance && it->second.route != Route::Grok))
            return reply(res, 404, {{"error", {{"message", "task not found"}}}});
        Task& t = it->second;
        // Asking for the status is what moves the task on; no timer is involved. A client that
        // never polls leaves its task at the first step.
        const std::string word = step(t);
        const bool done = finished(word);
        if (t.route == Route::Grok) {
            // Grok's reply puts the link under video.url, while the Seedance reply below puts it
            // under metadata.url.
            Json out{{"status", word}};
            if (done && t.with_url) out["video"] = {{"url", file_url(service, t)}};
            if (!t.error.empty()) out["error"] = {{"message", t.error}};
            return reply(res, 200, out);
        }
        Json metadata{{"resolution", copy_or_null(t.request, "resolution")},
                      {"ratio", copy_or_null(t.request, "ratio")},
                      {"duration", copy_or_null(t.request, "duration")}};
        if (done && t.with_url) metadata["url"] = file_url(service, t);
        Json out{{"id", t.id}, {"object", "video"}, {"status", word}, {"metadata", metadata}};
        if (!t.error.empty()) out["error"] = {{"message", t.error}};
        reply(res, 200, out);
    });

    server.Get(base + R"(/v1/videos/([A-Za-z0-9_-]+)/content)",
               [&service](const httplib::Request& req, httplib::Response& res) {
                   if (!service.authorize(req, res)) return;
                   std::string name;
                   {
                       // The inner scope releases the lock before serve_video, whose wait_gate
                       // locks the same mutex and would otherwise deadlock. Only the sample name
                       // is carried out of the scope.
                       std::lock_guard lk(g_mu);
                       auto it = g_tasks.find(req.matches[1]);
                       // Neither the route nor the state is checked: any known id gets a file, and
                       // the task does not move on.
                       if (it == g_tasks.end()) return reply(res, 404, {{"error", {{"message", "task not found"}}}});
                       name = it->second.id.size() % 2 ? "a" : "b";
                   }
                   serve_video(service, req, res, name);
               });

    // H3.
    server.Post(base + "/v2/video_generation", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        const Json body = parse(req);
        // A wrong model is refused with status 200 and success set to false, so a client must read
        // the body to notice it.
        if (str(body, "model") != "MiniMax-H3")
            return reply(res, 200, {{"success", false}, {"type", "error"}, {"message", "unsupported model"}});
        std::lock_guard lk(g_mu);
        Task& t = new_task(Route::H3, body);
        reply(res, 200, {{"success", true}, {"task_id", t.id}, {"status", "queued"}, {"message", "已提交"}});
    });

    server.Get(base + R"(/v2/query/video_generation/([A-Za-z0-9_-]+))",
               [&service](const httplib::Request& req, httplib::Response& res) {
                   if (!service.authorize(req, res)) return;
                   std::lock_guard lk(g_mu);
                   auto it = g_tasks.find(req.matches[1]);
                   if (it == g_tasks.end() || it->second.route != Route::H3)
                       return reply(res, 404, {{"success", false}, {"message", "task not found"}});
                   Task& t = it->second;
                   const std::string word = step(t);
                   Json task{{"id", t.id}, {"status", word}};
                   if (finished(word) && t.with_url) task["content"] = {{"url", file_url(service, t)}};
                   if (!t.error.empty()) task["error"] = {{"message", t.error}};
                   reply(res, 200, {{"success", true}, {"task", task}});
               });

    // Ark's own task API, with the user's Ark key instead of the session.
    auto ark_key_ok = [&service](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == "Bearer " + service.options().ark_key) return true;
        reply(res, 401, {{"error", {{"code", "AuthenticationError"}, {"message", "the API key is invalid"}}}});
        return false;
    };
    server.Post("/api/v3/contents/generations/tasks", [ark_key_ok](const httplib::Request& req, httplib::Response& res) {
        if (!ark_key_ok(req, res)) return;
        const Json body = parse(req);
        if (str(body, "model").empty()) return reply(res, 400, {{"error", {{"message", "model is required"}}}});
        std::lock_guard lk(g_mu);
        Task& t = new_task(Route::Ark, body);
        reply(res, 200, {{"id", t.id}});
    });
    server.Get(R"(/api/v3/contents/generations/tasks/([A-Za-z0-9_-]+))",
               [&service, ark_key_ok](const httplib::Request& req, httplib::Response& res) {
                   if (!ark_key_ok(req, res)) return;
                   std::lock_guard lk(g_mu);
                   auto it = g_tasks.find(req.matches[1]);
                   if (it == g_tasks.end() || it->second.route != Route::Ark)
                       return reply(res, 404, {{"error", {{"message", "task not found"}}}});
                   Task& t = it->second;
                   const std::string word = step(t);
                   // The request fields sit at the top level here, and the link is
                   // content.video_url, unlike in the other status replies.
                   Json out{{"id", t.id},
                            {"model", copy_or_null(t.request, "model")},
                            {"status", word},
                            {"resolution", copy_or_null(t.request, "resolution")},
                            {"ratio", copy_or_null(t.request, "ratio")},
                            {"duration", copy_or_null(t.request, "duration")}};
                   if (finished(word) && t.with_url) out["content"] = {{"video_url", file_url(service, t)}};
                   if (!t.error.empty()) out["error"] = {{"message", t.error}};
                   reply(res, 200, out);
               });

    // Result files, like a CDN: no credentials. Query options for tests:
    // declared=N (that length announced), stream=N (N bytes, no length),
    // stall=N (with either: stops sending after N bytes), empty=1, status=S.
    server.Get(R"(/videos/([ab])\.mp4)", [&service](const httplib::Request& req, httplib::Response& res) {
        serve_video(service, req, res, req.matches[1]);
    });

    if (!service.options().control) return;
    // {steps, error, withUrl, idLength} for tasks created from now on; {} resets.
    server.Post("/__control/videos", [](const httplib::Request& req, httplib::Response& res) {
        const Json j = parse(req);
        if (!j.is_object()) return reply(res, 400, {{"error", "object required"}});
        // Starts from defaults and replaces the old settings as a whole, so a field left out is
        // reset, not kept. A value of the wrong type throws before g_new is touched.
        NewTasks n;
        if (j.contains("steps")) n.steps = j["steps"].get<std::vector<std::string>>();
        n.error = j.value("error", std::string());
        n.with_url = j.value("withUrl", true);
        n.id_length = j.value("idLength", std::size_t{0});
        std::lock_guard lk(g_mu);
        g_new = n;
        reply(res, 200, {{"ok", true}});
    });
    // {id, steps?, error?, withUrl?, videoUrl?}: changes one task; answers it.
    server.Post("/__control/videos/task", [](const httplib::Request& req, httplib::Response& res) {
        const Json j = parse(req);
        std::lock_guard lk(g_mu);
        auto it = g_tasks.find(str(j, "id"));
        if (it == g_tasks.end()) return reply(res, 404, {{"error", "no such task"}});
        Task& t = it->second;
        if (j.contains("steps")) {
            t.steps = j["steps"].get<std::vector<std::string>>();
            // The new list starts from its first state, since the old index belongs to the old
            // list.
            t.at = 0;
        }
        if (j.contains("error")) t.error = j["error"].get<std::string>();
        if (j.contains("withUrl")) t.with_url = j["withUrl"].get<bool>();
        if (j.contains("videoUrl")) t.video_url = j["videoUrl"].get<std::string>();
        // Does not call step(), so a request holding only an id reads a task without moving it on.
        reply(res, 200, {{"id", t.id}, {"request", t.request}, {"steps", t.steps}, {"at", t.at}});
    });
    // {closed}: while closed, result files wait before they answer.
    server.Post("/__control/videos/gate", [](const httplib::Request& req, httplib::Response& res) {
        const Json j = parse(req);
        {
            std::lock_guard lk(g_mu);
            g_gate_closed = j.value("closed", false);
        }
        // Sent after the lock is released, so waiting requests can take it at once instead of
        // sleeping out their interval. Stalled replies wake as well, recheck their own conditions
        // and wait on.
        g_cv.notify_all();
        reply(res, 200, {{"ok", true}});
    });
}

}  // namespace local_service
