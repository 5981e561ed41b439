#pragma once

// The stand-in client service: accounts, sessions bound to an installation
// key, bearer + DPoP checks as the real service makes them, and a control API
// for tests that scripts replies and inspects what arrived.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace local_service {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

struct Options {
    int port = 3001;
    std::string user = "demo";
    std::string password = "demo-password";
    std::string invite_code = "CORVANE-INVITE";
    std::string audience = "corvane-desktop-v01";  // 19 characters, agreed with the client
    int lease_seconds = 120;
    int iat_window_seconds = 60;
    bool control = false;  // the test-only control API under /__control/
    std::string ark_key = "ark-demo-key";  // the direct Ark route's API key
    std::string video_dir;                 // holds sample-a.mp4 and sample-b.mp4
};

struct Account {
    std::string id;
    std::string username;
    std::string email;
    std::string password;
    bool disabled = false;
};

struct Session {
    std::string id;
    std::string user_id;
    std::array<unsigned char, 32> public_key{};
    // A browser sign-in registers no installation key: its requests carry the
    // bearer token alone.
    bool key_bound = true;
    Clock::time_point lease_end;
    bool revoked = false;
    bool released = false;
    int renewals = 0;
};

// One scripted reply for a path.
struct Script {
    std::optional<std::string> method;
    std::optional<int> status;  // absent: normal handling after the delay
    std::map<std::string, std::string> headers;
    std::string body;
    std::string content_type = "application/json";
    int delay_ms = 0;
    bool hang = false;
    std::string hold;  // non-empty: waits until the control API releases this name
    std::optional<std::size_t> size;  // pad or cut the body to exactly this many bytes
    int chunks = 0;                   // >0: stream the body this many times
    int chunk_interval_ms = 0;
    int times = 1;  // 0: every request
};

class Service {
public:
    explicit Service(Options opts);
    void install(httplib::Server& server);
    const Options& options() const { return opts_; }
    std::string origin() const;
    void set_port(int port) { port_ = port; }
    void stop() { stopping_ = true; }
    bool stopping() const { return stopping_; }

    // Shared with the gateway endpoints: checks bearer and proof, or answers.
    std::optional<Session> authorize(const httplib::Request& req, httplib::Response& res);

private:
    void client_routes(httplib::Server& s);
    void control_routes(httplib::Server& s);
    httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res);
    std::string issue_token(const Session& s, Clock::time_point now);
    Json session_times(const Session& s, Clock::time_point now);

    Options opts_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::array<unsigned char, 32> service_pk_{};
    std::array<unsigned char, 64> service_sk_{};

    std::mutex m_;
    std::map<std::string, Account> accounts_;  // by username
    std::map<std::string, Session> sessions_;  // by id
    std::map<std::string, Clock::time_point> seen_jti_;
    std::map<std::string, std::deque<Script>> scripts_;  // by path
    Json log_ = Json::array();
    std::map<const httplib::Request*, std::size_t> pending_log_;  // bodies are read after pre-routing
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::uint64_t next_id_ = 1;
    std::set<std::string> released_holds_;
    std::uint64_t resets_ = 0;  // a reset lets every held request go
};

// The gateway endpoints ("/gateway/newapi/..."), kept in gateway.cpp.
void register_gateway(httplib::Server& server, Service& service);
// Video tasks of every route and their result files, kept in gateway_video.cpp.
void register_gateway_video(httplib::Server& server, Service& service);
// The reference relay and the signed asset listing, kept in assets_relay.cpp.
void register_assets_relay(httplib::Server& server, Service& service);
// Chat completions with scripted answers, kept in gateway_chat.cpp.
void register_gateway_chat(httplib::Server& server, Service& service);

// base64url without padding.
std::string b64url(const void* data, std::size_t len);
std::optional<std::string> b64url_decode(const std::string& text);

}  // namespace local_service
