// The four Fourier transforms: single module functions, detached.
#include "fft/fft.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// irfft's length is required and may be None.
Array irfft_entry(const Array& a, OrNone<uint64_t> n) { return fft::irfft(a, n); }

const Row defs[] = {
    function<"py_fft_ndarray", fft::fft, "a">(detached),
    function<"py_ifft_ndarray", fft::ifft, "a">(detached),
    function<"py_rfft_ndarray", fft::rfft, "a">(detached),
    function<"py_irfft_ndarray", irfft_entry, "a", "n">(detached),
};

}  // namespace

Group fft_group() { return {"fft", defs}; }

}  // namespace tvk::py
