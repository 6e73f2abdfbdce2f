// QV_BlockSampler and QV_SimpleSnatcher through the bundle and the reference host, at several
// block sizes: single and continuous captures with their timing, the length limits, restarts;
// the snatcher's scales, its limits at both ends, positions that are not numbers, and the
// re-announced constant output.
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

// --- block sampler ---

enum
{
    kCapture = 0,
    kLength = 1,
    kSignal = 2,
    kMode = 3,
    kBlock = 4
};

struct Published
{
    int64_t frame;
    int first, count; // the input frames the block holds: the signal is the frame index
    bool operator==(const Published& o) const
    {
        return frame == o.frame && first == o.first && count == o.count;
    }
};

void PrintTo(const Published& p, std::ostream* os)
{
    *os << "{at " << p.frame << ": " << p.first << " + " << p.count << "}";
}

struct CaptureCase
{
    const char* name;
    int length;
    int mode;
    std::vector<std::pair<int64_t, bool>> triggers; // capture pin values by frame
    std::vector<std::pair<int64_t, int>> lengths;   // later lengths by frame
    int64_t frames;
    std::vector<Published> want;
};

void PrintTo(const CaptureCase& c, std::ostream* os)
{
    *os << c.name;
}

const CaptureCase kCaptureCases[] = {
    {"Single", 100, 0, {{10, true}}, {}, 600, {{110, 10, 100}}},
    {"SingleHeldStillOneBlock", 100, 0, {{10, true}, {500, false}}, {}, 600, {{110, 10, 100}}},
    // Back to back while held; the block in progress when the trigger falls is completed.
    {"Continuous",
     100,
     1,
     {{10, true}, {350, false}},
     {},
     800,
     {{110, 10, 100}, {210, 110, 100}, {310, 210, 100}, {410, 310, 100}}},
    {"ContinuousFallingAtACompletion",
     100,
     1,
     {{10, true}, {210, false}},
     {},
     800,
     {{110, 10, 100}, {210, 110, 100}}},
    {"ShortLengthIs64", 10, 0, {{10, true}}, {}, 300, {{74, 10, 64}}},
    {"NegativeLengthIs64", -5, 0, {{0, true}}, {}, 300, {{64, 0, 64}}},
    {"LongLengthIs262144", 1000000, 0, {{0, true}}, {}, 262144 + 100, {{262144, 0, 262144}}},
    // A new true restarts the block from its frame.
    {"RetriggerRestarts", 100, 0, {{10, true}, {50, true}}, {}, 600, {{150, 50, 100}}},
    // A true at the very frame a block is published: that block is sent, the next one starts.
    {"RetriggerAtTheCompletion",
     100,
     0,
     {{10, true}, {110, true}},
     {},
     600,
     {{110, 10, 100}, {210, 110, 100}}},
    // A new length discards the frames captured so far; capture goes on with the new length.
    {"LengthChangeDiscards", 100, 0, {{10, true}}, {{50, 80}}, 600, {{130, 50, 80}}},
    // Also a block completed at the very frame the new length arrives: one trigger, one block.
    {"LengthChangeAtTheCompletionDiscards",
     100,
     0,
     {{10, true}},
     {{110, 200}},
     600,
     {{310, 110, 200}}},
};

class BlockSamplerCaptures
    : public qvtest::PackTest<::testing::TestWithParam<std::tuple<CaptureCase, int>>>
{
};

