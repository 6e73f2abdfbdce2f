// The shared numeric kernels on their own: the Catmull-Rom read (its evaluation order, the three
// edge rules, strided frames, the position splits of the zero-padded and the limited reads), the
// single-cycle table reads (the mean over a span from the running sums, the read head over many
// turns) and the fast 2^v.
#include "DspKernels.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using qvtest::floatBits;

#define EXPECT_SAME_FLOAT(expected, actual)                                                        \
    EXPECT_EQ(floatBits(expected), floatBits(actual)) << (expected) << " vs " << (actual)

// Points where the written single-precision order gives a result that differs both from a
// regrouped sum and from the value rounded once from double: a change of order shows here.
struct CubicGolden
{
    float ym1, y0, y1, y2, x;
    uint32_t bits;
};
const CubicGolden kCubicGolden[] = {
    {0x1.c12dp-2f, -0x1.4cc538p-3f, -0x1.6462bp-3f, 0x1.f1e47cp-1f, 0x1.d016b6p-1f, 0xbe611132u},
    {0x1.207f48p-1f, 0x1.8ee0cp-5f, 0x1.7a1eb8p-2f, 0x1.91bc9p-2f, 0x1.792d66p-1f, 0x3e91cce4u},
    {-0x1.0f3c98p-1f, 0x1.796058p-1f, 0x1.dc215cp-1f, -0x1.6cecc8p-1f, 0x1.e3dd5cp-1f, 0x3f774673u},
};

TEST(CatmullRom, WrittenOrderBitForBit)
{
    for (const auto& g : kCubicGolden)
        EXPECT_EQ(g.bits, floatBits(qv::catmullRom(g.ym1, g.y0, g.y1, g.y2, g.x))) << g.x;
}

TEST(CatmullRom, PassesThroughItsFramesAndKeepsLines)
{
    const float ym1 = 0.3f, y0 = -0.71f, y1 = 0.42f, y2 = 0.9f;
    EXPECT_SAME_FLOAT(y0, qv::catmullRom(ym1, y0, y1, y2, 0.0f));
    EXPECT_SAME_FLOAT(0.5f, qv::catmullRom(-1.0f, 0.0f, 1.0f, 2.0f, 0.5f));
    EXPECT_SAME_FLOAT(1.25f, qv::catmullRom(0.0f, 1.0f, 2.0f, 3.0f, 0.25f));
    // Midpoint of integer frames: (-ym1 + 9 y0 + 9 y1 - y2) / 16, exact in floats.
    EXPECT_SAME_FLOAT((-1.0f + 9.0f * 3.0f + 9.0f * 5.0f - 2.0f) / 16.0f,
                      qv::catmullRom(1.0f, 3.0f, 5.0f, 2.0f, 0.5f));
}

// The frames i-1 .. i+2 each rule reads, checked through the result: the kernel must give what the
// polynomial gives on exactly those four values.
struct EdgeCase
{
    qv::Edge edge;
    int32_t i;
    float expected[4];
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    const char* rule = c.edge == qv::Edge::Zero    ? "Zero"
                       : c.edge == qv::Edge::Clamp ? "Clamp"
                                                   : "Wrap";
    *os << rule << " at " << c.i;
}

const float kFour[] = {1.0f, 2.0f, 4.0f, 8.0f};
const float kX = 0.3f;

float readFour(qv::Edge e, int32_t i, float x)
{
    switch (e)
    {
    case qv::Edge::Zero:
        return qv::cubicAt<qv::Edge::Zero>(kFour, 4, i, x);
    case qv::Edge::Clamp:
        return qv::cubicAt<qv::Edge::Clamp>(kFour, 4, i, x);
    case qv::Edge::Wrap:
        return qv::cubicAt<qv::Edge::Wrap>(kFour, 4, i, x);
    }
    return NAN;
}

class CubicEdges : public ::testing::TestWithParam<EdgeCase>
{
};

TEST_P(CubicEdges, ReadsTheFramesOfItsRule)
{
    const EdgeCase& c = GetParam();
    const float want =
        qv::catmullRom(c.expected[0], c.expected[1], c.expected[2], c.expected[3], kX);
    EXPECT_SAME_FLOAT(want, readFour(c.edge, c.i, kX));
}

