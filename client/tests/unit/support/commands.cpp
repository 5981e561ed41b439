/*
 * Turns the callback style of a command registry into futures. start() wraps the reply callback
 * around a promise and passes the request to the registry; call() builds on it and blocks until
 * the answer or its time limit.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace corvane::test_support {

std::future<Outcome> start(commands::Registry& registry, const std::string& name, std::optional<Json> args,
                           shell::Shell* app, const std::string& window) {
    struct Answer {
        std::promise<Outcome> promise;
        std::atomic<int> count{0};
    };
    // Shared with the callback, which may run after start() has returned. The counter lets only
    // the first answer reach the promise, since a second set_value would throw.
    auto answer = std::make_shared<Answer>();
    auto f = answer->promise.get_future();
    commands::Request req{name, std::move(args), window, app, [answer, name](Outcome o) {
                              if (answer->count.fetch_add(1) == 0)
                                  answer->promise.set_value(std::move(o));
                              else
                                  ADD_FAILURE() << name << " answered more than once";
                          }};
    if (!registry.handle(std::move(req))) {
        std::promise<Outcome> missing;
        missing.set_value(Outcome::error(commands::Registry::not_found_text(name)));
        return missing.get_future();
    }
    return f;
}

Outcome call(commands::Registry& registry, const std::string& name, std::optional<Json> args, shell::Shell* app,
             const std::string& window) {
    auto f = start(registry, name, std::move(args), app, window);
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Outcome::error("no answer");
    return f.get();
}

}  // namespace corvane::test_support
