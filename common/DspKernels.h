// Numeric kernels shared by the players, oscillators and readers of the pack: the four-point
// Catmull-Rom read of a sample and the fast 2^v of the pitch inputs. Each lives here once; a
// module chooses its rule for frames outside the sample (Edge) at compile time, never by copying.
//
// Everything is header-only, inline, allocation-free and branch-light, for the audio thread's
// tight loops. All arithmetic is in single precision in exactly the order written here: callers
// and their tests rely on the results bit for bit (the build forbids FMA contraction).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace qv
{

// What a frame index outside [0, count - 1] reads.
enum class Edge
{
    Zero,  // 0.0 (the sample oscillator, the snatcher)
    Clamp, // the nearest edge frame (the audio players)
    Wrap,  // the frame modulo count: a circular table (the wavetable oscillators)
};

// The Catmull-Rom cubic through ym1, y0, y1, y2 at fraction x of the way from y0 to y1.
inline float catmullRom(float ym1, float y0, float y1, float y2, float x) noexcept
{
    return y0 + x * (0.5f * (y1 - ym1) + x * (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2 +
                                              x * 0.5f * (3.0f * (y0 - y1) + y2 - ym1)));
}

namespace detail
{
// Frame k of `count` frames, `Stride` floats apart, by the rule E.
template <Edge E, int Stride = 1>
inline float frameAt(const float* data, int32_t count, int64_t k) noexcept
{
    if constexpr (E == Edge::Zero)
        return k >= 0 && k < count ? data[k * Stride] : 0.0f;
    else if constexpr (E == Edge::Clamp)
        return data[(k < 0 ? 0 : (k >= count ? count - 1 : k)) * Stride];
    else
    {
        int64_t m = k % count;
        return data[(m < 0 ? m + count : m) * Stride];
    }
}
} // namespace detail

// The cubic read between frames i and i + 1 of `count` frames at `data`, x the fraction (any
// float; the callers' own position rules keep it within about (-1, 1]). Frames i - 1 .. i + 2 that
// lie outside the sample read by the rule E; any i is safe. An empty sample (count <= 0 or no
// data) reads 0.0 under every rule. Frames lie `Stride` floats apart: a table of records whose
// first member is the frame value reads in place.
template <Edge E, int Stride = 1>
inline float cubicAt(const float* data, int32_t count, int32_t i, float x) noexcept
{
    static_assert(Stride >= 1, "frames are at least one float apart");
    if (i >= 1 && i < count - 2) // all four frames inside: the common case
    {
        const float* y = data + static_cast<int64_t>(i) * Stride;
        return catmullRom(y[-Stride], y[0], y[Stride], y[2 * Stride], x);
    }
    if (count <= 0 || !data)
        return 0.0f;
    const int64_t k = i;
    return catmullRom(detail::frameAt<E, Stride>(data, count, k - 1),
                      detail::frameAt<E, Stride>(data, count, k),
                      detail::frameAt<E, Stride>(data, count, k + 1),
                      detail::frameAt<E, Stride>(data, count, k + 2), x);
}

// The cubic read at a position in frames over a sample whose outside frames read 0.0: i = p
// truncated toward zero, x = float(p) - i in single precision. Any p is safe: a position whose
// four frames all lie outside the sample (p <= -3 or p >= count + 1, and every NaN or infinity)
// reads exactly 0.0 without being converted to an integer.
inline float cubicAtPositionZero(const float* data, int32_t count, double p) noexcept
{
    if (!(p > -3.0 && p < static_cast<double>(count) + 1.0))
        return 0.0f;
    const int32_t i = static_cast<int32_t>(p);
    const float x = static_cast<float>(p) - static_cast<float>(i);
    return cubicAt<Edge::Zero>(data, count, i, x);
}

// The cubic read at a single-precision position limited to the sample: h = p limited to
// [0, count - 1], i = h truncated, x = h - i in single precision; neighbours outside the sample
// read by the rule E (at the ends only, since h is inside). A position that is not a number
// reads frame 0, like any position below the sample; infinities read the end frames. An empty
// sample reads 0.0.
template <Edge E>
inline float cubicAtLimitedPosition(const float* data, int32_t count, float p) noexcept
{
    if (count <= 0 || !data)
        return 0.0f;
    const float last = static_cast<float>(count - 1);
    // Written so that NaN fails the first test and lands on 0.
    const float h = p > 0.0f ? (p < last ? p : last) : 0.0f;
    int32_t i = static_cast<int32_t>(h);
    // float(count - 1) rounds up beyond 2^24 frames: stay on the last frame.
    if (i > count - 1)
        i = count - 1;
    return cubicAt<E>(data, count, i, h - static_cast<float>(i));
}

// Writes `frames` frames of silence (+0.0) from `out` on: the block routine of a module with
// nothing to play, or the rest of a block after playback ended.
inline void silence(float* out, int frames) noexcept
{
    for (int k = 0; k < frames; ++k)
        out[k] = 0.0f;
}

// Coefficients of the polynomial P(f) ~ 2^f on [0, 1), accurate to about 3e-9 before rounding.
constexpr float kExp2C1 = 0.693147182f;
constexpr float kExp2C2 = 0.240226313f;
constexpr float kExp2C3 = 0.0555055030f;
constexpr float kExp2C4 = 0.00961314887f;
constexpr float kExp2C5 = 0.00134328916f;
constexpr float kExp2C6 = 0.000142927704f;
constexpr float kExp2C7 = 0.0000216324006f;

namespace detail
{
inline uint32_t bitsOf(float f) noexcept
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float floatOf(uint32_t u) noexcept
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
// cond ? a : b as a bit blend: a loop over code made of these vectorises, where GCC, under its
// default trapping-math rules, keeps a float ternary as a branch.
inline float select(bool cond, float a, float b) noexcept
{
    const uint32_t m = 0u - static_cast<uint32_t>(cond);
    return floatOf((bitsOf(a) & m) | (bitsOf(b) & ~m));
}
} // namespace detail

// 2^v in single precision: v is clamped to [-127, 128], split into n = floor(v) (truncated
// toward zero, less 1 when the remainder is negative) and f = v - n, and P(f) is scaled by 2^n
// by adding n to its exponent field. Exact at every integer in (-127, 128); 128 gives +infinity
// and -127 exactly 0. Below -126 the exponent step leaves the normal range, so results there are
// tiny but not accurate. NaN gives NaN (and is never converted to an integer). Free of branches:
// a loop over many values vectorises.
inline float fastExp2(float v) noexcept
{
    const bool isNumber = v == v;
    float c = detail::select(isNumber, v, 0.0f);
    c = detail::select(c < -127.0f, -127.0f, c);
    c = detail::select(c > 128.0f, 128.0f, c);
    int32_t n = static_cast<int32_t>(c);
    n -= c < static_cast<float>(n) ? 1 : 0;
    const float f = c - static_cast<float>(n);
    const float p =
        1.0f +
        f * (kExp2C1 +
             f * (kExp2C2 +
                  f * (kExp2C3 + f * (kExp2C4 + f * (kExp2C5 + f * (kExp2C6 + f * kExp2C7))))));
    return detail::select(isNumber,
                          detail::floatOf(detail::bitsOf(p) + (static_cast<uint32_t>(n) << 23)), v);
}

// True when the n floats at x all have the bits of x[0] (NaNs and signed zeros told apart).
inline bool sameBits(const float* x, int n) noexcept
{
    int k = 1;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi32(static_cast<int>(detail::bitsOf(x[0])));
    __m128i equal = _mm_set1_epi32(-1);
    for (k = 0; k + 4 <= n; k += 4)
        equal = _mm_and_si128(
            equal,
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)), first));
    if (_mm_movemask_epi8(equal) != 0xFFFF)
        return false;
