#include "io/npz.h"

#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "core/interrupt.h"
#include "core/storage.h"
#include "io/npy.h"

namespace tvk {

namespace {

bool ends_with_npy(const std::string& s) { return s.size() >= 4 && s.compare(s.size() - 4, 4, ".npy") == 0; }

// ---- the format's records ---------------------------------------------------------------
constexpr uint32_t ZIP_MAX32 = 0xFFFFFFFFu;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50, CENTRAL_SIGNATURE = 0x02014b50, END_SIGNATURE = 0x06054b50;
constexpr uint32_t END64_SIGNATURE = 0x06064b50, LOCATOR_SIGNATURE = 0x07064b50;
constexpr size_t LOCAL_BYTES = 30, CENTRAL_BYTES = 46, END_BYTES = 22, LOCATOR_BYTES = 20, END64_BYTES = 56;
constexpr uint16_t FLAG_ENCRYPTED = 1, FLAG_DATA_DESCRIPTOR = 1 << 3, FLAG_UTF8 = 1 << 11;
constexpr uint16_t METHOD_STORED = 0, METHOD_DEFLATE = 8, METHOD_BZIP2 = 12;
constexpr uint16_t EXTRA_ZIP64 = 0x0001, EXTRA_UNICODE_PATH = 0x7075;
constexpr uint16_t DOS_DATE = 0x0021, DOS_TIME = 0x0000;  // 1980-01-01 00:00:00
constexpr uint32_t REGULAR_FILE_ATTRIBUTES = 0100644u << 16;

struct Record {
    std::string bytes;
    Record& u16(uint16_t v) { return put(v, 2); }
    Record& u32(uint32_t v) { return put(v, 4); }
    Record& u64(uint64_t v) { return put(v, 8); }
    Record& text(std::string_view s) {
        bytes += s;
        return *this;
    }
    Record& put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += char(v >> (8 * i) & 0xFF);
        return *this;
    }
};

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The CRC-32 of everything written to it.
class Crc32Sink : public ByteSink {
public:
    uLong crc = crc32(0, nullptr, 0);
    void write(const void* data, size_t n) override {
        auto* p = static_cast<const Bytef*>(data);
        for (size_t done = 0; done < n; done += IO_CHUNK_BYTES) {
            if (done) between_chunks();
            crc = crc32_z(crc, p + done, std::min(n - done, IO_CHUNK_BYTES));
        }
    }
    using ByteSink::write;
};

// ---- the reader ----------------------------------------------------------------------------
// The archive is read here rather than through a ZIP library: names must come back as the
// bytes they were stored as (control characters and NUL included, also in names flagged as
// UTF-8, which the library refuses), and names may repeat.

const char* const INCONSISTENT = "Zip archive inconsistent";

// An archive's bytes, read at any offset: a file or memory.
class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;
    virtual uint64_t size() const = 0;
    // Up to n bytes at `at`: fewer only where the archive ends.
    virtual size_t read_at(uint64_t at, void* out, size_t n) = 0;
    // Exactly n bytes at `at`, which the caller knows to lie inside the archive.
    void read_exact_at(uint64_t at, void* out, size_t n) {
        if (read_at(at, out, n) != n) throw_value_error(INCONSISTENT);
    }
};

// Small reads come from a window of the file read ahead: the many small reads of a
// member's headers, and whole small members, cost no system call each.
class FileBytes : public ArchiveBytes {
    static constexpr size_t WINDOW_BYTES = size_t(256) << 10;
    int fd_;
    uint64_t size_;
    std::vector<char> window_;
    uint64_t window_at_ = 0;

    size_t read_through(uint64_t at, void* out, size_t n) {
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, static_cast<char*>(out) + done, n - done, off_t(at + done));
            if (r == 0) break;
            if (r > 0) {
                done += size_t(r);
            } else {
                if (errno != EINTR) throw_value_error(os_error_text(errno));
                between_chunks();
            }
        }
        return done;
    }

