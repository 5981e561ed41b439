#pragma once

// A private Secret Service for one test process: its own D-Bus session bus
// and gnome-keyring-daemon, with HOME and the XDG folders in a temporary
// folder, so nothing touches the real keyring.

#include <filesystem>
#include <string>

namespace corvane::test_support {

class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    bool ok() const { return ok_; }
    const std::filesystem::path& home() const { return home_; }

private:
    std::filesystem::path home_;
    int bus_pid_ = -1;
    bool ok_ = false;
};

}  // namespace corvane::test_support