#endif
    const uint32_t bits = detail::bitsOf(x[0]);
    for (; k < n; ++k)
        if (detail::bitsOf(x[k]) != bits)
            return false;
    return true;
}

// --- Single-cycle tables -----------------------------------------------------------------
//
// A table of n entries is one period of a waveform, read circularly. Each entry carries its value
// and the running sum of the values up to and including it (accumulated in single precision in
// entry order), so that the mean of the waveform over any stretch costs a constant number of
// reads, however many entries or whole turns the stretch covers.

struct TableEntry
{
    float value;
    float sum;
};
static_assert(sizeof(TableEntry) == 2 * sizeof(float), "entries read as floats two apart");

// The stretch of a sample of n frames that a table copies, from the first-frame and last-frame
// settings: first = max(0, firstSetting); last = lastSetting where 0 <= lastSetting < n, else the
// last frame. Returns the number of entries, last - first + 1, when last - first > 3; otherwise 0
// (no table: an empty sample, fewer than 5 frames, or a first frame beyond the last).
inline int32_t tableStretch(int32_t n, int32_t firstSetting, int32_t lastSetting,
                            int32_t& first) noexcept
{
    first = firstSetting > 0 ? firstSetting : 0;
    const int32_t last = lastSetting >= 0 && lastSetting < n ? lastSetting : n - 1;
    return last - first > 3 ? last - first + 1 : 0;
}

