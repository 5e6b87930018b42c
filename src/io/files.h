// Files for the readers and writers: the system's error texts, a writer that puts its
// bytes where a plain write would without ever damaging a regular target it fails on,
// and byte sources that readers pull from in bounded chunks.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvk {

// "<description> (os error <n>)", the wording of every operating-system failure.
std::string os_error_text(int err);

// The size of the pieces that long reads and writes move between two checks for an
// interrupt: large enough to run at the device's speed, small enough to answer at once.
inline constexpr size_t IO_CHUNK_BYTES = size_t(4) << 20;
// How far a new file's bytes may run ahead of the disk before a save waits for it.
inline constexpr size_t FLUSH_WINDOW_BYTES = size_t(16) << 20;

// Called between two chunks of a long read or write (and when a system call was
// interrupted): the place where a pending interrupt ends the call.
void between_chunks();

// Some system calls on a file go on through every signal: the flush of a large new file
// (the disk empties its own cache) and the freeing of a large dropped one take tenths of a
// second. flush_answering_signals runs flush(fd) on a thread of its own while the caller
// checks for an interrupt between two intervals, and gives its errno (0: flushed). On
// Interrupted the flush goes on, and fd, no longer the caller's, is closed once it ends.
// close_behind closes fd on a thread of its own. Both do the work on the caller's thread
// where no thread starts.
int flush_answering_signals(int fd, int (*flush)(int) = ::fsync);
void close_behind(int fd);

// Where a writer's bytes go: a file, a checksum, memory.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void* data, size_t n) = 0;
    void write(std::string_view s) { write(s.data(), s.size()); }
    // Called by a writer between two chunks of a long write: where an interrupt ends it.
    virtual void checkpoint() { between_chunks(); }
};

// The file a save writes. It reaches what open(path, "wb") would reach: through symbolic
// links, into devices and FIFOs (written directly). A regular target (or a new file) is
// written to a new file beside it, flushed, given the target's mode and owner and renamed
// over it on commit(): dropped uncommitted, nothing is left and the old content stays.
// The target itself takes the bytes where a rename cannot stand in for a plain write: a
// file with several hard links (a rename would part them), a mount point (a bind-mounted
// file cannot be renamed over), a file whose owner or mode a new file cannot be given, and
// wherever no new file can be made beside it (a read-only folder, no inodes left).
//
// A writer therefore prepares everything that can fail before its first byte (arguments
// checked, buffers made, the final size known), then calls begin(): for a target written in
// place that is the point of no return. Until then an interrupt or a failure leaves the old
// content; begin() reserves the final size where the file system can (so that a full disk is
// refused while the old content is whole), then drops the old content, and from there the
// write runs to its end: an interrupt is raised once it is complete.
//
// A new file goes to the disk as it is written, a window behind, so that a check for an
// interrupt between chunks waits for no more than a window; the flush on commit() answers
// signals, and a large copy dropped is freed on a thread of its own.
// Working copies that killed saves of the same target left behind are removed before a save
// makes its own. A target that cannot be written is ValueError "Failed to create file:
// <error>"; a write failure is ValueError with the error text alone.
class OutputFile : public ByteSink {
    enum class Mode { Direct, InPlace, Replace };  // a device or FIFO, the regular target, a new file
    Mode mode_ = Mode::Direct;
    int fd_ = -1;
    int old_ = -1;  // the replaced target, held open so that the rename does not free it
    bool begun_ = false;
    std::string target_;
    std::string prefix_;  // the new file's name beside the target, but for its slot number
    std::string named_;   // the new file's name once it has one (removed when dropped)
    std::string pending_;  // small writes, gathered into one system call
    // Bytes written, sent to the disk (a new file) or reserved (in place), and known to be on it.
    uint64_t written_ = 0, sent_ = 0, settled_ = 0, reserved_ = 0;

    void open_in_place(const std::string& path);
    bool reserve(uint64_t size);
    void release_reserve() noexcept;
    void write_through(const char* p, size_t n);
    void flush_behind();
    void settle(uint64_t end);

public:
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override;
    // True when the bytes overwrite a regular target itself, whose old content begin() drops:
    // a writer that can know its final size only by a pass of its own makes it then.
    bool in_place() const { return mode_ == Mode::InPlace; }
    // The point of no return, with the size the file will have when the writer knows it.
    // The first write begins too (without a size).
    void begin(std::optional<uint64_t> final_size);
    // Bytes in chunks, with a check for an interrupt between them (none in place once begun).
    void write(const void* data, size_t n) override;
    using ByteSink::write;
    void checkpoint() override;
    void commit();
};

// Where a reader's bytes come from: a file, a member of an archive, memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes (0 at the end).
    virtual size_t read_some(void* out, size_t n) = 0;
    // The bytes left to read when the source knows them (a regular file, a member).
    virtual std::optional<uint64_t> remaining() const { return std::nullopt; }
    // Exactly n bytes, in chunks with between_chunks() between them, or ValueError
    // "failed to fill whole buffer" when the source ends first.
    void read_exact(void* out, size_t n);
};

// A file opened for reading: ValueError "Failed to open file: <error>" when it cannot be.
class InputFile : public ByteSource {
    int fd_ = -1;
    uint64_t read_ = 0;
    std::optional<uint64_t> size_;  // a regular file's size when opened

public:
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() override;
    int fd() const { return fd_; }
    size_t read_some(void* out, size_t n) override;
    std::optional<uint64_t> remaining() const override;
};

class MemorySource : public ByteSource {
    std::string_view bytes_;

public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    size_t read_some(void* out, size_t n) override;
    std::optional<uint64_t> remaining() const override { return bytes_.size(); }
};

// Length of the UTF-8 sequence at s (which holds n > 0 bytes), or 0 when it is not valid.
size_t utf8_length(const unsigned char* s, size_t n);
bool valid_utf8(std::string_view s);

// Any bytes as UTF-8 text: each byte of an invalid sequence replaced by U+FFFD.
std::string utf8_text(std::string_view s);

// Text that may hold any bytes, fit for a message (which must be UTF-8 and ends at a NUL):
// invalid UTF-8 and NUL replaced by U+FFFD, cut to about `limit` bytes.
std::string printable_text(std::string_view s, size_t limit = 200);

}  // namespace tvk
