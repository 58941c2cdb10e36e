#pragma once
// Low-level numeric kernels: half-precision and block-quantised rows, dot products.

#include <kavrin/whisper/Whisper.h>

#include <cstddef>
#include <cstdint>

namespace kavrin::whisper {

float halfToFloat(std::uint16_t h);
std::uint16_t floatToHalf(float f);

// Bytes of one row of n elements of the given type (n a multiple of the block size for
// quantised types).
std::size_t rowBytes(TensorType type, std::int64_t n);
int blockSize(TensorType type);

// Converts one row of n elements to f32.
void dequantizeRow(TensorType type, const std::byte* row, float* out, std::int64_t n);
// Dot product of one stored row with an f32 vector of n elements.
float dotRow(TensorType type, const std::byte* row, const float* x, std::int64_t n);

// Dot product of two f32 vectors; y[i] += a * x[i] for i < n.
float dotF32(const float* a, const float* x, std::int64_t n);
void axpyF32(float a, const float* x, float* y, std::int64_t n);

// x[i] = exp(x[i] * scale - shift) for i < n; returns the sum (for a softmax).
double expScaledSum(float* x, std::int64_t n, float scale, float shift);
// The tanh form of GELU, in place.
void geluRow(float* x, std::int64_t n);

} // namespace kavrin::whisper
