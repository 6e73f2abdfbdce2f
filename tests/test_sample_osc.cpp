// QV_SampleOsc2 through the bundle and the reference host: play paths frame by frame (one-shot,
// loops, ping-pong, backward runs), crossfades and the sustain-loop release, pitch and rate,
// blob lengths, the retrigger after a run that ends under a held gate, inputs that are not
// numbers, a WAV file played through the DSP loader, and the rendering of `qvhost demo`.
//
// Expected outputs are exact: at increments of whole frames every read lands on a frame (x = 0)
// and is that frame's value; fractional reads and crossfade mixes are computed with the shared
// kernels, which have tests of their own.
#include "DspKernels.h"
#include "HostFixture.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using qvtest::floatBits;
using qvtest::kInf;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
// The first frame after the block holding `frame`: where a state announced at the end of that
// block's last stretch takes effect.
constexpr int64_t endOfBlock(int64_t frame)
{
    return (frame / kBlock + 1) * kBlock;
}
constexpr int kFrames = 400;
constexpr int64_t kTrigger = 70; // first gate edge, inside the second block

// Distinct positive values, multiples of 1/1024: no frame reads as 0.0.
std::vector<float> testSample(int n = kFrames)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        s[static_cast<size_t>(k)] = static_cast<float>(1 + (k * 7919) % 997) / 1024.0f;
    return s;
}

