// QV_LUTOsc: plays a stretch of a sample as one period of a waveform at a frequency in volts,
// with hard sync and phase modulation. The stretch is copied into a table with running sums
// (qv::TableEntry); where the read position moves by more than one entry per frame the output is
// the mean of the waveform over the stretch travelled, below that a Catmull-Rom cubic read of
// the circular table (qv::TableReadHead). The output is the value read times 0.5.
//
// Allocation: the table keeps its capacity, so a new sample whose stretch is no longer than the
// longest one so far allocates nothing; a longer one grows the table inside onSetPins (when
// that fails the module has no table and outputs zeros). The sample pin keeps its own copy.
//
// Inputs that are not numbers, as this module treats them:
// - a pitch that is NaN counts as unchanged: the increment in force stays (computed from the
//   last numeric volts value, 0 V when none came yet); +-infinity is limited like any value;
// - a phase modulation that is NaN counts as 0, +-infinity is limited to +-1;
// - a sync input that is NaN is not above 0, and as the previous sync value it is not 0 or
//   below, so it neither restarts the phase nor arms the next rise;
// - a host rate of 0 or less, or not a number, gives an increment of 0 (the phase holds).
// Whatever the inputs, a frame reads at most a constant number of table entries, all inside the
// table: several whole turns in one frame (only a host rate far below the frequency gives them)
// are counted as whole table sums, never looped over.
#include "DspKernels.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cstdint>
#include <vector>

class QV_LUTOsc final : public MpBase2
{
    // Pins, in index order.
    BoolInPin pinOn;
    qv::SampleInPin pinSample;
    AudioInPin pinSync;         // a rise from 0 or below to above 0 restarts the phase
    AudioInPin pinPitch;        // volts = value * 10
    EnumInPin pinFrequencyMode; // 0 linear (V Hz), anything else exponential (5 V = 440 Hz)
    AudioInPin pinPhaseMod;     // -1 .. 1: up to one table length either way
    IntInPin pinFirst;          // first frame of the table in the sample
    IntInPin pinLast;           // last frame; outside [0, n - 1]: the sample's last frame
    AudioOutPin pinOutput;

    // The table copy, the read head and the increment in force.
    qv::TableOscillator<std::vector<qv::TableEntry>> osc_;
    bool linear_ = false;

public:
    QV_LUTOsc()
    {
        initializePin(pinOn);
        initializePin(pinSample);
        initializePin(pinSync);
        initializePin(pinPitch);
        initializePin(pinFrequencyMode);
        initializePin(pinPhaseMod);
        initializePin(pinFirst);
        initializePin(pinLast);
        initializePin(pinOutput);
    }

    void onSetPins() override
    {
        if (pinOn.isUpdated())
        {
            if (pinOn.getValue())
            {
                setSubProcess(&QV_LUTOsc::subProcess);
                pinOutput.setStreaming(true);
                osc_.force = true;
            }
            else
            {
                setSubProcess(&QV_LUTOsc::subProcessSilence);
                pinOutput.setStreaming(false);
            }
        }
        if (pinFrequencyMode.isUpdated())
        {
            linear_ = pinFrequencyMode.getValue() == 0;
            osc_.force = true;
        }
        if (pinSample.isUpdated() || pinFirst.isUpdated() || pinLast.isUpdated())
            rebuildTable();
    }

    void subProcessSilence(int sampleFrames) { qv::silence(pinOutput.getBuffer(), sampleFrames); }

    void subProcess(int sampleFrames)
    {
        if (osc_.entries == 0)
        {
            subProcessSilence(sampleFrames);
            return;
        }
        const float rate = getSampleRate();
        osc_.run(pinPitch.getBuffer(), pinSync.getBuffer(), pinPhaseMod.getBuffer(),
                 pinOutput.getBuffer(), sampleFrames, rate, linear_, rate / 4.0f,
                 [](float volts) { return volts; });
    }

private:
    void rebuildTable()
    {
        const std::vector<float>& frames = pinSample.getValue();
        osc_.rebuild(frames.data(), static_cast<int32_t>(frames.size()), pinFirst.getValue(),
                     pinLast.getValue());
    }
};

namespace
{
auto r = gmpi::Register<QV_LUTOsc>::withId(L"QV_LUTOsc");
}