// Copies the stretch that tableStretch chooses from a sample of n frames into `table`, a
// growable array of TableEntry (a std::vector), with the running sums, and returns its entry
// count; 0 when there is no table. The array keeps its capacity: a stretch no longer than any
// before allocates nothing. When a longer one cannot be had, the result is 0 (no exception
// leaves).
template <class Table>
inline int32_t copyTableStretch(Table& table, const float* frames, int32_t n, int32_t firstSetting,
                                int32_t lastSetting) noexcept
{
    int32_t first = 0;
    const int32_t count = tableStretch(n, firstSetting, lastSetting, first);
    if (count == 0)
        return 0;
    try
    {
        table.resize(static_cast<size_t>(count));
    }
    catch (...)
    {
        return 0;
    }
    float sum = 0.0f;
    for (int32_t k = 0; k < count; ++k)
    {
        const float v = frames[first + k];
        sum += v;
        table[static_cast<size_t>(k)] = TableEntry{v, sum};
    }
    return count;
}

// The cubic read of a circular table at position D, any finite double: D is brought into [0, n)
// by one step of n where that suffices (the oscillators' positions stay within a turn or two), by
// an exact fmod otherwise; i = D truncated, x = D - i rounded once to single precision.
inline float tableCubicAt(const TableEntry* t, int32_t n, double D) noexcept
{
    const double N = n;
    if (D < 0.0)
        D += N;
    else if (D >= N)
        D -= N;
    if (!(D >= 0.0 && D < N))
    {
        D = std::fmod(D, N);
        D = D < 0.0 ? D + N : D;
        D = D >= 0.0 && D < N ? D : 0.0; // a position that is not finite reads entry 0
    }
    int32_t i = static_cast<int32_t>(D);
    i = i < n ? i : n - 1;
    const float x = static_cast<float>(D - i);
    return cubicAt<Edge::Wrap, 2>(&t[0].value, n, i, x);
}