using qv::Edge;
INSTANTIATE_TEST_SUITE_P(
    Table, CubicEdges,
    ::testing::Values(
        // inside: the fast path
        EdgeCase{Edge::Zero, 1, {1, 2, 4, 8}}, EdgeCase{Edge::Clamp, 1, {1, 2, 4, 8}},
        EdgeCase{Edge::Wrap, 1, {1, 2, 4, 8}},
        // first frame
        EdgeCase{Edge::Zero, 0, {0, 1, 2, 4}}, EdgeCase{Edge::Clamp, 0, {1, 1, 2, 4}},
        EdgeCase{Edge::Wrap, 0, {8, 1, 2, 4}},
        // last frames
        EdgeCase{Edge::Zero, 2, {2, 4, 8, 0}}, EdgeCase{Edge::Clamp, 2, {2, 4, 8, 8}},
        EdgeCase{Edge::Wrap, 2, {2, 4, 8, 1}}, EdgeCase{Edge::Zero, 3, {4, 8, 0, 0}},
        EdgeCase{Edge::Clamp, 3, {4, 8, 8, 8}}, EdgeCase{Edge::Wrap, 3, {4, 8, 1, 2}},
        // before the sample
        EdgeCase{Edge::Zero, -2, {0, 0, 0, 1}}, EdgeCase{Edge::Clamp, -2, {1, 1, 1, 1}},
        EdgeCase{Edge::Wrap, -2, {2, 4, 8, 1}},
        // far outside, where i +- 2 would overflow 32 bits
        EdgeCase{Edge::Zero, INT32_MAX, {0, 0, 0, 0}},
        EdgeCase{Edge::Clamp, INT32_MAX, {8, 8, 8, 8}},
        EdgeCase{Edge::Wrap, INT32_MAX, {4, 8, 1, 2}}, // 2^31 - 1 = 3 mod 4
        EdgeCase{Edge::Zero, INT32_MIN, {0, 0, 0, 0}},
        EdgeCase{Edge::Clamp, INT32_MIN, {1, 1, 1, 1}},
        EdgeCase{Edge::Wrap, INT32_MIN, {8, 1, 2, 4}})); // -2^31 = 0 mod 4

TEST(CubicAt, TinyAndEmptySamples)
{
    const float one[] = {0.5f};
    EXPECT_SAME_FLOAT(qv::catmullRom(0, 0.5f, 0, 0, kX), qv::cubicAt<Edge::Zero>(one, 1, 0, kX));
    EXPECT_SAME_FLOAT(qv::catmullRom(0.5f, 0.5f, 0.5f, 0.5f, kX),
                      qv::cubicAt<Edge::Clamp>(one, 1, 0, kX));
    EXPECT_SAME_FLOAT(qv::catmullRom(0.5f, 0.5f, 0.5f, 0.5f, kX),
                      qv::cubicAt<Edge::Wrap>(one, 1, 0, kX));
    const float three[] = {1, 2, 3};
    EXPECT_SAME_FLOAT(qv::catmullRom(1, 2, 3, 0, kX), qv::cubicAt<Edge::Zero>(three, 3, 1, kX));
    EXPECT_SAME_FLOAT(qv::catmullRom(1, 2, 3, 1, kX), qv::cubicAt<Edge::Wrap>(three, 3, 1, kX));
    EXPECT_SAME_FLOAT(0.0f, qv::cubicAt<Edge::Zero>(nullptr, 0, 0, kX));
    EXPECT_SAME_FLOAT(0.0f, qv::cubicAt<Edge::Clamp>(nullptr, 0, 5, kX));
    EXPECT_SAME_FLOAT(0.0f, qv::cubicAt<Edge::Wrap>(nullptr, 0, -5, kX));
}

