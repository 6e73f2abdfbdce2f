// QV_ResampleDSP and QV_ResampleGUI through the bundle: the converted samples bit for bit (the
// worked values, and long signals against a plain reference of the same arithmetic), the rate
// rules of each side, the GUI's received flags and direction (driven pin by pin through a bare
// editor host, since the reference host notifies every pin at start), one-value blobs, and
// lengths no blob can carry or no memory can hold.
#include "HostFixture.h"
#include "Resample.h"
#include "bare_gui.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using qvtest::floatBits;
using qvtest::kInf;
using qvtest::kNaN;

using qvh::Side;

constexpr double kHostRate = 48000.0;
constexpr int kBlock = 64;

// The conversion as its contract writes it, every read clamped, no fast paths: positions are
// double products, the rest float.
std::vector<float> reference(const std::vector<float>& x, float c)
{
    const int n = static_cast<int>(x.size());
    const int e = static_cast<int>(static_cast<float>(n) / c);
    std::vector<float> out(static_cast<size_t>(e), 0.0f);
    auto at = [&](long i) { return x[static_cast<size_t>(i < 0 ? 0 : (i >= n ? n - 1 : i))]; };
    if (c < 1.0f)
    {
        for (int k = 0; k < e; ++k)
        {
            const double p = k * static_cast<double>(c);
            const int i = static_cast<int>(p);
            const float t = static_cast<float>(p - i);
            const float s0 = at(i), s1 = at(i + 1), sm = at(i - 1), s2 = at(i + 2);
            out[static_cast<size_t>(k)] =
                ((s2 * -0.5f +
                  (s0 * -2.5f + ((3 * (s0 - s1) + (s2 - sm)) * (t * 0.5f) + sm) + s1 + s1)) *
                     t +
                 (s1 - sm) * 0.5f) *
                    t +
                s0;
        }
        return out;
    }
    const float r = 1.0f / c;
    for (int k = 0; k < n; ++k)
    {
        const double q = k * (1.0 / static_cast<double>(c));
        const int i = static_cast<int>(q);
        const float g = static_cast<float>(q - i);
        const float h = x[static_cast<size_t>(k)] * r;
        const float u = 1.0f - g;
        auto o = [&](int j) -> float& { return out[static_cast<size_t>(j)]; };
        if (0 < i && i <= e)
            o(i - 1) = o(i - 1) - h * g * u * u;
        if (0 <= i && i < e)
            o(i) = o(i) + (3 * g + 1) * (h * u * u);
        if (i + 1 < e)
            o(i + 1) = o(i + 1) + (4 - 3 * g) * (h * g * g);
        if (i + 2 < e)
            o(i + 2) = o(i + 2) + (g - 1) * (h * g * g);
    }
    return out;
}

std::vector<float> signal(int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] =
            0.7f * std::sin(0.05f * static_cast<float>(i)) + 0.2f * std::cos(1.3f * i * i);
    return v;
}

// --- the DSP module on the reference host ---

// One QV_ResampleDSP, its output logged; `set` changes inputs one block later.
struct DspRig
{
    std::unique_ptr<qvh::Engine> engine = qvtest::makeEngine(qvtest::pack(), kHostRate, kBlock);
    int inst = engine->addInstance("resample", "QV_ResampleDSP", true, false);
    qvtest::PinLog log;

    DspRig(const std::vector<float>& in, float rateSrc, float rateDst)
    {
        engine->setInitial(pin(0), qvh::bytesOfFloats(in));
        engine->setInitial(pin(1), qvh::bytesOf(rateSrc));
        engine->setInitial(pin(2), qvh::bytesOf(rateDst));
        log.attach(*engine, pin(3));
        engine->run(kBlock);
    }
    qvh::PinRef pin(int i) const { return engine->pin(inst, Side::Dsp, std::to_string(i)); }
    void set(int i, qvh::Bytes v)
    {
        engine->scheduleSet(pin(i), engine->now(), std::move(v));
        engine->run(kBlock);
    }
};

