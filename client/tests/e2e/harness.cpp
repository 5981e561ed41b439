/*
 * Runs the client program in surroundings made for one test: a virtual X display with a window
 * manager, a session bus, a keyring if asked for, and temporary folders for its home and control
 * socket. A Client starts its bus first, then the program, and exchanges one JSON object per line
 * with it over a Unix socket; many free functions only build JavaScript for its eval to run in a
 * page. Long-running children lead their own process groups, so teardown can signal a whole group,
 * and scans of /proc then show what has not ended yet. Ended displays and folders are kept in one
 * mutex-guarded list with a tick stamp comparable to process start times.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace corvane::e2e {

using namespace std::chrono_literals;

// Both paths are compile-time definitions, so a moved binary or source tree needs a rebuild.
fs::path client_binary() { return CORVANE_CLIENT_BIN; }
fs::path source_dir() { return CORVANE_SOURCE_DIR; }

namespace {

// Looks argv[0] up on PATH and gives the child exactly `env`, not a merge with the caller's
// environment. The returned pid is also the group id; the caller has to reap it, through stop() or
// waitpid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err) {
    // The arrays only borrow the strings' storage, so argv and env must stay unchanged until the
    // spawn call is over. Both lists need the closing null pointer.
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // These run in the child before the program starts: input is empty, and both output files are
    // created for the owner alone or emptied if they exist.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so ending the test ends the web processes too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes the group id, which is what lets stop() signal
    // -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // The error number is the return value here, not errno, so it goes to strerror directly.
    int rc = posix_spawnp(&pid, a[0], &fa, &attr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Starts `argv` in its own process group. With `line`, its standard output
// is a pipe and `line` gets the first line it writes; with `input`, that is
// its whole standard input.
pid_t start_reporting(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      std::string* line, const std::string* input = nullptr) {
    // `in` is opened only when there is input to send; otherwise its -1 values are never used.
    int out[2], in[2] = {-1, -1};
    // Close-on-exec drops the child's copies of the pipe ends at exec, while the dup2 copies on 0
    // and 1 stay open. Without it the child would hold the write end of its own input and never
    // see that input end.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (input && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Built before the fork, because the child of a process with several threads may not allocate
    // memory until it has called exec.
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = ::fork();
    // A program that cannot be executed ends the child with 127. The parent gets no error from
    // fork for that: it sees an empty `line`, or the exit status if it waits for the pid.
    if (pid == 0) {
        ::setpgid(0, 0);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(input ? in[0] : devnull, 0);
        ::dup2(line ? out[1] : devnull, 1);
        ::dup2(devnull, 2);
        ::execvpe(a[0], a.data(), e.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the read end goes first; closing the write end after the loop is what
    // gives the child its end of file.
    if (input) {
        ::close(in[0]);
        if (pid > 0) {
            // A pipe may take fewer bytes than offered, so `off` moves on by what was accepted.
            for (std::size_t off = 0; off < input->size();) {
                ssize_t n = ::write(in[1], input->data() + off, input->size() - off);
                if (n <= 0) break;
                off += std::size_t(n);
            }
        }
        ::close(in[1]);  // the end of the input ends the password
    }
    // A failed fork is reported only here, after the pipe ends closed above, so the one left to
    // close is out[0].
    if (pid < 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // Reading one byte at a time stops exactly at the newline, which is not stored. If the output
    // ends first, `line` keeps what came so far, so callers take an empty one as a failed start.
    // With no `line` nothing is read and the call returns at once.
    char c;
    while (line && ::read(out[0], &c, 1) == 1 && c != '\n') line->push_back(c);
    ::close(out[0]);
    return pid;
}

// The copies can be edited for a child without touching the environment of the test process
// itself.
std::vector<std::string> base_env() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

// Drops every entry for `key` before adding the new one, so no duplicate remains; without a value
// the key ends up unset. The "=" in the prefix keeps DISPLAY from also matching an entry such as
// DISPLAY_X=1.
void set_env(std::vector<std::string>& env, const std::string& key, const std::optional<std::string>& value) {
    const std::string prefix = key + "=";
    std::erase_if(env, [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    if (value) env.push_back(prefix + *value);
}

// Reads to the end of the stream instead of asking for a size, since files in /proc report a size
// of 0. A file that cannot be opened gives an empty string, which the /proc readers rely on when a
// process ends under them.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// /proc/<pid>/stat: pid (comm) state ppid pgrp ... starttime (field 22).
struct Stat {
    // 'Z' is a zombie: ended, but not yet reaped by its parent.
    char state = 0;
    long pgrp = 0;
    // In clock ticks since boot, the same unit and origin as ticks_since_boot(), so the two can be
    // compared.
    unsigned long long started = 0;
};

// Gives nothing when the process has gone or a wanted field does not parse, so a caller never sees
// half-filled values.
std::optional<Stat> read_stat(const fs::path& proc) {
    const std::string stat = read_file(proc / "stat");
    // comm may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    // An empty file, left by a process that ended meanwhile, has no parenthesis and stops here.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    Stat s;
    long ppid = 0;
    if (!(rest >> s.state >> ppid >> s.pgrp)) return std::nullopt;
    std::string skip;
    // The group just read is field 5, so fields 6 to 21 are skipped, sixteen in all, and the next
    // one read is field 22.
    for (int field = 6; field < 22; ++field) rest >> skip;
    if (!(rest >> s.started)) return std::nullopt;
    return s;
}

// Calls f(pid, proc folder, stat) for each process whose stat can be read, leaving out the test
// process. This is no frozen snapshot: processes may come and go during the walk, and f must cope
// with files that have vanished since.
template <class F>
void each_process(F f) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only folders named by digits alone are processes; /proc also holds entries such as
        // "self" and "meminfo".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(name.c_str());
        if (pid == ::getpid()) continue;
        if (auto st = read_stat(e.path())) f(pid, e.path(), *st);
    }
}

// Splits the layout of cmdline and environ, where each item ends with a NUL. "a\0b\0" gives a and
// b, with no empty item for the last NUL; "a\0\0b" gives a, an empty item and b, so empty
// arguments keep their place.
std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        const auto end = s.find('\0', at);
        out.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// Whether a process of group `pgid` other than a zombie is still there.
bool group_alive(pid_t pgid) {
    // Matching on the group rather than the pid still finds helpers whose leader has ended and
    // been reaped. Zombies do not count, as they run no more code and would only prolong the wait.
    bool alive = false;
    each_process([&](pid_t, const fs::path&, const Stat& st) { alive = alive || (st.pgrp == pgid && st.state != 'Z'); });
    return alive;
}

// Guards ended_list; note_ended and ended_so_far are its only users.
std::mutex ended_mutex;
std::vector<Ended> ended_list;

// The stamp is taken at the time of the call, so call it once the thing has really ended. A folder
// or display number can then be told from a later use of the same name by process start times.
void note_ended(const std::string& name, bool display) {
    std::lock_guard lock(ended_mutex);
    ended_list.push_back({name, display, ticks_since_boot()});
}

// What a bus had running (the Secret Service) leaves a moment after it; the
// next user of the same items must not meet it.
void wait_gone(const fs::path& folder) {
    // processes_naming keeps start times strictly below its bound, so the extra tick includes a
    // process started within the current tick. Fixing the bound once keeps later processes from
    // prolonging the wait, which gives up silently after 300 rounds, 3 seconds of sleep plus the
    // scans.
    const auto now = ticks_since_boot() + 1;
    for (int i = 0; i < 300 && !processes_naming({folder.string()}, {}, now).empty(); ++i)
        std::this_thread::sleep_for(10ms);
}

// Asks the whole group to end, gives its leader about 2 seconds (100 rounds of 20 ms), then kills
// the group and reaps the leader. When the leader ends in time the call returns at once, though
// other members of the group may still be ending.
void stop(pid_t pid) {
    // Must come before the kill: negating 0 would signal the test's own group, and negating -1
    // would signal process 1. Callers also use -1 to mean nothing to stop.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

// Counts time spent in suspend too, as process start times in /proc do. With 100 ticks a second,
// 12 s and 345000000 ns give 1200 + 34 = 1234; the fraction is cut off.
unsigned long long ticks_since_boot() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    const auto hz = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
    return static_cast<unsigned long long>(ts.tv_sec) * hz + static_cast<unsigned long long>(ts.tv_nsec) * hz / 1000000000ull;
}

// Finds processes started before `before` that mention one of the folders or displays in their
// arguments or environment. A folder matches anywhere inside an item, so files below it count. A
// display must be a whole argument or the whole DISPLAY value, so ":9" does not match ":99".
std::vector<Process> processes_naming(const std::vector<std::string>& folders,
                                      const std::vector<std::string>& displays, unsigned long long before) {
    std::vector<Process> out;
    each_process([&](pid_t pid, const fs::path& proc, const Stat& st) {
        if (st.state == 'Z' || st.started >= before) return;
        // The environment of another user's process is usually unreadable and comes back empty, so
        // such a process is found by its command line alone.
        const auto args = split_nul(read_file(proc / "cmdline"));
        const auto env = split_nul(read_file(proc / "environ"));
        bool names = false;
        for (const auto& list : {args, env}) {
            for (const auto& item : list) {
                for (const auto& f : folders) names = names || item.find(f) != std::string::npos;
                for (const auto& d : displays) names = names || item == d || item == "DISPLAY=" + d;
            }
        }
        if (!names) return;
        std::string command;
        for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
        out.push_back({pid, command});
    });
    return out;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add entries.
std::vector<Ended> ended_so_far() {
    std::lock_guard lock(ended_mutex);
    return ended_list;
}

TempDir::TempDir() {
    // mkdtemp replaces the X characters inside this very buffer, so it needs a writable string,
    // and that string is the real path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "corvane-e2e-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    // The error code form keeps remove_all from throwing out of a destructor; whatever cannot be
    // removed stays behind.
    std::error_code ec;
    fs::remove_all(path, ec);
    note_ended(path.string(), false);
}

Display::Display() {
    // Xvfb picks a free display number and writes it out.
    std::vector<std::string> env = base_env();
    // "-displayfd 1" sends the number to standard output, which is the pipe that start_reporting
    // reads.
    std::string number;
    xvfb_ = start_reporting(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"}, env, &number);
    // Nothing was written, so the server ended or never ran. It is stopped here because the
    // destructor does not run for a constructor that throws.
    if (number.empty()) {
        stop(xvfb_);
        throw std::runtime_error("Xvfb did not start");
    }
    // The number 7 becomes ":7", the form that DISPLAY and xprop take.
    name_ = ":" + number;
    set_env(env, "DISPLAY", name_);
    // Nothing on this display may reach the test's own session bus.
    set_env(env, "DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    wm_ = spawn({"openbox", "--sm-disable"}, env, "/dev/null", "/dev/null");
    // Focus and full screen need the window manager running. It runs once it names its check
    // window on the root window, as every EWMH manager does; a fixed wait was either too long or,
    // on a busy machine, too short.
    const std::string check = "xprop -display " + name_ + " -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    // `waited` adds up the sleeps only, so the 60 seconds come on top of the time spent running
    // xprop.
    for (auto waited = 0ms; command_output(check).find("window id #") == std::string::npos; waited += 10ms) {
        const bool ended = ::waitpid(wm_, nullptr, WNOHANG) == wm_;
        if (ended || waited > 60s) {
            // The waitpid above has already reaped openbox, so its pid may belong to another
            // process by now; -1 turns the next stop() into a no-op.
            if (ended) wm_ = -1;
            stop(wm_);
            stop(xvfb_);
            throw std::runtime_error("openbox did not take the screen of " + name_);
        }
        std::this_thread::sleep_for(10ms);
    }
}

// The window manager goes first, as it is a client of the server. The display is noted only once
// both have been stopped.
Display::~Display() {
    stop(wm_);
    stop(xvfb_);
    note_ended(name_, true);
}

// Each bus has its configuration and socket inside `dir`, so buses in different folders do not
// meet. The folder must exist already and outlive the bus.
SessionBus::SessionBus(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    // The stream is a temporary: it closes at the end of this statement, so the whole file is
    // written before the daemon reads it.
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // The daemon prints its address to the pipe, so a line received means there is an address to
    // connect to. "--nofork" keeps pid_ the daemon's own pid, which the destructor needs.
    pid_ = start_reporting({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                           base_env(), &address_);
    if (address_.empty()) {
        stop(pid_);
        throw std::runtime_error("the session bus did not start");
    }
}

SessionBus::~SessionBus() { stop(pid_); }

// Starts a Secret Service on this bus. What it stores goes below `home`, so passing the same home
// again finds the same items, while `runtime` is for this one run. A daemon that fails, or does
// not join the bus in time, gives false rather than an exception.
bool SessionBus::start_keyring(const fs::path& home, const fs::path& runtime) {
    std::vector<std::string> env = base_env();
    set_env(env, "HOME", home.string());
    set_env(env, "XDG_DATA_HOME", (home / "share").string());
    set_env(env, "XDG_CONFIG_HOME", (home / "cfg").string());
    set_env(env, "XDG_RUNTIME_DIR", runtime.string());
    set_env(env, "DBUS_SESSION_BUS_ADDRESS", address_);
    std::error_code ec;
    fs::create_directories(home / "share", ec);
    fs::create_directories(home / "cfg", ec);
    fs::create_directories(runtime, ec);
    // Sets the mode to exactly owner-only, whatever the umask left or the folder had before.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace, ec);
    // It returns once the daemon it forks is on the bus; that daemon ends when
    // the bus goes.
    const std::string password = "test-keyring-password";
    // The password goes in through standard input, and no output line is asked for, so the call
    // returns without waiting for the daemon.
    pid_t pid = start_reporting({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"}, env,
                                nullptr, &password);
    int status = 0;
    // This waits for the process started above, not for the daemon it leaves behind. A missing
    // program shows up here as status 127 and counts as not available.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    // The daemon joins the bus a moment after that; one that has not joined
    // when the bus ends never learns of it and stays.
    const std::string query = "dbus-send --bus='" + address_ +
                              "' --print-reply=literal --dest=org.freedesktop.DBus / "
                              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    // Asks the bus up to 200 times, 25 ms apart, whether the service's name has an owner: 5
    // seconds of sleep plus the queries. A failed query gives no "true" and is simply tried again.
    for (int i = 0; i < 200; ++i) {
        std::string reply;
        if (FILE* p = ::popen(query.c_str(), "r")) {
            char buf[128];
            while (std::fgets(buf, sizeof buf, p)) reply += buf;
            ::pclose(p);
        }
        if (reply.find("true") != std::string::npos) return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

Keyring::Keyring() {
    // Whether a Secret Service can start here at all, once per suite.
    TempDir probe;
    {
        // The inner block ends the bus before wait_gone runs. The daemon leaves only when its bus
        // does, so waiting with the bus still up would use the full time for nothing.
        SessionBus bus(probe.path);
        ok_ = bus.start_keyring(dir_.path, probe.path / "run");
    }
    // The daemon is found by its runtime folder, which lies below the probe folder and stands in
    // its environment. It has to be gone before other buses use the same dir_.
    wait_gone(probe.path);
}

// The order matters: the bus must be up before the keyring joins it, and both before the program
// starts with that bus address. Without `wait_ready` the constructor returns right after the
// start, and the first request connects.
Client::Client(const std::string& display, Env extra, bool wait_ready, const Keyring* keyring) {
    std::vector<std::string> env = base_env();
    const fs::path h = home_.path;
    fs::create_directories(h / "ctl");
    fs::permissions(h / "ctl", fs::perms::owner_all, fs::perm_options::replace);
    bus_ = std::make_unique<SessionBus>(h);
    // The stored items come from the shared keyring home, while the bus and the runtime folder
    // belong to this client alone.
    if (keyring && !bus_->start_keyring(keyring->home(), h / "keyring-run"))
        throw std::runtime_error("the Secret Service did not start");
    set_env(env, "DBUS_SESSION_BUS_ADDRESS", bus_->address());
    set_env(env, "HOME", h.string());
    set_env(env, "XDG_DATA_HOME", (h / "share").string());
    set_env(env, "XDG_CONFIG_HOME", (h / "config").string());
    set_env(env, "XDG_CACHE_HOME", (h / "cache").string());
    set_env(env, "XDG_RUNTIME_DIR", std::nullopt);
    // With this unset, the toolkit cannot pick the Wayland session of whoever runs the tests over
    // the X display given here.
    set_env(env, "WAYLAND_DISPLAY", std::nullopt);
    set_env(env, "CORVANE_CONTROL_DIR", (h / "ctl").string());
    set_env(env, "CORVANE_RESOURCE_DIR", source_dir().string());
    // These three switch off WebKit's DMA-BUF renderer, make Mesa draw on the processor, and keep
    // the accessibility bridge from starting, so the run depends less on the machine's graphics
    // and desktop.
    set_env(env, "WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    set_env(env, "LIBGL_ALWAYS_SOFTWARE", "1");
    set_env(env, "NO_AT_BRIDGE", "1");
    // An empty name removes DISPLAY altogether, for a start without any screen.
    set_env(env, "DISPLAY", display.empty() ? std::nullopt : std::optional<std::string>(display));
    // Applied last, so a test can override any setting made above.
    for (const auto& [k, v] : extra) set_env(env, k, v);
    // Both times are taken just before the spawn, so process creation is part of a measured start.
    // The steady clock suits durations; the epoch time can be compared with times a page reports.
    started_ = std::chrono::steady_clock::now();
    started_epoch_ms_ = epoch_ms();
    pid_ = spawn({client_binary().string()}, env, h / "client.out", h / "client.err");
    if (!wait_ready) return;
    connect();
    // Ready when the main document has loaded and the bridge is in place.
    for (int i = 0; i < 300; ++i) {
        // eval throws as long as no document can answer, which is normal during the start, so a
        // failure only means another round: up to 300 with 50 ms between them.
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
    // running() reaps a client that has ended, after which stop() could no longer wait for its
    // pid; that is why the other branch watches the group instead.
    if (running()) {
        stop(pid_);
    } else {
        // WebKit's helpers outlive the client for a moment: the network
        // process writes local storage out once the client has gone. Let them
        // end by themselves (the next client may read what they wrote); only
        // leftovers are killed.
        for (int i = 0; i < 500 && group_alive(pid_); ++i) std::this_thread::sleep_for(10ms);
        ::kill(-pid_, SIGKILL);
    }
    // Done by hand because members are destroyed only after this body, and wait_gone needs the bus
    // ended first. The home folder must still exist until its last users have gone.
    bus_.reset();
    wait_gone(home_.path);
}

// Polls until the control socket accepts a connection: 4800 rounds of 25 ms, two minutes of sleep.
// A client that dies meanwhile is reported at once, with its error output.
void Client::connect() {
    const fs::path path = home_.path / "ctl" / "control.sock";
    // A ceiling for a client that hangs, not a speed check: on a busy machine the start takes long.
    for (int i = 0; i < 4800; ++i) {
        if (!running()) throw std::runtime_error("client ended before its control socket opened: " + stderr_text());
        // The file may exist before the client listens on it, so a refused connection is just
        // another round, each with a fresh socket.
        if (fs::exists(path)) {
            int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // One byte less than the field is copied into a zeroed structure, so the path stays
            // terminated.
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

// Sends one request and blocks until one full line has come back, taking replies in the order of
// the requests. sock_ and buffer_ have no lock, so calls on one client must not overlap.
Json Client::request(const Json& req) {
    if (sock_ < 0) connect();
    // dump() escapes line breaks inside strings, so the newline added here is the only one and
    // marks the end of the request, even for scripts of many lines.
    std::string line = req.dump() + "\n";
    for (std::size_t off = 0; off < line.size();) {
        // MSG_NOSIGNAL turns writing to a client that has gone into an error result; otherwise
        // SIGPIPE would end the whole test program.
        ssize_t n = ::send(sock_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("control socket closed");
        off += std::size_t(n);
    }
    for (;;) {
        // A read may bring part of a line or more than one. Bytes after the newline stay in
        // buffer_ for the next call, which looks there before it reads the socket.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            Json reply = Json::parse(buffer_.substr(0, nl));
            buffer_.erase(0, nl + 1);
            return reply;
        }
        char chunk[65536];
        ssize_t n = ::recv(sock_, chunk, sizeof(chunk), 0);
        // 0 means the client closed the connection; a half-received line is not parsed.
        if (n <= 0) throw std::runtime_error("control socket closed");
        buffer_.append(chunk, std::size_t(n));
    }
}

// `js` is the body of a function, so it has to `return` its answer, and it may use await, as
// signed_in_workspace does. A reply without "ok" counts as a failure and throws, which the polling
// callers catch as not ready.
Json Client::eval(const std::string& js, const std::string& window) {
    Json reply = request({{"op", "eval"}, {"window", window}, {"js", js}});
    if (!reply.value("ok", false)) throw std::runtime_error("eval failed: " + reply.value("error", std::string()));
    return reply["value"];
}

Json Client::windows() { return request({{"op", "windows"}})["value"]; }

// Gives a null Json when no window has the label, so callers can compare with nullptr.
Json Client::window(const std::string& label) {
    for (const auto& w : windows()) {
        if (w["label"] == label) return w;
    }
    return nullptr;
}

// Does not block. A child's status can be collected only once, so it is saved for wait_exit, and
// exited_ prevents a second question about a pid that may have been reused.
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

// No value means the client was still running when the limit passed; it is not stopped for that.
std::optional<int> Client::wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // The shell's convention for a death by signal: SIGKILL, 9, gives 137 and SIGSEGV, 11, gives
    // 139.
    return 128 + WTERMSIG(status_);
}

std::string Client::stderr_text() const { return read_file(home_.path / "client.err"); }

// Runs the command through the shell and returns its standard output alone. The exit status is
// dropped, so a failed command looks like one that printed little or nothing.
std::string command_output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe.get())) out += buf;
    return out;
}

// Makes a resource folder holding the web files and the one tool built from `entry`, at
// web/dist/<address>. The folder lives as long as the returned pointer, so keep that until the
// client using it has ended.
std::unique_ptr<TempDir> resources_with_tool(const fs::path& entry, const std::string& address) {
    auto dir = std::make_unique<TempDir>();
    const fs::path web = dir->path / "web";
    fs::copy(source_dir() / "web", web, fs::copy_options::recursive);
    // Takes out the tools already built in the source tree, so dist holds just the one built
    // below.
    fs::remove_all(web / "dist");
    // The test form: the tests read the tool's automation probe.
    const std::string build = "node '" + (source_dir() / "scripts" / "build-tools.mjs").string() + "' --entry '" +
                              entry.string() + "' --out '" + (web / "dist" / address).string() + "' --test-seams > '" +
                              (dir->path / "build.log").string() + "' 2>&1";
    if (std::system(build.c_str()) != 0) throw std::runtime_error("the tool in " + entry.string() + " did not build");
    return dir;
}

namespace {
// Where the building editor keeps its scene in the documents' local storage.
constexpr const char* kEditorSceneKey = "'mostrel-editor-scene'";
}  // namespace

// Builds a script that shows the workspace without a sign-in by swapping the two shells, with a
// project set as active first if one is given. The braces keep `state` in its own scope, so more
// code, including its own names, can follow in the same script.
std::string signed_in_workspace(const std::optional<WorkspaceProject>& project) {
    std::string js = "{\n";
    if (project) {
        // dump() writes the texts as quoted, escaped literals that are valid JavaScript, so a
        // quote or backslash in a name or path does not break the script.
        js += "const { state } = await import('/js/state.js');\n"
              "state.projects = [{ id: 'p1', name: " + Json(project->name).dump() + ", savePath: " +
              Json(project->save_path).dump() + ", images: [] }];\n"
              "state.activeProjectId = 'p1';\n";
    }
    js += R"JS(document.getElementById('loginShell').hidden = true;
        document.getElementById('appShell').hidden = false;
        }
        )JS";
    return js;
}

// Builds a script that writes a scene of one site, building and level, plus up to four walls, into
// local storage. scene.more runs inside the same block just before the saving, so it can use
// `nodes`, `level`, `id` and `corners` to add to the scene.
std::string stored_editor_scene(const EditorScene& scene) {
    // There are only four corners to start from; a larger count would claim walls that the slice
    // below cannot supply.
    if (scene.walls < 0 || scene.walls > 4) throw std::invalid_argument("a room has 0 to 4 walls");
    // The room is centred on the origin: width 6 and depth 4 give x = 3 and z = 2, so the corners
    // run (-3,-2), (3,-2), (3,2), (-3,2).
    const double x = scene.width / 2, z = scene.depth / 2;
    const Json corners = {{-x, -z}, {x, -z}, {x, z}, {-x, z}};
    // Wall i goes from corner i to corner (i + 1) % 4, so a fourth wall closes the ring back to
    // the first corner, and three walls leave that side open. Each wall is entered both in `nodes`
    // and among the level's children. Ids are padded to 16 digits, so the first wall is
    // wall_0000000000000001.
    return "{\nconst walls = " + std::to_string(scene.walls) + ", corners = " + corners.dump() +
           ", levelHeight = " + Json(scene.level_height).dump() + ";" + R"JS(
        const id = (p, n) => `${p}_${String(n).padStart(16, '0')}`;
        const level = id('level', 1);
        const nodes = {
          [id('site', 1)]: { object: 'node', id: id('site', 1), type: 'site', parentId: null, children: [id('building', 1)] },
          [id('building', 1)]: { object: 'node', id: id('building', 1), type: 'building', parentId: id('site', 1), children: [level] },
          [level]: { object: 'node', id: level, type: 'level', parentId: id('building', 1), children: [], level: 0, height: levelHeight },
        };
        corners.slice(0, walls).forEach((c, i) => {
          const w = id('wall', i + 1);
          nodes[w] = { object: 'node', id: w, type: 'wall', parentId: level, children: [], start: c, end: corners[(i + 1) % 4], thickness: 0.3, height: 3 };
          nodes[level].children.push(w);
        });
        )JS" + scene.more + "\nlocalStorage.setItem(" + kEditorSceneKey +
           ", JSON.stringify({ nodes, rootNodeIds: [id('site', 1)] }));\n}\n";
}

// The key constant already carries its JavaScript quotes, so it must not be quoted again.
std::string no_editor_scene() { return std::string("localStorage.removeItem(") + kEditorSceneKey + ");\n"; }

std::string open_editor_mode() { return "document.querySelector('.mode-item[data-mode=\"AI建模2\"]').click();\n"; }

// Here `scene` is the exact text to store, not script, so it can be any string, even one that is
// no valid scene. It is stored before the click, to be in place when the editor opens.
std::string open_editor_with_scene(const std::string& scene) {
    return "localStorage.setItem(" + std::string(kEditorSceneKey) + ", " + Json(scene).dump() + ");\n" +
           signed_in_workspace() + open_editor_mode() + "return true;";
}

// Makes a resource folder with the built editor plus `page`, saved as run.js in web/<folder>
// beside the source modules copied for it. editor_module_loader with the same folder name loads
// it.
std::unique_ptr<TempDir> resources_with_editor_page(const fs::path& page, const std::string& folder) {
    auto dir = std::make_unique<TempDir>();
    // Linked files share their content with the source tree, so nothing may write into them in
    // place. Hard links also need the temporary folder on the same file system as the sources;
    // fs::copy throws otherwise.
    const fs::path src = source_dir();
    // Hard links: the copy costs nothing and no link leads out of the root.
    fs::copy(src / "web", dir->path / "web", fs::copy_options::recursive | fs::copy_options::create_hard_links);
    fs::copy(src / "client" / "icons", dir->path / "icons", fs::copy_options::recursive);
    const fs::path out = dir->path / "web" / folder;
    fs::create_directories(out / "app" / "capture");
    fs::create_directories(out / "host");
    const fs::path editor = src / "web" / "AIModel2" / "src";
    fs::copy_file(editor / "app" / "capture" / "exports.js", out / "app" / "capture" / "exports.js");
    fs::copy_file(editor / "host" / "bridge.js", out / "host" / "bridge.js");
    fs::copy_file(page, out / "run.js");
    fs::copy_file(src / "client" / "tests" / "e2e" / "pages" / "glb-bytes.js", out / "glb-bytes.js");
    if (!fs::exists(dir->path / "web" / "dist" / "AIModel2" / "index.html"))
        throw std::runtime_error("the editor is not built (npm run build)");
    return dir;
}

// Meant as the body for in_editor, which defines `d`. Its answer true means only that the script
// element was added; the module loads and runs later, so its result has to be polled for.
std::string editor_module_loader(const std::string& folder) {
    return R"JS(
        const s = d.createElement('script');
        s.type = 'module';
        s.src = '/)JS" + folder + R"JS(/run.js';
        d.head.append(s);
        return true;)JS";
}

// Acts on whichever window is active on that display, so the main window must have the focus when
// this is called.
void shrink_main_window(const Display& display) {
    (void)std::system(("DISPLAY=" + display.name() + " xdotool getactivewindow windowsize 1180 760").c_str());
}

namespace {

// Reads four bytes, highest first: 00 00 01 02 gives 258. Without the cast to unsigned char, bytes
// above 127 would be sign-extended and spoil the higher bits. The caller makes sure that at + 4
// lies within the string.
std::uint32_t be32(const std::string& b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) | (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

// Returns the pixels of `r` in the window, four bytes each, row after row from the top and without
// padding. The rectangle is clipped to the window, so the result may be shorter than asked for, or
// empty.
std::string window_pixels(const Display& display, std::uint64_t xid, const PixelRect& r) {
    std::string dump;
    {
        const std::string command = "DISPLAY=" + display.name() + " xwd -silent -id " + std::to_string(xid);
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        char buf[65536];
        for (std::size_t n; pipe && (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) dump.append(buf, n);
    }
    // Covers every header field read below, the last of which ends at byte 80.
    if (dump.size() < 100) throw std::runtime_error("xwd gave no picture");
    const std::uint32_t header = be32(dump, 0), width = be32(dump, 16), height = be32(dump, 20);
    const std::uint32_t bpp = be32(dump, 44), line = be32(dump, 48), colours = be32(dump, 76);
    if (bpp != 32) throw std::runtime_error("unexpected xwd depth");
    // The pixels follow the header and the colour table of 12-byte entries: a header of 104 bytes
    // and 256 colours put them at 104 + 3072 = 3176.
    const std::size_t start = header + std::size_t(colours) * 12;
    std::string out;
    for (int y = std::max(0, r.y); y < std::min<int>(height, r.y + r.height); ++y) {
        const int x0 = std::max(0, r.x), x1 = std::min<int>(width, r.x + r.width);
        const std::size_t at = start + std::size_t(y) * line + std::size_t(x0) * 4;
        if (x1 > x0 && at + std::size_t(x1 - x0) * 4 <= dump.size()) out.append(dump, at, std::size_t(x1 - x0) * 4);
    }
    return out;
}

// Does nothing unless the environment variable names a folder, so ordinary runs pay neither the
// wait nor the resize.
void keep_screenshot(const Display& display, const std::string& name, bool at_minimum_size) {
    const char* dir = std::getenv("CORVANE_E2E_TOOL_SHOTS");
    if (!dir) return;
    if (at_minimum_size) shrink_main_window(display);
    // A fixed pause for the window to settle and repaint, taken without a resize too.
    std::this_thread::sleep_for(800ms);
    (void)std::system(("DISPLAY=" + display.name() + " xwd -root -silent > '" + std::string(dir) + "/" + name + ".xwd'").c_str());
}

// Wraps `body` so that it runs with the editor's frame, document and window as `f`, `d` and `w`.
// Until the frame is ready the script answers null, so a poller can tell "not yet" from a real
// answer; the body must return something else.
std::string in_editor(const std::string& body) {
    return R"JS(
        const f = document.getElementById('tarvik2Frame');
        if (!f || f.dataset.ready !== 'true' || !f.contentDocument) return null;
        const d = f.contentDocument;
        const w = f.contentWindow;
        if (d.documentElement.dataset.viewReady !== 'true') return null;
        )JS" + body;
}

// Writes a DXF drawing, in which a line with a group code alternates with a line holding its
// value. Unit code 4 is millimetres, so this is a room of 6 by 4 metres whose walls are drawn as
// pairs of parallel lines.
std::string room_dxf() {
    std::ostringstream e;
    // Handles must be unique in a drawing and are written in hexadecimal. Counting up from 100
    // keeps the lines clear of 2 and 10, used by the layer table.
    int handle = 0x100;
    auto line = [&](double x1, double y1, double x2, double y2) {
        e << "0\nLINE\n5\n" << std::hex << std::uppercase << handle++ << std::dec << "\n100\nAcDbEntity\n8\nWALL\n"
          << "10\n" << x1 << "\n20\n" << y1 << "\n30\n0\n11\n" << x2 << "\n21\n" << y2 << "\n31\n0\n";
    };
    // Each outer line is followed by its inner partner 240 further in; the last pair is a
    // partition 120 thick, from x 3000 to 3120.
    line(0, 0, 6000, 0), line(240, 240, 5760, 240);
    line(6000, 0, 6000, 4000), line(5760, 240, 5760, 3760);
    line(6000, 4000, 0, 4000), line(5760, 3760, 240, 3760);
    line(0, 4000, 0, 0), line(240, 3760, 240, 240);
    line(3000, 240, 3000, 3760), line(3120, 240, 3120, 3760);
    return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1032\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n"
           "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n5\n2\n70\n1\n0\nLAYER\n5\n10\n100\nAcDbSymbolTableRecord\n"
           "100\nAcDbLayerTableRecord\n2\nWALL\n70\n0\n62\n7\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n"
           "0\nSECTION\n2\nENTITIES\n" + e.str() + "0\nENDSEC\n0\nEOF\n";
}

// Takes a copy, so sorting leaves the caller's order alone. 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5,
// and an empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Parent of every process, from /proc.
static std::map<pid_t, pid_t> parents() {
    // Unlike each_process, this walk includes the test process, so a tree may be rooted at it.
    // Zombies are left out.
    std::map<pid_t, pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid && state != 'Z') out[std::stoi(name)] = static_cast<pid_t>(ppid);
    }
    return out;
}

// `root` and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
    // One picture of all parents is taken first and then searched, so a process started during the
    // search is not seen. The result includes `root` even if it has already ended.
    const auto par = parents();
    std::vector<pid_t> tree{root};
    // The map is ordered by pid, not by depth, and pids wrap around, so a child can come before
    // its parent. With root 50, 60 a child of 50 and 40 a child of 60, the first pass adds 60 and
    // the second 40; a pass that adds nothing ends the search.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : par) {
            if (std::find(tree.begin(), tree.end(), pid) == tree.end() &&
                std::find(tree.begin(), tree.end(), ppid) != tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
        }
    }
    return tree;
}

// The kernel cuts this name to 15 characters; a process that has gone gives an empty string.
std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// "WebKitWebProcess" has 16 characters, so the name to look for lacks its last letter.
std::vector<pid_t> web_processes(pid_t root) {
    std::vector<pid_t> out;
    for (pid_t p : process_tree(root))
        if (process_name(p).rfind("WebKitWebProces", 0) == 0) out.push_back(p);
    return out;
}

// CPU time (user + system) used so far by `root` and its descendants, in ms: on a shared
// machine it tells more about a change than the wall time does.
double cpu_ms(pid_t root) {
    // Only processes alive now are counted, so time used by a helper that has since ended is
    // missing, and a later sum can be lower than an earlier one.
    double ticks = 0;
    for (pid_t p : process_tree(root)) {
        std::ifstream in("/proc/" + std::to_string(p) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // Skips the parenthesis and the space after it, so the first word read is field 3.
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i >= 14) ticks += std::stod(field);
        }
    }
    // At 100 ticks a second, 250 ticks are 2500 ms.
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Has the same origin as Date.now() in a page, so the two can be compared. It follows changes to
// the system clock, so use the steady clock for plain durations.
double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Turns an exception into a message and the result 1, ready to be returned from main.
int run_benchmark(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The close request waits for its answer before the wait for the exit begins. The outcome of that
// wait is dropped, so the client may still be running on return; its destructor then stops it.
void close_client(Client& client, std::chrono::milliseconds limit) {
    client.request({{"op", "close"}, {"window", "main"}});
    client.wait_exit(limit);
}

// Runs `probe` until `seen` accepts its answer. An eval that fails, as during a page load, is
// passed on as null, so `seen` must accept null as input. The limit is checked after each probe,
// so there is at least one try, and the error quotes the last answer.
void poll_page(Client& client, const std::string& window, const std::string& probe,
               const std::function<bool(const Json&)>& seen, std::chrono::milliseconds limit, const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Json v;
        try {
            v = client.eval(probe, window);
        } catch (const std::exception&) {
            v = nullptr;
        }
        if (seen(v)) return;
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error(what + ": not within the limit; last answer " + v.dump());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Points the page at `origin`, reloads it and fills in the form without sending it. Setting a
// field's value from script fires no event, so an input event is dispatched by hand for the page
// to notice the text.
void fill_sign_in_form(Client& client, const std::string& origin, const std::string& user, const std::string& password) {
    // The reload comes after the answer (a document going away while it answers gives no answer),
    // and the old document is marked, so the wait cannot pass on it.
    client.eval("window.__beforeSignIn = true; localStorage.setItem('corvane.client.config', JSON.stringify({ serverUrl: " +
                Json(origin).dump() + " })); setTimeout(() => location.reload(), 0); return true;");
    // All conditions must hold in one answer: the mark of the old document gone, loading complete,
    // the button enabled and the notice showing the expected title.
    const Json ready = wait_until([&] {
        return client.eval(R"JS(
            const button = document.getElementById('loginButton');
            return !window.__beforeSignIn && document.readyState === 'complete' && !!button && !button.disabled
                && document.getElementById('noticeTitle')?.textContent === '本地服务';)JS");
    }, 60s);
    if (ready != true) throw std::runtime_error("the sign-in form did not get ready: " + client.stderr_text());
    client.eval(R"JS(
        const type = (id, value) => {
          const input = document.getElementById(id);
          input.value = value;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        };
        type('username', )JS" + Json(user).dump() + R"JS();
        type('password', )JS" + Json(password).dump() + R"JS();
        return true;)JS");
}

// `before_click` runs in the same script as the click, so an observer it sets up is in place
// before the sign-in begins. It must not return, or the click would be skipped.
void sign_in_through_form(Client& client, const std::string& origin, const std::string& user, const std::string& password,
                          const std::string& before_click) {
    fill_sign_in_form(client, origin, user, password);
    client.eval(before_click + R"JS(
        document.getElementById('loginButton').click();
        return true;)JS");
    // Both conditions count, so a moment with the two shells visible together does not pass as
    // signed in.
    const Json shown = wait_until([&] {
        return client.eval(R"JS(
            const shown = (id) => { const el = document.getElementById(id); return !!el && !el.hidden && getComputedStyle(el).display !== 'none'; };
            return shown('appShell') && !shown('loginShell');)JS");
    }, 60s);
    if (shown != true) {
        // Gathers the form's message for the error text only. If that fails too, it stays null and
        // the sign-in failure is still the one reported.
        Json said;
        try {
            said = client.eval("return { message: document.getElementById('loginMessage')?.textContent ?? null, "
                               "name: document.getElementById('username')?.value ?? null };");
        } catch (const std::exception&) {
        }
        throw std::runtime_error("the workspace did not show (the form: " + said.dump() + "): " + client.stderr_text());
    }
}

// Builds a script that re-arms a 10 ms timer and records when it comes back late, as it does while
// the page's thread is busy. Ticks at 1000 and 1130 record [1000, 130]. It also notes when the
// workspace first shows, so run it before that, or the time of installing is taken instead. A
// second run in the same document changes nothing, and without a return it can stand before other
// code.
std::string watch_busy_stretches() {
    return R"JS(
        if (!window.__busy) {
          const busy = window.__busy = { gaps: [], shown: null };
          let last = performance.now();
          const tick = () => {
            const now = performance.now();
            if (now - last > 50) busy.gaps.push([last, now - last]);
            last = now;
            if (!busy.stopped) setTimeout(tick, 10);
          };
          setTimeout(tick, 10);
          const shell = document.getElementById('appShell');
          const seen = () => { if (busy.shown === null && shell && !shell.hidden) busy.shown = performance.now(); };
          seen();
          if (shell) new MutationObserver(seen).observe(shell, { attributes: true, attributeFilter: ['hidden'] });
        }
        )JS";
}

// Reports the recorded stretches that fall in a span starting `from_ms` after the workspace
// showed, each cut to that span. Shown at 2000, with from 500 and span 1000, the span is 2500 to
// 3500, so [2400, 300] counts as 200 and is listed as [400, 200]. The answer is null until the
// workspace has shown.
std::string busy_stretches_after_show(double from_ms, double span_ms) {
    return "const from = " + std::to_string(from_ms) + ", span = " + std::to_string(span_ms) + ";" + R"JS(
        const busy = window.__busy;
        if (!busy || busy.shown === null) return null;
        const a = busy.shown + from, b = a + span;
        const inside = busy.gaps
          .map(([at, length]) => [at, Math.min(at + length, b) - Math.max(at, a)])
          .filter(([, length]) => length > 0);
        const lengths = inside.map(([, length]) => length);
        return { longest: lengths.length ? Math.max(...lengths) : 0, over50: lengths.filter((l) => l > 50).length,
                 over100: lengths.filter((l) => l > 100).length,
                 gaps: inside.map(([at, length]) => [Math.round(at - busy.shown), Math.round(length)]) };)JS";
}

}  // namespace corvane::e2e
