#include "Resample.h"

#include "SamplePins.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace qv
{

// The bound below as a float, which kMaxSampleFloats itself is not (it rounds up to it).
static_assert(static_cast<double>(kMaxSampleFloats) + 1.0 == 536870912.0,
              "536870912.0f is the first float above the largest sample");

int32_t resampledLength(int32_t n, float c) noexcept
{
    const float e = static_cast<float>(n > 0 ? n : 0) / c;
    // The comparison is false for NaN; 536870912.0f is the first float above kMaxSampleFloats.
    if (!(e < 536870912.0f))
        return -1;
    return e >= 0.0f ? static_cast<int32_t>(e) : 0;
}

namespace
{
inline int32_t clampIndex(int64_t i, int32_t n) noexcept
{
    return static_cast<int32_t>(i < 0 ? 0 : (i >= n ? n - 1 : i));
}

// The cubic through sm, s0, s1, s2 at t, grouped as the modules' contract writes it.
inline float cubic(float sm, float s0, float s1, float s2, float t) noexcept
{
    return ((s2 * -0.5f +
             (s0 * -2.5f + ((3.0f * (s0 - s1) + (s2 - sm)) * (t * 0.5f) + sm) + s1 + s1)) *
                t +
            (s1 - sm) * 0.5f) *
               t +
           s0;
}
} // namespace

void resampleCatmullRom(const float* in, int32_t n, float c, float* out, int32_t e) noexcept
{
    // The read position of output k is k × c in double, not a running float sum: a sum drifts
    // (a minute of audio comes out off pitch and ends on a held value), a product does not.
    // The positions of a run of outputs are computed first (two at a time where SSE2 is), then
    // the cubic reads them.
    const double step = static_cast<double>(c);
    constexpr int32_t kRun = 256;
    alignas(16) int32_t at[kRun];
    alignas(16) float frac[kRun];
    for (int32_t first = 0; first < e; first += kRun)
    {
        const int32_t count = e - first < kRun ? e - first : kRun;
        int32_t m = 0;
#if defined(__SSE2__)
        const __m128d vstep = _mm_set1_pd(step);
        for (; m + 2 <= count; m += 2)
        {
            const __m128d p =
                _mm_mul_pd(_mm_cvtepi32_pd(_mm_setr_epi32(first + m, first + m + 1, 0, 0)), vstep);
            const __m128i i = _mm_cvttpd_epi32(p);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at + m), i);
            _mm_storel_pi(reinterpret_cast<__m64*>(frac + m),
                          _mm_cvtpd_ps(_mm_sub_pd(p, _mm_cvtepi32_pd(i))));
        }
#endif
        for (; m < count; ++m)
        {
            const double p = static_cast<double>(first + m) * step;
            at[m] = static_cast<int32_t>(p);
            frac[m] = static_cast<float>(p - static_cast<double>(at[m]));
        }
        for (m = 0; m < count; ++m)
        {
            // p never exceeds about e * c < n + 1: its conversion is defined.
            const int32_t i = at[m];
            const float t = frac[m];
            float* const o = out + first + m;
            if (i >= 1 && i < n - 2)
                *o = cubic(in[i - 1], in[i], in[i + 1], in[i + 2], t);
            else
                *o = cubic(in[clampIndex(int64_t{i} - 1, n)], in[clampIndex(i, n)],
                           in[clampIndex(int64_t{i} + 1, n)], in[clampIndex(int64_t{i} + 2, n)], t);
        }
    }
}

namespace
{
// The four running sums of the spreading, outputs base .. base + 3: in one SSE register where
// there is one, else four floats. Both do the same float additions.
#if defined(__SSE2__)
struct Sums
{
    __m128 v = _mm_setzero_ps();
    void add(const float* quad) noexcept { v = _mm_add_ps(v, _mm_load_ps(quad)); }
    float first() const noexcept { return _mm_cvtss_f32(v); }
    // Drops the first sum; a new last one starts at +0.
    void shift() noexcept { v = _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4)); }
    void clear() noexcept { v = _mm_setzero_ps(); }
    void get(float (&out)[4]) const noexcept { _mm_storeu_ps(out, v); }
};
#else
struct Sums
{
    float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    void add(const float* quad) noexcept
    {
        for (int m = 0; m < 4; ++m)
            s[m] = s[m] + quad[m];
    }
    float first() const noexcept { return s[0]; }
    void shift() noexcept
    {
        s[0] = s[1];
        s[1] = s[2];
        s[2] = s[3];
        s[3] = 0.0f;
    }
    void clear() noexcept { s[0] = s[1] = s[2] = s[3] = 0.0f; }
    void get(float (&out)[4]) const noexcept
    {
        for (int m = 0; m < 4; ++m)
            out[m] = s[m];
    }
};
#endif

