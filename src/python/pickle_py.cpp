// Copying and pickling ndarray objects. A pickle holds the shape, the element steps
// (the memory order) and the parts' bytes in address order; unpickling calls the
// module's `_rebuild_ndarray`, which is not listed in `__all__`. From protocol 5 on, a
// real array's contiguous storage goes out as a pickle buffer, which the pickler may
// hand out of band without a copy.
#include "core/block.h"
#include "core/layout.h"
#include "python/binding.h"
#include "python/ndarray_methods.h"

namespace tvk::py {
namespace {

// A buffer-protocol object's bytes, contiguous in any order, held for the call.
class HeldBuffer {
    Py_buffer view_{};

public:
    explicit HeldBuffer(PyObject* o) {
        if (PyObject_GetBuffer(o, &view_, PyBUF_ANY_CONTIGUOUS) < 0) throw PythonError{};
    }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    const void* data() const { return view_.buf; }
    size_t size() const { return size_t(view_.len); }
};

PyObject* block_bytes(const Array& a) {
    const size_t n = a.size();
    return check(PyBytes_FromStringAndSize(n ? reinterpret_cast<const char*>(a.dense_begin()) : "",
                                           Py_ssize_t(n * sizeof(double))))
        .release();
}

PyObject* int_tuple(const auto& values) {
    Ref t = check(PyTuple_New(Py_ssize_t(values.size())));
    for (size_t i = 0; i < values.size(); ++i)
        PyTuple_SET_ITEM(t.get(), Py_ssize_t(i), check(PyLong_FromLongLong((long long)values[i])).release());
    return t.release();
}

NdArray rebuild(Shape shape, std::vector<int64_t> strides, Object real, Object imag) {
    Strides steps(strides.begin(), strides.end());
    HeldBuffer re(real);
    NdArray out(array_from_block(shape, steps, re.data(), re.size()));
    if (imag.ptr != Py_None) {
        HeldBuffer im(imag);
        out.imag = array_from_block(shape, steps, im.data(), im.size());
    }
    return out;
}

// (_rebuild_ndarray, (shape, strides, real, imag or None)). The parts share one layout:
// the stored one when both are dense alike, else row-major.
PyObject* reduce_ex(ArrayObject* self, int64_t protocol) {
    Ref module = check(PyImport_ImportModule("tavelkin"));
    Ref rebuild_fn = check(PyObject_GetAttrString(module.get(), "_rebuild_ndarray"));
    SharedBorrow borrow(self);
    const NdArray& a = borrow.get();
    Array re_scratch, im_scratch;
    const Array* re = &a.data;
    const Array* im = a.imag ? &*a.imag : nullptr;
    if (!re->is_dense() || (im && (!im->is_dense() || im->strides() != re->strides()))) {
        re = &(re_scratch = re->to_row_major());
        if (im) im = &(im_scratch = im->to_row_major());
    }
    Ref shape = check(int_tuple(re->shape()));
    Ref strides = check(int_tuple(re->strides()));
    // The exported buffer is the live storage: only the stored layout, in C or F order.
    const bool out_of_band = protocol >= 5 && !im && re == &a.data && re->size() > 0 &&
                             (re->is_row_major() || contiguous_steps(re->shape(), re->strides(), true));
    Ref real = check(out_of_band ? PyPickleBuffer_FromObject(reinterpret_cast<PyObject*>(self)) : block_bytes(*re));
    Ref imag = im ? check(block_bytes(*im)) : Ref::borrow(Py_None);
    Ref args = check(PyTuple_Pack(4, shape.get(), strides.get(), real.get(), imag.get()));
    return check(PyTuple_Pack(2, rebuild_fn.get(), args.get())).release();
}

// A copy owns its elements: shallow and deep copies are the same.
NdArray copy_of(const NdArray& a) { return a.clone(); }
NdArray deep_copy_of(const NdArray& a, Object) { return a.clone(); }

const Row methods[] = {
    method<"__copy__", copy_of>(),
    method<"__deepcopy__", deep_copy_of, "memo">(),
    method<"__reduce_ex__", reduce_ex, "protocol">(),
};

const Row functions[] = {
    function<"_rebuild_ndarray", rebuild, "shape", "strides", "real", "imag">(),
};

}  // namespace

std::span<const Row> pickling_methods() { return methods; }

void add_rebuild_function(PyObject* module) { set_functions(module, functions); }

}  // namespace tvk::py