// The mean over [g, D] (or [D, g] moving backward) of the table's step function, counting one
// full table sum for each whole turn; d = |D - g| in single precision, > 0. g lies in [0, n), D
// is any finite double. Moving forward (floor(D) >= floor(g)) the step on [k, k + 1) is the value
// of entry (k + 1) mod n, moving backward that of entry k mod n. From g = i + G to
// D = turns * n + e + F forward the integral is
//     (1 - G) value(i + 1) + sum(e) - sum(i + 1) + F value(e + 1) [+ turns * total]
// left to right in single precision (indices mod n; at i + 1 = n one turn fewer counts), and
// backward, mirrored,
//     (1 - F) value(e) + sum(i - 1) - sum(e) + G value(i) [- turns * total]
// (at i = 0 one turn fewer counts). The turns term is added only when it is not zero.
inline float tableSpanMean(const TableEntry* t, int32_t n, double g, double D, float d) noexcept
{
    const double N = n;
    int32_t i = static_cast<int32_t>(g);
    i = i < n ? (i > 0 ? i : 0) : n - 1;
    const float G = static_cast<float>(g - i);
    const double K = std::floor(D);
    const float F = static_cast<float>(D - K);
    // K = turns * n + e, 0 <= e < n, without a loop over turns. One turn ahead is the common
    // case at high pitches and is taken without a branch.
    const bool ahead = K >= N;
    double turns = ahead ? 1.0 : 0.0;
    double ed = ahead ? K - N : K;
    if (!(ed >= 0.0 && ed < N))
    {
        turns = std::floor(K / N);
        ed = K - turns * N;
        if (ed < 0.0)
        {
            ed += N;
            turns -= 1.0;
        }
        else if (ed >= N)
        {
            ed -= N;
            turns += 1.0;
        }
        ed = ed >= 0.0 && ed < N ? ed : 0.0; // beyond 2^53 the split is only approximate
    }
    int32_t e = static_cast<int32_t>(ed);
    e = e < n ? e : n - 1;
    float integral;
    double wholeTurns;
    if (K >= static_cast<double>(i))
    {
        int32_t a = i + 1;
        wholeTurns = turns;
        if (a == n)
        {
            a = 0;
            wholeTurns -= 1.0;
        }
        const int32_t b = e + 1 == n ? 0 : e + 1;
        integral = (1.0f - G) * t[a].value + t[e].sum - t[a].sum + F * t[b].value;
    }
    else
    {
        const int32_t a = i == 0 ? n - 1 : i - 1;
        wholeTurns = -turns - (i == 0 ? 1.0 : 0.0);
        integral = (1.0f - F) * t[e].value + t[a].sum - t[e].sum + G * t[i].value;
    }
    if (wholeTurns != 0.0)
        integral += static_cast<float>(wholeTurns) * t[n - 1].sum;
    return integral / d;
}

// Table entries per output frame for a table of n entries at the host rate r, from the volts
// value V: in linear mode V Hz limited to [0, linearTop]; in exponential mode 440 Hz at 5 V,
// 1 V per octave, V limited to [0, 10] (q = V - 5 there). Per frame in single precision
// (f * (1 / r), or 2^q * (1 / r) with fastExp2), then * 440 and * n in double. A result that is
// not a finite number >= 0 (a rate of 0 or less, or not a number) is 0: the phase stands still.
inline double tableIncrement(bool linear, float V, float r, float linearTop, int32_t n) noexcept
{
    const float perSecond = 1.0f / r;
    double increment;
    if (linear)
    {
        const float f = V > 0.0f ? (V < linearTop ? V : linearTop) : 0.0f;
        increment = static_cast<double>(f * perSecond) * n;
    }
    else
    {
        const float q = V < 0.0f ? -5.0f : (V > 10.0f ? 5.0f : V - 5.0f);
        increment = static_cast<double>(fastExp2(q) * perSecond) * 440.0 * n;
    }
    return increment >= 0.0 && increment <= 1e300 ? increment : 0.0;
}

// The read head of a table oscillator: phase, hard sync, phase modulation, and the choice
// between the cubic read (the read position moved by at most one entry since the last frame)
// and the mean over the stretch travelled (more than one). State is in table entries.
struct TableReadHead
{
    double phase = 0.0;          // [0, n)
    double previousRead = 0.0;   // the read position of the last frame
    double wrapCorrection = 0.0; // 0, or minus the whole turns the last advance wrapped
    float previousSync = 0.0f;

