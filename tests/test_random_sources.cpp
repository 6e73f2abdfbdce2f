// QV_RandomSample, QV_EmptySample and QV_EmptyBlob through the bundle, driven pin by pin: the
// random values' spread for a few exponents as bounded checks on large samples (they are random),
// fresh values on every send, the generator and the seed sources directly, the length rules with
// the empty sample for lengths no blob can carry or no memory can hold, the triggers, and the
// random module built with a device that cannot be read (the probe bundle's copy).
#include "HostFixture.h"
#include "RndIterator.h"
#include "bare_gui.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{

using qvtest::kNaN;

// The approximations of log2 and 2^y reach a little past full scale (by 2^-16 at most).
constexpr float kFullScale = 1.0000153f;

// QV_RandomSample: 0 sample, 1 length, 2 exponent, 3 and 4 triggers.
struct RandomRig : qvtest::BareGui
{
    explicit RandomRig(const qvtest::LoadedBundle& b = qvtest::pack())
        : BareGui(b, L"QV_RandomSample")
    {
    }
    std::vector<float> send(int32_t length, float k, int trigger = 3)
    {
        set(1, qvh::bytesOf(length));
        set(2, qvh::bytesOf(k));
        const size_t before = sentOn(0).size();
        set(trigger, qvh::bytesOfBool(true));
        const auto sent = sentOn(0);
        EXPECT_EQ(sent.size(), before + 1);
        return sent.empty() ? std::vector<float>{} : qvtest::floatsOf(sent.back());
    }
};

class RandomSources : public qvtest::PackTest<>
{
};

constexpr int32_t kMany = 200000;

// The fraction of values whose magnitude lies below `limit`.
double fractionBelow(const std::vector<float>& v, float limit)
{
    size_t n = 0;
    for (float x : v)
        n += std::fabs(x) < limit ? 1 : 0;
    return static_cast<double>(n) / static_cast<double>(v.size());
}

// With k = 1 the values spread evenly over [-1, 1): ten equal bins hold about a tenth each.
void expectEvenSpread(const std::vector<float>& v)
{
    ASSERT_EQ(v.size(), static_cast<size_t>(kMany));
    int bins[10] = {};
    double sum = 0.0;
    for (float x : v)
    {
        ASSERT_TRUE(std::fabs(x) <= kFullScale) << x;
        const int bin = static_cast<int>((x + 1.0f) * 5.0f);
        ++bins[bin < 0 ? 0 : (bin > 9 ? 9 : bin)];
        sum += x;
    }
    for (int b : bins)
        EXPECT_NEAR(b / static_cast<double>(kMany), 0.1, 0.01);
    EXPECT_NEAR(sum / kMany, 0.0, 0.01);
}

TEST_F(RandomSources, ExponentOneSpreadsEvenly)
{
    RandomRig rig;
    expectEvenSpread(rig.send(kMany, 1.0f));
}

// |v| = |u|^k: P(|v| < 0.25) is P(|u| < 0.25^(1/k)).
TEST_F(RandomSources, ExponentGathersValuesNearZero)
{
    RandomRig rig;
    const float exponents[] = {0.5f, 2.0f, 3.0f};
    for (float k : exponents)
    {
        const std::vector<float> v = rig.send(kMany, k);
        ASSERT_EQ(v.size(), static_cast<size_t>(kMany));
        EXPECT_NEAR(fractionBelow(v, 0.25f), std::pow(0.25, 1.0 / k), 0.01) << k;
        for (float x : v)
            ASSERT_TRUE(std::fabs(x) <= kFullScale) << k << " " << x;
    }
}

// k = 0 and every exponent that counts as 0 (negative, NaN): random signs of full size.
TEST_F(RandomSources, ExponentZeroGivesRandomSignsOfFullSize)
{
    RandomRig rig;
    for (float k : {0.0f, -2.0f, kNaN})
    {
        const std::vector<float> v = rig.send(kMany, k);
        ASSERT_EQ(v.size(), static_cast<size_t>(kMany));
        size_t negative = 0;
        for (float x : v)
        {
            ASSERT_NEAR(std::fabs(x), 1.0f, 0.003f) << k;
            negative += x < 0.0f ? 1 : 0;
        }
        EXPECT_NEAR(negative / static_cast<double>(kMany), 0.5, 0.01) << k;
    }
}

