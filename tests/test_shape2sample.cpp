// QV_Shape2Spl2 through the bundle: each renderer's values for the worked shapes (bit for bit
// where the arithmetic is exact), when a sample is sent and when not (unchanged shape, pointer
// held, range alone, nothing before the size), the size limits, the shape blob's validity rules,
// and hostile points (out of order, repeated x, NaN, infinities) that must render without a fault
// and, where only a zero divisor could make one, without NaN.
#include "HostFixture.h"
#include "ShapeInterpolator.h"
#include "bare_gui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{

using qvtest::floatBits;
using qvtest::kInf;
using qvtest::kNaN;

// The values are pin indexes counted from 0, passed straight to set() and sentOn(), so the order
// matters: a new name put in the middle would shift each one after it.
enum Pin
{
    kShape = 0,
    kMode,
    kItems,
    kRange,
    kSize,
    kSample,
    kMouseDown,
};

using Points = std::vector<std::pair<float, float>>;

// Builds two 32-bit header fields, magic and count, followed by an x and a y float for each point.
// With count left at its default the header takes points.size(); giving one lets the header
// disagree with the payload, as the validity test does with 2 and 4 for three points.
qvh::Bytes shapeBlob(const Points& points, int32_t magic = qv::Shape::kMagic, int32_t count = -1)
{
    qvh::Bytes b(8 + points.size() * 8);
    const int32_t head[2] = {magic, count < 0 ? static_cast<int32_t>(points.size()) : count};
    std::memcpy(b.data(), head, 8);
    for (size_t i = 0; i < points.size(); ++i)
    {
        // Point i has x at byte 8 + 8i and y at 12 + 8i, so point 1 lies at bytes 16 and 20.
        // Copying each float by itself keeps the blob independent of how std::pair lays out its
        // members.
        std::memcpy(&b[8 + 8 * i], &points[i].first, 4);
        std::memcpy(&b[12 + 8 * i], &points[i].second, 4);
    }
    return b;
}

// One module, driven pin by pin: shape, mode and range first, then the size, which sends.
struct Rig : qvtest::BareGui
{
    Rig() : BareGui(qvtest::pack(), L"QV_Shape2Spl2") {}
    // A rig built this way has sent one sample by the time the constructor returns, so tests count
    // on from 1. The default range of 10 is a gain of 1 and leaves the points' values unscaled; 5
    // would halve them.
    Rig(const Points& points, int32_t mode, int32_t size, float range = 10.0f) : Rig()
    {
        set(kShape, shapeBlob(points));
        set(kMode, qvh::bytesOf(mode));
        set(kRange, qvh::bytesOf(range));
        set(kSize, qvh::bytesOf(size));
    }
    std::vector<qvh::Bytes> samples() const { return sentOn(kSample); }
    // Calls back() on the list of samples, so at least one must have gone out: on an empty list
    // this is undefined behaviour, not a test failure. Assert the count first where sending is in
    // doubt.
    std::vector<float> last() const { return qvtest::floatsOf(samples().back()); }
};

class Shape2Sample : public qvtest::PackTest<>
{
};

const Points kPeak = {{0, 0}, {0.5f, 1}, {1, 0}};
const Points kRise = {{0, 0}, {1, 1}};

// --- what each renderer gives ---

struct RenderCase
{
    const char* name;
    Points points;
    int32_t mode, size;
    std::vector<std::pair<int, float>> at; // (index, value) pairs that must hold exactly
    // 0 asks for equality; a positive value is the absolute difference allowed at each listed
    // index.
    float tolerance = 0.0f;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RenderCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os)
{
    *os << c.name;
}

// With 17 values index 8 falls exactly on the peak at x = 0.5. The steps are eighths, which floats
// hold exactly: index 4 gives 0.5 and index 12 gives 1 - 4/8 = 0.5.
std::vector<std::pair<int, float>> linearPeak()
{
    std::vector<std::pair<int, float>> v;
    for (int i = 0; i < 17; ++i)
        v.push_back({i, i <= 8 ? static_cast<float>(i) / 8.0f : 1.0f - (i - 8) / 8.0f});
    return v;
}
// The peak's position, 0.5 * 16 = 8, is a whole index, so its impulse lands there undivided and
// the other values are 0.
std::vector<std::pair<int, float>> nonePeak()
{
    std::vector<std::pair<int, float>> v;
    for (int i = 0; i < 17; ++i)
        v.push_back({i, i == 8 ? 1.0f : 0.0f});
    return v;
}
// Divides in single precision, like u itself, because the results are compared for equality:
// sixteen values step by 1/15, which a float can't hold exactly. n must be at least 2, or the
// divisor is 0.
std::vector<std::pair<int, float>> rising(int n)
{
    std::vector<std::pair<int, float>> v;
    for (int i = 0; i < n; ++i)
        v.push_back({i, static_cast<float>(i) / static_cast<float>(n - 1)});
    return v;
}

