// The sample-level and sample-value modules on the reference host, through the bundle's
// factory: one table of ranges and samples for both halves of the current level module, one for
// both halves of the older one, one for both value modules; then where the halves differ (empty
// samples, invalid blobs, the GUI halves' wait for every input). The shared kernels (the peak
// scan, the fast log2) are checked directly against a plain scan and the library logarithm.
//
// Every output log starts with one entry that is not a measurement: on the DSP side the SDK's
// first value at graph start, on the GUI side the host's initial set.
#include "Patch.h"
#include "SampleMeasure.h"
#include "wav_module_fixture.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <random>

namespace
{

using qvh::Bytes;
using qvh::Side;
using wavmod::Rig;
using namespace wavmod::values;

using qvtest::floatBits;
using qvtest::kInf;
using qvtest::kNaN;

float dB(float magnitude)
{
    return qv::levelInUnits(magnitude, qv::kUnitsDecibels);
}

Bytes blob(std::vector<float> v)
{
    return qvh::bytesOfFloats(v);
}

// ---- kernels ----

TEST(SampleMeasureKernels, FastLog2IsWithinTenMicroDecibelsOfTheLibraryOverEveryBinade)
{
    // Every exponent, normal and subnormal, at mantissas across the binade.
    double worst = 0.0;
    for (int e = -149; e <= 127; ++e)
        for (int k = 0; k < 64; ++k)
        {
            const float x = std::ldexp(1.0f + static_cast<float>(k) / 64.0f, e);
            if (!(x > 0.0f) || std::isinf(x))
                continue;
            const double want = 20.0 * std::log10(static_cast<double>(x));
            const double got = static_cast<double>(dB(x));
            worst = std::max(worst, std::fabs(got - want));
        }
    EXPECT_LT(worst, 1e-4) << worst;
}

// The rational approximation as written, through frexp rather than the exponent bits: for every
// positive finite float, normal or subnormal, m in [0.5, 1) and x = m 2^e.
float rationalLog2(float x)
{
    int e = 0;
    const float m = std::frexp(x, &e);
    const float t = m - 0.75f;
    return (((0.577759326f * t + 2.12208462f) * t + 1.09351838f) * t - 0.415037513f) /
               (((0.118518516f * t + 1.06666672f) * t + 2.0f) * t + 1.0f) +
           static_cast<float>(e);
}

TEST(SampleMeasureKernels, DecibelsAreTheRationalLog2BitForBit)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i)
    {
        uint32_t u = rng() & 0x7fffffffu;
        float x;
        std::memcpy(&x, &u, 4);
        if (!(x > 0.0f) || std::isinf(x))
            continue;
        ASSERT_EQ(floatBits(dB(x)), floatBits(6.0206f * rationalLog2(x))) << x;
    }
}

TEST(SampleMeasureKernels, LevelUnitsAndTheirEdges)
{
    EXPECT_EQ(floatBits(qv::levelInUnits(0.8f, qv::kUnitsRaw)), floatBits(0.8f));
    EXPECT_EQ(floatBits(qv::levelInUnits(0.8f, qv::kUnitsVolts)), floatBits(0.8f * 10.0f));
    EXPECT_NEAR(dB(0.8f), -1.938f, 1e-3f);
    EXPECT_NEAR(dB(1.0f), 0.0f, 1e-5f);
    EXPECT_EQ(dB(0.0f), -kInf);
    EXPECT_EQ(dB(-0.5f), -kInf);
    EXPECT_EQ(dB(kInf), kInf); // not the 770.6 dB the exponent field alone would give
    EXPECT_NEAR(dB(std::numeric_limits<float>::denorm_min()), -897.0f, 0.1f);
    EXPECT_EQ(floatBits(qv::levelInUnits(0.5f, 7)), floatBits(dB(0.5f))); // other units: decibels
}

// The grouped scan against the plain in-order scan it stands for.
qv::Peak plainScan(const std::vector<float>& v, int32_t lo, int32_t hi)
{
    qv::Peak best;
    for (int32_t i = lo; i <= hi; ++i)
        if (std::fabs(v[static_cast<size_t>(i)]) > best.magnitude)
            best = {std::fabs(v[static_cast<size_t>(i)]), v[static_cast<size_t>(i)], i};
    return best;
}

