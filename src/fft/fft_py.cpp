// The four Fourier transforms: single module functions, detached.
#include "fft/fft.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

Array entry_fft(const NdArray& a) { return fft::fft(a.data); }
Array entry_ifft(const NdArray& a) { return fft::ifft(a.data); }
Array entry_rfft(const NdArray& a) { return fft::rfft(a.data); }
Array entry_irfft(const NdArray& a, Nullable<uint64_t> n) { return fft::irfft(a.data, n.value); }

const Row defs[] = {
    function<"py_fft_ndarray", entry_fft, "a">(detached),
    function<"py_ifft_ndarray", entry_ifft, "a">(detached),
    function<"py_rfft_ndarray", entry_rfft, "a">(detached),
    function<"py_irfft_ndarray", entry_irfft, "a", "n">(detached),
};

}  // namespace

void register_fft_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
