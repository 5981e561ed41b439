/*
 * Runs the service binary as a child process and talks to it over HTTP with libcurl. The
 * constructor asks for port 0 and blocks until the child prints its address, so the origin is
 * known before a control call can be made. The destructor ends the child and waits for it.
 */
#include "local_service.h"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace corvane::test_support {

LocalService::LocalService(std::vector<std::string> extra_args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {CORVANE_LOCAL_SERVICE_BIN, "--port", "0", "--control"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // These pointers reach into args, which must stay unchanged until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start the local service");
    }
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held a write end, fgets would never see end of file from a child that
    // exited silently.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512] = {0};
    if (!fgets(line, sizeof line, out)) throw std::runtime_error("local service printed nothing");
    std::string text(line);
    auto at = text.find("127.0.0.1:");
    if (at == std::string::npos) throw std::runtime_error("unexpected local service output: " + text);
    port_ = std::stoi(text.substr(at + 10));
    fclose(out);
}

LocalService::~LocalService() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
}

namespace {
size_t collect(char* p, size_t s, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(p, s * n);
    // Any other count makes libcurl abort the transfer.
    return s * n;
}
}  // namespace

nlohmann::json LocalService::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
    CURL* c = curl_easy_init();
    std::string url = origin() + path, out, payload = body.is_null() ? "" : body.dump();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    if (method == "POST") {
        // libcurl keeps only the pointer, so payload must live until the request is done.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("control request failed: ") + curl_easy_strerror(rc));
    // With exceptions off, an answer that is not JSON becomes a discarded value.
    return nlohmann::json::parse(out, nullptr, false);
}

std::vector<nlohmann::json> LocalService::requests(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (auto& e : log())
        if (e["path"] == path) out.push_back(e);
    return out;
}

}  // namespace corvane::test_support