    void reset() noexcept { *this = TableReadHead{}; }

    // One output frame of a table of n >= 1 entries at `increment` entries per frame (finite,
    // >= 0): the value read, times 0.5. A sync input that rises from 0 or below to above 0
    // restarts the phase at this frame; the phase modulation, limited to [-1, 1] (a value that
    // is not a number counts as 0), shifts the read position by up to one table length.
    float next(const TableEntry* t, int32_t n, double increment, float sync, float pm) noexcept
    {
        const double used = previousSync <= 0.0f && sync > 0.0f ? 0.0 : phase;
        previousSync = sync;
        return frame<kSpanTested>(t, n, increment, modulationShift(pm, n), used);
    }

    // The shift of the read position by a phase modulation of pm (limited to [-1, 1], NaN as 0).
    static double modulationShift(float pm, int32_t n) noexcept
    {
        const double m = pm == pm ? (pm < -1.0f ? -1.0 : (pm > 1.0f ? 1.0 : pm)) : 0.0;
        return m * static_cast<double>(n);
    }

    // `frames` frames after one of next() with the same sync input, phase modulation and
    // increment: exactly what next() gives them, without what cannot change. The sync cannot
    // rise again, the shift is one value, and when the increment lies clearly on one side of 1
    // so does the span of every frame: |D - g| is the increment up to a few roundings of
    // numbers below 4n (under n * 2^-46 in all), so a margin of n * 2^-40 decides the test
    // for all of them.
    void steady(const TableEntry* t, int32_t n, double increment, float pm, float* out,
                int frames) noexcept
    {
        const double shift = modulationShift(pm, n);
        const double N = n;
        const double margin = N * 0x1p-40;
        if (increment < N && increment + margin <= 1.0)
            steadyFrames<kSpanCubic>(t, n, increment, shift, out, frames);
        else if (increment < N && increment - margin > 1.0 + 0x1p-24) // float(d) > 1
            steadyFrames<kSpanMean>(t, n, increment, shift, out, frames);
        else
            steadyFrames<kSpanTested>(t, n, increment, shift, out, frames);
    }

private:
    enum Span
    {
        kSpanTested, // each frame compares its span with 1
        kSpanCubic,  // every span is at most 1
        kSpanMean,   // every span is more than 1
    };

    template <int S>
    void steadyFrames(const TableEntry* t, int32_t n, double increment, double shift, float* out,
                      int frames) noexcept
    {
        TableReadHead h = *this; // in locals: the output stores cannot touch them
        for (int k = 0; k < frames; ++k)
            out[k] = h.frame<S>(t, n, increment, shift, h.phase);
        *this = h;
    }

    // One frame from the phase `used` (after sync), the modulation shift and the increment.
    template <int S>
    float frame(const TableEntry* t, int32_t n, double increment, double shift,
                double used) noexcept
    {
        const double N = n;
        const double w = shift + used;
        double D = w - wrapCorrection;
        float value;
        if constexpr (S == kSpanCubic)
            value = tableCubicAt(t, n, D);
        else
        {
            double g = previousRead;
            if (g < 0.0)
            {
                g += N;
                D += N;
            }
            else if (g >= N)
            {
                g -= N;
                D -= N;
            }
            const float d = static_cast<float>(std::fabs(D - g));
            if constexpr (S == kSpanMean)
                value = tableSpanMean(t, n, g, D, d);
            else
                value = d <= 1.0f ? tableCubicAt(t, n, D) : tableSpanMean(t, n, g, D, d);
        }

        // The advance wraps by one subtraction per turn; more than one turn in a frame (a host
        // rate far below the frequency) is folded by one exact fmod instead of a loop.
        double p = used + increment;
        double correction = 0.0;
        if (p >= N)
        {
            p -= N;
            correction = -N;
            if (p >= N)
            {
                const double r = std::fmod(p, N);
                correction -= p - r;
                p = r;
            }
        }
        phase = p;
        wrapCorrection = correction;
        previousRead = w;
        return value * 0.5f;
    }
};