// --- the GUI module, pin by pin ---

struct GuiRig : qvtest::BareGui
{
    GuiRig() : BareGui(qvtest::pack(), L"QV_ResampleGUI") {}
    void direction(int32_t d) { set(0, qvh::bytesOf(d)); }
    void left(const std::vector<float>& v) { set(1, qvh::bytesOfFloats(v)); }
    void right(const std::vector<float>& v) { set(4, qvh::bytesOfFloats(v)); }
    void rates(float src, float dst)
    {
        set(2, qvh::bytesOf(src));
        set(3, qvh::bytesOf(dst));
    }
};

class Resample : public qvtest::PackTest<>
{
};

// --- what both sides send for a sample and two rates ---

struct ConvertCase
{
    const char* name;
    std::vector<float> in;
    float rateSrc, rateDst;
    std::vector<float> out;
};

void PrintTo(const ConvertCase& c, std::ostream* os)
{
    *os << c.name;
}

const ConvertCase kConversions[] = {
    {"UpByTwo", {0, 1, 0, -1}, 22050, 44100, {0, 0.5625f, 1, 0.625f, 0, -0.5625f, -1, -1.0625f}},
    {"DownByTwo", {1, 1, 1, 1}, 88200, 44100, {0.75f, 1.125f}},
    {"DownByTwoEight", {1, 1, 1, 1, 1, 1, 1, 1}, 96000, 48000, {0.75f, 1.0625f, 1, 1.0625f}},
    {"EqualRatesPassThrough", {0.25f, -0.0f, 3}, 44100, 44100, {0.25f, -0.0f, 3}},
    {"TwoValuesUpByFour", {1, -1}, 1, 4, reference({1, -1}, 0.25f)},
    // n / c below 1: the empty sample.
    {"DownBelowOneValue", {1, 1}, 3, 1, {}},
};

class ResampleConvert : public Resample,
                        public ::testing::WithParamInterface<std::tuple<ConvertCase, Side>>
{
};

TEST_P(ResampleConvert, SendsTheConvertedSample)
{
    const auto& [c, side] = GetParam();
    std::vector<float> got;
    if (side == Side::Dsp)
    {
        DspRig rig(c.in, c.rateSrc, c.rateDst);
        // The output's empty start-up value, then the result.
        ASSERT_EQ(rig.log.size(), 2u);
        got = qvtest::floatsOf(rig.log.last());
        EXPECT_TRUE(rig.engine->faults().empty());
    }
    else
    {
        GuiRig rig;
        rig.left(c.in);
        rig.rates(c.rateSrc, c.rateDst);
        ASSERT_EQ(rig.host.sent.size(), 1u);
        EXPECT_EQ(rig.host.sent[0].pin, 4);
        EXPECT_EQ(rig.host.sent[0].bytes.size(), c.out.size() * 4);
        got = rig.host.sent[0].values();
    }
    EXPECT_EQ(floatBits(got), floatBits(c.out));
}

INSTANTIATE_TEST_SUITE_P(Both, ResampleConvert,
                         ::testing::Combine(::testing::ValuesIn(kConversions),
                                            ::testing::Values(Side::Dsp, Side::Gui)),
                         [](const auto& i)
                         {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == Side::Dsp ? "Dsp" : "Gui");
                         });

// Long signals at awkward ratios, both ways, against the plain reference: every edge and the
// running read position included.
TEST_F(Resample, LongSignalsMatchThePlainArithmeticBitForBit)
{
    const std::vector<float> x = signal(5003);
    const float ratios[][2] = {{44100, 48000}, {48000, 44100}, {22050, 96000}, {96000, 22050},
                               {1, 3},         {3, 1},         {7, 7.5f},      {8000, 8001}};
    for (const auto& r : ratios)
    {
        const std::vector<float> expected = reference(x, r[0] / r[1]);
        DspRig dsp(x, r[0], r[1]);
        ASSERT_EQ(dsp.log.size(), 2u);
        EXPECT_EQ(floatBits(qvtest::floatsOf(dsp.log.last())), floatBits(expected))
            << r[0] << "/" << r[1];
        GuiRig gui;
        gui.left(x);
        gui.rates(r[0], r[1]);
        ASSERT_EQ(gui.host.sent.size(), 1u);
        EXPECT_EQ(floatBits(gui.host.sent[0].values()), floatBits(expected)) << r[0] << "/" << r[1];
    }
}