// The spreading's two forms of 1 / c: the position step in double (positions are products
// k × step, exact enough at any length; a float product leaves a residue that grows with k) and
// the level factor in float.
struct SpreadRatio
{
    double step;
    float r;
};

// What input k, of value x, spreads: its output index i (into at) and its shares of outputs
// i - 1 .. i + 2,
// the first one negated.
inline void shareOfValue(float x, int32_t k, SpreadRatio s, int32_t& at, float* share) noexcept
{
    const float r = s.r;
    const double q = static_cast<double>(k) * s.step;
    // q <= (n - 1) / c, so i stays within about e + 1.
    const int32_t i = static_cast<int32_t>(q);
    const float g = static_cast<float>(q - static_cast<double>(i));
    const float h = x * r;
    const float u = 1.0f - g;
    at = i;
    share[0] = -(h * g * u * u);
    share[1] = (3.0f * g + 1.0f) * (h * u * u);
    share[2] = (4.0f - 3.0f * g) * (h * g * g);
    share[3] = (g - 1.0f) * (h * g * g);
}

inline void shareOf(const float* in, int32_t k, SpreadRatio s, int32_t& at, float* share) noexcept
{
    shareOfValue(in[k], k, s, at, share);
}

// shareOf for inputs first .. first + count - 1: at[m] and shares[4m .. 4m + 3] for input
// first + m.
inline void computeShares(const float* in, int32_t first, int32_t count, SpreadRatio s, int32_t* at,
                          float* shares) noexcept
{
    int32_t m = 0;
#if defined(__SSE2__)
    // Four inputs at a time, lane for lane the same operations as shareOf (the positions two by
    // two in double), then transposed so that each input's four shares lie together.
    const __m128 vr = _mm_set1_ps(s.r);
    const __m128d vstep = _mm_set1_pd(s.step);
    const __m128 one = _mm_set1_ps(1.0f), three = _mm_set1_ps(3.0f), four = _mm_set1_ps(4.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; m + 4 <= count; m += 4)
    {
        const __m128i k = _mm_add_epi32(_mm_set1_epi32(first + m), _mm_setr_epi32(0, 1, 2, 3));
        const __m128d qlo = _mm_mul_pd(_mm_cvtepi32_pd(k), vstep);
        const __m128d qhi = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(k, k)), vstep);
        const __m128i ilo = _mm_cvttpd_epi32(qlo), ihi = _mm_cvttpd_epi32(qhi);
        const __m128i i = _mm_unpacklo_epi64(ilo, ihi);
        const __m128 g = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(qlo, _mm_cvtepi32_pd(ilo))),
                                       _mm_cvtpd_ps(_mm_sub_pd(qhi, _mm_cvtepi32_pd(ihi))));
        const __m128 h = _mm_mul_ps(_mm_loadu_ps(in + first + m), vr);
        const __m128 u = _mm_sub_ps(one, g);
        const __m128 hg = _mm_mul_ps(h, g);
        const __m128 hgg = _mm_mul_ps(hg, g);
        __m128 s0 = _mm_xor_ps(_mm_mul_ps(_mm_mul_ps(hg, u), u), sign);
        __m128 s1 =
            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(three, g), one), _mm_mul_ps(_mm_mul_ps(h, u), u));
        __m128 s2 = _mm_mul_ps(_mm_sub_ps(four, _mm_mul_ps(three, g)), hgg);
        __m128 s3 = _mm_mul_ps(_mm_sub_ps(g, one), hgg);
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + m), i);
        _mm_store_ps(shares + 4 * m, s0);
        _mm_store_ps(shares + 4 * m + 4, s1);
        _mm_store_ps(shares + 4 * m + 8, s2);
        _mm_store_ps(shares + 4 * m + 12, s3);
    }
#endif
    for (; m < count; ++m)
        shareOf(in, first + m, s, at[m], shares + 4 * m);
}

// Outputs base .. base + 3 of a run of inputs in order, as running sums (see resampleSpread).
struct Window
{
    Sums sums;
    int64_t base = -1; // output of the first sum

    static void store(float* out, int32_t e, int64_t j, float v) noexcept
    {
        if (static_cast<uint64_t>(j) < static_cast<uint64_t>(e)) // 0 <= j < e
            out[j] = v;
    }

