#include "python/convert.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "core/copy.h"
#include "python/binding.h"

namespace tvk::py {

namespace {

// Nested data deeper than this is refused: a self-referencing list or a tolist()
// that returns its own object would otherwise recurse without end.
constexpr int kMaxDepth = 64;
constexpr const char* kTooDeep = "Nesting of the data is too deep";
constexpr const char* kRagged = "All sub-arrays must have the same shape";

PyObject* tolist_name() {
    static PyObject* name = PyUnicode_InternFromString("tolist");
    return name;
}

// Calls o.tolist(); null (error discarded) when it fails.
Ref call_tolist(PyObject* o) {
    PyObject* args[] = {o};
    PyObject* r = PyObject_VectorcallMethod(tolist_name(), args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!r) discard_error();
    return Ref(r);
}

// Float conversion of what is not a float object; false (error discarded) when the object
// has none.
bool try_double_other(PyObject* o, double& out) {
    // None of these converts to a float: skip making and discarding the exception (a
    // microsecond, which a list of complex numbers paid per element).
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o) || PyComplex_CheckExact(o)) return false;
    // What int's own float conversion does, without making the float object it returns.
    double v = PyLong_CheckExact(o) || PyBool_Check(o) ? PyLong_AsDouble(o) : PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        discard_error();
        return false;
    }
    out = v;
    return true;
}

// Float conversion; false (error discarded) when the object has none.
inline bool try_double(PyObject* o, double& out) {
    if (!PyFloat_CheckExact(o)) return try_double_other(o, out);
    out = PyFloat_AS_DOUBLE(o);
    return true;
}

// The elements read so far, written straight into the blocks that become the result: the
// real parts, and the imaginary parts from the first complex element on (zeros before it).
// Room for a whole sequence is made once its first item tells the shape, so that the
// common read allocates each block once, at its final size, and copies nothing.
class Elements {
    Storage re_, im_;
    double* re_ptr_ = nullptr;
    double* im_ptr_ = nullptr;  // null while every element was real
    size_t size_ = 0, capacity_ = 0;
    size_t next_ = 0;  // the room the next growth makes, when more than it would
    bool changed_ = false;  // a list was found with another length than when its read began

    void move_to(size_t capacity) {
        Storage re = Storage::uninitialized(capacity);
        Storage im = im_ptr_ ? Storage::uninitialized(capacity) : Storage();
        if (size_) std::memcpy(re.data(), re_ptr_, size_ * sizeof(double));
        if (size_ && im_ptr_) std::memcpy(im.data(), im_ptr_, size_ * sizeof(double));
        re_ = std::move(re);
        re_ptr_ = re_.data();
        if (im_ptr_) {
            im_ = std::move(im);
            im_ptr_ = im_.data();
        }
        capacity_ = capacity;
    }
    void make_room() {
        if (size_ < capacity_) return;
        move_to(next_ > size_ ? next_ : std::max({size_ + 1, 2 * capacity_, size_t(8)}));
        next_ = 0;
    }
    Array take(const Shape& shape, Storage& block, const double* p) {
        size_t n = checked_size(shape);
        if (n != size_ || changed_) throw ShapeError(ShapeKind::IncompatibleShape);
        if (shape.empty()) return Array::scalar(p[0]);
        if (n == capacity_) return Array(std::move(block), shape, row_major_strides(shape), 0);
        Array a = Array::uninitialized(shape);  // more room than the elements: growth after a refused expect
        if (n) std::memcpy(a.origin(), p, n * sizeof(double));
        return a;
    }

public:
    size_t size() const { return size_; }
    bool complex() const { return im_ptr_ != nullptr; }
    void push(double re) {
        make_room();
        re_ptr_[size_] = re;
        if (im_ptr_) im_ptr_[size_] = 0.0;
        ++size_;
    }
    void push(double re, double im) {
        make_room();
        if (!im_ptr_) {
            im_ = Storage::uninitialized(capacity_);
            im_ptr_ = im_.data();
            std::fill(im_ptr_, im_ptr_ + size_, 0.0);
        }
        re_ptr_[size_] = re;
        im_ptr_[size_] = im;
        ++size_;
    }
    void truncate(size_t n) { size_ = n; }
    // A list changed length while it was read: the elements are not the data as it stood,
    // and taking them is ShapeError (whatever counts they come to).
    void note_changed() { changed_ = true; }
    // The room to make when the elements next outgrow the block: a sequence's length, given
    // before its first item is known to be an element (the block is made for it then).
    void expect_next(size_t total) { next_ = total; }
    // Room for `total` elements in all, made at once: the lengths it comes from are hints (a
    // list may change meanwhile, and ragged data fails later), so a refused allocation
    // leaves the growing to push.
    void expect(size_t total) {
        if (total <= capacity_) return;
        try {
            move_to(total);
        } catch (const std::bad_alloc&) {
        }
    }
    // The parts as arrays of `shape`; ShapeError when the count differs or a list changed.
    Array take_real(const Shape& shape) { return take(shape, re_, re_ptr_); }
    Array take_imag(const Shape& shape) { return take(shape, im_, im_ptr_); }
};

