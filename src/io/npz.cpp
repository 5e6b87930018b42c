#include "io/npz.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

#include "io/files.h"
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

// The most a DEFLATE stream can expand: 1032 to 1, plus a little for the stream's ends.
constexpr uint64_t kMaxInflation = 1032;

}  // namespace

std::string npz_member_name(const std::string& name) { return ends_with_npy(name) ? name : name + ".npy"; }

struct NpzWriter::Impl {
    zip_source_t* buffer = nullptr;  // the archive's bytes, kept past zip_close
    zip_t* archive = nullptr;
};

NpzWriter::NpzWriter() : impl_(new Impl) {
    zip_error_t e;
    zip_error_init(&e);
    impl_->buffer = zip_source_buffer_create(nullptr, 0, 0, &e);
    if (!impl_->buffer) {
        delete impl_;
        zip_failure(&e);
    }
    zip_source_keep(impl_->buffer);
    impl_->archive = zip_open_from_source(impl_->buffer, ZIP_TRUNCATE, &e);
    if (!impl_->archive) {
        zip_source_free(impl_->buffer);
        delete impl_;
        zip_failure(&e);
    }
}

NpzWriter::~NpzWriter() {
    if (impl_->archive) zip_discard(impl_->archive);
    zip_source_free(impl_->buffer);
    delete impl_;
}

void NpzWriter::add(const std::string& member, std::string content) {
    zip_t* za = impl_->archive;
    // The source owns a malloc'd copy until the archive is written.
    void* bytes = content.empty() ? nullptr : std::malloc(content.size());
    if (!content.empty() && !bytes) throw std::bad_alloc();
    if (bytes) std::memcpy(bytes, content.data(), content.size());
    zip_source_t* src = zip_source_buffer(za, bytes, content.size(), 1);
    if (!src) {
        std::free(bytes);
        archive_failure(za);
    }
    zip_int64_t index = zip_file_add(za, member.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(src);
        archive_failure(za);
    }
    if (zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0) < 0 ||
        zip_file_set_dostime(za, zip_uint64_t(index), 0x0000, 0x0021, 0) < 0 ||
        zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, 0100644u << 16) < 0)
        archive_failure(za);
}

void NpzWriter::write_to(const std::string& path) {
    ReplacingFile file(path);
    zip_t* za = impl_->archive;
    if (zip_get_num_entries(za, 0) == 0) {
        // An archive without members is its end record alone (the library would remove it).
        static const char end_record[22] = {'P', 'K', 5, 6};
        file.write(end_record, sizeof end_record);
        file.commit();
        return;
    }
    if (zip_close(za) < 0) archive_failure(za);
    impl_->archive = nullptr;
    zip_source_t* src = impl_->buffer;
    zip_stat_t st;
    if (zip_source_stat(src, &st) < 0 || zip_source_open(src) < 0) zip_failure(zip_source_error(src));
    std::unique_ptr<char[]> chunk(new char[1 << 20]);
    for (;;) {
        zip_int64_t n = zip_source_read(src, chunk.get(), 1 << 20);
        if (n < 0) {
            zip_source_close(src);
            zip_failure(zip_source_error(src));
        }
        if (n == 0) break;
        file.write(chunk.get(), size_t(n));
    }
    zip_source_close(src);
    file.commit();
}

namespace {
std::vector<std::pair<std::string, Array>> read_members(zip_t* za);
}  // namespace

std::vector<std::pair<std::string, Array>> load_npz(const std::string& path) {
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

std::vector<std::pair<std::string, Array>> load_npz_bytes(std::string_view bytes) {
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

namespace {
std::vector<std::pair<std::string, Array>> read_members(zip_t* za) {
    std::unique_ptr<zip_t, int (*)(zip_t*)> archive(za, zip_close);
    std::vector<std::pair<std::string, Array>> out;
    zip_int64_t count = zip_get_num_entries(za, 0);
    std::string content;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw) archive_failure(za);
        std::string name(raw);
        if (!ends_with_npy(name)) continue;
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) < 0) archive_failure(za);
        // A declared size the member's data cannot hold is refused before anything is allocated.
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) throw_value_error("member size unknown");
        bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
        if ((stored && st.size != st.comp_size) || (!stored && st.size / kMaxInflation > st.comp_size + 1))
            throw_value_error("Member " + name + " declares more data than it holds");
        zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!zf) archive_failure(za);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> member(zf, zip_fclose);
        content.resize(size_t(st.size));
        size_t got = 0;
        while (got < content.size()) {
            zip_int64_t n = zip_fread(zf, content.data() + got, content.size() - got);
            if (n < 0) throw_value_error(zip_file_strerror(zf));
            if (n == 0) throw_value_error("Member " + name + " is truncated");
            got += size_t(n);
        }
        // One more read reaches the end of the stream, where the CRC-32 is checked; data
        // past the declared size is refused.
        char extra;
        zip_int64_t n = zip_fread(zf, &extra, 1);
        if (n < 0) throw_value_error(zip_file_strerror(zf));
        if (n > 0) throw_value_error("Member " + name + " holds more data than it declares");
        std::optional<Array> a = decode_npy_bytes(content);
        if (!a) continue;
        out.emplace_back(name.substr(0, name.size() - 4), std::move(*a));
    }
    return out;
}

}  // namespace

}  // namespace tvk
