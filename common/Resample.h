// Sample-rate conversion of a whole sample, as the resampling modules and the host's resample
// command do it: c = source rate / destination rate, output length trunc(n / c). Below c = 1 the
// output interpolates the input with the Catmull-Rom cubic; from c = 1 up each input value is
// spread onto four neighbouring output values with cubic weights that sum to 1, scaled by 1 / c
// so that the level stays.
//
// Positions are products in double precision (output k reads at k × c, input k spreads from
// k × (1 / c)), never running float sums or float products: those drift with the length, so
// that a long tone changes pitch and its end holds one value.
//
// Plain functions over float arrays, allocation-free and thread-agnostic (the caller's thread).
// All other arithmetic is single precision in exactly the order written in Resample.cpp: results
// are compared bit for bit, and the Catmull-Rom form here is grouped differently from
// qv::catmullRom of DspKernels.h, so the two do not share code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv
{

// trunc(float(n) / c), the output length for ratio c; -1 when that is no length a blob can
// carry (above qv::kMaxSampleFloats of SamplePins.h, or not a number: c = 0 gives infinity, NaN
// gives NaN). A negative n counts as 0.
int32_t resampledLength(int32_t n, float c) noexcept;

// out[0..e) from in[0..n) for c < 1: out[k] is the cubic at read position p = k × c (in double;
// i = trunc(p), t = float(p - i)), reading the four input values around p with indices clamped
// to 0..n - 1. n >= 1.
void resampleCatmullRom(const float* in, int32_t n, float c, float* out, int32_t e) noexcept;

// out[0..e) from in[0..n) for c >= 1: out is zeroed, then every input value k adds its four
// weighted shares around q = k × (1 / c) (both in double; i = trunc(q), g = float(q - i); the
// level factor 1 / c and the weights in float); shares that fall outside the output are dropped.
void resampleSpread(const float* in, int32_t n, float c, float* out, int32_t e) noexcept;

// resampleCatmullRom for c < 1, resampleSpread otherwise.
void resample(const float* in, int32_t n, float c, float* out, int32_t e) noexcept;

// The whole conversion into `out` (resized to the output length; its capacity is reused). False,
// with `out` empty, when the length is no blob length (resampledLength -1) or its memory cannot
// be had; nothing is thrown. An empty input or an output length of 0 gives true and an empty out.
bool resampleInto(const float* in, int32_t n, float c, std::vector<float>& out) noexcept;

// The same conversion of a sample that arrives block by block, so that memory does not grow with
// its length: push() the n input values in order, in blocks of any size, then finish(); each
// call appends the output values that became final to `out`. Together they are exactly the
// values of resample(in, n, c, out, resampledLength(n, c)), bit for bit. Memory is a few values
// of the input and of the output beyond what each call appends. c > 0; n >= 1; may throw
// std::bad_alloc (the caller's vectors grow).
class CubicStream
{
public:
    CubicStream(int32_t n, float c);
    void push(const float* in, size_t count, std::vector<float>& out);
    void finish(std::vector<float>& out);
    int32_t length() const { return e_; }

private:
    void emitInterpolated(bool all, std::vector<float>& out);

    int32_t n_, e_;
    float c_;
    bool spread_;
    int64_t received_ = 0; // input values pushed so far
    int64_t next_ = 0;     // the next output value to append
    // Catmull-Rom: input values from index windowBase_ on.
    std::vector<float> window_;
    int64_t windowBase_ = 0;
    // Spreading: the running sums of outputs sumsBase_ .. sumsBase_ + sums_.size() - 1.
    std::vector<float> sums_;
    int64_t sumsBase_ = 0;
};

} // namespace qv
