// QV_AudioPlayer2 and QV_AudioPlayer through the bundle and the reference host, at several
// block sizes: play paths frame by frame (one-shot, loop, backward, ranges, fractional speeds),
// invalid ranges, a new sample while playing, stop and restart, the position output, speeds and
// rates that are not numbers, and the older gated player's reverse run, release and reports.
//
// Expected frames are exact: the position path is computed in single precision by the players'
// rules, and each frame is the shared kernel's limited read at that position (a whole-frame
// position reads that frame exactly).
#include "DspKernels.h"
#include "dsp_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using qvtest::DspRig;

using qvtest::kInf;
using qvtest::kNaN;
constexpr int64_t kPlayAt = 70; // play becomes true inside the second 64-frame block

// QV_AudioPlayer2 pins.
enum
{
    kSample = 0,
    kPlay = 1,
    kReset = 2,
    kLoop = 3,
    kResetOnPlay = 4,
    kRate = 5,
    kStart = 6,
    kEnd = 7,
    kSpeed = 8,
    kOut = 9,
    kPosition = 10
};

std::vector<float> testSample(int n)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        s[static_cast<size_t>(k)] = static_cast<float>(1 + (k * 7919) % 997) / 1024.0f;
    return s;
}

std::vector<float> readsAt(const std::vector<float>& sample, const std::vector<float>& positions)
{
    std::vector<float> v;
    for (float p : positions)
        v.push_back(qv::cubicAtLimitedPosition<qv::Edge::Clamp>(
            sample.data(), static_cast<int32_t>(sample.size()), p));
    return v;
}

// Whole-frame positions from..to (inclusive) by step, repeated `times`.
std::vector<float> run(int from, int to, int times = 1, int step = 1)
{
    std::vector<float> p;
    for (int t = 0; t < times; ++t)
        for (int k = from; step > 0 ? k <= to : k >= to; k += step)
            p.push_back(static_cast<float>(k));
    return p;
}

struct PlayCase
{
    const char* name;
    int frames = 300;
    int start = 0, end = -1;
    bool loop = false, resetOnPlay = true;
    float speed = 0.1f;
    bool constantSpeed = true;    // false: the test gives the speed signal itself
    std::vector<float> positions; // played from kPlayAt on
    bool thenSilent = true;
    int finalPosition = 0;
};

void PrintTo(const PlayCase& c, std::ostream* os)
{
    *os << c.name;
}

PlayCase playCase(const char* name, void (*f)(PlayCase&))
{
    PlayCase c;
    c.name = name;
    f(c);
    return c;
}

// A QV_AudioPlayer2 with the case's settings; play at kPlayAt.
struct Player
{
    DspRig rig;
    Player(const std::vector<float>& sample, const PlayCase& c, int block)
        : rig("QV_AudioPlayer2", block)
    {
        rig.init(kSample, qvh::bytesOfFloats(sample));
        rig.init(kLoop, qvh::bytesOfBool(c.loop));
        rig.init(kResetOnPlay, qvh::bytesOfBool(c.resetOnPlay));
        rig.init(kStart, qvh::bytesOf(int32_t(c.start)));
        rig.init(kEnd, qvh::bytesOf(int32_t(c.end)));
        if (c.constantSpeed)
            rig.constant(kSpeed, c.speed);
        rig.set(kPlay, kPlayAt, qvh::bytesOfBool(true));
        rig.record(kOut);
    }
};

class PlayerPaths : public qvtest::PackTest<::testing::TestWithParam<std::tuple<PlayCase, int>>>
{
};

TEST_P(PlayerPaths, PlaysEachFrameAlongThePath)
{
    const auto& [c, block] = GetParam();
    const std::vector<float> sample = testSample(c.frames);
    Player p(sample, c, block);
    qvtest::PinLog& streaming = p.rig.log(kOut);
    qvtest::PinLog& position = p.rig.log(kPosition);
    const std::vector<float> want = readsAt(sample, c.positions);
    const std::vector<float>& got =
        p.rig.run(kPlayAt + static_cast<int64_t>(want.size()) + 200, kOut);
    EXPECT_TRUE(qvtest::silentFrames(got, 0, kPlayAt));
    EXPECT_TRUE(qvtest::sameBits(got, kPlayAt, want));
    if (!c.thenSilent)
        return;
    const size_t after = kPlayAt + want.size();
    EXPECT_TRUE(qvtest::silentFrames(got, after, got.size()));
    if (c.positions.empty())
    {
        // No valid range: play never starts streaming.
        for (const auto& e : streaming.entries)
            EXPECT_EQ(0, e.data.at(0)) << "streaming at " << e.frame;
        return;
    }
    ASSERT_FALSE(streaming.entries.empty());
    EXPECT_EQ(static_cast<int64_t>(after), streaming.entries.back().frame);
    EXPECT_EQ(0, streaming.last().at(0));
    ASSERT_FALSE(position.entries.empty());
    EXPECT_EQ(c.finalPosition, qvtest::valueOf<int32_t>(position.last()));
    EXPECT_TRUE(p.rig.engine->faults().empty());
}