TEST_F(RandomSources, EverySendHasNewValuesAndBothTriggersSend)
{
    RandomRig rig;
    const std::vector<float> a = rig.send(64, 1.0f, 3);
    const std::vector<float> b = rig.send(64, 1.0f, 4);
    const std::vector<float> c = rig.send(64, 1.0f, 3);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    RandomRig other;
    EXPECT_NE(other.send(64, 1.0f), a);
}

// The generator and the two float steps, directly.
TEST_F(RandomSources, GeneratorAndValueSteps)
{
    qv::rnd::RndIterator g(nullptr);
    g.state = 0;
    EXPECT_EQ(g.next(), 1013904223u);
    EXPECT_EQ(g.next(), 1013904223u * 1664525u + 1013904223u);
    EXPECT_EQ(qv::rnd::uniformOf(0), -1.0f);
    EXPECT_EQ(qv::rnd::uniformOf(0x00400000u), 0.0f);
    EXPECT_EQ(qv::rnd::uniformOf(0xFF7FFFFFu), 1.0f - 2.0f / 8388608.0f);
    // Over every value uniformOf gives: within the approximations' error of sign(u) |u|^k (0.7 %
    // of the value per unit of k), of the sign of u, and not beyond full scale.
    for (uint32_t s = 0; s < (1u << 23); s += 97)
    {
        const float u = qv::rnd::uniformOf(s);
        for (float k : {0.0f, 1.0f, 2.0f})
        {
            const float v = qv::rnd::shapedOf(u, k);
            const double want = std::copysign(std::pow(std::fabs(double(u)), double(k)), u);
            const double tolerance = 0.007 * (k > 1.0f ? k : 1.0f) * std::fabs(want);
            ASSERT_NEAR(v, want, tolerance + 1e-37) << u << " " << k;
            ASSERT_LE(std::fabs(v), kFullScale);
        }
    }
    // Infinite exponents stay numbers: |u| < 1 gives about 2^-126, |u| = 1 stays about 1.
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_NEAR(qv::rnd::shapedOf(0.5f, inf), std::numeric_limits<float>::min(), 1e-41f);
    EXPECT_NEAR(qv::rnd::shapedOf(-1.0f, inf), -1.0f, 0.003f);
}

// The shaped values are defined bit for bit: these were worked out from the rules, one float
// operation at a time, apart from this code.
TEST_F(RandomSources, ShapedValuesBitForBit)
{
    const float exponents[] = {1.0f, 2.0f, 0.5f, 0.0f, 3.7f};
    struct Case
    {
        uint32_t state;
        uint32_t want[std::size(exponents)]; // the bits of the value for each exponent
    };
    const Case cases[] = {
        {0x00000000u, {0xBF800000u, 0xBF800000u, 0xBF800000u, 0xBF800000u, 0xBF800000u}}, // -1
        {0x00123456u, {0xBF36A440u, 0xBF024CC0u, 0xBF583980u, 0xBF800000u, 0xBE92C800u}},
        {0x00200000u, {0xBF0000C0u, 0xBE8000C0u, 0xBF350540u, 0xBF800000u, 0xBD9D9540u}}, // -0.5
        {0x00400000u, {0x008000A7u, 0x008000A7u, 0x1FB50540u, 0x3F800000u, 0x008000A7u}}, // 0
        {0x00400001u, {0x348000C0u, 0x298000C0u, 0x3A0000C0u, 0x3F800000u, 0x16C202E0u}}, // 2^-22
        {0x005A5A5Au, {0x3ED34CC0u, 0x3E2E69C0u, 0x3F247580u, 0x3F800000u, 0x3D1AF580u}},
        {0x00600000u, {0x3F0000C0u, 0x3E8000C0u, 0x3F350540u, 0x3F800000u, 0x3D9D9540u}}, // 0.5
        {0x007FFFFFu, {0x3F800080u, 0x3F800080u, 0x3F800080u, 0x3F800000u, 0x3F800080u}},
        {0x0013579Bu, {0xBF31F0C0u, 0xBEF75CC0u, 0xBF556CC0u, 0xBF800000u, 0xBE854940u}},
        {0x00765432u, {0x3F59FA00u, 0x3F399CC0u, 0x3F6C37C0u, 0x3F800000u, 0x3F0D3840u}},
    };
    for (const Case& c : cases)
        for (size_t j = 0; j < std::size(exponents); ++j)
            EXPECT_EQ(
                qvtest::floatBits(qv::rnd::shapedOf(qv::rnd::uniformOf(c.state), exponents[j])),
                c.want[j])
                << std::hex << c.state << " k " << exponents[j];
}

