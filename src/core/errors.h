// The library's failures. Core code throws these without knowing the
// interpreter; the binding layer turns each into its Python exception.
#pragma once
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

namespace tvk {

// Where a fault was raised. Compilers whose library lacks std::source_location (clang
// with an older libstdc++, as the fuzzing build uses) get the same two facts by builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    const char* file = "";
    unsigned line_number = 0;
    static constexpr SourceLocation current(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) {
        return {f, l};
    }
    constexpr const char* file_name() const { return file; }
    constexpr unsigned line() const { return line_number; }
};
#endif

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
[[noreturn]] void fault(const std::string& text, SourceLocation where = SourceLocation::current());

// Inside a catch (...): rethrows what is not a C++ exception. The forced unwind that ends a
// thread (a daemon thread reattaching while the interpreter finalises) is one, and it must
// go on. It is told by having no exception object: catching it by its type would bind a
// reference to none, which the sanitizers report.
inline void rethrow_foreign() {
    if (!std::current_exception()) throw;
}

}  // namespace tvk
