// One-dimensional discrete Fourier transforms of real sequences and of sequences of
// (real, imaginary) pairs, through FFTW. Complex values travel as the rows of a real
// (k, 2) array; the transforms read and write that interleaved storage directly.
#pragma once
#include <cstdint>
#include <optional>

#include "core/record.h"

namespace tvk::fft {

// From this many points a transform is made of shorter ones in pieces on the pool (one
// call of FFTW of 2^21 points takes 25 to 60 ms here and cannot be interrupted). Below it,
// one call of FFTW on the calling thread.
inline constexpr size_t LONG_TRANSFORM_FROM = size_t(1) << 21;

// The forward transform of the n values of `a` (logical order): shape (n, 2).
Array fft(const Array& a);
// The inverse transform of the floor(L / 2) pairs of `a`, scaled by 1/m: shape (m, 2).
Array ifft(const Array& a);
// The first floor(n / 2) + 1 values of the forward transform: shape (n / 2 + 1, 2), or (0, 2).
Array rfft(const Array& a);
// The real parts of the inverse transform of the Hermitian extension of the pairs of `a`
// to length n (default 2m - 2), scaled by 1/n.
Array irfft(const Array& a, std::optional<uint64_t> n);

// How many plans the cache holds (plans are made once per length, kind and alignment).
size_t cached_plan_count();
// Drops every cached plan (for tests that count plans from an empty cache).
void clear_plan_cache();

}  // namespace tvk::fft