TEST(SampleMeasureKernels, GroupedPeakScanGivesThePlainScansFrameForEveryRange)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 15);
    for (int trial = 0; trial < 400; ++trial)
    {
        const int n = 1 + static_cast<int>(rng() % 200);
        // Few distinct magnitudes, both signs, NaNs and zeros: ties and skips everywhere; every
        // third trial rises in steps of 2 frames, so that most groups hold a new peak (and a tie).
        std::vector<float> v(static_cast<size_t>(n));
        for (size_t j = 0; j < v.size(); ++j)
        {
            const int k = pick(rng);
            if (trial % 3 == 0)
                v[j] = k == 0 ? kNaN : static_cast<float>(j / 2) * (k % 2 ? -1.0f : 1.0f);
            else
                v[j] = k == 0   ? kNaN
                       : k == 1 ? -0.0f
                                : static_cast<float>(k % 5) * (k % 2 ? -0.25f : 0.25f);
        }
        const auto lo = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
        const auto hi = lo + static_cast<int32_t>(rng() % static_cast<unsigned>(n - lo));
        const qv::Peak want = plainScan(v, lo, hi);
        const qv::Peak got = qv::findPeak(v.data(), lo, hi);
        ASSERT_EQ(got.index, want.index) << "n " << n << " lo " << lo << " hi " << hi;
        ASSERT_EQ(floatBits(got.magnitude), floatBits(want.magnitude));
        ASSERT_EQ(floatBits(got.value), floatBits(want.value));
    }
}

// Test names of the side-by-case tables: "Dsp_Name", "Gui_Name".
template <class Case>
std::string sideAndName(const ::testing::TestParamInfo<std::tuple<Side, Case>>& i)
{
    return std::string(std::get<0>(i.param) == Side::Dsp ? "Dsp_" : "Gui_") +
           std::get<1>(i.param).name;
}

// A table of cases run on both halves of a module.
template <class Case>
class SideTable : public qvtest::PackTest<::testing::TestWithParam<std::tuple<Side, Case>>>
{
};

// ---- current level modules ----

// What both halves of the current module give; `empty`: a range with no frames, where the DSP
// half reports index -1 and level -inf in decibels (else 0) and the GUI half writes nothing.
struct LevelCase
{
    const char* name;
    Bytes sample;
    int32_t first, second;
    int units;
    bool empty;
    float level;
    int32_t index;
};

const std::vector<float> kTie = {0.1f, -0.8f, 0.8f, 0.2f};
const std::vector<float> kFive = {0.9f, 0.1f, -0.3f, 0.2f, 0.5f};