const PlayCase kPlayCases[] = {
    playCase("OneShot", [](PlayCase& c) { c.positions = run(0, 299), c.finalPosition = 299; }),
    playCase("Loop", [](PlayCase& c)
             { c.loop = true, c.positions = run(0, 299, 3), c.thenSilent = false; }),
    playCase("BackwardFromTheEnd", [](PlayCase& c)
             { c.speed = -0.1f, c.positions = run(299, 0, 1, -1), c.finalPosition = 0; }),
    playCase("BackwardLoop",
             [](PlayCase& c) {
                 c.speed = -0.1f, c.loop = true, c.positions = run(299, 0, 3, -1),
                 c.thenSilent = false;
             }),
    // Without reset on play a backward run starts where the position is, at the start.
    playCase("BackwardWithoutResetEndsAtOnce",
             [](PlayCase& c) { c.speed = -0.1f, c.resetOnPlay = false, c.positions = {0.0f}; }),
    playCase("DoubleSpeed", [](PlayCase& c)
             { c.speed = 0.2f, c.positions = run(0, 298, 1, 2), c.finalPosition = 299; }),
    playCase("Range", [](PlayCase& c)
             { c.start = 10, c.end = 50, c.positions = run(10, 50), c.finalPosition = 50; }),
    playCase("RangeLoop",
             [](PlayCase& c) {
                 c.start = 10, c.end = 50, c.loop = true, c.positions = run(10, 50, 4),
                 c.thenSilent = false;
             }),
    playCase("EndBeyondTheSampleIsTheLastFrame", [](PlayCase& c)
             { c.frames = 500, c.end = 1000, c.positions = run(0, 499), c.finalPosition = 499; }),
    playCase("NegativeEndCountsFromTheEnd",
             [](PlayCase& c) { c.end = -11, c.positions = run(0, 289), c.finalPosition = 289; }),
    playCase("StartAboveEndIsSilent", [](PlayCase& c) { c.start = 10, c.end = 5; }),
    playCase("StartEqualToEndIsSilent", [](PlayCase& c) { c.start = 20, c.end = 20; }),
    playCase("OneFrameSampleIsSilent", [](PlayCase& c) { c.frames = 1; }),
    playCase("EndTooFarBackIsSilent", [](PlayCase& c) { c.end = -301; }),
    // Half a frame per frame: every other read lies halfway between frames.
    // A fractional step, forward and backward: every position between frames, the cubic read
    // four frames at a time away from the sample's ends.
    playCase("FractionalStepForward",
             [](PlayCase& c)
             {
                 c.speed = 0.0373f;
                 const float step = c.speed * 10.0f * 1.0f;
                 for (float p = 0.0f; p <= 299.0f; p = step + p)
                     c.positions.push_back(p);
                 c.finalPosition = 299;
             }),
    playCase("FractionalStepBackward",
             [](PlayCase& c)
             {
                 c.speed = -0.0373f;
                 const float step = c.speed * 10.0f * 1.0f;
                 for (float p = 299.0f; p >= 0.0f; p = step + p)
                     c.positions.push_back(p);
                 c.finalPosition = 0;
             }),
    playCase("HalfSpeed",
             [](PlayCase& c)
             {
                 c.frames = 40, c.speed = 0.05f;
                 for (int k = 0; k <= 78; ++k)
                     c.positions.push_back(0.5f * static_cast<float>(k));
                 c.finalPosition = 39;
             }),
};

INSTANTIATE_TEST_SUITE_P(Table, PlayerPaths,
                         ::testing::Combine(::testing::ValuesIn(kPlayCases),
                                            ::testing::ValuesIn(qvtest::blockSizes())),
                         [](const auto& i)
                         {
                             return std::string(std::get<0>(i.param).name) + "_block" +
                                    std::to_string(std::get<1>(i.param));
                         });

