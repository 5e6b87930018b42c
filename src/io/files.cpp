#include "io/files.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "core/errors.h"
#include "core/interrupt.h"
#include "core/pool.h"

namespace tvk {

namespace {

const char* const CREATE_FAILED = "Failed to create file: ";
// Small writes are gathered up to this many bytes into one system call.
constexpr size_t GATHER_BYTES = size_t(64) << 10;

void refuse_nul(const std::string& path, const char* prefix) {
    if (path.find('\0') != std::string::npos)
        throw_value_error(std::string(prefix) + "file name contained an unexpected NUL byte");
}

[[noreturn]] void os_failure(const char* prefix, int err) { throw_value_error(prefix + os_error_text(err)); }

// open(2) that a signal does not fail: opening a FIFO waits for its other end, and Ctrl-C
// meanwhile ends the call; any other signal resumes the wait.
int open_answering_signals(const char* path, int flags, mode_t mode = 0) {
    for (;;) {
        int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
        between_chunks();
    }
}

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

// A working copy's name is the target's with a dot before it, this tag and a slot number
// after it; a save takes the lowest free slot. Slot numbers have at most three digits.
constexpr char WORK_TAG[] = ".tavelkin-new";
constexpr int SLOTS = 1000;
// Removal of abandoned copies looks at the slots up to this many free ones in a row: a
// higher one is taken only while as many saves of one target run at once.
constexpr int FREE_SLOTS_PROBED = 8;

// The start of the working copies' names, within the folder's limit on a name's length: a
// long target name keeps its first bytes (whole UTF-8 sequences) and a hash of all of it.
std::string working_prefix(const std::string& dir, const std::string& base) {
    long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    size_t name_max = limit > 0 ? size_t(limit) : NAME_MAX;
    size_t fixed = 1 + std::strlen(WORK_TAG) + 3;
    if (base.size() + fixed <= name_max) return dir + "." + base + WORK_TAG;
    uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a, the same in every process
    for (unsigned char c : base) hash = (hash ^ c) * 0x100000001b3u;
    char mark[18];
    std::snprintf(mark, sizeof mark, "~%016llx", static_cast<unsigned long long>(hash));
    size_t keep = name_max > fixed + 17 ? std::min(base.size(), name_max - fixed - 17) : 0;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    return dir + "." + base.substr(0, keep) + mark + WORK_TAG;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` still names the file open as fd.
bool still_named(int fd, const std::string& name) {
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && same_file(held, named);
}

// Removes `name`, a working copy that a save gave and never renamed, when the save that
// gave it is gone: a live save holds a lock on its copy until it has renamed it, and the
// lock ends with its process. False when the name belongs to a live save (or to anything
// else than such a file).
bool remove_if_abandoned(const std::string& name) {
    struct stat named;
    if (::lstat(name.c_str(), &named) != 0) return errno == ENOENT;  // gone meanwhile: the name is free again
    if (!S_ISREG(named.st_mode)) return false;
    int probe = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) probe = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return errno == ENOENT;
    struct stat held;
    // While the lock is ours no other save can remove or reuse the name.
    bool abandoned = ::flock(probe, LOCK_EX | LOCK_NB) == 0 && ::fstat(probe, &held) == 0 && S_ISREG(held.st_mode) &&
                     held.st_nlink == 1 && still_named(probe, name) && ::unlink(name.c_str()) == 0;
    ::close(probe);
    return abandoned;
}

// Removes the working copies of a target that killed saves left, slot by slot, so that
// their space is free before this save needs it.
void remove_abandoned_copies(const std::string& prefix) {
    for (int slot = 0, free_run = 0; slot < SLOTS && free_run < FREE_SLOTS_PROBED; ++slot) {
        std::string name = prefix + std::to_string(slot);
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno != ENOENT) return;
            ++free_run;
            continue;
        }
        free_run = 0;
        if (S_ISREG(st.st_mode)) remove_if_abandoned(name);
    }
}

void lock_file(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// A working copy made under the lowest free slot where the folder cannot hold an unnamed
// file (network and FUSE file systems). It is locked before it counts as live: a copy
// that another save's clean-up removed before the lock is given up for another.
int create_named_copy(const std::string& prefix, std::string& name) {
    for (int slot = 0, attempt = 0; slot < SLOTS && attempt < 4 * SLOTS; ++attempt) {
        std::string candidate = prefix + std::to_string(slot);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST) return -1;
            if (!remove_if_abandoned(candidate)) ++slot;
            continue;
        }
        lock_file(fd);
        if (still_named(fd, candidate)) {
            name = std::move(candidate);
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Whether a file is the root of a mount (a bind-mounted file), which no rename can replace.
bool is_mount_point(const std::string& path, const struct stat& st, const std::string& dir) {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat folder;  // a kernel that cannot tell: at least a file of another file system
    return ::stat(dir.c_str(), &folder) == 0 && folder.st_dev != st.st_dev;
}

}  // namespace

std::string os_error_text(int err) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void between_chunks() { check_interrupt(); }

namespace {
// A system call on a file run on a thread of its own, and which side closes the file.
struct DetachedCall {
    int fd;
    int (*call)(int);  // null: the close alone
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool left;  // the caller went away: the thread closes fd once the call has ended
    int error = 0;

    DetachedCall(int fd, int (*call)(int), bool left) : fd(fd), call(call), left(left) {}

    static void* run(void* handle) {
        std::shared_ptr<DetachedCall> self = std::move(*static_cast<std::shared_ptr<DetachedCall>*>(handle));
        delete static_cast<std::shared_ptr<DetachedCall>*>(handle);
        int error = self->call && self->call(self->fd) != 0 ? errno : 0;
        std::unique_lock<std::mutex> lock(self->mutex);
        self->error = error;
        self->done = true;
        if (!self->left) {
            self->ended.notify_one();
            return nullptr;
        }
        lock.unlock();
        ::close(self->fd);
        return nullptr;
    }

    // Null where no thread starts.
    static std::shared_ptr<DetachedCall> start(int fd, int (*call)(int), bool left) {
        auto self = std::make_shared<DetachedCall>(fd, call, left);
        auto* handle = new std::shared_ptr<DetachedCall>(self);
        if (start_detached_thread(&DetachedCall::run, handle)) return self;
        delete handle;
        return nullptr;
    }
};
}  // namespace

int flush_answering_signals(int fd, int (*flush)(int)) {
    std::shared_ptr<DetachedCall> flushing = DetachedCall::start(fd, flush, false);
    if (!flushing) return flush(fd) != 0 ? errno : 0;
    std::unique_lock<std::mutex> lock(flushing->mutex);
    while (!flushing->ended.wait_for(lock, INTERRUPT_CHECK_INTERVAL, [&] { return flushing->done; })) {
        lock.unlock();
        try {
            between_chunks();
        } catch (...) {
            lock.lock();
            if (flushing->done) {
                lock.unlock();
                close_behind(fd);
            } else {
                flushing->left = true;
            }
            throw;
        }
        lock.lock();
    }
    return flushing->error;
}

void close_behind(int fd) {
    if (!DetachedCall::start(fd, nullptr, true)) ::close(fd);
}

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

bool valid_utf8(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        size_t len = utf8_length(p + i, s.size() - i);
        if (!len) return false;
        i += len;
    }
    return true;
}

namespace {
// UTF-8 text of any bytes: each byte of an invalid sequence (and each NUL where `keep_nul`
// is false) replaced by U+FFFD, cut to about `limit` bytes.
std::string replacing_invalid(std::string_view s, size_t limit, bool keep_nul) {
    std::string out;
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        if (out.size() >= limit) return out + "...";
        size_t len = p[i] || keep_nul ? utf8_length(p + i, s.size() - i) : 0;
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
}  // namespace

std::string utf8_text(std::string_view s) { return replacing_invalid(s, std::string::npos, true); }

std::string printable_text(std::string_view s, size_t limit) { return replacing_invalid(s, limit, false); }

OutputFile::OutputFile(const std::string& path) {
    refuse_nul(path, CREATE_FAILED);
    pending_.reserve(GATHER_BYTES);
    std::optional<std::string> resolved = resolve_links(path);
    if (!resolved) {
        open_in_place(path);
        return;
    }
    const std::string& target = *resolved;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st;
    bool exists = ::lstat(target.c_str(), &st) == 0;
    // Devices, FIFOs, files with other links, mount points, loops and unreachable paths.
    if (base.empty() || (exists ? !S_ISREG(st.st_mode) || st.st_nlink > 1 || is_mount_point(target, st, dir) : errno != ENOENT)) {
        open_in_place(path);
        return;
    }
    int existing = -1;
    if (exists) {  // refused as a plain write would be
        existing = open_answering_signals(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (existing >= 0) ::fstat(existing, &st);  // the owner and mode of the file opened
        else if (errno == ENOENT) exists = false;   // replaced meanwhile (a FUSE file system says so for a while)
        else os_failure(CREATE_FAILED, errno);
    }
    prefix_ = working_prefix(dir, base);
    remove_abandoned_copies(prefix_);
    std::string named;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: the lock is free; see commit()
    else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) fd = create_named_copy(prefix_, named);
    if (fd >= 0 && exists && !take_identity(fd, st)) {  // the owner or mode cannot be kept
        ::close(fd);
        if (!named.empty()) ::unlink(named.c_str());
        fd = -1;
    }
    if (fd >= 0) {
        mode_ = Mode::Replace;
        old_ = existing;
        fd_ = fd;
        target_ = target;
        named_ = named;
        return;
    }
    // No new file can be made here, whatever the reason: the target takes the bytes, as a
    // plain write would give them to it (a new target: the plain open says why it cannot).
    if (existing < 0) {
        open_in_place(path);
        return;
    }
    mode_ = Mode::InPlace;
    fd_ = existing;
}

void OutputFile::open_in_place(const std::string& path) {
    fd_ = open_answering_signals(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);  // the old content stays until begin()
    if (fd_ < 0) os_failure(CREATE_FAILED, errno);
    struct stat st;
    mode_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? Mode::InPlace : Mode::Direct;
}

OutputFile::~OutputFile() {
    if (mode_ == Mode::InPlace) release_reserve();
    // The name goes first, while the copy's lock holds: once it is closed, another save may
    // remove it as abandoned and give the name to a copy of its own.
    if (!named_.empty()) ::unlink(named_.c_str());
    // A dropped copy's blocks take about as long to free as they took to write: a copy of
    // more than a chunk is closed behind, so that an interrupt is answered at once.
    if (fd_ >= 0) {
        if (mode_ == Mode::Replace && written_ > IO_CHUNK_BYTES) close_behind(fd_);
        else ::close(fd_);
    }
    if (old_ >= 0) ::close(old_);
}

// Allocates the blocks of the first `size` bytes without changing the file's size. False
// where the file system cannot reserve; a full disk or a quota is ValueError.
bool OutputFile::reserve(uint64_t size) {
    if (size == 0) return true;
    int r;
    while ((r = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(size))) != 0 && errno == EINTR) {
    }
    if (r == 0) {
        reserved_ = std::max(reserved_, size);
        return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
    int err = errno;
    reserved_ = std::max(reserved_, size);  // what was allocated before the refusal is given back
    release_reserve();
    throw_value_error(os_error_text(err));
}

// Gives back the blocks reserved beyond the end of what the file holds.
void OutputFile::release_reserve() noexcept {
    if (reserved_ == 0 || fd_ < 0) return;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && uint64_t(st.st_size) < reserved_)
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, off_t(reserved_ - uint64_t(st.st_size)));
    reserved_ = 0;
}

void OutputFile::begin(std::optional<uint64_t> final_size) {
    if (begun_) return;
    // The process's file-size limit stops a write, not a reservation: a file that would pass
    // it is refused here, while an in-place target is whole.
    struct rlimit limit;
    if (mode_ != Mode::Direct && final_size && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        *final_size > limit.rlim_cur)
        throw_value_error(os_error_text(EFBIG));
    if (mode_ == Mode::InPlace) {
        // The last moments an interrupt or a full disk leave the old content whole.
        bool can_reserve = final_size && reserve(*final_size);
        try {
            between_chunks();
        } catch (...) {
            release_reserve();
            throw;
        }
        if (::ftruncate(fd_, 0) != 0) {
            int err = errno;
            release_reserve();
            throw_value_error(os_error_text(err));
        }
        // Cutting the file gave its blocks back: they are taken again at once.
        if (can_reserve) {
            reserved_ = 0;
            reserve(*final_size);
        }
    }
    begun_ = true;
}

void OutputFile::checkpoint() {
    if (mode_ != Mode::InPlace || !begun_) between_chunks();
}

void OutputFile::write(const void* data, size_t n) {
    begin(std::nullopt);
    auto* p = static_cast<const char*>(data);
    if (pending_.size() + n <= GATHER_BYTES) {
        pending_.append(p, n);
        return;
    }
    write_through(pending_.data(), pending_.size());
    pending_.clear();
    if (n <= GATHER_BYTES) pending_.append(p, n);
    else write_through(p, n);
}

void OutputFile::write_through(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, p, std::min(n, IO_CHUNK_BYTES));
        if (w < 0) {
            if (errno != EINTR) throw_value_error(os_error_text(errno));
            checkpoint();
            continue;
        }
        if (w == 0) throw_value_error("failed to write whole buffer");
        p += w;
        n -= size_t(w);
        written_ += uint64_t(w);
        flush_behind();
        if (n > 0) checkpoint();
    }
}

void OutputFile::flush_behind() {
    if (mode_ != Mode::Replace || written_ - sent_ < FLUSH_WINDOW_BYTES) return;
    // Waits for the window sent before, then sends the new one. Only the speed depends on
    // it: commit() flushes the whole file all the same.
    settle(sent_);
    ::sync_file_range(fd_, off64_t(sent_), off64_t(written_ - sent_), SYNC_FILE_RANGE_WRITE);
    sent_ = written_;
}

// Waits for the bytes up to `end` to reach the disk, a chunk at a time with a check between
// two: on a busy disk a window's wait takes up to seconds, and the system call goes on
// through a signal.
void OutputFile::settle(uint64_t end) {
    while (settled_ < end) {
        const uint64_t to = std::min<uint64_t>(end, settled_ + IO_CHUNK_BYTES);
        ::sync_file_range(fd_, off64_t(settled_), off64_t(to - settled_),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        settled_ = to;
        if (settled_ < end) checkpoint();
    }
}

void OutputFile::commit() {
    begin(std::nullopt);
    write_through(pending_.data(), pending_.size());
    pending_.clear();
    if (mode_ != Mode::Replace) {
        if (mode_ == Mode::InPlace) release_reserve();
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) throw_value_error(os_error_text(errno));
        // An interrupt during an in-place write waited for its end.
        if (mode_ == Mode::InPlace) between_chunks();
        return;
    }
    // The data first, in checked pieces. The flush that follows waits for the disk to empty
    // its own cache, about as long as the data took to reach it: a copy of more than a chunk
    // is flushed answering signals. An interrupt during the flush still ends the save before
    // the rename, with the old target in place.
    settle(written_);
    int error;
    if (written_ > IO_CHUNK_BYTES) {
        int fd = std::exchange(fd_, -1);  // the flush's, should an interrupt leave it behind
        error = flush_answering_signals(fd);
        fd_ = fd;
    } else {
        error = ::fsync(fd_) != 0 ? errno : 0;
    }
    if (error) throw_value_error(os_error_text(error));
    between_chunks();
    if (named_.empty()) {
        // The unnamed file gets a name beside the target, which the rename then moves. The
        // file is locked while it has one: a name left by a save killed between link and
        // rename is found and removed here, or by the next save's clean-up.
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
            if (errno != EEXIST || attempt > 4 * SLOTS || slot >= SLOTS) throw_value_error(CREATE_FAILED + os_error_text(errno));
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
    fd_ = open_answering_signals(path.c_str(), O_RDONLY | O_CLOEXEC);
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