const LevelCase kLevelCases[] = {
    {"FirstOfEqualMagnitudesRaw", blob(kTie), 0, -1, 0, false, 0.8f, 1},
    {"FirstOfEqualMagnitudesVolts", blob(kTie), 0, -1, 1, false, 8.0f, 1},
    {"FirstOfEqualMagnitudesDecibels", blob(kTie), 0, -1, 2, false, dB(0.8f), 1},
    {"BoundsInOrder", blob(kFive), 1, 3, 0, false, 0.3f, 2},
    {"BoundsReversed", blob(kFive), 3, 1, 0, false, 0.3f, 2},
    {"NegativeFirstBoundIsTheLastFrame", blob(kFive), -1, 2, 0, false, 0.5f, 4},
    {"BothBoundsNegative", blob(kFive), -7, -1, 1, false, 5.0f, 4},
    {"BoundPastTheEndIsLimited", blob(kFive), 2, 1000, 0, false, 0.5f, 4},
    {"OneFrameRange", blob(kFive), 1, 1, 0, false, 0.1f, 1},
    {"RangeWhollyPastTheEnd", blob(kFive), 5, 9, 2, true, 0, 0},
    {"RangeWhollyPastTheEndRaw", blob(kFive), 2147483647, 5, 0, true, 0, 0},
    {"SilentSampleRaw", blob({0.0f, -0.0f, 0.0f}), 0, -1, 0, false, 0.0f, 0},
    {"SilentSampleDecibels", blob({0.0f, -0.0f, 0.0f}), 0, -1, 2, false, -kInf, 0},
    {"SilentRangeReportsIndexZero", blob({0.9f, 0.0f, 0.0f}), 1, 2, 0, false, 0.0f, 0},
    {"NaNFramesAreNeverThePeak", blob({kNaN, 0.5f, kNaN, -0.5f}), 0, -1, 0, false, 0.5f, 1},
    {"OnlyNaNFrames", blob({kNaN, kNaN}), 0, -1, 2, false, -kInf, 0},
    {"InfiniteFrameRaw", blob({0.5f, -kInf, 1.0f}), 0, -1, 0, false, kInf, 1},
    {"InfiniteFrameDecibels", blob({0.5f, -kInf, 1.0f}), 0, -1, 2, false, kInf, 1},
    {"SubnormalPeakDecibels", blob({1e-40f, 0.0f}), 0, -1, 2, false, dB(1e-40f), 0},
    {"OtherUnitsAreDecibels", blob(kTie), 0, -1, 9, false, dB(0.8f), 1},
    {"EmptySampleDecibels", Bytes(), 0, -1, 2, true, 0, 0},
    {"FourByteBlobIsEmpty", blob({0.5f}), 0, -1, 0, true, 0, 0},
    {"TenByteBlobIsEmpty", Bytes(10, 0x3f), 0, -1, 1, true, 0, 0},
    {"EmptySampleOtherUnits", Bytes(), 0, -1, 5, true, 0, 0},
};

using SampleLevel2 = SideTable<LevelCase>;

// DSP pins: sample, first, second, units, level, index. GUI: units, sample, first, second, ...
struct Level2Pins
{
    int sample, first, second, units, level = 4, index = 5;
};
Level2Pins level2Pins(Side s)
{
    return s == Side::Dsp ? Level2Pins{0, 1, 2, 3} : Level2Pins{1, 2, 3, 0};
}
const char* level2Id(Side s)
{
    return s == Side::Dsp ? "QV_SampleLevelDSP2" : "QV_SampleLevelGUI2";
}

