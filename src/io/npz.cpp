#include "io/npz.h"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <memory>

#include "io/npy.h"

namespace tvk {

namespace {

[[noreturn]] void zip_failure(zip_error_t* e) {
    std::string text = zip_error_strerror(e);
    zip_error_fini(e);
    throw_value_error(text);
}
[[noreturn]] void archive_failure(zip_t* za) { throw_value_error(zip_strerror(za)); }

bool ends_with_npy(const std::string& s) { return s.size() >= 4 && s.compare(s.size() - 4, 4, ".npy") == 0; }

// ---- the writer's records -----------------------------------------------------------
constexpr uint32_t ZIP_MAX32 = 0xFFFFFFFFu;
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

// ---- the reader's member stream ----------------------------------------------------------
// A member's inflated bytes, bounded by its declared size.
class MemberSource : public ByteSource {
    zip_file_t* file_;
    uint64_t left_;

public:
    MemberSource(zip_file_t* f, uint64_t size) : file_(f), left_(size) {}
    size_t read_some(void* out, size_t n) override {
        n = size_t(std::min<uint64_t>(n, left_));
        if (n == 0) return 0;
        zip_int64_t r = zip_fread(file_, out, n);
        if (r < 0) throw_value_error(zip_file_strerror(file_));
        left_ -= uint64_t(r);
        return size_t(r);
    }
    std::optional<uint64_t> remaining() const override { return left_; }
    // One more read reaches the end of the stream, where the CRC-32 is checked; data past
    // the declared size is refused.
    void finish() {
        char extra;
        zip_int64_t r = zip_fread(file_, &extra, 1);
        if (r < 0) throw_value_error(zip_file_strerror(file_));
        if (r > 0) throw_value_error("holds more data than it declares");
    }
};

// The most a DEFLATE stream can expand: 1032 to 1, plus a little for the stream's ends.
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

std::vector<std::pair<std::string, NdArray>> read_members(zip_t* za) {
    std::unique_ptr<zip_t, int (*)(zip_t*)> archive(za, zip_close);
    std::vector<std::pair<std::string, NdArray>> out;
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw) archive_failure(za);
        std::string name(raw);
        if (!ends_with_npy(name)) continue;
        std::string label = "Member " + printable_text(name) + ": ";
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) < 0) archive_failure(za);
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) throw_value_error(label + "size unknown");
        // Sizes the member's data cannot hold are refused before it is opened; other
        // methods (bzip2, LZMA) have no such bound: their stream is checked as it is read.
        uint16_t method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
        if ((method == ZIP_CM_STORE && st.size != st.comp_size) ||
            (method == ZIP_CM_DEFLATE && st.size / DEFLATE_MAX_RATIO > st.comp_size + 1))
            throw_value_error(label + "declares more data than it holds");
        zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!zf) throw_value_error(label + zip_strerror(za));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> member(zf, zip_fclose);
        MemberSource source(zf, st.size);
        try {
            NdArray a = read_npy(source, true);
            source.finish();
            out.emplace_back(name.substr(0, name.size() - 4), std::move(a));
        } catch (const Error& e) {
            if (e.type != ErrorType::Value && e.type != ErrorType::Memory) throw;
            throw Error(e.type, label + e.what());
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
    local.u32(0x04034b50).u16(zip64 ? 45 : 20).u16(is_ascii(member) ? 0 : 0x0800).u16(0).u16(DOS_TIME).u16(DOS_DATE);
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
        tail.u32(0x02014b50).u16(3 << 8 | version).u16(version).u16(is_ascii(e.name) ? 0 : 0x0800).u16(0);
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
        tail.u32(0x06064b50).u64(44).u16(3 << 8 | 45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(length).u64(start);
        tail.u32(0x07064b50).u32(0).u64(at).u32(1);
    }
    uint16_t short_count = uint16_t(std::min<uint64_t>(count, 0xFFFF));
    tail.u32(0x06054b50).u16(0).u16(0).u16(short_count).u16(short_count);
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

std::vector<std::pair<std::string, NdArray>> load_npz(const std::string& path) {
    InputFile file(path);
    int fd = dup(file.fd());
    int err = 0;
    zip_t* za = fd >= 0 ? zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
    if (!za) {
        if (fd >= 0) close(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, fd >= 0 ? err : ZIP_ER_OPEN);
        zip_failure(&e);
    }
    return read_members(za);
}

std::vector<std::pair<std::string, NdArray>> load_npz_bytes(std::string_view bytes) {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
    if (!src) zip_failure(&e);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e);
    if (!za) {
        zip_source_free(src);
        zip_failure(&e);
    }
    return read_members(za);
}

}  // namespace tvk
