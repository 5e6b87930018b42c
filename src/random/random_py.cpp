// The `random` submodule: its module-level functions on the calling thread's engine,
// and the classes RandomState and Generator, each owning a seeded engine behind a lock.
#include <atomic>
#include <new>
#include <vector>

#include "core/parallel.h"
#include "python/convert.h"
#include "python/groups.h"
#include "random/sampling.h"

namespace tvk::py {

using namespace tvk::random;

// ---- sample shapes ---------------------------------------------------------------------
// The `size` argument: an unsigned integer, or a tuple or list of them.
struct SizeArg {
    Shape dims;
};

namespace {
// A null pointer and None both mean that no size was given and return the empty shape. An object
// that read_integer_or_sequence turns down becomes a ValueError; each item goes through to_uint64.
Shape parse_size_arg(PyObject* o) {
    Shape shape;
    if (!o || o == Py_None) return shape;
    if (!read_integer_or_sequence(o, shape, to_uint64)) throw_value_error("size must be an integer or tuple");
    return shape;
}
}  // namespace

// Lets an entry take std::optional<SizeArg>, so the shape is plain C++ data by the time the entry
// runs.
template <>
struct Convert<SizeArg> : Simple<SizeArg> {
    static SizeArg load(PyObject* o) { return {parse_size_arg(o)}; }
    static constexpr bool noted = false;  // its errors concern the items or the whole value
};

// The positional arguments of rand() and randn(): every one that is an unsigned integer
// is the next axis length; the others are skipped. Never fails.
struct ShapeArgs {
    Shape dims;
};
// Binds the whole positional argument list to one parameter: variadic hands load() all of it, and
// required = false lets rand() run with none, which leaves dims empty.
template <>
struct Param<ShapeArgs> {
    using Holder = ShapeArgs;
    static constexpr bool required = false, variadic = true;
    static Holder load(PyObject*, const char*, const VarArgs& v) {
        ShapeArgs s;
        for (size_t i = 0; i < v.size(); ++i) {
            try {
                // With rand(2, -1, 3) the second conversion throws before push_back, so dims ends
                // as {2, 3}.
                s.dims.push_back(to_uint64(v[i]));
            } catch (const PythonError&) {
                // The failed conversion leaves a Python error pending. It must be cleared here, or
                // the call would return a result with an error still set.
                discard_error();
            }
        }
        return s;
    }
    static const Holder& get(Holder& h) { return h; }
};

// ---- the objects of both classes -------------------------------------------------------
struct RandomObject {
    // The head comes first so that a PyObject* can be cast to this type. tp_alloc does not
    // construct the other two members: make_object does it with placement new, and random_dealloc
    // destroys the cell.
    PyObject_HEAD
    EngineCell cell;
    BorrowCounter borrow_count;
};

// A method's receiver: the object's cell under a shared borrow for the whole call.
class CellBorrow : SharedCount {
    RandomObject* obj_;

public:
    // The base is built from the object's own counter, so the borrow lasts as long as this holder
    // does.
    explicit CellBorrow(RandomObject* o) : SharedCount(o->borrow_count), obj_(o) {}
    // Declaring the move constructor removes the copy constructor, so a borrow can be handed on
    // but not duplicated.
    CellBorrow(CellBorrow&&) noexcept = default;
    EngineCell& get() const { return obj_->cell; }
};
template <>
struct SelfParam<EngineCell&> {
    // The cast is unchecked. It relies on the method rows going into the tables of the two
    // classes, whose instances both have the RandomObject layout.
    static CellBorrow take(PyObject* self) { return CellBorrow(reinterpret_cast<RandomObject*>(self)); }
};
template <>
struct Param<EngineCell&> {
    using Holder = CellBorrow;
    // The reference points into the Python object, so it must not be kept after the holder is
    // gone.
    static EngineCell& get(CellBorrow& h) { return h.get(); }
};

namespace {

// An omitted size and size=None end in the same empty shape.
Shape dims(const std::optional<SizeArg>& s) { return s ? s->dims : Shape{}; }

// ---- module functions -------------------------------------------------------------------------
None seed_entry(uint64_t val) {
    // Two separate states are set: the global seed, which get_state reads, and the engine of the
    // calling thread, which the sampling functions draw from.
    set_global_seed_once(val);
    reseed_thread_engine(val);
    return {};
}
// The lengths are the arguments themselves, so there is no size keyword here; uniform() with a
// size covers the same distribution.
Array rand_entry(ShapeArgs args) { return sample_thread(args.dims, UniformRule{}); }
Array randn_entry(ShapeArgs args) { return sample_thread(args.dims, NormalRule{}); }
Array randint_entry(int64_t low, int64_t high, std::optional<SizeArg> size) {
    // The range is checked before the engine is used, so a bad one throws without drawing.
    IntRange r = checked_range(low, high);
    // The engine source is passed as thread_engine itself; the method on RandomState passes its
    // cell's engine to the same helper.
    return draw_in_order(dims(size), thread_engine, IntRangeRule{r});
}
// The defaults are filled in one by one, so uniform(2) means low 2 and high 1 and raises
// ValueError. With no arguments the parameters equal those of rand().
Array uniform_entry(Optional<double, 0.0> low, Optional<double, 1.0> high, std::optional<SizeArg> size) {
    return sample_thread(dims(size), UniformRule{uniform_params(low, high)});
}
Array normal_entry(Optional<double, 0.0> loc, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    // The parameters are built before sample_thread is entered, so a rejected scale costs no draw.
    return sample_thread(dims(size), NormalRule{normal_params(loc, scale)});
}
Array beta_entry(double a, double b, std::optional<SizeArg> size) {
    return sample_thread(dims(size), BetaRule{beta_params(a, b)});
}
Array gamma_entry(double shape_param, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    // gamma_params also picks the algorithm, once per call, and the rule then reuses that choice
    // for each element.
    return sample_thread(dims(size), GammaRule{gamma_params(shape_param, scale)});
}
Array exponential_entry(Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    // The rule stores the value exponential_params returns, not the scale as given; the two can
    // differ in the last bit.
    return sample_thread(dims(size), ExponentialRule{exponential_params(scale)});
}
// Returns one integer, the global seed. It does not tell how far an engine has advanced, so it
// cannot resume a stream in the middle.
uint64_t get_state_entry() { return global_seed(); }

// The sampling functions run detached (the parallel fill); randint and the seed functions
// stay attached.
const Row functions[] = {
    function<"seed", seed_entry, "val">(),
    function<"rand", rand_entry, "*args">(detached),
    function<"randn", randn_entry, "*args">(detached),
    function<"randint", randint_entry, "low", "high", "size">(),
    function<"uniform", uniform_entry, "low", "high", "size">(detached),
    function<"normal", normal_entry, "loc", "scale", "size">(detached),
    function<"beta", beta_entry, "a", "b", "size">(detached),
    function<"gamma", gamma_entry, "shape_param", "scale", "size">(detached),
    function<"exponential", exponential_entry, "scale", "size">(detached),
    function<"get_state", get_state_entry>(),
};

// ---- RandomState ------------------------------------------------------------------------------
Array random_state_rand_entry(EngineCell& c, ShapeArgs args) { return sample_direct(c, args.dims, UniformRule{}); }
// RandomState fills its arrays through sample_direct, where Generator uses sample_child or
// sample_sequential. The two classes share the rules and parameter checks but not the way an
// engine is fed.
Array random_state_randn_entry(EngineCell& c, ShapeArgs args) { return sample_direct(c, args.dims, NormalRule{}); }
Array random_state_randint_entry(EngineCell& c, int64_t low, std::optional<int64_t> high, std::optional<SizeArg> size) {
    // With one argument, low takes the place of the upper bound: randint(5) uses checked_range(0,
    // 5), and randint(2, 5) uses checked_range(2, 5).
    IntRange r = high ? checked_range(low, *high) : checked_range(0, low);
    return draw_in_order(dims(size), cell_engine(c), IntRangeRule{r});
}
// Same rule as rand(), but the shape comes from size instead of the positional arguments.
Array random_state_random_entry(EngineCell& c, std::optional<SizeArg> size) { return sample_direct(c, dims(size), UniformRule{}); }
Array random_state_normal_entry(EngineCell& c, Optional<double, 0.0> loc, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    return sample_direct(c, dims(size), NormalRule{normal_params(loc, scale)});
}
Array random_state_uniform_entry(EngineCell& c, Optional<double, 0.0> low, Optional<double, 1.0> high, std::optional<SizeArg> size) {
    return sample_direct(c, dims(size), UniformRule{uniform_params(low, high)});
}
None random_state_seed_entry(EngineCell& c, uint64_t val) {
    // The new engine is built before the cell is entered, so the callback under the lock only has
    // to assign it.
    RandomEngine fresh = seed_engine(val);
    c.with([&](RandomEngine& e) { e = fresh; });
    return {};
}

// The names in each row follow the entry's parameters after the receiver, in the same order, so
// reordering one side needs the same change on the other. Rows marked detached take arguments that
// are already C++ values; randint and seed stay attached.
const Row random_state_methods[] = {
    method<"rand", random_state_rand_entry, "*args">(detached),
    method<"randn", random_state_randn_entry, "*args">(detached),
    method<"randint", random_state_randint_entry, "low", "high", "size">(),
    method<"random", random_state_random_entry, "size">(detached),
    method<"normal", random_state_normal_entry, "loc", "scale", "size">(detached),
    method<"uniform", random_state_uniform_entry, "low", "high", "size">(detached),
    method<"seed", random_state_seed_entry, "val">(),
};

// ---- Generator: continuous distributions ----------------------------------------------------
Array generator_random_entry(EngineCell& c, std::optional<SizeArg> size) { return sample_child(c, dims(size), UniformRule{}); }
// NormalRule's own defaults, loc 0 and scale 1, make this the standard normal; no builder call is
// needed.
Array generator_standard_normal_entry(EngineCell& c, std::optional<SizeArg> size) {
    return sample_child(c, dims(size), NormalRule{});
}
// The Generator methods with the same names as module functions use the same builders, so both
// raise the same errors for the same parameters.
Array generator_uniform_entry(EngineCell& c, Optional<double, 0.0> low, Optional<double, 1.0> high, std::optional<SizeArg> size) {
    return sample_child(c, dims(size), UniformRule{uniform_params(low, high)});
}
Array generator_normal_entry(EngineCell& c, Optional<double, 0.0> loc, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    return sample_child(c, dims(size), NormalRule{normal_params(loc, scale)});
}
Array generator_beta_entry(EngineCell& c, double a, double b, std::optional<SizeArg> size) {
    return sample_child(c, dims(size), BetaRule{beta_params(a, b)});
}
Array generator_gamma_entry(EngineCell& c, double shape_param, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    return sample_child(c, dims(size), GammaRule{gamma_params(shape_param, scale)});
}
Array generator_exponential_entry(EngineCell& c, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    return sample_child(c, dims(size), ExponentialRule{exponential_params(scale)});
}
Array generator_cauchy_entry(EngineCell& c, Optional<double, 0.0> loc, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    // Written as !(scale > 0) so that NaN is rejected along with zero and negative values; scale
    // <= 0 would let NaN through.
    if (!(scale > 0)) throw_value_error("scale is not positive in Cauchy distribution");
    return sample_child(c, dims(size), CauchyRule{loc, scale});
}
// `a` is the Weibull scale factor and `scale` its shape, hence the texts.
Array generator_weibull_entry(EngineCell& c, double a, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    // Both tests are negated comparisons for the sake of NaN, and a is tested first, so it decides
    // the message when both are bad.
    if (!(a > 0)) throw_value_error("scale is not positive in Weibull distribution");
    if (!(scale > 0)) throw_value_error("shape is not positive in Weibull distribution");
    // The rule computes (-ln u)^(1 / scale) * a. With scale 2 the exponent is 0.5, so -ln u = 4
    // gives 2 * a; with scale 1 it is an exponential with mean a.
    return sample_child(c, dims(size), WeibullRule{1.0 / scale, a});
}
// Uses sample_sequential, and its row is accordingly not marked detached, as with logistic below.
// Change the helper and the row together.
Array generator_laplace_entry(EngineCell& c, Optional<double, 0.0> loc, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    return sample_sequential(c, dims(size), LaplaceRule{loc, scale});
}
Array generator_logistic_entry(EngineCell& c, Optional<double, 0.0> loc, Optional<double, 1.0> scale, std::optional<SizeArg> size) {
    return sample_sequential(c, dims(size), LogisticRule{loc, scale});
}

// ---- Generator: integers, counts, choice and permutations --------------------------------------
Array generator_integers_entry(EngineCell& c, int64_t low, std::optional<int64_t> high, std::optional<Object> size,
                 Optional<bool, false> endpoint) {
    // integers(10) has no high, so it becomes lo 0 and hi 10; integers(3, 10) keeps both.
    int64_t lo = high ? low : 0, hi = high ? *high : low;
    // Wider than 64 bits because hi may be the largest int64_t, where adding 1 for endpoint would
    // overflow.
    __int128 top = __int128(hi) + (endpoint.value ? 1 : 0);
    // Tested after endpoint is added: integers(5, 5) fails, while integers(5, 5, endpoint=True)
    // has top 6 and a range of one value, 5.
    if (top <= lo) throw_value_error("high must be > low");
    // size arrives as a raw object and is read only here, so a bad range is reported before a bad
    // size. This needs the interpreter, and the row stays attached.
    Shape shape = parse_size_arg(size ? size->ptr : nullptr);
    IntRange r = int_range(lo, uint64_t(top - lo));  // modulo 2^64: 0 means all values
    return sample_sequential(c, shape, IntRangeRule{r});
}

Array generator_binomial_entry(EngineCell& c, uint64_t n, double p, std::optional<SizeArg> size) {
    // Must come before the draws: binomial_draw does not test p itself.
    check_binomial(p);
    return sample_sequential(c, dims(size), BinomialRule{n, p});
}
Array generator_poisson_entry(EngineCell& c, double lam, std::optional<SizeArg> size) {
    // Must come before the draws: poisson_draw picks its algorithm from lam without testing it.
    check_poisson(lam);
    return sample_sequential(c, dims(size), PoissonRule{lam});
}

// Reads the population into doubles, then lets choose() take k of them with the child engine. The
// result is a Python float when size is omitted and an ndarray whenever size is given, even for
// size=1.
Ref generator_choice_entry(EngineCell& c, Object a, std::optional<uint64_t> size, Optional<bool, true> replace) {
    uint64_t k = size ? *size : 1;
    Array out = with_child_engine(c, [&](RandomEngine& child) {
        // Owns the buffer that population points into, so it is declared outside the branches and
        // lives until choose() has returned.
        Array copied;
        double* population = nullptr;
        size_t n = 0;
        if (PyList_Check(a.ptr)) {
            // Room for the items it holds now (it may shrink or grow while it is read).
            Storage listed = Storage::uninitialized(size_t(PyList_Size(a.ptr)));
            population = listed.data();
            for_each_list_item(a.ptr, [&](PyObject* item) {
                // Converting an item can run Python code that appends to the list. Stopping at the
                // allocated length keeps the write inside the buffer; later items are left out.
                if (n == listed.size()) return false;
                population[n++] = to_double(item);
                return true;
            });
            // The length is the number of items read, not the number allocated, so a list that
            // shrank meanwhile exposes no unset elements.
            copied = Array(std::move(listed), Shape{n}, Strides{1}, 0);
            // Taken again from the array, which now owns the storage.
            population = copied.origin();
        } else if (std::optional<NdArray> real = row_major_copy(a.ptr, false)) {
            // An ndarray's real parts, in row-major order.
            copied = std::move(real->data);
            // n is the element count over all axes, so a 2 by 3 array is a population of 6.
            population = copied.origin(), n = copied.size();
        } else {
            throw_type_error("a must be array-like");
        }
        // Applies even when k is 0, and guards choose() against an empty population.
        if (n == 0) throw_value_error("a must be non-empty");
        // Without replacement each element can be taken once, so 5 out of 3 is refused; with
        // replacement k may exceed n.
        if (!replace.value && k > n) throw_value_error("Cannot take a larger sample than population when 'replace=false'");
        return choose(child, population, n, k, replace.value);
    });
    // Without size, k was set to 1 above, so element 0 exists.
    if (!size) return check(PyFloat_FromDouble(out.origin()[0]));
    return Ref(wrap_ndarray(std::move(out)));
}

None generator_shuffle_entry(EngineCell& c, Object a) {
    // The argument is checked inside the callback, so the child engine already exists when a wrong
    // argument raises.
    with_child_engine(c, [&](RandomEngine& child) {
        if (!is_ndarray(a.ptr)) throw_type_error("Expected ndarray");
        // Held exclusively from before its shape is read until the permuted values are back.
        ExclusiveBorrow hold(reinterpret_cast<ArrayObject*>(a.ptr));
        NdArray& arr = hold.get();
        if (arr.ndim() != 1) throw_value_error("shuffle only works for 1D arrays");
        // The imaginary part goes into the same call, so that one permutation covers both parts;
        // null stands for a real array.
        shuffle_in_place(child, arr.data, arr.imag ? &*arr.imag : nullptr);
    });
    return {};
}

// Accepts either a count n or an ndarray. The argument is not changed: unlike shuffle, this works
// on a copy and has no one-dimensional check.
NdArray generator_permutation_entry(EngineCell& c, Object a) {
    return with_child_engine(c, [&](RandomEngine& child) {
        uint64_t n = 0;
        bool is_count = false;
        // An ndarray is never tried as a count, so an array holding one integer is permuted as an
        // array.
        if (!is_ndarray(a.ptr)) {
            try {
                n = to_uint64(a.ptr);
                // A separate flag, because n = 0 is a valid count and cannot mark failure. It is
                // set only once the conversion has succeeded.
                is_count = true;
            } catch (const PythonError&) {
                // Not being an integer is no error yet. The pending one is cleared, and the
                // TypeError below speaks for both accepted kinds.
                discard_error();
            }
        }
        if (is_count) return NdArray(permuted_count(child, n));
        std::optional<NdArray> out = row_major_copy(a.ptr);
        if (!out) throw_type_error("Expected integer or ndarray");
        permute_elements(child, out->data, out->imag ? &*out->imag : nullptr);
        // Moves the array out of the optional; returning *out would copy it.
        return std::move(*out);
    });
}

// Fill A (parallel, detached) for the continuous samplers; the others stay attached.
const Row generator_methods[] = {
    method<"random", generator_random_entry, "size">(detached),
    method<"standard_normal", generator_standard_normal_entry, "size">(detached),
    method<"integers", generator_integers_entry, "low", "high", "size", "endpoint">(),
    method<"choice", generator_choice_entry, "a", "size", "replace">(),
    method<"shuffle", generator_shuffle_entry, "a">(),
    method<"permutation", generator_permutation_entry, "a">(),
    method<"uniform", generator_uniform_entry, "low", "high", "size">(detached),
    method<"normal", generator_normal_entry, "loc", "scale", "size">(detached),
    method<"beta", generator_beta_entry, "a", "b", "size">(detached),
    method<"gamma", generator_gamma_entry, "shape_param", "scale", "size">(detached),
    method<"exponential", generator_exponential_entry, "scale", "size">(detached),
    method<"binomial", generator_binomial_entry, "n", "p", "size">(),
    method<"poisson", generator_poisson_entry, "lam", "size">(),
    method<"weibull", generator_weibull_entry, "a", "scale", "size">(detached),
    method<"logistic", generator_logistic_entry, "loc", "scale", "size">(),
    method<"cauchy", generator_cauchy_entry, "loc", "scale", "size">(detached),
    method<"laplace", generator_laplace_entry, "loc", "scale", "size">(),
};

// ---- the two classes ------------------------------------------------------------------------------
void random_dealloc(PyObject* o) {
    // The cell was made by placement new, so its destructor must be called by hand before the
    // memory goes.
    reinterpret_cast<RandomObject*>(o)->cell.~EngineCell();
    // Read before tp_free, since o must not be touched afterwards.
    PyTypeObject* type = Py_TYPE(o);
    type->tp_free(o);
    // An instance of a heap type holds a reference to its type; without this release the type
    // would never be freed.
    Py_DECREF(type);
}

// Makes an instance of either class. A missing seed and None both take one from entropy_seed().
PyObject* make_object(PyTypeObject* type, const OrNone<uint64_t>& seed) {
    // Chosen before the allocation, so an exception here leaves no half-built object behind.
    uint64_t s = seed ? *seed : entropy_seed();
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) throw PythonError{};
    auto* r = reinterpret_cast<RandomObject*>(o);
    // The memory from tp_alloc is zeroed but holds no C++ objects, so both members must be
    // constructed before anyone else sees o.
    new (&r->cell) EngineCell(s);
    new (&r->borrow_count) BorrowCounter(0);
    return o;
}


// Declared ahead because of a cycle: the constructors need the types, and building a type needs
// its constructor for the tp_new and vectorcall hooks.
PyTypeObject* random_state_type_or_null();
PyTypeObject* generator_type_or_null();

Ref new_random_state(OrNone<uint64_t> seed) {
    // Null means that creating the type failed with a Python error set, which PythonError passes
    // on.
    PyTypeObject* t = random_state_type_or_null();
    if (!t) throw PythonError{};
    return Ref(make_object(t, seed));
}
Ref new_generator(OrNone<uint64_t> seed) {
    PyTypeObject* t = generator_type_or_null();
    if (!t) throw PythonError{};
    return Ref(make_object(t, seed));
}
using RandomStateCtor = FunctionEntry<"RandomState", new_random_state, Interp::Attached, "seed">;
using GeneratorCtor = FunctionEntry<"Generator", new_generator, Interp::Attached, "seed">;

// The requested type is ignored and Ctor decides what is built. That fits because the spec lacks
// Py_TPFLAGS_BASETYPE, so Python code cannot derive a subclass that would expect its own type
// back.
template <class Ctor>
PyObject* class_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return call_from_tuple<Ctor>(args, kwargs);
}
// The direct path for calling the class: arguments arrive as a C array, so no tuple or dict is
// built as for tp_new. Both paths end in the same Ctor.
template <class Ctor>
PyObject* class_vectorcall(PyObject*, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return Ctor::call(nullptr, args, Py_ssize_t(nargsf), kwnames);
}