public:
    explicit FileBytes(int fd) : fd_(fd) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) throw_value_error(os_error_text(errno));
        size_ = uint64_t(end);
    }
    uint64_t size() const override { return size_; }
    size_t read_at(uint64_t at, void* out, size_t n) override {
        if (n >= WINDOW_BYTES / 2) return read_through(at, out, n);
        if (at < window_at_ || at + n > window_at_ + window_.size()) {
            window_.resize(WINDOW_BYTES);
            window_.resize(read_through(at, window_.data(), WINDOW_BYTES));
            window_at_ = at;
        }
        n = size_t(std::min<uint64_t>(n, window_at_ + window_.size() - at));
        std::memcpy(out, window_.data() + (at - window_at_), n);
        return n;
    }
};

class MemoryBytes : public ArchiveBytes {
    std::string_view bytes_;

public:
    explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    size_t read_at(uint64_t at, void* out, size_t n) override {
        if (at >= bytes_.size()) return 0;
        n = size_t(std::min<uint64_t>(n, bytes_.size() - at));
        std::memcpy(out, bytes_.data() + at, n);
        return n;
    }
};

// Little-endian fields, read in order; reading past the end is an inconsistent archive.
struct Fields {
    std::string_view bytes;
    size_t at = 0;
    uint64_t get(int n) {
        if (bytes.size() - at < size_t(n)) throw_value_error(INCONSISTENT);
        uint64_t v = 0;
        for (int i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + size_t(i)]);
        at += size_t(n);
        return v;
    }
    std::string_view text(size_t n) {
        if (bytes.size() - at < n) throw_value_error(INCONSISTENT);
        at += n;
        return bytes.substr(at - n, n);
    }
};

// A span of the archive read in order through a bounded window: a directory is never held
// whole, whatever size it declares.
class SpanReader {
    ArchiveBytes& archive_;
    uint64_t at_, end_;
    std::string window_;
    size_t used_ = 0;

public:
    SpanReader(ArchiveBytes& a, uint64_t begin, uint64_t end) : archive_(a), at_(begin), end_(end) {}
    // The next n bytes of the span.
    std::string_view take(size_t n) {
        if (window_.size() - used_ < n) {
            window_.erase(0, used_);
            used_ = 0;
            size_t want = size_t(std::min<uint64_t>(std::max<size_t>(n - window_.size(), size_t(1) << 20), end_ - at_));
            if (window_.size() + want < n) throw_value_error(INCONSISTENT);
            size_t old = window_.size();
            window_.resize(old + want);
            archive_.read_exact_at(at_, window_.data() + old, want);
            at_ += want;
        }
        used_ += n;
        return std::string_view(window_).substr(used_ - n, n);
    }
    bool done() const { return used_ == window_.size() && at_ == end_; }
};

// The data of the first extra field with this id.
std::optional<std::string_view> extra_field(std::string_view extra, uint16_t id) {
    Fields f{extra};
    while (extra.size() - f.at >= 4) {
        auto field_id = uint16_t(f.get(2));
        auto n = size_t(f.get(2));
        if (extra.size() - f.at < n) break;  // a cut last field is ignored
        std::string_view data = f.text(n);
        if (field_id == id) return data;
    }
    return std::nullopt;
}

// Replaces each field that holds its full 32-bit mark by the next value of the ZIP64 extra
// field, in the order given (uncompressed size, compressed size, offset).
void widen_zip64(std::string_view extra, std::initializer_list<uint64_t*> fields) {
    std::optional<std::string_view> data = extra_field(extra, EXTRA_ZIP64);
    Fields f{data.value_or(std::string_view())};
    for (uint64_t* v : fields)
        if (*v == ZIP_MAX32) *v = f.get(8);
}

// The old DOS code page that names without the UTF-8 flag are written in, bytes 0x80-0xFF.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

