#include "io/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/interrupt.h"

namespace tvk {

namespace {

const char* const CREATE_FAILED = "Failed to create file: ";

void refuse_nul(const std::string& path, const char* prefix) {
    if (path.find('\0') != std::string::npos)
        throw_value_error(std::string(prefix) + "file name contained an unexpected NUL byte");
}

[[noreturn]] void os_failure(const char* prefix, int err) { throw_value_error(prefix + os_error_text(err)); }

// The file a path names once symbolic links in its last component are followed (the
// kernel follows those of the directories). A dangling link gives the file it would
// create; a loop is left as it is, for the open to report. Nothing when the path leads
// into /proc (/dev/stdout, /dev/fd/N): those links name open files, written in place.
std::optional<std::string> resolve_links(std::string p) {
    for (int hops = 0; hops < 40; ++hops) {
        if (p.starts_with("/proc/")) return std::nullopt;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n <= 0) break;
        std::string next(buf, size_t(n));
        size_t slash = p.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = p.substr(0, slash + 1) + next;
        p = std::move(next);
    }
    return p;
}

// Gives a new file the owner and mode of the one it replaces; false where that is not
// permitted (the target belongs to another user).
bool take_identity(int fd, const struct stat& st) {
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) return false;
    return ::fchmod(fd, st.st_mode & 07777) == 0;  // after fchown, which may clear set-id bits
}

// A name for a new file beside the target, distinct between processes and calls.
std::string fresh_name(const std::string& prefix) {
    static std::atomic<uint64_t> serial{0};
    return prefix + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

// Removes `name`, a new file's name that a save gave and never renamed, when the save that
// gave it is gone: a live save holds a lock on its file until it has renamed it, and the
// lock ends with its process. False when the name belongs to a live save (or to anything
// else than such a file).
bool remove_if_abandoned(const std::string& name) {
    int probe = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) probe = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return errno == ENOENT;  // gone meanwhile: the name is free again
    struct stat held, named;
    // While the lock is ours no other save can remove or reuse the name.
    bool abandoned = ::flock(probe, LOCK_EX | LOCK_NB) == 0 && ::fstat(probe, &held) == 0 && S_ISREG(held.st_mode) &&
                     held.st_nlink == 1 && ::lstat(name.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
                     named.st_dev == held.st_dev && ::unlink(name.c_str()) == 0;
    ::close(probe);
    return abandoned;
}

}  // namespace

std::string os_error_text(int err) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void between_chunks() { check_interrupt(); }

size_t utf8_length(const unsigned char* s, size_t n) {
    unsigned c = s[0];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || len > n) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < len; ++i) cp = cp << 6 | (s[i] & 0x3F);
    static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

std::string printable_text(std::string_view s, size_t limit) {
    std::string out;
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        if (out.size() >= limit) return out + "...";
        size_t len = utf8_length(p + i, s.size() - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
    return out;
}

OutputFile::OutputFile(const std::string& path) {
    refuse_nul(path, CREATE_FAILED);
    auto in_place = [&] {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) os_failure(CREATE_FAILED, errno);
    };
    std::optional<std::string> resolved = resolve_links(path);
    if (!resolved) {
        in_place();
        return;
    }
    const std::string& target = *resolved;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st;
    bool exists = ::lstat(target.c_str(), &st) == 0;
    // Devices, FIFOs, files with other links, loops and unreachable paths: a plain write.
    if (base.empty() || (exists ? !S_ISREG(st.st_mode) || st.st_nlink > 1 : errno != ENOENT)) {
        in_place();
        return;
    }
    int existing = -1;
    if (exists) {  // refused as a plain write would be
        existing = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (existing < 0) os_failure(CREATE_FAILED, errno);
    }
    prefix_ = dir + "." + base + ".tavelkin-new";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: the lock is free; see commit()
    std::string named;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {  // no unnamed files here
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            named = fresh_name(prefix_);
            fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) named.clear();
    }
    // Only a directory that refuses new files sends the bytes to the target itself; any
    // other failure (a full disk) is reported with the target untouched.
    if (fd < 0 && errno != EACCES && errno != EPERM) {
        int err = errno;
        if (existing >= 0) ::close(existing);
        os_failure(CREATE_FAILED, err);
    }
    if (fd >= 0 && exists && !take_identity(fd, st)) {  // the owner cannot be kept
        ::close(fd);
        if (!named.empty()) ::unlink(named.c_str());
        fd = -1;
    }
    if (fd >= 0) {
        old_ = existing;
        fd_ = fd;
        replacing_ = true;
        target_ = target;
        named_ = named;
        return;
    }
    if (existing < 0) {
        in_place();
        return;
    }
    if (::ftruncate(existing, 0) != 0) {
        int err = errno;
        ::close(existing);
        os_failure(CREATE_FAILED, err);
    }
    fd_ = existing;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (old_ >= 0) ::close(old_);
    if (!named_.empty()) ::unlink(named_.c_str());
}