// In NoneSplitsImpulse the inner point lies at 0.25 * 15 = 3.75, so index 3 takes a quarter of its
// height and index 4 three quarters. The natural spline cases with inner points carry a tolerance,
// since their coefficients come from divisions that round.
const RenderCase kRenders[] = {
    {"LinearPeak", kPeak, 10, 17, linearPeak()},
    {"CurvePeak", kPeak, 20, 17, {{0, 0}, {4, 0.75f}, {8, 1}, {12, 0.75f}, {16, 0}}},
    {"NaturalPeak", kPeak, 30, 17, {{0, 0}, {4, 0.6875f}, {8, 1}, {12, 0.6875f}, {16, 0}}, 1e-6f},
    {"NonePeak", kPeak, 0, 17, nonePeak()},
    {"LinearRise", kRise, 10, 16, rising(16)},
    {"CurveRiseIsLinear", kRise, 20, 16, rising(16)},
    {"NaturalRiseIsLinear", kRise, 30, 16, rising(16)},
    // An inner point between two positions splits into two impulses; the ends stay.
    {"NoneSplitsImpulse",
     {{0, 0.5f}, {0.25f, 1}, {1, -0.5f}},
     0,
     16,
     {{0, 0.5f}, {3, 0.25f}, {4, 0.75f}, {15, -0.5f}}},
    // The curve passes through every point.
    {"CurveThroughPoints",
     {{0, 0}, {0.25f, 1}, {0.5f, -1}, {0.75f, 0.5f}, {1, 0}},
     20,
     17,
     {{0, 0}, {4, 1}, {8, -1}, {12, 0.5f}, {16, 0}}},
    {"NaturalThroughPoints",
     {{0, 0}, {0.25f, 1}, {0.5f, -1}, {0.75f, 0.5f}, {1, 0}},
     30,
     17,
     {{0, 0}, {4, 1}, {8, -1}, {12, 0.5f}, {16, 0}},
     1e-6f},
};

class Shape2SampleRender : public Shape2Sample, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P(Shape2SampleRender, RendersThePoints)
{
    const RenderCase& c = GetParam();
    Rig rig(c.points, c.mode, c.size);
    ASSERT_EQ(rig.samples().size(), 1u);
    const std::vector<float> v = rig.last();
    ASSERT_EQ(v.size(), static_cast<size_t>(c.size));
    for (const auto& [i, want] : c.at)
    {
        if (c.tolerance > 0.0f)
        {
            EXPECT_NEAR(v[static_cast<size_t>(i)], want, c.tolerance) << i;
        }
        else
        {
            EXPECT_EQ(v[static_cast<size_t>(i)], want) << i;
        }
    }
}

// The case's name becomes part of the test's name, so a new case needs a unique one made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Modes, Shape2SampleRender, ::testing::ValuesIn(kRenders),
                         [](const auto& i) { return std::string(i.param.name); });

// The values the rules give at u = i / (n - 1), worked out here from the points: the segment is
// the first whose end lies past u, the last value the last point's y.
int segmentOf(const Points& p, float u)
{
    // Stops at the last segment even if u lies beyond its end, and needs two points or more. A u
    // exactly on a point belongs to the segment starting there: for kPeak and u = 0.5 the result
    // is 1. Written as !(x > u), the test also steps past a NaN x.
    size_t j = 0;
    while (j + 2 < p.size() && !(p[j + 1].first > u))
        ++j;
    return static_cast<int>(j);
}

