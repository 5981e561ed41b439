#pragma once

// Sends commands as the shell does: one request to a command table, one answer.

#include "lib/commands/registry.h"

#include <future>
#include <optional>
#include <string>

namespace corvane::test_support {

// The answer arrives on the future; a name the table lacks answers its
// not-found text at once. A second answer to one request fails the test.
// No arguments (nullopt) stand for a call with a bytes payload.
std::future<Outcome> start(commands::Registry& registry, const std::string& name, std::optional<Json> args,
                           shell::Shell* app = nullptr, const std::string& window = "main");
inline std::future<Outcome> start(commands::Registry& registry, const std::string& name, Json args,
                                  shell::Shell* app = nullptr, const std::string& window = "main") {
    return start(registry, name, std::optional<Json>(std::move(args)), app, window);
}

// Waits (in real time, at most 30 s) for the answer; else "no answer".
Outcome call(commands::Registry& registry, const std::string& name, std::optional<Json> args,
             shell::Shell* app = nullptr, const std::string& window = "main");
inline Outcome call(commands::Registry& registry, const std::string& name, Json args, shell::Shell* app = nullptr,
                    const std::string& window = "main") {
    return call(registry, name, std::optional<Json>(std::move(args)), app, window);
}

// The same against the application's table.
inline Outcome call(const std::string& name, Json args, shell::Shell* app = nullptr,
                    const std::string& window = "main") {
    return call(commands::application_registry(), name, std::move(args), app, window);
}

}  // namespace corvane::test_support
