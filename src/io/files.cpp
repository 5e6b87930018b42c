#include "io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace tvk {

namespace {

void refuse_nul(const std::string& path, const char* prefix) {
    if (path.find('\0') != std::string::npos)
        throw_value_error(std::string(prefix) + "file name contained an unexpected NUL byte");
}

[[noreturn]] void os_failure(const char* prefix, int err) { throw_value_error(prefix + os_error_text(err)); }

}  // namespace

std::string os_error_text(int err) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
    const char* prefix = "Failed to create file: ";
    refuse_nul(path, prefix);
    // An existing target that may not be written is refused as a direct open would be.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) os_failure(prefix, errno);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    static std::atomic<uint64_t> serial{0};
    for (int attempt = 0;; ++attempt) {
        temp_ = dir + "." + base + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        if (errno != EEXIST || attempt > 100) os_failure(prefix, errno);
    }
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacingFile::write(const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw_value_error(os_error_text(errno));
        }
        if (w == 0) throw_value_error("failed to write whole buffer");
        p += w;
        n -= size_t(w);
    }
}

void ReplacingFile::commit() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_value_error(os_error_text(errno));
    if (::rename(temp_.c_str(), path_.c_str()) != 0) throw_value_error("Failed to create file: " + os_error_text(errno));
    temp_.clear();
}

InputFile::InputFile(const std::string& path) {
    const char* prefix = "Failed to open file: ";
    refuse_nul(path, prefix);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) os_failure(prefix, errno);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t InputFile::size() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) throw_value_error(os_error_text(errno));
    return S_ISREG(st.st_mode) ? uint64_t(st.st_size) : UINT64_MAX;  // a stream: unknown
}

size_t InputFile::read_some(void* out, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd_, out, n);
        if (r >= 0) return size_t(r);
        if (errno != EINTR) throw_value_error(os_error_text(errno));
    }
}

void InputFile::read_exact(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        size_t r = read_some(p, n);
        if (r == 0) throw_value_error("failed to fill whole buffer");
        p += r;
        n -= r;
    }
}

}  // namespace tvk