// Each segment is a polynomial in t, which runs from 0 to 1 across it, and neighbours share the
// slope at their common point. Needs at least three points, because the first segment already
// reads slope(1), and with it p[2].
std::vector<float> curveByTheRules(const Points& p, int n)
{
    const size_t m = p.size();
    // The slope at an inner point is that of the chord between its two neighbours. k must lie in 1
    // to m - 2: the end points lack a neighbour, and k - 1 would wrap around at 0.
    auto slope = [&](size_t k)
    { return (p[k + 1].second - p[k - 1].second) / (p[k + 1].first - p[k - 1].first); };
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i + 1 < n; ++i)
    {
        const float u = static_cast<float>(i) / static_cast<float>(n - 1);
        const size_t j = static_cast<size_t>(segmentOf(p, u));
        const float dx = p[j + 1].first - p[j].first;
        const float y0 = p[j].second, y1 = p[j + 1].second;
        // c3 stays 0 in the first and last segments: they have a slope to meet at one end only, so
        // a quadratic is enough.
        float c1, c2, c3 = 0.0f;
        if (j == 0)
        {
            // For kPeak slope(1) is (0 - 0) / 1 = 0, so c1 = 2 and c2 = -1; at u = 0.25, t is 0.5
            // and the value (-0.5 + 2) * 0.5 = 0.75, as CurvePeak expects.
            c1 = 2.0f * (y1 - y0) - dx * slope(1);
            c2 = (y0 - y1) + dx * slope(1);
        }
        else if (j + 2 < m)
        {
            c1 = dx * slope(j);
            // c2 and c3 are chosen so that at t = 1 the cubic reaches y1 with slope dx * slope(j +
            // 1), where the next segment takes over.
            c2 = (3.0f * y1 - 3.0f * y0) - 2.0f * c1 - dx * slope(j + 1);
            c3 = 2.0f * (y0 - y1) + c1 + dx * slope(j + 1);
        }
        else
        {
            c1 = dx * slope(j);
            c2 = (y1 - y0) - c1;
        }
        const float t = (u - p[j].first) / dx;
        v[static_cast<size_t>(i)] = ((c3 * t + c2) * t + c1) * t + y0;
    }
    v.back() = p.back().second;
    return v;
}

// Solves the tridiagonal system for the quadratic coefficients c: a forward sweep fills mu and z,
// a backward sweep yields c, then b and d. The vectors start at zero, and mu[0] = z[0] = 0 makes
// c[0] = 0, the natural condition at the left end. x must rise strictly, as h is a divisor.
std::vector<float> naturalSplineByTheRules(const Points& p, int n)
{
    const size_t k = p.size() - 1;
    std::vector<float> h(k), a(k), l(k), mu(k), z(k), b(k), c(k + 1), d(k);
    for (size_t j = 0; j < k; ++j)
        h[j] = p[j + 1].first - p[j].first;
    l[0] = 1.0f;
    for (size_t i = 1; i < k; ++i)
    {
        a[i] = 3.0f * ((p[i + 1].second - p[i].second) / h[i] -
                       (p[i].second - p[i - 1].second) / h[i - 1]);
        l[i] = 2.0f * (p[i + 1].first - p[i - 1].first) - h[i - 1] * mu[i - 1];
        mu[i] = h[i] / l[i];
        z[i] = (a[i] - h[i - 1] * z[i - 1]) / l[i];
    }
    // The right end's natural condition, and the value from which the backward sweep starts.
    c[k] = 0.0f;
    // Runs from k - 1 down to 0, since c[j] needs c[j + 1]. The decrement sits in the condition
    // because an unsigned j >= 0 would never be false.
    for (size_t j = k; j-- > 0;)
    {
        c[j] = z[j] - mu[j] * c[j + 1];
        // For kPeak c[1] is -6, so b[0] = 2 + 1 = 3 and d[0] = -4; at u = 0.25 that gives -0.0625
        // + 0.75 = 0.6875, the value in NaturalPeak.
        b[j] = (p[j + 1].second - p[j].second) / h[j] - ((2.0f * c[j] + c[j + 1]) * h[j]) / 3.0f;
        d[j] = (c[j + 1] - c[j]) / (3.0f * h[j]);
    }
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i + 1 < n; ++i)
    {
        const float u = static_cast<float>(i) / static_cast<float>(n - 1);
        const size_t j = static_cast<size_t>(segmentOf(p, u));
        // Here the offset is the plain distance in x, not divided by the segment's width as t is
        // in the curve.
        const float e = u - p[j].first;
        v[static_cast<size_t>(i)] = d[j] * e * e * e + c[j] * e * e + b[j] * e + p[j].second;
    }
    v.back() = p.back().second;
    return v;
}

