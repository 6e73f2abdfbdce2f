// The demo is the README's first impression: its render must not click. A click is a jump
// between neighbouring frames that the sample itself cannot make: at the pitches played, the
// largest step between neighbouring frames of the render stays within the largest step inside
// the sample, scaled by the fastest playback rate. Note starts, note ends, loop wraps and
// ping-pong turns all have to join without a jump for that to hold.

#include "WavFile32.h"
#include "mp_sdk_string.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

qv::WavFile32 readWav(const std::string& path)
{
    qv::WavFile32 wav;
    EXPECT_TRUE(wav._loadWav(gmpi::Utf8ToWstring(path))) << path;
    EXPECT_EQ(wav.channelCount, 1) << path;
    if (wav.channels.empty())
        wav.channels.emplace_back();
    return wav;
}

// The largest step between neighbouring values, and the frame after which it lies.
float largestStep(const std::vector<float>& v, size_t* where = nullptr)
{
    float largest = 0.0f;
    for (size_t k = 1; k < v.size(); ++k)
    {
        const float step = std::fabs(v[k] - v[k - 1]);
        if (step > largest)
        {
            largest = step;
            if (where)
                *where = k - 1;
        }
    }
    return largest;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Demo, TheRenderHasNoStepTheSampleCannotMake)
{
    wavfx::TempDir dir;
    const std::string out = dir.path("demo");
    const std::string command =
        std::string(QVHOST_PATH) + " demo --out " + out + " >" + dir.path("log") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << fileText(dir.path("log"));

    const qv::WavFile32 sample = readWav(out + "/sample-osc-demo-sample.wav");
    const qv::WavFile32 pitch = readWav(out + "/sample-osc-demo-pitch.wav");
    const qv::WavFile32 render = readWav(out + "/sample-osc-demo.wav");
    ASSERT_GT(render.frameCount, 0);

    // The sample begins and ends at rest, so a note starts and runs out without a jump.
    const std::vector<float>& s = sample.channels[0];
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.front(), 0.0f);
    EXPECT_EQ(s.back(), 0.0f);

    // Pitch is 0.1 per volt, 1 V per octave: the fastest rate the sample is played at.
    const std::vector<float>& p = pitch.channels[0];
    const float highest = *std::max_element(p.begin(), p.end());
    const double fastest = std::pow(2.0, highest * 10.0);
    // The render is 16-bit: each of two neighbouring frames may be off by half a step of that.
    const double quantisation = 1.0 / 32768.0;
    const double allowed = largestStep(s) * fastest + quantisation;

    size_t at = 0;
    const float worst = largestStep(render.channels[0], &at);
    EXPECT_LE(worst, allowed) << "a step of " << worst << " after frame " << at << " ("
                              << static_cast<double>(at) / render.sampleRate
                              << " s); the sample's largest step at the fastest rate is "
                              << allowed;
}

} // namespace