// How a reader refuses data (a type it cannot read, ragged nesting, nesting too deep):
// with the error raised, or only noted, for a caller that drops the refusal to read the data
// another way (an exception costs more than reading a short list, and most such reads fail).
struct Raising {
    static constexpr bool failed = false;
    [[noreturn]] static void refuse(ErrorType type, const char* text) { throw Error(type, text); }
};
struct Quiet {
    bool failed = false;
    void refuse(ErrorType, const char*) { failed = true; }
};

// The three readers are one walk over nested data; a rule says what it makes of an object:
// which objects are elements, which are sequences and how their items are walked.
//
// read_nested_floats: elements by float conversion, lists read item by item, then 32-bit
// integers and tolist(). A list's items are first taken as elements in one pass; at the
// first item that is none, the list is read again from its start, each item as nested data.
template <class Refusal>
struct RealRule : Refusal {
    static constexpr bool restarts = true;
    static constexpr const char* unsupported = "Unsupported data type";
    bool element(PyObject* o, Elements& out) {
        double v;
        if (!try_double(o, v)) return false;
        out.push(v);
        return true;
    }
    static bool is_sequence(PyObject* o) { return PyList_Check(o); }
    template <class F>
    static bool walk(PyObject* o, Py_ssize_t start, F&& f) {
        return for_each_list_item(o, start, f);
    }
    // What is neither an element nor a sequence: a 32-bit integer, by its index conversion.
    bool last_element(PyObject* o, Elements& out) {
        long iv = PyLong_AsLong(o);
        if (!(iv == -1 && PyErr_Occurred()) && iv >= INT32_MIN && iv <= INT32_MAX) {
            out.push(double(iv));
            return true;
        }
        if (PyErr_Occurred()) discard_error();
        return false;
    }
};

// Objects whose reading runs no Python code: numbers of the built-in types themselves, and
// short tuples of them.
bool plain_number(PyObject* o) {
    return PyFloat_CheckExact(o) || PyLong_CheckExact(o) || PyBool_Check(o) || PyComplex_CheckExact(o);
}
bool plain(PyObject* o) {
    if (plain_number(o)) return true;
    if (!PyTuple_CheckExact(o) || PyTuple_GET_SIZE(o) > 8) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i)
        if (!plain_number(PyTuple_GET_ITEM(o, i))) return false;
    return true;
}

// Calls f(item) for each of the first `start` items of a list as if new references to all
// of them had been taken first (a snapshot), each fetched inside the list's critical
// section. While the items are plain, each is read as it is fetched: nothing runs between
// two fetches that could change the list. From the first other item on, the rest is
// collected before f sees any of it (it may call back into Python), so a long list of
// numbers costs no snapshot. Returns false when the list was found with another length
// while it was collected (what was collected is still walked), as for_each_list_item.
template <class F>
bool for_each_snapshot_item(PyObject* list, Py_ssize_t start, F&& f) {
    Py_ssize_t i = 0;
    ObjectTally tally;
    Ref item;
    for (;; ++i, ++tally) {
        item = Ref(list_item_ref(list, i, start));
        if (!item) return i == start && list_length(list) == start;
        if (!plain(item.get())) break;
        if (!call_item(f, item.get())) return true;
    }
    std::vector<Ref> rest;
    rest.push_back(std::move(item));
    for (++i, ++tally; PyObject* next = list_item_ref(list, i, start); ++i, ++tally) rest.emplace_back(next);
    const bool stood = i == start && list_length(list) == start;
    for (Ref& r : rest) {
        if (!call_item(f, r.get())) return true;
        ++tally;
    }
    return stood;
}

// A tuple never changes.
template <class F>
bool walk_tuple(PyObject* tuple, F&& f) {
    for_each_tuple_item(tuple, f);
    return true;
}