// The zero-padded read at a double position: i = p truncated, x = float(p) - i.
TEST(CubicAtPositionZero, SplitsThePositionInSinglePrecision)
{
    const std::vector<float> s = {0.25f, -0.5f, 0.75f, 1.0f, -0.125f, 0.375f};
    const int32_t n = static_cast<int32_t>(s.size());
    const float* d = s.data();
    for (int k = 0; k < n; ++k)
        EXPECT_SAME_FLOAT(s[static_cast<size_t>(k)], qv::cubicAtPositionZero(d, n, k));
    EXPECT_SAME_FLOAT(qv::catmullRom(-0.5f, 0.75f, 1.0f, -0.125f, 0.25f),
                      qv::cubicAtPositionZero(d, n, 2.25));
    // Truncation toward zero: a negative position keeps i = 0 with a negative fraction.
    EXPECT_SAME_FLOAT(qv::catmullRom(0, 0.25f, -0.5f, 0.75f, -0.5f),
                      qv::cubicAtPositionZero(d, n, -0.5));
    // The fraction comes from the position rounded to float: just below 3 reads frame 3.
    EXPECT_SAME_FLOAT(s[3], qv::cubicAtPositionZero(d, n, 3.0 - 1e-12));
    // Reads that still touch the sample from outside it.
    EXPECT_SAME_FLOAT(qv::catmullRom(0, 0, 0, 0.25f, -0.5f), qv::cubicAtPositionZero(d, n, -2.5));
    EXPECT_SAME_FLOAT(qv::catmullRom(-0.125f, 0.375f, 0, 0, 0.5f),
                      qv::cubicAtPositionZero(d, n, 5.5));
    EXPECT_SAME_FLOAT(qv::catmullRom(0.375f, 0, 0, 0, 0.5f), qv::cubicAtPositionZero(d, n, 6.5));
}

TEST(CubicAtPositionZero, AnyPositionBeyondTheSampleIsSilent)
{
    const float s[] = {1, 2, 3, 4};
    const double inf = std::numeric_limits<double>::infinity();
    for (double p : {-3.0, -1e6, 5.0, 7.5, 4294967296.0, -4294967296.0, 1e300, -1e300, inf, -inf,
                     std::numeric_limits<double>::quiet_NaN()})
        EXPECT_SAME_FLOAT(0.0f, qv::cubicAtPositionZero(s, 4, p)) << p;
}

TEST(CubicAt, StridedFramesReadAsContiguousOnes)
{
    // Values interleaved with other data read as the plain sample does, under every rule.
    const float interleaved[] = {1, -9, 2, -9, 4, -9, 8, -9};
    for (int32_t i : {-2, 0, 1, 2, 3, 7})
    {
        EXPECT_SAME_FLOAT(qv::cubicAt<Edge::Zero>(kFour, 4, i, kX),
                          (qv::cubicAt<Edge::Zero, 2>(interleaved, 4, i, kX)));
        EXPECT_SAME_FLOAT(qv::cubicAt<Edge::Clamp>(kFour, 4, i, kX),
                          (qv::cubicAt<Edge::Clamp, 2>(interleaved, 4, i, kX)));
        EXPECT_SAME_FLOAT(qv::cubicAt<Edge::Wrap>(kFour, 4, i, kX),
                          (qv::cubicAt<Edge::Wrap, 2>(interleaved, 4, i, kX)));
    }
}

// The read at a single-precision position limited to the sample (the players, the snatcher).
TEST(CubicAtLimitedPosition, LimitsThePositionAndSplitsItInSinglePrecision)
{
    const std::vector<float> s = {0.25f, -0.5f, 0.75f, 1.0f, -0.125f};
    const float* d = s.data();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float p;
        int32_t i;
        float x;
    };
    // Below the sample, NaN and -inf read frame 0; beyond it and +inf the last frame.
    for (const Case& c : {Case{2.25f, 2, 0.25f}, Case{0.0f, 0, 0.0f}, Case{-3.5f, 0, 0.0f},
                          Case{NAN, 0, 0.0f}, Case{-inf, 0, 0.0f}, Case{4.0f, 4, 0.0f},
                          Case{7.5f, 4, 0.0f}, Case{inf, 4, 0.0f}, Case{3.5f, 3, 0.5f}})
    {
        EXPECT_SAME_FLOAT(qv::cubicAt<Edge::Clamp>(d, 5, c.i, c.x),
                          qv::cubicAtLimitedPosition<Edge::Clamp>(d, 5, c.p));
        EXPECT_SAME_FLOAT(qv::cubicAt<Edge::Zero>(d, 5, c.i, c.x),
                          qv::cubicAtLimitedPosition<Edge::Zero>(d, 5, c.p));
    }
    EXPECT_SAME_FLOAT(0.0f, qv::cubicAtLimitedPosition<Edge::Clamp>(nullptr, 0, 1.5f));
    EXPECT_SAME_FLOAT(
        0.7f, qv::cubicAtLimitedPosition<Edge::Zero>(std::vector<float>{0.7f}.data(), 1, 3.0f));
}