void OutputFile::write(const void* data, size_t n) {
    constexpr size_t gather = size_t(64) << 10;
    auto* p = static_cast<const char*>(data);
    if (pending_.size() + n <= gather) {
        pending_.append(p, n);
        return;
    }
    std::string full = std::move(pending_);
    pending_.clear();
    write_through(full.data(), full.size());
    write_through(p, n);
}

void OutputFile::write_through(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, p, std::min(n, IO_CHUNK_BYTES));
        if (w < 0) {
            if (errno != EINTR) throw_value_error(os_error_text(errno));
            between_chunks();
            continue;
        }
        if (w == 0) throw_value_error("failed to write whole buffer");
        p += w;
        n -= size_t(w);
        written_ += uint64_t(w);
        flush_behind();
        if (n > 0) between_chunks();
    }
}

void OutputFile::flush_behind() {
    if (!replacing_ || written_ - sent_ < FLUSH_WINDOW_BYTES) return;
    // Waits for the window sent before, then sends the new one. Only the speed depends on
    // it: commit() flushes the whole file all the same.
    if (sent_ > settled_)
        ::sync_file_range(fd_, off64_t(settled_), off64_t(sent_ - settled_),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    settled_ = sent_;
    ::sync_file_range(fd_, off64_t(sent_), off64_t(written_ - sent_), SYNC_FILE_RANGE_WRITE);
    sent_ = written_;
}

void OutputFile::commit() {
    write_through(pending_.data(), pending_.size());
    pending_.clear();
    if (!replacing_) {
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) throw_value_error(os_error_text(errno));
        return;
    }
    if (::fsync(fd_) != 0) throw_value_error(os_error_text(errno));
    // The flush can take seconds: an interrupt during it still ends the save before the
    // rename, with the old target in place.
    between_chunks();
    if (named_.empty()) {
        // The unnamed file gets a name beside the target, which the rename then moves. The
        // names are few and fixed per target, and the file is locked while it has one: a
        // name left by a save killed between link and rename is found and removed here.
        std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int slot = 0, attempt = 0;; ++attempt) {
            std::string name = prefix_ + std::to_string(slot);
            int r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            if (r != 0 && errno == ENOENT)  // no /proc: the privileged form
                r = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
            if (r == 0) {
                named_ = name;
                break;
            }
            if (errno != EEXIST || attempt > 200) throw_value_error(CREATE_FAILED + os_error_text(errno));
            if (!remove_if_abandoned(name)) ++slot;
        }
    }
    // Named and renamed at once: a process killed between the two leaves the name behind.
    // Freeing the old content (milliseconds for a large file) waits for close(old_).
    if (::rename(named_.c_str(), target_.c_str()) != 0) throw_value_error(CREATE_FAILED + os_error_text(errno));
    named_.clear();
    if (old_ >= 0) ::close(std::exchange(old_, -1));
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw_value_error(os_error_text(errno));
    // The rename itself reaches the disk with the directory.
    size_t slash = target_.rfind('/');
    int dir = ::open(slash == std::string::npos ? "." : target_.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void ByteSource::read_exact(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        size_t r = read_some(p, std::min(n, IO_CHUNK_BYTES));
        if (r == 0) throw_value_error("failed to fill whole buffer");
        p += r;
        n -= r;
        if (n > 0) between_chunks();
    }
}

InputFile::InputFile(const std::string& path) {
    const char* prefix = "Failed to open file: ";
    refuse_nul(path, prefix);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) os_failure(prefix, errno);
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = uint64_t(st.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<uint64_t> InputFile::remaining() const {
    if (!size_) return std::nullopt;
    return *size_ - std::min(*size_, read_);
}

size_t InputFile::read_some(void* out, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd_, out, n);
        if (r >= 0) {
            read_ += uint64_t(r);
            return size_t(r);
        }
        if (errno != EINTR) throw_value_error(os_error_text(errno));
        between_chunks();
    }
}

size_t MemorySource::read_some(void* out, size_t n) {
    n = std::min(n, bytes_.size());
    if (n) std::memcpy(out, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
}

}  // namespace tvk