TEST_P(BlockSamplerCaptures, PublishesTheFramesAtTheFrameAfter)
{
    const auto& [c, block] = GetParam();
    DspRig rig("QV_BlockSampler", block);
    rig.init(kLength, qvh::bytesOf(int32_t(c.length)));
    rig.init(kMode, qvh::bytesOf(int32_t(c.mode)));
    std::vector<float> signal(static_cast<size_t>(c.frames + 4096));
    for (size_t k = 0; k < signal.size(); ++k)
        signal[k] = static_cast<float>(k);
    rig.samples(kSignal, signal);
    for (const auto& [frame, v] : c.triggers)
        rig.set(kCapture, frame, qvh::bytesOfBool(v));
    for (const auto& [frame, v] : c.lengths)
        rig.set(kLength, frame, qvh::bytesOf(int32_t(v)));
    qvtest::PinLog& blocks = rig.log(kBlock);
    rig.engine->run(c.frames);

    std::vector<Published> got;
    for (const auto& e : blocks.entries)
    {
        const std::vector<float> v = qvtest::floatsOf(e.data);
        if (v.empty())
            continue; // the empty sample sent at start
        Published p{e.frame, static_cast<int>(v[0]), static_cast<int>(v.size())};
        for (size_t k = 0; k < v.size(); ++k)
            ASSERT_EQ(v[0] + static_cast<float>(k), v[k])
                << "a gap inside the block at " << e.frame;
        got.push_back(p);
    }
    EXPECT_EQ(c.want, got);
    EXPECT_TRUE(rig.engine->faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BlockSamplerCaptures,
                         ::testing::Combine(::testing::ValuesIn(kCaptureCases),
                                            ::testing::ValuesIn(qvtest::blockSizes())),
                         [](const auto& i)
                         {
                             return std::string(std::get<0>(i.param).name) + "_block" +
                                    std::to_string(std::get<1>(i.param));
                         });

// --- simple snatcher ---

enum
{
    kSample = 0,
    kPosition = 1,
    kScale = 2,
    kOut = 3
};

std::vector<float> elevenFrames()
{
    return {0.3f, -0.2f, 0.9f, 0.45f, -0.6f, 0.125f, 0.7f, -0.35f, 0.05f, 0.8f, -0.9f};
}

struct SnatchCase
{
    int scale; // 1 normalised, else frames
    float input;
    int32_t i; // the split the read is expected at
    float x;
};

class SnatcherReads : public qvtest::PackTest<::testing::TestWithParam<int>>
{
};

TEST_P(SnatcherReads, ScalesAndLimits)
{
    const std::vector<float> s = elevenFrames();
    const SnatchCase cases[] = {
        {1, 0.5f, 5, 0.0f},  // normalised: 0.5 of 10 frames is frame 5 exactly
        {0, 0.25f, 2, 0.5f}, // frames: 0.25 * 10 = 2.5, the cubic of frames 1 to 4
        {0, 0.3f, 3, 0.0f},  // 3 V is frame 3
        {7, 0.25f, 2, 0.5f}, // any scale other than 1 is frames
        {1, -0.2f, 0, 0.0f}, // below the sample: frame 0
        {0, 5.0f, 10, 0.0f}, // beyond it: the last frame
        {1, 1.0f, 10, 0.0f}, // normalised 1 is the last frame
        {1, 0.97f, 9, 0.7f}, // near the end the neighbour beyond the sample reads 0
        {1, kNaN, 0, 0.0f},  // not a number: frame 0
        {0, kInf, 10, 0.0f}, // infinities: the ends
        {0, -kInf, 0, 0.0f},
    };
    for (const SnatchCase& c : cases)
    {
        DspRig rig("QV_SimpleSnatcher", GetParam());
        rig.init(kSample, qvh::bytesOfFloats(s));
        rig.init(kScale, qvh::bytesOf(int32_t(c.scale)));
        rig.constant(kPosition, c.input);
        rig.record(kOut);
        const std::vector<float>& got = rig.run(200, kOut);
        // The split the module makes, in single precision (both scales are 10 on 11 frames).
        const float x = c.x == 0.0f ? 0.0f : c.input * 10.0f - static_cast<float>(c.i);
        const float want = qv::cubicAt<qv::Edge::Zero>(s.data(), 11, c.i, x);
        if (c.x == 0.0f) // a whole frame reads that frame exactly
        {
            ASSERT_EQ(qvtest::floatBits(s[static_cast<size_t>(c.i)]), qvtest::floatBits(want));
        }
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(qvtest::floatBits(want), qvtest::floatBits(got[k]))
                << "scale " << c.scale << ", input " << c.input << ", frame " << k;
    }
}

TEST_P(SnatcherReads, EmptySampleAndTheReannouncedOutput)
{
    DspRig rig("QV_SimpleSnatcher", GetParam());
    rig.init(kSample, qvh::bytesOfFloats({}));
    rig.constant(kPosition, 0.5f);
    rig.set(kSample, 300, qvh::bytesOfFloats(elevenFrames()));
    rig.set(kScale, 600, qvh::bytesOf(int32_t(0)));
    rig.record(kOut);
    qvtest::PinLog& streaming = rig.log(kOut);
    const std::vector<float>& got = rig.run(900, kOut);
    EXPECT_TRUE(qvtest::silentFrames(got, 0, 300));
    EXPECT_EQ(qvtest::floatBits(elevenFrames()[5]), qvtest::floatBits(got[300]));
    EXPECT_EQ(qvtest::floatBits(elevenFrames()[5]), qvtest::floatBits(got[599]));
    EXPECT_EQ(qvtest::floatBits(elevenFrames()[5]), qvtest::floatBits(got[600])); // 5 V
    // Each change with the position settled is announced as a settled output at its frame.
    std::vector<int64_t> stops;
    for (const auto& e : streaming.entries)
        if (e.data.at(0) == 0 && e.frame > 0)
            stops.push_back(e.frame);
    EXPECT_EQ((std::vector<int64_t>{300, 600}), stops);
}

// A 4-byte blob is the empty sample (silence); two frames read with zeros beyond both ends.
TEST_P(SnatcherReads, TinySamples)
{
    for (int frames : {1, 2})
    {
        const std::vector<float> s = {0.75f, -0.5f};
        DspRig rig("QV_SimpleSnatcher", GetParam());
        rig.init(kSample, qvh::bytesOfFloats(std::vector<float>(s.begin(), s.begin() + frames)));
        rig.constant(kPosition, 0.5f);
        rig.record(kOut);
        const std::vector<float>& got = rig.run(100, kOut);
        const float want = frames == 1 ? 0.0f : qv::catmullRom(0.0f, 0.75f, -0.5f, 0.0f, 0.5f);
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(qvtest::floatBits(want), qvtest::floatBits(got[k])) << frames << " frames";
    }
}

// A moving position makes the output stream; the read follows it frame by frame.
TEST_P(SnatcherReads, FollowsAMovingPosition)
{
    std::vector<float> frames(1000);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = std::sin(0.05f * static_cast<float>(k));
    std::vector<float> ramp;
    for (int k = 0; k < 1500; ++k)
        ramp.push_back(static_cast<float>(k) / 1200.0f - 0.1f);
    DspRig rig("QV_SimpleSnatcher", GetParam());
    rig.init(kSample, qvh::bytesOfFloats(frames));
    rig.samples(kPosition, ramp);
    rig.record(kOut);
    qvtest::PinLog& streaming = rig.log(kOut);
    const std::vector<float>& got = rig.run(1500, kOut);
    for (size_t k = 0; k < ramp.size(); ++k)
        ASSERT_EQ(qvtest::floatBits(qv::cubicAtLimitedPosition<qv::Edge::Zero>(frames.data(), 1000,
                                                                               ramp[k] * 999.0f)),
                  qvtest::floatBits(got[k]))
            << k;
    ASSERT_FALSE(streaming.entries.empty());
    EXPECT_EQ(1, streaming.entries[1].data.at(0));
}

INSTANTIATE_TEST_SUITE_P(Blocks, SnatcherReads, ::testing::ValuesIn(qvtest::blockSizes()));

} // namespace