TEST_P(SampleLevel2, MeasuresTheRange)
{
    const auto& [side, c] = GetParam();
    const Level2Pins p = level2Pins(side);
    Rig rig(level2Id(side), side, 0);
    rig.initial(p.sample, c.sample);
    rig.initial(p.first, i32(c.first));
    rig.initial(p.second, i32(c.second));
    rig.initial(p.units, i32(c.units));
    auto& level = rig.log(p.level);
    auto& index = rig.log(p.index);
    rig.run(64);
    EXPECT_TRUE(rig.faults().empty());
    if (!c.empty)
    {
        EXPECT_EQ(floatBits(qvtest::valueOf<float>(level.last())), floatBits(c.level))
            << qvtest::valueOf<float>(level.last());
        EXPECT_EQ(qvtest::valueOf<int32_t>(index.last()), c.index);
    }
    else if (side == Side::Dsp)
    {
        EXPECT_EQ(qvtest::valueOf<float>(level.last()), c.units == 2 ? -kInf : 0.0f);
        EXPECT_EQ(qvtest::valueOf<int32_t>(index.last()), -1);
    }
    else
    {
        EXPECT_EQ(level.size(), 1u); // the host's start-up value only
        EXPECT_EQ(index.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SampleLevel2,
                         ::testing::Combine(::testing::Values(Side::Dsp, Side::Gui),
                                            ::testing::ValuesIn(kLevelCases)),
                         sideAndName<LevelCase>);

// Both halves recompute on every input change and send only what changed; the GUI half keeps
// its outputs when the sample turns empty, the DSP half reports the empty sample.
TEST(SampleLevel2Sequence, RecomputesOnEveryInputAndSendsOnlyChanges)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    for (Side side : {Side::Dsp, Side::Gui})
    {
        SCOPED_TRACE(qvh::sideName(side));
        const Level2Pins p = level2Pins(side);
        Rig rig(level2Id(side), side, 0);
        rig.initial(p.sample, blob(kFive));
        rig.initial(p.units, i32(0));
        auto& level = rig.log(p.level);
        auto& index = rig.log(p.index);
        rig.set(64, p.units, i32(0));     // the same units: nothing new
        rig.set(128, p.first, i32(1));    // frames 1..4: 0.5 at 4
        rig.set(192, p.second, i32(3));   // frames 1..3: -0.3 at 2
        rig.set(256, p.units, i32(1));    // volts: 3.0, index unchanged
        rig.set(320, p.sample, blob({})); // empty
        rig.run(384);
        std::vector<float> levels;
        std::vector<int32_t> indices;
        for (size_t i = 1; i < level.size(); ++i)
            levels.push_back(qvtest::valueOf<float>(level.entries[i].data));
        for (size_t i = 1; i < index.size(); ++i)
            indices.push_back(qvtest::valueOf<int32_t>(index.entries[i].data));
        std::vector<float> wantLevels = {0.9f, 0.5f, 0.3f, 0.3f * 10.0f};
        std::vector<int32_t> wantIndices = {4, 2};
        if (side == Side::Dsp)
        {
            wantLevels.push_back(0.0f); // units 1: 0.0 for the empty sample
            wantIndices.push_back(-1);
        }
        EXPECT_EQ(levels, wantLevels);
        EXPECT_EQ(indices, wantIndices);
    }
}

// The GUI half before start, driven pin by pin: nothing is written until all four inputs have
// been notified once.
TEST(SampleLevel2Sequence, GuiWaitsForAllFourInputs)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Rig rig("QV_SampleLevelGUI2", Side::Gui, 0);
    auto& level = rig.log(4);
    auto* gui = static_cast<gmpi::IMpGuiPlugin*>(rig.engine->guiObject(rig.instance));
    const Bytes sample = blob(kTie), units = i32(1), zero = i32(0), last = i32(-1);
    const Bytes* values[] = {&units, &sample, &zero, &last};
    for (int pin = 0; pin < 4; ++pin)
    {
        EXPECT_EQ(level.size(), 0u) << "before pin " << pin;
        gui->setPin(pin, 0, static_cast<int32_t>(values[pin]->size()), values[pin]->data());
        gui->notifyPin(pin, 0);
    }
    ASSERT_EQ(level.size(), 1u);
    EXPECT_EQ(qvtest::valueOf<float>(level.last()), 8.0f);
}

// ---- older level modules ----

// Both halves of the older module agree on every valid sample.
struct SignedCase
{
    const char* name;
    std::vector<float> sample;
    int32_t start, end;
    float level;
    int32_t index;
};

const SignedCase kSignedCases[] = {
    {"SignedValueOfTheFirstPeak", kTie, 0, -1, -8.0f, 1},
    {"NegativeStartIsZero", kFive, -5, -1, 9.0f, 0},
    {"BoundsReversed", kFive, 3, 1, -3.0f, 2},
    {"EndPastTheLastFrame", kFive, 1, 99, 5.0f, 4},
    {"StartPastTheLastFrame", kFive, 5, -1, 5.0f, 4}, // end -1 is frame 4: frames 4..5
    {"RangeWhollyPastTheEnd", kFive, 5, 8, 0.0f, -1},
    {"FourBytesAreOneFrame", {0.5f}, 0, -1, 5.0f, 0},
    {"NaNFramesAreNeverThePeak", {kNaN, -0.25f, kNaN}, 0, -1, -2.5f, 1},
    // No frame above 0: index 0, and level 0 rather than frame 0's value (9 V here), which
    // lies outside the range.
    {"SilentRangeReportsZeroNotFrameZero", {0.9f, 0.0f, -0.0f}, 1, 2, 0.0f, 0},
};

using SampleLevel1 = SideTable<SignedCase>;

const char* level1Id(Side s)
{
    return s == Side::Dsp ? "QV_SampleLevelDSP" : "QV_SampleLevelGUI";
}

