// The example patches of the players, the table oscillator and the block sampler run clean
// through the patch reader and the engine and write what their comments say.
#include "DspKernels.h"
#include "Patch.h"
#include "wav_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// Runs examples/NAME in a folder of its own (beside an input.wav like the one
// make-example-wavs.sh writes) and returns that folder.
std::string runExample(const wavfx::TempDir& dir, const std::string& name)
{
    const auto& b = qvtest::pack();
    std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/examples/" + name, dir.path(name));
    std::vector<float> input(4096);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(static_cast<float>(i) * 6.2831853f * 4.0f / 4096.0f);
    wavmod::writeWav(dir.path("input.wav"), {input}, 48000);
    const qvh::Patch p = qvh::readPatchFile(dir.path(name), b.descriptions, dir.path("out"));
    qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    const qvh::RunResult r = qvh::runPatch(p, e);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(e.faults().empty()) << e.faults().front();
    return dir.path("out");
}

double rms(const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0;
    for (size_t k = from; k < to; ++k)
        s += double(v[k]) * v[k];
    return std::sqrt(s / double(to - from));
}

TEST(PlaybackExamples, TableOscillatorSweep)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    wavfx::TempDir dir;
    const std::string out = runExample(dir, "lutosc-sweep.json");
    const wavmod::FileContent f = wavmod::readWav(out + "/lutosc-sweep.wav");
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(2, f.wav.channelCount);
    ASSERT_EQ(48000 * 7 / 2, f.wav.frameCount);
    // Sounding from start to end: the sawtooth at 0.5 of its 1.0 peak.
    const std::vector<float>& osc = f.wav.channels[1];
    EXPECT_NEAR(0.5 / std::sqrt(3.0), rms(osc, 0, 12000), 0.02);
    EXPECT_GT(rms(osc, osc.size() - 12000, osc.size()), 0.1);
}

// Every frame as the player's rules give it: from position 0, read by the shared cubic kernel,
// then moved by speed x 10 (the loader's rate equals the host's: ratio 1), jumping to the other
// end of the range 0 .. 4095 when it leaves it; 0.15 on the speed pin for one second, then -0.05.
// Compared bit for bit with what the 16-bit file holds of each frame.
TEST(PlaybackExamples, PlayerForwardThenBackward)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    wavfx::TempDir dir;
    const std::string out = runExample(dir, "player-forward-backward.json");
    const wavmod::FileContent f = wavmod::readWav(out + "/player-forward-backward.wav");
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(96000, f.wav.frameCount);
    const wavmod::FileContent in = wavmod::readWav(dir.path("input.wav"));
    ASSERT_TRUE(in.ok);
    const std::vector<float>& sample = in.wav.channels[0];
    const float start = 0.0f, end = static_cast<float>(sample.size() - 1);
    float position = start;
    int wrapsForward = 0, wrapsBackward = 0;
    for (size_t i = 0; i < 96000; ++i)
    {
        const float want = qv::cubicAtLimitedPosition<qv::Edge::Clamp>(
            sample.data(), static_cast<int32_t>(sample.size()), position);
        // As the 16-bit file holds it: written as the value x 32767 truncated, read back / 32768.
        const float held =
            static_cast<float>(static_cast<int>(std::min(1.0f, std::max(-1.0f, want)) * 32767.0f)) /
            32768.0f;
        ASSERT_EQ(f.wav.channels[0][i], held) << "frame " << i;
        const float speed = i < 48000 ? 0.15f : -0.05f;
        const float next = speed * 10.0f * 1.0f + position;
        wrapsForward += next > end ? 1 : 0;
        wrapsBackward += next < start ? 1 : 0;
        position = next < start ? end : (next > end ? start : next);
    }
    // Both directions ran through the range more than once: 72000 frames of the sample forward,
    // 24000 backward from where the forward run stopped.
    EXPECT_EQ(wrapsForward, 17);
    EXPECT_EQ(wrapsBackward, 6);
    EXPECT_TRUE(std::filesystem::exists(out + "/player-position.jsonl"));
}

TEST(PlaybackExamples, BlockSamplerCaptures)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    wavfx::TempDir dir;
    const std::string out = runExample(dir, "block-sampler-captures.json");
    std::vector<std::vector<float>> blocks;
    for (const char* name : {"/block-0001.wav", "/block-0002.wav", "/block-0003.wav"})
    {
        const wavmod::FileContent f = wavmod::readWav(out + name);
        ASSERT_TRUE(f.ok) << name;
        ASSERT_EQ(4800, f.wav.frameCount) << name;
        blocks.push_back(f.wav.channels[0]);
    }
    EXPECT_FALSE(std::filesystem::exists(out + "/block-0004.wav"));
    // 0.1 s of a 440 Hz cycle is 44 whole periods: each block starts where the last one did.
    for (size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(blocks[0][k], blocks[2][k], 1e-4) << k;
    const wavmod::FileContent saved = wavmod::readWav(out + "/captured.wav");
    ASSERT_TRUE(saved.ok);
    ASSERT_EQ(4800, saved.wav.frameCount);
    EXPECT_EQ(24, saved.wav.bitDepth);
    for (size_t k = 0; k < 4800; ++k)
        ASSERT_NEAR(blocks[2][k], saved.wav.channels[0][k], 1e-6) << k;
}

} // namespace