// A table oscillator: the table copy (a growable array of TableEntry, keeping its capacity), the
// read head and the increment in force. The two table oscillator modules differ only in how
// they limit the volts value before it is used; the increment is recomputed when the limited
// value changes (or after a rebuild or a forced change). A volts value that is not a number
// counts as unchanged: the increment in force stays.
template <class Table> struct TableOscillator
{
    Table table;
    int32_t entries = 0; // 0: no table
    TableReadHead head;
    double increment = 0.0;
    float cachedVolts = 0.0f; // the limited volts value the increment was computed from
    bool force = false;       // recompute at the next frame whatever the volts

    // A new table from a sample of n frames: a stretch of 5 or more frames restarts the
    // waveform at phase 0; anything else leaves no table.
    void rebuild(const float* frames, int32_t n, int32_t firstSetting, int32_t lastSetting) noexcept
    {
        entries = copyTableStretch(table, frames, n, firstSetting, lastSetting);
        if (entries == 0)
            return;
        head.reset();
        increment = 0.0;
        force = true;
    }

    // n output frames at the host rate r; volts = pitch * 10 limited by `limit`, linear mode up
    // to linearTop Hz. Requires a table.
    template <class Limit>
    void run(const float* pitch, const float* sync, const float* pm, float* out, int n, float r,
             bool linear, float linearTop, Limit limit) noexcept
    {
        // State in locals through the loop: the output stores cannot touch them.
        const TableEntry* t = &table[0];
        const int32_t count = entries;
        TableReadHead h = head;
        double b = increment;
        float cached = cachedVolts;
        bool forced = force;
        // Inputs that hold one value through the block (as unconnected or settled ones do):
        // after the first frame the increment, the sync and the modulation cannot change.
        const bool steady = n > 1 && sameBits(pitch, n) && sameBits(sync, n) && sameBits(pm, n);
        const int general = steady ? 1 : n;
        for (int k = 0; k < general; ++k)
        {
            const float volts = pitch[k] * 10.0f;
            if (volts == volts)
            {
                const float limited = limit(volts);
                if (forced || limited != cached)
                {
                    cached = limited;
                    b = tableIncrement(linear, cached, r, linearTop, count);
                    forced = false;
                }
            }
            else if (forced)
            {
                b = tableIncrement(linear, cached, r, linearTop, count);
                forced = false;
            }
            out[k] = h.next(t, count, b, sync[k], pm[k]);
        }
        if (steady)
            h.steady(t, count, b, pm[0], out + 1, n - 1);
        head = h;
        increment = b;
        cachedVolts = cached;
        force = forced;
    }
};

