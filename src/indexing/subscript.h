// Subscripts: the parsed form of a multi-axis key, the selection it makes and the
// reads and writes through it, and the class's own first-axis item and slice access.
// Elements are addressed in logical (row-major) order whatever the storage order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/record.h"

namespace tvk {

// ---- keys --------------------------------------------------------------------------
// start, start + step, ... while below stop (step > 0) or above it (step < 0).
struct NormalizedSlice {
    int64_t start = 0, stop = 0, step = 1;
    size_t count() const;
    int64_t at(size_t j) const { return start + int64_t(j) * step; }
    // The storage step between two selected positions of an axis whose elements lie
    // `axis_stride` apart. A slice that selects at most one position takes no step, so its
    // own step (sys.maxsize, say) never enters the arithmetic.
    ptrdiff_t stride_on(ptrdiff_t axis_stride) const { return count() > 1 ? ptrdiff_t(step) * axis_stride : axis_stride; }
};
// The interpreter's slice rules on an axis of length n; a zero step is
// ValueError "slice step cannot be zero".
NormalizedSlice normalize_slice(std::optional<int64_t> start, std::optional<int64_t> stop,
                                std::optional<int64_t> step, uint64_t n);

// Signed indices in the library's storage: a large block is reused rather than mapped
// and zero-filled afresh on every call.
class IndexBuffer {
    Storage storage_;
    size_t size_ = 0;

public:
    IndexBuffer() = default;
    explicit IndexBuffer(size_t n) : storage_(Storage::of<int64_t>(n)), size_(n) {}
    IndexBuffer(const std::vector<int64_t>& v) : IndexBuffer(v.size()) {
        for (size_t i = 0; i < v.size(); ++i) data()[i] = v[i];
    }
    int64_t* data() { return storage_.items<int64_t>(); }
    const int64_t* data() const { return storage_.items<int64_t>(); }
    size_t size() const { return size_; }
    int64_t operator[](size_t i) const { return data()[i]; }
};

// One parsed key position.
struct IndexItem {
    enum class Kind : uint8_t { Slice, Integer, List, Array, FlatMask };
    Kind kind = Kind::Slice;
    NormalizedSlice slice;            // Slice
    IndexBuffer indices;              // Integer (one), List, Array (row-major)
    Shape index_shape;                // Integer: (), List: (n,), Array: its own shape
    std::vector<uint64_t> positions;  // FlatMask: flat positions into the whole array

    static IndexItem of_slice(NormalizedSlice s);
    static IndexItem of_integer(int64_t i);
    static IndexItem of_list(IndexBuffer indices);
    static IndexItem of_flat_mask(std::vector<uint64_t> positions);
    bool advanced() const { return kind == Kind::List || kind == Kind::Array; }
};

// A negative index counted once from the end of an axis of length n (a length beyond
// the signed range, which no array has, counts as the largest signed value).
inline int64_t from_end(int64_t i, uint64_t n) {
    constexpr uint64_t top = uint64_t(INT64_MAX);
    return i < 0 ? i + int64_t(n > top ? top : n) : i;
}
// Indices from an array's real part in row-major order, each truncated toward zero with
// saturation (NaN gives 0) and counted once from the end: a list for at most one axis,
// an index array of the array's shape otherwise.
IndexItem index_item_from_array(const Array& a, uint64_t axis_len);
// A key that is one array of exactly `shape` holding only 0.0 and 1.0 is a mask over
// the whole array: the flat positions of its ones. Nothing otherwise.
std::optional<IndexItem> whole_array_mask(const Array& a, const Shape& shape);
// Whole-axis slices for the positions of `shape` the key does not reach.
void extend_index_items(std::vector<IndexItem>& items, const Shape& shape);

// ---- selection through parsed keys ----------------------------------------------
// The elements a key selects, as a new array (both parts). Checks, before reading:
// `shape` equal to the array's (ValueError), no more key positions than axes and every
// index inside its axis (IndexError "Index out of bounds"), index shapes that broadcast
// (ValueError "shape mismatch in advanced index").
NdArray select_items(const NdArray& a, const Shape& shape, const std::vector<IndexItem>& items);
// Writes `value` (one element, or as many as the selection has, in the order
// select_items reads them) to the selected elements; every check runs before the first write.
void assign_items(NdArray& a, const Shape& shape, const std::vector<IndexItem>& items, const NdArray& value);

// ---- single elements ---------------------------------------------------------------
// One element: its real part and, of a complex array or value, its imaginary part.
struct ElementValue {
    double re = 0.0;
    std::optional<double> im;
};
// The element a key of one integer per axis of `shape` addresses (indices[k] for axis k,
// counted once from the end), with the checks select_items makes for such a key, in its
// order (`shape` the array's, then every index inside its axis), and no plan.
ElementValue element(const NdArray& a, const Shape& shape, const int64_t* indices);
// assign_items for such a key and a one-element value.
void assign_element(NdArray& a, const Shape& shape, const int64_t* indices, const ElementValue& value);

// The real element at `indices` (missing trailing indices are 0); IndexError
// "Index out of bounds" for an index outside its axis, surplus indices, or no element.
double element_at(const NdArray& a, const std::vector<int64_t>& indices);
// The elements of `a` (block = 1) or the runs of `block` elements whose mask element is
// nonzero, in row-major order. Real result.
Array masked_select(const NdArray& a, const NdArray& mask, uint64_t block);

// ---- the class's first-axis access ------------------------------------------------
// Index i of axis 0 after one addition of the length for a negative i; IndexError
// "Index out of bounds" outside it.
size_t first_axis_position(const NdArray& a, int64_t i);
// A copy of the sub-array at position i of axis 0 (ndim >= 1).
NdArray first_axis_row(const NdArray& a, size_t i);
// The flattened elements whose mask entry is set (entries past the end are ignored).
NdArray select_flat(const NdArray& a, const std::vector<uint8_t>& mask);
// The same with the nonzero test on the mask array's real part in row-major order.
NdArray select_flat(const NdArray& a, const Array& mask);
// The positions of the slice on axis 0, with the other axes whole.
NdArray first_axis_slice(const NdArray& a, const NormalizedSlice& s);
// a[i] = value: the row's element count of values, or one for the whole row.
void assign_first_axis_row(NdArray& a, int64_t i, const NdArray& value);
// The value broadcast over the selected positions of axis 0.
void assign_first_axis_slice(NdArray& a, const NormalizedSlice& s, const NdArray& value);

}  // namespace tvk