// Between the points, where the coefficients of every segment (first, inner, last) show: uneven
// spacing and values, so that no two segments share their coefficients.
TEST_F(Shape2Sample, CurveAndNaturalSplineBetweenThePoints)
{
    const Points shape = {{0, 0.2f},     {0.2f, 1},     {0.45f, -0.8f},
                          {0.6f, -0.1f}, {0.85f, 0.6f}, {1, -0.3f}};
    // Positions lie 0.025 apart, so even the narrowest segments, 0.15 wide, hold about six of
    // them.
    const int n = 41;
    struct Case
    {
        int32_t mode;
        std::vector<float> want;
    };
    const Case cases[] = {{20, curveByTheRules(shape, n)}, {30, naturalSplineByTheRules(shape, n)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Rig rig(shape, c.mode, n);
        const std::vector<float> v = rig.last();
        ASSERT_EQ(v.size(), c.want.size());
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(v[i], c.want[i], 2e-6f) << i;
    }
}

// Two points: the curve and the natural spline render exactly as the line.
TEST_F(Shape2Sample, TwoPointsRenderAsTheLineInEveryInterpolatingMode)
{
    const Points two = {{0, 0.25f}, {1, -0.75f}};
    Rig line(two, 10, 100);
    for (int32_t mode : {20, 30})
    {
        Rig rig(two, mode, 100);
        EXPECT_EQ(floatBits(rig.last()), floatBits(line.last())) << mode;
    }
}

TEST_F(Shape2Sample, RangeScalesAndDefaultsToHalf)
{
    Rig rig(kRise, 10, 16, 5.0f);
    EXPECT_EQ(rig.last()[15], 0.5f);
    // Neither mode nor range is set here. The last index holds the last point's y in each of the
    // four modes, so this check doesn't depend on the mode a module starts with.
    Rig noRange;
    noRange.set(kShape, shapeBlob(kRise));
    noRange.set(kSize, qvh::bytesOf(int32_t{16}));
    ASSERT_EQ(noRange.samples().size(), 1u);
    EXPECT_EQ(noRange.last()[15], 0.5f) << "the gain is 0.5 until the range arrives";
}

// --- when a sample goes out ---

TEST_F(Shape2Sample, SendsOnlyWhenShapeModeOrSizeChanged)
{
    Rig rig(kPeak, 10, 17);
    ASSERT_EQ(rig.samples().size(), 1u);
    rig.set(kMouseDown, qvh::bytesOfBool(false));
    EXPECT_EQ(rig.samples().size(), 1u) << "a release without a change";
    rig.set(kShape, shapeBlob(kPeak));
    rig.set(kMode, qvh::bytesOf(int32_t{10}));
    EXPECT_EQ(rig.samples().size(), 1u) << "the same blob and mode again";

    rig.set(kRange, qvh::bytesOf(5.0f));
    EXPECT_EQ(rig.samples().size(), 1u) << "the range alone";
    rig.set(kMode, qvh::bytesOf(int32_t{20}));
    ASSERT_EQ(rig.samples().size(), 2u);
    // The peak of 1 times the gain 5 / 10.
    EXPECT_EQ(rig.last()[8], 0.5f) << "the new gain applies from the next rendering";

    rig.set(kSize, qvh::bytesOf(int32_t{33}));
    ASSERT_EQ(rig.samples().size(), 3u);
    EXPECT_EQ(rig.last().size(), 33u);
    rig.set(kSize, qvh::bytesOf(int32_t{33}));
    EXPECT_EQ(rig.samples().size(), 3u) << "the same size again";

    // A NaN coordinate always counts as a change.
    const Points withNaN = {{0, 0}, {0.5f, kNaN}, {1, 0}};
    // Three steps but two more samples: the blob's arrival sends none and each release sends one.
    // NaN is unequal even to itself, so the second release finds a change though nothing new came.
    rig.set(kShape, shapeBlob(withNaN));
    rig.set(kMouseDown, qvh::bytesOfBool(false));
    rig.set(kMouseDown, qvh::bytesOfBool(false));
    EXPECT_EQ(rig.samples().size(), 5u);
}

TEST_F(Shape2Sample, HeldPointerReadsNothingReleaseReadsOnce)
{
    Rig rig(kPeak, 10, 17);
    rig.set(kMouseDown, qvh::bytesOfBool(true));
    rig.set(kShape, shapeBlob(kRise));
    rig.set(kMouseDown, qvh::bytesOfBool(true));
    EXPECT_EQ(rig.samples().size(), 1u);
    rig.set(kMouseDown, qvh::bytesOfBool(false));
    ASSERT_EQ(rig.samples().size(), 2u);
    // kRise ends at 1 and kPeak at 0, so this value shows that the shape set during the hold was
    // the one read.
    EXPECT_EQ(rig.last()[16], 1.0f);
}

TEST_F(Shape2Sample, NothingBeforeTheSize)
{
    Rig rig;
    rig.set(kShape, shapeBlob(kPeak));
    rig.set(kMode, qvh::bytesOf(int32_t{20}));
    rig.set(kRange, qvh::bytesOf(10.0f));
    rig.set(kMouseDown, qvh::bytesOfBool(false));
    EXPECT_TRUE(rig.samples().empty());
    rig.set(kSize, qvh::bytesOf(int32_t{17}));
    ASSERT_EQ(rig.samples().size(), 1u);
    // 0.75 is the curve's value, where the line would give 0.5: the shape and mode that came
    // before the size were kept.
    EXPECT_EQ(rig.last()[4], 0.75f);
}

TEST_F(Shape2Sample, SizesAreLimited)
{
    // Pairs of the size asked for and the size sent: requests are held between 16 and 262144.
    const std::pair<int32_t, size_t> sizes[] = {{5, 16},  {16, 16},         {17, 17},
                                                {-3, 16}, {262144, 262144}, {300000, 262144}};
    for (const auto& [asked, got] : sizes)
    {
        Rig rig(kRise, 10, asked);
        ASSERT_EQ(rig.samples().size(), 1u) << asked;
        EXPECT_EQ(rig.last().size(), got) << asked;
        EXPECT_EQ(rig.last().back(), 1.0f) << asked;
    }
}

TEST_F(Shape2Sample, ModesOutsideTheFourAreIgnored)
{
    Rig rig(kPeak, 10, 17);
    for (int32_t mode : {1, 15, -10, 40, 100})
        rig.set(kMode, qvh::bytesOf(mode));
    EXPECT_EQ(rig.samples().size(), 1u);
    rig.set(kMode, qvh::bytesOf(int32_t{30}));
    ASSERT_EQ(rig.samples().size(), 2u);
    EXPECT_NEAR(rig.last()[4], 0.6875f, 1e-6f) << "30, the natural spline, though not listed";
}

TEST_F(Shape2Sample, ChoiceListGoesOutWhateverArrives)
{
    Rig rig;
    rig.set(kItems, qvh::bytesOfText(std::wstring(L"something else")));
    // The same pin is read back: the module answers the foreign text with its own list, once.
    const auto items = rig.sentOn(kItems);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], qvh::bytesOfText(std::wstring(L"None=0,Linear=10,Curve=20")));
}