// A stored name as text. Valid UTF-8 (plain ASCII included, control characters too) is
// taken as it is; a name in the Unicode-path extra field of its own bytes stands for it; any
// other name is read in the DOS code page, or with U+FFFD for its invalid bytes when it is
// flagged as UTF-8.
std::string name_text(std::string_view raw, uint16_t flags, std::string_view extra) {
    if (valid_utf8(raw)) return std::string(raw);
    if (std::optional<std::string_view> path = extra_field(extra, EXTRA_UNICODE_PATH)) {
        Fields f{*path};
        if (path->size() >= 5 && f.get(1) == 1 &&
            f.get(4) == crc32_z(0, reinterpret_cast<const Bytef*>(raw.data()), raw.size())) {
            std::string_view text = path->substr(5);
            if (valid_utf8(text)) return std::string(text);
        }
    }
    if (flags & FLAG_UTF8) return utf8_text(raw);
    std::string out;
    for (char c : raw) {
        auto b = static_cast<unsigned char>(c);
        char16_t u = b < 0x80 ? b : CP437_HIGH[b - 0x80];
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | u >> 6);
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | u >> 12);
            out += char(0x80 | (u >> 6 & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

struct Member {
    std::string raw_name, name;
    uint16_t flags, method;
    uint32_t crc;
    uint64_t size, stored, offset;
};

struct Directory {
    std::vector<Member> members;  // in directory order
    uint64_t begin;               // where the directory starts: member data ends before it
};

// The end record: the last one in the archive's final 64 KiB whose comment ends the archive.
uint64_t find_end_record(ArchiveBytes& a) {
    uint64_t size = a.size();
    if (size < END_BYTES) throw_value_error("Not a zip archive");
    uint64_t from = size - std::min<uint64_t>(size, END_BYTES + 0xFFFF);
    std::string tail(size_t(size - from), '\0');
    a.read_exact_at(from, tail.data(), tail.size());
    for (size_t i = tail.size() - END_BYTES + 1; i-- > 0;) {
        Fields f{std::string_view(tail).substr(i)};
        if (f.get(4) != END_SIGNATURE) continue;
        f.at = 20;
        if (i + END_BYTES + f.get(2) == tail.size()) return from + i;
    }
    throw_value_error("Not a zip archive");
}

// The central directory, read and checked against the end records: it must end where they
// begin, hold the number of members they declare and nothing else, on one disk. `interrupt`
// is checked between two entries.
Directory read_directory(ArchiveBytes& a, InterruptCheck& interrupt) {
    uint64_t end_at = find_end_record(a);
    char end[END_BYTES];
    a.read_exact_at(end_at, end, END_BYTES);
    Fields f{std::string_view(end, END_BYTES), 4};
    uint64_t disk = f.get(2), directory_disk = f.get(2), on_disk = f.get(2), count = f.get(2);
    uint64_t length = f.get(4), begin = f.get(4), directory_end = end_at;
    char locator[LOCATOR_BYTES] = {};
    if (end_at >= LOCATOR_BYTES) a.read_exact_at(end_at - LOCATOR_BYTES, locator, LOCATOR_BYTES);
    Fields l{std::string_view(locator, LOCATOR_BYTES)};
    if (end_at >= LOCATOR_BYTES && l.get(4) == LOCATOR_SIGNATURE) {  // ZIP64: its record holds the values
        uint64_t locator_disk = l.get(4), at = l.get(8), disks = l.get(4);
        if (locator_disk != 0 || disks > 1) throw_value_error("Multi-disk zip archives not supported");
        if (at > end_at - LOCATOR_BYTES || end_at - LOCATOR_BYTES - at < END64_BYTES) throw_value_error(INCONSISTENT);
        char record[END64_BYTES];
        a.read_exact_at(at, record, END64_BYTES);
        Fields r{std::string_view(record, END64_BYTES)};
        if (r.get(4) != END64_SIGNATURE || r.get(8) != end_at - LOCATOR_BYTES - at - 12) throw_value_error(INCONSISTENT);
        r.at = 16;
        disk = r.get(4), directory_disk = r.get(4), on_disk = r.get(8), count = r.get(8);
        length = r.get(8), begin = r.get(8), directory_end = at;
    }
    if (disk != 0 || directory_disk != 0 || on_disk != count) throw_value_error("Multi-disk zip archives not supported");
    if (begin > directory_end || directory_end - begin != length || count > length / CENTRAL_BYTES)
        throw_value_error(INCONSISTENT);
    Directory dir{{}, begin};
    dir.members.reserve(count);  // bounded by the directory's length, checked above
    SpanReader in(a, begin, directory_end);
    for (uint64_t i = 0; i < count; ++i) {
        interrupt.check();
        Fields e{in.take(CENTRAL_BYTES)};
        if (e.get(4) != CENTRAL_SIGNATURE) throw_value_error(INCONSISTENT);
        e.at = 8;
        Member m;
        m.flags = uint16_t(e.get(2)), m.method = uint16_t(e.get(2));
        e.at = 16;
        m.crc = uint32_t(e.get(4)), m.stored = e.get(4), m.size = e.get(4);
        size_t name_length = e.get(2), extra_length = e.get(2), comment_length = e.get(2);
        uint64_t start_disk = e.get(2);
        e.at = 42;
        m.offset = e.get(4);
        Fields rest{in.take(name_length + extra_length + comment_length)};
        m.raw_name = std::string(rest.text(name_length));
        std::string_view extra = rest.text(extra_length);
        widen_zip64(extra, {&m.size, &m.stored, &m.offset});
        if (start_disk != 0 && start_disk != 0xFFFF) throw_value_error("Multi-disk zip archives not supported");
        if (m.offset > begin) throw_value_error(INCONSISTENT);
        m.name = name_text(m.raw_name, m.flags, extra);
        dir.members.push_back(std::move(m));
    }
    if (!in.done()) throw_value_error(INCONSISTENT);
    return dir;
}

// Decompression in steps: what a step took from its input and gave to its output, and
// whether the stream ended.
struct Step {
    size_t used, made;
    bool ended;
};
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual Step step(const unsigned char* in, size_t in_n, unsigned char* out, size_t out_n) = 0;
};

// One call of a decompressor on its stream (zlib's or bzip2's, which name their fields
// alike), offered at most 1 GiB each way: its fields are 32-bit. `run` says whether it ended.
template <class Stream, class Run>
Step run_on(Stream& s, const unsigned char* in, size_t in_n, unsigned char* out, size_t out_n, Run run) {
    constexpr size_t most = size_t(1) << 30;
    s.next_in = reinterpret_cast<decltype(s.next_in)>(const_cast<unsigned char*>(in));
    s.next_out = reinterpret_cast<decltype(s.next_out)>(out);
    s.avail_in = decltype(s.avail_in)(std::min(in_n, most));
    s.avail_out = decltype(s.avail_out)(std::min(out_n, most));
    size_t offered_in = s.avail_in, offered_out = s.avail_out;
    bool ended = run();
    return {offered_in - s.avail_in, offered_out - s.avail_out, ended};
}

// The decompressors' own memory (their state and window), taken as the module's other
// blocks are: a refusal gives the kept blocks back and is tried again first.
void* decoder_alloc(size_t items, size_t size) {
    if (size != 0 && items > SIZE_MAX / size) return nullptr;
    return retry_after_release([&] { return std::malloc(items * size); });
}
void* zlib_alloc(void*, uInt items, uInt size) { return decoder_alloc(items, size); }
void* bzip2_alloc(void*, int items, int size) {
    return items < 0 || size < 0 ? nullptr : decoder_alloc(size_t(items), size_t(size));
}
void decoder_free(void*, void* p) { std::free(p); }

class Inflater : public Decoder {
    z_stream s_{};

public:
    Inflater() {
        s_.zalloc = zlib_alloc;
        s_.zfree = decoder_free;
        if (inflateInit2(&s_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() override { inflateEnd(&s_); }
    Step step(const unsigned char* in, size_t in_n, unsigned char* out, size_t out_n) override {
        return run_on(s_, in, in_n, out, out_n, [&] {
            int r = inflate(&s_, Z_NO_FLUSH);
            if (r == Z_MEM_ERROR) throw std::bad_alloc();
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) throw_value_error("damaged compressed data");
            return r == Z_STREAM_END;
        });
    }
};

class Bunzipper : public Decoder {
    bz_stream s_{};

public:
    Bunzipper() {
        s_.bzalloc = bzip2_alloc;
        s_.bzfree = decoder_free;
        if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw std::bad_alloc();
    }
    ~Bunzipper() override { BZ2_bzDecompressEnd(&s_); }
    Step step(const unsigned char* in, size_t in_n, unsigned char* out, size_t out_n) override {
        return run_on(s_, in, in_n, out, out_n, [&] {
            int r = BZ2_bzDecompress(&s_);
            if (r == BZ_MEM_ERROR) throw std::bad_alloc();
            if (r != BZ_OK && r != BZ_STREAM_END) throw_value_error("damaged compressed data");
            return r == BZ_STREAM_END;
        });
    }
};

// A member's content: its stored bytes, decompressed where they were compressed, bounded
// by its declared size; the CRC-32 is checked by finish().
class MemberSource : public ByteSource {
    ArchiveBytes& archive_;
    uint64_t at_, stored_left_, left_;
    uint32_t expected_crc_;
    uLong crc_ = crc32(0, nullptr, 0);
    std::unique_ptr<Decoder> decoder_;
    std::vector<unsigned char> input_;
    size_t in_at_ = 0, in_end_ = 0;
    bool ended_ = false;

    // Up to n bytes of content, fewer only where the stream ends.
    size_t produce(unsigned char* out, size_t n) {
        if (!decoder_) {
            size_t got = archive_.read_at(at_, out, size_t(std::min<uint64_t>(n, stored_left_)));
            at_ += got, stored_left_ -= got;
            return got;
        }
        size_t got = 0;
        while (got < n && !ended_) {
            if (in_at_ == in_end_) {
                if (stored_left_ == 0) break;  // the stream is cut short
                in_at_ = 0, in_end_ = size_t(std::min<uint64_t>(input_.size(), stored_left_));
                archive_.read_exact_at(at_, input_.data(), in_end_);
                at_ += in_end_, stored_left_ -= in_end_;
            }
            Step s = decoder_->step(input_.data() + in_at_, in_end_ - in_at_, out + got, n - got);
            in_at_ += s.used, got += s.made, ended_ = s.ended;
            if (!s.used && !s.made && !s.ended) throw_value_error("damaged compressed data");
        }
        return got;
    }

public:
    MemberSource(ArchiveBytes& a, const Member& m, uint64_t data_at)
        : archive_(a), at_(data_at), stored_left_(m.stored), left_(m.size), expected_crc_(m.crc) {
        if (m.method == METHOD_DEFLATE) decoder_ = std::make_unique<Inflater>();
        else if (m.method == METHOD_BZIP2) decoder_ = std::make_unique<Bunzipper>();
        if (decoder_) input_.resize(size_t(std::min<uint64_t>(m.stored, uint64_t(1) << 20)));
    }
    size_t read_some(void* out, size_t n) override {
        size_t got = produce(static_cast<unsigned char*>(out), size_t(std::min<uint64_t>(n, left_)));
        crc_ = crc32_z(crc_, static_cast<const Bytef*>(out), got);
        left_ -= got;
        return got;
    }
    std::optional<uint64_t> remaining() const override { return left_; }
    // Past the declared size the stream must end; its checksum must match.
    void finish() {
        unsigned char extra;
        if (produce(&extra, 1) != 0) throw_value_error("holds more data than it declares");
        if (crc_ != expected_crc_) throw_value_error("CRC error");
    }
};

// The most a DEFLATE stream can expand: 1032 to 1, plus a little for the stream's ends.
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

// Where a member's data starts, from its local header, which must agree with the directory;
// its data must end before `limit`, the next member's header or the directory.
uint64_t member_data(ArchiveBytes& a, const Member& m, uint64_t limit) {
    if (limit - m.offset < LOCAL_BYTES) throw_value_error(INCONSISTENT);
    char header[LOCAL_BYTES];
    a.read_exact_at(m.offset, header, LOCAL_BYTES);
    Fields f{std::string_view(header, LOCAL_BYTES)};
    if (f.get(4) != LOCAL_SIGNATURE) throw_value_error(INCONSISTENT);
    f.at = 6;
    auto flags = uint16_t(f.get(2)), method = uint16_t(f.get(2));
    f.at = 14;
    uint64_t crc = f.get(4), stored = f.get(4), size = f.get(4);
    size_t name_length = f.get(2), extra_length = f.get(2);
    uint64_t data_at = m.offset + LOCAL_BYTES + name_length + extra_length;
    if (data_at > limit || limit - data_at < m.stored) throw_value_error(INCONSISTENT);
    std::string rest(name_length + extra_length, '\0');
    a.read_exact_at(m.offset + LOCAL_BYTES, rest.data(), rest.size());
    if (method != m.method || std::string_view(rest).substr(0, name_length) != m.raw_name) throw_value_error(INCONSISTENT);
    if (!(flags & FLAG_DATA_DESCRIPTOR)) {  // else the sizes and checksum follow the data
        widen_zip64(std::string_view(rest).substr(name_length), {&size, &stored});
        if (crc != m.crc || size != m.size || stored != m.stored) throw_value_error(INCONSISTENT);
    }
    return data_at;
}

std::vector<std::tuple<std::string, NdArray>> read_members(ArchiveBytes& a) {
    InterruptCheck interrupt;  // asks for signals at most every few milliseconds
    Directory dir = read_directory(a, interrupt);
    // Each member's data ends before the next header: two members never share bytes.
    std::vector<uint64_t> starts;
    for (const Member& m : dir.members) starts.push_back(m.offset);
    std::sort(starts.begin(), starts.end());
    if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) throw_value_error(INCONSISTENT);
    std::vector<std::tuple<std::string, NdArray>> out;
    out.reserve(size_t(std::count_if(dir.members.begin(), dir.members.end(), [](const Member& m) { return ends_with_npy(m.name); })));
    MemoryReach reach;
    for (const Member& m : dir.members) {
        if (!ends_with_npy(m.name)) continue;
        interrupt.check();
        std::string label = "Member " + printable_text(m.name) + ": ";
        try {
            if (m.flags & FLAG_ENCRYPTED) throw_value_error("Encrypted members are not supported");
            if (m.method != METHOD_STORED && m.method != METHOD_DEFLATE && m.method != METHOD_BZIP2)
                throw_value_error("Compression method not supported");
            // Sizes the member's data cannot hold are refused before it is read; bzip2 has no
            // such bound: its stream is checked as it is read.
            if ((m.method == METHOD_STORED && m.size != m.stored) ||
                (m.method == METHOD_DEFLATE && m.size / DEFLATE_MAX_RATIO > m.stored + 1))
                throw_value_error("declares more data than it holds");
            auto next = std::upper_bound(starts.begin(), starts.end(), m.offset);
            MemberSource source(a, m, member_data(a, m, next == starts.end() ? dir.begin : *next));
            NdArray array = read_npy(source, true, reach);
            source.finish();
            out.emplace_back(m.name.substr(0, m.name.size() - 4), std::move(array));
        } catch (const Error& e) {
            if (e.type != ErrorType::Value && e.type != ErrorType::Memory) throw;
            throw Error(e.type, label + e.what());
        } catch (const std::bad_alloc&) {
            throw Error(ErrorType::Memory, label + "out of memory");
        } catch (const std::length_error&) {
            throw Error(ErrorType::Memory, label + "out of memory");
        }
    }
    return out;
}

}  // namespace

std::string npz_member_name(const std::string& name) { return ends_with_npy(name) ? name : name + ".npy"; }

void NpzWriter::add(const std::string& member, const NdArray& a) {
    if (member.size() > 0xFFFF) throw_value_error("Member name too long: " + printable_text(member));
    if (names_.contains(member)) throw_value_error("Duplicate member name: " + printable_text(member));
    NpyImage image(a);
    uint64_t size = image.size();
    Crc32Sink crc;
    std::vector<double> buffer(image.buffer_doubles());
    image.write(crc, buffer.data());
    bool zip64 = size >= ZIP_MAX32;
    Record local;
    local.u32(LOCAL_SIGNATURE).u16(zip64 ? 45 : 20).u16(is_ascii(member) ? 0 : FLAG_UTF8).u16(0).u16(DOS_TIME).u16(DOS_DATE);
    local.u32(uint32_t(crc.crc)).u32(zip64 ? ZIP_MAX32 : uint32_t(size)).u32(zip64 ? ZIP_MAX32 : uint32_t(size));
    local.u16(uint16_t(member.size())).u16(zip64 ? 20 : 0).text(member);
    if (zip64) local.u16(1).u16(16).u64(size).u64(size);
    names_.insert(member);
    entries_.push_back({member, std::move(local.bytes), std::move(image), uint32_t(crc.crc), size, offset_});
    offset_ += entries_.back().local.size() + size;
}

void NpzWriter::save(const std::string& path) const {
    Record tail;  // the central directory, then the end records
    size_t buffer_doubles = 0;
    for (const Entry& e : entries_) {
        bool big = e.size >= ZIP_MAX32, far = e.offset >= ZIP_MAX32;
        Record extra;
        if (big) extra.u64(e.size).u64(e.size);
        if (far) extra.u64(e.offset);
        uint16_t version = big || far ? 45 : 20;
        tail.u32(CENTRAL_SIGNATURE).u16(3 << 8 | version).u16(version).u16(is_ascii(e.name) ? 0 : FLAG_UTF8).u16(0);
        tail.u16(DOS_TIME).u16(DOS_DATE).u32(e.crc).u32(big ? ZIP_MAX32 : uint32_t(e.size));
        tail.u32(big ? ZIP_MAX32 : uint32_t(e.size)).u16(uint16_t(e.name.size()));
        tail.u16(uint16_t(extra.bytes.empty() ? 0 : extra.bytes.size() + 4)).u16(0).u16(0).u16(0);
        tail.u32(REGULAR_FILE_ATTRIBUTES).u32(far ? ZIP_MAX32 : uint32_t(e.offset)).text(e.name);
        if (!extra.bytes.empty()) tail.u16(1).u16(uint16_t(extra.bytes.size())).text(extra.bytes);
        buffer_doubles = std::max(buffer_doubles, e.image.buffer_doubles());
    }
    uint64_t start = offset_, length = tail.bytes.size(), count = entries_.size();
    if (count >= 0xFFFF || start >= ZIP_MAX32 || length >= ZIP_MAX32) {
        uint64_t at = start + length;
        tail.u32(END64_SIGNATURE).u64(44).u16(3 << 8 | 45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(length).u64(start);
        tail.u32(LOCATOR_SIGNATURE).u32(0).u64(at).u32(1);
    }
    uint16_t short_count = uint16_t(std::min<uint64_t>(count, 0xFFFF));
    tail.u32(END_SIGNATURE).u16(0).u16(0).u16(short_count).u16(short_count);
    tail.u32(uint32_t(std::min<uint64_t>(length, ZIP_MAX32))).u32(uint32_t(std::min<uint64_t>(start, ZIP_MAX32))).u16(0);
    std::vector<double> buffer(buffer_doubles);
    OutputFile file(path);
    file.begin(start + tail.bytes.size());
    for (const Entry& e : entries_) {
        file.write(e.local);
        e.image.write(file, buffer.data());
    }
    file.write(tail.bytes);
    file.commit();
}

std::vector<std::tuple<std::string, NdArray>> load_npz(const std::string& path) {
    InputFile file(path);
    FileBytes bytes(file.fd());
    return read_members(bytes);
}

std::vector<std::tuple<std::string, NdArray>> load_npz_bytes(std::string_view bytes) {
    MemoryBytes archive(bytes);
    return read_members(archive);
}

}  // namespace tvk
