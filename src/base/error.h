#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace veltra {

// The eleven kinds, in the order that gives each its number.
enum class ErrorKind : std::uint8_t {
    InvalidInput,
    NotFound,
    Forbidden,
    Unsupported,
    RequiresAdmin,
    Cancelled,
    Conflict,
    Os,
    Io,
    DataFormat,
    Other,
};

// The one error value of the back end. `Io` keeps the file-system error it came from,
// `DataFormat` the reader's or writer's text; every other kind holds a detail sentence.
class AppError {
  public:
    AppError(ErrorKind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    static AppError invalid_input(std::string d) { return {ErrorKind::InvalidInput, std::move(d)}; }
    static AppError not_found(std::string d) { return {ErrorKind::NotFound, std::move(d)}; }
    static AppError forbidden(std::string d) { return {ErrorKind::Forbidden, std::move(d)}; }
    static AppError unsupported(std::string d) { return {ErrorKind::Unsupported, std::move(d)}; }
    static AppError requires_admin(std::string d) { return {ErrorKind::RequiresAdmin, std::move(d)}; }
    static AppError cancelled(std::string d) { return {ErrorKind::Cancelled, std::move(d)}; }
    static AppError conflict(std::string d) { return {ErrorKind::Conflict, std::move(d)}; }
    static AppError os(std::string d) { return {ErrorKind::Os, std::move(d)}; }
    static AppError data_format(std::string d) { return {ErrorKind::DataFormat, std::move(d)}; }
    static AppError other(std::string d) { return {ErrorKind::Other, std::move(d)}; }
    // A file error: the description is the platform's text, optionally after what was being done.
    static AppError io(std::error_code code, std::string_view context = {});
    static AppError io_message(std::string description) { return {ErrorKind::Io, std::move(description)}; }

    ErrorKind kind() const { return m_kind; }
    // The held detail text, or the description of the held file or JSON error.
    const std::string& detail() const { return m_detail; }
    // The file-system error behind an `Io` error, when there was one.
    std::error_code io_code() const { return m_code; }

    bool operator==(const AppError&) const = default;

  private:
    ErrorKind m_kind;
    std::string m_detail;
    std::error_code m_code;
};

// A std::expected that may not be dropped: an ignored failure is a silent one.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, AppError> {
    using Base = std::expected<T, AppError>;

  public:
    using Base::Base;
    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}

    // Comparisons taken over from std::expected: with only its own, a comparison of two Results
    // picks its value form and recurses, and a derived operand makes every form ambiguous.
    friend bool operator==(const Result& a, const Result& b) { return a.base() == b.base(); }
    friend bool operator==(const Result& a, const std::unexpected<AppError>& b) { return a.base() == b; }
    template <class Value>
    requires(!std::derived_from<Value, Base> && !std::same_as<Value, std::unexpected<AppError>>) friend bool
    operator==(const Result& a, const Value& b) {
        return a.base() == b;
    }

  private:
    const Base& base() const { return *this; }
};

inline std::unexpected<AppError> fail(AppError e) {
    return std::unexpected<AppError>(std::move(e));
}

std::string_view error_kind_name(ErrorKind kind);  // "InvalidInput" ...
std::string_view error_kind_code(ErrorKind kind);  // "invalid_input" ...

// Display form: the kind's prefix and the detail ("Invalid input: x"), or the detail alone for Other.
std::string app_error_message(const AppError& error);
// The error reply: {"code": ..., "message": ...}.
nlohmann::ordered_json app_error_to_json(const AppError& error);
// Diagnostic form: Kind(detail).
std::string app_error_debug(const AppError& error);

}  // namespace veltra

// Unwraps a Result inside a function that itself returns a Result; returns its error otherwise.
#define VELTRA_TRY_CONCAT_(a, b) a##b
#define VELTRA_TRY_NAME_(line) VELTRA_TRY_CONCAT_(veltra_try_, line)
#define TRY(expr)                                                                 \
    ({                                                                            \
        auto&& VELTRA_TRY_NAME_(__LINE__) = (expr);                               \
        if (!VELTRA_TRY_NAME_(__LINE__))                                          \
            return ::veltra::fail(std::move(VELTRA_TRY_NAME_(__LINE__)).error()); \
        std::move(VELTRA_TRY_NAME_(__LINE__)).value();                            \
    })
