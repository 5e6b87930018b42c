/*
 * Builds shape error messages from two switch tables over the same enum, and reports a broken
 * invariant on stderr before throwing it.
 */
#include "core/errors.h"

#include <cstdio>
#include <sstream>
#include <thread>

namespace tvk {

const char* shape_kind_name(ShapeKind k) {
    switch (k) {
        case ShapeKind::IncompatibleShape: return "IncompatibleShape";
        case ShapeKind::IncompatibleLayout: return "IncompatibleLayout";
        case ShapeKind::RangeLimited: return "RangeLimited";
        case ShapeKind::OutOfBounds: return "OutOfBounds";
        case ShapeKind::Unsupported: return "Unsupported";
        case ShapeKind::Overflow: return "Overflow";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without a default
    // label, compilers can warn when a new kind has no case.
    return "Unknown";
}

const char* shape_kind_text(ShapeKind k) {
    switch (k) {
        case ShapeKind::IncompatibleShape: return "incompatible shapes";
        case ShapeKind::IncompatibleLayout: return "incompatible memory layout";
        case ShapeKind::RangeLimited: return "the shape does not fit in type limits";
        case ShapeKind::OutOfBounds: return "out of bounds indexing";
        case ShapeKind::Unsupported: return "unsupported operation";
        case ShapeKind::Overflow: return "arithmetic overflow";
    }
    return "unknown";
}

// OutOfBounds, for example, gives "ShapeError/OutOfBounds: out of bounds indexing".
ShapeError::ShapeError(ShapeKind k)
    : Error(ErrorType::Value, std::string("ShapeError/") + shape_kind_name(k) + ": " + shape_kind_text(k)), kind(k) {}

void fault(const std::string& text, SourceLocation where) {
    // A thread id can be formatted only through a stream, so it becomes a string before fprintf.
    std::ostringstream tid;
    tid << std::this_thread::get_id();
    std::fprintf(stderr, "tavelkin: internal fault on thread %s at %s:%u: %s\n", tid.str().c_str(), where.file_name(),
                 unsigned(where.line()), text.c_str());
    // The exception carries the text alone; thread and location appear only in the stderr line.
    throw Fault(text);
}

}  // namespace tvk
