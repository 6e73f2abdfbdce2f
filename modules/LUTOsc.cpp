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

    // The table: N entries in use (0: no table), its capacity kept.
    std::vector<qv::TableEntry> table_;
    int32_t entries_ = 0;

    // Oscillator.
    qv::TableReadHead head_;
    double increment_ = 0.0;      // entries per output frame
    float cachedPitch_ = 0.0f;    // volts the increment was computed from
    bool forceIncrement_ = false; // recompute at the next frame whatever the pitch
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
                forceIncrement_ = true;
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
            forceIncrement_ = true;
        }
        if (pinSample.isUpdated() || pinFirst.isUpdated() || pinLast.isUpdated())
            rebuildTable();
    }

    void subProcessSilence(int sampleFrames)
    {
        float* out = pinOutput.getBuffer();
        for (int k = 0; k < sampleFrames; ++k)
            out[k] = 0.0f;
    }

    void subProcess(int sampleFrames)
    {
        if (entries_ == 0)
        {
            subProcessSilence(sampleFrames);
            return;
        }
        const float* sync = pinSync.getBuffer();
        const float* pitch = pinPitch.getBuffer();
        const float* pm = pinPhaseMod.getBuffer();
        float* out = pinOutput.getBuffer();
        const float rate = getSampleRate();
        const qv::TableEntry* t = table_.data();
        const int32_t n = entries_;
        // State in locals through the loop: the output stores cannot touch them.
        qv::TableReadHead head = head_;
        double increment = increment_;
        float cached = cachedPitch_;
        bool force = forceIncrement_;
        for (int k = 0; k < sampleFrames; ++k)
        {
            const float volts = pitch[k] * 10.0f;
            if (force || (volts != cached && volts == volts))
            {
                cached = volts == volts ? volts : cached;
                increment = qv::tableIncrement(linear_, cached, rate, rate / 4.0f, n);
                force = false;
            }
            out[k] = head.next(t, n, increment, sync[k], pm[k]);
        }
        head_ = head;
        increment_ = increment;
        cachedPitch_ = cached;
        forceIncrement_ = force;
    }

private:
    void rebuildTable()
    {
        const std::vector<float>& frames = pinSample.getValue();
        entries_ = qv::copyTableStretch(table_, frames.data(), static_cast<int32_t>(frames.size()),
                                        pinFirst.getValue(), pinLast.getValue());
        if (entries_ == 0)
            return;
        head_.reset();
        increment_ = 0.0;
        forceIncrement_ = true;
    }
};

namespace
{
auto r = gmpi::Register<QV_LUTOsc>::withId(L"QV_LUTOsc");
}