// --- the shape blob's validity ---

TEST_F(Shape2Sample, InvalidShapeBlobsAreIgnored)
{
    Points many;
    for (int i = 0; i <= 100; ++i)
        many.push_back({i / 100.0f, 1});
    qvh::Bytes odd = shapeBlob(kRise);
    odd.push_back(0);
    qvh::Bytes truncated = shapeBlob(kPeak);
    truncated.resize(truncated.size() - 4);
    const qvh::Bytes invalid[] = {
        {},
        shapeBlob({{0, 1}}),                     // 16 bytes: one point
        shapeBlob(many),                         // 816 bytes: 101 points
        shapeBlob(kPeak, 0x50414853),            // the magic's bytes reversed
        shapeBlob(kPeak, qv::Shape::kMagic, 2),  // count below the size
        shapeBlob(kPeak, qv::Shape::kMagic, 4),  // count beyond the size
        shapeBlob(kPeak, qv::Shape::kMagic, -1), // negative count
        odd,
        truncated,
    };
    for (const qvh::Bytes& blob : invalid)
    {
        // A fresh rig for each blob, so that one case can't affect the count or the stored shape
        // of the next.
        Rig rig(kPeak, 10, 17);
        rig.set(kShape, blob);
        rig.set(kMouseDown, qvh::bytesOfBool(false));
        EXPECT_EQ(rig.samples().size(), 1u) << blob.size();
        // The copy kept the previous shape: the peak again is no change, and a new mode renders it.
        rig.set(kShape, shapeBlob(kPeak));
        rig.set(kMouseDown, qvh::bytesOfBool(false));
        EXPECT_EQ(rig.samples().size(), 1u) << blob.size();
        rig.set(kMode, qvh::bytesOf(int32_t{0}));
        ASSERT_EQ(rig.samples().size(), 2u) << blob.size();
        EXPECT_EQ(rig.last()[8], 1.0f) << blob.size();
    }
    // At the limits: 2 and 100 points are valid.
    Points hundred(many.begin(), many.end() - 1);
    // Dropping the 101st point leaves the last x at 0.99; moving it to 1 makes the shape span the
    // whole range again.
    hundred.back().first = 1.0f;
    for (const Points& p : {kRise, hundred})
    {
        Rig rig(p, 10, 17);
        EXPECT_EQ(rig.samples().size(), 1u) << p.size();
    }
}