// What the module sends is exactly the generator's sequence, shaped: only the low 23 bits of a
// state reach a value, and they follow their own sequence modulo 2^23, so the first value's state
// fixes every later one.
TEST_F(RandomSources, TheModuleSendsTheGeneratorsSequenceShaped)
{
    RandomRig rig;
    for (float k : {1.0f, 2.0f})
    {
        SCOPED_TRACE(k);
        const std::vector<float> v = rig.send(1000, k);
        ASSERT_EQ(v.size(), 1000u);
        auto value = [k](uint32_t s)
        { return qvtest::floatBits(qv::rnd::shapedOf(qv::rnd::uniformOf(s), k)); };
        auto step = [](uint32_t s) { return (s * 1664525u + 1013904223u) & 0x007FFFFFu; };
        bool found = false;
        for (uint32_t s0 = 0; s0 < (1u << 23) && !found; ++s0)
        {
            if (value(s0) != qvtest::floatBits(v[0]))
                continue;
            uint32_t s = s0;
            size_t i = 1;
            for (; i < v.size(); ++i)
            {
                s = step(s);
                if (value(s) != qvtest::floatBits(v[i]))
                    break;
            }
            found = i == v.size();
        }
        EXPECT_TRUE(found) << "no state of the generator gives this sequence";
    }
}

// The fill four at a time gives the bits of the plain loop, and leaves the generator where the
// loop would.
TEST_F(RandomSources, FillGivesThePlainLoopsBits)
{
    const float exponents[] = {0.0f, 0.5f,  1.0f, 2.0f,
                               7.0f, 1e30f, kNaN, std::numeric_limits<float>::infinity()};
    for (float k : exponents)
        for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{4099}})
        {
            qv::rnd::RndIterator a(nullptr), b(nullptr);
            a.state = b.state = 0x9E3779B9u;
            std::vector<float> fast(n), plain(n);
            qv::rnd::fillShaped(a, k, fast.data(), n);
            for (float& v : plain)
                v = qv::rnd::shapedOf(qv::rnd::uniformOf(b.next()), k);
            std::vector<uint32_t> fb(n), pb(n);
            if (n > 0)
            {
                std::memcpy(fb.data(), fast.data(), n * 4);
                std::memcpy(pb.data(), plain.data(), n * 4);
            }
            EXPECT_EQ(fb, pb) << k << " " << n;
            EXPECT_EQ(a.state, b.state) << k << " " << n;
        }
}

// The device read fails both ways a device can fail; the clock seed stands in and differs from
// call to call and from instance to instance.
TEST_F(RandomSources, SeedFallsBackToTheClockWhenTheDeviceFails)
{
    uint32_t seed = 12345;
    EXPECT_FALSE(qv::rnd::readDeviceSeed("/nonexistent/qv-random-device", seed));
    EXPECT_FALSE(qv::rnd::readDeviceSeed("/dev/null", seed)) << "opens but gives no bytes";
    EXPECT_FALSE(qv::rnd::readDeviceSeed(nullptr, seed));
    EXPECT_EQ(seed, 12345u);
    EXPECT_TRUE(qv::rnd::readDeviceSeed(qv::rnd::kRandomDevice, seed));

    int a = 0, b = 0;
    EXPECT_NE(qv::rnd::clockSeed(&a), qv::rnd::clockSeed(&a));
    EXPECT_NE(qv::rnd::clockSeed(&a), qv::rnd::clockSeed(&b));
    EXPECT_NE(qv::rnd::RndIterator(&a, "/dev/null").state,
              qv::rnd::RndIterator(&a, "/dev/null").state);
}

// The module as shipped, but unable to read its device: still full samples of sound values,
// new on every send.
TEST_F(RandomSources, WithoutTheDeviceTheModuleStillSendsFreshValues)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    RandomRig rig(qvtest::probes());
    const std::vector<float> a = rig.send(kMany, 1.0f);
    expectEvenSpread(a);
    const std::vector<float> b = rig.send(kMany, 1.0f);
    ASSERT_EQ(b.size(), a.size());
    EXPECT_NE(a, b);
    RandomRig other(qvtest::probes());
    EXPECT_NE(other.send(kMany, 1.0f), a);
}

