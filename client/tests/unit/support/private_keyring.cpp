/*
 * Builds the private keyring in an order that matters: the folders and environment first, then the
 * bus, then the keyring daemon, because each process inherits what was set before it. A step that
 * fails returns early and leaves ok() false. The destructor ends the bus and deletes the folder,
 * but the environment stays changed for the rest of the process.
 */
#include "private_keyring.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace corvane::test_support {

PrivateKeyring::PrivateKeyring() {
    char tmpl[] = "/tmp/corvane-keyring-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    home_ = tmpl;
    std::filesystem::create_directories(home_ / "share");
    std::filesystem::create_directories(home_ / "cfg");
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!bus) return;
    char addr[512] = {0}, pid[64] = {0};
    bool read = fgets(addr, sizeof addr, bus) && fgets(pid, sizeof pid, bus);
    pclose(bus);
    if (!read) return;
    std::string a(addr);
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
    setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
    bus_pid_ = std::atoi(pid);
    FILE* keyring = popen("gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1", "w");
    if (!keyring) return;
    fputs("test-keyring-password", keyring);
    // pclose ends the password input, then waits for the command's exit status.
    ok_ = pclose(keyring) == 0;
}

PrivateKeyring::~PrivateKeyring() {
    // The keyring daemon leaves with its bus.
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

}  // namespace corvane::test_support