    // The shares of the next input, whose output index is i.
    void take(int32_t i, const float* share, float* out, int32_t e) noexcept
    {
        const int64_t step = int64_t{i} - 1 - base;
        if (step == 1) // the common move: one output is final
        {
            store(out, e, base, sums.first());
            sums.shift();
            base += 1;
        }
        else if (step >= 4) // beyond four places every sum is final
        {
            finish(out, e);
            sums.clear();
            base = int64_t{i} - 1;
        }
        else
        {
            for (int64_t d = 0; d < step; ++d)
            {
                store(out, e, base, sums.first());
                sums.shift();
                base += 1;
            }
        }
        sums.add(share);
    }

    void finish(float* out, int32_t e) const noexcept
    {
        float s[4];
        sums.get(s);
        for (int d = 0; d < 4; ++d)
            store(out, e, base + d, s[d]);
    }
};

inline int32_t outputIndex(SpreadRatio s, int32_t k) noexcept
{
    return static_cast<int32_t>(static_cast<double>(k) * s.step);
}

// Output j alone: 0 plus the shares of every input that reaches it, in the order of the inputs.
float spreadOutput(const float* in, int32_t n, SpreadRatio r, int64_t j) noexcept
{
    // The first input whose i reaches j - 2 (i never falls as k grows).
    int32_t lo = 0, hi = n;
    while (lo < hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        if (outputIndex(r, mid) >= j - 2)
            hi = mid;
        else
            lo = mid + 1;
    }
    float v = 0.0f;
    for (int32_t k = lo; k < n; ++k)
    {
        int32_t i;
        alignas(16) float share[4];
        shareOf(in, k, r, i, share);
        if (i > j + 1)
            break;
        v = v + share[j - i + 1];
    }
    return v;
}

} // namespace

void resampleSpread(const float* in, int32_t n, float c, float* out, int32_t e) noexcept
{
    // Gathered instead of scattered: input k adds to outputs i - 1 .. i + 2 (i = trunc(k / c)),
    // and i never falls as k grows, so each output receives its shares in the order of k. Four
    // running sums stand for outputs base .. base + 3 (base = i - 1); when i moves on, the sums
    // that no later input reaches are final and stored. Every output is 0 plus its shares in the
    // same order as the scattered form, so the bits are the same, without the chain of loads and
    // stores through memory that the scattered form waits on. Shares outside 0 .. e - 1 are
    // summed but never stored: they are the dropped ones. The first share is subtracted; it is
    // kept negated (a sign flip, exact) and added, which IEEE arithmetic defines as the same.
    //
    // Each sum is a chain of dependent additions, so the inputs are cut in two halves taken side
    // by side, two chains at once. The few outputs that both halves reach are summed again alone,
    // in order, at the end. The shares of a run of inputs are computed before the sums take them,
    // four inputs at a time.
    constexpr int32_t kRun = 256;
    alignas(16) float sharesA[4 * kRun], sharesB[4 * kRun];
    int32_t atA[kRun], atB[kRun];
    for (int32_t j = 0; j < e; ++j)
        out[j] = 0.0f;
    const SpreadRatio r{1.0 / static_cast<double>(c), 1.0f / c};
    const int32_t half = n >= 4 * kRun ? n / 2 : n; // short inputs: one chain
    Window a, b;
    b.base = int64_t{outputIndex(r, half)} - 1;
    // The second half is the longer one (by at most one input) or, for one chain, empty.
    const int32_t lengthB = n - half;
    const int32_t runs = half > lengthB ? half : lengthB;
    for (int32_t t = 0; t < runs; t += kRun)
    {
        const int32_t countA = half - t <= 0 ? 0 : (half - t < kRun ? half - t : kRun);
        const int32_t countB = lengthB - t <= 0 ? 0 : (lengthB - t < kRun ? lengthB - t : kRun);
        computeShares(in, t, countA, r, atA, sharesA);
        computeShares(in, half + t, countB, r, atB, sharesB);
        const int32_t both = countA < countB ? countA : countB;
        for (int32_t m = 0; m < both; ++m)
        {
            a.take(atA[m], sharesA + 4 * m, out, e);
            b.take(atB[m], sharesB + 4 * m, out, e);
        }
        for (int32_t m = both; m < countA; ++m)
            a.take(atA[m], sharesA + 4 * m, out, e);
        for (int32_t m = both; m < countB; ++m)
            b.take(atB[m], sharesB + 4 * m, out, e);
    }
    a.finish(out, e);
    if (half < n)
    {
        b.finish(out, e);
        // Outputs that inputs of both halves reach: from the second half's first to the first
        // half's last.
        const int64_t from = int64_t{outputIndex(r, half)} - 1;
        const int64_t to = int64_t{outputIndex(r, half - 1)} + 2;
        for (int64_t j = from; j <= to; ++j)
            if (j >= 0 && j < e)
                out[j] = spreadOutput(in, n, r, j);
    }
}

