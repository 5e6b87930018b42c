/*
 * Checks the bytes that array_interface_bytes writes for a given type string: number conversion,
 * byte order, logical element order, independence from the thread count, and the errors for
 * strings it refuses. The tests turn the bytes back into typed values with decode and compare them
 * with expected lists, or collect the error text through error_of.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "buffer/array_interface.h"
#include "core/parallel.h"
#include "core/pool.h"

using namespace tvk;

namespace {

Array values(std::vector<double> v) { return Array::from_vector({v.size()}, v); }

// Rebuilds each item byte by byte, reversed for big-endian input, which gives the right value on a
// little-endian host. For example 65536 as a big-endian int32 is 00 01 00 00 and is turned into 00
// 00 01 00. The copy through memcpy avoids reading the string through a misaligned pointer.
template <class T>
std::vector<T> decode(const std::string& bytes, bool big_endian = false) {
    std::vector<T> out(bytes.size() / sizeof(T));
    for (size_t i = 0; i < out.size(); ++i) {
        char b[sizeof(T)];
        for (size_t k = 0; k < sizeof(T); ++k) b[k] = bytes[i * sizeof(T) + (big_endian ? sizeof(T) - 1 - k : k)];
        std::memcpy(&out[i], b, sizeof(T));
    }
    return out;
}

// Returns the error text, or an empty string when nothing is thrown, so a wrongly accepted type
// string shows up as a mismatch with the expected message. An exception of another type is not
// caught and fails the test.
std::string error_of(const Array& a, const std::string& typestr) {
    try {
        array_interface_bytes(a, typestr);
    } catch (const Error& e) {
        EXPECT_EQ(e.type, ErrorType::Value);
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ArrayInterface, IntegerKindsTruncateAndSaturate) {
    Array a = values({1e9, -1e9, -2.7, NAN, 2.9});
    EXPECT_EQ(decode<int16_t>(array_interface_bytes(a, "<i2")), (std::vector<int16_t>{32767, -32768, -2, 0, 2}));
    EXPECT_EQ(decode<uint8_t>(array_interface_bytes(values({-5.0, 300.0, NAN, 7.9}), "<u1")),
              (std::vector<uint8_t>{0, 255, 0, 7}));
    EXPECT_EQ(decode<int64_t>(array_interface_bytes(values({1e19, -1e19, 0x1p62}), "|i8")),
              (std::vector<int64_t>{INT64_MAX, INT64_MIN, int64_t(1) << 62}));
    // 2^63 fits an unsigned 64-bit integer but not a signed one, so a conversion that went through
    // int64 would fail here. 1e20 lies above 2^64 and saturates.
    EXPECT_EQ(decode<uint64_t>(array_interface_bytes(values({1e20, 0x1p63}), "<u8")),
              (std::vector<uint64_t>{UINT64_MAX, uint64_t(1) << 63}));
    EXPECT_EQ(decode<int32_t>(array_interface_bytes(values({-3.5, 65536.0}), ">i4"), true),
              (std::vector<int32_t>{-3, 65536}));
}

TEST(ArrayInterface, FloatAndBoolKinds) {
    Array a = values({1.5, 1e300, -0.0, NAN});
    auto f4 = decode<float>(array_interface_bytes(a, ">f4"), true);
    EXPECT_EQ(f4[0], 1.5f);
    // 1e300 is beyond the largest float, so narrowing gives infinity, not a clamped finite value.
    EXPECT_TRUE(std::isinf(f4[1]));
    EXPECT_TRUE(std::signbit(f4[2]));
    EXPECT_TRUE(std::isnan(f4[3]));
    EXPECT_EQ(decode<double>(array_interface_bytes(values({-2.25}), "=f+8")), (std::vector<double>{-2.25}));
    EXPECT_EQ(decode<double>(array_interface_bytes(values({-2.25}), ">f08"), true), (std::vector<double>{-2.25}));
    // NaN counts as true and -0.0 as false. The length 4 is passed explicitly because the expected
    // bytes contain a zero, at which a string built from the bare literal would end.
    EXPECT_EQ(array_interface_bytes(a, "<b1"), std::string("\x01\x01\x00\x01", 4));
}

TEST(ArrayInterface, LogicalOrderOfAStoredTranspose) {
    Array t = Array::from_vector({2, 2}, {1, 2, 3, 4}).transposed();
    EXPECT_EQ(decode<double>(array_interface_bytes(t, "<f8")), (std::vector<double>{1, 3, 2, 4}));
}

TEST(ArrayInterface, WrittenInPiecesOnAnyNumberOfThreads) {
    // A stored transpose on both sides of the pool's threshold: every item at its logical
    // position, the same bytes on one thread as on many.
    for (size_t cols : {PARALLEL_FROM_CHEAP / 4 - 1, PARALLEL_FROM_CHEAP / 4 + 3}) {
        std::vector<double> v(4 * cols);
        // The values run from -20000 to 32500 in steps of 0.75, so they fit int16 but need
        // truncation, and most of them saturate as uint8.
        for (size_t i = 0; i < v.size(); ++i) v[i] = double(i % 70001) * 0.75 - 20000.0;
        Array t = Array::from_vector({4, cols}, v).transposed();
        for (const char* typestr : {"<f8", ">f8", ">f4", "<i2", "|u1", "|b1"}) {
            std::string one, many;
            {
                // The cap lasts only to the end of its block, so the cap of 1 is gone before the
                // cap of 8 is set.
                ThreadCap cap(1);
                one = array_interface_bytes(t, typestr);
            }
            {
                ThreadCap cap(8);
                many = array_interface_bytes(t, typestr);
            }
            // Comparing with == inside EXPECT_TRUE keeps a failure message to the type string and
            // column count, without printing both long byte strings.
            EXPECT_TRUE(one == many) << typestr << " " << cols;
        }
        EXPECT_EQ(decode<double>(array_interface_bytes(t, "<f8")), t.to_vector());
    }
}

TEST(ArrayInterface, MalformedAndUnsupportedTypestrings) {
    Array a = values({1.0});
    // A size of zero and one too long for an integer count as malformed, not as unsupported. The
    // split literals keep the f and 8 from being read as further digits of the hex escape.
    for (const char* bad : {"", "<", "f8", "<f", "<f-8", "<fx", "<f 8", "<f+", "<f8 ", "<f99999999999999999999", "<u0",
                            "\xc3\xa9" "f8", "<\xc3\xa9" "8"})
        EXPECT_EQ(error_of(a, bad), "invalid array interface typestr") << bad;
    // These have the right form, but their kind and size do not go together or the kind is
    // unknown. The kind is case-sensitive: F8 is refused although f8 is accepted.
    for (const char* bad : {"<c16", "<f2", "<i3", "<i16", "<b2", "<x8", "<F8", "\xc3\xa9" "8"})
        EXPECT_EQ(error_of(a, bad), "unsupported array interface typestr") << bad;
    // Without elements the kind is never examined; the form still is.
    Array empty = values({});
    EXPECT_EQ(array_interface_bytes(empty, "<x8"), "");
    EXPECT_EQ(error_of(empty, "<x"), "invalid array interface typestr");
}
