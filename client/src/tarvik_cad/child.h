#pragma once

// One child program started with an argument vector (no shell), its standard
// output and error on pipes that are drained while it runs, so a chatty child
// can never block on a full pipe.

#include "lib/util/result.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tarvik_cad {

class Child {
public:
    // Starts `program` with `args` (argv[0] is the program path). On failure
    // no child exists and the error is the system's.
    static Result<Child> start(const std::filesystem::path& program, const std::vector<std::string>& args);

    Child(Child&& o) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    // A child still unreaped here is killed and reaped: no error path leaves one running.
    ~Child();

    pid_t pid() const { return pid_; }

    // Whether the child has ended, without reaping it, so its process id stays
    // reserved until reap(). Fails when the query failed.
    Result<bool> ended();
    // Reads what the pipes hold now (each kept up to a cap).
    void drain();
    void kill_now();
    // Waits for the child and collects its status and the rest of its output.
    void reap();
    bool reaped() const { return reaped_; }

    // After reap(): the exit code, or nullopt when a signal ended the child.
    std::optional<int> exit_code() const { return exit_code_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    Child() = default;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    std::optional<int> exit_code_;
    std::string out_;
    std::string err_;
};

}  // namespace corvane::tarvik_cad