// The conversion kernels directly, over lengths around their internal runs and halves and ratios
// from just above 1 to far beyond the length, against the plain reference.
TEST_F(Resample, KernelsMatchTheReferenceAcrossLengthsAndRatios)
{
    const int lengths[] = {2, 3, 5, 17, 255, 256, 257, 1023, 1024, 1025, 2048, 4097, 10007};
    const float ratios[] = {0.01f, 0.3f, 0.5f,   0.999f, 1.0f,   1.0001f,
                            1.37f, 2.0f, 3.999f, 7.5f,   100.0f, 4000.0f};
    for (int n : lengths)
    {
        const std::vector<float> x = signal(n);
        for (float c : ratios)
        {
            std::vector<float> out;
            ASSERT_TRUE(qv::resampleInto(x.data(), n, c, out));
            ASSERT_EQ(floatBits(out), floatBits(reference(x, c))) << n << " " << c;
        }
    }
}

// The streamed form (what qvhost resample --method cubic runs) against the whole-sample kernels,
// in blocks of several sizes: the same values bit for bit.
TEST_F(Resample, StreamGivesTheKernelsValuesBitForBit)
{
    const int lengths[] = {1, 2, 5, 257, 4097, 10007};
    const float ratios[] = {0.01f,   0.3f,       0.91875f, 0.999f, 1.0f,
                            1.0001f, 1.0884354f, 2.0f,     7.5f,   100.0f};
    for (int n : lengths)
    {
        const std::vector<float> x = signal(n);
        for (float c : ratios)
        {
            std::vector<float> whole;
            ASSERT_TRUE(qv::resampleInto(x.data(), n, c, whole));
            for (size_t block : {size_t{1}, size_t{3}, size_t{1000}, size_t{100000}})
            {
                qv::CubicStream stream(n, c);
                std::vector<float> got;
                for (size_t at = 0; at < x.size(); at += block)
                    stream.push(x.data() + at, std::min(block, x.size() - at), got);
                stream.finish(got);
                ASSERT_EQ(floatBits(got), floatBits(whole)) << n << " " << c << " " << block;
            }
        }
    }
}

// Beyond 2^24 input values no float holds every index: the kernel, directly, against the
// reference there too.
TEST_F(Resample, SpreadingPastExactFloatIndicesMatchesTheReference)
{
    const int n = (1 << 24) + 3001;
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>((int64_t{i} * 7919) % 2003) / 1001.0f - 1.0f;
    const float c = 1.5f;
    std::vector<float> out;
    ASSERT_TRUE(qv::resampleInto(x.data(), n, c, out));
    EXPECT_EQ(floatBits(out), floatBits(reference(x, c)));
}

// The frequency of a tone over out[from..], in cycles per frame: upward zero crossings placed by
// linear interpolation between the frames around them, first to last.
double toneFrequency(const std::vector<float>& out, size_t from)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < out.size(); ++i)
        if (out[i] < 0.0f && out[i + 1] >= 0.0f)
        {
            const double at = static_cast<double>(i) + out[i] / (double{out[i]} - out[i + 1]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) / (last - first) : 0.0;
}