// --- hostile points ---

struct HostileCase
{
    const char* name;
    Points points;
    bool finite; // every value must be a number
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases marked true have ordinary coordinates, where repeated x gives segments of zero width.
// HugeX is marked false because 3e38 - (-3e38) overflows a float to infinity.
const HostileCase kHostile[] = {
    {"RepeatedX", {{0, 0}, {0.5f, 1}, {0.5f, -1}, {1, 0}}, true},
    {"ThreeAtOneX", {{0, 0}, {0.5f, 1}, {0.5f, -1}, {0.5f, 0.5f}, {1, 0}}, true},
    {"AllAtZero", {{0, 0}, {0, 1}, {0, -1}}, true},
    {"AllAtOne", {{1, 0}, {1, 1}, {1, -1}, {1, 0.25f}}, true},
    {"StartsLate", {{0.5f, 1}, {0.5f, -1}, {1, 0}}, true},
    {"Descending", {{1, 0}, {0.75f, 1}, {0.25f, -1}, {0, 0.5f}}, true},
    {"OutOfOrder", {{0, 0}, {0.8f, 1}, {0.3f, -1}, {0.3f, 0.5f}, {1, 0}}, true},
    {"EndsEarly", {{0, 0}, {0.25f, 1}, {0.5f, -1}}, true},
    {"OutsideUnitRange", {{-2, 1}, {0.5f, -1}, {3, 1}}, true},
    {"HugeX", {{0, 0}, {3e38f, 1}, {-3e38f, -1}, {1, 0}}, false},
    {"NaNX", {{0, 0}, {kNaN, 1}, {1, 0}}, false},
    {"NaNY", {{0, 0}, {0.5f, kNaN}, {1, 0}}, false},
    {"InfiniteX", {{0, 0}, {kInf, 1}, {-kInf, 1}, {1, 0}}, false},
    {"InfiniteY", {{0, 0}, {0.5f, kInf}, {1, 0}}, false},
};

class Shape2SampleHostile : public Shape2Sample, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(Shape2SampleHostile, RendersWithoutFaultInEveryMode)
{
    const HostileCase& c = GetParam();
    for (int32_t mode : {0, 10, 20, 30})
    {
        Rig rig(c.points, mode, 64);
        ASSERT_EQ(rig.samples().size(), 1u) << mode;
        const std::vector<float> v = rig.last();
        ASSERT_EQ(v.size(), 64u);
        // Checked for the non-finite cases too, so a new case must not end in a NaN y, which would
        // never compare equal. The factor 1.0f is the gain at the default range.
        EXPECT_EQ(v.back(), c.points.back().second * 1.0f) << mode;
        // With finite false the loop doesn't run at all, leaving only the size and the last value
        // to check.
        for (size_t i = 0; c.finite && i < v.size(); ++i)
            EXPECT_TRUE(std::isfinite(v[i])) << "mode " << mode << " index " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, Shape2SampleHostile, ::testing::ValuesIn(kHostile),
                         [](const auto& i) { return std::string(i.param.name); });

// Positions at or beyond the last point's x take its y, as the last index does.
TEST_F(Shape2Sample, PositionsNoSegmentCoversHoldTheLastValue)
{
    // The shape ends at x = 0.5, which is index 8 of 17, so the second half has no segment under
    // it. Index 4, at u = 0.25, still lies on the line.
    Rig rig({{0, 0}, {0.5f, 1}}, 10, 17);
    const std::vector<float> v = rig.last();
    for (size_t i = 8; i < 17; ++i)
        EXPECT_EQ(v[i], 1.0f) << i;
    EXPECT_EQ(v[4], 0.5f);
}

} // namespace