#if defined(__SSE2__)
// fastExp2 of four values at once, lane for lane the same bits as the scalar form: the clamps
// are max/min (equal to its selects for every number), floor is a truncation less one where
// the truncation lies above, the polynomial is the same float multiplies and adds in the same
// order, and the exponent step is the same integer add on the bit pattern. This form requires
// every lane to be a number (no NaN); fastExp2x4 below takes any value.
template <int N> inline void fastExp2x4Numbers(__m128 (&v)[N]) noexcept
{
    // Each step for all N groups before the next: N independent chains side by side, so that
    // the latency of the polynomial overlaps.
    __m128 c[N], f[N], p[N];
    __m128i n[N];
    for (int j = 0; j < N; ++j)
    {
        c[j] = _mm_max_ps(v[j], _mm_set1_ps(-127.0f)); // v > -127 ? v : -127
        c[j] = _mm_min_ps(c[j], _mm_set1_ps(128.0f));  // c < 128 ? c : 128
    }
    for (int j = 0; j < N; ++j)
    {
        const __m128i t = _mm_cvttps_epi32(c[j]);
        const __m128 tf = _mm_cvtepi32_ps(t);
        const __m128 below = _mm_cmplt_ps(c[j], tf);
        n[j] = _mm_add_epi32(t, _mm_castps_si128(below)); // less 1 where below
        // float(n) exactly, without a second conversion: |n| <= 128.
        f[j] = _mm_sub_ps(c[j], _mm_sub_ps(tf, _mm_and_ps(below, _mm_set1_ps(1.0f))));
    }
    for (int j = 0; j < N; ++j)
        p[j] = _mm_mul_ps(f[j], _mm_set1_ps(kExp2C7));
    const float coefficients[] = {kExp2C6, kExp2C5, kExp2C4, kExp2C3, kExp2C2, kExp2C1};
    for (float cc : coefficients)
        for (int j = 0; j < N; ++j)
            p[j] = _mm_mul_ps(f[j], _mm_add_ps(_mm_set1_ps(cc), p[j]));
    for (int j = 0; j < N; ++j)
    {
        p[j] = _mm_add_ps(_mm_set1_ps(1.0f), p[j]);
        v[j] = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(p[j]), _mm_slli_epi32(n[j], 23)));
    }
}

// catmullRom of four lanes, lane for lane the bits of the scalar form: the same multiplies,
// adds and subtractions in the same order.
inline __m128 catmullRomX4(__m128 ym1, __m128 y0, __m128 y1, __m128 y2, __m128 x) noexcept
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 a = _mm_mul_ps(half, _mm_sub_ps(y1, ym1));
    __m128 b = _mm_sub_ps(ym1, _mm_mul_ps(_mm_set1_ps(2.5f), y0));
    b = _mm_add_ps(b, _mm_mul_ps(_mm_set1_ps(2.0f), y1));
    b = _mm_sub_ps(b, _mm_mul_ps(half, y2));
    __m128 c = _mm_mul_ps(_mm_set1_ps(3.0f), _mm_sub_ps(y0, y1));
    c = _mm_sub_ps(_mm_add_ps(c, y2), ym1);
    c = _mm_mul_ps(_mm_mul_ps(x, half), c);
    const __m128 t = _mm_add_ps(a, _mm_mul_ps(x, _mm_add_ps(b, c)));
    return _mm_add_ps(y0, _mm_mul_ps(x, t));
}

// Four cubic reads of a sample at positions p whose four frames all lie inside it (p >= 1 and
// trunc(p) <= count - 3 for each): lane for lane cubicAtLimitedPosition's bits there, where the
// position is its own limit. Each lane's four frames are one load; a transpose makes the rows.
inline __m128 cubicInsideX4(const float* data, __m128 p) noexcept
{
    const __m128i i = _mm_cvttps_epi32(p);
    const __m128 x = _mm_sub_ps(p, _mm_cvtepi32_ps(i));
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
    __m128 r0 = _mm_loadu_ps(data + at[0] - 1), r1 = _mm_loadu_ps(data + at[1] - 1),
           r2 = _mm_loadu_ps(data + at[2] - 1), r3 = _mm_loadu_ps(data + at[3] - 1);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    return catmullRomX4(r0, r1, r2, r3, x);
}

inline __m128 fastExp2x4Numbers(__m128 v) noexcept
{
    __m128 g[1] = {v};
    fastExp2x4Numbers(g);
    return g[0];
}

// fastExp2 of any four values: NaN lanes give NaN, the others as fastExp2x4Numbers.
inline __m128 fastExp2x4(__m128 v) noexcept
{
    const __m128 isNumber = _mm_cmpord_ps(v, v);
    const __m128 e = fastExp2x4Numbers(_mm_and_ps(isNumber, v));
    return _mm_or_ps(_mm_and_ps(isNumber, e), _mm_andnot_ps(isNumber, v));
}
#endif

} // namespace qv