// What the two rules below share: lists and tuples are sequences, and any other object that
// is no element is read through its tolist().
struct ListsAndTuples : Raising {
    static bool is_sequence(PyObject* o) { return PyList_Check(o) || PyTuple_Check(o); }
    static bool last_element(PyObject*, Elements&) { return false; }
};

// read_nested_sequence: complex numbers are elements too, and tuples sequences; a list is
// read as from a snapshot, each item once.
struct ComplexRule : ListsAndTuples {
    static constexpr bool restarts = false;
    static constexpr const char* unsupported = "Unsupported data type";
    bool element(PyObject* o, Elements& out) {
        double v;
        if (try_double(o, v)) {
            out.push(v);
            return true;
        }
        if (!PyComplex_Check(o)) return false;
        out.push(PyComplex_RealAsDouble(o), PyComplex_ImagAsDouble(o));
        return true;
    }
    template <class F>
    static bool walk(PyObject* o, Py_ssize_t start, F&& f) {
        if (PyList_Check(o)) return for_each_snapshot_item(o, start, f);
        return walk_tuple(o, f);
    }
};

// The kinds of build_array's scalars, as bits.
enum : unsigned { SAW_FLOAT = 1, SAW_INT = 2, SAW_BOOL = 4 };

// read_nested_numbers_with_kinds: bools, ints and floats are elements, noted by kind (an int
// beyond the float range raises OverflowError); lists (item by item) and tuples are
// sequences, read as read_nested_floats reads lists.
struct KindRule : ListsAndTuples {
    static constexpr bool restarts = true;
    static constexpr const char* unsupported = "non-numeric element";
    unsigned kinds = 0;
    bool element(PyObject* o, Elements& out) {
        double v;
        unsigned k;
        if (PyFloat_CheckExact(o)) {
            v = PyFloat_AS_DOUBLE(o);
            k = SAW_FLOAT;
        } else if (PyBool_Check(o)) {
            v = o == Py_True ? 1.0 : 0.0;
            k = SAW_BOOL;
        } else if (PyLong_Check(o) || PyFloat_Check(o)) {
            v = to_double(o);
            k = PyLong_Check(o) ? SAW_INT : SAW_FLOAT;
        } else {
            return false;
        }
        out.push(v);
        kinds |= k;
        return true;
    }
    template <class F>
    static bool walk(PyObject* o, Py_ssize_t start, F&& f) {
        if (PyList_Check(o)) return for_each_list_item(o, start, f);
        return walk_tuple(o, f);
    }
};

template <class Rule>
Shape read(Rule& rule, PyObject* o, Elements& out, int depth, bool tried = false);

// The items of a list or tuple. Those that are elements go straight into `out`; from the
// first that is none, each item is read as nested data (from the first item again, for a
// rule that restarts), and all must have one shape. The shapes are compared once every
// item is read, so that a bad item after a ragged one is the error. The sequence's length
// is its length when the read began: a list found with another length is noted in `out`.
// Room for the whole sequence is made once its first item is read. (Inlined into read:
// one call per row of nested data.)
template <class Rule>
[[gnu::always_inline]] inline Shape read_items(Rule& rule, PyObject* o, Elements& out, int depth) {
    // A list's length is read atomically; it may change meanwhile.
    const Py_ssize_t start = PyList_Check(o) ? PyList_GET_SIZE(o) : Py_SIZE(o);
    const size_t length = size_t(start), mark = out.size();
    const Rule before = rule;
    size_t count = 0;
    bool ragged = false;
    Shape first;
    // One item read as nested data; false when the walk ends in a refusal.
    auto nested = [&](Shape s) {
        if (rule.failed) return false;
        if (count == 0) {
            size_t n = out.size() - mark;  // the first item's elements
            out.expect(n && length > (SIZE_MAX - mark) / n ? SIZE_MAX : mark + length * n);
            first = std::move(s);
        } else if (!(s == first)) {
            ragged = true;
        }
        ++count;
        return true;
    };
    bool flat = true;
    out.expect_next(mark + length);
    bool stood = Rule::walk(o, start, [&](PyObject* item) {
        if (!Rule::restarts && !flat) return nested(read(rule, item, out, depth + 1));
        if (!Rule::restarts && depth + 1 > kMaxDepth) {  // as reading the item as nested data would
            rule.refuse(ErrorType::Value, kTooDeep);
            return false;
        }
        if (rule.element(item, out)) {
            ++count;
            return true;
        }
        flat = false;
        return !Rule::restarts && nested(read(rule, item, out, depth + 1, true));
    });
    if (rule.failed) return {};
    if (flat) {
        if (!stood) out.note_changed();
        return Shape{length};
    }
    if (Rule::restarts) {
        out.truncate(mark);
        rule = before;
        count = 0;
        stood = Rule::walk(o, start, [&](PyObject* item) { return nested(read(rule, item, out, depth + 1)); }) && stood;
        if (rule.failed) return {};
    }
    if (!stood) out.note_changed();
    if (ragged) {
        rule.refuse(ErrorType::Value, kRagged);
        return {};
    }
    Shape shape{length};
    for (size_t d : first) shape.push_back(d);
    return shape;
}