// The first frame where `got` (from `offset`) differs bitwise from `want`, or "" when none.
::testing::AssertionResult sameFrames(const std::vector<float>& got, size_t offset,
                                      const std::vector<float>& want)
{
    if (got.size() < offset + want.size())
        return ::testing::AssertionFailure() << "only " << got.size() << " frames recorded";
    for (size_t k = 0; k < want.size(); ++k)
        if (floatBits(got[offset + k]) != floatBits(want[k]))
            return ::testing::AssertionFailure()
                   << "frame " << offset + k << " (" << k << " after the start) is "
                   << got[offset + k] << ", expected " << want[k];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult silentFrom(const std::vector<float>& got, size_t from, size_t to)
{
    for (size_t k = from; k < to && k < got.size(); ++k)
        if (floatBits(got[k]) != floatBits(0.0f))
            return ::testing::AssertionFailure()
                   << "frame " << k << " is " << got[k] << ", expected 0";
    return ::testing::AssertionSuccess();
}

struct Settings
{
    qvh::Bytes blob = qvh::bytesOfFloats(testSample());
    int start = 0, end = -1, loopStart = 0, loopEnd = -1;
    float crossfade = 0.0f, sampleRate = 0.0f;
    int loopMode = 0;
    bool pingPong = false;
    int enable = 1;
};

// One oscillator on an engine, its output recorded and its streaming state logged.
class OscRig
{
public:
    explicit OscRig(const Settings& s) : engine(qvtest::makeEngine(qvtest::pack(), kRate, kBlock))
    {
        osc = engine->addInstance("osc", "QV_SampleOsc2", true, false);
        init(0, s.blob);
        init(3, qvh::bytesOf(s.sampleRate));
        init(4, qvh::bytesOf(int32_t(s.start)));
        init(5, qvh::bytesOf(int32_t(s.end)));
        init(6, qvh::bytesOf(int32_t(s.loopStart)));
        init(7, qvh::bytesOf(int32_t(s.loopEnd)));
        init(8, qvh::bytesOf(s.crossfade));
        init(9, qvh::bytesOf(int32_t(s.loopMode)));
        init(10, qvh::bytesOfBool(s.pingPong));
        init(11, qvh::bytesOf(int32_t(s.enable)));
        out = pin(12);
        engine->recordAudio(out);
        streaming.attach(*engine, out);
    }

    qvh::PinRef pin(int index) const
    {
        return engine->pin(osc, qvh::Side::Dsp, std::to_string(index));
    }
    void init(int index, qvh::Bytes v) { engine->setInitial(pin(index), std::move(v)); }
    void set(int index, int64_t frame, qvh::Bytes v)
    {
        engine->scheduleSet(pin(index), frame, std::move(v));
    }

    // Gate high over each [on, off) frame range.
    void gate(const std::vector<std::pair<int64_t, int64_t>>& frames, float high = 1.0f)
    {
        qvh::Signal g;
        g.kind = qvh::Signal::Gate;
        g.high = high;
        for (const auto& [on, off] : frames)
            g.gates.emplace_back(on / kRate, off / kRate);
        engine->addSignal(pin(1), g);
    }
    void pitch(qvh::Signal s) { engine->addSignal(pin(2), std::move(s)); }
    void pitch(float level)
    {
        qvh::Signal s;
        s.kind = qvh::Signal::Constant;
        s.value = level;
        pitch(s);
    }

    const std::vector<float>& run(int64_t frames)
    {
        engine->run(frames);
        return engine->recorded(out);
    }
    // Frame of the last streaming event, and whether it said streaming.
    std::pair<int64_t, bool> lastStreaming() const
    {
        if (streaming.entries.empty())
            return {-1, false};
        return {streaming.entries.back().frame, streaming.last().at(0) != 0};
    }

    std::unique_ptr<qvh::Engine> engine;
    int osc = -1;
    qvh::PinRef out;
    qvtest::PinLog streaming;
};

class SampleOsc : public qvtest::PackTest<>
{
};

// The frames a run visits, as straight stretches.
struct Stretch
{
    int from, to, step = 1;
};
std::vector<float> framesAlong(const std::vector<Stretch>& path, const std::vector<float>& s)
{
    std::vector<float> v;
    for (const Stretch& st : path)
    {
        const int dir = st.to >= st.from ? st.step : -st.step;
        for (int p = st.from; dir > 0 ? p <= st.to : p >= st.to; p += dir)
            v.push_back(p >= 0 && p < static_cast<int>(s.size()) ? s[static_cast<size_t>(p)]
                                                                 : 0.0f);
    }
    return v;
}

struct PathCase
{
    const char* name;
    Settings settings;
    float pitch; // input level; 0.1 is +1 V
    std::vector<Stretch> path;
    bool thenSilent; // the run ends after the path
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

Settings with(void (*f)(Settings&))
{
    Settings s;
    f(s);
    return s;
}

class SampleOscPaths : public qvtest::PackTest<::testing::TestWithParam<PathCase>>
{
};

TEST_P(SampleOscPaths, PlaysEachFrameAlongThePath)
{
    const PathCase& c = GetParam();
    OscRig rig(c.settings);
    rig.gate({{kTrigger, 1 << 20}});
    rig.pitch(c.pitch);
    const std::vector<float> want = framesAlong(c.path, testSample());
    const int64_t total = kTrigger + static_cast<int64_t>(want.size()) + 3 * kBlock;
    const std::vector<float>& got = rig.run(total);
    EXPECT_TRUE(silentFrom(got, 0, kTrigger));
    EXPECT_TRUE(sameFrames(got, kTrigger, want));
    if (c.thenSilent)
    {
        EXPECT_TRUE(silentFrom(got, kTrigger + want.size(), got.size()));
        const auto [frame, on] = rig.lastStreaming();
        EXPECT_FALSE(on);
        // Settled from the end of the block that played the last frame.
        EXPECT_EQ(endOfBlock(kTrigger + static_cast<int64_t>(want.size()) - 1), frame);
        EXPECT_TRUE(rig.engine->isSleeping(rig.osc));
    }
    EXPECT_TRUE(rig.engine->faults().empty());
}

const int kLast = kFrames - 1;
INSTANTIATE_TEST_SUITE_P(
    Table, SampleOscPaths,
    ::testing::Values(
        PathCase{"OneShot", Settings{}, 0.0f, {{0, kLast}}, true},
        PathCase{"StartEqualsEnd",
                 with([](Settings& s) { s.start = s.end = 50; }),
                 0.0f,
                 {{50, 50}},
                 true},
        PathCase{"StartAboveEndPlaysBackward",
                 with([](Settings& s) { s.start = 200, s.end = 100; }),
                 0.0f,
                 {{200, 100}},
                 true},
        PathCase{"EndBeyondTheSampleReadsZero",
                 with([](Settings& s) { s.end = kFrames + 20; }),
                 0.0f,
                 {{0, kFrames + 20}},
                 true},
        PathCase{"PlusOneVoltDoublesTheIncrement", Settings{}, 0.1f, {{0, kLast - 1, 2}}, true},
        PathCase{"LoopWrapsOneAfterTheLoopStart",
                 with([](Settings& s) { s.loopMode = 1, s.loopStart = 100, s.loopEnd = 200; }),
                 0.0f,
                 {{0, 200}, {101, 200}, {101, 200}, {101, 200}},
                 false},
        PathCase{"OtherLoopModesLoopAlways",
                 with([](Settings& s) { s.loopMode = 7, s.loopStart = 100, s.loopEnd = 200; }),
                 0.0f,
                 {{0, 200}, {101, 200}, {101, 200}},
                 false},
        PathCase{"LoopEntersFromAboveTheLoopEnd",
                 with([](Settings& s)
                      { s.start = 300, s.loopMode = 1, s.loopStart = 100, s.loopEnd = 200; }),
                 0.0f,
                 {{300, 200}, {101, 200}, {101, 200}},
                 false},
        PathCase{"BackwardLoop",
                 with([](Settings& s) { s.loopMode = 1, s.loopStart = 200, s.loopEnd = 100; }),
                 0.0f,
                 {{0, 100}, {199, 100}, {199, 100}},
                 false},
        PathCase{"PingPongReflectsAndNeverCrossfades",
                 with(
                     [](Settings& s) {
                         s.loopMode = 1, s.loopStart = 100, s.loopEnd = 200, s.pingPong = true,
                         s.crossfade = 0.5f;
                     }),
                 0.0f,
                 {{0, 200}, {199, 100}, {101, 200}, {199, 100}, {101, 200}},
                 false},
        PathCase{"BackwardPingPong",
                 with([](Settings& s)
                      { s.loopMode = 1, s.loopStart = 200, s.loopEnd = 100, s.pingPong = true; }),
                 0.0f,
                 {{0, 100}, {101, 200}, {199, 100}, {101, 200}},
                 false},
        PathCase{"NaNCrossfadeIsNoCrossfade",
                 with(
                     [](Settings& s)
                     {
                         s.loopMode = 1, s.loopStart = 100, s.loopEnd = 200,
                         s.crossfade = std::numeric_limits<float>::quiet_NaN();
                     }),
                 0.0f,
                 {{0, 200}, {101, 200}, {101, 200}},
                 false},
        PathCase{"NaNPitchIsZeroVolts",
                 Settings{},
                 std::numeric_limits<float>::quiet_NaN(),
                 {{0, kLast}},
                 true},
        PathCase{"NaNRateIsTheHostRate",
                 with([](Settings& s) { s.sampleRate = std::numeric_limits<float>::quiet_NaN(); }),
                 0.0f,
                 {{0, kLast}},
                 true},
        PathCase{"InfiniteRateIsTheHostRate",
                 with([](Settings& s) { s.sampleRate = std::numeric_limits<float>::infinity(); }),
                 0.0f,
                 {{0, kLast}},
                 true},
        PathCase{"DoubleRateDoublesTheIncrement",
                 with([](Settings& s) { s.sampleRate = 96000.0f; }),
                 0.0f,
                 {{0, kLast - 1, 2}},
                 true},
        PathCase{"FourByteBlobPlaysOneFrame",
                 with([](Settings& s) { s.blob = qvh::bytesOfFloats({testSample()[0]}); }),
                 0.0f,
                 {{0, 0}},
                 true}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

TEST_F(SampleOsc, ShortOrMisalignedBlobsSilence)
{
    for (size_t bytes : {size_t(0), size_t(6), size_t(10)})
    {
        Settings s;
        s.blob.resize(bytes);
        OscRig rig(s);
        rig.gate({{kTrigger, 1 << 20}});
        const std::vector<float>& got = rig.run(4 * kBlock);
        EXPECT_TRUE(silentFrom(got, 0, got.size())) << bytes << " bytes";
        EXPECT_FALSE(rig.lastStreaming().second) << bytes << " bytes";
    }
}

// A run that ends while the gate is still held must not swallow the next rising edge.
TEST_F(SampleOsc, RetriggersAfterAOneShotEndsUnderAHeldGate)
{
    Settings s;
    s.end = 19;
    OscRig rig(s);
    const int64_t second = 600;
    rig.gate({{kTrigger, 300}, {second, 1 << 20}});
    const std::vector<float>& got = rig.run(second + 4 * kBlock);
    const std::vector<float> run = framesAlong({{0, 19}}, testSample());
    EXPECT_TRUE(sameFrames(got, kTrigger, run));
    EXPECT_TRUE(silentFrom(got, kTrigger + 20, second));
    EXPECT_TRUE(sameFrames(got, second, run));
    EXPECT_TRUE(silentFrom(got, second + 20, got.size()));
}

// A gate that streams (an audio signal, not settled steps) changes without events: its edges are
// seen frame by frame, the output is marked streaming at each trigger, and the module stays
// awake until the gate settles.
TEST_F(SampleOsc, StreamingGateTriggersEveryRun)
{
    Settings s;
    s.end = 19;
    OscRig rig(s);
    qvh::Signal gate;
    gate.kind = qvh::Signal::Samples;
    gate.samples.assign(1000, 0.0f);
    std::fill(gate.samples.begin() + kTrigger, gate.samples.begin() + 100, 1.0f);
    std::fill(gate.samples.begin() + 600, gate.samples.end(), 1.0f);
    rig.engine->addSignal(rig.pin(1), gate);
    const std::vector<float> run = framesAlong({{0, 19}}, testSample());
    const std::vector<float>& got = rig.run(1000 + 4 * kBlock);
    EXPECT_TRUE(sameFrames(got, kTrigger, run));
    EXPECT_TRUE(silentFrom(got, kTrigger + 20, 600));
    EXPECT_TRUE(sameFrames(got, 600, run));
    EXPECT_TRUE(silentFrom(got, 620, got.size()));
    // Streaming from each trigger frame, settled at the end of each run's block (before the gate
    // settles, which announces the output once more).
    std::vector<std::pair<int64_t, bool>> changes;
    for (const auto& e : rig.streaming.entries)
        if (e.frame < 1000 && (changes.empty() || changes.back().second != (e.data.at(0) != 0)))
            changes.emplace_back(e.frame, e.data.at(0) != 0);
    ASSERT_GE(changes.size(), 4u);
    const auto n = changes.size();
    EXPECT_EQ(std::make_pair(int64_t(600), true), changes[n - 2]);
    EXPECT_EQ(false, changes[n - 1].second);
    EXPECT_EQ(endOfBlock(619), changes[n - 1].first);
    EXPECT_EQ(std::make_pair(int64_t(kTrigger), true), changes[n - 4]);
    EXPECT_TRUE(rig.engine->isSleeping(rig.osc)); // the gate settled at frame 1000
}

TEST_F(SampleOsc, EveryRisingEdgeRestartsFromTheStart)
{
    Settings s;
    s.loopMode = 1, s.loopStart = 100, s.loopEnd = 200;
    OscRig rig(s);
    rig.gate({{kTrigger, 200}, {230, 1 << 20}});
    const std::vector<float>& got = rig.run(600);
    // Looping runs on through the low gate; the next edge starts again at frame 0.
    EXPECT_TRUE(sameFrames(got, kTrigger, framesAlong({{0, 159}}, testSample())));
    EXPECT_TRUE(sameFrames(got, 230, framesAlong({{0, 200}, {101, 150}}, testSample())));
}

// A change of sample or of the enable pin stops the run until the next rising edge.
TEST_F(SampleOsc, NewSampleOrEnableStopsTheRun)
{
    for (int pinIndex : {0, 11})
    {
        Settings s;
        s.loopMode = 1;
        OscRig rig(s);
        rig.gate({{kTrigger, 1 << 20}});
        rig.set(pinIndex, 150,
                pinIndex == 0 ? qvh::bytesOfFloats(testSample(50)) : qvh::bytesOf(int32_t(2)));
        const std::vector<float>& got = rig.run(6 * kBlock);
        EXPECT_TRUE(sameFrames(got, kTrigger, framesAlong({{0, 150 - kTrigger - 1}}, testSample())))
            << pinIndex;
        EXPECT_TRUE(silentFrom(got, 150, got.size())) << pinIndex;
        EXPECT_FALSE(rig.lastStreaming().second) << pinIndex;
    }
}

TEST_F(SampleOsc, DisabledIsSilent)
{
    Settings s;
    s.enable = 0;
    OscRig rig(s);
    rig.gate({{kTrigger, 1 << 20}});
    const std::vector<float>& got = rig.run(8 * kBlock);
    EXPECT_TRUE(silentFrom(got, 0, got.size()));
    EXPECT_FALSE(rig.lastStreaming().second);
}

// Mix of the frame at position p (a whole frame) with its crossfade partner, by the definition.
float crossfaded(const std::vector<float>& s, int p, int loopStart, int loopEnd, float amount)
{
    const double length = std::fabs(double(loopStart) - loopEnd);
    const double rate = 1.0 / (amount * length);
    const float h = 1.0f - static_cast<float>(std::fabs(double(p) - loopEnd) * rate);
    const int partner = p < loopEnd   ? p - static_cast<int>(length)
                        : p > loopEnd ? p + static_cast<int>(length)
                                      : loopStart;
    return s[static_cast<size_t>(p)] * (1.0f - h) + s[static_cast<size_t>(partner)] * h;
}

TEST_F(SampleOsc, CrossfadeAmountOneMixesEvenlyHalfwayAndLandsOnTheLoopStart)
{
    Settings st;
    st.loopMode = 1, st.loopStart = 100, st.loopEnd = 200, st.crossfade = 1.0f;
    OscRig rig(st);
    rig.gate({{kTrigger, 1 << 20}});
    const std::vector<float> s = testSample();
    const std::vector<float>& got = rig.run(kTrigger + 400);
    auto at = [&](int p) { return got[static_cast<size_t>(kTrigger + p)]; };
    EXPECT_EQ(floatBits(s[150] * 0.5f + s[50] * 0.5f), floatBits(at(150)));
    EXPECT_EQ(floatBits(s[100]), floatBits(at(200))); // the loop end sounds as the loop start
    EXPECT_EQ(floatBits(s[100]), floatBits(at(100))); // weight 0 at the far end of the fade
    EXPECT_EQ(floatBits(s[99]), floatBits(at(99)));   // before the loop: no fade
    EXPECT_EQ(floatBits(crossfaded(s, 101, 100, 200, 1.0f)), floatBits(at(201))); // after the wrap
}

TEST_F(SampleOsc, CrossfadeZoneEndsAtItsLength)
{
    Settings st;
    st.loopMode = 1, st.loopStart = 100, st.loopEnd = 200, st.crossfade = 0.25f;
    OscRig rig(st);
    rig.gate({{kTrigger, 1 << 20}});
    const std::vector<float> s = testSample();
    const std::vector<float>& got = rig.run(kTrigger + 400);
    std::vector<float> want = framesAlong({{0, 175}}, s);
    for (int p = 176; p <= 200; ++p)
        want.push_back(crossfaded(s, p, 100, 200, 0.25f));
    EXPECT_TRUE(sameFrames(got, kTrigger, want));
    EXPECT_EQ(floatBits(s[100]), floatBits(want.back()));
    EXPECT_TRUE(sameFrames(got, kTrigger + 201, framesAlong({{101, 175}}, s)));
}

// Sustain loop 100-200 with a fade over its last 20 frames; the gate falls in the second pass.
struct ReleaseCase
{
    const char* name;
    int releasePosition; // position in the second pass at the first low frame
    bool insideFade;
};

void PrintTo(const ReleaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class SampleOscRelease : public qvtest::PackTest<::testing::TestWithParam<ReleaseCase>>
{
};

TEST_P(SampleOscRelease, RunsOutToTheEnd)
{
    const ReleaseCase& c = GetParam();
    Settings st;
    st.loopMode = 2, st.loopStart = 100, st.loopEnd = 200, st.crossfade = 0.2f;
    OscRig rig(st);
    const int64_t secondPass = kTrigger + 201; // plays position 101
    const int64_t release = secondPass + (c.releasePosition - 101);
    rig.gate({{kTrigger, release}});
    const std::vector<float> s = testSample();
    const std::vector<float>& got = rig.run(release + 500);
    // The second pass repeats the first, fade included, up to the release frame.
    std::vector<float> firstPass(got.begin() + kTrigger + 101,
                                 got.begin() + kTrigger + c.releasePosition + 1);
    EXPECT_TRUE(sameFrames(got, secondPass, firstPass));
    int64_t runOut = release + 1;
    if (c.insideFade)
    {
        // The fade goes on to the loop end; the run-out starts after the wrap.
        std::vector<float> rest(got.begin() + kTrigger + c.releasePosition + 1,
                                got.begin() + kTrigger + 201);
        EXPECT_TRUE(sameFrames(got, runOut, rest));
        runOut += 200 - c.releasePosition;
        EXPECT_TRUE(sameFrames(got, runOut, framesAlong({{101, kLast}}, s)));
        runOut += kLast - 101 + 1;
    }
    else
    {
        EXPECT_TRUE(sameFrames(got, runOut, framesAlong({{c.releasePosition + 1, kLast}}, s)));
        runOut += kLast - c.releasePosition;
    }
    EXPECT_TRUE(silentFrom(got, static_cast<size_t>(runOut), got.size()));
    EXPECT_FALSE(rig.lastStreaming().second);
}

INSTANTIATE_TEST_SUITE_P(Table, SampleOscRelease,
                         ::testing::Values(ReleaseCase{"OutsideTheFade", 131, false},
                                           ReleaseCase{"JustBeforeTheFade", 180, false},
                                           ReleaseCase{"InsideTheFade", 186, true},
                                           ReleaseCase{"AtTheLoopEnd", 200, true}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& i)
                         { return std::string(i.param.name); });

TEST_F(SampleOsc, WhileTheGateIsHeldTheSustainLoopRepeats)
{
    Settings st;
    st.loopMode = 2, st.loopStart = 100, st.loopEnd = 200;
    OscRig rig(st);
    rig.gate({{kTrigger, 1 << 20}});
    const std::vector<float>& got = rig.run(kTrigger + 600);
    EXPECT_TRUE(sameFrames(
        got, kTrigger, framesAlong({{0, 200}, {101, 200}, {101, 200}, {101, 200}}, testSample())));
}

// A fractional increment, read with the shared kernel at the positions the module must reach.
TEST_F(SampleOsc, SampleRateSetsTheIncrementAndAChangeTakesEffectAtTheNextFrame)
{
    Settings st;
    st.sampleRate = 44100.0f;
    OscRig rig(st);
    rig.gate({{kTrigger, 1 << 20}});
    const int64_t change = kTrigger + 150;
    rig.set(3, change, qvh::bytesOf(22050.0f));
    const std::vector<float> s = testSample();
    const std::vector<float>& got = rig.run(kTrigger + 900);
    std::vector<float> want;
    double p = 0.0;
    for (int64_t f = kTrigger; p <= kLast; ++f)
    {
        want.push_back(qv::cubicAtPositionZero(s.data(), kFrames, p));
        p += f < change ? 44100.0 / kRate : 22050.0 / kRate;
    }
    EXPECT_TRUE(sameFrames(got, kTrigger, want));
    EXPECT_TRUE(silentFrom(got, kTrigger + want.size(), got.size()));
}

// A crossfaded loop at fractional positions and a moving pitch, over many blocks, against the
// definition evaluated with the shared kernels: each frame reads the position, mixes in the
// partner inside the fade, then moves; past the loop end the position jumps back by the loop
// length.
TEST_F(SampleOsc, CrossfadedLoopAtAMovingPitchFollowsTheDefinition)
{
    for (bool moving : {false, true})
    {
        Settings st;
        st.loopMode = 1, st.loopStart = 100, st.loopEnd = 300, st.crossfade = 0.37f,
        st.sampleRate = 44100.0f;
        OscRig rig(st);
        rig.gate({{kTrigger, 1 << 20}});
        const int64_t frames = 3000;
        qvh::Signal pitch;
        pitch.kind = qvh::Signal::Samples;
        pitch.samples.resize(kTrigger + frames + kBlock);
        for (size_t k = 0; k < pitch.samples.size(); ++k)
            pitch.samples[k] = moving ? 0.05f * std::sin(0.013f * static_cast<float>(k)) : 0.0f;
        rig.pitch(pitch);
        const std::vector<float>& got = rig.run(kTrigger + frames);

        const std::vector<float> s = testSample();
        const double ratio = 44100.0 / kRate, ls = 100, le = 300, length = le - ls;
        const double rate = 1.0 / (0.37f * length);
        std::vector<float> want;
        double p = 0.0;
        for (int64_t f = kTrigger; f < kTrigger + frames; ++f)
        {
            float v = qv::cubicAtPositionZero(s.data(), kFrames, p);
            const float h = 1.0f - static_cast<float>(std::fabs(p - le) * rate);
            if (h > 0.0f)
                v = v * (1.0f - h) + qv::cubicAtPositionZero(s.data(), kFrames,
                                                             p < le   ? p - length
                                                             : p > le ? p + length
                                                                      : ls) *
                                         h;
            want.push_back(v);
            const double b =
                static_cast<double>(qv::fastExp2(pitch.samples[static_cast<size_t>(f)] * 10.0f)) *
                ratio;
            if (p == le)
                p = ls + b;
            else if ((p += b) > le)
                p += ls - le;
        }
        EXPECT_TRUE(sameFrames(got, kTrigger, want)) << (moving ? "moving pitch" : "steady pitch");
    }
}

TEST_F(SampleOsc, PitchIsReadEveryFrame)
{
    // +1 V for the first 10 frames of the run, then 0 V: increments 2, then 1.
    OscRig rig(Settings{});
    rig.gate({{kTrigger, 1 << 20}});
    qvh::Signal pitch;
    pitch.kind = qvh::Signal::Samples;
    pitch.samples.assign(kTrigger + 10, 0.1f);
    rig.pitch(pitch);
    const std::vector<float>& got = rig.run(kTrigger + 500);
    EXPECT_TRUE(sameFrames(got, kTrigger, framesAlong({{0, 18, 2}, {20, kLast}}, testSample())));
}

TEST_F(SampleOsc, NaNPitchHoldsTheLastIncrement)
{
    OscRig rig(Settings{});
    rig.gate({{kTrigger, 1 << 20}});
    qvh::Signal pitch;
    pitch.kind = qvh::Signal::Samples;
    pitch.samples.assign(kTrigger + 10, 0.1f);
    pitch.samples.resize(kTrigger + 400, std::numeric_limits<float>::quiet_NaN());
    rig.pitch(pitch);
    const std::vector<float>& got = rig.run(kTrigger + 500);
    EXPECT_TRUE(sameFrames(got, kTrigger, framesAlong({{0, kLast - 1, 2}}, testSample())));
}

// Increments that overflow or vanish: no undefined behaviour, no read outside the sample.
enum class After
{
    Stops,  // the run ends after the start frame and the output settles
    Silent, // positions far outside the sample: the run goes on, silently
    Holds,  // the position stays on the start frame
};

struct ExtremeCase
{
    const char* name;
    float pitch;
    int loopMode;
    bool pingPong;
    After after;
};

void PrintTo(const ExtremeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SampleOscExtremes : public qvtest::PackTest<::testing::TestWithParam<ExtremeCase>>
{
};

TEST_P(SampleOscExtremes, PlaysTheStartFrameThenStopsOrHolds)
{
    const ExtremeCase& c = GetParam();
    Settings st;
    st.start = 5, st.loopMode = c.loopMode, st.pingPong = c.pingPong;
    st.loopStart = 100, st.loopEnd = 200, st.crossfade = 0.5f;
    OscRig rig(st);
    rig.gate({{kTrigger, 1 << 20}});
    rig.pitch(c.pitch);
    const std::vector<float>& got = rig.run(kTrigger + 8 * kBlock);
    const float first = testSample()[5];
    EXPECT_EQ(floatBits(first), floatBits(got[kTrigger]));
    if (c.after == After::Holds)
        EXPECT_TRUE(sameFrames(got, kTrigger, std::vector<float>(got.size() - kTrigger, first)));
    else
        EXPECT_TRUE(silentFrom(got, kTrigger + 1, got.size()));
    if (c.after == After::Stops)
    {
        const auto [frame, on] = rig.lastStreaming();
        EXPECT_FALSE(on);
        EXPECT_EQ(endOfBlock(kTrigger), frame);
        EXPECT_TRUE(rig.engine->isSleeping(rig.osc));
    }
    EXPECT_TRUE(rig.engine->faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SampleOscExtremes,
    ::testing::Values(ExtremeCase{"PlusInfinity", kInf, 0, false, After::Stops},
                      ExtremeCase{"Volts128", 12.8f, 0, false, After::Stops},
                      ExtremeCase{"Volts128InALoop", 12.8f, 1, false, After::Stops},
                      ExtremeCase{"Volts128InAPingPong", 12.8f, 1, true, After::Stops},
                      ExtremeCase{"HugeFiniteInACrossfadedLoop", 12.7f, 1, false, After::Silent},
                      ExtremeCase{"MinusInfinity", -kInf, 0, false, After::Holds},
                      ExtremeCase{"MinusInfinityInALoop", -kInf, 1, false, After::Holds}),
    [](const ::testing::TestParamInfo<ExtremeCase>& i) { return std::string(i.param.name); });

TEST_F(SampleOsc, NaNGateIsLow)
{
    OscRig rig(Settings{});
    rig.gate({{kTrigger, 1 << 20}}, std::numeric_limits<float>::quiet_NaN());
    const std::vector<float>& got = rig.run(8 * kBlock);
    EXPECT_TRUE(silentFrom(got, 0, got.size()));
}

// The loader's channel feeds the oscillator; the file's rate (equal to the host's) sets the ratio.
TEST_F(SampleOsc, PlaysAWavFileFromTheDspLoaderFrameForFrame)
{
    if (!qvtest::pack().descriptions.find("QV_WavLoaderDSP3"))
        GTEST_SKIP() << "QV_WavLoaderDSP3 is not described yet";
    wavfx::TempDir dir;
    std::vector<float> frames(1000);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = std::sin(0.05f * static_cast<float>(k)) * 0.8f;
    qv::WavFile32 wav;
    wav.sampleRate = static_cast<int32_t>(kRate);
    wav.setChannel(0, static_cast<int>(frames.size()), frames.data());
    ASSERT_TRUE(wav._saveWav(dir.wpath("tone.wav"), 32));

    auto engine = qvtest::makeEngine(qvtest::pack(), kRate, kBlock);
    const int loader = engine->addInstance("loader", "QV_WavLoaderDSP3", true, false, 1);
    const int osc = engine->addInstance("osc", "QV_SampleOsc2", true, false);
    engine->setInitial(engine->pin(loader, qvh::Side::Dsp, "0"),
                       qvh::bytesOfText(dir.path("tone.wav")));
    engine->setInitial(engine->pin(loader, qvh::Side::Dsp, "2"), qvh::bytesOf(int32_t(1)));
    engine->connect(engine->pin(loader, qvh::Side::Dsp, "9"),
                    engine->pin(osc, qvh::Side::Dsp, "0"));
    engine->connect(engine->pin(loader, qvh::Side::Dsp, "4"),
                    engine->pin(osc, qvh::Side::Dsp, "3"));
    qvh::Signal gate;
    gate.kind = qvh::Signal::Gate;
    gate.gates = {{kTrigger / kRate, 1.0}};
    engine->addSignal(engine->pin(osc, qvh::Side::Dsp, "1"), gate);
    const qvh::PinRef out = engine->pin(osc, qvh::Side::Dsp, "12");
    engine->recordAudio(out);
    engine->run(kTrigger + 1200);
    const std::vector<float>& got = engine->recorded(out);
    EXPECT_TRUE(silentFrom(got, 0, kTrigger));
    EXPECT_TRUE(sameFrames(got, kTrigger, frames));
    EXPECT_TRUE(silentFrom(got, kTrigger + frames.size(), got.size()));
    EXPECT_TRUE(engine->faults().empty());
}

} // namespace

namespace
{

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Zero crossings per second over [from, to) seconds, halved: the frequency of a periodic tone.
double crossingRate(const std::vector<float>& v, double from, double to)
{
    const size_t a = static_cast<size_t>(from * kRate), b = static_cast<size_t>(to * kRate);
    int crossings = 0;
    for (size_t k = a + 1; k < b && k < v.size(); ++k)
        crossings += (v[k - 1] < 0.0f) != (v[k] < 0.0f);
    return crossings / 2.0 / (to - from);
}

float peakOf(const std::vector<float>& v, double from, double to)
{
    float peak = 0.0f;
    for (size_t k = static_cast<size_t>(from * kRate);
         k < static_cast<size_t>(to * kRate) && k < v.size(); ++k)
        peak = std::max(peak, std::fabs(v[k]));
    return peak;
}

} // namespace

// qvhost demo writes its inputs, the patch (the same text as examples/sample-osc-demo.json) and the
// rendered melody: ten notes at the pitches of the score, silence after the last run-out.
TEST(SampleOscDemo, RendersTheScore)
{
    if (!wavfx::fileExists(QVHOST_PATH))
        GTEST_SKIP() << "qvhost not built";
    wavfx::TempDir dir;
    const std::string out = dir.path("demo");
    const std::string log = dir.path("log");
    const int status = std::system(
        (std::string(QVHOST_PATH) + " demo --out " + out + " >" + log + " 2>&1").c_str());
    if (fileText(log).find("not available yet") != std::string::npos)
        GTEST_SKIP() << "the demo subcommand is not wired to runDemo yet";
    ASSERT_EQ(0, status) << fileText(log);
    EXPECT_EQ(fileText(std::string(QV_SOURCE_DIR) + "/examples/sample-osc-demo.json"),
              fileText(out + "/sample-osc-demo.json"));

    qv::WavFile32 wav;
    ASSERT_TRUE(wav._loadWav(gmpi::Utf8ToWstring(out + "/sample-osc-demo.wav")));
    ASSERT_EQ(1, wav.channelCount);
    EXPECT_EQ(static_cast<int32_t>(12.5 * kRate), wav.frameCount);
    const std::vector<float>& v = wav.channels[0];
    struct Note
    {
        double on, off, semitones;
    };
    const Note score[] = {{0.00, 0.50, 0},  {0.75, 1.25, 3},  {1.50, 2.00, 7}, {2.25, 2.75, 12},
                          {3.00, 3.50, 10}, {3.75, 4.25, 7},  {4.50, 5.00, 3}, {5.25, 5.75, 5},
                          {6.00, 8.50, 0},  {9.00, 11.30, -5}};
    const double root = kRate / 218.0; // the demo sample's period is 218 frames
    for (const Note& n : score)
    {
        EXPECT_GT(peakOf(v, n.on, n.off), 0.3f) << "note at " << n.on << " s";
        const double expected = root * std::pow(2.0, n.semitones / 12.0);
        EXPECT_NEAR(expected, crossingRate(v, n.on + 0.1, n.on + 0.5), expected * 0.03)
            << "note at " << n.on << " s";
    }
    EXPECT_EQ(0.0f, peakOf(v, 12.2, 12.5)) << "the last note has run out";
}
