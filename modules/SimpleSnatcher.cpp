// QV_SimpleSnatcher: reads a sample at a position given by an audio signal, frame by frame, with
// Catmull-Rom cubic interpolation between frames (neighbours outside the sample read 0.0).
// Driven by a ramp it plays the sample; driven by any other signal it is a lookup table or a
// waveshaper. The position is normalised (0 .. 1 spans the whole sample) or in frames (input *
// 10, so 1 V is one frame), and limited to the sample: below it reads the first frame, beyond
// it the last. A position that is not a number reads the first frame.
//
// While the position input is settled, so is the output: a new sample or scale re-announces it
// (a streaming stop carries the new constant value to what is connected).
#include "DspKernels.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cstdint>
#include <vector>

class QV_SimpleSnatcher final : public MpBase2
{
    // Pins, in index order.
    qv::SampleInPin pinSample;
    AudioInPin pinPosition;
    EnumInPin pinScale; // 1 normalised, anything else frames
    AudioOutPin pinOutput;

    bool normalised_ = false;

public:
    QV_SimpleSnatcher()
    {
        initializePin(pinSample);
        initializePin(pinPosition);
        initializePin(pinScale);
        initializePin(pinOutput);
        setSubProcess(&QV_SimpleSnatcher::subProcess);
    }

    void onSetPins() override
    {
        if ((pinSample.isUpdated() || pinScale.isUpdated()) && !pinPosition.isStreaming())
            pinOutput.setStreaming(false);
        if (pinScale.isUpdated())
            normalised_ = pinScale.getValue() == 1;
        if (pinPosition.isUpdated())
            pinOutput.setStreaming(pinPosition.isStreaming());
    }

    void subProcess(int sampleFrames)
    {
        const float* in = pinPosition.getBuffer();
        float* out = pinOutput.getBuffer();
        const std::vector<float>& frames = pinSample.getValue();
        const int32_t n = static_cast<int32_t>(frames.size());
        if (n == 0)
        {
            qv::silence(out, sampleFrames);
            return;
        }
        const float* data = frames.data();
        const float scale = normalised_ ? static_cast<float>(n - 1) : 10.0f;
        for (int k = 0; k < sampleFrames; ++k)
            out[k] = qv::cubicAtLimitedPosition<qv::Edge::Zero>(data, n, in[k] * scale);
    }
};

namespace
{
auto r = gmpi::Register<QV_SimpleSnatcher>::withId(L"QV_SimpleSnatcher");
}