TEST_P(SampleLevel1, MeasuresTheSignedPeak)
{
    const auto& [side, c] = GetParam();
    Rig rig(level1Id(side), side, 0);
    rig.initial(0, blob(c.sample));
    rig.initial(1, i32(c.start));
    rig.initial(2, i32(c.end));
    auto& level = rig.log(3);
    auto& index = rig.log(4);
    rig.run(64);
    EXPECT_TRUE(rig.faults().empty());
    EXPECT_EQ(floatBits(qvtest::valueOf<float>(level.last())), floatBits(c.level))
        << qvtest::valueOf<float>(level.last());
    EXPECT_EQ(qvtest::valueOf<int32_t>(index.last()), c.index);
}

INSTANTIATE_TEST_SUITE_P(Table, SampleLevel1,
                         ::testing::Combine(::testing::Values(Side::Dsp, Side::Gui),
                                            ::testing::ValuesIn(kSignedCases)),
                         sideAndName<SignedCase>);

// An invalid blob: the DSP half keeps its outputs and measures nothing until a valid sample;
// the GUI half reports level 0 and index -1 and its range pins measure nothing either.
TEST(SampleLevel1Sequence, InvalidBlobs)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    for (const Bytes& bad : {Bytes(), Bytes(6, 0x11), Bytes(3, 0x11)})
        for (Side side : {Side::Dsp, Side::Gui})
        {
            SCOPED_TRACE(std::string(qvh::sideName(side)) + " " + std::to_string(bad.size()));
            Rig rig(level1Id(side), side, 0);
            rig.initial(0, blob(kFive));
            auto& level = rig.log(3);
            auto& index = rig.log(4);
            rig.set(64, 0, bad);
            rig.set(128, 1, i32(2));     // no valid sample: nothing measured
            rig.set(192, 0, blob(kTie)); // start 2: frames 2..3
            rig.run(256);
            std::vector<float> levels;
            for (size_t i = 1; i < level.size(); ++i)
                levels.push_back(qvtest::valueOf<float>(level.entries[i].data));
            const std::vector<float> want = side == Side::Dsp
                                                ? std::vector<float>{9.0f, 8.0f}
                                                : std::vector<float>{9.0f, 0.0f, 8.0f};
            EXPECT_EQ(levels, want);
            EXPECT_EQ(qvtest::valueOf<int32_t>(index.last()), 2);
        }
}

// ---- value modules ----

struct ValueCase
{
    const char* name;
    std::vector<float> sample;
    int32_t index;
    float value;
};

const ValueCase kValueCases[] = {
    {"InsideTheSample", {0.5f, -0.25f, 1.0f}, 1, -0.25f},
    {"NegativeIndexIsTheFirstFrame", {0.5f, -0.25f, 1.0f}, -3, 0.5f},
    {"IndexPastTheEndIsTheLastFrame", {0.5f, -0.25f, 1.0f}, 7, 1.0f},
    {"LowestIndex", {0.5f, -0.25f, 1.0f}, INT32_MIN, 0.5f},
    {"HighestIndex", {0.5f, -0.25f, 1.0f}, INT32_MAX, 1.0f},
    {"UnscaledBeyondFullScale", {3.5f, -7.0f}, 1, -7.0f},
    {"NotANumberPassesThrough", {0.5f, kNaN}, 1, kNaN},
};

using SampleValue = SideTable<ValueCase>;

const char* valueId(Side s)
{
    return s == Side::Dsp ? "QV_SampleValueDSP" : "QV_SampleValueGUI";
}

TEST_P(SampleValue, SelectsTheClampedFrame)
{
    const auto& [side, c] = GetParam();
    Rig rig(valueId(side), side, 0);
    rig.initial(0, blob(c.sample));
    rig.initial(1, i32(c.index));
    auto& value = rig.log(2);
    rig.run(64);
    EXPECT_TRUE(rig.faults().empty());
    EXPECT_EQ(floatBits(qvtest::valueOf<float>(value.last())), floatBits(c.value));
}

INSTANTIATE_TEST_SUITE_P(Table, SampleValue,
                         ::testing::Combine(::testing::Values(Side::Dsp, Side::Gui),
                                            ::testing::ValuesIn(kValueCases)),
                         sideAndName<ValueCase>);