class Players : public qvtest::PackTest<::testing::TestWithParam<int>>
{
protected:
    int block() const { return GetParam(); }
};

// A new, shorter sample while playing: playback goes on from the old position clamped into the
// new range.
TEST_P(Players, NewSampleWhilePlayingKeepsTheClampedPosition)
{
    const std::vector<float> a = testSample(300), b = testSample(50);
    PlayCase c;
    Player p(a, c, block());
    p.rig.set(kSample, kPlayAt + 100, qvh::bytesOfFloats(std::vector<float>(b.rbegin(), b.rend())));
    const std::vector<float>& got = p.rig.run(600, kOut);
    EXPECT_TRUE(qvtest::sameBits(got, kPlayAt, readsAt(a, run(0, 99))));
    // Position 100 is clamped to 49, the new last frame, which plays once: the run ends.
    EXPECT_EQ(qvtest::floatBits(b[0]), qvtest::floatBits(got[kPlayAt + 100]));
    EXPECT_TRUE(qvtest::silentFrames(got, kPlayAt + 101, got.size()));
}

// Play false stops at once; play true again, without reset on play, resumes where it stopped.
TEST_P(Players, StopAndResume)
{
    const std::vector<float> s = testSample(300);
    PlayCase c;
    c.resetOnPlay = false;
    Player p(s, c, block());
    p.rig.set(kPlay, kPlayAt + 50, qvh::bytesOfBool(false));
    p.rig.set(kPlay, kPlayAt + 80, qvh::bytesOfBool(true));
    const std::vector<float>& got = p.rig.run(600, kOut);
    EXPECT_TRUE(qvtest::sameBits(got, kPlayAt, readsAt(s, run(0, 49))));
    EXPECT_TRUE(qvtest::silentFrames(got, kPlayAt + 50, kPlayAt + 80));
    EXPECT_TRUE(qvtest::sameBits(got, kPlayAt + 80, readsAt(s, run(50, 299))));
}

// Reset while stopped moves the position to the start and reports it; with a negative speed to
// the end.
TEST_P(Players, ResetWhileStoppedReportsThePosition)
{
    for (float speed : {0.1f, -0.1f})
    {
        PlayCase c;
        c.start = 30, c.end = 200, c.speed = speed;
        Player p(testSample(300), c, block());
        p.rig.set(kPlay, kPlayAt + 10, qvh::bytesOfBool(false));
        p.rig.set(kReset, kPlayAt + 40, qvh::bytesOfBool(true));
        qvtest::PinLog& position = p.rig.log(kPosition);
        p.rig.run(400, kOut);
        ASSERT_FALSE(position.entries.empty());
        EXPECT_EQ(kPlayAt + 40, position.entries.back().frame) << speed;
        EXPECT_EQ(speed < 0 ? 200 : 30, qvtest::valueOf<int32_t>(position.last())) << speed;
    }
}

// A NaN speed holds the position for its frames; infinite speeds jump to the other end (loop)
// or end the run at the end they run into; a NaN sample rate is the host's rate.
TEST_P(Players, SpeedsAndRatesThatAreNotNumbers)
{
    const std::vector<float> s = testSample(300);
    {
        PlayCase c;
        c.constantSpeed = false;
        Player p(s, c, block());
        std::vector<float> speed(static_cast<size_t>(kPlayAt + 100), 0.1f);
        speed.insert(speed.end(), 20, kNaN);
        speed.insert(speed.end(), 400, 0.1f);
        p.rig.samples(kSpeed, speed);
        const std::vector<float>& got = p.rig.run(600, kOut);
        std::vector<float> path = run(0, 100);
        path.insert(path.end(), 20, 100.0f);
        const std::vector<float> rest = run(101, 299);
        path.insert(path.end(), rest.begin(), rest.end());
        EXPECT_TRUE(qvtest::sameBits(got, kPlayAt, readsAt(s, path)));
    }
    for (bool loop : {true, false})
    {
        PlayCase c;
        c.loop = loop, c.speed = kInf;
        Player p(s, c, block());
        qvtest::PinLog& position = p.rig.log(kPosition);
        const std::vector<float>& got = p.rig.run(400, kOut);
        // Past the end: a loop jumps back to the start, again and again; a one-shot plays the
        // start frame and ends at the end.
        for (int k = 0; k < (loop ? 100 : 1); ++k)
            ASSERT_EQ(qvtest::floatBits(s[0]), qvtest::floatBits(got[size_t(kPlayAt + k)])) << k;
        if (!loop)
        {
            EXPECT_TRUE(qvtest::silentFrames(got, kPlayAt + 1, got.size()));
            EXPECT_EQ(299, qvtest::valueOf<int32_t>(position.last()));
        }
    }
    {
        PlayCase c;
        Player p(s, c, block());
        p.rig.init(kRate, qvh::bytesOf(kNaN));
        EXPECT_TRUE(qvtest::sameBits(p.rig.run(600, kOut), kPlayAt, readsAt(s, run(0, 299))));
    }
    {
        // A sample rate of twice the host's doubles the speed.
        PlayCase c;
        Player p(s, c, block());
        p.rig.init(kRate, qvh::bytesOf(96000.0f));
        EXPECT_TRUE(qvtest::sameBits(p.rig.run(600, kOut), kPlayAt, readsAt(s, run(0, 298, 1, 2))));
    }
}