void resample(const float* in, int32_t n, float c, float* out, int32_t e) noexcept
{
    if (c < 1.0f)
        resampleCatmullRom(in, n, c, out, e);
    else
        resampleSpread(in, n, c, out, e);
}

CubicStream::CubicStream(int32_t n, float c)
    : n_(n), e_(resampledLength(n, c)), c_(c), spread_(!(c < 1.0f))
{
    if (e_ < 0)
        e_ = 0;
}

// Output k reads inputs trunc(k c) - 1 .. trunc(k c) + 2, clamped to the sample: it is due once
// the last of them has arrived (or all have).
void CubicStream::emitInterpolated(bool all, std::vector<float>& out)
{
    const double step = static_cast<double>(c_);
    const auto at = [&](int64_t i) { return window_[static_cast<size_t>(i - windowBase_)]; };
    for (; next_ < e_; ++next_)
    {
        const double p = static_cast<double>(next_) * step;
        const int32_t i = static_cast<int32_t>(p);
        const int64_t last = std::min<int64_t>(int64_t{i} + 2, n_ - 1);
        if (!all && last >= received_)
            break;
        const float t = static_cast<float>(p - static_cast<double>(i));
        out.push_back(cubic(at(clampIndex(int64_t{i} - 1, n_)), at(clampIndex(i, n_)),
                            at(clampIndex(int64_t{i} + 1, n_)), at(clampIndex(int64_t{i} + 2, n_)),
                            t));
    }
    // What no later output reads any more: below the next output's first input.
    const int64_t keepFrom =
        std::max<int64_t>(0, static_cast<int64_t>(static_cast<double>(next_) * step) - 1);
    if (keepFrom > windowBase_)
    {
        const int64_t drop = std::min<int64_t>(keepFrom - windowBase_, int64_t(window_.size()));
        window_.erase(window_.begin(), window_.begin() + drop);
        windowBase_ += drop;
    }
}

void CubicStream::push(const float* in, size_t count, std::vector<float>& out)
{
    if (!spread_)
    {
        window_.insert(window_.end(), in, in + count);
        received_ += static_cast<int64_t>(count);
        emitInterpolated(false, out);
        return;
    }
    const SpreadRatio r{1.0 / static_cast<double>(c_), 1.0f / c_};
    for (size_t m = 0; m < count; ++m, ++received_)
    {
        int32_t i;
        alignas(16) float share[4];
        shareOfValue(in[m], static_cast<int32_t>(received_), r, i, share);
        // Outputs below i - 1 receive nothing more: final (those beyond e are dropped).
        while (sumsBase_ < int64_t{i} - 1)
        {
            if (sumsBase_ >= next_ && next_ < e_)
            {
                out.push_back(sums_.empty() ? 0.0f : sums_.front());
                ++next_;
            }
            if (!sums_.empty())
                sums_.erase(sums_.begin());
            ++sumsBase_;
        }
        for (int d = 0; d < 4; ++d)
        {
            const int64_t j = int64_t{i} - 1 + d;
            if (j < sumsBase_)
                continue; // below output 0
            while (static_cast<int64_t>(sums_.size()) <= j - sumsBase_)
                sums_.push_back(0.0f);
            float& v = sums_[static_cast<size_t>(j - sumsBase_)];
            v = v + share[d];
        }
    }
}

void CubicStream::finish(std::vector<float>& out)
{
    if (!spread_)
    {
        emitInterpolated(true, out);
        return;
    }
    for (; next_ < e_; ++next_)
    {
        const int64_t j = next_ - sumsBase_;
        out.push_back(j >= 0 && j < static_cast<int64_t>(sums_.size())
                          ? sums_[static_cast<size_t>(j)]
                          : 0.0f);
    }
}

bool resampleInto(const float* in, int32_t n, float c, std::vector<float>& out) noexcept
{
    const int32_t e = n > 0 ? resampledLength(n, c) : 0;
    if (e < 0)
    {
        out.clear();
        return false;
    }
    try
    {
        out.resize(static_cast<size_t>(e));
    }
    catch (...)
    {
        out.clear();
        return false;
    }
    if (e > 0)
        resample(in, n, c, out.data(), e);
    return true;
}

} // namespace qv
