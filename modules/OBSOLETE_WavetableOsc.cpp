// QV_WTOsc: the older table oscillator. It reads and plays the table as QV_LUTOsc does (the
// table copy with running sums, sync, phase modulation, the cubic read and the mean over the
// stretch travelled, the 0.5 output factor) and differs only in its pins and in three details:
// - the sample comes through the SDK's plain blob pin (a non-zero size that is a multiple of 4,
//   with data, is a sample of size / 4 frames) and the on switch is an enum pin, the last input;
// - the one block routine runs from construction; it writes zeros unless the module is on and
//   its output is marked streaming;
// - the volts value is limited before use, to [0, r/2] Hz in linear mode (r the host rate) and
//   to [0, 10] V in exponential mode, and the increment is recomputed whenever the limited value
//   changes.
// Inputs that are not numbers are treated as QV_LUTOsc treats them (a NaN pitch leaves the
// increment in force); see there. The table keeps its capacity as in QV_LUTOsc.
#include "DspKernels.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cstdint>
#include <vector>

class QV_WTOsc final : public MpBase2
{
    // Pins, in index order.
    BlobInPin pinSample;
    AudioInPin pinSync;
    AudioInPin pinPitch;        // volts = value * 10
    EnumInPin pinFrequencyMode; // 0 linear, anything else exponential
    AudioInPin pinPhaseMod;
    IntInPin pinFirst;
    IntInPin pinLast;
    EnumInPin pinOn; // 0 off, anything else on
    AudioOutPin pinOutput;

    qv::TableOscillator<std::vector<qv::TableEntry>> osc_;
    bool linear_ = false;
    bool on_ = false;

public:
    QV_WTOsc()
    {
        initializePin(pinSample);
        initializePin(pinSync);
        initializePin(pinPitch);
        initializePin(pinFrequencyMode);
        initializePin(pinPhaseMod);
        initializePin(pinFirst);
        initializePin(pinLast);
        initializePin(pinOn);
        initializePin(pinOutput);
        setSubProcess(&QV_WTOsc::subProcess);
    }

    void onSetPins() override
    {
        if (pinFrequencyMode.isUpdated())
        {
            linear_ = pinFrequencyMode.getValue() == 0;
            osc_.force = true;
        }
        if (pinOn.isUpdated())
        {
            on_ = pinOn.getValue() != 0;
            pinOutput.setStreaming(on_);
        }
        if (pinSample.isUpdated() || pinFirst.isUpdated() || pinLast.isUpdated())
            rebuildTable();
    }

    void subProcess(int sampleFrames)
    {
        float* out = pinOutput.getBuffer();
        if (!on_ || !pinOutput.isStreaming() || osc_.entries == 0)
        {
            qv::silence(out, sampleFrames);
            return;
        }
        const float rate = getSampleRate();
        const float top = linear_ ? rate / 2.0f : 10.0f;
        osc_.run(pinPitch.getBuffer(), pinSync.getBuffer(), pinPhaseMod.getBuffer(), out,
                 sampleFrames, rate, linear_, rate / 2.0f,
                 [top](float volts) { return volts > 0.0f ? (volts < top ? volts : top) : 0.0f; });
    }

private:
    void rebuildTable()
    {
        const int32_t size = pinSample.getValue().getSize();
        const float* data = reinterpret_cast<const float*>(pinSample.getValue().getData());
        osc_.rebuild(data, qv::plainBlobFrames(size, data), pinFirst.getValue(),
                     pinLast.getValue());
    }
};

namespace
{
auto r = gmpi::Register<QV_WTOsc>::withId(L"QV_WTOsc");
}
