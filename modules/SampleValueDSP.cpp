// QV_SampleValueDSP: the value of one frame of a sample, on the audio side. The index is limited
// to the sample (negative gives frame 0, past the end the last frame); the value goes out as it
// is on pin 2 (NaN included), and an empty sample gives 0.0. No block routine: every pin change
// recomputes in onSetPins, which allocates nothing; the output sends only a changed value.
#include "SampleMeasure.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <vector>

class QV_SampleValueDSP : public MpBase2
{
    qv::SampleInPin pinSample;
    IntInPin pinIndex;
    FloatOutPin pinValue;

public:
    QV_SampleValueDSP()
    {
        initializePin(pinSample);
        initializePin(pinIndex);
        initializePin(pinValue);
        setSubProcess(&MpBase2::subProcessNothing);
    }

    void onSetPins() override
    {
        const std::vector<float>& s = pinSample.getValue();
        pinValue =
            qv::valueAtClampedIndex(s.data(), static_cast<int32_t>(s.size()), pinIndex.getValue());
    }
};

namespace
{
auto r = gmpi::Register<QV_SampleValueDSP>::withId(L"QV_SampleValueDSP");
}
