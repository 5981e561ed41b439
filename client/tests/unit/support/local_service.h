#pragma once

// Starts a private corvane-local-service on a free loopback port for one test
// suite and talks to its control API.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace corvane::test_support {

class LocalService {
public:
    explicit LocalService(std::vector<std::string> extra_args = {});
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Control API (blocking, plain HTTP).
    nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
    void script(const nlohmann::json& s) { control("POST", "/__control/script", s); }
    void reset() { control("POST", "/__control/reset", nlohmann::json::object()); }
    // Lets requests held by a script's `hold` name go on.
    void release(const std::string& hold) { control("POST", "/__control/release", {{"hold", hold}}); }
    nlohmann::json log() { return control("GET", "/__control/log"); }
    // Requests of the log whose path is `path`.
    std::vector<nlohmann::json> requests(const std::string& path);

private:
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace corvane::test_support
