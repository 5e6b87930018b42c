// The library's failures. Core code throws these without knowing the
// interpreter; the binding layer turns each into its Python exception.
#pragma once
#include <source_location>
#include <stdexcept>
#include <string>

namespace tvk {

enum class ErrorType { Value, Type, Index, Runtime, Buffer, NotImplemented, Overflow, Memory, Key, OS };

// A failure the user can cause: carries the exception type and the exact text.
struct Error : std::runtime_error {
    ErrorType type;
    Error(ErrorType t, const std::string& msg) : std::runtime_error(msg), type(t) {}
};

[[noreturn]] inline void throw_value_error(const std::string& m) { throw Error(ErrorType::Value, m); }
[[noreturn]] inline void throw_type_error(const std::string& m) { throw Error(ErrorType::Type, m); }
[[noreturn]] inline void throw_index_error(const std::string& m) { throw Error(ErrorType::Index, m); }

// The array layer's shape failures, reported as ValueError "ShapeError/<kind>: <text>".
enum class ShapeKind { IncompatibleShape = 1, IncompatibleLayout, RangeLimited, OutOfBounds, Unsupported, Overflow };

const char* shape_kind_name(ShapeKind k);
const char* shape_kind_text(ShapeKind k);

struct ShapeError : Error {
    ShapeKind kind;
    explicit ShapeError(ShapeKind k);
};

// A violated invariant that valid use cannot cause. Raised as InternalFault.
struct Fault : std::logic_error {
    using std::logic_error::logic_error;
};

// Writes the one-line diagnostic (thread, source location, text) and throws Fault.
[[noreturn]] void fault(const std::string& text, std::source_location where = std::source_location::current());

}  // namespace tvk