// An empty sample: 0.0 on the DSP side; the GUI side keeps its last value.
TEST(SampleValueSequence, EmptySample)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    for (Side side : {Side::Dsp, Side::Gui})
    {
        SCOPED_TRACE(qvh::sideName(side));
        Rig rig(valueId(side), side, 0);
        rig.initial(0, blob({0.5f, -0.25f}));
        rig.initial(1, i32(1));
        auto& value = rig.log(2);
        rig.set(64, 0, blob({0.75f})); // 4 bytes: empty
        rig.set(128, 1, i32(0));
        rig.run(192);
        EXPECT_EQ(qvtest::valueOf<float>(value.last()), side == Side::Dsp ? 0.0f : -0.25f);
    }
}

TEST(SampleValueSequence, GuiWaitsForBothInputs)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Rig rig("QV_SampleValueGUI", Side::Gui, 0);
    auto& value = rig.log(2);
    auto* gui = static_cast<gmpi::IMpGuiPlugin*>(rig.engine->guiObject(rig.instance));
    const Bytes sample = blob({0.5f, -0.25f});
    gui->setPin(0, 0, static_cast<int32_t>(sample.size()), sample.data());
    gui->notifyPin(0, 0);
    EXPECT_EQ(value.size(), 0u);
    const Bytes index = i32(1);
    gui->setPin(1, 0, 4, index.data());
    gui->notifyPin(1, 0);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(qvtest::valueOf<float>(value.last()), -0.25f);
}

// ---- the example patch ----

// The example patch: both halves measure the same range of the loaded file to the same bits, and
// the editor's peak position reaches the marker reset as a length.
TEST(MeasuringExample, BothSidesAgreeAndTheMarkersFollowThePeak)
{
    const auto& b = qvtest::pack();
    QV_REQUIRE_BUNDLE(b);
    std::vector<float> input(4096, 0.0f);
    input[1000] = 0.9f;  // before the measured range
    input[3000] = -0.5f; // its peak
    input[3500] = 0.5f;  // as large, later
    wavfx::TempDir dir;
    const char* name = "level-to-markers.json";
    std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/examples/" + name, dir.path(name));
    wavmod::writeWav(dir.path("input.wav"), {input}, 48000);
    const qvh::Patch p = qvh::readPatchFile(dir.path(name), b.descriptions, dir.path("out"));
    qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    std::map<std::string, qvtest::PinLog> logs;
    for (const char* pin : {"level.dsp.Level", "level.dsp.Peak Position", "guilevel.gui.Level",
                            "guilevel.gui.Peak Position", "markers.gui.0", "markers.gui.1",
                            "markers.gui.2", "markers.gui.3"})
    {
        const std::string ref(pin);
        const size_t dot1 = ref.find('.'), dot2 = ref.find('.', dot1 + 1);
        const int inst = e.findInstance(ref.substr(0, dot1));
        const Side side = ref.substr(dot1 + 1, dot2 - dot1 - 1) == "dsp" ? Side::Dsp : Side::Gui;
        logs[ref].attach(e, e.pin(inst, side, ref.substr(dot2 + 1)));
    }
    const qvh::RunResult r = qvh::runPatch(p, e);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(e.faults().empty()) << e.faults().front();
    auto last = [&](const char* pin) { return logs[pin].last(); };
    EXPECT_EQ(floatBits(qvtest::valueOf<float>(last("level.dsp.Level"))), floatBits(dB(0.5f)));
    EXPECT_EQ(last("guilevel.gui.Level"), last("level.dsp.Level"));
    EXPECT_EQ(qvtest::valueOf<int32_t>(last("level.dsp.Peak Position")), 3000);
    EXPECT_EQ(qvtest::valueOf<int32_t>(last("guilevel.gui.Peak Position")), 3000);
    const int32_t markers[] = {0, 2999, 749, 2249}; // L - 1 = 2999; 25 % and 75 %, truncated
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ(qvtest::valueOf<int32_t>(last(("markers.gui." + std::to_string(m)).c_str())),
                  markers[m])
            << "marker " << m;
}

} // namespace
