#include "tarvik_cad/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace corvane::tarvik_cad {

namespace {

// The normalizer writes one line to each stream; anything past this is noise.
constexpr std::size_t kOutputCap = 256 * 1024;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there without blocking; false once the writer has closed.
bool read_some(int fd, std::string& into) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            std::size_t room = into.size() < kOutputCap ? kOutputCap - into.size() : 0;
            into.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

Result<Child> Child::start(const std::filesystem::path& program, const std::vector<std::string>& args) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) ::close(fd);
        return fail(errno_text(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return fail(errno_text(rc));
    }
    ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    Child c;
    c.pid_ = pid;
    c.out_fd_ = out_pipe[0];
    c.err_fd_ = err_pipe[0];
    return c;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), out_fd_(o.out_fd_), err_fd_(o.err_fd_), reaped_(o.reaped_), exit_code_(o.exit_code_),
      out_(std::move(o.out_)), err_(std::move(o.err_)) {
    o.pid_ = -1;
    o.out_fd_ = -1;
    o.err_fd_ = -1;
    o.reaped_ = true;
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        kill_now();
        reap();
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

Result<bool> Child::ended() {
    if (reaped_) return true;
    siginfo_t info{};
    // WNOWAIT keeps the child a zombie: its id cannot be handed to another
    // process before reap(), so a signal sent by id up to then reaches it.
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
        if (errno == EINTR) continue;
        return fail(errno_text(errno));
    }
    return info.si_pid == pid_;
}

void Child::drain() {
    if (out_fd_ >= 0 && !read_some(out_fd_, out_)) close_fd(out_fd_);
    if (err_fd_ >= 0 && !read_some(err_fd_, err_)) close_fd(err_fd_);
}

void Child::kill_now() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

void Child::reap() {
    if (reaped_ || pid_ <= 0) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    if (r == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    // What the child wrote before it ended is still in the pipes; a grandchild
    // holding them open must not keep us here, so read only what is there.
    drain();
    close_fd(out_fd_);
    close_fd(err_fd_);
}

}  // namespace corvane::tarvik_cad