std::vector<qv::TableEntry> tableOf(const std::vector<float>& values)
{
    std::vector<qv::TableEntry> t;
    EXPECT_EQ(static_cast<int32_t>(values.size()),
              qv::copyTableStretch(t, values.data(), static_cast<int32_t>(values.size()), 0, -1));
    return t;
}

// The mean from the running sums against the step function integrated step by step, forward
// and backward, within a turn, across the table's end and over whole turns.
TEST(TableSpanMean, MatchesTheStepFunctionsIntegral)
{
    const std::vector<float> v = {0.5f, -1.0f, 2.0f, 0.25f, 3.0f, -0.75f, 1.5f, 1.0f};
    const std::vector<qv::TableEntry> t = tableOf(v);
    const int n = static_cast<int>(v.size());
    auto at = [&](double k)
    {
        const long m = static_cast<long>(k) % n;
        return v[static_cast<size_t>(m < 0 ? m + n : m)];
    };
    struct Span
    {
        double g, D;
    };
    for (const Span& s : {Span{2.5, 5.25}, Span{6.5, 9.25}, Span{7.5, 10.25}, Span{0.25, 7.75},
                          Span{1.5, -1.75}, Span{0.5, -2.25}, Span{5.75, 1.5}, Span{3.5, 83.125},
                          Span{3.5, -60.875}, Span{7.0, 8.5}, Span{0.0, -1.5}})
    {
        const bool forward = std::floor(s.D) >= std::floor(s.g);
        const double lo = std::min(s.g, s.D), hi = std::max(s.g, s.D);
        double integral = 0;
        for (double k = std::floor(lo); k < hi; k += 1)
            integral += (std::min(hi, k + 1) - std::max(lo, k)) * at(forward ? k + 1 : k);
        const float d = static_cast<float>(hi - lo);
        EXPECT_NEAR(integral / (hi - lo), qv::tableSpanMean(t.data(), n, s.g, s.D, d), 1e-5)
            << s.g << " to " << s.D;
    }
    // The plain forward case in its own order of operations, bit for bit.
    const float G = 0.5f, F = 0.25f;
    EXPECT_SAME_FLOAT(((1 - G) * v[3] + t[5].sum - t[3].sum + F * v[6]) / 2.75f,
                      qv::tableSpanMean(t.data(), n, 2.5, 5.25, 2.75f));
}

// Millions of turns a frame: every frame costs the same few reads, the phase stays in the
// table, and the mean is that of the whole table.
TEST(TableReadHead, HugeIncrementsStayInsideAndAverage)
{
    std::vector<float> v(2048);
    double mean = 0;
    for (size_t k = 0; k < v.size(); ++k)
        mean += v[k] = std::sin(0.01f * static_cast<float>(k)) + 0.25f;
    mean /= static_cast<double>(v.size());
    const std::vector<qv::TableEntry> t = tableOf(v);
    for (double turns : {3.0e6 + 0.37, 1e9 + 0.5, 1e15})
    {
        qv::TableReadHead head;
        for (int k = 0; k < 1000; ++k)
        {
            const float out = head.next(t.data(), 2048, turns * 2048, 0.0f, 0.0f);
            ASSERT_GE(head.phase, 0.0) << turns;
            ASSERT_LT(head.phase, 2048.0) << turns;
            if (k > 0)
            {
                ASSERT_NEAR(0.5 * mean, out, 2e-3) << turns << " turns, frame " << k;
            }
        }
    }
}

