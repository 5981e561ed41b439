#pragma once

// A value or an error, for failures that are returned rather than thrown.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

template <class E>
struct Fail {
    E error;
};

inline Fail<std::string> fail(std::string text) { return {std::move(text)}; }
template <class E>
Fail<E> fail_with(E e) {
    return {std::move(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // Asio needs a default; it holds an empty error.
    Result() : v_(std::in_place_index<1>) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    template <class E2>
    Result(Fail<E2> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}  // NOLINT

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success without a value, or an error.
template <class E = std::string>
class [[nodiscard]] Done {
public:
    Done() = default;
    template <class E2>
    Done(Fail<E2> f) : e_(E(std::move(f.error))) {}  // NOLINT

    bool ok() const noexcept { return !e_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const& { return *e_; }
    E&& error() && { return std::move(*e_); }

private:
    std::optional<E> e_;
};

}  // namespace corvane
