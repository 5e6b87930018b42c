// Handing an array's real part to other Python code through the buffer protocol
// (live, read-only storage).
#include <memory>
#include <vector>

#include "core/layout.h"
#include "python/ndarray_methods.h"

namespace tvk::py {

namespace {

// Owned by one export: the shape and byte strides its Py_buffer points at.
struct BufferExport {
    std::vector<Py_ssize_t> shape, strides;
};

bool has_all(int flags, int bits) { return (flags & bits) == bits; }

// A valid address for an export without elements, whose storage may have none.
const double empty_storage = 0.0;

}  // namespace

void refuse_while_exported(const ArrayObject* self) {
    if (export_count(self) > 0)
        throw Error(ErrorType::Buffer, "Existing exports of data: object cannot be re-sized");
}

int ndarray_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    if (view) view->obj = nullptr;
    return guarded_int([&] {
        if (!view) throw Error(ErrorType::Buffer, "View is null");
        if (has_all(flags, PyBUF_WRITABLE)) throw Error(ErrorType::Buffer, "Object is not writable");
        auto* obj = reinterpret_cast<ArrayObject*>(self);
        SharedBorrow borrow(obj);
        const Array& data = borrow.get().data;
        auto record = std::make_unique<BufferExport>();
        for (size_t i = 0; i < data.ndim(); ++i) {
            record->shape.push_back(Py_ssize_t(data.shape()[i]));
            record->strides.push_back(Py_ssize_t(data.strides()[i] * ptrdiff_t(sizeof(double))));
        }
        // The export keeps the stored order: a request the order cannot meet is refused.
        // Without strides the consumer assumes row-major order.
        bool c_order = data.is_row_major();
        bool f_order = contiguous_steps(data.shape(), data.strides(), true) || data.size() == 0;
        if ((has_all(flags, PyBUF_C_CONTIGUOUS) || !has_all(flags, PyBUF_STRIDES)) && !c_order)
            throw Error(ErrorType::Buffer, "underlying buffer is not C-contiguous");
        if (has_all(flags, PyBUF_F_CONTIGUOUS) && !f_order)
            throw Error(ErrorType::Buffer, "underlying buffer is not Fortran contiguous");
        if (has_all(flags, PyBUF_ANY_CONTIGUOUS) && !c_order && !f_order)
            throw Error(ErrorType::Buffer, "underlying buffer is not contiguous");
        size_t n = data.size();
        view->buf = const_cast<double*>(n ? data.origin() : &empty_storage);
        view->len = Py_ssize_t(n * sizeof(double));
        view->itemsize = sizeof(double);
        view->readonly = 1;
        view->ndim = int(data.ndim());
        view->format = has_all(flags, PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
        view->shape = has_all(flags, PyBUF_ND) ? record->shape.data() : nullptr;
        view->strides = has_all(flags, PyBUF_STRIDES) ? record->strides.data() : nullptr;
        view->suboffsets = nullptr;
        // Counted while the shared borrow still keeps storage-replacing operations out.
        if ((obj->state.fetch_add(1, std::memory_order_acq_rel) & EXPORTS_MASK) == EXPORTS_MASK) {
            obj->state.fetch_sub(1, std::memory_order_acq_rel);  // the count would reach the form bits
            throw Error(ErrorType::Buffer, "Too many exports of data");
        }
        view->internal = record.release();
        view->obj = Py_NewRef(self);
        return 0;
    });
}

void ndarray_releasebuffer(PyObject* self, Py_buffer* view) {
    // Touches only the export's own record and the counter: no borrow is needed, so a
    // release always frees, even while an in-place operation holds the array.
    delete static_cast<BufferExport*>(view->internal);
    view->internal = nullptr;
    reinterpret_cast<ArrayObject*>(self)->state.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace tvk::py