// Appends the elements of `o` to `out` and returns its shape; `tried`: `o` was found to be
// no element already. What is neither an element nor a sequence is read through its tolist().
template <class Rule>
Shape read(Rule& rule, PyObject* o, Elements& out, int depth, bool tried) {
    if (!tried) {
        if (depth > kMaxDepth) {
            rule.refuse(ErrorType::Value, kTooDeep);
            return {};
        }
        if (rule.element(o, out)) return {};
    }
    if (Rule::is_sequence(o)) return read_items(rule, o, out, depth);
    if (rule.last_element(o, out)) return {};
    Ref list = call_tolist(o);
    if (!list) {
        rule.refuse(ErrorType::Type, Rule::unsupported);
        return {};
    }
    return read(rule, list.get(), out, depth + 1);
}

// The real reader, for the constructor: nothing where it refuses the data, which the
// complex-aware reader then reads (its elements are freed by then). Elements it read that
// do not make the array (a list changed while read) are the error itself.
std::optional<NdArray> read_real_quietly(PyObject* o) {
    RealRule<Quiet> rule;
    Elements out;
    Shape shape;
    try {
        shape = read(rule, o, out, 0);
    } catch (const PythonError&) {
        discard_error();
        return std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
    if (rule.failed) return std::nullopt;
    return NdArray(out.take_real(shape));
}

}  // namespace

Array read_nested_floats(PyObject* o) {
    RealRule<Raising> rule;
    Elements out;
    Shape shape = read(rule, o, out, 0);
    return out.take_real(shape);
}

NdArray read_nested_sequence(PyObject* o) {
    ComplexRule rule;
    Elements out;
    Shape shape = read(rule, o, out, 0);
    NdArray r(out.take_real(shape));
    if (out.complex()) r.imag = out.take_imag(shape);
    return r;
}

NestedKinds read_nested_numbers_with_kinds(PyObject* o) {
    KindRule rule;
    Elements out;
    Shape shape = read(rule, o, out, 0);
    return {out.take_real(shape), bool(rule.kinds & SAW_FLOAT), bool(rule.kinds & SAW_INT),
            bool(rule.kinds & SAW_BOOL)};
}

std::optional<NdArray> row_major_copy(PyObject* o, bool with_imag) {
    if (!is_ndarray(o)) return std::nullopt;
    std::optional<SharedBorrow> b;
    try {
        b.emplace(reinterpret_cast<ArrayObject*>(o));
    } catch (const Error&) {
        return std::nullopt;
    }
    const NdArray& x = b->get();
    NdArray r(copy_row_major(x.data.view()));
    if (x.imag && with_imag) r.imag = copy_row_major(x.imag->view());
    return r;
}

NdArray ndarray_from_pyobject(PyObject* o) {
    if (PyFloat_CheckExact(o)) return NdArray(Array::scalar(PyFloat_AS_DOUBLE(o)));
    // The class cannot be subclassed: no tolist() of another's to honour. Held exclusively
    // by another call, it is read as any other object (and refused there likewise).
    if (Py_TYPE(o) == ndarray_type())
        if (std::optional<NdArray> r = row_major_copy(o)) return std::move(*r);
    if (std::optional<NdArray> r = read_real_quietly(o)) return std::move(*r);
    return read_nested_sequence(o);
}

NdArray value_to_ndarray(PyObject* o) {
    double v;
    if (try_double(o, v)) return NdArray(Array::scalar(v));
    if (PyComplex_Check(o))
        return NdArray(Array::scalar(PyComplex_RealAsDouble(o)), Array::scalar(PyComplex_ImagAsDouble(o)));
    if (is_ndarray(o)) {
        try {
            SharedBorrow b(reinterpret_cast<ArrayObject*>(o));
            return b.get().clone();
        } catch (const Error&) {
        }
    }
    return read_nested_sequence(o);
}

}  // namespace tvk::py