// The steady read (inputs that hold one value) against next() frame by frame, bit for bit and
// state for state: increments on both sides of 1 by a hair (where the span test is decided per
// frame), far from it, around a whole table and beyond, each under modulations that move the
// read position into the turns before and after the table.
TEST(TableReadHead, SteadyFramesAreTheFramesOfNext)
{
    std::vector<float> v(61);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = std::sin(0.37f * static_cast<float>(k)) + 0.1f * static_cast<float>(k % 5);
    const std::vector<qv::TableEntry> t = tableOf(v);
    const int32_t n = static_cast<int32_t>(v.size());
    const double increments[] = {0.0,  0.59, 1.0 - 1e-12, 1.0,         1.0 + 1e-12, 1.0 + 6e-8, 1.5,
                                 18.7, 60.9, 61.0,        61.0 + 1e-9, 3.0 * 61.0,  1e6 + 0.25};
    const float modulations[] = {0.0f, -0.0f, 0.3f, -0.6f, 1.0f, -1.0f, 2.5f, qvtest::kNaN};
    for (double increment : increments)
        for (float pm : modulations)
            for (float sync : {0.0f, 1.0f})
            {
                qv::TableReadHead a, b;
                // Somewhere in the table, with a previous read that differs from the next one.
                a.next(t.data(), n, 7.3, 0.0f, 0.0f);
                a.next(t.data(), n, 7.3, 0.0f, 0.0f);
                b = a;
                std::vector<float> want(400), got(400);
                for (size_t k = 0; k < want.size(); ++k)
                    want[k] = a.next(t.data(), n, increment, sync, pm);
                got[0] = b.next(t.data(), n, increment, sync, pm);
                b.steady(t.data(), n, increment, pm, got.data() + 1,
                         static_cast<int>(got.size()) - 1);
                const std::string what =
                    std::to_string(increment) + " entries, pm " + std::to_string(pm);
                ASSERT_EQ(qvtest::floatBits(want), qvtest::floatBits(got)) << what;
                EXPECT_EQ(a.phase, b.phase) << what;
                EXPECT_EQ(a.previousRead, b.previousRead) << what;
                EXPECT_EQ(a.wrapCorrection, b.wrapCorrection) << what;
                EXPECT_EQ(qvtest::floatBits(a.previousSync), qvtest::floatBits(b.previousSync));
            }
}