// Fills in the type spec for one class and lets class_type_or_null create the type or return the
// one in cell. The statics exist once per Ctor, so the two classes do not share tables; rows is
// read on the first call only.
template <class Ctor>
PyTypeObject* make_class(std::atomic<PyTypeObject*>& cell, const char* spec_name, std::span<const Row> rows) {
    // Static because the type keeps pointers to these method definitions for as long as it lives.
    static const std::span<PyMethodDef> defs = installed_rows({rows});
    // Kept alive because the slot table below holds a pointer to its characters.
    static const std::string doc = Ctor::text();
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(class_new<Ctor>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(random_dealloc)},
        {Py_tp_doc, const_cast<char*>(doc.c_str())},
        {Py_tp_methods, defs.data()},
        {0, nullptr},
    };
    // The instance size must follow RandomObject, since make_object constructs its members in that
    // memory.
    static PyType_Spec spec = {spec_name, int(sizeof(RandomObject)), 0, Py_TPFLAGS_DEFAULT, slots};
    return class_type_or_null(cell, spec, [](PyTypeObject* t) { set_type_vectorcall(t, class_vectorcall<Ctor>); });
}

// Each cell starts null and belongs to one class, so a type is created the first time it is asked
// for.
std::atomic<PyTypeObject*> random_state_type_cell{nullptr};
std::atomic<PyTypeObject*> generator_type_cell{nullptr};

PyTypeObject* random_state_type_or_null() {
    // Python splits the name at the last dot: __module__ becomes builtins and __name__ becomes
    // RandomState.
    return make_class<RandomStateCtor>(random_state_type_cell, "builtins.RandomState", random_state_methods);
}
PyTypeObject* generator_type_or_null() {
    return make_class<GeneratorCtor>(generator_type_cell, "builtins.Generator", generator_methods);
}

void add_class(PyObject* module, const char* name, PyTypeObject* t) {
    // Turns the null result back into the C++ exception, so setting up the module stops instead of
    // adding a null object.
    if (!t) throw PythonError{};
    add_object(module, name, reinterpret_cast<PyObject*>(t));
}

// Runs as the group's extra step, so both types are created while the submodule is being set up.
void add_classes(PyObject* submodule) {
    add_class(submodule, "RandomState", random_state_type_or_null());
    add_class(submodule, "Generator", generator_type_or_null());
}

}  // namespace

// The free functions are handed over as a table, while the classes need code to run and therefore
// go through the extra hook.
Group random_group() { return {.name = "random", .functions = functions, .submodule = true, .extra = add_classes}; }

}  // namespace tvk::py
