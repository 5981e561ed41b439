#pragma once

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Moves a value into the order-keeping form; objects keep Json's (sorted) order.
// Strings and arrays are moved, not copied: answers can hold large data URLs.
OrderedJson to_ordered(Json&& v);

// What a command body yields: a JSON value, or the error text the caller shows.
// Error texts cross the bridge unchanged, leading upper-case codes included.
// The value keeps its object keys in the order they were built, so records
// with a declared field order reach the page in that order.
class Outcome {
public:
    Outcome() : Outcome(true, nullptr, {}) {}  // null value; asio needs a default
    static Outcome value(OrderedJson v = nullptr) { return Outcome(true, std::move(v), {}); }
    // From a plain value (its keys in ascending order).
    template <class J, std::enable_if_t<std::is_same_v<std::decay_t<J>, Json>, int> = 0>
    static Outcome value(J&& v) {
        return Outcome(true, to_ordered(Json(std::forward<J>(v))), {});
    }
    static Outcome error(std::string text) { return Outcome(false, nullptr, std::move(text)); }
    // The command answer of a result: its value (a list of values as an array),
    // or its error text; a Done<> answers null.
    template <class T>
    static Outcome from(Result<T> r) {
        if (!r) return error(std::move(r).error());
        if constexpr (std::is_same_v<T, std::vector<OrderedJson>>) {
            OrderedJson out = OrderedJson::array();
            for (auto& v : r.value()) out.push_back(std::move(v));
            return value(std::move(out));
        } else {
            return value(std::move(r).value());
        }
    }
    static Outcome from(Done<> d) { return d ? value() : error(std::move(d).error()); }

    bool ok() const { return ok_; }
    // The value as built, key order kept (what the bridge sends).
    const OrderedJson& ordered() const { return value_; }
    // A plain copy, for callers that do not care about key order.
    Json json() const { return Json(value_); }
    const std::string& error_text() const { return error_; }

private:
    Outcome(bool ok, OrderedJson v, std::string e) : ok_(ok), value_(std::move(v)), error_(std::move(e)) {}
    bool ok_;
    OrderedJson value_;
    std::string error_;
};

}  // namespace corvane