TEST(DspKernels, SameBitsTellsNaNsAndSignedZerosApart)
{
    std::vector<float> x(67, 0.5f);
    EXPECT_TRUE(qv::sameBits(x.data(), 67));
    EXPECT_TRUE(qv::sameBits(x.data(), 1));
    for (size_t at : {size_t(1), size_t(3), size_t(4), size_t(63), size_t(64), size_t(66)})
    {
        std::vector<float> y = x;
        y[at] = 0.50000006f;
        EXPECT_FALSE(qv::sameBits(y.data(), 67)) << at;
        EXPECT_TRUE(qv::sameBits(y.data(), static_cast<int>(at))) << at;
    }
    const std::vector<float> zeros{0.0f, 0.0f, -0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(qv::sameBits(zeros.data(), 5));
    const std::vector<float> nans(9, qvtest::kNaN);
    EXPECT_TRUE(qv::sameBits(nans.data(), 9));
}

TEST(TableStretch, ChoosesTheFramesAndRefusesShortStretches)
{
    struct Case
    {
        int32_t n, first, last, wantFirst, wantCount;
    };
    for (const Case& c :
         {Case{100, 0, -1, 0, 100}, Case{100, 10, 14, 10, 5}, Case{100, 10, 13, 10, 0},
          Case{100, -7, 99, 0, 100}, Case{100, 3, 100, 3, 97}, Case{100, 60, 20, 60, 0},
          Case{0, 0, -1, 0, 0}, Case{4, 0, 3, 0, 0}, Case{100, INT32_MAX, -1, INT32_MAX, 0},
          Case{100, 0, INT32_MIN, 0, 100}})
    {
        int32_t first = -1;
        EXPECT_EQ(c.wantCount, qv::tableStretch(c.n, c.first, c.last, first))
            << c.first << ".." << c.last;
        EXPECT_EQ(c.wantFirst, first);
    }
    // The running sums are accumulated in single precision in entry order.
    const std::vector<qv::TableEntry> t = tableOf({0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
    EXPECT_SAME_FLOAT(((((0.1f + 0.2f) + 0.3f) + 0.4f) + 0.5f), t[4].sum);
}

TEST(FastExp2, ExactAtIntegers)
{
    for (int n = -126; n <= 127; ++n)
        EXPECT_SAME_FLOAT(std::ldexp(1.0f, n), qv::fastExp2(static_cast<float>(n))) << n;
}

TEST(FastExp2, LimitsAndNonNumbers)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_SAME_FLOAT(inf, qv::fastExp2(128.0f));
    EXPECT_SAME_FLOAT(inf, qv::fastExp2(1000.0f));
    EXPECT_SAME_FLOAT(inf, qv::fastExp2(inf));
    EXPECT_SAME_FLOAT(0.0f, qv::fastExp2(-127.0f));
    EXPECT_SAME_FLOAT(0.0f, qv::fastExp2(-1000.0f));
    EXPECT_SAME_FLOAT(0.0f, qv::fastExp2(-inf));
    EXPECT_TRUE(std::isnan(qv::fastExp2(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_SAME_FLOAT(1.0f, qv::fastExp2(-0.0f));
    // Just below 128 the result is still finite.
    EXPECT_TRUE(std::isfinite(qv::fastExp2(std::nextafter(128.0f, 0.0f))));
}

#if defined(__SSE2__)
// The four-lane forms give the scalar kernel's bits for every lane, the edges included.
TEST(FastExp2, FourLanesMatchTheScalarKernel)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 0.5f,
                                 -0.5f,
                                 127.0f,
                                 -126.0f,
                                 128.0f,
                                 -127.0f,
                                 1000.0f,
                                 -1000.0f,
                                 inf,
                                 -inf,
                                 std::nextafter(128.0f, 0.0f),
                                 std::nextafter(-127.0f, 0.0f),
                                 std::nextafter(1.0f, 2.0f),
                                 std::nextafter(-1.0f, 0.0f),
                                 1e-30f,
                                 -1e-30f};
    for (int k = -1300; k <= 1300; ++k)
        values.push_back(k * 0.0987654f);
    while (values.size() % 16 != 0)
        values.push_back(0.25f);
    for (size_t i = 0; i < values.size(); i += 16)
    {
        __m128 groups[4];
        for (int g = 0; g < 4; ++g)
            groups[g] = _mm_loadu_ps(&values[i + 4 * g]);
        qv::fastExp2x4Numbers(groups);
        for (int g = 0; g < 4; ++g)
        {
            float got[4];
            _mm_storeu_ps(got, groups[g]);
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_SAME_FLOAT(qv::fastExp2(values[i + 4 * g + lane]), got[lane])
                    << values[i + 4 * g + lane];
        }
    }
    // Any lane may be NaN in the general form; the others are unaffected.
    const float withNan[4] = {nan, 3.25f, -inf, 127.5f};
    float got[4];
    _mm_storeu_ps(got, qv::fastExp2x4(_mm_loadu_ps(withNan)));
    EXPECT_TRUE(std::isnan(got[0]));
    for (int lane = 1; lane < 4; ++lane)
        EXPECT_SAME_FLOAT(qv::fastExp2(withNan[lane]), got[lane]);
}
#endif

TEST(FastExp2, AccurateOverTheNormalRange)
{
    // The float result is within one unit in the last place of 2^v.
    double worst = 0;
    for (int k = 0; k <= 254000; ++k)
    {
        const float v = -126.0f + static_cast<float>(k) * (253.99f / 254000.0f);
        const double r = std::exp2(static_cast<double>(v));
        worst = std::max(worst, std::fabs(qv::fastExp2(v) - r) / r);
    }
    EXPECT_LT(worst, std::ldexp(1.0, -23));
    // The polynomial itself, with its float coefficients evaluated exactly enough, is good to
    // about 3e-9: a mistyped coefficient shows here long before it shows in floats.
    double polyWorst = 0;
    for (int k = 0; k < 100000; ++k)
    {
        const double f = k / 100000.0;
        const double p =
            1 +
            f * (qv::kExp2C1 +
                 f * (qv::kExp2C2 +
                      f * (qv::kExp2C3 +
                           f * (qv::kExp2C4 +
                                f * (qv::kExp2C5 + f * (qv::kExp2C6 + f * double(qv::kExp2C7)))))));
        polyWorst = std::max(polyWorst, std::fabs(p - std::exp2(f)) / std::exp2(f));
    }
    EXPECT_LT(polyWorst, 3.5e-9);
}

TEST(FastExp2, OctaveSteps)
{
    // A volt up doubles exactly: the fraction is the same, only the exponent moves (values whose
    // fraction survives the addition of 1 exactly).
    for (float v : {0.25f, 0.5f, 0.703125f, -3.3125f, 10.1875f, -125.5f})
        EXPECT_SAME_FLOAT(qv::fastExp2(v) * 2.0f, qv::fastExp2(v + 1.0f)) << v;
}

} // namespace