// --- lengths and triggers of both sample sources ---

struct Source
{
    const wchar_t* id;
    int length, trigger1, trigger2;
};
const Source kRandom{L"QV_RandomSample", 1, 3, 4};
const Source kZeros{L"QV_EmptySample", 1, 2, 3};

void PrintTo(const Source& s, std::ostream* os)
{
    *os << (s.id == kRandom.id ? "Random" : "Zeros");
}

class SampleSource : public RandomSources, public ::testing::WithParamInterface<Source>
{
};

TEST_P(SampleSource, LengthsThatGiveTheEmptySample)
{
    const Source& s = GetParam();
    qvtest::BareGui rig(qvtest::pack(), s.id);
    const int32_t lengths[] = {0, -1, std::numeric_limits<int32_t>::min(), 536870912,
                               std::numeric_limits<int32_t>::max()};
    for (int32_t n : lengths)
    {
        rig.set(s.length, qvh::bytesOf(n));
        rig.set(s.trigger1, qvh::bytesOfBool(true));
        ASSERT_FALSE(rig.sentOn(0).empty()) << n;
        EXPECT_TRUE(rig.sentOn(0).back().empty()) << n;
    }
    EXPECT_EQ(rig.sentOn(0).size(), std::size(lengths));
}

TEST_P(SampleSource, TriggersSendOnTrueOnly)
{
    const Source& s = GetParam();
    qvtest::BareGui rig(qvtest::pack(), s.id);
    rig.set(s.length, qvh::bytesOf(int32_t{3}));
    rig.set(s.trigger1, qvh::bytesOfBool(false));
    rig.set(s.trigger2, qvh::bytesOfBool(false));
    EXPECT_TRUE(rig.sentOn(0).empty());
    rig.set(s.trigger1, qvh::bytesOfBool(true));
    rig.set(s.trigger2, qvh::bytesOfBool(true));
    rig.set(s.trigger2, qvh::bytesOfBool(true));
    const auto sent = rig.sentOn(0);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& b : sent)
        EXPECT_EQ(b.size(), 12u);
    if (s.id == kZeros.id)
    {
        EXPECT_EQ(qvtest::floatsOf(sent[0]), (std::vector<float>{0, 0, 0}));
    }
}

#if QV_WAV_COUNTING_NEW
TEST_P(SampleSource, NoMemoryForTheSampleSendsTheEmptySample)
{
    const Source& s = GetParam();
    qvtest::BareGui rig(qvtest::pack(), s.id);
    rig.set(s.length, qvh::bytesOf(int32_t{1 << 20}));
    wavfx::armAllocations(size_t{1} << 16);
    rig.set(s.trigger1, qvh::bytesOfBool(true));
    wavfx::disarmAllocations();
    ASSERT_EQ(rig.sentOn(0).size(), 1u);
    EXPECT_TRUE(rig.sentOn(0).back().empty());
    rig.set(s.trigger2, qvh::bytesOfBool(true));
    EXPECT_EQ(rig.sentOn(0).back().size(), size_t{4} << 20);
}
#endif

INSTANTIATE_TEST_SUITE_P(Sources, SampleSource, ::testing::Values(kRandom, kZeros),
                         [](const auto& i)
                         { return i.param.id == kRandom.id ? "Random" : "Zeros"; });

// --- the empty blob ---

TEST_F(RandomSources, EmptyBlobClearsThePinOnce)
{
    qvtest::BareGui rig(qvtest::pack(), L"QV_EmptyBlob");
    rig.set(1, qvh::bytesOfBool(true));
    EXPECT_TRUE(rig.sentOn(0).empty()) << "the pin starts empty";
    rig.set(0, qvh::bytesOfFloats({1, 2, 3}));
    rig.set(1, qvh::bytesOfBool(false));
    EXPECT_TRUE(rig.sentOn(0).empty());
    rig.set(2, qvh::bytesOfBool(true));
    ASSERT_EQ(rig.sentOn(0).size(), 1u);
    EXPECT_TRUE(rig.sentOn(0)[0].empty());
    rig.set(1, qvh::bytesOfBool(true));
    EXPECT_EQ(rig.sentOn(0).size(), 1u) << "the second finds the pin already empty";
}

} // namespace