// What is left of out[from..] after taking away the best fit of a tone of `cycles` per frame
// (least squares over its sine and cosine), in dB below the tone.
double residueDb(const std::vector<float>& out, size_t from, double cycles)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < out.size(); ++i)
    {
        const double s = std::sin(2 * M_PI * cycles * i), c = std::cos(2 * M_PI * cycles * i);
        ss += s * s, cc += c * c, sc += s * c, xs += out[i] * s, xc += out[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double left = 0, tone = 0;
    for (size_t i = from; i < out.size(); ++i)
    {
        const double fit =
            a * std::sin(2 * M_PI * cycles * i) + b * std::cos(2 * M_PI * cycles * i);
        left += (out[i] - fit) * (out[i] - fit);
        tone += fit * fit;
    }
    return 10 * std::log10(left / tone);
}

// A minute of a 1 kHz tone, both ways, on both modules: the last second keeps the frequency to
// 0.01 %, what is not the tone stays within 3 dB of the first second, and the last frames still
// move (a drifting read position ends on a held value).
TEST_F(Resample, LongToneKeepsItsPitchToTheEnd)
{
    const float rates[][2] = {{44100, 48000}, {48000, 44100}};
    for (const auto& r : rates)
    {
        const int n = static_cast<int>(61 * r[0]);
        std::vector<float> x(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            x[static_cast<size_t>(i)] =
                static_cast<float>(0.9 * std::sin(2 * M_PI * 1000.0 * i / r[0]));
        DspRig dsp(x, r[0], r[1]);
        ASSERT_EQ(dsp.log.size(), 2u);
        GuiRig gui;
        gui.left(x);
        gui.rates(r[0], r[1]);
        ASSERT_EQ(gui.host.sent.size(), 1u);
        for (const std::vector<float>& out :
             {qvtest::floatsOf(dsp.log.last()), gui.host.sent[0].values()})
        {
            ASSERT_EQ(out.size(), static_cast<size_t>(static_cast<float>(n) / (r[0] / r[1])));
            const size_t end = out.size() - static_cast<size_t>(r[1]);
            const double hz = toneFrequency(out, end) * r[1];
            EXPECT_NEAR(hz, 1000.0, 0.1) << r[0] << " to " << r[1];
            // The kernel's own residue (its aliases) is what the first second has.
            const std::vector<float> start(out.begin(), out.begin() + static_cast<long>(r[1]));
            EXPECT_LT(residueDb(out, end, 1000.0 / r[1]), residueDb(start, 0, 1000.0 / r[1]) + 3.0)
                << r[0] << " to " << r[1];
            const auto [lo, hi] = std::minmax_element(out.end() - 64, out.end());
            EXPECT_GT(*hi - *lo, 1.0f) << r[0] << " to " << r[1] << ": the end holds one value";
        }
    }
}

// --- the DSP side's rates ---

struct DspRateCase
{
    const char* name;
    float rateSrc, rateDst;
    size_t length; // of the output for 8 input values
};

void PrintTo(const DspRateCase& c, std::ostream* os)
{
    *os << c.name;
}

const DspRateCase kDspRates[] = {
    {"DestinationZeroIsHostRate", 24000, 0, 16},  {"DestinationNegativeIsHostRate", 96000, -1, 4},
    {"DestinationNaNIsHostRate", 96000, kNaN, 4}, {"SourceZeroPassesThrough", 0, 12345, 8},
    {"SourceNaNPassesThrough", kNaN, 0, 8},       {"BothZeroPassThrough", 0, 0, 8},
};

class ResampleDspRate : public Resample, public ::testing::WithParamInterface<DspRateCase>
{
};

TEST_P(ResampleDspRate, FallsBackToTheHostRate)
{
    const DspRateCase& c = GetParam();
    const std::vector<float> x = signal(8);
    DspRig rig(x, c.rateSrc, c.rateDst);
    ASSERT_EQ(rig.log.size(), 2u);
    const std::vector<float> got = qvtest::floatsOf(rig.log.last());
    ASSERT_EQ(got.size(), c.length);
    if (c.length == 8)
    {
        EXPECT_EQ(floatBits(got), floatBits(x));
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampleDspRate, ::testing::ValuesIn(kDspRates),
                         [](const auto& i) { return std::string(i.param.name); });

// Every change recomputes; an empty (or one-value) input sends nothing at all.
TEST_F(Resample, DspRecomputesOnEveryChangeAndIgnoresEmptyInput)
{
    DspRig rig({0, 1, 0, -1}, 22050, 44100);
    ASSERT_EQ(rig.log.size(), 2u);
    rig.set(1, qvh::bytesOf(11025.0f));
    ASSERT_EQ(rig.log.size(), 3u);
    EXPECT_EQ(qvtest::floatsOf(rig.log.last()).size(), 16u);
    rig.set(2, qvh::bytesOf(11025.0f));
    ASSERT_EQ(rig.log.size(), 4u);
    EXPECT_EQ(qvtest::floatsOf(rig.log.last()), (std::vector<float>{0, 1, 0, -1}));
    for (const qvh::Bytes& empty : {qvh::Bytes{}, qvh::bytesOf(0.5f), qvh::Bytes(10, 0)})
    {
        rig.set(0, empty);
        rig.set(1, qvh::bytesOf(22050.0f));
        EXPECT_EQ(rig.log.size(), 4u) << empty.size();
    }
}

// --- the GUI side's flags, direction and rates ---

TEST_F(Resample, GuiWaitsForBothRatesAndTheSource)
{
    GuiRig rig;
    rig.left({0, 1, 0, -1});
    rig.set(2, qvh::bytesOf(22050.0f));
    EXPECT_TRUE(rig.host.sent.empty()) << "the destination rate has not arrived";
    rig.set(3, qvh::bytesOf(44100.0f));
    ASSERT_EQ(rig.host.sent.size(), 1u);
    EXPECT_EQ(rig.host.sent[0].values().size(), 8u);

    GuiRig late;
    late.rates(22050, 44100);
    EXPECT_TRUE(late.host.sent.empty()) << "no sample has arrived";
    late.left({0, 1, 0, -1});
    ASSERT_EQ(late.host.sent.size(), 1u);
    EXPECT_EQ(late.host.sent[0].pin, 4);
}

TEST_F(Resample, GuiDirectionChoosesSourceAndDestination)
{
    GuiRig rig;
    rig.rates(22050, 44100);
    rig.right({1, 2, 3});
    EXPECT_TRUE(rig.host.sent.empty()) << "direction 0: a right sample triggers nothing";
    rig.direction(1);
    EXPECT_TRUE(rig.host.sent.empty()) << "a direction change alone does nothing";
    rig.right({0, 1, 0, -1});
    ASSERT_EQ(rig.host.sent.size(), 1u);
    EXPECT_EQ(rig.host.sent[0].pin, 1);
    EXPECT_EQ(rig.host.sent[0].values().size(), 8u);
    rig.left({5, 6});
    EXPECT_EQ(rig.host.sent.size(), 1u) << "direction 1: a left sample triggers nothing";
    // A rate with direction 1 converts the right sample; any direction other than 0 counts as 1.
    rig.direction(7);
    rig.set(2, qvh::bytesOf(44100.0f));
    ASSERT_EQ(rig.host.sent.size(), 2u);
    EXPECT_EQ(rig.host.sent[1].pin, 1);
    EXPECT_EQ(rig.host.sent[1].values(), (std::vector<float>{0, 1, 0, -1}));
}

TEST_F(Resample, GuiRatesThatAreNotPositivePassTheSampleThrough)
{
    const float bad[][2] = {{0, 44100}, {44100, 0}, {-1, 44100}, {kNaN, 44100}, {44100, -kInf}};
    for (const auto& r : bad)
    {
        GuiRig rig;
        rig.left({0.5f, -0.25f, 1});
        rig.rates(r[0], r[1]);
        ASSERT_EQ(rig.host.sent.size(), 1u) << r[0] << "/" << r[1];
        EXPECT_EQ(rig.host.sent[0].values(), (std::vector<float>{0.5f, -0.25f, 1}));
    }
}

// A 4-byte blob is the empty sample on the sample pins: nothing is sent, on either side. The bare
// conversion of one value by c = 2 has length trunc(1 / 2) = 0: the empty sample.
TEST_F(Resample, OneValueIsNoSample)
{
    GuiRig gui;
    gui.left({1});
    gui.rates(88200, 44100);
    EXPECT_TRUE(gui.host.sent.empty());
    DspRig dsp({1}, 88200, 44100);
    EXPECT_EQ(dsp.log.size(), 1u) << "only the output's start-up value";

    std::vector<float> out{9, 9};
    const float one = 1.0f;
    EXPECT_TRUE(qv::resampleInto(&one, 1, 2.0f, out));
    EXPECT_TRUE(out.empty());
}

// Ratios whose output no blob can carry (more than 536870911 values, or a length that is not a
// number) send the empty sample instead of failing, on both sides.
TEST_F(Resample, UncarriableLengthsSendTheEmptySample)
{
    const float ratios[][2] = {{1, 1e9f}, {1e-30f, 1}, {1, kInf}, {kInf, kInf}};
    for (const auto& r : ratios)
    {
        DspRig dsp({0, 1, 0, -1}, r[0], r[1]);
        ASSERT_EQ(dsp.log.size(), 2u) << r[0] << "/" << r[1];
        EXPECT_TRUE(dsp.log.last().empty());
        EXPECT_TRUE(dsp.engine->faults().empty());
        if (r[0] == r[1])
            continue; // equal rates pass through on the GUI side
        GuiRig gui;
        gui.left({0, 1, 0, -1});
        gui.rates(r[0], r[1]);
        ASSERT_EQ(gui.host.sent.size(), 1u) << r[0] << "/" << r[1];
        EXPECT_TRUE(gui.host.sent[0].bytes.empty());
    }
    // Just above and at the limit, by the length rule itself.
    EXPECT_EQ(qv::resampledLength(2, 2.0f / 536870912.0f), -1);
    EXPECT_EQ(qv::resampledLength(1 << 28, 0.5f), -1);
    EXPECT_EQ(qv::resampledLength(1 << 27, 0.5f), 1 << 28);
    EXPECT_EQ(qv::resampledLength(4, kNaN), -1);
    // An infinite source rate: n / c = 0, the empty sample, which a blob can carry.
    EXPECT_EQ(qv::resampledLength(4, kInf), 0);
}

#if QV_WAV_COUNTING_NEW
// Without memory for the result: the empty sample, nothing thrown into the host, and the next
// conversion works.
TEST_F(Resample, NoMemoryForTheResultSendsTheEmptySample)
{
    const std::vector<float> x = signal(1 << 16);
    DspRig dsp(x, 48000, 48000);
    GuiRig gui;
    gui.left(x);
    gui.rates(48000, 48000);
    wavfx::armAllocations(size_t{1} << 16);
    dsp.set(1, qvh::bytesOf(6000.0f));
    gui.set(2, qvh::bytesOf(6000.0f));
    wavfx::disarmAllocations();
    ASSERT_EQ(dsp.log.size(), 3u);
    EXPECT_TRUE(dsp.log.last().empty());
    EXPECT_TRUE(dsp.engine->faults().empty());
    ASSERT_EQ(gui.host.sent.size(), 2u);
    EXPECT_TRUE(gui.host.sent[1].bytes.empty());

    dsp.set(1, qvh::bytesOf(24000.0f));
    EXPECT_EQ(floatBits(qvtest::floatsOf(dsp.log.last())), floatBits(reference(x, 0.5f)));
    gui.set(2, qvh::bytesOf(24000.0f));
    EXPECT_EQ(floatBits(gui.host.sent.back().values()), floatBits(reference(x, 0.5f)));
}
#endif

} // namespace
