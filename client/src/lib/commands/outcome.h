#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace corvane {

using Json = nlohmann::json;

// What a command body yields: a JSON value, or the error text the caller shows.
// Error texts cross the bridge unchanged, leading upper-case codes included.
class Outcome {
public:
    Outcome() : Outcome(true, nullptr, {}) {}  // null value; asio needs a default
    static Outcome value(Json v = nullptr) { return Outcome(true, std::move(v), {}); }
    static Outcome error(std::string text) { return Outcome(false, nullptr, std::move(text)); }

    bool ok() const { return ok_; }
    const Json& json() const { return value_; }
    Json& json() { return value_; }
    const std::string& error_text() const { return error_; }

private:
    Outcome(bool ok, Json v, std::string e) : ok_(ok), value_(std::move(v)), error_(std::move(e)) {}
    bool ok_;
    Json value_;
    std::string error_;
};

}  // namespace corvane
