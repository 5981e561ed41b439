#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::e2e {

using namespace std::chrono_literals;

fs::path client_binary() { return CORVANE_CLIENT_BIN; }
fs::path source_dir() { return CORVANE_SOURCE_DIR; }

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so ending the test ends the web processes too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, a[0], &fa, &attr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

std::vector<std::string> base_env() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

void set_env(std::vector<std::string>& env, const std::string& key, const std::optional<std::string>& value) {
    const std::string prefix = key + "=";
    std::erase_if(env, [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    if (value) env.push_back(prefix + *value);
}

// Whether a process of group `pgid` other than a zombie is still there.
bool group_alive(pid_t pgid) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        const auto open = stat.find('(');
        const std::string comm = open == std::string::npos ? "" : stat.substr(open + 1, close - open - 1);
        // A session bus started for the client stays until it is killed.
        if (comm.rfind("dbus-", 0) == 0) continue;
        if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z') return true;
    }
    return false;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-e2e-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

Display::Display() {
    // Xvfb picks a free display number and writes it to the pipe.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env = base_env();
    {
        std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1200x24",
                                         "-nolisten", "tcp", "-noreset"};
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::close(fds[0]);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execvp("Xvfb", a.data());
            ::_exit(127);
        }
        xvfb_ = pid;
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
    set_env(env, "DISPLAY", name_);
    wm_ = spawn({"openbox", "--sm-disable"}, env, "/dev/null", "/dev/null");
    std::this_thread::sleep_for(300ms);
}

Display::~Display() {
    stop(wm_);
    stop(xvfb_);
}

Client::Client(const std::string& display, std::map<std::string, std::optional<std::string>> extra, bool wait_ready) {
    std::vector<std::string> env = base_env();
    const fs::path h = home_.path;
    fs::create_directories(h / "ctl");
    fs::permissions(h / "ctl", fs::perms::owner_all, fs::perm_options::replace);
    set_env(env, "HOME", h.string());
    set_env(env, "XDG_DATA_HOME", (h / "share").string());
    set_env(env, "XDG_CONFIG_HOME", (h / "config").string());
    set_env(env, "XDG_CACHE_HOME", (h / "cache").string());
    set_env(env, "XDG_RUNTIME_DIR", std::nullopt);
    set_env(env, "WAYLAND_DISPLAY", std::nullopt);
    set_env(env, "CORVANE_CONTROL_DIR", (h / "ctl").string());
    set_env(env, "CORVANE_RESOURCE_DIR", source_dir().string());
    set_env(env, "WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    set_env(env, "LIBGL_ALWAYS_SOFTWARE", "1");
    set_env(env, "NO_AT_BRIDGE", "1");
    set_env(env, "DISPLAY", display.empty() ? std::nullopt : std::optional<std::string>(display));
    for (const auto& [k, v] : extra) set_env(env, k, v);
    pid_ = spawn({client_binary().string()}, env, h / "client.out", h / "client.err");
    if (!wait_ready) return;
    connect();
    // Ready when the main document has loaded and the bridge is in place.
    for (int i = 0; i < 300; ++i) {
        try {
            if (eval("return document.readyState === 'complete' && typeof window.__CORVANE__ === 'object'") == true)
                return;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("main document did not load: " + stderr_text());
}

Client::~Client() {
    if (sock_ >= 0) ::close(sock_);
    if (running()) {
        stop(pid_);
        return;
    }
    // WebKit's helpers outlive the client for a moment: the network process
    // writes local storage out once the client has gone. Let them end by
    // themselves (the next client may read what they wrote); only leftovers
    // are killed.
    for (int i = 0; i < 500 && group_alive(pid_); ++i) std::this_thread::sleep_for(10ms);
    ::kill(-pid_, SIGKILL);
}

void Client::connect() {
    const fs::path path = home_.path / "ctl" / "control.sock";
    for (int i = 0; i < 400; ++i) {
        if (!running()) throw std::runtime_error("client ended before its control socket opened: " + stderr_text());
        if (fs::exists(path)) {
            int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
            if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                sock_ = s;
                return;
            }
            ::close(s);
        }
        std::this_thread::sleep_for(25ms);
    }
    throw std::runtime_error("control socket did not open");
}

Json Client::request(const Json& req) {
    if (sock_ < 0) connect();
    std::string line = req.dump() + "\n";
    for (std::size_t off = 0; off < line.size();) {
        ssize_t n = ::send(sock_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("control socket closed");
        off += std::size_t(n);
    }
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            Json reply = Json::parse(buffer_.substr(0, nl));
            buffer_.erase(0, nl + 1);
            return reply;
        }
        char chunk[65536];
        ssize_t n = ::recv(sock_, chunk, sizeof(chunk), 0);
        if (n <= 0) throw std::runtime_error("control socket closed");
        buffer_.append(chunk, std::size_t(n));
    }
}

Json Client::eval(const std::string& js, const std::string& window) {
    Json reply = request({{"op", "eval"}, {"window", window}, {"js", js}});
    if (!reply.value("ok", false)) throw std::runtime_error("eval failed: " + reply.value("error", std::string()));
    return reply["value"];
}

Json Client::windows() { return request({{"op", "windows"}})["value"]; }

Json Client::window(const std::string& label) {
    for (const auto& w : windows()) {
        if (w["label"] == label) return w;
    }
    return nullptr;
}

bool Client::running() {
    if (exited_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = st;
        return false;
    }
    return true;
}

std::optional<int> Client::wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return 128 + WTERMSIG(status_);
}

std::string Client::stderr_text() const { return read_file(home_.path / "client.err"); }

}  // namespace corvane::e2e
