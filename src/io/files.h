// Files for the readers and writers: the system's error texts, a writer that replaces
// its target only once everything is written, and a reader that knows its size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvk {

// "<description> (os error <n>)", the wording of every operating-system failure.
std::string os_error_text(int err);

// Writes to a new file beside `path` and moves it into place on commit(); dropped
// uncommitted (after a failure), it removes the new file and leaves `path` as it was.
// A file that cannot be created is ValueError "Failed to create file: <error>"; a write
// failure is ValueError with the error text alone.
class ReplacingFile {
    int fd_ = -1;
    std::string path_, temp_;

public:
    explicit ReplacingFile(const std::string& path);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();
    void write(const void* data, size_t n);
    void write(const std::string& s) { write(s.data(), s.size()); }
    void commit();
};

// A file opened for reading: ValueError "Failed to open file: <error>" when it cannot be.
class InputFile {
    int fd_ = -1;

public:
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
    int fd() const { return fd_; }
    uint64_t size() const;
    // Exactly n bytes, or ValueError "failed to fill whole buffer" when the file ends first.
    void read_exact(void* out, size_t n);
    // Up to n bytes (0 at the end of the file).
    size_t read_some(void* out, size_t n);
};

}  // namespace tvk