// The position output at the end of every call lies in [start, end], whatever the speed.
TEST_P(Players, PositionOutputStaysInTheRange)
{
    std::vector<float> speed;
    for (int k = 0; k < 3000; ++k)
        speed.push_back(k % 3 == 0 ? 1e30f : k % 3 == 1 ? -7.3f : 0.37f);
    for (bool loop : {true, false})
    {
        PlayCase c;
        c.start = 17, c.end = 123, c.loop = loop, c.constantSpeed = false;
        Player p(testSample(300), c, block());
        p.rig.samples(kSpeed, speed);
        qvtest::PinLog& position = p.rig.log(kPosition);
        p.rig.run(3000, kOut);
        for (const auto& e : position.entries)
        {
            const int32_t v = qvtest::valueOf<int32_t>(e.data);
            EXPECT_TRUE(v == 0 || (v >= 17 && v <= 123)) << v << " at " << e.frame;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Players, ::testing::ValuesIn(qvtest::blockSizes()));

// --- the older player ---

enum
{
    kOldSample = 0,
    kOldGate = 1,
    kOldPitch = 2,
    kOldReverse = 3,
    kOldStart = 4,
    kOldRate = 5,
    kOldMute = 6,
    kOldOut = 7,
    kOldPosition = 8
};

struct OldPlayer
{
    DspRig rig;
    OldPlayer(const std::vector<float>& sample, int block,
              std::vector<std::pair<double, double>> gates)
        : rig("QV_AudioPlayer", block)
    {
        rig.init(kOldSample, qvh::bytesOfFloats(sample));
        qvh::Signal g;
        g.kind = qvh::Signal::Gate;
        for (auto [on, off] : gates)
            g.gates.emplace_back(on / 48000.0, off / 48000.0);
        rig.engine->addSignal(rig.pin(kOldGate), g);
        rig.record(kOldOut);
    }
};

class OldPlayer_ : public qvtest::PackTest<::testing::TestWithParam<int>>
{
};

// Reverse: a rising gate plays from the last frame down to the start frame, then silence; a
// falling gate silences at once and reports the last played position.
TEST_P(OldPlayer_, ReverseRunAndRelease)
{
    const int block = GetParam();
    const std::vector<float> s = testSample(300);
    {
        OldPlayer p(s, block, {{100, 100000}});
        p.rig.init(kOldReverse, qvh::bytesOfBool(true));
        p.rig.init(kOldStart, qvh::bytesOf(int32_t(20)));
        qvtest::PinLog& position = p.rig.log(kOldPosition);
        const std::vector<float>& got = p.rig.run(800, kOldOut);
        EXPECT_TRUE(qvtest::silentFrames(got, 0, 100));
        EXPECT_TRUE(qvtest::sameBits(got, 100, readsAt(s, run(299, 20, 1, -1))));
        EXPECT_TRUE(qvtest::silentFrames(got, 100 + 280, got.size()));
        EXPECT_EQ(20, qvtest::valueOf<int32_t>(position.last()));
        EXPECT_EQ(100 + 280, position.entries.back().frame);
    }
    {
        // Forward from the start frame at 0 V, the gate falling after 50 frames; the next rise
        // restarts from the start frame.
        OldPlayer p(s, block, {{100, 150}, {300, 100000}});
        p.rig.init(kOldStart, qvh::bytesOf(int32_t(5)));
        qvtest::PinLog& position = p.rig.log(kOldPosition);
        const std::vector<float>& got = p.rig.run(700, kOldOut);
        EXPECT_TRUE(qvtest::sameBits(got, 100, readsAt(s, run(5, 54))));
        EXPECT_TRUE(qvtest::silentFrames(got, 150, 300));
        EXPECT_TRUE(qvtest::sameBits(got, 300, readsAt(s, run(5, 299))));
        // Reports: the trigger point at each rise, the last played frame at each stop.
        std::vector<std::pair<int64_t, int32_t>> reports;
        for (const auto& e : position.entries)
            reports.emplace_back(e.frame, qvtest::valueOf<int32_t>(e.data));
        const std::vector<std::pair<int64_t, int32_t>> want = {
            {0, 0}, {100, 5}, {150, 54}, {300, 5}, {300 + 295, 299}};
        EXPECT_EQ(want, reports);
    }
}

// +1 V doubles the speed; a rate pin of 1.0 or less is the host's rate; mute silences and a new
// sample while muted stays silent.
TEST_P(OldPlayer_, PitchRateAndMute)
{
    const int block = GetParam();
    const std::vector<float> s = testSample(300);
    {
        OldPlayer p(s, block, {{10, 100000}});
        p.rig.constant(kOldPitch, 0.1f);
        p.rig.init(kOldRate, qvh::bytesOf(1.0f));
        const std::vector<float>& got = p.rig.run(400, kOldOut);
        EXPECT_TRUE(qvtest::sameBits(got, 10, readsAt(s, run(0, 298, 1, 2))));
        EXPECT_TRUE(qvtest::silentFrames(got, 160, got.size()));
    }
    {
        OldPlayer p(s, block, {{10, 100000}});
        p.rig.set(kOldMute, 60, qvh::bytesOfBool(true));
        p.rig.set(kOldSample, 90, qvh::bytesOfFloats(s));
        const std::vector<float>& got = p.rig.run(400, kOldOut);
        EXPECT_TRUE(qvtest::sameBits(got, 10, readsAt(s, run(0, 49))));
        EXPECT_TRUE(qvtest::silentFrames(got, 60, got.size()));
    }
}

// No run: a start at or beyond the last frame, an empty or misaligned blob. (A one-frame sample
// has no trigger point either, but the position starts at 0, inside it: the first rise plays that
// frame once.)
TEST_P(OldPlayer_, NothingToPlayIsSilent)
{
    const std::vector<float> s = testSample(300);
    struct Case
    {
        qvh::Bytes blob;
        int start;
    };
    qvh::Bytes odd = qvh::bytesOfFloats(s);
    odd.resize(odd.size() - 2);
    const Case cases[] = {
        {qvh::bytesOfFloats(s), 299}, {qvh::bytesOfFloats(s), 5000}, {qvh::Bytes(), 0}, {odd, 0}};
    for (const Case& c : cases)
    {
        OldPlayer p(s, GetParam(), {{10, 100000}});
        p.rig.init(kOldSample, c.blob);
        p.rig.init(kOldStart, qvh::bytesOf(int32_t(c.start)));
        const std::vector<float>& got = p.rig.run(400, kOldOut);
        EXPECT_TRUE(qvtest::silentFrames(got, 0, got.size()))
            << c.blob.size() << " bytes, start " << c.start;
    }
    OldPlayer p(s, GetParam(), {{10, 20}, {30, 100000}});
    p.rig.init(kOldSample, qvh::bytesOfFloats({0.5f}));
    const std::vector<float>& got = p.rig.run(400, kOldOut);
    EXPECT_EQ(0.5f, got[10]);
    EXPECT_TRUE(qvtest::silentFrames(got, 11, got.size()));
}

// Reports every 1600 frames (about 1/30 s at 48 kHz) while playing.
TEST_P(OldPlayer_, ReportsAboutThirtyTimesASecond)
{
    OldPlayer p(testSample(10000), GetParam(), {{0, 100000}});
    qvtest::PinLog& position = p.rig.log(kOldPosition);
    p.rig.run(6000, kOldOut);
    std::vector<std::pair<int64_t, int32_t>> reports;
    for (const auto& e : position.entries)
        if (e.frame < 6000)
            reports.emplace_back(e.frame, qvtest::valueOf<int32_t>(e.data));
    const std::vector<std::pair<int64_t, int32_t>> want = {
        {0, 0}, {1599, 1599}, {3199, 3199}, {4799, 4799}};
    EXPECT_EQ(want, reports);
}

INSTANTIATE_TEST_SUITE_P(Blocks, OldPlayer_, ::testing::ValuesIn(qvtest::blockSizes()));

} // namespace
