/*
 * Carries either a value or an AppError back from a call, so failures travel as return values. The
 * general template keeps them in one variant, index 0 for the value and index 1 for the error; the
 * void form keeps an error beside a flag. Callers test has_value() before they read either side.
 * TRY hands a failure up by returning the error from the enclosing function, while MUST ends in
 * the noreturn must_failed; on success both yield take_value().
 */
#pragma once

#include <cassert>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/app_error.h"

namespace vantrel {

// A value or an AppError; the subset of std::expected's surface that the program uses.
template<typename T>
class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(AppError error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }
    // Lets a function return something T can be built from, such as a string literal for a
    // Result<std::string>. T, AppError and Result itself are excluded so that those arguments go
    // to their own constructors.
    template<typename U>
    requires(
        std::is_constructible_v<T,
            U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, AppError> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
        Result(U&& value)
        : m_storage(std::in_place_index<0>, T(std::forward<U>(value)))
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value()
    {
        assert(has_value());
        // With asserts compiled out, std::get still throws std::bad_variant_access on a failed
        // result.
        return std::get<0>(m_storage);
    }
    const T& value() const
    {
        assert(has_value());
        return std::get<0>(m_storage);
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    // Moves the value out but leaves the variant at index 0, so has_value() stays true and a
    // second call gets a moved-from value.
    T take_value() { return std::move(value()); }
    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }
    T value_or(T fallback) && { return has_value() ? take_value() : std::move(fallback); }

    const AppError& error() const
    {
        assert(!has_value());
        return std::get<1>(m_storage);
    }
    // The index stays 1 after the move, so the result still reads as failed.
    AppError take_error() { return std::move(std::get<1>(m_storage)); }

private:
    std::variant<T, AppError> m_storage;
};

template<>
class [[nodiscard]] Result<void> {
public:
    using ValueType = void;

    Result() = default;
    Result(AppError error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    // Does nothing, but lets TRY and MUST end in the same call for a void result.
    void take_value() { }
    const AppError& error() const
    {
        assert(m_failed);
        return m_error;
    }
    AppError take_error() { return std::move(m_error); }

private:
    // Holds a filler error on success, since the member needs some value; only m_failed tells
    // whether it means anything.
    AppError m_error { AppError::other({}) };
    bool m_failed { false };
};

} // namespace vantrel

// Unwraps a Result or returns its error from the enclosing function (GCC/Clang statement expression).
#define TRY(expr)                                                                                                      \
    ({                                                                                                                 \
        auto&& try_result_ = (expr);                                                                                   \
        if (!try_result_)                                                                                              \
            return try_result_.take_error();                                                                           \
        try_result_.take_value();                                                                                      \
    })

// Unwraps a Result whose failure would be a bug.
#define MUST(expr)                                                                                                     \
    ({                                                                                                                 \
        auto&& must_result_ = (expr);                                                                                  \
        if (!must_result_)                                                                                             \
            ::vantrel::detail::must_failed(#expr, must_result_.error());                                               \
        must_result_.take_value();                                                                                     \
    })

namespace vantrel::detail {
[[noreturn]] void must_failed(const char* expression, const AppError& error);
}
